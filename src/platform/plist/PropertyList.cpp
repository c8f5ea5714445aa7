/*
 * Turns property lists into QVariant trees and writes such trees back as XML. read() picks a
 * reader by the leading bytes; the XML reader walks a token stream, while the binary one checks
 * the trailer and offset table first and then follows object references from the top object. Both
 * readers and the writer recurse once for each level of nesting and share one depth limit. A
 * failure at any level returns false up the whole chain, and the outermost call turns it into an
 * error result, never a partial value.
 */
#include "platform/plist/PropertyList.h"

#include "platform/strings/Utf16.h"

#include <QDateTime>
#include <QFile>
#include <QTimeZone>
#include <QUrl>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <limits>

#include <cmath>
#include <cstring>
#include <vector>

namespace platform::plist {

namespace {

// The root value is at depth 0, so a value at depth 256 is still accepted and one at 257 fails.
// The limit keeps recursion from exhausting the stack.
constexpr int kMaxDepth = 256;
// Binary dates count from 2001-01-01 UTC and Qt from 1970-01-01 UTC. The gap is 11323 days of
// 86400 seconds.
constexpr double kSecondsFrom1970To2001 = 978307200.0;

// ---- XML reading -------------------------------------------------------------------------

class XmlReader {
public:
    explicit XmlReader(const QByteArray& bytes) : m_xml(bytes) {}

    ReadResult run()
    {
        ReadResult r;
        // Find the root <plist> (or a bare value element, which some writers produce).
        while (!m_xml.atEnd()) {
            const auto t = m_xml.readNext();
            if (t == QXmlStreamReader::DTD) {
                // A DTD may declare entities; refuse any that would be resolved.
                if (!m_xml.entityDeclarations().isEmpty())
                    return fail(QStringLiteral("entity declarations are not allowed"));
                continue;
            }
            if (t == QXmlStreamReader::StartElement) {
                if (m_xml.name() == QLatin1String("plist")) {
                    // False means either an empty <plist> or a failure inside it; only a filled
                    // m_error tells the two apart.
                    if (!nextElement())
                        return fail(m_error.isEmpty() ? QStringLiteral("empty plist") : m_error);
                }
                QVariant v;
                // The stream stands on the value's start element here, as readValue() requires.
                // Reading stops once this first value is complete.
                if (!readValue(v, 0))
                    return fail(m_error);
                r.ok = true;
                r.value = v;
                return r;
            }
        }
        return fail(m_xml.hasError() ? m_xml.errorString() : QStringLiteral("no property list found"));
    }

private:
    ReadResult fail(const QString& why)
    {
        ReadResult r;
        r.error = why.isEmpty() ? QStringLiteral("malformed property list") : why;
        // Stream errors carry a position, so it is added here; failures from our own checks leave
        // the stream without an error and get no line number.
        if (m_xml.hasError())
            r.error += QStringLiteral(" (line %1: %2)").arg(m_xml.lineNumber()).arg(m_xml.errorString());
        return r;
    }

    // Moves to the next start element inside the current one; false at its end.
    bool nextElement()
    {
        // Comments and white space are passed over. Reaching the end element consumes the parent's
        // closing tag, so the caller must have read the previous child up to its own closing tag.
        // False can also mean failure, so loops over children check m_error afterwards.
        while (!m_xml.atEnd()) {
            const auto t = m_xml.readNext();
            if (t == QXmlStreamReader::StartElement)
                return true;
            if (t == QXmlStreamReader::EndElement)
                return false;
            if (t == QXmlStreamReader::Characters && !m_xml.isWhitespace()) {
                m_error = QStringLiteral("unexpected text");
                return false;
            }
            if (t == QXmlStreamReader::EntityReference) {
                m_error = QStringLiteral("unresolved entity");
                return false;
            }
        }
        if (m_xml.hasError())
            m_error = m_xml.errorString();
        return false;
    }

