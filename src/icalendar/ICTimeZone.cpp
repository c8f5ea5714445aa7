/*
 * Converts VTIMEZONE components between libical trees, coder archives and these objects, and links
 * them with ICU zones in both directions. Parsing runs from text to component to STANDARD and
 * DAYLIGHT parts, and writing retraces that path. From an ICU zone, timezoneWithTimezone lists the
 * onsets, finds the yearly rules they settle into and writes RDATE parts followed by RRULE parts.
 * The other way, timeZoneForDate works out one offset from the parts itself, while zoneOfOwnRules
 * hands the written text to ICU and keeps the result in a process-wide cache under a mutex.
 * Offsets here are in seconds, where ICU's rules hold milliseconds.
 */
#include "icalendar/ICTimeZone.h"

#include "platform/icu/IcuSupport.h"

#include <QDebug>
#include <QHash>
#include <QMutex>

#include <unicode/basictz.h>
#include <unicode/calendar.h>
#include <unicode/dtrule.h>
#include <unicode/tzrule.h>
#include <unicode/vtzone.h>

#include <algorithm>
#include <cmath>
#include <optional>

using platform::TimeValue;

// ---- offsets and names

icalproperty* ICTimeZoneOffset::newIcalproperty() const
{
    icalproperty* p = newBareProperty(utcOffset);
    icutil::addXParameter(p, xParameter);
    return p;
}

// The key strings are the archive format: initWithCoder reads the same two, so a key renamed in
// one place loses the value.
void ICTimeZoneOffset::encodeWithCoder(ICCoder& c) const
{
    c.encodeInt(QStringLiteral("utcOffset"), utcOffset);
    c.encodeObject(QStringLiteral("xParameter"), xParameter);
}

void ICTimeZoneOffset::initWithCoder(const ICCoder& c)
{
    utcOffset = int(c.decodeInt(QStringLiteral("utcOffset")));
    xParameter = c.decodeObject<ICXParameter>(QStringLiteral("xParameter"));
}

std::shared_ptr<ICTimeZoneName> ICTimeZoneName::timeZoneNameWithProperty(icalproperty* p)
{
    // A missing TZNAME gives an empty name, while language gets no such fallback, because
    // newIcalproperty tells an absent language by its being null.
    auto n = std::make_shared<ICTimeZoneName>(charToString(icalproperty_get_tzname(p), QStringLiteral("")));
    for (icalparameter* param = icalproperty_get_first_parameter(p, ICAL_ANY_PARAMETER); param;
         param = icalproperty_get_next_parameter(p, ICAL_ANY_PARAMETER)) {
        // LANGUAGE and X- parameters are kept; other kinds are logged and dropped, so they do not
        // come back when the name is written again.
        if (icalparameter_isa(param) == ICAL_LANGUAGE_PARAMETER)
            n->language = charToString(icalparameter_get_language(param));
        else if (icalparameter_isa(param) == ICAL_X_PARAMETER)
            n->xParameters.push_back(ICXParameter::parameterWithIcalparameter(param));
        else
            qInfo("ICTimeZoneName: unknown parameter type found: %s", qPrintable(icutil::parameterKindName(param)));
    }
    return n;
}

icalproperty* ICTimeZoneName::newIcalproperty() const
{
    // libical copies the text it is given, so the temporary UTF-8 buffer may die at the end of the
    // statement.
    icalproperty* p = icalproperty_new_tzname(name.toUtf8().constData());
    if (!p)
        return nullptr;
    // The test is for null, not for empty: a language that was present but empty is still written.
    if (!language.isNull())
        icalproperty_add_parameter(p, icalparameter_new_language(language.toUtf8().constData()));
    icutil::addXParameters(p, xParameters);
    return p;
}

void ICTimeZoneName::encodeWithCoder(ICCoder& c) const
{
    c.encodeString(QStringLiteral("name"), name);
    c.encodeString(QStringLiteral("language"), language);
    c.encodeObjects(QStringLiteral("xParameters"), xParameters);
}

void ICTimeZoneName::initWithCoder(const ICCoder& c)
{
    name = c.decodeString(QStringLiteral("name"));
    language = c.decodeString(QStringLiteral("language"));
    xParameters = c.decodeObjects<ICXParameter>(QStringLiteral("xParameters"));
}

// ---- STANDARD / DAYLIGHT

std::shared_ptr<ICTimeZoneSubcomponent> ICTimeZoneSubcomponent::standard()
{
    auto s = std::make_shared<ICTimeZoneSubcomponent>();
    s->isStandardTime = true;
    return s;
}

std::shared_ptr<ICTimeZoneSubcomponent> ICTimeZoneSubcomponent::daylight()
{
    auto s = std::make_shared<ICTimeZoneSubcomponent>();
    s->isStandardTime = false;
    return s;
}

// The part newIcalcomponent writes for a zone that has none of its own. Both offsets are 0, so it
// stands for plain UTC from 1 January 1970 on.
std::shared_ptr<ICTimeZoneSubcomponent> ICTimeZoneSubcomponent::utc1970Standard()
{
    auto s = standard();
    s->timeZoneName = ICTimeZoneName::timeZoneNameWithTZName(QStringLiteral("UTC"));
    s->dateStart = ICDate::dateWithUTCDate(platform::fromUnixSeconds(0));
    s->timeZoneOffsetTo = ICTimeZoneOffsetTo::timeZoneOffsetToWithOffset(0);
    s->timeZoneOffsetFrom = ICTimeZoneOffsetFrom::timeZoneOffsetFromWithOffset(0);
    return s;
}

std::shared_ptr<ICTimeZoneSubcomponent> ICTimeZoneSubcomponent::timeZoneSubcomponentWithComponent(icalcomponent* c)
{
    // Whatever is not STANDARD becomes daylight, so callers must pass one of the two kinds;
    // timezoneWithComponent checks that before it calls.
    auto s = icalcomponent_isa(c) == ICAL_XSTANDARD_COMPONENT ? standard() : daylight();
    // Collected across the whole component, since there may be several RDATE properties. For the
    // other kinds below, a repeated property replaces the one read before it.
    ICList<ICRecurrenceDate> rdates;
    for (icalproperty* p : icutil::propertiesOf(c)) {
        switch (icalproperty_isa(p)) {
        case ICAL_COMMENT_PROPERTY: s->comment = ICComment::commentWithProperty(p); break;
        case ICAL_DTSTART_PROPERTY: s->dateStart = ICDate::dateWithDateStartProperty(p); break;
        case ICAL_RDATE_PROPERTY:
            for (auto& rd : ICRecurrenceDate::recurrenceDatesWithProperty(p))
                rdates.push_back(rd);
            break;
        case ICAL_RRULE_PROPERTY: s->recurrenceRule = ICRecurrenceRule::ruleWithProperty(p); break;
        case ICAL_TZNAME_PROPERTY: s->timeZoneName = ICTimeZoneName::timeZoneNameWithProperty(p); break;
        case ICAL_TZOFFSETFROM_PROPERTY: s->timeZoneOffsetFrom = ICTimeZoneOffsetFrom::timeZoneOffsetFromWithProperty(p); break;
        case ICAL_TZOFFSETTO_PROPERTY: s->timeZoneOffsetTo = ICTimeZoneOffsetTo::timeZoneOffsetToWithProperty(p); break;
        default: break;
        }
    }
    // Without an RDATE the optional stays unset instead of holding an empty list, and
    // encodeWithCoder then leaves its key out.
    if (!rdates.empty())
        s->recurrenceDates = std::move(rdates);
    return s;
}

