// The base calendar view controller: which changes reach which hooks (and when), the filtered
// window requests, opening items by identifier with the jump, and the one popover with its slot.
#include "../focus/FocusFixture.h"

#include "model/KRCalNote.h"
#include "model/KRCalRecurrenceRule.h"
#include "model/KRTag.h"
#include "platform/time/Clock.h"
#include "store/KRCalCalendarStoreImpl.h"
#include "viewobjects/VQCalendarItem.h"
#include "common/widgets/Popover.h"
#include "systemcalendar/EventKitController.h"
#include "views/calendar/BaseCalendarViewController.h"
#include "views/focus/SummaryViewController.h"

#include "support/Screenshots.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <atomic>

using namespace focustest;
using platform::TimeValue;

namespace {

// Records every hook; a jump either moves at once (the base) or waits for the test to finish it.
class Recorder : public KRDBaseCalendarViewController {
public:
    // Names of the hooks in the order they ran. Only insert, update and delete carry a time, so
    // stamps is shorter than this list whenever a data change, reload or day change is recorded.
    QStringList calls;
    QList<TimeValue> stamps;
    QStringList updatedClasses;
    QList<objectstore::ObjectID> deletedIDs;
    QList<CorvaneIDPtr> opened;
    QList<TimeValue> jumps;
    // With this set, jumpToDate only notes the date and the view stays where it is until the test
    // calls finishJump.
    bool deferJumps = false;
    // The jump is reported as done although the first date in view stays put. It is tested before
    // deferJumps, so it wins when both are set.
    bool neverMoves = false;
    bool tasksShown = false;

    void calendarDidInsertItems(const objectstore::ObjectList&, TimeValue t) override { record(QStringLiteral("insert"), t); }
    void calendarDidUpdateItems(const objectstore::ObjectList& u, TimeValue t) override
    {
        // Class names are kept once per object, duplicates included, so comparing the whole list
        // also checks how many objects were reported.
        for (const auto& o : u)
            updatedClasses << o->entity().className();
        record(QStringLiteral("update"), t);
    }
    void calendarDidDeleteItems(const QList<objectstore::ObjectID>& d, TimeValue t) override
    {
        deletedIDs += d;
        record(QStringLiteral("delete"), t);
    }
    void calendarDataChanged() override { calls << QStringLiteral("dataChanged"); }
    void reloadAllData() override { calls << QStringLiteral("reload"); }
    void calendarDayChanged() override { calls << QStringLiteral("dayChanged"); }
    bool showTasksInCalendar() const override { return tasksShown; }
    // Records the identifier instead of opening an editor, so the opening tests can tell a
    // finished open from one still waiting on a jump.
    void _internalOpenEditorForCalendarItemWithCorvaneID(const CorvaneIDPtr& id) override { opened << id; }
    void jumpToDate(TimeValue date) override
    {
        jumps << date;
        if (neverMoves)
            didJumpToDate(date);
        else if (!deferJumps)
            KRDBaseCalendarViewController::jumpToDate(date);
    }
    // A view that loads after a jump: the test calls this when "the data is in".
    void finishJump()
    {
        // The date has to move before the jump is reported: the waiting item opens only if its
        // date is then in view, as the neverMoves case shows. At least one jump must have been
        // recorded, since last() needs a non-empty list.
        setFirstDateInView(jumps.last());
        didJumpToDate(jumps.last());
    }
    // The title key clashes with the item's own title on purpose, while extra is new, so the
    // dictionary test can see both an override and an addition.
    std::optional<QVariantMap> viewSpecificDictionaryForEvent(const objectstore::ObjectPtr&) const override
    {
        return QVariantMap{{QStringLiteral("title"), QStringLiteral("from the view")}, {QStringLiteral("extra"), 1}};
    }

private:
    void record(const QString& name, TimeValue t)
    {
        calls << name;
        stamps << t;
    }
};

// The condition is never true, so this waits out the full time. Tests use it to let queued
// notices, popover closes and waiting requests run before they check.
void spin(int ms = 30) { kr::test::waitFor([] { return false; }, ms); }

class BaseController : public FocusFixture {
protected:
    void SetUp() override
    {
        FocusFixture::SetUp();
        window.resize(600, 400);
        anchor->setGeometry(20, 20, 100, 30);
        window.show();
        controller = std::make_unique<Recorder>();
        // The shown day is 14 December 2026 and the instant is 10:00. The tests place their items
        // around this day.
        controller->setFirstDateInView(local(2026, 12, 14, 10));
        spin();
    }
    void TearDown() override
    {
        controller.reset();
        KRDItemEditors::setFactory({});
        spin();
        FocusFixture::TearDown();
    }
    CorvaneIDPtr idOf(const objectstore::ObjectPtr& o) { return CorvaneID::CorvaneIDFromObject(o); }
    // Null when no editor is open or when a registered factory made another kind, so callers check
    // it before use. Fetch it again after a popover change, because a new request brings a new
    // editor.
    KRDStandInItemEditor* standIn() { return dynamic_cast<KRDStandInItemEditor*>(controller->editorController()); }
    // Leaving out ref passes "no date", which makes the controller fall back to the first date in
    // view.
    void newItem(const QString& cls, TimeValue ref = platform::noDateTime)
    {
        controller->showPopoverForNewItemOfType(cls, anchor, anchor->rect(), Qt::BottomEdge, ref, true);
    }
    // Asks the store rather than the editor, so a typed title counts only once it has become an
    // item there.
    int countOf(const QString& cls, const QString& title)
    {
        int n = 0;
        for (const auto& o : store->objectsForFetchRequest(store->fetchRequestForAllObjectsOfType(cls, true)))
            if (auto item = std::dynamic_pointer_cast<KRCalCalendarItemProtocol>(o); item && item->title() == title)
                ++n;
        return n;
    }

