#pragma once
// The calendar agent's side of the socket: it keeps one DataServerStore per store handle the
// helper names and answers the helper's requests with them (protocol/Wire.h says what is said).
//
// Threads: the reader thread reads requests; stores are made and dropped on the main thread
// (the data server's client delivers its signals there), every other request runs on a worker,
// so a call waiting on the data server holds up no other. The workers are plain threads, not
// Qt's: a Qt thread makes its own GLib context the thread's default, and a registry opened there
// would deliver its signals to a context nobody runs.
//
// Order: the calls of one store take effect in the order they came. A call that changes what
// later calls see (a write, a setting: wire::Order::InOrder) waits for every earlier call of its
// store and holds back the later ones; reads between two such calls run side by side.
//
// Locks (ranked in platform/threads/LockOrder.h): m_storesMutex guards m_stores (a store it drops
// takes its own locks); m_orderMutex guards m_sequences and is held while m_workMutex, which
// guards the work queue and the workers, is taken; m_sendMutex keeps frames whole on the socket.
// When the helper closes its end the agent quits: there is no one left to answer.
#include "calendaragent/DataServerStore.h"
#include "calendaragent/protocol/Wire.h"
#include "platform/threads/LockOrder.h"
#include "platform/threads/OrderedMutex.h"

#include <QObject>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace platform::eventstore {

class AgentServer : public QObject {
    Q_OBJECT
public:
    explicit AgentServer(int socketFd);
    ~AgentServer() override;

    // Starts reading; the application quits when the helper's end closes.
    void start();

private:
    void readLoop();
    void handle(QByteArray body);
    // Queues a call of the store behind those that came before it and starts what may run.
    void enqueue(quint32 handle, wire::Order order, std::function<void()> block);
    void startReady(quint32 handle) REQUIRES(m_orderMutex);
    void finished(quint32 handle, wire::Order order);
    // The answer to one request, written after the call number: its status and the call's answer.
    void answer(wire::Method method, quint32 handle, QDataStream& in, QDataStream& out);
    void makeStore(quint32 handle, bool watch, const QStringList& addresses);
    void dropStore(quint32 handle);
    std::shared_ptr<DataServerStore> store(quint32 handle) const;
    void send(const QByteArray& body);
    // Runs the block on an idle worker, or a new one while there are fewer than the most.
    void post(std::function<void()> block);
    void work();

    const int m_fd;
    std::thread m_reader;
    OrderedMutex m_workMutex{AgentWorkRank, "workMutex"};
    std::condition_variable_any m_workReady;
    std::deque<std::function<void()>> m_work GUARDED_BY(m_workMutex);
    std::vector<std::thread> m_workers GUARDED_BY(m_workMutex);
    int m_idleWorkers GUARDED_BY(m_workMutex) = 0;
    int m_doneWorkers GUARDED_BY(m_workMutex) = 0; // workers past their last block
    bool m_stopping GUARDED_BY(m_workMutex) = false;
    struct Queued {
        wire::Order order;
        std::function<void()> block;
    };
    struct Sequence {
        std::deque<Queued> waiting;
        int readsRunning = 0;
        bool inOrderRunning = false;
    };
    OrderedMutex m_orderMutex{AgentOrderRank, "orderMutex"};
    std::map<quint32, Sequence> m_sequences GUARDED_BY(m_orderMutex); // the stores with calls waiting or running
    mutable OrderedMutex m_storesMutex{AgentStoresRank, "storesMutex"};
    std::map<quint32, std::shared_ptr<DataServerStore>> m_stores GUARDED_BY(m_storesMutex);
    OrderedMutex m_sendMutex{AgentSendRank, "sendMutex"}; // one frame at a time on m_fd
};

} // namespace platform::eventstore
