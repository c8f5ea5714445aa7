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
// guards the ignore list; m_dictionaryLock guards the calendar maps; m_filterMutex (a leaf) guards the
// filter and the readers' copy of the ignore list. The row update releases m_rowUpdateLock before it takes m_dictionaryLock.
#include "objectstore/Error.h"
#include "objectstore/Forward.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/eventstore/EventStore.h"
#include "platform/notifications/NotificationCenter.h"
#include "store/CorvaneID.h"
#include "store/KRFetchRequest.h"

#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"

#include <QHash>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

class KRCalCalendarEK;
class KRCalCalendarStore;
class KRCalTask;
class KRProject;
class KRProjectEK;
struct EKReminder;
class KRCalEventEK;
class KRCalTemporaryCalendarStore;
class KRModelStore;

namespace systemcalendar {

using platform::eventstore::Calendar;
using platform::eventstore::EventStore;

extern const QString kEKMainQueueLabel;
extern const QString kEKUpdateQueueLabel;

// Notifications (platform::NotificationCenter), object: the controller unless said otherwise.
extern const QString EKEventStoreChangedNotification;
extern const QString KREventKitUpdateNotification;
extern const QString KREventKitRefreshNotification;
extern const QString KREventKitSettingsChanged; // no object
// Object: the default store.
extern const QString KRCalendarFilterChangedNotification;

inline const QString& KRDefaultCalendarIDURLKey = KRDefaultKeys::KRDefaultCalendarID_URL;
inline const QString& KRDefaultEventKitCalendarIdentifierKey = KRDefaultKeys::KRDefaultEventKitCalendarIdentifier;
extern const QString kSavedCalendarInfoFileName;
extern const QString kCorvaneIDMapKey;

extern const QString KREventKitErrorDomain;
// Codes of KREventKitErrorDomain.
enum EKErrorCode : int { EKErrorWriteRefused = 1, EKErrorCommitFailed = 2 };

// Delays and limits of the change road and the cached window.
constexpr double kEKUpdateDelaySeconds = 3.0;
constexpr double kEKUpdateMinimumInterval = 1.0;
constexpr int kEKClosedStoreRetryMs = 5000;
constexpr double kEKCacheResetGap = 15552000.0; // 180 days
constexpr double kEKCacheStep = 1.0;
constexpr double kEKSourceRefreshInterval = 5.0;
constexpr int kEKSearchYears = 16;
extern const QString kEKCacheDataStoreName;

// Reminders.
extern const QString KREventKitReminderRefreshNotification;
extern const QString KREKReminderSettingsChanged; // no object
inline const QString& KRDefaultTaskCalendarIDURLKey = KRDefaultKeys::KRDefaultTaskCalendarID_URL;
extern const QString kRemindersURL;
constexpr double kEKReminderFetchWaitSeconds = 30.0;
// How long the import's block keeps the store's background queue while the fetch runs; past it
// the rows read so far are dropped and read again once the answer comes.
constexpr double kEKReminderRowsHoldSeconds = 5.0;
constexpr double kEKBackgroundFetchSlack = 2.0;

// What one reminder import did (for the summary line and for checks).
struct ReminderImportSummary {
    int scanned = 0, rowsBefore = 0, updated = 0, converted = 0, inserted = 0, deleted = 0, completed = 0;
    bool cancelled = false;
    bool skipped = false; // the fetch failed: nothing was imported
    int failedRemovals = 0;
};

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
    // True once the first passes after construction (system stores opened, first reminder pass,
    // clean-up of rows left from a run with mirroring off) have run.
    bool firstPassesHaveRun() const { return m_firstPassesHaveRun.load(); }
    // Runs the block on the queue after everything queued on the main system-calendar queue.
    void performBlockWhenMainEventKitQueueIsClear(std::function<void()> block, platform::dispatch::Queue& queue);
    platform::dispatch::Queue& mainEventKitQueue() { return *m_mainEventKitQueue; }
    platform::dispatch::Queue& eventKitUpdateQueue() { return *m_eventKitUpdateQueue; }

