// The controller's editing: placeholders for new events, the store writes of drops (moves and
// copies of events, occurrences and tasks), completion, delete and duplicate through the row
// menus, the editing item's drag refusal and the date changer.
#include "ControllerFixture.h"

#include <QScopeGuard>

#include "views/calendar/ContactOpener.h"
#include "views/calendar/ItemEditorHook.h"

#include "objectstore/Sqlite.h"

using namespace controllertest;
using platform::TimeValue;

namespace {

// The grid's item for a stored object.
VQItemPtr itemOf(const objectstore::ObjectPtr& object)
{
    // Events are recognised by their type, and whatever else comes in goes to the task conversion,
    // so callers pass events or tasks and nothing else.
    if (auto e = std::dynamic_pointer_cast<KRCalEvent>(object))
        return VQCalendarItem::calendarEventForCoreDataEvent(e);
    return VQCalendarItem::calendarTaskForCoreDataTask(object);
}

// A copy of the item moved to new dates.
std::shared_ptr<VQMutableCalendarItem> movedTo(const VQItemPtr& item, TimeValue start, TimeValue end)
{
    // The copy leaves the original with its old dates. updateItem needs both: the original says
    // what was dragged, the copy where it went.
    auto moved = item->mutableCopy();
    moved->setCalendarItemStartTime(start);
    moved->setCalendarItemEndTime(end);
    return moved;
}

// The editors the base opens, in order, and a factory that records them.
struct EditorLog {
    // Adds up over the log's whole life, so a test that opens two editors compares both kinds in
    // order.
    QList<KRDItemEditorKind> kinds;
    EditorLog()
    {
        // The factory is shared by the program and holds this object, so a log must stay alive
        // while editors can open. Its destructor takes the factory out again.
        KRDItemEditors::setFactory([this](KRDItemEditorKind kind) {
            kinds << kind;
            return std::unique_ptr<KRDItemEditor>(new KRDStandInItemEditor(kind));
        });
    }
    ~EditorLog() { KRDItemEditors::setFactory({}); }
};

// Records the birthdays it is asked to open; knows a person only for the known identifier. Installed
// as the views' shared opener while it lives.
struct PersonLog final : KRDContactOpener {
    QStringList asked;
    QString known;
    Result openContactForBirthday(const CorvaneIDPtr& birthday) override
    {
        // Noted before the answer is chosen, so requests for an unknown person are recorded as
        // well.
        asked << birthday->stringValue();
        return birthday->stringValue() == known ? Result::ShownCard : Result::NoContact;
    }
};

} // namespace

// Follows a placeholder from the double click to the closed editor. It lives in the controller and
// its cache but not in the store, so closing without a save must clear it from both the controller
// and the grid.
TEST_F(ControllerFixture, DoubleClickPlacesAPlaceholderThatGoesWhenItsEditorCloses)
{
    // An unusual colour, saved before the grid is shown, proves that the placeholder takes its
    // colour from the calendar and not from some default.
    calendar->setColor(QColor(10, 120, 200));
    save();
    show();
    EditorLog editors;
    controller->doubleClickWithSuggestedTime(wednesday(10, 0, 0));
    settle();
    const VQItemPtr placeholder = controller->placeholderItem();
    ASSERT_TRUE(placeholder);
    EXPECT_DOUBLE_EQ(placeholder->calendarItemStartTime(), wednesday(10, 0, 0));
    // The double click gives just a start, so the end is derived: 10:00 becomes 10:00-11:00.
    EXPECT_DOUBLE_EQ(placeholder->calendarItemEndTime(), wednesday(11, 0, 0));
    EXPECT_FALSE(placeholder->calendarItemIsAllDay());
    EXPECT_TRUE(placeholder->calendarItemTitle().isEmpty());
    EXPECT_EQ(placeholder->calendarItemColor().rgb(), QColor(10, 120, 200).rgb());
    // One entry on the page: the placeholder stands in the cache like a stored item, and that is
    // how the grid can draw it.
    EXPECT_EQ(cachedTitles(thisPage()), QStringList({""}));
    EXPECT_TRUE(controller->isEditorShowing());
    EXPECT_EQ(editors.kinds, QList<KRDItemEditorKind>({KRDItemEditorKind::Event}));
    // A drag would change the dates of the very item the editor has open.
    EXPECT_FALSE(controller->canBeginDragOrResize(placeholder));

    // Closed by any road: the unsaved placeholder leaves the grid and nothing is stored.
    controller->editingPopover()->closeNow();
    settle();
    EXPECT_FALSE(controller->placeholderItem());
    EXPECT_FALSE(controller->editingCalendarItem());
    EXPECT_TRUE(cachedTitles(thisPage()).isEmpty());
    EXPECT_TRUE(eventsTitled(QString()).empty());
}