    // Declared before the button, which takes it as parent in its initialiser. The window deletes
    // the button, so nothing else may.
    QWidget window;
    QPushButton* anchor = new QPushButton(QStringLiteral("Day"), &window);
    std::unique_ptr<Recorder> controller;
};

} // namespace

// Each case makes its change, saves under a frozen clock, moves the clock and only then lets the
// hooks run. The cases share one store and run in order.
TEST_F(BaseController, StoreChangesReachTheHooksWithOneEarlyTimestamp)
{
    auto gone = task(QStringLiteral("Gone"));
    auto kept = event(QStringLiteral("Kept"), local(2026, 12, 14, 9), local(2026, 12, 14, 10));
    save();
    // The set-up's own saves (the default calendar is chosen in the background) may still be
    // announced under load: the cases count calls once the store is quiet.
    for (int round = 0; round < 20; ++round) {
        // Each round clears the list and listens for 300 ms. The first silent round ends the loop,
        // and after 20 rounds, about six seconds, the test goes on regardless.
        controller->calls.clear();
        spin(300);
        if (controller->calls.isEmpty())
            break;
    }

    const struct {
        const char* what;
        std::function<void()> change;
        QStringList calls;
        QStringList updatedClasses;
    } cases[] = {
        {"insert an event, delete a task",
         [&] {
             event(QStringLiteral("New"), local(2026, 12, 14, 11), local(2026, 12, 14, 12));
             store->deleteObject(gone);
         },
         // The task's calendar and Inbox are updated by the delete; no event or task is.
         {"insert", "update", "delete", "dataChanged"},
         {"KRCalCalendar", "KRInternalProject"}},
        {"update an event", [&] { kept->setTitle(QStringLiteral("Renamed")); }, {"update", "dataChanged"}, {"KRCalEvent"}},
        {"tags only", [&] { ASSERT_TRUE(KRTag::tagNamed(QStringLiteral("Only a tag"), true, store)); }, {}, {}},
    };
    for (const auto& c : cases) {
        controller->calls.clear();
        controller->stamps.clear();
        controller->updatedClasses.clear();
        kr::test::ClockRestorer restore;
        const TimeValue before = platform::Clock::now();
        // Freezing the clock gives the save a known time. Since it stands 100 later when the hooks
        // run, a stamp equal to before proves the time was taken at the save and handed on, not
        // read inside the hook.
        platform::Clock::set(before);
        c.change();
        save();
        // The hooks run after the hop; the clock moved meanwhile.
        platform::Clock::set(before + 100);
        spin();
        EXPECT_EQ(controller->calls, c.calls) << c.what;
        // The order of updated objects is not part of the contract, only which classes appear and
        // how often. The expected lists are therefore written in sorted order.
        controller->updatedClasses.sort();
        EXPECT_EQ(controller->updatedClasses, c.updatedClasses) << c.what;
        // For the tags-only case there are no stamps and the loop does nothing; the empty call
        // list is the check there.
        for (TimeValue t : controller->stamps)
            EXPECT_EQ(t, before) << c.what;
    }

    // A change notice from another sender reaches nothing.
    controller->calls.clear();
    // Only the address matters: it stands for a sender that is not the controller's store, while
    // the notice itself carries a real event.
    int otherStore = 0;
    platform::NotificationCenter::defaultCenter().post(
        KRCalendarStoreChangedNotification, &otherStore,
        {{NSInsertedObjectsKey, objectstore::objectVariantList({kept})}, {KRDeletedObjectIDsKey, QVariantList()}});
    spin();
    EXPECT_TRUE(controller->calls.isEmpty());
}

