/*
 * Builds ICU date formatters from a numbered table of styles and patterns and keeps them per
 * thread for reuse. A request looks in the calling thread's storage, and on a miss choiceFor picks
 * the row, createFormat builds it for the current locale and a zone, and the result is stored
 * under a key that separates the kinds. Formatters keep the locale and zone they were built with,
 * so a change of either shows only after the storage is reset. Relative formatters shift the date
 * before formatting when the program's clock is set by hand.
 */
#include "common/date/DateFormatterCache.h"

#include "common/date/DateFunctions.h"
#include "common/date/DateInternal.h"
#include "common/date/DateSettings.h"
#include "common/settings/KRDefaultKeys.h"
#include "platform/icu/IcuSupport.h"
#include "platform/time/Clock.h"

#include <QDateTime>
#include <QtDebug>

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/calendar.h>

#include <memory>

namespace icu_support = platform::icu_support;
using platform::TimeValue;

namespace {

using EStyle = icu::DateFormat::EStyle;
constexpr EStyle kNone = icu::DateFormat::kNone;

enum class Kind { Foundation, CoreFoundation };

// How each type is built: by styles, or by a pattern (made on demand from the locale).
struct FormatChoice {
    // Stays false for a type without a row; callers then log a warning and store a formatter that
    // yields empty text.
    bool known = false;
    EStyle dateStyle = kNone;
    EStyle timeStyle = kNone;
    QString pattern; // empty: a style row
};

bool isSpaceToStrip(QChar c)
{
    // Newer locale data puts a narrow or non-breaking space before the day period.
    return c == QLatin1Char(' ') || c == QChar(0x202F) || c == QChar(0x00A0);
}

QString withoutSpaces(const QString& pattern)
{
    QString out;
    out.reserve(pattern.size());
    for (QChar c : pattern)
        if (!isSpaceToStrip(c))
            out += c;
    return out;
}

// Yields an empty string when the format is null or is not a SimpleDateFormat, since only that
// class exposes a pattern.
QString patternOf(const icu::DateFormat* format)
{
    const auto* simple = dynamic_cast<const icu::SimpleDateFormat*>(format);
    if (!simple)
        return QString();
    icu::UnicodeString p;
    simple->toPattern(p);
    return icu_support::fromUnicode(p);
}

QString stylePattern(EStyle dateStyle, EStyle timeStyle)
{
    std::unique_ptr<icu::DateFormat> f(
        icu::DateFormat::createDateTimeInstance(dateStyle, timeStyle, icu::Locale::getDefault()));
    return patternOf(f.get());
}

// Locale pattern for a template such as "EEE d MMM": the template's letters are the skeleton.
QString templatePattern(const QString& tmpl)
{
    // Separators are dropped because the locale supplies its own order and punctuation: "EEE d/MM"
    // is asked for as "EEEdMM".
    QString skeleton;
    for (QChar c : tmpl)
        if (c.isLetter())
            skeleton += c;
    return icu_support::bestPattern(skeleton);
}

FormatChoice choiceFor(uint32_t type, Kind kind)
{
    using DF = icu::DateFormat;
    FormatChoice s;
    s.known = true;
    switch (type) {
    case 1: s.dateStyle = DF::kFull; break;
    case 2: s.dateStyle = DF::kLong; break;
    case 3: s.dateStyle = DF::kShort; break;
    case 4: s.dateStyle = DF::kMedium; break;
    case 5: s.dateStyle = DF::kMedium; s.timeStyle = DF::kShort; break;
    case 6: s.dateStyle = DF::kShort; s.timeStyle = DF::kShort; break;
    case 7: s.timeStyle = DF::kShort; break;
    // The locale's short time with the spaces taken out, so "h:mm a" becomes "h:mma" and shows
    // 9:05AM.
    case 8: s.pattern = withoutSpaces(stylePattern(kNone, DF::kShort)); break;
    case 9: s.timeStyle = DF::kMedium; break;
    case 10: s.pattern = QStringLiteral("EEE"); break;
    case 11: s.pattern = QStringLiteral("MMM"); break;
    case 12: s.pattern = QStringLiteral("d MMM"); break;
    case 13: s.pattern = QStringLiteral("dd MMM"); break;
    case 14: s.pattern = QStringLiteral("d"); break;
    case 15: s.pattern = KRDateFormatterCacheController::EEE_MMM_d(); break;
    case 16: s.pattern = KRDateFormatterCacheController::EEE_MM_d(); break;
    case 17: s.pattern = KRDateFormatterCacheController::dayMonthString(); break;
    case 18:
        s.pattern = KRDateFormatterCacheController::dayMonthString() + QLatin1Char(' ')
            + KRDateFormatterCacheController::timeString();
        break;
    case 19: s.pattern = QStringLiteral("EEE ") + stylePattern(DF::kShort, kNone); break;
    case 20: s.pattern = QStringLiteral("MMMM yyyy"); break;
    case 21: s.pattern = QStringLiteral("d MMM yyyy"); break;
    case 22: s.pattern = QStringLiteral("yyyy"); break;
    default: s.known = false; break;
    }
    // These three rows exist for the other kind only; here they fall back to the unknown state, so
    // the caller warns about them as well.
    if (kind == Kind::Foundation && (type == 12 || type == 13 || type == 21))
        s = FormatChoice{};
    return s;
}

// A pattern takes precedence over styles. The result is null only when ICU fails to build the
// format; a choice with neither pattern nor style still gives a working format that prints
// nothing.
std::unique_ptr<icu::DateFormat> createFormat(const FormatChoice& choice, bool relative, const icu::TimeZone& zone)
{
    const icu::Locale& locale = icu::Locale::getDefault();
    std::unique_ptr<icu::DateFormat> format;
    if (!choice.pattern.isEmpty()) {
        UErrorCode ec = U_ZERO_ERROR;
        format = std::make_unique<icu::SimpleDateFormat>(icu_support::toUnicode(choice.pattern), locale, ec);
        if (U_FAILURE(ec))
            format.reset();
    } else if (choice.dateStyle != kNone || choice.timeStyle != kNone) {
        // Relative day names apply to the date part only.
        EStyle dateStyle = choice.dateStyle;
        // The relative flag is combined with the date style, so pattern rows and time-only rows
        // get no day names from it.
        if (relative && dateStyle != kNone)
            dateStyle = static_cast<EStyle>(dateStyle | icu::DateFormat::kRelative);
        format.reset(icu::DateFormat::createDateTimeInstance(dateStyle, choice.timeStyle, locale));
    } else {
        // No styles and no pattern: formats every date as an empty text.
        UErrorCode ec = U_ZERO_ERROR;
        format = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(), locale, ec);
        if (U_FAILURE(ec))
            format.reset();
    }
    if (format) {
        format->setTimeZone(zone);
        // Relative names stand alone in lists and headers: "Today", not "today".
        UErrorCode ec = U_ZERO_ERROR;
        if (relative)
            format->setContext(UDISPCTX_CAPITALIZATION_FOR_BEGINNING_OF_SENTENCE, ec);
    }
    return format;
}

