/*
 * Password reads, writes and deletions run as QtKeychain jobs on one dedicated thread, while the
 * calling thread blocks on a future for the outcome. Each operation first asks the session bus
 * whether a password store exists, then has runJob post the job and translates the library's error
 * into a ReadResult or a bool with an error text. The thread's start and stop share one mutex and
 * the program-end token. Builds without KR_HAVE_KEYCHAIN get a second set of methods that touch
 * neither thread nor bus.
 */
#include "platform/keychain/Keychain.h"

#include "platform/dispatch/HandOver.h"
#include "platform/dispatch/ProgramEnd.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QEventLoop>
#include <QMetaObject>
#include <QThread>
#include <QTimer>
#include <QtDebug>

#include <future>
#include <mutex>

#ifdef KR_HAVE_KEYCHAIN
#include <qt6keychain/keychain.h>
#endif

namespace platform::keychain {

bool SecretServiceKeychain::isBuiltIn()
{
#ifdef KR_HAVE_KEYCHAIN
    return true;
#else
    return false;
#endif
}

SecretServiceKeychain::SecretServiceKeychain(int timeoutMs) : m_timeoutMs(timeoutMs) {}

#ifdef KR_HAVE_KEYCHAIN

namespace {

// Jobs go to the keychain thread as queued calls, under Qt's locks.
char g_jobHandOver;

// QtKeychain jobs need an event loop; they run on this thread so any caller thread may wait. The
// thread starts with the first job and is stopped and joined at the program's end; a job after
// that starts it again (jobs posted meanwhile wait in its queue).
class KeychainThread {
public:
    static KeychainThread& instance()
    {
        static KeychainThread* t = new KeychainThread(); // lives for the process
        return *t;
    }

    template <typename F>
    void post(F f)
    {
        {
            // The check and the start share one lock, so two threads posting their first jobs
            // together start the thread and register stop() once.
            std::lock_guard lock(m_mutex);
            if (!m_endToken) {
                m_thread->start();
                m_endToken = dispatch::onProgramEnd([this] { stop(); });
            }
        }
        // m_context lives on the keychain thread, so the queued call runs in that thread's event
        // loop and not in the caller's.
        QMetaObject::invokeMethod(m_context, dispatch::handedOver<&g_jobHandOver>(std::move(f)), Qt::QueuedConnection);
    }

private:
    KeychainThread()
    {
        m_thread = new QThread();
        m_thread->setObjectName(QStringLiteral("keychain"));
        m_context = new QObject();
        // An object can only be pushed away from the thread it currently lives in, so the move is
        // made here by the thread that created it.
        m_context->moveToThread(m_thread);
    }

    void stop()
    {
        // Held until the thread has ended: a post() from another thread waits here, then finds a
        // zero token and starts the thread again.
        std::lock_guard lock(m_mutex);
        m_endToken = 0;
        m_thread->quit();
        m_thread->wait();
    }

