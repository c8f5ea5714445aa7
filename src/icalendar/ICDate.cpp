/*
 * Converts calendar date values to instants and back. A value read from a property passes through
 * handleParameters, which stores its TZID, and then setTimeZoneWithList, which tries ever looser
 * ways to find a zone; date() then reads the wall-clock fields in that zone. Writing goes the
 * other way: each property builder asks isWritable first, and those for start, end and due also
 * add the TZID from tzidForWriting. Fields, TZID text and zone are held separately, so code that
 * replaces one has to keep the others in step. The free functions at the end convert instants to
 * fields or compact text without an ICDate.
 */
#include "icalendar/ICDate.h"

#include "icalendar/ICTimeZone.h"
#include "platform/icu/IcuSupport.h"

#include <QDebug>

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>

#include <cmath>

using platform::TimeValue;

ICDate::ICDate() : dateTime(icaltime_null_time()) {}

// timeZone stays null even when t refers to a libical zone; setTimeZoneWithList fills it in for
// UTC, and date() falls back to GMT for UTC by itself.
ICDate::ICDate(const icaltimetype& t) : dateTime(t) {}

ICDate::ICDate(TimeValue date, const ICZone& zone, bool dateOnly) : dateTime(icaltime_null_time()), timeZone(zone)
{
    // NaN and infinity have no calendar fields, so they give the null time just as a missing date
    // does. The zone is kept in either case.
    if (!platform::isNoDate(date) && std::isfinite(date))
        dateTime = NSDateLibical::icalTimeWithTimeZone(date, zone, dateOnly);
}

std::shared_ptr<ICDate> ICDate::dateWithIcaltimetype(const icaltimetype& t)
{
    return std::make_shared<ICDate>(t);
}

std::shared_ptr<ICDate> ICDate::dateWithIcaltimetype(const icaltimetype& t, icalproperty* property,
                                                     const ICTimeZoneList* timeZoneList)
{
    // The order matters: handleParameters stores the TZID that setTimeZoneWithList then resolves.
    // Without a property there is no TZID, so only a UTC value can get a zone here.
    auto d = std::make_shared<ICDate>(t);
    if (property)
        handleParameters(property, *d);
    d->setTimeZoneWithList(timeZoneList);
    return d;
}

std::shared_ptr<ICDate> ICDate::dateWithDate(TimeValue date, const ICZone& zone, bool dateOnly)
{
    return std::make_shared<ICDate>(date, zone, dateOnly);
}

std::shared_ptr<ICDate> ICDate::dateWithUTCDate(TimeValue date)
{
    // A zone named "GMT" makes icalTimeWithTimeZone attach libical's UTC zone, and that reference
    // is what isUTC() tests.
    return std::make_shared<ICDate>(date, iczone::gmt());
}

std::shared_ptr<ICDate> ICDate::dateWithString(const QString& text)
{
    // The local array keeps the bytes alive while dateWithUTF8String reads them through the bare
    // pointer.
    const QByteArray utf8 = text.toUtf8();
    return dateWithUTF8String(utf8.constData());
}

std::shared_ptr<ICDate> ICDate::dateWithUTF8String(const char* text)
{
    // Parameters play no part here, so only a trailing Z can tie the value to a zone:
    // "20240102T030405Z" is UTC, the same text without Z is floating. Text libical can't parse
    // gives the null time, like a null pointer.
    return std::make_shared<ICDate>(text ? icaltime_from_string(text) : icaltime_null_time());
}

std::shared_ptr<ICDate> ICDate::dateWithDateStartProperty(icalproperty* p, const ICTimeZoneList* list)
{
    // A null property still gives an object, holding the null time, so callers test isNull() and
    // not the pointer. The four readers below work the same way.
    return dateWithIcaltimetype(p ? icalproperty_get_dtstart(p) : icaltime_null_time(), p, list);
}

std::shared_ptr<ICDate> ICDate::dateWithDateEndProperty(icalproperty* p, const ICTimeZoneList* list)
{
    return dateWithIcaltimetype(p ? icalproperty_get_dtend(p) : icaltime_null_time(), p, list);
}

std::shared_ptr<ICDate> ICDate::dateWithDateDueProperty(icalproperty* p, const ICTimeZoneList* list)
{
    return dateWithIcaltimetype(p ? icalproperty_get_due(p) : icaltime_null_time(), p, list);
}

std::shared_ptr<ICDate> ICDate::dateWithExceptionDateProperty(icalproperty* p, const ICTimeZoneList* list)
{
    return dateWithIcaltimetype(p ? icalproperty_get_exdate(p) : icaltime_null_time(), p, list);
}

std::shared_ptr<ICDate> ICDate::dateWithRecurrenceIDProperty(icalproperty* p, const ICTimeZoneList* list)
{
    return dateWithIcaltimetype(p ? icalproperty_get_recurrenceid(p) : icaltime_null_time(), p, list);
}

