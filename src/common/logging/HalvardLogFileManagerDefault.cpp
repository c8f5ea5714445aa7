/*
 * Finds, names, creates and prunes the log files in one folder. Listings read the folder afresh
 * and sort it newest first, and both the choice of a file to continue and the pruning rely on that
 * order. Creating a file also prunes, so the folder stays bounded without a separate clean-up
 * call. With an empty folder name nothing is listed or created.
 */
#include "common/logging/HalvardLogFileManagerDefault.h"

#include "common/settings/KRDefaultKeys.h"
#include "platform/bundle/Bundle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr QLatin1StringView kLogSuffix(".log");
}

HalvardLogFileManagerDefault::HalvardLogFileManagerDefault() : HalvardLogFileManagerDefault(defaultLogsDirectory()) {}

HalvardLogFileManagerDefault::HalvardLogFileManagerDefault(const QString& logsDirectory) : m_logsDirectory(logsDirectory)
{
    if (!m_logsDirectory.isEmpty())
        QDir().mkpath(m_logsDirectory);
}

QString HalvardLogFileManagerDefault::defaultLogsDirectory()
{
    const QString container = KRDefaultKeys::appContainerPath();
    if (container.isEmpty())
        return {};
    return QDir(container).filePath(QStringLiteral("Logs"));
}

QString HalvardLogFileManagerDefault::bundleIdentifier() { return platform::bundle::mainBundleIdentifier(); }

QString HalvardLogFileManagerDefault::logFileDateText(const QDateTime& moment)
{
    return moment.toTimeZone(QTimeZone::utc()).toString(QStringLiteral("yyyy'-'MM'-'dd' 'HH'-'mm"));
}

std::vector<KRLogFileInfo> HalvardLogFileManagerDefault::listFiles(bool ownOnly) const
{
    std::vector<KRLogFileInfo> out;
    if (m_logsDirectory.isEmpty())
        return out;
    // The trailing space keeps out programs whose identifier merely begins with this one: "a.b "
    // does not match "a.b.c 2024-05-01 09-30.log".
    const QString prefix = bundleIdentifier() + QLatin1Char(' ');
    // The suffix is tested here rather than by a name filter, which the folder listing turns into a
    // regular expression: that alone loaded the expression compiler at every start.
    const QFileInfoList entries = QDir(m_logsDirectory).entryInfoList(QDir::Files | QDir::NoSymLinks);
    for (const QFileInfo& fi : entries) {
        if (!fi.fileName().endsWith(kLogSuffix, Qt::CaseInsensitive) || (ownOnly && !fi.fileName().startsWith(prefix)))
            continue;
        KRLogFileInfo info;
        info.filePath = fi.absoluteFilePath();
        info.fileName = fi.fileName();
        // Not every file system records a birth time; the last change stands in for it.
        info.creationDate = fi.birthTime().isValid() ? fi.birthTime() : fi.lastModified();
        info.fileSize = fi.size();
        out.push_back(info);
    }
    std::sort(out.begin(), out.end(), [](const KRLogFileInfo& a, const KRLogFileInfo& b) {
        if (a.creationDate != b.creationDate)
            return a.creationDate > b.creationDate;
        // Same moment: " 3" is newer than " 2", which is newer than none.
        if (a.fileName.size() != b.fileName.size())
            return a.fileName.size() > b.fileName.size();
        // Names of equal length compare correctly as text. " 10" against " 9" was settled by
        // length above, since text order would put " 9" first.
        return a.fileName > b.fileName;
    });
    return out;
}

std::vector<KRLogFileInfo> HalvardLogFileManagerDefault::sortedLogFileInfos() const
{
    return listFiles(filterLogFilesToBundleID());
}

QStringList HalvardLogFileManagerDefault::allSortedLogFilePaths() const
{
    QStringList paths;
    for (const auto& info : sortedLogFileInfos())
        paths.append(info.filePath);
    return paths;
}

QString HalvardLogFileManagerDefault::createNewLogFile(const QDateTime& moment)
{
    // The folder is made again here because it may have been removed since construction; mkpath
    // also succeeds when it already exists.
    if (m_logsDirectory.isEmpty() || !QDir().mkpath(m_logsDirectory))
        return {};
    const QString base = bundleIdentifier() + QLatin1Char(' ') + logFileDateText(moment);
    for (int n = 1; n < 10000; ++n) {
        const QString name = n == 1 ? base + kLogSuffix : QStringLiteral("%1 %2").arg(base).arg(n) + kLogSuffix;
        const QString path = QDir(m_logsDirectory).filePath(name);
        const QByteArray p = QFile::encodeName(path);
        // O_EXCL makes the test for a free name and the creation one step, so two processes
        // sharing the folder can't both get the same file. Mode 0600 lets only the owner read the
        // log.
        const int fd = ::open(p.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            ::close(fd);
            // Pruning comes after the creation so that the new file counts: with a maximum of 8
            // and eight files present, the oldest goes.
            deleteOldLogFiles();
            return path;
        }
        // Only a taken name is worth another number; other errors, such as a missing permission,
        // end the search.
        if (errno != EEXIST)
            return {};
    }
    return {};
}

void HalvardLogFileManagerDefault::deleteOldLogFiles()
{
    // Zero or a negative maximum keeps all files.
    if (m_maxFiles <= 0)
        return;
    // Always over this program's own files, whatever the filter says for listings.
    const auto files = listFiles(true);
    // The first m_maxFiles entries are the newest and stay: of 10 files with a maximum of 8,
    // entries 8 and 9 are removed.
    for (size_t i = size_t(m_maxFiles); i < files.size(); ++i)
        QFile::remove(files[i].filePath);
}
