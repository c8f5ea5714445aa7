/*
 * Converts single values between the service's JSON, held as QVariant, and local values: dates,
 * zones, colours, text, numbers, lists and links to other objects. The value readers are stateless
 * and take a default, which they return when the value has the wrong type; what unreadable text
 * gives differs from reader to reader. Links are resolved through the sync operation's uid
 * records. A parent task or task template that is not there yet is made as a placeholder,
 * registered under its uid and remembered, so that its own record later finds and fills that same
 * object.
 */
#include "sync/cloud/KROnlineObjectTransformer.h"

#include "common/date/CivilDays.h"
#include "common/date/NSDateExtensions.h"
#include "common/logging/KRLog.h"
#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalTask.h"
#include "model/KRProject.h"
#include "model/KRSyncAccount.h"
#include "store/KRCalCalendarStore.h"
#include "sync/core/SyncOperation.h"

#include <QDateTime>
#include <QMetaType>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr int kDateTextLength = 19; // "yyyy-MM-ddTHH:mm:ss"

bool isText(const QVariant& v) { return v.typeId() == QMetaType::QString; }
// Booleans count as numbers here, so a JSON true passes the numeric readers; jsonToInt turns it
// into 1.
bool isNumber(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Bool:
        return true;
    default:
        return false;
    }
}
bool isList(const QVariant& v) { return v.typeId() == QMetaType::QVariantList; }
bool isMap(const QVariant& v) { return v.typeId() == QMetaType::QVariantMap; }

// The value of the leading digits (with an optional sign) as a 32-bit integer; 0 without any.
qint32 leadingInt(const QString& text)
{
    // Reads " -12abc" as -12 and "abc" as 0. Once the running value passes the 32-bit maximum the
    // loop returns the limit for its sign, so a long run of digits can't overflow the 64-bit
    // accumulator.
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        negative = text[i++] == u'-';
    qint64 value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + (text[i].unicode() - u'0');
        if (value > std::numeric_limits<qint32>::max())
            return negative ? std::numeric_limits<qint32>::min() : std::numeric_limits<qint32>::max();
    }
    return qint32(negative ? -value : value);
}

// The value of N digits from p, or -1 where one is not a digit. The count is fixed so that the
// loop unrolls: the service's dates are read by the thousand.
template <int N>
inline int fixedDigits(const QChar* p)
{
    int v = 0;
    for (int i = 0; i < N; ++i) {
        // The unsigned subtraction makes characters below '0' wrap round to huge values, so the
        // one comparison rejects characters on both sides of the digits.
        const unsigned d = unsigned(p[i].unicode()) - unsigned(u'0');
        if (d > 9)
            return -1;
        v = v * 10 + int(d);
    }
    return v;
}

// The month must already be known to be 1 to 12, as it indexes the table directly. Century years
// are leap only when divisible by 400: February has 29 days in 2000 but 28 in 1900.
int daysInMonth(int year, int month)
{
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

} // namespace

// A JSON null arrives as a QVariant holding nullptr. A key absent from the map gives an invalid
// QVariant instead, which is not null by this test.
bool KROnlineObjectTransformer::isJsonNull(const QVariant& value) { return value.typeId() == QMetaType::Nullptr; }

