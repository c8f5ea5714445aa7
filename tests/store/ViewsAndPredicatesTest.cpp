// Change sets for views, predicate rewriting and view filters.
#include "StoreFixture.h"

#include "model/KRCalTask.h"
#include "model/KRTag.h"
#include "store/CorvaneID.h"
#include "store/ManagedObjectExtensions.h"
#include "store/NSPredicateExtensions.h"
#include "store/KRCalCalendarStoreImpl.h"

using namespace objectstore;
namespace PE = NSPredicateExtensions;

namespace {
// Uses the notification name that ChangesToCalendarItems acts on. The same info under the name
// "Other" gives an empty result further down.
platform::Notification changeOf(const QVariantMap& info) { return {KRCalendarStoreChangedNotification, nullptr, info}; }
QVariantMap with(const QString& key, const ObjectList& objects) { return {{key, objectVariantList(objects)}}; }
} // namespace

// Only the `shown` map makes one task shown and the other hidden, since both are plain saved
// tasks. Each call compares the objects in a notification with that map and with the task
// predicate `open`, and sorts them into inserted and deleted.
TEST_F(StoreFixture, ChangeSetsFollowTheViewsPredicates)
{
    auto shownTask = store->insertNewObjectOfType<KRCalTask>();
    shownTask->setValue(QStringLiteral("Shown"), QStringLiteral("title"));
    auto hiddenTask = store->insertNewObjectOfType<KRCalTask>();
    hiddenTask->setValue(QStringLiteral("Hidden"), QStringLiteral("title"));
    store->saveChanges();
    KRCalCalendarStore::ShownItems shown;
    // Shown items are grouped by change key, then keyed by the string form of their CorvaneID.
    // hiddenTask is left out on purpose.
    shown[QStringLiteral("taskChanges")].insert(CorvaneID::CorvaneIDFromObject(shownTask)->stringValue(), shownTask);
    const auto open = Predicate::fromFormat(QStringLiteral("completedDate == nil"));

    // A shown task completed while the view hides completed tasks leaves it; the same edit of a
    // task the view doesn't show changes nothing.
    shownTask->setValue(1000.0, QStringLiteral("completedDate"));
    // Neither edit is saved, so the predicate has to see the values in memory. 1000.0 isn't nil,
    // so both tasks now fail `completedDate == nil`.
    hiddenTask->setValue(1000.0, QStringLiteral("completedDate"));
    auto result = KRCalCalendarStore::ChangesToCalendarItems(shown, changeOf(with(NSUpdatedObjectsKey, {shownTask, hiddenTask})), nullptr, open, nullptr);
    ASSERT_EQ(result.size(), 1);
    EXPECT_EQ(calstore::deletedObjectIDs(result), QSet<ObjectID>{shownTask->objectID()});

    // An updated task that now matches but isn't shown comes back as inserted.
    hiddenTask->setValue(QVariant(), QStringLiteral("completedDate"));
    // An empty QVariant makes the date nil again, so hiddenTask passes `open`. As it is missing
    // from `shown`, the update counts as an insertion.
    result = KRCalCalendarStore::ChangesToCalendarItems(shown, changeOf(with(NSUpdatedObjectsKey, {hiddenTask})), nullptr, open, nullptr);
    EXPECT_EQ(KRCalCalendarStore::objectsForKey(result, NSInsertedObjectsKey), ObjectList{hiddenTask});

    // Deleted IDs are reported once, and only for shown items.
    QVariantMap deleted{{KRDeletedObjectIDsKey, QVariantList{QVariant::fromValue(shownTask->objectID()), QVariant::fromValue(hiddenTask->objectID())}}};
    // The test never takes shownTask out of `shown`, so it still counts as shown here although the
    // first call reported it as leaving. hiddenTask was never added, so its ID is dropped.
    result = KRCalCalendarStore::ChangesToCalendarItems(shown, changeOf(deleted), nullptr, open, nullptr);
    EXPECT_EQ(calstore::deletedObjectIDs(result), QSet<ObjectID>{shownTask->objectID()});
    EXPECT_TRUE(KRCalCalendarStore::ChangesToCalendarItems(shown, {QStringLiteral("Other"), nullptr, deleted}, nullptr, open, nullptr).isEmpty());

    // Types and counts.
    const QVariantMap mixed{{NSUpdatedObjectsKey, objectVariantList({shownTask})},
                            {KRDeletedObjectIDsKey, QVariantList{QVariant::fromValue(calendar->objectID())}}};
    // The task's type comes from an object, the calendar's from an object ID alone. The calendar
    // itself isn't deleted; its ID is only listed as if it were.
    EXPECT_EQ(KRCalCalendarStore::ObjectTypesModifiedInNotification(changeOf(mixed), nullptr),
              (QSet<QString>{QStringLiteral("KRCalTask"), QStringLiteral("KRCalCalendar")}));
    const QStringList onlyCalendars{QStringLiteral("KRCalCalendar")};
    // The second argument limits the answer to the listed types, so KRCalTask drops out; null, as
    // above, sets no limit.
    EXPECT_EQ(KRCalCalendarStore::ObjectTypesModifiedInNotification(changeOf(mixed), &onlyCalendars), QSet<QString>{QStringLiteral("KRCalCalendar")});
    // One updated object plus one deleted ID makes 2.
    EXPECT_EQ(calstore::CountOfObjectsModifiedInNotification(changeOf(mixed)), 2);
    // Drops the completedDate edits, which were never saved.
    store->rollbackChanges();
}

