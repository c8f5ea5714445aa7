/*
 * Wraps libical's duration and period structs as model objects that can be written as iCalendar
 * text and coded through ICCoder. Both hold the plain libical struct by value, so constructors and
 * factories take a struct in and accessors hand out a const reference to the member. A
 * default-constructed object starts from libical's null value. The period exchanges its start and
 * end as ICDate objects and its length as an ICDurationValue.
 */
#pragma once
// Duration and period values.
#include "icalendar/ICDate.h"

class ICDurationValue : public ICObject {
    IC_CLASS(ICDurationValue)
public:
    ICDurationValue() : duration(icaldurationtype_null_duration()) {}
    explicit ICDurationValue(const icaldurationtype& d) : duration(d) {}

    static std::shared_ptr<ICDurationValue> durationFromDurationValue(const icaldurationtype& d);
    // libical's split of signed seconds: whole weeks only as weeks, else days to seconds.
    static std::shared_ptr<ICDurationValue> durationFromInt(int seconds);

    const icaldurationtype& icalduration() const { return duration; }
    void setDuration(const icaldurationtype& d) { duration = d; }

    bool isNegative() const;
    unsigned weeks() const;
    unsigned days() const;
    unsigned hours() const;
    unsigned minutes() const;
    unsigned seconds() const;
    void setWeeks(unsigned v);
    void setDays(unsigned v);
    void setHours(unsigned v);
    void setMinutes(unsigned v);
    void setSeconds(unsigned v);

    int totalSeconds() const;
    // libical marks a duration it could not parse with is_neg -1; 0 and 1 are the real signs, so a
    // zero duration still counts as valid.
    bool isValid() const { return duration.is_neg != -1; }

    QByteArray iCalStringAsChar() const override;

    void encodeWithCoder(ICCoder& c) const override;
    void initWithCoder(const ICCoder& c) override;

    // The sign lives in is_neg and the parts are unsigned: minus 90 minutes is is_neg 1, hours 1,
    // minutes 30.
    icaldurationtype duration;

private:
    bool isZero() const;
    // The pointer to member picks which unsigned part of the struct to set.
    void setPart(unsigned int icaldurationtype::*field, unsigned v, int unitSeconds);
};

using ICDurationValuePtr = std::shared_ptr<ICDurationValue>;

class ICPeriodOfTime : public ICObject {
    IC_CLASS(ICPeriodOfTime)
public:
    ICPeriodOfTime() : period(icalperiodtype_null_period()) {}
    explicit ICPeriodOfTime(const icalperiodtype& p) : period(p) {}

    static std::shared_ptr<ICPeriodOfTime> periodWithIcalperiod(const icalperiodtype& p);
    static std::shared_ptr<ICPeriodOfTime> periodWithUTF8String(const char* text);
    static std::shared_ptr<ICPeriodOfTime> periodWithString(const QString& text);
    const icalperiodtype& toIcalperiodtype() const { return period; }

    ICDatePtr startTime() const;
    ICDatePtr endTime() const;
    ICDurationValuePtr duration() const;
    void setStartTime(const ICDatePtr& d);
    void setEndTime(const ICDatePtr& d);
    void setDuration(const ICDurationValuePtr& d);

    QByteArray iCalStringAsChar() const override;
    QString icalString() const { return iCalString(); }

    void encodeWithCoder(ICCoder& c) const override;
    void initWithCoder(const ICCoder& c) override;

    icalperiodtype period;
};

using ICPeriodOfTimePtr = std::shared_ptr<ICPeriodOfTime>;
