// Item dictionaries and dictionary items: the builders, the items for the views, copies and
// archives, the accessors, the task rules and the mutable item's setters.
#include "ViewObjectFixture.h"
#include "objectstore/ManagedObjectContext.h"

#include "viewobjects/VQCalendarItem.h"
#include "viewobjects/VQEvent.h"
#include "viewobjects/VQFactory.h"
#include "viewobjects/VQTaskDictionaryBatch.h"

#include "model/KRLocation.h"

#include "common/date/NSDateExtensions.h"
#include "model/KRCalNote.h"
#include "model/KRProject.h"
#include "model/KRTag.h"
#include "platform/time/Clock.h"
#include "support/TestClock.h"

#include <QDataStream>
#include <QIODevice>

using platform::noDateTime;

namespace {

// GoogleTest makes a new fixture object for each test, so the restorer lives for exactly one test.
// Several tests below pin the time with platform::Clock::set and never undo it themselves; they
// leave that to this member.
class ItemDictionary : public ViewObjectFixture {
protected:
    kr::test::ClockRestorer clock;
};

// Builds a task item straight from a map, with no stored task behind it, so the rules of
// VQCalendarItem can be tested on exact raw values. A date equal to noDateTime leaves its key out,
// as the dictionary builders do, while the two includes-time flags are written even when their
// date is missing. The due goes under endDateInternal, the key that events use for their end.
std::shared_ptr<VQCalendarItem> taskItem(double start, bool startTimed, double due, bool dueTimed, double completed = noDateTime)
{
    // A new random UUID gives each item an identity of its own, so no two calls return equal
    // items.
    QVariantMap d{{vqkeys::objectType, kKRCalTaskClass}, {vqkeys::corvaneID, QVariant::fromValue(CorvaneID::initWithUUID(QUuid::createUuid()))}};
    if (!platform::isNoDate(start))
        d.insert(vqkeys::startDateInternal, start);
    if (!platform::isNoDate(due))
        d.insert(vqkeys::endDateInternal, due);
    if (!platform::isNoDate(completed))
        d.insert(vqkeys::completedDate, completed);
    d.insert(vqkeys::startDateIncludesTimeInteger, startTimed);
    d.insert(vqkeys::dueDateIncludesTime, dueTimed);
    return VQCalendarItem::initWithItemDictionary(d);
}

} // namespace

