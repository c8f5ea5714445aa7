#include "platform/eventstore/EventStore.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/HandOver.h"
#include "calendaragent/protocol/Wire.h"
#include "platform/threads/LockOrder.h"
#include "platform/threads/OrderedMutex.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMetaObject>
#include <QTimer>
#include <QUuid>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <map>
#include <mutex>
#include <spawn.h>
#include <string_view>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace platform::eventstore {

using wire::FrameKind;
using wire::Method;

namespace {

constexpr const char* kAgentName = "corvane-calendar-agent";
constexpr int kAgentSocketFd = 3; // where the agent finds its end (agent/main.cpp)
// An agent that dies is started again (for the stores that watch) after a pause that doubles
// with each death in a row, from the first to the most: a crash at start doesn't loop. One that
// lived the steady life starts the row over.
constexpr int kRestartFirstMs = 1000;
constexpr int kRestartMostMs = 60000;
constexpr int kRestartMostDoublings = 6;
constexpr qint64 kSteadyLifeMs = 60000;
// How long a call waits for the agent's answer by default: past the agent's own bound on each
// data-server call (30 s) for the few of those one call makes.
constexpr int kDefaultAnswerWaitMs = 100000;
// A frame the agent doesn't take within this means it is stuck: the link is closed.
constexpr int kSendTimeoutMs = 10000;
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

// GLib's slice allocator keeps slabs and per-thread caches of freed blocks in each of the agent's
// threads (about 0.3 MB after start); plain malloc holds less. GLib reads the setting when it
// first allocates, before the agent's main() runs, so it comes with the environment.
constexpr const char* kSliceSetting = "G_SLICE=always-malloc";
constexpr std::string_view kSlicePrefix = "G_SLICE=";

// The helper's environment, plus the slice setting unless the user chose one.
std::vector<char*> agentEnvironment()
{
    std::vector<char*> env;
    bool sliceSet = false;
    for (char** e = environ; *e; ++e) {
        sliceSet = sliceSet || std::string_view(*e).substr(0, kSlicePrefix.size()) == kSlicePrefix;
        env.push_back(*e);
    }
    if (!sliceSet)
        env.push_back(const_cast<char*>(kSliceSetting));
    env.push_back(nullptr);
    return env;
}

std::atomic<int> g_answerWaitMs{kDefaultAnswerWaitMs};

// A death told to the store's thread.
char g_restartHandOver;

// How the agent ended, for the log.
QString endText(int status)
{
    if (WIFSIGNALED(status))
        return QStringLiteral("killed by signal %1").arg(WTERMSIG(status));
    if (WIFEXITED(status))
        return QStringLiteral("exit status %1").arg(WEXITSTATUS(status));
    return QStringLiteral("an unknown end");
}

// Waits for the agent to exit, killing it when it takes too long; answers its wait status.
int reap(pid_t pid)
{
    int status = 0;
    for (int waited = 0; waited < kAgentExitWaitMs; waited += kAgentExitPollMs) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR))
            return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(kAgentExitPollMs));
    }
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

QString agentGone() { return QStringLiteral("the calendar agent stopped before it answered"); }
QString agentLate(int waitedMs)
{
    return QStringLiteral("the calendar agent did not answer within %1 s").arg(waitedMs / 1000.0);
}

} // namespace

// The one agent of the process and the stores it holds for it.
//
// Lock order: m_mutex, then m_writeMutex (platform/threads/LockOrder.h). m_mutex guards everything below it but m_writeMutex;
// m_writeMutex keeps frames whole on the socket. The reader thread of the running agent delivers
// answers and notices and, when the socket closes, fails what waits, reaps the agent and has the
// watching stores start it again after the back-off. Every wait for an answer ends by
// g_answerWaitMs; an answer that comes later is dropped and logged.
class AgentLink {
public:
    // What became of a call that got no answer.
    enum class Outcome { Answered, NotSent, AgentGone, TimedOut };

