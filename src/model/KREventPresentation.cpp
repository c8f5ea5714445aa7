// How events present themselves: titles with icons, place texts, colour, the date and time text
// with its zones, the layout profiles of the calendar views and the orderings of event lists.
#include "model/KRCalEvent.h"

#include "common/date/DateFormatterCache.h"
#include "common/date/DateFunctions.h"
#include "common/date/NSDateExtensions.h"
#include "model/KRCalCalendar.h"
#include "model/KREventSupport.h"
#include "model/KRItemProfiles.h"
#include "model/KRLocation.h"
#include "model/KRModelStore.h"
#include "model/KRModelSupport.h"
#include "model/KRTag.h"
#include "model/KRItemSorting.h"
#include "platform/icu/IcuSupport.h"

#include <unicode/datefmt.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

using namespace objectstore;
using platform::TimeValue;
using platform::isNoDate;

// ---- Titles, places, colour ----

QString KRCalEvent::locationAbbreviation() const
{
    // Without a location the result is an empty but non-null string, otherwise the title of the
    // first location alone.
    const auto list = locations();
    return list.empty() ? QString(QStringLiteral("")) : list.front()->title();
}

QString KRCalEvent::locationsFullDescription() const
{
    QString text = QStringLiteral("");
    // Each title is followed by a space, the last one too, so a non-empty result ends in a blank.
    for (auto& location : locations())
        text += QStringLiteral("%1 ").arg(location->title());
    return text;
}

QColor KRCalEvent::color() const
{
    // The event's own or tag colour wins, and the calendar is only fetched when there is none. At
    // the call below, own is invalid, so the calendar's colour decides, and black stands in when
    // the calendar or its colour is missing.
    const QColor own = ownOrTagColor();
    if (own.isValid())
        return own;
    auto c = calendar();
    return colorFromCalendarColor(own, c ? c->color() : QColor());
}

QColor KRCalEvent::colorFromCalendarColor(const QColor& ownOrTagColor, const QColor& calendarColor)
{
    if (ownOrTagColor.isValid())
        return ownOrTagColor;
    return calendarColor.isValid() ? calendarColor : QColor(Qt::black);
}

// ---- Date and time text ----

namespace {

// The texts of the strings table, with the program's own wording where the table has none.
QString text(const char* key, const char* fallback)
{
    // A lookup that hands back the key itself counts as "no entry" and gives the fallback, which
    // is read as UTF-8 because of texts such as the dash.
    const QString k = QString::fromLatin1(key);
    const QString t = krmodel::localized(k);
    return t == k ? QString::fromUtf8(fallback) : t;
}

QString rangeSeparator() { return text("startToEndWithTimezone", " – "); }
QString inTimeZoneText(const QString& zoneName) { return text("InTimeZoneFormat", "in %@").replace(QStringLiteral("%@"), zoneName); }
QString inLocalTimeText() { return text("in local time", "in local time"); }

// Only a letter directly after whitespace, or at the very start, is raised: "in local time"
// becomes "In Local Time", while a word behind an opening bracket stays as it is, since the
// bracket already clears the flag.
QString capitalized(const QString& s)
{
    QString out = s;
    bool start = true;
    for (QChar& c : out) {
        if (start && c.isLetter())
            c = c.toUpper();
        start = c.isSpace();
    }
    return out;
}

icu::DateFormat::EStyle icuStyle(int style)
{
    switch (style) {
    case 1:
        return icu::DateFormat::kShort;
    case 2:
        return icu::DateFormat::kMedium;
    case 3:
        return icu::DateFormat::kLong;
    case 4:
        return icu::DateFormat::kFull;
    default:
        return icu::DateFormat::kNone;
    }
}

// The one formatter of a date text: styles, zone (empty: the process default zone) and relative
// day names.
struct Formatter {
    // Style 0 leaves that part out of the text; 1 to 4 run from short to full, as icuStyle maps
    // them.
    int dateStyle = 0;
    int timeStyle = 0;
    QString zone;
    bool relative = false;

