/*
 * Answers calendar store requests that arrive as frames on a socket. The reader thread decodes
 * each frame's header, then queues store creation and removal to the main thread and puts other
 * calls into a sequence per store handle, from which they go to a growing pool of workers. The
 * thread that runs a call also writes its reply, tagged with the request's call number, so replies
 * can leave in another order than the requests came. Stores are shared pointers, so a dropped one
 * lives until the calls using it have ended. Where two locks nest, m_orderMutex is taken before
 * m_workMutex.
 */
#include "platform/eventstore/agent/AgentServer.h"

#include "platform/dispatch/HandOver.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMetaObject>
#include <QThread>

#include <chrono>

#include <sys/socket.h>
#include <unistd.h>

namespace platform::eventstore {

using wire::FrameKind;
using wire::Method;

namespace {
// Calls waiting on a slow or stopped data server each hold a thread; more than this many at
// once queue behind them.
constexpr int kMaxConcurrentCalls = 32;
// Pause between two rounds of event processing while the destructor waits for the workers.
constexpr int kStopServeMs = 20;
// A request handed from the reader to the main thread.
char g_storeHandOver;
} // namespace

AgentServer::AgentServer(int socketFd) : m_fd(socketFd) {}

// The order matters. Shutting the socket down wakes a reader blocked on it, while the descriptor
// stays open for workers still writing replies. Once the reader is joined no new request comes in,
// and only then are the workers told to stop.
AgentServer::~AgentServer()
{
    ::shutdown(m_fd, SHUT_RDWR);
    // Not joinable when start() was never called.
    if (m_reader.joinable())
        m_reader.join();
    {
        std::lock_guard lock(m_workMutex);
        m_stopping = true;
    }
    m_workReady.notify_all();
    // A worker opening a calendar client waits for the main thread: serve it until all are done.
    for (;;) {
        {
            std::lock_guard lock(m_workMutex);
            // A worker inside a call can still post the next call of its handle, and even start
            // another thread. It isn't counted as done until later, so equal numbers mean that
            // nobody is left to post and m_workers no longer changes.
            if (m_doneWorkers == int(m_workers.size()))
                break;
        }
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(kStopServeMs));
    }
    for (std::thread& worker : m_workers)
        worker.join();
    // Only the map holds the stores now; their deleter deletes them at once on this thread.
    std::lock_guard lock(m_storesMutex);
    m_stores.clear();
    ::close(m_fd);
}

// Runs the block on a worker thread, in the order of posting as far as picking up goes; blocks may
// then overlap and end in any order.
void AgentServer::post(std::function<void()> block)
{
    std::lock_guard lock(m_workMutex);
    m_work.push_back(std::move(block));
    // The queue already includes the new block. A woken worker counts as idle until it gets the
    // lock, so the idle count alone would mislead: with one idle worker and one block already
    // queued, the new block makes two against one, and a thread is started. At the limit the block
    // waits for a worker to come free.
    if (m_idleWorkers < int(m_work.size()) && int(m_workers.size()) < kMaxConcurrentCalls)
        m_workers.emplace_back([this] { work(); });
    m_workReady.notify_one();
}

// Holds the lock except while a block runs, so the counters and the queue change together.
void AgentServer::work()
{
    std::unique_lock lock(m_workMutex);
    for (;;) {
        ++m_idleWorkers;
        m_workReady.wait(lock, [this] { return m_stopping || !m_work.empty(); });
        --m_idleWorkers;
        // Waking to an empty queue happens only when stopping. With blocks left the worker carries
        // on, so posted calls still run to their end during shutdown.
        if (m_work.empty()) {
            ++m_doneWorkers;
            return;
        }
        std::function<void()> block = std::move(m_work.front());
        m_work.pop_front();
        // The block must run unlocked: it ends in finished(), which may call post() and take this
        // same mutex, and other workers need the queue meanwhile.
        lock.unlock();
        block();
        lock.lock();
    }
}

void AgentServer::start()
{
    m_reader = std::thread([this] { readLoop(); });
}

