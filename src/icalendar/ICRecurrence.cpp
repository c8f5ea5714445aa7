/*
 * Converts recurrence rules, recurrence dates, durations, recurrence IDs, exception dates and
 * exception rules between libical's structs and the program's own wrappers. Reading starts at a
 * factory that takes a libical property or struct and fills a wrapper; writing goes back through
 * newIcalproperty, whose result the caller owns. The recurrence rule is the centre: its struct
 * conversion serves RRULE, EXRULE and the plain value text alike. Coder methods archive the same
 * fields under string keys, so the keys on the encoding and decoding sides must stay in step. A
 * last helper parses loose property lines inside a temporary calendar.
 */
#include "icalendar/ICRecurrence.h"

#include <QDebug>

#include <cstdlib>

namespace {

// Libical's BY arrays have a fixed size and end at a marker value, not at zero, because 0 can be a
// real entry such as second 0. N is taken from the array type, so a full array that has no marker
// still stops at its end.
template <size_t N> std::vector<int> readList(const short (&arr)[N])
{
    std::vector<int> out;
    for (size_t i = 0; i < N && arr[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i)
        out.push_back(arr[i]);
    return out;
}

// The entries in order, then the end marker when there is room; a list longer than its BY
// part's capacity is cut there.
template <size_t N> void writeList(short (&arr)[N], const std::vector<int>& v, const char* part)
{
    // This only reports the overflow; the i < N test in the loop below does the cutting. With 5
    // entries and room for 3, the first 3 are kept.
    if (v.size() > N)
        qWarning("ICRecurrenceRule: %s holds %zu entries, cut to its capacity %zu", part, v.size(), N);
    size_t i = 0;
    for (; i < v.size() && i < N; ++i)
        arr[i] = short(v[i]);
    // A list that fills the array exactly leaves no room for the marker, which readList copes with
    // through its own bound. In a shorter list the marker keeps the remaining slots from being
    // read as entries.
    if (i < N)
        arr[i] = ICAL_RECURRENCE_ARRAY_MAX;
}

// Works on a copy, so the caller's date keeps its zone. Only the zone pointer goes and the clock
// fields are not converted: 09:00 in a named zone becomes 09:00 with no zone, while a UTC time
// stays UTC. Where a named zone must survive, the callers write it separately as a TZID parameter.
icaltimetype stripZone(icaltimetype t)
{
    if (t.zone && t.zone != icaltimezone_get_utc_timezone())
        t.zone = nullptr;
    return t;
}

} // namespace

std::shared_ptr<ICRecurrenceRule> ICRecurrenceRule::ruleWithIcalRuleStruct(const icalrecurrencetype& r)
{
    using Factory = std::shared_ptr<ICRecurrenceRule> (*)();
    // Indexed directly by libical's frequency constant, so the order must match that enumeration:
    // 0 is secondly, 3 daily, 6 yearly and 7 no recurrence.
    static constexpr Factory kByFrequency[] = {repeatsBySecond, repeatsByMinute, repeatsByHour, repeatsByWeekDays,
                                               repeatsByWeek,   repeatsByMonth,  repeatsByYear, noRepeats};
    // Guards the table lookup below against an index outside its eight entries. ICAL_NO_RECURRENCE
    // passes and yields a rule from noRepeats, so callers that want to refuse it must test for it
    // themselves.
    if (r.freq < ICAL_SECONDLY_RECURRENCE || r.freq > ICAL_NO_RECURRENCE)
        return nullptr;
    // The frequency is not assigned in this function, so it has to come from the chosen factory;
    // the fields set below then replace that factory's values.
    auto rule = kByFrequency[r.freq]();
    rule->interval = r.interval;
    // COUNT and UNTIL exclude each other in iCalendar, so at most one is taken over. A positive
    // count wins; with a count of 0 and a null end time neither is set.
    if (r.count > 0)
        rule->repeatCount = r.count;
    else if (!icaltime_is_null_time(r.until))
        rule->repeatUntilDate = ICDate::dateWithIcaltimetype(r.until);
    rule->dayWeekStarts = r.week_start;
    rule->repeatsOnSeconds = readList(r.by_second);
    rule->repeatsOnMinutes = readList(r.by_minute);
    rule->repeatsOnHours = readList(r.by_hour);
    // Libical packs the weekday and its ordinal into one number. They are split into two lists
    // that share an index: 19 gives weekday 3 (Tuesday) with ordinal 2, and -14 gives weekday 6
    // (Friday) with ordinal -1. Code that edits one list must edit the other.
    for (int day : readList(r.by_day)) {
        rule->repeatsOnWeekDays.push_back(icalrecurrencetype_day_day_of_week(short(day)));
        rule->nthOccurrences.push_back(icalrecurrencetype_day_position(short(day)));
    }
    rule->repeatsOnMonthDays = readList(r.by_month_day);
    rule->repeatsOnYearDays = readList(r.by_year_day);
    rule->repeatsOnWeekNumbers = readList(r.by_week_no);
    rule->repeatsOnMonths = readList(r.by_month);
    rule->repeatsOnSetPosition = readList(r.by_set_pos);
    return rule;
}

icalrecurrencetype ICRecurrenceRule::toIcalRecurrenceType() const
{
    icalrecurrencetype r;
    // The struct starts uninitialised. Clearing it puts the end marker into the BY arrays and
    // nulls the count and end time, so parts not set below count as absent.
    icalrecurrencetype_clear(&r);
    r.freq = icalrecurrencetype_frequency(frequency);
    r.interval = short(interval);
    r.week_start = icalrecurrencetype_weekday(dayWeekStarts);
    // Here the end date takes precedence over the count, the reverse of the reading side. It
    // matters only for a rule on which both were set by hand, since reading never sets both.
    if (repeatUntilDate)
        r.until = stripZone(repeatUntilDate->dateTime);
    else if (repeatCount > 0)
        r.count = repeatCount;
    writeList(r.by_second, repeatsOnSeconds, "BYSECOND");
    writeList(r.by_minute, repeatsOnMinutes, "BYMINUTE");
    writeList(r.by_hour, repeatsOnHours, "BYHOUR");
    writeList(r.by_day, repeatsOnNthWeekDays(), "BYDAY");
    writeList(r.by_month_day, repeatsOnMonthDays, "BYMONTHDAY");
    writeList(r.by_year_day, repeatsOnYearDays, "BYYEARDAY");
    writeList(r.by_week_no, repeatsOnWeekNumbers, "BYWEEKNO");
    writeList(r.by_month, repeatsOnMonths, "BYMONTH");
    writeList(r.by_set_pos, repeatsOnSetPosition, "BYSETPOS");
    return r;
}

// Rebuilds libical's packed BYDAY numbers from the two parallel lists, undoing the split made in
// ruleWithIcalRuleStruct.
std::vector<int> ICRecurrenceRule::repeatsOnNthWeekDays() const
{
    std::vector<int> days;
    for (size_t i = 0; i < repeatsOnWeekDays.size(); ++i) {
        const int weekday = repeatsOnWeekDays[i];
        // A missing ordinal counts as 0, meaning every such weekday, so a rule may fill
        // repeatsOnWeekDays alone.
        const int nth = i < nthOccurrences.size() ? nthOccurrences[i] : 0;
        // The sign applies to the whole packed number, not just to the ordinal. Second Tuesday: 3
        // + 8 * 2 = 19. Last Friday: -(6 - 8 * -1) = -14; plain addition would give -2, which
        // libical would read as a Monday.
        days.push_back(nth < 0 ? -(weekday - 8 * nth) : weekday + 8 * nth);
    }
    return days;
}

std::shared_ptr<ICRecurrenceRule> ICRecurrenceRule::ruleWithProperty(icalproperty* p)
{
    return p ? ruleWithIcalRuleStruct(icalproperty_get_rrule(p)) : nullptr;
}

QString ICRecurrenceRule::valueText() const
{
    const icalrecurrencetype r = toIcalRecurrenceType();
    // The _r variant hands over a buffer that belongs to this function, so it is copied into the
    // QString before being freed.
    char* s = icalrecurrencetype_as_string_r(const_cast<icalrecurrencetype*>(&r));
    QString out = QString::fromUtf8(s);
    icalmemory_free_buffer(s);
    return out;
}

std::shared_ptr<ICRecurrenceRule> ICRecurrenceRule::ruleWithValueText(const QString& text)
{
    // libical gives no frequency for text that does not parse.
    const icalrecurrencetype r = icalrecurrencetype_from_string(text.toUtf8().constData());
    // This test has to come before the conversion: ruleWithIcalRuleStruct accepts "no recurrence"
    // as a valid frequency and would turn unreadable text into a rule that never repeats.
    if (r.freq == ICAL_NO_RECURRENCE)
        return nullptr;
    return ruleWithIcalRuleStruct(r);
}

// Joins one rule per line, the form rulesWithValueText splits again. An RRULE value contains no
// line break itself, so the separator is unambiguous. Null entries are left out.
QString ICRecurrenceRule::valueTextOfRules(const std::vector<std::shared_ptr<ICRecurrenceRule>>& rules)
{
    QStringList lines;
    for (const auto& r : rules)
        if (r)
            lines << r->valueText();
    return lines.join(u'\n');
}

std::vector<std::shared_ptr<ICRecurrenceRule>> ICRecurrenceRule::rulesWithValueText(const QString& text)
{
    std::vector<std::shared_ptr<ICRecurrenceRule>> out;
    // Empty parts are skipped, so an empty text gives an empty list without a warning. A line that
    // fails to parse costs only that one rule; the others keep their order.
    for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts))
        if (auto rule = ruleWithValueText(line))
            out.push_back(std::move(rule));
        else
            qWarning("ICRecurrenceRule: a kept RRULE value no longer reads; left out");
    return out;
}

