#pragma once
// The cloud service for the bad-day tests, written from its protocol: one user account held in
// memory (records of every kind by uid, deletion stamps), sign-in, sessions (a request outside a
// running session gets id 33), paged fetches of changes and deletions by "modAfter" and an opaque
// cursor, batched sends and deletions. The service stamps each record it stores with its own
// clock, which runs `skewSeconds` from the program's; the session record reports that clock and
// each kind's last change and deletion. Faults are injected per request (status, body, reset, an
// answer lost after the request was applied); every request is logged by the server.
//
// Threads: the server answers on its own thread; m_mutex guards everything below it.
#include "support/HttpServer.h"
#include "support/services/GoogleServiceParts.h"

#include <QMutex>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace cloudtest {

class FakeCloudService {
public:
    static const QString kEmail;
    static const QString kPassword;

    [[nodiscard]] QString start();
    // The base address the engine is given ("…/api").
    QUrl baseUrl() const { return m_server.url(QStringLiteral("/api")); }
    kr::test::HttpServer& server() { return m_server; }

    // The service's clock: the program's moved by `skewSeconds` (-600: this machine is ten minutes ahead).
    std::atomic<double> skewSeconds{0};
    double serverNow() const;
    static QString dateText(double t);

    // ---- The account ----
    // A record stored as the service's own client would: stamped with the service's now.
    void put(const QString& kind, const QVariantMap& fields);
    void editOnWeb(const QString& kind, const QString& uid, const std::function<void(QVariantMap&)>& change);
    void deleteOnWeb(const QString& kind, const QString& uid);
    std::optional<QVariantMap> record(const QString& kind, const QString& uid) const;
    QList<QVariantMap> records(const QString& kind) const;

    // Faults: see googleservice::Fault (path matched against "/api/<path>").
    void addFault(const googleservice::Fault& fault);
    // Requests no part of the protocol answered (404s).
    QStringList unknownRequests() const;

private:
    struct Stored {
        QVariantMap fields; // without "lastUpdated"
        double lastUpdated = 0;
    };
    struct Kind {
        std::map<QString, Stored> records;
        std::map<QString, double> deletions; // uid -> when
    };

    kr::test::HttpReply answer(const kr::test::HttpRequest& request);
    kr::test::HttpReply answerUnlocked(const kr::test::HttpRequest& request);
    kr::test::HttpReply fetchPage(const QString& kind, const QUrlQuery& query);
    kr::test::HttpReply sendRecords(const QString& kind, const QByteArray& body);
    kr::test::HttpReply deleteRecords(const QString& kind, const QUrlQuery& query);
    QVariantMap sessionRecord(const QString& id) const;
    static kr::test::HttpReply json(const QVariantMap& body, int status = 200);
    static kr::test::HttpReply error(int id, const QString& message);

    kr::test::HttpServer m_server;
    mutable QMutex m_mutex;
    std::map<QString, Kind> m_kinds;
    QStringList m_sessions; // valid session ids
    int m_sessionCounter = 0;
    std::vector<googleservice::Fault> m_faults;
    QStringList m_unknown;
};

} // namespace cloudtest
