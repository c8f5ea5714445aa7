#pragma once
// Finds the dates, times and time ranges of an English text, in text order. This is what the
// rewriting steps prepare the text for: it reads their output ("Dec 15, 2026", "Dec 15, 2026
// 03:00PM", "7 o'clock", "7 pm") as well as typed forms:
//   relative days (today, tomorrow, yesterday), weekdays with or without next/this/last ("wed"
//   only before a time or at the end), month-name dates (Jan 5, January 5th 2027, 5 Jan), days
//   of the month (the 23rd), numeric dates (3/05, 3/05/2027), ISO dates (2026-12-25), times (7pm,
//   10:30 am, 14:00, 9 o'clock, noon, midnight, a lone hour after "at"), a date with a time in
//   either order (also "Dec 22 from 9am"), time ranges (3pm-5pm, 7-9pm, 8am until 6) and day
//   ranges (Jan 5-7), day.month.year dates (15.01.2027), "half past 3" and "quarter to 5", a part
//   of the day after a day or alone ("tomorrow evening", "tonight", "this morning"; morning 9:00,
//   afternoon 15:00, evening 19:00, night 20:00, and an hour without am/pm after it takes its
//   half), "this weekend" (the coming Saturday, today on a weekend day), "next week" (its
//   Monday), "the end of the month" or year, and weekday abbreviations where nothing else is
//   meant: first in the text, before a time, or in a range with another weekday ("Mon-Tue").
// A part of the day or a preference for one (`DayHalf`) decides an hour written without am/pm.
// A match takes in a leading "at", "on" or "from", a "by" before "the end of", or a "for" before
// a day (the grammars read the date without it), and a whole range. A weekday right after another day's match counts from that day. Dates are worked out in the display zone from the given "now"; a day without a
// time comes back at 12:00, and the match says whether a time was written.
#include "language/NLRegex.h"
#include "platform/time/TimeValue.h"

#include <QString>
#include <optional>
#include <vector>

struct NLDetectedDate {
    NLRange range;                 // the whole match, the absorbed leading word included
    qsizetype timeTextLength = 0;  // the match without that word
    std::optional<platform::TimeValue> date;
    double duration = 0;           // seconds; not 0 only for a range
    bool hasTime = false;
    bool dayWritten = false;       // a day is part of the text, not only a time
};

// Which half of the day an hour without am/pm falls in when the text says nothing of it.
enum class NLDayHalf { ByHour, Morning, Afternoon };

class NLDateDetector {
public:
    explicit NLDateDetector(platform::TimeValue now, NLDayHalf half = NLDayHalf::ByHour);
    std::vector<NLDetectedDate> matches(const QString& s, qsizetype start = 0, qsizetype length = -1) const;

private:
    platform::TimeValue m_now;
    NLDayHalf m_half;
};