    static std::shared_ptr<AgentLink> shared()
    {
        static OrderedMutex mutex{AgentSharedRank, "sharedLinkMutex"};
        static std::weak_ptr<AgentLink> current GUARDED_BY(mutex);
        OrderedLock lock(mutex);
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
            OrderedLock lock(m_mutex);
            if (m_fd >= 0)
                ::shutdown(m_fd, SHUT_RDWR); // the agent quits at the end of its input
            reader = std::move(m_reader);
        }
        if (reader.joinable())
            reader.join();
    }

    quint32 addStore(EventStore* owner, bool watch)
    {
        OrderedLock lock(m_mutex);
        const quint32 handle = ++m_lastHandle;
        m_closing = false;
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
            OrderedLock lock(m_mutex);
            auto it = m_stores.find(handle);
            if (it == m_stores.end())
                return;
            made = it->second.madeIn == m_generation && m_fd >= 0;
            m_stores.erase(it);
            if (m_stores.empty())
                m_closing = true;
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
        OrderedLock lock(m_mutex);
        if (auto it = m_stores.find(handle); it != m_stores.end())
            it->second.addresses = addresses;
    }

    // Whether an agent that held the store died since the last call (its waiting writes with it).
    bool takeAgentDeath(quint32 handle)
    {
        OrderedLock lock(m_mutex);
        auto it = m_stores.find(handle);
        return it != m_stores.end() && std::exchange(it->second.agentDied, false);
    }

    qint64 pid() const
    {
        OrderedLock lock(m_mutex);
        return m_fd >= 0 ? qint64(m_pid) : 0;
    }

    std::optional<QByteArray> call(quint32 handle, Method method, const QByteArray& arguments, QString* error, bool start,
                                   Outcome* outcome)
    {
        *outcome = Outcome::NotSent;
        OrderedUniqueLock lock(m_mutex);
        if (m_fd < 0 && (!start || !startAgent(error)))
            return std::nullopt;
        if (!storeReady(lock, handle, start, error))
            return std::nullopt;
        return exchange(lock, handle, method, arguments, error, outcome);
    }

    // The store's restart after a death has begun: a later death may ask for another.
    void restartTaken(quint32 handle)
    {
        OrderedLock lock(m_mutex);
        if (auto it = m_stores.find(handle); it != m_stores.end())
            it->second.restartPending = false;
    }

