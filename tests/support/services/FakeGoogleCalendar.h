#pragma once
// A stateful stand-in for the calendar web service's v3 API on the loopback server, written from
// its public reference: calendarList.list/get, events.list (pages, updatedMin, showDeleted,
// timeMin/timeMax, syncToken with nextSyncToken and 410 once a token is expired), events.get,
// insert (with an id of the client's, 409 "duplicate" when taken), patch, update and delete (every write gives a new etag and "updated" in the server's
// clock; If-Match that names another etag gets 412), events.instances by "originalStart", and
// the batch endpoint, whose parts carry their own headers. A query parameter the method does not
// take, or one that may not go with "syncToken", gets 400. The "fields" mask is honoured at the top
// level of list answers, as the service does ("kind" comes back only when asked for).
//
// The server's clock is the program's Clock plus `skewSeconds`; "Date" carries it. Faults: the
// next matching requests can be answered with any reply (an empty or cut page, 429/503 with
// Retry-After) before the state is consulted, after some matching requests were answered, or
// after the request was applied (its answer lost).
//
// A fault matches a whole request or one part of a batch by method and path.
//
// Thread rules: the handler runs on the server's thread; the accessors take the mutex.
#include "support/HttpServer.h"
#include "support/services/GoogleServiceParts.h"

#include <QJsonObject>
#include <QMutex>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class FakeGoogleCalendar {
public:
    struct Event {
        QJsonObject resource; // what the service keeps, without id, etag, updated, status
        QString id;
        QString etag;
        double updated = 0; // server time
        qint64 changeSerial = 0;
        bool cancelled = false;
    };
    struct Calendar {
        QString id, summary, accessRole, etag;
        std::vector<Event> events;
    };
    using Fault = googleservice::Fault;

    static const QString kApiPrefix;

    explicit FakeGoogleCalendar(kr::test::HttpServer& server);

    // ---- The web side (under the mutex) ----
    void addCalendar(const QString& id, const QString& summary, const QString& accessRole = QStringLiteral("owner"));
    // A new event made on the web; its id is returned.
    QString addEvent(const QString& calendarID, const QJsonObject& resource);
    // An edit made on the web: the resource changes, with a new etag and "updated".
    void editEvent(const QString& calendarID, const QString& eventID, const std::function<void(QJsonObject&)>& edit);
    // The event as events.get answers it (with id, etag, updated, status); nullopt when unknown.
    std::optional<QJsonObject> event(const QString& calendarID, const QString& eventID) const;
    // Events of the calendar that are not cancelled, as served.
    std::vector<QJsonObject> liveEvents(const QString& calendarID) const;
    // Every sync token handed out so far answers 410 from now on.
    void expireSyncTokens();
    void addFault(const Fault& fault);
    double serverNow() const;

    double skewSeconds = 0; // the server's clock minus the program's

private:
    kr::test::HttpReply handle(const kr::test::HttpRequest& request);
    kr::test::HttpReply dispatch(const QByteArray& method, const QString& path, const QByteArray& query, const kr::test::HttpHeaders& headers,
                                 const QByteArray& body);
    kr::test::HttpReply batch(const kr::test::HttpRequest& request);
    // The first fault for the request (a whole request or one part of a batch), used up once.
    std::optional<Fault> takeFault(const QByteArray& method, const QString& path, bool wholeRequest);
    kr::test::HttpReply listCalendars(const QStringList& path, const QByteArray& query);
    kr::test::HttpReply listEvents(Calendar& calendar, const QByteArray& query);
    kr::test::HttpReply instances(Calendar& calendar, const Event& master, const QByteArray& query);
    kr::test::HttpReply writeEvent(Calendar& calendar, Event* existing, const QByteArray& method, const kr::test::HttpHeaders& headers,
                                   const QByteArray& body);
    Calendar* findCalendar(const QString& id);
    Event* findEvent(Calendar& calendar, const QString& id);
    QJsonObject served(const Event& e) const;
    void touch(Event& e);

    mutable QMutex m_mutex;
    std::vector<Calendar> m_calendars;
    std::vector<Fault> m_faults;
    qint64 m_serial = 0;        // the last change made
    qint64 m_expiredBelow = 0;  // sync tokens at or below this answer 410
    qint64 m_ids = 0;
};
