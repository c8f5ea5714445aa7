/*
 * Converts values between Toodledo's JSON and form texts and the app's own types, in both
 * directions. Received variants pass through a few basic readers (null test, number, integer,
 * string), and the readers for ids, dates, priorities, icons and colours build on those; a null or
 * missing value falls back on the caller's default where the function takes one. Objects sent as
 * text inside a string are read by a small fast reader first and by Qt's document parser when that
 * one declines. Values to send are turned into numbers or text, and the query string builder
 * encodes and joins them. No state is kept between calls; the repeat markers at the end are
 * constants shared by the reading and the writing of repeat texts.
 */
#include "sync/toodledo/ToodledoValues.h"
#include "platform/StaticInit.h"

#include "common/codes/TaskCodes.h"
#include "common/date/NSDateExtensions.h"
#include "common/logging/KRLog.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <cctype>
#include <cmath>
#include <limits>

namespace ToodledoValues {

namespace {
constexpr double kDaySeconds = 86400;

// The day (counted from 2001-01-01) and the time of day of a time value read as GMT.
struct GMTReading {
    // Negative for days before 2001-01-01.
    int64_t day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};
GMTReading gmtReading(platform::TimeValue t)
{
    // floor, not truncation, keeps the time of day positive before 2001: t = -3600 gives day -1
    // and 82800 seconds into it, so 23:00:00. t = 90061 gives day 1, 01:01:01.
    const double day = std::floor(t / kDaySeconds);
    const auto inDay = int64_t(std::llround(t - day * kDaySeconds));
    return {int64_t(day), int(inDay / 3600), int(inDay / 60 % 60), int(inDay % 60)};
}

// A key absent from a map reads as an invalid variant, a JSON null as a valid one holding nullptr;
// the readers below treat both as "no value".
bool isNullOrMissing(const QVariant& value) { return !value.isValid() || isJsonNull(value); }
} // namespace

// ---- Requests ----

QString urlEncodeStringForToodledo(const QString& value)
{
    // Only the unreserved characters go as they are: a "," "=" or "@" left bare is read as a
    // separator by some form readers.
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QString printedNumber(double value)
{
    // Whole numbers below 1e15 are printed as integers, so an id held as a double reads "1234567"
    // with no exponent or fraction. The size limit also keeps the cast within qint64's range.
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15)
        return QString::number(qint64(value));
    // 17 significant digits are enough to read the same double back; the price is that 0.1 prints
    // as 0.10000000000000001.
    return QString::number(value, 'g', 17);
}

// Builds "key=value" pairs joined by "&", in key order since the map is sorted. Only the values
// are percent-encoded, so keys must already be fit for a query string.
QString queryStringFromDict(const QVariantMap& values)
{
    QString out;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const QVariant& v = it.value();
        QString text;
        const int type = v.typeId();
        if (type == QMetaType::QVariantMap || type == QMetaType::QVariantList || type == QMetaType::QStringList) {
            // Nested lists and maps travel as compact JSON text in a single parameter, encoded
            // below like any other text.
            text = QString::fromUtf8(QJsonDocument::fromVariant(v).toJson(QJsonDocument::Compact));
        } else if (type == QMetaType::QDateTime) {
            // Seconds since 1970; a time with milliseconds keeps them as a fraction.
            text = printedNumber(double(v.toDateTime().toMSecsSinceEpoch()) / 1000.0);
        } else if (isJsonNumber(v)) {
            // A bool counts as a number here, so true is sent as 1 and false as 0.
            text = printedNumber(v.toDouble());
        } else if (type == QMetaType::QString) {
            text = v.toString();
        } else {
            KR_LOG_WARN(QStringLiteral("[SyncOperationToodledo queryStringFromDict:]  Unrecognized parameter data type (%1): %2")
                            .arg(QString::fromLatin1(v.typeName() ? v.typeName() : "null"), v.toString()));
            // The parameter is left out altogether, null values included; the rest of the query is
            // still built.
            continue;
        }
        // Tests the output, not the position in the map, so a skipped first entry leaves no
        // leading "&".
        if (!out.isEmpty())
            out += u'&';
        out += it.key() + u'=' + urlEncodeStringForToodledo(text);
    }
    return out;
}

// ---- Received values ----

bool isJsonNull(const QVariant& value) { return value.typeId() == QMetaType::Nullptr; }

// Bool is included, which suits the numeric readers; jsonToString and jsonToDate exclude it
// themselves.
bool isJsonNumber(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Bool:
        return true;
    default:
        return false;
    }
}

