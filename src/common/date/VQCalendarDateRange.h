#pragma once
// A span of days: the key of the views' caches and of the store's fetches for a date window.
// Its identity is its two instants; either may be missing.
#include "common/date/VQIndexSet.h"
#include "platform/time/TimeValue.h"

#include <QHashFunctions>
#include <QString>

#include <functional>
#include <optional>

class VQCalendarWeekTheme;
class VQMutableCalendarDateRange;

class VQCalendarDateRange {
public:
    using TimeValue = platform::TimeValue;
    using DayHandler = std::function<void(TimeValue dayStart)>;
    using IndexedDayHandler = std::function<void(int64_t index, TimeValue dayStart)>;
    using RangeHandler = std::function<void(const VQCalendarDateRange& range)>;
    using IndexedRangeHandler = std::function<void(int64_t index, const VQCalendarDateRange& range)>;

    VQCalendarDateRange() { updateID(); }
    VQCalendarDateRange(std::optional<TimeValue> fromDate, std::optional<TimeValue> toDate);
    virtual ~VQCalendarDateRange() = default;
    VQCalendarDateRange(const VQCalendarDateRange&) = default;
    VQCalendarDateRange& operator=(const VQCalendarDateRange&) = default;

    static VQCalendarDateRange calendarDateRangeFromDate(std::optional<TimeValue> fromDate,
                                                         std::optional<TimeValue> toDate);
    // noDateTime gives a missing date.
    static VQCalendarDateRange calendarDateRangeFromAbsoluteTime(TimeValue fromTime, TimeValue toTime);

    std::optional<TimeValue> fromDate() const { return m_from; }
    std::optional<TimeValue> toDate() const { return m_to; }
    // "%f-%f" of both dates (a missing one counts as 0.0).
    const QString& uniqueIdentifier() const { return m_id; }
    double duration() const;
    // Days from fromDate's day through the day of toDate + 1 second, in the display zone.
    int64_t numberOfDays() const;

    // Equal instants at both ends, and `other` is of this range's class (or derived from it). A
    // range with a missing date equals nothing, itself included.
    bool isEqual(const VQCalendarDateRange& other) const;
    size_t hash() const { return qHash(m_id); }

    VQCalendarDateRange copy() const { return VQCalendarDateRange(m_from, m_to); }
    VQMutableCalendarDateRange mutableCopy() const;

    bool isValidRange() const;
    bool containsDate(std::optional<TimeValue> date) const;
    // 0: fromDate itself; i: the start of the i-th day after fromDate's day.
    std::optional<TimeValue> dateForDayAtIndex(int64_t index) const;
    VQIndexSet dayIntervalIndexes() const;
    // Positions (0 = fromDate's day) of Saturdays and Sundays.
    VQIndexSet indexesForWeekendDays() const;
    // Closed intervals.
    bool intersectsWithStartDate(std::optional<TimeValue> start, std::optional<TimeValue> end) const;
    bool intersectsRange(const VQCalendarDateRange& other) const;
    // With timeOnly, each date counts as its seconds after the start of its own day.
    bool intersectsRange(const VQCalendarDateRange& other, bool timeOnly) const;
    VQCalendarDateRange rangeExpandedByDays(int days) const;
    QString description() const;

    void enumerateDaysWithHandler(const DayHandler& handler) const;
    void enumerateDaysWithIndexHandler(const IndexedDayHandler& handler) const;
    // Noon-to-noon chunks of n days, the last cut at the end.
    void enumerateSubRangesInChunksOf(int days, const IndexedRangeHandler& handler) const;
    // Each week page the range touches, from the start of its first day to the end of its last.
    void enumerateWeekRangesWithTheme(const VQCalendarWeekTheme& theme, const RangeHandler& handler) const;

    bool operator==(const VQCalendarDateRange& other) const { return isEqual(other); }

protected:
    void setFromDate(std::optional<TimeValue> date);
    void setToDate(std::optional<TimeValue> date);
    // True when `other` is of this object's class or derived from it.
    virtual bool acceptsAsSameKind(const VQCalendarDateRange& other) const;

private:
    void updateID();

    std::optional<TimeValue> m_from;
    std::optional<TimeValue> m_to;
    QString m_id;
};

class VQMutableCalendarDateRange : public VQCalendarDateRange {
public:
    using VQCalendarDateRange::VQCalendarDateRange;
    VQMutableCalendarDateRange() = default;
    explicit VQMutableCalendarDateRange(const VQCalendarDateRange& other) : VQCalendarDateRange(other) {}

    using VQCalendarDateRange::setFromDate;
    using VQCalendarDateRange::setToDate;

    // Widens to cover the other range.
    void unionRange(const VQCalendarDateRange& other);
    // Narrows to the overlap; both dates become missing when there is none.
    void intersectRange(const VQCalendarDateRange& other);

protected:
    bool acceptsAsSameKind(const VQCalendarDateRange& other) const override;
};

inline size_t qHash(const VQCalendarDateRange& range, size_t seed = 0) { return qHash(range.uniqueIdentifier(), seed); }

template <>
struct std::hash<VQCalendarDateRange> {
    size_t operator()(const VQCalendarDateRange& r) const noexcept { return r.hash(); }
};
