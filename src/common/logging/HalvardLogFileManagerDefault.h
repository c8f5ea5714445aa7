#pragma once
// The log files of the program: the folder "Logs" of the application-group container, shared with
// the main application; names "<bundle id> yyyy-MM-dd HH-mm.log" (GMT) with " 2", " 3"... on a
// clash; at most maximumNumberOfLogFiles of this program's own files are kept.
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <atomic>
#include <vector>

struct KRLogFileInfo {
    QString filePath;
    QString fileName;
    QDateTime creationDate;
    qint64 fileSize = 0;
};

class HalvardLogFileManagerDefault {
public:
    // Over the shared "Logs" folder.
    HalvardLogFileManagerDefault();
    // Over another folder (tests, tools).
    explicit HalvardLogFileManagerDefault(const QString& logsDirectory);

    static QString defaultLogsDirectory();
    QString logsDirectory() const { return m_logsDirectory; }

    // The file-name time text of a moment: "yyyy'-'MM'-'dd' 'HH'-'mm" in GMT.
    static QString logFileDateText(const QDateTime& moment);

    // Newest first; only this program's files while filterLogFilesToBundleID is on.
    std::vector<KRLogFileInfo> sortedLogFileInfos() const;
    QStringList allSortedLogFilePaths() const;

    bool filterLogFilesToBundleID() const { return m_filter.load(); }
    void setFilterLogFilesToBundleID(bool on) { m_filter.store(on); }

    int maximumNumberOfLogFiles() const { return m_maxFiles; }
    void setMaximumNumberOfLogFiles(int n) { m_maxFiles = n; }

    // Creates a new empty log file named for the moment; empty when it can't be made.
    QString createNewLogFile(const QDateTime& moment);
    // Deletes this program's oldest files beyond the maximum (never another program's).
    void deleteOldLogFiles();

    // The writing program's identifier that starts each of its file names.
    static QString bundleIdentifier();

private:
    std::vector<KRLogFileInfo> listFiles(bool ownOnly) const;

    QString m_logsDirectory;
    std::atomic<bool> m_filter{true};
    int m_maxFiles = 8;
};
