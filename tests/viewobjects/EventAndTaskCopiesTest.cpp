// Event and task copies from stored items and from system values; the start-time order.
#include "ViewObjectFixture.h"
#include "objectstore/ManagedObjectContext.h"
#include "objectstore/PersistentStoreCoordinator.h"

#include "viewobjects/VQContainers.h"
#include "viewobjects/VQDetails.h"
#include "viewobjects/VQEvent.h"
#include "viewobjects/VQFactory.h"
#include "viewobjects/VQRecurrenceRule.h"
#include "viewobjects/VQTask.h"

#include "model/KRCalAttendee.h"
#include "model/KRCalEventBusinessLogic.h"
#include "model/KRCalRecurrenceRule.h"
#include "model/KRContext.h"
#include "model/KRModelSupport.h"
#include "model/KRModel.h"
#include "model/KRProject.h"
#include "model/KRTag.h"
#include "recurrence/KRRecurringEventExpander.h"
#include "store/KRViewFetchOperations.h"

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>

namespace {

// Copies are built here from three sources: stored model objects, system event values, and bare
// view events filled through setters. For stored items the expected values mostly come from the
// model's own accessors, so a copy is checked against the model it mirrors rather than against
// constants. Copies and the lighter calendar items are built from the same event lists and have to
// agree on identity, title and colour. Saving matters to the order of steps, because an object's
// identity changes with its first save. The ordering test needs no stored items, as it compares
// copies directly.
class EventAndTaskCopies : public ViewObjectFixture {};

// Both identifiers get the same string, and the calendar is filled in with a fixed colour that the
// all-day test expects back. Availability, status, time zone and the all-day flag stay at their
// defaults for the caller to change.
KRSystemEvent systemEvent(const QString& id, double start, double end)
{
    KRSystemEvent e;
    e.eventIdentifier = id;
    e.safeIdentifier = id;
    e.title = QStringLiteral("From the system");
    e.startTime = start;
    e.endTime = end;
    e.calendar.calendarIdentifier = QStringLiteral("cal-1");
    e.calendar.title = QStringLiteral("Work");
    e.calendar.color = QColor(10, 120, 200);
    return e;
}

} // namespace