TEST_F(BaseController, RefreshesDayChangesAndZoneChanges)
{
    auto& center = platform::NotificationCenter::defaultCenter();
    const struct {
        QString name;
        // Null posts without a sender. The fixture's own address serves as a foreign sender for
        // the two bridge notices, which must then be ignored.
        const void* object;
        QStringList calls;
    } cases[] = {
        {DateTimeTimeZoneChanged, nullptr, {"dayChanged", "reload"}},
        {DatabaseRefreshedNotification, nullptr, {"reload"}},
        {NSCalendarDayChangedNotification, nullptr, {"dayChanged"}},
        // Only the system calendar bridge's own notices count.
        {systemcalendar::KREventKitUpdateNotification, this, {}},
        {systemcalendar::KREventKitRefreshNotification, this, {}},
    };
    for (const auto& c : cases) {
        controller->calls.clear();
        center.post(c.name, c.object);
        // Checked before the event loop runs: the hooks must be queued, not called from inside
        // post.
        EXPECT_TRUE(controller->calls.isEmpty()) << "synchronous " << c.name.toStdString();
        spin();
        EXPECT_EQ(controller->calls, c.calls) << c.name.toStdString();
    }

    // Midnight of the display zone is announced.
    controller->calls.clear();
    kr::test::ClockRestorer restore;
    // The clock starts one second before the end of the day and the advance of three lands two
    // seconds past it, so the day change comes from the clock and not from a posted notice.
    platform::Clock::set(endOfDayForTime(defaultTimeZone(), platform::Clock::now()) - 1);
    platform::Clock::advance(3);
    EXPECT_TRUE(kr::test::waitFor([&] { return controller->calls.contains(QStringLiteral("dayChanged")); }, 3000));
}

