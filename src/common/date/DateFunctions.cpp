/*
 * Does date arithmetic and short date texts, mostly in the display zone. That zone is installed on
 * first need from the setting or the machine's zone and published as a pointer, and its address is
 * what marks it: day and month arithmetic on that object first asks a precomputed ZoneTable and
 * falls back to an ICU calendar where the table has no answer. Both paths must give the same
 * results. Calendars and day caches belong to a thread, while the display zone and the clock
 * strings are shared behind mutexes. After a zone change resetDefaultTimeZone() installs the new
 * zone and then refreshes the clock mode.
 */
#include "common/date/DateFunctions.h"

#include "common/date/CalendarCache.h"
#include "common/date/DateFormatterCache.h"
#include "common/date/DateInternal.h"
#include "common/date/CivilDays.h"
#include "common/date/ZoneTable.h"
#include "common/date/DisplayDayRange.h"
#include "common/date/DateSettings.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/strings/StringHelpers.h"
#include "platform/icu/IcuSupport.h"
#include "platform/strings/LocalizedStrings.h"

#include <QDateTime>
#include <QTextBoundaryFinder>
#include <QTimeZone>
#include <QtDebug>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <mutex>
#include <vector>

#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>

namespace icu_support = platform::icu_support;
using namespace date_detail;

