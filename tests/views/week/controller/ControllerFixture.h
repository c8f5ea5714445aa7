/*
 * Builds a real week controller on the test store and drives it as a window would, so that tests
 * can check the grid, the item cache and the stored objects. SetUp() freezes the clock and makes
 * the theme before the controller, which shares that theme object with the test. A test adds its
 * objects, calls show(), and then reads titles or events back; after later changes it calls
 * settle(), because fetching and layout go on in the background. Error messages are collected in a
 * list instead of being shown.
 */
#pragma once
// A week controller over the default store, shown in a window with the grid tests' Monday theme,
// the clock frozen on a Wednesday morning of March 2027 (so the represented date is known).
#include "store/KRCalCalendarStore.h"
#include "views/week/grid/GridFixture.h"
#include "views/week/controller/WeekViewController.h"

#include "support/DefaultStoreFixture.h"

#include "model/KRCalEvent.h"
#include "model/KRCalRecurrenceRule.h"
#include "model/KRCalTask.h"
#include "platform/time/Clock.h"

#include <QApplication>

namespace controllertest {

using kr::test::local;

// A controller whose grid takes the given theme.
class TestController final : public KRDCalendarWeekViewController {
public:
    explicit TestController(std::shared_ptr<VQCalendarWeekViewTheme> theme) : m_testTheme(std::move(theme)) {}
    std::shared_ptr<VQCalendarWeekViewTheme> defaultTheme() const override { return m_testTheme; }

private:
    // Held by shared pointer, so a change the test makes through the fixture's theme reaches the
    // same object the controller hands out.
    std::shared_ptr<VQCalendarWeekViewTheme> m_testTheme;
};

// The single "now" of these tests: the clock, the theme's represented date and thisPage() all use
// the default time. In a Monday week its page runs from 22 to 28 March 2027.
inline platform::TimeValue wednesday(int h = 10, int m = 41, int s = 20) { return local(2027, 3, 24, h, m, s); }

class ControllerFixture : public kr::test::DefaultStoreFixture {
protected:
    ControllerFixture() : DefaultStoreFixture({QStringLiteral("KRCalEvent"), QStringLiteral("KRCalTask")}) {}

    void SetUp() override
    {
        // The base comes first because the lines below need its calendar and store.
        DefaultStoreFixture::SetUp();
        setSetting(QStringLiteral("KRDefaultCalendarID_URL"), calendar->uriRepresentation().toString());
        platform::Clock::set(wednesday());
        kr::test::waitFor([] { return false; }, 20); // the settings write reaches the themes first
        theme = gridtest::mondayTheme(wednesday());
        // Pages stay Monday weeks whatever the settings say.
        for (const QString& key : {weektheme::firstDayOfWeek, weektheme::numberOfDaysInWeek, weektheme::showsISOWeekNumbers})
            theme->removeChangeHandlerKey(key);
        controller = std::make_unique<TestController>(theme);
        errors.clear();
        // The presenter writes to a member of this fixture, so the controller must not outlive it.
        // TearDown() resets the controller explicitly, as `errors` is declared after it and would
        // otherwise be destroyed first.
        controller->setErrorPresenter([this](const QString& message) { errors << message; });
    }
    void TearDown() override
    {
        // The view is a child of the window, and a QWidget deletes its children. With the window
        // gone first, the view would be deleted while the controller still existed. The store is
        // taken down last, when neither is left to use it.
        controller.reset();
        window.reset();
        DefaultStoreFixture::TearDown();
    }

    // Loads and shows the grid, its pages filled from the store.
    void show(QSize size = {767, 860})
    {
        window = std::make_unique<QWidget>();
        window->resize(size);
        QWidget* view = controller->view();
        view->setParent(window.get());
        // The window has no layout of its own, so the view gets its size here; it would not fill
        // the window by itself.
        view->setGeometry(QRect(QPoint(0, 0), size));
        controller->viewWillAppear(false);
        window->show();
        controller->viewDidAppear(false);
        settle();
    }
    VQCalendarWeekView* grid() const { return controller->calendarWeekView(); }

