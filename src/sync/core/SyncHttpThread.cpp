/*
 * Runs an HTTP client on a worker thread by blocking calls into that thread's event loop: start()
 * builds the client there through a short-lived context object, and stop() destroys it there
 * before the loop quits.
 */
#include "sync/core/SyncHttpThread.h"

#include <QMetaObject>

void SyncHttpThread::start(const QString& threadName, const std::function<void(platform::http::HttpClient&)>& configure)
{
    m_thread = std::make_unique<QThread>();
    m_thread->setObjectName(threadName);
    m_thread->start();
    auto* context = new QObject;
    context->moveToThread(m_thread.get());
    // Blocking until the lambda is done keeps its reference to configure valid, and m_client is
    // set when start() returns.
    QMetaObject::invokeMethod(
        context,
        [this, &configure] {
            m_client = std::make_unique<platform::http::HttpClient>();
            if (configure)
                configure(*m_client);
        },
        Qt::BlockingQueuedConnection);
    context->deleteLater();
}

void SyncHttpThread::stop(const std::function<void()>& dropFirst)
{
    if (!m_thread)
        return;
    auto drop = [this, &dropFirst] {
        if (dropFirst)
            dropFirst();
        m_client.reset();
    };
    const bool onThread = QThread::currentThread() == m_thread.get();
    if (onThread)
        drop();
    else if (m_client)
        QMetaObject::invokeMethod(m_client.get(), drop, Qt::BlockingQueuedConnection);
    m_thread->quit();
    if (onThread)
        m_thread.release()->deleteLater();
    else
        m_thread->wait();
    m_thread.reset();
}