namespace {

constexpr double kSecondsPerDay = 86400.0;

// ---- display zone ----

struct DisplayZone {
    // Serialises installing a zone; readers normally need just the atomic pointer.
    std::mutex mutex;
    std::atomic<const icu::TimeZone*> zone{nullptr};
    // Every zone ever handed out stays alive, so references survive a reset.
    std::vector<std::unique_ptr<icu::TimeZone>> kept;
};

DisplayZone& displayZone()
{
    static auto* d = new DisplayZone; // never destroyed: references may outlive static teardown
    return *d;
}

// The caller holds d.mutex, since the list is changed here. The zone lives on the heap, so its
// address survives growth of the list, and the release store lets a reader that loads the pointer
// see a fully built zone.
const icu::TimeZone& publishDisplayZone(DisplayZone& d)
{
    d.kept.push_back(icu_support::createDefaultTimeZone());
    const icu::TimeZone* z = d.kept.back().get();
    d.zone.store(z, std::memory_order_release);
    return *z;
}

// The display zone's transition table when `zone` is the display zone itself, else null: most
// arithmetic runs there, and the table answers it without a calendar computation.
const ZoneTable* displayTable(const icu::TimeZone& zone)
{
    // Compares addresses, not rules: an equal zone held in another object gets null here, and so
    // does any zone before the first installation.
    return &zone == displayZone().zone.load(std::memory_order_acquire) ? ZoneTable::forDisplayZone(zone) : nullptr;
}

// The machine's own zone, read before anything installs another default.
QString captureSystemZone()
{
    std::unique_ptr<icu::TimeZone> host(icu::TimeZone::detectHostTimeZone());
    icu::UnicodeString id;
    if (host)
        host->getID(id);
    QString name = icu_support::fromUnicode(id);
    // ICU reports Etc/Unknown when it can't identify the host's zone, so Qt is asked next and UTC
    // is the last resort.
    if (name.isEmpty() || name == QLatin1String("Etc/Unknown"))
        name = QString::fromUtf8(QTimeZone::systemTimeZoneId());
    if (name.isEmpty())
        name = QStringLiteral("UTC");
    return name;
}
const QString g_systemZone = captureSystemZone();

// ---- clock cache ----

struct ClockCache {
    std::mutex mutex;
    bool computed = false;
    bool is24 = false;
    QString am, pm, shortAM, shortPM;
};

ClockCache& clockCache()
{
    static auto* c = new ClockCache;
    return *c;
}

// The preferred hour pattern tells the clock: 'h'/'K' count a 12-hour clock, 'H'/'k' a 24-hour one.
bool patternUses24Hours(const QString& pattern)
{
    // Quoted text is literal and must not decide: in "'h' HH" the first h is a word, and the clock
    // is a 24-hour one.
    bool quoted = false;
    for (QChar c : pattern) {
        if (c == QLatin1Char('\'')) {
            quoted = !quoted;
            continue;
        }
        if (quoted)
            continue;
        if (c == QLatin1Char('h') || c == QLatin1Char('K'))
            return false;
        if (c == QLatin1Char('H') || c == QLatin1Char('k'))
            return true;
    }
    // No hour letter was found, so a day-period letter is the remaining sign of a 12-hour clock.
    return !pattern.contains(QLatin1Char('a'));
}

// The caller holds c.mutex. If the locale's symbols can't be loaded, AM and PM are used.
void computeClock(ClockCache& c)
{
    c.computed = true;
    UErrorCode ec = U_ZERO_ERROR;
    icu::DateFormatSymbols symbols(icu::Locale::getDefault(), ec);
    int32_t n = 0;
    const icu::UnicodeString* ampm = U_SUCCESS(ec) ? symbols.getAmPmStrings(n) : nullptr;
    c.am = (ampm && n > 0) ? icu_support::fromUnicode(ampm[0]) : QStringLiteral("AM");
    c.pm = (ampm && n > 1) ? icu_support::fromUnicode(ampm[1]) : QStringLiteral("PM");
    // The short symbol is the first whole composed character in lower case, so "AM" and "PM" give
    // "a" and "p".
    const CharacterRange ra = rangeOfComposedCharacters(c.am, 0, 1);
    const CharacterRange rp = rangeOfComposedCharacters(c.pm, 0, 1);
    c.shortAM = c.am.mid(ra.location, ra.length).toLower();
    c.shortPM = c.pm.mid(rp.location, rp.length).toLower();
    // Some languages begin both words with the same character, as in 오전 and 오후; the full words are
    // then used to keep them apart.
    if (c.shortAM == c.shortPM) {
        c.shortAM = c.am.toLower();
        c.shortPM = c.pm.toLower();
    }
    const QString format = icu_support::bestPattern(QStringLiteral("j"));
    c.is24 = patternUses24Hours(format);
    if (dateSetting(KRDefaultKeys::KRLogging).toInt() == 8)
        qDebug().noquote() << QStringLiteral("in24Mode: %1, format: %2, am: %3/pm: %4")
                                  .arg(int(c.is24))
                                  .arg(format, c.am, c.pm);
}

struct ClockValues {
    bool is24;
    QString am, pm, shortAM, shortPM;
};

// Returns copies made under the lock, so a caller can build its text unlocked while another thread
// resets the clock.
ClockValues clockValues()
{
    ClockCache& c = clockCache();
    std::lock_guard lock(c.mutex);
    if (!c.computed)
        computeClock(c);
    return {c.is24, c.am, c.pm, c.shortAM, c.shortPM};
}

// ---- tables ----

constexpr int kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// Both sums are for a common year. For March, 59 days before, 31 in the month and 275 after make
// 365.
constexpr int kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
constexpr int kDaysAfterMonth[12] = {334, 306, 275, 245, 214, 184, 153, 122, 92, 61, 31, 0};

bool validMonth(int month) { return month >= 1 && month <= 12; }

// Checks the count and then each value, in any order. Repeated days are not looked for, so the
// list must hold distinct ones. With weekendOnly set, low and high are ignored.
template <typename List, typename ToInt>
bool isWeekdayList(const List& days, qsizetype count, int low, int high, bool weekendOnly, ToInt toInt)
{
    if (days.size() != count)
        return false;
    for (const auto& d : days) {
        const int w = toInt(d);
        if (weekendOnly ? !isWeekendDay(w) : (w < low || w > high))
            return false;
    }
    return true;
}

int intOf(int v) { return v; }
int variantInt(const QVariant& v) { return v.toInt(); }

// A setting may hold a date-time or a number of seconds; anything missing or unreadable becomes 0.
TimeValue timeValueOfSetting(const QVariant& v)
{
    if (!v.isValid())
        return 0.0;
    if (v.metaType().id() == QMetaType::QDateTime)
        return platform::fromQDateTime(v.toDateTime());
    bool ok = false;
    const double d = v.toDouble(&ok);
    return ok ? d : 0.0;
}

// ---- day bounds ----

enum class DayBound { start, midday, end };

// The bound from the display zone's table; false where the table can't answer.
bool dayBoundWithTable(const ZoneTable& table, TimeValue t, DayBound which, TimeValue* bound)
{
    using Pick = ZoneTable::Pick;
    const double instant = std::floor(platform::toUDate(t));
    if (!table.covers(instant))
        return false;
    const double day = table.readingAt(instant).day;
    // The end of a day is its last whole second, 23:59:59, not the next midnight.
    const double seconds = which == DayBound::start ? 0 : which == DayBound::midday ? 12 * 3600 : kSecondsPerDay - 1;
    double utc = 0;
    // Where the wall time occurs twice, start and midday take the first pass and end takes the
    // second, as computeDayBound does, so that the bounds enclose the whole day.
    if (!table.instantOfLocal(day * ZoneTable::kMillisPerDay + seconds * 1000.0, Pick::former,
                              which == DayBound::end ? Pick::latter : Pick::former, &utc))
        return false;
    *bound = platform::fromUDate(utc);
    return true;
}

TimeValue computeDayBound(const icu::TimeZone& zone, TimeValue t, DayBound which)
{
    // The date is the one the display zone shows for t; `zone` decides only at which instant that
    // date's wall time falls.
    const DayFields f = cachedFields(t);
    switch (which) {
    case DayBound::start:
        return timeFromFieldsInZone(zone, f.year, f.month, f.day, 0, 0, 0);
    case DayBound::midday:
        return timeFromFieldsInZone(zone, f.year, f.month, f.day, 12, 0, 0);
    case DayBound::end:
        break;
    }
    return timeFromFieldsInZone(zone, f.year, f.month, f.day, 23, 59, 59, RepeatedTime::later);
}

// A day's bound costs a full calendar computation, and lists and month views ask for the same
// few days thousands of times. Bounds in the display zone are kept per thread by day number; the
// day number is read the way the field calendar reads it (its zone's offset), so a hit gives what
// the computation would. A change of the display zone or the default zone starts afresh. Slots
// cover more than a year of days: a month view's tasks come in store order over many months, and
// a smaller table would drop each day before it is asked again.
struct DayBoundsCache {
    static constexpr size_t kSlots = 512;
    struct Slot {
        int64_t day = 0;
        // Tells an empty slot from one that holds day 0, which is 1970-01-01.
        bool used = false;
        std::array<TimeValue, 3> bounds{};
        std::array<bool, 3> known{};
    };
    const icu::TimeZone* zone = nullptr;
    quint64 generation = 0;
    std::array<Slot, kSlots> entries{};
};

// Tries the zone table first, then the per-thread cache, then the full computation. Zones other
// than the display zone object are computed each time, because the cache holds bounds for one
// zone.
TimeValue dayBound(const icu::TimeZone& zone, TimeValue t, DayBound which)
{
    TimeValue bound = 0;
    if (const ZoneTable* table = displayTable(zone); table && dayBoundWithTable(*table, t, which, &bound))
        return bound;
    if (&zone != &defaultTimeZone())
        return computeDayBound(zone, t, which);
    icu::Calendar& fieldCalendar = CalendarCache::halvard_currentCalendarCache();
    const double udate = std::floor(platform::toUDate(t));
    int32_t raw = 0, dst = 0;
    UErrorCode ec = U_ZERO_ERROR;
    fieldCalendar.getTimeZone().getOffset(udate, false, raw, dst, ec);
    const double dayNumber = std::floor((udate + raw + dst) / (kSecondsPerDay * 1000.0));
    // Written as a negated comparison so that NaN, which fails every comparison, also takes this
    // way out before the cast to an integer.
    if (U_FAILURE(ec) || !(std::fabs(dayNumber) < 1.0e8)) // far or invalid times are not kept
        return computeDayBound(zone, t, which);

    thread_local DayBoundsCache cache;
    const quint64 generation = icu_support::defaultTimeZoneGeneration();
    // Either change makes all stored bounds wrong, so the whole table is emptied rather than
    // single slots.
    if (cache.zone != &zone || cache.generation != generation) {
        cache.entries = {};
        cache.zone = &zone;
        cache.generation = generation;
    }
    const auto day = static_cast<int64_t>(dayNumber);
    // The unsigned cast keeps the index in range for days before 1970: day -1 goes to slot 511.
    // Days 512 apart share a slot, so day 600 replaces day 88.
    DayBoundsCache::Slot& slot = cache.entries[static_cast<uint64_t>(day) % DayBoundsCache::kSlots];
    if (!slot.used || slot.day != day)
        slot = {day, true, {}, {}};
    const auto index = static_cast<size_t>(which);
    // Bounds are filled one at a time, so asking for the start of a day doesn't pay for its midday
    // and end.
    if (!slot.known[index]) {
        slot.bounds[index] = computeDayBound(zone, t, which);
        slot.known[index] = true;
    }
    return slot.bounds[index];
}

} // namespace

