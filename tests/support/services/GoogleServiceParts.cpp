#include "support/services/GoogleServiceParts.h"

#include "platform/time/TimeValue.h"

#include <QJsonDocument>
#include <QLocale>
#include <QTimeZone>

#include <algorithm>

using kr::test::HttpHeaders;
using kr::test::HttpReply;
using kr::test::HttpRequest;

namespace googleservice {

HttpReply json(int status, const QJsonObject& body)
{
    HttpReply r;
    r.status = status;
    r.headers = {{"Content-Type", "application/json; charset=UTF-8"}};
    // A 204 carries no content, so the given object is dropped for that status.
    r.body = status == 204 ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact);
    return r;
}

HttpReply error(int status, const QString& reason, const QString& message)
{
    const QJsonObject detail{{QStringLiteral("domain"), QStringLiteral("global")}, {QStringLiteral("reason"), reason},
                             {QStringLiteral("message"), message}};
    return json(status, QJsonObject{{QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), status},
                                                                          {QStringLiteral("message"), message},
                                                                          {QStringLiteral("errors"), QJsonArray{detail}}}}});
}

HttpReply withDate(HttpReply reply, double serverNow)
{
    // The format ends in a literal GMT, so the time must be in UTC before it is printed. The C
    // locale keeps day and month names English on any machine.
    const QDateTime now = platform::toQDateTime(serverNow).toUTC();
    reply.headers.append({"Date", QLocale::c().toString(now, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'")).toLatin1()});
    return reply;
}

std::optional<Fault> takeFault(std::vector<Fault>& faults, const QByteArray& method, const QString& path, bool wholeRequest)
{
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        // An afterApplying fault is passed over for a batch part without being counted, so it
        // waits for a whole request.
        if (it->method != method || !path.contains(it->pathContains) || (it->afterApplying && !wholeRequest))
            continue;
        // A fault that is still skipping ends the search, so later faults in the list neither fire
        // nor count this request. With skip 1 and times 1, the first match is answered as usual,
        // the second gets the fault, and the third finds it gone.
        if (it->skip > 0) {
            --it->skip;
            return std::nullopt;
        }
        // Copied before the erase, which invalidates the iterator.
        Fault taken = *it;
        if (--it->times <= 0)
            faults.erase(it);
        return taken;
    }
    return std::nullopt;
}

std::vector<NamedFault> secondPageFaults(const QString& pathContains, const QByteArray& cutPage)
{
    HttpReply reset;
    reset.resetAfterBytes = 40;
    // Each fault has times 1 and skip 1, so the first page arrives whole and the second fails.
    // Only the reset uses the real page, cut after 40 bytes; the others replace it.
    return {
        {"500 with a web page", {"GET", pathContains, HttpReply{500, {{"Content-Type", "text/html"}}, "<html><body>Server Error</body></html>"}, 1, 1}},
        {"a page cut short", {"GET", pathContains, HttpReply{200, {{"Content-Type", "application/json"}}, cutPage}, 1, 1}},
        {"the connection reset mid-page", {"GET", pathContains, reset, 1, 1, true}},
    };
}

HttpReply underFault(const Fault& fault, const std::function<HttpReply()>& real)
{
    // The real handler is not called here, so a request answered by a canned reply leaves the
    // service's state unchanged.
    if (!fault.afterApplying)
        return fault.reply;
    HttpReply reply = real();
    reply.resetAfterBytes = std::max<qint64>(0, fault.reply.resetAfterBytes);
    return reply;
}

QString stamp(double t) { return platform::toQDateTime(t).toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'")); }

QByteArray headerValue(const HttpHeaders& headers, const QByteArray& name)
{
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value.trimmed();
    return {};
}

QString unknownParameter(const QUrlQuery& query, const QSet<QString>& allowed)
{
    for (const auto& [key, value] : query.queryItems())
        if (!allowed.contains(key))
            return key;
    return {};
}

QJsonObject pageOf(const QJsonArray& all, const QUrlQuery& query, int defaultMax)
{
    const int max = query.hasQueryItem(QStringLiteral("maxResults")) ? query.queryItemValue(QStringLiteral("maxResults")).toInt() : defaultMax;
    // A token such as "50:abc" gives offset 50, and a missing one gives 0.
    const int from = query.queryItemValue(QStringLiteral("pageToken"), QUrl::FullyDecoded).section(QLatin1Char(':'), 0, 0).toInt();
    QJsonArray items;
    for (int i = from; i < all.size() && i < from + max; ++i)
        items.append(all.at(i));
    QJsonObject out{{QStringLiteral("items"), items}};
    // With 120 items and a maximum of 50, the pages start at 0, 50 and 100. The last holds 20
    // items and gets no token, because 150 is not below 120.
    if (from + max < all.size())
        out.insert(QStringLiteral("nextPageToken"), QString::number(from + max));
    return out;
}

QJsonObject withFields(const QJsonObject& answer, const QString& mask)
{
    if (mask.trimmed().isEmpty())
        return answer;
    QSet<QString> names;
    int depth = 0;
    QString name;
    // The added comma closes the last name, which would otherwise never reach the set.
    for (const QChar c : mask + QLatin1Char(',')) {
        if (c == QLatin1Char('('))
            ++depth;
        else if (c == QLatin1Char(')'))
            --depth;
        // Only commas outside parentheses end a name. In "items(id, etag)" the inner text is read
        // at depth 1 and ignored, leaving "items".
        if (depth == 0 && c == QLatin1Char(',')) {
            names.insert(name.trimmed());
            name.clear();
        } else if (depth == 0 && c != QLatin1Char(')')) {
            name += c;
        }
    }
    QJsonObject out;
    for (auto it = answer.begin(); it != answer.end(); ++it)
        if (names.contains(it.key()))
            out.insert(it.key(), it.value());
    return out;
}

HttpReply answerBatch(const HttpRequest& request, const std::function<HttpReply(const BatchPart&)>& single)
{
    const QByteArray type = request.header("Content-Type");
    QByteArray boundary = type.mid(type.indexOf("boundary=") + 9).trimmed();
    if (boundary.startsWith('"'))
        boundary = boundary.mid(1, boundary.size() - 2);
    const QByteArray answerBoundary = "batch_answer";
    QByteArray out;
    const QByteArray delimiter = "--" + boundary;
    QList<QByteArray> pieces;
    for (qsizetype at = 0;;) {
        // Cutting at each delimiter leaves the text before the first one, the parts, and the "--"
        // of the closing delimiter. The loop below drops the empty pieces and that "--".
        const qsizetype next = request.body.indexOf(delimiter, at);
        pieces << request.body.mid(at, next < 0 ? -1 : next - at);
        if (next < 0)
            break;
        at = next + delimiter.size();
    }
    for (const QByteArray& raw : pieces) {
        const QByteArray piece = raw.trimmed();
        if (piece.isEmpty() || piece == "--")
            continue;
        // The part's own headers, a blank line, then the request: its line, headers, a blank line, body.
        const qsizetype headEnd = piece.indexOf("\r\n\r\n");
        const QByteArray head = piece.left(headEnd);
        const QByteArray http = piece.mid(headEnd + 4);
        QByteArray id;
        for (const QByteArray& line : head.split('\n'))
            if (line.trimmed().toLower().startsWith("content-id:"))
                id = line.trimmed().mid(11).trimmed();
        if (id.startsWith('<'))
            id = id.mid(1, id.size() - 2);
        // Trimming the piece also removed the blank line after a request without a body, so a
        // missing separator means that everything left is request line and headers.
        const qsizetype httpHeadEnd = http.indexOf("\r\n\r\n");
        const QList<QByteArray> lines = http.left(httpHeadEnd < 0 ? http.size() : httpHeadEnd).split('\n');
        BatchPart part;
        const QList<QByteArray> words = lines.value(0).trimmed().split(' ');
        part.method = words.value(0);
        const QByteArray target = words.value(1);
        const qsizetype q = target.indexOf('?');
        // The path is decoded only after the split, so an encoded question mark inside it does not
        // start the query. The query itself stays encoded.
        part.path = QString::fromUtf8(QByteArray::fromPercentEncoding(q < 0 ? target : target.left(q)));
        part.query = q < 0 ? QByteArray() : target.mid(q + 1);
        for (int i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                part.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        part.body = httpHeadEnd < 0 ? QByteArray() : http.mid(httpHeadEnd + 4).trimmed();
        const HttpReply answer = single(part);
        out += "--" + answerBoundary + "\r\nContent-Type: application/http\r\nContent-ID: <response-" + id + ">\r\n\r\n";
        // The answer's own headers (Retry-After) travel inside its part.
        QByteArray headers = "Content-Type: application/json\r\n";
        // The part's Content-Type is written as JSON above, so the answer's own is left out to
        // avoid sending it twice.
        for (const auto& [name, value] : answer.headers)
            if (name.compare("Content-Type", Qt::CaseInsensitive) != 0)
                headers += name + ": " + value + "\r\n";
        out += "HTTP/1.1 " + QByteArray::number(answer.status) + " X\r\n" + headers + "\r\n" + answer.body + "\r\n";
    }
    out += "--" + answerBoundary + "--\r\n";
    HttpReply r;
    // A part's failure shows only in the status line inside that part; the outer reply's status is
    // not touched.
    r.headers = {{"Content-Type", "multipart/mixed; boundary=" + answerBoundary}};
    r.body = out;
    return r;
}

} // namespace googleservice