namespace {
// True when a VALUE parameter only repeats what libical already made of the text. VALUE=PERIOD on
// a date-time, for instance, doesn't match and is logged by handleParameters.
bool valueMatches(icalparameter* param, const icaltimetype& t)
{
    const icalparameter_value v = icalparameter_get_value(param);
    return t.is_date ? v == ICAL_VALUE_DATE : v == ICAL_VALUE_DATETIME;
}

// A globally unique TZID (one that starts with "/", such as "/mozilla.org/20050126_1/America/
// New_York") ends in the zone's name in the zone database: the longest trailing path that the
// database knows.
ICZone zoneOfGloballyUniqueID(const QString& tzid)
{
    if (!tzid.startsWith(QLatin1Char('/')))
        return {};
    // The search starts at index 1 to pass the leading slash. For
    // "/mozilla.org/20050126_1/America/New_York" it tries "20050126_1/America/New_York" and then
    // "America/New_York", which is known. Going from left to right tries the longer path before
    // the bare "New_York".
    for (qsizetype slash = tzid.indexOf(QLatin1Char('/'), 1); slash >= 0; slash = tzid.indexOf(QLatin1Char('/'), slash + 1)) {
        if (ICZone z = iczone::zoneWithName(tzid.mid(slash + 1)))
            return z;
    }
    return {};
}
} // namespace

void ICDate::handleParameters(icalproperty* p, ICDate& date)
{
    // libical keeps the position of this walk inside the property, so nothing in the loop may
    // start another parameter walk on p.
    for (icalparameter* param = icalproperty_get_first_parameter(p, ICAL_ANY_PARAMETER); param;
         param = icalproperty_get_next_parameter(p, ICAL_ANY_PARAMETER)) {
        if (icalparameter_isa(param) == ICAL_TZID_PARAMETER) {
            // A second TZID parameter would replace the first, since both the text and the zone
            // are overwritten.
            date.setTimeZoneID(ICObject::charToString(icalparameter_get_tzid(param)));
        } else if (icalparameter_isa(param) == ICAL_VALUE_PARAMETER && valueMatches(param, date.dateTime)) {
            // VALUE=DATE on a date (or DATE-TIME on a date-time) is how the value is meant.
        } else {
            qInfo("[ICDate].%s: Ignoring unexpected/unknown date parameter: %s", "handleParameters:forDate:",
                  icalparameter_kind_to_string(icalparameter_isa(param)));
        }
    }
}

void ICDate::setTimeZoneID(const QString& tzid)
{
    timeZoneID = tzid;
    // Whether the value is a date has to be settled before this call. An unknown name leaves the
    // zone null but keeps the text, which setTimeZoneWithList needs for its other lookups.
    timeZone = isDateOnly() ? ICZone() : iczone::zoneWithName(tzid);
}

// Tries the exact zone name, then the tail of a globally unique ID, then a city in a display name,
// and last the calendar's own definition. A TZID that the system knows therefore wins over a
// VTIMEZONE of the same name, except where it merely names an offset.
void ICDate::setTimeZoneWithList(const ICTimeZoneList* list)
{
    if (isDateOnly())
        return;
    // The offset a TZID such as "GMT-04:00" names is a label: the file's own zone of that TZID,
    // daylight saving and all, says what its times mean.
    if (timeZone) {
        // The result can be ignored: when the list has no such TZID, the zone found by name stays.
        if (iczone::namesAnOffset(timeZoneID))
            takeZoneOfList(list);
        return;
    }
    // This comes before the TZID lookups, so a UTC value whose TZID gave no zone is GMT, and the
    // list isn't searched.
    if (isUTC()) {
        timeZone = iczone::gmt();
        return;
    }
    // With neither UTC nor a TZID the time is floating: the zone stays null and date() reads the
    // fields as local time.
    if (timeZoneID.isNull())
        return;
    // Needed when timeZoneID was stored while the value was a date, or assigned directly. After
    // setTimeZoneID on a date-time this lookup has already failed once.
    if ((timeZone = iczone::zoneWithName(timeZoneID)))
        return;
    if ((timeZone = zoneOfGloballyUniqueID(timeZoneID)))
        return;
    if ((timeZone = timeZoneByCity(timeZoneID)))
        return;
    // If this finds nothing too, the zone stays null and the TZID text remains, so tzidForWriting
    // can still write it back.
    takeZoneOfList(list);
}

