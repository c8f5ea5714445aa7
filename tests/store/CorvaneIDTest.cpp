// Identifier text forms and their round trips for every kind letter.
#include "StoreFixture.h"

#include "store/CorvaneID.h"

using namespace objectstore;

TEST_F(StoreFixture, StoredObjectIdentifierRoundTrips)
{
    auto ev = newEvent(store, QStringLiteral("Dinner"), 10, 20);
    ev->setCalendar(calendar);
    store->saveChanges();
    auto id = CorvaneID::CorvaneIDFromObject(ev);
    ASSERT_TRUE(id);
    EXPECT_EQ(id->stringValue(), QStringLiteral("M:::KRCalEvent:::") + ev->objectID().uriString());
    auto back = CorvaneID::CorvaneIDFromString(id->stringValue());
    EXPECT_TRUE(back->isEqual(*id));
    EXPECT_EQ(store->fetchObjectWithID(back), ev);
    EXPECT_TRUE(back->isIDForObject(ev));
    EXPECT_FALSE(back->isTemporaryID());
    // Archive and pasteboard carry the same text.
    EXPECT_TRUE(CorvaneID::decode(id->encode())->isEqual(*id));
    EXPECT_EQ(id->pasteboardPropertyListForType(kCorvaneIDPasteboardType), id->stringValue());
    for (const QString& type : CorvaneID::writableTypesForPasteboard()) {
        ASSERT_TRUE(CorvaneID::readableTypesForPasteboard().contains(type));
        auto pasted = CorvaneID::initWithPasteboardPropertyList(id->pasteboardPropertyListForType(type), type);
        ASSERT_TRUE(pasted);
        EXPECT_EQ(store->fetchObjectWithID(pasted), ev);
    }
    // Another item's type or a property list that is not text is not read as an identifier.
    EXPECT_FALSE(CorvaneID::initWithPasteboardPropertyList(id->stringValue(), kManagedObjectURIPasteboardType));
    EXPECT_FALSE(CorvaneID::initWithPasteboardPropertyList(QVariantList{id->stringValue()}, kCorvaneIDPasteboardType));
    const ManagedObjectURIPasteboardItem uriItem(ev->objectID());
    auto uriBack = ManagedObjectURIPasteboardItem::initWithPasteboardPropertyList(
        uriItem.pasteboardPropertyListForType(kManagedObjectURIPasteboardType), kManagedObjectURIPasteboardType);
    ASSERT_TRUE(uriBack);
    EXPECT_EQ(store->objectWithURI(uriBack->url().toString()), ev);
    EXPECT_FALSE(ManagedObjectURIPasteboardItem::initWithPasteboardPropertyList(uriItem.pasteboardPropertyList(), kCorvaneIDPasteboardType));

    // Bound to a calendar (the per-calendar Inbox form): three fields after the letter.
    auto other = store->insertNewObjectOfType<KRCalCalendar>();
    store->saveChanges();
    auto a = CorvaneID::CorvaneIDFromProject(ev, calendar);
    auto b = CorvaneID::CorvaneIDFromProject(ev, other);
    EXPECT_EQ(a->stringValue().split(QStringLiteral(":::")).size(), 4);
    auto aBack = CorvaneID::CorvaneIDFromString(a->stringValue());
    EXPECT_EQ(aBack->projectCalendarID(), calendar->objectID());
    EXPECT_TRUE(aBack->isEqual(*a));
    EXPECT_FALSE(a->isEqual(*b));
    EXPECT_FALSE(a->isEqual(*id));
}

