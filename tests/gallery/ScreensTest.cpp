// Every screen over the sample week: its image is kept, and no text on it overflows its control.
#include "GalleryFixture.h"

#include "editors/event/KRDEventEditorController.h"
#include "editors/task/KRDTaskEditorController.h"
#include "editors/task/hook/TaskEditorRegistration.h"
#include "editors/event/hook/EventEditorRegistration.h"
#include "services/quickentry/QuickEntry.h"
#include "preferences/FocusPreferencesViewController.h"
#include "preferences/KRPreferencesWindow.h"
#include "preferences/PreferencePanes.h"
#include "preferences/TaskPreferencesViewController.h"
#include "store/KRCalCalendarStore.h"
#include "views/daygrid/CalendarViewController.h"
#include "views/daygrid/MonthGridView.h"
#include "views/today/FocusDayList.h"
#include "views/today/TodayViewController.h"
#include "views/week/controller/WeekViewController.h"
#include "views/week/grid/WeekPage.h"
#include "views/week/grid/WeekView.h"
#include "views/week/widgets/ItemView.h"
#include "shell/AppDelegate.h"
#include "shell/StatusIcon.h"
#include "common/widgets/DatePicker.h"
#include "common/colors/Contrast.h"
#include "common/date/DateFunctions.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>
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
        // A multi-day bar's title runs over all its days in the week, not cut at its first cell.
        int conference = 0;
        for (const KRDMonthGridView::BarRun& run : grid->barRuns()) {
            const QString title = grid->calendarItemInfoForObjectID(run.id).value_or(QVariantMap()).value(QStringLiteral("title")).toString();
            if (title != QLatin1String("Conference in Lisbon"))
                continue;
            ++conference;
            EXPECT_GE(run.last - run.first, 1);
            EXPECT_LE(QFontMetrics(grid->font()).horizontalAdvance(title), grid->barTitleRect(run).width());
        }
        EXPECT_EQ(conference, 1);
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
    EXPECT_EQ(fieldsThatDontRead(window.get()), QStringList());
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
        EXPECT_EQ(fieldsThatDontRead(window.get()), QStringList());
    }
}

// The start date's pop-up opened over the event editor: its field lies on the picker's, whatever
// the font makes the picker's height.
TEST_F(Screens, DatePickerPopUp)
{
    KRDEventEditorController editor;
    editor.view();
    editor.setupEditorWithEvent(budget);
    auto window = windowFor(editor.view(), editor.view()->sizeHint().expandedTo({360, 480}));
    spin();
    QNDatePicker* picker = nullptr;
    for (auto* p : window->findChildren<QNDatePicker*>())
        if (p->isVisible() && KRDatePickerElements::hasDate(p->datePickerElements()) && !picker)
            picker = p;
    ASSERT_NE(picker, nullptr);
    picker->openExpandedWindow();
    QNDatePickerExpandedWindow* popup = picker->expandedWindow();
    ASSERT_NE(popup, nullptr);
    spin();
    auto* own = picker->findChild<QLineEdit*>();
    auto* its = popup->expandedView()->smallPicker()->textField()->findChild<QLineEdit*>();
    ASSERT_TRUE(own && its);
    const QPoint ownAt = own->mapToGlobal(QPoint(0, own->height() / 2)), itsAt = its->mapToGlobal(QPoint(0, its->height() / 2));
    EXPECT_EQ(itsAt, ownAt);

    // The editor with the pop-up over it, as the user sees them.
    QPixmap shot = window->grab();
    {
        QPainter p(&shot);
        p.drawPixmap(popup->pos() - window->mapToGlobal(QPoint(0, 0)), popup->grab());
    }
    keep(shot, QStringLiteral("date-picker-popup"));
    // The calendar's own bar is Qt's (its month button without a menu arrow now shows the whole name).
    EXPECT_EQ(textsThatDontFit(popup->expandedView()->smallPicker()), QStringList());
    EXPECT_GE(KRContrast::ratio(popup->palette().color(QPalette::Text), popup->palette().color(QPalette::Base)), 4.5);
    popup->hide();
}

// The status icon on a panel of the palette's window colour, still and turning.
TEST_F(Screens, TrayIcon)
{
    const QPalette palette = QApplication::palette();
    QWidget panel;
    QPalette panelPalette = palette;
    panelPalette.setColor(QPalette::Window, statusicon::panelColor(palette));
    panel.setPalette(panelPalette);
    panel.setAutoFillBackground(true);
    auto* layout = new QHBoxLayout(&panel);
    for (const QIcon& icon : {statusicon::make(palette), statusicon::spinnerFrame(3, 12, palette)}) {
        auto* label = new QLabel(&panel);
        label->setPixmap(icon.pixmap(QSize(22, 22)));
        layout->addWidget(label);
    }
    panel.show();
    spin();
    keep(&panel, QStringLiteral("tray-icon"));
    EXPECT_GE(KRContrast::ratio(statusicon::glyphColor(palette), statusicon::panelColor(palette)), statusicon::kMinimumRatio);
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
