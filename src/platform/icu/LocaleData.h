#pragma once
// Single pieces of ICU's locale data, asked for without the ICU objects that would load much more of
// it at once (calendars, date formats). Start-up code uses these; each answer equals what the full
// object gives.
#include <QString>
#include <memory>

#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/tzfmt.h>
#include <unicode/tznames.h>
#include <unicode/ures.h>

namespace platform::icu_support {

// The ICU locale of a name ("en_US", "de_DE@rg=atzzzz"); "" is ICU's default locale.
icu::Locale localeFor(const QString& locale);

// The locale's first day of the week (1 Sunday ... 7 Saturday) as a calendar of that locale has it,
// from ICU's week data alone (a calendar loads the locale's calendar data too). Locale "" is the
// default.
int localeFirstWeekday(const QString& locale = {});

// A zone's short specific name at an instant ("EST", "EDT", "GMT+1", "UTC") as a date format of the
// locale writes the pattern letters "z" to "zzz", read from ICU's zone name and metazone tables
// the way its zone names object looks them up: that object (and a date format) would load and
// cache much more of the locale's data. The offset form ("GMT+5:30") is written here where the
// locale writes it as English does; for other locales ICU's zone format is made on its first need.
// One per thread.
class ShortZoneNames {
public:
    explicit ShortZoneNames(const QString& locale);
    ~ShortZoneNames();
    ShortZoneNames(const ShortZoneNames&) = delete;
    ShortZoneNames& operator=(const ShortZoneNames&) = delete;

    QString name(const icu::TimeZone& zone, UDate date);

private:
    QString offsetName(const icu::TimeZone& zone, UDate date);

    icu::Locale m_locale;
    icu::LocalUResourceBundlePointer m_zoneStrings; // the locale's "zoneStrings" table, opened on first use
    int m_plainOffsets = -1; // whether offsets are written as "GMT+5:30": -1 until known
    std::unique_ptr<icu::TimeZoneFormat> m_offsets;
};

} // namespace platform::icu_support
