#pragma once
// The all-day pane of a page: all-day events and the tasks the source offers, each a bar over its
// day columns, stacked greedily in rows, day by day. A bar that continues from an already laid-out
// neighbouring page keeps its row there when that row is free here, so bars line up across pages.
//
// Threads: as every layout (WeekLayout.h). The lock guards the maps; readers get lists and values
// that a later preparation replaces whole. The grids of prepared ranges are never changed after
// they are stored.
#include "views/week/VQMatrix.h"
#include "views/week/WeekLayout.h"

class KRDCalendarWeekViewAllDayItemLayout final : public VQCalendarWeekViewLayout {
public:
    explicit KRDCalendarWeekViewAllDayItemLayout(std::shared_ptr<VQCalendarWeekViewTheme> theme = nullptr)
        : VQCalendarWeekViewLayout(std::move(theme))
    {
    }

    using VQCalendarWeekViewLayout::prepareLayoutForSource;
    // A range already prepared keeps its rows until it is cleared.
    void prepareLayoutForSource(const VQCalendarWeekItemsSource& source, const VQWeekLayoutContext& context) override;
    VQLayoutAttributesList layoutAttributesForRange(const VQCalendarDateRange& range) const override;
    // The day number is not used: an all-day bar has one set of attributes per page.
    VQLayoutAttributesPtr layoutAttributesForItem(const VQItemPtr& item, const VQCalendarDateRange& range,
                                                  int64_t dayInterval) const override;
    // The highest row used in the range; 0 when it has no bars or was never prepared.
    int64_t maximumPositionForRange(const VQCalendarDateRange& range) const override;
    void clearPreparedLayout() override;
    // Forgets the range's rows; the per-item attributes stay until replaced.
    void clearPreparedLayoutForRange(const VQCalendarDateRange& range) override;

private:
    struct PreparedRange {
        std::shared_ptr<const VQMatrix> grid;
        std::shared_ptr<const VQProfileDictionary> profile; // rows in position
        int64_t maxPosition = 0;
    };
    static QString keyFor(const VQCalendarItem& item, const VQCalendarDateRange& range);
    // Row assignment of a range not yet prepared; stores its grid, profile and highest row.
    void assignRows(const VQWeekItemsSnapshot& items, const VQWeekLayoutContext& context);

    mutable std::mutex m_lock;
    QHash<QString, VQLayoutAttributesPtr> m_attributesByKey;                  // guarded by m_lock
    QHash<VQCalendarDateRange, PreparedRange> m_prepared;                     // guarded by m_lock
    QHash<VQCalendarDateRange, VQLayoutAttributesList> m_attributesByRange;  // guarded by m_lock
};
