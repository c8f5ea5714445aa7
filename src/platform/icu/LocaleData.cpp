#include "platform/icu/LocaleData.h"

#include "platform/icu/IcuSupport.h"

#include <QByteArray>

#include <cctype>
#include <cstring>

#include <unicode/ucal.h>
#include <unicode/ures.h>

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

ShortZoneNames::ShortZoneNames(const QString& locale) : m_locale(localeFor(locale)) {}
ShortZoneNames::~ShortZoneNames() = default;

QString ShortZoneNames::name(const icu::TimeZone& zone, UDate date)
{
    // What a date format's zone format does: the canonical zone's standard or daylight name at
    // that date (the zone's own, else its metazone's), else the offset ("GMT+1").
    UErrorCode status = U_ZERO_ERROR;
    if (!m_names)
        m_names.reset(icu::TimeZoneNames::createInstance(m_locale, status));
    icu::UnicodeString id, canonical, name;
    UBool isSystem = false;
    icu::TimeZone::getCanonicalID(zone.getID(id), canonical, isSystem, status);
    const bool daylight = zone.inDaylightTime(date, status);
    if (m_names && isSystem && U_SUCCESS(status))
        m_names->getDisplayName(canonical, daylight ? UTZNM_SHORT_DAYLIGHT : UTZNM_SHORT_STANDARD, date, name);
    if (name.isEmpty()) {
        status = U_ZERO_ERROR;
        if (!m_offsets)
            m_offsets.reset(icu::TimeZoneFormat::createInstance(m_locale, status));
        if (m_offsets)
            m_offsets->format(UTZFMT_STYLE_SPECIFIC_SHORT, zone, date, name);
    }
    return fromUnicode(name);
}

} // namespace platform::icu_support
