/*
 * Serves the helper's requests from one socket: a reader thread takes frames apart, a sequence per
 * store decides when each call may start, and a pool of workers runs the calls and sends their
 * replies. A request passes from readLoop() through handle() to enqueue(), and startReady() posts
 * it once the earlier calls of its store allow; MakeStore and DropStore go to the main thread
 * instead. answer() finds the store, and a switch built from the call table leads to the serve()
 * overload that calls it. finished() then lets the next waiting calls go.
 */
#include "calendaragent/AgentServer.h"

#include "platform/dispatch/HandOver.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <tuple>
#include <type_traits>

#include <sys/socket.h>
#include <unistd.h>

namespace platform::eventstore {

using wire::FrameKind;
using wire::Method;

namespace {
// Calls waiting on a slow or stopped data server each hold a thread; more than this many at
// once queue behind them.
constexpr int kMaxConcurrentCalls = 32;
// Pause between two rounds of main-thread events while the destructor waits for the workers, so
// the end of the last one is noticed up to about this much late.
constexpr int kStopServeMs = 20;
// A worker idle this long ends (all but the last): the start-up's burst of calls leaves no threads.
constexpr int kWorkerIdleMs = 10000;
// A request handed from the reader to the main thread.
char g_storeHandOver;
} // namespace

// Takes over the descriptor, which the destructor closes. Nothing is read before start().
AgentServer::AgentServer(int socketFd) : m_fd(socketFd) {}

// The order matters. The shutdown wakes a reader blocked on the socket, and once it is joined no
// new request comes in; the workers then empty the queue before they end; the descriptor is closed
// last because their replies still go to it. It has to run on the main thread, whose events it
// processes.
AgentServer::~AgentServer()
{
    ::shutdown(m_fd, SHUT_RDWR);
    // Not joinable when start() was not called.
    if (m_reader.joinable())
        m_reader.join();
    {
        OrderedLock lock(m_workMutex);
        m_stopping = true;
    }
    m_workReady.notify_all();
    // A worker opening a calendar client waits for the main thread: serve it until all are done.
    std::vector<std::thread> workers;
    for (;;) {
        {
            OrderedLock lock(m_workMutex);
            // A worker inside a block is not counted as done, so calls that finished() posts
            // during the stop are still run before the numbers match. With three workers and two
            // done, 2 is not 3 and the wait goes on; with no workers, 0 equals 0 and it ends at
            // once.
            if (m_doneWorkers == int(m_workers.size())) {
                workers = std::move(m_workers);
                break;
            }
        }
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(kStopServeMs));
    }
    for (std::thread& worker : workers)
        worker.join();
    // Only the map holds the stores now; their deleter deletes them at once on this thread.
    OrderedLock lock(m_storesMutex);
    m_stores.clear();
    ::close(m_fd);
}

void AgentServer::post(std::function<void()> block)
{
    OrderedLock lock(m_workMutex);
    m_work.push_back(std::move(block));
    // The idle count is compared with the queue's length, not with zero, because a worker already
    // notified still counts as idle until it has the lock again. With one idle worker and two
    // blocks queued, 1 < 2 starts another thread. At the cap the block stays queued until a worker
    // comes back for it.
    if (m_idleWorkers < int(m_work.size()) && int(m_workers.size()) < kMaxConcurrentCalls)
        m_workers.emplace_back([this] { work(); });
    m_workReady.notify_one();
}

// A worker's loop. The lock is held throughout except while waiting and while a block runs, so the
// counters and the queue change together.
void AgentServer::work()
{
    OrderedUniqueLock lock(m_workMutex);
    for (;;) {
        ++m_idleWorkers;
        // False means that the time ran out with the queue empty and no stop asked for; a stop or
        // a queued block gives true even at the timeout.
        const bool woken = m_workReady.wait_for(lock, std::chrono::milliseconds(kWorkerIdleMs),
                                                [this]() REQUIRES(m_workMutex) { return m_stopping || !m_work.empty(); });
        --m_idleWorkers;
        if (!woken) {
            // The worker itself is still in the list, so a size of 1 means that it is the last,
            // and it waits again.
            if (m_workers.size() == 1)
                continue;
            // Gone, and with it the stack pages its calls touched; nothing of this object is used after.
            auto self = std::find_if(m_workers.begin(), m_workers.end(),
                                     [](const std::thread& t) { return t.get_id() == std::this_thread::get_id(); });
            if (self != m_workers.end()) {
                // Destroying a std::thread that is still joinable ends the program, so it is
                // detached before it is erased.
                self->detach();
                m_workers.erase(self);
            }
            return;
        }
        // Woken with nothing queued can only mean stopping. Queued blocks are taken first, so a
        // stop drops none of them.
        if (m_work.empty()) {
            ++m_doneWorkers;
            return;
        }
        std::function<void()> block = std::move(m_work.front());
        m_work.pop_front();
        // Blocks must run unlocked: they would otherwise run one at a time, and a block that ends
        // in finished() may call post(), which takes this same mutex.
        lock.unlock();
        block();
        lock.lock();
    }
}