    QString format(TimeValue t) const
    {
        if (isNoDate(t))
            return {};
        icu::DateFormat::EStyle date = icuStyle(dateStyle);
        // Relative names such as "today" replace a date, so the flag is only added when there is a
        // date part. The same condition is handed to DateFormatter below.
        const bool named = relative && date != icu::DateFormat::kNone;
        if (named)
            date = static_cast<icu::DateFormat::EStyle>(date | icu::DateFormat::kRelative);
        std::unique_ptr<icu::DateFormat> f(icu::DateFormat::createDateTimeInstance(date, icuStyle(timeStyle)));
        if (!f)
            return {};
        if (!zone.isEmpty())
            f->setTimeZone(krevent::zoneNamed(zone));
        // Through the cache's formatter: ICU names "today" by the system's clock, which the
        // program's clock may not be.
        return DateFormatter(std::move(f), named).stringFromTime(t);
    }
};

// Builds up the text over several calls on one shared Formatter. Its styles and zone carry over
// from call to call, so each write method sets the styles it needs first.
class DateTextWriter {
public:
    DateTextWriter(int style, Formatter& f) : m_style(style), m_f(f) {}

    QString text;

    void writeDays(TimeValue start, TimeValue end)
    {
        m_f.dateStyle = m_style;
        m_f.timeStyle = 0;
        m_f.zone.clear();
        text += m_f.format(start);
        // The end is written only when it falls on another day of the default zone, so a one-day
        // event shows a single date.
        if (!isSameDayInDefaultTimeZone(start, end))
            text += rangeSeparator() + m_f.format(end);
    }

    // Writes one block. Empty zones mean "leave the formatter's zone as the caller set it"; with
    // labels, the zone names are added behind the times.
    void writeRange(TimeValue start, TimeValue end, const QString& startZone, const QString& endZone, bool labels)
    {
        const bool zonesEqual = krevent::sameZone(startZone, endZone);
        // The day is judged in the start's zone, and only when both zones agree. With different
        // zones, both ends are written in full even if they share a date.
        const bool oneDay = zonesEqual && isSameDayInTimeZone(krevent::zoneNamed(startZone), start, end);
        m_f.dateStyle = m_style;
        const QString endLabel = labels && !endZone.isEmpty() ? inTimeZoneText(endZone) : QString();
        // Equal zones are named once, behind the end; the start gets a label only when its zone
        // differs.
        const QString startLabel = labels && !zonesEqual && !startZone.isEmpty() ? inTimeZoneText(startZone) : QString();
        if (oneDay) {
            m_f.timeStyle = 0;
            if (!startZone.isEmpty())
                m_f.zone = startZone;
            // The short style keeps date and times on one line, while longer styles put the times
            // on a second line.
            text += m_f.format(start) + (m_style <= 1 ? QStringLiteral(" ") : QStringLiteral("\n"));
            if (startZone.isEmpty()) {
                text += QStringLiteral("%1 - %2").arg(shortTimeString(nullptr, start), shortTimeString(nullptr, end));
            } else {
                // The date is already written, so the formatter is switched to times only, still
                // in the zone set above.
                m_f.dateStyle = 0;
                m_f.timeStyle = 1;
                text += QStringLiteral("%1 - %2 %3").arg(m_f.format(start), m_f.format(end), endLabel);
            }
            return;
        }
        m_f.timeStyle = 1;
        if (!startZone.isEmpty())
            m_f.zone = startZone;
        text += QStringLiteral("%1 %2").arg(m_f.format(start), startLabel);
        text += rangeSeparator();
        // The zone changes between the two format calls so that each end shows its own local
        // clock. Setting it earlier would move the start as well.
        if (!endZone.isEmpty())
            m_f.zone = endZone;
        text += QStringLiteral("%1 %2").arg(m_f.format(end), endLabel);
    }

private:
    int m_style;
    Formatter& m_f;
};

} // namespace

