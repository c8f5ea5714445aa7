/*
 * Wraps libical's duration and period structs in value objects that can be built, edited, printed
 * as iCalendar text and archived through a coder. Each object keeps its struct by value, and its
 * methods work directly on that struct. A period's end and duration are alternatives: setting one
 * clears the other, and the one left decides what libical prints. Archiving relies on fixed keys,
 * so the encode and init methods of a class have to change together.
 */
#include "icalendar/ICValues.h"

std::shared_ptr<ICDurationValue> ICDurationValue::durationFromDurationValue(const icaldurationtype& d)
{
    return std::make_shared<ICDurationValue>(d);
}

std::shared_ptr<ICDurationValue> ICDurationValue::durationFromInt(int seconds)
{
    return std::make_shared<ICDurationValue>(icaldurationtype_from_int(seconds));
}

bool ICDurationValue::isZero() const
{
    const auto& d = duration;
    // The sign flag is ignored, so is_neg with five zero parts still counts as zero, and
    // isNegative() returns false for it.
    return d.weeks == 0 && d.days == 0 && d.hours == 0 && d.minutes == 0 && d.seconds == 0;
}

bool ICDurationValue::isNegative() const
{
    return !isZero() && duration.is_neg != 0;
}
unsigned ICDurationValue::weeks() const { return duration.weeks; }
unsigned ICDurationValue::days() const { return duration.days; }
unsigned ICDurationValue::hours() const { return duration.hours; }
unsigned ICDurationValue::minutes() const { return duration.minutes; }
unsigned ICDurationValue::seconds() const { return duration.seconds; }

// Sets one part, with a result that depends on the current value. On a zero duration, setHours(36)
// becomes 129600 seconds, which libical splits into 1 day and 12 hours, and any leftover sign flag
// is dropped. On a non-zero duration only the named field changes, without carrying:
// setMinutes(90) after that stores 90 minutes. The order of setter calls therefore matters.
void ICDurationValue::setPart(unsigned int icaldurationtype::*field, unsigned v, int unitSeconds)
{
    if (isZero()) {
        // A zero duration is rebuilt the way libical splits an amount of seconds.
        duration = icaldurationtype_from_int(int(v) * unitSeconds);
        return;
    }
    duration.*field = v;
}

void ICDurationValue::setWeeks(unsigned v) { setPart(&icaldurationtype::weeks, v, 604800); }
void ICDurationValue::setDays(unsigned v) { setPart(&icaldurationtype::days, v, 86400); }
void ICDurationValue::setHours(unsigned v) { setPart(&icaldurationtype::hours, v, 3600); }
void ICDurationValue::setMinutes(unsigned v) { setPart(&icaldurationtype::minutes, v, 60); }
void ICDurationValue::setSeconds(unsigned v) { setPart(&icaldurationtype::seconds, v, 1); }

int ICDurationValue::totalSeconds() const
{
    const auto& d = duration;
    // One day and two hours give 86400 + 7200 = 93600, returned as -93600 when the sign flag is 1.
    const qint64 total = qint64(d.seconds) + 60ll * d.minutes + 3600ll * d.hours + 86400ll * d.days + 604800ll * d.weeks;
    const int t = int(total);
    return d.is_neg == 1 ? -t : t;
}

QByteArray ICDurationValue::iCalStringAsChar() const
{
    // The _r variant returns a buffer the caller owns, so it is freed here once its text is in the
    // QByteArray.
    char* s = icaldurationtype_as_ical_string_r(duration);
    QByteArray out = icutil::copyText(s);
    icalmemory_free_buffer(s);
    return out;
}

void ICDurationValue::encodeWithCoder(ICCoder& c) const
{
    // initWithCoder() reads these six values by position, days before weeks.
    c.encodeVariant(QStringLiteral("duration"), QVariantList{duration.is_neg, duration.days, duration.weeks,
                                                             duration.hours, duration.minutes, duration.seconds});
}

void ICDurationValue::initWithCoder(const ICCoder& c)
{
    duration = icaldurationtype_null_duration();
    const QVariantList parts = c.decodeVariant(QStringLiteral("duration")).toList();
    // A missing or differently sized list leaves the null duration set above.
    if (parts.size() == 6) {
        duration.is_neg = parts[0].toInt();
        duration.days = parts[1].toUInt();
        duration.weeks = parts[2].toUInt();
        duration.hours = parts[3].toUInt();
        duration.minutes = parts[4].toUInt();
        duration.seconds = parts[5].toUInt();
    }
}

std::shared_ptr<ICPeriodOfTime> ICPeriodOfTime::periodWithIcalperiod(const icalperiodtype& p)
{
    return std::make_shared<ICPeriodOfTime>(p);
}

std::shared_ptr<ICPeriodOfTime> ICPeriodOfTime::periodWithUTF8String(const char* text)
{
    return std::make_shared<ICPeriodOfTime>(text ? icalperiodtype_from_string(text) : icalperiodtype_null_period());
}

std::shared_ptr<ICPeriodOfTime> ICPeriodOfTime::periodWithString(const QString& text)
{
    // The temporary UTF-8 array lives until the call returns, long enough for parsing.
    return periodWithUTF8String(text.toUtf8().constData());
}

ICDatePtr ICPeriodOfTime::startTime() const { return ICDate::dateWithIcaltimetype(period.start); }
ICDatePtr ICPeriodOfTime::endTime() const { return ICDate::dateWithIcaltimetype(period.end); }
// Returns a separate object; edits to it reach the period only through setDuration().
ICDurationValuePtr ICPeriodOfTime::duration() const { return ICDurationValue::durationFromDurationValue(period.duration); }

namespace {
icaltimetype allZeroTime()
{
    icaltimetype t = icaltime_null_time();
    return t;
}
} // namespace

void ICPeriodOfTime::setStartTime(const ICDatePtr& d)
{
    period.start = d ? d->dateTime : allZeroTime();
}

void ICPeriodOfTime::setEndTime(const ICDatePtr& d)
{
    // A null date clears the end, and the duration is still reset below.
    period.end = d ? d->dateTime : allZeroTime();
    period.duration = icaldurationtype_null_duration();
}

void ICPeriodOfTime::setDuration(const ICDurationValuePtr& d)
{
    period.duration = d ? d->duration : icaldurationtype_null_duration();
    // All zero, so libical writes the duration: its "null date" would be written as an end.
    period.end = icaltime_null_time();
}

QByteArray ICPeriodOfTime::iCalStringAsChar() const
{
    char* s = icalperiodtype_as_ical_string_r(period);
    QByteArray out = icutil::copyText(s);
    icalmemory_free_buffer(s);
    return out;
}

void ICPeriodOfTime::encodeWithCoder(ICCoder& c) const
{
    c.encodeObject(QStringLiteral("startTime"), startTime());
    c.encodeObject(QStringLiteral("endTime"), endTime());
    c.encodeObject(QStringLiteral("duration"), duration());
}

void ICPeriodOfTime::initWithCoder(const ICCoder& c)
{
    period = icalperiodtype_null_period();
    auto s = c.decodeObject<ICDate>(QStringLiteral("startTime"));
    auto e = c.decodeObject<ICDate>(QStringLiteral("endTime"));
    auto d = c.decodeObject<ICDurationValue>(QStringLiteral("duration"));
    // Fields are assigned directly because setDuration() would wipe the end just restored.
    period.start = s ? s->dateTime : allZeroTime();
    period.end = e ? e->dateTime : allZeroTime();
    period.duration = d ? d->duration : icaldurationtype_null_duration();
}