TEST_F(ControllerFixture, NewItemsFromTheEmptySpaceMenu)
{
    show();
    EditorLog editors;
    // A new event: a placeholder at the menu's time, then its editor.
    const QPoint inTimed = grid()->weekScrollView()->mapTo(grid(), grid()->weekScrollView()->rect().center());
    controller->showPopoverForNewItemOfType(kKRCalEventClass, grid(), QRect(inTimed, QSize(1, 1)), Qt::RightEdge, wednesday(15, 0, 0), true);
    settle();
    ASSERT_TRUE(controller->placeholderItem());
    EXPECT_DOUBLE_EQ(controller->placeholderItem()->calendarItemStartTime(), wednesday(15, 0, 0));
    // The event's editor is closed before the task is asked for. Otherwise its placeholder would
    // still be there and the checks on the task would mean nothing.
    controller->editingPopover()->closeNow();
    settle();

    // A new task: the task editor, nothing placed.
    controller->showPopoverForNewItemOfType(kKRCalTaskClass, grid(), QRect(inTimed, QSize(1, 1)), Qt::RightEdge, wednesday(9, 0, 0), true);
    settle();
    EXPECT_FALSE(controller->placeholderItem());
    // The log was not emptied in between, so the event's editor from the first half comes before
    // the task's.
    EXPECT_EQ(editors.kinds, QList<KRDItemEditorKind>({KRDItemEditorKind::Event, KRDItemEditorKind::Task}));
    EXPECT_TRUE(cachedTitles(thisPage()).isEmpty());
}

// Follows the lock on dragging that an open editor puts on its own item. It must go when the
// editor closes, and must not remain when no editor could be opened.
TEST_F(ControllerFixture, EditingAStoredItemRefusesItsDragAndAnEditorThatRefusesClearsIt)
{
    auto stored = addEvent(QStringLiteral("Meeting"), wednesday(9, 0, 0), wednesday(10, 0, 0));
    show();
    EditorLog editors;
    const VQItemPtr item = itemOf(stored);
    // Built without the store, and not the item being edited, so it shows that the lock is on one
    // item and not on the whole grid.
    const VQItemPtr other = weektest::event(QStringLiteral("Other"), wednesday(11, 0, 0), wednesday(12, 0, 0));
    controller->beginEditingItem(item);
    settle();
    EXPECT_TRUE(controller->isEditorShowing());
    EXPECT_FALSE(controller->canBeginDragOrResize(item));
    EXPECT_TRUE(controller->canBeginDragOrResize(other));
    controller->closeEditorsIfNeeded();
    settle();
    EXPECT_TRUE(controller->canBeginDragOrResize(item));

    // An identifier the editor can't open: no popover, and the item can be dragged.
    store->deleteObject(stored);
    save();
    controller->beginEditingItem(item);
    settle();
    EXPECT_FALSE(controller->isEditorShowing());
    EXPECT_TRUE(controller->canBeginDragOrResize(item));
}