TEST_F(BaseController, EventRequestsAreFilteredAndWidenedByADay)
{
    auto work = store->insertNewObjectOfType<KRCalCalendar>();
    work->setTitle(QStringLiteral("Work"));
    auto trips = store->insertNewObjectOfType<KRCalCalendar>();
    trips->setTitle(QStringLiteral("Trips"));
    // Widened by a day on both sides, the window runs from 13 December 00:00 to 15 December 23:59.
    // The event on the 13th falls inside it and the one on the 12th stays out.
    const TimeValue start = local(2026, 12, 14), end = local(2026, 12, 14, 23, 59);
    auto inHome = event(QStringLiteral("Home event"), local(2026, 12, 14, 9), local(2026, 12, 14, 10));
    auto dayBefore = event(QStringLiteral("Day before"), local(2026, 12, 13, 9), local(2026, 12, 13, 10));
    auto twoBefore = event(QStringLiteral("Two days before"), local(2026, 12, 12, 9), local(2026, 12, 12, 10));
    auto inWork = event(QStringLiteral("Work event"), local(2026, 12, 14, 11), local(2026, 12, 14, 12));
    inWork->setCalendar(work);
    auto inTrips = event(QStringLiteral("Trip event"), local(2026, 12, 14, 13), local(2026, 12, 14, 14));
    inTrips->setCalendar(trips);
    save();

    // Sorted so that the fetch order does not matter. The cast is unchecked, so only requests for
    // events may be passed in.
    auto titles = [&](const KRFetchRequestPtr& request) {
        QStringList out;
        for (const auto& o : store->objectsForFetchRequest(request))
            out << std::static_pointer_cast<KRCalEvent>(o)->title();
        out.sort();
        return out;
    };
    // No filter controller, and a filter with everything checked: the request's own predicate.
    const QString plain = store->eventFetchRequestWithStartDate(start - 86400, end + 86400)->predicate()->format();
    EXPECT_EQ(controller->eventFetchRequestForViewWithStartTime(start, end)->predicate()->format(), plain);
    KRDCalendarFilterController filter;
    controller->setFilterController(&filter);
    EXPECT_TRUE(filter.showEventFilter());
    EXPECT_FALSE(filter.showTaskFilter());
    EXPECT_EQ(controller->eventFetchRequestForViewWithStartTime(start, end)->predicate()->format(), plain);
    // Passing false turns the widening off, so "Day before" disappears while all three events of
    // the 14th remain.
    EXPECT_EQ(titles(controller->eventFetchRequestForViewWithStartTime(start, end, false, store)),
              (QStringList{"Home event", "Trip event", "Work event"}));

    // Home and Work are checked and Trips is not. The widened request then gives three titles, and
    // the exact one gives two because "Day before" lies outside the day.
    filter.restoreEventFilter(QList<CorvaneIDPtr>{idOf(calendar), idOf(work)});
    EXPECT_EQ(titles(controller->eventFetchRequestForViewWithStartTime(start, end)), (QStringList{"Day before", "Home event", "Work event"}));
    EXPECT_EQ(titles(controller->eventFetchRequestForViewWithStartTime(start, end, false, store)), (QStringList{"Home event", "Work event"}));
    EXPECT_EQ(controller->eventFetchRequestForViewWithStartTime(start, end)->relationshipKeyPathsForPrefetching(), QStringList{"tags"});

    // Built in a background block, the filter is read on the main thread.
    std::atomic<int> offThread{-1};
    store->performBlock([&](KRCalCalendarStore* blockStore) {
        offThread = int(blockStore->objectsForFetchRequest(controller->eventFetchRequestForViewWithStartTime(start, end, true, blockStore)).size());
    });
    // The main thread has to keep handling events here, because the block needs it to read the
    // filter. The expected 3 are "Day before", "Home event" and "Work event".
    EXPECT_TRUE(kr::test::waitFor([&] { return offThread >= 0; }, 5000));
    EXPECT_EQ(offThread, 3);

    // Nothing checked lets nothing through.
    filter.setAllCalendarsChecked(false);
    // An empty selection must stay distinct from "no filter": treating an empty list as no
    // restriction would let all the events in the window through.
    EXPECT_TRUE(titles(controller->eventFetchRequestForViewWithStartTime(start, end)).isEmpty());
    Q_UNUSED(twoBefore)
}

TEST_F(BaseController, OpeningJumpsOutsideTheShownDayAndOpensAfterTheLoad)
{
    // This starts at 18:00 while the first date in view is 10:00 the same day, so comparing
    // instants instead of days would cause a needless jump.
    auto today = event(QStringLiteral("Today"), local(2026, 12, 14, 18), local(2026, 12, 14, 19));
    auto later = event(QStringLiteral("Later"), local(2026, 12, 20, 9), local(2026, 12, 20, 10));
    save();

    // The whole shown day counts, not only the instant of firstDateInView.
    controller->openCalendarItemWithCorvaneID(idOf(today));
    ASSERT_EQ(controller->opened.size(), 1);
    EXPECT_TRUE(controller->jumps.isEmpty());

    controller->deferJumps = true;
    controller->openCalendarItemWithCorvaneID(idOf(later));
    ASSERT_EQ(controller->jumps.size(), 1);
    EXPECT_EQ(controller->jumps[0], later->startTime());
    EXPECT_EQ(controller->opened.size(), 1); // not before the load
    controller->finishJump();
    ASSERT_EQ(controller->opened.size(), 2);
    EXPECT_TRUE(controller->opened[1]->isEqual(*idOf(later)));
    // The remembered identifier is cleared once used; otherwise a later load would open the same
    // item again.
    EXPECT_FALSE(controller->corvaneIDToOpenAfterDataLoads());

    // A view whose range never takes the date in: one jump, one retry, no open, no loop.
    controller->deferJumps = false;
    controller->neverMoves = true;
    controller->jumps.clear();
    auto farAway = event(QStringLiteral("Far"), local(2027, 2, 1, 9), local(2027, 2, 1, 10));
    save();
    controller->openCalendarItemWithCorvaneID(idOf(farAway));
    // The jump is reported as done but the date is still out of view. The controller has to give
    // up here, as jumping again would go round forever. The count of two opened items is left from
    // the steps above.
    EXPECT_EQ(controller->jumps.size(), 1);
    EXPECT_EQ(controller->opened.size(), 2);

    // An item deleted meanwhile opens nothing and jumps nowhere.
    const CorvaneIDPtr goneID = idOf(later);
    store->deleteObject(later);
    save();
    controller->jumps.clear();
    controller->openCalendarItemWithCorvaneID(goneID);
    EXPECT_TRUE(controller->jumps.isEmpty());
    EXPECT_EQ(controller->opened.size(), 2);

    // The base itself moves to the day and opens there.
    Recorder plainBase;
    // Both jump flags keep their defaults, so the override passes the date to the base class,
    // which moves the view and finishes the jump within the same call.
    plainBase.setFirstDateInView(local(2026, 12, 14, 10));
    plainBase.openCalendarItemWithCorvaneID(idOf(farAway));
    EXPECT_EQ(plainBase.opened.size(), 1);
    EXPECT_TRUE(plainBase.visibleDateRange().containsDate(farAway->startTime()));
}

