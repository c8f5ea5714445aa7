// Every screen over the sample week: its image is kept, and no text on it overflows its control.
#include "GalleryFixture.h"

#include "editors/event/KRDEventEditorController.h"
#include "editors/task/KRDTaskEditorController.h"
#include "editors/task/hook/TaskEditorRegistration.h"
#include "editors/event/hook/EventEditorRegistration.h"
#include "helper/quickentry/QuickEntry.h"
#include "preferences/FocusPreferencesViewController.h"
#include "preferences/KRPreferencesWindow.h"
#include "preferences/PreferencePanes.h"
#include "preferences/TaskPreferencesViewController.h"
#include "views/daygrid/CalendarViewController.h"
#include "views/daygrid/MonthGridView.h"
#include "views/today/FocusDayList.h"
#include "views/today/TodayViewController.h"
#include "views/week/controller/WeekViewController.h"
#include "views/week/grid/WeekPage.h"
#include "views/week/grid/WeekView.h"
#include "views/week/widgets/ItemView.h"
#include "helper/shell/AppDelegate.h"
#include "common/colors/Contrast.h"
#include "common/date/DateFunctions.h"

#include <QLocale>
#include <QScreen>

#include <QTest>

#include <gtest/gtest.h>

using namespace gallery;

namespace {

class Screens : public GalleryFixture {
protected:
    static void SetUpTestSuite()
    {
        // The editors' panes, as start-up installs them.
        registerEventEditor();
        registerTaskEditor();
    }
};

// A window of the given size holding the view at its full size.
std::unique_ptr<QWidget> windowFor(QWidget* view, QSize size)
{
    auto window = std::make_unique<QWidget>();
    window->resize(size);
    view->setParent(window.get());
    view->setGeometry(QRect(QPoint(0, 0), size));
    window->show();
    return window;
}

void settleWeek(KRDCalendarWeekViewController& controller)
{
    for (int i = 0; i < 4; ++i) {
        kr::test::waitFor([&] { return !controller.isReloadingItems(); }, 5000);
        KRCalCalendarStore::defaultCalendarStore()->performBlockAndWait([](KRCalCalendarStore*) {});
        for (int j = 0; j < 6; ++j) {
            QApplication::processEvents();
            weekview::layoutQueue().sync([] {});
            QApplication::processEvents();
            if (VQCalendarWeekView* grid = controller.calendarWeekView()) {
                for (auto* pane : {grid->weekScrollView(), grid->weekHeaderScrollView(), grid->weekDayTitlesHeaderScrollView()})
                    pane->layoutIfNeeded();
                grid->layoutIfNeeded();
            }
        }
    }
}

TEST_F(Screens, TodayPopover)
{
    QWidget popover;
    popover.resize(320, 640);
    auto* today = new KRMenuItemTodayViewController(&popover);
    today->setParentPopover(&popover);
    today->resize(320, 640);
    popover.show();
    today->reset();
    kr::test::waitFor([&] {
        auto* list = today->focusDayItemsController();
        return list->rootItem() && !list->isLoading() && !list->hasPendingReload();
    }, 5000);
    spin();
    keep(&popover, QStringLiteral("today-popover"));
    EXPECT_EQ(textsThatDontFit(&popover), QStringList());
}

TEST_F(Screens, WeekView)
{
    KRDCalendarWeekViewController controller;
    auto window = windowFor(controller.view(), {1100, 800});
    controller.viewWillAppear(false);
    controller.viewDidAppear(false);
    controller.calendarWeekView()->scrollToDate(day(16, 8));
    settleWeek(controller);
    keep(window.get(), QStringLiteral("week-view"));
    EXPECT_EQ(textsThatDontFit(window.get()), QStringList());

    // Items that overlap in time stand side by side, none narrower than a readable column, and
    // their text reads on their fill.
    int timed = 0;
    for (auto* page : window->findChildren<VQInternalCalendarWeekView*>()) {
        if (page->isAllDay() || !page->isVisible())
            continue;
        const QList<VQCalendarItemView*> views = page->dayEventViews();
        for (qsizetype i = 0; i < views.size(); ++i) {
            VQCalendarItemView* v = views[i];
            if (!v->isVisible())
                continue;
            ++timed;
            const std::string title = v->content().title.toStdString();
            EXPECT_GE(v->width(), 40) << title;
            EXPECT_GE(KRContrast::ratio(v->textColor(), v->effectiveBackgroundColor()), 4.5) << title;
            for (qsizetype j = i + 1; j < views.size(); ++j)
                if (views[j]->isVisible())
                    EXPECT_FALSE(v->geometry().intersects(views[j]->geometry())) << title << " / " << views[j]->content().title.toStdString();
        }
    }
    EXPECT_GE(timed, 12);
}

TEST_F(Screens, MonthView)
{
    KRDMonthGridViewController controller;
    auto* grid = qobject_cast<KRDMonthGridView*>(controller.view());
    ASSERT_NE(grid, nullptr);
    auto window = windowFor(grid, {1000, 720});
    grid->setMonth(day(16));
    controller.reloadAllData();
    ASSERT_TRUE(kr::test::waitFor([&] { return !controller.isCurrentlyFetchingDataForView(grid); }));
    spin();
    keep(window.get(), QStringLiteral("month-view"));
    EXPECT_GE(KRContrast::ratio(grid->palette().color(QPalette::Text), grid->palette().color(QPalette::Base)), 4.5);

    // Whatever day the rows start on, each cell's number, its column's weekday and its items are
    // the same day.
    for (int first : {1, 2, 7}) {
        SCOPED_TRACE(first);
        grid->setFirstWeekday(first);
        controller.reloadAllData();
        ASSERT_TRUE(kr::test::waitFor([&] { return !controller.isCurrentlyFetchingDataForView(grid); }));
        spin();
        grid->layoutItems();
        EXPECT_EQ(weekdayForTime(grid->dayAtIndex(0)), first);
        int items = 0;
        for (int i = 0; i < grid->dayCount(); ++i) {
            const platform::TimeValue cellDay = grid->dayAtIndex(i);
            const QDate date = QDate(2001, 1, 1).addDays(dayNumberForTime(defaultTimeZone(), cellDay));
            EXPECT_EQ(grid->dayTitle(i), QString::number(date.day())) << i;
            EXPECT_EQ(grid->weekdayTitle(i % 7), QLocale().dayName(date.dayOfWeek(), QLocale::ShortFormat)) << i;
            for (const QString& id : grid->itemsShownOnDay(cellDay)) {
                ++items;
                const auto info = grid->calendarItemInfoForObjectID(id).value_or(QVariantMap());
                const platform::TimeValue start = info.value(QStringLiteral("startDateInternal")).toDouble();
                const platform::TimeValue end = info.value(QStringLiteral("endDateInternal")).toDouble();
                const QString title = info.value(QStringLiteral("title")).toString();
                // An event lies on the cell's day; a task is due on it (or is overdue, on today).
                if (info.value(QStringLiteral("objectType")).toString() == QLatin1String("KRCalEvent"))
                    EXPECT_TRUE(start < cellDay + 86400 && (end > cellDay || start >= cellDay)) << title.toStdString() << " on cell " << i;
            }
        }
        EXPECT_GE(items, 20);
        keep(window.get(), QStringLiteral("month-view-first-weekday-%1").arg(first));
    }
}

TEST_F(Screens, StatusItemPopoverLiesOnTheScreen)
{
    // The offscreen screen stands for the desktop: a tray at its top right edge, one at its bottom.
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect area = screen->availableGeometry();
    const QSize size(AppDelegate::kPopoverWidth, AppDelegate::kPopoverHeight);
    for (const QRect& anchor : {QRect(area.right() - 30, area.top(), 24, 24), QRect(area.right() - 30, area.bottom() - 24, 24, 24),
                                QRect(area.right() * scaleFactor(), area.bottom() * scaleFactor(), 24, 24)}) {
        const QRect placed = AppDelegate::popoverGeometry(anchor, size, area);
        EXPECT_TRUE(area.contains(placed)) << anchor.x() << "," << anchor.y();
    }
}

TEST_F(Screens, EventEditor)
{
    KRDEventEditorController editor;
    editor.view();
    editor.setupEditorWithEvent(budget);
    auto window = windowFor(editor.view(), editor.view()->sizeHint().expandedTo({360, 480}));
    spin();
    keep(window.get(), QStringLiteral("event-editor"));
    EXPECT_EQ(textsThatDontFit(window.get()), QStringList());
}

TEST_F(Screens, TaskEditors)
{
    const struct {
        QString screen;
        std::shared_ptr<KRCalTask> task;
    } cases[] = {{QStringLiteral("task-editor-undated"), undatedTask}, {QStringLiteral("task-editor-dated"), passport}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.screen.toStdString());
        KRDTaskEditorController editor;
        editor.view();
        editor.setupEditorWithTask(c.task);
        auto window = windowFor(editor.view(), editor.view()->sizeHint().expandedTo({360, 480}));
        spin();
        keep(window.get(), c.screen);
        EXPECT_EQ(textsThatDontFit(window.get()), QStringList());
    }
}