// Returns a new component that the caller must free or hand to a parent. A missing start or offset
// is only logged, and the component is still built without that property.
icalcomponent* ICTimeZoneSubcomponent::newIcalcomponent() const
{
    icalcomponent* c = icalcomponent_new(isStandardTime ? ICAL_XSTANDARD_COMPONENT : ICAL_XDAYLIGHT_COMPONENT);
    if (dateStart)
        ical::addProperty(c, dateStart->startTimeProperty());
    else
        qWarning("WARNING: ICTimeZoneSubcomponent being created without required dateStart property!!");
    if (timeZoneOffsetFrom)
        ical::addProperty(c, timeZoneOffsetFrom->newIcalproperty());
    else
        qWarning("WARNING: ICTimeZoneSubcomponent being created without required timeZoneOffsetFrom property!!");
    if (timeZoneOffsetTo)
        ical::addProperty(c, timeZoneOffsetTo->newIcalproperty());
    else
        qWarning("WARNING: ICTimeZoneSubcomponent being created without required timeZoneOffsetTo property!!");
    // Null entries are skipped, and every date becomes an RDATE property of its own.
    if (recurrenceDates)
        for (const auto& rd : *recurrenceDates)
            if (rd)
                ical::addProperty(c, rd->newIcalproperty());
    if (recurrenceRule)
        ical::addProperty(c, recurrenceRule->newIcalproperty());
    if (timeZoneName)
        ical::addProperty(c, timeZoneName->newIcalproperty());
    if (comment)
        ical::addProperty(c, comment->newIcalproperty());
    return c;
}

QString ICTimeZoneSubcomponent::description() const
{
    return QStringLiteral("{%1: %2, DTSTART=%3}")
        .arg(className(), isStandardTime ? QStringLiteral("STANDARD") : QStringLiteral("DAYLIGHT"),
             dateStart ? dateStart->description() : QStringLiteral("(null)"));
}

void ICTimeZoneSubcomponent::encodeWithCoder(ICCoder& c) const
{
    c.encodeObject(QStringLiteral("dateStart"), dateStart);
    c.encodeObject(QStringLiteral("timeZoneOffsetTo"), timeZoneOffsetTo);
    c.encodeObject(QStringLiteral("timeZoneOffsetFrom"), timeZoneOffsetFrom);
    c.encodeObject(QStringLiteral("comment"), comment);
    // The key is written just when the list is set, so that initWithCoder can tell an unset list
    // from an empty one.
    if (recurrenceDates)
        c.encodeObjects(QStringLiteral("recurrenceDates"), *recurrenceDates);
    c.encodeObject(QStringLiteral("recurrenceRule"), recurrenceRule);
    c.encodeObject(QStringLiteral("timeZoneName"), timeZoneName);
    c.encodeBool(QStringLiteral("isStandardTime"), isStandardTime);
}

void ICTimeZoneSubcomponent::initWithCoder(const ICCoder& c)
{
    dateStart = c.decodeObject<ICDate>(QStringLiteral("dateStart"));
    timeZoneOffsetTo = c.decodeObject<ICTimeZoneOffsetTo>(QStringLiteral("timeZoneOffsetTo"));
    timeZoneOffsetFrom = c.decodeObject<ICTimeZoneOffsetFrom>(QStringLiteral("timeZoneOffsetFrom"));
    comment = c.decodeObject<ICComment>(QStringLiteral("comment"));
    // Decides by the presence of the key, not by the length of the list. The reset matters when
    // decoding into an object that already holds dates.
    if (c.containsValueForKey(QStringLiteral("recurrenceDates")))
        recurrenceDates = c.decodeObjects<ICRecurrenceDate>(QStringLiteral("recurrenceDates"));
    else
        recurrenceDates.reset();
    recurrenceRule = c.decodeObject<ICRecurrenceRule>(QStringLiteral("recurrenceRule"));
    timeZoneName = c.decodeObject<ICTimeZoneName>(QStringLiteral("timeZoneName"));
    isStandardTime = c.decodeBool(QStringLiteral("isStandardTime"));
}

// ---- VTIMEZONE

std::shared_ptr<ICTimeZone> ICTimeZone::withTimeZone(const ICZone& zone)
{
    // Carries over the zone's name alone, with no STANDARD or DAYLIGHT parts; timezoneWithTimezone
    // is the call that fills those in.
    return std::make_shared<ICTimeZone>(iczone::name(zone));
}

std::shared_ptr<ICTimeZone> ICTimeZone::withLocation(const QString& location)
{
    // Null for a location libical does not list. The id of the result is libical's TZID for that
    // zone, which may differ from the location asked for.
    icaltimezone* z = icaltimezone_get_builtin_timezone(location.toUtf8().constData());
    return z ? withIcaltimezone(z) : nullptr;
}

std::shared_ptr<ICTimeZone> ICTimeZone::withIcaltimezone(icaltimezone* zone)
{
    return zone ? std::make_shared<ICTimeZone>(charToString(icaltimezone_get_tzid(zone), QStringLiteral(""))) : nullptr;
}

std::shared_ptr<ICTimeZone> ICTimeZone::utcTimeZone()
{
    return withIcaltimezone(icaltimezone_get_utc_timezone());
}

std::shared_ptr<ICTimeZone> ICTimeZone::timezoneWithString(const QString& text)
{
    // The smart pointer owns the parsed tree and frees it on each return path, so the component
    // must not be used after this method ends.
    ical::ComponentPtr c(icalcomponent_new_from_string(text.toUtf8().constData()));
    if (!c) {
        qWarning("ICTimeZone.timezoneWithString: string provided is not a valid libical component.");
        return {};
    }
    if (icalcomponent_isa(c.get()) != ICAL_VTIMEZONE_COMPONENT) {
        qWarning("ICTimeZone.timezoneWithString: the string is a valid libical component, but not a time zone as expected (found '%s').",
                 icalcomponent_kind_to_string(icalcomponent_isa(c.get())));
        return {};
    }
    return timezoneWithComponent(c.get());
}

