#pragma once
// Google's batch endpoint: many API requests in one multipart/mixed POST, answered by one
// multipart/mixed answer whose parts carry "Content-ID: <response-ID>" and an HTTP answer each.
//
// Pure functions; any thread. Answers come from the network: parts without an id, with an id not
// asked for, or with an unreadable status are dropped (the caller counts what is missing).
#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>

#include <optional>
#include <vector>

namespace GoogleBatch {

struct Part {
    QString id;           // the request id, echoed in the answer
    QByteArray method;    // "POST", "PATCH", "DELETE"
    QByteArray path;      // absolute path and query, already encoded ("/tasks/v1/lists/x/tasks")
    std::optional<QJsonObject> body;
};

struct PartAnswer {
    int status = 0;
    QJsonObject json; // empty for an empty or undecodable body
    QString message;  // Google's error message for a refusal
};

// The request body; `boundary` must not occur in any part.
QByteArray encode(const std::vector<Part>& parts, const QByteArray& boundary);
// "multipart/mixed; boundary=<boundary>".
QByteArray contentType(const QByteArray& boundary);
// The answers by request id; nullopt when the content type names no boundary.
std::optional<QMap<QString, PartAnswer>> decode(const QByteArray& body, const QByteArray& contentType);

} // namespace GoogleBatch
