#pragma once
// The loaded items of the week view: one KRDCalendarWeekItems per date range, and the ranges
// whose loading is under way, so that a range asked for again while it loads is loaded once.
// Store changes reach every cached range as single replacements, each range judging them by its
// own timestamps.
//
// Every clear starts a new generation: a load begun before it is of older settings or another
// zone, so its result is dropped instead of stored.
//
// Threads: any. The lock guards the maps and the generation for the whole of each operation,
// a replacement included, so one change reaches every range before the next operation starts.
#include "views/week/WeekItems.h"

#include <QHash>
#include <QSet>

#include <memory>
#include <mutex>
#include <optional>

class VQItemCache {
public:
    using Generation = uint64_t;

    // Stores the items under their own range, replacing what an equal range held.
    void setWeekItem(const std::shared_ptr<KRDCalendarWeekItems>& items);
    // The same for a load begun in `generation`; false (nothing stored) when the cache was
    // cleared since.
    bool setWeekItem(const std::shared_ptr<KRDCalendarWeekItems>& items, Generation generation);
    std::shared_ptr<KRDCalendarWeekItems> weekItemForDateRange(const VQCalendarDateRange& range) const;

    // Marks the range as loading; the answer names the load's generation.
    Generation beginRequestForRange(const VQCalendarDateRange& range);
    // Marks the range as loading only when it is neither loaded nor loading: the one check a
    // caller needs before it starts a load. None when there is nothing to load.
    std::optional<Generation> beginRequestIfNeeded(const VQCalendarDateRange& range);
    void finishRequestForRange(const VQCalendarDateRange& range);
    // Clears the mark only when it belongs to that generation.
    void finishRequestForRange(const VQCalendarDateRange& range, Generation generation);
    bool isRequestingRange(const VQCalendarDateRange& range) const;

    // Applies one change to every cached range (source or destination may be null).
    void replaceItem(const VQItemPtr& source, const VQItemPtr& destination, platform::TimeValue timestamp);
    // Forgets every range and every pending load; starts a new generation.
    void clear();
    Generation generation() const;
    qsizetype count() const;
    QString description() const;

private:
    mutable std::recursive_mutex m_lock;
    QHash<VQCalendarDateRange, std::shared_ptr<KRDCalendarWeekItems>> m_weekItems; // guarded by m_lock
    QSet<VQCalendarDateRange> m_requesting;                                      // guarded by m_lock
    Generation m_generation = 0;                                                 // guarded by m_lock
};