    // ---- calendar rows ----
    QList<Calendar> allEventEKCalendars() const;
    // Brings the store's rows in step with the system; dropped while another update runs (false).
    bool updateEKCalendarCacheUsingStore(KRCalCalendarStore* store);
    // The same against a given system list (what the system listed at the start of an update).
    bool updateEKCalendarCacheUsingStore(KRCalCalendarStore* store, const QList<Calendar>& systemCalendars);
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
    // The next row update of every store reads its rows afresh.
    void forgetRowStates();

    void preserveEKCalendarRelationships();
    void restoreEKCalendarRelationshipsIfNecessaryUsingStore(KRCalCalendarStore* store);
    // At start-up: rows left over while mirroring is off are removed.
    void cleanUpStrayCachedDataIfEventKitSupportIsTurnedOff();

    // ---- reminders (EventKitControllerReminders.cpp) ----
    // Reminder update road: a start stamp (m_lastUpdateStartedTimeReminder, the cancellation
    // token: an update goes on only while it still holds its own stamp, and an ending update
    // clears only its own). Queues: the update queue runs the update and waits for it; the
    // reminder store's fetch thread reads the system's to-dos, sorts them and hands them over;
    // the default store's background queue reads the task rows in a block store while the fetch
    // runs and imports the answer in that same block (the rows are the block's). The wait for the
    // fetch is at most reminderFetchWaitSeconds (30 s); an update that waited that long ends
    // (its stamp cleared, a follow-up may run), and a late answer still imports under a stamp of
    // its own when no newer update runs. Delayed requests: 1 s from the last fetch, one pending
    // 3 s timer, one follow-up for any number of requests during a run. Scheduling members are
    // main-thread only.
    EventStore& eventKitReminderStore();
    bool enabledReminders() const;
    QList<Calendar> allReminderCalendars() const;
    // The lists to fetch (nullopt: every list).
    std::optional<QStringList> ekReminderCalendarsFilter() const;
    void ekReminderSettingsChanged();
    void startDelayedEKReminderCacheUpdate();
    void startEKReminderCacheUpdate();
    void updateEKReminderCacheData();
    void cancelEKReminderCacheDataUpdate();
    // While set (a backup or restore replaces the store file), reminder updates are skipped and a
    // running one is cancelled; clearing it runs one update when any was skipped meanwhile. The
    // calendar rows still follow the system.
    bool suspendEKCacheUpdates() const { return m_suspendEKCacheUpdates.load(); }
    void setSuspendEKCacheUpdates(bool on);
    bool reminderCacheIsBeingUpdated() const;
    void cacheUpdateForBackgroundFetchWithTimeout(double limitSeconds);
    // Deletes every list and task row; with mirroring on, a delayed update follows.
    void refreshEventKitReminderStore();
    bool isResettingCacheReminders() const { return m_isResettingCacheReminders.load(); }
    ReminderImportSummary lastReminderImport() const;
    int reminderUpdateCount() const { return m_reminderUpdateCount.load(); }
    // Fetch answers that came after their update stopped waiting.
    int lateReminderAnswerCount() const { return m_lateReminderAnswers.load(); }
    // Updates that have read their task rows while their fetch runs (for tests: a row saved after
    // this count moves is one the answer's import must find on its own).
    int reminderRowReadCount() const { return m_reminderRowReads.load(); }
    double reminderFetchWaitSeconds() const { return m_reminderFetchWaitSeconds.load(); }
    void setReminderFetchWaitSeconds(double seconds) { m_reminderFetchWaitSeconds = seconds; }