// Copies and items built in a batch carry each plain value as the model's accessor gives it, set
// or left empty.
TEST_F(EventAndTaskCopies, BatchCopiesCarryThePlainValuesOfTheModel)
{
    // Gives the optional values something other than their defaults where it can, so that a field
    // the batch path forgets shows up as a difference from the model.
    auto filled = newEvent(QStringLiteral("Filled"), local(2026, 4, 6, 9), local(2026, 4, 6, 10));
    filled->setIcon(QStringLiteral("star"));
    filled->setValue(QStringLiteral("\u2605"), QStringLiteral("iconString"));
    filled->setSequence(7);
    filled->setSensitivity(2);
    filled->setUrl(QStringLiteral("https://example.org/e"));
    filled->setExternalIdentifier(QStringLiteral("ext-1"));
    filled->setMeetingUID(QStringLiteral("uid-1"));
    filled->setMeetingSequence(3);
    filled->setBusyStatus(2);
    filled->setEventStatus(1);
    filled->setHideETA(true);
    filled->setStartDateTimeZone(QStringLiteral("Asia/Tokyo"));
    filled->setEndDateTimeZone(QStringLiteral("Europe/Paris"));
    filled->setItemColor(QColor(12, 34, 56));
    // The counterpart with the optional values left unset: the copy must show the same emptiness
    // as the model accessor. It is all-day, so that flag differs between the two events as well.
    auto empty = newEvent(QStringLiteral("Empty"), local(2026, 4, 7, 9), local(2026, 4, 7, 10));
    empty->setIsAllDay(true);
    save();

    const objectstore::ObjectList events{filled, empty};
    const auto copies = VQFactory::VQObjectsForManagedObjects(events);
    ASSERT_EQ(copies.size(), events.size());
    // Copies are matched to events by index, which holds because the batch keeps the input order
    // and the list has no null.
    for (size_t i = 0; i < events.size(); ++i) {
        auto event = std::static_pointer_cast<KRCalEvent>(events[i]);
        // The downcast of the copy is checked while the one of the model object is not: the list
        // was filled with events above, but the view class is the factory's choice.
        auto copy = std::dynamic_pointer_cast<VQEvent>(copies[i]);
        SCOPED_TRACE(event->title().toStdString());
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->title(), event->title());
        EXPECT_EQ(copy->icon(), event->icon());
        EXPECT_EQ(copy->iconString(), event->iconString());
        EXPECT_EQ(copy->sequence(), event->sequence());
        EXPECT_EQ(copy->sensitivity(), event->sensitivity());
        EXPECT_EQ(copy->url(), event->url());
        EXPECT_EQ(copy->externalIdentifier(), event->externalIdentifier());
        EXPECT_EQ(copy->isAllDay(), event->isAllDay());
        EXPECT_EQ(copy->createdDate(), event->createdTime());
        // Compared with the stored value read by its key, rather than through a named accessor as
        // for the fields around it.
        EXPECT_EQ(copy->alarmCount(), event->integerForKey(QStringLiteral("alarmCountInternal")));
        EXPECT_EQ(copy->meetingUID(), event->meetingUID());
        EXPECT_EQ(copy->meetingSequence(), event->meetingSequence());
        EXPECT_EQ(copy->busyStatus(), event->busyStatus());
        EXPECT_EQ(copy->eventStatus(), event->eventStatus());
        EXPECT_EQ(copy->hideETA(), event->hideETA());
        EXPECT_EQ(copy->startDateTimeZone(), event->startDateTimeZone());
        EXPECT_EQ(copy->endDateTimeZone(), event->endDateTimeZone());
        EXPECT_EQ(copy->occurrenceCacheStartDate(), event->occurrenceCacheStartTime());
        EXPECT_EQ(copy->occurrenceCacheEndDate(), event->occurrenceCacheEndTime());
        EXPECT_EQ(copy->itemColor(), event->itemColor());
        // The copy's start date is matched with the occurrence time, not the start time. The two
        // can be set separately on occurrences and exceptions, so they must not be swapped here.
        EXPECT_EQ(copy->startDate(), event->occurrenceTime());
        EXPECT_EQ(copy->endDate(), event->endTime());
        EXPECT_EQ(copy->hasRecurrence(), event->hasRecurrence());
        EXPECT_EQ(copy->hasAlarm(), event->hasAlarm());
        EXPECT_EQ(copy->hasNotes(), event->hasNotes());
        EXPECT_EQ(copy->hasAttendee(), event->hasAttendee());
    }
    // A second way from the same events to view items, without going through the factory. The
    // joined icon and title must equal what the model itself puts together.
    const auto items = VQCalendarItem::calendarEventsForCoreDataEvents(events);
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0]->calendarItemIconAndTitle(), filled->titleAndIconString());
    EXPECT_EQ(items[1]->calendarItemIconAndTitle(), empty->titleAndIconString());
}