QString KROnlineObjectTransformer::dateToJson(Date date)
{
    if (!date)
        return QString();
    // The "Z" is a quoted literal in the format, so the conversion to UTC before it is what makes
    // the text true.
    return platform::toQDateTime(*date).toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

KROnlineObjectTransformer::Date KROnlineObjectTransformer::jsonToDate(const QVariant& value, const std::optional<QTimeZone>& zone,
                                                                      Date defaultValue)
{
    // Two kinds of failure are kept apart: a value that is no text gives the default, while text
    // that can't be read as a date gives no date at all, whatever the default.
    if (!isText(value))
        return defaultValue;
    // Read in place (no copy of the text) and by hand rather than through a shared formatter: no
    // state, so no lock, on any thread.
    const QString& text = *static_cast<const QString*>(value.constData());
    // This check must precede the indexing below, which reads up to character 18. Characters after
    // the first 19, such as a "Z" or fractional seconds, are not looked at.
    if (text.size() < kDateTextLength)
        return std::nullopt;
    const QChar* v = text.constData();
    if (v[4] != u'-' || v[7] != u'-' || v[10] != u'T' || v[13] != u':' || v[16] != u':')
        return std::nullopt;
    const int y = fixedDigits<4>(v), mo = fixedDigits<2>(v + 5), d = fixedDigits<2>(v + 8);
    const int h = fixedDigits<2>(v + 11), mi = fixedDigits<2>(v + 14), s = fixedDigits<2>(v + 17);
    if (y < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || s < 0)
        return std::nullopt;
    // The service's times are in UTC unless a zone is given: then the day and clock are counted
    // directly, as QDate and QTime would check them (no year 0, the month's own last day).
    if (!zone) {
        // The month is tested before daysInMonth is called, and the short-circuit keeps a month of
        // 0 or 13 from indexing outside its table.
        if (y == 0 || mo < 1 || mo > 12 || d < 1 || d > daysInMonth(y, mo) || h > 23 || mi > 59 || s > 59)
            return std::nullopt;
        // For 1970-01-02T00:00:01 this is 1 * 86400 + 1 = 86401 seconds. Working in double from
        // the first product keeps the sum clear of 32-bit overflow.
        const double unixSeconds = double(date_civil::daysFromCivil(y, mo, d)) * 86400.0 + h * 3600 + mi * 60 + s;
        const platform::TimeValue t = platform::fromUnixSeconds(unixSeconds);
        // platform::noDateTime is the upper bound of what is returned: a later time is cut down to
        // it, here and in the branch for a given zone.
        return t > platform::noDateTime ? platform::noDateTime : t;
    }
    const QDate day(y, mo, d);
    const QTime time(h, mi, s);
    if (!day.isValid() || !time.isValid())
        return std::nullopt;
    const QDateTime dt(day, time, *zone);
    if (!dt.isValid())
        return std::nullopt;
    const platform::TimeValue t = platform::fromQDateTime(dt);
    return t > platform::noDateTime ? platform::noDateTime : t;
}

KROnlineObjectTransformer::Date KROnlineObjectTransformer::jsonToDateMergingTime(const QVariant& value, platform::TimeValue time,
                                                                                 const QTimeZone& zone, Date defaultValue)
{
    // Takes the day from the text and the time of day from `time` as the clock shows it in `zone`.
    // With 15:30 there and "2024-03-05", the result is 15:30 on 5 March in that zone. Unlike
    // jsonToDate, unreadable text gives the default too.
    if (!isText(value))
        return defaultValue;
    const QStringList parts = value.toString().split(u'-');
    if (parts.size() != 3)
        return defaultValue;
    const QTime clock = platform::toQDateTime(time).toTimeZone(zone).time();
    // Since leadingInt stops at the first character that is no digit, a third part such as
    // "05T00:00:00Z" still gives day 5, so a full UTC timestamp works as well as a bare date.
    const QDate day(leadingInt(parts[0]), leadingInt(parts[1]), leadingInt(parts[2]));
    if (!day.isValid())
        return defaultValue;
    return platform::fromQDateTime(QDateTime(day, clock, zone));
}

QString KROnlineObjectTransformer::timeZoneToJson(const QTimeZone& zone)
{
    // The form is offset in seconds, id, abbreviation, such as "3600|Europe/Paris|CET" in winter.
    // Offset and abbreviation are those in force now, so the same zone gives different text in
    // summer. An invalid zone gives "0||".
    const QDateTime now = platform::toQDateTime(platform::currentTime());
    const QString name = zone.isValid() ? QString::fromUtf8(zone.id()) : QString();
    const QString abbr = zone.isValid() ? zone.abbreviation(now) : QString();
    // Name and abbreviation go in through one two-argument call, so a percent sign in the name
    // can't be taken for the next place marker.
    return QStringLiteral("%1|%2|%3").arg(zone.isValid() ? zone.offsetFromUtc(now) : 0).arg(name, abbr);
}

std::optional<QTimeZone> KROnlineObjectTransformer::jsonToTimeZone(const QVariant& value, const std::optional<QTimeZone>& defaultValue)
{
    if (!isText(value))
        return defaultValue;
    // Fields are read past runs of "|", blanks and tabs; the abbreviation is never needed.
    QStringList tokens;
    for (const QString& part : value.toString().split(u'|')) {
        const QString t = part.trimmed();
        if (!t.isEmpty())
            tokens << t;
        if (tokens.size() == 2)
            break;
    }
    // The name is tried before the offset because a named zone carries its daylight saving rules,
    // while an offset is fixed. For "3600|Europe/Paris|CET" the number matters only if this system
    // doesn't know the name.
    if (tokens.size() >= 2) {
        const QTimeZone named(tokens[1].toUtf8());
        if (named.isValid())
            return named;
    }
    // Reached with a lone field or an unknown name. A number becomes a fixed-offset zone, so "0||"
    // reads as offset 0; other text, such as a bare "Europe/Paris", is tried as a zone name. An
    // offset that gives no valid zone falls through to the default.
    if (!tokens.isEmpty()) {
        bool ok = false;
        const double offset = tokens[0].toDouble(&ok);
        if (ok) {
            const QTimeZone fixed(static_cast<int>(offset));
            if (fixed.isValid())
                return fixed;
        } else {
            const QTimeZone named(tokens[0].toUtf8());
            if (named.isValid())
                return named;
        }
    }
    return defaultValue;
}

KRColor KROnlineObjectTransformer::jsonToColor(const QVariant& value, const KRColor& defaultValue)
{
    // Accepts "#RRGGBB" with exactly six hex digits, or four comma-separated numbers in braces,
    // such as "{1, 0.5, 0, 1}". Other text gives the default.
    if (!isText(value))
        return defaultValue;
    const QString text = value.toString();
    if (text.startsWith(u'#')) {
        // The hex reader gives black for anything malformed: check the shape first.
        static const QRegularExpression hex(QStringLiteral("^#[0-9A-Fa-f]{6}$"));
        return hex.match(text).hasMatch() ? expanded::colorWithKRHexString(text) : defaultValue;
    }
    if (text.startsWith(u'{') && text.endsWith(u'}')) {
        // The brace reader gives a clear colour for anything malformed: check the shape first.
        static const QRegularExpression braces(QStringLiteral(R"(^\{\s*[-+0-9.eE]+\s*(,\s*[-+0-9.eE]+\s*){3}\}$)"));
        return braces.match(text).hasMatch() ? expanded::colorWithString(text) : defaultValue;
    }
    return defaultValue;
}

QString KROnlineObjectTransformer::jsonToString(const QVariant& value, const QString& defaultValue)
{
    // Empty text counts as no value and gives the default, so a caller that must notice a cleared
    // text has to pass an empty default or test the value itself.
    if (isText(value))
        return value.toString().isEmpty() ? defaultValue : value.toString();
    // Seventeen significant digits are enough to restore a double exactly; whole values stay short
    // (5.0 gives "5"), but 0.1 is written as "0.10000000000000001".
    if (isNumber(value))
        return value.typeId() == QMetaType::Double ? QString::number(value.toDouble(), 'g', 17) : value.toString();
    return defaultValue;
}

qint32 KROnlineObjectTransformer::jsonToInt(const QVariant& value, qint32 defaultValue)
{
    // Text never yields the default: without leading digits it gives 0.
    if (isText(value))
        return leadingInt(value.toString());
    if (isNumber(value)) {
        // Fractions are cut towards zero, 3.9 to 3 and -3.9 to -3. NaN is caught before the clamp,
        // which would let it through to a cast with no defined result; 5e9 becomes 2147483647.
        const double d = std::trunc(value.toDouble());
        if (std::isnan(d))
            return 0;
        return qint32(std::clamp(d, double(std::numeric_limits<qint32>::min()), double(std::numeric_limits<qint32>::max())));
    }
    return defaultValue;
}

QVariant KROnlineObjectTransformer::jsonToInteger(const QVariant& value, const QVariant& defaultValue)
{
    // A number is passed on with its own type, so a double keeps its fraction and a boolean stays
    // a boolean. Text goes through the 32-bit reader although the result is 64-bit: "5000000000"
    // gives 2147483647.
    if (isNumber(value))
        return value;
    if (isText(value))
        return QVariant(qint64(leadingInt(value.toString())));
    return defaultValue;
}

QVariant KROnlineObjectTransformer::jsonToDouble(const QVariant& value, const QVariant& defaultValue)
{
    if (isNumber(value))
        return value;
    // The whole trimmed text must be a number: "1.5" gives 1.5, but "1.5h" gives 0 and not the
    // default.
    if (isText(value))
        return QVariant(value.toString().trimmed().toDouble());
    return defaultValue;
}

QVariant KROnlineObjectTransformer::jsonToIntegerArray(const QVariant& value, const QVariant& defaultValue)
{
    if (!isList(value))
        return defaultValue;
    const QVariantList list = value.toList();
    // The first element decides the path. An empty list, or one that starts with a number, is
    // returned unchanged with its later elements unchecked; only a list that starts with text is
    // converted, so ["3", "4x"] becomes [3, 4].
    if (list.isEmpty() || isNumber(list.first()))
        return value;
    if (!isText(list.first()))
        return defaultValue;
    QVariantList out;
    for (const QVariant& e : list) {
        // Mixed lists: an element that is neither number nor text makes the list unreadable.
        if (isText(e))
            out << QVariant(qint64(leadingInt(e.toString())));
        else if (isNumber(e))
            out << QVariant(e.toLongLong());
        else
            return defaultValue;
    }
    return out;
}

QVariant KROnlineObjectTransformer::jsonToDictArray(const QVariant& value, const QVariant& defaultValue)
{
    if (!isList(value))
        return defaultValue;
    const QVariantList list = value.toList();
    // Only the first element is tested, so callers still have to expect a later element that is no
    // map.
    if (list.isEmpty() || isMap(list.first()))
        return value;
    return defaultValue;
}

QString KROnlineObjectTransformer::forceStringToSingleLine(const QString& text)
{
    QString out = text;
    // Each break character becomes one blank and the length stays the same, so a carriage return
    // with a line feed leaves two blanks.
    for (QChar& c : out) {
        const char16_t u = c.unicode();
        if ((u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029)
            c = u' ';
    }
    return out;
}

std::optional<QVariantMap> KROnlineObjectTransformer::dictionaryWithDatesToJson(const QVariantMap& dates)
{
    QVariantMap out;
    for (auto it = dates.cbegin(); it != dates.cend(); ++it) {
        const int type = it.value().typeId();
        // The type is matched exactly: a double is taken as a platform time value, and even an
        // integer is refused. One refused entry drops the whole dictionary, so the caller gets a
        // complete map or none.
        if (type != QMetaType::Double && type != QMetaType::QDateTime) {
            KR_LOG_ERROR(QStringLiteral("[KROnlineObjectTransformer dictionaryWithDatesToJson:]  Unexpected value in dictionary of type %1: %2")
                             .arg(QString::fromLatin1(it.value().typeName()), QVariant(dates).toString()));
            return std::nullopt;
        }
        const platform::TimeValue t = type == QMetaType::Double ? it.value().toDouble() : platform::fromQDateTime(it.value().toDateTime());
        out.insert(it.key(), dateToJson(t));
    }
    return out;
}

std::optional<QVariantMap> KROnlineObjectTransformer::dictionaryWithJsonToDates(const QVariantMap& texts)
{
    QVariantMap out;
    for (auto it = texts.cbegin(); it != texts.cend(); ++it) {
        // All or nothing, like its counterpart above: one unreadable date gives no map. Empty
        // input gives an empty map, which is not a failure.
        const Date d = jsonToDate(it.value());
        if (!d) {
            QStringList shown;
            for (auto jt = texts.cbegin(); jt != texts.cend(); ++jt)
                shown << QStringLiteral("%1 = %2").arg(jt.key(), jt.value().toString());
            KR_LOG_ERROR(QStringLiteral("[KROnlineObjectTransformer dictionaryWithJsonToDates:]  Unexpected value in dictionary: {%1}").arg(shown.join(u',')));
            return std::nullopt;
        }
        out.insert(it.key(), *d);
    }
    return out;
}

objectstore::ObjectPtr KROnlineObjectTransformer::objectForUid(const QString& uid, const QString& className, KRCalCalendarStore* store) const
{
    // Gives nothing without a sync operation, since the uid records are reached through it. An
    // empty class name accepts an object of any class.
    if (uid.isEmpty() || !m_syncOperation || !store)
        return nullptr;
    // Looked up through the record of any class, then tested: the store's own lookup by class
    // compares the record's stored class name exactly.
    auto record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(m_syncOperation->syncInfoObjectForUID(uid, QString(), store));
    objectstore::ObjectPtr found = record ? record->sourceObject() : nullptr;
    if (!found || className.isEmpty())
        return found;
    return isKindOf(found, className) ? found : nullptr;
}

bool KROnlineObjectTransformer::isKindOf(const objectstore::ObjectPtr& object, const QString& className)
{
    // Walks up the entity chain, so an object of a sub-entity also counts as its ancestors' kind.
    // A null object is of no kind.
    for (const auto* e = object ? &object->entity() : nullptr; e; e = e->superentity())
        if (e->name() == className)
            return true;
    return false;
}

objectstore::ObjectPtr KROnlineObjectTransformer::jsonToObjectWithUid(const QVariant& value, const QString& className, KRCalCalendarStore* store,
                                                                      const objectstore::ObjectPtr& defaultValue) const
{
    if (!isText(value))
        return defaultValue;
    // Only looks up and never makes a placeholder, so a link to an object that hasn't arrived yet
    // gives the default.
    objectstore::ObjectPtr found = objectForUid(value.toString(), className, store);
    return found ? found : defaultValue;
}

QVariantList KROnlineObjectTransformer::uidArrayForOrderedSet(const objectstore::ObjectList& objects, const std::shared_ptr<KRSyncAccount>& account,
                                                            KRCalCalendarStore* store)
{
    QVariantList uids;
    if (!store || !account)
        return uids;
    for (const auto& o : objects) {
        const QString uid = store->UIDForItem(o, account);
        // Objects without a uid for this account are left out, so the result may be shorter than
        // the input and positions need not match; the order is kept.
        if (!uid.isEmpty())
            uids << uid;
    }
    return uids;
}

objectstore::ObjectList KROnlineObjectTransformer::jsonToOrderedSetWithUids(const QVariant& value, const QString& className,
                                                                            KRCalCalendarStore* store,
                                                                            const objectstore::ObjectList& defaultValue) const
{
    if (!isList(value))
        return defaultValue;
    const QVariantList list = value.toList();
    // An empty list gives the default rather than an empty set, so a caller can't learn from the
    // result alone that the service sent no links.
    if (list.isEmpty() || !isText(list.first()))
        return defaultValue;
    objectstore::ObjectList found;
    for (const QVariant& e : list) {
        if (!isText(e))
            continue;
        auto o = objectForUid(e.toString(), className, store);
        // A repeated uid keeps its first place. Uids that resolve to nothing are dropped, and if
        // none resolves the default is returned.
        if (o && std::find(found.begin(), found.end(), o) == found.end())
            found.push_back(o);
    }
    return found.empty() ? defaultValue : found;
}

// Registers the uid for a placeholder and dates its record far in the past, so the placeholder
// never wins against its own record.
void KROnlineObjectTransformer::registerPlaceholder(const QString& uid, const objectstore::ObjectPtr& object, KRCalCalendarStore* store) const
{
    // Callers must have checked m_syncOperation, which is used here untested. The record is kept
    // in m_placeholderRecords so that KROnlineIncomingMerge can add it to its own index; records
    // prefetched for a page were read before the placeholder existed.
    if (auto record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(m_syncOperation->setUID(uid, object, store))) {
        record->setLastModified(NSDateExtensions::distantPast);
        m_placeholderRecords.push_back(std::move(record));
    }
}

objectstore::ObjectPtr KROnlineObjectTransformer::jsonToParentTaskWithUid(const QVariant& value, const std::shared_ptr<KRCalTask>& child,
                                                                          KRCalCalendarStore* store, const objectstore::ObjectPtr& defaultValue) const
{
    if (!isText(value) || value.toString().isEmpty() || !child || !store || !m_syncOperation)
        return defaultValue;
    // The parent is sought and made in the child's own kind: a template child gets a template
    // parent, a plain task a plain one.
    const bool isTemplate = dynamic_cast<KRCalTaskTemplate*>(child.get()) != nullptr;
    const QString className = isTemplate ? QStringLiteral("KRCalTaskTemplate") : QStringLiteral("KRCalTask");
    if (auto found = objectForUid(value.toString(), className, store))
        return found;
    auto parent = std::dynamic_pointer_cast<KRCalTask>(store->insertNewObjectOfType(className));
    if (!parent)
        return defaultValue;
    // The placeholder borrows the child's calendar, project, priority and dates, so it has usable
    // values until its own record is applied.
    parent->setCalendar(child->calendar());
    parent->setProject(child->project());
    parent->setPriority(child->priority());
    // Dates first: storing no due date marks the task all-day.
    parent->setStartTime(child->startTime());
    parent->setEndTime(child->dueTime());
    parent->setStartDateIncludesTimeInteger(child->startDateIncludesTime());
    // Has to follow setEndTime: for a timed child without a due date, that call has just marked
    // the parent all-day, and this puts the child's own flag back.
    parent->setIsAllDayFlag(child->isAllDay());
    registerPlaceholder(value.toString(), parent, store);
    return parent;
}

objectstore::ObjectPtr KROnlineObjectTransformer::jsonToTaskTemplateWithUid(const QVariant& value, const std::shared_ptr<KRProject>& folder,
                                                                            const std::shared_ptr<KRSyncAccount>& account,
                                                                            KRCalCalendarStore* store, const objectstore::ObjectPtr& defaultValue) const
{
    if (!isText(value) || value.toString().isEmpty() || !store || !m_syncOperation)
        return defaultValue;
    if (auto found = objectForUid(value.toString(), QStringLiteral("KRCalTaskTemplate"), store))
        return found;
    auto placeholder = store->insertNewObjectOfType<KRCalTaskTemplate>();
    if (!placeholder)
        return defaultValue;
    // There is no child to copy from here, so the calendar is the account's default task calendar,
    // or none without an account, and the project is the given folder.
    placeholder->setCalendar(account ? account->defaultTaskCalendar() : nullptr);
    placeholder->setProject(folder);
    registerPlaceholder(value.toString(), placeholder, store);
    return placeholder;
}