// Handling frames one by one on a single thread is what brings the calls for a handle into
// enqueue() in the order they arrived.
void AgentServer::readLoop()
{
    while (std::optional<QByteArray> body = wire::readFrame(m_fd))
        handle(std::move(*body));
    // The helper is gone (or spoke out of step): nobody is left to answer.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

void AgentServer::handle(QByteArray body)
{
    // Only the header is read here; the arguments stay in the stream until answer() reads them on
    // another thread. Sharing the reader keeps it alive until then, and copies of the closure go
    // on reading the same stream.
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
    // MakeStore and DropStore bypass the handle's sequence. Nothing here holds a call back until
    // its store exists, so the other side has to await the reply to MakeStore before it uses the
    // handle.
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
    std::lock_guard lock(m_orderMutex);
    m_sequences[handle].waiting.push_back({order, std::move(block)});
    startReady(handle);
}

// Needs m_orderMutex held. Posts from the front until a call has to wait: in-order calls run
// alone, others may overlap. With read, read, write, read waiting, the first two are posted and
// the write stops the loop; it goes once both have finished, and the last read follows after it.
// Later reads can't overtake a waiting write.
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
            // Marked when posted, not when a worker picks the call up, so a call still waiting for
            // a thread holds back its successors too.
            seq.inOrderRunning = true;
        } else {
            ++seq.readsRunning;
        }
        // The reply is sent inside block(), so an in-order call's reply is written before
        // finished() lets the next one start.
        post([this, handle, order = next.order, block = std::move(next.block)] {
            block();
            finished(handle, order);
        });
        seq.waiting.pop_front();
    }
    // An idle handle keeps no entry, so the map doesn't grow with handles used in the past. `seq`
    // is invalid after this.
    if (seq.waiting.empty() && seq.readsRunning == 0 && !seq.inOrderRunning)
        m_sequences.erase(it);
}

void AgentServer::finished(quint32 handle, wire::Order order)
{
    std::lock_guard lock(m_orderMutex);
    // The entry is sure to exist: the call now ending was still counted in it, which kept
    // startReady() from erasing it.
    Sequence& seq = m_sequences[handle];
    if (order == wire::Order::InOrder)
        seq.inOrderRunning = false;
    else
        --seq.readsRunning;
    startReady(handle);
}

void AgentServer::send(const QByteArray& body)
{
    // Workers and the main thread both send; the lock keeps one frame's bytes from mixing with
    // another's.
    std::lock_guard lock(m_writeMutex);
    (void)wire::writeFrame(m_fd, body); // a helper that is gone ends the read loop too
}

