#pragma once
// What the stand-ins of the two Google web services share, written from their public reference:
// JSON answers and the error body ({"error": {"code", "message", "errors": [{"reason"}]}}), the
// "Date" header, RFC 3339 stamps, offset pages with "nextPageToken", the top-level "fields" mask,
// the check of a method's parameters and the multipart batch endpoint.
#include "support/HttpServer.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QUrlQuery>

#include <functional>
#include <optional>
#include <vector>

namespace googleservice {

kr::test::HttpReply json(int status, const QJsonObject& body);
kr::test::HttpReply error(int status, const QString& reason, const QString& message);
kr::test::HttpReply withDate(kr::test::HttpReply reply, double serverNow);
QString stamp(double t);
QByteArray headerValue(const kr::test::HttpHeaders& headers, const QByteArray& name);
// The first parameter `allowed` does not name, or empty.
QString unknownParameter(const QUrlQuery& query, const QSet<QString>& allowed);
// The items from "pageToken" (an offset; anything after a ':' is the caller's) on, at most
// "maxResults" (else `defaultMax`), with "nextPageToken" when more follow.
QJsonObject pageOf(const QJsonArray& all, const QUrlQuery& query, int defaultMax);
// Only the top-level members the mask names ("nextPageToken, items(id, etag)" keeps two).
QJsonObject withFields(const QJsonObject& answer, const QString& mask);

// An injected answer for the next `times` requests matching method and path, after `skip` of them
// were answered as usual. With `afterApplying` the request is applied and its answer lost: the
// real answer goes with the fault's `resetAfterBytes` (a whole request only, never a batch part).
struct Fault {
    QByteArray method;
    QString pathContains;
    kr::test::HttpReply reply;
    int times = 1;
    int skip = 0;
    bool afterApplying = false;
};
// The ways the second page of a list read goes wrong, each with its name: a 500 web page, a page
// cut short (`cutPage`, the start of a page of that kind), the connection reset part-way.
struct NamedFault {
    const char* name;
    Fault fault;
};
std::vector<NamedFault> secondPageFaults(const QString& pathContains, const QByteArray& cutPage);
// The fault for the request, counted off; nullopt when none matches or it is still skipping.
// Batch parts (`wholeRequest` false) take no `afterApplying` fault.
std::optional<Fault> takeFault(std::vector<Fault>& faults, const QByteArray& method, const QString& path, bool wholeRequest = true);
// The answer a request gets under its fault: the fault's own, or the real one cut off.
kr::test::HttpReply underFault(const Fault& fault, const std::function<kr::test::HttpReply()>& real);

struct BatchPart {
    QByteArray method;
    QString path; // decoded
    QByteArray query;
    kr::test::HttpHeaders headers;
    QByteArray body;
};
// Answers a multipart/mixed batch: each part through `single`, under "response-<Content-ID>".
kr::test::HttpReply answerBatch(const kr::test::HttpRequest& request, const std::function<kr::test::HttpReply(const BatchPart&)>& single);

} // namespace googleservice