// Reads an optional sign and the leading digits, and ignores what follows: " -12abc" gives -12,
// and text with no leading digits gives 0.
qint64 integerValueOfText(const QString& text)
{
    const QString t = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == u'-' || t[i] == u'+'))
        negative = t[i++] == u'-';
    qint64 n = 0;
    for (; i < t.size() && t[i].isDigit(); ++i) {
        // Stops while another digit, even a 9, is still sure to fit, so the multiplication below
        // can't overflow. Further digits are dropped.
        if (n > (std::numeric_limits<qint64>::max() - 9) / 10)
            break;
        n = n * 10 + t[i].digitValue();
    }
    return negative ? -n : n;
}

std::optional<double> jsonToNumber(const QVariant& value, std::optional<double> def)
{
    if (isNullOrMissing(value))
        return def;
    if (isJsonNumber(value))
        return value.toDouble();
    // Text is read as an integer: "12.7" gives 12. An empty string gives 0 here, whereas
    // jsonToInteger gives def for it.
    if (value.typeId() == QMetaType::QString)
        return double(integerValueOfText(value.toString()));
    return def;
}

qint64 jsonToInteger(const QVariant& value, qint64 def)
{
    if (isNullOrMissing(value))
        return def;
    if (isJsonNumber(value))
        return qint64(value.toDouble());
    if (value.typeId() == QMetaType::QString && !value.toString().isEmpty())
        return integerValueOfText(value.toString());
    return def;
}

QString jsonToString(const QVariant& value, const QString& def)
{
    if (isNullOrMissing(value))
        return def;
    // An empty string counts as no value, so a caller that must tell "" from a missing value can't
    // use this function.
    if (value.typeId() == QMetaType::QString)
        return value.toString().isEmpty() ? def : value.toString();
    if (isJsonNumber(value) && value.typeId() != QMetaType::Bool)
        return printedNumber(value.toDouble());
    return def;
}

namespace {

// A reader of the small JSON objects "meta" blocks hold, straight from the text into variants
// (the document and its conversion cost twice the rest of a record's mapping). It takes the plain
// cases only: anything it doesn't know for sure (\u escapes, control characters, surrogates, a
// repeated key, deep nesting, integers near the edge of 64 bits) it leaves to the document
// parser, so its results are the parser's.
class PlainJsonReader {
public:
    // Keeps pointers into the text without copying it: the text must outlive the reader. One
    // reader serves one call of object(), as the position is not reset.
    explicit PlainJsonReader(QStringView text) : m_p(text.begin()), m_end(text.end()) {}

    // The object, or nullopt when the text isn't one of the plain cases.
    std::optional<QVariantMap> object()
    {
        QVariantMap out;
        skipSpace();
        if (!readObject(&out, 0))
            return std::nullopt;
        // Space may follow the object, but any other trailing text makes the reader decline.
        skipSpace();
        if (m_p != m_end)
            return std::nullopt;
        return out;
    }

private:
    // The outermost object is depth 0, so 33 nested levels are read and the 34th is declined. The
    // limit bounds the recursion between readValue, readObject and readArray.
    static constexpr int kMaxDepth = 32;