icalproperty* ICRecurrenceRule::newIcalproperty() const
{
    return icalproperty_new_rrule(toIcalRecurrenceType());
}

QByteArray ICRecurrenceRule::iCalStringAsChar() const
{
    // The whole RRULE property line.
    icalproperty* p = newIcalproperty();
    // Both the text buffer and the temporary property belong to this function, so both are
    // released once the bytes have been copied.
    char* s = icalproperty_as_ical_string_r(p);
    QByteArray out = icutil::copyText(s);
    icalmemory_free_buffer(s);
    icalproperty_free(p);
    return out;
}

namespace {
QVariantList toVariant(const std::vector<int>& v)
{
    QVariantList out;
    for (int i : v)
        out.append(i);
    return out;
}
// A variant that holds no list gives an empty vector, and an element that cannot be converted to a
// number becomes 0.
std::vector<int> fromVariant(const QVariant& v)
{
    std::vector<int> out;
    for (const QVariant& x : v.toList())
        out.push_back(x.toInt());
    return out;
}
} // namespace

// The keys are those archives already hold ("weekStart", "repeatsOnSetPositions"), and the BYDAY
// ordinals are kept: an archived rule comes back whole.
void ICRecurrenceRule::encodeWithCoder(ICCoder& c) const
{
    c.encodeInt(QStringLiteral("frequency"), frequency);
    c.encodeInt(QStringLiteral("interval"), interval);
    c.encodeObject(QStringLiteral("repeatUntilDate"), repeatUntilDate);
    c.encodeInt(QStringLiteral("repeatCount"), repeatCount);
    c.encodeInt(QStringLiteral("weekStart"), dayWeekStarts);
    c.encodeVariant(QStringLiteral("repeatsOnSeconds"), toVariant(repeatsOnSeconds));
    c.encodeVariant(QStringLiteral("repeatsOnMinutes"), toVariant(repeatsOnMinutes));
    c.encodeVariant(QStringLiteral("repeatsOnHours"), toVariant(repeatsOnHours));
    c.encodeVariant(QStringLiteral("repeatsOnWeekDays"), toVariant(repeatsOnWeekDays));
    c.encodeVariant(QStringLiteral("nthOccurrences"), toVariant(nthOccurrences));
    c.encodeVariant(QStringLiteral("repeatsOnMonthDays"), toVariant(repeatsOnMonthDays));
    c.encodeVariant(QStringLiteral("repeatsOnYearDays"), toVariant(repeatsOnYearDays));
    c.encodeVariant(QStringLiteral("repeatsOnWeekNumbers"), toVariant(repeatsOnWeekNumbers));
    c.encodeVariant(QStringLiteral("repeatsOnMonths"), toVariant(repeatsOnMonths));
    c.encodeVariant(QStringLiteral("repeatsOnSetPositions"), toVariant(repeatsOnSetPosition));
}

