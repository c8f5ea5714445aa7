/*
 * Appends formatted log lines to one file at a time, opened by the first line that needs it. Each
 * line goes through sink_it_, which closes a file that has grown too old, opens one if none is
 * open, writes, then closes a file that is full. The manager picks names, creates files and
 * deletes old ones. spdlog's base_sink holds mutex_ while it calls sink_it_ and flush_, so these
 * and the Locked methods must not lock it again; the setters, rollLogFile and the destructor take
 * it themselves.
 */
#include "platform/time/Clock.h"
#include "common/logging/HalvardFileLogger.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimeZone>

namespace {

// The creation moment written into a log file's name (minute precision, GMT).
QDateTime creationFromName(const QString& fileName)
{
    // Not static: the logger thread opens files during exit too, after statics it made are gone.
    const QRegularExpression re(QStringLiteral(" (\\d{4}-\\d{2}-\\d{2} \\d{2}-\\d{2})(?: \\d+)?\\.log$"));
    const auto m = re.match(fileName);
    if (!m.hasMatch())
        return {};
    QDateTime dt = QDateTime::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd HH-mm"));
    if (!dt.isValid())
        return {};
    // The parsed digits count as local time until here; this relabels them as GMT without shifting
    // them, so "09-30" means 09:30 GMT.
    dt.setTimeZone(QTimeZone::utc());
    return dt;
}

} // namespace

HalvardFileLogger::HalvardFileLogger(std::shared_ptr<HalvardLogFileManagerDefault> manager)
    : m_manager(std::move(manager)), m_clock([] { return platform::currentDateTimeUtc(); })
{
}

HalvardFileLogger::~HalvardFileLogger()
{
    std::lock_guard lock(mutex_);
    closeLocked();
}

void HalvardFileLogger::setMaximumFileSize(qint64 bytes)
{
    std::lock_guard lock(mutex_);
    m_maxSize = bytes;
}

void HalvardFileLogger::setRollingFrequency(double seconds)
{
    std::lock_guard lock(mutex_);
    m_rollingFrequency = seconds;
}

void HalvardFileLogger::setClock(std::function<QDateTime()> clock)
{
    std::lock_guard lock(mutex_);
    m_clock = std::move(clock);
}

QString HalvardFileLogger::currentLogFilePath()
{
    std::lock_guard lock(mutex_);
    return m_path;
}

void HalvardFileLogger::rollLogFile()
{
    std::lock_guard lock(mutex_);
    closeLocked();
}

void HalvardFileLogger::closeLocked()
{
    if (m_file) {
        std::fflush(m_file);
        std::fclose(m_file);
    }
    m_file = nullptr;
    m_path.clear();
    m_size = 0;
}

bool HalvardFileLogger::openFileLocked()
{
    const QDateTime now = m_clock();
    QString path;
    QDateTime created;
    if (!m_triedReuse) {
        // Continue the newest file of an earlier run while it is still small and young enough.
        m_triedReuse = true;
        const auto files = m_manager->sortedLogFileInfos();
        const QString own = HalvardLogFileManagerDefault::bundleIdentifier() + QLatin1Char(' ');
        for (const auto& info : files) {
            if (!info.fileName.startsWith(own))
                continue;
            QDateTime c = creationFromName(info.fileName);
            if (!c.isValid())
                c = info.creationDate;
            // A negative age means the file is dated ahead of the clock; such a file is not
            // continued.
            if (info.fileSize < m_maxSize && c.isValid() && c.secsTo(now) < m_rollingFrequency && c.secsTo(now) >= 0) {
                path = info.filePath;
                created = c;
            }
            // Only the newest own file is a candidate: if it is unfit, a new file is made even
            // when an older one has room.
            break;
        }
    }
    if (path.isEmpty()) {
        path = m_manager->createNewLogFile(now);
        created = now;
    }
    if (path.isEmpty())
        return false;
    const QByteArray p = QFile::encodeName(path);
    m_file = std::fopen(p.constData(), "ae");
    if (!m_file)
        return false;
    m_path = path;
    m_created = created;
    // A continued file already holds bytes, and they count towards the size limit.
    m_size = QFileInfo(path).size();
    return true;
}

void HalvardFileLogger::sink_it_(const spdlog::details::log_msg& msg)
{
    if (m_file && m_created.isValid() && m_created.secsTo(m_clock()) >= m_rollingFrequency)
        closeLocked();
    // When no file can be opened this line is dropped, and the next one tries again.
    if (!m_file && !openFileLocked())
        return;
    spdlog::memory_buf_t buf;
    formatter_->format(msg, buf);
    const size_t written = std::fwrite(buf.data(), 1, buf.size(), m_file);
    m_size += qint64(written);
    if (msg.level >= spdlog::level::err)
        std::fflush(m_file);
    // Tested after the write, so a line is never split: with a limit of 4194304, a file at 4194300
    // that takes 100 bytes ends at 4194400 and is closed.
    if (m_size >= m_maxSize)
        closeLocked();
}

void HalvardFileLogger::flush_()
{
    if (m_file)
        std::fflush(m_file);
}