// An identity made under the temporary object ID of an unsaved event is not handed out after its
// save, to copies or to view items.
TEST_F(EventAndTaskCopies, CopiesAndItemsTakeTheIdentityOfTheSave)
{
    auto event = newEvent(QStringLiteral("Lunch"), local(2026, 4, 8, 12), local(2026, 4, 8, 13));
    const objectstore::ObjectList events{event};
    // Building before the save makes the batch code produce an identity from the temporary object
    // ID. Were that identity remembered with the object, the builds after the save would hand out
    // the old one.
    const auto unsaved = VQFactory::VQObjectsForManagedObjects(events);
    ASSERT_EQ(unsaved.size(), 1u);
    ASSERT_TRUE(unsaved[0]->corvaneID());
    const QString unsavedID = unsaved[0]->corvaneID()->stringValue();
    save();
    const QString savedID = CorvaneID::CorvaneIDFromObject(event)->stringValue();
    // If the two identities were equal, the checks below would pass without proving anything, so
    // the test stops here.
    ASSERT_NE(unsavedID, savedID);
    const auto copies = VQFactory::VQObjectsForManagedObjects(events);
    const auto items = VQCalendarItem::calendarEventsForCoreDataEvents(events);
    ASSERT_EQ(copies.size(), 1u);
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(copies[0]->corvaneID()->stringValue(), savedID);
    EXPECT_EQ(items[0]->corvaneID()->stringValue(), savedID);
    // The item's dictionary carries the identity too, separately from the accessor, and must hold
    // the one from after the save as well.
    EXPECT_EQ(items[0]->eventDictionary().value(vqkeys::corvaneID).value<CorvaneIDPtr>()->stringValue(), savedID);
}

// The colour of batch copies and items is the model's (own, else the first tag's, else the
// calendar's) whether the store holds no tag, an unsaved one or a saved one; the view-object fetch
// prefetches tags only where there may be some.
TEST_F(EventAndTaskCopies, BatchColoursFollowTheTagsWhereThereAreAny)
{
    // A store of its own: the default one gathers other tests' tags.
    QTemporaryDir dir;
    // The directory is declared before the coordinator and the store, so it is destroyed after
    // them and the file stays in place as long as they use it.
    auto psc = objectstore::PersistentStoreCoordinator::create(KRModel::model());
    calstore::attachStoreFile(psc, QDir(dir.path()).filePath(QStringLiteral("tags.corvanedata")));
    KRCalCalendarStore own(std::make_shared<objectstore::ManagedObjectContext>(psc));
    objectstore::ManagedObjectContext& context = *own.managedObjectContext();
    auto ownCalendar = own.insertNewObjectOfType<KRCalCalendar>();
    // Blue is the last fallback: an event with neither an own colour nor a tag has to show it.
    ownCalendar->setColor(QColor(0, 0, 255));
    // Events have to come from this test's own store; the fixture's helper would put them in the
    // shared one.
    auto makeEvent = [&](const QString& title, int day) {
        auto ev = own.insertNewObjectOfType<KRCalEvent>();
        ev->setTitle(title);
        ev->setStartTime(local(2026, 4, day, 9));
        ev->setEndTime(local(2026, 4, day, 10));
        ev->setCalendar(ownCalendar);
        return ev;
    };
    auto tagged = makeEvent(QStringLiteral("Tagged"), 6);
    auto untagged = makeEvent(QStringLiteral("Untagged"), 7);
    ASSERT_FALSE(own.saveChanges().isError());
    const objectstore::ObjectList events{tagged, untagged};

    // Builds a new request on each call, since the answer depends on what the context holds at
    // that moment: no tag at first, then an unsaved one.
    auto prefetchesTags = [&] {
        const auto request = KRCoreDataFetchOperation::requestPrefetchingForViewObjects(
            own.eventFetchRequestWithStartDate(local(2026, 4, 1, 0), local(2026, 5, 1, 0)), context);
        return request->relationshipKeyPathsForPrefetching().contains(QStringLiteral("tags"));
    };
    // Rebuilds copies and items at each step and compares both with the colour the model works
    // out, so neither path may keep a colour from an earlier step.
    auto expectModelColours = [&](const char* step) {
        SCOPED_TRACE(step);
        const auto copies = VQFactory::VQObjectsForManagedObjects(events);
        const auto items = VQCalendarItem::calendarEventsForCoreDataEvents(events);
        ASSERT_EQ(copies.size(), events.size());
        ASSERT_EQ(items.size(), qsizetype(events.size()));
        for (size_t i = 0; i < events.size(); ++i) {
            auto event = std::static_pointer_cast<KRCalEvent>(events[i]);
            // The model's rule is applied in two parts: the own or tag colour first, and the
            // calendar's colour to fall back on when there is none.
            const QColor expected = KRCalEvent::colorFromCalendarColor(event->ownOrTagColor(), ownCalendar->color());
            EXPECT_EQ(std::static_pointer_cast<VQCalendarItem>(copies[i])->color(), expected) << event->title().toStdString();
            EXPECT_EQ(items[qsizetype(i)]->calendarItemColor(), expected) << event->title().toStdString();
        }
    };

    EXPECT_FALSE(KRCoreDataFetchOperation::contextMayHoldTags(context));
    EXPECT_FALSE(prefetchesTags());
    expectModelColours("no tag in the store");
    // The single-object path gets the same check against a fixed colour, so the fallback is not
    // just compared with the model's own working.
    EXPECT_EQ(std::static_pointer_cast<VQCalendarItem>(VQFactory::VQObjectForManagedObject(untagged))->color(), QColor(0, 0, 255));

    auto tag = own.insertNewObjectOfType<KRTag>();
    tag->setTitle(QStringLiteral("urgent"));
    tag->setColor(QColor(255, 0, 0));
    tagged->setTags({tag});
    // The tag is not saved yet, so looking in the store file alone would miss it. A "no" here
    // would drop the prefetch while tagged events already exist.
    EXPECT_TRUE(KRCoreDataFetchOperation::contextMayHoldTags(context));
    EXPECT_TRUE(prefetchesTags());
    expectModelColours("an unsaved tag");
    // Pins the tag's red as a constant, in case the model and the copy should agree on a wrong
    // colour.
    EXPECT_EQ(std::static_pointer_cast<VQCalendarItem>(VQFactory::VQObjectsForManagedObjects({tagged}).front())->color(), QColor(255, 0, 0));

    ASSERT_FALSE(own.saveChanges().isError());
    EXPECT_TRUE(KRCoreDataFetchOperation::contextMayHoldTags(context));
    expectModelColours("a saved tag");

    // The tag is still attached, so green can only win by coming before it. The change is left
    // unsaved, and the copies must show it all the same.
    tagged->setItemColor(QColor(0, 128, 0));
    expectModelColours("an own colour before the tag's");
}

