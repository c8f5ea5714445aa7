// Exceptions and span edits of repeating series on the store's file, and the next instance of a
// repeating task.
#include "OccurrenceFixture.h"
#include "objectstore/ManagedObjectContext.h"
#include "objectstore/Sqlite.h"

#include "model/KRCalEvent.h"
#include "model/KRCalTask.h"
#include "store/KRStoredEventExpander.h"
#include "store/KRCalCalendarStoreImpl.h"

#include <QScopeGuard>

using namespace occtest;
using platform::noDateTime;
using Span = KRCalCalendarStore::Span;

namespace {

// Edits and deletes occurrences of repeating series through the store and checks what remains: the
// root, its exceptions and its saved rows. Most tests build a root with series(), pick an
// occurrence with occurrenceAt(), change it, hand it to updateEvent or deleteEvent with a span,
// save, and fetch again. The fetch matters because it makes the rows that later checks count.
// Other tests call exceptionForEvent directly or insert exceptions by hand, and the last two ask
// for the next instance of a repeating task, where no span is involved.
class SeriesEditsTest : public OccurrenceFixture {
protected:
    // The series' event that stands for the occurrence starting at `t` (fetched over its day).
    std::shared_ptr<KRCalEvent> occurrenceAt(const KRCalEvent& root, TimeValue t)
    {
        // The window reaches an hour to each side of `t`, so other series and neighbouring events
        // can turn up in it. The root's object ID and an exact match of the occurrence date narrow
        // it to one; events without a root item are passed over.
        for (const auto& o : fetch(t - kHour, t + kHour))
            if (auto e = std::dynamic_pointer_cast<KRCalEvent>(o); e && e->rootItem() && e->rootItem()->isObjectIDEqualTo(&root) &&
                                                                   e->effectiveOccurrenceDate() == t)
                return e;
        // Callers mostly use the result at once, so `t` has to be a date the series really has.
        return nullptr;
    }
    static void moveBy(KRCalEvent& e, double seconds)
    {
        // Both old values are read before the first setter runs, so the shift is reckoned from the
        // unmoved event. The new start comes from the occurrence time, which keeps the two equal
        // afterwards, and the length stays the same.
        const TimeValue start = e.occurrenceTime(), end = e.endTime();
        e.setStartTime(start + seconds);
        e.setOccurrenceTime(start + seconds);
        e.setEndTime(end + seconds);
    }
    // Leaves out exceptions removed from the store, but keeps those that record a deleted
    // occurrence: isDeleted() and isDeletedException() are different states, and the tests count
    // the second kind.
    std::vector<std::shared_ptr<KRCalEventException>> exceptionsOf(const KRCalEvent& root)
    {
        std::vector<std::shared_ptr<KRCalEventException>> out;
        for (auto& e : root.exceptions())
            if (auto x = std::dynamic_pointer_cast<KRCalEventException>(e); x && !x->isDeleted())
                out.push_back(x);
        return out;
    }
    // A failed ASSERT returns from this helper only; the calling test records the failure and runs
    // on.
    void save() { ASSERT_FALSE(store->saveChanges().isError()); }
    // Compares starts exactly: 0 means no row stands at the date, and more than 1 means the row
    // was made twice.
    long rowsAt(const KRCalEvent& root, TimeValue date)
    {
        const auto starts = rowStarts(root);
        return std::count(starts.begin(), starts.end(), date);
    }
};

} // namespace

