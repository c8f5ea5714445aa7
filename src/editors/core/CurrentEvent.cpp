/*
 * Remembers the latest key or mouse press by filtering the events of the whole application.
 * install() must run once an application object exists; from then on each press overwrites the
 * record, which stays after the event is handled, and current() returns a copy of it.
 */
#include "editors/core/CurrentEvent.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QObject>

namespace EditorCurrentEvent {
namespace {

class Tracker : public QObject {
public:
    Input last;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
        // ShortcutOverride precedes the key press, so a key that ends up as a shortcut is recorded
        // too.
        case QEvent::ShortcutOverride: {
            auto* k = static_cast<QKeyEvent*>(event);
            last = Input{Input::Kind::KeyDown, k->key(), k->modifiers(), QString()};
            // Control and similar modifiers can change or empty text(), so these keys get fixed
            // characters; Return and the keypad's Enter read the same.
            if (k->key() == Qt::Key_Period)
                last.text = QStringLiteral(".");
            else if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter)
                last.text = QStringLiteral("\r");
            else
                last.text = k->text();
            break;
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: {
            auto* m = static_cast<QMouseEvent*>(event);
            last = Input{Input::Kind::MouseDown, 0, m->modifiers(), QString()};
            break;
        }
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }
};

Tracker* g_tracker = nullptr;

} // namespace

void install()
{
    // Without an application nothing is set, so a later call can still install.
    if (g_tracker || !QCoreApplication::instance())
        return;
    g_tracker = new Tracker;
    g_tracker->setParent(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(g_tracker);
}

Input current() { return g_tracker ? g_tracker->last : Input{}; }

} // namespace EditorCurrentEvent