TEST_F(EventAndTaskCopies, OccurrencesAndExceptionsShowTheirOccurrenceAndTheirRoot)
{
    auto root = newEvent(QStringLiteral("Weekly"), local(2026, 4, 6, 9), local(2026, 4, 6, 10));
    auto rule = store->insertNewObjectOfType<KRCalRecurrenceRule>();
    rule->setWeeklyRecurrenceWithInterval(1, std::nullopt);
    root->setRecurrenceRule(rule, true);
    auto occurrence = store->insertNewObjectOfType<KRCalEventOccurrence>();
    occurrence->setRootItem(root);
    // The root's data is copied first and the times are set after it, so the times given here are
    // the ones that stay, whatever the copy brought over. The exception below follows the same
    // order.
    occurrence->copyEventDataFromEvent(*root);
    occurrence->setOccurrenceTime(local(2026, 4, 13, 9));
    occurrence->setStartTime(local(2026, 4, 13, 9));
    occurrence->setEndTime(local(2026, 4, 13, 10));
    auto exception = store->insertNewObjectOfType<KRCalEventException>();
    exception->setRootItem(root);
    exception->copyEventDataFromEvent(*root);
    // The exception was due at 9:00 on the 20th and now runs from 11:00 to 12:00, so the original
    // date and the start date can be told apart in the copy.
    exception->setOriginalOccurrenceDate(local(2026, 4, 20, 9));
    exception->setOccurrenceTime(local(2026, 4, 20, 11));
    exception->setStartTime(local(2026, 4, 20, 11));
    exception->setEndTime(local(2026, 4, 20, 12));
    exception->setIsDeletedException(true);
    save();
    const CorvaneIDPtr rootID = CorvaneID::CorvaneIDFromObject(root);

    auto rootCopy = VQEvent::initWithKRCalEvent(root);
    // A root reports no root identity, although rootItem() below does return a copy of it. Code
    // that wants to know whether an item is an occurrence or exception should ask for the
    // identity.
    EXPECT_FALSE(rootCopy->corvaneIDOfRootItem());
    EXPECT_TRUE(rootCopy->hasRecurrence());
    ASSERT_TRUE(rootCopy->recurrenceRule());
    EXPECT_EQ(rootCopy->recurrenceRule()->recurrenceType(), KRRecurrenceWeekly);
    // The root's own relationships hold a separate copy of itself.
    ASSERT_TRUE(rootCopy->rootItem());
    EXPECT_TRUE(rootCopy->rootItem()->isEqual(*rootCopy));
    EXPECT_NE(rootCopy->rootItem().get(), rootCopy.get());
    // The inner copy has not loaded its own relationships. If it did so at once, it would need
    // another copy of the root inside it, and so on without end.
    EXPECT_TRUE(rootCopy->rootItem()->relationshipsAreFaulted());

    auto occurrenceCopy = VQEvent::initWithKRCalEvent(occurrence);
    EXPECT_EQ(occurrenceCopy->startDate(), local(2026, 4, 13, 9));
    ASSERT_TRUE(occurrenceCopy->corvaneIDOfRootItem());
    EXPECT_TRUE(occurrenceCopy->corvaneIDOfRootItem()->isEqual(*rootID));
    EXPECT_FALSE(occurrenceCopy->isDeletedException());
    // A plain occurrence has no original date; the copy gives the platform's "no date" value,
    // which has to be tested with isNoDate.
    EXPECT_TRUE(platform::isNoDate(occurrenceCopy->origionalOccurrenceDate()));

    auto exceptionCopy = VQEvent::initWithKRCalEvent(exception);
    // The start follows the moved time, 11:00, and not the original 9:00.
    EXPECT_EQ(exceptionCopy->startDate(), local(2026, 4, 20, 11));
    EXPECT_EQ(exceptionCopy->endDate(), local(2026, 4, 20, 12));
    EXPECT_EQ(exceptionCopy->duration(), double(exception->duration()));
    // From 11:00 to 12:00 is 3600 seconds. The constant backs up the line above, which only shows
    // that copy and model agree.
    EXPECT_EQ(exceptionCopy->duration(), 3600.0);
    EXPECT_TRUE(exceptionCopy->isDetached());
    EXPECT_TRUE(exceptionCopy->isDeletedException());
    EXPECT_EQ(exceptionCopy->origionalOccurrenceDate(), local(2026, 4, 20, 9));
    EXPECT_TRUE(exceptionCopy->corvaneIDOfRootItem()->isEqual(*rootID));

    // The expander reads a copy as it reads the stored root.
    const auto dates = KRRecurringEventExpander::OccurrencesForVQEvent(*rootCopy, local(2026, 4, 12), local(2026, 4, 27));
    // Weekly from 6 April at 9:00 gives the 13th and the 20th in the range; the 27th at 9:00 falls
    // after its end at midnight. The deleted exception on the 20th is not taken out at this step,
    // so the count stays at 2.
    EXPECT_EQ(dates.size(), 2u);
}