std::shared_ptr<ICTimeZone> ICTimeZone::timezoneWithComponent(icalcomponent* c)
{
    // Null and foreign components are turned away here too, as this method is also called without
    // going through timezoneWithString.
    if (!c || icalcomponent_isa(c) != ICAL_VTIMEZONE_COMPONENT) {
        qWarning("ICTimeZone.timezoneWithComponent: the given structure is not a timezone component.");
        return {};
    }
    // Without a TZID the id stays empty, so no value's TZID can match it.
    icalproperty* tzidProp = icalcomponent_get_first_property(c, ICAL_TZID_PROPERTY);
    auto tz = std::make_shared<ICTimeZone>(charToString(tzidProp ? icalproperty_get_tzid(tzidProp) : nullptr, QStringLiteral("")));
    for (icalproperty* p : icutil::propertiesOf(c)) {
        switch (icalproperty_isa(p)) {
        case ICAL_LASTMODIFIED_PROPERTY: tz->dateLastModified = ICDate::dateWithIcaltimetype(icalproperty_get_lastmodified(p)); break;
        // Already read above; the case is there so that TZID does not fall into the warning for
        // unknown properties.
        case ICAL_TZID_PROPERTY: break;
        case ICAL_TZURL_PROPERTY: tz->timezoneURL = QUrl(charToString(icalproperty_get_tzurl(p))); break;
        case ICAL_X_PROPERTY: {
            // libical may return null for either text, and a null must not reach a %s in the
            // format, hence the empty string instead.
            qInfo("Unknown timezone x-property: %s=%s", icalproperty_get_x_name(p) ? icalproperty_get_x_name(p) : "",
                  icalproperty_get_value_as_string(p) ? icalproperty_get_value_as_string(p) : "");
            if (auto x = ICXProperty::xPropertyWithProperty(p))
                tz->xProperties.push_back(x);
            break;
        }
        default:
            qWarning("WARNING: the following timezone property is unknown and skipped!");
            qWarning("    %s", qPrintable(icutil::propertyKindName(p)));
        }
    }
    // libical keeps the position of this walk inside the component itself, so nothing called in
    // the loop may start another walk over the subcomponents of c.
    for (icalcomponent* sub = icalcomponent_get_first_component(c, ICAL_ANY_COMPONENT); sub;
         sub = icalcomponent_get_next_component(c, ICAL_ANY_COMPONENT)) {
        const icalcomponent_kind k = icalcomponent_isa(sub);
        if (k == ICAL_XDAYLIGHT_COMPONENT)
            tz->daylightSavingsTimeComponents.push_back(ICTimeZoneSubcomponent::timeZoneSubcomponentWithComponent(sub));
        else if (k == ICAL_XSTANDARD_COMPONENT)
            tz->standardTimeComponents.push_back(ICTimeZoneSubcomponent::timeZoneSubcomponentWithComponent(sub));
        else
            qWarning("[%s].%s: Encountered an unexpected/unknown subcomponent:%s !", "ICTimeZone", "timezoneWithComponent:",
                     icalcomponent_kind_to_string(k));
    }
    return tz;
}

