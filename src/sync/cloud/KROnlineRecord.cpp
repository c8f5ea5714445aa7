#include "sync/cloud/KROnlineRecord.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QLocale>

#include <cmath>

namespace {

// Qt's own writer, one value at a time: the reference for every form the fast path leaves out.
void appendByQt(QByteArray& out, const QVariant& value)
{
    const QByteArray a = QJsonDocument(QJsonArray{QJsonValue::fromVariant(value)}).toJson(QJsonDocument::Compact);
    out += QByteArrayView(a).sliced(1, a.size() - 2);
}

// A string as Qt writes it (UTF-8, the short escapes, other controls as \u00xx). Lone surrogates
// go to Qt's writer, which escapes them.
bool appendString(QByteArray& out, const QString& s)
{
    if (!QStringView(s).isValidUtf16())
        return false;
    static const char hex[] = "0123456789abcdef";
    out += '"';
    const QByteArray utf8 = s.toUtf8();
    for (char ch : utf8) {
        const auto u = static_cast<unsigned char>(ch);
        if (u >= 0x20 && u != '"' && u != '\\') {
            out += ch;
            continue;
        }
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
    out += '"';
    return true;
}

void appendValue(QByteArray& out, const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        if (!appendString(out, value.toString()))
            appendByQt(out, value);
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
            appendValue(out, v);
        }
        out += ']';
        return;
    }
    default:
        appendByQt(out, value);
    }
}

} // namespace

void KROnlineRecord::insert(const QString& key, const QVariant& value)
{
    if (!m_values.contains(key))
        m_keys << key;
    m_values.insert(key, value);
}

QByteArray KROnlineRecord::toJson() const
{
    // Written here rather than through QJsonObject, which sorts its keys; values in the forms
    // records hold are written directly, others (maps, ...) by Qt's writer one at a time.
    QByteArray out;
    out.reserve(512);
    out += '{';
    for (qsizetype i = 0; i < m_keys.size(); ++i) {
        if (i)
            out += ',';
        if (!appendString(out, m_keys[i]))
            appendByQt(out, m_keys[i]);
        out += ':';
        appendValue(out, m_values.value(m_keys[i]));
    }
    out += '}';
    return out;
}