    // Reminder-list rows (KRProjectEK) and their per-store maps.
    using ProjectMap = QHash<QString, std::shared_ptr<KRProjectEK>>;
    void updateEKProjectsCacheUsingStore(KRCalCalendarStore* store);
    ProjectMap projectDictionaryUsingStore(KRCalCalendarStore* store);
    void resetProjectDictionaryCache();
    std::shared_ptr<KRProjectEK> krProjectWithEKCalendar(const QString& listIdentifier, KRCalCalendarStore* store);
    std::shared_ptr<KRProjectEK> defaultEKProjectUsingStore(KRCalCalendarStore* store);
    std::shared_ptr<KRProjectEK> krProjectWithObjectURI(const QUrl& uri, KRCalCalendarStore* store);
    std::shared_ptr<KRProjectEK> addEKCalendarToProjectCache(const Calendar& list, KRCalCalendarStore* store);

    // One fetch into the store's rows. sorted: by safe identifier; stamp: the running update's.
    // reported: the lists the system lists now (an empty answer deletes only their rows).
    ReminderImportSummary importReminders(KRCalCalendarStore* store, const std::vector<EKReminder>& sorted, platform::TimeValue stamp,
                                          const QStringList& reported);
    // The same over rows read earlier in the same block store (readReminderRows).
    ReminderImportSummary importReminders(KRCalCalendarStore* store, std::vector<std::shared_ptr<KRCalTask>> rows,
                                          const std::vector<EKReminder>& sorted, platform::TimeValue stamp, const QStringList& reported);
    // Every mirrored task row with what the change test reads, sorted by external identifier.
    std::vector<std::shared_ptr<KRCalTask>> readReminderRows(KRCalCalendarStore* store) const;
    CorvaneIDPtr importProjectForKey(const QString& key) const;
    // Moves every task of the capture list's project into the target project (main thread).
    void importAllRemindersIntoCorvaneProjectNow();

    // Write-backs of the task model.
    void updateReminder(KRCalTask* task);
    void deleteReminder(KRCalTask* task);
    void updateProject(KRProjectEK* project);
    void deleteProject(KRProjectEK* project);

    // ---- change road (main thread) ----
    // A change of the system calendar: one delayed update for a burst (the first on the next
    // turn of the main loop, later ones 3 s after the first request), which refreshes the
    // calendar rows, drops the cached event rows and window, and posts
    // KREventKitUpdateNotification.
    void receivedEKUpdateNotification();
    void startDelayedEKCacheUpdate(const QString& reason);
    // A change notice that came while the rows were being rebuilt starts its update once they are
    // done (main thread).
    void runDeferredEventUpdate();
    void startCacheUpdate();
    void updateEKCacheData();
    bool updateIsPending() const { return m_updateTimer != nullptr; }
    platform::TimeValue lastEKFetchTime() const { return m_lastEKFetchTime.load(); }
    void setLastEKFetchTime(platform::TimeValue t) { m_lastEKFetchTime = t; }
    // Posts KREventKitUpdateNotification on the calling thread.
    void handleEKDictionaryDidGetUpdated();

