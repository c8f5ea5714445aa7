#pragma once
// The default store over this program's own file, emptied of items before each test, with a
// "Home" calendar, item makers, settings that are put back, and a main loop to spin.
#include "common/date/DateFunctions.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRCalTask.h"
#include "store/KRCalCalendarStore.h"

#include "support/TestClock.h"
#include "support/Wait.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <unicode/gregocal.h>

namespace focustest {

inline platform::TimeValue local(int y, int mo, int d, int h = 0, int mi = 0)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::GregorianCalendar cal(defaultTimeZone(), status);
    cal.clear();
    cal.set(y, mo - 1, d, h, mi, 0);
    return cal.getTime(status) / 1000.0 - 978307200.0;
}

inline KRSharedUserDefaultsController& settings() { return KRDefaultKeys::sharedGroupDefaults(); }

class FocusFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        store = KRCalCalendarStore::defaultCalendarStore();
        ASSERT_NE(store, nullptr);
        for (const QString& type : {QStringLiteral("KRCalTask"), QStringLiteral("KRCalEvent"), QStringLiteral("KRSmartGroup")})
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

    std::shared_ptr<KRCalTask> task(const QString& title, platform::TimeValue due = platform::noDateTime)
    {
        auto t = store->insertNewObjectOfType<KRCalTask>();
        t->setTitle(title);
        t->setCalendar(calendar);
        if (!platform::isNoDate(due))
            t->setDueTime(due);
        return t;
    }
    std::shared_ptr<KRCalEvent> event(const QString& title, platform::TimeValue start, platform::TimeValue end, bool allDay = false)
    {
        auto e = store->insertNewObjectOfType<KRCalEvent>();
        e->setTitle(title);
        e->setCalendar(calendar);
        e->setIsAllDay(allDay);
        e->setStartTime(start);
        e->setEndTime(end);
        return e;
    }

    KRCalCalendarStore* store = nullptr;
    std::shared_ptr<KRCalCalendar> calendar;
    kr::test::ClockRestorer clockRestorer;

private:
    QVariantMap m_saved;
};

} // namespace focustest

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