    // Leaves the stream on the element's closing tag. A child element inside the text counts as an
    // error instead of being skipped.
    bool readText(QString& out)
    {
        out = m_xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
        if (m_xml.hasError()) {
            m_error = m_xml.errorString();
            return false;
        }
        return true;
    }

    // Enters on a value's start element and, on success, leaves on its matching end element. The
    // loops over dict and array children depend on this: stopping earlier would make nextElement()
    // take the child's closing tag for the parent's.
    bool readValue(QVariant& out, int depth)
    {
        if (depth > kMaxDepth) {
            m_error = QStringLiteral("nesting too deep");
            return false;
        }
        const QString name = m_xml.name().toString();
        QString text;
        if (name == QLatin1String("dict")) {
            QVariantMap map;
            while (nextElement()) {
                if (m_xml.name() != QLatin1String("key")) {
                    m_error = QStringLiteral("dictionary entry without a key");
                    return false;
                }
                QString key;
                if (!readText(key))
                    return false;
                // Keys and values alternate, so a dict closing right after a key is an error and
                // not an empty value.
                if (!nextElement()) {
                    m_error = QStringLiteral("key without a value: %1").arg(key);
                    return false;
                }
                QVariant v;
                if (!readValue(v, depth + 1))
                    return false;
                // A repeated key replaces the earlier value: a=1 followed by a=2 gives a=2.
                map.insert(key, v);
            }
            // The loop ends in the same way at </dict> and on bad content, so the container is
            // handed out only after both error sources are ruled out.
            if (!m_error.isEmpty() || m_xml.hasError())
                return false;
            out = map;
            return true;
        }
        if (name == QLatin1String("array")) {
            QVariantList list;
            while (nextElement()) {
                QVariant v;
                if (!readValue(v, depth + 1))
                    return false;
                list.append(v);
            }
            if (!m_error.isEmpty() || m_xml.hasError())
                return false;
            out = list;
            return true;
        }
        if (name == QLatin1String("true") || name == QLatin1String("false")) {
            out = (name == QLatin1String("true"));
            // Moves on to the closing tag, which is there even for <true/>, because the stream
            // reports an empty element as a start and an end.
            m_xml.skipCurrentElement();
            return !m_xml.hasError();
        }
        // The kinds left hold only text. An unknown element with a child therefore fails here with
        // the stream's message, and one with plain text reaches the error at the end.
        if (!readText(text))
            return false;
        if (name == QLatin1String("string")) {
            out = text;
            return true;
        }
        if (name == QLatin1String("integer")) {
            bool ok = false;
            // Signed is tried first, so ordinary numbers become qlonglong. 9223372036854775808 is
            // one too large for that and falls through to qulonglong; an empty text or a
            // hexadecimal form such as 0x10 fails both.
            const qlonglong v = text.trimmed().toLongLong(&ok);
            if (!ok) {
                const qulonglong u = text.trimmed().toULongLong(&ok);
                if (ok) {
                    out = u;
                    return true;
                }
                m_error = QStringLiteral("bad integer: %1").arg(text.left(40));
                return false;
            }
            out = v;
            return true;
        }
        if (name == QLatin1String("real")) {
            bool ok = false;
            const QString t = text.trimmed();
            double v = t.toDouble(&ok);
            if (!ok) {
                if (t.compare(QLatin1String("nan"), Qt::CaseInsensitive) == 0) {
                    v = std::nan("");
                    ok = true;
                } else if (t.compare(QLatin1String("+infinity"), Qt::CaseInsensitive) == 0
                           || t.compare(QLatin1String("inf"), Qt::CaseInsensitive) == 0) {
                    v = INFINITY;
                    ok = true;
                } else if (t.compare(QLatin1String("-infinity"), Qt::CaseInsensitive) == 0
                           || t.compare(QLatin1String("-inf"), Qt::CaseInsensitive) == 0) {
                    v = -INFINITY;
                    ok = true;
                }
            }
            if (!ok) {
                m_error = QStringLiteral("bad real: %1").arg(text.left(40));
                return false;
            }
            out = v;
            return true;
        }
        if (name == QLatin1String("date")) {
            QDateTime dt = QDateTime::fromString(text.trimmed(), Qt::ISODate);
            if (!dt.isValid()) {
                m_error = QStringLiteral("bad date: %1").arg(text.left(40));
                return false;
            }
            // A time given with an offset is converted, so 2024-01-01T02:00:00+02:00 becomes
            // midnight UTC.
            out = dt.toUTC();
            return true;
        }
        if (name == QLatin1String("data")) {
            // Data is usually wrapped and indented, and the strict decoder below would stop at
            // that white space. Characters outside ASCII become '?', which is not in the Base64
            // alphabet, so they fail; cutting U+0141 to one byte would instead pass it off as 'A'.
            QByteArray compact;
            for (QChar c : text)
                if (!c.isSpace())
                    compact.append(char(c.unicode() < 128 ? c.unicode() : '?'));
            auto res = QByteArray::fromBase64Encoding(compact, QByteArray::AbortOnBase64DecodingErrors);
            if (!res) {
                m_error = QStringLiteral("bad data");
                return false;
            }
            out = *res;
            return true;
        }
        m_error = QStringLiteral("unknown element <%1>").arg(name);
        return false;
    }

