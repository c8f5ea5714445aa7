#pragma once
// The maker's message to users: a small JSON file fetched from the message address (a setting),
// cached as "message.txt" in the application's cache folder and shown once, inside its date
// window, as a notification with a "View" button. Runs at start and then every day.
//
// The download goes through the one HTTP client: its time-out runs on the program's clock and a
// body over kMaximumMessageBytes ends it.
//
// Thread rules: main thread (the timer, the network replies and the settings writes).
#include "platform/http/HttpClient.h"
#include "platform/notifications/UserNotificationCenter.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <functional>

class KRMessageCheck : public QObject {
    Q_OBJECT
public:
    static const QString kJobKey;
    static constexpr int kIntervalSeconds = 86400;
    static constexpr int kPriority = 2;
    static constexpr int kTimeoutMs = 60000;
    static const QString kCacheFileName;
    static const QString kNotificationIdentifier;
    static const QString kDateFormat;
    // The setting naming the message file's address; unset: no check.
    static const QString kMessageURLKey;
    static constexpr int kMinimumKeys = 4;

    using Deliverer = std::function<void(const platform::UserNotification&)>;

    explicit KRMessageCheck(QObject* parent = nullptr);

    // Runs the check now and then every kIntervalSeconds; registering again restarts the timer.
    void setupMessageCheck();
    // One run: evaluates the cached copy, downloading first when it is missing, empty or older
    // than a day. Emits checkFinished() once the run is done (at once without a download).
    void check();

    // Where notifications go; the user-notification centre unless replaced.
    void setDeliverer(Deliverer deliverer) { m_deliver = std::move(deliverer); }
    void setTimeoutMs(int ms) { m_timeoutMs = ms; }
    static QString cachePath();
    // A date of the message format, read as GMT; invalid when it doesn't match exactly.
    static QDateTime parseMessageDate(const QString& text);
    // Shows the message when its rules allow; true when it was delivered.
    bool evaluate(const QByteArray& text);

signals:
    void checkFinished();

private:
    void download(const QUrl& url);
    void downloadFinished(const QByteArray& body);
    // The message address: https only, except the loopback address (local test servers).
    static QUrl messageURL();

    platform::http::HttpClient m_http;
    QTimer m_timer;
    Deliverer m_deliver;
    int m_timeoutMs = kTimeoutMs;
};
