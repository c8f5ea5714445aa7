/*
 * Builds repeating events in a real store and works out, through libical, which starts a window
 * should return. A test saves a series with series(), asks the store with fetch(), and reduces the
 * answer to sorted start times with startsOf() or rowStarts(). libicalStarts() gives the expected
 * times for the same rule and window, and texts() turns both sides into comparable lists. Dates go
 * in and out through the default time zone, so local(), text() and the libical iterator have to
 * agree on it.
 */
#pragma once
// Repeating series on the default store's real file, with libical's iterator as the judge of
// which starts a window must show.
#include "store/StoreFixture.h"

#include "common/date/DateFunctions.h"
#include "common/settings/KRDefaultKeys.h"
#include "model/KRCalRecurrenceRule.h"
#include "platform/icu/IcuSupport.h"

#include <libical/ical.h>

#include <unicode/gregocal.h>

#include <algorithm>

#include "support/QStringPrinting.h"

namespace occtest {

using platform::TimeValue;
constexpr double kHour = 3600.0;
constexpr double kDay = 86400.0;

// Months count from 1 here and from 0 in ICU. clear() drops the current time the calendar starts
// with, whose milliseconds would otherwise remain in the result.
inline TimeValue local(int y, int m, int d, int h = 0, int mi = 0, int s = 0)
{
    UErrorCode ec = U_ZERO_ERROR;
    icu::GregorianCalendar cal(defaultTimeZone(), ec);
    cal.clear();
    cal.set(y, m - 1, d, h, mi, s);
    return platform::fromUDate(cal.getTime(ec));
}

inline QString text(TimeValue t)
{
    UErrorCode ec = U_ZERO_ERROR;
    icu::GregorianCalendar cal(defaultTimeZone(), ec);
    cal.setTime(platform::toUDate(t), ec);
    return QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d", cal.get(UCAL_YEAR, ec), cal.get(UCAL_MONTH, ec) + 1, cal.get(UCAL_DATE, ec),
                             cal.get(UCAL_HOUR_OF_DAY, ec), cal.get(UCAL_MINUTE, ec), cal.get(UCAL_SECOND, ec));
}

// Sorts its own copy and keeps doubles, so two lists match whatever their order but not if one
// repeats a start. Fractions of a second are lost in the text.
inline QStringList texts(std::vector<TimeValue> times)
{
    std::sort(times.begin(), times.end());
    QStringList out;
    for (TimeValue t : times)
        out << text(t);
    return out;
}

// libical's starts of the rule from a timed start in the display zone, kept when inside [from, to].
inline std::vector<TimeValue> libicalStarts(const QString& rrule, TimeValue start, TimeValue from, TimeValue to)
{
    const QString zoneId = platform::icu_support::defaultTimeZoneId();
    icaltimezone* zone = icaltimezone_get_builtin_timezone(zoneId.toUtf8().constData());
    if (!zone)
        zone = icaltimezone_get_utc_timezone();
    icalproperty* p = icalproperty_new_from_string(("RRULE:" + rrule).toUtf8().constData());
    std::vector<TimeValue> out;
    if (!p)
        return out;
    const icaltimetype dtstart = icaltime_from_timet_with_zone(time_t(platform::toUnixSeconds(start)), 0, zone);
    icalrecur_iterator* it = icalrecur_iterator_new(icalproperty_get_rrule(p), dtstart);
    // A rule without an end would go on for ever; the loop stops at the first start past the
    // window, or after 20000 starts.
    for (int i = 0; it && i < 20000; ++i) {
        const icaltimetype t = icalrecur_iterator_next(it);
        if (icaltime_is_null_time(t))
            break;
        const TimeValue v = platform::fromUnixSeconds(double(icaltime_as_timet_with_zone(t, zone)));
        // The iterator gives starts in rising order, so nothing later can fit. Both bounds are
        // inclusive: a start at 10:00 counts in a window ending at 10:00.
        if (v > to)
            break;
        if (v >= from)
            out.push_back(v);
    }
    icalrecur_iterator_free(it);
    icalproperty_free(p);
    return out;
}

class OccurrenceFixture : public StoreFixture {
protected:
    // Unsaved changes are dropped while the store is still there, before the base class takes its
    // part down.
    void TearDown() override
    {
        store->rollbackChanges();
        StoreFixture::TearDown();
    }

    // Returns a saved event repeating at interval 1; type 0 is paired with daily rules in the
    // tests, type 1 with weekly ones. The save uses EXPECT because ASSERT needs a function
    // returning void.
    std::shared_ptr<KRCalEvent> series(const QString& title, TimeValue start, double length, qint64 type, KRRecurrenceEndOpt end = std::nullopt,
                                       bool allDay = false)
    {
        auto ev = newEvent(store, title, start, start + length, allDay);
        ev->setCalendar(calendar);
        auto rule = store->insertNewObjectOfType<KRCalRecurrenceRule>();
        rule->setRecurrenceType(type);
        rule->setInterval(1);
        rule->setRecurrenceEnd(end);
        ev->setRecurrenceRule(rule, true);
        EXPECT_FALSE(store->saveChanges().isError());
        return ev;
    }

    objectstore::ObjectList fetch(TimeValue from, TimeValue to)
    {
        return store->eventsAndOccurrencesForFetchRequest(store->eventFetchRequestWithStartDate(from, to));
    }

    // Starts of the series' events in a result (the root, its exceptions by their own start, rows).
    static std::vector<TimeValue> startsOf(const objectstore::ObjectList& list, const KRCalEvent& root)
    {
        std::vector<TimeValue> out;
        for (const auto& o : list)
            if (auto e = std::dynamic_pointer_cast<KRCalEvent>(o); e && e->rootItem() && e->rootItem()->isObjectIDEqualTo(&root))
                out.push_back(e->occurrenceTime());
        return out;
    }

    // The series' cached rows in the context (saved and unsaved), by start.
    std::vector<TimeValue> rowStarts(const KRCalEvent& root)
    {
        std::vector<TimeValue> out;
        for (auto& o : root.occurrences())
            if (dynamic_cast<KRCalEventOccurrence*>(o.get()) && !o->isDeleted())
                out.push_back(o->occurrenceTime());
        std::sort(out.begin(), out.end());
        return out;
    }

    // Sorting first brings equal times together, as adjacent_find compares neighbours.
    static bool unique(std::vector<TimeValue> v)
    {
        std::sort(v.begin(), v.end());
        return std::adjacent_find(v.begin(), v.end()) == v.end();
    }
};

} // namespace occtest