    void skipSpace()
    {
        while (m_p != m_end && (*m_p == u' ' || *m_p == u'\n' || *m_p == u'\r' || *m_p == u'\t'))
            ++m_p;
    }
    // Skips space, then consumes c if it comes next. On a mismatch the skipped space stays
    // consumed, which is harmless between tokens; inside a string this must not be used.
    bool take(char16_t c)
    {
        skipSpace();
        if (m_p == m_end || *m_p != c)
            return false;
        ++m_p;
        return true;
    }
    bool readObject(QVariantMap* out, int depth)
    {
        if (depth > kMaxDepth || !take(u'{'))
            return false;
        if (take(u'}'))
            return true;
        do {
            QString key;
            QVariant value;
            // The tests run in the order of the text, each moving the position on. A failure
            // doesn't rewind, since it abandons the whole read. After a comma a key is required,
            // so {"a":1,} is declined.
            if (!take(u'"') || !readString(&key) || !take(u':') || !readValue(&value, depth) || out->contains(key))
                return false;
            out->insert(key, value);
        } while (take(u','));
        return take(u'}');
    }
    bool readArray(QVariantList* out, int depth)
    {
        if (depth > kMaxDepth || !take(u'['))
            return false;
        if (take(u']'))
            return true;
        do {
            QVariant value;
            if (!readValue(&value, depth))
                return false;
            out->append(value);
        } while (take(u','));
        return take(u']');
    }
    // After the opening quote.
    bool readString(QString* out)
    {
        const QChar* start = m_p;
        // The usual string has no escapes: find its end first and copy it in one piece. Any other
        // stop keeps the part scanned so far, and the loop below goes on from there one character
        // at a time.
        while (m_p != m_end && *m_p != u'"' && *m_p != u'\\' && m_p->unicode() >= 0x20 && !m_p->isSurrogate())
            ++m_p;
        if (m_p != m_end && *m_p == u'"') {
            *out = QString(start, m_p - start);
            ++m_p;
            return true;
        }
        *out = QString(start, m_p - start);
        while (m_p != m_end) {
            const char16_t c = m_p->unicode();
            ++m_p;
            if (c == u'"')
                return true;
            if (c < 0x20 || QChar::isSurrogate(c))
                return false; // the document parser's, which reads the text as UTF-8
            if (c != u'\\') {
                out->append(QChar(c));
                continue;
            }
            if (m_p == m_end)
                return false;
            switch (m_p++->unicode()) {
            case u'"': out->append(u'"'); break;
            case u'\\': out->append(u'\\'); break;
            case u'/': out->append(u'/'); break;
            case u'b': out->append(u'\b'); break;
            case u'f': out->append(u'\f'); break;
            case u'n': out->append(u'\n'); break;
            case u'r': out->append(u'\r'); break;
            case u't': out->append(u'\t'); break;
            default: return false; // \u and anything else: the document parser's
            }
        }
        // The text ended before the closing quote.
        return false;
    }
    // Integers that fit as qint64 (as the document gives them), other numbers as double.
    bool readNumber(QVariant* out)
    {
        // Follows JSON's number grammar: "01", "-" and "1." are declined. The text from start to
        // the position is what the double conversion reads, sign included.
        const QChar* start = m_p;
        auto digits = [&] {
            const QChar* from = m_p;
            while (m_p != m_end && *m_p >= u'0' && *m_p <= u'9')
                ++m_p;
            return m_p - from;
        };
        if (m_p != m_end && *m_p == u'-')
            ++m_p;
        const QChar* intStart = m_p;
        const auto intDigits = digits();
        if (intDigits == 0 || (intDigits > 1 && *intStart == u'0'))
            return false;
        bool integer = true;
        if (m_p != m_end && *m_p == u'.') {
            ++m_p;
            integer = false;
            if (digits() == 0)
                return false;
        }
        if (m_p != m_end && (*m_p == u'e' || *m_p == u'E')) {
            ++m_p;
            integer = false;
            if (m_p != m_end && (*m_p == u'+' || *m_p == u'-'))
                ++m_p;
            if (digits() == 0)
                return false;
        }
        // Up to 18 digits always fit in a qint64, so the sum needs no overflow test. The sign is
        // not among the digits: intStart differs from start only when there was a minus.
        if (integer && intDigits < 19) {
            qint64 n = 0;
            for (const QChar* d = intStart; d != m_p; ++d)
                n = n * 10 + (d->unicode() - u'0');
            *out = QVariant(intStart == start ? n : -n);
            return true;
        }
        if (integer)
            return false; // near the edge of qint64: the document parser decides
        bool ok = false;
        const double d = QStringView(start, m_p).toDouble(&ok);
        *out = QVariant(d);
        // A number too large for a double, such as 1e999, is declined like the other doubtful
        // cases.
        return ok && std::isfinite(d);
    }
    // Reads any value at the position. Containers pass depth + 1, which is what makes the depth
    // limit work.
    bool readValue(QVariant* out, int depth)
    {
        skipSpace();
        if (m_p == m_end)
            return false;
        const char16_t c = m_p->unicode();
        if (c == u'"') {
            ++m_p;
            QString text;
            if (!readString(&text))
                return false;
            *out = QVariant(text);
            return true;
        }
        if (c == u'{') {
            QVariantMap map;
            if (!readObject(&map, depth + 1))
                return false;
            *out = QVariant(map);
            return true;
        }
        if (c == u'[') {
            QVariantList list;
            if (!readArray(&list, depth + 1))
                return false;
            *out = QVariant(list);
            return true;
        }
        if (c == u'-' || (c >= u'0' && c <= u'9'))
            return readNumber(out);
        const QStringView rest(m_p, m_end);
        for (const QStringView word : {QStringView(u"true"), QStringView(u"false"), QStringView(u"null")})
            if (rest.startsWith(word)) {
                // Only the word's beginning is matched; for "truex" the caller then finds an x
                // where it needs a comma or a closing bracket, and declines. Null gets the variant
                // type isJsonNull tests for.
                m_p += word.size();
                *out = word[0] == u'n' ? QVariant::fromValue(nullptr) : QVariant(word[0] == u't');
                return true;
            }
        return false;
    }

