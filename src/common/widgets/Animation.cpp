/*
 * Starts widget animations and reports their end through the finished signal, so a completion
 * takes the same path whether the animation plays or is jumped to its end.
 */
#include "common/widgets/Animation.h"

#include <QAbstractAnimation>
#include <QObject>

namespace KRAnimations {

static bool g_enabled = true;

void setEnabled(bool enabled) { g_enabled = enabled; }
bool isEnabled() { return g_enabled; }

void run(QAbstractAnimation* animation, std::function<void()> completion)
{
    if (!animation) {
        if (completion)
            completion();
        return;
    }
    // Connected before start(), because an animation of zero length finishes inside that call.
    QObject::connect(animation, &QAbstractAnimation::finished, animation, [completion = std::move(completion)] {
        if (completion)
            completion();
    });
    // DeleteWhenStopped deletes through deleteLater(), so the pointer can still be used below if
    // start() already ended the animation.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    if (!g_enabled) {
        // Reaching the end stops the animation, which reports it finished right here.
        const int end = animation->totalDuration();
        animation->setCurrentTime(end < 0 ? 0 : end);
    }
}

} // namespace KRAnimations
