/*
 * Drives the whole today popover as a user would: typing an entry, picking days, switching between
 * list and timeline, changing months, and opening and closing it. The text field, the month grid
 * and the day list share one picked day, so a change in one is checked in the others. The list
 * loads asynchronously, so tests wait for it to settle before they read its date. Filter state
 * passes through the settings, written when the popover hides and read when a controller is
 * constructed.
 */
#include "TodayFixture.h"

#include "common/date/DateFunctions.h"
#include "model/KRCalEvent.h"
#include "views/calendar/BaseCalendarViewController.h"
#include "views/today/FocusDayList.h"
#include "views/today/MiniMonthView.h"
#include "views/today/TodayViewController.h"
#include "views/week/controller/WeekViewController.h"
#include "shell/AppDelegate.h"

#include <QLineEdit>
#include <QTest>
#include <QTextEdit>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>

using namespace todaytest;

namespace {

class TodayPopover : public TodayFixture {
protected:
    void SetUp() override
    {
        // The saved filter state is cleared before the controller is made, because the controller
        // reads it in its constructor. The popover is shown before the reset, and the list has
        // finished its first load when a test starts.
        TodayFixture::SetUp();
        setSetting(KRDefaultKeys::KRFirstDayOfMonthView, 1);
        setSetting(todaymenustate::kSettingsKey, QVariant());
        platform::Clock::set(local(2015, 2, 10, 9, 30));
        popover = std::make_unique<QWidget>();
        popover->resize(320, 640);
        // A child of the popover, which deletes it; the raw pointer is valid only as long as the
        // popover lives.
        today = new KRMenuItemTodayViewController(popover.get());
        today->setParentPopover(popover.get());
        today->resize(320, 640);
        popover->show();
        today->reset();
        listSettled();
    }
    // Settled means that a root item exists, no load is running and no reload is queued. Checking
    // the root alone could find the list of the day before. After 5 seconds it gives up without a
    // failure, leaving that to the expectations that follow.
    void listSettled()
    {
        kr::test::waitFor([&] { return list()->rootItem() && !list()->isLoading() && !list()->hasPendingReload(); }, 5000);
    }
    KRDCalendarFocusDayItemsController* list() const { return today->focusDayItemsController(); }
    // Counts what the store holds, not what the list shows. The fixture empties the store of
    // events and tasks, so the numbers are the test's own.
    int eventCount() const { return int(store->objectsForFetchRequest(store->fetchRequestForAllObjectsOfType(QStringLiteral("KRCalEvent"), true)).size()); }
    int taskCount() const { return int(store->objectsForFetchRequest(store->fetchRequestForAllObjectsOfType(QStringLiteral("KRCalTask"), true)).size()); }