// ---- time zone and calendars ----

QString systemTimeZoneId() { return g_systemZone; }

// Changes the process default only. The display zone pointer follows when publishDisplayZone runs,
// which both callers in this file do next under the same lock.
void applyTimeZoneSetting()
{
    const QString name = dateSetting(KRDefaultKeys::KRTimeZoneSupport).toString();
    if (!name.isEmpty()) {
        icu_support::setDefaultTimeZone(name); // an unknown name changes nothing
        return;
    }
    icu_support::setDefaultTimeZone(systemTimeZoneId());
}

const icu::TimeZone& defaultTimeZone()
{
    DisplayZone& d = displayZone();
    if (const icu::TimeZone* z = d.zone.load(std::memory_order_acquire))
        return *z;
    std::lock_guard lock(d.mutex);
    // Checked again under the lock, since another thread may have installed the zone while this
    // one waited.
    if (const icu::TimeZone* z = d.zone.load(std::memory_order_acquire))
        return *z;
    // The mutex is held and is not recursive, so nothing reached from here may call
    // defaultTimeZone() before the zone is published.
    applyTimeZoneSetting();
    return publishDisplayZone(d);
}

// References to the former zone stay valid, but its address no longer marks the display zone, so
// arithmetic on them leaves the fast path. Callers should fetch the zone again.
const icu::TimeZone& resetDefaultTimeZone()
{
    DisplayZone& d = displayZone();
    // Held while resetIn24Mode takes the clock mutex. Code that holds the clock mutex must
    // therefore not wait for this one, or the two could deadlock.
    std::lock_guard lock(d.mutex);
    applyTimeZoneSetting();
    const icu::TimeZone& z = publishDisplayZone(d);
    // The clock mode follows after the zone, so its verbose line and symbols see the new setup.
    resetIn24Mode();
    return z;
}

// There is one such calendar per thread, moved to whichever zone is asked for. A reference from an
// earlier call changes zone with it, so finish with one zone before requesting another, and set a
// time before reading fields.
icu::Calendar& calendarForTimeZone(const icu::TimeZone& zone)
{
    thread_local std::unique_ptr<icu::Calendar> cal; // this thread's "CorvaneCalendar"
    if (!cal) {
        cal = icu_support::createCalendar(&zone);
        prepareCalendar(*cal);
    } else if (!(cal->getTimeZone() == zone)) {
        cal->setTimeZone(zone);
    }
    return *cal;
}

