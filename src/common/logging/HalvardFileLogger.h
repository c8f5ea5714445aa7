#pragma once
// The file logger: appends formatted lines to the newest log file of its manager and starts a new
// file when the current one reaches maximumFileSize bytes or is rollingFrequency seconds old.
#include "common/logging/HalvardLogFileManagerDefault.h"

#include <spdlog/sinks/base_sink.h>

#include <QDateTime>

#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>

class HalvardFileLogger final : public spdlog::sinks::base_sink<std::mutex> {
public:
    static constexpr qint64 kDefaultMaximumFileSize = 4 * 1048576;
    static constexpr double kDefaultRollingFrequency = 86400.0;

    explicit HalvardFileLogger(std::shared_ptr<HalvardLogFileManagerDefault> manager);
    ~HalvardFileLogger() override;

    std::shared_ptr<HalvardLogFileManagerDefault> logFileManager() const { return m_manager; }

    void setMaximumFileSize(qint64 bytes);
    void setRollingFrequency(double seconds);
    // The clock that dates files and decides their age (tests move it).
    void setClock(std::function<QDateTime()> clock);
    // The file being written (empty before the first line).
    QString currentLogFilePath();
    // Closes the current file; the next line starts a new one.
    void rollLogFile();

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

private:
    bool openFileLocked();
    void closeLocked();

    std::shared_ptr<HalvardLogFileManagerDefault> m_manager;
    qint64 m_maxSize = kDefaultMaximumFileSize;
    double m_rollingFrequency = kDefaultRollingFrequency;
    std::function<QDateTime()> m_clock;
    std::FILE* m_file = nullptr;
    QString m_path;
    QDateTime m_created;
    qint64 m_size = 0;
    bool m_triedReuse = false;
};
