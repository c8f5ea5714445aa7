#include "common/logging/KRLog.h"
#include "common/logging/KRLoggingSetup.h"

#include "common/logging/HalvardLoggingFormatter.h"
#include "platform/dispatch/ProgramEnd.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>
#include <QStringList>
#include <QtGlobal>

#include <spdlog/details/os.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace KRLogging {

namespace {

std::atomic<int> g_areas{0};

struct Item {
    spdlog::level::level_enum level;
    spdlog::log_clock::time_point time;
    size_t threadId;
    std::string text;
    const char* file;
    const char* function;
    int line;
};

const QString kWarmUpFormat = QStringLiteral("yyyy-MM-dd HH-mm");

// Hands lines to the loggers: one worker thread writes them in order; a waiting caller (error
// lines, flush) blocks until the worker has written everything up to its own line.
class Dispatcher {
public:
    static Dispatcher& instance()
    {
        static Dispatcher* d = new Dispatcher(); // never destroyed: lines may arrive during exit
        return *d;
    }

    void setSinks(std::vector<spdlog::sink_ptr> sinks)
    {
        drain();
        std::lock_guard lock(m_sinkMutex);
        m_sinks = std::move(sinks);
    }

    void addSink(const spdlog::sink_ptr& sink)
    {
        std::lock_guard lock(m_sinkMutex);
        m_sinks.push_back(sink);
    }

    void submit(Item item, bool wait)
    {
        if (std::this_thread::get_id() == m_workerId.load() || m_shutDown.load()) {
            write(item, true);
            return;
        }
        ensureWorker();
        quint64 ticket = 0;
        {
            std::lock_guard lock(m_mutex);
            if (!m_stop) { // else the worker may have ended: nobody would write it
                m_queue.push_back(std::move(item));
                ticket = ++m_enqueued;
            }
        }
        if (!ticket) {
            write(item, true);
            return;
        }
        m_cv.notify_one();
        if (wait)
            waitFor(ticket);
    }

    void drain()
    {
        if (std::this_thread::get_id() == m_workerId.load() || !m_started.load())
            return;
        quint64 ticket;
        {
            std::lock_guard lock(m_mutex);
            ticket = m_enqueued;
        }
        waitFor(ticket);
    }

    // Ends the worker once it has written every line; later lines are written by their callers.
    // At the program's end (platform::dispatch::endProgramThreads) or, failing that, at exit.
    void shutDown()
    {
        if (std::this_thread::get_id() == m_workerId.load())
            return;
        // Before the stop: a line submitted meanwhile is written by its caller, never queued
        // behind a worker that has already ended.
        m_shutDown = true;
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_cv.notify_all();
        {
            std::lock_guard lock(m_startMutex);
            if (m_worker.joinable())
                m_worker.join();
        }
        std::lock_guard lock(m_sinkMutex);
        for (auto& s : m_sinks)
            s->flush();
    }

private:
    void ensureWorker()
    {
        if (m_started.load())
            return;
        std::lock_guard lock(m_startMutex);
        if (m_started.load())
            return;
        // Qt's date, zone and locale data, which the file loggers use to name and roll their files,
        // made here first: statics are destroyed in reverse order of their making and the exit
        // handler, so data first made on the worker would be gone while the handler still writes.
        (void)QDateTime::fromString(QDateTime::currentDateTimeUtc().toTimeZone(QTimeZone::utc()).toString(kWarmUpFormat), kWarmUpFormat);
        // The same for the line timestamp's zone data (the host zone's rules and zone names).
        (void)HalvardLoggingFormatter::timestamp(double(QDateTime::currentSecsSinceEpoch()));
        m_worker = std::thread([this] { run(); });
        m_started = true;
        platform::dispatch::onProgramEnd([] { Dispatcher::instance().shutDown(); });
        std::atexit([] { Dispatcher::instance().shutDown(); });
    }

    void waitFor(quint64 ticket)
    {
        std::unique_lock lock(m_mutex);
        m_doneCv.wait(lock, [&] { return m_processed >= ticket; });
    }

