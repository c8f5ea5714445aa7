/*
 * Opens or creates the lock file, waits without limit for an exclusive flock and releases it on
 * destruction; on failure m_fd is -1, which locked() reports.
 */
#include "platform/settings/FileLock.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform::settings {

FileLock::FileLock(const QString& lockFilePath)
{
    const QByteArray p = QFile::encodeName(lockFilePath);
    m_fd = ::open(p.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd < 0)
        return;
    int rc;
    // A signal can interrupt the wait, so EINTR tries again.
    do {
        rc = ::flock(m_fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

FileLock::~FileLock()
{
    if (m_fd >= 0) {
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
    }
}

} // namespace platform::settings