bool ICDate::takeZoneOfList(const ICTimeZoneList* list)
{
    if (!list || timeZoneID.isNull())
        return false;
    for (const auto& tz : *list) {
        // The match is exact, including case, and the first entry with this TZID wins. Null
        // entries are skipped.
        if (tz && tz->timeZoneID == timeZoneID) {
            // The zone is picked for this value's own date, so it holds the offset of that date
            // only. After moving the fields across a daylight saving change it has to be taken
            // again.
            timeZone = tz->timeZoneForDate(*this);
            // Tells tzidForWriting to write the TZID as read and not the name of this zone.
            timeZoneFromCalendar = true;
            return true;
        }
    }
    return false;
}

namespace {

// Fragments of Windows zone display names and the zone whose offsets each one stands for. The
// order matters: the first fragment found in the text wins.
struct CityZone {
    // Looked for anywhere in the text, ignoring case.
    const char* fragment;
    const char* zone;
};

// A fragment contained in another has to come after it. "Coordinated Universal Time-11" and
// "Coordinated Universal Time-02" stand above the plain "Coordinated Universal Time"; below it
// they would both resolve to UTC, 11 and 2 hours off.
const CityZone kCityZones[] = {
    // "Etc/GMT+n" is n hours behind GMT: the POSIX sign is the reverse of the display name's.
    {"International Date Line West", "Etc/GMT+12"},
    {"Coordinated Universal Time-11", "Etc/GMT+11"},
    {"Samoa", "Pacific/Apia"},
    {"Hawaii", "Pacific/Honolulu"},
    {"Alaska", "America/Yakutat"},
    {"Baja California", "America/Tijuana"},
    {"Pacific Time (US & Canada)", "America/Los_Angeles"},
    {"Tijuana", "America/Tijuana"},
    {"Arizona", "America/Phoenix"},
    // Mazatlan first: the older display name lists both, and it stands for Mazatlan's offsets.
    {"Mazatlan", "America/Mazatlan"},
    {"Chihuahua", "America/Chihuahua"},
    {"Mountain Time (US & Canada)", "America/Denver"},
    {"Central America", "America/Managua"},
    {"Central Time (US & Canada)", "America/Chicago"},
    {"Guadalajara", "America/Mexico_City"},
    {"Mexico City", "America/Mexico_City"},
    {"Monterrey", "America/Monterrey"},
    {"Saskatchewan", "America/Regina"},
    {"Bogota", "America/Bogota"},
    {"Lima", "America/Bogota"},
    {"Quito", "America/Bogota"},
    {"Eastern Time (US & Canada)", "America/New_York"},
    {"Indiana (East)", "America/New_York"},
    {"Caracas", "America/Caracas"},
    {"Asuncion", "America/Asuncion"},
    {"Atlantic Time (Canada)", "America/Halifax"},
    {"Cuiaba", "America/Campo_Grande"},
    {"Georgetown", "America/Anguilla"},
    {"Manaus", "America/Anguilla"},
    {"San Juan", "America/Anguilla"},
    {"Santiago", "America/Santiago"},
    {"Newfoundland", "America/St_Johns"},
    {"Labrador", "America/St_Johns"},
    {"Brasilia", "America/Sao_Paulo"},
    {"Buenos Aires", "America/Araguaina"},
    {"Cayenne", "America/Buenos_Aires"},
    {"Fortaleza", "America/Buenos_Aires"},
    {"Greenland", "America/Godthab"},
    {"Montevideo", "America/Montevideo"},
    {"Coordinated Universal Time-02", "Etc/GMT+2"},
    {"Mid-Atlantic", "America/Noronha"},
    {"Azores", "Atlantic/Azores"},
    {"Cape Verde Is", "Atlantic/Cape_Verde"},
    {"Casablanca", "Africa/Casablanca"},
    {"Coordinated Universal Time", "UTC"},
    // These cities keep summer time: a fixed GMT zone is an hour off half the year.
    {"Dublin", "Europe/Dublin"},
    {"Edinburgh", "Europe/London"},
    {"Lisbon", "Europe/Lisbon"},
    {"London", "Europe/London"},
    {"Monrovia", "Africa/Abidjan"},
    {"Reykjavik", "Africa/Abidjan"},
    {"Amsterdam", "Europe/Berlin"},
    {"Berlin", "Europe/Berlin"},
    {"Bern", "Europe/Berlin"},
    {"Rome", "Europe/Berlin"},
    {"Stockholm", "Europe/Berlin"},
    {"Vienna", "Europe/Berlin"},
    {"Belgrade", "Europe/Belgrade"},
    {"Bratislava", "Europe/Belgrade"},
    {"Budapest", "Europe/Belgrade"},
    {"Ljubljana", "Europe/Belgrade"},
    {"Prague", "Europe/Belgrade"},
    {"Brussels", "Europe/Paris"},
    {"Copenhagen", "Europe/Paris"},
    {"Madrid", "Europe/Paris"},
    {"Paris", "Europe/Paris"},
    {"Sarajevo", "Europe/Sarajevo"},
    {"Skopje", "Europe/Sarajevo"},
    {"Warsaw", "Europe/Sarajevo"},
    {"Zagreb", "Europe/Sarajevo"},
    {"West Central Africa", "Africa/Lagos"},
    {"Windhoek", "Africa/Windhoek"},
    {"Amman", "Asia/Amman"},
    // Athens and Bucharest keep summer time; Istanbul stays at +03:00 all year.
    {"Athens", "Europe/Athens"},
    {"Bucharest", "Europe/Bucharest"},
    {"Istanbul", "Europe/Istanbul"},
    {"Beirut", "Asia/Beirut"},
    {"Cairo", "Africa/Cairo"},
    {"Damascus", "Asia/Damascus"},
    {"Harare", "Africa/Johannesburg"},
    {"Pretoria", "Africa/Johannesburg"},
    {"Helsinki", "Europe/Helsinki"},
    {"Kyiv", "Europe/Helsinki"},
    {"Riga", "Europe/Helsinki"},
    {"Sofia", "Europe/Helsinki"},
    {"Tallinn", "Europe/Helsinki"},
    {"Vilnius", "Europe/Helsinki"},
    {"Jerusalem", "Asia/Jerusalem"},
    // Minsk has no summer time.
    {"Minsk", "Europe/Minsk"},
    {"Baghdad", "Asia/Baghdad"},
    {"Kuwait", "Asia/Riyadh"},
    {"Riyadh", "Asia/Riyadh"},
    {"Moscow", "Europe/Moscow"},
    {"St. Petersburg", "Europe/Moscow"},
    {"Volgograd", "Europe/Moscow"},
    {"Nairobi", "Africa/Nairobi"},
    {"Tehran", "Asia/Tehran"},
    {"Abu Dhabi", "Asia/Muscat"},
    {"Muscat", "Asia/Muscat"},
    {"Baku", "Asia/Baku"},
    {"Port Louis", "Indian/Mauritius"},
    {"Tbilisi", "Asia/Tbilisi"},
    {"Yerevan", "Asia/Yerevan"},
    {"Kabul", "Asia/Kabul"},
    {"Ekaterinburg", "Asia/Yekaterinburg"},
    {"Islamabad", "Asia/Karachi"},
    {"Karachi", "Asia/Karachi"},
    {"Tashkent", "Asia/Aqtau"},
    {"Chennai", "Asia/Calcutta"},
    {"Kolkata", "Asia/Calcutta"},
    {"Mumbai", "Asia/Calcutta"},
    {"New Delhi", "Asia/Calcutta"},
    {"Sri Jayawardenepura", "Asia/Colombo"},
    {"Kathmandu", "Asia/Katmandu"},
    {"Astana", "Asia/Almaty"},
    {"Dhaka", "Asia/Dhaka"},
    {"Almaty", "Asia/Almaty"},
    {"Novosibirsk", "Asia/Novosibirsk"},
    {"Yangon", "Asia/Rangoon"},
    {"Rangoon", "Asia/Rangoon"},
    {"Bangkok", "Asia/Bangkok"},
    {"Hanoi", "Asia/Bangkok"},
    {"Jakarta", "Asia/Bangkok"},
    {"Krasnoyarsk", "Asia/Krasnoyarsk"},
    {"Beijing", "Asia/Shanghai"},
    {"Chongqing", "Asia/Shanghai"},
    {"Hong Kong", "Asia/Shanghai"},
    {"Urumqi", "Asia/Shanghai"},
    {"Irkutsk", "Asia/Irkutsk"},
    {"Kuala Lumpur", "Asia/Singapore"},
    {"Singapore", "Asia/Singapore"},
    {"Perth", "Australia/Perth"},
    {"Taipei", "Asia/Taipei"},
    {"Ulaanbaatar", "Asia/Ulaanbaatar"},
    {"Osaka", "Asia/Tokyo"},
    {"Sapporo", "Asia/Tokyo"},
    {"Tokyo", "Asia/Tokyo"},
    {"Seoul", "Pacific/Palau"},
    {"Yakutsk", "Asia/Yakutsk"},
    {"Adelaide", "Australia/Adelaide"},
    {"Darwin", "Australia/Darwin"},
    {"Brisbane", "Australia/Brisbane"},
    {"Canberra", "Australia/Sydney"},
    {"Melbourne", "Australia/Sydney"},
    {"Sydney", "Australia/Sydney"},
    {"Guam", "Pacific/Guam"},
    {"Port Moresby", "Pacific/Guam"},
    {"Hobart", "Australia/Hobart"},
    {"Vladivostok", "Asia/Vladivostok"},
    {"Magadan", "Asia/Magadan"},
    {"Solomon Is", "Pacific/Guadalcanal"},
    {"New Caledonia", "Pacific/Guadalcanal"},
    {"Auckland", "Pacific/Auckland"},
    {"Wellington", "Pacific/Auckland"},
    {"Fiji", "Pacific/Fiji"},
    {"Kamchatka", "Asia/Kamchatka"},
    {"Petropavlovsk-Kamchatsky - Old", "Asia/Kamchatka"},
    {"Nuku'alofa", "Pacific/Tongatapu"},
};

} // namespace

