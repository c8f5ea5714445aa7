#pragma once
// Evolution Data Server on the test program's own bus. The source registry and the calendar and
// address-book factories are started by D-Bus activation from the standard session service
// folders, with the program's private XDG folders (scripts/test-one.sh), so every source a test
// creates lives and dies with the program's run.
//
// It runs on the bus the program had when shared() was first called: GLib, like QtDBus, keeps one
// session-bus connection per process.
//
// Starting takes seconds, so it happens once per program: the first EdsSession::shared() pays,
// later ones reuse it. Tests then create the local calendars, task lists and address books they
// need by name and get their UIDs; the names are the test's to keep apart.
//
// Every call into Evolution Data Server here carries a deadline (EdsDeadline): a service that
// does not answer fails the test with one line instead of hanging the run.
//
// Thread rules: shared() and createSource() on the main thread (the registry delivers its
// signals to the main context).
#include "support/eds/Eds.h"

#include <QString>
#include <QStringList>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace kr::test {

// Cancels its GCancellable when ms pass before it is destroyed; pass cancellable() to any
// synchronous EDS call.
class EdsDeadline {
public:
    static constexpr int kDefaultMs = 30000;

    explicit EdsDeadline(int ms = kDefaultMs);
    ~EdsDeadline();
    EdsDeadline(const EdsDeadline&) = delete;
    EdsDeadline& operator=(const EdsDeadline&) = delete;

    GCancellable* cancellable() const { return m_cancellable; }

private:
    GCancellable* m_cancellable;
    std::mutex m_mutex;
    std::condition_variable m_done; // signalled by the destructor; guarded by m_mutex
    bool m_finished = false;        // guarded by m_mutex
    std::thread m_watch;
};

// For the wait_for_connected_seconds of e_cal_client_connect_sync and e_book_client_connect_sync:
// local sources have nothing to connect to, and on a private bus the factory's connection status
// never reaches the client, so waiting would only use up the deadline.
constexpr guint32 kEdsDontWaitForConnected = guint32(-1);

// A GError's message as one line, or "" for none; frees the error.
QString takeErrorMessage(GError* error);

class EdsSession {
public:
    enum class Kind { Calendar, TaskList, AddressBook };

    // The program's session, started on first use.
    static EdsSession& shared();

    // Empty when the registry runs, else one line saying why not.
    QString error() const { return m_error; }
    ESourceRegistry* registry() const { return m_registry; }

    // Creates a local source of kind named displayName and stores its UID in uid; returns once
    // the data server's factory opens it (a client asking sooner may get "No such source").
    // Empty when created, else one line saying why not.
    [[nodiscard]] QString createSource(Kind kind, const QString& displayName, QString* uid);
    // A new reference to the source with uid (g_object_unref it), or null.
    ESource* refSource(const QString& uid) const;
    // Removes the sources with these UIDs (a test's tear-down); missing ones are skipped.
    void removeSources(const QStringList& uids) const;

    // A local address book whose people's birthdays the birthday calendar lists, made the user's
    // default book once the address-book factory opens it. Empty when made, else one line saying
    // why not.
    [[nodiscard]] QString createBirthdayBook(const QString& displayName, QString* uid);
    // The birthday calendar (the data server's "contacts" backend), made when there is none.
    [[nodiscard]] QString birthdayCalendar(QString* uid);

private:
    EdsSession();

    ESourceRegistry* m_registry = nullptr; // kept for the life of the program
    QString m_error;
};

// One event as the data server holds it.
struct ServerEvent {
    QString uid, rid, summary;
    bool hasRule = false;
};

// One occurrence as the data server's own expansion gives it. Times in seconds since 1970; a
// date counts from midnight UTC.
struct ServerInstance {
    QString uid, summary;
    qint64 start = 0, end = 0;
    bool operator==(const ServerInstance&) const = default;
};

// Writes the VEVENTs of a VCALENDAR text into the calendar as another program would, or removes
// the event with that UID (every occurrence). Empty when done, else one line saying why not.
[[nodiscard]] QString publishEvents(const QString& calendarUid, const QString& vcalendar);
[[nodiscard]] QString removeEvent(const QString& calendarUid, const QString& eventUid);

// What the data server holds for the calendar, read through libecal alone (empty when the
// calendar can't be opened).
std::vector<ServerEvent> serverEvents(const QString& calendarUid);
// The occurrences in [from, to) as libecal expands the calendar (generate_instances), by start
// and then summary.
std::vector<ServerInstance> serverInstances(const QString& calendarUid, qint64 from, qint64 to);
// Every stored VEVENT (masters, single events, detached occurrences) as iCalendar text.
QStringList serverComponents(const QString& calendarUid);
// The calendar's VTIMEZONE with that TZID as iCalendar text, or "" when it holds none.
QString serverTimezone(const QString& calendarUid, const QString& tzid);

} // namespace kr::test