namespace {

// The zone's daylight-saving pair in force far ahead, each as its yearly weekday rule; none for a
// zone without daylight saving then, or with rules no RRULE of that form says.
struct AnnualRules {
    // Clones or freshly built rules owned here, so they outlive the ICU zone they were read from.
    std::unique_ptr<icu::AnnualTimeZoneRule> standard;
    std::unique_ptr<icu::AnnualTimeZoneRule> daylight;
};

// Declared ahead because annualRulesNear calls it just to learn whether a rule can be put as an
// RRULE at all; a null result means it cannot.
ICRecurrenceRulePtr yearlyRuleOf(const icu::AnnualTimeZoneRule& r, int offsetBefore);

// The zone's own yearly rules that go on for ever, as its data states them (ICU's guess from
// the changes near a date reads "the first Sunday on or after the 2nd" as "the first Sunday"
// in years where the two agree).
std::optional<AnnualRules> finalAnnualRules(const icu::BasicTimeZone& basic)
{
    // ICU reports failure through this code, and its calls do nothing once it holds an error, so
    // one check after a call is enough.
    UErrorCode ec = U_ZERO_ERROR;
    const int32_t count = basic.countTransitionRules(ec);
    if (U_FAILURE(ec) || count <= 0)
        return std::nullopt;
    // ICU fills the array with pointers to rules the zone still owns. They must not be deleted,
    // and whatever is to be kept has to be cloned. The count goes in as the capacity and comes
    // back as the number filled.
    std::vector<const icu::TimeZoneRule*> rules(size_t(count), nullptr);
    const icu::InitialTimeZoneRule* initial = nullptr;
    int32_t filled = count;
    basic.getTimeZoneRules(initial, rules.data(), filled, ec);
    if (U_FAILURE(ec))
        return std::nullopt;
    AnnualRules out;
    for (int32_t i = 0; i < filled; ++i) {
        // An annual rule with an end year belongs to a past period, and listed single changes are
        // no annual rules; neither says what goes on for ever.
        const auto* annual = dynamic_cast<const icu::AnnualTimeZoneRule*>(rules[size_t(i)]);
        if (!annual || annual->getEndYear() != icu::AnnualTimeZoneRule::MAX_YEAR)
            continue;
        // A rule with no savings fills the standard slot, one with savings the daylight slot. A
        // second rule for a filled slot means more than two endless changes a year, which one pair
        // cannot express, so the zone is given up here.
        auto& slot = annual->getDSTSavings() == 0 ? out.standard : out.daylight;
        if (slot)
            return std::nullopt;
        slot.reset(annual->clone());
    }
    // One rule alone is not enough: each onset is worked out from the offset its partner leaves in
    // force.
    if (!out.standard || !out.daylight)
        return std::nullopt;
    return out;
}

// Tries the zone's own endless rules first and falls back on ICU's reading of the changes near t.
// Either way both rules must be expressible as RRULEs, on which timezoneWithTimezone relies when
// it writes them.
std::optional<AnnualRules> annualRulesNear(const icu::TimeZone& zone, TimeValue t)
{
    const auto* basic = dynamic_cast<const icu::BasicTimeZone*>(&zone);
    if (!basic)
        return std::nullopt;
    if (auto own = finalAnnualRules(*basic)) {
        // Whole offset in seconds, since yearlyRuleOf expects the offset before the change in that
        // unit.
        const auto total = [](const icu::TimeZoneRule& r) { return (r.getRawOffset() + r.getDSTSavings()) / 1000; };
        UDate firstStart = 0;
        // Rules that begin after t are not yet in force. The first start of the standard rule is
        // computed with the daylight offsets, as daylight time is what it ends.
        const bool inForce = own->standard->getFirstStart(own->daylight->getRawOffset(), own->daylight->getDSTSavings(), firstStart)
                             && platform::fromUDate(firstStart) <= t;
        if (inForce && yearlyRuleOf(*own->standard, total(*own->daylight)) && yearlyRuleOf(*own->daylight, total(*own->standard))) {
            // Rebuilds the rule with start year 1. With its original start year, onsetFrom could
            // not find an earlier onset that already fell on the same days, and those onsets would
            // stay RDATE parts.
            const auto fromAnyYear = [](const icu::AnnualTimeZoneRule& r) {
                icu::UnicodeString name;
                r.getName(name);
                return std::make_unique<icu::AnnualTimeZoneRule>(name, r.getRawOffset(), r.getDSTSavings(), *r.getRule(), 1,
                                                                 icu::AnnualTimeZoneRule::MAX_YEAR);
            };
            return AnnualRules{fromAnyYear(*own->standard), fromAnyYear(*own->daylight)};
        }
    }
    // getSimpleRulesNear hands over ownership of all three rules. The initial one is not needed
    // and is deleted at once; the other two go into smart pointers before any return can be taken.
    icu::InitialTimeZoneRule* initial = nullptr;
    icu::AnnualTimeZoneRule* standard = nullptr;
    icu::AnnualTimeZoneRule* daylight = nullptr;
    UErrorCode ec = U_ZERO_ERROR;
    basic->getSimpleRulesNear(platform::toUDate(t), initial, standard, daylight, ec);
    delete initial;
    const std::unique_ptr<icu::AnnualTimeZoneRule> nearStandard(standard);
    const std::unique_ptr<icu::AnnualTimeZoneRule> nearDaylight(daylight);
    // A null standard or daylight rule means the zone keeps no daylight saving around t, which is
    // no error but leaves nothing yearly to write.
    if (U_FAILURE(ec) || !standard || !daylight)
        return std::nullopt;
    const auto total = [](const icu::TimeZoneRule& r) { return (r.getRawOffset() + r.getDSTSavings()) / 1000; };
    if (!yearlyRuleOf(*standard, total(*daylight)) || !yearlyRuleOf(*daylight, total(*standard)))
        return std::nullopt;
    // ICU's rules start in the year they were read near; the same rules from any year back, to
    // find where they began.
    const auto fromAnyYear = [](const icu::AnnualTimeZoneRule& r) {
        icu::UnicodeString name;
        r.getName(name);
        return std::make_unique<icu::AnnualTimeZoneRule>(name, r.getRawOffset(), r.getDSTSavings(), *r.getRule(), 1, icu::AnnualTimeZoneRule::MAX_YEAR);
    };
    return AnnualRules{fromAnyYear(*standard), fromAnyYear(*daylight)};
}

// The last change the zone lists one by one (after it, only yearly rules or none); none for a
// zone that lists none.
std::optional<TimeValue> lastListedChange(const icu::TimeZone& zone)
{
    // The rule queries exist on BasicTimeZone only; another kind of ICU zone counts as listing
    // nothing.
    const auto* basic = dynamic_cast<const icu::BasicTimeZone*>(&zone);
    if (!basic)
        return std::nullopt;
    UErrorCode ec = U_ZERO_ERROR;
    const int32_t count = basic->countTransitionRules(ec);
    if (U_FAILURE(ec) || count <= 0)
        return std::nullopt;
    std::vector<const icu::TimeZoneRule*> rules(size_t(count), nullptr);
    const icu::InitialTimeZoneRule* initial = nullptr;
    int32_t filled = count;
    basic->getTimeZoneRules(initial, rules.data(), filled, ec);
    if (U_FAILURE(ec))
        return std::nullopt;
    std::optional<TimeValue> last;
    for (int32_t i = 0; i < filled; ++i) {
        // Listed changes come as arrays of times, one array for each rule, so the latest final
        // start over all of them is kept. The zero offsets passed for the time before matter just
        // for times not stated in UTC.
        const auto* listed = dynamic_cast<const icu::TimeArrayTimeZoneRule*>(rules[size_t(i)]);
        UDate when = 0;
        if (listed && listed->getFinalStart(0, 0, when) && (!last || platform::fromUDate(when) > *last))
            last = platform::fromUDate(when);
    }
    return last;
}

// For example, a raw offset of -18000000 ms with savings of 3600000 ms gives -14400 seconds.
int totalOffset(const icu::TimeZoneRule& r) { return (r.getRawOffset() + r.getDSTSavings()) / 1000; }

// The rule's first onset at or after t, or nothing.
std::optional<TimeValue> onsetFrom(const icu::AnnualTimeZoneRule& rule, const icu::AnnualTimeZoneRule& before, TimeValue t)
{
    // ICU needs the offsets of the rule in force before, because a change stated in wall-clock or
    // standard time becomes an instant only through them. The true makes an onset exactly at t
    // count.
    UDate when = 0;
    if (!rule.getNextStart(platform::toUDate(t), before.getRawOffset(), before.getDSTSavings(), true, when))
        return std::nullopt;
    return platform::fromUDate(when);
}

// The yearly RRULE of an ICU rule, for the onset's wall-clock day at the offset before it (a
// change "at 24:00 on the first Saturday" falls on the Sunday after it): the nth weekday where
// that says it, else the weekday within its range of month days ("the first Sunday on or after
// the 2nd" is BYMONTHDAY=2,...,8;BYDAY=SU); null for a range that leaves the month.
ICRecurrenceRulePtr yearlyRuleOf(const icu::AnnualTimeZoneRule& r, int offsetBefore)
{
    // ICU may state the time of day in wall-clock, standard or UTC time. The steps below bring it
    // to wall-clock time before the change, since DTSTART is written in that time and the day must
    // agree with it.
    constexpr int32_t kDayMillis = 86400000;
    const icu::DateTimeRule* d = r.getRule();
    int32_t wallMillis = d->getRuleMillisInDay();
    // A change at 01:00 UTC with 3600 seconds in force before it becomes 02:00 on the wall clock.
    // Standard time instead gains just the difference between the offset before and the raw
    // offset, usually the savings.
    if (d->getTimeRuleType() == icu::DateTimeRule::UTC_TIME)
        wallMillis += offsetBefore * 1000;
    else if (d->getTimeRuleType() == icu::DateTimeRule::STANDARD_TIME)
        wallMillis += offsetBefore * 1000 - r.getRawOffset();
    // How many days the wall-clock day lies from the rule's day: 24:00 is 86400000 ms and gives 1,
    // while -3600000 ms gives -1. Plain integer division would round the latter to 0 and keep the
    // wrong day.
    const int shift = int(std::floor(double(wallMillis) / kDayMillis));
    auto rule = std::make_shared<ICRecurrenceRule>(ICAL_YEARLY_RECURRENCE);
    // ICU counts months from 0, RRULE from 1. The shift needs no change of month, because ranges
    // that would leave the month are refused below.
    rule->repeatsOnMonths = {d->getRuleMonth() + 1};
    int first = 0; // the range of month days the weekday lies in, before the shift
    switch (d->getDateRuleType()) {
    case icu::DateTimeRule::DOW:
        // With no shift the ordinal carries over unchanged, negative ones for the last weekday
        // included.
        if (shift == 0) {
            rule->repeatsOnWeekDays = {d->getRuleDayOfWeek()};
            rule->nthOccurrences = {d->getRuleWeekInMonth()};
            return rule;
        }
        // A weekday counted from the end of the month starts from a day that depends on the
        // month's length, so its shifted form has no fixed range of days.
        if (d->getRuleWeekInMonth() < 1)
            return nullptr;
        // The second Saturday lies in days 8 to 14. With a shift of 1 the range becomes 9 to 15
        // and the weekday Sunday, which is not the same as the second Sunday.
        first = (d->getRuleWeekInMonth() - 1) * 7 + 1;
        break;
    case icu::DateTimeRule::DOW_GEQ_DOM: first = d->getRuleDayOfMonth(); break;
    // "On or before the 25th" is the seven days 19 to 25, so the range begins six days earlier.
    case icu::DateTimeRule::DOW_LEQ_DOM: first = d->getRuleDayOfMonth() - 6; break;
    case icu::DateTimeRule::DOM:
        // A fixed date needs no weekday, just a day that exists in every month after the shift.
        if (d->getRuleDayOfMonth() + shift < 1 || d->getRuleDayOfMonth() + shift > 28)
            return nullptr;
        rule->repeatsOnMonthDays = {d->getRuleDayOfMonth() + shift};
        return rule;
    }
    // The range is moved together with the weekday. "On or after the 2nd" with no shift gives 2 to
    // 8 and passes; "on or after the 23rd" would need day 29 and gives null.
    first += shift;
    // Every month has 28 days: a range within them is the same days in every year.
    if (first < 1 || first + 6 > 28)
        return nullptr;
    // Seven days in a row hold each weekday once, so the list together with the weekday below
    // picks a single day a year.
    for (int day = first; day < first + 7; ++day)
        rule->repeatsOnMonthDays.push_back(day);
    // Weekdays run from 1 Sunday to 7 Saturday and wrap around: Saturday with shift 1 gives 7 % 7
    // + 1 = 1, Sunday. The added 7 covers negative shifts: Sunday with shift -1 gives 6 + 1 = 7,
    // Saturday.
    rule->repeatsOnWeekDays = {((d->getRuleDayOfWeek() - 1 + shift) % 7 + 7) % 7 + 1};
    // The 0 says "no ordinal", and keeps this list in step with the weekdays.
    rule->nthOccurrences = {0};
    return rule;
}

// Builds one part without recurrence; the caller adds the RDATE or RRULE. Both offsets are whole
// offsets in seconds, from before the onset and to after it. Kind and abbreviation are looked up
// at the onset itself.
ICTimeZoneSubcomponentPtr observance(const icu::TimeZone& zone, TimeValue onset, int from, int to)
{
    auto sub = iczone::isDaylightAt(zone, onset) ? ICTimeZoneSubcomponent::daylight() : ICTimeZoneSubcomponent::standard();
    // The onset as wall-clock time at the offset before it: floating, never UTC.
    sub->dateStart = ICDate::dateWithIcaltimetype(iczone::unixToFields(platform::toUnixSeconds(onset), from, false));
    sub->timeZoneOffsetTo = ICTimeZoneOffsetTo::timeZoneOffsetToWithOffset(to);
    sub->timeZoneOffsetFrom = ICTimeZoneOffsetFrom::timeZoneOffsetFromWithOffset(from);
    sub->timeZoneName = ICTimeZoneName::timeZoneNameWithTZName(iczone::abbreviation(zone, onset));
    return sub;
}

} // namespace

