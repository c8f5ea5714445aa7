/*
 * Keeps toolbar items in order and decides whether button items are enabled. A button's target and
 * method signature are stored as dynamic properties on the button, so the click handler and
 * validation read the same data through buttonAction. validateVisibleItems runs each item's
 * validate: a button item asks the toolbar's delegate if there is one, and otherwise checks that
 * the target, or a focused widget when there is no target, has the method.
 */
#include "common/widgets/Toolbar.h"

#include <QAction>
#include <QApplication>
#include <QMetaMethod>

ToolbarItem::ToolbarItem(const QString& itemIdentifier, QObject* parent) : QObject(parent), m_identifier(itemIdentifier)
{
}

KRToolbar::KRToolbar(QWidget* parent) : QToolBar(parent) {}

QList<ToolbarItem*> KRToolbar::items() const
{
    QList<ToolbarItem*> out;
    for (const auto& i : m_items)
        if (i)
            out.append(i);
    return out;
}

void KRToolbar::insertItem(ToolbarItem* item, int index)
{
    if (!item)
        return;
    m_items.removeAll(nullptr);
    index = std::clamp(index, 0, int(m_items.size()));
    m_items.insert(index, item);
    item->m_toolbar = this;
    if (!item->parent())
        item->setParent(this);
    // The view must be set before insertion, because setView only stores the pointer and adds
    // nothing to the bar.
    if (QWidget* v = item->view()) {
        const QList<QAction*> acts = actions();
        QAction* before = index < acts.size() ? acts[index] : nullptr;
        insertWidget(before, v);
    }
}

void KRToolbar::validateVisibleItems()
{
    for (ToolbarItem* i : items())
        i->validate();
}

static const char* const kActionTarget = "krActionTarget";
static const char* const kActionName = "krActionName";

void setButtonAction(QAbstractButton* button, QObject* target, const char* signature)
{
    if (!button)
        return;
    // Normalized because indexOfMethod compares exact text: "newEvent( )" becomes "newEvent()". A
    // null signature clears the action.
    const QByteArray action = signature ? QMetaObject::normalizedSignature(signature) : QByteArray();
    button->setProperty(kActionTarget, QVariant::fromValue(target));
    button->setProperty(kActionName, action);
    // One relay per button carries the connection, so a new action replaces only the old one.
    delete button->findChild<QObject*>(QStringLiteral("krActionRelay"), Qt::FindDirectChildrenOnly);
    if (action.isEmpty())
        return;
    auto* relay = new QObject(button);
    relay->setObjectName(QStringLiteral("krActionRelay"));
    // The relay is the connection's context object, so deleting it cuts the connection. The action
    // is read at click time, not captured.
    QObject::connect(button, &QAbstractButton::clicked, relay, [button] {
        const KRButtonAction a = buttonAction(button);
        QObject* receiver = a.target ? a.target.data() : QApplication::focusWidget();
        if (!receiver || !respondsToAction(receiver, a.action))
            return;
        // invokeMethod wants the bare name, so "newEvent()" is cut to "newEvent". No arguments are
        // passed, so the action must be a method without parameters.
        const QByteArray name = a.action.left(a.action.indexOf('('));
        QMetaObject::invokeMethod(receiver, name.constData());
    });
}

KRButtonAction buttonAction(const QAbstractButton* button)
{
    KRButtonAction a;
    if (!button)
        return a;
    a.target = button->property(kActionTarget).value<QObject*>();
    a.action = button->property(kActionName).toByteArray();
    return a;
}

bool respondsToAction(const QObject* object, const QByteArray& action)
{
    return object && !action.isEmpty() && object->metaObject()->indexOfMethod(action.constData()) >= 0;
}

ToolbarButtonItem::ToolbarButtonItem(const QString& itemIdentifier, QObject* parent) : ToolbarItem(itemIdentifier, parent) {}

void ToolbarButtonItem::setToolbarButton(QAbstractButton* button)
{
    m_button = button;
    setView(button);
}

void ToolbarButtonItem::validate()
{
    if (!m_button)
        return;
    if (KRToolbar* bar = toolbar(); bar && bar->delegate()) {
        bool enabled = true;
        // Without any answer the button is enabled. The second answer overrides the first: false
        // followed by true enables it.
        if (auto answer = bar->delegate()->validateToolbarItem(this))
            enabled = *answer;
        if (auto answer = bar->delegate()->validateUserInterfaceItem(this))
            enabled = *answer;
        m_button->setEnabled(enabled);
        // With a delegate, the button's target is not consulted at all.
        return;
    }
    const KRButtonAction a = buttonAction(m_button);
    // With neither delegate nor action, the enabled state stays as it was.
    if (!a.action.isEmpty()) {
        if (a.target) {
            m_button->setEnabled(respondsToAction(a.target, a.action));
        } else {
            // Only the focused widget of the item's window is asked, not its parents.
            QWidget* window = view() ? view()->window() : nullptr;
            QWidget* focus = window ? window->focusWidget() : nullptr;
            // respondsToAction answers false for null, so the button is disabled when the window
            // has no focused widget.
            m_button->setEnabled(respondsToAction(focus, a.action));
        }
    }
}

namespace Halvard {

int indexForToolbarItemIdentifier(const KRToolbar* toolbar, const QString& identifier)
{
    if (!toolbar)
        return -1;
    // Positions count live items, the same numbering insertItem takes.
    const auto items = toolbar->items();
    for (int i = 0; i < items.size(); ++i)
        if (items[i]->itemIdentifier() == identifier)
            return i;
    return -1;
}

} // namespace Halvard