// The last argument of updateItem tells a move from a copy. The move must touch the occurrence of
// the 22nd alone, and the copy must leave the series as it is.
TEST_F(ControllerFixture, DroppedOccurrenceChangesOnlyItselfAndACopyIsASingleEvent)
{
    addWeekly(QStringLiteral("Weekly"), local(2027, 3, 1, 9), local(2027, 3, 1, 10));
    show();
    VQItemPtr occurrence;
    // The page may hold other events, so both title and day are compared; the occurrence of Monday
    // the 22nd is the one picked.
    for (const auto& item : controller->itemsInDateRange(thisPage(), false)->events())
        if (item->calendarItemTitle() == QStringLiteral("Weekly") && isSameDayInDefaultTimeZone(item->calendarItemStartTime(), local(2027, 3, 22)))
            occurrence = item;
    ASSERT_TRUE(occurrence);

    const VQItemPtr moved = controller->updateItem(occurrence, movedTo(occurrence, local(2027, 3, 22, 14), local(2027, 3, 22, 15)), false);
    ASSERT_TRUE(moved);
    EXPECT_DOUBLE_EQ(moved->calendarItemStartTime(), local(2027, 3, 22, 14));
    // Asks the store and not the controller's cache, with occurrences expanded, for one day at a
    // time. The times returned are those of the occurrences, not of the series' first event.
    auto startsOn = [&](int month, int day) {
        QList<TimeValue> out;
        auto request = store->eventFetchRequestWithStartDate(local(2027, month, day), local(2027, month, day, 23, 59));
        for (const auto& o : store->eventsAndOccurrencesForFetchRequest(request))
            if (auto e = std::dynamic_pointer_cast<KRCalEvent>(o); e && e->title() == QStringLiteral("Weekly"))
                out << e->occurrenceTime();
        return out;
    };
    // A single entry at 14:00 means the moved occurrence took the place of the one at 09:00 and
    // was not added beside it.
    EXPECT_EQ(startsOn(3, 22), QList<TimeValue>({local(2027, 3, 22, 14)}));
    EXPECT_EQ(startsOn(3, 29), QList<TimeValue>({local(2027, 3, 29, 9)})) << "the series goes on as it was";

    // A copy of an occurrence: one new event without a rule at the drop time.
    VQItemPtr next;
    // Emptied so that the next occurrence is read from the store after the move and not from items
    // cached before it.
    controller->clearCache();
    for (const auto& item : controller->itemsInDateRange(grid()->dateRangeForTiledViewAtIndex(1), false)->events())
        if (item->calendarItemTitle() == QStringLiteral("Weekly"))
            next = item;
    ASSERT_TRUE(next);
    const VQItemPtr copy = controller->updateItem(next, movedTo(next, local(2027, 3, 30, 16), local(2027, 3, 30, 17)), true);
    ASSERT_TRUE(copy);
    EXPECT_FALSE(copy->calendarItemIsRecuring());
    EXPECT_EQ(startsOn(3, 30), QList<TimeValue>({local(2027, 3, 30, 16)}));
    EXPECT_EQ(startsOn(3, 29), QList<TimeValue>({local(2027, 3, 29, 9)}));
    // The week after the copied occurrence is checked too, since a copy that changed the series
    // would show there.
    EXPECT_EQ(startsOn(4, 5), QList<TimeValue>({local(2027, 4, 5, 9)}));
}

TEST_F(ControllerFixture, CopiesOfReadOnlyEventsAndCompletedSubtasks)
{
    auto readOnly = store->insertNewObjectOfType<KRCalCalendar>();
    readOnly->setTitle(QStringLiteral("Holidays"));
    readOnly->setReadOnly(true);
    save();
    auto holiday = addEvent(QStringLiteral("Holiday"), wednesday(0, 0, 0), local(2027, 3, 24, 23, 59, 59), true);
    // The event is made first and then put into the read-only calendar, and the save makes that
    // its stored state before the grid reads it.
    holiday->setCalendar(readOnly);
    save();
    show();
    const VQItemPtr item = itemOf(holiday);
    const VQItemPtr copy = controller->updateItem(item, movedTo(item, local(2027, 3, 25), local(2027, 3, 25, 23, 59, 59)), true);
    ASSERT_TRUE(copy);
    const auto copies = eventsTitled(QStringLiteral("Holiday"));
    ASSERT_EQ(copies.size(), 2u);
    // The order of the results is not relied on: the original is skipped by identity. The copy
    // cannot go into a read-only calendar, so it must be in the fixture's writable one.
    for (const auto& o : copies)
        if (o != holiday)
            EXPECT_EQ(std::dynamic_pointer_cast<KRCalEvent>(o)->calendar(), calendar);

    auto parent = addTask(QStringLiteral("Parent"), platform::noDateTime, wednesday(18, 0, 0));
    auto child = addTask(QStringLiteral("Child"), platform::noDateTime, wednesday(17, 0, 0));
    child->setParentTask(parent);
    // Completed before the copy is made, so the checks below can tell what the copy takes over
    // from what it resets.
    child->setIsCompleted(true);
    save();
    const VQItemPtr taskItem = itemOf(child);
    const VQItemPtr taskCopy = controller->updateItem(taskItem, movedTo(taskItem, platform::noDateTime, wednesday(19, 0, 0)), true);
    ASSERT_TRUE(taskCopy);
    // Fetched by the identifier of the returned item, which proves that this item names the new
    // stored task and not its source.
    auto copied = std::dynamic_pointer_cast<KRCalTask>(store->fetchObjectWithID(taskCopy->corvaneID()));
    ASSERT_TRUE(copied);
    EXPECT_NE(copied, child);
    // A copy is work still to be done: completion and percentage are reset, while the parent is
    // kept, so it stays a subtask beside its source.
    EXPECT_FALSE(copied->isCompleted());
    EXPECT_EQ(copied->percentComplete(), 0);
    EXPECT_EQ(copied->parentTask(), parent);
    EXPECT_DOUBLE_EQ(copied->dueTime(), wednesday(19, 0, 0));
    EXPECT_TRUE(child->isCompleted());
}