// Only tasks shown in the calendar cause a jump, and then only if they have the date the style
// setting looks at. The task with only a start date jumps with style 1 and not with style 0; the
// undated one has nowhere to jump to.
TEST_F(BaseController, TasksOpenByDueOrStartDate)
{
    const TimeValue other = local(2026, 12, 18, 9);
    auto due = task(QStringLiteral("Due"), other);
    auto startOnly = task(QStringLiteral("Start only"));
    startOnly->setStartTime(other);
    auto undated = task(QStringLiteral("Undated"));
    save();
    const struct {
        std::shared_ptr<KRCalTask> task;
        bool shown;
        int style;
        bool jumps;
    } cases[] = {
        {due, true, 0, true}, {due, false, 1, false}, {startOnly, true, 1, true},
        {startOnly, true, 0, false}, {undated, true, 1, false},
    };
    controller->deferJumps = true;
    for (const auto& c : cases) {
        // finishJump in an earlier case left the view on 18 December. Without this reset the next
        // task would already be in view and no jump would follow.
        controller->setFirstDateInView(local(2026, 12, 14, 10));
        controller->jumps.clear();
        controller->tasksShown = c.shown;
        setSetting(KRDefaultKeys::KRTasksShowInCalendarStyle, c.style);
        controller->openCalendarItemWithCorvaneID(idOf(c.task));
        EXPECT_EQ(controller->jumps.size(), c.jumps ? 1 : 0) << c.task->title().toStdString() << c.shown << c.style;
        if (c.jumps) {
            // The due date comes first, and the start date is used only when there is none, as for
            // "Start only".
            EXPECT_EQ(controller->jumps[0], platform::isNoDate(c.task->dueTime()) ? c.task->startTime() : c.task->dueTime());
            controller->finishJump();
        }
    }
}

TEST_F(BaseController, ANewItemWhileAnEditorIsOpenSavesItThenOpens)
{
    // "No date" starts at the first day in view.
    newItem(QStringLiteral("KRCalEvent"));
    ASSERT_TRUE(controller->isEditorShowing());
    ASSERT_NE(standIn(), nullptr);
    EXPECT_EQ(standIn()->referenceTime(), controller->firstDateInView());
    EXPECT_TRUE(controller->editingPopover()->isShown());
    // The typed title gives the editor something to save, which the next request depends on.
    QTest::keyClicks(standIn()->titleField(), QStringLiteral("Lunch"));
    kr::test::grabAndSave(controller->editingPopover(), QStringLiteral("stand_in_editor"));

    // Two requests meanwhile: the latest waits, the first is forgotten.
    newItem(QStringLiteral("KRCalEvent"), local(2026, 12, 15, 9));
    newItem(QStringLiteral("KRCalTask"), local(2026, 12, 16, 9));
    // Checked before the event loop runs: the first request saves the open editor at once, and the
    // second must not save it again. Only the opening of the new editor is put off.
    EXPECT_EQ(countOf(QStringLiteral("KRCalEvent"), QStringLiteral("Lunch")), 1);
    spin();
    ASSERT_TRUE(controller->isEditorShowing());
    EXPECT_FALSE(controller->hasQueuedRequest());
    // A different editor from the first, which was closed when the request went through, so the
    // pointer is fetched afresh.
    auto* second = standIn();
    ASSERT_NE(second, nullptr);
    // KRTaskDefaultDates 1: the base time itself.
    EXPECT_EQ(second->referenceTime(), local(2026, 12, 16, 9));

    QTest::keyClicks(second->titleField(), QStringLiteral("Buy milk"));
    // Return saves and closes, with no other request waiting, so no editor follows.
    QTest::keyClick(second->titleField(), Qt::Key_Return);
    spin();
    EXPECT_FALSE(controller->isEditorShowing());
    EXPECT_EQ(countOf(QStringLiteral("KRCalTask"), QStringLiteral("Buy milk")), 1);

    // A class that is neither event nor task shows nothing.
    newItem(QStringLiteral("KRCalNote"));
    EXPECT_FALSE(controller->isEditorShowing());
    EXPECT_EQ(controller->editingPopover(), nullptr);
}