QString KRCalEvent::presentableEventDateString(int dateStyle, KRModelStore* store) const
{
    Formatter f;
    const QString local = krevent::displayZoneId();
    const QString ownStart = startDateTimeZone();
    const QString ownEnd = endDateTimeZone();
    auto c = calendar();
    const bool allDay = isAllDay();
    // The formatter's zone is preset only when the event names no zone at all. It then serves the
    // writeRange call with empty zones, which leaves it untouched.
    if (ownStart.isEmpty() && ownEnd.isEmpty())
        f.zone = allDay ? local : (c ? c->effectiveTimeZone() : local);

    auto unsetOrLocal = [&](const QString& z) { return z.isEmpty() || krevent::sameZone(z, local); };
    // Relative day names are allowed only when every zone involved is the display zone or unset,
    // since "today" elsewhere may be a different date. All-day events are always written in the
    // default zone, so they qualify.
    f.relative = allDay || ((f.zone.isEmpty() || krevent::sameZone(f.zone, local)) && unsetOrLocal(ownStart) && unsetOrLocal(ownEnd));

    DateTextWriter w(dateStyle, f);
    if (allDay) {
        w.writeDays(occurrenceTime(), endTime());
        return w.text;
    }

    const QString calendarZone = c ? c->timeZone() : QString();
    // From here on an empty zone means "nothing foreign": a zone equal to the display zone is
    // dropped like an unset one.
    QString zs = unsetOrLocal(ownStart) ? QString() : ownStart;
    QString ze = unsetOrLocal(ownEnd) ? QString() : ownEnd;
    // If just one end is foreign, the other gets the display zone by name. With Berlin as display
    // zone, a flight from Berlin to New York first yields an empty start zone and then Berlin
    // again, so both ends are labelled.
    if (zs.isEmpty() != ze.isEmpty()) {
        if (zs.isEmpty())
            zs = local;
        else
            ze = local;
    }
    bool travel = false;
    // The built-in travel calendar is recognised by object identity and needs a store; with a null
    // store the event is treated like one of any other calendar.
    if (c && c->type() == KRCalCalendarTypeInternal && store) {
        auto travelCalendar = KRCalCalendar::KRBuiltInTravelCalendarUsingStore(store);
        travel = travelCalendar && travelCalendar->isObjectIDEqualTo(c.get());
    }
    const TimeValue start = occurrenceTime();
    const TimeValue end = endTime();
    const bool noEventZones = zs.isEmpty() && ze.isEmpty();
    // One block is enough when no foreign zone is involved, or for the travel calendar, whose
    // events never get a second block.
    if ((calendarZone.isEmpty() && noEventZones) || (krevent::sameZone(calendarZone, local) && noEventZones) || travel) {
        w.writeRange(start, end, QString(), QString(), false);
    } else if ((!calendarZone.isEmpty() && noEventZones) ||
               (!zs.isEmpty() && krevent::sameZone(zs, calendarZone) && krevent::sameZone(ze, calendarZone))) {
        // The event lives in its calendar's foreign zone: that zone comes first with its label,
        // then the same range in display time under its own heading. The second block needs no
        // labels because the heading names the zone.
        w.writeRange(start, end, calendarZone, calendarZone, true);
        w.text += QStringLiteral("\n%1:\n").arg(capitalized(inLocalTimeText()));
        w.writeRange(start, end, local, local, false);
    } else {
        // The event's own zones differ from the calendar's, so they lead. The second block shows
        // the calendar's zone if it has one, otherwise display time.
        w.writeRange(start, end, zs, ze, true);
        if (!calendarZone.isEmpty()) {
            w.text += QStringLiteral("\n%1:\n").arg(capitalized(inTimeZoneText(calendarZone)));
            w.writeRange(start, end, calendarZone, calendarZone, false);
        } else {
            w.text += QStringLiteral("\n%1:\n").arg(capitalized(inLocalTimeText()));
            w.writeRange(start, end, local, local, false);
        }
    }
    return w.text;
}

