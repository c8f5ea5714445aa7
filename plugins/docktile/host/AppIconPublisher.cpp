/*
 * Writes an image as a PNG into the icon theme folder below a data home. The constructor settles
 * the path once, and publish creates the folder if needed and replaces the file.
 */
#include "AppIconPublisher.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtDebug>

AppIconPublisher::AppIconPublisher(const QString& iconName, const QString& dataHome)
{
    // The name becomes a file name: nothing that could leave the theme's folder.
    if (iconName.isEmpty() || iconName.startsWith(QLatin1Char('.')) || iconName.contains(QLatin1Char('/'))) {
        qWarning() << "dock tile host: unusable icon name" << iconName;
        // The path stays empty, which makes every later publish return false.
        return;
    }
    const QString home = dataHome.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                                            : dataHome;
    m_iconPath = home + QStringLiteral("/icons/hicolor/128x128/apps/") + iconName + QStringLiteral(".png");
}

bool AppIconPublisher::publish(const QImage& image)
{
    if (m_iconPath.isEmpty() || image.isNull())
        return false;
    const QString folder = QFileInfo(m_iconPath).absolutePath();
    if (!QDir().mkpath(folder)) {
        qWarning() << "dock tile host: cannot create" << folder;
        return false;
    }
    QSaveFile file(m_iconPath);
    // The steps run in order and stop at the first failure. The target changes only at commit, so
    // a failed open or save leaves the previous icon in place.
    if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit()) {
        qWarning() << "dock tile host: cannot write" << m_iconPath << file.errorString();
        return false;
    }
    return true;
}
