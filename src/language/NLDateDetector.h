#pragma once
// Finds the dates, times and time ranges of an English text, in text order. This is what the
// rewriting steps prepare the text for: it reads their output ("Dec 15, 2026", "Dec 15, 2026
// 03:00PM", "7 o'clock", "7 pm") as well as typed forms:
//   relative days (today, tomorrow, yesterday), weekdays with or without next/this/last ("wed"
//   only before a time or at the end), month-name dates (Jan 5, January 5th 2027, 5 Jan), days
//   of the month (the 23rd), numeric dates (3/05, 3/05/2027), ISO dates (2026-12-25), times (7pm,
//   10:30 am, 14:00, 9 o'clock, noon, midnight, a lone hour after "at"), a date with a time in
//   either order (also "Dec 22 from 9am"), time ranges (3pm-5pm, 7-9pm, 8am until 6) and day
//   ranges (Jan 5-7).
// A match takes in a leading "at", "on" or "from" (the grammars read the date without it) and a
// whole range. A weekday right after another day's match counts from that day. Dates are worked out in the display zone from the given "now"; a day without a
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
};

class NLDateDetector {
public:
    explicit NLDateDetector(platform::TimeValue now);
    std::vector<NLDetectedDate> matches(const QString& s, qsizetype start = 0, qsizetype length = -1) const;

private:
    platform::TimeValue m_now;
};
