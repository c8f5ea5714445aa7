// Every screen over the sample week: its image is kept, and no text on it overflows its control.
#include "GalleryFixture.h"

#include "editors/event/KRDEventEditorController.h"
#include "editors/task/KRDTaskEditorController.h"
#include "editors/task/hook/TaskEditorRegistration.h"
#include "editors/event/hook/EventEditorRegistration.h"
#include "editors/fields/PreferencesBindingTransformers.h"
#include "services/quickentry/QuickEntry.h"
#include "preferences/FocusPreferencesViewController.h"
#include "preferences/accounts/AccountPreferencesViewController.h"
#include "preferences/KRPreferencesWindow.h"
#include "preferences/PreferencePanes.h"
#include "preferences/TaskPreferencesViewController.h"
#include "store/KRCalCalendarStore.h"
#include "sync/scheduler/KRSyncAccountSetup.h"
#include "model/KRAbstractSyncInfo.h"
#include "model/KRSyncAccount.h"
#include "views/daygrid/CalendarViewController.h"
#include "views/daygrid/MonthGridView.h"
#include "views/focus/CalendarFilter.h"
#include "views/today/Cells.h"
#include "common/widgets/Popover.h"
#include "views/today/FocusDayList.h"
#include "views/today/MiniMonthView.h"
#include "views/today/TodayViewController.h"
#include "views/week/controller/WeekViewController.h"
#include "views/week/grid/WeekPage.h"
#include "views/week/grid/WeekView.h"
#include "views/week/widgets/HourRuler.h"
#include "views/week/widgets/ItemView.h"
#include "shell/AppDelegate.h"
#include "shell/StatusIcon.h"
#include "common/widgets/DatePicker.h"
#include "common/colors/Contrast.h"
#include "common/date/DateFunctions.h"

#include <QComboBox>
#include <QFrame>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QListWidget>
#include <QLocale>
#include <QPainter>
#include <QScreen>
#include <QTextBlock>
#include <QTextDocument>

#include <QTest>

#include <gtest/gtest.h>

using namespace gallery;