// ---- Layout profiles ----

namespace {

// The instant at which the display zone's clock shows what the calendar zone's clock shows.
TimeValue shiftedIntoCalendarZone(const QString& calendarZone, TimeValue t)
{
    // An empty zone or a missing date passes through unchanged. A shifted value serves for placing
    // an item on the grid and is no longer the event's true instant.
    if (calendarZone.isEmpty() || isNoDate(t))
        return t;
    return timeShiftedBetweenTimeZones(defaultTimeZone(), krevent::zoneNamed(calendarZone), t);
}

} // namespace

QVariantMap KRCalEvent::allDayItemProfileStartEndTimes(const QVariantMap& settings) const
{
    (void)settings;
    TimeValue start = occurrenceTime();
    TimeValue end = endTime();
    if (!isAllDay()) {
        auto c = calendar();
        const QString zone = c ? c->timeZone() : QString();
        // The shift comes before the rounding, so the whole days are those of the calendar's
        // clock; rounding first could pick the neighbouring day.
        start = NSDateExtensions::beginningOfDay(shiftedIntoCalendarZone(zone, start));
        end = NSDateExtensions::endOfDay(shiftedIntoCalendarZone(zone, end));
    }
    return {{kStartTimeKey, start}, {kEndTimeKey, end}};
}

QVariantMap KRCalEvent::itemProfileStartEndTimes(const QVariantMap& settings, int minDurationMinutes, TimeValue displayDay) const
{
    (void)settings;
    // Into the calendar's effective zone: its own, else the display zone (no shift).
    auto c = calendar();
    const QString shiftZone = c ? c->timeZone() : QString();
    TimeValue s = shiftedIntoCalendarZone(shiftZone, occurrenceTime());
    // One second is taken off so that an event from 22:00 to midnight ends at 23:59:59 and does
    // not reach into the next day's column. A day the event doesn't touch gives an empty map.
    TimeValue e = shiftedIntoCalendarZone(shiftZone, endTime()) - 1.0;
    return krprofiles::eventTimedProfile(s, e, minDurationMinutes, displayDay).value_or(QVariantMap());
}

// ---- Orderings ----

namespace {

// Whole seconds: times less than a second apart at the same second count as equal, and the
// equivalence stays transitive (a tolerance window would not).
qint64 secondOf(TimeValue t) { return qint64(std::floor(t)); }

// All sort values of one event, so that live events and property maps go through the same
// comparison.
struct EventKey {
    bool first = false;     // all-day (or all-day or multi-day)
    qint64 start = 0;
    qint64 end = 0;
    QString calendarTitle;
    QString calendarID;
    QString title;
};

int compareKeys(const EventKey& a, const EventKey& b)
{
    if (a.first != b.first)
        return a.first ? -1 : 1;
    if (a.start != b.start)
        return a.start < b.start ? -1 : 1;
    // The same start: the longer event first.
    if (a.end != b.end)
        return a.end > b.end ? -1 : 1;
    // Same calendar: titles; different calendars: their titles, then the calendars themselves so
    // that two calendars of one title still order consistently.
    if (a.calendarID != b.calendarID) {
        if (const int r = QString::compare(a.calendarTitle, b.calendarTitle); r != 0)
            return r < 0 ? -1 : 1;
        return a.calendarID < b.calendarID ? -1 : 1;
    }
    if (const int r = QString::compare(a.title, b.title); r != 0)
        return r < 0 ? -1 : 1;
    return 0;
}

EventKey keyOf(const KRCalEvent& e, bool multiDayFirst)
{
    EventKey k;
    k.first = multiDayFirst ? e.isAllDayOrMultiDay() : e.isAllDay();
    k.start = secondOf(e.occurrenceTime());
    k.end = secondOf(e.endTime());
    const ObjectID calendarID = e.objectIDForKey(QStringLiteral("calendar"));
    if (!calendarID.isNull()) {
        k.calendarID = calendarID.uriString();
        // The calendar object may be null although the ID is set; the title then stays empty and
        // the ID still separates the calendars.
        if (auto c = e.calendar())
            k.calendarTitle = c->title();
    }
    k.title = e.title();
    return k;
}

TimeValue timeValue(const QVariant& v)
{
    // Without this check a missing value would convert to 0, which is a real point in time.
    if (!v.isValid() || v.isNull())
        return platform::noDateTime;
    return v.toDouble();
}

} // namespace