std::shared_ptr<ICTimeZone> ICTimeZone::timezoneWithTimezone(const ICZone& zone, TimeValue startDate)
{
    if (!zone)
        return {};
    // Brings just the id; both lists of parts are still empty and are filled by the phases below.
    auto tz = iczone::icTimeZone(zone);
    // Eight years on, and at least a year past the last change the zone lists one by one, so
    // rules a zone dropped (Samoa's daylight saving time in 2021) are never written as going on.
    TimeValue windowEnd = startDate + 252288000.0;
    // The window grows when changes are listed far ahead. If the last one is 20 years after the
    // start, the window ends 21 years after it, so the rules are read from a time no listed change
    // reaches.
    if (const auto last = lastListedChange(*zone); last && *last + 31536000.0 > windowEnd)
        windowEnd = *last + 31536000.0;
    // The part's own flag picks the list, so its kind must be settled before it is added.
    const auto add = [&tz](const ICTimeZoneSubcomponentPtr& sub) {
        (sub->isStandardTime ? tz->standardTimeComponents : tz->daylightSavingsTimeComponents).push_back(sub);
    };

    // Phase 1: the onsets from a year before the start to the end of the window.
    std::vector<TimeValue> onsets{startDate - 31536000.0};
    // The last condition demands progress: should a change come back that is not later than the
    // one before, the loop ends instead of running for ever.
    for (TimeValue next = 0; iczone::nextTransition(*zone, onsets.back(), next) && next < windowEnd && next > onsets.back();)
        onsets.push_back(next);

    // Phase 2: from the first onset after which every one follows the yearly rules in force at the
    // window's end, those rules are written as RRULEs, so readers place any later year right.
    const std::optional<AnnualRules> rules = annualRulesNear(*zone, windowEnd);
    // Index of the first onset that the yearly rules cover; equal to the size when they cover
    // none.
    size_t ruled = onsets.size();
    if (rules) {
        // An onset follows the rules when one of them has an onset at exactly that instant and
        // leads to the same whole offset. The offset check catches a change on the usual day but
        // to a different offset.
        const auto follows = [&](TimeValue t) {
            for (const auto* r : {rules->standard.get(), rules->daylight.get()}) {
                const auto* before = r == rules->standard.get() ? rules->daylight.get() : rules->standard.get();
                // The search starts a second early and the result must equal t, so an onset near t
                // but not on it does not pass.
                const auto at = onsetFrom(*r, *before, t - 1);
                if (at && *at == t && totalOffset(*r) == iczone::offsetAt(*zone, t))
                    return true;
            }
            return false;
        };
        // Walks back from the end and stops at the first onset out of line, so no exception is
        // hidden inside the ruled span. Entry 0 is left out because it is no real change and must
        // stay an RDATE part.
        while (ruled > 1 && follows(onsets[ruled - 1]))
            --ruled;
    }

    // Phase 3: the onsets before that as RDATE parts; the first is the part in force at the start.
    int previous = iczone::offsetAt(*zone, onsets.front());
    for (size_t i = 0; i < ruled; ++i) {
        // At entry 0 nothing changes, so that part gets the same offset before and after. Later
        // parts take the offset of the entry before them.
        const int to = iczone::offsetAt(*zone, onsets[i]);
        auto sub = observance(*zone, onsets[i], i == 0 ? to : previous, to);
        auto rd = std::make_shared<ICRecurrenceDate>();
        // A copy, so that changing the RDATE later does not alter the part's start through a
        // shared object.
        rd->setDate(std::make_shared<ICDate>(*sub->dateStart));
        sub->recurrenceDates = ICList<ICRecurrenceDate>{rd};
        add(sub);
        previous = to;
    }
    // Without yearly rules, or with no onset that follows them, the RDATE parts already say all
    // there is to say.
    if (!rules || ruled == onsets.size())
        return tz;

    // Phase 4: the two yearly parts, each from its first onset in the ruled span.
    for (const auto* r : {rules->standard.get(), rules->daylight.get()}) {
        const auto* before = r == rules->standard.get() ? rules->daylight.get() : rules->standard.get();
        // Searching from the first ruled onset, inclusive, gives one of the two rules that very
        // onset and the other its next change after it. The two parts therefore take over where
        // the RDATE parts end.
        const auto first = onsetFrom(*r, *before, onsets[ruled]);
        if (!first)
            continue;
        auto sub = observance(*zone, *first, totalOffset(*before), totalOffset(*r));
        // Not null here: annualRulesNear returned the pair only after the same conversion, with
        // the same offsets, had succeeded for both.
        sub->recurrenceRule = yearlyRuleOf(*r, totalOffset(*before));
        add(sub);
    }
    return tz;
}

