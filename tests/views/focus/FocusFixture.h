#pragma once
// The default store over this program's own file, emptied of items before each test, with a
// "Home" calendar, item makers, settings that are put back, and a main loop to spin.
#include "model/KRCalEvent.h"
#include "model/KRCalTask.h"
#include "store/KRCalCalendarStore.h"

#include "support/DefaultStoreFixture.h"

#include <QCoreApplication>

namespace focustest {

using kr::test::local;
using kr::test::settings;

class FocusFixture : public kr::test::DefaultStoreFixture {
protected:
    FocusFixture() : DefaultStoreFixture({QStringLiteral("KRCalTask"), QStringLiteral("KRCalEvent"), QStringLiteral("KRSmartGroup")}) {}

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
};

} // namespace focustest