// The event runs from 20:00 to 01:00 the next day, so it is multi-day without being all-day. The
// test looks first at the dictionary the builder returns, then at the item made for the views, and
// then at events with a place, with no end, with a zoned calendar and with no context.
TEST_F(ItemDictionary, TheEventDictionaryHasItsEntriesAndTheViewsItemDropsTheCalendarsIdentity)
{
    auto event = newEvent(QStringLiteral("Party"), local(2026, 5, 2, 20), local(2026, 5, 3, 1));
    event->setItemColor(QColor(255, 255, 255));
    save();
    const auto d = VQItemDictionaryForEvent(event);
    ASSERT_TRUE(d);
    // Together with the size check after the loop this list is exact: a key that goes missing
    // fails the loop, and an added one fails the count of 17. A change to the builder's keys has
    // to change both. The location key is there although this event has no place.
    const QStringList keys{vqkeys::corvaneID, vqkeys::objectType, vqkeys::propertyObjectIsEK, vqkeys::title, vqkeys::titleAndIconString,
                           vqkeys::location, vqkeys::itemColor, vqkeys::isAllDay, vqkeys::isAllDayOrMultiDay,
                           vqkeys::calendarEffectiveTimeZone, vqkeys::isRootEvent, vqkeys::startDateInternal, vqkeys::endDateInternal,
                           vqkeys::hasRecurrenceInternal, vqkeys::isReadOnly, vqkeys::calendarObjectID, vqkeys::calendarTitle};
    for (const QString& key : keys)
        EXPECT_TRUE(d->contains(key)) << qPrintable(key);
    EXPECT_EQ(d->size(), 17);
    // The builder's identity has to match the one CorvaneID makes from the stored object. Text and
    // object type are compared besides isEqual, so a difference in either shows up even if isEqual
    // passes over it.
    const CorvaneIDPtr id = d->value(vqkeys::corvaneID).value<CorvaneIDPtr>(), stored = CorvaneID::CorvaneIDFromObject(event);
    ASSERT_TRUE(id);
    EXPECT_TRUE(id->isEqual(*stored));
    EXPECT_EQ(id->stringValue(), stored->stringValue());
    EXPECT_EQ(id->objectType(), stored->objectType());
    // True because the event crosses midnight, not because of an all-day setting.
    EXPECT_TRUE(d->value(vqkeys::isAllDayOrMultiDay).toBool());
    EXPECT_EQ(d->value(vqkeys::calendarTitle).toString(), QStringLiteral("Home"));

    auto item = VQCalendarItem::calendarEventForCoreDataEvent(event);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->calendarItemColor(), QColor(255, 149, 0)); // white shows orange
    // Both keys were in the builder's dictionary above; the item for the views is made without
    // them. The calendarTimeZone key is another matter: it appears when the calendar has a zone
    // set, as the Tokyo check further down shows.
    EXPECT_FALSE(item->eventDictionary().contains(vqkeys::calendarObjectID));
    EXPECT_FALSE(item->eventDictionary().contains(vqkeys::calendarEffectiveTimeZone));
    EXPECT_FALSE(item->eventDictionary().contains(vqkeys::calendarTimeZone)); // no zone of its own
    EXPECT_FALSE(item->calendarItemIdentifier());
    EXPECT_FALSE(item->relationshipsAreFaulted());
    EXPECT_TRUE(item->calendarItemIsEvent());
    EXPECT_EQ(item->calendarItemTitle(), QStringLiteral("Party"));
    // From 20:00 to 01:00 is five hours, 18000 seconds.
    EXPECT_EQ(item->calendarItemDuration(), 5 * 3600);

    // A place shows in the item and in the copy; an event without one reads "".
    auto place = store->insertNewObjectOfType<KRLocation>();
    place->setTitle(QStringLiteral("Harbour"));
    auto placed = newEvent(QStringLiteral("Boat"), local(2026, 5, 2, 9), local(2026, 5, 2, 10));
    placed->setLocations({place});
    save();
    EXPECT_EQ(VQCalendarItem::calendarEventForCoreDataEvent(placed)->calendarItemLocation(), QStringLiteral("Harbour"));
    EXPECT_EQ(VQEvent::initWithKRCalEvent(placed)->locationAbbreviation(), QStringLiteral("Harbour"));
    EXPECT_EQ(item->calendarItemLocation(), QStringLiteral(""));

    // A value the event lacks is left out, not guessed.
    auto open = newEvent(QStringLiteral("Open end"), local(2026, 5, 2, 9), noDateTime);
    save();
    const auto openDictionary = VQItemDictionaryForEvent(open);
    ASSERT_TRUE(openDictionary);
    EXPECT_FALSE(openDictionary->contains(vqkeys::endDateInternal));
    EXPECT_TRUE(platform::isNoDate(VQCalendarItem::calendarEventForCoreDataEvent(open)->calendarItemEndTime()));

    // Only the calendar changes, not the event. The next item is built anew from the event and
    // picks the zone up from its calendar; the item built earlier is not asked again.
    calendar->setTimeZone(QStringLiteral("Asia/Tokyo"));
    save();
    EXPECT_EQ(VQCalendarItem::calendarEventForCoreDataEvent(event)->calendarTimeZone(), QStringLiteral("Asia/Tokyo"));

    // Without a context: none, or the bare item with the safe flag.
    auto gone = newEvent(QStringLiteral("Gone"), local(2026, 5, 2, 9), local(2026, 5, 2, 10));
    save();
    // The local pointer keeps the object alive after its deletion is saved, which gives the state
    // the next checks need: an event object that no longer belongs to a context. With false the
    // call returns null, so a caller must test the result; with true it returns an item that knows
    // its class and little else.
    store->deleteObject(gone);
    save();
    EXPECT_FALSE(VQCalendarItem::calendarEventForCoreDataEvent(gone, false));
    auto bare = VQCalendarItem::calendarEventForCoreDataEvent(gone, true);
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->calendarItemIsEvent());
    // QString's == takes a null string and an empty one as equal, so isNull is needed to show that
    // the title is missing and not just empty.
    EXPECT_TRUE(bare->calendarItemTitle().isNull());
    EXPECT_FALSE(bare->calendarItemIsAllDay());
    EXPECT_TRUE(platform::isNoDate(bare->calendarItemStartTime()));
}

// The flat dictionary reads and converts as a QVariantMap built from the same inserts, whatever
// their order (in order, reversed, mixed, a key given twice).
TEST(ItemDictionaryEntries, AnyInsertOrderGivesTheMapsEntries)
{
    using Insert = std::pair<QString, QVariant>;
    // The third case makes six inserts with four different keys: location goes from "x" to "y" and
    // corvaneID from 1 to 2. QVariantMap::insert replaces the old value, so the flat dictionary
    // must do the same and end with four entries, the later values winning. The last case checks
    // that an empty dictionary converts to an empty map.
    const QList<QList<Insert>> cases{
        {{vqkeys::corvaneID, 1}, {vqkeys::isAllDay, true}, {vqkeys::title, QStringLiteral("a")}},
        {{vqkeys::title, QStringLiteral("a")}, {vqkeys::isAllDay, true}, {vqkeys::corvaneID, 1}},
        {{vqkeys::location, QStringLiteral("x")}, {vqkeys::corvaneID, 1}, {vqkeys::title, QStringLiteral("a")}, {vqkeys::isAllDay, false},
         {vqkeys::location, QStringLiteral("y")}, {vqkeys::corvaneID, 2}},
        {},
    };
    for (const auto& inserts : cases) {
        VQItemDictionary flat;
        QVariantMap map;
        for (const auto& [key, value] : inserts) {
            flat.insert(key, value);
            map.insert(key, value);
        }
        EXPECT_EQ(flat.toMap(), map);
        EXPECT_EQ(flat.size(), size_t(map.size()));
        // objectType is in none of the cases and location in just one, so the loop also covers
        // absent keys: contains must be false, and value must give the same invalid QVariant that
        // QVariantMap gives.
        for (const QString& key : {vqkeys::corvaneID, vqkeys::isAllDay, vqkeys::location, vqkeys::title, vqkeys::objectType}) {
            EXPECT_EQ(flat.contains(key), map.contains(key)) << qPrintable(key);
            EXPECT_EQ(flat.value(key), map.value(key)) << qPrintable(key);
        }
        // The way back: a dictionary built from a whole map, and not by single inserts, must hold
        // the same entries.
        EXPECT_EQ(VQItemDictionary(map).toMap(), map);
    }
}