TEST_F(BaseController, EscapeAsksBeforeDroppingChanges)
{
    // The order of the answers matters. "Keep Editing" leaves its editor open for the second
    // round, where the title is cleared so that the next request closes it without storing
    // "Draft".
    for (const QString& answer : {QStringLiteral("Keep Editing"), QStringLiteral("Discard")}) {
        if (auto* kept = standIn())
            kept->titleField()->clear(); // nothing left to save when the next request closes it
        newItem(QStringLiteral("KRCalEvent"), local(2026, 12, 15, 9));
        spin();
        auto* editor = standIn();
        ASSERT_NE(editor, nullptr);
        QTest::keyClicks(editor->titleField(), QStringLiteral("Draft"));
        QString asked;
        // Queued before Escape is pressed, because the key press does not return while the
        // question is open; the timer fires inside the question's own event loop.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            asked = box->text();
            // A press outside while the question is up leaves the popover alone.
            QTest::mouseClick(anchor, Qt::LeftButton);
            for (QAbstractButton* b : box->buttons())
                if (b->text() == answer)
                    b->click();
        });
        QTest::keyClick(controller->editingPopover(), Qt::Key_Escape);
        spin();
        // The text stays empty if no question appeared, so this also proves that Escape asked.
        EXPECT_EQ(asked, KRDStandInItemEditor::kDiscardQuestion);
        EXPECT_EQ(controller->isEditorShowing(), answer == QLatin1String("Keep Editing")) << answer.toStdString();
        EXPECT_EQ(countOf(QStringLiteral("KRCalEvent"), QStringLiteral("Draft")), 0);
    }
    // cancelEditor closes without asking or saving.
    newItem(QStringLiteral("KRCalEvent"), local(2026, 12, 15, 9));
    QTest::keyClicks(standIn()->titleField(), QStringLiteral("Unsaved"));
    // Unlike a new request, which saves typed text, this path drops it, so the store must hold no
    // "Unsaved" event.
    controller->cancelEditor();
    spin();
    EXPECT_FALSE(controller->isEditorShowing());
    EXPECT_EQ(countOf(QStringLiteral("KRCalEvent"), QStringLiteral("Unsaved")), 0);
}

namespace {

// An editor that refuses to close until told, from the registered factory.
class RefusingEditor final : public QTViewController, public KRDItemEditor {
public:
    // Static because the factory builds the editors and the test holds no instance. The values
    // outlive a test, so the test sets both before it starts.
    static inline bool refuse = true;
    static inline int made = 0;
    RefusingEditor() { ++made; }
    QTViewController* viewController() override { return this; }
    void setupEditorWithNewEvent(TimeValue, bool) override {}
    void setupEditorWithNewTask(TimeValue) override {}
    bool setupEditorWithItem(const CorvaneIDPtr&) override { return true; }
    bool discardChanges() const override { return false; }
    bool userCanceledEditor() const override { return false; }
    bool confirmCancelChangesIfNecessary() override { return true; }
    bool saveEditorChanges() override { return !refuse; }
};

} // namespace

