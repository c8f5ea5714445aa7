#pragma once
// The calendar every date computation reads fields through: one per thread, in the process
// default zone (the display zone), replaced when that zone changes. Never shared between threads.
#include <memory>

#include <unicode/calendar.h>
#include <unicode/timezone.h>

namespace CalendarCache {

icu::Calendar& halvard_currentCalendarCache();

// A calendar that is either the thread's cached one or a copy owned by this handle.
class CalendarRef {
public:
    explicit CalendarRef(icu::Calendar& shared);
    explicit CalendarRef(std::unique_ptr<icu::Calendar> owned);
    CalendarRef(CalendarRef&&) noexcept;
    ~CalendarRef();
    icu::Calendar& operator*() const { return *m_cal; }
    icu::Calendar* operator->() const { return m_cal; }
    icu::Calendar* get() const { return m_cal; }
    bool isCached() const { return !m_owned; }

private:
    std::unique_ptr<icu::Calendar> m_owned;
    icu::Calendar* m_cal;
};

// The cached calendar when its zone equals the argument, else a new calendar in that zone.
CalendarRef halvard_currentCalendarCacheForTimeZone(const icu::TimeZone& zone);

} // namespace CalendarCache