ICZone ICTimeZone::timeZone() const
{
    // Goes by the id alone and ignores the parts held here; zoneOfOwnRules is the counterpart that
    // uses them.
    return iczone::zoneWithName(timeZoneID);
}

namespace {

// Wall-clock times are handled as if they were GMT, so that no daylight saving of a real zone
// moves them while days are counted. May return null, which callers must check.
std::unique_ptr<icu::Calendar> gmtCalendar()
{
    auto cal = platform::icu_support::createCalendar(iczone::gmt().get());
    if (cal)
        cal->setLenient(true);
    return cal;
}

// A weekday without ordinal together with month days or year days names the days of that range
// that fall on the weekday: for a yearly onset, the one such day of the year (the Friday of
// 23-29 March). Sets the earliest of them on a calendar holding the year and the month; false,
// leaving the calendar alone, when the rule is not of that form or no day of the range matches.
bool setWeekdayInDayRange(icu::Calendar& cal, const ICRecurrenceRule& rule)
{
    // Year days win when a rule has both kinds of day list. A rule with weekdays but no day list
    // is left to the ordinal branch of the caller.
    const bool yearDays = !rule.repeatsOnYearDays.empty();
    if (rule.repeatsOnWeekDays.empty() || (!yearDays && rule.repeatsOnMonthDays.empty()))
        return false;
    std::vector<int> weekdays;
    // One weekday with an ordinal is enough to turn the rule away, as an ordinal already names a
    // single day. A missing entry in nthOccurrences counts as none.
    for (size_t i = 0; i < rule.repeatsOnWeekDays.size(); ++i) {
        if (i < rule.nthOccurrences.size() && rule.nthOccurrences[i] != 0)
            return false;
        weekdays.push_back(rule.repeatsOnWeekDays[i]);
    }
    const UCalendarDateFields field = yearDays ? UCAL_DAY_OF_YEAR : UCAL_DATE;
    const std::vector<int>& days = yearDays ? rule.repeatsOnYearDays : rule.repeatsOnMonthDays;
    UErrorCode ec = U_ZERO_ERROR;
    // The calendar may hold only a year and a month; day 1 exists in each month, so reading the
    // fields back cannot spill into the next one.
    cal.set(UCAL_DATE, 1);
    const int era = cal.get(UCAL_ERA, ec);
    const int year = cal.get(UCAL_YEAR, ec);
    const int month = cal.get(UCAL_MONTH, ec);
    // Length of this very month or year, so that leap years count when days are given from the
    // end.
    const int last = cal.getActualMaximum(field, ec);
    if (U_FAILURE(ec))
        return false;
    int found = 0;
    for (int d : days) {
        // Negative days count back from the end: with 31 days, -1 gives 31 and -7 gives 25. Days
        // outside the month or year are skipped, as is any day not earlier than the best found,
        // since the list need not be sorted.
        const int day = d < 0 ? last + 1 + d : d;
        if (day < 1 || day > last || (found && day >= found))
            continue;
        // Reading the weekday fills in all the other fields, and ICU settles conflicts between
        // fields by which was set last. Starting from a cleared calendar keeps one try from
        // influencing the next.
        cal.clear();
        cal.set(UCAL_ERA, era);
        cal.set(UCAL_YEAR, year);
        cal.set(UCAL_MONTH, month);
        cal.set(field, day);
        const int weekday = cal.get(UCAL_DAY_OF_WEEK, ec);
        if (U_SUCCESS(ec) && std::find(weekdays.begin(), weekdays.end(), weekday) != weekdays.end())
            found = day;
    }
    // The tries above left the calendar on some tested day. It is rebuilt from the saved era and
    // year, and on a miss gets its month back, so the caller can go on to its other branches.
    cal.clear();
    cal.set(UCAL_ERA, era);
    cal.set(UCAL_YEAR, year);
    if (!found) {
        cal.set(UCAL_MONTH, month);
        return false;
    }
    // A day of the year fixes the month by itself, so none is set beside it.
    if (yearDays) {
        cal.set(UCAL_DAY_OF_YEAR, found);
    } else {
        cal.set(UCAL_MONTH, month);
        cal.set(UCAL_DATE, found);
    }
    return true;
}

} // namespace