void AgentServer::makeStore(quint32 handle, bool watch, const QStringList& addresses)
{
    auto* made = new DataServerStore(nullptr, watch ? DataServerStore::Watch::Yes : DataServerStore::Watch::No,
                                     DataServerStore::Opening::OnFirstUse);
    made->setCurrentUserAddresses(addresses);
    // With `this` as context the frame is sent from the server's own thread, and the connection
    // ends with the server. A Changed frame carries the store's handle where a reply has its call
    // number.
    if (watch)
        connect(made, &DataServerStore::changed, this, [this, handle] {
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
    std::lock_guard lock(m_storesMutex);
    m_stores[handle] = std::move(store);
}

// Takes the store out of the map under the lock but lets go of it after, so that deleting it never
// happens with m_storesMutex held. An unknown handle is ignored.
void AgentServer::dropStore(quint32 handle)
{
    std::shared_ptr<DataServerStore> gone;
    {
        std::lock_guard lock(m_storesMutex);
        auto it = m_stores.find(handle);
        if (it == m_stores.end())
            return;
        gone = std::move(it->second);
        m_stores.erase(it);
    }
    // A running call may keep the store alive for a while; without this its changes would still be
    // announced under a dropped handle.
    gone->disconnect(this);
}

// The copy is made under the lock and keeps the store alive for the whole call, even if
// dropStore() runs meanwhile.
std::shared_ptr<DataServerStore> AgentServer::store(quint32 handle) const
{
    std::lock_guard lock(m_storesMutex);
    auto it = m_stores.find(handle);
    return it == m_stores.end() ? nullptr : it->second;
}

// Reads the arguments and appends the results, in an order that both sides must share. Creating
// and dropping a store add nothing to the reply header; other calls begin with a flag telling
// whether the store was found.
void AgentServer::answer(Method method, quint32 handle, QDataStream& in, QDataStream& out)
{
    using namespace wire;
    if (method == Method::MakeStore) {
        bool watch = false;
        QStringList addresses;
        getAll(in, watch, addresses);
        makeStore(handle, watch, addresses);
        return;
    }
    if (method == Method::DropStore) {
        dropStore(handle);
        return;
    }
    const std::shared_ptr<DataServerStore> s = store(handle);
    if (!s) {
        // The helper makes a store before it names it; a reply still goes back so it never waits.
        qWarning().noquote() << "Calendar agent: a request for store" << handle << "which it does not hold";
        put(out, false);
        return;
    }
    put(out, true);
    // Written to the reply on success as well, so its layout doesn't depend on the outcome.
    QString error;
    switch (method) {
    case Method::None:
    case Method::MakeStore:
    case Method::DropStore:
        break;
    case Method::Open:
        s->open();
        break;
    case Method::Error:
        put(out, s->error());
        break;
    case Method::CalendarsForEntityType: {
        int type = 0;
        get(in, type);
        // A number other than Reminder's counts as Event.
        put(out, s->calendarsForEntityType(type == int(EntityType::Reminder) ? EntityType::Reminder : EntityType::Event));
        break;
    }
    case Method::CalendarWithIdentifier: {
        QString identifier;
        get(in, identifier);
        put(out, s->calendarWithIdentifier(identifier));
        break;
    }
    case Method::SaveCalendar: {
        Calendar calendar;
        bool commit = false;
        getAll(in, calendar, commit);
        const bool ok = s->saveCalendar(calendar, commit, &error);
        // The calendar follows even when saving failed, as do the event and the reminder in their
        // save calls.
        putAll(out, ok, error, calendar);
        break;
    }
    case Method::RemoveCalendar: {
        QString identifier;
        get(in, identifier);
        const bool ok = s->removeCalendar(identifier, &error);
        putAll(out, ok, error);
        break;
    }
    case Method::Commit: {
        const bool ok = s->commit(&error);
        putAll(out, ok, error);
        break;
    }
    case Method::Reset:
        s->reset();
        break;
    case Method::PendingWriteCount:
        put(out, s->pendingWriteCount());
        break;
    case Method::EventsMatching: {
        double start = 0, end = 0;
        // A missing list and an empty one stay distinct on their way to the store.
        std::optional<QStringList> calendars;
        getAll(in, start, end, calendars);
        const auto found = s->eventsMatching(start, end, calendars, &error);
        putAll(out, found, error);
        break;
    }
    case Method::CalendarItemWithIdentifier: {
        QString uid;
        get(in, uid);
        put(out, s->calendarItemWithIdentifier(uid));
        break;
    }
    case Method::RefreshEvent: {
        EKEvent event;
        get(in, event);
        const bool ok = s->refreshEvent(event);
        putAll(out, ok, event);
        break;
    }
    case Method::SaveEvent: {
        EKEvent event;
        int span = 0;
        bool commit = false;
        QString newUid;
        getAll(in, event, span, commit, newUid);
        const bool ok = s->saveEvent(event, span, commit, &error, newUid);
        putAll(out, ok, error, event);
        break;
    }
    case Method::RemoveEvent: {
        EKEvent event;
        int span = 0;
        bool commit = false;
        getAll(in, event, span, commit);
        const bool ok = s->removeEvent(event, span, commit, &error);
        putAll(out, ok, error);
        break;
    }
    case Method::RefreshSources:
        s->refreshSourcesIfNecessary();
        break;
    case Method::SetCurrentUserAddresses: {
        QStringList addresses;
        get(in, addresses);
        s->setCurrentUserAddresses(addresses);
        break;
    }
    case Method::RemindersMatching: {
        std::optional<QStringList> lists;
        get(in, lists);
        const auto found = s->remindersMatching(lists, &error);
        putAll(out, found, error);
        break;
    }
    case Method::ReminderWithIdentifier: {
        QString uid;
        get(in, uid);
        put(out, s->reminderWithIdentifier(uid));
        break;
    }
    case Method::DefaultCalendarForNewReminders:
        put(out, s->defaultCalendarForNewReminders());
        break;
    case Method::SaveReminder: {
        EKReminder reminder;
        bool commit = false;
        QString newUid;
        getAll(in, reminder, commit, newUid);
        const bool ok = s->saveReminder(reminder, commit, &error, newUid);
        putAll(out, ok, error, reminder);
        break;
    }
    case Method::RemoveReminder: {
        EKReminder reminder;
        bool commit = false;
        getAll(in, reminder, commit);
        const bool ok = s->removeReminder(reminder, commit, &error);
        putAll(out, ok, error);
        break;
    }
    case Method::HoldsItem: {
        QString calendar, uid;
        getAll(in, calendar, uid);
        // Optional, so that having no answer stays distinct from "not held".
        const std::optional<bool> held = s->holdsItem(calendar, uid, &error);
        putAll(out, held, error);
        break;
    }
    }
}

} // namespace platform::eventstore