TEST_F(BaseController, ARefusingEditorKeepsTheRequestWaitingAndSummariesAreDropped)
{
    KRDItemEditors::setFactory([](KRDItemEditorKind) { return std::make_unique<RefusingEditor>(); });
    RefusingEditor::refuse = true;
    RefusingEditor::made = 0;
    auto e = event(QStringLiteral("Summarised"), local(2026, 12, 14, 9), local(2026, 12, 14, 10));
    save();

    newItem(QStringLiteral("KRCalEvent"));
    ASSERT_TRUE(controller->isEditorShowing());
    // A summary must not take the single waiting slot while an editor is open. The task request
    // that follows does take it.
    controller->showSummaryViewForCorvaneID(idOf(e), anchor->rect(), anchor, Qt::RightEdge);
    EXPECT_FALSE(controller->hasQueuedRequest()); // dropped, not queued
    newItem(QStringLiteral("KRCalTask"));
    spin();
    EXPECT_TRUE(controller->editingPopover()->isShown());
    EXPECT_TRUE(controller->hasQueuedRequest());
    // Still one: the waiting task's editor is not built until the first has agreed to close.
    EXPECT_EQ(RefusingEditor::made, 1);

    // A press outside asks too, and is refused as well.
    QTest::mouseClick(anchor, Qt::LeftButton);
    spin();
    EXPECT_TRUE(controller->isEditorShowing());

    // The same press now succeeds: the first editor closes, the waiting task request runs and the
    // factory is called a second time. The editor showing afterwards is therefore the new one.
    RefusingEditor::refuse = false;
    QTest::mouseClick(anchor, Qt::LeftButton);
    spin();
    EXPECT_EQ(RefusingEditor::made, 2);
    EXPECT_TRUE(controller->isEditorShowing());
    EXPECT_FALSE(controller->hasQueuedRequest());
}

TEST_F(BaseController, ASummaryReplacesASummaryAfterItsClose)
{
    auto first = event(QStringLiteral("First"), local(2026, 12, 14, 9), local(2026, 12, 14, 10));
    auto second = task(QStringLiteral("Second"), local(2026, 12, 14, 12));
    save();
    controller->showSummaryViewForCorvaneID(idOf(first), anchor->rect(), anchor, Qt::RightEdge);
    ASSERT_TRUE(controller->isSummaryPopoverShowing());
    // A guarded pointer, because the popover may be deleted once closed. The later check accepts
    // either a deleted popover or a hidden one.
    QPointer<KRPopover> firstPopover = controller->editingPopover();
    kr::test::grabAndSave(firstPopover, QStringLiteral("summary_popover"));

    controller->showSummaryViewForCorvaneID(idOf(second), anchor->rect(), anchor, Qt::RightEdge);
    EXPECT_FALSE(controller->isSummaryPopoverShowing()); // dismissed at once, the next one waits
    EXPECT_TRUE(controller->hasQueuedRequest());
    spin();
    ASSERT_TRUE(controller->isSummaryPopoverShowing());
    EXPECT_TRUE(firstPopover.isNull() || !firstPopover->isShown());
    auto* summary = qobject_cast<KRDisplaySummaryViewController*>(controller->editingPopover()->contentViewController());
    ASSERT_NE(summary, nullptr);
    // Compares the identifier shown, since a popover being open would not tell the second summary
    // from the first.
    EXPECT_TRUE(summary->summary().corvaneID()->isEqual(*idOf(second)));

    // A new item closes the summary first.
    newItem(QStringLiteral("KRCalEvent"));
    // The summary goes away at once, but the editor appears only after the event loop has run, the
    // same order as between two summaries.
    EXPECT_FALSE(controller->isSummaryPopoverShowing());
    spin();
    EXPECT_TRUE(controller->isEditorShowing());
}