// Reads the keys that encodeWithCoder writes. The names differ from the fields in two places:
// dayWeekStarts is stored as "weekStart" and repeatsOnSetPosition as "repeatsOnSetPositions".
void ICRecurrenceRule::initWithCoder(const ICCoder& c)
{
    frequency = int(c.decodeInt(QStringLiteral("frequency")));
    interval = int(c.decodeInt(QStringLiteral("interval")));
    repeatUntilDate = c.decodeObject<ICDate>(QStringLiteral("repeatUntilDate"));
    repeatCount = int(c.decodeInt(QStringLiteral("repeatCount")));
    dayWeekStarts = int(c.decodeInt(QStringLiteral("weekStart")));
    repeatsOnSeconds = fromVariant(c.decodeVariant(QStringLiteral("repeatsOnSeconds")));
    repeatsOnMinutes = fromVariant(c.decodeVariant(QStringLiteral("repeatsOnMinutes")));
    repeatsOnHours = fromVariant(c.decodeVariant(QStringLiteral("repeatsOnHours")));
    repeatsOnWeekDays = fromVariant(c.decodeVariant(QStringLiteral("repeatsOnWeekDays")));
    nthOccurrences = fromVariant(c.decodeVariant(QStringLiteral("nthOccurrences")));
    repeatsOnMonthDays = fromVariant(c.decodeVariant(QStringLiteral("repeatsOnMonthDays")));
    repeatsOnYearDays = fromVariant(c.decodeVariant(QStringLiteral("repeatsOnYearDays")));
    repeatsOnWeekNumbers = fromVariant(c.decodeVariant(QStringLiteral("repeatsOnWeekNumbers")));
    repeatsOnMonths = fromVariant(c.decodeVariant(QStringLiteral("repeatsOnMonths")));
    repeatsOnSetPosition = fromVariant(c.decodeVariant(QStringLiteral("repeatsOnSetPositions")));
}

