#pragma once
// A small sorted set of integers (day numbers or day positions of a visible span).
#include <cstdint>
#include <functional>
#include <vector>

struct VQIndexRange {
    int64_t location = 0;
    int64_t length = 0;
};

class VQIndexSet {
public:
    VQIndexSet() = default;
    explicit VQIndexSet(int64_t index);
    // location .. location + length - 1; empty for a length of 0 or less or when the end overflows.
    explicit VQIndexSet(VQIndexRange range);
    virtual ~VQIndexSet() = default;

    static VQIndexSet indexSet() { return {}; }
    static VQIndexSet indexSetWithIndex(int64_t index) { return VQIndexSet(index); }
    static VQIndexSet indexSetWithIndexesInRange(VQIndexRange range) { return VQIndexSet(range); }
    // first .. last, both included; empty when first > last.
    static VQIndexSet indexSetWithIndexesInRangeFromIndex(int64_t first, int64_t last);

    size_t count() const { return m_indexes.size(); }
    // 0 for an empty set.
    int64_t firstIndex() const { return m_indexes.empty() ? 0 : m_indexes.front(); }
    int64_t lastIndex() const { return m_indexes.empty() ? 0 : m_indexes.back(); }
    bool containsIndex(int64_t index) const;
    bool isEqualToIndexSet(const VQIndexSet& other) const { return m_indexes == other.m_indexes; }
    // The block may set *stop to end the walk.
    void enumerateIndexesUsingBlock(const std::function<void(int64_t index, bool* stop)>& block) const;
    const std::vector<int64_t>& implementation() const { return m_indexes; }

    VQIndexSet copy() const { return VQIndexSet(*this); }
    class VQMutableIndexSet mutableCopy() const;

protected:
    static bool rangeBounds(VQIndexRange range, int64_t* first, int64_t* last);
    std::vector<int64_t> m_indexes; // ascending, no duplicates
};

class VQMutableIndexSet : public VQIndexSet {
public:
    using VQIndexSet::VQIndexSet;
    VQMutableIndexSet() = default;
    explicit VQMutableIndexSet(const VQIndexSet& other) : VQIndexSet(other) {}

    static VQMutableIndexSet indexSet() { return {}; }
    static VQMutableIndexSet indexSetWithIndex(int64_t index) { return VQMutableIndexSet(index); }
    static VQMutableIndexSet indexSetWithIndexesInRange(VQIndexRange range) { return VQMutableIndexSet(range); }

    void addIndex(int64_t index);
    void removeIndex(int64_t index);
    void addIndexes(const VQIndexSet& other);
    void removeIndexes(const VQIndexSet& other);
    void removeAllIndexes() { m_indexes.clear(); }
    void addIndexesInRange(VQIndexRange range);
    void removeIndexesInRange(VQIndexRange range);
};
