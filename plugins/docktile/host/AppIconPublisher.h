#pragma once
// Shows a drawn tile as an application's icon: the image goes into the user's icon theme under
// the application's icon name, replaced atomically so a reader never sees half a file.
#include <QImage>
#include <QString>

class AppIconPublisher {
public:
    // dataHome: the XDG data home; empty means the user's.
    explicit AppIconPublisher(const QString& iconName, const QString& dataHome = QString());

    bool publish(const QImage& image);
    // Empty when the icon name cannot be a file name.
    QString iconPath() const { return m_iconPath; }

private:
    QString m_iconPath;
};