// Scans the table from the top, so the table's order and not the text's decides. "(UTC+00:00)
// Dublin, Edinburgh, Lisbon, London" contains four fragments and gives Europe/Dublin, the first of
// them in the table.
ICZone ICDate::timeZoneByCity(const QString& text)
{
    for (const CityZone& cz : kCityZones) {
        // The first hit ends the search even if zoneWithName doesn't know its zone; later
        // fragments aren't tried as a substitute.
        if (text.contains(QLatin1String(cz.fragment), Qt::CaseInsensitive))
            return iczone::zoneWithName(QLatin1String(cz.zone));
    }
    return {};
}

TimeValue ICDate::date() const
{
    // Works on a copy: the GMT fallback serves this call only and leaves timeZone null, so asking
    // for the date doesn't change what is written later.
    ICZone zone = timeZone;
    if (!zone && isUTC())
        zone = iczone::gmt();
    const double unix = iczone::wallClockToUnix(dateTime, zone.get());
    return platform::fromUnixSeconds(unix);
}

// Ignores timeZone and looks only at the zone reference inside dateTime. A value of 09:00 whose
// timeZone is New York but which has no libical zone gives 09:00 UTC here, while date() gives
// 14:00 UTC in winter.
TimeValue ICDate::dateTimeInUTC() const
{
    icaltimetype t = dateTime;
    if (t.zone)
        t = icaltime_convert_to_zone(t, icaltimezone_get_utc_timezone());
    return platform::fromUnixSeconds(double(icaltime_as_timet(t)));
}