    void write(const Item& item, bool flushNow)
    {
        spdlog::details::log_msg msg(item.time, spdlog::source_loc(item.file, item.line, item.function),
                                     spdlog::string_view_t(), item.level,
                                     spdlog::string_view_t(item.text.data(), item.text.size()));
        msg.thread_id = item.threadId;
        std::lock_guard lock(m_sinkMutex);
        if (m_sinks.empty()) {
            // Nothing set up yet: the terminal still gets the line, in the program's format.
            spdlog::memory_buf_t buf;
            HalvardLoggingFormatter().format(msg, buf);
            std::fwrite(buf.data(), 1, buf.size(), stderr);
            return;
        }
        for (auto& sink : m_sinks) {
            try {
                sink->log(msg);
                if (flushNow)
                    sink->flush();
            } catch (...) {
                // A failing logger must not take the program down.
            }
        }
    }

    void run()
    {
        m_workerId = std::this_thread::get_id();
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_cv.wait(lock, [&] { return m_stop || !m_queue.empty(); });
            if (m_queue.empty() && m_stop)
                break;
            std::deque<Item> batch;
            batch.swap(m_queue);
            lock.unlock();
            for (size_t i = 0; i < batch.size(); ++i) {
                const bool last = i + 1 == batch.size();
                write(batch[i], batch[i].level >= spdlog::level::err);
                if (last) {
                    std::lock_guard sl(m_sinkMutex);
                    for (auto& s : m_sinks)
                        s->flush();
                }
            }
            lock.lock();
            m_processed += batch.size();
            m_doneCv.notify_all();
        }
        m_workerId = std::thread::id();
    }

    std::mutex m_mutex; // guards m_queue, m_enqueued, m_processed and m_stop
    std::condition_variable m_cv;
    std::condition_variable m_doneCv;
    std::deque<Item> m_queue;
    quint64 m_enqueued = 0;
    quint64 m_processed = 0;
    bool m_stop = false;
    std::mutex m_startMutex; // guards the start and the join of m_worker
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_shutDown{false};
    std::atomic<std::thread::id> m_workerId{};
    std::thread m_worker;
    std::mutex m_sinkMutex; // guards m_sinks and every write to them; never held with m_mutex
    std::vector<spdlog::sink_ptr> m_sinks;
};

std::shared_mutex g_secretMutex;
QStringList& secrets()
{
    static QStringList list;
    return list;
}

thread_local bool t_inQtHandler = false;

void qtMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (t_inQtHandler) {
        const QByteArray local = withoutSecrets(message).toLocal8Bit();
        std::fprintf(stderr, "%s\n", local.constData());
        return;
    }
    t_inQtHandler = true;
    KRLogLevel level = KRLogLevel::Debug;
    switch (type) {
    case QtDebugMsg:
        level = KRLogLevel::Debug;
        break;
    case QtInfoMsg:
        level = KRLogLevel::Info;
        break;
    case QtWarningMsg:
        level = KRLogLevel::Warning;
        break;
    case QtCriticalMsg:
    case QtFatalMsg:
        level = KRLogLevel::Error;
        break;
    }
    QString text = message;
    if (context.category && qstrcmp(context.category, "default") != 0)
        text = QStringLiteral("%1: %2").arg(QString::fromLatin1(context.category), message);
    log(level, text, context.file, context.function, context.line);
    t_inQtHandler = false;
    if (type == QtFatalMsg) {
        flush();
        std::abort();
    }
}

} // namespace

int areas() { return g_areas.load(std::memory_order_relaxed); }
void setAreas(int bits) { g_areas.store(bits, std::memory_order_relaxed); }

void log(KRLogLevel level, const QString& message, const char* file, const char* function, int line)
{
    Item item;
    item.level = toSpdlogLevel(level);
    item.time = spdlog::log_clock::now();
    item.threadId = spdlog::details::os::thread_id();
    item.text = withoutSecrets(message).toStdString();
    item.file = file;
    item.function = function;
    item.line = line;
    Dispatcher::instance().submit(std::move(item), level == KRLogLevel::Error);
}

