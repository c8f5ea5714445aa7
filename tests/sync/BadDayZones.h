#pragma once
// The display zones every sync engine's bad-day case runs in: UTC, a zone whose clocks change in
// March and November (Los Angeles) and one whose change days fall in April and September
// (Auckland). A test suite takes them as its parameter with KR_BAD_DAY_ZONES and holds a ZoneScope.
#include "common/date/DateFunctions.h"
#include "common/settings/KRDefaultKeys.h"

#include <gtest/gtest.h>

namespace badday {

inline const char* const kZones[] = {"UTC", "America/Los_Angeles", "Pacific/Auckland"};

// The display zone for one test; the one before it comes back at its end.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone) : m_before(KRDefaultKeys::sharedGroupDefaults().objectForKey(KRDefaultKeys::KRTimeZoneSupport))
    {
        KRDefaultKeys::sharedGroupDefaults().setObject(QString::fromLatin1(zone), KRDefaultKeys::KRTimeZoneSupport);
        resetDefaultTimeZone();
    }
    ~ZoneScope()
    {
        KRDefaultKeys::sharedGroupDefaults().setObject(m_before, KRDefaultKeys::KRTimeZoneSupport);
        resetDefaultTimeZone();
    }
    ZoneScope(const ZoneScope&) = delete;
    ZoneScope& operator=(const ZoneScope&) = delete;

private:
    QVariant m_before;
};

inline std::string zoneName(const ::testing::TestParamInfo<const char*>& info)
{
    QString name = QString::fromLatin1(info.param);
    name.replace(u'/', u'_');
    return name.toStdString();
}

} // namespace badday

#define KR_BAD_DAY_ZONES(Suite) INSTANTIATE_TEST_SUITE_P(Zones, Suite, ::testing::ValuesIn(badday::kZones), badday::zoneName)