void ICDate::setDateOnly(bool dateOnly)
{
    // A value that already has the wanted form is left untouched, so its clock fields and zone
    // reference survive.
    if (bool(dateTime.is_date) == dateOnly)
        return;
    const icaltimezone* zone = dateTime.zone;
    const time_t tt = icaltime_as_timet(dateTime);
    icaltimetype t = icaltime_from_timet_with_zone(tt, dateOnly ? 1 : 0, zone);
    // Only the UTC reference is kept, because isUTC() depends on it.
    t.zone = zone == icaltimezone_get_utc_timezone() ? zone : nullptr;
    if (dateOnly) {
        t.is_date = 1;
        // The time of day is lost for good: switching 14:30 to a date and back gives 00:00.
        // timeZone and timeZoneID aren't touched.
        t.hour = t.minute = t.second = 0;
    } else {
        t.is_date = 0;
    }
    dateTime = t;
}

namespace {

bool timeIsZero(const icaltimetype& t)
{
    return t.hour == 0 && t.minute == 0 && t.second == 0;
}

// -1, 0, 1 comparing hour, minute and second.
int compareClock(const icaltimetype& a, const icaltimetype& b)
{
    if (a.hour != b.hour)
        return a.hour < b.hour ? -1 : 1;
    if (a.minute != b.minute)
        return a.minute < b.minute ? -1 : 1;
    if (a.second != b.second)
        return a.second < b.second ? -1 : 1;
    return 0;
}

// Year, month and day in that order, returning -1, 0 or 1. Time of day and zone play no part.
int compareDay(const icaltimetype& a, const icaltimetype& b)
{
    if (a.year != b.year)
        return a.year < b.year ? -1 : 1;
    if (a.month != b.month)
        return a.month < b.month ? -1 : 1;
    if (a.day != b.day)
        return a.day < b.day ? -1 : 1;
    return 0;
}

} // namespace

// Compares the fields as they stand, without converting zones: 09:00 in New York is not greater
// than 10:00 in London on the same day. To order instants, compare date() instead.
bool ICDate::isGreaterThan(const ICDate& other) const
{
    const icaltimetype& a = dateTime;
    const icaltimetype& b = other.dateTime;
    if (int c = compareDay(a, b))
        return c > 0;
    // On the same day a date equals a date-time at midnight and comes before any later time.
    // 2024-05-01 is thus not greater than 2024-05-01T08:00, but the reverse holds.
    if (a.is_date) {
        if (b.is_date || !timeIsZero(b))
            return false;
    } else if (b.is_date) {
        if (!timeIsZero(a))
            return true;
    }
    return compareClock(a, b) > 0;
}

