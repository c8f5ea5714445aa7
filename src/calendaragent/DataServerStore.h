#pragma once
// The data server's side of the system calendar store, run in the calendar agent (the helper
// talks to it through EventStore). The desktop's calendar data server seen through the calls the
// bridge makes. Calendars are the registry's sources with the calendar extension (reminder
// lists: the task-list extension); a calendar is a value copied out of its source, written back
// with saveCalendar.
//
// The data server has no batches: a write with commit off waits in this object until commit()
// and reset() drops it. A write the server would refuse (a calendar that is gone, read-only or
// not writable by this program) fails at once, also with commit off. Access is always granted
// (status 3).
//
// Events: window queries answer one EKEvent per occurrence (the server expands series, with
// their detached and deleted occurrences); a new event gets its UID when it is saved, also with
// commit off. Query texts are built only through the server's own quoting.
//
// Reminders: the to-dos of task lists. A read answers nullopt when any list it names can't be
// read (also one removed while it runs), never a short list.
//
// A store made with Watch::No opens no client views and posts no changed(): a second store of
// the same program (the reminder store) would only repeat the first one's notices.
//
// Opening::OnFirstUse leaves the registry (and the data server's client libraries) unopened
// until open() or the first call that needs it: a program that mirrors nothing never loads them,
// and one that does opens them off its main thread after start-up.
//
// Thread rules: make the store on the main thread (the registry delivers its signals to the
// main context, which the Qt event loop runs); changed() is emitted on the main thread. Reads
// and writes, and the open, may come from any thread (the views are started on the main thread).
// Its locks are leaves of the agent's part of the lock order (platform/threads/LockOrder.h).
#include "calendaragent/protocol/StoreTypes.h"
#include "platform/systemcalendar/EKEvent.h"
#include "platform/systemcalendar/EKReminder.h"
#include "platform/threads/LockOrder.h"
#include "platform/threads/OrderedMutex.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct _ESourceRegistry;

namespace platform::eventstore {

// The calls and their contracts are EventStore's (EventStore.h), which hands them to this one.
class DataServerStore : public QObject {
    Q_OBJECT
public:
    static int authorizationStatusForEntityType(EntityType) { return Authorized; }

    enum class Watch { Yes, No };
    enum class Opening { Now, OnFirstUse };
    explicit DataServerStore(QObject* parent = nullptr, Watch watch = Watch::Yes, Opening opening = Opening::Now);
    ~DataServerStore() override;

    void open();
    QString error() const
    {
        registry();
        return m_error;
    }

    void requestAccessToEntityType(EntityType type, const std::function<void(bool granted, const QString& error)>& completion);

    QList<Calendar> calendarsForEntityType(EntityType type) const;
    // The same with the stamp of the list answered (0 when this store keeps none: it doesn't
    // watch); nullopt when heldStamp is the stamp of the list kept now.
    std::optional<QList<Calendar>> calendarsSince(EntityType type, quint64 heldStamp, quint64* stamp) const;
    std::optional<Calendar> calendarWithIdentifier(const QString& identifier) const;
    static Calendar calendarForEntityType(EntityType type);

    bool saveCalendar(Calendar& calendar, bool commit, QString* error = nullptr);
    bool removeCalendar(const QString& identifier, QString* error = nullptr);
    bool commit(QString* error = nullptr);
    void reset();
    int pendingWriteCount() const;

    // ---- events ----
    std::optional<std::vector<EKEvent>> eventsMatching(platform::TimeValue start, platform::TimeValue end,
                                                       const std::optional<QStringList>& calendarIdentifiers,
                                                       QString* error = nullptr) const;
    std::optional<EKEvent> calendarItemWithIdentifier(const QString& uid) const;
    bool refreshEvent(EKEvent& event) const;
    // A new event takes newUid when it is given (the helper chose it, so that it can look the
    // event up when the answer is lost), else a new one.
    bool saveEvent(EKEvent& event, int span, bool commit, QString* error = nullptr, const QString& newUid = {});
    bool removeEvent(const EKEvent& event, int span, bool commit, QString* error = nullptr);
    void refreshSourcesIfNecessary();
    int sourceRefreshCount() const { return m_sourceRefreshes.load(); }
    // Whether the calendar or task list holds an item with the UID (a series or any of its
    // occurrences); nullopt with the error when that can't be read.
    std::optional<bool> holdsItem(const QString& calendarUid, const QString& uid, QString* error = nullptr) const;
    // For a write whose answer was lost, also nullopt with the error when that can't be read:
    // whether the occurrence of the series (its RECURRENCE-ID, starting at `at`) is still there;
    // whether an edit stands on the server as sent (nullopt when that can't be told: an edit of
    // following occurrences moves or splits the series).
    std::optional<bool> holdsOccurrence(const QString& calendarUid, const QString& uid, const QString& recurrenceId,
                                        platform::TimeValue at, QString* error = nullptr) const;
    std::optional<bool> holdsEventEdit(const EKEvent& event, int span, QString* error = nullptr) const;
    std::optional<bool> holdsReminderEdit(const EKReminder& reminder, QString* error = nullptr) const;
    void setCurrentUserAddresses(const QStringList& addresses);

    // ---- reminders ----
    using ReminderList = std::optional<std::vector<EKReminder>>;
    ReminderList remindersMatching(const std::optional<QStringList>& listIdentifiers, QString* error = nullptr) const;
    void fetchRemindersMatching(const std::optional<QStringList>& listIdentifiers, std::function<void(ReminderList)> completion) const;
    std::optional<EKReminder> reminderWithIdentifier(const QString& uid) const;
    std::optional<Calendar> defaultCalendarForNewReminders() const;
    bool saveReminder(EKReminder& reminder, bool commit, QString* error = nullptr, const QString& newUid = {});
    bool removeReminder(const EKReminder& reminder, bool commit, QString* error = nullptr);

signals:
    // Any source of a calendar or reminder list was added, changed or removed, or an event or task
    // in one changed, by any process (one client view per open source).
    void changed();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    // The registry, opened on the first call (once; concurrent callers wait for it); null when it
    // isn't available.
    _ESourceRegistry* registry() const;
    void openRegistry();
    void startWatch();
    QString m_error; // written once, inside the open
    mutable OrderedMutex m_userMutex{DataServerUserRank, "userMutex"};
    QStringList m_userAddresses GUARDED_BY(m_userMutex); // lower-cased
    using PendingWrite = std::function<QString()>; // answers the error, empty on success
    bool queueOrRun(PendingWrite write, bool commit, QString* error);

    mutable OrderedMutex m_pendingMutex{DataServerPendingRank, "pendingMutex"};
    std::vector<PendingWrite> m_pending GUARDED_BY(m_pendingMutex);
    std::atomic<int> m_sourceRefreshes{0};
};

} // namespace platform::eventstore