// The task and the note get a title and nothing else, so each date key that turned up would be an
// invented value. A task without dates also must not count as all-day.
TEST_F(ItemDictionary, TaskAndNoteDictionariesLeaveMissingValuesOut)
{
    auto task = store->insertNewObjectOfType<KRCalTask>();
    task->setTitle(QStringLiteral("Pay rent"));
    auto note = store->insertNewObjectOfType<KRCalNote>();
    note->setTitle(QStringLiteral("Ideas"));
    save();
    const auto t = VQItemDictionaryForTask(task);
    ASSERT_TRUE(t);
    EXPECT_FALSE(t->contains(vqkeys::startDateInternal));
    EXPECT_FALSE(t->contains(vqkeys::endDateInternal));
    EXPECT_FALSE(t->contains(vqkeys::completedDate));
    auto item = VQCalendarItem::calendarTaskForCoreDataTask(task);
    EXPECT_TRUE(item->calendarItemIsTask());
    EXPECT_FALSE(item->calendarItemIsAllDay());
    EXPECT_TRUE(platform::isNoDate(item->calendarItemCompletedTime()));

    const auto n = VQItemDictionaryForNote(note);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->value(vqkeys::objectType).toString(), kKRCalNoteClass);
    EXPECT_FALSE(n->contains(vqkeys::startDateInternal));

    // Overdue colour: only for an overdue task.
    task->setEndTime(local(2020, 1, 1, 9));
    // The clock is not pinned in this test; a due in 2020 is past whenever it runs. For the same
    // reason it doesn't matter here that the flag is set after the date.
    task->setDueDateIncludesTime(true);
    save();
    EXPECT_EQ(VQItemDictionaryForTask(task, QColor(Qt::red))->value(vqkeys::itemColor).value<QColor>(), QColor(Qt::red));
}

// Dictionaries built into recycled arrays equal those built afresh: nothing of the old entries
// survives, whether the old one held more entries, keys the new one lacks or the same keys.
TEST_F(ItemDictionary, RecycledDictionariesAreRefilledFromScratch)
{
    auto event = newEvent(QStringLiteral("Party"), local(2026, 5, 2, 20), local(2026, 5, 3, 1));
    auto task = store->insertNewObjectOfType<KRCalTask>();
    task->setTitle(QStringLiteral("Pay rent")); // no dates: the old dictionaries' dates must go
    task->setCalendar(calendar);
    auto note = store->insertNewObjectOfType<KRCalNote>();
    note->setTitle(QStringLiteral("Ideas"));
    save();
    const objectstore::ObjectList items{event, task, note};
    // The first builder that returns a dictionary wins. The helper therefore counts on the event
    // builder refusing tasks and notes, and on the task builder refusing notes.
    auto build = [](const objectstore::ObjectPtr& o) {
        if (auto d = VQFlatItemDictionaryForEvent(o))
            return d;
        if (auto d = VQFlatItemDictionaryForTask(o))
            return d;
        return VQFlatItemDictionaryForNote(o);
    };
    // Identities (the item's, an event's calendar's) compare by their text: each build makes new ones.
    auto entriesOf = [](const VQItemDictionary& d) {
        // toMap returns a map of its own, so swapping the identities for their text leaves the
        // dictionary under test as it was. A range-for over a QMap visits the values, and taking
        // them by reference changes them in place.
        QVariantMap m = d.toMap();
        for (QVariant& v : m)
            if (v.metaType() == QMetaType::fromType<CorvaneIDPtr>())
                v = v.value<CorvaneIDPtr>()->stringValue();
        return m;
    };

    // Old dictionaries: a long one with keys before and after every builder key, one holding the
    // dates and flags a dateless task leaves out, and another item's real dictionary.
    std::vector<VQItemDictionary> old(3);
    // The numbers are padded to two digits, k00 to k29, so that their text order is their number
    // order; unpadded, k10 would sort before k2. With the "zz" entry below this dictionary has 31
    // entries.
    for (int i = 0; i < 30; ++i)
        old[0].insert(QStringLiteral("k%1").arg(i, 2, 10, QLatin1Char('0')), i);
    old[0].insert(QStringLiteral("zz"), true);
    // Nothing here is a plausible date or title. If an entry survived a refill, it would show as
    // an extra key or a wrong value next to the fresh build.
    for (const QString& key : {vqkeys::startDateInternal, vqkeys::endDateInternal, vqkeys::completedDate, vqkeys::calendarTitle})
        old[1].insert(key, 1.0);
    old[2] = *build(event);
    // Each rotation shifts the old dictionaries by one slot: the first slot gets old[0], then
    // old[1], then old[2]. As long as arrays are handed out in a fixed order, from either end,
    // each of the three items is refilled once from each old dictionary.
    for (int rotation = 0; rotation < 3; ++rotation) {
        SCOPED_TRACE(rotation);
        std::vector<VQItemDictionary> recycled;
        // Goes through toMap to make a separate dictionary, because the scope takes the vector
        // over and the builds use its arrays up. The ones in old must stay whole for the next
        // rotation.
        for (int i = 0; i < 3; ++i)
            recycled.push_back(VQItemDictionary(old[size_t((i + rotation) % 3)].toMap()));
        std::vector<std::optional<VQItemDictionary>> refilled;
        {
            // The builders are not given the scope; they find it by themselves for as long as it
            // lives. It must therefore be a named object that outlives the loop, since an unnamed
            // temporary would be gone before the first build.
            const VQRecycledItemDictionaries scope(std::move(recycled));
            for (const auto& item : items)
                refilled.push_back(build(item));
            // Three arrays went in and three dictionaries were built. Nothing left over proves
            // that the builders really used the recycled arrays, without which the comparison
            // below would show nothing.
            EXPECT_EQ(scope.size(), 0u);
        }
        for (size_t i = 0; i < items.size(); ++i) {
            // This build runs after the scope has ended, so it has no recycled array to start from
            // and can serve as the reference.
            const auto fresh = build(items[i]);
            ASSERT_TRUE(fresh && refilled[i]);
            EXPECT_EQ(entriesOf(*refilled[i]), entriesOf(*fresh)) << i;
        }
    }

    // Scopes nest (the innermost serves) and end with the one who opened them.
    EXPECT_EQ(VQRecycledItemDictionaries::take().size(), 0u);
    {
        std::vector<VQItemDictionary> outerOnes(1), innerOnes(1);
        outerOnes[0].insert(vqkeys::title, QStringLiteral("outer"));
        innerOnes[0].insert(vqkeys::title, QStringLiteral("inner"));
        const VQRecycledItemDictionaries outer(std::move(outerOnes));
        {
            const VQRecycledItemDictionaries inner(std::move(innerOnes));
            // take() hands the array out already cleared: the inner one held a title, yet its size
            // is 0. An empty result is also what take() gives with no scope open, so the two sizes
            // after it are what tell that the inner scope served and the outer was left alone.
            EXPECT_EQ(VQRecycledItemDictionaries::take().size(), 0u);
            EXPECT_EQ(inner.size(), 0u);
            EXPECT_EQ(outer.size(), 1u);
        }
        // With the inner scope gone the outer one serves again, and its single array is now used
        // up.
        EXPECT_EQ(VQRecycledItemDictionaries::take().size(), 0u);
        EXPECT_EQ(outer.size(), 0u);
    }
}

