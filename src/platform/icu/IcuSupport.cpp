#include "platform/icu/IcuSupport.h"

#include "platform/icu/LocaleData.h"
#include "platform/icu/SystemTimeZones.h"

#include <QByteArray>
#include <QTimeZone>
#include <QtGlobal>
#include <atomic>
#include <ctime>
#include <mutex>

#include <unicode/dtptngen.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>

namespace platform::icu_support {

namespace {
std::atomic<quint64> g_generation{1};
std::mutex g_zoneMutex;             // guards ICU's default zone and TZ
bool g_defaultFromSystem = false;   // ICU's default carries the system's rules; guarded by g_zoneMutex

// Offset identifiers ("GMT+05:00", "UTC-3") keep ICU's reading: the system's "GMT+5" file counts
// the other way round (POSIX signs).
bool isOffsetId(const QString& id)
{
    return id.size() > 3 && (id.startsWith(QLatin1String("GMT")) || id.startsWith(QLatin1String("UTC")))
        && (id[3] == QLatin1Char('+') || id[3] == QLatin1Char('-'));
}

// Until someone chooses a zone, ICU's default is the host zone with ICU's own rules: swap in the
// same zone built from the system's rules. Caller holds g_zoneMutex.
void useSystemRulesForDefault()
{
    if (g_defaultFromSystem)
        return;
    g_defaultFromSystem = true;
    std::unique_ptr<icu::TimeZone> current(icu::TimeZone::createDefault());
    icu::UnicodeString id;
    current->getID(id);
    if (auto zone = createSystemTimeZone(fromUnicode(id)))
        icu::TimeZone::adoptDefault(zone.release());
}
} // namespace

QString fromUnicode(const icu::UnicodeString& s)
{
    return QString(reinterpret_cast<const QChar*>(s.getBuffer()), s.length());
}

icu::UnicodeString toUnicode(const QString& s)
{
    return icu::UnicodeString(reinterpret_cast<const UChar*>(s.utf16()), static_cast<int32_t>(s.size()));
}

std::unique_ptr<icu::TimeZone> createTimeZone(const QString& zoneId)
{
    if (zoneId.isEmpty())
        return nullptr;
    if (!isOffsetId(zoneId)) {
        if (auto zone = createSystemTimeZone(zoneId))
            return zone;
    }
    // Offset identifiers, and names the system doesn't have, as ICU reads them.
    std::unique_ptr<icu::TimeZone> tz(icu::TimeZone::createTimeZone(toUnicode(zoneId)));
    icu::UnicodeString id;
    tz->getID(id);
    // ICU answers unknown identifiers with the "Etc/Unknown" zone rather than failing.
    if (*tz == icu::TimeZone::getUnknown() || id == UNICODE_STRING_SIMPLE("Etc/Unknown"))
        return nullptr;
    return tz;
}

bool setDefaultTimeZone(const QString& zoneId)
{
    auto tz = createTimeZone(zoneId);
    if (!tz)
        return false;
    std::lock_guard lock(g_zoneMutex);
    g_defaultFromSystem = true;
    icu::TimeZone::adoptDefault(tz.release());
    // Qt and the C library read TZ; keep all three in step so every local-zone query agrees.
    qputenv("TZ", zoneId.toUtf8());
    ::tzset();
    g_generation.fetch_add(1);
    return true;
}

QString defaultTimeZoneId()
{
    // Asked for every item shown: the identifier is kept until the default zone changes.
    static QString cachedId;         // guarded by g_zoneMutex
    static quint64 cachedGeneration; // guarded by g_zoneMutex; 0: nothing kept
    std::lock_guard lock(g_zoneMutex);
    useSystemRulesForDefault();
    const quint64 gen = g_generation.load();
    if (cachedGeneration != gen) {
        std::unique_ptr<icu::TimeZone> tz(icu::TimeZone::createDefault());
        icu::UnicodeString id;
        tz->getID(id);
        cachedId = fromUnicode(id);
        cachedGeneration = gen;
    }
    return cachedId;
}

quint64 defaultTimeZoneGeneration() { return g_generation.load(); }

std::unique_ptr<icu::TimeZone> createDefaultTimeZone()
{
    std::lock_guard lock(g_zoneMutex);
    useSystemRulesForDefault();
    return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createDefault());
}

std::unique_ptr<icu::Calendar> createCalendar(const icu::TimeZone* zone, const QString& locale)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::TimeZone> tz(zone ? zone->clone() : createDefaultTimeZone().release());
    auto cal = std::make_unique<icu::GregorianCalendar>(tz.release(), localeFor(locale), status);
    if (U_FAILURE(status))
        return nullptr;
    return cal;
}

icu::Calendar& threadCalendar()
{
    struct Slot {
        std::unique_ptr<icu::Calendar> cal;
        quint64 generation = 0;
        UCalendarDaysOfWeek firstDay = UCAL_SUNDAY;
        uint8_t minimalDays = 1;
    };
    thread_local Slot slot;
    const quint64 gen = g_generation.load();
    if (!slot.cal || slot.generation != gen) {
        slot.cal = createCalendar();
        slot.generation = gen;
        UErrorCode status = U_ZERO_ERROR;
        slot.firstDay = slot.cal->getFirstDayOfWeek(status);
        slot.minimalDays = slot.cal->getMinimalDaysInFirstWeek();
    }
    slot.cal->setFirstDayOfWeek(slot.firstDay);
    slot.cal->setMinimalDaysInFirstWeek(slot.minimalDays);
    slot.cal->setLenient(true);
    return *slot.cal;
}

std::unique_ptr<icu::SimpleDateFormat> createDateFormat(const QString& pattern, const QString& locale,
                                                        const icu::TimeZone* zone)
{
    UErrorCode status = U_ZERO_ERROR;
    auto fmt = std::make_unique<icu::SimpleDateFormat>(toUnicode(pattern), localeFor(locale), status);
    if (U_FAILURE(status))
        return nullptr;
    std::unique_ptr<icu::Calendar> cal = createCalendar(zone, locale);
    if (cal)
        fmt->adoptCalendar(cal.release());
    return fmt;
}

QString bestPattern(const QString& skeleton, const QString& locale)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> gen(
        icu::DateTimePatternGenerator::createInstance(localeFor(locale), status));
    if (U_FAILURE(status))
        return skeleton;
    icu::UnicodeString p = gen->getBestPattern(toUnicode(skeleton), status);
    return U_FAILURE(status) ? skeleton : fromUnicode(p);
}

QString format(icu::DateFormat& fmt, TimeValue t)
{
    icu::UnicodeString out;
    fmt.format(toUDate(t), out);
    return fromUnicode(out);
}

QString formatTime(TimeValue t, const QString& pattern, const QString& locale, const icu::TimeZone* zone)
{
    auto fmt = createDateFormat(pattern, locale, zone);
    return fmt ? format(*fmt, t) : QString();
}

int defaultZoneOffsetAt(TimeValue t)
{
    icu::Calendar& cal = threadCalendar();
    int32_t raw = 0, dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    cal.getTimeZone().getOffset(toUDate(t), false, raw, dst, status);
    return U_FAILURE(status) ? 0 : (raw + dst) / 1000;
}

} // namespace platform::icu_support