namespace {

class Screens : public GalleryFixture {
protected:
    static void SetUpTestSuite()
    {
        // The editors' panes and the preference panes' value transformers, as start-up installs them.
        registerEventEditor();
        registerTaskEditor();
        registerPreferenceTransformers();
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

// The popover as the shell shows it, its list loaded.
KRMenuItemTodayViewController* openPopover(QWidget& popover)
{
    popover.resize(AppDelegate::kPopoverWidth, AppDelegate::kPopoverHeight);
    auto* today = new KRMenuItemTodayViewController(&popover);
    today->setParentPopover(&popover);
    today->resize(popover.size());
    popover.show();
    today->reset();
    kr::test::waitFor([&] {
        auto* list = today->focusDayItemsController();
        return list->rootItem() && !list->isLoading() && !list->hasPendingReload();
    }, 5000);
    spin();
    return today;
}

// Every text of the list's rows that reads at less than 4.5:1 on the row it lies on: "title: ratio";
// and every row whose surface, as its texts are checked against, is not what the screen shows
// beside them: "title: surface #… drawn #…".
QStringList rowTextsThatDontRead(QWidget* root)
{
    QStringList out;
    const QImage shown = root->grab().toImage();
    const auto checkSurface = [&](QWidget* cell, const QColor& surface, const QString& title) {
        // The row's last pixel column, half-way down: clear of its texts and icons.
        const QPoint inCell(cell->width() - 2, cell->height() / 2);
        if (!cell->visibleRegion().contains(inCell))
            return; // scrolled out of the list
        const QColor drawn = shown.pixelColor(cell->mapTo(root, inCell) * shown.devicePixelRatio());
        constexpr int kSlack = 3; // rounding of the blend
        if (std::abs(drawn.red() - surface.red()) > kSlack || std::abs(drawn.green() - surface.green()) > kSlack
            || std::abs(drawn.blue() - surface.blue()) > kSlack)
            out << QStringLiteral("%1: surface %2 drawn %3").arg(title, surface.name(), drawn.name());
    };
    const auto check = [&](const QString& title, const QString& what, const QColor& text, const QColor& surface) {
        const double ratio = KRContrast::ratio(KRContrast::over(text, surface), surface);
        if (ratio < 4.5)
            out << QStringLiteral("%1 %2: %3").arg(title, what).arg(ratio, 0, 'f', 2);
    };
    for (auto* cell : root->findChildren<EventTitleTableCell*>()) {
        if (!cell->isVisibleTo(root) || !cell->eventRow())
            continue;
        const QString title = cell->eventRow()->title;
        checkSurface(cell, cell->surfaceColor(), title);
        for (QLabel* label : {cell->titleLabel(), cell->locationLabel()})
            if (label->isVisibleTo(root))
                check(title, label->objectName(), label->palette().color(QPalette::WindowText), cell->surfaceColor());
        for (const QColor& time : cell->timeColors())
            check(title, QStringLiteral("time"), time, cell->surfaceColor());
    }
    for (auto* cell : root->findChildren<TaskTableCell*>()) {
        if (!cell->isVisibleTo(root) || !cell->taskRow())
            continue;
        checkSurface(cell, cell->surfaceColor(), cell->taskRow()->title);
        for (QLabel* label : {cell->titleLabel(), cell->dateLabel(), cell->projectLabel(), cell->contextLabel()})
            if (label->isVisibleTo(root) && !label->text().isEmpty())
                check(label->text(), label->objectName(), label->palette().color(QPalette::WindowText), cell->surfaceColor());
    }
    return out;
}

TEST_F(Screens, TodayPopover)
{
    QWidget popover;
    KRMenuItemTodayViewController* today = openPopover(popover);
    keep(&popover, QStringLiteral("today-popover"));
    EXPECT_EQ(textsThatDontFit(&popover), QStringList());
    // The day's rows, "Buy milk" due at six among them; the night train is over by now.
    QStringList rows;
    for (auto* cell : popover.findChildren<TaskTableCell*>())
        if (cell->isVisibleTo(&popover) && cell->taskRow())
            rows << cell->titleLabel()->text();
    EXPECT_TRUE(rows.contains(QStringLiteral("Buy milk"))) << rows.join(QStringLiteral(", ")).toStdString();
    EXPECT_EQ(rowTextsThatDontRead(&popover), QStringList());
    // A wrapped title has the lines it needs, inside its row.
    for (auto* cell : popover.findChildren<EventTitleTableCell*>()) {
        QLabel* title = cell->titleLabel();
        if (!cell->isVisibleTo(&popover) || !title->wordWrap())
            continue;
        EXPECT_LE(title->heightForWidth(title->width()), title->height()) << title->text().toStdString();
        EXPECT_GE(title->y(), 0) << title->text().toStdString();
        EXPECT_LE(title->geometry().bottom(), cell->height()) << title->text().toStdString();
    }

    // Selected rows read on the highlight.
    auto* outline = today->focusDayItemsController()->outlineView();
    outline->selectAll();
    spin();
    keep(&popover, QStringLiteral("today-popover-selected"));
    EXPECT_EQ(rowTextsThatDontRead(&popover), QStringList());
    outline->clearSelection();

    // Rows filled with their calendar's colour.
    setSetting(KRDefaultKeys::KRCalendarColorDisplay, qint64(todaycells::ColorStyleBackground));
    setSetting(KRDefaultKeys::KRCalendarColorTaskDisplay, qint64(todaycells::ColorStyleBackground));
    spin(); // the change reaches the list on the next pass, and its reload waits a moment
    kr::test::waitFor([&] {
        auto* list = today->focusDayItemsController();
        return !list->isLoading() && !list->hasPendingReload();
    }, 5000);
    spin(300);
    keep(&popover, QStringLiteral("today-popover-calendar-colours"));
    EXPECT_EQ(rowTextsThatDontRead(&popover), QStringList());
}

// Quick entry in a popover cut short by a small screen: the preview and the month never overlap.
TEST_F(Screens, TodayQuickEntryOnAShortScreen)
{
    QWidget popover;
    KRMenuItemTodayViewController* today = openPopover(popover);
    popover.resize(AppDelegate::kPopoverWidth, 400);
    today->resize(popover.size());
    QTest::keyClicks(today->nlpTextField(), QStringLiteral("Lunch with Ana tomorrow at 1pm"));
    spin(300);
    keep(&popover, QStringLiteral("today-quick-entry-short"));
    const auto frameIn = [&](QWidget* w) { return QRect(w->mapTo(&popover, QPoint(0, 0)), w->size()); };
    ASSERT_TRUE(today->resultsTextField()->isVisible());
    EXPECT_FALSE(frameIn(today->resultsTextField()).intersects(frameIn(today->miniMonthView())));
    EXPECT_FALSE(frameIn(today->nlpTextField()).intersects(frameIn(today->resultsTextField())));
    EXPECT_LE(frameIn(today->miniMonthView()).bottom(), popover.height());
}

// A row's summary beside the popover: over none of the list's rows, and wholly on the screen.
TEST_F(Screens, TodaySummary)
{
    QWidget popover;
    popover.move(QGuiApplication::primaryScreen()->availableGeometry().topRight() - QPoint(AppDelegate::kPopoverWidth + 10, -30));
    KRMenuItemTodayViewController* today = openPopover(popover);
    EventTitleTableCell* lunch = nullptr;
    for (auto* cell : popover.findChildren<EventTitleTableCell*>())
        if (cell->eventRow() && cell->eventRow()->title == QLatin1String("Lunch with Ana"))
            lunch = cell;
    ASSERT_NE(lunch, nullptr);
    lunch->showQuickLookSummaryPoppver();
    auto* list = today->focusDayItemsController();
    ASSERT_TRUE(kr::test::waitFor([&] { return list->isSummaryPopoverShowing(); }, 3000));
    spin(200);
    KRPopover* summary = list->editingPopover();
    ASSERT_NE(summary, nullptr);
    const QRect frame(summary->pos(), summary->size());
    QWidget* rows = list->outlineView()->viewport();
    EXPECT_FALSE(frame.intersects(QRect(rows->mapToGlobal(QPoint(0, 0)), rows->size())));
    EXPECT_TRUE(QGuiApplication::primaryScreen()->availableGeometry().contains(frame));

    // The two as the user sees them, side by side.
    const QRect both = frame.united(QRect(popover.pos(), popover.size()));
    QPixmap shot(both.size() * popover.devicePixelRatioF());
    shot.setDevicePixelRatio(popover.devicePixelRatioF());
    shot.fill(Qt::transparent);
    {
        QPainter p(&shot);
        p.drawPixmap(popover.pos() - both.topLeft(), popover.grab());
        p.drawPixmap(frame.topLeft() - both.topLeft(), summary->grab());
    }
    keep(shot, QStringLiteral("today-summary"));
    list->dismissSummaryView();
}

// The event calendar filter over the popover, inside it.
TEST_F(Screens, TodayFilterSheet)
{
    QWidget popover;
    KRMenuItemTodayViewController* today = openPopover(popover);
    today->focusDayItemsController()->presentFilter();
    auto* sheet = popover.findChild<QFrame*>(KRDCalendarFocusDayItemsController::kFilterSheetName);
    ASSERT_NE(sheet, nullptr);
    auto* filter = sheet->findChild<KRDCalendarFilterController*>();
    ASSERT_NE(filter, nullptr);
    kr::test::waitFor([&] { return filter->branches().size() > 0; }, 5000);
    spin(200);
    keep(&popover, QStringLiteral("today-filter-sheet"));
    EXPECT_FALSE(sheet->isWindow());
    EXPECT_TRUE(popover.rect().contains(sheet->geometry()));
    EXPECT_EQ(textsThatDontFit(&popover), QStringList());
    QStringList headers;
    for (const auto& branch : filter->branches())
        headers << branch.title;
    EXPECT_EQ(headers.removeDuplicates(), 0) << headers.join(QStringLiteral(", ")).toStdString();
}

// The picked day as a timeline: every timed item of the day lies at its hour on the ruler and
// shows its title, and a task with only a due time is labelled with that time.
TEST_F(Screens, TodayTimeline)
{
    constexpr int kTimelineTimedItems = 6; // the sample day's timed events and tasks, named below
    QWidget popover;
    KRMenuItemTodayViewController* today = openPopover(popover);
    today->setShowsTimeline(true);
    KRDCalendarFocusDayViewTimelineController* timeline = today->timelineController();
    ASSERT_NE(timeline, nullptr);
    const auto timedViews = [&] {
        int n = 0;
        for (auto* page : popover.findChildren<VQInternalCalendarWeekView*>())
            if (!page->isAllDay() && page->isVisible())
                n += int(page->dayEventViews().size());
        return n;
    };
    // A loaded machine may need more than one pass for the day's items to arrive.
    ASSERT_TRUE(kr::test::waitFor([&] {
        settleWeek(*timeline);
        return timedViews() > 0;
    }, 15000));
    timeline->calendarWeekView()->scrollToDate(day(16, 8));
    // Scrolling may reload the day's page: its items come again before the picture is taken.
    ASSERT_TRUE(kr::test::waitFor([&] {
        settleWeek(*timeline);
        return timedViews() >= kTimelineTimedItems;
    }, 15000));
    keep(&popover, QStringLiteral("today-timeline"));

    VQHourTimelineView* ruler = timeline->calendarWeekView()->dayTimelineView()->hourView();
    QStringList titles;
    for (auto* page : popover.findChildren<VQInternalCalendarWeekView*>()) {
        if (page->isAllDay() || !page->isVisible())
            continue;
        for (VQCalendarItemView* v : page->dayEventViews()) {
            if (!v->isVisible())
                continue;
            const VQItemViewContent& c = v->content();
            SCOPED_TRACE(c.title.toStdString());
            titles << c.title;
            const QString drawn = v->drawnLines().join(QLatin1Char('\n'));
            EXPECT_TRUE(drawn.contains(c.title.left(8))) << drawn.toStdString();
            if (!c.isTask && c.beginsToday && !c.continuesBefore) {
                const QTime at = c.start.toTimeZone(c.displayZone).time();
                const double rulerY = ruler->mapToGlobal(QPointF(0, ruler->yForTime(at))).y();
                EXPECT_NEAR(v->mapToGlobal(QPointF(0, 0)).y(), rulerY, 1.5) << at.toString().toStdString();
            }
            if (c.title == QLatin1String("Buy milk"))
                EXPECT_TRUE(drawn.startsWith(hourruler::timeText(QTime(18, 0), ruler->uses24HourClock()))) << drawn.toStdString();
        }
    }
    titles.sort();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Buy milk"), QStringLiteral("Lunch with Ana"), QStringLiteral("Night train to Lisbon"),
                                   QStringLiteral("Prepare slides for the quarterly business review"),
                                   QStringLiteral("Quarterly business review with the regional sales and marketing leadership team"),
                                   QStringLiteral("Standup")}));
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
    QStringList titles;
    for (auto* page : window->findChildren<VQInternalCalendarWeekView*>()) {
        if (page->isAllDay() || !page->isVisible())
            continue;
        const QList<VQCalendarItemView*> views = page->dayEventViews();
        for (qsizetype i = 0; i < views.size(); ++i) {
            VQCalendarItemView* v = views[i];
            if (!v->isVisible())
                continue;
            ++timed;
            titles << v->content().title;
            const std::string title = v->content().title.toStdString();
            // Short spans in narrow columns still name their item.
            EXPECT_TRUE(v->drawnLines().join(QLatin1Char('\n')).contains(v->content().title.left(5))) << title;
            EXPECT_GE(v->width(), 40) << title;
            EXPECT_GE(KRContrast::ratio(v->textColor(), v->effectiveBackgroundColor()), 4.5) << title;
            for (qsizetype j = i + 1; j < views.size(); ++j)
                if (views[j]->isVisible())
                    EXPECT_FALSE(v->geometry().intersects(views[j]->geometry())) << title << " / " << views[j]->content().title.toStdString();
        }
    }
    EXPECT_GE(timed, 12);
    // Tasks with a due time and no start stand at their due time.
    EXPECT_TRUE(titles.contains(QStringLiteral("Buy milk"))) << titles.join(QStringLiteral(", ")).toStdString();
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
        // Only days of other months are shaded, whichever day has the keyboard.
        grid->setFocus();
        spin();
        const QImage shot = grid->grab().toImage();
        const QColor base = grid->palette().color(QPalette::Base);
        for (int i = 0; i < grid->dayCount(); ++i) {
            const QDate date = QDate(2001, 1, 1).addDays(dayNumberForTime(defaultTimeZone(), grid->dayAtIndex(i)));
            const QPoint corner = grid->cellRect(i).bottomRight() - QPoint(6, 6);
            const QColor at = shot.pixelColor(corner * shot.devicePixelRatio());
            EXPECT_EQ(at == base, date.month() == 12) << date.toString(Qt::ISODate).toStdString() << " " << at.name().toStdString();
        }
        // A multi-day bar's title runs over all its days in the week, not cut at its first cell.
        int conference = 0;
        for (const KRDMonthGridView::BarRun& run : grid->barRuns()) {
            EXPECT_GE(KRContrast::ratio(grid->barTextColor(run), grid->barFillColor(run)), 4.5) << grid->barFillColor(run).name().toStdString();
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
        // Every pop-up offers its choices and shows the stored one.
        for (QComboBox* box : window.findChildren<QComboBox*>()) {
            if (!box->isVisibleTo(&window))
                continue;
            EXPECT_GT(box->count(), 0) << box->accessibleName().toStdString();
            EXPECT_FALSE(box->currentText().isEmpty()) << box->accessibleName().toStdString();
        }
    }
}