    const QChar* m_p;
    const QChar* m_end;
};

} // namespace

std::optional<QVariantMap> jsonToDictionary(const QVariant& value)
{
    const QString text = jsonToString(value);
    // The type test is needed as jsonToString also turns a plain number into text.
    if (text.isEmpty() || value.typeId() != QMetaType::QString)
        return std::nullopt;
    // Declining here is not an error, only a sign that the full parser must decide; that is why
    // nothing is logged until it has failed too.
    if (auto plain = PlainJsonReader(text).object())
        return plain;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        KR_LOG_WARN(QStringLiteral("[ToodledoObjectTransformer jsonToDictionary:withDefault:]  Not a JSON object (%1 characters)").arg(text.size()));
        return std::nullopt;
    }
    return doc.object().toVariantMap();
}

// An id of 0, as text or number, means no id and gives def.
QString jsonToUID(const QVariant& value, const QString& def)
{
    const QString uid = jsonToString(value, def);
    return uid == QStringLiteral("0") ? def : uid;
}

std::optional<platform::TimeValue> jsonToDate(const QVariant& value, bool floating, std::optional<platform::TimeValue> def)
{
    if (isNullOrMissing(value))
        return def;
    double seconds = 0;
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString();
        if (text.isEmpty() || text == QStringLiteral("0"))
            return def;
        bool ok = false;
        // Read as a double first, to keep fractions of a second; if the text isn't wholly a
        // number, its leading digits are used instead.
        seconds = text.trimmed().toDouble(&ok);
        if (!ok)
            seconds = double(integerValueOfText(text));
    } else if (isJsonNumber(value) && value.typeId() != QMetaType::Bool) {
        seconds = value.toDouble();
        if (seconds <= 0)
            return def;
    } else {
        return def;
    }
    // Toodledo counts from 1970; a time value here counts from 2001.
    const platform::TimeValue t = platform::fromUnixSeconds(seconds);
    // Example for a floating value: 978343200 is 2001-01-01 10:00 GMT and becomes 10:00 local time
    // on that day, a different instant wherever local time isn't GMT.
    if (!floating)
        return t;
    // The GMT reading's day and time, read on the local wall clock: a reading in the hour a
    // spring change skips moves forward, as everywhere else here.
    const GMTReading reading = gmtReading(t);
    return NSDateExtensions::dateUsingHour(NSDateExtensions::dateFromDayInterval(reading.day), reading.hour, reading.minute,
                                           reading.second);
}

std::optional<platform::TimeValue> jsonWithNoonDate(const QVariant& value, std::optional<platform::TimeValue> def)
{
    // Read as a plain instant, since the day is taken from the GMT reading. The default is not
    // passed in, so that def comes back untouched instead of being cut to a day's start.
    const auto date = jsonToDate(value, false, std::nullopt);
    if (!date)
        return def;
    // The stamp names a calendar day by its noon GMT: that day's start here, whatever the length
    // of the local day (noon minus twelve hours is the day before on a 23-hour day).
    return NSDateExtensions::dateFromDayInterval(gmtReading(*date).day);
}

// ---- Priorities ----

qint64 jsonToPriority(const QVariant& value, qint64 def)
{
    // def is on Toodledo's scale of -1 to 3, not a KRTaskPriority, because it goes through the
    // same switch: a def of 0 gives Low.
    switch (jsonToInteger(value, def)) {
    case -1:
        return KRTaskPriority::None;
    case 0:
        return KRTaskPriority::Low;
    case 1:
        return KRTaskPriority::Normal;
    case 2:
        return KRTaskPriority::High;
    case 3:
        return KRTaskPriority::Top;
    default:
        return KRTaskPriority::None;
    }
}

// The reverse of jsonToPriority for the five known levels; any other value gives none rather than
// a guessed level.
std::optional<qint64> priorityToJson(qint64 priority)
{
    switch (priority) {
    case KRTaskPriority::None:
        return -1;
    case KRTaskPriority::Low:
        return 0;
    case KRTaskPriority::Normal:
        return 1;
    case KRTaskPriority::High:
        return 2;
    case KRTaskPriority::Top:
        return 3;
    default:
        return std::nullopt;
    }
}

// ---- Icons and colours ----