TEST_F(SeriesEditsTest, MovingOneOccurrenceMakesAnExceptionInItsSlot)
{
    auto root = series(QStringLiteral("Standup"), local(2025, 6, 2, 10), kHour, 0);
    const TimeValue slot = local(2025, 6, 4, 10);
    auto row = occurrenceAt(*root, slot);
    ASSERT_TRUE(std::dynamic_pointer_cast<KRCalEventOccurrence>(row));
    moveBy(*row, 4 * kHour);
    row->setTitle(QStringLiteral("Standup (late)"));
    // The edit ends up on the returned exception, not on the row passed in, so the checks below
    // read `result`.
    auto result = std::dynamic_pointer_cast<KRCalEventException>(store->updateEvent(row, Span::SpanThisEvent));
    ASSERT_TRUE(result);
    save();
    // The row already stood at 14:00 when updateEvent ran, so the 10:00 slot can't be taken from
    // its current start.
    EXPECT_EQ(result->originalOccurrenceDate(), slot) << "the start as last saved";
    EXPECT_EQ(result->occurrenceTime(), slot + 4 * kHour);
    // Either outcome counts as gone: the row is still marked as deleted, or the save has already
    // taken it out of its context.
    EXPECT_TRUE(row->isDeleted() || row->managedObjectContext() == nullptr);
    // The next expansion puts the exception in the 10:00 slot and makes no row there.
    const auto day = fetch(local(2025, 6, 4), local(2025, 6, 5));
    ASSERT_EQ(startsOf(day, *root).size(), 1u);
    EXPECT_EQ(startsOf(day, *root).front(), slot + 4 * kHour);
    for (TimeValue t : rowStarts(*root))
        EXPECT_NE(t, slot);
}

// The steps share one series, so the counts build on each other: one exception after July 3, two
// after July 5, then a series cut off before July 10.
TEST_F(SeriesEditsTest, DeletingOccurrencesBySpan)
{
    auto root = series(QStringLiteral("Daily"), local(2025, 7, 1, 9), kHour, 0);
    // Span 0 on a row: a deleted exception at its date, the row gone, the date left out.
    auto third = occurrenceAt(*root, local(2025, 7, 3, 9));
    store->deleteEvent(third, Span::SpanThisEvent);
    save();
    ASSERT_EQ(exceptionsOf(*root).size(), 1u);
    auto deleted = exceptionsOf(*root).front();
    EXPECT_TRUE(deleted->isDeletedException());
    EXPECT_EQ(deleted->originalOccurrenceDate(), local(2025, 7, 3, 9));
    EXPECT_EQ(texts(startsOf(fetch(local(2025, 7, 1), local(2025, 7, 5)), *root)),
              texts({local(2025, 7, 1, 9), local(2025, 7, 2, 9), local(2025, 7, 4, 9)}));

    // Span 0 on an exception: it becomes deleted; no second exception.
    auto fifth = occurrenceAt(*root, local(2025, 7, 5, 9));
    // The move turns July 5 into an exception first, so that the delete below meets an exception
    // and not a plain row.
    moveBy(*fifth, kHour);
    auto detached = std::dynamic_pointer_cast<KRCalEventException>(store->updateEvent(fifth, Span::SpanThisEvent));
    save();
    store->deleteEvent(detached, Span::SpanThisEvent);
    save();
    EXPECT_TRUE(detached->isDeletedException());
    // The two are July 3 and July 5; a third would mean the delete had added another one for July
    // 5.
    EXPECT_EQ(exceptionsOf(*root).size(), 2u);

    // Span 1 on a row: the series ends at 23:59:59 the day before; later rows and exceptions go.
    auto tenth = occurrenceAt(*root, local(2025, 7, 10, 9));
    store->deleteEvent(tenth, Span::SpanFutureEvents);
    save();
    const auto end = root->recurrenceRule()->recurrenceEnd();
    ASSERT_TRUE(end && end->usesEndDate());
    EXPECT_EQ(text(end->endTime()), text(local(2025, 7, 9, 23, 59, 59)));
    // The window opens on July 8, past the two deleted dates, and runs to August so that a row
    // left over from July 10 onwards would show.
    EXPECT_EQ(texts(startsOf(fetch(local(2025, 7, 8), local(2025, 8, 1)), *root)), texts({local(2025, 7, 8, 9), local(2025, 7, 9, 9)}));

    // Invalid spans change nothing; span 1 on the root deletes the series.
    store->deleteEvent(root, 5);
    // The save above left nothing pending, so hasChanges() below tells whether these two calls
    // touched anything.
    store->deleteEvent(root, -1);
    EXPECT_FALSE(store->hasChanges());
    store->deleteEvent(root, Span::SpanFutureEvents);
    save();
    EXPECT_TRUE(startsOf(fetch(local(2025, 7, 1), local(2025, 8, 1)), *root).empty());
}

