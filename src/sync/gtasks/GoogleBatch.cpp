/*
 * Turns a list of API requests into one multipart body and splits the multipart answer back into
 * one status and JSON object per request. The two directions meet only in the request id: encode
 * writes it as the Content-ID, and decode strips the answer's prefix from it to get the map key.
 * Each answer part is split twice at an empty line, first the part's headers from the HTTP answer,
 * then that answer's headers from its JSON.
 */
#include "sync/gtasks/GoogleBatch.h"

#include <QJsonDocument>

namespace GoogleBatch {

namespace {
const QByteArray kCRLF = "\r\n";
const QByteArray kResponsePrefix = "response-";

// Head and body of a block of lines separated by an empty line (CRLF or LF).
std::pair<QByteArray, QByteArray> splitHead(const QByteArray& block)
{
    // The earlier separator wins, so an LF head isn't cut at a CRLF pair further down in the body.
    qsizetype at = block.indexOf("\r\n\r\n");
    qsizetype skip = 4;
    const qsizetype lf = block.indexOf("\n\n");
    if (lf >= 0 && (at < 0 || lf < at)) {
        at = lf;
        skip = 2;
    }
    // A 204 answer ends up here, since decode's trimming removes its final empty line: all head,
    // empty body.
    if (at < 0)
        return {block, {}};
    return {block.left(at), block.mid(at + skip)};
}

QByteArray headerValue(const QByteArray& head, const QByteArray& name)
{
    for (const QByteArray& raw : head.split('\n')) {
        const QByteArray line = raw.trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
            return line.mid(colon + 1).trimmed();
    }
    return {};
}
} // namespace

QByteArray contentType(const QByteArray& boundary)
{
    return "multipart/mixed; boundary=" + boundary;
}

QByteArray encode(const std::vector<Part>& parts, const QByteArray& boundary)
{
    QByteArray out;
    for (const Part& part : parts) {
        out += "--" + boundary + kCRLF;
        out += "Content-Type: application/http" + kCRLF;
        out += "Content-ID: <" + part.id.toUtf8() + ">" + kCRLF + kCRLF;
        out += part.method + ' ' + part.path + " HTTP/1.1" + kCRLF;
        if (part.body) {
            const QByteArray json = QJsonDocument(*part.body).toJson(QJsonDocument::Compact);
            out += "Content-Type: application/json" + kCRLF;
            // Counts UTF-8 bytes, not characters.
            out += "Content-Length: " + QByteArray::number(json.size()) + kCRLF + kCRLF;
            out += json + kCRLF;
        } else {
            out += kCRLF;
        }
    }
    out += "--" + boundary + "--" + kCRLF;
    return out;
}

std::optional<QMap<QString, PartAnswer>> decode(const QByteArray& body, const QByteArray& type)
{
    QByteArray boundary;
    for (const QByteArray& param : type.split(';')) {
        const QByteArray p = param.trimmed();
        // Only the name is compared in lower case; the value is cut from the untouched text
        // because boundaries are case-sensitive.
        if (p.toLower().startsWith("boundary="))
            boundary = p.mid(9);
    }
    if (boundary.startsWith('"') && boundary.endsWith('"') && boundary.size() >= 2)
        boundary = boundary.mid(1, boundary.size() - 2);
    if (boundary.isEmpty())
        return std::nullopt;

    QMap<QString, PartAnswer> out;
    const QByteArray delimiter = "--" + boundary;
    qsizetype at = body.indexOf(delimiter);
    while (at >= 0) {
        qsizetype start = at + delimiter.size();
        // Two dashes straight after the delimiter mark the end of the multipart.
        if (body.mid(start, 2) == "--")
            break;
        const qsizetype next = body.indexOf(delimiter, start);
        const QByteArray block = body.mid(start, next < 0 ? -1 : next - start).trimmed();
        // Advanced before the checks below, or a dropped part's continue would read the same part
        // forever.
        at = next;

        const auto [partHead, http] = splitHead(block);
        QByteArray id = headerValue(partHead, "Content-ID");
        if (id.startsWith('<') && id.endsWith('>'))
            id = id.mid(1, id.size() - 2);
        if (!id.startsWith(kResponsePrefix))
            continue;
        // "<response-7>" has become "response-7" and now "7", the id given to encode.
        id = id.mid(kResponsePrefix.size());
        const auto [answerHead, answerBody] = splitHead(http);
        const QList<QByteArray> statusLine = answerHead.split('\n').value(0).trimmed().split(' ');
        bool ok = false;
        // "HTTP/1.1 404 Not Found" gives 404; a missing second word fails the conversion and drops
        // the part.
        const int status = statusLine.value(1).toInt(&ok);
        if (!ok || status < 100)
            continue;
        PartAnswer answer;
        answer.status = status;
        const QJsonDocument doc = QJsonDocument::fromJson(answerBody.trimmed());
        answer.json = doc.object();
        const QJsonValue error = answer.json.value(QStringLiteral("error"));
        // The error may be an object with a message or a plain string; without one the message
        // stays empty.
        answer.message = error.isObject() ? error.toObject().value(QStringLiteral("message")).toString() : error.toString();
        // For a repeated id the last part wins.
        out.insert(QString::fromUtf8(id), answer);
    }
    return out;
}

} // namespace GoogleBatch