private:
    struct Store {
        EventStore* owner = nullptr;
        bool watch = false;
        QStringList addresses;
        quint64 madeIn = 0;     // the agent generation that holds it, 0 for none
        quint64 makingIn = 0;   // the generation a MakeStore is on its way to
        bool agentDied = false; // an agent that held it died since the last takeAgentDeath()
        bool restartPending = false; // a start after a death is on its way to the store
    };
    struct Pending {
        bool done = false;
        std::optional<QByteArray> reply; // nullopt when the agent went first
    };

    // Starts a new agent; m_mutex held.
    bool startAgent(QString* error) REQUIRES(m_mutex)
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
        std::vector<char*> env = agentEnvironment();
        const int rc = ::posix_spawn(&pid, path.constData(), &actions, nullptr, argv, env.data());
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
        // A stuck agent that stops reading fails the send instead of holding the caller.
        const timeval sendTimeout{kSendTimeoutMs / 1000, (kSendTimeoutMs % 1000) * 1000};
        ::setsockopt(sv[0], SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
        m_fd = sv[0];
        {
            OrderedLock writeLock(m_writeMutex);
            m_fdForWrites = sv[0];
        }
        m_pid = pid;
        ++m_generation;
        m_life.start();
        m_reader = std::thread([this, fd = sv[0], pid, generation = m_generation] { readLoop(fd, pid, generation); });
        return true;
    }

    // Makes the store in the running agent unless it holds it; waits for one already on its way.
    bool storeReady(OrderedUniqueLock<OrderedMutex>& lock, quint32 handle, bool start, QString* error) REQUIRES(m_mutex)
    {
        for (;;) {
            auto it = m_stores.find(handle);
            if (it == m_stores.end())
                return false;
            Store& s = it->second;
            if (s.madeIn == m_generation)
                return true;
            // A store on its way is waited for even without start: a setting sent now must
            // follow the one the store is being made with.
            if (s.makingIn != m_generation) {
                if (!start)
                    return false;
                break;
            }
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
        Outcome outcome = Outcome::NotSent;
        const QByteArray arguments = wire::encode(wire::CallOf<Method::MakeStore>::Arguments{s.watch, s.addresses});
        const bool made = exchange(lock, handle, Method::MakeStore, arguments, error, &outcome).has_value();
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
    std::optional<QByteArray> exchange(OrderedUniqueLock<OrderedMutex>& lock, quint32 handle, Method method, const QByteArray& arguments,
                                       QString* error, Outcome* outcome) REQUIRES(m_mutex)
    {
        const quint64 id = ++m_lastCall;
        wire::Writer header;
        wire::putAll(header.stream(), quint8(FrameKind::Request), id, handle, quint16(method));
        const QByteArray request = header.bytes() + arguments;
        auto pending = std::make_shared<Pending>();
        m_pending[id] = pending;
        // The caller's lock is let go and taken again through its mutex, which the analysis follows.
        m_mutex.unlock();
        const bool sent = send(request, error);
        m_mutex.lock();
        if (!sent) {
            m_pending.erase(id);
            return std::nullopt;
        }
        const int waitMs = g_answerWaitMs.load();
        if (!m_changed.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return pending->done; })) {
            m_pending.erase(id);
            *outcome = Outcome::TimedOut;
            const QString why = agentLate(waitMs);
            qWarning().noquote() << "EventStore:" << why << "(call" << id << "of method" << int(method) << "); its answer will be dropped";
            if (error)
                *error = why;
            return std::nullopt;
        }
        if (!pending->reply) {
            *outcome = Outcome::AgentGone;
            if (error)
                *error = agentGone();
            return std::nullopt;
        }
        *outcome = Outcome::Answered;
        return pending->reply;
    }

    bool send(const QByteArray& frame, QString* error)
    {
        OrderedLock lock(m_writeMutex);
        const int fd = m_fdForWrites;
        if (fd < 0 || !wire::writeFrame(fd, frame)) {
            // Part of the frame may have gone: the stream is out of step, so the link ends here
            // (the reader then fails what waits and the agent goes).
            if (fd >= 0)
                ::shutdown(fd, SHUT_RDWR);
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
        std::vector<EventStore*> restart;
        qint64 lived = 0;
        int pauseMs = 0;
        bool closing = false;
        {
            OrderedLock lock(m_mutex);
            for (auto& [id, pending] : m_pending)
                pending->done = true; // no reply: the agent went first
            m_pending.clear();
            lived = m_life.elapsed();
            closing = m_closing;
            if (m_generation == generation) {
                OrderedLock writeLock(m_writeMutex);
                m_fdForWrites = -1;
                ::close(fd);
                m_fd = -1;
                m_pid = 0;
            }
            pauseMs = nextRestartPause(lived);
            // Watching stores start it again after the pause, whatever its age, and read again.
            for (auto& [handle, store] : m_stores) {
                if (store.madeIn != generation)
                    continue;
                store.agentDied = true;
                if (store.watch && !std::exchange(store.restartPending, true))
                    restart.push_back(store.owner);
            }
            for (EventStore* owner : restart)
                postRestart(owner, pauseMs);
        }
        m_changed.notify_all();
        const int status = reap(pid);
        if (closing)
            return;
        if (restart.empty())
            qWarning().noquote() << "EventStore: the calendar agent (process" << pid << ") stopped after" << lived / 1000.0 << "s with"
                                 << endText(status) << "; the next call starts it again";
        else
            qWarning().noquote() << "EventStore: the calendar agent (process" << pid << ") stopped after" << lived / 1000.0 << "s with"
                                 << endText(status) << "; it is started again in" << pauseMs / 1000.0 << "s";
    }

    // The pause before the next start: doubled for each death in a row of agents that didn't live
    // the steady life; m_mutex held.
    int nextRestartPause(qint64 lived) REQUIRES(m_mutex)
    {
        if (lived >= kSteadyLifeMs)
            m_deathsInARow = 0;
        const int pause = std::min(kRestartMostMs, kRestartFirstMs << std::min(m_deathsInARow, kRestartMostDoublings));
        ++m_deathsInARow;
        return pause;
    }

    // The store starts the agent again on its own thread after the pause; dropped with the store.
    static void postRestart(EventStore* owner, int pauseMs)
    {
        ++owner->m_restartsUnderway;
        QMetaObject::invokeMethod(owner, platform::dispatch::handedOver<&g_restartHandOver>([owner, pauseMs] {
                                      QTimer::singleShot(pauseMs, owner, [owner] { owner->startAgainAfterDeath(); });
                                  }),
                                  Qt::QueuedConnection);
    }

    void deliver(QByteArray body)
    {
        wire::Reader in(body);
        quint8 kind = 0;
        wire::get(in.stream(), kind);
        OrderedLock lock(m_mutex);
        if (FrameKind(kind) == FrameKind::Reply) {
            quint64 id = 0;
            wire::get(in.stream(), id);
            auto it = m_pending.find(id);
            if (it == m_pending.end()) {
                // Call 0 is never waited for; any other was given up on.
                if (id != 0)
                    qWarning().noquote() << "EventStore: a late answer of the calendar agent (call" << id << ") is dropped";
                return;
            }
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

    mutable OrderedMutex m_mutex{AgentLinkRank, "linkMutex"};
    std::condition_variable_any m_changed; // an answer came, a store was made, or the agent went
    int m_fd GUARDED_BY(m_mutex) = -1;
    pid_t m_pid GUARDED_BY(m_mutex) = 0;
    quint64 m_generation GUARDED_BY(m_mutex) = 0;
    QElapsedTimer m_life GUARDED_BY(m_mutex); // since the running agent started
    std::thread m_reader GUARDED_BY(m_mutex);
    quint32 m_lastHandle GUARDED_BY(m_mutex) = 0;
    quint64 m_lastCall GUARDED_BY(m_mutex) = 0;
    int m_deathsInARow GUARDED_BY(m_mutex) = 0; // agents that died before the steady life, in a row
    bool m_closing GUARDED_BY(m_mutex) = false; // the last store went: the agent's end is no death
    std::map<quint32, Store> m_stores GUARDED_BY(m_mutex);
    std::map<quint64, std::shared_ptr<Pending>> m_pending GUARDED_BY(m_mutex);
    OrderedMutex m_writeMutex{AgentWriteRank, "writeMutex"};
    int m_fdForWrites GUARDED_BY(m_writeMutex) = -1; // m_fd for send(), which holds only m_writeMutex
};

// The last calendar lists the agent answered, with their stamps: a listing with nothing changed
// since is answered from here. Only copied under the mutex (a leaf of the lock order).
struct EventStore::HeldList {
    QList<Calendar> calendars;
    quint64 stamp = 0; // 0: nothing held
};
struct EventStore::HeldLists {
    OrderedMutex mutex{HeldListsRank, "heldListsMutex"};
    HeldList lists[2] GUARDED_BY(mutex); // events, reminders
};

struct EventStore::Fetches {
    // Background reminder fetches, one at a time.
    std::shared_ptr<platform::dispatch::SerialQueue> queue =
        platform::dispatch::SerialQueue::create(QStringLiteral("com.trelmont.corvane.eventstore.reminders"));
};

EventStore::EventStore(QObject* parent, Watch watch, Opening opening)
    : QObject(parent), m_link(AgentLink::shared()), m_heldLists(std::make_unique<HeldLists>()), m_fetches(std::make_unique<Fetches>())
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

std::optional<QByteArray> EventStore::call(Method method, const QByteArray& arguments, QString* error, bool start, bool* answerLost) const
{
    QString why;
    AgentLink::Outcome outcome = AgentLink::Outcome::NotSent;
    std::optional<QByteArray> reply = m_link->call(m_handle, method, arguments, &why, start, &outcome);
    if (answerLost)
        *answerLost = outcome == AgentLink::Outcome::AgentGone;
    if (reply) {
        wire::Reader in(*reply);
        quint8 status = 0;
        wire::get(in.stream(), status);
        if (wire::ReplyStatus(status) == wire::ReplyStatus::Answered)
            return reply->mid(sizeof status);
        // Neither should ever happen: the store is made before it is named, and both ends are
        // made from one table.
        why = wire::ReplyStatus(status) == wire::ReplyStatus::UnknownStore
                  ? QStringLiteral("the calendar agent lost this program's store")
                  : QStringLiteral("the calendar agent could not read call %1").arg(int(method));
    }
    if (!why.isEmpty()) {
        qWarning().noquote() << "EventStore:" << why;
        if (error)
            *error = why;
    }
    return std::nullopt;
}

namespace {

// A UID for a new item, the data server's form being free.
QString newItemIdentifier() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// The first value of an answer, or `otherwise` when none came.
template <class Answer, class T>
T first(const std::optional<Answer>& answer, T otherwise)
{
    return answer ? T(std::get<0>(*answer)) : otherwise;
}

// A read that answers a value or nullopt and why: nullopt with the error also when no answer came.
template <class T>
std::optional<T> valueOrError(std::optional<std::tuple<std::optional<T>, QString>> answer, QString* error)
{
    if (answer && !std::get<0>(*answer) && error)
        *error = std::get<1>(*answer);
    return answer ? std::move(std::get<0>(*answer)) : std::nullopt;
}

} // namespace

void EventStore::open() { (void)ask<Method::Open>({}, nullptr); }

QString EventStore::error() const
{
    QString why;
    const auto answer = ask<Method::Error>({}, &why);
    return answer ? std::get<0>(*answer) : why;
}

void EventStore::requestAccessToEntityType(EntityType, const std::function<void(bool, const QString&)>& completion)
{
    if (completion)
        completion(true, {});
}

QList<Calendar> EventStore::calendarsForEntityType(EntityType type) const
{
    const int slot = type == EntityType::Reminder ? 1 : 0;
    HeldList held;
    {
        OrderedLock lock(m_heldLists->mutex);
        held = m_heldLists->lists[slot];
    }
    auto answer = ask<Method::CalendarsForEntityType>({int(type), held.stamp}, nullptr);
    if (!answer)
        return {};
    auto& [calendars, stamp] = *answer;
    if (!calendars)
        return held.calendars; // nothing changed since the list held here
    if (stamp != 0) {
        OrderedLock lock(m_heldLists->mutex);
        m_heldLists->lists[slot] = {*calendars, stamp};
    }
    return std::move(*calendars);
}

std::optional<Calendar> EventStore::calendarWithIdentifier(const QString& identifier) const
{
    return first(ask<Method::CalendarWithIdentifier>({identifier}, nullptr), std::optional<Calendar>{});
}

Calendar EventStore::calendarForEntityType(EntityType type)
{
    return newCalendar(type);
}

template <Method M>
std::optional<typename wire::CallOf<M>::AnswerType> EventStore::write(const typename wire::CallOf<M>::Arguments& arguments, bool commit,
                                                                      QString* error, const Settle& settle)
{
    QString why;
    bool lost = false;
    auto answer = ask<M>(arguments, &why, true, &lost);
    if (!answer && lost && commit && settle) {
        // The agent may have written before it died: the server says whether it did, so the
        // caller neither undoes a write that took nor sends one twice.
        QString readError;
        if (const std::optional<bool> took = settle(&readError)) {
            qWarning().noquote() << "EventStore: a" << wire::CallOf<M>::name << "whose answer went with the calendar agent"
                                 << (*took ? "took on the server" : "did not take on the server");
            answer.emplace();
            std::get<0>(*answer) = *took;
            std::get<1>(*answer) = *took ? QString() : why;
        } else if (!readError.isEmpty()) {
            why = QStringLiteral("%1, and whether the write took can't be read: %2").arg(why, readError);
        }
    }
    if (!answer) {
        if (error)
            *error = why;
        return std::nullopt;
    }
    const bool ok = std::get<0>(*answer);
    if (!ok && error)
        *error = std::get<1>(*answer);
    if (ok && !commit)
        m_writesWaiting = true;
    return answer;
}

template <Method M>
std::optional<bool> EventStore::holds(const typename wire::CallOf<M>::Arguments& arguments, QString* error) const
{
    QString why;
    const auto answer = ask<M>(arguments, &why);
    if (answer && !std::get<0>(*answer))
        why = std::get<1>(*answer);
    if (!(answer && std::get<0>(*answer)) && error)
        *error = why;
    return answer ? std::get<0>(*answer) : std::nullopt;
}

bool EventStore::saveCalendar(Calendar& calendar, bool commit, QString* error)
{
    const auto answer = write<Method::SaveCalendar>({calendar, commit}, commit, error, {});
    if (answer)
        calendar = std::get<2>(*answer);
    return first(answer, false);
}

bool EventStore::removeCalendar(const QString& identifier, QString* error)
{
    // Removing a calendar is never left waiting for commit().
    return first(write<Method::RemoveCalendar>({identifier}, true, error, {}), false);
}

bool EventStore::commit(QString* error)
{
    // Writes that waited in an agent that died are gone: the commit fails rather than succeed
    // without them.
    const bool waited = m_writesWaiting.exchange(false);
    if (m_link->takeAgentDeath(m_handle) && waited) {
        if (error)
            *error = QStringLiteral("the writes waiting for the commit were lost: %1").arg(agentGone());
        (void)ask<Method::Reset>({}, nullptr, false);
        return false;
    }
    QString why;
    // Without a running agent nothing waits: writes that waited went with the last one.
    const auto answer = ask<Method::Commit>({}, &why, false);
    if (!answer && why.isEmpty())
        return true;
    const bool ok = first(answer, false);
    if (!ok && error)
        *error = answer ? std::get<1>(*answer) : why;
    return ok;
}

void EventStore::reset()
{
    m_writesWaiting = false;
    (void)m_link->takeAgentDeath(m_handle);
    (void)ask<Method::Reset>({}, nullptr, false);
}

int EventStore::pendingWriteCount() const
{
    return first(ask<Method::PendingWriteCount>({}, nullptr, false), 0);
}

std::optional<std::vector<EKEvent>> EventStore::eventsMatching(platform::TimeValue start, platform::TimeValue end,
                                                              const std::optional<QStringList>& calendarIdentifiers, QString* error) const
{
    return valueOrError(ask<Method::EventsMatching>({start, end, calendarIdentifiers}, error), error);
}

std::optional<EKEvent> EventStore::calendarItemWithIdentifier(const QString& uid) const
{
    return first(ask<Method::CalendarItemWithIdentifier>({uid}, nullptr), std::optional<EKEvent>{});
}

bool EventStore::refreshEvent(EKEvent& event) const
{
    const auto answer = ask<Method::RefreshEvent>({event}, nullptr);
    if (!first(answer, false))
        return false;
    event = std::get<1>(*answer);
    return true;
}

bool EventStore::saveEvent(EKEvent& event, int span, bool commit, QString* error)
{
    // A new event's UID is chosen here, so that a lost answer can be settled by looking for it;
    // an edit is settled by whether the server holds it as sent.
    const QString newUid = event.isNew() ? newItemIdentifier() : QString();
    const Settle settle = [&](QString* readError) -> std::optional<bool> {
        if (!newUid.isEmpty()) {
            const std::optional<bool> held = holds<Method::HoldsItem>({event.calendarIdentifier, newUid}, readError);
            if (held && *held) {
                if (std::optional<EKEvent> stored = calendarItemWithIdentifier(newUid))
                    event = std::move(*stored);
            }
            return held;
        }
        return holds<Method::HoldsEventEdit>({event, span}, readError);
    };
    const auto answer = write<Method::SaveEvent>({event, span, commit, newUid}, commit, error, settle);
    if (answer && !std::get<2>(*answer).calendarItemIdentifier.isEmpty())
        event = std::get<2>(*answer);
    return first(answer, false);
}

bool EventStore::removeEvent(const EKEvent& event, int span, bool commit, QString* error)
{
    const Settle settle = [&](QString* readError) -> std::optional<bool> {
        // An occurrence's removal leaves its series: taken when the occurrence is no longer there.
        const std::optional<bool> held =
            !event.recurrenceId.isEmpty() && span != EKSpanWholeSeries
                ? holds<Method::HoldsOccurrence>({event.calendarIdentifier, event.calendarItemIdentifier, event.recurrenceId,
                                                  event.occurrenceDate},
                                                 readError)
                : holds<Method::HoldsItem>({event.calendarIdentifier, event.calendarItemIdentifier}, readError);
        return held ? std::optional<bool>(!*held) : std::nullopt;
    };
    return first(write<Method::RemoveEvent>({event, span, commit}, commit, error, settle), false);
}

void EventStore::refreshSourcesIfNecessary()
{
    ++m_sourceRefreshes;
    (void)ask<Method::RefreshSources>({}, nullptr);
}

void EventStore::setCurrentUserAddresses(const QStringList& addresses)
{
    // Kept for the agent's next store; a running agent's store gets them now. Nothing starts here.
    m_link->setAddresses(m_handle, addresses);
    (void)ask<Method::SetCurrentUserAddresses>({addresses}, nullptr, false);
}

EventStore::ReminderList EventStore::remindersMatching(const std::optional<QStringList>& listIdentifiers, QString* error) const
{
    return valueOrError(ask<Method::RemindersMatching>({listIdentifiers}, error), error);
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
    return first(ask<Method::ReminderWithIdentifier>({uid}, nullptr), std::optional<EKReminder>{});
}

std::optional<Calendar> EventStore::defaultCalendarForNewReminders() const
{
    return first(ask<Method::DefaultCalendarForNewReminders>({}, nullptr), std::optional<Calendar>{});
}

bool EventStore::saveReminder(EKReminder& reminder, bool commit, QString* error)
{
    const QString newUid = reminder.isNew() ? newItemIdentifier() : QString();
    const Settle settle = [&](QString* readError) -> std::optional<bool> {
        if (!newUid.isEmpty()) {
            const std::optional<bool> held = holds<Method::HoldsItem>({reminder.calendarIdentifier, newUid}, readError);
            if (held && *held) {
                if (std::optional<EKReminder> stored = reminderWithIdentifier(newUid))
                    reminder = std::move(*stored);
            }
            return held;
        }
        return holds<Method::HoldsReminderEdit>({reminder}, readError);
    };
    const auto answer = write<Method::SaveReminder>({reminder, commit, newUid}, commit, error, settle);
    if (answer && !std::get<2>(*answer).calendarItemIdentifier.isEmpty())
        reminder = std::get<2>(*answer);
    return first(answer, false);
}

bool EventStore::removeReminder(const EKReminder& reminder, bool commit, QString* error)
{
    const Settle settle = [&](QString* readError) -> std::optional<bool> {
        const std::optional<bool> held = holds<Method::HoldsItem>({reminder.calendarIdentifier, reminder.calendarItemIdentifier}, readError);
        return held ? std::optional<bool>(!*held) : std::nullopt;
    };
    return first(write<Method::RemoveReminder>({reminder, commit}, commit, error, settle), false);
}

QColor calendarColor(const Calendar& calendar)
{
    const QColor color = QColor::fromString(calendar.color);
    return color.isValid() ? color : QColor(Qt::black);
}

QString calendarColorText(const QColor& color) { return color.isValid() ? color.name() : QString(); }

qint64 EventStore::agentProcessId() const { return m_link->pid(); }

void EventStore::setAnswerWaitLimit(int milliseconds) { g_answerWaitMs = milliseconds > 0 ? milliseconds : kDefaultAnswerWaitMs; }

void EventStore::startAgainAfterDeath()
{
    m_link->restartTaken(m_handle);
    // Off this thread: a new agent's open waits for the data server's registry.
    m_fetches->queue->async([this] {
        if (!ask<Method::Open>({}, nullptr)) {
            --m_restartsUnderway;
            return; // not started: the next call tries again
        }
        QMetaObject::invokeMethod(this, platform::dispatch::handedOver<&g_restartHandOver>([this] {
                                      emit changed();
                                      --m_restartsUnderway;
                                  }),
                                  Qt::QueuedConnection);
    });
}

bool EventStore::restartIsUnderway() const { return m_restartsUnderway.load() > 0; }

} // namespace platform::eventstore

