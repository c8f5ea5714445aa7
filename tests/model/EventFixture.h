/*
 * Gives event tests one saved calendar, a fixed display zone and helpers that insert events and
 * alarms. SetUp changes the zone setting before the base fixture starts, and TearDown puts it back
 * after the base fixture's own teardown, so the change spans the whole test. The time helpers turn
 * wall-clock fields into instants that tests compare with what the model reports. The insert
 * helpers do not call save() themselves; a test does that before reread(), which looks at the
 * event through a second store.
 */
#pragma once
// Events on a real store file, with the display zone switched through its setting and local
// times built by an independent ICU calendar.
#include "ModelFixture.h"

#include "common/date/DateFunctions.h"
#include "common/settings/KRDefaultKeys.h"
#include "model/KRCalAlarm.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "platform/icu/IcuSupport.h"

#include <unicode/gregocal.h>

class EventFixture : public ModelFixture {
protected:
    void SetUp() override
    {
        // Read before useZone overwrites the setting; otherwise TearDown would put back New York
        // instead of the earlier value.
        m_savedZone = KRDefaultKeys::sharedGroupDefaults().objectForKey(QStringLiteral("KRTimeZoneSupport"));
        useZone(QStringLiteral("America/New_York"));
        ModelFixture::SetUp();
        m_calendar = insert<KRCalCalendar>();
        m_calendar->setTitle(QStringLiteral("Home"));
        m_calendar->setGenerateAlarmsForThisDevice(true);
        save();
    }

    void TearDown() override
    {
        // Drops the fixture's own hold on the second store and the calendar before the base
        // teardown runs.
        m_reader.reset();
        m_calendar.reset();
        ModelFixture::TearDown();
        for (const char* key : {"KRDefaultNewEventDuration", "KRDefaultAlarm", "KRDefaultTagsEvent", "KROwnerName", "KROwnerEmail",
                                "KRDefaultCalendarID_URL"})
            krmodel::setSettingValue(QString::fromLatin1(key), QVariant());
        KRDefaultKeys::sharedGroupDefaults().setObject(m_savedZone, QStringLiteral("KRTimeZoneSupport"));
        resetDefaultTimeZone();
    }

    static void useZone(const QString& zone)
    {
        KRDefaultKeys::sharedGroupDefaults().setObject(zone, QStringLiteral("KRTimeZoneSupport"));
        // Follows the write, so that the default zone is worked out from the new setting.
        resetDefaultTimeZone();
    }

    // The instant at which the display zone's clock shows this wall-clock time.
    static platform::TimeValue local(int y, int m, int d, int h = 0, int mi = 0, int s = 0)
    {
        // Looks up the zone at each call: an instant built before a useZone() call keeps the
        // meaning it had in the earlier zone.
        return inZone(platform::icu_support::defaultTimeZoneId(), y, m, d, h, mi, s);
    }

    static platform::TimeValue inZone(const QString& zone, int y, int m, int d, int h = 0, int mi = 0, int s = 0)
    {
        UErrorCode ec = U_ZERO_ERROR;
        auto tz = platform::icu_support::createTimeZone(zone);
        icu::GregorianCalendar cal(*tz, ec);
        // A new ICU calendar starts at the current time, and set() leaves the milliseconds alone.
        // Without clear() the result would carry stray milliseconds.
        cal.clear();
        // ICU counts months from 0, so May is passed as 4.
        cal.set(y, m - 1, d, h, mi, s);
        return platform::fromUDate(cal.getTime(ec));
    }

    // The same wall-clock time read as GMT: how all-day values are stored.
    static platform::TimeValue floating(int y, int m, int d, int h = 0, int mi = 0, int s = 0)
    {
        // floating(2026, 5, 4) is midnight GMT on 4 May, which a New York clock shows as 20:00 on
        // 3 May.
        return inZone(QStringLiteral("GMT"), y, m, d, h, mi, s);
    }

    // Without a store argument the event joins m_calendar. With one it gets no calendar, and the
    // caller has to set one if the test needs it.
    std::shared_ptr<KRCalEvent> newEvent(platform::TimeValue start, platform::TimeValue end, bool allDay = false,
                                         KRModelStore* store = nullptr)
    {
        auto event = insert<KRCalEvent>(store);
        event->setTitle(QStringLiteral("Event"));
        if (!store)
            event->setCalendar(m_calendar);
        event->setIsAllDay(allDay);
        event->setStartTime(start);
        event->setEndTime(end);
        return event;
    }

    // The alarm belongs to no event until the caller passes it to setAlarms().
    std::shared_ptr<KRCalAlarm> newAlarm(qint64 secondsBefore, KRModelStore* store = nullptr)
    {
        auto alarm = insert<KRCalAlarm>(store);
        alarm->setRelativeTrigger(secondsBefore);
        alarm->setAction(3);
        return alarm;
    }

    // Shows only what has been saved. Each call replaces m_reader and destroys the store of the
    // previous call, so finish with one result before asking for the next.
    std::shared_ptr<KRCalEvent> reread(const KRCalEvent& event)
    {
        m_reader = freshStore();
        return refetch<KRCalEvent>(event, m_reader.get());
    }

    std::shared_ptr<KRCalCalendar> m_calendar;
    // Owns the store behind the last reread() result and has to stay alive while that result is
    // used.
    std::unique_ptr<KRModelStore> m_reader;

private:
    QVariant m_savedZone;
};