// ---- RDATE

ICList<ICRecurrenceDate> ICRecurrenceDate::recurrenceDatesWithProperty(icalproperty* p)
{
    // The result holds one entry at most. It stays empty for a null property, a property without a
    // value, or a value that is neither a date, a date-time nor a period.
    ICList<ICRecurrenceDate> out;
    icalvalue* v = p ? icalproperty_get_value(p) : nullptr;
    if (!v)
        return out;
    const icaldatetimeperiodtype dtp = icalproperty_get_rdate(p);
    auto rd = std::make_shared<ICRecurrenceDate>();
    rd->xParameter = icutil::firstXParameter(p);
    // Libical returns a time and a period side by side and leaves the unused one null, so a
    // non-null period shows which of the two was given.
    const bool isPeriod = !icalperiodtype_is_null_period(dtp.period);
    const icalvalue_kind kind = icalvalue_isa(v);
    if (isPeriod || kind == ICAL_PERIOD_VALUE) {
        rd->setPeriod(ICPeriodOfTime::periodWithIcalperiod(dtp.period));
    } else if (kind == ICAL_DATE_VALUE || kind == ICAL_DATETIME_VALUE || kind == ICAL_DATETIMEPERIOD_VALUE) {
        auto d = ICDate::dateWithIcaltimetype(dtp.time);
        if (icalparameter* tz = icalproperty_get_first_parameter(p, ICAL_TZID_PARAMETER)) {
            // The TZID text is kept so that a zone the system does not know is written back.
            d->setTimeZoneID(ICObject::charToString(icalparameter_get_tzid(tz)));
        }
        rd->setDate(d);
    } else {
        return out;
    }
    out.push_back(rd);
    return out;
}

