#include "sync/gcal/GoogleEventDates.h"

#include "common/logging/KRLog.h"

#include <cstdlib>
#include <limits>

namespace GoogleEventDates {
namespace {
constexpr qint64 kUnixEpochJulianDay = 2440588;
constexpr qint64 kMsPerDay = 86400000;
constexpr int kMaxOffsetMinutes = 14 * 60; // the widest offset in use; others are left to Qt's reader

// `n` decimal digits at `at`.
bool readDigits(QStringView s, qsizetype at, int n, int* out)
{
    if (at + n > s.size())
        return false;
    int v = 0;
    for (int i = 0; i < n; ++i) {
        const char16_t c = s[at + i].unicode();
        if (c < u'0' || c > u'9')
            return false;
        v = v * 10 + (c - u'0');
    }
    *out = v;
    return true;
}

// The common shape "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)" read directly; nullopt for
// any other text. Milliseconds are rounded as Qt's ISO reader rounds them.
std::optional<qint64> msecsFromRFC3339(QStringView s)
{
    int y, mo, d, h, mi, sec;
    if (s.size() < 20 || !readDigits(s, 0, 4, &y) || s[4] != u'-' || !readDigits(s, 5, 2, &mo) || s[7] != u'-'
        || !readDigits(s, 8, 2, &d) || s[10] != u'T' || !readDigits(s, 11, 2, &h) || s[13] != u':' || !readDigits(s, 14, 2, &mi)
        || s[16] != u':' || !readDigits(s, 17, 2, &sec))
        return std::nullopt;
    qsizetype at = 19;
    qint64 ms = 0; // the fraction to the nearest millisecond, half up (1000 carries into the second)
    if (s[at] == u'.') {
        const qsizetype first = ++at;
        for (; at < s.size() && s[at] >= u'0' && s[at] <= u'9'; ++at) {
            const int digit = s[at].unicode() - u'0';
            if (at - first < 3)
                ms = ms * 10 + digit;
            else if (at - first == 3 && digit >= 5)
                ++ms;
        }
        if (at == first)
            return std::nullopt;
        for (qsizetype n = std::min<qsizetype>(at - first, 3); n < 3; ++n)
            ms *= 10;
    }
    qint64 offsetMs = 0;
    if (at < s.size() && s[at] == u'Z') {
        ++at;
    } else if (at < s.size() && (s[at] == u'+' || s[at] == u'-')) {
        int oh, om;
        if (!readDigits(s, at + 1, 2, &oh) || at + 3 >= s.size() || s[at + 3] != u':' || !readDigits(s, at + 4, 2, &om) || om > 59
            || oh * 60 + om > kMaxOffsetMinutes)
            return std::nullopt;
        offsetMs = (oh * 60 + om) * 60000LL * (s[at] == u'-' ? -1 : 1);
        at += 6;
    } else {
        return std::nullopt;
    }
    const QDate date(y, mo, d);
    if (at != s.size() || !date.isValid() || h > 23 || mi > 59 || sec > 59)
        return std::nullopt;
    return (date.toJulianDay() - kUnixEpochJulianDay) * kMsPerDay + ((h * 60 + mi) * 60 + sec) * 1000LL + ms - offsetMs;
}

// Pages name the same zone over and over: the last one is kept per thread.
QTimeZone zoneNamed(const QString& name)
{
    thread_local QString lastName;
    thread_local QTimeZone lastZone;
    if (name != lastName) {
        lastZone = QTimeZone(name.toUtf8());
        lastName = name;
    }
    return lastZone;
}

const QString kDate = QStringLiteral("date");
const QString kDateTime = QStringLiteral("dateTime");
const QString kTimeZone = QStringLiteral("timeZone");
const QString kDayFormat = QStringLiteral("yyyy-MM-dd");

std::optional<Incoming> read(const QJsonObject& member, int dayShift)
{
    Incoming out;
    // One walk of the member's few keys: a look-up by key searches them each time.
    QString day, text, zone;
    for (auto it = member.begin(); it != member.end(); ++it) {
        const QString key = it.key();
        if (key == kDate)
            day = it.value().toString();
        else if (key == kDateTime)
            text = it.value().toString();
        else if (key == kTimeZone)
            zone = it.value().toString();
    }
    if (!day.isEmpty()) {
        const QDate d = QDate::fromString(day, kDayFormat);
        if (!d.isValid()) {
            KR_LOG_WARN(QStringLiteral("[GoogleCalendarObjectTransformer]  Unreadable date: %1").arg(day));
            return std::nullopt;
        }
        out.isAllDay = true;
        out.date = platform::fromQDateTime(QDateTime(d.addDays(dayShift), QTime(0, 0), Qt::LocalTime));
        return out;
    }
    const auto time = timeFromRFC3339(text);
    if (!time) {
        KR_LOG_WARN(QStringLiteral("[GoogleCalendarObjectTransformer]  Unreadable date-time: %1").arg(text));
        return std::nullopt;
    }
    out.date = *time;
    if (!zone.isEmpty()) {
        out.zoneNamed = true;
        const QTimeZone tz = zoneNamed(zone);
        if (tz.isValid())
            out.zone = tz;
        else
            KR_LOG_WARN(QStringLiteral("[GoogleCalendarObjectTransformer]  Unknown time zone: %1").arg(zone));
    }
    return out;
}
} // namespace

std::optional<platform::TimeValue> timeFromRFC3339(const QString& text)
{
    if (const auto ms = msecsFromRFC3339(text))
        return platform::fromUDate(double(*ms));
    const QDateTime dt = QDateTime::fromString(text, Qt::ISODateWithMs);
    return dt.isValid() ? std::optional(platform::fromQDateTime(dt)) : std::nullopt;
}

std::optional<Incoming> startFromGoogle(const QJsonObject& member) { return read(member, 0); }
std::optional<Incoming> endFromGoogle(const QJsonObject& member) { return read(member, -1); }

namespace {
void putDigits(char16_t* at, int value, int n)
{
    for (int i = n - 1; i >= 0; --i, value /= 10)
        at[i] = char16_t(u'0' + value % 10);
}

// "YYYY-MM-DDTHH:MM:SS" and "Z" or "+HH:MM" for a day and time at an offset in minutes, as
// Qt's ISO writer prints a time at its offset (seconds of the time dropped); years 1000-9999.
QString isoText(const QDate& day, const QTime& time, int offset)
{
    QString out(offset == 0 ? 20 : 25, Qt::Uninitialized);
    char16_t* c = reinterpret_cast<char16_t*>(out.data());
    putDigits(c, day.year(), 4);
    c[4] = u'-';
    putDigits(c + 5, day.month(), 2);
    c[7] = u'-';
    putDigits(c + 8, day.day(), 2);
    c[10] = u'T';
    putDigits(c + 11, time.hour(), 2);
    c[13] = u':';
    putDigits(c + 14, time.minute(), 2);
    c[16] = u':';
    putDigits(c + 17, time.second(), 2);
    if (offset == 0) {
        c[19] = u'Z';
        return out;
    }
    const int minutes = std::abs(offset) / 60;
    c[19] = offset < 0 ? u'-' : u'+';
    putDigits(c + 20, minutes / 60, 2);
    c[22] = u':';
    putDigits(c + 23, minutes % 60, 2);
    return out;
}

bool isoWritesDirectly(int year, int offset) { return year >= 1000 && year <= 9999 && offset % 60 == 0; }

// A time at its offset without Qt's general formatter; that one for years outside 1000-9999
// and offsets in seconds.
QString isoWithOffset(const QDateTime& inZone)
{
    const int offset = inZone.offsetFromUtc();
    const QDate day = inZone.date();
    if (!isoWritesDirectly(day.year(), offset))
        return inZone.toOffsetFromUtc(offset).toString(Qt::ISODate);
    return isoText(day, inZone.time(), offset);
}

// A zone's offset over the span between two of its transitions, kept per thread: a page's
// times mostly fall in one, and converting each through QDateTime cost more than the rest of
// writing it. Zones that list no transitions are not kept.
struct ZoneSpan {
    QTimeZone zone;
    QString id;
    qint64 fromMs = 0, toMs = 0; // [fromMs, toMs)
    int offset = 0;
};

const ZoneSpan* spanFor(const QTimeZone& zone, qint64 ms)
{
    thread_local ZoneSpan span;
    thread_local bool held = false;
    if (held && ms >= span.fromMs && ms < span.toMs && span.zone == zone)
        return &span;
    held = false;
    if (!zone.hasTransitions())
        return nullptr;
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    span.offset = zone.offsetFromUtc(at);
    const QTimeZone::OffsetData next = zone.nextTransition(at);
    span.toMs = next.atUtc.isValid() ? next.atUtc.toMSecsSinceEpoch() : std::numeric_limits<qint64>::max();
    // A time on a transition starts its span: the one before may have had another offset.
    const QTimeZone::OffsetData previous = zone.previousTransition(at);
    span.fromMs = previous.atUtc.isValid() && previous.offsetFromUtc == span.offset ? previous.atUtc.toMSecsSinceEpoch() : ms;
    if (span.toMs <= ms)
        return nullptr;
    if (span.zone != zone) {
        span.zone = zone;
        span.id = QString::fromUtf8(zone.id());
    }
    held = true;
    return &span;
}

// The time in a kept span, written directly; nullopt when Qt's writer is needed.
std::optional<QString> isoInSpan(const ZoneSpan& span, qint64 ms)
{
    const qint64 local = ms + qint64(span.offset) * 1000;
    const qint64 days = local >= 0 ? local / kMsPerDay : -((-local + kMsPerDay - 1) / kMsPerDay);
    const QDate day = QDate::fromJulianDay(days + kUnixEpochJulianDay);
    if (!isoWritesDirectly(day.year(), span.offset))
        return std::nullopt;
    return isoText(day, QTime::fromMSecsSinceStartOfDay(int(local - days * kMsPerDay)), span.offset);
}
} // namespace

OutgoingMember outgoingMember(platform::TimeValue date, bool isAllDay, bool allDayEnd, const std::optional<QTimeZone>& zone)
{
    OutgoingMember out;
    if (isAllDay) {
        const QDateTime local = platform::toQDateTime(date).toLocalTime();
        out.date = local.date().addDays(allDayEnd ? 1 : 0).toString(kDayFormat);
        return out;
    }
    const QDateTime utc = platform::toQDateTime(date);
    if (zone) {
        const qint64 ms = utc.toMSecsSinceEpoch();
        if (const ZoneSpan* span = spanFor(*zone, ms)) {
            if (auto text = isoInSpan(*span, ms)) {
                out.dateTime = std::move(*text);
                out.timeZone = span->id;
                return out;
            }
        }
    }
    out.dateTime = isoWithOffset(zone ? utc.toTimeZone(*zone) : utc.toLocalTime());
    if (zone)
        out.timeZone = QString::fromUtf8(zone->id());
    return out;
}

QJsonObject toGoogle(platform::TimeValue date, bool isAllDay, bool allDayEnd, const std::optional<QTimeZone>& zone)
{
    const OutgoingMember member = outgoingMember(date, isAllDay, allDayEnd, zone);
    QJsonObject out;
    for (const auto& [key, value] : {std::pair{&kDate, &member.date}, std::pair{&kDateTime, &member.dateTime}, std::pair{&kTimeZone, &member.timeZone}})
        if (*value)
            out.insert(*key, **value);
    return out;
}

} // namespace GoogleEventDates