    std::unique_ptr<QWidget> popover;
    KRMenuItemTodayViewController* today = nullptr;
};

TEST_F(TodayPopover, EntryModesPushTheMonthDown)
{
    QLineEdit* field = today->nlpTextField();
    // Entry mode starts at the third character, so two leave the layout as it was.
    QTest::keyClicks(field, QStringLiteral("ab"));
    EXPECT_FALSE(today->isInNLP());
    EXPECT_FALSE(today->resultsTextField()->isVisibleTo(today));
    QTest::keyClicks(field, QStringLiteral("c"));
    EXPECT_TRUE(today->isInNLP());
    EXPECT_TRUE(today->resultsTextField()->isVisibleTo(today));
    // The month moves down by exactly its own height, and back to 0 when the mode ends.
    EXPECT_EQ(today->monthContainerTopConstant(), today->monthViewContainer()->height());
    kr::test::grabAndSave(today, QStringLiteral("popover-february-2015-preview"));
    // Selecting all and pressing Backspace empties the field in a single user edit.
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_FALSE(today->isInNLP());
    EXPECT_EQ(today->monthContainerTopConstant(), 0);
    kr::test::grabAndSave(today, QStringLiteral("popover-february-2015"));

    // Return on two characters makes nothing and clears the field.
    QTest::keyClicks(field, QStringLiteral("ab"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_EQ(eventCount(), 0);
    EXPECT_EQ(taskCount(), 0);
}

// The field's clear button is its own (its icon read without probing the image plug-ins): it must
// look, sit and act as the line edit's standard one.
TEST_F(TodayPopover, EntryFieldClearButtonMatchesTheStandardOne)
{
    QLineEdit* field = today->nlpTextField();
    QWidget host;
    auto* standard = new QLineEdit(&host);
    standard->setClearButtonEnabled(true);
    standard->setFont(field->font());
    // The same rectangle size as the field, so that the button positions inside the two fields can
    // be compared directly.
    standard->setGeometry(field->rect());
    host.show();
    const auto buttonOf = [](QLineEdit* edit) {
        // Qt makes the clear button a direct tool button child of the line edit. Anything but
        // exactly one such child gives null, which the assertions below turn into a stop.
        const auto buttons = edit->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly);
        return buttons.size() == 1 ? buttons.front() : nullptr;
    };
    // Size and pixels only: the two windows' grabs differ in format and metadata.
    const auto look = [](QWidget* w) {
        // Both images are brought to one format first, so that equal pixels are equal bytes; at 4
        // bytes a pixel the rows have no padding that could differ.
        const QImage image = w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        return std::make_pair(image.size(), QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()));
    };
    QToolButton* own = buttonOf(field);
    QToolButton* reference = buttonOf(standard);
    ASSERT_NE(own, nullptr);
    ASSERT_NE(reference, nullptr);

    // Hidden in a new popover; shown with text, looking the same once the standard one has faded
    // in; hidden again without.
    EXPECT_FALSE(own->isVisibleTo(field));
    field->setText(QStringLiteral("Lunch at 1pm"));
    standard->setText(field->text());
    // The standard button fades in, so the images match only at the end of its animation. The
    // result is ignored because the expectations below repeat the comparison.
    kr::test::waitFor([&] { return look(reference) == look(own); }, 2000);
    EXPECT_TRUE(own->isVisibleTo(field));
    EXPECT_TRUE(reference->isVisibleTo(standard));
    EXPECT_EQ(own->geometry(), reference->geometry());
    EXPECT_TRUE(look(own) == look(reference));
    field->clear();
    standard->clear();
    // The standard button also fades out, so the wait is for that one.
    kr::test::waitFor([&] { return !reference->isVisibleTo(standard); }, 2000);
    EXPECT_FALSE(own->isVisibleTo(field));
    EXPECT_FALSE(reference->isVisibleTo(standard));

    // A click clears the field as the user's edit: the entry mode ends with it.
    QTest::keyClicks(field, QStringLiteral("Dinner at 7pm"));
    ASSERT_TRUE(today->isInNLP());
    // Qt emits textEdited for edits by the user but not for setText, so the spy tells a click that
    // acts as an edit from one that only replaces the text.
    QSignalSpy edited(field, &QLineEdit::textEdited);
    QTest::mouseClick(own, Qt::LeftButton);
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_EQ(edited.size(), 1);
    EXPECT_FALSE(today->isInNLP());
    EXPECT_EQ(today->monthContainerTopConstant(), 0);
    EXPECT_FALSE(own->isVisibleTo(field));
}

TEST_F(TodayPopover, ReturnSavesOnThePickedDayAndClosesASecondLater)
{
    // Pick 13 February in the grid by keyboard, then type.
    KRDMiniMonthView* month = today->miniMonthView();
    month->setFocus();
    // Three steps to the right lead from the 10th to the 13th.
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(month, Qt::Key_Right);
    EXPECT_TRUE(isSameDayInDefaultTimeZone(month->displayedDate(), local(2015, 2, 13)));
    QTest::keyClicks(today->nlpTextField(), QStringLiteral("Lunch with Anna at 1pm"));
    ASSERT_TRUE(today->isInNLP());
    QTest::keyClick(today->nlpTextField(), Qt::Key_Return);
    const auto events = store->objectsForFetchRequest(store->fetchRequestForAllObjectsOfType(QStringLiteral("KRCalEvent"), true));
    // Stops the test unless there is exactly one event, since the next line takes the first.
    ASSERT_EQ(events.size(), 1u);
    const auto lunch = std::dynamic_pointer_cast<KRCalEvent>(events.front());
    // The text names only a time, so the day comes from the grid: 1pm on the 13th.
    EXPECT_EQ(lunch->startTime(), local(2015, 2, 13, 13));
    EXPECT_FALSE(store->hasChanges());
    EXPECT_FALSE(today->isInNLP());
    // The popover stays open right after saving and closes by itself later, so both moments are
    // checked.
    EXPECT_TRUE(popover->isVisible());
    EXPECT_TRUE(kr::test::waitFor([&] { return !popover->isVisible(); }, 2000));

    // A task mark makes a task.
    popover->show();
    // The leading word marks a task and is removed from the title, leaving "buy milk".
    QTest::keyClicks(today->nlpTextField(), QStringLiteral("todo buy milk"));
    EXPECT_TRUE(today->isTask());
    EXPECT_EQ(today->parsedText(), QStringLiteral("buy milk"));
    QTest::keyClick(today->nlpTextField(), Qt::Key_Return);
    int milk = 0;
    // Adds 1 for each task with this title, so a task saved twice would fail as well as one not
    // saved.
    for (const auto& o : store->objectsForFetchRequest(store->fetchRequestForAllObjectsOfType(QStringLiteral("KRCalTask"), true)))
        milk += std::dynamic_pointer_cast<KRCalTask>(o)->title().compare(QStringLiteral("buy milk"), Qt::CaseInsensitive) == 0;
    EXPECT_EQ(milk, 1);
    // The one event is the lunch from before; the task entry has added none.
    EXPECT_EQ(eventCount(), 1);
}

TEST_F(TodayPopover, PickingADayReParsesAndMovesTheList)
{
    QTest::keyClicks(today->nlpTextField(), QStringLiteral("Dinner at 7pm"));
    // Kept for comparison: the text in the field does not change below, so a different preview can
    // only come from the new day.
    const QString before = today->resultsTextField()->toPlainText();
    KRDMiniMonthView* month = today->miniMonthView();
    QTest::keyClick(month, Qt::Key_Down); // a week later
    EXPECT_TRUE(today->isInNLP());
    EXPECT_NE(today->resultsTextField()->toPlainText(), before);
    // The grid moves at once but the list reloads later, so its date is read only after it has
    // settled.
    listSettled();
    EXPECT_TRUE(isSameDayInDefaultTimeZone(list()->rootItem()->date, local(2015, 2, 17)));
}

TEST_F(TodayPopover, TheTimelineShowsThePickedDayInPlaceOfTheList)
{
    EXPECT_FALSE(today->timelineController()) << "made on first use";
    // The first click creates the timeline and puts it in place of the list; the second, further
    // down, brings the list back. The timeline object stays, but its minute timer must stop while
    // it is hidden.
    today->timelineButton()->click();
    ASSERT_TRUE(today->showsTimeline());
    KRDCalendarFocusDayViewTimelineController* timeline = today->timelineController();
    ASSERT_TRUE(timeline);
    EXPECT_TRUE(timeline->view()->isVisible());
    EXPECT_FALSE(list()->view()->isVisible());
    EXPECT_TRUE(isSameDayInDefaultTimeZone(timeline->theme()->representedDate(), local(2015, 2, 10)));
    EXPECT_TRUE(timeline->minuteTimerFireTime()) << "the time line follows the clock while shown";
    // The grid drives whichever view is showing, so the timeline moves from the 10th to the 17th.
    QTest::keyClick(today->miniMonthView(), Qt::Key_Down); // a week later
    EXPECT_TRUE(isSameDayInDefaultTimeZone(timeline->theme()->representedDate(), local(2015, 2, 17)));
    today->timelineButton()->click();
    EXPECT_FALSE(today->showsTimeline());
    EXPECT_TRUE(list()->view()->isVisible());
    EXPECT_FALSE(timeline->minuteTimerFireTime());
}

TEST_F(TodayPopover, MonthsMoveToTheFirstAndMidnightBringsToday)
{
    // A date to start from, the direction, and the month expected. The cases include the year's
    // end, 31 December 2015 to January 2016, where the start day is also past the 1st that gets
    // picked.
    struct Case {
        int y, m, d;
        bool next;
        int ey, em;
    } cases[] = {{2015, 2, 10, true, 2015, 3}, {2015, 3, 10, false, 2015, 2}, {2015, 12, 31, true, 2016, 1}, {2015, 4, 10, true, 2015, 5}};
    for (const Case& c : cases) {
        platform::Clock::set(local(c.y, c.m, c.d, 9));
        listSettled(); // a set clock is a day change: the list goes to the new today first
        // The condition is never true, so this just runs the event loop for 100 ms. That lets a
        // late day change start its reload, which the next wait then covers.
        kr::test::waitFor([] { return false; }, 100);
        listSettled();
        // Makes the case's date the starting point, whatever month the case before ended on.
        today->gotoToday();
        c.next ? today->nextMonth() : today->prevMonth();
        EXPECT_EQ(today->miniMonthView()->firstTimeInMonth(), local(c.ey, c.em, 1));
        EXPECT_TRUE(isSameDayInDefaultTimeZone(today->miniMonthView()->displayedDate(), local(c.ey, c.em, 1)));
        listSettled();
        EXPECT_TRUE(isSameDayInDefaultTimeZone(list()->rootItem()->date, local(c.ey, c.em, 1)))
            << c.y << "-" << c.m << " shows " << platform::toQDateTime(list()->rootItem()->date).toString(Qt::ISODate).toStdString();
    }
    platform::Clock::set(local(2015, 2, 10, 9));
    today->gotoToday();
    // Moves to 1 March, so that the jump to 11 February below can't be mistaken for a view that
    // was there already.
    today->nextMonth();
    platform::Clock::set(local(2015, 2, 11, 0, 0, 1));
    // Announces the new day explicitly, one second past midnight; the view reacts through the
    // event loop, hence the wait.
    platform::NotificationCenter::defaultCenter().post(NSCalendarDayChangedNotification);
    EXPECT_TRUE(kr::test::waitFor([&] { return isSameDayInDefaultTimeZone(today->miniMonthView()->displayedDate(), local(2015, 2, 11)); }, 2000));
    listSettled();
    EXPECT_TRUE(isSameDayInDefaultTimeZone(list()->rootItem()->date, local(2015, 2, 11)));
    EXPECT_EQ(today->monthLabel()->text().contains(QStringLiteral("2015")), true);
}

TEST_F(TodayPopover, FilterStateIsSavedOnlyWhenSomethingIsFiltered)
{
    // Hiding is what saves the state. With no filter set it must leave the key absent, not store
    // an empty state.
    popover->hide();
    EXPECT_FALSE(settings().objectForKey(todaymenustate::kSettingsKey).isValid());

    const auto home = CorvaneID::CorvaneIDFromObject(calendar);
    // Set while the popover is hidden; it is then shown so that the next hide is a real one and
    // saves.
    today->filterController()->restoreEventFilter(QList<CorvaneIDPtr>{home});
    popover->show();
    popover->hide();
    const QVariantMap stored = settings().objectForKey(todaymenustate::kSettingsKey).toMap();
    EXPECT_EQ(stored.value(todaymenustate::kVersionKey).toInt(), 1);
    EXPECT_EQ(stored.value(todaymenustate::kEventFilterKey).toStringList(), QStringList{home->stringValue()});

    // A second controller, with no popover, picks the filter up from the settings during
    // construction.
    KRMenuItemTodayViewController again;
    ASSERT_TRUE(again.filterController()->eventCalendarFilter().has_value());
    EXPECT_EQ(again.filterController()->eventCalendarFilter()->size(), 1);
}

TEST_F(TodayPopover, DamagedSavedStateIsIgnored)
{
    const QString id = CorvaneID::CorvaneIDFromObject(calendar)->stringValue();
    QVariantList tooMany;
    // The bound is inclusive, so the list has one entry more than the limit.
    for (int i = 0; i <= todaymenustate::kMaxEntries; ++i)
        tooMany << id;
    // Damage is handled at two levels: a wrong version, type or length discards the filter, while
    // a bad entry in a good list is dropped alone. Of the four foreign entries only the first is
    // an identifier, so one remains.
    struct Case {
        const char* what;
        QVariant stored;
        bool eventFilter;
        int entries;
    } cases[] = {
        {"an archive blob", QByteArray("bplist00\x01\x02"), false, 0},
        {"another version", QVariantMap{{todaymenustate::kVersionKey, 7}, {todaymenustate::kEventFilterKey, QStringList{id}}}, false, 0},
        {"no version", QVariantMap{{todaymenustate::kEventFilterKey, QStringList{id}}}, false, 0},
        {"a number instead of a list", QVariantMap{{todaymenustate::kVersionKey, 1}, {todaymenustate::kEventFilterKey, 5}}, false, 0},
        {"foreign entries dropped", QVariantMap{{todaymenustate::kVersionKey, 1},
                                                {todaymenustate::kEventFilterKey, QVariantList{id, 3, QStringLiteral("../../etc"), QVariantMap{}}}},
         true, 1},
        {"too long", QVariantMap{{todaymenustate::kVersionKey, 1}, {todaymenustate::kEventFilterKey, tooMany}}, false, 0},
    };
    for (const Case& c : cases) {
        const todaymenustate::State state = todaymenustate::read(c.stored);
        // No filter and an empty filter are different results, so presence is checked apart from
        // the size.
        EXPECT_EQ(state.eventFilter.has_value(), c.eventFilter) << c.what;
        if (state.eventFilter)
            EXPECT_EQ(state.eventFilter->size(), c.entries) << c.what;
        EXPECT_FALSE(state.taskFilter.has_value()) << c.what;
    }
    // A controller over damaged settings starts with its defaults.
    setSetting(todaymenustate::kSettingsKey, QVariantMap{{todaymenustate::kVersionKey, QStringLiteral("x")}});
    KRMenuItemTodayViewController fresh;
    EXPECT_FALSE(fresh.filterController()->eventCalendarFilter().has_value());
}

TEST_F(TodayPopover, OpenAsksForTheMainApplication)
{
    int launches = 0;
    // The launcher belongs to the class, not to this controller, and refers to a local counter. It
    // is therefore cleared again before the test ends.
    KRMenuItemTodayViewController::setLauncher([&] {
        ++launches;
        return true;
    });
    today->findChild<QPushButton*>(QStringLiteral("openCorvaneButton"))->click();
    KRMenuItemTodayViewController::setLauncher({});
    EXPECT_EQ(launches, 1);
    // Buttons and line edits that can take the focus need an accessible name; those without a
    // focus policy are left out.
    for (QWidget* w : today->findChildren<QWidget*>())
        if (w->focusPolicy() != Qt::NoFocus && (qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w)))
            EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString();
}

} // namespace