icalproperty* ICRecurrenceDate::newIcalproperty() const
{
    // Both halves start null because libical decides from them what to write: a time that is not
    // null makes a date value, otherwise the period is used. Filling in both would lose the
    // period.
    icaldatetimeperiodtype dtp;
    dtp.period = icalperiodtype_null_period();
    dtp.time = icaltime_null_time();
    icalproperty* p = nullptr;
    // A date takes precedence over a period. A date object that is itself null produces no
    // property at all, and does not fall back to the period.
    if (date) {
        if (date->isNull())
            return nullptr;
        dtp.time = stripZone(date->dateTime);
        p = icalproperty_new_rdate(dtp);
        // Only a value with a time of day gets the date's parameters; RFC 5545 does not allow a
        // TZID on a plain DATE.
        if (!date->isDateOnly())
            date->addParametersToProperty(p);
    } else {
        if (timePeriod)
            dtp.period = timePeriod->period;
        p = icalproperty_new_rdate(dtp);
    }
    icutil::addXParameter(p, xParameter);
    return p;
}

QString ICRecurrenceDate::description() const
{
    if (date)
        return QStringLiteral("{%1: date=%2}").arg(className(), date->description());
    return QStringLiteral("{%1: period=%2}").arg(className(), timePeriod ? timePeriod->iCalString() : QString());
}

void ICRecurrenceDate::encodeWithCoder(ICCoder& c) const
{
    c.encodeObject(QStringLiteral("date"), date);
    c.encodeObject(QStringLiteral("period"), timePeriod);
    c.encodeObject(QStringLiteral("xParameter"), xParameter);
}

void ICRecurrenceDate::initWithCoder(const ICCoder& c)
{
    date = c.decodeObject<ICDate>(QStringLiteral("date"));
    timePeriod = c.decodeObject<ICPeriodOfTime>(QStringLiteral("period"));
    xParameter = c.decodeObject<ICXParameter>(QStringLiteral("xParameter"));
}

// ---- DURATION

std::shared_ptr<ICDuration> ICDuration::durationWithWeeks(unsigned weeks, unsigned days, unsigned hours, unsigned minutes,
                                                          unsigned seconds)
{
    // Starting from the null duration leaves the sign flag at 0, and the arguments are unsigned,
    // so this factory makes only non-negative durations.
    icaldurationtype d = icaldurationtype_null_duration();
    d.weeks = weeks;
    d.days = days;
    d.hours = hours;
    d.minutes = minutes;
    d.seconds = seconds;
    return durationWithDurationStruct(d);
}

std::shared_ptr<ICDuration> ICDuration::durationWithDurationStruct(const icaldurationtype& d)
{
    return std::make_shared<ICDuration>(ICDurationValue::durationFromDurationValue(d));
}

std::shared_ptr<ICDuration> ICDuration::durationWithProperty(icalproperty* p)
{
    // A null property yields a wrapper around a zero duration, not a null pointer.
    return durationWithDurationStruct(p ? icalproperty_get_duration(p) : icaldurationtype_null_duration());
}

icalproperty* ICDuration::newIcalproperty() const
{
    icaldurationtype d = value ? value->duration : icaldurationtype_null_duration();
    // Reduces the sign flag to 0 or 1, so that a negative duration is written the same way
    // whatever non-zero number marks it. The change is made on a local copy and the stored value
    // keeps its flag.
    if (d.is_neg != 0)
        d.is_neg = 1;
    icalproperty* p = icalproperty_new_duration(d);
    icutil::addXParameter(p, xParameter);
    return p;
}

// ---- RECURRENCE-ID

std::shared_ptr<ICRecurrenceID> ICRecurrenceID::recurrenceIDWithProperty(icalproperty* p)
{
    auto r = std::make_shared<ICRecurrenceID>(ICDate::dateWithRecurrenceIDProperty(p));
    // Libical keeps the position of this walk inside the property itself, so code in the loop must
    // not start a second parameter walk on p.
    for (icalparameter* param = icalproperty_get_first_parameter(p, ICAL_ANY_PARAMETER); param;
         param = icalproperty_get_next_parameter(p, ICAL_ANY_PARAMETER)) {
        switch (icalparameter_isa(param)) {
        case ICAL_X_PARAMETER: r->xParameters.push_back(ICXParameter::parameterWithIcalparameter(param)); break;
        // The date above was built from the whole property, not from its bare value, so TZID is
        // passed over here without being logged as unknown.
        case ICAL_TZID_PARAMETER: break;
        case ICAL_RANGE_PARAMETER: r->range = icalparameter_get_range(param); break;
        default: qInfo("ICRecurrenceID: unknown parameter type found: %s", qPrintable(icutil::parameterKindName(param)));
        }
    }
    return r;
}