    std::mutex m_mutex; // guards m_endToken and the thread's start and stop
    int m_endToken = 0; // non-zero while the thread runs
    QThread* m_thread = nullptr;
    QObject* m_context = nullptr;
};

// The default error is a failure, so a result that was not filled in cannot pass for success.
struct JobResult {
    QKeychain::Error error = QKeychain::OtherError;
    QString errorString;
    QString text;
};

enum class Kind { Read, Write, Delete };

// Blocks the caller until the job finishes or timeoutMs has passed. Must not be called on the
// keychain thread: the wait would hold up the event loop the job needs, and end in the time-out.
JobResult runJob(Kind kind, const QString& service, const QString& account, const QString& value, int timeoutMs)
{
    // Shared between the posted call and the finished handler, so it outlives a caller that gave
    // up waiting; a late set_value then fills a state nobody reads.
    auto promise = std::make_shared<std::promise<JobResult>>();
    auto future = promise->get_future();
    // Captures by copy, because service, account and value are references to the caller's strings,
    // which may be gone if the job starts after the time-out.
    KeychainThread::instance().post([=] {
        QKeychain::Job* job = nullptr;
        switch (kind) {
        case Kind::Read:
            job = new QKeychain::ReadPasswordJob(service);
            break;
        case Kind::Write: {
            auto* w = new QKeychain::WritePasswordJob(service);
            w->setTextData(value);
            job = w;
            break;
        }
        case Kind::Delete:
            job = new QKeychain::DeletePasswordJob(service);
            break;
        }
        // The job deletes itself after it has finished; no other code here keeps the pointer.
        job->setAutoDelete(true);
        job->setKey(account);
        // Without this fallback QtKeychain reports an error when it has no secure store, rather
        // than keeping the password in plain settings.
        job->setInsecureFallback(false);
        QObject::connect(job, &QKeychain::Job::finished, job, [promise, kind](QKeychain::Job* j) {
            JobResult r;
            r.error = j->error();
            r.errorString = j->errorString();
            // Only a read job has text to fetch, so the cast holds for Kind::Read alone; after an
            // error the text stays empty.
            if (kind == Kind::Read && r.error == QKeychain::NoError)
                r.text = static_cast<QKeychain::ReadPasswordJob*>(j)->textData();
            promise->set_value(r);
        });
        job->start();
    });
    // Only the wait ends here, the job is not cancelled: a write reported as timed out may still
    // reach the store later.
    if (future.wait_for(std::chrono::milliseconds(timeoutMs)) != std::future_status::ready) {
        JobResult r;
        r.error = QKeychain::OtherError;
        r.errorString = QStringLiteral("the Secret Service did not answer in time");
        return r;
    }
    return future.get();
}

// Tells a missing store from one that failed. The time-out's OtherError is not among these, so a
// slow store counts as a failing one.
bool unavailable(QKeychain::Error e) { return e == QKeychain::NoBackendAvailable || e == QKeychain::NotImplemented; }

// Whether any password store answers on the session bus (running or startable). Without one the
// library reports a generic error that must not be mistaken for a failing store.
bool storeReachable()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    static const char* const names[] = {"org.freedesktop.secrets", "org.kde.kwalletd6", "org.kde.kwalletd5", "org.kde.kwalletd"};
    // If this query fails, value() gives an empty list, and only services already running count.
    const QStringList activatable = bus.interface()->activatableServiceNames().value();
    for (const char* n : names) {
        const QString name = QString::fromLatin1(n);
        if (bus.interface()->isServiceRegistered(name).value() || activatable.contains(name))
            return true;
    }
    return false;
}

const QString kNoStore = QStringLiteral("no Secret Service on the session bus");

} // namespace

// Keeps three outcomes apart: a value, a missing entry (NotFound, without an error text) and a
// failure, where backendUnavailable tells whether there was a store to ask at all.
ReadResult SecretServiceKeychain::read(const QString& service, const QString& account)
{
    if (!storeReachable()) {
        ReadResult r;
        r.status = Status::Error;
        r.error = kNoStore;
        r.backendUnavailable = true;
        return r;
    }
    const JobResult j = runJob(Kind::Read, service, account, {}, m_timeoutMs);
    ReadResult r;
    if (j.error == QKeychain::NoError) {
        r.status = Status::Ok;
        r.value = j.text;
    } else if (j.error == QKeychain::EntryNotFound) {
        r.status = Status::NotFound;
    } else {
        r.status = Status::Error;
        r.error = j.errorString;
        r.backendUnavailable = unavailable(j.error);
    }
    return r;
}

// Without a store this fails, unlike remove(), since the value would be kept nowhere. The error
// text is optional and is left untouched on success.
bool SecretServiceKeychain::write(const QString& service, const QString& account, const QString& value, QString* error)
{
    if (!storeReachable()) {
        if (error)
            *error = kNoStore;
        return false;
    }
    const JobResult j = runJob(Kind::Write, service, account, value, m_timeoutMs);
    if (j.error == QKeychain::NoError)
        return true;
    if (error)
        *error = j.errorString;
    return false;
}

// Succeeds when nothing is left to delete: a missing entry or a missing store counts as done. Only
// a store that fails or does not answer in time gives false.
bool SecretServiceKeychain::remove(const QString& service, const QString& account, QString* error)
{
    if (!storeReachable())
        return true;
    const JobResult j = runJob(Kind::Delete, service, account, {}, m_timeoutMs);
    if (j.error == QKeychain::NoError || j.error == QKeychain::EntryNotFound || unavailable(j.error))
        return true;
    if (error)
        *error = j.errorString;
    return false;
}

#else

// Gives the same status and backendUnavailable flag as a missing store at run time, so callers
// need no separate case for such builds.
ReadResult SecretServiceKeychain::read(const QString&, const QString&)
{
    ReadResult r;
    r.status = Status::Error;
    r.error = QStringLiteral("no Secret Service support in this build");
    r.backendUnavailable = true;
    return r;
}

bool SecretServiceKeychain::write(const QString&, const QString&, const QString&, QString* error)
{
    if (error)
        *error = QStringLiteral("no Secret Service support in this build");
    return false;
}

// Matches the other build's answer when no store is reachable: nothing to delete, so the removal
// counts as done.
bool SecretServiceKeychain::remove(const QString&, const QString&, QString*) { return true; }

#endif

} // namespace platform::keychain
