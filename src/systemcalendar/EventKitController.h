#pragma once
// The one object through which the program reaches the system calendar: it owns the event store,
// follows the user's mirroring switch (KREventKitSupportOn), keeps a KRCalCalendarEK row in the
// default store for every mirrored system calendar, the calendar filter, per-store maps from
// calendar identifiers to rows, and carries saved filters and a system default calendar across a
// rebuild or a period with mirroring off.
//
// Made on the main thread by the first defaultController() call (the event store delivers its
// change notices to the main thread) and never destroyed.
//
// Thread rules: the rebuild runs on the queue "com.trelmont.corvane.ek" and works in the default
// store's background block; row updates run where they are called, each on the store it is
// given; change notices, settings follow-ups and the restore of saved relationships run on the
// main thread. Locks: m_rowUpdateLock admits one row update at a time (taken without waiting) and
// guards the ignore list; m_dictionaryLock guards the calendar maps; m_filterMutex guards the
// filter. The row update releases m_rowUpdateLock before it takes m_dictionaryLock.
#include "platform/dispatch/Dispatch.h"
#include "platform/eventstore/EventStore.h"
#include "store/CorvaneID.h"

#include "common/settings/KRSharedUserDefaultsController.h"

#include <QHash>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

class KRCalCalendarEK;
class KRCalCalendarStore;
class KRModelStore;

namespace systemcalendar {

using platform::eventstore::Calendar;
using platform::eventstore::EventStore;

inline const QString kEKMainQueueLabel = QStringLiteral("com.trelmont.corvane.ek");
inline const QString kEKUpdateQueueLabel = QStringLiteral("com.trelmont.corvane.ekupdates");

// Notifications (platform::NotificationCenter), object: the controller unless said otherwise.
inline const QString EKEventStoreChangedNotification = QStringLiteral("EKEventStoreChangedNotification");
inline const QString KREventKitUpdateNotification = QStringLiteral("KREventKitUpdateNotification");
inline const QString KREventKitRefreshNotification = QStringLiteral("KREventKitRefreshNotification");
inline const QString KREventKitSettingsChanged = QStringLiteral("KREventKitSettingsChanged"); // no object
// Object: the default store.
inline const QString KRCalendarFilterChangedNotification = QStringLiteral("KRCalendarFilterChangedNotification");

inline const QString KRDefaultCalendarIDURLKey = QStringLiteral("KRDefaultCalendarID_URL");
inline const QString KRDefaultEventKitCalendarIdentifierKey = QStringLiteral("KRDefaultEventKitCalendarIdentifier");
inline const QString kSavedCalendarInfoFileName = QStringLiteral("ekcalendarsavedfilterinfo.array");
inline const QString kCorvaneIDMapKey = QStringLiteral("KREventKitCorvaneIDtoEKCalendarKey");

// Kinds of mirrored rows to remove.
enum EKEntityBits : int { EKEntityCalendars = 1, EKEntityReminderLists = 2 };

class EventKitController : public QObject {
    Q_OBJECT
public:
    using RowMap = QHash<QString, std::shared_ptr<KRCalCalendarEK>>;

    static EventKitController& defaultController();
    static bool exists();
    static int currentAuthorizationStatusForEntityType(int entityType);
    // The classes of mirrored rows, in this order.
    static QStringList EKClassTypes();
    static bool ObjectIsEKType(const objectstore::ManagedObject* object);
    // Deletes mirrored rows of the given kinds from the store without writing to the system and
    // without flagging sync records; the store's sync tracking is put back afterwards.
    static void RemoveAllCacheObjectsInKRCacheForEntityType(int kinds, KRCalCalendarStore* store);
    static QString savedCalendarInfoPath();

    EventStore& eventKitStore();
    bool enabledEvents() const;
    int ekAuthorizationStatus() const { return m_ekAuthorizationStatus.load(); }