    QXmlStreamReader m_xml;
    // Why our own checks failed. Empty after nextElement() returns false means the parent simply
    // ended.
    QString m_error;
};

// ---- binary reading ----------------------------------------------------------------------

class BinaryReader {
public:
    explicit BinaryReader(const QByteArray& b) : m_b(b) {}

    ReadResult run()
    {
        ReadResult r;
        const qsizetype n = m_b.size();
        // The smallest size that has room for the 8-byte header and the 32-byte trailer, which is
        // read from the end of the data.
        if (n < 8 + 32)
            return fail(QStringLiteral("binary property list too short"));
        const auto* t = reinterpret_cast<const uchar*>(m_b.constData()) + n - 32;
        m_offsetSize = t[6];
        m_refSize = t[7];
        const quint64 numObjects = be(t + 8, 8);
        const quint64 top = be(t + 16, 8);
        const quint64 tableOffset = be(t + 24, 8);
        // Sizes above 8 would not fit the 64-bit result of be(), and size 0 would read every
        // offset or reference as 0.
        if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8)
            return fail(QStringLiteral("bad trailer"));
        if (numObjects == 0 || top >= numObjects || tableOffset < 8)
            return fail(QStringLiteral("bad trailer"));
        // The sum may wrap, and the test below catches that by tableEnd < tableOffset. Limiting
        // the object count to the file size keeps the product from wrapping unnoticed. In a file
        // of 100 bytes the table must end at or before byte 68, where the trailer starts.
        const quint64 tableEnd = tableOffset + numObjects * m_offsetSize;
        if (numObjects > quint64(n) || tableEnd > quint64(n - 32) || tableEnd < tableOffset)
            return fail(QStringLiteral("offset table out of range"));
        m_offsets.resize(numObjects);
        const auto* base = reinterpret_cast<const uchar*>(m_b.constData());
        for (quint64 i = 0; i < numObjects; ++i) {
            m_offsets[i] = be(base + tableOffset + i * m_offsetSize, m_offsetSize);
            // Objects lie between the header and the offset table, so each offset must point in
            // there. Checking them all now lets readObject() use them as they are.
            if (m_offsets[i] < 8 || m_offsets[i] >= tableOffset)
                return fail(QStringLiteral("object offset out of range"));
        }
        // Must be set before the first readObject(), since need() measures against it.
        m_objectsEnd = tableOffset;
        m_inProgress.assign(numObjects, false);
        QVariant v;
        if (!readObject(top, v, 0))
            return fail(m_error);
        r.ok = true;
        r.value = v;
        return r;
    }

private:
    // Reads big-endian bytes whatever the host's order: 01 02 gives 258. It does no bounds check,
    // so callers check the range first.
    static quint64 be(const uchar* p, int len)
    {
        quint64 v = 0;
        for (int i = 0; i < len; ++i)
            v = (v << 8) | p[i];
        return v;
    }