// Mirrors isGreaterThan and has to keep the same rules for dates. For 2024-05-01 and
// 2024-05-01T00:00:00 both methods return false, so the two count as equal.
bool ICDate::isLessThan(const ICDate& other) const
{
    const icaltimetype& a = dateTime;
    const icaltimetype& b = other.dateTime;
    if (int c = compareDay(a, b))
        return c < 0;
    if (a.is_date) {
        // Two dates on the same day are equal whatever their clock fields hold, so these aren't
        // compared.
        if (b.is_date)
            return false;
        if (!timeIsZero(b))
            return true;
    } else if (b.is_date) {
        if (!timeIsZero(a))
            return false;
    }
    return compareClock(a, b) < 0;
}

QString ICDate::description() const
{
    // The TZID text goes in last because chained arg calls would also replace a marker such as %4
    // inside text inserted earlier. The date is printed in whole seconds without an exponent.
    return QStringLiteral("{%1: %2, TZ=%3, TZID=%4}")
        .arg(className())
        .arg(date(), 0, 'f', 0)
        .arg(timeZone ? iczone::name(timeZone) : QStringLiteral("(null)"))
        .arg(timeZoneID.isNull() ? QStringLiteral("(null)") : timeZoneID);
}

namespace {

// For the properties that iCalendar defines as date-times only: a date becomes midnight of its
// day.
icaltimetype asDateTime(icaltimetype t)
{
    if (t.is_date) {
        t.is_date = 0;
        t.hour = t.minute = t.second = 0;
    }
    return t;
}

// Values are written without a libical zone reference except UTC, so libical adds no TZID of
// its own; the TZID rule below is the only source of one.
icaltimetype forWriting(icaltimetype t)
{
    if (t.zone && t.zone != icaltimezone_get_utc_timezone())
        t.zone = nullptr;
    return t;
}

} // namespace

QString ICDate::tzidForWriting() const
{
    // Tested before the zone's name, since the zone alone doesn't lead back to the VTIMEZONE it
    // came from.
    if (timeZone && timeZoneFromCalendar && !timeZoneID.isNull())
        return timeZoneID;
    if (timeZone) {
        const QString n = iczone::name(timeZone);
        // GMT needs no TZID, as a UTC value carries its Z. Otherwise the name of the zone found is
        // written, so a TZID resolved through a city, such as "(UTC+01:00) Amsterdam, Berlin",
        // goes out as Europe/Berlin.
        return n.isEmpty() || n == QLatin1String("GMT") ? QString() : n;
    }
    // No zone was found: the text goes back as it was read, and is null for a floating value.
    return timeZoneID;
}

void ICDate::addParametersToProperty(icalproperty* p) const
{
    const QString tzid = tzidForWriting();
    // The temporary UTF-8 bytes last until the end of this statement, which is enough because
    // libical copies the text. The property takes ownership of the new parameter.
    if (p && !tzid.isNull())
        icalproperty_add_parameter(p, icalparameter_new_tzid(tzid.toUtf8().constData()));
}

// A value outside years 0 … 9999 has no text form ("00000000T000000" would stand for it): the
// property is left out.
bool ICDate::isWritable() const
{
    // The null time has year 0, which the range check below would let through, so it needs its own
    // test. It isn't logged, as a value without a date is ordinary.
    if (isNull())
        return false;
    if (dateTime.year < 0 || dateTime.year > 9999) {
        qWarning("ICDate: year %d can't be written; the property is left out.", dateTime.year);
        return false;
    }
    return true;
}

// The caller owns the returned property until it is added to a component, and must expect null.
// The other builders follow the same rule.
icalproperty* ICDate::startTimeProperty() const
{
    if (!isWritable())
        return nullptr;
    icalproperty* p = icalproperty_new_dtstart(forWriting(dateTime));
    addParametersToProperty(p);
    return p;
}

icalproperty* ICDate::endTimeProperty() const
{
    if (!isWritable())
        return nullptr;
    icalproperty* p = icalproperty_new_dtend(forWriting(dateTime));
    addParametersToProperty(p);
    return p;
}

icalproperty* ICDate::dueDateProperty() const
{
    if (!isWritable())
        return nullptr;
    icalproperty* p = icalproperty_new_due(forWriting(dateTime));
    addParametersToProperty(p);
    return p;
}

icalproperty* ICDate::dateCompletedProperty() const
{
    if (!isWritable())
        return nullptr;
    // No TZID is added here or in the three builders below. The fields are written unconverted, so
    // a value meant as UTC has to be UTC already, or it goes out without a Z.
    return icalproperty_new_completed(asDateTime(forWriting(dateTime)));
}

icalproperty* ICDate::dateCreatedProperty() const
{
    if (!isWritable())
        return nullptr;
    return icalproperty_new_created(asDateTime(forWriting(dateTime)));
}

icalproperty* ICDate::dateLastModifiedProperty() const
{
    if (!isWritable())
        return nullptr;
    return icalproperty_new_lastmodified(asDateTime(forWriting(dateTime)));
}