    // Applies the current KREventKitSupportOn: on rebuilds the rows and posts
    // KREventKitRefreshNotification; off keeps the relationships, drops the calendar filter
    // setting and the rows.
    void ekSettingsChanged();
    // Full rebuild of the calendar rows on the main system-calendar queue; a second one while one
    // runs is dropped.
    void refreshEventKitStore();
    bool isResettingCache() const { return m_isResettingCache.load(); }
    bool isResettingCalendarCache() const { return m_isResettingCalendarCache.load(); }
    bool cacheIsBeingUpdated() const { return isResettingCache() || isResettingCalendarCache(); }
    // Runs the block on the queue after everything queued on the main system-calendar queue.
    void performBlockWhenMainEventKitQueueIsClear(std::function<void()> block, platform::dispatch::Queue& queue);
    platform::dispatch::Queue& mainEventKitQueue() { return *m_mainEventKitQueue; }
    platform::dispatch::Queue& eventKitUpdateQueue() { return *m_eventKitUpdateQueue; }

    // ---- calendar rows ----
    QList<Calendar> allEventEKCalendars() const;
    // Brings the store's rows in step with the system; dropped while another update runs.
    void updateEKCalendarCacheUsingStore(KRCalCalendarStore* store);
    // The same against a given system list (what the system listed at the start of an update).
    void updateEKCalendarCacheUsingStore(KRCalCalendarStore* store, const QList<Calendar>& systemCalendars);
    void updateEKCalendarsFilterWithEventKitCalendars(const QList<Calendar>& calendars);
    // The calendars to read: empty means all; none before the first computation.
    std::optional<QList<Calendar>> ekCalendarsFilter() const;
    QStringList ignoredCalendarIdentifiers() const;

    RowMap calendarDictionaryUsingStore(KRCalCalendarStore* store);
    std::shared_ptr<KRCalCalendarEK> krCalCalendarWithEKCalendar(const Calendar& calendar, KRCalCalendarStore* store);
    std::shared_ptr<KRCalCalendarEK> krCalCalendarWithObjectURI(const QUrl& uri, KRCalCalendarStore* store);
    CorvaneIDPtr corvaneIDForEKCalendarExternalIdentifier(const QString& identifier) const;
    void removeCalendarCacheForStore(KRCalCalendarStore* store);
    void resetCalendarDictionaryCache();

    void preserveEKCalendarRelationships();
    void restoreEKCalendarRelationshipsIfNecessaryUsingStore(KRCalCalendarStore* store);
    // At start-up: rows left over while mirroring is off are removed.
    void cleanUpStrayCachedDataIfEventKitSupportIsTurnedOff();

    // A change of the system calendar: the rows of the default store follow on the next turn of
    // the main loop (several notices make one update), then KREventKitUpdateNotification.
    void receivedEKUpdateNotification();

private:
    EventKitController();
    void start();
    void turnEventsOn();
    void turnEventsOff();
    void rowUpdate(KRCalCalendarStore* store, const QList<Calendar>& all);
    QVariantMap collectSavedRelationships(KRModelStore* store) const;

    std::unique_ptr<EventStore> m_eventKitStore;
    std::shared_ptr<platform::dispatch::SerialQueue> m_mainEventKitQueue;
    std::shared_ptr<platform::dispatch::SerialQueue> m_eventKitUpdateQueue;
    std::atomic<int> m_ekAuthorizationStatus{0};
    std::atomic<bool> m_isResettingCache{false};
    std::atomic<bool> m_isResettingCalendarCache{false};
    std::atomic<bool> m_settingsChanged{false};
    std::atomic<bool> m_setupRefreshNotification{false};
    std::atomic<bool> m_updatePending{false}; // main thread: a change update is queued

    mutable std::recursive_timed_mutex m_rowUpdateLock;
    QStringList m_ignoreList; // guarded by m_rowUpdateLock

    mutable std::recursive_mutex m_dictionaryLock;
    QHash<QString, RowMap> m_calendarDictionary;      // by storeUID; guarded by m_dictionaryLock
    std::optional<QHash<QString, CorvaneIDPtr>> m_corvaneIDMap; // guarded by m_dictionaryLock

    mutable std::mutex m_filterMutex;
    std::optional<QList<Calendar>> m_ekCalendarsFilter; // guarded by m_filterMutex

    KRSettingsObservation m_supportObservation;
    KRSettingsObservation m_ignoreObservation;
};

// Fills the store's and the task model's seams with this bridge and makes the controller.
// Call once at start-up on the main thread, after the default store's path is known.
void installSystemCalendarBridge();

} // namespace systemcalendar