    // ---- events into temporary stores ----
    // The system calendars to read for store calendars (nullopt: every one; an empty list:
    // nothing to read).
    std::optional<QStringList> effectiveEKFilter(const std::optional<objectstore::ObjectList>& calendars, const char* caller);
    // Not cancelled and not declined by the current user.
    static bool includeEventInResults(const EKEvent& event);
    objectstore::ObjectList eventsWithStartDate(platform::TimeValue start, platform::TimeValue end,
                                                const std::optional<objectstore::ObjectList>& calendars, KRCalTemporaryCalendarStore* store);
    // Queries on the main system-calendar queue; makes the objects and calls back on the main
    // queue (so the store must be usable there). Early answers come on the calling thread.
    void fetchEventsWithStartDate(platform::TimeValue start, platform::TimeValue end, const std::optional<objectstore::ObjectList>& calendars,
                                  std::shared_ptr<KRCalTemporaryCalendarStore> store, std::function<void(const objectstore::ObjectList&)> finish);
    objectstore::ObjectPtr ekObjectWithIdentifier(const CorvaneIDPtr& identifier, KRCalTemporaryCalendarStore* store);
    std::shared_ptr<KRCalEventEK> ekEventWithIdentifier(const CorvaneIDPtr& identifier, KRCalTemporaryCalendarStore* store);
    std::shared_ptr<KRCalCalendarEK> ekCalendarWithIdentifier(const CorvaneIDPtr& identifier, KRCalTemporaryCalendarStore* store);
    // Synchronous: the completion runs before this returns.
    void fetchEventsReturningDictionaries(platform::TimeValue start, platform::TimeValue end, const QStringList& properties,
                                          KRCalCalendarStore* store, const std::function<void(const QList<QVariantMap>&)>& finish);
    QVariantMap dictionaryObjectForEvent(const EKEvent& event, const QStringList& properties, KRCalCalendarStore* store);
    using EventPredicate = std::function<bool(const EKEvent&)>;
    // Synchronous; the objects live in a store of the controller's until the next search.
    void fetchEventsWithSearchPredicate(const EventPredicate& predicate, const std::function<void(const objectstore::ObjectList&)>& finish);
    EventPredicate ekPredicateForSearchString(const QString& text) const;
    void clearTemporaryStore();
    static bool isEventKitTemporaryObject(const objectstore::ObjectPtr& object);
    // The cached row of the default store for a temporary object, made (as a bridge operation)
    // when there is none.
    std::shared_ptr<KRCalEventEK> eventKitObjectForTemporaryObject(const objectstore::ObjectPtr& object);
    // The search windows for a "DateRange" option (0 to 3), newest first.
    static QList<QPair<platform::TimeValue, platform::TimeValue>> searchWindows(int dateRange, platform::TimeValue now);

    // ---- cached event window (default store) ----
    platform::TimeValue minCacheDate() const; // distant past (noDateTime) when none
    platform::TimeValue maxCacheDate() const;
    void setMinCacheDate(platform::TimeValue min, platform::TimeValue max);
    void clearCacheDates();
    bool cacheContainsDataForRange(platform::TimeValue start, platform::TimeValue end) const;
    bool cacheContainsOrWillContainDataForRange(platform::TimeValue start, platform::TimeValue end);
    void updateCacheToIncludeDataFrom(platform::TimeValue start, platform::TimeValue end, KRCalCalendarStore* store);
    // Cached rows of [start, end]; on the main thread with the default store it waits for the
    // window fetches in a local event loop.
    objectstore::ObjectList cachedEventsWithStartDate(platform::TimeValue start, platform::TimeValue end, KRCalCalendarStore* store);
    void fetchCachedEventsWithStartDate(platform::TimeValue start, platform::TimeValue end,
                                        std::function<void(const objectstore::ObjectList&)> finish);
    KRFetchRequestPtr ekEventFetchRequest(platform::TimeValue start, platform::TimeValue end, KRCalCalendarStore* store) const;
    bool cacheRefreshWouldBeRequiredToFetchDatesFrom(platform::TimeValue start, platform::TimeValue end) const;
    void processFetchedEKData(const std::vector<EKEvent>& events, KRCalCalendarStore* store, platform::TimeValue min,
                              platform::TimeValue max);
    // The window fetches queued since the last call, oldest first (for checks).
    QList<QPair<platform::TimeValue, platform::TimeValue>> takeWindowFetchLog();
    int activeCacheFetchCount() const;