// ---- calendar tables ----

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int month, bool leap)
{
    if (!validMonth(month))
        return 0;
    return kDaysInMonth[month - 1] + (leap && month == 2 ? 1 : 0);
}

int daysBeforeMonth(int month, bool leap)
{
    if (!validMonth(month))
        return 0;
    // The leap day comes before March and later months, so January and February are not adjusted.
    return kDaysBeforeMonth[month - 1] + (leap && month > 2 ? 1 : 0);
}

int daysAfterMonth(int month, bool leap)
{
    if (!validMonth(month))
        return 0;
    // The table counts the days after the month ends, so 29 February adds one for January alone.
    return kDaysAfterMonth[month - 1] + (leap && month == 1 ? 1 : 0);
}

// ---- weekdays and weeks ----

int weekdayForTime(TimeValue t) { return cachedFields(t).weekday; }

int weekdayForTimeInTimeZone(const icu::TimeZone& zone, TimeValue t) { return fieldsInZone(zone, t).weekday; }

int nextWeekday(int weekday) { return weekday == 7 ? 1 : weekday + 1; }
int previousWeekday(int weekday) { return weekday == 1 ? 7 : weekday - 1; }
bool isWeekendTime(TimeValue t) { return isWeekendDay(weekdayForTime(t)); }
bool isWeekendDay(int weekday) { return weekday == 1 || weekday == 7; }
bool isWorkWeekday(int weekday) { return weekday >= 2 && weekday <= 6; }
bool isValidWeekday(int weekday) { return weekday >= 1 && weekday <= 7; }

bool isWeekendDayList(const QList<int>& days) { return isWeekdayList(days, 2, 1, 7, true, intOf); }
bool isWorkWeekdayList(const QList<int>& days) { return isWeekdayList(days, 5, 2, 6, false, intOf); }
bool isAllWeekdaysList(const QList<int>& days) { return isWeekdayList(days, 7, 1, 7, false, intOf); }
bool isWeekendDayList(const QVariantList& days) { return isWeekdayList(days, 2, 1, 7, true, variantInt); }
bool isWorkWeekdayList(const QVariantList& days) { return isWeekdayList(days, 5, 2, 6, false, variantInt); }
bool isAllWeekdaysList(const QVariantList& days) { return isWeekdayList(days, 7, 1, 7, false, variantInt); }

// Steps back to the latest first weekday on or before t and keeps the time of day. A first weekday
// of 0 means today's weekday, giving weeks that begin on the current day of the week.
TimeValue startOfWeekForTime(int firstWeekday, TimeValue t)
{
    if (firstWeekday == 0)
        firstWeekday = weekdayForTime(platform::currentTime());
    // Kept within 0-6 days back even for an out-of-range first weekday.
    const int d = ((weekdayForTime(t) - firstWeekday) % 7 + 7) % 7;
    if (d == 0)
        return t;
    addDaysToTime(&t, -d);
    return t;
}

TimeValue startOfSundayWeekForTime(TimeValue t) { return startOfWeekForTime(1, t); }

// Every weekday occurs four times in 28 days, so the weekdays of the days beyond the 28th are
// those with a fifth. They run from the weekday of the first to that of the last.
int occurrencesOfWeekdayInMonth(TimeValue t)
{
    const DayFields f = cachedFields(t);
    const icu::TimeZone& zone = defaultTimeZone();
    const int length = daysInMonth(f.month, isLeapYear(f.year));
    if (length == 28)
        return 4;
    // Midday keeps the weekday clear of clock changes around midnight.
    const TimeValue first = timeFromFieldsInZone(zone, f.year, f.month, 1, 12, 0, 0);
    const TimeValue last = timeFromFieldsInZone(zone, f.year, f.month, length, 12, 0, 0);
    const int w = f.weekday;
    const int wF = weekdayForTime(first);
    const int wL = weekdayForTime(last);
    if (wL >= wF)
        return (w >= wF && w <= wL) ? 5 : 4;
    // The run wraps past Saturday: a 31-day month that starts on Saturday (7) ends on Monday (2),
    // so Saturday, Sunday and Monday occur five times.
    return (w <= wL || w >= wF) ? 5 : 4;
}

int occurrencesOfWeekdayInMonthInTimeZone(const icu::TimeZone& zone, TimeValue t)
{
    Q_UNUSED(zone);
    return occurrencesOfWeekdayInMonth(t);
}

// Days 1 to 7 give 1 and day 8 gives 14 / 7 = 2, up to 5 for days 29 to 31.
int weekdayOrdinalInMonth(const icu::TimeZone& zone, TimeValue t) { return (fieldsInZone(zone, t).day + 6) / 7; }

// Around New Year the week can belong to the neighbouring year: 1 January 2021 gives 53.
int isoWeekNumberForTime(TimeValue t)
{
    icu::Calendar& cal = threadLocaleCalendar(true);
    UErrorCode ec = U_ZERO_ERROR;
    cal.setTime(std::floor(platform::toUDate(t)), ec);
    return cal.get(UCAL_WEEK_OF_YEAR, ec);
}

// ---- adding days ----

bool addDaysToTime(TimeValue* t, int days) { return addDaysToTimeInTimeZone(t, days, defaultTimeZone()); }