TEST_F(StoreFixture, CalendarChangeAloneRefreshesItsShownEvents)
{
    auto ev = newEvent(store, QStringLiteral("Shown event"), 100, 200);
    ev->setCalendar(calendar);
    store->saveChanges();
    KRCalCalendarStore::ShownItems shown;
    shown[QStringLiteral("eventChanges")].insert(CorvaneID::CorvaneIDFromObject(ev)->stringValue(), ev);
    // The info names only the calendar, so the event has to be found through its calendar and its
    // place in `shown`. With all three predicates null, no view filter can drop it.
    auto result = KRCalCalendarStore::ChangesToCalendarItems(shown, changeOf(with(NSUpdatedObjectsKey, {calendar})), nullptr, nullptr, nullptr);
    EXPECT_EQ(KRCalCalendarStore::objectsForKey(result, NSUpdatedObjectsKey), ObjectList{ev});
}

TEST(PredicateExtensions, RewritingAndInspecting)
{
    auto p = Predicate::fromFormat(QStringLiteral("calendar == %@ AND startDate > %@"), {QStringLiteral("c"), 5});
    auto removed = PE::predicateByRemovingSubpredicatesWithKeyPath(p, QStringLiteral("calendar"));
    ASSERT_TRUE(removed);
    // The one remaining comparison stays wrapped in a compound, so subpredicates() has one entry.
    EXPECT_EQ(removed->subpredicates().size(), 1);
    EXPECT_EQ(PE::leftKeyPaths(removed), QSet<QString>{QStringLiteral("startDate")});
    // Removing the only comparison leaves no predicate at all, so callers must test the result
    // before using it.
    EXPECT_FALSE(PE::predicateByRemovingSubpredicatesWithKeyPath(Predicate::fromFormat(QStringLiteral("calendar == 1")), QStringLiteral("calendar")));

    auto self = Predicate::fromFormat(QStringLiteral("title == 'x' AND (flag == 1 OR SELF == %@)"), {QStringLiteral("me")});
    auto holder = PE::subpredicateContainingSelf(self);
    ASSERT_TRUE(holder);
    // A bare `SELF == ...` comparison would fail here: the result has to be a compound around it.
    EXPECT_EQ(holder->kind(), Predicate::Kind::Compound);
    // SELF sits inside the nested OR, so the replacement has to go below the top level.
    auto replaced = PE::predicateByReplacingKeyPath(self, PE::kKRPredicateSelfExpression, QStringLiteral("rootItem"));
    EXPECT_FALSE(PE::containsSelfExpression(replaced));
    EXPECT_TRUE(PE::containsKeyPath(replaced, QStringLiteral("rootItem"))) << replaced->format().toStdString();

    // The constant is on the left here, and constantValueForKeyPath still finds 42.
    // constantValueForLeftKeyPath is tried on `startDate > 5`, where the key path is on the left,
    // and gives the value itself, not an expression.
    auto reversed = Predicate::fromFormat(QStringLiteral("%@ <= endDate"), {42});
    auto constant = PE::constantValueForKeyPath(QStringLiteral("endDate"), reversed);
    ASSERT_TRUE(constant);
    EXPECT_EQ(constant->constantValue().toInt(), 42);
    EXPECT_EQ(PE::constantValueForLeftKeyPath(p, QStringLiteral("startDate")).toInt(), 5);
    EXPECT_TRUE(PE::isSimpleAndPredicate(p));
    // The nested OR is what sets this one apart from the flat AND in `p`.
    EXPECT_FALSE(PE::isSimpleAndPredicate(self));
}

TEST_F(StoreFixture, TagFilterWithNoTagAlsoMatchesUntaggedItemsAndDictionariesRoundTrip)
{
    auto noTag = KRTag::NoTagUsingStore(store);
    auto work = store->insertNewObjectOfType<KRTag>();
    work->setValue(QStringLiteral("Work"), QStringLiteral("title"));
    auto tagged = store->insertNewObjectOfType<KRCalTask>();
    tagged->addObject(work, QStringLiteral("tags"));
    auto untagged = store->insertNewObjectOfType<KRCalTask>();
    store->saveChanges();
    // The listed tags are alternatives: `tagged` matches through `work`, `untagged` through the
    // no-tag entry. With `work` alone, below, the untagged task falls out.
    auto predicate = KRCalCalendarStore::Internals::predicateForTaskTagFilter(*store, {CorvaneID::CorvaneIDFromObject(work), CorvaneID::CorvaneIDFromObject(noTag)});
    EXPECT_TRUE(predicate->evaluate(*tagged));
    EXPECT_TRUE(predicate->evaluate(*untagged));
    auto onlyWork = KRCalCalendarStore::Internals::predicateForTaskTagFilter(*store, {CorvaneID::CorvaneIDFromObject(work)});
    EXPECT_FALSE(onlyWork->evaluate(*untagged)) << onlyWork->format().toStdString();
    // A null filter yields no predicate.
    EXPECT_FALSE(KRCalCalendarStore::Internals::predicateForSavedFilter(*store, nullptr, 2));

    const QVariantMap d = ManagedObjectExtensions::dictionaryRepresentationWithRelatedProperties(*tagged, true);
    EXPECT_EQ(d.value(QStringLiteral("className")).toString(), QStringLiteral("KRCalTask"));
    // Compared before the title is edited, while the object still holds the values the dictionary
    // was made from.
    EXPECT_TRUE(ManagedObjectExtensions::compareDictionaries({d}, {tagged}));
    const QString savedTitle = tagged->stringForKey(QStringLiteral("title"));
    tagged->setValue(QStringLiteral("Edited"), QStringLiteral("title"));
    // Undoes only the unsaved title. The tag was saved with the task, so the count below is still
    // 1.
    ManagedObjectExtensions::discardChanges(*tagged);
    EXPECT_EQ(tagged->stringForKey(QStringLiteral("title")), savedTitle);
    EXPECT_EQ(ManagedObjectExtensions::countOfRelatedProperty(*tagged, QStringLiteral("tags")), 1);
}