TEST_F(EventAndTaskCopies, AttendeesLoadWithTheOtherRelationshipsOnce)
{
    auto event = newEvent(QStringLiteral("Meeting"), local(2026, 4, 7, 9), local(2026, 4, 7, 10));
    auto ann = store->insertNewObjectOfType<KRCalAttendee>();
    ann->setValue(QStringLiteral("ann@example.com"), QStringLiteral("email"));
    // The two flags get opposite values, so a copy that mixed them up would fail both checks
    // below.
    ann->setIsRequired(false);
    ann->setIsResource(true);
    auto organizer = store->insertNewObjectOfType<KRCalOrganizer>();
    organizer->setValue(QStringLiteral("boss@example.com"), QStringLiteral("email"));
    event->setAttendees({ann});
    event->setOrganizer(organizer);
    save();

    auto copy = VQEvent::initWithKRCalEvent(event);
    EXPECT_TRUE(copy->hasAttendee());
    // Noted after hasAttendee(), so the counted load belongs to the relationship reads that
    // follow.
    const quint64 loads = vqobjects::relationshipLoadCount();
    ASSERT_TRUE(copy->attendees());
    ASSERT_EQ(copy->attendees()->size(), 1);
    // The attendees come as a set without a useful order; taking the first one works because the
    // size was just checked to be 1.
    const auto attendee = *copy->attendees()->begin();
    EXPECT_EQ(attendee->email(), QStringLiteral("ann@example.com"));
    EXPECT_TRUE(attendee->isResource());
    EXPECT_FALSE(attendee->isRequired());
    ASSERT_TRUE(copy->organizer());
    EXPECT_EQ(copy->organizer()->email(), QStringLiteral("boss@example.com"));
    EXPECT_TRUE(copy->tags());
    // Attendees, organizer and tags were all read for one load: attendees have no load of their
    // own.
    EXPECT_EQ(vqobjects::relationshipLoadCount(), loads + 1);
}