icalproperty* ICDate::dateTimeStampProperty() const
{
    if (!isWritable())
        return nullptr;
    return icalproperty_new_dtstamp(asDateTime(forWriting(dateTime)));
}

// The key texts are the stored format and have to match those in initWithCoder exactly.
void ICDate::encodeWithCoder(ICCoder& c) const
{
    c.encodeInt(QStringLiteral("dateTime.year"), dateTime.year);
    c.encodeInt(QStringLiteral("dateTime.month"), dateTime.month);
    c.encodeInt(QStringLiteral("dateTime.day"), dateTime.day);
    c.encodeInt(QStringLiteral("dateTime.hour"), dateTime.hour);
    c.encodeInt(QStringLiteral("dateTime.minute"), dateTime.minute);
    c.encodeInt(QStringLiteral("dateTime.second"), dateTime.second);
    // UTC is stored as its own flag, from which initWithCoder restores the reference to libical's
    // UTC zone.
    c.encodeInt(QStringLiteral("dateTime.is_utc"), isUTC() ? 1 : 0);
    c.encodeInt(QStringLiteral("dateTime.is_date"), dateTime.is_date ? 1 : 0);
    c.encodeInt(QStringLiteral("dateTime.is_daylight"), dateTime.is_daylight ? 1 : 0);
    // libical's getter takes a non-const pointer, hence the cast.
    const char* tzid = dateTime.zone ? icaltimezone_get_tzid(const_cast<icaltimezone*>(dateTime.zone)) : nullptr;
    c.encodeString(QStringLiteral("dateTime.timezone_tzid"), tzid ? QString::fromUtf8(tzid) : QString(""));
}

void ICDate::initWithCoder(const ICCoder& c)
{
    // Starts from a known state, so that members without a key of their own aren't left over from
    // an earlier value.
    dateTime = icaltime_null_date();
    dateTime.year = int(c.decodeInt(QStringLiteral("dateTime.year")));
    dateTime.month = int(c.decodeInt(QStringLiteral("dateTime.month")));
    dateTime.day = int(c.decodeInt(QStringLiteral("dateTime.day")));
    dateTime.hour = int(c.decodeInt(QStringLiteral("dateTime.hour")));
    dateTime.minute = int(c.decodeInt(QStringLiteral("dateTime.minute")));
    dateTime.second = int(c.decodeInt(QStringLiteral("dateTime.second")));
    // Has to be decoded before the TZID step below, which leaves dates without a zone.
    dateTime.is_date = c.decodeInt(QStringLiteral("dateTime.is_date")) ? 1 : 0;
    dateTime.is_daylight = c.decodeInt(QStringLiteral("dateTime.is_daylight")) ? 1 : 0;
    dateTime.zone = nullptr;
    // Without a separate UTC flag in this libical, UTC is the reference to its UTC zone.
    if (c.decodeInt(QStringLiteral("dateTime.is_utc")))
        dateTime.zone = icaltimezone_get_utc_timezone();
    const QString tzid = c.decodeString(QStringLiteral("dateTime.timezone_tzid"));
    if (!tzid.isEmpty() && !dateTime.is_date) {
        // Setting the zone attaches the reference without shifting the clock fields. The zone
        // belongs to libical and must not be freed; an unknown TZID leaves the reference as set
        // above.
        if (icaltimezone* z = icaltimezone_get_builtin_timezone_from_tzid(tzid.toUtf8().constData()))
            dateTime = icaltime_set_timezone(&dateTime, z);
    }
}

icaltimetype NSDateLibical::icalTimeWithTimeZone(TimeValue date, const ICZone& zone, bool isDate)
{
    // Fractions are cut off toward zero, so 1.9 becomes 1 and -1.9 becomes -1.
    const double unix = std::trunc(platform::toUnixSeconds(date));
    // The test is on the name: a zone called "UTC" takes the path below and gives floating fields
    // with the same clock time.
    if (zone && iczone::name(zone) == QLatin1String("GMT")) {
        icaltimetype t = iczone::unixToFields(unix, 0, isDate);
        // A date gets no UTC reference, as it stands for a calendar day and not an instant.
        if (!isDate)
            t.zone = icaltimezone_get_utc_timezone();
        return t;
    }
    // The offset is the one in force at this instant, so daylight saving is included. 12:00 UTC on
    // 1 January 2024 in New York, five hours behind, gives the fields 07:00.
    const int offset = zone ? iczone::offsetAt(*zone, platform::fromUnixSeconds(unix)) : 0;
    return iczone::unixToFields(unix, offset, isDate);
}