    // ---- writing back ----
    // New system-backed objects of a save; event writes wait for commitBatch. Every object is
    // tried; the first failure comes back.
    objectstore::Error insertObjectsIntoEKStore(const objectstore::ObjectList& objects);
    bool updateEvent(KRCalEventEK& event, int storeSpan, objectstore::Error* error);
    // Writes a calendar row's title and colour to its system calendar at once (icon and the rest
    // to the extra data); a refusal comes back as the error.
    objectstore::Error updateCalendar(KRCalCalendarEK& calendar);
    void deleteEvent(KRCalEventEK& event, int storeSpan);
    objectstore::Error commitBatch();
    // Store span to system span: 0 this event, 1 and 2 future events, others this event.
    static int ekSpanForCalSpan(int storeSpan);
    void refreshSourcesIfNecessary();
    // DatabaseRefreshedNotification: without "ReloadAllOfType" both mirrors are rebuilt.
    void resetStoreAndClearCache(const platform::Notification& notification);

private:
    EventKitController();
    void start();
    void turnEventsOn();
    void turnEventsOff();
    bool rowUpdate(KRCalCalendarStore* store, const QList<Calendar>& all);
    void cacheDataBetween(platform::TimeValue start, platform::TimeValue end, KRCalCalendarStore* store);
    void windowFetchTask(platform::TimeValue start, platform::TimeValue end, KRCalCalendarStore* store);
    void removeFirstActiveFetch();
    void clearCachedEventRows();
    void clearCachedEventRowsForReset(KRCalCalendarStore* store);
    objectstore::ObjectList makeTemporaryObjects(const std::vector<EKEvent>& events, KRCalCalendarStore* store, bool filter);
    void ensureCalendarsFilter();
    QVariantMap collectSavedRelationships(KRModelStore* store) const;

    std::unique_ptr<EventStore> m_eventKitStore;
    std::shared_ptr<platform::dispatch::SerialQueue> m_mainEventKitQueue;
    std::shared_ptr<platform::dispatch::SerialQueue> m_eventKitUpdateQueue;
    std::atomic<int> m_ekAuthorizationStatus{0};
    std::atomic<bool> m_isResettingCache{false};
    std::atomic<bool> m_firstPassesHaveRun{false};
    std::atomic<bool> m_isResettingCalendarCache{false};
    std::atomic<bool> m_settingsChanged{false};
    std::atomic<bool> m_setupRefreshNotification{false};

    mutable std::recursive_timed_mutex m_rowUpdateLock;
    QStringList m_ignoreList; // guarded by m_rowUpdateLock

    mutable std::recursive_mutex m_dictionaryLock;
    QHash<QString, RowMap> m_calendarDictionary;      // by storeUID; guarded by m_dictionaryLock
    // What the last row update of a store left: its rows by calendar identifier, each calendar's
    // values then (its change stamp) and the ignore list. An update that finds the same calendars with
    // the same stamps needs neither the rows' fetch nor their change tests.
    struct RowState {
        RowMap rows;
        QHash<QString, Calendar> stamps; // the calendars' values the rows were last made equal to
        QStringList ignoreList;
    };
    QHash<QString, RowState> m_rowStates; // by storeUID; guarded by m_dictionaryLock
    bool rowUpdateFromState(KRCalCalendarStore* store, const QList<Calendar>& all);
    std::optional<QHash<QString, CorvaneIDPtr>> m_corvaneIDMap; // guarded by m_dictionaryLock

    mutable std::mutex m_filterMutex;
    std::optional<QList<Calendar>> m_ekCalendarsFilter; // guarded by m_filterMutex
    QStringList m_ignoreListShown; // the ignore list for readers; guarded by m_filterMutex

    // Change road; main thread only.
    std::unique_ptr<QTimer> m_updateTimer;
    bool m_useTimerForUpdate = false;
    bool m_updateCacheRunFirstTimeForEvents = false;
    bool m_updateCacheOnFinishOfCacheUpdateForEvents = false;
    std::atomic<platform::TimeValue> m_lastEKFetchTime{0};

    // Cached window. cacheDateLock guards the dates and their metadata write; activeFetchLock
    // the queued fetches and the widening decision (never held while waiting for a queue).
    mutable std::mutex m_cacheDateLock;
    std::optional<platform::TimeValue> m_minCacheDate; // guarded by m_cacheDateLock
    std::optional<platform::TimeValue> m_maxCacheDate; // guarded by m_cacheDateLock
    mutable std::recursive_mutex m_activeFetchLock;
    QList<QPair<platform::TimeValue, platform::TimeValue>> m_activeCacheFetches; // guarded by m_activeFetchLock
    QList<QPair<platform::TimeValue, platform::TimeValue>> m_windowFetchLog;     // guarded by m_activeFetchLock

