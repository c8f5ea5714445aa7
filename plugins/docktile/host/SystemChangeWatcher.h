#pragma once
// Posts what the Dock's process hears from the system: a clock change (the clock set, the time zone
// changed, the machine resumed) and a calendar day change (local midnight, or a clock change that
// moved the date), on the process's default notification centre.
#include <QDate>
#include <QDateTime>
#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>

class QSocketNotifier;

namespace platform {
class NotificationCenter;
}

class SystemChangeWatcher : public QObject {
    Q_OBJECT
public:
    explicit SystemChangeWatcher(platform::NotificationCenter& center, QObject* parent = nullptr);
    ~SystemChangeWatcher() override;

    void start();

    // Milliseconds from now to the next local midnight (the first instant of the next day when
    // midnight itself is skipped by a daylight-saving change); at least 1.
    static qint64 msecsUntilNextMidnight(const QDateTime& now);

    // What the system's events lead to; public so the host and tests can drive them.
    void clockChanged(const QString& why);
    void checkDay();

private slots:
    void onPrepareForSleep(bool sleeping);

private:
    void armMidnight();
    bool armClockWatch();
    void onClockFd();
    void watchZoneFiles();

    platform::NotificationCenter& m_center;
    QTimer m_midnight;
    QFileSystemWatcher m_zoneWatcher;
    QDate m_day;
    int m_clockFd = -1;
    QSocketNotifier* m_clockNotifier = nullptr;
};
