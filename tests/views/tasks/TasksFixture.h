#pragma once
// The default store over this program's own file, emptied of tasks, groups and smart filters
// before each test, with a "Home" calendar and task makers.
#include "common/date/DateFunctions.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalTask.h"
#include "model/KRProject.h"
#include "store/KRCalCalendarStore.h"

#include "support/TestClock.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <unicode/gregocal.h>

namespace taskstest {

inline platform::TimeValue localTime(int y, int mo, int d, int h = 0, int mi = 0)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::GregorianCalendar cal(defaultTimeZone(), status);
    cal.clear();
    cal.set(y, mo - 1, d, h, mi, 0);
    return cal.getTime(status) / 1000.0 - 978307200.0;
}

class TasksFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        store = KRCalCalendarStore::defaultCalendarStore();
        ASSERT_NE(store, nullptr);
        for (const QString& type : {QStringLiteral("KRCalTask"), QStringLiteral("KRContext"), QStringLiteral("KRTag"),
                                    QStringLiteral("KRSmartGroup"), QStringLiteral("KRSyncAccount")})
            store->deleteObjects(store->objectsForFetchRequest(store->fetchRequestForAllObjectsOfType(type, true)));
        KRProject::_resetInbox();
        calendar = store->insertNewObjectOfType<KRCalCalendar>();
        calendar->setTitle(QStringLiteral("Home"));
        save();
    }
    void TearDown() override { kr::test::waitFor([] { return false; }, 20); }
    void save() { ASSERT_FALSE(store->saveChanges().isError()); }

    std::shared_ptr<KRCalTask> task(const QString& title)
    {
        auto t = store->insertNewObjectOfType<KRCalTask>();
        t->setTitle(title);
        t->setCalendar(calendar);
        return t;
    }

    KRCalCalendarStore* store = nullptr;
    std::shared_ptr<KRCalCalendar> calendar;
    kr::test::ClockRestorer clockRestorer;
};

} // namespace taskstest

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
