#pragma once
// The default store emptied of events and tasks before each test, a "Home" calendar, item makers,
// settings put back afterwards and the clock restored.
#include "model/KRCalEvent.h"
#include "model/KRCalTask.h"
#include "store/KRCalCalendarStore.h"

#include "support/DefaultStoreFixture.h"
#include "support/Screenshots.h"

#include <QCoreApplication>

namespace todaytest {

using kr::test::local;
using kr::test::settings;

class TodayFixture : public kr::test::DefaultStoreFixture {
protected:
    TodayFixture() : DefaultStoreFixture({QStringLiteral("KRCalTask"), QStringLiteral("KRCalEvent"), QStringLiteral("KRSmartGroup")}) {}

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
    // Shows only the events and due tasks sections.
    void plainSections(const QString& key)
    {
        QVariantList rows;
        for (const QString& section : {QStringLiteral("KRTodayShowEvents"), QStringLiteral("KRTodayShowDueTasks")})
            rows << QVariantMap{{QStringLiteral("KRTodayViewSectionIDKey"), section},
                                {QStringLiteral("KRTodayViewSectionTypeKey"), 0},
                                {QStringLiteral("KRTodayViewSectionEnabledKey"), true}};
        setSetting(key, rows);
    }
};

} // namespace todaytest
