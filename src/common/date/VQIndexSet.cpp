/*
 * Keeps a set of integers as an ascending vector without duplicates. Lookups and single edits rely
 * on that order for their binary searches, and equality compares the vectors directly, so every
 * edit has to preserve it. Ranges are first turned into two inclusive ends by rangeBounds.
 */
#include "common/date/VQIndexSet.h"

#include <algorithm>

VQIndexSet::VQIndexSet(int64_t index) : m_indexes{index} {}

VQIndexSet::VQIndexSet(VQIndexRange range)
{
    int64_t first = 0, last = 0;
    if (!rangeBounds(range, &first, &last))
        return;
    m_indexes.reserve(static_cast<size_t>(last - first + 1));
    // Leaves at the last index instead of testing i <= last, which would step past the largest
    // int64_t when the range ends there.
    for (int64_t i = first;; ++i) {
        m_indexes.push_back(i);
        if (i == last)
            break;
    }
}

VQIndexSet VQIndexSet::indexSetWithIndexesInRangeFromIndex(int64_t first, int64_t last)
{
    if (first > last)
        return {};
    // last - first + 1 may not fit; build it from the two ends instead of a length.
    VQIndexSet set;
    for (int64_t i = first;; ++i) {
        set.m_indexes.push_back(i);
        if (i == last)
            break;
    }
    return set;
}

bool VQIndexSet::rangeBounds(VQIndexRange range, int64_t* first, int64_t* last)
{
    if (range.length <= 0)
        return false;
    int64_t end = 0;
    // Adds length - 1, so a range ending exactly at the largest int64_t is still accepted.
    // Location 5 with length 3 ends at 7.
    if (__builtin_add_overflow(range.location, range.length - 1, &end))
        return false;
    *first = range.location;
    *last = end;
    return true;
}

bool VQIndexSet::containsIndex(int64_t index) const
{
    return std::binary_search(m_indexes.begin(), m_indexes.end(), index);
}

void VQIndexSet::enumerateIndexesUsingBlock(const std::function<void(int64_t, bool*)>& block) const
{
    if (!block)
        return;
    bool stop = false;
    for (int64_t i : m_indexes) {
        block(i, &stop);
        if (stop)
            break;
    }
}

// Defined here because the header only declares VQMutableIndexSet at the point where the base
// class names it.
VQMutableIndexSet VQIndexSet::mutableCopy() const { return VQMutableIndexSet(*this); }

void VQMutableIndexSet::addIndex(int64_t index)
{
    // The first element not below index serves both as duplicate test and as insertion point:
    // adding 4 to {2, 5} inserts before the 5.
    auto it = std::lower_bound(m_indexes.begin(), m_indexes.end(), index);
    if (it == m_indexes.end() || *it != index)
        m_indexes.insert(it, index);
}

void VQMutableIndexSet::removeIndex(int64_t index)
{
    auto it = std::lower_bound(m_indexes.begin(), m_indexes.end(), index);
    if (it != m_indexes.end() && *it == index)
        m_indexes.erase(it);
}

void VQMutableIndexSet::addIndexes(const VQIndexSet& other)
{
    for (int64_t i : other.implementation())
        addIndex(i);
}

void VQMutableIndexSet::removeIndexes(const VQIndexSet& other)
{
    for (int64_t i : other.implementation())
        removeIndex(i);
}

void VQMutableIndexSet::addIndexesInRange(VQIndexRange range)
{
    addIndexes(VQIndexSet(range));
}

void VQMutableIndexSet::removeIndexesInRange(VQIndexRange range)
{
    int64_t first = 0, last = 0;
    if (!rangeBounds(range, &first, &last))
        return;
    // One pass that keeps the order of what remains and builds no set for the range, however long.
    // Removing location 4, length 3 from {1, 4, 6, 9} leaves {1, 9}.
    m_indexes.erase(std::remove_if(m_indexes.begin(), m_indexes.end(),
                                   [&](int64_t i) { return i >= first && i <= last; }),
                    m_indexes.end());
}
