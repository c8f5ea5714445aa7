/*
 * Gives the event editor tests a known state in the shared default store and the steps to work on
 * it. A test builds an event with event() or weekly(), opens it with open(), changes the editor,
 * saves, and then compares reload() and the delegate's records with what it expects. The store is
 * not made anew for a test, so SetUp clears what an earlier one saved, and tests that leave
 * objects unsaved roll them back.
 */
#pragma once
// The default store emptied of events, two own calendars, alerts answered in place of a user and
// a delegate that records what the event editor tells it.
#include "editors/event/KRDEventEditorController.h"
#include "editors/fields/EditorAlerts.h"
#include "editors/fields/FieldsFixture.h"

#include "common/date/DateFunctions.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRCalRecurrenceRule.h"

#include <QList>

#include <gtest/gtest.h>

namespace eventtest {

using fieldstest::AlertAnswers;

struct Update {
    KRCalEvent::Ptr event;
    bool changesOccurrences = false;
    objectstore::Error error;
};

// Appends a record at each call, so the list sizes tell how often the editor reported and not just
// that it did.
class RecordingDelegate : public KRDEventEditorUpdateDelegate {
public:
    void calendarItemEditorWillUpdateEvent(KRDEventEditorController*, const KRCalEvent::Ptr& event) override { will << event; }
    void calendarItemEditorDidUpdateToEvent(KRDEventEditorController*, const KRCalEvent::Ptr& event, bool changes,
                                            const objectstore::Error& error) override
    {
        did << Update{event, changes, error};
    }
    QList<KRCalEvent::Ptr> will;
    QList<Update> did;
};

class EventEditorFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        store = KRCalCalendarStore::defaultCalendarStore();
        ASSERT_NE(store, nullptr);
        // Calendars are not deleted here; calendarNamed() finds those of an earlier test by their
        // title, so Home and Work aren't doubled. The save below makes the deletions final.
        for (const QString& type : {QStringLiteral("KRCalEvent"), QStringLiteral("KRTag")})
            store->deleteObjects(store->objectsForFetchRequest(store->fetchRequestForAllObjectsOfType(type, true)));
        home = calendarNamed(QStringLiteral("Home"));
        work = calendarNamed(QStringLiteral("Work"));
        save();
        // 09:00 of some day in the display zone, and the Monday on or after it.
        day = startOfDayForTime(defaultTimeZone(), platform::TimeValue(820000000)) + 9 * 3600;
        // Weekday 2 is Monday, reached after six steps at the latest. Tests count on it when they
        // expect the weekday list {2} for a series starting here.
        while (weekdayForTime(day) != 2)
            day = timeByAddingDays(day, 1);
    }
    // A failed ASSERT leaves this function but not the test that called it.
    void save() { ASSERT_FALSE(store->saveChanges().isError()); }

    KRCalCalendar::Ptr calendarNamed(const QString& title)
    {
        for (auto& object : store->objectsForFetchRequest(store->fetchRequestForAllObjectsOfType(QStringLiteral("KRCalCalendar"))))
            if (auto c = std::dynamic_pointer_cast<KRCalCalendar>(object); c && c->title() == title)
                return c;
        // Not saved here, so a calendar made for the first time needs a save() by the caller.
        auto c = store->insertNewObjectOfType<KRCalCalendar>();
        c->setTitle(title);
        return c;
    }

    KRCalEvent::Ptr event(const QString& title, platform::TimeValue start, double length = 3600)
    {
        auto e = KRCalEvent::eventWithDefaults(home, start, true, store);
        e->setTitle(title);
        e->setEndDate(start + length);
        // Removes alarms that the defaults may have added, so a test sees none but its own. The
        // event is left unsaved.
        e->setAlarms({});
        return e;
    }

    // A weekly series on the start's weekday, saved.
    KRCalEvent::Ptr weekly(const QString& title, platform::TimeValue start)
    {
        auto e = event(title, start);
        auto rule = store->insertNewObjectOfType<KRCalRecurrenceRule>();
        rule->setWeeklyRecurrenceWithInterval(1, QList<int>{weekdayForTime(start)}, std::nullopt);
        e->setRecurrenceRule(rule, true);
        save();
        return e;
    }

    // An editor open on the event, as a host opens it.
    std::unique_ptr<KRDEventEditorController> open(const KRCalEvent::Ptr& e)
    {
        auto editor = std::make_unique<KRDEventEditorController>();
        // The view is asked for and the delegate is set before the event is loaded, so reports
        // made while loading are recorded too.
        editor->view();
        editor->setUpdateDelegate(&delegate);
        editor->setupEditorWithEvent(e);
        return editor;
    }

    KRCalEvent::Ptr reload(const KRCalEvent::Ptr& e)
    {
        // Gives null when the fetch finds nothing or something other than an event.
        return std::dynamic_pointer_cast<KRCalEvent>(store->fetchObjectWithID(CorvaneID::CorvaneIDFromObject(e)));
    }

    KRCalCalendarStore* store = nullptr;
    KRCalCalendar::Ptr home, work;
    platform::TimeValue day = 0;
    // Shared by the editors open() makes within a test, so its counts run on from one editor to
    // the next.
    RecordingDelegate delegate;
};

} // namespace eventtest