namespace {

// The calendar path below, answered from the zone's table; false where the table can't (the
// caller then asks the calendar). Every reading comes from the table, so the zone is not asked
// again per call.
bool addDaysWithTable(const ZoneTable& table, TimeValue* t, int days)
{
    using Pick = ZoneTable::Pick;
    // Only the difference between two whole-millisecond instants is added to *t at the end, so its
    // fraction is kept, and *t is unchanged when the table gives up.
    const double start = std::floor(platform::toUDate(*t));
    if (!table.covers(start))
        return false;
    const ZoneTable::Reading from = table.readingAt(start);
    // The target is a local reading: the date moved by whole days with the same wall-clock time,
    // whatever the length of the days between.
    const double target = (from.day + days) * ZoneTable::kMillisPerDay + from.millisOfDay;
    const Pick repeated = table.inSecondPassOfRepeat(platform::toUDate(*t)) ? Pick::latter : Pick::former;
    double end = 0;
    if (!table.instantOfLocal(target, Pick::former, repeated, &end))
        return false;
    if (days < 0) {
        const double targetDay = from.day + days;
        // A target in a skipped day resolves to the day after it, so going back from 2011-12-31 in
        // Apia would stay on the 31st. The second lookup lands before the gap instead.
        if (table.readingAt(end).day > targetDay && !table.instantOfLocal(target, Pick::latter, repeated, &end))
            return false;
    }
    *t += (end - start) / 1000.0;
    return true;
}

} // namespace

// Moves *t by calendar days at the same wall-clock time. Returns false and leaves *t alone for a
// null pointer, a non-finite time or a calendar error.
bool addDaysToTimeInTimeZone(TimeValue* t, int days, const icu::TimeZone& zone)
{
    if (!t || !std::isfinite(*t))
        return false;
    if (days == 0)
        return true; // also the second pass of a repeated hour stays where it is
    const ZoneTable* table = displayTable(zone);
    // Other zones may have a table found by name. The display zone is left out, since displayTable
    // has already asked for its table.
    if (!table && &zone != displayZone().zone.load(std::memory_order_acquire))
        table = ZoneTable::forNamedZone(zone);
    if (table && addDaysWithTable(*table, t, days))
        return true;
    icu::Calendar& cal = calendarForTimeZone(zone);
    // Calendars keep whole milliseconds; the fraction rides along unchanged.
    const UDate start = std::floor(platform::toUDate(*t));
    UErrorCode ec = U_ZERO_ERROR;
    cal.setTime(start, ec);
    const int32_t year = cal.get(UCAL_EXTENDED_YEAR, ec);
    const int32_t month = cal.get(UCAL_MONTH, ec);
    const int32_t day = cal.get(UCAL_DATE, ec);
    // The whole wall-clock time in one field, so no hour, minute or second has to be carried over
    // separately.
    const int32_t millisInDay = cal.get(UCAL_MILLISECONDS_IN_DAY, ec);
    if (U_FAILURE(ec))
        return false;
    // Count calendar dates, not 24-hour spans: where a zone skipped a whole day (Pacific/Apia,
    // 2011-12-30) the date after the gap is one day on, and weekdays stay right.
    // A time in the second pass of a repeated hour lands in the second pass where the target repeats too.
    const UCalendarWallTimeOption repeated =
        inSecondPassOfRepeatedTime(zone, *t) ? UCAL_WALLTIME_LAST : UCAL_WALLTIME_FIRST;
    auto resolve = [&](UCalendarWallTimeOption skipped, UDate* out) {
        cal.clear();
        cal.set(UCAL_EXTENDED_YEAR, year);
        cal.set(UCAL_MONTH, month);
        // May lie far outside the month; the lenient calendar rolls it over, so 30 January plus 5
        // is set as day 35 and becomes 4 February.
        cal.set(UCAL_DATE, day + days);
        cal.set(UCAL_MILLISECONDS_IN_DAY, millisInDay);
        cal.setSkippedWallTimeOption(skipped);
        cal.setRepeatedWallTimeOption(repeated);
        *out = cal.getTime(ec);
        // The calendar is shared by this thread's other callers, so the usual options are put back
        // even when getTime failed.
        cal.setSkippedWallTimeOption(UCAL_WALLTIME_LAST);
        cal.setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
    };
    UDate end = 0;
    resolve(UCAL_WALLTIME_LAST, &end);
    if (days < 0 && U_SUCCESS(ec)) {
        // Going back into a skipped day: land before the gap rather than after it.
        const int64_t targetDay = dayNumberForTime(zone, *t) + days;
        // A later day than the target means the calendar jumped over a skipped date, as in the
        // table path, so the fields are resolved again on the near side of the gap.
        if (dayNumberForTime(zone, platform::fromUDate(end)) > targetDay)
            resolve(UCAL_WALLTIME_FIRST, &end);
    }
    if (U_FAILURE(ec))
        return false;
    *t += (end - start) / 1000.0;
    return true;
}

// ---- adding months ----