int KRCompareEvents(const KRCalEvent* a, const KRCalEvent* b)
{
    // A null event sorts before any real one, and two nulls are equal.
    if (!a || !b)
        return a ? 1 : (b ? -1 : 0);
    return compareKeys(keyOf(*a, false), keyOf(*b, false));
}

int KRCompareEvents(const ManagedObject* a, const ManagedObject* b)
{
    // Objects that are not events are treated like null. The call at the end passes event pointers
    // and so picks the overload above, not this one again.
    auto* x = dynamic_cast<const KRCalEvent*>(a);
    auto* y = dynamic_cast<const KRCalEvent*>(b);
    if (!x || !y)
        return x ? 1 : (y ? -1 : 0);
    return KRCompareEvents(x, y);
}

int KRCompareEventsMultiDayFirst(const KRCalEvent* a, const KRCalEvent* b)
{
    if (!a || !b)
        return a ? 1 : (b ? -1 : 0);
    return compareKeys(keyOf(*a, true), keyOf(*b, true));
}

void KRSortEventsMultiDayFirst(std::vector<std::shared_ptr<KRCalEvent>>& events)
{
    // Null entries sort first, as in the comparison.
    std::vector<std::pair<std::optional<EventKey>, std::shared_ptr<KRCalEvent>>> keyed;
    keyed.reserve(events.size());
    // The key is computed before the pointer leaves the vector: std::move is only a cast, and the
    // move happens when the pair is built. Each key is made once instead of at every comparison.
    for (auto& e : events)
        keyed.emplace_back(e ? std::optional<EventKey>(keyOf(*e, true)) : std::nullopt, std::move(e));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        // Two null entries must give false both ways, or the sort would lose its strict ordering.
        if (!a.first || !b.first)
            return !a.first && b.first;
        return compareKeys(*a.first, *b.first) < 0;
    });
    for (size_t i = 0; i < keyed.size(); ++i)
        events[i] = std::move(keyed[i].second);
}

int KRCompareEventValues(const QVariantMap& a, const QVariantMap& b, const void* context)
{
    (void)context;
    auto key = [](const QVariantMap& m) {
        EventKey k;
        k.first = m.value(QStringLiteral("isAllDayOrMultiDay")).toBool();
        k.start = secondOf(timeValue(m.value(QStringLiteral("startDateInternal"))));
        k.end = secondOf(timeValue(m.value(QStringLiteral("endDateInternal"))));
        const QVariant id = m.value(QStringLiteral("calendar.objectID"));
        // The ID may arrive as an ObjectID or as plain text; both end up as a string for
        // comparison.
        if (id.canConvert<ObjectID>() && !id.value<ObjectID>().isNull())
            k.calendarID = id.value<ObjectID>().uriString();
        else
            k.calendarID = id.toString();
        k.calendarTitle = m.value(QStringLiteral("calendar.title")).toString();
        k.title = m.value(QStringLiteral("title")).toString();
        return k;
    };
    return compareKeys(key(a), key(b));
}

int KRCalEvent::compare(const KRCalEvent& other) const { return KRCompareEvents(this, &other); }