bool loggingEnabled() { return dateSetting(KRDefaultKeys::KRLogging).toInt() != 0; }

// Resetting or ending the thread destroys its formatters, and with them every pointer handed out
// from this storage.
thread_local std::unique_ptr<KRDateFormatterCacheController::Storage> t_storage;

} // namespace

// ---- DateFormatter ----

DateFormatter::DateFormatter(std::unique_ptr<icu::DateFormat> format, bool relative)
    : m_format(std::move(format)), m_relative(relative)
{
}

DateFormatter::~DateFormatter() = default;

namespace {
// ICU names "today" and its neighbours against the system's clock. When the program's clock is set
// elsewhere (tests), a date within a day of the program's today is moved by whole days so ICU sees
// the same distance from its own today; farther dates carry no relative name and stay as they are.
double relativeNamingDate(const icu::DateFormat& format, TimeValue t)
{
    const double udate = platform::toUDate(t);
    if (!platform::Clock::isSet())
        return udate;
    // A clone, because the lambda below keeps changing the time and the format's own calendar must
    // stay untouched. It also brings the format's zone, so days are counted where the text will be
    // shown.
    std::unique_ptr<icu::Calendar> cal(format.getCalendar()->clone());
    UErrorCode status = U_ZERO_ERROR;
    auto julianDay = [&](double when) {
        cal->setTime(when, status);
        return cal->get(UCAL_JULIAN_DAY, status);
    };
    const int day = julianDay(udate);
    // Example: the program's today is day 100, the date is day 101 and the system's today is day
    // 500. The distance is 1, so 500 + 1 - 101 = 400 days are added and the date lands on day 501,
    // the system's tomorrow.
    const int distance = day - julianDay(platform::toUDate(platform::Clock::now()));
    if (distance < -1 || distance > 1)
        return udate;
    const int systemToday = julianDay(icu::Calendar::getNow());
    cal->setTime(udate, status);
    // Adding calendar days rather than multiples of 24 hours keeps the wall-clock time, which may
    // be part of the text.
    cal->add(UCAL_DATE, systemToday + distance - day, status);
    const double moved = cal->getTime(status);
    return U_SUCCESS(status) ? moved : udate;
}
} // namespace

