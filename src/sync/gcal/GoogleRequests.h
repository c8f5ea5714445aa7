#pragma once
// Rules every Google engine shares (Calendar and Tasks): the query watchdog, request paths and the
// message of a failed query.
//
// Pure functions; any thread.
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace GoogleRequests {

// Every query runs under this watchdog (longer than the step's own 240 s).
constexpr int kRequestTimeoutSeconds = 300;

// A path below the API root with each id percent-encoded as one segment ("#", "@", "/" and all).
QString pathForSegments(const QStringList& segments);

// A failed query, as the transport or the service reported it.
struct FailedQuery {
    QString domain;
    qint64 code = 0;
    QString detail; // the service's reason ("invalid_grant", Google's error message)
};
struct FailureMessage {
    QString key;            // a "CorvaneCommon" key, or empty when `text` is the message itself
    QString text;           // the unlocalized message when there is no key
    bool reauthorize = false; // the sign-in was refused: ask for a new one
};
FailureMessage messageForFailedQuery(const FailedQuery& query);

// Why an answered list page does not count, or nullopt: only a JSON object of the documented
// kind does (an empty 200 body or an object of another kind is not a page of nothing). An answer
// without "kind" counts when it holds an "items" array.
std::optional<FailedQuery> failureOfListPage(const QJsonObject& page, const QString& kind);

} // namespace GoogleRequests