TEST_F(SeriesEditsTest, ThisAndFollowingSplitsACountSeries)
{
    const TimeValue first = local(2025, 9, 1, 8);
    auto root = series(QStringLiteral("Course"), first, kHour, 0, KRCalRecurrenceEnd::recurrenceEndWithOccurrenceCount(10));
    auto fourth = occurrenceAt(*root, local(2025, 9, 4, 8));
    ASSERT_TRUE(fourth);
    fourth->setTitle(QStringLiteral("Course, part two"));
    std::shared_ptr<KRCalEvent> newRoot;
    // The root of the split-off series comes back through the third argument; the return value is
    // only checked for success here.
    ASSERT_TRUE(store->updateEvent(fourth, Span::SpanFutureEvents, &newRoot, nullptr));
    save();
    ASSERT_TRUE(newRoot && newRoot->isRootEvent());
    // The count of 10 is shared out at the split: September 1, 2 and 3 come before the edited
    // start and stay with the old root, which leaves 10 - 3 = 7 for the new one.
    EXPECT_EQ(root->recurrenceRule()->recurrenceEnd()->occurrenceCount(), 3);
    EXPECT_EQ(newRoot->recurrenceRule()->recurrenceEnd()->occurrenceCount(), 7);
    EXPECT_EQ(newRoot->startTime(), local(2025, 9, 4, 8));
    EXPECT_EQ(newRoot->title(), QStringLiteral("Course, part two"));
    // Together the two series show the ten starts of the original rule, each once.
    const auto all = fetch(local(2025, 8, 1), local(2025, 10, 1));
    std::vector<TimeValue> starts = startsOf(all, *root);
    const auto more = startsOf(all, *newRoot);
    EXPECT_EQ(starts.size(), 3u);
    starts.insert(starts.end(), more.begin(), more.end());
    // The old series' starts come first and the new ones are appended, so the joined list is in
    // date order without sorting. The expected list is expanded from the rule text, independently
    // of the store.
    EXPECT_EQ(texts(starts), texts(libicalStarts(QStringLiteral("FREQ=DAILY;COUNT=10"), first, first, local(2025, 10, 1))));
}

TEST_F(SeriesEditsTest, ThisAndFollowingOnAnEndDateSeriesEndsTheDayBefore)
{
    const TimeValue until = local(2025, 12, 31);
    auto root = series(QStringLiteral("Weekly review"), local(2025, 10, 6, 16), kHour, 1, KRCalRecurrenceEnd::recurrenceEndWithEndTime(until));
    // A moved occurrence starts the new series without the old exceptions.
    auto later = occurrenceAt(*root, local(2025, 11, 10, 16));
    // November 10 lies after the split on October 20, so this exception belongs to the part the
    // new series takes over. It has to be saved first to show that the split drops it.
    store->deleteEvent(later, Span::SpanThisEvent);
    save();
    auto edited = occurrenceAt(*root, local(2025, 10, 20, 16));
    moveBy(*edited, kHour);
    auto newRoot = store->updateEvent(edited, Span::SpanFutureEvents);
    save();
    ASSERT_TRUE(newRoot);
    // The end is reckoned from the occurrence's slot on October 20, not from the last kept start,
    // which is October 13.
    EXPECT_EQ(text(root->recurrenceRule()->recurrenceEnd()->endTime()), text(local(2025, 10, 19, 23, 59, 59)));
    // Unlike a count, an end date isn't divided: the new series keeps December 31, given as
    // midnight but lasting to the end of that day.
    EXPECT_EQ(text(newRoot->recurrenceRule()->recurrenceEnd()->endTime()), text(local(2025, 12, 31, 23, 59, 59)));
    // With this span the moved time becomes the new series' own, 17:00 in place of 16:00. An edit
    // of all events keeps the root's start instead.
    EXPECT_EQ(newRoot->startTime(), local(2025, 10, 20, 17));
    EXPECT_TRUE(exceptionsOf(*root).empty());
    EXPECT_TRUE(exceptionsOf(*newRoot).empty());
}