// Every row is dropped with both dates set, to 11:00 and 12:00, so a date the task lacks is on
// offer and must be ignored. A task with a timed start and an untimed due date keeps both as they
// were.
TEST_F(ControllerFixture, DroppedTasksChangeOnlyTheDatesTheyHave)
{
    show();
    struct Case {
        const char* name;
        TimeValue start;
        TimeValue due;
        bool startTimed;
        bool dueTimed;
        TimeValue wantStart;
        TimeValue wantDue;
        bool unchanged = false;
    };
    const TimeValue none = platform::noDateTime;
    const Case cases[] = {
        {"both timed", wednesday(9, 0, 0), wednesday(10, 0, 0), true, true, wednesday(11, 0, 0), wednesday(12, 0, 0)},
        {"timed start, untimed due", wednesday(9, 0, 0), local(2027, 3, 24), true, false, none, none, true},
        {"due only", none, wednesday(10, 0, 0), true, true, none, wednesday(12, 0, 0)},
        {"start only", wednesday(9, 0, 0), none, true, true, wednesday(11, 0, 0), none},
    };
    for (const Case& c : cases) {
        auto task = addTask(QString::fromLatin1(c.name), c.start, c.due, c.startTimed, c.dueTimed);
        const VQItemPtr item = itemOf(task);
        // Read before the call because the update works on this same task object, and the old
        // values would be gone afterwards.
        const TimeValue startBefore = task->startTime(), dueBefore = task->dueTime();
        controller->updateItem(item, movedTo(item, wednesday(11, 0, 0), wednesday(12, 0, 0)), false);
        EXPECT_DOUBLE_EQ(task->startTime(), c.unchanged ? startBefore : c.wantStart) << c.name;
        EXPECT_DOUBLE_EQ(task->dueTime(), c.unchanged ? dueBefore : c.wantDue) << c.name;
        // No pending change may remain: either the new dates were saved or, in the unchanged row,
        // none were set.
        EXPECT_FALSE(task->hasChanges()) << c.name;
    }
}

// The item outlives its event, as when something deletes it during a drag. A move has nothing left
// to change and a copy nothing left to read, so both return null and neither brings the event
// back.
TEST_F(ControllerFixture, DropOfAnItemDeletedMeanwhileStoresNothing)
{
    auto gone = addEvent(QStringLiteral("Gone"), wednesday(9, 0, 0), wednesday(10, 0, 0));
    show();
    const VQItemPtr item = itemOf(gone);
    store->deleteObject(gone);
    save();
    EXPECT_FALSE(controller->updateItem(item, movedTo(item, wednesday(11, 0, 0), wednesday(12, 0, 0)), false));
    EXPECT_FALSE(controller->updateItem(item, movedTo(item, wednesday(11, 0, 0), wednesday(12, 0, 0)), true));
    EXPECT_TRUE(eventsTitled(QStringLiteral("Gone")).empty());
}

