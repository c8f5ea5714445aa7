#pragma once
// The system calendar store: the desktop's calendar data server seen through the calls the
// bridge makes. Calendars are the registry's sources with the calendar extension (reminder
// lists: the task-list extension); a calendar is a value copied out of its source, written back
// with saveCalendar.
//
// The data server's client stack runs in the calendar agent, a process this store starts on its
// first call that needs the server and that every store of the program shares
// (src/calendaragent: DataServerStore.h does the work there; protocol/Wire.h is what the two say).
// Every call waits for the agent's answer, as it would for the server's, but never longer than
// the answer wait (setAnswerWaitLimit): then it fails with an error, and the answer, should it
// come, is dropped and logged. Calls of one store take effect in the agent in the order they were
// sent. An agent that dies fails the calls waiting on it with an error and drops the writes
// waiting for commit(); the next call starts a new one, and watching stores start one after a
// pause that grows with each death in a row (logged once per death) and get a changed() so that
// their users read again; the commit() after such a loss fails with an error.
//
// A write sent with commit whose answer went with the agent is settled by the server: a new item by its UID (chosen here), an
// edit by whether the item stands as sent, a removal by whether it (or the occurrence) is gone; what took is a success, so
// nothing is undone or sent twice (an edit of following occurrences that moves or splits a series can't be told: it fails).
//
// The data server has no batches: a write with commit off waits until commit() and reset() drops
// it. A write the server would refuse (a calendar that is gone, read-only or not writable by this
// program) fails at once, also with commit off. Access is always granted (status 3).
//
// Events: window queries answer one EKEvent per occurrence (the server expands series, with
// their detached and deleted occurrences); a new event gets its UID when it is saved, also with
// commit off.
//
// Reminders: the to-dos of task lists. A read answers nullopt when any list it names can't be
// read (also one removed while it runs), never a short list.
//
// A store made with Watch::No opens no client views and posts no changed(): a second store of
// the same program (the reminder store) would only repeat the first one's notices.
//
// Opening::OnFirstUse starts nothing until open() or the first call that needs the server: a
// program that mirrors nothing never starts the agent, and one that does opens it off its main
// thread after start-up.
//
// Thread rules: make the store on the main thread; changed() is emitted there. Every other call
// may come from any thread.
#include "calendaragent/protocol/StoreTypes.h"
#include "calendaragent/protocol/Wire.h"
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
#include <optional>
#include <vector>

namespace platform::eventstore {

class AgentLink;

// A calendar's colour: black when its source has none or it doesn't parse.
QColor calendarColor(const Calendar& calendar);
// The colour as a calendar keeps it.
QString calendarColorText(const QColor& color);

class EventStore : public QObject {
    Q_OBJECT
public:
    static int authorizationStatusForEntityType(EntityType) { return Authorized; }

    enum class Watch { Yes, No };
    enum class Opening { Now, OnFirstUse };
    explicit EventStore(QObject* parent = nullptr, Watch watch = Watch::Yes, Opening opening = Opening::Now);
    ~EventStore() override;

    // Opens the registry unless it is open; blocks until it answers (or its deadline passes).
    void open();
    // Empty while the registry answers, else why not (then every list is empty). Opens it.
    QString error() const;

    void requestAccessToEntityType(EntityType type, const std::function<void(bool granted, const QString& error)>& completion);

    // The enabled calendars of that kind, in the registry's order. A listing with no calendar
    // added, removed or changed since the last one answers the list this store holds.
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

    // The agent's process id while it runs, else 0 (for tests that stop or kill it).
    qint64 agentProcessId() const;
    // A start after the agent's death is still to come or hasn't told changed() yet (for tests
    // that must not see its re-read land midway).
    bool restartIsUnderway() const;
    // The most a call waits for the agent's answer, for every store; 0 for the default.
    static void setAnswerWaitLimit(int milliseconds);

    // Sends one call of the protocol (calendaragent/protocol/Wire.h) with its arguments and reads its answer:
    // nullopt with why not in *error when none came or it didn't read. With start off a store the
    // running agent doesn't hold answers nullopt with no error. *answerLost tells a request that
    // went out but whose answer went with the agent. The store's methods are made of these.
    template <wire::Method M>
    std::optional<typename wire::CallOf<M>::AnswerType> ask(const typename wire::CallOf<M>::Arguments& arguments, QString* error,
                                                            bool start = true, bool* answerLost = nullptr) const
    {
        QString why;
        std::optional<typename wire::CallOf<M>::AnswerType> answer;
        if (std::optional<QByteArray> reply = call(M, wire::encode(arguments), &why, start, answerLost)) {
            answer = wire::decode<typename wire::CallOf<M>::AnswerType>(*reply);
            if (!answer)
                why = QStringLiteral("the calendar agent's answer to %1 did not read").arg(QLatin1String(wire::CallOf<M>::name));
        }
        if (!answer && error)
            *error = why;
        return answer;
    }

signals:
    // Any source of a calendar or reminder list was added, changed or removed, or an event or task
    // in one changed, by any process (one client view per open source).
    void changed();

private:
    // Sends the request and waits for the answer: its body, or nullopt with why not in *error.
    // With start off a store the running agent doesn't hold answers nullopt with no error.
    // *answerLost tells a request that went out but got no answer (the agent died or was late).
    std::optional<QByteArray> call(wire::Method method, const QByteArray& arguments, QString* error, bool start = true,
                                   bool* answerLost = nullptr) const;

    // Sends a write and reads its answer: whether it took, why not (also into *error) and, for
    // saves, the value as stored; nullopt when no answer came. A write that took without commit
    // waits in the agent until commit().
    // With the answer lost with the agent, a write sent with commit asks settle whether it took
    // (true/false from the server, nullopt when that can't be told); a settled answer holds no
    // stored value.
    using Settle = std::function<std::optional<bool>(QString* readError)>;
    template <wire::Method M>
    std::optional<typename wire::CallOf<M>::AnswerType> write(const typename wire::CallOf<M>::Arguments& arguments, bool commit,
                                                              QString* error, const Settle& settle);
    // A settling read's answer: whether the server holds it, nullopt with the error.
    template <wire::Method M>
    std::optional<bool> holds(const typename wire::CallOf<M>::Arguments& arguments, QString* error) const;

    // After the agent died: starts it again (off the store's thread), then changed().
    void startAgainAfterDeath();
    friend class AgentLink;

    std::shared_ptr<AgentLink> m_link;
    quint32 m_handle = 0;
    std::atomic<bool> m_writesWaiting{false}; // a write since the last commit() or reset() waits in the agent
    std::atomic<int> m_sourceRefreshes{0};
    std::atomic<int> m_restartsUnderway{0}; // from a death's restart being posted until its changed() or failure
    struct HeldList;
    struct HeldLists;
    std::unique_ptr<HeldLists> m_heldLists;
    struct Fetches;
    std::unique_ptr<Fetches> m_fetches;
};

} // namespace platform::eventstore