namespace {

// The calendar's month addition (the day kept, or the month's last day where it has fewer; the
// wall-clock time kept), answered from the display zone's table.
bool addMonthsWithTable(const ZoneTable& table, TimeValue* t, int months)
{
    using Pick = ZoneTable::Pick;
    const double start = std::floor(platform::toUDate(*t));
    if (!table.covers(start))
        return false;
    const ZoneTable::Reading reading = table.readingAt(start);
    const date_civil::CivilDate from = date_civil::civilFromDays(static_cast<int64_t>(reading.day));
    // Months are counted in one running number: January 2024 is 24288, one month back is 24287,
    // which is year 2023 with remainder 11, so December.
    const int64_t monthIndex = from.year * 12 + (from.month - 1) + months;
    // Rounds down for negative counts too, which keeps the remainder within 0 to 11.
    const int64_t year = monthIndex >= 0 ? monthIndex / 12 : (monthIndex - 11) / 12;
    const int month = static_cast<int>(monthIndex - year * 12) + 1;
    // 31 January 2024 plus one month becomes 29 February. The lost days don't come back: one month
    // back from there is 29 January.
    const int lastDay = daysInMonth(month, isLeapYear(static_cast<int>(year)));
    const double target =
        static_cast<double>(date_civil::daysFromCivil(year, month, std::min(from.day, lastDay))) * ZoneTable::kMillisPerDay
        + reading.millisOfDay;
    double end = 0;
    if (!table.instantOfLocal(target, Pick::former, Pick::former, &end))
        return false;
    *t += (end - start) / 1000.0;
    return true;
}

} // namespace

// Works in the display zone, first by table and then by ICU's calendar. A false result leaves *t
// as it was.
bool addMonthsToTime(TimeValue* t, int months)
{
    if (!t || !std::isfinite(*t))
        return false;
    if (months == 0)
        return true;
    const icu::TimeZone& zone = defaultTimeZone();
    if (const ZoneTable* table = displayTable(zone); table && addMonthsWithTable(*table, t, months))
        return true;
    icu::Calendar& cal = calendarForTimeZone(zone);
    const UDate start = std::floor(platform::toUDate(*t));
    UErrorCode ec = U_ZERO_ERROR;
    cal.setTime(start, ec);
    cal.add(UCAL_MONTH, months, ec);
    const UDate end = cal.getTime(ec);
    if (U_FAILURE(ec))
        return false;
    *t += (end - start) / 1000.0;
    return true;
}

// A failed addition is not reported; the time comes back unchanged.
TimeValue timeByAddingMonths(TimeValue t, int months)
{
    addMonthsToTime(&t, months);
    return t;
}

TimeValue timeByAddingDays(TimeValue t, int days)
{
    if (days == 0)
        return t;
    addDaysToTime(&t, days);
    return t;
}

TimeValue timeByAddingDaysInTimeZone(TimeValue t, int days, const icu::TimeZone& zone)
{
    TimeValue copy = t;
    return addDaysToTimeInTimeZone(&copy, days, zone) ? copy : t;
}

// ---- bounds of days and months ----

TimeValue startOfDayForTime(const icu::TimeZone& zone, TimeValue t) { return dayBound(zone, t, DayBound::start); }

TimeValue middayForTime(const icu::TimeZone& zone, TimeValue t) { return dayBound(zone, t, DayBound::midday); }

TimeValue endOfDayForTime(const icu::TimeZone& zone, TimeValue t) { return dayBound(zone, t, DayBound::end); }

TimeValue firstDayOfMonthForTime(const icu::TimeZone& zone, TimeValue t)
{
    const DayFields f = cachedFields(t);
    return timeFromFieldsInZone(zone, f.year, f.month, 1, 0, 0, 0);
}

// The midnight that begins the month's last day, not the end of the month.
TimeValue lastDayOfMonthForTime(const icu::TimeZone& zone, TimeValue t)
{
    const DayFields f = cachedFields(t);
    return timeFromFieldsInZone(zone, f.year, f.month, daysInMonth(f.month, isLeapYear(f.year)), 0, 0, 0);
}

TimeValue timeCombiningDateAndTimeOfDay(const icu::TimeZone& zone, TimeValue date, TimeValue timeOfDay)
{
    icu::Calendar& cal = calendarForTimeZone(zone);
    // Both readings are copied out of the same calendar before timeFromFields clears it. Fractions
    // of a second are dropped.
    const DayFields d = fieldsOf(cal, date);
    const DayFields h = fieldsOf(cal, timeOfDay);
    return timeFromFields(cal, d.year, d.month, d.day, h.hour, h.minute, h.second);
}

// Another day than today starts at 08:00. Today, or no date at all, gets the next full hour: at
// 14:20 that is 14:00 plus 3600 seconds, 15:00, and after 23:00 it is normally midnight of the
// next day.
TimeValue defaultStartTimeForDay(const icu::TimeZone& zone, TimeValue t)
{
    const TimeValue now = platform::currentTime();
    const icu::TimeZone& display = defaultTimeZone();
    const bool noDate = platform::isNoDate(t);
    if (!noDate && dayNumberForTime(display, t) != dayNumberForTime(display, now)) {
        const DayFields f = cachedFields(t);
        return timeFromFieldsInZone(zone, f.year, f.month, f.day, 8, 0, 0);
    }
    const DayFields f = cachedFields(noDate ? now : t);
    const int hour = noDate ? f.hour : fieldsInZone(display, now).hour;
    return timeFromFieldsInZone(zone, f.year, f.month, f.day, hour, 0, 0) + 3600.0;
}