icalproperty* ICRecurrenceID::newIcalproperty() const
{
    if (!date || date->isNull())
        return nullptr;
    icalproperty* p = icalproperty_new_recurrenceid(stripZone(date->dateTime));
    if (!p)
        return nullptr;
    const QString tzid = date ? date->tzidForWriting() : QString();
    // The test is for a null string, so only a null text leaves the parameter out. It is needed
    // because stripZone has already removed a named zone from the value.
    if (!tzid.isNull())
        icalproperty_add_parameter(p, icalparameter_new_tzid(tzid.toUtf8().constData()));
    // RANGE is written only for a constant that names an actual range; 0 and libical's X and NONE
    // placeholders leave the parameter out.
    if (range != 0 && range != ICAL_RANGE_NONE && range != ICAL_RANGE_X)
        icalproperty_add_parameter(p, icalparameter_new_range(icalparameter_range(range)));
    icutil::addXParameters(p, xParameters);
    return p;
}

void ICRecurrenceID::encodeWithCoder(ICCoder& c) const
{
    c.encodeObject(QStringLiteral("date"), date);
    c.encodeInt(QStringLiteral("range"), range);
    c.encodeObjects(QStringLiteral("xParameters"), xParameters);
}

void ICRecurrenceID::initWithCoder(const ICCoder& c)
{
    date = c.decodeObject<ICDate>(QStringLiteral("date"));
    range = int(c.decodeInt(QStringLiteral("range")));
    xParameters = c.decodeObjects<ICXParameter>(QStringLiteral("xParameters"));
}

// ---- EXDATE

std::shared_ptr<ICTimeZoneParameter> ICTimeZoneParameter::timeZoneParameterFromParameter(icalparameter* p)
{
    return std::make_shared<ICTimeZoneParameter>(charToString(icalparameter_get_tzid(p)));
}

icalparameter* ICTimeZoneParameter::newIcalparameter() const
{
    return icalparameter_new_tzid(timeZoneName.toUtf8().constData());
}

// Returns a list with one entry at most, and an empty one for a null property or one without a
// value.
ICList<ICExceptionDate> ICExceptionDate::exceptionDatesWithProperty(icalproperty* p)
{
    ICList<ICExceptionDate> out;
    if (!p || !icalproperty_get_value(p))
        return out;
    auto ex = std::make_shared<ICExceptionDate>(ICDate::dateWithIcaltimetype(icalproperty_get_exdate(p)));
    for (icalparameter* param = icalproperty_get_first_parameter(p, ICAL_ANY_PARAMETER); param;
         param = icalproperty_get_next_parameter(p, ICAL_ANY_PARAMETER)) {
        switch (icalparameter_isa(param)) {
        case ICAL_X_PARAMETER: ex->xParameters.push_back(ICXParameter::parameterWithIcalparameter(param)); break;
        case ICAL_TZID_PARAMETER:
            // The zone name is kept twice: in the parameter object, which is what gets written
            // back, and on the date, which was read from the bare value and would otherwise not
            // know its zone.
            ex->timeZone = ICTimeZoneParameter::timeZoneParameterFromParameter(param);
            ex->date->setTimeZoneID(ex->timeZone->timeZoneName);
            break;
        default: qInfo("ICExceptionDate: unknown parameter type found: %s", qPrintable(icutil::parameterKindName(param)));
        }
    }
    out.push_back(ex);
    return out;
}

icalproperty* ICExceptionDate::newIcalproperty() const
{
    if (!date || date->isNull())
        return nullptr;
    icalproperty* p = icalproperty_new_exdate(stripZone(date->dateTime));
    if (!p)
        return nullptr;
    // The TZID written comes from timeZone and not from the date, so a change of zone has to be
    // made in both places.
    if (timeZone)
        ical::addParameter(p, timeZone->newIcalparameter());
    icutil::addXParameters(p, xParameters);
    return p;
}

