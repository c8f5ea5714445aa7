/*
 * Keeps two properties equal by copying a changed value across. The constructor checks both
 * properties, copies first to second, then connects the notify signals; each slot calls carry() in
 * its own direction.
 */
#include "editors/core/EditorTie.h"

#include "editors/core/EditorTypes.h"

#include <QMetaMethod>
#include <QMetaProperty>

static QMetaProperty propertyOf(const QObject* o, const QByteArray& key)
{
    if (!o)
        return {};
    const int i = o->metaObject()->indexOfProperty(key.constData());
    return i < 0 ? QMetaProperty() : o->metaObject()->property(i);
}

EditorTie::EditorTie(QObject* first, const QByteArray& firstKey, QObject* second, const QByteArray& secondKey,
                     QObject* parent)
    : QObject(parent), m_first(first), m_second(second), m_firstKey(firstKey), m_secondKey(secondKey)
{
    const QMetaProperty a = propertyOf(first, firstKey);
    const QMetaProperty b = propertyOf(second, secondKey);
    // If either property is missing, nothing is copied or connected and isActive() stays false.
    if (!a.isValid() || !b.isValid())
        return;
    m_active = true;
    // Copying before connecting keeps this first write from coming back through the slots.
    carry(first, firstKey, second, secondKey);
    // A side without a notify signal can still be written to, but its own changes are not heard.
    // The slots are looked up by name, so renaming one means changing its string as well.
    if (a.hasNotifySignal())
        connect(first, a.notifySignal(), this, metaObject()->method(metaObject()->indexOfSlot("firstChanged()")));
    if (b.hasNotifySignal())
        connect(second, b.notifySignal(), this, metaObject()->method(metaObject()->indexOfSlot("secondChanged()")));
}

void EditorTie::firstChanged() { carry(m_first, m_firstKey, m_second, m_secondKey); }

void EditorTie::secondChanged() { carry(m_second, m_secondKey, m_first, m_firstKey); }

void EditorTie::carry(QObject* from, const QByteArray& fromKey, QObject* to, const QByteArray& toKey)
{
    // The QPointers turn null when an object is destroyed, which makes the tie idle.
    if (!from || !to || m_carrying)
        return;
    const QVariant value = from->property(fromKey.constData());
    if (EditorValues::sameValue(value, to->property(toKey.constData())))
        return;
    // A write that makes the other side change again comes back here and stops at the guard.
    m_carrying = true;
    to->setProperty(toKey.constData(), value);
    m_carrying = false;
}