TEST_F(SeriesEditsTest, AllOccurrencesFromAMovedRowKeepsTheSeriesTimes)
{
    auto root = series(QStringLiteral("Lunch"), local(2025, 5, 5, 12), kHour, 0);
    auto second = occurrenceAt(*root, local(2025, 5, 6, 12));
    store->deleteEvent(second, Span::SpanThisEvent);
    save();
    auto row = occurrenceAt(*root, local(2025, 5, 8, 12));
    moveBy(*row, 30 * 60);
    row->setTitle(QStringLiteral("Long lunch"));
    // Set to a non-null value beforehand, so that the null checked below proves the call cleared
    // it: an edit of all events makes no new root.
    std::shared_ptr<KRCalEvent> result = root;
    ASSERT_TRUE(store->updateEvent(row, Span::SpanAllEvents, &result, nullptr));
    save();
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(root->title(), QStringLiteral("Long lunch"));
    EXPECT_EQ(root->startTime(), local(2025, 5, 5, 12));
    EXPECT_TRUE(exceptionsOf(*root).empty()) << "a moved occurrence drops every exception";
    // May 5, 6, 7 and 8: the occurrence deleted on May 6 is back, because its exception was
    // dropped.
    EXPECT_EQ(startsOf(fetch(local(2025, 5, 5), local(2025, 5, 9)), *root).size(), 4u);

    // Only the calendar: the exceptions follow it.
    auto third = occurrenceAt(*root, local(2025, 5, 7, 12));
    // The edit above dropped every exception, so a new one is needed to see whether it follows the
    // calendar.
    store->deleteEvent(third, Span::SpanThisEvent);
    save();
    auto other = store->insertNewObjectOfType<KRCalCalendar>();
    other->setTitle(QStringLiteral("Work"));
    root->setCalendar(other);
    // The root itself is passed this time and its times are unchanged, so the exceptions are kept,
    // in contrast to the moved row above.
    ASSERT_TRUE(store->updateEvent(root, Span::SpanAllEvents, &result, nullptr));
    save();
    ASSERT_EQ(exceptionsOf(*root).size(), 1u);
    EXPECT_TRUE(exceptionsOf(*root).front()->calendar()->isObjectIDEqualTo(other.get()));
}

TEST_F(SeriesEditsTest, ThisOccurrenceOnTheRootUndoesItsOtherEdits)
{
    auto root = series(QStringLiteral("Piano"), local(2025, 3, 3, 17), kHour, 0);
    fetch(local(2025, 3, 1), local(2025, 3, 10));
    auto other = store->insertNewObjectOfType<KRCalCalendar>();
    other->setTitle(QStringLiteral("Music"));
    // The new calendar is saved before the root is touched, which leaves the title and the
    // calendar as the only pending edits when updateEvent runs.
    save();
    root->setTitle(QStringLiteral("Piano recital"));
    root->setCalendar(other);
    // The root is also its series' first occurrence. The new title moves to an exception at that
    // date and the root gets its saved title back, while the calendar change stays on the root.
    auto exception = std::dynamic_pointer_cast<KRCalEventException>(store->updateEvent(root, Span::SpanThisEvent));
    ASSERT_TRUE(exception);
    save();
    EXPECT_EQ(root->title(), QStringLiteral("Piano"));
    EXPECT_TRUE(root->calendar()->isObjectIDEqualTo(other.get())) << "the calendar stays changed on the series";
    EXPECT_EQ(exception->title(), QStringLiteral("Piano recital"));
    EXPECT_EQ(exception->originalOccurrenceDate(), local(2025, 3, 3, 17));
    const auto firstDay = fetch(local(2025, 3, 3), local(2025, 3, 4));
    ASSERT_EQ(startsOf(firstDay, *root).size(), 1u) << "the exception stands for the root's start";
}

