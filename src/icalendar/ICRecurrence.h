#pragma once
// Recurrence rules, recurrence and exception dates, recurrence ids and durations.
#include "icalendar/ICDate.h"
#include "icalendar/ICValues.h"

#include <QStringList>

#include <optional>

class ICRecurrenceRule : public ICProperty {
    IC_CLASS(ICRecurrenceRule)
public:
    ICRecurrenceRule() = default;
    // libical frequency values: 0 secondly ... 3 daily, 4 weekly, 5 monthly, 6 yearly, 7 none.
    explicit ICRecurrenceRule(int freq) : frequency(freq) {}
    static std::shared_ptr<ICRecurrenceRule> initWithFrequency(int freq) { return std::make_shared<ICRecurrenceRule>(freq); }
    static std::shared_ptr<ICRecurrenceRule> repeatsBySecond() { return initWithFrequency(ICAL_SECONDLY_RECURRENCE); }
    static std::shared_ptr<ICRecurrenceRule> repeatsByMinute() { return initWithFrequency(ICAL_MINUTELY_RECURRENCE); }
    static std::shared_ptr<ICRecurrenceRule> repeatsByHour() { return initWithFrequency(ICAL_HOURLY_RECURRENCE); }
    // Daily: the weekdays narrow a daily rule.
    static std::shared_ptr<ICRecurrenceRule> repeatsByWeekDays() { return initWithFrequency(ICAL_DAILY_RECURRENCE); }
    static std::shared_ptr<ICRecurrenceRule> repeatsByWeek() { return initWithFrequency(ICAL_WEEKLY_RECURRENCE); }
    static std::shared_ptr<ICRecurrenceRule> repeatsByMonth() { return initWithFrequency(ICAL_MONTHLY_RECURRENCE); }
    static std::shared_ptr<ICRecurrenceRule> repeatsByYear() { return initWithFrequency(ICAL_YEARLY_RECURRENCE); }
    static std::shared_ptr<ICRecurrenceRule> noRepeats() { return initWithFrequency(ICAL_NO_RECURRENCE); }
    // Every BY list up to libical's capacities, each ending at libical's end marker.
    static std::shared_ptr<ICRecurrenceRule> ruleWithIcalRuleStruct(const icalrecurrencetype& r);
    static std::shared_ptr<ICRecurrenceRule> ruleWithProperty(icalproperty* p);
    // The RRULE value ("FREQ=YEARLY;BYYEARDAY=100") and back; null for text that is no rule.
    QString valueText() const;
    static std::shared_ptr<ICRecurrenceRule> ruleWithValueText(const QString& text);
    // Several rules' values, one a line, and back (lines that are no rule are left out, logged).
    static QString valueTextOfRules(const std::vector<std::shared_ptr<ICRecurrenceRule>>& rules);
    static std::vector<std::shared_ptr<ICRecurrenceRule>> rulesWithValueText(const QString& text);
    icalrecurrencetype toIcalRecurrenceType() const;
    void setRepeatUntilDate(const ICDatePtr& d) { repeatUntilDate = d; }
    void setRepeatCount(int c) { repeatCount = c; }
    void setInterval(int i) { interval = i; }
    void setRepeatsOnWeekDays(const std::vector<int>& v) { repeatsOnWeekDays = v; }
    void setRepeatsOnMonthDays(const std::vector<int>& v) { repeatsOnMonthDays = v; }
    // BYDAY as libical packs it: weekday + 8 x ordinal, negated for an ordinal from the end.
    std::vector<int> repeatsOnNthWeekDays() const;

    icalproperty* newIcalproperty() const override;
    QByteArray iCalStringAsChar() const override;
    void encodeWithCoder(ICCoder& c) const override;
    void initWithCoder(const ICCoder& c) override;

    int frequency = ICAL_NO_RECURRENCE;
    int interval = 1;
    ICDatePtr repeatUntilDate;
    int repeatCount = 0;
    int dayWeekStarts = ICAL_NO_WEEKDAY;
    std::vector<int> repeatsOnSeconds;
    std::vector<int> repeatsOnMinutes;
    std::vector<int> repeatsOnHours;
    // 1 Sunday ... 7 Saturday, with the ordinal of each in nthOccurrences (0 for none).
    std::vector<int> repeatsOnWeekDays;
    std::vector<int> nthOccurrences;
    std::vector<int> repeatsOnMonthDays;
    std::vector<int> repeatsOnYearDays;
    std::vector<int> repeatsOnWeekNumbers;
    std::vector<int> repeatsOnMonths;
    std::vector<int> repeatsOnSetPosition;
};

using ICRecurrenceRulePtr = std::shared_ptr<ICRecurrenceRule>;