DisplayDayRange displayDayRangeForTime(TimeValue t)
{
    thread_local const icu::TimeZone* zone = nullptr;
    thread_local quint64 generation = 0;
    thread_local DisplayDayRange last;
    const icu::TimeZone& current = defaultTimeZone();
    const quint64 currentGeneration = icu_support::defaultTimeZoneGeneration();
    // Keeps the last range per thread, so a run of times within one day costs a single
    // computation. The generation check catches a change of the default zone.
    if (zone == &current && generation == currentGeneration && last.contains(t))
        return last;
    if (!std::isfinite(t) || !(std::fabs(t) < 1.0e13))
        return {};
    DisplayDayRange range;
    range.start = startOfDayForTime(current, t);
    // Past a 23- or 25-hour day, inside the next one; after a skipped date, the date after it.
    range.next = startOfDayForTime(current, range.start + 1.5 * kSecondsPerDay);
    // A range that doesn't hold its own time would mislead callers, so an empty one is returned
    // and the stored range is left alone.
    if (!range.contains(t))
        return {};
    zone = &current;
    generation = currentGeneration;
    last = range;
    return range;
}

// ---- day numbers and comparisons ----

double timeZoneOffsetAt(const icu::TimeZone& zone, TimeValue t)
{
    const double udate = platform::toUDate(t);
    if (const ZoneTable* table = displayTable(zone); table && table->covers(udate))
        return table->offsetAt(udate) / 1000.0;
    int32_t raw = 0, dst = 0;
    UErrorCode ec = U_ZERO_ERROR;
    zone.getOffset(udate, false, raw, dst, ec);
    return U_FAILURE(ec) ? 0.0 : (raw + dst) / 1000.0;
}

// Counts local days from the zero of TimeValue, not from 1970, so these numbers must not be mixed
// with those of the day bounds cache. Rounding down puts the second before day 0 into day -1. NaN
// and huge values give 0.
int64_t dayNumberForTime(const icu::TimeZone& zone, TimeValue t)
{
    const double days = std::floor((t + timeZoneOffsetAt(zone, t)) / kSecondsPerDay);
    // Out-of-range input must not turn into undefined behaviour.
    if (!(days > -9.0e15 && days < 9.0e15))
        return 0;
    return static_cast<int64_t>(days);
}

// Positive when a is the later day. Dates are counted, not hours: 00:01 against 23:59 of the
// evening before is 1.
int64_t daysBetweenTimes(const icu::TimeZone& zone, TimeValue a, TimeValue b)
{
    return dayNumberForTime(zone, a) - dayNumberForTime(zone, b);
}

bool isSameDayInTimeZone(const icu::TimeZone& zone, TimeValue a, TimeValue b)
{
    return dayNumberForTime(zone, a) == dayNumberForTime(zone, b);
}

bool isSameDayInDefaultTimeZone(TimeValue a, TimeValue b) { return isSameDayInTimeZone(defaultTimeZone(), a, b); }

// A missing date sorts before every real one, and two missing dates are equal.
int compareDays(TimeValue a, TimeValue b)
{
    if (platform::isNoDate(a))
        return platform::isNoDate(b) ? 0 : -1;
    if (platform::isNoDate(b))
        return 1;
    const icu::TimeZone& zone = defaultTimeZone();
    const int64_t da = dayNumberForTime(zone, a);
    const int64_t db = dayNumberForTime(zone, b);
    return da < db ? -1 : (da > db ? 1 : 0);
}

bool timesAreEqual(TimeValue a, TimeValue b) { return std::fabs(a - b) < 1.0; }

// ---- zone conversions ----

TimeValue floatingTimeFromTime(TimeValue t)
{
    if (platform::isNoDate(t))
        return t;
    return t + timeZoneOffsetAt(defaultTimeZone(), t);
}

TimeValue timeFromFloatingTime(TimeValue t)
{
    if (platform::isNoDate(t))
        return t;
    const icu::TimeZone& zone = defaultTimeZone();
    // The first offset is looked up at the wall reading itself, which can lie across a change.
    // Berlin, 01:30 on the spring change day: 01:30 UTC already has +2, giving 23:30 UTC; the
    // offset there is +1, so the result is 00:30 UTC, which is right.
    const TimeValue u = t - timeZoneOffsetAt(zone, t);
    return t - timeZoneOffsetAt(zone, u);
}

// The result shows in the display zone the wall time that t has in the source zone: from a source
// at +9 to a display at +1, eight hours are added. Both offsets are taken at t.
TimeValue timeShiftedBetweenTimeZones(const icu::TimeZone& display, const icu::TimeZone& source, TimeValue t)
{
    if (&display == &source)
        return t;
    return t + timeZoneOffsetAt(source, t) - timeZoneOffsetAt(display, t);
}

double daylightSavingOffsetChange(const icu::TimeZone& zone, TimeValue from, TimeValue to)
{
    return daylightOffsetAt(zone, to) - daylightOffsetAt(zone, from);
}

// Drops the fraction towards zero. NaN and values too large for the integer give 0 instead of an
// undefined cast.
int64_t unixTimeFromTime(TimeValue t)
{
    const double s = std::trunc(t + platform::kTimeIntervalSince1970);
    if (!(s > -9.0e18 && s < 9.0e18))
        return 0;
    return static_cast<int64_t>(s);
}

