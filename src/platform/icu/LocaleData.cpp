#include "platform/icu/LocaleData.h"

#include "platform/icu/IcuSupport.h"

#include <QByteArray>
#include <QDate>

#include <cctype>
#include <cstring>
#include <limits>

#include <unicode/ucal.h>
#include <unicode/ures.h>

// Lookups that fall back through the parent locales the way ICU's own objects read their data
// (a path of keys, "meta:GMT/ss"). Exported by the library for years but declared only in its
// internal headers.
extern "C" {
U_CAPI UResourceBundle* U_EXPORT2 ures_getByKeyWithFallback(const UResourceBundle* bundle, const char* path,
                                                             UResourceBundle* fillIn, UErrorCode* status);
U_CAPI const UChar* U_EXPORT2 ures_getStringByKeyWithFallback(const UResourceBundle* bundle, const char* path,
                                                               int32_t* length, UErrorCode* status);
}

namespace platform::icu_support {

icu::Locale localeFor(const QString& locale)
{
    return locale.isEmpty() ? icu::Locale::getDefault() : icu::Locale(locale.toUtf8().constData());
}

namespace {

// The region whose week data a calendar of the locale takes: the "rg" keyword's region ("dezzzz"),
// else the locale's country, else its likely one; empty when none is known.
QByteArray weekDataRegion(const icu::Locale& locale)
{
    constexpr int32_t kRegionKeywordLength = 6; // two letters and "zzzz"
    char rg[ULOC_KEYWORDS_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = locale.getKeywordValue("rg", rg, sizeof rg, status);
    if (U_SUCCESS(status) && length == kRegionKeywordLength) {
        for (char& ch : rg)
            ch = char(std::toupper(static_cast<unsigned char>(ch)));
        if (std::strcmp(rg + 2, "ZZZZ") == 0)
            return QByteArray(rg, 2);
    }
    if (*locale.getCountry())
        return locale.getCountry();
    icu::Locale likely(locale);
    status = U_ZERO_ERROR;
    likely.addLikelySubtags(status);
    return U_SUCCESS(status) ? QByteArray(likely.getCountry()) : QByteArray();
}
} // namespace

int localeFirstWeekday(const QString& locale)
{
    constexpr int32_t kWeekDataLength = 6;
    UErrorCode status = U_ZERO_ERROR;
    icu::LocalUResourceBundlePointer weekData(ures_openDirect(nullptr, "supplementalData", &status));
    ures_getByKey(weekData.getAlias(), "weekData", weekData.getAlias(), &status);
    UErrorCode regionStatus = status;
    icu::LocalUResourceBundlePointer values(
        ures_getByKey(weekData.getAlias(), weekDataRegion(localeFor(locale)).constData(), nullptr, &regionStatus));
    if (regionStatus == U_MISSING_RESOURCE_ERROR) { // the world's ("001") for regions without data of their own
        regionStatus = status;
        values.adoptInstead(ures_getByKey(weekData.getAlias(), "001", nullptr, &regionStatus));
    }
    int32_t length = 0;
    const int32_t* v = ures_getIntVector(values.getAlias(), &length, &regionStatus);
    if (U_FAILURE(regionStatus) || length != kWeekDataLength || v[0] < UCAL_SUNDAY || v[0] > UCAL_SATURDAY)
        return UCAL_SUNDAY;
    return v[0];
}

namespace {

// Bounds of a metazone entry that has none of its own, as ICU takes them.
constexpr const char16_t* kMetazoneFrom = u"1970-01-01 00:00";
constexpr const char16_t* kMetazoneTo = u"9999-12-31 23:59";
constexpr qint64 kUnixEpochJulianDay = 2440588;
constexpr double kMillisPerDay = 86400000.0;
constexpr int32_t kMillisPerHour = 3600000;
constexpr int32_t kMillisPerMinute = 60000;
constexpr int32_t kMillisPerSecond = 1000;

// A metazone entry's bound ("2007-03-11 07:00", GMT) as an instant; NaN when malformed, which
// matches no instant.
double metazoneBound(QStringView text)
{
    auto number = [&](qsizetype at, qsizetype digits) {
        int value = 0;
        for (qsizetype i = at; i < at + digits; ++i) {
            if (!text[i].isDigit())
                return -1;
            value = value * 10 + text[i].digitValue();
        }
        return value;
    };
    constexpr qsizetype kLength = 16;
    if (text.size() != kLength || text[4] != u'-' || text[7] != u'-' || text[10] != u' ' || text[13] != u':')
        return std::numeric_limits<double>::quiet_NaN();
    const QDate day(number(0, 4), number(5, 2), number(8, 2));
    const int hour = number(11, 2), minute = number(14, 2);
    if (!day.isValid() || hour < 0 || minute < 0)
        return std::numeric_limits<double>::quiet_NaN();
    return double(day.toJulianDay() - kUnixEpochJulianDay) * kMillisPerDay + double(hour * kMillisPerHour + minute * kMillisPerMinute);
}

QStringView stringAt(UResourceBundle* array, int32_t index, UErrorCode* status)
{
    int32_t length = 0;
    const UChar* s = ures_getStringByIndex(array, index, &length, status);
    return U_SUCCESS(*status) ? QStringView(s, length) : QStringView();
}

// The metazone a zone ("America:New_York", as the tables key it) belongs to at an instant, as
// ICU's zone names find it: the first entry whose bounds hold the instant; empty for none.
QByteArray metazoneAt(const QByteArray& zoneKey, UDate date)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::LocalUResourceBundlePointer entries(ures_openDirect(nullptr, "metaZones", &status));
    ures_getByKey(entries.getAlias(), "metazoneInfo", entries.getAlias(), &status);
    ures_getByKey(entries.getAlias(), zoneKey.constData(), entries.getAlias(), &status);
    const int32_t count = U_SUCCESS(status) ? ures_getSize(entries.getAlias()) : 0;
    for (int32_t i = 0; i < count; ++i) {
        UErrorCode entryStatus = U_ZERO_ERROR;
        icu::LocalUResourceBundlePointer entry(ures_getByIndex(entries.getAlias(), i, nullptr, &entryStatus));
        const bool bounded = ures_getSize(entry.getAlias()) == 3;
        const QStringView metazone = stringAt(entry.getAlias(), 0, &entryStatus);
        const double from = metazoneBound(bounded ? stringAt(entry.getAlias(), 1, &entryStatus) : QStringView(kMetazoneFrom));
        const double to = metazoneBound(bounded ? stringAt(entry.getAlias(), 2, &entryStatus) : QStringView(kMetazoneTo));
        if (U_SUCCESS(entryStatus) && from <= date && to > date)
            return metazone.toLatin1();
    }
    return {};
}

// A string under the locale's zone names ("meta:America_Eastern/ss"), falling back through the
// parent locales; empty where there is none or a locale blocks its parents' ("∅∅∅").
QString zoneString(UResourceBundle* zoneStrings, const QByteArray& path)
{
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    const UChar* s = ures_getStringByKeyWithFallback(zoneStrings, path.constData(), &length, &status);
    const QString text = U_SUCCESS(status) ? QString::fromUtf16(s, length) : QString();
    return text == u"\u2205\u2205\u2205" ? QString() : text;
}

// Whether the locale writes offsets as English does ("GMT", "GMT+1", "GMT-3:30") in Latin digits.
bool writesPlainOffsets(const icu::Locale& locale, UResourceBundle* zoneStrings)
{
    icu::StringEnumeration* keywords = nullptr;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::StringEnumeration> owned(keywords = locale.createKeywords(status));
    if (U_FAILURE(status) || (keywords && keywords->count(status) > 0))
        return false; // a numbering system or other option of its own
    if (zoneString(zoneStrings, "gmtFormat") != u"GMT{0}" || zoneString(zoneStrings, "gmtZeroFormat") != u"GMT"
        || zoneString(zoneStrings, "hourFormat") != u"+HH:mm;-HH:mm")
        return false;
    icu::LocalUResourceBundlePointer data(ures_open(nullptr, locale.getName(), &status));
    int32_t length = 0;
    const UChar* numbers = ures_getStringByKeyWithFallback(data.getAlias(), "NumberElements/default", &length, &status);
    return U_SUCCESS(status) && QStringView(numbers, length) == u"latn";
}

// The short offset form of the English pattern: hours unpadded, minutes and seconds only when set.
QString plainOffsetName(int32_t offsetMillis)
{
    if (offsetMillis == 0)
        return QStringLiteral("GMT");
    const int32_t abs = offsetMillis < 0 ? -offsetMillis : offsetMillis;
    const int32_t minutes = abs % kMillisPerHour / kMillisPerMinute;
    const int32_t seconds = abs % kMillisPerMinute / kMillisPerSecond;
    QString text = QStringLiteral("GMT") + QLatin1Char(offsetMillis < 0 ? '-' : '+') + QString::number(abs / kMillisPerHour);
    if (minutes != 0 || seconds != 0)
        text += QStringLiteral(":%1").arg(minutes, 2, 10, QLatin1Char('0'));
    if (seconds != 0)
        text += QStringLiteral(":%1").arg(seconds, 2, 10, QLatin1Char('0'));
    return text;
}

} // namespace

ShortZoneNames::ShortZoneNames(const QString& locale) : m_locale(localeFor(locale)) {}
ShortZoneNames::~ShortZoneNames() = default;

QString ShortZoneNames::name(const icu::TimeZone& zone, UDate date)
{
    // What a date format's zone format does: the canonical zone's standard or daylight name at
    // that date (the zone's own, else its metazone's), else the offset ("GMT+1").
    UErrorCode status = U_ZERO_ERROR;
    if (m_zoneStrings.isNull()) {
        m_zoneStrings.adoptInstead(ures_open(U_ICUDATA_NAME "-zone", m_locale.getName(), &status));
        ures_getByKeyWithFallback(m_zoneStrings.getAlias(), "zoneStrings", m_zoneStrings.getAlias(), &status);
        status = U_ZERO_ERROR; // a locale without names still writes offsets
    }
    icu::UnicodeString id, canonical;
    UBool isSystem = false;
    icu::TimeZone::getCanonicalID(zone.getID(id), canonical, isSystem, status);
    const bool daylight = zone.inDaylightTime(date, status);
    if (isSystem && U_SUCCESS(status)) {
        const QByteArray type = daylight ? "/sd" : "/ss";
        const QByteArray key = fromUnicode(canonical).toLatin1().replace('/', ':');
        QString name = zoneString(m_zoneStrings.getAlias(), key + type);
        if (name.isEmpty()) {
            const QByteArray metazone = metazoneAt(key, date);
            if (!metazone.isEmpty())
                name = zoneString(m_zoneStrings.getAlias(), "meta:" + metazone + type);
        }
        if (!name.isEmpty())
            return name;
    }
    return offsetName(zone, date);
}

QString ShortZoneNames::offsetName(const icu::TimeZone& zone, UDate date)
{
    if (m_plainOffsets < 0)
        m_plainOffsets = writesPlainOffsets(m_locale, m_zoneStrings.getAlias()) ? 1 : 0;
    UErrorCode status = U_ZERO_ERROR;
    if (m_plainOffsets == 1) {
        int32_t raw = 0, dst = 0;
        zone.getOffset(date, false, raw, dst, status);
        if (U_SUCCESS(status))
            return plainOffsetName(raw + dst);
        status = U_ZERO_ERROR;
    }
    if (!m_offsets)
        m_offsets.reset(icu::TimeZoneFormat::createInstance(m_locale, status));
    icu::UnicodeString name;
    if (m_offsets)
        m_offsets->format(UTZFMT_STYLE_SPECIFIC_SHORT, zone, date, name);
    return fromUnicode(name);
}

} // namespace platform::icu_support