QString DateFormatter::stringFromTime(TimeValue t) const
{
    if (!m_format)
        return QString();
    icu::UnicodeString out;
    // The shift is limited to relative formatters; applied to a plain one it would print a
    // different date.
    m_format->format(m_relative ? relativeNamingDate(*m_format, t) : platform::toUDate(t), out);
    return icu_support::fromUnicode(out);
}

QString DateFormatter::pattern() const { return patternOf(m_format.get()); }

// ---- KRDateFormatterCacheController ----

KRDateFormatterCacheController::KRDateFormatterCacheController() { resetStorage(); }

KRDateFormatterCacheController& KRDateFormatterCacheController::sharedController()
{
    // Created once and not destroyed, so the reference stays usable during static teardown. The
    // constructor fills the storage of the first calling thread; other threads get theirs in
    // dateFormatterStorage().
    static auto* controller = new KRDateFormatterCacheController; // thread-safe first construction
    return *controller;
}

// Frees the old formatters at once, so pointers obtained earlier on this thread must be fetched
// again.
void KRDateFormatterCacheController::resetStorage() { t_storage = std::make_unique<Storage>(); }

KRDateFormatterCacheController::Storage& KRDateFormatterCacheController::dateFormatterStorage()
{
    if (!t_storage)
        resetStorage();
    return *t_storage;
}

// Looks up by the bare type number and builds on a miss. Unknown types are stored too, so their
// warning appears once per storage rather than on each request.
const DateFormatter* KRDateFormatterCacheController::formatterForType(uint32_t type)
{
    Storage& storage = dateFormatterStorage();
    if (auto it = storage.find(type); it != storage.end())
        return it->second.get();
    const FormatChoice choice = choiceFor(type, Kind::Foundation);
    if (!choice.known)
        qWarning().noquote() << QStringLiteral("NSFormatter Bad Type: %1").arg(type);
    auto format = createFormat(choice, false, date_detail::localZone());
    auto& slot = storage[type];
    // For an unknown type the format that createFormat made is dropped and the entry holds null,
    // which stringFromTime turns into empty text.
    slot = std::make_unique<DateFormatter>(choice.known ? std::move(format) : nullptr, false);
    return slot.get();
}

const DateFormatter* KRDateFormatterCacheController::CFFormatterForType(uint32_t type)
{
    return CFFormatterForType(type, false);
}