    // Lets fetches, reloads and queued blocks run until nothing is being fetched.
    void settle()
    {
        // A resize is a live frame change for a short while; pages tile only after it.
        if (grid())
            kr::test::waitFor([this] {
                for (auto* pane : {grid()->weekScrollView(), grid()->weekHeaderScrollView(), grid()->weekDayTitlesHeaderScrollView()})
                    if (pane->isInLiveFrameChange())
                        return false;
                return true;
            }, 2000);
        // The steps repeat because finishing one can start another: a fetch leads to a reload, and
        // a reload to new layout work. An empty block run synchronously on the store is used to
        // wait for work queued there earlier.
        for (int i = 0; i < 4; ++i) {
            kr::test::waitFor([this] { return !controller->isReloadingItems(); }, 5000);
            store->performBlockAndWait([](KRCalCalendarStore*) {});
            for (int j = 0; j < 6; ++j) {
                QApplication::processEvents();
                // Events are processed on both sides of this wait: first to let the main loop hand
                // work to the layout queue, then to take in what the queue posted back.
                weekview::layoutQueue().sync([] {});
                QApplication::processEvents();
                if (grid()) {
                    for (auto* pane : {grid()->weekScrollView(), grid()->weekHeaderScrollView(), grid()->weekDayTitlesHeaderScrollView()})
                        pane->layoutIfNeeded();
                    grid()->layoutIfNeeded();
                }
            }
        }
    }

    KRCalEvent::Ptr addEvent(const QString& title, platform::TimeValue start, platform::TimeValue end, bool allDay = false)
    {
        auto e = KRCalEvent::eventWithDefaults(calendar, start, true, store);
        e->setTitle(title);
        e->setIsAllDay(allDay);
        e->setStartTime(start);
        e->setEndDate(end);
        // Clears any alarms that came with the defaults, so the event has none.
        e->setAlarms({});
        save();
        return e;
    }
    // The event is saved twice, first as a single one and then with its rule. The weekday comes
    // from the start time, so an event starting at wednesday() repeats on Wednesdays.
    KRCalEvent::Ptr addWeekly(const QString& title, platform::TimeValue start, platform::TimeValue end)
    {
        auto e = addEvent(title, start, end);
        auto rule = store->insertNewObjectOfType<KRCalRecurrenceRule>();
        rule->setWeeklyRecurrenceWithInterval(1, QList<int>{weekdayForTime(start)}, std::nullopt);
        e->setRecurrenceRule(rule, true);
        save();
        return e;
    }
    std::shared_ptr<KRCalTask> addTask(const QString& title, platform::TimeValue start, platform::TimeValue due, bool startTimed = true,
                                       bool dueTimed = true)
    {
        auto t = store->insertNewObjectOfType<KRCalTask>();
        t->setTitle(title);
        t->setCalendar(calendar);
        // Without a due time the flag dueTimed has no effect, and the same goes for startTimed
        // without a start.
        if (!platform::isNoDate(due)) {
            t->setDueTime(due);
            t->setDueDateIncludesTime(dueTimed);
        }
        if (!platform::isNoDate(start)) {
            t->setStartTime(start);
            t->setStartDateIncludesTime(startTimed);
        }
        save();
        return t;
    }
    // Titles of the cached items of a range, in order, events then tasks.
    QStringList cachedTitles(const VQCalendarDateRange& range) const
    {
        QStringList out;
        // A range that isn't cached and a cached week without items both give an empty list.
        if (auto week = controller->itemCache()->weekItemForDateRange(range))
            for (const auto& item : week->allItems())
                out << item->calendarItemTitle();
        return out;
    }
    // Asks the grid for the page, so show() must have run before.
    VQCalendarDateRange thisPage() const { return grid()->pageDateRangeContainingDate(wednesday()); }
    // The stored events with this title.
    objectstore::ObjectList eventsTitled(const QString& title)
    {
        objectstore::ObjectList out;
        // Reads the store and not the cache, so it shows what was really saved, whether or not the
        // grid has caught up.
        for (const auto& o : store->objectsForFetchRequest(store->fetchRequestForAllObjectsOfType(QStringLiteral("KRCalEvent"), true)))
            if (auto e = std::dynamic_pointer_cast<KRCalEvent>(o); e && e->title() == title)
                out.push_back(o);
        return out;
    }

    std::shared_ptr<VQMutableCalendarWeekTheme> theme;
    std::unique_ptr<TestController> controller;
    std::unique_ptr<QWidget> window;
    QStringList errors;
};

} // namespace controllertest