TEST(CorvaneIDForms, SystemItemFormsRoundTripEvenWithTheSeparatorInText)
{
    // Reminder list: C form, title last; a title holding ":::" comes back whole.
    CorvaneID list;
    list.setObjectType(QStringLiteral("KRProjectEK"));
    list.setCalendarSource(2);
    list.setSafeIdentifier(QStringLiteral("LIST-1"));
    list.setSecondaryEKIdentifier(QStringLiteral("SRC-9"));
    list.setTitle(QStringLiteral("Groceries ::: weekend"));
    EXPECT_EQ(list.stringValue(), QStringLiteral("C:::KRProjectEK:::2:::LIST-1:::SRC-9:::Groceries ::: weekend"));
    auto listBack = CorvaneID::CorvaneIDFromString(list.stringValue());
    EXPECT_EQ(listBack->title(), list.title());
    EXPECT_TRUE(listBack->isEqual(list));
    EXPECT_FALSE(listBack->isTemporaryID());

    // System event without recurrence: no date written as 63113904000.000000.
    CorvaneID event;
    event.setObjectType(QStringLiteral("KRCalEventEK"));
    event.setCalendarSource(1);
    event.setSafeIdentifier(QStringLiteral("EV-1"));
    event.setSecondaryEKIdentifier(QStringLiteral("CAL-1"));
    EXPECT_EQ(event.stringValue(), QStringLiteral("E:::KRCalEventEK:::63113904000.000000:::1:::EV-1:::CAL-1"));
    auto eventBack = CorvaneID::CorvaneIDFromString(event.stringValue());
    EXPECT_TRUE(platform::isNoDate(eventBack->occurrenceDate()));
    EXPECT_TRUE(eventBack->isEqual(event));
    EXPECT_EQ(eventBack->hash(), event.hash());

    // An occurrence of a recurring system event keeps its date to the microsecond.
    CorvaneID occurrence;
    occurrence.setObjectType(QStringLiteral("KRCalEventEK"));
    occurrence.setSafeIdentifier(QStringLiteral("EV-1"));
    occurrence.setSecondaryEKIdentifier(QStringLiteral("CAL-2"));
    occurrence.setOccurrenceDate(800000000.25);
    auto occBack = CorvaneID::CorvaneIDFromString(occurrence.stringValue());
    EXPECT_DOUBLE_EQ(occBack->occurrenceDate(), 800000000.25);
    // Differing only in the calendar identifier: unequal, but equal under the modified test.
    CorvaneID moved;
    moved.setObjectType(QStringLiteral("KRCalEventEK"));
    moved.setSafeIdentifier(QStringLiteral("EV-1"));
    moved.setSecondaryEKIdentifier(QStringLiteral("CAL-3"));
    moved.setOccurrenceDate(800000000.25);
    EXPECT_FALSE(moved.isEqual(occurrence));
    EXPECT_TRUE(moved.isEqualUsingModifiedKRCalEventEKTest(occurrence));

    // A new system identifier reaches the text form.
    occurrence._ekIdentifierChangedToNewIdentifier(QStringLiteral("EV-2"));
    EXPECT_TRUE(occurrence.stringValue().contains(QStringLiteral(":::EV-2:::")));

    // Reminder task: R form with object URI, identifier and source; equal by object ID alone.
    CorvaneID reminder;
    reminder.setObjectType(QStringLiteral("KRCalTask"));
    // A URI of the store that parsing resolves against (the default store's, once one is open).
    const auto psc = KRCalCalendarStore::existingPersistentStoreCoordinator();
    const QString storeUUID = psc && psc->hasStore() ? psc->storeUUID() : QStringLiteral("STORE");
    reminder.setManagedObjectID(ObjectID::permanent(storeUUID, QStringLiteral("KRCalTask"), 7));
    reminder.setSafeIdentifier(QStringLiteral("REM:::1"));
    reminder.setCalendarSource(3);
    auto remBack = CorvaneID::CorvaneIDFromString(reminder.stringValue());
    EXPECT_EQ(remBack->safeIdentifier(), QStringLiteral("REM:::1"));
    EXPECT_EQ(remBack->calendarSource(), 3);
    EXPECT_TRUE(remBack->isEqual(reminder));
}

TEST(CorvaneIDForms, UnsavedAndBadTextsGiveEmptyIdentifiers)
{
    auto unsaved = CorvaneID::initWithUUID(QUuid::createUuid());
    EXPECT_TRUE(unsaved->stringValue().startsWith(QStringLiteral("M:::")));
    EXPECT_TRUE(unsaved->isTemporaryID());
    EXPECT_FALSE(unsaved->isEqual(*CorvaneID::initWithUUID(unsaved->UUID())));
    auto parsed = CorvaneID::CorvaneIDFromString(unsaved->stringValue());
    EXPECT_TRUE(parsed->managedObjectID().isNull());
    EXPECT_TRUE(parsed->objectType().isEmpty());

    for (const char* text : {"", "M", "no separator", "Z:::KRCalEvent:::x", "C:::KRProjectEK:::1"}) {
        auto id = CorvaneID::CorvaneIDFromString(QString::fromLatin1(text));
        ASSERT_TRUE(id) << text;
        EXPECT_TRUE(id->managedObjectID().isNull()) << text;
        EXPECT_TRUE(id->safeIdentifier().isNull()) << text;
        EXPECT_TRUE(id->objectType().isEmpty()) << text;
    }
    EXPECT_FALSE(CorvaneID::CorvaneIDFromObject(nullptr));
    EXPECT_FALSE(CorvaneID::CorvaneIDFromProject(nullptr, nullptr));
}
