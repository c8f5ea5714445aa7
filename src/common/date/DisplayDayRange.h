#pragma once
// The display day holding a time, kept per thread: what placing many items of one day asks.
#include "platform/time/TimeValue.h"

// The display day holding t as [start, next day's start). The last range is kept per thread, so a
// run of times on one day (a sorted fetch) needs no zone look-up. Far or invalid times give an
// empty range, which holds nothing.
struct DisplayDayRange {
    platform::TimeValue start = 0;
    platform::TimeValue next = 0;
    bool contains(platform::TimeValue t) const { return t >= start && t < next; }
};
DisplayDayRange displayDayRangeForTime(platform::TimeValue t);
