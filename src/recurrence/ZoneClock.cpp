/*
 * Converts between instants and the wall clock of one zone, so that a recurring series can step in
 * local days and seconds. Clocks are looked up by zone id or by a calendar file's own zone text
 * and kept per thread; the references handed out stay valid for that thread's life. The two
 * functions at the end deal with a series start that falls in an hour the zone skipped: one
 * decides whether its wall-clock text must be kept, the other reads that text back and checks it
 * against the start.
 */
#include "recurrence/ZoneClock.h"

#include "common/date/DateFunctions.h"
#include "platform/icu/IcuSupport.h"
#include "recurrence/RecurrenceRuleProtocols.h"

#include <unicode/basictz.h>
#include <unicode/timezone.h>
#include <unicode/ucal.h>
#include <unicode/vtzone.h>

#include <cmath>
#include <optional>
#include <unordered_map>

namespace krrecurrence {

// Gives 0 for a month outside 1 to 12, so a day check against the result fails for every day from
// 1 on.
int daysInMonthOf(int year, int month)
{
    static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    // 2000 and 2024 are leap years; 1900 is not, as it divides by 100 but not by 400.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : lengths[month - 1];
}

ZoneClock::ZoneClock(std::unique_ptr<icu::TimeZone> zone) : m_zone(std::move(zone))
{
    // Points into m_zone and owns nothing; null when the zone is of another kind, and fromLocal()
    // then takes its plainer path.
    m_basic = dynamic_cast<const icu::BasicTimeZone*>(m_zone.get());
}

ZoneClock::~ZoneClock() = default;

const ZoneClock& ZoneClock::forZoneId(const QString& zoneId)
{
    thread_local std::unordered_map<std::u16string, std::unique_ptr<ZoneClock>> clocks;
    // An empty id is turned into the default zone's id on each call, so a changed default zone
    // leads to another clock, not to the old one.
    icu::UnicodeString id;
    if (zoneId.isEmpty())
        defaultTimeZone().getID(id);
    else
        id = icu::UnicodeString(reinterpret_cast<const char16_t*>(zoneId.utf16()), int32_t(zoneId.size()));
    std::u16string key(id.getBuffer(), size_t(id.length()));
    auto it = clocks.find(key);
    if (it != clocks.end())
        return *it->second;
    // The system's rules, as every other zone of the program.
    std::unique_ptr<icu::TimeZone> zone = platform::icu_support::createTimeZone(QString::fromUtf16(key.data(), qsizetype(key.size())));
    // Cloned because the clock owns and deletes its zone, while the default zone belongs to
    // someone else.
    if (!zone || *zone == icu::TimeZone::getUnknown())
        zone.reset(defaultTimeZone().clone());
    auto clock = std::make_unique<ZoneClock>(std::move(zone));
    return *clocks.emplace(std::move(key), std::move(clock)).first->second;
}

const ZoneClock& ZoneClock::forZone(const QString& zoneId, const QString& zoneRules)
{
    if (zoneRules.isEmpty())
        return forZoneId(zoneId);
    // Kept for the thread's life, as the named clocks are: a store holds a handful of such zones,
    // one per zone text its files defined.
    thread_local std::unordered_map<std::u16string, std::unique_ptr<ZoneClock>> clocks;
    std::u16string key(reinterpret_cast<const char16_t*>(zoneRules.utf16()), size_t(zoneRules.size()));
    if (auto it = clocks.find(key); it != clocks.end())
        return it->second ? *it->second : forZoneId(zoneId);
    UErrorCode ec = U_ZERO_ERROR;
    std::unique_ptr<icu::TimeZone> zone(icu::VTimeZone::createVTimeZone(platform::icu_support::toUnicode(zoneRules), ec));
    if (U_FAILURE(ec))
        zone.reset();
    // The slot is made even when the text gave no zone. An empty slot marks the text as
    // unreadable, so it is parsed once per thread; the fallback is looked up on each call because
    // it depends on zoneId.
    auto& slot = clocks[std::move(key)];
    if (zone)
        slot = std::make_unique<ZoneClock>(std::move(zone));
    return slot ? *slot : forZoneId(zoneId);
}

const ZoneClock& clockOfRule(const RecurrenceRuleReadOnlyPropertiesProcotol& rule)
{
    return ZoneClock::forZone(rule.creationTimeZone(), rule.creationZoneRules());
}

LocalTime ZoneClock::toLocal(platform::TimeValue t) const
{
    int32_t raw = 0;
    int32_t dst = 0;
    UErrorCode ec = U_ZERO_ERROR;
    m_zone->getOffset(platform::toUDate(t), false, raw, dst, ec);
    const double local = platform::toUnixSeconds(t) + (U_SUCCESS(ec) ? (raw + dst) / 1000.0 : 0.0);
    // Floor, not truncation, keeps secondsOfDay at 0 or above before 1970: -3600 local seconds
    // give day -1 and 82800, which is 23:00.
    const double day = std::floor(local / 86400.0);
    return LocalTime{int64_t(day), local - day * 86400.0};
}

platform::TimeValue ZoneClock::fromLocal(int64_t day, double secondsOfDay) const
{
    const double localSeconds = double(day) * 86400.0 + secondsOfDay;
    int32_t raw = 0;
    int32_t dst = 0;
    UErrorCode ec = U_ZERO_ERROR;
    // For a skipped time the offset before the change applies. Where clocks go from 02:00 (+1 h)
    // to 03:00 (+2 h), 02:30 becomes 01:30 UTC, which toLocal() shows as 03:30.
    if (m_basic)
        m_basic->getOffsetFromLocal(localSeconds * 1000.0, UCAL_TZ_LOCAL_FORMER, UCAL_TZ_LOCAL_FORMER, raw, dst, ec);
    else
        m_zone->getOffset(localSeconds * 1000.0, true, raw, dst, ec);
    const double offset = U_SUCCESS(ec) ? (raw + dst) / 1000.0 : 0.0;
    return platform::fromUnixSeconds(localSeconds - offset);
}

namespace {

std::optional<LocalTime> parsedWallClock(const QString& text)
{
    // yyyyMMddTHHmmss
    if (text.size() != 15 || text.at(8) != u'T')
        return std::nullopt;
    bool ok[6] = {};
    const int year = text.mid(0, 4).toInt(&ok[0]);
    const int month = text.mid(4, 2).toInt(&ok[1]);
    const int day = text.mid(6, 2).toInt(&ok[2]);
    const int hour = text.mid(9, 2).toInt(&ok[3]);
    const int minute = text.mid(11, 2).toInt(&ok[4]);
    const int second = text.mid(13, 2).toInt(&ok[5]);
    for (bool b : ok)
        if (!b)
            return std::nullopt;
    // Second 60 passes, as a leap second may be written that way.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonthOf(year, month) || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    // "20240310T023000" gives day 19792 and 2 * 3600 + 30 * 60 = 9000 seconds.
    return LocalTime{daysFromCivil(year, month, day), double(hour * 3600 + minute * 60 + second)};
}

} // namespace

LocalTime seriesStartLocal(const ZoneClock& clock, const QString& startWallClock, platform::TimeValue start)
{
    const LocalTime at = clock.toLocal(start);
    if (startWallClock.isEmpty())
        return at;
    // A start moved since (or another zone) leaves the kept wall clock behind.
    const std::optional<LocalTime> kept = parsedWallClock(startWallClock);
    // The kept text counts only while it lies on the start's local day and converts to exactly
    // that instant. A kept 02:30 whose start now reads 03:30 passes in a zone that skipped 02:30;
    // once the start is moved, it fails and the start's own wall clock is used.
    if (!kept || kept->day != at.day || clock.fromLocal(kept->day, kept->secondsOfDay) != start)
        return at;
    return *kept;
}

QString skippedStartWallClock(const ZoneClock& clock, platform::TimeValue start, int year, int month, int day, int hour, int minute, int second)
{
    const QString text = QString::asprintf("%04d%02d%02dT%02d%02d%02d", year, month, day, hour, minute, second);
    const std::optional<LocalTime> wall = parsedWallClock(text);
    const LocalTime at = clock.toLocal(start);
    if (!wall || (wall->day == at.day && wall->secondsOfDay == at.secondsOfDay))
        return {};
    // Asks seriesStartLocal() itself whether it would accept the text, so nothing is kept that a
    // later reading would turn down.
    return seriesStartLocal(clock, text, start).secondsOfDay == wall->secondsOfDay ? text : QString();
}

} // namespace krrecurrence