const DateFormatter* KRDateFormatterCacheController::CFFormatterForType(uint32_t type, bool usingRelativeDates)
{
    Storage& storage = dateFormatterStorage();
    // The table's types are small enough to keep the key ranges apart: type 5 is 1005 here, 1505
    // with relative names, and 5 for the other kind.
    const uint32_t key = type + 1000 + (usingRelativeDates ? 500 : 0);
    if (auto it = storage.find(key); it != storage.end())
        return it->second.get();
    const FormatChoice choice = choiceFor(type, Kind::CoreFoundation);
    if (!choice.known)
        qWarning().noquote() << QStringLiteral("CFFormatterForType Bad Type: %1").arg(type);
    auto format = createFormat(choice, usingRelativeDates, defaultTimeZone());
    // A failure is not stored, so the next request for this type tries again. Callers must accept
    // null here, unlike with formatterForType.
    if (!format) {
        qCritical().noquote() << QStringLiteral("Formatter was not created: %1").arg(type);
        return nullptr;
    }
    // Marks as relative only formats whose date part comes from a style. Pattern and time-only
    // rows print the real date, so relativeNamingDate must not move it.
    const bool relative = usingRelativeDates && choice.dateStyle != kNone && choice.pattern.isEmpty();
    auto& slot = storage[key];
    slot = std::make_unique<DateFormatter>(choice.known ? std::move(format) : nullptr, relative);
    return slot.get();
}

QString KRDateFormatterCacheController::EEE_MMM_d()
{
    // Punctuation becomes a space (a comma turns into a second space); quoted text stays as it is.
    const QString p = templatePattern(QStringLiteral("EEE d MMM"));
    QString out;
    out.reserve(p.size());
    bool quoted = false;
    for (QChar c : p) {
        if (c == QLatin1Char('\'')) {
            // A doubled quote, which stands for a literal apostrophe, flips the flag twice and
            // leaves the state as it was.
            quoted = !quoted;
            out += c;
        } else if (!quoted && c.isPunct()) {
            out += QLatin1Char(' ');
        } else {
            out += c;
        }
    }
    return out;
}

QString KRDateFormatterCacheController::EEE_MM_d() { return templatePattern(QStringLiteral("EEE d/MM")); }

QString KRDateFormatterCacheController::timeString() { return templatePattern(QStringLiteral("hh:mm a")); }

QString KRDateFormatterCacheController::dayMonthString() { return templatePattern(QStringLiteral("Md")); }

void KRDateFormatterCacheController::localeChanged(const platform::Notification&)
{
    if (loggingEnabled())
        qInfo("Date Formatter Cache reset due to localeChanged");
    resetStorage();
}

void KRDateFormatterCacheController::timeZoneChanged(const platform::Notification&)
{
    if (loggingEnabled())
        qInfo("Date Formatter Cache reset due to timeZoneChanged");
    resetStorage();
}

void KRDateFormatterCacheController::cacheWillEvictObject()
{
    if (loggingEnabled())
        qInfo("Date Formatter Cache is evicting an object");
}

// ---- MyPrettyDateFormatter ----

MyPrettyDateFormatter::MyPrettyDateFormatter(icu::DateFormat::EStyle dateStyle, icu::DateFormat::EStyle timeStyle)
    : m_dateStyle(dateStyle), m_timeStyle(timeStyle)
{
}

MyPrettyDateFormatter::~MyPrettyDateFormatter() = default;

// Null, other types and invalid date-times give no value, which a caller can tell apart from an
// empty text.
std::optional<QString> MyPrettyDateFormatter::stringForObjectValue(const QVariant& value) const
{
    if (value.metaType().id() != QMetaType::QDateTime || !value.toDateTime().isValid())
        return std::nullopt;
    // Built on first use and kept for this object's lifetime, outside the per-thread storage, so
    // resetStorage() does not affect it.
    if (!m_formatter) {
        FormatChoice choice;
        choice.known = true;
        choice.dateStyle = m_dateStyle;
        choice.timeStyle = m_timeStyle;
        // With no date style there are no day names, so the date is then formatted without being
        // shifted.
        const bool relative = m_dateStyle != kNone;
        m_formatter = std::make_unique<DateFormatter>(createFormat(choice, true, date_detail::localZone()), relative);
    }
    return m_formatter->stringFromTime(platform::fromQDateTime(value.toDateTime()));
}