// Finds the rule's onset in the year deltaYears after the start's, at the start's time of day. It
// treats the start as wall-clock time read in GMT, and gives back the start itself when the
// calendar fails.
ICDatePtr ICTimeZone::nthOccurrenceWithStartDate(TimeValue start, int deltaYears, const ICRecurrenceRule& rule)
{
    auto cal = gmtCalendar();
    if (!cal)
        return ICDate::dateWithUTCDate(start);
    UErrorCode ec = U_ZERO_ERROR;
    cal->setTime(platform::toUDate(start), ec);
    // The time of day is saved before the year is moved and put back at the end, because clear()
    // wipes it.
    const int hour = cal->get(UCAL_HOUR_OF_DAY, ec);
    const int minute = cal->get(UCAL_MINUTE, ec);
    const int second = cal->get(UCAL_SECOND, ec);
    cal->add(UCAL_YEAR, deltaYears, ec);
    const int year = cal->get(UCAL_YEAR, ec);
    const int era = cal->get(UCAL_ERA, ec);
    int month = cal->get(UCAL_MONTH, ec);
    // Month and day of the start serve where the rule names none, as when a yearly rule has
    // nothing but FREQ. Adding years turns 29 February into the 28th in a common year.
    int day = cal->get(UCAL_DATE, ec);
    if (!rule.repeatsOnMonths.empty())
        month = rule.repeatsOnMonths.front() - 1;
    // Drops the fields of the start, above all its weekday and week, which could otherwise compete
    // with the day set below.
    cal->clear();
    cal->set(UCAL_ERA, era);
    cal->set(UCAL_YEAR, year);
    cal->set(UCAL_MONTH, month);
    if (setWeekdayInDayRange(*cal, rule)) {
        // The weekday inside a range of days (BYMONTHDAY=23..29;BYDAY=FR) was set.
    } else if (!rule.repeatsOnWeekDays.empty()) {
        const int ordinal = rule.nthOccurrences.empty() ? 0 : rule.nthOccurrences.front();
        cal->set(UCAL_DAY_OF_WEEK, rule.repeatsOnWeekDays.front());
        // ICU counts a negative ordinal from the end of the month, as iCalendar rules do.
        cal->set(UCAL_DAY_OF_WEEK_IN_MONTH, ordinal == 0 ? 1 : ordinal);
    } else {
        if (!rule.repeatsOnMonthDays.empty()) {
            day = rule.repeatsOnMonthDays.front();
            // Counted from the end in the month already set: -1 in a month of 31 days gives 31 + 1
            // - 1 = 31. The date is put on 1 first so that the length is taken from the right
            // month.
            if (day < 0) {
                cal->set(UCAL_DATE, 1);
                day = cal->getActualMaximum(UCAL_DATE, ec) + 1 + day;
            }
        }
        cal->set(UCAL_DATE, day);
    }
    cal->set(UCAL_HOUR_OF_DAY, hour);
    cal->set(UCAL_MINUTE, minute);
    cal->set(UCAL_SECOND, second);
    const UDate d = cal->getTime(ec);
    if (U_FAILURE(ec))
        return ICDate::dateWithUTCDate(start);
    return ICDate::dateWithUTCDate(platform::fromUDate(d));
}

ICZone ICTimeZone::timeZoneForDate(const ICDate& target) const
{
    // A start value in the year 1, earlier than real onsets, so the first part that applies
    // replaces it. If none does, the offset stays 0.
    icaltimetype distantPast = icaltime_null_time();
    distantPast.year = 1;
    distantPast.month = 1;
    distantPast.day = 1;
    distantPast.zone = icaltimezone_get_utc_timezone();
    ICDate latest(distantPast);
    int offset = 0;

    for (const auto* list : {&standardTimeComponents, &daylightSavingsTimeComponents}) {
        for (const auto& sub : *list) {
            if (!sub)
                continue;
            // A part that starts after the target cannot be in force yet. Parts without a start go
            // on to the checks below.
            if (sub->dateStart && sub->dateStart->isGreaterThan(target))
                continue;
            // A missing offset counts as 0 instead of dropping the part.
            const int to = sub->timeZoneOffsetTo ? sub->timeZoneOffsetTo->utcOffset : 0;
            const int from = sub->timeZoneOffsetFrom ? sub->timeZoneOffsetFrom->utcOffset : 0;
            // Without a rule the start itself is an onset: a zone without daylight saving is
            // often one such part, in force from its start on.
            if (!sub->recurrenceRule && sub->dateStart && sub->dateStart->isGreaterThan(latest)) {
                latest = *sub->dateStart;
                offset = to;
            }
            if (sub->recurrenceDates) {
                for (const auto& rd : *sub->recurrenceDates) {
                    // RDATEs need not be in order; the comparison with latest keeps the newest one
                    // that lies before the target.
                    if (rd && rd->date && rd->date->isGreaterThan(latest) && rd->date->isLessThan(target)) {
                        latest = *rd->date;
                        offset = to;
                    }
                }
            }
            if (!sub->recurrenceRule)
                continue;
            const ICRecurrenceRule& rule = *sub->recurrenceRule;
            ICDatePtr until;
            if (rule.repeatUntilDate) {
                // UNTIL is in UTC while starts and target are wall-clock times, so the offset
                // before the change is added: 09:00 with -25200 seconds becomes 02:00. If the rule
                // ended before the best onset so far, it cannot supply a newer one.
                until = ICDate::dateWithUTCDate(rule.repeatUntilDate->date() + from);
                if (until->isLessThan(latest))
                    continue;
            }
            // The rule had run out by the target, so its end is taken as the time of its last
            // onset, without working out the day.
            if (until && until->isLessThan(target)) {
                latest = *until;
                offset = to;
                continue;
            }
            // An interval of 0 is treated like 1, every year.
            if (rule.frequency == ICAL_YEARLY_RECURRENCE && (rule.interval == 0 || rule.interval == 1)) {
                if (!sub->dateStart)
                    continue;
                const TimeValue s = sub->dateStart->date();
                const TimeValue t = target.date();
                int years = 0;
                if (auto cal = gmtCalendar()) {
                    UErrorCode ec = U_ZERO_ERROR;
                    cal->setTime(platform::toUDate(s), ec);
                    // Whole years between start and target, a first guess that can be one off
                    // because the weekday's date moves. On failure the guess is 0, the start's own
                    // year.
                    years = cal->fieldDifference(platform::toUDate(t), UCAL_YEAR, ec);
                    if (U_FAILURE(ec))
                        years = 0;
                }
                // Second Sunday of March from 11 March 2007, 02:00: for noon on 11 March 2023 the
                // guess is 16, giving 12 March 2023, which is too late, so 13 March 2022 is used.
                // For noon on 10 March 2024 the guess is again 16, but the year after gives 10
                // March 2024, 02:00, already past, so that one is used.
                ICDatePtr f = nthOccurrenceWithStartDate(s, years, rule);
                ICDatePtr h;
                if (f->isGreaterThan(target)) {
                    h = nthOccurrenceWithStartDate(s, years - 1, rule);
                } else {
                    ICDatePtr k = nthOccurrenceWithStartDate(s, years + 1, rule);
                    h = k->isGreaterThan(target) ? f : k;
                }
                if (h->isGreaterThan(latest)) {
                    latest = *h;
                    offset = to;
                    break;
                }
                continue;
            }
            offset = from;
            break;
        }
    }
    // The result knows one offset and no changes, so it holds for the target date and must not be
    // reused for others.
    return iczone::fixedOffset(offset);
}

