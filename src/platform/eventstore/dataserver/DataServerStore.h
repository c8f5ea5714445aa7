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
// and writes, and the open, may come from any thread (the views are started on the main thread);
// m_pendingMutex guards the pending writes.
#include "platform/eventstore/dataserver/StoreTypes.h"
#include "platform/systemcalendar/EKEvent.h"
#include "platform/systemcalendar/EKReminder.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

struct _ESourceRegistry;

namespace platform::eventstore {

class DataServerStore : public QObject {
    Q_OBJECT
public:
    static int authorizationStatusForEntityType(EntityType) { return Authorized; }

    enum class Watch { Yes, No };
    enum class Opening { Now, OnFirstUse };
    explicit DataServerStore(QObject* parent = nullptr, Watch watch = Watch::Yes, Opening opening = Opening::Now);
    ~DataServerStore() override;

    // Opens the registry unless it is open; blocks until it answers (or its deadline passes).
    void open();
    // Empty while the registry answers, else why not (then every list is empty). Opens it.
    QString error() const
    {
        registry();
        return m_error;
    }

    void requestAccessToEntityType(EntityType type, const std::function<void(bool granted, const QString& error)>& completion);

    // The enabled calendars of that kind, in the registry's order.
    QList<Calendar> calendarsForEntityType(EntityType type) const;
    std::optional<Calendar> calendarWithIdentifier(const QString& identifier) const;
    // A new local calendar, not saved yet.
    static Calendar calendarForEntityType(EntityType type);

    // Writes title (unless immutable) and colour; a new calendar gets its identifier here, also
    // with commit off. False with a one-line error when the source is gone or can't be written.
    bool saveCalendar(Calendar& calendar, bool commit, QString* error = nullptr);
    bool removeCalendar(const QString& identifier, QString* error = nullptr);
    // Writes what waits, in order; false with the first error (the rest are still written).
    bool commit(QString* error = nullptr);
    // Drops what waits.
    void reset();
    int pendingWriteCount() const;

    // ---- events ----
    // The occurrences overlapping [start, end] in the calendars (all event calendars for none),
    // in calendar order, then as the server lists them. nullopt with the error when a calendar
    // can't be read; a calendar that vanished meanwhile is skipped.
    std::optional<std::vector<EKEvent>> eventsMatching(platform::TimeValue start, platform::TimeValue end,
                                                       const std::optional<QStringList>& calendarIdentifiers,
                                                       QString* error = nullptr) const;
    // The series' master (or the single event) with this UID in any event calendar; for a series
    // whose master is missing, its first detached occurrence.
    std::optional<EKEvent> calendarItemWithIdentifier(const QString& uid) const;
    // The event as stored now (the same occurrence for an occurrence); false when it is gone.
    bool refreshEvent(EKEvent& event) const;
    // Writes the event with the span (ignored for a single event): a new one is made in its
    // calendar and gets its identifiers here. With commit off the write waits for commit().
    bool saveEvent(EKEvent& event, int span, bool commit, QString* error = nullptr);
    bool removeEvent(const EKEvent& event, int span, bool commit, QString* error = nullptr);
    // Asks the sources to refresh; counts the calls.
    void refreshSourcesIfNecessary();
    int sourceRefreshCount() const { return m_sourceRefreshes.load(); }
    // The addresses of the user for participants' isCurrentUser (besides the mail identities).
    void setCurrentUserAddresses(const QStringList& addresses);

    // ---- reminders ----
    using ReminderList = std::optional<std::vector<EKReminder>>;
    // The to-dos of the lists (every task list for none), list by list as the server gives them.
    ReminderList remindersMatching(const std::optional<QStringList>& listIdentifiers, QString* error = nullptr) const;
    // The same on a thread of its own; the completion runs there, with nullopt on failure.
    void fetchRemindersMatching(const std::optional<QStringList>& listIdentifiers, std::function<void(ReminderList)> completion) const;
    std::optional<EKReminder> reminderWithIdentifier(const QString& uid) const;
    // The list new reminders go to: the registry's default task list, else the first one.
    std::optional<Calendar> defaultCalendarForNewReminders() const;
    // A new reminder gets its UID here, also with commit off.
    bool saveReminder(EKReminder& reminder, bool commit, QString* error = nullptr);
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
    mutable std::mutex m_userMutex;
    QStringList m_userAddresses; // lower-cased; guarded by m_userMutex
    using PendingWrite = std::function<QString()>; // answers the error, empty on success
    bool queueOrRun(PendingWrite write, bool commit, QString* error);

    mutable std::mutex m_pendingMutex;
    std::vector<PendingWrite> m_pending; // guarded by m_pendingMutex
    std::atomic<int> m_sourceRefreshes{0};
};

} // namespace platform::eventstore
