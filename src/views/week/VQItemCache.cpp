/*
 * Keeps loaded week items by date range and tracks which ranges are loading. A loader begins a
 * request, keeps the generation it gets, then stores the result and finishes the request with that
 * same generation; after a clear, both calls leave the cache untouched. Public methods take the
 * one lock themselves and some call each other while holding it, which is why the mutex is
 * recursive.
 */
#include "views/week/VQItemCache.h"

#include "common/logging/KRLog.h"
#include "viewobjects/VQCalendarItem.h"


#define CACHE_DEBUG(text)                                                                                                \
    KR_LOG_AREA(kWeekDebugLogArea, KRLogLevel::Debug, QStringLiteral("<VQItemCache:%1> ").arg(quintptr(this), 0, 16) + (text))

void VQItemCache::setWeekItem(const std::shared_ptr<KRDCalendarWeekItems>& items)
{
    if (!items)
        return;
    std::lock_guard lock(m_lock);
    CACHE_DEBUG(QStringLiteral("setWeekItem ") + items->description());
    m_weekItems.insert(items->dateRange(), items);
}

bool VQItemCache::setWeekItem(const std::shared_ptr<KRDCalendarWeekItems>& items, Generation generation)
{
    std::lock_guard lock(m_lock);
    if (generation != m_generation) {
        CACHE_DEBUG(QStringLiteral("dropping a load of an earlier generation"));
        return false;
    }
    // The lock is still held here, so no clear can slip in between the generation check and the
    // store. Null items store nothing, yet the answer is still true.
    setWeekItem(items);
    return true;
}

std::shared_ptr<KRDCalendarWeekItems> VQItemCache::weekItemForDateRange(const VQCalendarDateRange& range) const
{
    std::lock_guard lock(m_lock);
    // An unknown range gives a null pointer.
    return m_weekItems.value(range);
}

VQItemCache::Generation VQItemCache::beginRequestForRange(const VQCalendarDateRange& range)
{
    std::lock_guard lock(m_lock);
    CACHE_DEBUG(QStringLiteral("beginRequestForRange ") + range.description());
    // Marks are a set, not a count: two begins for one range leave a single mark, and the first
    // finish removes it.
    m_requesting.insert(range);
    return m_generation;
}

std::optional<VQItemCache::Generation> VQItemCache::beginRequestIfNeeded(const VQCalendarDateRange& range)
{
    std::lock_guard lock(m_lock);
    // Check and mark happen under one lock, so of two threads asking for the same range through
    // this method, only one is told to load.
    if (m_requesting.contains(range) || m_weekItems.contains(range))
        return std::nullopt;
    return beginRequestForRange(range);
}

void VQItemCache::finishRequestForRange(const VQCalendarDateRange& range)
{
    std::lock_guard lock(m_lock);
    CACHE_DEBUG(QStringLiteral("finishRequestForRange ") + range.description());
    m_requesting.remove(range);
}

void VQItemCache::finishRequestForRange(const VQCalendarDateRange& range, Generation generation)
{
    std::lock_guard lock(m_lock);
    // A late finish from before a clear must not remove the mark of a newer load of the same
    // range.
    if (generation == m_generation)
        finishRequestForRange(range);
}

bool VQItemCache::isRequestingRange(const VQCalendarDateRange& range) const
{
    std::lock_guard lock(m_lock);
    return m_requesting.contains(range);
}

void VQItemCache::replaceItem(const VQItemPtr& source, const VQItemPtr& destination, platform::TimeValue timestamp)
{
    std::lock_guard lock(m_lock);
    CACHE_DEBUG(QStringLiteral("replaceItem:withItem:timestamp: %1\n   fromItem: %2\n   toItem: %3")
                    .arg(timestamp)
                    .arg(source ? source->description() : QStringLiteral("(null)"),
                         destination ? destination->description() : QStringLiteral("(null)")));
    // The const view keeps the loop from detaching the hash; the shared week items are changed in
    // place, so holders of those pointers see the change too.
    for (const auto& items : std::as_const(m_weekItems))
        items->moveItem(source, destination, timestamp);
}

void VQItemCache::clear()
{
    std::lock_guard lock(m_lock);
    CACHE_DEBUG(QStringLiteral("clear"));
    m_requesting.clear();
    m_weekItems.clear();
    // A load begun in generation 0 finds 1 after this, and its result is dropped.
    ++m_generation;
}

VQItemCache::Generation VQItemCache::generation() const
{
    std::lock_guard lock(m_lock);
    return m_generation;
}

qsizetype VQItemCache::count() const
{
    std::lock_guard lock(m_lock);
    return m_weekItems.size();
}

QString VQItemCache::description() const
{
    std::lock_guard lock(m_lock);
    QStringList ranges;
    for (auto it = m_weekItems.cbegin(); it != m_weekItems.cend(); ++it)
        ranges << it.value()->description();
    return QStringLiteral("{ %1 }").arg(ranges.join(QStringLiteral(", ")));
}

#undef CACHE_DEBUG