    ReadResult fail(const QString& why)
    {
        ReadResult r;
        r.error = why;
        return r;
    }

    // Compares with the space left and never computes pos + len, which could wrap for a huge
    // length. With the end at 100 and pos at 98, a length of 2 passes and 3 fails.
    bool need(quint64 pos, quint64 len)
    {
        if (pos > m_objectsEnd || len > m_objectsEnd - pos) {
            m_error = QStringLiteral("object runs past the end");
            return false;
        }
        return true;
    }

    const uchar* at(quint64 pos) const { return reinterpret_cast<const uchar*>(m_b.constData()) + pos; }

    // Reads the count that follows a marker with low nibble 0xF.
    bool readCount(quint64& pos, quint64& count, uchar low)
    {
        // Counts up to 14 sit in the marker itself. For 15 an integer follows: 5F 10 14 is a
        // string whose count takes one byte, 0x14, so 20 characters. pos moves past the count and
        // then points at the content.
        if (low != 0xF) {
            count = low;
            return true;
        }
        if (!need(pos, 1))
            return false;
        const uchar m = *at(pos);
        if ((m & 0xF0) != 0x10 || (m & 0x0F) > 3) {
            m_error = QStringLiteral("bad count");
            return false;
        }
        const int len = 1 << (m & 0x0F);
        if (!need(pos + 1, len))
            return false;
        count = be(at(pos + 1), len);
        pos += 1 + len;
        return true;
    }

    // The range check here is what lets readObject() index m_offsets and m_inProgress without one
    // of its own.
    bool readRef(quint64 pos, quint64& ref)
    {
        if (!need(pos, m_refSize))
            return false;
        ref = be(at(pos), m_refSize);
        if (ref >= m_offsets.size()) {
            m_error = QStringLiteral("object reference out of range");
            return false;
        }
        return true;
    }

