/*
 * Turns a page's snapshot of items into all-day bars with a row and a column range each.
 * Preparation first fixes the rows, once per page, then builds the attributes from them. Both
 * results go into maps under one lock, and the getters only look them up there. Rows depend on
 * which neighbouring pages are already prepared, since a continuing bar tries to take its row from
 * their grids. The order in which pages are prepared can therefore change the stacking.
 */
#include "views/week/AllDayLayout.h"

#include "views/week/WeekItemProfiler.h"

#include "common/date/DateFunctions.h"
#include "common/date/VQDateUtilities.h"
#include "viewobjects/VQCalendarItem.h"

#include <algorithm>

using platform::TimeValue;

// The times are part of the key, so an item whose start or end has changed no longer finds its old
// attributes. The range identifier gives an item that crosses two pages a separate entry for each.
QString KRDCalendarWeekViewAllDayItemLayout::keyFor(const VQCalendarItem& item, const VQCalendarDateRange& range)
{
    return QStringLiteral("%1-%2-%3/%4")
        .arg(weekItemKey(item), range.uniqueIdentifier())
        .arg(item.calendarItemStartTime(), 0, 'f', 6)
        .arg(item.calendarItemEndTime(), 0, 'f', 6);
}

void KRDCalendarWeekViewAllDayItemLayout::prepareLayoutForSource(const VQCalendarWeekItemsSource& source, const VQWeekLayoutContext& context)
{
    const VQWeekItemsSnapshotPtr items = source.snapshot();
    const VQCalendarDateRange& range = items->dateRange;
    // assignRows dereferences both ends of the range and relies on this check.
    if (!range.isValidRange())
        return;
    std::shared_ptr<const VQProfileDictionary> profile;
    {
        std::lock_guard lock(m_lock);
        // The lock is held just for the lookup: assignRows takes the same non-recursive mutex and
        // would deadlock if it were still held.
        profile = m_prepared.value(range).profile;
    }
    if (!profile) {
        assignRows(*items, context);
        std::lock_guard lock(m_lock);
        profile = m_prepared.value(range).profile;
    }
    // Another thread may have cleared the range between assignRows storing it and the second
    // lookup.
    if (!profile)
        return;

    const uint64_t columns = uint64_t(range.numberOfDays());
    VQLayoutAttributesList list;
    QList<QString> keys;
    for (const VQItemPtr& item : items->allItems) {
        auto entry = profile->entries.constFind(weekItemKey(*item));
        // Items outside the all-day profile have no entry. On a page prepared earlier, this also
        // passes over items that were not there when its rows were assigned.
        if (entry == profile->entries.cend() || entry->position == kNotFound)
            continue;
        VQLayoutAttributesPtr attrs = newAttributes(item, range, 0);
        // The attribute fields are unsigned; without the clamp, -1 would become
        // 18446744073709551615.
        attrs->depth = uint64_t(std::max<int64_t>(0, entry->depth));
        attrs->position = uint64_t(entry->position);
        attrs->columnSpan = uint64_t(std::max<int64_t>(0, entry->colSpan));
        attrs->indent = uint64_t(std::max<int64_t>(0, entry->indent));
        attrs->columnStart = uint64_t(std::max<int64_t>(0, entry->startingCol));
        attrs->columnEnd = uint64_t(std::max<int64_t>(0, entry->endCol));
        attrs->maximumNumberOfColumns = columns;
        attrs->continuesBeforeStart = entry->continuesBefore;
        attrs->continuesAfterEnd = entry->continuesAfter;
        list.append(attrs);
        keys.append(keyFor(*item, range));
    }
    // The attributes are complete before the lock is taken, so readers never meet a half-filled
    // one, and both maps change together.
    std::lock_guard lock(m_lock);
    for (qsizetype i = 0; i < list.size(); ++i)
        m_attributesByKey.insert(keys[i], list[i]);
    m_attributesByRange.insert(range, list);
}

