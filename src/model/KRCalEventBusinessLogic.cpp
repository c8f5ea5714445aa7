/*
 * Keeps app-only values of system calendar events in one dictionary per external identifier, and
 * converts a system event's status and end. Reads and writes first resolve the identifier, from
 * the copy's function if set, else from the weakly held event; without one, a read gives an
 * invalid value and a write does nothing. A write stores the whole dictionary again, then calls
 * the single handler shared by the process.
 */
#include "model/KRCalEventBusinessLogic.h"

#include "model/KRCalEvent.h"
#include "model/KRModelSupport.h"

#include <QVariantMap>

#include <mutex>

namespace {

std::mutex g_handlerMutex;
std::function<void()> g_dictionaryUpdated;

void dictionaryDidGetUpdated()
{
    // Copied under the lock but called after its release, so a handler that installs another one
    // does not deadlock on this non-recursive mutex.
    std::function<void()> handler;
    {
        std::lock_guard lock(g_handlerMutex);
        handler = g_dictionaryUpdated;
    }
    if (handler)
        handler();
}

} // namespace

int KRCalEventBusinessLogic::KRCalEventStatusForEKStatus(int systemStatus)
{
    switch (systemStatus) {
    case 2:
        return 1;
    case 3:
        return 2;
    default:
        return 0;
    }
}

platform::TimeValue KRCalEventBusinessLogic::EndDateFromEKEvent(const KRSystemEvent& systemEvent)
{
    if (platform::isNoDate(systemEvent.endTime))
        return systemEvent.endTime;
    // An all-day end of 00:00 on 5 May becomes 23:59:59 on 4 May, so the event does not touch the
    // 5th.
    return systemEvent.allDay ? systemEvent.endTime - 1.0 : systemEvent.endTime;
}

QString KRCalEventBusinessLogic::externalIdentifier() const
{
    if (m_copyIdentifier)
        return m_copyIdentifier();
    auto event = m_event.lock();
    return event ? event->externalIdentifier() : QString();
}

QVariant KRCalEventBusinessLogic::extraDictionaryValueForKey(const QString& key, const KRSystemEvent* systemEvent) const
{
    const QString identifier = externalIdentifier();
    if (identifier.isEmpty())
        return {};
    QVariant dictionary = krmodel::eventKitExtraData(identifier);
    // Tried only when the external identifier has no entry, so a move never overwrites one. This
    // const read can therefore write to the store.
    if (!dictionary.isValid() && systemEvent && !systemEvent->eventIdentifier.isEmpty() && systemEvent->eventIdentifier != identifier) {
        const QVariant old = krmodel::eventKitExtraData(systemEvent->eventIdentifier);
        if (old.isValid()) {
            krmodel::setEventKitExtraData(identifier, old);
            krmodel::setEventKitExtraData(systemEvent->eventIdentifier, QVariant());
            dictionary = old;
        }
    }
    return dictionary.toMap().value(key);
}

void KRCalEventBusinessLogic::setExtraDictionaryValue(const QVariant& value, const QString& key)
{
    const QString identifier = externalIdentifier();
    if (identifier.isEmpty())
        return;
    QVariantMap dictionary = krmodel::eventKitExtraData(identifier).toMap();
    const bool isText = value.typeId() == QMetaType::QString;
    // Empty text removes the key, while 0 or false is kept as a value.
    const bool remove = isText ? value.toString().isEmpty() : (!value.isValid() || value.isNull());
    if (remove)
        dictionary.remove(key);
    else
        dictionary.insert(key, value);
    // An emptied dictionary leaves no entry behind.
    krmodel::setEventKitExtraData(identifier, dictionary.isEmpty() ? QVariant() : QVariant(dictionary));
    dictionaryDidGetUpdated();
}

void KRCalEventBusinessLogic::setDictionaryDidGetUpdatedHandler(std::function<void()> handler)
{
    std::lock_guard lock(g_handlerMutex);
    g_dictionaryUpdated = std::move(handler);
}