// Seven objects go in and three items come out, in the order given. The deleted exception, the
// template, the note and the project are dropped. None of those four gets a title here, so one
// that slipped through would add an empty entry to the list of titles and break the comparison.
TEST_F(ItemDictionary, MixedListsKeepOrderAndLeaveOutWhatTheViewsDoNotShow)
{
    auto root = newEvent(QStringLiteral("Root"), local(2026, 5, 4, 9), local(2026, 5, 4, 10));
    // An exception is left out because of its deleted mark. It has a root and a calendar like an
    // ordinary one, so that neither lack can be the reason.
    auto deleted = store->insertNewObjectOfType<KRCalEventException>();
    deleted->setRootItem(root);
    deleted->setCalendar(calendar);
    deleted->setIsDeletedException(true);
    auto templ = store->insertNewObjectOfType<KRCalEventTemplate>();
    templ->setCalendar(calendar);
    auto note = store->insertNewObjectOfType<KRCalNote>();
    auto task = store->insertNewObjectOfType<KRCalTask>();
    task->setTitle(QStringLiteral("Task"));
    auto project = store->insertNewObjectOfType<KRProject>();
    auto second = newEvent(QStringLiteral("Second"), local(2026, 5, 4, 11), local(2026, 5, 4, 12));
    save();
    const auto items = VQCalendarItem::calendarItemsFromCoreDataItems({root, deleted, templ, note, task, project, second}, false);
    QStringList titles;
    for (const auto& i : items)
        titles << i->calendarItemTitle();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Root"), QStringLiteral("Task"), QStringLiteral("Second")}));

    // A deleted object's bare item equals the item shown for it.
    const auto shown = VQCalendarItem::calendarEventForCoreDataEvent(second);
    // The wrapper is made from the object ID alone, without the object. That is enough for the
    // same identity and class as the item built from the event; isEqual goes by identity and does
    // not compare the other entries.
    const auto wrappers = VQCalendarItem::calendarItemWrappersFromManagedObjectIDs({second->objectID()});
    ASSERT_EQ(wrappers.size(), 1);
    EXPECT_TRUE(wrappers.first()->isEqual(*shown));
    EXPECT_EQ(wrappers.first()->calendarItemClass(), kKRCalEventClass);
}

