#pragma once
// Where items go, before anything is drawn: one layout-attributes object per item and day (timed
// items) or per item and page (all-day items), prepared by a layout from an item source.
//
// Threads: a layout is made and given its theme on the main thread. captureContext() reads the
// theme there; prepareLayoutForSource(source, context) may then run on any one thread at a time
// (the week view's layout queue) while the main thread reads. Readers get lists that later
// preparations replace and never change.
#include "views/week/ProfileDictionary.h"
#include "views/week/WeekItems.h"
#include "views/week/WeekTheme.h"

#include <QList>
#include <QString>

#include <memory>
#include <mutex>

// A rectangle of fractions: of the day column's width (x, width) and of a day (y, height).
struct VQRatioRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const VQRatioRect&) const = default;
};

class VQCalendarItemLayoutAttributes {
public:
    VQCalendarItemLayoutAttributes() = default;
    VQCalendarItemLayoutAttributes(const VQItemPtr& item, const VQCalendarDateRange& range, int64_t dayInterval);
    static std::shared_ptr<VQCalendarItemLayoutAttributes> itemLayoutAttributesForItem(const VQItemPtr& item,
                                                                                        const VQCalendarDateRange& range,
                                                                                        int64_t dayInterval);
    // One line per field, for logs.
    QString description() const;

    VQRatioRect frameRatio; // timed items only
    double alpha = 1.0;
    double zPosition = 0.0;
    uint64_t depth = 0;
    uint64_t maximumDepth = 0;
    uint64_t position = 0;    // timed: 1-based position in the group; all-day: 0-based row
    uint64_t columnSpan = 0;
    uint64_t indent = 0;
    uint64_t columnStart = 0; // all-day: first day column of the page
    uint64_t columnEnd = 0;   // all-day: last day column (inclusive)
    uint64_t maximumNumberOfColumns = 0;
    bool continuesBeforeStart = false;
    bool continuesAfterEnd = false;
    VQRatioRect frame;        // written by the week page, main thread
    std::weak_ptr<VQCalendarItem> item;
    uint64_t dayIndex = 0;    // timed: the day's index in the page
    int64_t dayInterval = 0;  // timed: the day's number; all-day: 0
    VQCalendarDateRange dateRange;
};
using VQLayoutAttributesPtr = std::shared_ptr<VQCalendarItemLayoutAttributes>;
using VQLayoutAttributesList = QList<VQLayoutAttributesPtr>;

// What a preparation reads of the theme and the settings, captured on the main thread.
struct VQWeekLayoutContext {
    VQWeekPageSnapshot page;
    VQProfilerSettings profilerSettings;

    static VQWeekLayoutContext capture(const VQCalendarWeekViewTheme& theme);
};

class VQCalendarWeekViewLayout {
public:
    explicit VQCalendarWeekViewLayout(std::shared_ptr<VQCalendarWeekViewTheme> theme = nullptr) : m_theme(std::move(theme)) {}
    virtual ~VQCalendarWeekViewLayout() = default;
    VQCalendarWeekViewLayout(const VQCalendarWeekViewLayout&) = delete;
    VQCalendarWeekViewLayout& operator=(const VQCalendarWeekViewLayout&) = delete;

    // Main thread.
    std::shared_ptr<VQCalendarWeekViewTheme> theme() const { return m_theme; }
    void setTheme(std::shared_ptr<VQCalendarWeekViewTheme> theme) { m_theme = std::move(theme); }
    // The theme's values (the default theme's without one). Main thread.
    VQWeekLayoutContext captureContext() const;

    // Main thread: captures the context and prepares on the calling thread.
    void prepareLayoutForSource(const VQCalendarWeekItemsSource& source) { prepareLayoutForSource(source, captureContext()); }
    virtual void prepareLayoutForSource(const VQCalendarWeekItemsSource& source, const VQWeekLayoutContext& context);
    // Empty when nothing was prepared for the day or range.
    virtual VQLayoutAttributesList layoutAttributesForDayInterval(int64_t dayInterval) const;
    virtual VQLayoutAttributesList layoutAttributesForRange(const VQCalendarDateRange& range) const;
    // The base makes new, unstored attributes; the layouts look up what they prepared.
    virtual VQLayoutAttributesPtr layoutAttributesForItem(const VQItemPtr& item, const VQCalendarDateRange& range,
                                                          int64_t dayInterval) const;
    virtual void clearPreparedLayout() {}
    virtual void clearPreparedLayoutForRange(const VQCalendarDateRange&) {}
    // The highest all-day row used in the range; 0 for layouts without rows.
    virtual int64_t maximumPositionForRange(const VQCalendarDateRange&) const { return 0; }

protected:
    VQLayoutAttributesPtr newAttributes(const VQItemPtr& item, const VQCalendarDateRange& range, int64_t dayInterval) const
    {
        return VQCalendarWeekViewLayout::layoutAttributesForItem(item, range, dayInterval);
    }

private:
    std::shared_ptr<VQCalendarWeekViewTheme> m_theme; // main thread
};

// The timed items of every day of a page, each placed in its day column by its overlap group and
// by its wall-clock time as a fraction of 24 hours.
class KRDCalendarWeekViewTimedItemLayout final : public VQCalendarWeekViewLayout {
public:
    static constexpr double kIndentShift = 0.03;
    explicit KRDCalendarWeekViewTimedItemLayout(std::shared_ptr<VQCalendarWeekViewTheme> theme = nullptr)
        : VQCalendarWeekViewLayout(std::move(theme))
    {
    }

    using VQCalendarWeekViewLayout::prepareLayoutForSource;
    void prepareLayoutForSource(const VQCalendarWeekItemsSource& source, const VQWeekLayoutContext& context) override;
    VQLayoutAttributesList layoutAttributesForDayInterval(int64_t dayInterval) const override;
    VQLayoutAttributesPtr layoutAttributesForItem(const VQItemPtr& item, const VQCalendarDateRange& range,
                                                  int64_t dayInterval) const override;
    void clearPreparedLayout() override;

    // Off (the default): every overlap group shares the day column side by side, so no item covers
    // another. On: an item starting at least `overlapOffset` after its group's first item starts
    // an indented cascade over it instead.
    bool cascades() const;
    void setCascades(bool cascades);
    // Set by the week page from its font size and minute height; read at each preparation.
    double overlapOffset() const;
    void setOverlapOffset(double seconds);
    int minimumBubbleDurationInMinutes() const;
    void setMinimumBubbleDurationInMinutes(int minutes);

private:
    static QString keyFor(const VQCalendarItem& item, const VQCalendarDateRange& range, int64_t dayInterval);
    VQLayoutAttributesPtr attributesFor(const VQItemPtr& item, const VQProfileEntry& entry, const VQCalendarDateRange& range,
                                        int64_t dayInterval, uint64_t dayIndex, platform::TimeValue dayStart,
                                        platform::TimeValue dayEnd) const;

    mutable std::mutex m_lock;
    bool m_cascades = false;                                   // guarded by m_lock
    double m_overlapOffset = 1800.0;                           // guarded by m_lock
    int m_minimumBubbleDuration = 30;                          // guarded by m_lock
    QHash<QString, VQLayoutAttributesPtr> m_attributesByKey;   // guarded by m_lock
    QHash<int64_t, VQLayoutAttributesList> m_attributesByDay;  // guarded by m_lock; lists replaced whole
};
