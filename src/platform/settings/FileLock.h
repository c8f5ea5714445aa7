#pragma once
// An exclusive flock on a lock file, held for the object's lifetime. flock locks belong to the open
// file description, so they exclude other threads' descriptors and other processes alike.
#include <QString>

namespace platform::settings {

class FileLock {
public:
    explicit FileLock(const QString& lockFilePath);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool locked() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

} // namespace platform::settings