TEST_F(ItemDictionary, IdentityCopiesAndArchivesRoundTrip)
{
    auto a = VQCalendarItem::init();
    auto b = VQCalendarItem::init();
    // An item holds its identity twice, as a member and as a dictionary entry. For a new item the
    // two agree; the end of this test shows a call after which they don't.
    EXPECT_TRUE(a->corvaneID()->isEqual(*a->eventDictionary().value(vqkeys::corvaneID).value<CorvaneIDPtr>()));
    EXPECT_FALSE(a->isEqual(*b));

    auto event = newEvent(QStringLiteral("Walk"), local(2026, 5, 5, 9), local(2026, 5, 5, 10));
    save();
    auto item = VQCalendarItem::calendarEventForCoreDataEvent(event);
    // The item keeps only a weak reference to its view, which is why the check below goes through
    // lock(). This local pointer is the owner and has to live until then.
    auto view = std::make_shared<int>(1);
    item->setEvenView(view);
    auto copy = item->copy();
    EXPECT_TRUE(copy->isEqual(*item));
    EXPECT_EQ(copy->evenView().lock(), view);
    auto mutableCopy = item->mutableCopy();
    // The mutable copy has entries of its own, so the new title does not reach the item it came
    // from. It stays equal to that item all the same, because a copy keeps the identity and
    // equality ignores the title.
    mutableCopy->setCalendarItemTitle(QStringLiteral("Run"));
    EXPECT_EQ(item->calendarItemTitle(), QStringLiteral("Walk"));
    EXPECT_TRUE(mutableCopy->isEqual(*item));

    // Through bytes and back, as a pasteboard archive travels.
    QByteArray bytes;
    {
        // The inner block ends the writing stream before another one reads the same array. Going
        // through real bytes also shows that each value in the archive is of a type QDataStream
        // can write and read, which passing the map on in memory would not.
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << item->encodeWithCoder();
    }
    QVariantMap archive;
    QDataStream in(bytes);
    in >> archive;
    auto back = VQCalendarItem::initWithCoder(archive);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(*item));
    // Equality covers the identity alone, so the keys, the start and the colour are compared
    // separately to show that the entries came through as well.
    EXPECT_EQ(back->eventDictionary().keys(), item->eventDictionary().keys());
    EXPECT_EQ(back->calendarItemStartTime(), item->calendarItemStartTime());
    EXPECT_EQ(back->calendarItemColor(), item->calendarItemColor());
    // A map without the archive's own entries gives null, not an empty item, so callers must test
    // the result.
    EXPECT_FALSE(VQCalendarItem::initWithCoder({{QStringLiteral("other"), 1}}));

    // Gives the item another identity, so it stops being equal to its copy. Only the member
    // changes: the dictionary entry still holds the old identity, which the copy still has. Code
    // that needs the current one must ask corvaneID() and not the dictionary.
    item->makeCorvaneIDUUIDBased();
    EXPECT_FALSE(item->isEqual(*copy));
    EXPECT_TRUE(item->eventDictionary().value(vqkeys::corvaneID).value<CorvaneIDPtr>()->isEqual(*copy->corvaneID()));
}