QString iconToJson(const QString& icon)
{
    // Percent-encoding with "x" in place of "%". A real x must become %78 before the swap, or it
    // would be read back as an escape: "x y" goes to "x%20y", "%78%20y" and then "x78x20y".
    QString escaped = QString::fromLatin1(QUrl::toPercentEncoding(icon));
    escaped.replace(u'x', QStringLiteral("%78"));
    escaped.replace(u'%', u'x');
    return escaped;
}

QString jsonToIcon(const QVariant& value, const QString& def)
{
    QString text = jsonToString(value, def);
    // Keeps a null default null, so it stays distinct from an empty icon.
    if (text.isNull())
        return text;
    text.replace(u'x', u'%');
    return QUrl::fromPercentEncoding(text.toLatin1());
}

QString colorToJson(const QColor& color)
{
    // No colour is sent as a null string. Alpha is not part of the text, so it is lost on the way
    // out.
    if (!color.isValid())
        return QString();
    return QString::asprintf("#%02X%02X%02X", color.red(), color.green(), color.blue());
}

QColor jsonToColor(const QVariant& value)
{
    const QString text = jsonToString(value, QString());
    // "#" and six hex digits, nothing else.
    if (text.size() != 7 || text[0] != u'#')
        return QColor();
    for (qsizetype i = 1; i < 7; ++i)
        if (text[i].unicode() > 0x7F || !std::isxdigit(text[i].unicode()))
            return QColor();
    return QColor(text);
}

// ---- Ids and dates sent ----

double uidToJson(const QString& uid)
{
    bool ok = false;
    const double v = uid.trimmed().toDouble(&ok);
    // Text that is no finite number gives 0, the value jsonToUID reads as no id.
    return ok && std::isfinite(v) ? v : 0;
}

std::optional<double> dateToJson(platform::TimeValue date)
{
    // A missing date stays distinct from a stamp of 0, which is a real time in 1970.
    if (platform::isNoDate(date))
        return std::nullopt;
    return platform::toUnixSeconds(NSDateExtensions::adjustedToGMT(date));
}

platform::TimeValue dateAtNoon(platform::TimeValue date) { return NSDateExtensions::dateUsingHour(date, 12, 0, 0); }

// ---- Repeat text ----

std::optional<RepeatText> jsonToRecurrence(const QVariant& value)
{
    if (value.typeId() != QMetaType::QString || value.toString().isEmpty())
        return std::nullopt;
    QString text = value.toString();
    RepeatText out;
    // The parent marker wins over everything else in the text; rrule is left unset, so callers
    // must look at withParent first.
    if (text.contains(kRepeatParent)) {
        out.withParent = true;
        return out;
    }
    // The markers are Toodledo's additions, not part of an iCalendar rule, so they are cut out
    // wherever they stand: "FREQ=DAILY;FROMCOMP" gives "RRULE:FREQ=DAILY" with fromCompletion set.
    if (const qsizetype at = text.indexOf(kRepeatFromCompletion); at >= 0) {
        text.remove(at, kRepeatFromCompletion.size());
        out.fromCompletion = true;
    }
    if (const qsizetype at = text.indexOf(kRepeatFastForward); at >= 0) {
        text.remove(at, kRepeatFastForward.size());
        out.fastForward = true;
    }
    out.rrule = QStringLiteral("RRULE:") + text;
    return out;
}

QString recurrenceToJson(const QString& icalRule, bool fromCompletion, bool fastForward)
{
    QString text = icalRule;
    // Undoes the prefix jsonToRecurrence adds and drops line breaks: "RRULE:FREQ=WEEKLY" with a
    // line end and both flags set gives "FREQ=WEEKLY;FROMCOMP;FASTFORWARD".
    text.remove(QStringLiteral("RRULE:"));
    text.remove(u'\r');
    text.remove(u'\n');
    if (!text.isEmpty() && fromCompletion)
        text += kRepeatFromCompletion;
    if (fastForward)
        text += kRepeatFastForward;
    return text;
}

} // namespace ToodledoValues

namespace ToodledoValues {
const QString kRepeatParent KR_CONSTANT_LEVEL(0) = QStringLiteral("PARENT");
// The leading semicolon belongs to the marker: appending it needs no separator, and removing it
// leaves none behind.
const QString kRepeatFromCompletion KR_CONSTANT_LEVEL(0) = QStringLiteral(";FROMCOMP");
const QString kRepeatFastForward KR_CONSTANT_LEVEL(0) = QStringLiteral(";FASTFORWARD");
} // namespace ToodledoValues