TEST_F(ControllerFixture, AStoreThatRefusesAMoveOrACompletionLeavesNothingBehindAndSaysSo)
{
    auto event = addEvent(QStringLiteral("Meeting"), wednesday(9, 0, 0), wednesday(10, 0, 0));
    auto task = addTask(QStringLiteral("Call"), platform::noDateTime, wednesday(15, 0, 0));
    show();
    const VQItemPtr item = itemOf(event);
    // Arms the failure for one commit, so it is set again before the completion below.
    objectstore::sql::failure::TEST_failNextCommit();
    EXPECT_FALSE(controller->updateItem(item, movedTo(item, wednesday(11, 0, 0), wednesday(12, 0, 0)), false));
    objectstore::sql::failure::TEST_failNextCommit();
    controller->didCompleteItem(itemOf(task));
    // Removed before the checks, so that a failure left armed cannot reach a later save or another
    // test.
    objectstore::sql::failure::TEST_clear();
    // One error for the move and one for the completion: a refused save is reported to the user in
    // both cases.
    ASSERT_EQ(errors.size(), 2);
    // The refused dates are not left in the context for the next save to write.
    EXPECT_DOUBLE_EQ(event->startTime(), wednesday(9, 0, 0));
    EXPECT_FALSE(event->hasChanges());
    EXPECT_FALSE(task->isCompleted());
    EXPECT_FALSE(task->hasChanges());
}

// The item is built anew before both toggles, so it carries the task's present state. No pending
// changes after a toggle means it was saved.
TEST_F(ControllerFixture, CompletionTogglesThroughTheStore)
{
    auto task = addTask(QStringLiteral("Call"), platform::noDateTime, wednesday(15, 0, 0));
    show();
    controller->didCompleteItem(itemOf(task));
    EXPECT_TRUE(task->isCompleted());
    EXPECT_FALSE(task->hasChanges());
    controller->didCompleteItem(itemOf(task));
    EXPECT_FALSE(task->isCompleted());
    auto event = addEvent(QStringLiteral("Event"), wednesday(9, 0, 0), wednesday(10, 0, 0));
    controller->didCompleteItem(itemOf(event));
    // Events have no completion, so the same call must leave the event untouched.
    EXPECT_FALSE(event->hasChanges());
}

TEST_F(ControllerFixture, DeleteFromTheKeyboardAsksOnTheWindowAndItemsLeaveOnlyThroughTheStore)
{
    auto task = addTask(QStringLiteral("Task"), platform::noDateTime, wednesday(15, 0, 0));
    show();
    // No context menu was shown before: the questions still have their window.
    EXPECT_EQ(controller->delegateWindow(), window.get());
    controller->deleteItems({itemOf(task)});
    // deleteItems returns with the question still open, so the test can look at the page first and
    // answer afterwards.
    QMessageBox* question = controller->taskMenuController()->currentAlert();
    ASSERT_TRUE(question);
    // A message box is a window of its own, so its parent's window is the one to compare. Without
    // a parent the expression is null and the check fails instead of crashing.
    EXPECT_EQ(question->window()->parentWidget() ? question->window()->parentWidget()->window() : nullptr, window.get());
    // Still in the grid while the question is open; cancelled, it stays.
    EXPECT_EQ(cachedTitles(thisPage()), QStringList({"Task"}));
    question->reject();
    settle();
    EXPECT_EQ(cachedTitles(thisPage()), QStringList({"Task"}));
    EXPECT_FALSE(task->isDeleted());
}

TEST_F(ControllerFixture, DuplicateStoresCopiesThatArriveAsStoreChanges)
{
    auto event = addEvent(QStringLiteral("Twice"), wednesday(9, 0, 0), wednesday(10, 0, 0));
    show();
    // The copy goes to the store, and the page learns of it through the store's change. The settle
    // below lets that arrive before the cache is read.
    controller->duplicateItems({itemOf(event)});
    settle();
    EXPECT_EQ(eventsTitled(QStringLiteral("Twice")).size(), 2u);
    EXPECT_EQ(cachedTitles(thisPage()), QStringList({"Twice", "Twice"}));
}