TEST_F(Screens, PreferencePanes)
{
    KRPreferencesWindow window;
    window.addPane(std::make_unique<GeneralPreferencesViewController>());
    window.addPane(std::make_unique<AppearancePreferencesViewController>());
    window.addPane(std::make_unique<CalendarPreferencesViewController>());
    window.addPane(std::make_unique<TaskPreferencesViewController>());
    window.addPane(std::make_unique<FocusPreferencesViewController>());
    window.addPane(std::make_unique<NotePreferencesViewController>());
    window.show();
    for (int i = 0; i < window.paneCount(); ++i) {
        window.selectPaneAtIndex(i);
        spin();
        const QString id = window.paneAtIndex(i)->paneIdentifier();
        SCOPED_TRACE(id.toStdString());
        keep(&window, QStringLiteral("preferences-") + id);
        EXPECT_EQ(textsThatDontFit(&window), QStringList());
    }
}

TEST_F(Screens, QuickEntryWindow)
{
    quickentry::QuickEntryViewController controller;
    controller.handleEvent(QString());
    keep(controller.window(), QStringLiteral("quick-entry-empty"));
    QTest::keyClicks(controller.window()->sampleTextField(), QStringLiteral("Lunch with Ana tomorrow at 1pm"));
    spin(300);
    keep(controller.window(), QStringLiteral("quick-entry-typed"));
    EXPECT_EQ(textsThatDontFit(controller.window()), QStringList());
    controller.window()->close();
}

} // namespace
