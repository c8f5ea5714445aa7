// A call through the helper's link (peer check included) beside the same call answered by a bare
// QtDBus adaptor, both on a bus of their own and both answered off the caller's thread.
#include "shell/KRDistributedController.h"
#include "shell/LinkNames.h"
#include "store/KRCalCalendarStoreImpl.h"

#include "support/Timed.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QThread>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <vector>

namespace {
const QString kRawService = QStringLiteral("com.trelmont.bench.raw");
const QString kRawPath = QStringLiteral("/raw");

class RawAnswerer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
};

// Exported with its parent when that object is registered. The benchmark addresses the call with
// KRLinkNames::basicInterface(), so the interface string above must match it or the call finds no
// method.
class RawAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.trelmont.corvane.CorvaneBasicXPCProtocol")
public:
    explicit RawAdaptor(QObject* parent) : QDBusAbstractAdaptor(parent) {}
public slots:
    // Does no work, so what is timed is the round trip.
    QString xpc_getVersionInfo() { return QString(); }
};

// QtDBus keeps connections by name: a new name opens a separate connection, a known one returns
// the connection already open. Caller and answerer therefore use different names, and repeated
// runs of a benchmark reuse theirs.
QDBusConnection connection(const QString& name)
{
    return QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), name);
}

void runCalls(benchmark::State& state, const QDBusConnection& client, const QDBusMessage& call)
{
    QDBusConnection c = client;
    for (auto _ : state) {
        // A blocking call runs no event loop on this thread, so the answer must come from another
        // one. An object living on the caller's thread would not get to reply before the 5000 ms
        // timeout.
        const QDBusMessage reply = kr::bench::timed([&] { return c.call(call, QDBus::Block, 5000); });
        // Timeouts and D-Bus errors also come back as messages. Without this test they would be
        // timed as answers.
        if (reply.type() != QDBusMessage::ReplyMessage) {
            state.SkipWithError(reply.errorMessage().toUtf8().constData());
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
}
} // namespace

static void BM_LinkCall(benchmark::State& state)
{
    QDBusConnection helper = connection(QStringLiteral("bench-helper"));
    auto& link = KRDistributedController::sharedInstance();
    // The listener must be up before the first call. On failure nothing has been registered for
    // the main connection yet, so there is nothing to undo.
    if (!link.setupXPCListener(helper)) {
        state.SkipWithError("the link did not start");
        return;
    }
    QDBusConnection main = connection(QStringLiteral("bench-main"));
    // The calling connection owns the main service's name while the calls run. Link and name are
    // both given up at the end, since the library may run this function several times to settle on
    // an iteration count.
    main.interface()->registerService(KRLinkNames::mainService());
    const QDBusMessage call = QDBusMessage::createMethodCall(KRLinkNames::helperService(), KRLinkNames::helperPath(),
                                                             KRLinkNames::basicInterface(), QStringLiteral("xpc_getVersionInfo"));
    runCalls(state, main, call);
    link.shutdown();
    main.interface()->unregisterService(KRLinkNames::mainService());
}
BENCHMARK(BM_LinkCall)->UseRealTime();

static void BM_LinkCall_RawQtDBus(benchmark::State& state)
{
    QThread thread;
    thread.start();
    QDBusConnection server = connection(QStringLiteral("bench-raw"));
    auto* answerer = new RawAnswerer();
    // The adaptor becomes a child of the answerer, which owns it. It is created before
    // moveToThread so that it moves along with its parent.
    new RawAdaptor(answerer);
    answerer->moveToThread(&thread);
    // Registers the object on its own thread and waits until that is done. The service name is
    // claimed only afterwards, so a caller that finds the name also finds the object.
    QMetaObject::invokeMethod(answerer, [&] { server.registerObject(kRawPath, answerer); }, Qt::BlockingQueuedConnection);
    server.registerService(kRawService);
    QDBusConnection client = connection(QStringLiteral("bench-raw-client"));
    const QDBusMessage call = QDBusMessage::createMethodCall(kRawService, kRawPath, KRLinkNames::basicInterface(),
                                                             QStringLiteral("xpc_getVersionInfo"));
    runCalls(state, client, call);
    // The object is withdrawn and its deletion scheduled on the thread it lives on, while that
    // thread's event loop still runs. The wait below matters too: destroying a QThread that is
    // still running aborts the process.
    QMetaObject::invokeMethod(answerer, [&] { server.unregisterObject(kRawPath); answerer->deleteLater(); },
                              Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
}
BENCHMARK(BM_LinkCall_RawQtDBus)->UseRealTime();

int main(int argc, char** argv)
{
    // A bus of its own: the run never touches the user's session.
    if (!qEnvironmentVariableIsSet("KR_BENCH_OWN_BUS")) {
        // The process started by exec inherits this variable and skips the block. Without it the
        // program would relaunch itself without end.
        qputenv("KR_BENCH_OWN_BUS", "1");
        std::vector<char*> args{const_cast<char*>("dbus-run-session"), const_cast<char*>("--")};
        args.insert(args.end(), argv, argv + argc);
        args.push_back(nullptr);
        // On success execvp replaces this process and does not return, so the lines below it are
        // reached only on failure.
        execvp("dbus-run-session", args.data());
        fprintf(stderr, "helper_bench: dbus-run-session is missing (Debian package dbus)\n");
        return 1;
    }
    // Settings, logs and the store of the support benchmarks in a folder of their own.
    QTemporaryDir home;
    // Set before the application object and the benchmarks exist, so that paths looked up later
    // already lead into the temporary folder. The folder is declared before the application and so
    // outlives it.
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"})
        qputenv(name, (home.path() + QLatin1Char('/') + QString::fromLatin1(name)).toUtf8());
    QDir().mkpath(home.path() + QStringLiteral("/store"));
    calstore::TEST_setStorePathOverride(home.path() + QStringLiteral("/store/pim.corvanedata"));
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

#include "LinkBench.moc"