// The accounts pane with an account whose edits wait for the next sync: the list of items not
// synced yet, read in the background, shown under the account's details.
TEST_F(Screens, AccountsPane)
{
    auto* store = KRCalCalendarStore::defaultCalendarStore();
    auto account = store->insertNewObjectOfType<KRSyncAccountToodledo>();
    account->setTitle(QStringLiteral("Toodledo"));
    account->setUsername(QStringLiteral("ann@example.com"));
    auto calendar = store->insertNewObjectOfType<KRCalCalendar>();
    calendar->setTitle(QStringLiteral("Toodledo: events"));
    KRSyncAccountSetup::addCalendar(*account, calendar);
    ASSERT_FALSE(store->saveChanges().isError());
    objectstore::ObjectList made{account, calendar};
    for (const char* title : {"Renew passport", "Book the venue"}) {
        auto event = store->insertNewObjectOfType<KRCalEvent>();
        event->setTitle(QString::fromLatin1(title));
        event->setCalendar(calendar);
        event->setStartDate(budget->startDate());
        event->setEndDate(budget->startDate() + 3600);
        ASSERT_FALSE(store->saveChanges().isError());
        auto record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(account->addSyncInfoForObject(event, KRNeedsSyncClear));
        ASSERT_NE(record, nullptr);
        record->setNeedsSync(true);
        made.push_back(event);
    }
    ASSERT_FALSE(store->saveChanges().isError());

    KRPreferencesWindow window;
    auto pane = std::make_unique<AccountPreferencesViewController>();
    AccountPreferencesViewController* accounts = pane.get();
    window.addPane(std::move(pane));
    window.show();
    window.selectPaneAtIndex(0);
    const QString uri = account->objectID().uriRepresentation().toString();
    const auto& rows = accounts->userAccountRows();
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].accountObjectID == uri)
            accounts->selectUserAccountRow(int(i));
    EXPECT_TRUE(kr::test::waitFor([&] { return accounts->itemsNotSyncedList()->count() == 2; }, 5000));
    spin();
    keep(&window, QStringLiteral("preferences-accounts"));
    EXPECT_EQ(textsThatDontFit(&window), QStringList());
    window.close();
    for (const auto& object : made)
        store->deleteObject(object);
    ASSERT_FALSE(store->saveChanges().isError());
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
    // The preview's coloured parts (the calendar's name among them) read on the field.
    auto* preview = controller.window()->resultsTextField();
    const QColor base = preview->palette().color(QPalette::Base);
    int coloured = 0;
    for (QTextBlock block = preview->document()->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            if (!f.charFormat().hasProperty(QTextFormat::ForegroundBrush))
                continue;
            ++coloured;
            const QColor text = f.charFormat().foreground().color();
            EXPECT_GE(KRContrast::ratio(KRContrast::over(text, base), base), 4.5) << f.text().toStdString();
        }
    EXPECT_GT(coloured, 0);
    controller.window()->close();
}

} // namespace