TimeValue timeFromUnixTime(int64_t unixSeconds)
{
    return static_cast<double>(unixSeconds) - platform::kTimeIntervalSince1970;
}

// ---- clock and text ----

bool in24Mode() { return clockValues().is24; }

bool resetIn24Mode()
{
    ClockCache& c = clockCache();
    std::lock_guard lock(c.mutex);
    // Cleared and recomputed under one lock, so no reader meets a half-filled cache.
    c.computed = false;
    computeClock(c);
    return c.is24;
}

QString shortAMSymbol() { return clockValues().shortAM; }
QString shortPMSymbol() { return clockValues().shortPM; }

QString stringFromTimeWithFormatter(const DateFormatter* formatter, TimeValue t)
{
    if (!formatter || platform::isNoDate(t))
        return QString();
    QString text = formatter->stringFromTime(t);
    const ClockValues c = clockValues();
    // On a 12-hour clock the locale's day-period words are shortened wherever they occur in the
    // text: "3:05 PM" becomes "3:05 p".
    if (!c.is24) {
        if (!c.am.isEmpty())
            text.replace(c.am, c.shortAM);
        if (!c.pm.isEmpty())
            text.replace(c.pm, c.shortPM);
    }
    return text;
}

// Leaves out zero minutes: 15:00 is "3p", or "15" on a 24-hour clock, and 15:05 is "3:05p".
// Midnight shows as 12 with the morning symbol. A null zone means the display zone.
QString shortTimeString(const icu::TimeZone* zone, TimeValue t)
{
    if (platform::isNoDate(t))
        return QString();
    const DayFields f = fieldsInZone(zone ? *zone : defaultTimeZone(), t);
    long hour = f.hour == 24 ? 0 : f.hour;
    const long minute = f.minute;
    const ClockValues c = clockValues();
    if (c.is24) {
        return minute == 0 ? QString::number(hour)
                           : QStringLiteral("%1:%2").arg(hour).arg(minute, 2, 10, QLatin1Char('0'));
    }
    const QString suffix = hour > 11 ? c.shortPM : c.shortAM;
    if (hour > 12)
        hour -= 12;
    else if (hour == 0)
        hour = 12;
    return minute == 0 ? QString::number(hour) + suffix
                       : QStringLiteral("%1:%2").arg(hour).arg(minute, 2, 10, QLatin1Char('0')) + suffix;
}

// Lists days, hours and minutes, leaving out units whose count is zero. Lengths under 59 seconds,
// negative ones included, give an empty text unless exactly zero.
QString durationString(double seconds)
{
    using platform::strings::localizedString;
    if (seconds == 0.0)
        return localizedString(QStringLiteral("Zero Duration"));
    if (!(std::fabs(seconds) < 1.0e15)) // not a duration anyone shows; also keeps the counts in range
        return QString();
    QString text;
    // The extra second rounds up spans that stop at the last second: 86399 seconds, from 00:00:00
    // to 23:59:59, reads "1 day", and 5400 still reads "1 hour 30 mins".
    double s = seconds + 1.0;
    auto append = [&](double unit, const char* one, const char* many) {
        if (s < unit)
            return;
        const qint64 n = static_cast<qint64>(s / unit);
        if (!text.isEmpty())
            text += QLatin1Char(' ');
        text += QStringLiteral("%1 %2").arg(n).arg(localizedString(QLatin1String(n == 1 ? one : many)));
        s -= static_cast<double>(n) * unit;
    };
    append(86400.0, "day", "days");
    append(3600.0, "hour", "hours");
    append(60.0, "min", "mins");
    return text;
}

// Widens a range so that it doesn't cut a composed character: for "e" followed by a combining
// accent, start 1 and length 1 give {0, 2}. A range outside the string yields the whole string.
CharacterRange rangeOfComposedCharacters(const QString& s, qsizetype start, qsizetype length)
{
    const qsizetype size = s.size();
    if (start >= size || !rangeFitsIn(start, length, size))
        return {0, size};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    finder.setPosition(start);
    if (!finder.isAtBoundary())
        finder.toPreviousBoundary();
    const qsizetype begin = finder.position();
    if (length == 0)
        return {begin, 0};
    // Searching from the last unit inside the range finds the end of the character that holds it,
    // even when the range already ends on a boundary.
    finder.setPosition(start + length - 1);
    qsizetype end = finder.toNextBoundary();
    if (end < 0)
        end = size;
    return {begin, end - begin};
}

// ---- work hours ----

void workHoursForTime(TimeValue t, TimeValue* start, TimeValue* end)
{
    // The dictionaries are keyed "0" for Sunday to "6" for Saturday, one less than ICU's weekday.
    // A day without an entry gives 0, and either output pointer may be null.
    const QString key = QString::number(weekdayForTime(t) - 1);
    if (start)
        *start = timeValueOfSetting(dateSetting(KRDefaultKeys::KRWorkHoursStartTimeDictionary).toMap().value(key));
    if (end)
        *end = timeValueOfSetting(dateSetting(KRDefaultKeys::KRWorkHoursEndTimeDictionary).toMap().value(key));
}
