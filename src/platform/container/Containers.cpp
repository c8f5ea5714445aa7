/*
 * Maps a group identifier to a folder under the user's generic data location, and tests whether a
 * folder can take files. groupContainerPath adds creation and owner-only permissions to what
 * groupContainerLocation works out. Failures come back as an empty string or false.
 */
#include "platform/container/Containers.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QtDebug>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace platform::containers {

QString groupContainerLocation(const QString& groupIdentifier)
{
    // The identifier becomes one path component: a slash or ".." could lead out of the base
    // folder, and "." or an empty one would name the base itself.
    if (groupIdentifier.isEmpty() || groupIdentifier.contains(QLatin1Char('/')) || groupIdentifier == QLatin1String("..")
        || groupIdentifier == QLatin1String(".")) {
        qWarning() << "group container: refused identifier" << groupIdentifier;
        return {};
    }
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        return {};
    return QDir(base).filePath(groupIdentifier);
}

QString groupContainerPath(const QString& groupIdentifier)
{
    const QString path = groupContainerLocation(groupIdentifier);
    if (path.isEmpty())
        return {};
    if (!QDir().mkpath(path)) {
        qWarning() << "group container: cannot create" << path;
        return {};
    }
    // Applied on every successful call, so a folder that already existed gets mode 0700 too.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// `why` must point to a string; it is written only on failure.
bool isUsableFolder(const QString& path, QString* why)
{
    if (path.isEmpty()) {
        *why = QStringLiteral("no folder");
        return false;
    }
    if (!QDir().mkpath(path)) {
        *why = QStringLiteral("it can't be created");
        return false;
    }
    // access() asks the kernel, so a read-only mount counts as well as the permission bits.
    if (::access(QFile::encodeName(path).constData(), W_OK | X_OK) != 0) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

std::optional<QString> cloudDocumentContainerPath(const QString&) { return std::nullopt; }

} // namespace platform::containers
