#pragma once
// A month grid controller over the default store, shown in a window, with the items of the tests
// made in the "Home" calendar; January 2026 is the month shown unless a test moves it.
#include "DaygridFixture.h"

#include "model/KRCalEvent.h"
#include "model/KRCalNote.h"
#include "model/KRCalTask.h"
#include "store/KRCalCalendarStore.h"
#include "views/daygrid/MonthGridView.h"
#include "views/groups/menus/RowMenuServices.h"

#include "platform/time/Clock.h"
#include "support/Wait.h"

#include <QWidget>

namespace daygridtest {

inline void spin(int ms = 30) { kr::test::waitFor([] { return false; }, ms); }

class GridFixture : public StoreFixture {
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        if (HasFatalFailure())
            return;
        // Tasks due before today show on today: keep today inside the month shown.
        platform::Clock::set(local(2026, 1, 14, 10));
        window.resize(760, 620);
        controller = std::make_unique<KRDMonthGridViewController>();
        grid = qobject_cast<KRDMonthGridView*>(controller->view());
        ASSERT_NE(grid, nullptr);
        grid->setParent(&window);
        grid->setGeometry(0, 0, 700, 600);
        window.show();
        grid->setMonth(local(2026, 1, 15));
    }
    void TearDown() override
    {
        controller.reset();
        resetRowMenuServices();
        KRDItemEditors::setFactory({});
        StoreFixture::TearDown();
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
    std::shared_ptr<KRCalTask> task(const QString& title, platform::TimeValue due)
    {
        auto t = store->insertNewObjectOfType<KRCalTask>();
        t->setTitle(title);
        t->setCalendar(calendar);
        t->setDueTime(due);
        return t;
    }
    std::shared_ptr<KRCalNote> note(const QString& title, platform::TimeValue pinned)
    {
        auto n = store->insertNewObjectOfType<KRCalNote>();
        n->setTitle(title);
        n->setDateToPinOnCalendar(pinned);
        return n;
    }
    // Stored items of the class with the title.
    int countOf(const QString& cls, const QString& title)
    {
        int n = 0;
        for (const auto& o : store->objectsForFetchRequest(store->fetchRequestForAllObjectsOfType(cls)))
            if (o->valueForKey(QStringLiteral("title")).toString() == title)
                ++n;
        return n;
    }
    static QString key(const objectstore::ObjectPtr& o) { return CorvaneID::CorvaneIDFromObject(o)->stringValue(); }
    static CorvaneIDPtr idOf(const objectstore::ObjectPtr& o) { return CorvaneID::CorvaneIDFromObject(o); }
    // Reloads and waits for the fetches to deliver.
    void load()
    {
        controller->reloadAllData();
        ASSERT_TRUE(kr::test::waitFor([&] { return !controller->isCurrentlyFetchingDataForView(grid); }));
        spin();
    }
    QStringList titlesOnDay(int day) const
    {
        QStringList out;
        for (const QString& id : grid->allObjectIDsForTime(local(2026, 1, day, 12)))
            out << grid->calendarItemInfoForObjectID(id).value_or(QVariantMap()).value(QStringLiteral("title")).toString();
        return out;
    }

    QWidget window;
    std::unique_ptr<KRDMonthGridViewController> controller;
    KRDMonthGridView* grid = nullptr;
};

} // namespace daygridtest
