#pragma once
// An X display of its own (Xvfb) for the few tests that need a real X server, such as a window
// mapped by the X platform or a tray. The server picks a free display number itself, accepts
// only clients holding its random cookie (written to a private authority file) and listens on no
// TCP port. While it runs, DISPLAY and XAUTHORITY point at it (previous values come back on stop).
//
// A test folder that uses it asks for it in its set-up (Display::Xvfb, support/TestMain.h): the
// test main starts it before the QApplication and sets QT_QPA_PLATFORM=xcb; the other folders keep
// the offscreen platform.
//
// Thread rules: one thread.
#include "support/EnvironmentOverride.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace kr::test {

class XvfbDisplay {
public:
    XvfbDisplay();
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    // Empty when the display runs, else one line saying why not.
    [[nodiscard]] QString start();
    void stop();

    // ":N" while running.
    QString display() const { return m_display; }

private:
    QString fail(const QString& why);
    QString authorityPath() const;
    bool writeAuthority(const QByteArray& displayNumber) const;

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_server;
    QByteArray m_cookie;
    QString m_display;
    EnvironmentOverride m_displayVariable{"DISPLAY"};
    EnvironmentOverride m_authorityVariable{"XAUTHORITY"};
};

} // namespace kr::test