// To be called once: assigning over a running std::thread ends the program.
void AgentServer::start()
{
    m_reader = std::thread([this] { readLoop(); });
}

// Ends when no further frame can be read, be it through the helper's close or the destructor's
// shutdown. The quit is queued because this is not the application's thread.
void AgentServer::readLoop()
{
    while (std::optional<QByteArray> body = wire::readFrame(m_fd))
        handle(std::move(*body));
    // The helper is gone (or spoke out of step): nobody is left to answer.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

void AgentServer::handle(QByteArray body)
{
    // Shared because std::function needs a copyable closure. The stream stays just behind the
    // header, which is where answer() goes on reading the arguments.
    auto in = std::make_shared<wire::Reader>(std::move(body));
    quint8 kind = 0;
    quint64 call = 0;
    quint32 handle = 0;
    quint16 method = 0;
    wire::getAll(in->stream(), kind, call, handle, method);
    if (!in->ok() || FrameKind(kind) != FrameKind::Request) {
        qWarning().noquote() << "Calendar agent: a frame that is not a request is dropped";
        return;
    }
    // The call number goes back at the front of the reply, since calls that run side by side can
    // finish in another order than they came. For MakeStore and DropStore answer() writes nothing,
    // so their reply is the kind and the number alone.
    auto run = [this, in, call, handle, method] {
        wire::Writer out;
        wire::putAll(out.stream(), quint8(FrameKind::Reply), call);
        answer(Method(method), handle, in->stream(), out.stream());
        send(out.bytes());
    };
    // Stores live on the main thread; the rest may wait on the data server, each on a thread.
    if (Method(method) == Method::MakeStore || Method(method) == Method::DropStore)
        QMetaObject::invokeMethod(this, platform::dispatch::handedOver<&g_storeHandOver>(std::move(run)), Qt::QueuedConnection);
    else
        enqueue(handle, wire::callOrder(Method(method)), std::move(run));
}

void AgentServer::enqueue(quint32 handle, wire::Order order, std::function<void()> block)
{
    // Called from the reader thread, so the waiting list has the order of arrival. A store's first
    // call creates its sequence here.
    OrderedLock lock(m_orderMutex);
    m_sequences[handle].waiting.push_back({order, std::move(block)});
    startReady(handle);
}

// Posts calls from the front until one has to wait. For read, read, write, read, the two reads are
// posted together and the write stops the loop at readsRunning 2; when both have finished it is
// posted alone, and the last read follows after it.
void AgentServer::startReady(quint32 handle)
{
    auto it = m_sequences.find(handle);
    if (it == m_sequences.end())
        return;
    Sequence& seq = it->second;
    while (!seq.waiting.empty() && !seq.inOrderRunning) {
        Queued& next = seq.waiting.front();
        if (next.order == wire::Order::InOrder) {
            if (seq.readsRunning > 0)
                break;
            seq.inOrderRunning = true;
        } else {
            // Counts from the posting, not from when a worker picks the call up, so a write can't
            // overtake a read still in the work queue.
            ++seq.readsRunning;
        }
        // The reply is sent inside block(), so a call held back by this one starts after that
        // reply was written.
        post([this, handle, order = next.order, block = std::move(next.block)] {
            block();
            finished(handle, order);
        });
        seq.waiting.pop_front();
    }
    // An idle store leaves no entry behind. seq refers into the erased entry and must not be used
    // after this.
    if (seq.waiting.empty() && seq.readsRunning == 0 && !seq.inOrderRunning)
        m_sequences.erase(it);
}

void AgentServer::finished(quint32 handle, wire::Order order)
{
    OrderedLock lock(m_orderMutex);
    // The entry exists: a sequence with a call still counted as running isn't erased.
    Sequence& seq = m_sequences[handle];
    if (order == wire::Order::InOrder)
        seq.inOrderRunning = false;
    else
        --seq.readsRunning;
    startReady(handle);
}

void AgentServer::send(const QByteArray& body)
{
    OrderedLock lock(m_sendMutex);
    (void)wire::writeFrame(m_fd, body); // a helper that is gone ends the read loop too
}

void AgentServer::makeStore(quint32 handle, bool watch, const QStringList& addresses)
{
    // Runs on the main thread, so the store belongs to it. OnFirstUse leaves the registry closed
    // here: the first call that needs it opens it on a worker, and the main thread isn't held up
    // by a slow data server.
    auto* made = new DataServerStore(nullptr, watch ? DataServerStore::Watch::Yes : DataServerStore::Watch::No,
                                     DataServerStore::Opening::OnFirstUse);
    // Set before the store enters the map, so that its first call already sees the addresses.
    made->setCurrentUserAddresses(addresses);
    if (watch)
        connect(made, &DataServerStore::changed, this, [this, handle] {
            // A change notice answers no request, so it carries the store's handle where a reply
            // has the call number.
            wire::Writer out;
            wire::putAll(out.stream(), quint8(FrameKind::Changed), handle);
            send(out.bytes());
        });
    // The last holder may be a worker: the store still goes on the main thread.
    std::shared_ptr<DataServerStore> store(made, [](DataServerStore* s) {
        if (s->thread() == QThread::currentThread())
            delete s;
        else
            s->deleteLater();
    });
    OrderedLock lock(m_storesMutex);
    m_stores[handle] = std::move(store);
}

void AgentServer::dropStore(quint32 handle)
{
    // Declared outside the locked block: if this is the last holder, the store is destroyed after
    // m_storesMutex is released.
    std::shared_ptr<DataServerStore> gone;
    {
        OrderedLock lock(m_storesMutex);
        auto it = m_stores.find(handle);
        if (it == m_stores.end())
            return;
        gone = std::move(it->second);
        m_stores.erase(it);
    }
    // A worker may still hold the store for a running call; without this its changes would still
    // be announced under the dropped handle.
    gone->disconnect(this);
}

// Hands out a share of the store, so a drop during a call doesn't destroy it under that call. Null
// for a handle not held.
std::shared_ptr<DataServerStore> AgentServer::store(quint32 handle) const
{
    OrderedLock lock(m_storesMutex);
    auto it = m_stores.find(handle);
    return it == m_stores.end() ? nullptr : it->second;
}

namespace {

// Each call's serving by the store: the table in Wire.h gives its arguments and answer, so a
// serve() that doesn't match its row doesn't build.
template <Method M>
using Tag = std::integral_constant<Method, M>;
template <Method M>
using AnswerOf = typename wire::CallOf<M>::AnswerType;

// The empty Tag type picks the overload at compile time. Open answers no values even when the
// registry can't be opened: the store keeps that message.
AnswerOf<Method::Open> serve(Tag<Method::Open>, DataServerStore& s)
{
    s.open();
    return {};
}
AnswerOf<Method::Error> serve(Tag<Method::Error>, DataServerStore& s) { return {s.error()}; }
// No list in the answer means that the one the caller holds under heldStamp still stands. With
// stamp 7 held and 7 current, nothing is listed again; after a source changed the stamp is 8 and
// the list is sent. A stamp of 0 marks a list the store did not keep. Any type but Reminder is
// read as Event.
AnswerOf<Method::CalendarsForEntityType> serve(Tag<Method::CalendarsForEntityType>, DataServerStore& s, int type, quint64 heldStamp)
{
    quint64 stamp = 0;
    auto calendars = s.calendarsSince(type == int(EntityType::Reminder) ? EntityType::Reminder : EntityType::Event, heldStamp, &stamp);
    return {std::move(calendars), stamp};
}
AnswerOf<Method::CalendarWithIdentifier> serve(Tag<Method::CalendarWithIdentifier>, DataServerStore& s, const QString& identifier)
{
    return {s.calendarWithIdentifier(identifier)};
}
// The calendar is sent back because saving a new one fills in its identifier. For an existing one
// without commit, ok means queued, and a failed write shows at Commit.
AnswerOf<Method::SaveCalendar> serve(Tag<Method::SaveCalendar>, DataServerStore& s, Calendar& calendar, bool commit)
{
    QString error;
    const bool ok = s.saveCalendar(calendar, commit, &error);
    return {ok, error, calendar};
}
AnswerOf<Method::RemoveCalendar> serve(Tag<Method::RemoveCalendar>, DataServerStore& s, const QString& identifier)
{
    QString error;
    const bool ok = s.removeCalendar(identifier, &error);
    return {ok, error};
}
// Runs the queued writes in order, going on after a failed one; the error is that of the first
// failure.
AnswerOf<Method::Commit> serve(Tag<Method::Commit>, DataServerStore& s)
{
    QString error;
    const bool ok = s.commit(&error);
    return {ok, error};
}
AnswerOf<Method::Reset> serve(Tag<Method::Reset>, DataServerStore& s)
{
    s.reset();
    return {};
}
AnswerOf<Method::PendingWriteCount> serve(Tag<Method::PendingWriteCount>, DataServerStore& s) { return {s.pendingWriteCount()}; }
// A failed read gives no list and the error, which differs from an empty list, where nothing
// matched.
AnswerOf<Method::EventsMatching> serve(Tag<Method::EventsMatching>, DataServerStore& s, platform::TimeValue start,
                                       platform::TimeValue end, const std::optional<QStringList>& calendars)
{
    QString error;
    auto found = s.eventsMatching(start, end, calendars, &error);
    return {std::move(found), error};
}
AnswerOf<Method::CalendarItemWithIdentifier> serve(Tag<Method::CalendarItemWithIdentifier>, DataServerStore& s, const QString& uid)
{
    return {s.calendarItemWithIdentifier(uid)};
}
// On failure the event goes back as it came.
AnswerOf<Method::RefreshEvent> serve(Tag<Method::RefreshEvent>, DataServerStore& s, EKEvent& event)
{
    const bool ok = s.refreshEvent(event);
    return {ok, event};
}
// A new event takes newUid as its identifier, or one made by the store when that is empty; a
// stored event ignores it. The event returned carries the identifier and the new modification
// time.
AnswerOf<Method::SaveEvent> serve(Tag<Method::SaveEvent>, DataServerStore& s, EKEvent& event, int span, bool commit, const QString& newUid)
{
    QString error;
    const bool ok = s.saveEvent(event, span, commit, &error, newUid);
    return {ok, error, event};
}
AnswerOf<Method::RemoveEvent> serve(Tag<Method::RemoveEvent>, DataServerStore& s, const EKEvent& event, int span, bool commit)
{
    QString error;
    const bool ok = s.removeEvent(event, span, commit, &error);
    return {ok, error};
}
AnswerOf<Method::RefreshSources> serve(Tag<Method::RefreshSources>, DataServerStore& s)
{
    s.refreshSourcesIfNecessary();
    return {};
}
AnswerOf<Method::SetCurrentUserAddresses> serve(Tag<Method::SetCurrentUserAddresses>, DataServerStore& s, const QStringList& addresses)
{
    s.setCurrentUserAddresses(addresses);
    return {};
}
AnswerOf<Method::RemindersMatching> serve(Tag<Method::RemindersMatching>, DataServerStore& s, const std::optional<QStringList>& lists)
{
    QString error;
    auto found = s.remindersMatching(lists, &error);
    return {std::move(found), error};
}
AnswerOf<Method::ReminderWithIdentifier> serve(Tag<Method::ReminderWithIdentifier>, DataServerStore& s, const QString& uid)
{
    return {s.reminderWithIdentifier(uid)};
}
AnswerOf<Method::DefaultCalendarForNewReminders> serve(Tag<Method::DefaultCalendarForNewReminders>, DataServerStore& s)
{
    return {s.defaultCalendarForNewReminders()};
}
AnswerOf<Method::SaveReminder> serve(Tag<Method::SaveReminder>, DataServerStore& s, EKReminder& reminder, bool commit, const QString& newUid)
{
    QString error;
    const bool ok = s.saveReminder(reminder, commit, &error, newUid);
    return {ok, error, reminder};
}
AnswerOf<Method::RemoveReminder> serve(Tag<Method::RemoveReminder>, DataServerStore& s, const EKReminder& reminder, bool commit)
{
    QString error;
    const bool ok = s.removeReminder(reminder, commit, &error);
    return {ok, error};
}
// Three answers: held, not held, or no value with the error when the calendar could not be read.
AnswerOf<Method::HoldsItem> serve(Tag<Method::HoldsItem>, DataServerStore& s, const QString& calendar, const QString& uid)
{
    QString error;
    const std::optional<bool> held = s.holdsItem(calendar, uid, &error);
    return {held, error};
}
AnswerOf<Method::HoldsOccurrence> serve(Tag<Method::HoldsOccurrence>, DataServerStore& s, const QString& calendar, const QString& uid,
                                        const QString& recurrenceId, platform::TimeValue at)
{
    QString error;
    const std::optional<bool> held = s.holdsOccurrence(calendar, uid, recurrenceId, at, &error);
    return {held, error};
}
// No value can also come without an error: for an event that was never saved, and for a differing
// edit of following occurrences, where the stored series can't tell whether the edit took.
AnswerOf<Method::HoldsEventEdit> serve(Tag<Method::HoldsEventEdit>, DataServerStore& s, const EKEvent& event, int span)
{
    QString error;
    const std::optional<bool> held = s.holdsEventEdit(event, span, &error);
    return {held, error};
}
AnswerOf<Method::HoldsReminderEdit> serve(Tag<Method::HoldsReminderEdit>, DataServerStore& s, const EKReminder& reminder)
{
    QString error;
    const std::optional<bool> held = s.holdsReminderEdit(reminder, &error);
    return {held, error};
}

// The request's arguments, read to the end of the frame; nullopt when they don't read.
template <Method M>
std::optional<typename wire::CallOf<M>::Arguments> readArguments(QDataStream& in)
{
    typename wire::CallOf<M>::Arguments arguments{};
    wire::get(in, arguments);
    // Bytes left over count as unreadable too: the sender then packed other arguments than this
    // call takes.
    if (in.status() != QDataStream::Ok || !in.atEnd())
        return std::nullopt;
    return arguments;
}

// Reads the arguments, serves the call and writes its status and answer.
template <Method M>
void dispatchToStore(DataServerStore& s, QDataStream& in, QDataStream& out)
{
    auto arguments = readArguments<M>(in);
    if (!arguments) {
        qWarning().noquote() << "Calendar agent: the arguments of a" << wire::CallOf<M>::name << "call do not read";
        wire::put(out, quint8(wire::ReplyStatus::UnreadableRequest));
        return;
    }
    // Answered says that the call reached the store; whether it succeeded is told by the answer's
    // own values.
    wire::put(out, quint8(wire::ReplyStatus::Answered));
    // The arguments are passed as references into the tuple, so a serve() that takes a Calendar,
    // EKEvent or EKReminder by plain reference can change it and return the changed value.
    wire::put(out, std::apply([&s](auto&... a) { return serve(Tag<M>{}, s, a...); }, *arguments));
}

// No serve() overload exists for MakeStore and DropStore; the constexpr branch keeps
// dispatchToStore() from being instantiated for them, which would not build.
template <Method M>
void dispatch(DataServerStore& s, QDataStream& in, QDataStream& out)
{
    if constexpr (M == Method::MakeStore || M == Method::DropStore) {
        wire::put(out, quint8(wire::ReplyStatus::UnreadableRequest)); // the agent's own, served before
        return;
    } else {
        dispatchToStore<M>(s, in, out);
    }
}

} // namespace

void AgentServer::answer(Method method, quint32 handle, QDataStream& in, QDataStream& out)
{
    // The agent's own calls: the store is made or dropped here, and nothing is answered.
    if (method == Method::MakeStore) {
        // When the arguments don't read, no store is made and later calls for the handle get
        // UnknownStore.
        if (auto arguments = readArguments<Method::MakeStore>(in))
            std::apply([&](bool watch, const QStringList& addresses) { makeStore(handle, watch, addresses); }, *arguments);
        return;
    }
    if (method == Method::DropStore) {
        dropStore(handle);
        return;
    }
    // Held until the call has been answered, so the store outlives a DropStore that comes
    // meanwhile.
    const std::shared_ptr<DataServerStore> s = store(handle);
    if (!s) {
        // The helper makes a store before it names it; a reply still goes back so it never waits.
        qWarning().noquote() << "Calendar agent: a request for store" << handle << "which it does not hold";
        wire::put(out, quint8(wire::ReplyStatus::UnknownStore));
        return;
    }
    // The number was cast from the wire unchecked. Each case made from the table returns, so what
    // gets past the switch is None or a number without a row.
    switch (method) {
#define KR_AGENT_DISPATCH(name, ...)                                                                                                       \
    case Method::name:                                                                                                                     \
        dispatch<Method::name>(*s, in, out);                                                                                               \
        return;
        KR_AGENT_CALLS(KR_AGENT_DISPATCH)
#undef KR_AGENT_DISPATCH
    case Method::None:
        break;
    }
    // A call this agent doesn't know (or none).
    qWarning().noquote() << "Calendar agent: a request for an unknown call" << int(method);
    wire::put(out, quint8(wire::ReplyStatus::UnreadableRequest));
}

} // namespace platform::eventstore