TEST_F(EventAndTaskCopies, SystemEventsGiveTheirDefaultsForOddValues)
{
    // The first two numbers are what the system event carries, the last two what the copy must
    // show for them.
    struct Row {
        const char* what;
        int availability;
        int status;
        qint64 busy;
        qint64 eventStatus;
    };
    // The two columns are mapped separately. For "tentative", availability 2 stays 2 while status
    // 2 becomes event status 1; for "cancelled", status 3 becomes 2. Numbers outside the known
    // range, such as 42, 17, -7 or -1, end up as 0.
    const Row rows[] = {
        {"not supported", -1, 0, 0, 0},   {"free", 1, 1, 1, 0},        {"tentative", 2, 2, 2, 1},
        {"cancelled", 0, 3, 0, 2},        {"unknown values", 42, 17, 0, 0}, {"negative", -7, -1, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The label is part of the identifier, so each row is a different system event and nothing
        // kept by identifier carries over from one row to the next.
        KRSystemEvent e = systemEvent(QStringLiteral("ev-%1").arg(row.what), local(2026, 4, 8, 9), local(2026, 4, 8, 10));
        e.availability = row.availability;
        e.status = row.status;
        auto copy = VQIntermediaryObject::initWithEKObject<VQEvent>(&e);
        EXPECT_EQ(copy->busyStatus(), row.busy);
        EXPECT_EQ(copy->eventStatus(), row.eventStatus);
        EXPECT_TRUE(copy->isEventKitObject());
        ASSERT_TRUE(copy->corvaneID());
        // An identity made from a system event has to be recognizable as such, apart from those
        // made from stored items.
        EXPECT_TRUE(copy->corvaneID()->isIDForEKObject());
    }
}

TEST_F(EventAndTaskCopies, SystemAllDayEventsEndASecondBeforeMidnightAndTakeTheCalendarsColour)
{
    // The end is midnight at the start of the 10th, the first moment after the day. The copy moves
    // it back one second to 23:59:59 on the 9th, so the event does not reach into the next day.
    KRSystemEvent e = systemEvent(QStringLiteral("all-day"), local(2026, 4, 9), local(2026, 4, 10));
    e.allDay = true;
    e.timeZone = QStringLiteral("Europe/Paris");
    e.location = QStringLiteral("Harbour {Pier 4} [43.3, 5.36]");
    auto copy = VQIntermediaryObject::initWithEKObject<VQEvent>(&e);
    EXPECT_TRUE(copy->isAllDay());
    EXPECT_EQ(copy->endDate(), local(2026, 4, 9, 23, 59, 59));
    // No own colour is kept for this identifier, so the colour comes from the system calendar set
    // in the helper.
    EXPECT_EQ(copy->color(), QColor(10, 120, 200));
    EXPECT_EQ(copy->startDateTimeZone(), QStringLiteral("Europe/Paris"));
    // The helper puts the same string in both identifiers, so this does not show which of the two
    // the copy takes.
    EXPECT_EQ(copy->externalIdentifier(), QStringLiteral("all-day"));
    ASSERT_TRUE(copy->calendar());
    EXPECT_EQ(copy->calendar()->title(), QStringLiteral("Work"));
    EXPECT_TRUE(copy->hasLocation());

    // A colour kept in the extra data wins over the calendar's.
    krmodel::setEventKitExtraData(QStringLiteral("coloured"),
                                  QVariantMap{{QStringLiteral("itemColor"), QVariantList{1.0, 0.0, 0.0, 1.0}}});
    // The extra data is tied to the event by this identifier and has to be stored before the copy
    // is built.
    KRSystemEvent coloured = systemEvent(QStringLiteral("coloured"), local(2026, 4, 9, 9), local(2026, 4, 9, 10));
    auto colouredCopy = VQIntermediaryObject::initWithEKObject<VQEvent>(&coloured);
    // The stored components run from 0 to 1, so 1.0, 0.0, 0.0 becomes 255, 0, 0.
    EXPECT_EQ(colouredCopy->color(), QColor(255, 0, 0));

    // A system object of another kind is refused with an empty copy.
    KRSystemReminder reminder;
    auto refused = VQIntermediaryObject::initWithEKObject<VQEvent>(&reminder);
    // As with a stored object of the wrong kind, the result is a copy without identity and not
    // null; it does not count as a system object either.
    EXPECT_FALSE(refused->corvaneID());
    EXPECT_FALSE(refused->isEventKitObject());
}

TEST_F(EventAndTaskCopies, StartTimeOrderIsAStrictWeakOrder)
{
    // Plain values suffice, because the comparison reads only what the setters below put into the
    // copy.
    struct OrderCase {
        QString title;
        double start;
        double end;
        bool allDay;
    };
    // A whole second, so the fractions added below decide exactly which starts fall within the
    // same second.
    const double nine = local(2026, 4, 10, 9);
    const std::vector<OrderCase> orderCases = {
        {QStringLiteral("timed short"), nine, nine + 1800, false},
        {QStringLiteral("timed long"), nine + 0.4, nine + 3600, false}, // same whole second as the first
        {QStringLiteral("all day"), local(2026, 4, 10), local(2026, 4, 10, 23, 59, 59), true},
        {QStringLiteral("b same"), nine + 0.9, nine + 1800, false},
        {QStringLiteral("a same"), nine + 0.2, nine + 1800, false},
        {QStringLiteral("later"), nine + 1.0, nine + 1800, false},
        {QStringLiteral("next day all day"), local(2026, 4, 11), local(2026, 4, 11, 23, 59, 59), true},
    };
    // These copies are made with the default constructor and have no identity, so identity cannot
    // serve to break a tie between them.
    std::vector<std::shared_ptr<VQEvent>> copies;
    for (const OrderCase& s : orderCases) {
        auto ev = std::make_shared<VQEvent>();
        ev->setTitle(s.title);
        ev->setStartDate(s.start);
        ev->setEndDate(s.end);
        ev->setIsAllDay(s.allDay);
        copies.push_back(ev);
    }
    // Turns the three-way result into the "comes before" test that std::sort expects: negative
    // means a goes first.
    auto less = [](const std::shared_ptr<VQEvent>& a, const std::shared_ptr<VQEvent>& b) { return a->compareStartTimeWithVQEvent(*b) < 0; };
    // Irreflexive and antisymmetric; transitive over every triple.
    for (auto& a : copies) {
        EXPECT_FALSE(less(a, a));
        for (auto& b : copies) {
            // Stricter than comparing signs: swapping the arguments must give exactly the negated
            // number, and zero for an event against itself.
            EXPECT_EQ(a->compareStartTimeWithVQEvent(*b), -b->compareStartTimeWithVQEvent(*a));
            // With seven copies this covers all 343 triples, including those with repeated
            // entries. Comparing fractional starts with a tolerance instead of by whole second
            // would be a typical way to break it.
            for (auto& c : copies) {
                if (less(a, b) && less(b, c)) {
                    EXPECT_TRUE(less(a, c)) << qPrintable(a->title() + " " + b->title() + " " + c->title());
                }
            }
        }
    }
    std::sort(copies.begin(), copies.end(), less);
    QStringList order;
    for (auto& c : copies)
        order << c->title();
    // Four events start within the second of 9:00:00 and tie on start. "timed long" ends at 10:00
    // and goes before the three that end at 9:30, which then follow by title: a, b, timed. "later"
    // begins a full second on and comes after them, although it also ends at 9:30. The all-day
    // event of the 11th stays last, so the all-day flag does not outrank the day.
    EXPECT_EQ(order, (QStringList{QStringLiteral("all day"), QStringLiteral("timed long"), QStringLiteral("a same"), QStringLiteral("b same"),
                                  QStringLiteral("timed short"), QStringLiteral("later"), QStringLiteral("next day all day")}));
}

// The parent is given a project and a calendar, the child only a context, so the two copies
// between them show relationships that are set and others that are not.
TEST_F(EventAndTaskCopies, TaskRelationshipsFollowTheTasksCalendar)
{
    auto project = store->insertNewObjectOfType<KRProject>();
    project->setTitle(QStringLiteral("Garden"));
    auto context = store->insertNewObjectOfType<KRContext>();
    context->setValue(QStringLiteral("Home"), QStringLiteral("title"));
    auto parent = store->insertNewObjectOfType<KRCalTask>();
    parent->setTitle(QStringLiteral("Plant"));
    parent->setProject(project);
    parent->setCalendar(calendar);
    auto child = store->insertNewObjectOfType<KRCalTask>();
    child->setTitle(QStringLiteral("Buy seeds"));
    child->setContext(context);
    // Only the parent's side is set here; the child's copy finds its parent below through the
    // inverse side of the same link.
    parent->addSubTasksObject(child);
    save();

    auto parentCopy = VQTask::initWithKRCalTask(parent);
    ASSERT_TRUE(parentCopy->project());
    EXPECT_EQ(parentCopy->project()->title(), QStringLiteral("Garden"));
    // A project's identity is formed from the project and a calendar together. The copy reached
    // through a task has to use that task's calendar, or it would not equal the identity built
    // here.
    EXPECT_TRUE(parentCopy->project()->corvaneID()->isEqual(*CorvaneID::CorvaneIDFromProject(project, calendar)));
    ASSERT_TRUE(parentCopy->subTasks());
    EXPECT_EQ(parentCopy->subTasks()->size(), 1);

    auto childCopy = VQTask::initWithKRCalTask(child);
    EXPECT_FALSE(childCopy->subTasks()); // no children: no set at all
    // The link is followed upwards too, and the parent's copy carries its plain values without the
    // test loading anything further by hand.
    ASSERT_TRUE(childCopy->parentTask());
    EXPECT_EQ(childCopy->parentTask()->title(), QStringLiteral("Plant"));
    ASSERT_TRUE(childCopy->context());
    EXPECT_EQ(childCopy->context()->title(), QStringLiteral("Home"));
    EXPECT_TRUE(childCopy->project()); // the Inbox or an empty copy: never none
}