    // Search results live here until the next search; main thread.
    std::shared_ptr<KRCalTemporaryCalendarStore> m_temporaryObjectCalendarStore;
    // Built once (std::call_once), read-only afterwards.
    std::once_flag m_propertyMapsOnce;
    QHash<QString, QString> m_eventDictionaryProperties;
    QHash<QString, QString> m_calendarDictionaryProperties;
    // Last source refresh; touched only on the main system-calendar queue.
    platform::TimeValue m_lastEventSourceRefresh = 0;
    int m_databaseRefreshedToken = 0;

    // Reminders. The stamps and flags are atomics; the timer is main-thread only.
    std::unique_ptr<EventStore> m_eventKitReminderStore;
    std::atomic<int> m_ekAuthorizationStatusReminder{0};
    std::atomic<platform::TimeValue> m_lastUpdateStartedTimeReminder{0};
    std::atomic<platform::TimeValue> m_lastEKFetchTimeReminder{0};
    std::unique_ptr<QTimer> m_updateTimerReminder;
    bool m_useTimerForUpdateReminders = false;
    std::atomic<bool> m_updateCacheRunFirstTimeForReminders{false};
    std::atomic<bool> m_updateCacheOnFinishOfCacheUpdateForReminders{false};
    std::atomic<bool> m_setupRefreshNotificationReminder{false};
    std::atomic<bool> m_isResettingCacheReminders{false};
    std::atomic<int> m_reminderUpdateCount{0};
    std::atomic<int> m_lateReminderAnswers{0};
    std::atomic<int> m_reminderRowReads{0};
    std::atomic<double> m_reminderFetchWaitSeconds{kEKReminderFetchWaitSeconds};
    std::atomic<bool> m_suspendEKCacheUpdates{false};
    std::atomic<bool> m_skippedWhileSuspended{false};
    struct UpdateWait;
    std::mutex m_updateWaitMutex;
    std::shared_ptr<UpdateWait> m_updateWait; // guarded by m_updateWaitMutex
    mutable std::mutex m_summaryMutex;
    ReminderImportSummary m_lastReminderImport; // guarded by m_summaryMutex
    mutable std::recursive_mutex m_projectDictionaryLock;
    QHash<QString, ProjectMap> m_projectDictionary; // by storeUID; guarded by m_projectDictionaryLock
    std::recursive_timed_mutex m_ekProjectCacheUpdateLock; // held while list rows are reconciled
    KRSettingsObservation m_reminderSupportObservation;
    // The reminder store (not opened) and the observation of its switch.
    void startReminders();
    // The first reminder update, and the removal of rows left while mirroring is off.
    void firstReminderPass();
    // Opens the system stores that mirroring on needs, off the main thread, then runs onMain on it.
    void openSystemStoresThen(std::function<void()> onMain);
    void runReminderUpdate(platform::TimeValue stamp);
    struct ReminderAnswer;
    // Imports one fetch answer (or records a failed one) in a block store; rows: read in that
    // block already, else read now.
    void applyReminderAnswer(KRCalCalendarStore* blockStore, const ReminderAnswer& answer,
                             std::optional<std::vector<std::shared_ptr<KRCalTask>>> rows, platform::TimeValue stamp);
    void importLateReminderAnswer(std::shared_ptr<ReminderAnswer> answer);
    // Adds to rows (sorted, read earlier in this block) those of the answer's identifiers saved since.
    void addRowsSavedSinceRead(KRCalCalendarStore* blockStore, std::vector<std::shared_ptr<KRCalTask>>& rows,
                               const std::vector<EKReminder>& sorted) const;
    void finishReminderUpdate(platform::TimeValue stamp);
    bool reminderUpdateIsCurrent(platform::TimeValue stamp) const { return m_lastUpdateStartedTimeReminder.load() == stamp; }

    KRSettingsObservation m_supportObservation;
    KRSettingsObservation m_ignoreObservation;
};

// Fills the store's and the task model's seams with this bridge and makes the controller.
// Call once at start-up on the main thread, after the default store's path is known.
void installSystemCalendarBridge();

} // namespace systemcalendar
