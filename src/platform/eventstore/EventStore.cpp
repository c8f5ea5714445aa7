#include "platform/eventstore/EventStore.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/eventstore/dataserver/Wire.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMetaObject>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <map>
#include <mutex>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace platform::eventstore {

using wire::FrameKind;
using wire::Method;

namespace {

constexpr const char* kAgentName = "corvane-calendar-agent";
constexpr int kAgentSocketFd = 3; // where the agent finds its end (agent/main.cpp)
// An agent that dies sooner than this after its start is not started again by a notice (only
// by a call): a crash at start would otherwise loop.
constexpr qint64 kNoticeAfterDeathMinLifeMs = 10000;
// How long a closing agent gets to go before it is killed.
constexpr int kAgentExitWaitMs = 2000;
constexpr int kAgentExitPollMs = 20;

QString agentPath()
{
    // Installed beside the program; in the build tree the tests find it where it was built.
    if (QCoreApplication::instance()) {
        const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(QLatin1String(kAgentName));
        if (QFileInfo(beside).isExecutable())
            return beside;
    }
    return QStringLiteral(KR_CALENDAR_AGENT_PATH);
}

// Waits for the agent to exit, killing it when it takes too long.
void reap(pid_t pid)
{
    for (int waited = 0; waited < kAgentExitWaitMs; waited += kAgentExitPollMs) {
        const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(kAgentExitPollMs));
    }
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

QString agentGone() { return QStringLiteral("the calendar agent stopped before it answered"); }

} // namespace

// The one agent of the process and the stores it holds for it.
//
// Lock order: m_mutex, then m_writeMutex. m_mutex guards everything below it but m_writeMutex;
// m_writeMutex keeps frames whole on the socket. The reader thread of the running agent delivers
// answers and notices and, when the socket closes, fails what waits and reaps the agent.
class AgentLink {
public:
    static std::shared_ptr<AgentLink> shared()
    {
        static std::mutex mutex;
        static std::weak_ptr<AgentLink> current;
        std::lock_guard lock(mutex);
        std::shared_ptr<AgentLink> link = current.lock();
        if (!link) {
            link = std::make_shared<AgentLink>();
            current = link;
        }
        return link;
    }

    ~AgentLink()
    {
        std::thread reader;
        {
            std::lock_guard lock(m_mutex);
            if (m_fd >= 0)
                ::shutdown(m_fd, SHUT_RDWR); // the agent quits at the end of its input
            reader = std::move(m_reader);
        }
        if (reader.joinable())
            reader.join();
    }

    quint32 addStore(EventStore* owner, bool watch)
    {
        std::lock_guard lock(m_mutex);
        const quint32 handle = ++m_lastHandle;
        Store store;
        store.owner = owner;
        store.watch = watch;
        m_stores[handle] = store;
        return handle;
    }

    void removeStore(quint32 handle)
    {
        bool made = false;
        {
            std::lock_guard lock(m_mutex);
            auto it = m_stores.find(handle);
            if (it == m_stores.end())
                return;
            made = it->second.madeIn == m_generation && m_fd >= 0;
            m_stores.erase(it);
        }
        if (made) {
            // No answer awaited (call number 0 is never waited on): the store is gone here already.
            wire::Writer body;
            wire::putAll(body.stream(), quint8(FrameKind::Request), quint64(0), handle, quint16(Method::DropStore));
            send(body.bytes(), nullptr);
        }
    }

    void setAddresses(quint32 handle, const QStringList& addresses)
    {
        std::lock_guard lock(m_mutex);
        if (auto it = m_stores.find(handle); it != m_stores.end())
            it->second.addresses = addresses;
    }

    // Whether an agent that held the store died since the last call (its waiting writes with it).
    bool takeAgentDeath(quint32 handle)
    {
        std::lock_guard lock(m_mutex);
        auto it = m_stores.find(handle);
        return it != m_stores.end() && std::exchange(it->second.agentDied, false);
    }

    qint64 pid() const
    {
        std::lock_guard lock(m_mutex);
        return m_fd >= 0 ? qint64(m_pid) : 0;
    }