TEST_F(ItemDictionary, TaskAllDayMovableAndOverdueRules)
{
    // Noon, so that the same day has a time already past (09:00) and a midnight that is past as a
    // number though the day is not over.
    const double now = local(2026, 5, 6, 12);
    platform::Clock::set(now);
    const double nine = local(2026, 5, 6, 9), day = local(2026, 5, 6), yesterday = local(2026, 5, 5);
    struct Row {
        const char* what;
        double start;
        bool startTimed;
        double due;
        bool dueTimed;
        bool allDay;
        bool movable;
    };
    // A task with both dates cannot be moved when just one of them has a time, as in the first and
    // fifth rows; with one date, with none or with two timed ones it can. All-day needs a
    // date-only start and no timed due: the second row has it, the first loses it through its
    // 09:00 due, and a task without dates does not count.
    const Row rows[] = {
        {"date-only start, timed due", day, false, nine, true, false, false},
        {"date-only start, no due", day, false, noDateTime, false, true, true},
        {"no dates", noDateTime, false, noDateTime, false, false, true},
        {"timed due, no start", noDateTime, false, nine, true, false, true},
        {"timed start, date-only due", nine, true, day, false, false, false},
        {"both timed", nine, true, nine + 3600, true, false, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        auto item = taskItem(r.start, r.startTimed, r.due, r.dueTimed);
        EXPECT_EQ(item->calendarItemIsAllDay(), r.allDay);
        EXPECT_EQ(item->canMoveTask(), r.movable);
    }
    // The due is today's midnight, twelve hours before the pinned noon, yet the task is not
    // overdue: a due without a time covers its whole day. The lines below go past that day, use a
    // timed due 60 seconds ago, and show that a completed task is not overdue however old its due.
    EXPECT_FALSE(taskItem(noDateTime, false, day, false)->calendarItemIsOverdue());
    EXPECT_TRUE(taskItem(noDateTime, false, yesterday, false)->calendarItemIsOverdue());
    EXPECT_TRUE(taskItem(noDateTime, false, now - 60, true)->calendarItemIsOverdue());
    EXPECT_FALSE(taskItem(noDateTime, false, yesterday, false, now)->calendarItemIsOverdue());
}

TEST_F(ItemDictionary, OverdueColourOnlyForOpenTasksPastDue)
{
    const double now = local(2026, 5, 6, 12);
    platform::Clock::set(now);
    const double day = local(2026, 5, 6), yesterday = local(2026, 5, 5);
    struct Row {
        const char* what;
        double due;
        bool dueTimed;
        double completed;
        bool overdue;
    };
    // With the clock at noon on 6 May, a date-only due today is stored as 23:59:59 that day and is
    // still ahead, while yesterday's 23:59:59 is behind. The completed row has the same due as the
    // second one, so its completion alone makes the difference.
    const Row rows[] = {
        {"timed due a minute ago", now - 60, true, noDateTime, true},
        {"date-only due yesterday", yesterday, false, noDateTime, true},
        {"date-only due today", day, false, noDateTime, false},
        {"timed due in an hour", now + 3600, true, noDateTime, false},
        {"completed, due yesterday", yesterday, false, now, false},
        {"no due date", noDateTime, false, noDateTime, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        auto task = store->insertNewObjectOfType<KRCalTask>();
        task->setCalendar(calendar);
        // A colour of its own, different from the red passed to the builder, makes both outcomes
        // visible: red for an overdue task, green for the others.
        task->setItemColor(QColor(Qt::green));
        task->setDueDateIncludesTime(r.dueTimed); // before the due: a date-only due is kept as 23:59:59
        task->setEndTime(r.due);
        task->setCompletedTime(r.completed);
        save();
        const auto d = VQFlatItemDictionaryForTask(task, QColor(Qt::red));
        ASSERT_TRUE(d);
        EXPECT_EQ(d->value(vqkeys::itemColor).value<QColor>(), r.overdue ? QColor(Qt::red) : QColor(Qt::green));
    }
}

TEST_F(ItemDictionary, MutableSetters)
{
    auto event = newEvent(QStringLiteral("Meet"), local(2026, 5, 7, 10), local(2026, 5, 7, 11));
    save();
    auto item = VQCalendarItem::calendarEventForCoreDataEvent(event)->mutableCopy();

    // With true the other end moves along and the length is kept: 10:00 to 11:00 becomes 14:00 to
    // 15:00. With false only the named end moves, so the next call stretches the event from 23:00
    // on 6 May to 15:00 on 7 May, 16 hours over two days. The flag for all-day or multi-day must
    // follow that change.
    item->setCalendarItemStartTime(local(2026, 5, 7, 14), true);
    EXPECT_EQ(item->calendarItemEndTime(), local(2026, 5, 7, 15));
    item->setCalendarItemStartTime(local(2026, 5, 6, 23), false);
    EXPECT_EQ(item->calendarItemEndTime(), local(2026, 5, 7, 15));
    EXPECT_TRUE(item->calendarItemIsAllDayOrMultiDay());
    // Keeping the length works from the end too: 01:00 on 7 May less the 16 hours from the step
    // before gives 09:00 on 6 May.
    item->setCalendarItemEndTime(local(2026, 5, 7, 1), true);
    EXPECT_EQ(item->calendarItemStartTime(), local(2026, 5, 6, 9));

    auto allDay = VQCalendarItem::calendarEventForCoreDataEvent(event)->mutableCopy();
    // Widens the event to its whole day: the start goes back to midnight and the end to the day's
    // last second, not to the next midnight, which would already belong to 8 May.
    allDay->setCalendarItemIsAllDay(true);
    EXPECT_EQ(allDay->calendarItemStartTime(), local(2026, 5, 7));
    EXPECT_EQ(allDay->calendarItemEndTime(), local(2026, 5, 7, 23, 59, 59));
    EXPECT_TRUE(allDay->calendarItemIsAllDayOrMultiDay());
    auto timed = VQCalendarItem::calendarEventForCoreDataEvent(event)->mutableCopy();
    // Clearing the flag on an event that was never all-day must leave its times alone.
    timed->setCalendarItemIsAllDay(false);
    EXPECT_EQ(timed->calendarItemStartTime(), local(2026, 5, 7, 10));
    EXPECT_FALSE(timed->calendarItemIsAllDayOrMultiDay());

    auto span = VQCalendarItem::calendarEventForCoreDataEvent(event)->mutableCopy();
    // 90000 seconds are 25 hours, so the event touches two days. Making it all-day for 10 May
    // keeps those two days and ignores the 15:00 in the argument: it runs from midnight on 10 May
    // to 23:59:59 on 11 May.
    span->setCalendarItemEndTime(span->calendarItemStartTime() + 90000);
    span->setAllDayForDate(local(2026, 5, 10, 15));
    EXPECT_EQ(span->calendarItemStartTime(), local(2026, 5, 10));
    EXPECT_EQ(span->calendarItemEndTime(), local(2026, 5, 11, 23, 59, 59));

    // Missing values never leave a key empty.
    platform::Clock::set(local(2026, 5, 8, 8));
    // No colour falls back to a fixed blue, so readers of the item still get a valid colour.
    span->setCalendarItemColor(std::nullopt);
    EXPECT_EQ(span->calendarItemColor(), QColor(0, 122, 255));
    span->setCalendarItemTitle(QString());
    EXPECT_EQ(span->calendarItemTitle(), QStringLiteral(""));
    span->setCalendarItemLocation(QString());
    EXPECT_FALSE(span->eventDictionary().value(vqkeys::locationCountInternal).toBool());
    // A missing start becomes the current time, which is why the clock is pinned just above;
    // without that the expected value could not be written down.
    span->setCalendarItemStartTime(noDateTime);
    EXPECT_EQ(span->calendarItemStartTime(), local(2026, 5, 8, 8));
}

TEST_F(ItemDictionary, RecurringFlagAndMissingKeys)
{
    auto item = VQCalendarItem::initWithItemDictionary({{vqkeys::objectType, kKRCalEventClass}, {vqkeys::hasRecurrenceInternal, true}});
    EXPECT_TRUE(item->calendarItemIsRecuring());
    // The class entry is there but names no known class, and the other keys are missing. The
    // accessors must cope with both: the class reads empty, the flags read false, and the identity
    // is null, so callers have to check it before use.
    auto empty = VQCalendarItem::initWithItemDictionary({{vqkeys::objectType, QStringLiteral("NoSuchClass")}});
    EXPECT_TRUE(empty->calendarItemClass().isEmpty());
    EXPECT_FALSE(empty->calendarItemIsReadOnly());
    EXPECT_FALSE(empty->calendarItemIsAllDay());
    EXPECT_FALSE(empty->corvaneID());
    EXPECT_FALSE(empty->calendarItemIsOverdue());
}

// A batch reads each calendar's colour, zone, title and read-only flag once (from its calendar
// copy); every item and copy of the batch still answers what the stored event's own rules give.
TEST_F(ItemDictionary, BatchesReadTheirCalendarsOnceAndAgreeWithTheStoredRules)
{
    auto tokyo = store->insertNewObjectOfType<KRCalCalendar>();
    tokyo->setTitle(QStringLiteral("Tokyo"));
    tokyo->setColor(QColor(10, 20, 30));
    tokyo->setReadOnly(true);
    tokyo->setTimeZone(QStringLiteral("Asia/Tokyo"));
    auto tag = store->insertNewObjectOfType<KRTag>();
    tag->setTitle(QStringLiteral("Red"));
    tag->setColor(QColor(200, 0, 0));

    // An invalid QColor, written {} in the rows, means the event has no colour of its own. The
    // readOnly field is the event's own flag; the Tokyo calendar is read-only by itself, so the
    // rows cover both sources.
    struct Case {
        const char* title;
        std::shared_ptr<KRCalCalendar> calendar;
        QColor own;
        bool tagged;
        bool readOnly;
    };
    // 20:00-23:00 in the display zone: one day there, across midnight in Tokyo for most zones.
    const std::vector<Case> cases{
        {"plain", calendar, {}, false, false},
        {"own colour", calendar, QColor(1, 2, 3), false, true},
        {"tagged", calendar, {}, true, false},
        {"zoned calendar", tokyo, {}, false, false},
        {"zoned, own colour", tokyo, QColor(4, 5, 6), true, false},
    };
    objectstore::ObjectList events;
    for (const Case& c : cases) {
        auto event = newEvent(QString::fromLatin1(c.title), local(2026, 5, 2, 20), local(2026, 5, 2, 23));
        event->setCalendar(c.calendar);
        if (c.own.isValid())
            event->setItemColor(c.own);
        if (c.tagged)
            event->setTags({tag});
        event->setReadOnly(c.readOnly);
        // Cases, events, items and copies are matched by index from here on, so both batch calls
        // must keep the order and leave nothing out. The size checks stop the test before an index
        // could run past the end.
        events.push_back(event);
    }
    save();

    const auto items = VQCalendarItem::calendarEventsForCoreDataEvents(events);
    const auto copies = VQFactory::VQObjectsForManagedObjects(events);
    ASSERT_EQ(size_t(items.size()), cases.size());
    ASSERT_EQ(copies.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].title);
        auto event = std::static_pointer_cast<KRCalEvent>(events[i]);
        const auto& item = items[qsizetype(i)];
        const auto single = VQCalendarItem::calendarEventForCoreDataEvent(event);
        // Identities are equal values, not one object: compared apart.
        QVariantMap batchEntries = item->eventDictionary(), singleEntries = single->eventDictionary();
        // take() removes the identity from both maps while comparing it, so the maps can then be
        // compared whole.
        EXPECT_TRUE(batchEntries.take(vqkeys::corvaneID).value<CorvaneIDPtr>()->isEqual(*singleEntries.take(vqkeys::corvaneID).value<CorvaneIDPtr>()));
        EXPECT_EQ(batchEntries, singleEntries);
        // The expected values come from the stored event's own rules and not from a table, so the
        // batch's shortcut through its calendar copy is held to what isEditable and
        // isAllDayOrMultiDay answer.
        EXPECT_EQ(item->calendarItemIsReadOnly(), !event->isEditable());
        EXPECT_EQ(item->calendarItemIsAllDayOrMultiDay(), event->isAllDayOrMultiDay());
        EXPECT_EQ(item->eventDictionary().value(vqkeys::calendarTitle).toString(), event->calendar()->title());
        auto copy = std::dynamic_pointer_cast<VQEvent>(copies[i]);
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->color(), event->color());
        EXPECT_EQ(copy->readOnly(), !event->isEditable());
    }
    // Index 3 is the "zoned calendar" case. Its event has no colour, tag or read-only flag of its
    // own, so all three values checked here can only come from the calendar.
    EXPECT_EQ(items[3]->calendarTimeZone(), QStringLiteral("Asia/Tokyo"));
    EXPECT_EQ(items[3]->calendarItemColor().rgb(), QColor(10, 20, 30).rgb()); // stored as fractions
    EXPECT_TRUE(items[3]->calendarItemIsReadOnly());
}