void flush() { Dispatcher::instance().drain(); }

Loggers setUpDefaultLoggers(const QString& logsDirectory, bool withTerminal)
{
    Loggers loggers;
    std::vector<spdlog::sink_ptr> sinks;
    if (withTerminal) {
        auto terminal = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
        terminal->set_formatter(std::make_unique<HalvardLoggingFormatter>());
        terminal->set_level(spdlog::level::trace);
        sinks.push_back(terminal);
    }
    loggers.logFileManager = logsDirectory.isEmpty() ? std::make_shared<HalvardLogFileManagerDefault>()
                                                     : std::make_shared<HalvardLogFileManagerDefault>(logsDirectory);
    loggers.logFileManager->setMaximumNumberOfLogFiles(8);
    loggers.fileLogger = std::make_shared<HalvardFileLogger>(loggers.logFileManager);
    loggers.fileLogger->setMaximumFileSize(4 * 1048576);
    loggers.fileLogger->setRollingFrequency(86400);
    loggers.fileLogger->set_formatter(std::make_unique<HalvardLoggingFormatter>());
    loggers.fileLogger->set_level(spdlog::level::trace);
    sinks.push_back(loggers.fileLogger);
    Dispatcher::instance().setSinks(std::move(sinks));
    installQtMessageHandler(); // code that logs through Qt lands in the same files
    return loggers;
}

void addLogger(const spdlog::sink_ptr& sink, bool keepFormatter)
{
    if (!sink)
        return;
    if (!keepFormatter)
        sink->set_formatter(std::make_unique<HalvardLoggingFormatter>());
    sink->set_level(spdlog::level::trace);
    Dispatcher::instance().drain();
    Dispatcher::instance().addSink(sink);
}

void removeAllLoggers() { Dispatcher::instance().setSinks({}); }

void installQtMessageHandler() { qInstallMessageHandler(qtMessageHandler); }

void registerSecret(const QString& secret)
{
    if (secret.size() < 6)
        return;
    std::unique_lock lock(g_secretMutex);
    if (!secrets().contains(secret))
        secrets().append(secret);
}

void unregisterSecret(const QString& secret)
{
    std::unique_lock lock(g_secretMutex);
    secrets().removeAll(secret);
}

QString withoutSecrets(const QString& text)
{
    std::shared_lock lock(g_secretMutex);
    if (secrets().isEmpty())
        return text;
    QString out = text;
    for (const QString& s : secrets())
        out.replace(s, QStringLiteral("<redacted>"));
    return out;
}

QString redactedForLog(const QString& text, int maxLength)
{
    // Field names under which credentials travel in the services' JSON, forms and headers.
    static const QString names = QStringLiteral(
        "(?:[A-Za-z_]*(?:token|password|passwd|secret|api_?key|apikey|authorization|session_?id|credential)[A-Za-z_]*"
        "|code|key|pwd|session|sid|appSpecificIdentifier|uniqueIdentifier)");
    static const QRegularExpression jsonField(
        QStringLiteral("(\"%1\"\\s*:\\s*)(\"(?:[^\"\\\\]|\\\\.)*\"|[^,}\\]\\s]+)").arg(names),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression formField(
        QStringLiteral("(\\b%1=)([^&\\s\"'<>]+)").arg(names), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression bearer(QStringLiteral("(\\b(?:Bearer|Basic|OAuth)\\s+)[A-Za-z0-9._~+/=-]+"),
                                           QRegularExpression::CaseInsensitiveOption);
    QString out = withoutSecrets(text);
    out.replace(jsonField, QStringLiteral("\\1\"<redacted>\""));
    out.replace(formField, QStringLiteral("\\1<redacted>"));
    out.replace(bearer, QStringLiteral("\\1<redacted>"));
    if (maxLength > 0 && out.size() > maxLength) {
        const qsizetype cut = out.size() - maxLength;
        out.truncate(maxLength);
        out += QStringLiteral("... (%1 more characters)").arg(cut);
    }
    return out;
}

} // namespace KRLogging