    // Decodes one object and, for containers, the objects they refer to. Leaving the switch by
    // break means the marker or its content can't be used and ends in the error at the bottom;
    // success returns directly.
    bool readObject(quint64 index, QVariant& out, int depth)
    {
        if (depth > kMaxDepth) {
            m_error = QStringLiteral("nesting too deep");
            return false;
        }
        // The flag is set while a container's children are being read, so meeting it again means
        // the container holds itself. Two containers may still share one object, as the flag is
        // cleared once it is complete.
        if (m_inProgress[index]) {
            m_error = QStringLiteral("cyclic reference");
            return false;
        }
        quint64 pos = m_offsets[index];
        if (!need(pos, 1))
            return false;
        const uchar marker = *at(pos);
        const uchar hi = marker >> 4, low = marker & 0x0F;
        ++pos;
        switch (hi) {
        case 0x0:
            if (marker == 0x08 || marker == 0x09) {
                out = (marker == 0x09);
                return true;
            }
            // Null becomes an invalid QVariant, which the XML writer refuses.
            if (marker == 0x00) {
                out = QVariant();
                return true;
            }
            break;
        case 0x1: {
            if (low > 4)
                break;
            // The low nibble is a power of two: 0 to 4 stand for 1, 2, 4, 8 and 16 bytes.
            const int len = 1 << low;
            if (!need(pos, len))
                return false;
            if (len == 16) {
                // 128-bit integers carry unsigned values from 2^63 up; others fit in 64 signed bits.
                const quint64 high = be(at(pos), 8), low = be(at(pos + 8), 8);
                // A high half of all ones is a sign extension, so sixteen FF bytes give -1. A zero
                // high half with a low half of 2^63 gives 9223372036854775808, unsigned.
                if (high == 0 && low > quint64(std::numeric_limits<qlonglong>::max()))
                    out = qulonglong(low);
                else if (high == 0 || (high == ~quint64(0) && qlonglong(low) < 0))
                    out = qlonglong(low);
                else
                    break; // beyond 64 bits: no value we could keep
            } else if (len == 8) {
                // Eight FF bytes are -1, whereas a single FF byte takes the branch below and gives
                // 255.
                out = qlonglong(be(at(pos), 8));
            } else {
                out = qlonglong(be(at(pos), len)); // shorter integers are unsigned
            }
            return true;
        }
        case 0x2: {
            if (low == 2) {
                if (!need(pos, 4))
                    return false;
                // The bytes are first joined into an integer of the host's order and its bits then
                // copied, so 3F 80 00 00 gives 1.0 on any host.
                quint32 bits = quint32(be(at(pos), 4));
                float f;
                std::memcpy(&f, &bits, 4);
                out = double(f);
                return true;
            }
            if (low == 3) {
                if (!need(pos, 8))
                    return false;
                quint64 bits = be(at(pos), 8);
                double d;
                std::memcpy(&d, &bits, 8);
                out = d;
                return true;
            }
            break;
        }
        case 0x3: {
            if (marker != 0x33 || !need(pos, 8))
                break;
            quint64 bits = be(at(pos), 8);
            double d;
            std::memcpy(&d, &bits, 8);
            // Rounding an infinity or a NaN to an integer has no defined result, so these are
            // turned away before llround().
            if (!std::isfinite(d))
                break;
            // Zero gives 978307200000 ms, which is 2001-01-01T00:00:00Z. Rounding to the nearest
            // millisecond keeps small floating-point errors from cutting one off.
            const double ms = (d + kSecondsFrom1970To2001) * 1000.0;
            out = QDateTime::fromMSecsSinceEpoch(qint64(std::llround(ms)), QTimeZone::utc());
            return true;
        }
        case 0x4: {
            quint64 count;
            if (!readCount(pos, count, low) || !need(pos, count))
                return false;
            // This constructor copies the bytes, so the value stays valid after the input is gone.
            out = QByteArray(reinterpret_cast<const char*>(at(pos)), qsizetype(count));
            return true;
        }
        case 0x5: {
            quint64 count;
            if (!readCount(pos, count, low) || !need(pos, count))
                return false;
            out = QString::fromLatin1(reinterpret_cast<const char*>(at(pos)), qsizetype(count));
            return true;
        }
        case 0x6: {
            quint64 count;
            if (!readCount(pos, count, low))
                return false;
            // The count is in UTF-16 units of two bytes. The first test keeps count * 2 from
            // wrapping: a count of 2^63 would double to 0 and pass need().
            if (count > m_objectsEnd / 2 || !need(pos, count * 2))
                return false;
            QString s(qsizetype(count), Qt::Uninitialized);
            for (quint64 i = 0; i < count; ++i)
                s[qsizetype(i)] = QChar(ushort(be(at(pos + 2 * i), 2)));
            out = s;
            return true;
        }
        case 0x8: {
            // The low nibble is the length less one, so marker 0x80 has one byte and 0x81 two.
            const int len = low + 1;
            if (!need(pos, len))
                return false;
            // Keyed-archive object references: kept as a map so readers can tell them apart.
            out = QVariantMap{{QStringLiteral("CF$UID"), qlonglong(be(at(pos), len))}};
            return true;
        }
        case 0xA:
        // Sets (0xC) are read like arrays and keep the order of the file.
        case 0xC: {
            quint64 count;
            if (!readCount(pos, count, low))
                return false;
            // Bounds the count before it is multiplied or used to reserve memory. References may
            // repeat, but ten objects allow at most 40 entries in one container.
            if (count > m_offsets.size() * 4 || !need(pos, count * m_refSize))
                return false;
            m_inProgress[index] = true;
            QVariantList list;
            list.reserve(qsizetype(count));
            for (quint64 i = 0; i < count; ++i) {
                quint64 ref;
                QVariant v;
                if (!readRef(pos + i * m_refSize, ref) || !readObject(ref, v, depth + 1))
                    return false;
                list.append(v);
            }
            // Cleared only on success; after a failure the whole read is given up, so stale flags
            // don't matter.
            m_inProgress[index] = false;
            out = list;
            return true;
        }
        case 0xD: {
            quint64 count;
            if (!readCount(pos, count, low))
                return false;
            if (count > m_offsets.size() * 4 || !need(pos, count * 2 * m_refSize))
                return false;
            m_inProgress[index] = true;
            QVariantMap map;
            for (quint64 i = 0; i < count; ++i) {
                quint64 kref, vref;
                QVariant k, v;
                // All key references come first and the value references follow. With three
                // entries and one-byte references, the second key is at pos + 1 and its value at
                // pos + 4.
                if (!readRef(pos + i * m_refSize, kref) || !readRef(pos + (count + i) * m_refSize, vref))
                    return false;
                if (!readObject(kref, k, depth + 1) || !readObject(vref, v, depth + 1))
                    return false;
                if (k.typeId() != QMetaType::QString) {
                    m_error = QStringLiteral("dictionary key is not a string");
                    return false;
                }
                // When a key occurs twice, the later entry wins, as in the XML reader.
                map.insert(k.toString(), v);
            }
            m_inProgress[index] = false;
            out = map;
            return true;
        }
        default:
            break;
        }
        m_error = QStringLiteral("unknown object marker 0x%1").arg(marker, 2, 16, QLatin1Char('0'));
        return false;
    }