void ICExceptionDate::encodeWithCoder(ICCoder& c) const
{
    c.encodeObject(QStringLiteral("date"), date);
    c.encodeObject(QStringLiteral("timeZone"), timeZone);
    c.encodeObjects(QStringLiteral("xParameters"), xParameters);
}

void ICExceptionDate::initWithCoder(const ICCoder& c)
{
    date = c.decodeObject<ICDate>(QStringLiteral("date"));
    timeZone = c.decodeObject<ICTimeZoneParameter>(QStringLiteral("timeZone"));
    xParameters = c.decodeObjects<ICXParameter>(QStringLiteral("xParameters"));
}

// ---- EXRULE

std::shared_ptr<ICExceptionRule> ICExceptionRule::exceptionRuleWithProperty(icalproperty* p)
{
    auto r = std::make_shared<ICExceptionRule>();
    // The rule is null when the frequency lies outside libical's range; the wrapper is still
    // returned and its parameters are still read.
    r->recurrenceRule = ICRecurrenceRule::ruleWithIcalRuleStruct(icalproperty_get_exrule(p));
    for (icalparameter* param = icalproperty_get_first_parameter(p, ICAL_ANY_PARAMETER); param;
         param = icalproperty_get_next_parameter(p, ICAL_ANY_PARAMETER)) {
        // There is room for a single extension parameter, so with several the last one read is
        // kept.
        if (icalparameter_isa(param) == ICAL_X_PARAMETER)
            r->xParameter = ICXParameter::parameterWithIcalparameter(param);
        else
            qInfo("ICExceptionRule: unknown parameter type found: %s", qPrintable(icutil::parameterKindName(param)));
    }
    return r;
}

icalproperty* ICExceptionRule::newIcalproperty() const
{
    icalrecurrencetype r;
    if (recurrenceRule) {
        r = recurrenceRule->toIcalRecurrenceType();
    } else {
        // Without a rule the struct must still be cleared, as it would otherwise be passed on
        // uninitialised; the property then carries a rule with no recurrence.
        icalrecurrencetype_clear(&r);
    }
    icalproperty* p = icalproperty_new_exrule(r);
    icutil::addXParameter(p, xParameter);
    return p;
}

void ICExceptionRule::encodeWithCoder(ICCoder& c) const
{
    c.encodeObject(QStringLiteral("recurrenceRule"), recurrenceRule);
    c.encodeObject(QStringLiteral("xParameter"), xParameter);
}

void ICExceptionRule::initWithCoder(const ICCoder& c)
{
    recurrenceRule = c.decodeObject<ICRecurrenceRule>(QStringLiteral("recurrenceRule"));
    xParameter = c.decodeObject<ICXParameter>(QStringLiteral("xParameter"));
}

std::optional<ICList<ICProperty>> icproperty::propertiesWithStrings(const QStringList& lines)
{
    // The lines are wrapped in a calendar because libical parses loose properties only as part of
    // a component.
    QByteArray text = "BEGIN:VCALENDAR\r\n";
    for (const QString& line : lines)
        text += line.toUtf8() + "\r\n";
    text += "END:VCALENDAR\r\n";
    ical::ComponentPtr cal(icalparser_parse_string(text.constData()));
    // Libical records a line it cannot parse as an error inside the tree instead of failing, so
    // the errors are counted too. One bad line rejects the whole set, and nullopt tells that apart
    // from an empty list.
    if (!cal || icalcomponent_count_errors(cal.get()) > 0)
        return std::nullopt;
    ICList<ICProperty> out;
    // Only EXDATE and RRULE are collected; other properties that parse are passed over silently.
    // Given "RRULE:FREQ=DAILY" and "SUMMARY:x", the result holds just the rule. The parsed tree is
    // freed on return, so the list holds wrappers and not libical's pointers.
    for (icalproperty* p : icutil::propertiesOf(cal.get())) {
        if (icalproperty_isa(p) == ICAL_EXDATE_PROPERTY) {
            for (auto& e : ICExceptionDate::exceptionDatesWithProperty(p))
                out.push_back(e);
        } else if (icalproperty_isa(p) == ICAL_RRULE_PROPERTY) {
            if (auto r = ICRecurrenceRule::ruleWithProperty(p))
                out.push_back(r);
        }
    }
    return out;
}