TEST_F(ControllerFixture, DateChangerSegmentsPageBackTodayAndForward)
{
    show();
    // Compares whole pages, because the first date in view may be any day of its week.
    auto pageOfFirstDate = [&] { return grid()->pageDateRangeContainingDate(controller->firstDateInView()); };
    // Segment 2 goes forward, 0 back and 1 to today. From the week of the 24th the test goes one
    // week on, then two back, which ends one week before the start.
    controller->takeActionFromDateChangeSegment(2);
    settle();
    EXPECT_EQ(pageOfFirstDate(), grid()->pageDateRangeContainingDate(timeByAddingDays(wednesday(), 7)));
    controller->takeActionFromDateChangeSegment(0);
    settle();
    controller->takeActionFromDateChangeSegment(0);
    settle();
    EXPECT_EQ(pageOfFirstDate(), grid()->pageDateRangeContainingDate(timeByAddingDays(wednesday(), -7)));
    controller->takeActionFromDateChangeSegment(1);
    settle();
    // Today brings back the very day and not just its page. 24 March 2027 lies in ISO week 12, the
    // number expected in the title.
    EXPECT_DOUBLE_EQ(controller->firstDateInView(), wednesday());
    EXPECT_TRUE(controller->title().contains(QStringLiteral("(12)"))) << controller->title().toStdString();
}

TEST_F(ControllerFixture, ABirthdayShowsItsPersonAndOpensNoEditor)
{
    show();
    EditorLog editors;
    auto log = std::make_shared<PersonLog>();
    KRDContactOpener::setShared(log);
    // The opener is shared by the program, so it is taken out however the test ends, also when an
    // ASSERT returns early.
    const auto restore = qScopeGuard([] { KRDContactOpener::setShared(nullptr); });
    auto birthdayOf = [](const QString& uid) {
        // A system event of the birthday calendar (source 5).
        auto id = CorvaneID::CorvaneIDFromString(QStringLiteral("E:::KRCalEventEK:::827622000.000000:::5:::%1:::birthdays").arg(uid));
        // Checks that the identifier built here counts as a birthday. If it did not, the item
        // would go down the normal editing path and the test would prove something else.
        EXPECT_TRUE(KRDContactOpener::isBirthday(id));
        // The item is made straight from a dictionary, with no stored event behind it, and so has
        // nothing an editor could load.
        QVariantMap d{{vqkeys::objectType, kKRCalEventClass}, {vqkeys::title, QStringLiteral("Ann Lee")}, {vqkeys::isAllDay, true}};
        d.insert(vqkeys::corvaneID, QVariant::fromValue(id));
        d.insert(vqkeys::startDateInternal, local(2027, 3, 24));
        d.insert(vqkeys::endDateInternal, local(2027, 3, 24, 23, 59, 59));
        return std::pair{VQItemPtr(VQCalendarItem::initWithItemDictionary(d)), id->stringValue()};
    };
    const auto [known, knownID] = birthdayOf(QStringLiteral("ann-birthday"));
    const auto [unknown, unknownID] = birthdayOf(QStringLiteral("gone-birthday"));
    ASSERT_NE(knownID, unknownID);
    log->known = knownID;
    // Whether the person is found or not, the controller must open no editor and must not keep the
    // birthday as its editing item.
    for (const VQItemPtr& item : {known, unknown}) {
        controller->beginEditingItem(item);
        settle();
        EXPECT_FALSE(controller->isEditorShowing());
        EXPECT_FALSE(controller->editingCalendarItem());
    }
    // One request for each birthday, in the order they were opened: a person not found is not
    // asked for again.
    EXPECT_EQ(log->asked, QStringList({knownID, unknownID}));
    EXPECT_TRUE(editors.kinds.isEmpty());
}

// The person is what stands before a closing "-birthday" or "-anniversary". The result is empty
// without such an ending, with nothing before it, or when more text follows, as in "a-birthday-x".
TEST(Birthdays, ThePersonUIDComesFromTheEventUIDAlone)
{
    struct Case {
        const char* eventUID;
        const char* person;
    };
    for (const Case& c : {Case{"ann-birthday", "ann"}, Case{"ann-anniversary", "ann"}, Case{"ann", ""}, Case{"-birthday", ""},
                          Case{"a-birthday-x", ""}, Case{"", ""}})
        EXPECT_EQ(KRDDesktopContactOpener::personUIDForEventUID(QString::fromLatin1(c.eventUID)), QString::fromLatin1(c.person)) << c.eventUID;
}