// A batch of task dictionaries reads the clock, the calendars and projects once: each of its
// dictionaries equals the one a task builds alone, over the cases that read those values.
TEST_F(ItemDictionary, TaskBatchesAgreeWithTasksBuiltAlone)
{
    const double now = local(2026, 5, 6, 12);
    platform::Clock::set(now);
    auto locked = store->insertNewObjectOfType<KRCalCalendar>();
    locked->setTitle(QStringLiteral("Locked"));
    locked->setColor(QColor(10, 20, 30));
    locked->setReadOnly(true);
    auto project = store->insertNewObjectOfType<KRProject>();
    project->setTitle(QStringLiteral("Garden"));
    project->setItemColor(QColor(0, 90, 0));
    auto lockedProject = store->insertNewObjectOfType<KRProject>();
    lockedProject->setTitle(QStringLiteral("Archive"));
    lockedProject->setReadOnly(true);
    auto tag = store->insertNewObjectOfType<KRTag>();
    tag->setTitle(QStringLiteral("Red"));
    tag->setColor(QColor(200, 0, 0));
    auto place = store->insertNewObjectOfType<KRLocation>();
    place->setTitle(QStringLiteral("Shed"));

    // The defaults let a row stop early: "read-only project" gives nothing after its readOnly flag
    // and so has no place, no due and no completion.
    struct Case {
        const char* what;
        std::shared_ptr<KRCalCalendar> calendar;
        std::shared_ptr<KRProject> project;
        QColor own;
        bool tagged = false, readOnly = false, dueTimed = true, placed = false;
        double due = noDateTime, completed = noDateTime;
    };
    const std::vector<Case> cases{
        {"plain, due in an hour", calendar, nullptr, {}, false, false, true, false, now + 3600},
        {"own colour, overdue", calendar, nullptr, QColor(1, 2, 3), false, false, true, false, now - 60},
        {"tagged, date-only due today", calendar, nullptr, {}, true, false, false, false, local(2026, 5, 6)},
        {"read-only calendar's colour", locked, nullptr, {}, false, false, true, true, now + 60},
        {"project's colour, completed", calendar, project, {}, false, false, false, false, local(2026, 5, 1), now},
        {"read-only project", calendar, lockedProject, {}, false, false},
        {"read-only task", calendar, project, QColor(4, 5, 6), true, true},
        {"no calendar, no project", nullptr, nullptr, {}, false, false, true, false, now + 60},
    };
    objectstore::ObjectList tasks;
    for (const Case& c : cases) {
        auto task = store->insertNewObjectOfType<KRCalTask>();
        task->setTitle(QString::fromLatin1(c.what));
        task->setCalendar(c.calendar);
        task->setProject(c.project);
        if (c.own.isValid())
            task->setItemColor(c.own);
        if (c.tagged)
            task->setObjects({tag}, QStringLiteral("tags"));
        if (c.placed) {
            task->setObjects({place}, QStringLiteral("locations"));
            task->setCountFieldsAddedInVersion3();
        }
        task->setReadOnly(c.readOnly);
        // The flag comes before the due here as well, since setEndTime goes by it. The due of 6
        // May in the tagged case is kept as 23:59:59 and is not overdue at noon; were it taken as
        // timed, midnight would count as past.
        task->setDueDateIncludesTime(c.dueTimed);
        task->setEndTime(c.due);
        task->setCompletedTime(c.completed);
        tasks.push_back(task);
    }
    // Has to come before the refreshes below: they turn the tasks back into faults, whose values
    // are then read from the store again.
    save();

    // One round passes an overdue colour and one passes none. The builds of the first round load
    // the tasks, so each round has to refresh them again before its batch.
    for (const std::optional<QColor>& overdue : {std::optional<QColor>(QColor(Qt::red)), std::optional<QColor>()}) {
        std::vector<std::optional<VQItemDictionary>> batched;
        for (const auto& task : tasks) // back to faults: the batch meets each owner by its ID first
            task->managedObjectContext()->refreshObject(task, false);
        {
            // Like the recycled arrays, the batch is found by the builders while it lives and is
            // not passed to them. The block ends it before the comparison, so that the tasks built
            // alone below really read the clock, calendars and projects themselves.
            const VQTaskDictionaryBatch batch;
            const VQTaskDictionaryBatch nested; // the outer one serves
            for (const auto& task : tasks)
                batched.push_back(VQFlatItemDictionaryForTask(task, overdue));
        }
        for (size_t i = 0; i < tasks.size(); ++i) {
            SCOPED_TRACE(cases[i].what);
            const auto alone = VQFlatItemDictionaryForTask(tasks[i], overdue);
            // Both optionals are read through from here on, so an empty one must end the test.
            ASSERT_TRUE(alone && batched[i]);
            QVariantMap batchEntries = batched[i]->toMap(), aloneEntries = alone->toMap();
            const CorvaneIDPtr batchID = batchEntries.take(vqkeys::corvaneID).value<CorvaneIDPtr>(), stored = CorvaneID::CorvaneIDFromObject(tasks[i]);
            EXPECT_TRUE(batchID->isEqual(*aloneEntries.take(vqkeys::corvaneID).value<CorvaneIDPtr>()));
            // The builders make a plain task's identity themselves: the same as the store's.
            EXPECT_TRUE(batchID->isEqual(*stored));
            EXPECT_EQ(batchID->stringValue(), stored->stringValue());
            EXPECT_EQ(batchID->objectType(), stored->objectType());
            EXPECT_EQ(batchEntries, aloneEntries);
            auto task = std::static_pointer_cast<KRCalTask>(tasks[i]);
            EXPECT_EQ(batched[i]->value(vqkeys::isReadOnly).toBool(), !task->isEditable());
            // The overdue colour replaces the task's own, so color() is no measure there. That
            // skips one case in the red round, the one due 60 seconds ago; the others are not yet
            // due, completed or without a due. In the round without a colour each task is checked,
            // and the overdue one keeps its own.
            if (!overdue || !task->isOverdue())
                EXPECT_EQ(batched[i]->value(vqkeys::itemColor).value<QColor>(), task->color());
        }
    }
}