namespace {

// Zones of files' own VTIMEZONEs by their text. g_ownRulesMutex guards g_ownRulesZones and
// g_ownRulesBuilt; nothing else is locked while it is held.
QMutex g_ownRulesMutex;
// A null zone is a valid entry: it records that ICU could not read that text, so the same text is
// not parsed again.
QHash<QByteArray, ICZone> g_ownRulesZones;
// Counts builds, failed ones included, and keeps its value when the cache is emptied.
quint64 g_ownRulesBuilt = 0;
// A feed names a handful of zones; a process reading thousands of files keeps no more than this.
constexpr qsizetype kOwnRulesZonesKept = 256;

} // namespace

ICZone ICTimeZone::zoneOfOwnRules() const
{
    // Has to come before the text is made: newIcalcomponent would add a UTC part to an empty zone,
    // and ICU would then report UTC for a zone that states no rules.
    if (standardTimeComponents.empty() && daylightSavingsTimeComponents.empty())
        return {};
    const QByteArray text = iCalStringAsChar();
    {
        // The lock is dropped before ICU parses, so a slow build does not hold up other threads.
        // Two threads may then build the same text; the later insert replaces the earlier, which
        // is harmless as both come from equal text.
        QMutexLocker lock(&g_ownRulesMutex);
        if (auto it = g_ownRulesZones.constFind(text); it != g_ownRulesZones.constEnd())
            return *it;
    }
    // ICU keeps yearly rules as rules: an offset in any year costs the same, where libical
    // expands every change from the first observance on.
    UErrorCode ec = U_ZERO_ERROR;
    std::unique_ptr<icu::VTimeZone> zone(icu::VTimeZone::createVTimeZone(icu::UnicodeString::fromUTF8(text.constData()), ec));
    ICZone out;
    if (zone && U_SUCCESS(ec))
        out = ICZone(zone.release());
    QMutexLocker lock(&g_ownRulesMutex);
    // At the limit the whole cache is emptied, not just its oldest entry; zones still in use are
    // simply built again on their next request.
    if (g_ownRulesZones.size() >= kOwnRulesZonesKept)
        g_ownRulesZones.clear();
    g_ownRulesZones.insert(text, out);
    ++g_ownRulesBuilt;
    return out;
}

quint64 ICTimeZone::ownRulesZonesBuilt()
{
    // The counter is a plain integer, so even reading it takes the lock.
    QMutexLocker lock(&g_ownRulesMutex);
    return g_ownRulesBuilt;
}

const QStringList& ICTimeZone::allTimeZones()
{
    // Built on the first call and shared from then on; C++ makes the initialization of a local
    // static thread-safe. The order follows the locale in force at that first call.
    static const QStringList names = [] {
        QStringList out;
        icalarray* zones = icaltimezone_get_builtin_timezones();
        // A null array yields an empty list, and zones without a location are left out.
        for (size_t i = 0; zones && i < zones->num_elements; ++i) {
            auto* z = static_cast<icaltimezone*>(icalarray_element_at(zones, i));
            if (const char* loc = icaltimezone_get_location(z))
                out.append(QString::fromUtf8(loc));
        }
        std::sort(out.begin(), out.end(), [](const QString& a, const QString& b) {
            return QString::localeAwareCompare(a.toLower(), b.toLower()) < 0;
        });
        return out;
    }();
    return names;
}

// The caller owns the returned tree. Properties and parts added to it belong to it and are freed
// along with it.
icalcomponent* ICTimeZone::newIcalcomponent() const
{
    icalcomponent* c = icalcomponent_new_vtimezone();
    // A zone read without TZID keeps having none: an empty TZID is no identifier.
    if (!timeZoneID.isEmpty())
        ical::addProperty(c, icalproperty_new_tzid(timeZoneID.toUtf8().constData()));
    // iCalendar requires at least one STANDARD or DAYLIGHT part, so an empty zone is written with
    // the UTC one. Read back, such a zone therefore has a part that it did not have before.
    if (standardTimeComponents.empty() && daylightSavingsTimeComponents.empty()) {
        ical::addComponent(c, ICTimeZoneSubcomponent::utc1970Standard()->newIcalcomponent());
    } else {
        for (const auto& s : standardTimeComponents)
            if (s)
                ical::addComponent(c, s->newIcalcomponent());
        for (const auto& s : daylightSavingsTimeComponents)
            if (s)
                ical::addComponent(c, s->newIcalcomponent());
    }
    if (dateLastModified)
        ical::addProperty(c, dateLastModified->dateLastModifiedProperty());
    if (!timezoneURL.isEmpty())
        ical::addProperty(c, icalproperty_new_tzurl(timezoneURL.toString().toUtf8().constData()));
    for (const auto& x : xProperties)
        if (x)
            ical::addProperty(c, x->newIcalproperty());
    return c;
}

QByteArray ICTimeZone::iCalStringAsChar() const
{
    // The smart pointer frees the tree on return. libical's text lies in a buffer it reuses, so it
    // is copied at once. zoneOfOwnRules uses this text as its cache key, so any difference in the
    // output means another entry.
    ical::ComponentPtr c(newIcalcomponent());
    return icutil::copyText(icalcomponent_as_ical_string(c.get()));
}

// Parts are stored as objects, not as iCalendar text, and the UTC part that newIcalcomponent adds
// to an empty zone is not stored.
void ICTimeZone::encodeWithCoder(ICCoder& c) const
{
    c.encodeString(QStringLiteral("timeZoneID"), timeZoneID);
    c.encodeObject(QStringLiteral("dateLastModified"), dateLastModified);
    c.encodeUrl(QStringLiteral("timezoneURL"), timezoneURL);
    c.encodeObjects(QStringLiteral("standardTimeComponents"), standardTimeComponents);
    c.encodeObjects(QStringLiteral("daylightSavingsTimeComponents"), daylightSavingsTimeComponents);
    c.encodeObjects(QStringLiteral("xProperties"), xProperties);
}

void ICTimeZone::initWithCoder(const ICCoder& c)
{
    timeZoneID = c.decodeString(QStringLiteral("timeZoneID"));
    dateLastModified = c.decodeObject<ICDate>(QStringLiteral("dateLastModified"));
    timezoneURL = c.decodeUrl(QStringLiteral("timezoneURL"));
    standardTimeComponents = c.decodeObjects<ICTimeZoneSubcomponent>(QStringLiteral("standardTimeComponents"));
    daylightSavingsTimeComponents = c.decodeObjects<ICTimeZoneSubcomponent>(QStringLiteral("daylightSavingsTimeComponents"));
    xProperties = c.decodeObjects<ICXProperty>(QStringLiteral("xProperties"));
}

ICTimeZonePtr iczone::icTimeZone(const ICZone& zone)
{
    // Gives the id alone, without parts. timezoneWithTimezone starts from this result and counts
    // on the lists being empty.
    return ICTimeZone::withTimeZone(zone);
}