TEST_F(SeriesEditsTest, APatternChangeOnOneOccurrenceSplitsTheSeries)
{
    auto root = series(QStringLiteral("Swim"), local(2025, 2, 3, 7), kHour, 0);
    auto row = occurrenceAt(*root, local(2025, 2, 10, 7));
    auto weekly = store->insertNewObjectOfType<KRCalRecurrenceRule>();
    weekly->setRecurrenceType(1);
    weekly->setInterval(1);
    row->setRecurrenceRule(weekly, true);
    // The span asks for this event only, yet a changed rule splits the series: the result is a
    // root, not an exception, and the old series ends on February 9, the day before the edited
    // row.
    auto newRoot = store->updateEvent(row, Span::SpanThisEvent);
    save();
    ASSERT_TRUE(newRoot && newRoot->isRootEvent());
    EXPECT_EQ(newRoot->recurrenceRule()->recurrenceType(), 1);
    EXPECT_EQ(text(root->recurrenceRule()->recurrenceEnd()->endTime()), text(local(2025, 2, 9, 23, 59, 59)));
}

TEST_F(SeriesEditsTest, InvalidUpdateSpansAreRefused)
{
    auto root = series(QStringLiteral("Yoga"), local(2025, 4, 7, 6), kHour, 0);
    for (int span : {5, -1}) {
        // Starts out as the root so that a refused call writing to it would be noticed; an
        // accepted edit of all events sets it to null.
        std::shared_ptr<KRCalEvent> result = root;
        objectstore::Error error;
        EXPECT_FALSE(store->updateEvent(root, span, &result, &error));
        EXPECT_EQ(result, root) << "left unset";
        EXPECT_TRUE(error.isError());
    }
    EXPECT_FALSE(store->hasChanges());
}

// A series never saved (one an import just made) has its exceptions searched in its own lists,
// not fetched: found again on the same date, timed and all-day alike, and one per date once saved.
TEST_F(SeriesEditsTest, ANeverSavedSeriesFindsItsExceptionsAgain)
{
    for (const bool allDay : {false, true}) {
        const TimeValue start = allDay ? local(2025, 2, 3) : local(2025, 2, 3, 9);
        auto root = newEvent(store, QStringLiteral("Imported"), start, start + (allDay ? 0 : kHour), allDay);
        root->setCalendar(calendar);
        auto rule = store->insertNewObjectOfType<KRCalRecurrenceRule>();
        rule->setRecurrenceType(0);
        rule->setInterval(1);
        root->setRecurrenceRule(rule, true);
        // Nothing in the setup may save the root. Once its ID is permanent, the lookups below
        // would go through the fetch instead of the series' own lists.
        ASSERT_TRUE(root->objectID().isTemporaryID());
        const TimeValue date = start + 2 * 86400.0;
        auto first = store->exceptionForEvent(root, date);
        ASSERT_TRUE(first) << allDay;
        EXPECT_EQ(store->exceptionForEvent(root, date), first) << allDay;
        // The next day is a date of its own and must get its own exception. The three calls so far
        // therefore leave two exceptions, as counted after the save.
        auto other = store->exceptionForEvent(root, date + 86400.0);
        EXPECT_NE(other, first) << allDay;
        save();
        EXPECT_EQ(exceptionsOf(*root).size(), 2u) << allDay;
        EXPECT_EQ(store->exceptionForEvent(root, date), first) << allDay << ": saved, found by the fetch";
    }
}

TEST_F(SeriesEditsTest, ExceptionForADateIsFoundAgainAndReplacesTheRow)
{
    auto root = series(QStringLiteral("Sync import"), local(2025, 1, 6, 11), kHour, 0);
    // Makes the rows of the window first, so that finding none at `date` later shows a removal and
    // not a row that was never there.
    fetch(local(2025, 1, 6), local(2025, 1, 20));
    const TimeValue date = local(2025, 1, 9, 11);
    auto first = store->exceptionForEvent(root, date);
    auto second = store->exceptionForEvent(root, date);
    ASSERT_TRUE(first);
    EXPECT_EQ(first, second) << "pending changes are searched";
    save();
    EXPECT_EQ(rowsAt(*root, date), 0);
    // A second stored exception for the date (old sync data): the first is kept.
    auto duplicate = store->insertNewObjectOfType<KRCalEventException>();
    duplicate->makeExceptionFromEvent(*root);
    duplicate->setOriginalOccurrenceDate(date);
    save();
    auto kept = store->exceptionForEvent(root, date);
    save();
    // The lookup itself clears up the duplicate, and the second save stores that. One exception is
    // left, and it is the one the caller was given.
    EXPECT_EQ(exceptionsOf(*root).size(), 1u);
    EXPECT_EQ(kept, exceptionsOf(*root).front());
    // A non-root event leads to its root.
    auto row = occurrenceAt(*root, local(2025, 1, 12, 11));
    EXPECT_EQ(store->exceptionForEvent(row, local(2025, 1, 12, 11))->exceptionRoot(), root);
}