TEST_F(BaseController, ItemDictionariesByIdentifier)
{
    auto e = event(QStringLiteral("Stored"), local(2026, 12, 14, 9), local(2026, 12, 14, 10));
    auto t = task(QStringLiteral("A task"), local(2026, 12, 14, 12));
    auto orphan = store->insertNewObjectOfType<KRCalEvent>(); // no calendar: left out
    orphan->setTitle(QStringLiteral("Orphan"));
    save();
    const auto events = controller->dictionaryForEvents({e, orphan});
    ASSERT_EQ(events.size(), 1);
    const QVariantMap d = events.value(idOf(e)->stringValue());
    // The event was stored with the title "Stored", so the view's entries win over the item's own.
    // The result is keyed by the identifier's string form.
    EXPECT_EQ(d.value(QStringLiteral("title")).toString(), QStringLiteral("from the view"));
    EXPECT_EQ(d.value(QStringLiteral("extra")).toInt(), 1);
    const auto tasks = controller->dictionaryForTasks({t});
    ASSERT_EQ(tasks.size(), 1);
    EXPECT_TRUE(tasks.contains(idOf(t)->stringValue()));

    KRDBaseCalendarViewController::VQItemList events2, tasks2;
    // Three entries go in, one of them null. The null is skipped and the others are sorted by
    // kind, one into each list.
    KRDBaseCalendarViewController::_parseVQCalendarItems(
        {VQCalendarItem::calendarEventForCoreDataEvent(e), VQCalendarItem::calendarTaskForCoreDataTask(t), nullptr}, &events2, &tasks2);
    EXPECT_EQ(events2.size(), 1);
    EXPECT_EQ(tasks2.size(), 1);
}

TEST_F(BaseController, StoreFilterPredicatesTakeEveryEntry)
{
    // The filters' predicates are built from lists: every checked calendar and tag counts, not
    // only the first.
    auto red = KRTag::tagNamed(QStringLiteral("Red tag"), true, store);
    auto blue = KRTag::tagNamed(QStringLiteral("Blue tag"), true, store);
    task(QStringLiteral("Red"))->setObjects({red}, QStringLiteral("tags"));
    task(QStringLiteral("Blue"))->setObjects({blue}, QStringLiteral("tags"));
    task(QStringLiteral("Plain"));
    save();
    auto request = store->fetchRequestForAllObjectsOfType(QStringLiteral("KRCalTask"));
    request->setPredicate(KRCalCalendarStore::Internals::predicateForTaskTagFilter(*store, {idOf(red), idOf(blue)}));
    // "Red" and "Blue" match and "Plain" has no tag. A result of 1 would mean only one tag was
    // used, and 3 that the filter had no effect.
    EXPECT_EQ(store->objectsForFetchRequest(request).size(), 2u);
}

TEST_F(BaseController, ARootEventWhoseStartBecameAnExceptionIsDropped)
{
    auto series = event(QStringLiteral("Standup"), local(2026, 12, 14, 9), local(2026, 12, 14, 10));
    auto rule = store->insertNewObjectOfType<KRCalRecurrenceRule>();
    // "No date" as the end gives a weekly series that does not stop.
    rule->setWeeklyRecurrenceWithInterval(1, KRCalRecurrenceEnd::recurrenceEndWithEndDate(platform::noDateTime));
    series->setRecurrenceRule(rule, true);
    save();
    // The notices from creating the series must have arrived before the lists are cleared, or its
    // own insert could be mistaken for an effect of the exception.
    spin(300);
    controller->calls.clear();
    controller->updatedClasses.clear();
    // The date asked for is the series' own start, so the exception takes the place of its first
    // occurrence.
    auto first = store->exceptionForEvent(series, series->startTime());
    ASSERT_TRUE(first);
    first->setTitle(QStringLiteral("Standup, moved"));
    save();
    spin();
    // The series is still in the store, yet views are told it was deleted, because the exception
    // now stands where the root event was shown. It must not be reported as updated as well.
    EXPECT_TRUE(controller->deletedIDs.contains(series->objectID()));
    EXPECT_FALSE(controller->updatedClasses.contains(QStringLiteral("KRCalEvent")));
}

TEST_F(BaseController, NewTaskDatesFollowTheSettingOrItsDefault)
{
    const TimeValue base = local(2026, 12, 16, 9);
    const struct {
        QVariant setting;
        TimeValue expected;
    } cases[] = {
        {2, timeByAddingDays(base, 1)},
        {QStringLiteral("soon"), base}, // not a number: the registered rule 1
        {QVariantList{1, 2}, base},
    };
    for (const auto& c : cases) {
        setSetting(KRDefaultKeys::KRTaskDefaultDates, c.setting);
        newItem(QStringLiteral("KRCalTask"), base);
        ASSERT_NE(standIn(), nullptr);
        EXPECT_EQ(standIn()->referenceTime(), c.expected) << c.setting.toString().toStdString();
        // Closes without saving. An editor left open would make the next request wait, and the
        // check would read the old editor's time.
        controller->cancelEditor();
        spin();
    }
}
