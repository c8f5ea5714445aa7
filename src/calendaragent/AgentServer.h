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
// Locks: m_storesMutex guards m_stores; m_writeMutex serialises frames on the socket;
// m_orderMutex guards m_sequences; m_workMutex guards the work queue and the workers. Only
// m_orderMutex is held while another (m_workMutex) is taken.
// When the helper closes its end the agent quits: there is no one left to answer.
#include "calendaragent/DataServerStore.h"
#include "calendaragent/protocol/Wire.h"

#include <QObject>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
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
    void startReady(quint32 handle); // m_orderMutex held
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
    std::mutex m_workMutex;
    std::condition_variable m_workReady;
    std::deque<std::function<void()>> m_work; // guarded by m_workMutex
    std::vector<std::thread> m_workers;        // guarded by m_workMutex
    int m_idleWorkers = 0;                     // guarded by m_workMutex
    int m_doneWorkers = 0;                     // workers past their last block; guarded by m_workMutex
    bool m_stopping = false;                   // guarded by m_workMutex
    struct Queued {
        wire::Order order;
        std::function<void()> block;
    };
    struct Sequence {
        std::deque<Queued> waiting;
        int readsRunning = 0;
        bool inOrderRunning = false;
    };
    std::mutex m_orderMutex;
    std::map<quint32, Sequence> m_sequences; // the stores with calls waiting or running; guarded by m_orderMutex
    mutable std::mutex m_storesMutex;
    std::map<quint32, std::shared_ptr<DataServerStore>> m_stores; // guarded by m_storesMutex
    std::mutex m_writeMutex;                                      // one frame at a time on m_fd
};

} // namespace platform::eventstore