TEST_F(SeriesEditsTest, SavingAnExceptionDeletesTheRowAtItsDateInTheSameSave)
{
    auto root = series(QStringLiteral("Rows"), local(2025, 8, 11, 15), kHour, 0);
    fetch(local(2025, 8, 11), local(2025, 8, 20));
    const TimeValue date = local(2025, 8, 13, 15);
    ASSERT_EQ(rowsAt(*root, date), 1);
    // An exception made without the span edit (an import), the row still there.
    auto exception = store->insertNewObjectOfType<KRCalEventException>();
    exception->makeExceptionFromEvent(*root);
    exception->setOriginalOccurrenceDate(date);
    // The times are set by hand after makeExceptionFromEvent, so that the exception stands in the
    // August 13 slot and not at the root's own start.
    exception->setStartTime(date);
    exception->setOccurrenceTime(date);
    exception->setEndTime(date + kHour);
    save();
    // No main-queue turn: the row is gone with the save itself, also on the file.
    EXPECT_EQ(rowsAt(*root, date), 0);
    auto onFile = KRCalCalendarStore::Internals::cachedEventOccurrenceFetchRequestForEvent(*store, root, date);
    // Without pending changes the request counts only what is saved, so it can't be satisfied by a
    // delete that is still waiting in memory.
    onFile->setIncludesPendingChanges(false);
    EXPECT_EQ(store->countOfObjectsForFetchRequest(onFile), 0);
    // An exception without a root leaves rows alone.
    auto orphan = store->insertNewObjectOfType<KRCalEventException>();
    orphan->setTitle(QStringLiteral("Orphan"));
    save();
    // The fetched window holds nine starts, August 11 to 19. The root stands for the 11th without
    // a row, and the exception took the row of the 13th: 9 - 2 = 7.
    EXPECT_EQ(rowStarts(*root).size(), 7u);
}

TEST_F(SeriesEditsTest, AllDayExceptionKeepsItsDayAcrossAZoneChange)
{
    const QVariant savedZone = KRDefaultKeys::sharedGroupDefaults().objectForKey(QStringLiteral("KRTimeZoneSupport"));
    // The default is written before the reset, so that the zone worked out afterwards is the new
    // one.
    auto useZone = [](const QString& zone) {
        KRDefaultKeys::sharedGroupDefaults().setObject(zone, QStringLiteral("KRTimeZoneSupport"));
        resetDefaultTimeZone();
    };
    useZone(QStringLiteral("Europe/Berlin"));
    // One second short of a full day, so the all-day event ends on the day it starts.
    auto root = series(QStringLiteral("Holiday"), local(2025, 12, 1), kDay - 1, 0, std::nullopt, true);
    auto row = occurrenceAt(*root, local(2025, 12, 3));
    ASSERT_TRUE(row);
    row->setTitle(QStringLiteral("Holiday, moved"));
    auto exception = std::dynamic_pointer_cast<KRCalEventException>(store->updateEvent(row, Span::SpanThisEvent));
    save();
    EXPECT_EQ(text(exception->originalOccurrenceDate()), QStringLiteral("2025-12-03 00:00:00"));
    useZone(QStringLiteral("America/Los_Angeles"));
    store->managedObjectContext()->refreshObject(exception, false);
    // The date is worked out again only after the zone has changed. Midnight on December 3 in
    // Berlin is 15:00 on December 2 in Los Angeles, so an exception holding just that instant
    // would slip to the day before.
    exception->updateTransientDateFields();
    EXPECT_EQ(text(exception->originalOccurrenceDate()), QStringLiteral("2025-12-03 00:00:00"));
    // The defaults are shared by the whole process, so the old zone is put back for the tests that
    // follow.
    KRDefaultKeys::sharedGroupDefaults().setObject(savedZone, QStringLiteral("KRTimeZoneSupport"));
    resetDefaultTimeZone();
}

