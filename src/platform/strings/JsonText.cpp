#include "platform/strings/JsonText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QLocale>

#include <cmath>

namespace platform::strings {
namespace {

// Qt's own writer, one value at a time: the reference for every form the fast path leaves out.
void appendByQt(QByteArray& out, const QVariant& value)
{
    const QByteArray a = QJsonDocument(QJsonArray{QJsonValue::fromVariant(value)}).toJson(QJsonDocument::Compact);
    out += QByteArrayView(a).sliced(1, a.size() - 2);
}

// ASCII that needs no escape (ids, uids, most keys), copied as it is; false for anything else.
bool appendPlainAscii(QByteArray& out, QStringView s)
{
    for (const QChar c : s) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u >= 0x80 || u == '"' || u == '\\')
            return false;
    }
    out += '"';
    const qsizetype at = out.size();
    out.resize(at + s.size());
    char* p = out.data() + at;
    for (const QChar c : s)
        *p++ = char(c.unicode());
    out += '"';
    return true;
}

// A string as Qt writes it (UTF-8, the short escapes, other controls as \u00xx); false for text
// with a lone surrogate, which Qt's writer escapes. Runs without escapes go in whole: long IN
// lists of fetches write thousands of uids a page.
bool appendValidString(QByteArray& out, const QString& s)
{
    if (!QStringView(s).isValidUtf16())
        return false;
    static const char hex[] = "0123456789abcdef";
    const QByteArray utf8 = s.toUtf8();
    const char* const data = utf8.constData();
    const qsizetype size = utf8.size();
    out += '"';
    qsizetype run = 0; // where the run of characters that need no escape starts
    for (qsizetype i = 0; i < size; ++i) {
        const auto u = static_cast<unsigned char>(data[i]);
        if (u >= 0x20 && u != '"' && u != '\\')
            continue;
        out.append(data + run, i - run);
        run = i + 1;
        out += '\\';
        switch (u) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '\b': out += 'b'; break;
        case '\f': out += 'f'; break;
        case '\n': out += 'n'; break;
        case '\r': out += 'r'; break;
        case '\t': out += 't'; break;
        default:
            out += "u00";
            out += hex[u >> 4];
            out += hex[u & 0xf];
        }
    }
    out.append(data + run, size - run);
    out += '"';
    return true;
}

} // namespace

void appendJsonString(QByteArray& out, const QString& s)
{
    if (!appendPlainAscii(out, s) && !appendValidString(out, s))
        appendByQt(out, s);
}

void appendJsonValue(QByteArray& out, const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        appendJsonString(out, value.toString());
        return;
    case QMetaType::Bool:
        out += value.toBool() ? "true" : "false";
        return;
    case QMetaType::Int:
    case QMetaType::LongLong:
        out += QByteArray::number(value.toLongLong());
        return;
    case QMetaType::Double: {
        const double d = value.toDouble();
        out += std::isfinite(d) ? QByteArray::number(d, 'g', QLocale::FloatingPointShortest) : QByteArray("null");
        return;
    }
    case QMetaType::QVariantList: {
        out += '[';
        bool first = true;
        for (const QVariant& v : value.toList()) {
            if (!first)
                out += ',';
            first = false;
            appendJsonValue(out, v);
        }
        out += ']';
        return;
    }
    default:
        appendByQt(out, value);
    }
}

} // namespace platform::strings
