#pragma once
// The default store over this program's own file, emptied of items before each test, with a
// "Home" calendar, wall-clock times in the display zone and settings that are put back.
#include "common/date/DateFunctions.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "model/KRCalCalendar.h"
#include "store/KRCalCalendarStore.h"

#include "support/TestClock.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <unicode/gregocal.h>

namespace daygridtest {

inline platform::TimeValue local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::GregorianCalendar cal(defaultTimeZone(), status);
    cal.clear();
    cal.set(y, mo - 1, d, h, mi, s);
    return cal.getTime(status) / 1000.0 - 978307200.0;
}

inline KRSharedUserDefaultsController& settings() { return KRDefaultKeys::sharedGroupDefaults(); }

class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        store = KRCalCalendarStore::defaultCalendarStore();
        ASSERT_NE(store, nullptr);
        for (const QString& type : {QStringLiteral("KRCalTask"), QStringLiteral("KRCalEvent"), QStringLiteral("KRCalNote")})
            store->deleteObjects(store->objectsForFetchRequest(store->fetchRequestForAllObjectsOfType(type, true)));
        calendar = store->insertNewObjectOfType<KRCalCalendar>();
        calendar->setTitle(QStringLiteral("Home"));
        save();
    }
    void TearDown() override
    {
        for (auto it = m_saved.cbegin(); it != m_saved.cend(); ++it)
            settings().setObject(it.value(), it.key());
        kr::test::waitFor([] { return false; }, 20);
    }
    void save() { ASSERT_FALSE(store->saveChanges().isError()); }
    void setSetting(const QString& key, const QVariant& value)
    {
        if (!m_saved.contains(key))
            m_saved.insert(key, settings().objectForKey(key));
        settings().setObject(value, key);
    }

    KRCalCalendarStore* store = nullptr;
    std::shared_ptr<KRCalCalendar> calendar;
    kr::test::ClockRestorer clockRestorer;

private:
    QVariantMap m_saved;
};

} // namespace daygridtest

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