namespace {

TEST_F(TodayPopover, TheStatusItemShowsThisViewAndResetsItOnEachOpening)
{
    // The factory is shared by the whole program. The delegate lives in an inner block, so it is
    // gone before the factory is cleared.
    AppDelegate::setTodayViewFactory([] { return new KRMenuItemTodayViewController(); });
    {
        AppDelegate delegate;
        // Each call toggles the popover, so this first one opens it and creates the view.
        delegate.statusItemSelected(false);
        auto* view = qobject_cast<KRMenuItemTodayViewController*>(delegate.focusViewSidebar());
        ASSERT_NE(view, nullptr);
        ASSERT_NE(delegate.corvaneStatusPopover(), nullptr);
        EXPECT_EQ(delegate.corvaneStatusPopover()->size(), QSize(AppDelegate::kPopoverWidth, AppDelegate::kPopoverHeight));
        EXPECT_EQ(view->parentPopover(), delegate.corvaneStatusPopover());
        // Leaves an unfinished entry behind, which the next opening must discard.
        QTest::keyClicks(view->nlpTextField(), QStringLiteral("half typed"));
        EXPECT_TRUE(view->isInNLP());
        delegate.statusItemSelected(false); // closes
        delegate.statusItemSelected(false); // opens again: the same view, reset
        EXPECT_EQ(delegate.focusViewSidebar(), view);
        EXPECT_FALSE(view->isInNLP());
        EXPECT_TRUE(view->nlpTextField()->text().isEmpty());
        delegate.statusItemSelected(false);
    }
    AppDelegate::setTodayViewFactory({});
}

} // namespace