class ICRecurrenceDate : public ICProperty {
    IC_CLASS(ICRecurrenceDate)
public:
    void setDate(const ICDatePtr& d)
    {
        date = d;
        timePeriod.reset();
    }
    void setPeriod(const ICPeriodOfTimePtr& p)
    {
        timePeriod = p;
        date.reset();
    }
    void setTimePeriod(const ICPeriodOfTimePtr& p) { timePeriod = p; }
    // libical delivers each value of an RDATE line as a property of its own: one date or period.
    static ICList<ICRecurrenceDate> recurrenceDatesWithProperty(icalproperty* p);
    icalproperty* newIcalproperty() const override;
    QString description() const;
    void encodeWithCoder(ICCoder& c) const override;
    void initWithCoder(const ICCoder& c) override;

    ICDatePtr date;
    ICPeriodOfTimePtr timePeriod;
    std::shared_ptr<ICXParameter> xParameter;
};

class ICDuration : public ICProperty {
    IC_CLASS(ICDuration)
public:
    ICDuration() = default;
    explicit ICDuration(const ICDurationValuePtr& v) : value(v) {}
    static std::shared_ptr<ICDuration> durationWithDurationValue(const ICDurationValuePtr& v) { return std::make_shared<ICDuration>(v); }
    // Exactly those counts: nothing carries over between units.
    static std::shared_ptr<ICDuration> durationWithWeeks(unsigned weeks, unsigned days, unsigned hours, unsigned minutes, unsigned seconds);
    static std::shared_ptr<ICDuration> durationWithSeconds(unsigned seconds) { return durationWithWeeks(0, 0, 0, 0, seconds); }
    static std::shared_ptr<ICDuration> durationWithDurationStruct(const icaldurationtype& d);
    static std::shared_ptr<ICDuration> durationWithProperty(icalproperty* p);
    int valueAsSeconds() const { return value ? value->totalSeconds() : 0; }
    icalproperty* newIcalproperty() const override;

    ICDurationValuePtr value;
    std::shared_ptr<ICXParameter> xParameter;
};

using ICDurationPtr = std::shared_ptr<ICDuration>;

class ICRecurrenceID : public ICProperty {
    IC_CLASS(ICRecurrenceID)
public:
    ICRecurrenceID() = default;
    explicit ICRecurrenceID(const ICDatePtr& d) : date(d) {}
    static std::shared_ptr<ICRecurrenceID> initWithDate(const ICDatePtr& d) { return std::make_shared<ICRecurrenceID>(d); }
    // The TZID resolves against the zone database and the Windows zone table only.
    static std::shared_ptr<ICRecurrenceID> recurrenceIDWithProperty(icalproperty* p);
    icalproperty* newIcalproperty() const override;
    void encodeWithCoder(ICCoder& c) const override;
    void initWithCoder(const ICCoder& c) override;

    ICDatePtr date;
    int range = 0;
    ICXParameterList xParameters;
};

class ICTimeZoneParameter : public ICObject {
    IC_CLASS(ICTimeZoneParameter)
public:
    ICTimeZoneParameter() = default;
    explicit ICTimeZoneParameter(const QString& n) : timeZoneName(n) {}
    static std::shared_ptr<ICTimeZoneParameter> timeZoneParameterFromParameter(icalparameter* p);
    icalparameter* newIcalparameter() const;
    void encodeWithCoder(ICCoder& c) const override { c.encodeString(QStringLiteral("timeZoneName"), timeZoneName); }
    void initWithCoder(const ICCoder& c) override { timeZoneName = c.decodeString(QStringLiteral("timeZoneName")); }
    QString timeZoneName;
};

class ICExceptionDate : public ICProperty {
    IC_CLASS(ICExceptionDate)
public:
    ICExceptionDate() = default;
    explicit ICExceptionDate(const ICDatePtr& d) : date(d) {}
    static std::shared_ptr<ICExceptionDate> exceptionDateWithDate(const ICDatePtr& d) { return std::make_shared<ICExceptionDate>(d); }
    // One exception date per value (libical splits a line of several values into properties).
    static ICList<ICExceptionDate> exceptionDatesWithProperty(icalproperty* p);
    icalproperty* newIcalproperty() const override;
    void encodeWithCoder(ICCoder& c) const override;
    void initWithCoder(const ICCoder& c) override;

    ICDatePtr date;
    std::shared_ptr<ICTimeZoneParameter> timeZone;
    ICXParameterList xParameters;
};

class ICExceptionRule : public ICProperty {
    IC_CLASS(ICExceptionRule)
public:
    static std::shared_ptr<ICExceptionRule> exceptionRuleWithProperty(icalproperty* p);
    icalproperty* newIcalproperty() const override;
    void encodeWithCoder(ICCoder& c) const override;
    void initWithCoder(const ICCoder& c) override;

    ICRecurrenceRulePtr recurrenceRule;
    std::shared_ptr<ICXParameter> xParameter;
};

namespace icproperty {
// ICProperty::propertiesWithStrings: RRULE and EXDATE lines (as the services send them) read as
// recurrence rules and exception dates, in order. Null when the text does not parse cleanly.
std::optional<ICList<ICProperty>> propertiesWithStrings(const QStringList& lines);
} // namespace icproperty