    // Held by reference, not copied, so the byte array must outlive the reader.
    const QByteArray& m_b;
    int m_offsetSize = 0;
    int m_refSize = 0;
    // First byte after the objects, which is where the offset table starts; need() lets no object
    // read past it.
    quint64 m_objectsEnd = 0;
    std::vector<quint64> m_offsets;
    std::vector<bool> m_inProgress;
    QString m_error;
};

// ---- XML writing -------------------------------------------------------------------------

// XML 1.0 carries no C0 control other than tab, line feed and carriage return, no U+FFFE or
// U+FFFF, and no half of a surrogate pair: a text holding one would make a file no reader accepts.
bool isXmlText(const QString& s)
{
    for (QChar ch : s) {
        const char16_t c = ch.unicode();
        if ((c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') || c == 0xFFFE || c == 0xFFFF)
            return false;
    }
    return platform::strings::firstUnpairedSurrogate(s) < 0;
}

// A text element whose content reads back exactly: carriage returns go out as character
// references, since readers turn a literal one into a line feed.
bool writeTextElement(QXmlStreamWriter& w, const QString& element, const QString& text, QString* error)
{
    // Checked before the start tag goes out, so a refused text adds nothing to the output.
    if (!isXmlText(text)) {
        if (error)
            *error = QStringLiteral("text with characters a property list can't hold");
        return false;
    }
    w.writeStartElement(element);
    qsizetype from = 0;
    // Writes the text in pieces around each carriage return: "a\rb" goes out as a, &#13; and b.
    // What follows the last one, or a text without any, is written after the loop.
    for (qsizetype cr = text.indexOf(QLatin1Char('\r')); cr >= 0; cr = text.indexOf(QLatin1Char('\r'), from)) {
        w.writeCharacters(text.mid(from, cr - from));
        w.writeEntityReference(QStringLiteral("#13"));
        from = cr + 1;
    }
    w.writeCharacters(text.mid(from));
    w.writeEndElement();
    return true;
}

// Writes one value and its children. On false the stream is left with unclosed elements, so
// callers must throw the output away. error may be null.
bool writeValue(QXmlStreamWriter& w, const QVariant& v, QString* error, int depth)
{
    if (depth > kMaxDepth) {
        if (error)
            *error = QStringLiteral("nesting too deep");
        return false;
    }
    switch (v.typeId()) {
    case QMetaType::QString:
        return writeTextElement(w, QStringLiteral("string"), v.toString(), error);
    case QMetaType::QUrl:
        return writeTextElement(w, QStringLiteral("string"), v.toUrl().toString(QUrl::FullyEncoded), error);
    case QMetaType::Bool:
        w.writeEmptyElement(v.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
        return true;
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::SChar:
        w.writeTextElement(QStringLiteral("integer"), QString::number(v.toLongLong()));
        return true;
    // Kept apart from the signed kinds because values from 2^63 up would turn negative through
    // toLongLong(). The XML reader gives such values back as qulonglong.
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::UChar:
        w.writeTextElement(QStringLiteral("integer"), QString::number(v.toULongLong()));
        return true;
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = v.toDouble();
        QString text;
        if (std::isnan(d))
            text = QStringLiteral("nan");
        else if (std::isinf(d))
            text = d > 0 ? QStringLiteral("+infinity") : QStringLiteral("-infinity");
        else
            text = QString::number(d, 'g', 17);
        w.writeTextElement(QStringLiteral("real"), text);
        return true;
    }
    case QMetaType::QDateTime: {
        const QDateTime dt = v.toDateTime();
        if (!dt.isValid()) {
            if (error)
                *error = QStringLiteral("invalid date");
            return false;
        }
        // The final Z is plain text in the pattern, so the time must be converted to UTC first.
        // Fractions of a second are dropped: 12:00:00.750 is written as 12:00:00Z.
        w.writeTextElement(QStringLiteral("date"), dt.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")));
        return true;
    }
    case QMetaType::QByteArray:
        w.writeTextElement(QStringLiteral("data"), QString::fromLatin1(v.toByteArray().toBase64()));
        return true;
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        w.writeStartElement(QStringLiteral("array"));
        for (const QVariant& e : v.toList())
            if (!writeValue(w, e, error, depth + 1))
                return false;
        w.writeEndElement();
        return true;
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        // Going through a QVariantMap sorts the keys, so a hash with the same content gives the
        // same output each time.
        const QVariantMap map = v.toMap();
        w.writeStartElement(QStringLiteral("dict"));
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            if (!writeTextElement(w, QStringLiteral("key"), it.key(), error)
                || !writeValue(w, it.value(), error, depth + 1))
                return false;
        }
        w.writeEndElement();
        return true;
    }
    // An invalid QVariant ends here too, and its missing type name is reported as "invalid".
    default:
        if (error)
            *error = QStringLiteral("value of kind %1 is not a property-list value")
                         .arg(QString::fromLatin1(v.typeName() ? v.typeName() : "invalid"));
        return false;
    }
}

} // namespace

ReadResult read(const QByteArray& bytes)
{
    // The full header must be tested before the shorter prefix, which it also matches. Everything
    // else, empty input included, goes to the XML reader, which reports what it can't read.
    if (bytes.startsWith("bplist00"))
        return BinaryReader(bytes).run();
    if (bytes.startsWith("bplist")) {
        ReadResult r;
        r.error = QStringLiteral("unsupported binary property-list version");
        return r;
    }
    return XmlReader(bytes).run();
}

ReadResult readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        ReadResult r;
        r.error = f.errorString();
        return r;
    }
    // The temporary from readAll() lives until this whole expression is done, which covers the
    // reader's reference to it.
    return read(f.readAll());
}

QByteArray writeXml(const QVariant& value, QString* error)
{
    QByteArray out;
    QXmlStreamWriter w(&out);
    w.setAutoFormatting(true);
    w.setAutoFormattingIndent(-1); // tabs
    w.writeStartDocument();
    w.writeStartElement(QStringLiteral("plist"));
    w.writeAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
    // Output written before the failure is dropped, so the caller gets either a complete document
    // or an empty array. On success error is not touched.
    if (!writeValue(w, value, error, 0))
        return {};
    w.writeEndElement();
    w.writeEndDocument();
    if (w.hasError()) {
        if (error)
            *error = QStringLiteral("the XML writer failed");
        return {};
    }
    return out;
}

// Runs the real writer and discards the output, so the answer follows the same rules as
// writeXml(): invalid dates, text XML can't carry and too deep nesting give false as well. It
// costs as much as writing the value.
bool isPropertyListValue(const QVariant& value)
{
    QString error;
    QByteArray out;
    QXmlStreamWriter w(&out);
    return writeValue(w, value, &error, 0);
}

} // namespace platform::plist