namespace {

std::unique_ptr<icu::SimpleDateFormat> makeFormat(const char* pattern)
{
    UErrorCode ec = U_ZERO_ERROR;
    // The fixed en_US_POSIX locale keeps digits and calendar independent of the user's settings.
    auto f = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(pattern), icu::Locale("en_US_POSIX"), ec);
    if (U_FAILURE(ec))
        return {};
    // Strict parsing refuses a month 13, which lenient parsing would roll over into the next year.
    f->setLenient(false);
    return f;
}

// Formatters are per thread, so a caller never sees another thread's zone or pattern.
icu::SimpleDateFormat* threadFormat(int which)
{
    thread_local std::unique_ptr<icu::SimpleDateFormat> formats[4];
    static const char* const patterns[4] = {"yyyyMMdd", "yyyyMMdd'T'HHmmss", "yyyy'-'MM'-'dd'T'HH':'mm':'ss",
                                            "yyyyMMdd"};
    // Built on first use in each thread. If creation fails the slot stays null, and the next call
    // tries again.
    if (!formats[which])
        formats[which] = makeFormat(patterns[which]);
    // The formatter remains owned by this thread's array, so callers must not delete it or hand it
    // to another thread.
    return formats[which].get();
}

} // namespace

QString NSDateICal::iCalRepresentationWithAllDay(TimeValue date, bool allDay, const ICZone& zoneIn, bool strictRFC)
{
    // A missing zone means GMT, which also lets the code below dereference the pointer.
    const ICZone zone = zoneIn ? zoneIn : iczone::gmt();
    // strictRFC affects date-times only: it picks 2024-01-02T03:04:05 over 20240102T030405. An
    // all-day date is 20240102 either way.
    icu::SimpleDateFormat* f = threadFormat(allDay ? 0 : (strictRFC ? 2 : 1));
    QString out;
    if (f) {
        // The formatter is reused and still holds the zone of the previous call, so the zone has
        // to be set each time.
        f->setTimeZone(*zone);
        icu::UnicodeString s;
        f->format(platform::toUDate(date), s);
        out = platform::icu_support::fromUnicode(s);
    }
    if (out.isEmpty()) {
        qWarning("[NSDate iCalRepresentationWithAllDay:]  Error formatting date: %f  AllDay: %s strictRFC: %s  dateFormatter: %s",
                 date, allDay ? "T" : "F", strictRFC ? "T" : "F", allDay ? "yyyyMMdd" : "yyyyMMdd'T'HHmmss");
        return out;
    }
    if (!allDay && iczone::offsetAt(*zone, platform::currentTime()) == 0)
        out += QLatin1Char('Z');
    return out;
}

QString NSDateICal::iCalRepresentationWithAllDay(TimeValue date, bool allDay, bool strictRFC)
{
    // All-day dates are formatted in GMT, so the caller has to pass midnight GMT. Midnight of 2
    // January in Berlin is 23:00 GMT on the 1st and would come out as 20240101.
    return iCalRepresentationWithAllDay(date, allDay, allDay ? iczone::gmt() : iczone::local(), strictRFC);
}

TimeValue NSDateICal::dateWithICalRepresentation(const QString& textIn, const ICZone& zone)
{
    QString text = textIn;
    // Dropping dashes and colons lets one set of patterns read both forms: "2024-01-02T03:04:05Z"
    // becomes "20240102T030405Z".
    text.remove(QLatin1Char('-')).remove(QLatin1Char(':'));
    const char* pattern;
    ICZone z = zone ? zone : iczone::gmt();
    // Z is looked for before T, because a UTC text contains both. It also overrides the zone the
    // caller passed.
    if (text.contains(QLatin1Char('Z'))) {
        pattern = "yyyyMMdd'T'HHmmss'Z'";
        z = iczone::gmt();
    } else if (text.contains(QLatin1Char('T'))) {
        pattern = "yyyyMMdd'T'HHmmss";
    } else {
        pattern = "yyyyMMdd";
    }
    thread_local std::unique_ptr<icu::SimpleDateFormat> reader;
    // One reader per thread. The pattern given here is only a start, as each call sets its own
    // pattern and zone.
    if (!reader)
        reader = makeFormat("yyyyMMdd");
    if (reader) {
        reader->applyPattern(icu::UnicodeString(pattern));
        reader->setTimeZone(*z);
        UErrorCode ec = U_ZERO_ERROR;
        const icu::UnicodeString u = platform::icu_support::toUnicode(text);
        icu::ParsePosition pos(0);
        const UDate d = reader->parse(u, pos);
        // The whole text has to be used up: "20240102x" parses as a date up to index 8 but is 9
        // long, so it is refused.
        if (U_SUCCESS(ec) && pos.getErrorIndex() < 0 && pos.getIndex() == u.length())
            return platform::fromUDate(d);
    }
    qWarning("dateWithICalRepresentation is nil: %s", qPrintable(textIn));
    return platform::noDateTime;
}
