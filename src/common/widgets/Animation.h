#pragma once
// One switch for the animated transitions of the widgets (navigation push and pop, split-view
// collapse, sliding presentations). With animations off, an animated change still runs its
// steps in the animated order, but finishes at once: its completion runs before the call returns.
#include <functional>

class QAbstractAnimation;

namespace KRAnimations {
void setEnabled(bool enabled);
bool isEnabled();
// Default duration of a transition whose duration is not set, in seconds.
constexpr double kDefaultDuration = 0.25;
// Starts the animation (taking ownership) and runs `completion` when it has finished; with
// animations off, jumps the animation to its end and runs `completion` at once.
void run(QAbstractAnimation* animation, std::function<void()> completion);
} // namespace KRAnimations
