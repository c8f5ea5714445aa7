#include "platform/container/Containers.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QtDebug>

namespace platform::containers {

QString groupContainerPath(const QString& groupIdentifier)
{
    if (groupIdentifier.isEmpty() || groupIdentifier.contains(QLatin1Char('/')) || groupIdentifier == QLatin1String("..")
        || groupIdentifier == QLatin1String(".")) {
        qWarning() << "group container: refused identifier" << groupIdentifier;
        return {};
    }
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        return {};
    const QString path = QDir(base).filePath(groupIdentifier);
    if (!QDir().mkpath(path)) {
        qWarning() << "group container: cannot create" << path;
        return {};
    }
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

std::optional<QString> cloudDocumentContainerPath(const QString&) { return std::nullopt; }

} // namespace platform::containers