void KRDCalendarWeekViewAllDayItemLayout::assignRows(const VQWeekItemsSnapshot& items, const VQWeekLayoutContext& context)
{
    const VQCalendarDateRange& range = items.dateRange;
    const TimeValue first = *range.fromDate();
    const TimeValue last = *range.toDate();
    const int64_t n = range.numberOfDays();

    // Phase 1: the page's all-day items in stacking order, with their columns.
    auto profile = std::make_shared<VQProfileDictionary>();
    VQItemList ordered;
    // The flags leave out timed multi-day and travel events and let tasks in. Columns come back
    // clipped to the page: on a 7-day page, an item starting 2 days before it and spanning 5 more
    // days gets columns 0 to 3 and continuesBefore.
    WeekItemProfiler::determineAllDayItems(items.events, items.tasks, ordered, *profile, false, false, true, first, n,
                                           context.profilerSettings);
    // kNotFound marks a bar as not yet placed. A bar covering several days is in several day
    // lists, and this mark lets placeDay place it just once.
    for (const VQItemPtr& item : ordered)
        profile->entries[weekItemKey(*item)].position = kNotFound;

    // Phase 2: the items of each day.
    std::vector<VQItemList> dayLists(size_t(std::max<int64_t>(n, 0)));
    VQDateUtilities::vq_enumerateDaysFromDate(first, last, [&](int64_t index, TimeValue dayStart) {
        if (index < 0 || index >= n)
            return;
        // Walking the sorted list keeps the stacking order inside each day, which decides who gets
        // the upper rows.
        for (const VQItemPtr& item : ordered) {
            const VQProfileEntry& e = profile->entries[weekItemKey(*item)];
            const TimeValue s = WeekItemProfiler::startOf(&e, item), end = WeekItemProfiler::endOf(&e, item);
            if (!(s > dayStart) && !(end < dayStart))
                dayLists[size_t(index)].append(item);
        }
    });

    // Phase 3: the neighbouring pages by the theme's own page arithmetic, so that pages of any
    // length and first weekday line up.
    const VQCalendarDateRange previous = weekpages::rangeOfPageContainingDate(context.page, first - 1);
    const VQCalendarDateRange next = weekpages::rangeOfPageContainingDate(context.page, last + 1);
    std::shared_ptr<const VQMatrix> before, after;
    {
        // Copying the shared pointers keeps the neighbours' grids alive if their ranges are
        // cleared meanwhile. A page not prepared yields null.
        std::lock_guard lock(m_lock);
        before = m_prepared.value(previous).grid;
        after = m_prepared.value(next).grid;
    }
    auto grid = std::make_shared<VQMatrix>(VQMatrix::kRowGrowth, uint64_t(n));

    // Phase 4: rows, visiting first the days that border a prepared neighbour.
    int64_t highest = 0;
    auto placeDay = [&](int64_t i, TimeValue) {
        if (i < 0 || i >= n)
            return;
        for (const VQItemPtr& item : dayLists[size_t(i)]) {
            VQProfileEntry& e = profile->entries[weekItemKey(*item)];
            if (e.position != kNotFound)
                continue;
            const uint64_t from = uint64_t(e.startingCol), to = uint64_t(e.endCol);
            auto takeRemembered = [&](const std::shared_ptr<const VQMatrix>& neighbour, uint64_t column) -> int64_t {
                const int64_t row = neighbour->rowOfObject(item, column);
                if (row == kNotFound)
                    return kNotFound;
                // Rows count from 0, so remembered row 3 needs 4 rows here.
                grid->ensureRows(uint64_t(row) + 1); // a neighbour may have grown past this grid
                return grid->setObject(item, uint64_t(row), from, to) ? row : kNotFound;
            };
            int64_t row = kNotFound;
            // The previous page touches this one at its last column, the next page at its column
            // 0. A bar continuing both ways tries the previous page's row first.
            if (e.continuesBefore && before)
                row = takeRemembered(before, before->numberOfColumns() - 1);
            if (row == kNotFound && e.continuesAfter && after)
                row = takeRemembered(after, 0);
            if (row == kNotFound && i > 0)
                row = grid->rowOfObject(item, uint64_t(i - 1));
            if (row == kNotFound && i < n - 1)
                row = grid->rowOfObject(item, uint64_t(i + 1));
            // No remembered row was available, so the bar takes the first empty spot, searched
            // from its starting column.
            if (row == kNotFound)
                row = int64_t(grid->fillFirstEmptySpotInColumn(from, item, to));
            e.position = row;
            highest = std::max(highest, row);
        }
    };
    // With both neighbours prepared the days are taken from both ends, with just the next one from
    // the last day backwards, otherwise forwards. Bars crossing a prepared border thus claim their
    // remembered rows before inner bars can fill them.
    if (before && after)
        VQDateUtilities::vq_enumerateAlternatingDaysFromDate(first, last, placeDay);
    else if (after)
        VQDateUtilities::vq_reverseEnumerateDaysFromDate(first, last, placeDay);
    else
        VQDateUtilities::vq_enumerateDaysFromDate(first, last, placeDay);

    std::lock_guard lock(m_lock);
    m_prepared.insert(range, PreparedRange{std::move(grid), std::move(profile), highest});
}

// Gives an empty list for a range that was never prepared or has been cleared.
VQLayoutAttributesList KRDCalendarWeekViewAllDayItemLayout::layoutAttributesForRange(const VQCalendarDateRange& range) const
{
    std::lock_guard lock(m_lock);
    return m_attributesByRange.value(range);
}

VQLayoutAttributesPtr KRDCalendarWeekViewAllDayItemLayout::layoutAttributesForItem(const VQItemPtr& item, const VQCalendarDateRange& range,
                                                                                   int64_t) const
{
    if (!item)
        return nullptr;
    std::lock_guard lock(m_lock);
    // Null when this item, with these exact times, has no bar on the page.
    return m_attributesByKey.value(keyFor(*item, range));
}

// The result is a row index, not a count: bars in rows 0 to 2 give 2, and a single bar gives 0,
// just like an empty page.
int64_t KRDCalendarWeekViewAllDayItemLayout::maximumPositionForRange(const VQCalendarDateRange& range) const
{
    std::lock_guard lock(m_lock);
    return m_prepared.value(range).maxPosition;
}

void KRDCalendarWeekViewAllDayItemLayout::clearPreparedLayout()
{
    std::lock_guard lock(m_lock);
    m_attributesByKey.clear();
    m_prepared.clear();
    m_attributesByRange.clear();
}

// Neighbouring pages keep their grids, so the next preparation of this range can line its bars up
// with them again.
void KRDCalendarWeekViewAllDayItemLayout::clearPreparedLayoutForRange(const VQCalendarDateRange& range)
{
    std::lock_guard lock(m_lock);
    m_prepared.remove(range);
    m_attributesByRange.remove(range);
}