TEST_F(SeriesEditsTest, NextTaskFollowsTheRuleWithoutDrifting)
{
    // Due 31 January (no time), monthly on the 31st: the rule's next dates, not a month added.
    auto task = store->insertNewObjectOfType<KRCalTask>();
    task->setTitle(QStringLiteral("Rent"));
    task->setDueDateIncludesTime(false);
    task->setDueTime(local(2025, 1, 31));
    auto rule = store->insertNewObjectOfType<KRCalRecurrenceRule>();
    rule->setRecurrenceType(2);
    rule->setInterval(1);
    rule->setDaysOfTheMonth(KRRuleList(QList<int>{31}));
    task->setObject(rule, QStringLiteral("recurrenceRule"));
    task->setValue(true, QStringLiteral("hasRecurrenceInternal"));
    save();
    // Months without a 31st are skipped, so the expected dates are March 31 and May 31. Adding a
    // month to January 31 would land in February instead.
    const auto expected = libicalStarts(QStringLiteral("FREQ=MONTHLY;BYMONTHDAY=31"), local(2025, 1, 31), local(2025, 2, 1), local(2025, 6, 1));
    ASSERT_GE(expected.size(), 2u);
    auto next = store->nextOccurrenceAfterTask(task.get());
    ASSERT_TRUE(next);
    // A date-only task: the day counts.
    EXPECT_EQ(text(next->dueTime()).left(10), text(expected[0]).left(10));
    // Asks from the instance just made, not from the first task: a day lost in the first step
    // would carry over into this one and show up here.
    auto after = store->nextOccurrenceAfterTask(next.get());
    ASSERT_TRUE(after);
    EXPECT_EQ(text(after->dueTime()).left(10), text(expected[1]).left(10));

    // From completion: nothing until it is completed.
    task->setValue(qint64(1), QStringLiteral("recurrenceTypeInteger"));
    EXPECT_EQ(store->nextOccurrenceAfterTask(task.get()), nullptr);
}

// A series ending after a number of instances counts them first: a count that fails makes none
// (one past the end would stand), and the next try does.
TEST_F(SeriesEditsTest, ACountedSeriesMakesNoInstanceWhenItCannotBeCounted)
{
    auto task = store->insertNewObjectOfType<KRCalTask>();
    task->setTitle(QStringLiteral("Physio"));
    task->setDueDateIncludesTime(false);
    task->setDueTime(local(2025, 3, 3));
    auto rule = store->insertNewObjectOfType<KRCalRecurrenceRule>();
    rule->setWeeklyRecurrenceWithInterval(1, KRCalRecurrenceEnd::recurrenceEndWithOccurrenceCount(5));
    task->setObject(rule, QStringLiteral("recurrenceRule"));
    task->setValue(true, QStringLiteral("hasRecurrenceInternal"));
    save();
    // Clears the planned failure however the test ends, so that it can't reach the statements of a
    // later test.
    const auto clear = qScopeGuard([] { objectstore::sql::failure::TEST_clear(); });
    // Set after save(), so that the first statement to fail belongs to the instance count and not
    // to the setup.
    objectstore::sql::failure::TEST_failNthStatement(1);
    EXPECT_EQ(store->nextOccurrenceAfterTask(task.get()), nullptr);
    objectstore::sql::failure::TEST_clear();
    auto next = store->nextOccurrenceAfterTask(task.get());
    ASSERT_TRUE(next);
    // One week after March 3. The failed try left nothing behind that shifts the date or uses up
    // an instance.
    EXPECT_EQ(text(next->dueTime()).left(10), QStringLiteral("2025-03-10"));
}
