#pragma once
// The input event the application is handling, or handled last: what the editors ask when they
// must tell a cancelling key from a click. Installed on the application on first use. Main thread.
#include <QString>
#include <Qt>

namespace EditorCurrentEvent {

struct Input {
    enum class Kind { None, KeyDown, MouseDown } kind = Kind::None;
    int key = 0;
    Qt::KeyboardModifiers modifiers;
    QString text; // the characters ignoring modifiers (key events)
};

// Starts watching (idempotent).
void install();
Input current();

} // namespace EditorCurrentEvent