    std::optional<QByteArray> call(quint32 handle, Method method, const QByteArray& arguments, QString* error, bool start)
    {
        std::unique_lock lock(m_mutex);
        if (m_fd < 0 && (!start || !startAgent(error)))
            return std::nullopt;
        if (!storeReady(lock, handle, start, error))
            return std::nullopt;
        return exchange(lock, handle, method, arguments, error);
    }

private:
    struct Store {
        EventStore* owner = nullptr;
        bool watch = false;
        QStringList addresses;
        quint64 madeIn = 0;     // the agent generation that holds it, 0 for none
        quint64 makingIn = 0;   // the generation a MakeStore is on its way to
        bool agentDied = false; // an agent that held it died since the last takeAgentDeath()
    };
    struct Pending {
        bool done = false;
        std::optional<QByteArray> reply; // nullopt when the agent went first
    };

    // Starts a new agent; m_mutex held.
    bool startAgent(QString* error)
    {
        if (m_reader.joinable())
            m_reader.join(); // the last agent's reader, done with the lock already
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
            if (error)
                *error = QStringLiteral("the calendar agent can't be started: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        const QByteArray path = QFile::encodeName(agentPath());
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, sv[1], kAgentSocketFd);
        char* argv[] = {const_cast<char*>(path.constData()), nullptr};
        pid_t pid = 0;
        const int rc = ::posix_spawn(&pid, path.constData(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(sv[1]);
        if (rc != 0) {
            ::close(sv[0]);
            if (error)
                *error = QStringLiteral("the calendar agent %1 can't be started: %2")
                             .arg(QString::fromLocal8Bit(path), QString::fromLocal8Bit(std::strerror(rc)));
            qWarning().noquote() << "EventStore:" << (error ? *error : QString());
            return false;
        }
        m_fd = sv[0];
        {
            std::lock_guard writeLock(m_writeMutex);
            m_fdForWrites = sv[0];
        }
        m_pid = pid;
        ++m_generation;
        m_life.start();
        m_reader = std::thread([this, fd = sv[0], pid, generation = m_generation] { readLoop(fd, pid, generation); });
        return true;
    }

    // Makes the store in the running agent unless it holds it; waits for one already on its way.
    bool storeReady(std::unique_lock<std::mutex>& lock, quint32 handle, bool start, QString* error)
    {
        for (;;) {
            auto it = m_stores.find(handle);
            if (it == m_stores.end())
                return false;
            Store& s = it->second;
            if (s.madeIn == m_generation)
                return true;
            if (!start)
                return false;
            if (s.makingIn != m_generation)
                break;
            const quint64 generation = m_generation;
            m_changed.wait(lock);
            if (m_generation != generation || m_fd < 0) {
                if (error)
                    *error = agentGone();
                return false;
            }
        }
        Store& s = m_stores[handle];
        const quint64 generation = m_generation;
        s.makingIn = generation;
        wire::Writer arguments;
        wire::putAll(arguments.stream(), s.watch, s.addresses);
        const bool made = exchange(lock, handle, Method::MakeStore, arguments.bytes(), error).has_value();
        auto it = m_stores.find(handle);
        if (it != m_stores.end() && m_generation == generation) {
            it->second.makingIn = 0;
            if (made)
                it->second.madeIn = generation;
        }
        m_changed.notify_all();
        return made && it != m_stores.end();
    }

    // Sends the request under a new call number and waits for the answer; m_mutex held, released
    // while waiting.
    std::optional<QByteArray> exchange(std::unique_lock<std::mutex>& lock, quint32 handle, Method method, const QByteArray& arguments,
                                       QString* error)
    {
        const quint64 id = ++m_lastCall;
        wire::Writer header;
        wire::putAll(header.stream(), quint8(FrameKind::Request), id, handle, quint16(method));
        const QByteArray request = header.bytes() + arguments;
        auto pending = std::make_shared<Pending>();
        m_pending[id] = pending;
        lock.unlock();
        const bool sent = send(request, error);
        lock.lock();
        if (!sent) {
            m_pending.erase(id);
            return std::nullopt;
        }
        m_changed.wait(lock, [&] { return pending->done; });
        if (!pending->reply && error)
            *error = agentGone();
        return pending->reply;
    }

    bool send(const QByteArray& frame, QString* error)
    {
        std::lock_guard lock(m_writeMutex);
        const int fd = m_fdForWrites;
        if (fd < 0 || !wire::writeFrame(fd, frame)) {
            if (error)
                *error = agentGone();
            return false;
        }
        return true;
    }

    void readLoop(int fd, pid_t pid, quint64 generation)
    {
        while (std::optional<QByteArray> body = wire::readFrame(fd))
            deliver(std::move(*body));
        bool notice = false;
        {
            std::lock_guard lock(m_mutex);
            for (auto& [id, pending] : m_pending)
                pending->done = true; // no reply: the agent went first
            m_pending.clear();
            notice = m_life.elapsed() >= kNoticeAfterDeathMinLifeMs;
            if (m_generation == generation) {
                std::lock_guard writeLock(m_writeMutex);
                m_fdForWrites = -1;
                ::close(fd);
                m_fd = -1;
                m_pid = 0;
            }
            // Watching stores read again (and so start a new agent) unless this one died young.
            for (auto& [handle, store] : m_stores) {
                if (store.madeIn != generation)
                    continue;
                store.agentDied = true;
                if (store.watch && notice)
                    postChanged(store.owner);
            }
        }
        m_changed.notify_all();
        reap(pid);
    }

    void deliver(QByteArray body)
    {
        wire::Reader in(body);
        quint8 kind = 0;
        wire::get(in.stream(), kind);
        std::lock_guard lock(m_mutex);
        if (FrameKind(kind) == FrameKind::Reply) {
            quint64 id = 0;
            wire::get(in.stream(), id);
            auto it = m_pending.find(id);
            if (it == m_pending.end())
                return;
            constexpr qsizetype kReplyHeaderBytes = sizeof(quint8) + sizeof(quint64);
            it->second->reply = in.ok() ? std::optional<QByteArray>(body.mid(kReplyHeaderBytes)) : std::nullopt;
            it->second->done = true;
            m_pending.erase(it);
            m_changed.notify_all();
        } else if (FrameKind(kind) == FrameKind::Changed) {
            quint32 handle = 0;
            wire::get(in.stream(), handle);
            if (auto it = m_stores.find(handle); it != m_stores.end() && it->second.watch)
                postChanged(it->second.owner);
        }
    }

    // The store goes through removeStore before its QObject part, which drops what is posted.
    static void postChanged(EventStore* owner)
    {
        QMetaObject::invokeMethod(owner, [owner] { emit owner->changed(); }, Qt::QueuedConnection);
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed; // an answer came, a store was made, or the agent went
    int m_fd = -1;
    pid_t m_pid = 0;
    quint64 m_generation = 0;
    QElapsedTimer m_life; // since the running agent started
    std::thread m_reader;
    quint32 m_lastHandle = 0;
    quint64 m_lastCall = 0;
    std::map<quint32, Store> m_stores;
    std::map<quint64, std::shared_ptr<Pending>> m_pending;
    std::mutex m_writeMutex;
    int m_fdForWrites = -1; // m_fd for send(), which holds only m_writeMutex; guarded by m_writeMutex
};

struct EventStore::Fetches {
    // Background reminder fetches, one at a time.
    std::shared_ptr<platform::dispatch::SerialQueue> queue =
        platform::dispatch::SerialQueue::create(QStringLiteral("com.trelmont.corvane.eventstore.reminders"));
};

EventStore::EventStore(QObject* parent, Watch watch, Opening opening)
    : QObject(parent), m_link(AgentLink::shared()), m_fetches(std::make_unique<Fetches>())
{
    m_handle = m_link->addStore(this, watch == Watch::Yes);
    if (opening == Opening::Now)
        open();
}

EventStore::~EventStore()
{
    m_fetches.reset(); // a fetch still queued or running calls the agent through this store
    m_link->removeStore(m_handle);
}

std::optional<QByteArray> EventStore::call(Method method, const QByteArray& arguments, QString* error, bool start) const
{
    QString why;
    std::optional<QByteArray> reply = m_link->call(m_handle, method, arguments, &why, start);
    if (reply) {
        // The agent answers false first for a store it doesn't hold (it never should).
        wire::Reader in(*reply);
        bool held = false;
        wire::get(in.stream(), held);
        if (!held)
            why = QStringLiteral("the calendar agent lost this program's store");
        else
            return reply->mid(1);
    }
    if (!why.isEmpty()) {
        qWarning().noquote() << "EventStore:" << why;
        if (error)
            *error = why;
    }
    return std::nullopt;
}

namespace {

template <class... A>
QByteArray arguments(const A&... args)
{
    wire::Writer w;
    wire::putAll(w.stream(), args...);
    return w.bytes();
}

// Reads the answer's values; false (with the error set) when there was none or it didn't parse.
template <class... A>
bool answer(const std::optional<QByteArray>& reply, QString* error, A&... values)
{
    if (!reply)
        return false;
    wire::Reader in(*reply);
    wire::getAll(in.stream(), values...);
    if (in.ok())
        return true;
    if (error)
        *error = QStringLiteral("the calendar agent's answer did not read");
    return false;
}

} // namespace

void EventStore::open() { (void)call(Method::Open, {}, nullptr); }

QString EventStore::error() const
{
    QString why;
    QString error;
    if (!answer(call(Method::Error, {}, &why), &why, error))
        return why;
    return error;
}

void EventStore::requestAccessToEntityType(EntityType, const std::function<void(bool, const QString&)>& completion)
{
    if (completion)
        completion(true, {});
}

QList<Calendar> EventStore::calendarsForEntityType(EntityType type) const
{
    QList<Calendar> calendars;
    if (!answer(call(Method::CalendarsForEntityType, arguments(int(type)), nullptr), nullptr, calendars))
        return {};
    return calendars;
}

std::optional<Calendar> EventStore::calendarWithIdentifier(const QString& identifier) const
{
    std::optional<Calendar> calendar;
    if (!answer(call(Method::CalendarWithIdentifier, arguments(identifier), nullptr), nullptr, calendar))
        return std::nullopt;
    return calendar;
}

Calendar EventStore::calendarForEntityType(EntityType type)
{
    return newCalendar(type);
}

template <class... Saved>
std::optional<bool> EventStore::write(Method method, const QByteArray& args, bool commit, QString* error, Saved&... saved)
{
    bool ok = false;
    QString why;
    if (!answer(call(method, args, &why), &why, ok, why, saved...)) {
        if (error)
            *error = why;
        return std::nullopt;
    }
    if (!ok && error)
        *error = why;
    if (ok && !commit)
        m_writesWaiting = true;
    return ok;
}

bool EventStore::saveCalendar(Calendar& calendar, bool commit, QString* error)
{
    Calendar saved;
    const std::optional<bool> ok = write(Method::SaveCalendar, arguments(calendar, commit), commit, error, saved);
    if (ok)
        calendar = std::move(saved);
    return ok.value_or(false);
}

bool EventStore::removeCalendar(const QString& identifier, QString* error)
{
    // Removing a calendar is never left waiting for commit().
    return write(Method::RemoveCalendar, arguments(identifier), true, error).value_or(false);
}

bool EventStore::commit(QString* error)
{
    // Writes that waited in an agent that died are gone: the commit fails rather than succeed
    // without them.
    const bool waited = m_writesWaiting.exchange(false);
    if (m_link->takeAgentDeath(m_handle) && waited) {
        if (error)
            *error = QStringLiteral("the writes waiting for the commit were lost: %1").arg(agentGone());
        (void)call(Method::Reset, {}, nullptr, false);
        return false;
    }
    bool ok = false;
    QString why;
    // Without a running agent nothing waits: writes that waited went with the last one.
    const std::optional<QByteArray> reply = call(Method::Commit, {}, &why, false);
    if (!reply && why.isEmpty())
        return true;
    if (!answer(reply, &why, ok, why))
        ok = false;
    if (!ok && error)
        *error = why;
    return ok;
}

void EventStore::reset()
{
    m_writesWaiting = false;
    (void)m_link->takeAgentDeath(m_handle);
    (void)call(Method::Reset, {}, nullptr, false);
}

int EventStore::pendingWriteCount() const
{
    int count = 0;
    if (!answer(call(Method::PendingWriteCount, {}, nullptr, false), nullptr, count))
        return 0;
    return count;
}

std::optional<std::vector<EKEvent>> EventStore::eventsMatching(platform::TimeValue start, platform::TimeValue end,
                                                              const std::optional<QStringList>& calendarIdentifiers, QString* error) const
{
    std::optional<std::vector<EKEvent>> found;
    QString why;
    if (!answer(call(Method::EventsMatching, arguments(start, end, calendarIdentifiers), &why), &why, found, why))
        found.reset();
    if (!found && error)
        *error = why;
    return found;
}

std::optional<EKEvent> EventStore::calendarItemWithIdentifier(const QString& uid) const
{
    std::optional<EKEvent> event;
    if (!answer(call(Method::CalendarItemWithIdentifier, arguments(uid), nullptr), nullptr, event))
        return std::nullopt;
    return event;
}

bool EventStore::refreshEvent(EKEvent& event) const
{
    bool ok = false;
    EKEvent now;
    if (!answer(call(Method::RefreshEvent, arguments(event), nullptr), nullptr, ok, now) || !ok)
        return false;
    event = std::move(now);
    return true;
}

bool EventStore::saveEvent(EKEvent& event, int span, bool commit, QString* error)
{
    EKEvent saved;
    const std::optional<bool> ok = write(Method::SaveEvent, arguments(event, span, commit), commit, error, saved);
    if (ok)
        event = std::move(saved);
    return ok.value_or(false);
}

bool EventStore::removeEvent(const EKEvent& event, int span, bool commit, QString* error)
{
    return write(Method::RemoveEvent, arguments(event, span, commit), commit, error).value_or(false);
}

void EventStore::refreshSourcesIfNecessary()
{
    ++m_sourceRefreshes;
    (void)call(Method::RefreshSources, {}, nullptr);
}

void EventStore::setCurrentUserAddresses(const QStringList& addresses)
{
    // Kept for the agent's next store; a running agent's store gets them now. Nothing starts here.
    m_link->setAddresses(m_handle, addresses);
    (void)call(Method::SetCurrentUserAddresses, arguments(addresses), nullptr, false);
}

EventStore::ReminderList EventStore::remindersMatching(const std::optional<QStringList>& listIdentifiers, QString* error) const
{
    ReminderList found;
    QString why;
    if (!answer(call(Method::RemindersMatching, arguments(listIdentifiers), &why), &why, found, why))
        found.reset();
    if (!found && error)
        *error = why;
    return found;
}

void EventStore::fetchRemindersMatching(const std::optional<QStringList>& listIdentifiers, std::function<void(ReminderList)> completion) const
{
    m_fetches->queue->async([this, listIdentifiers, completion = std::move(completion)] {
        QString error;
        ReminderList found = remindersMatching(listIdentifiers, &error);
        if (!found)
            qWarning().noquote() << "EventStore: reminders cannot be read:" << error;
        completion(std::move(found));
    });
}

std::optional<EKReminder> EventStore::reminderWithIdentifier(const QString& uid) const
{
    std::optional<EKReminder> reminder;
    if (!answer(call(Method::ReminderWithIdentifier, arguments(uid), nullptr), nullptr, reminder))
        return std::nullopt;
    return reminder;
}

std::optional<Calendar> EventStore::defaultCalendarForNewReminders() const
{
    std::optional<Calendar> calendar;
    if (!answer(call(Method::DefaultCalendarForNewReminders, {}, nullptr), nullptr, calendar))
        return std::nullopt;
    return calendar;
}

bool EventStore::saveReminder(EKReminder& reminder, bool commit, QString* error)
{
    EKReminder saved;
    const std::optional<bool> ok = write(Method::SaveReminder, arguments(reminder, commit), commit, error, saved);
    if (ok)
        reminder = std::move(saved);
    return ok.value_or(false);
}

bool EventStore::removeReminder(const EKReminder& reminder, bool commit, QString* error)
{
    return write(Method::RemoveReminder, arguments(reminder, commit), commit, error).value_or(false);
}

qint64 EventStore::agentProcessId() const { return m_link->pid(); }

} // namespace platform::eventstore

