/*
 * Turns the day lists of an item snapshot into rectangles given as fractions of a day column, with
 * their stacking order. Preparation goes day by day: WeekItemProfiler supplies the timed items and
 * a profile entry for each, attributesFor() converts the entries, and the results go into two
 * maps, by item key and by day, which the lookups read. m_lock is held while the settings are
 * copied and while each day is stored, but not during profiling, so a reader may meanwhile find
 * some days new and others old.
 */
#include "views/week/WeekLayout.h"

#include "views/week/WeekItemProfiler.h"

#include "common/date/DateFunctions.h"
#include "viewobjects/VQCalendarItem.h"

#include <algorithm>

using platform::TimeValue;

// ---- attributes ----

VQCalendarItemLayoutAttributes::VQCalendarItemLayoutAttributes(const VQItemPtr& item, const VQCalendarDateRange& range, int64_t day)
    : item(item), dayInterval(day), dateRange(range)
{
}

std::shared_ptr<VQCalendarItemLayoutAttributes> VQCalendarItemLayoutAttributes::itemLayoutAttributesForItem(const VQItemPtr& item,
                                                                                                           const VQCalendarDateRange& range,
                                                                                                           int64_t dayInterval)
{
    return std::make_shared<VQCalendarItemLayoutAttributes>(item, range, dayInterval);
}

QString VQCalendarItemLayoutAttributes::description() const
{
    // The attributes hold their item weakly, so it may be gone by now; both lines that use it then
    // print (null).
    const VQItemPtr it = item.lock();
    const CorvaneIDPtr id = it ? it->corvaneID() : nullptr;
    QString text = QStringLiteral("<VQCalendarItemLayoutAttributes %1> {\n").arg(quintptr(this), 0, 16);
    auto line = [&](const QString& s) { text += QStringLiteral("\t ") + s + QLatin1Char('\n'); };
    line(QStringLiteral("item: %1").arg(it ? it->description() : QStringLiteral("(null)")));
    line(QStringLiteral("id: %1").arg(id ? id->stringValue() : QStringLiteral("(null)")));
    line(QStringLiteral("depth: %1").arg(depth));
    line(QStringLiteral("maximumDepth: %1").arg(maximumDepth));
    line(QStringLiteral("position: %1").arg(position));
    line(QStringLiteral("columnSpan: %1").arg(columnSpan));
    line(QStringLiteral("indent: %1").arg(indent));
    line(QStringLiteral("columnStart: %1").arg(columnStart));
    line(QStringLiteral("columnEnd: %1").arg(columnEnd));
    line(QStringLiteral("continuesBeforeStart: %1").arg(int(continuesBeforeStart)));
    line(QStringLiteral("continuesAfterEnd: %1").arg(int(continuesAfterEnd)));
    return text + QLatin1Char('}');
}

// ---- base layout ----

VQWeekLayoutContext VQWeekLayoutContext::capture(const VQCalendarWeekViewTheme& theme)
{
    const VQWeekThemeValues& v = theme.values();
    return {theme.pageSnapshot(), VQProfilerSettings{v.taskStyle, v.showOverdueTasksOnToday}};
}

VQWeekLayoutContext VQCalendarWeekViewLayout::captureContext() const
{
    return VQWeekLayoutContext::capture(m_theme ? *m_theme : *VQCalendarWeekViewTheme::defaultTheme());
}

void VQCalendarWeekViewLayout::prepareLayoutForSource(const VQCalendarWeekItemsSource&, const VQWeekLayoutContext&) {}
VQLayoutAttributesList VQCalendarWeekViewLayout::layoutAttributesForDayInterval(int64_t) const { return {}; }
VQLayoutAttributesList VQCalendarWeekViewLayout::layoutAttributesForRange(const VQCalendarDateRange&) const { return {}; }

VQLayoutAttributesPtr VQCalendarWeekViewLayout::layoutAttributesForItem(const VQItemPtr& item, const VQCalendarDateRange& range,
                                                                        int64_t dayInterval) const
{
    // newAttributes() calls this by its class-qualified name, so the timed layout gets a new
    // object there and not its own map lookup.
    return VQCalendarItemLayoutAttributes::itemLayoutAttributesForItem(item, range, dayInterval);
}

// ---- timed layout ----

bool KRDCalendarWeekViewTimedItemLayout::cascades() const
{
    std::lock_guard lock(m_lock);
    return m_cascades;
}

void KRDCalendarWeekViewTimedItemLayout::setCascades(bool cascades)
{
    std::lock_guard lock(m_lock);
    m_cascades = cascades;
}

double KRDCalendarWeekViewTimedItemLayout::overlapOffset() const
{
    std::lock_guard lock(m_lock);
    return m_overlapOffset;
}

// Given in seconds, while the minimum bubble duration is in minutes. A new value counts from the
// next preparation; attributes already stored stay as they are.
void KRDCalendarWeekViewTimedItemLayout::setOverlapOffset(double seconds)
{
    std::lock_guard lock(m_lock);
    m_overlapOffset = seconds;
}

int KRDCalendarWeekViewTimedItemLayout::minimumBubbleDurationInMinutes() const
{
    std::lock_guard lock(m_lock);
    return m_minimumBubbleDuration;
}

void KRDCalendarWeekViewTimedItemLayout::setMinimumBubbleDurationInMinutes(int minutes)
{
    std::lock_guard lock(m_lock);
    m_minimumBubbleDuration = minutes;
}

QString KRDCalendarWeekViewTimedItemLayout::keyFor(const VQCalendarItem& item, const VQCalendarDateRange& range, int64_t dayInterval)
{
    // An item has one entry for each day it touches, so an event over three days has three keys. A
    // lookup must pass the same range and day as the preparation did, or it finds nothing.
    return QStringLiteral("%1-%2-%3").arg(weekItemKey(item), range.uniqueIdentifier()).arg(dayInterval);
}

void KRDCalendarWeekViewTimedItemLayout::prepareLayoutForSource(const VQCalendarWeekItemsSource& source, const VQWeekLayoutContext& context)
{
    // One snapshot serves the whole run, so all days come from the same state even if the source
    // changes meanwhile. Holding the pointer also keeps the range reference below valid.
    const VQWeekItemsSnapshotPtr items = source.snapshot();
    const VQCalendarDateRange& range = items->dateRange;
    double offset;
    int minimum;
    bool cascade;
    {
        // Copied together, so a setter called during the run can't give some days other settings
        // than the rest.
        std::lock_guard lock(m_lock);
        cascade = m_cascades;
        offset = m_overlapOffset;
        minimum = m_minimumBubbleDuration;
    }
    const icu::TimeZone& zone = defaultTimeZone();
    range.enumerateDaysWithIndexHandler([&](int64_t index, TimeValue date) {
        // Profile the day without the lock, then hand its list over whole.
        const int64_t day = dayNumberForTime(zone, middayForTime(zone, date));
        const TimeValue dayStart = startOfDayForTime(zone, date);
        const TimeValue dayEnd = endOfDayForTime(zone, date);
        VQProfileDictionary profile;
        // The day number is taken at noon, as in the parser's day table, so both name the day
        // alike. A day with nothing filed yields empty lists here.
        const VQItemList timed = WeekItemProfiler::profileIntraDayEvents(items->eventsByDay.value(day), items->tasksByDay.value(day), profile,
                                                                         date, minimum, context.profilerSettings);
        WeekItemProfiler::profileItems(timed, profile, cascade, offset);
        VQLayoutAttributesList list;
        list.reserve(timed.size());
        QList<QString> keys;
        keys.reserve(timed.size());
        for (const VQItemPtr& item : timed) {
            // An item without a profile entry gets no attributes. The list and the keys are
            // appended to in step, so keys[i] belongs to list[i].
            auto entry = profile.entries.constFind(weekItemKey(*item));
            if (entry == profile.entries.cend())
                continue;
            list.append(attributesFor(item, *entry, range, day, uint64_t(index), dayStart, dayEnd));
            keys.append(keyFor(*item, range, day));
        }
        // Both maps change under one lock, so a reader finds the day's items by key and by day in
        // the same state.
        std::lock_guard lock(m_lock);
        for (qsizetype i = 0; i < list.size(); ++i)
            m_attributesByKey.insert(keys[i], list[i]);
        // Removing the key clears what an earlier preparation stored for a day that has since
        // become empty.
        if (list.isEmpty())
            m_attributesByDay.remove(day);
        else
            m_attributesByDay.insert(day, list);
    });
}

VQLayoutAttributesPtr KRDCalendarWeekViewTimedItemLayout::attributesFor(const VQItemPtr& item, const VQProfileEntry& entry,
                                                                        const VQCalendarDateRange& range, int64_t dayInterval,
                                                                        uint64_t dayIndex, TimeValue dayStart, TimeValue dayEnd) const
{
    const icu::TimeZone& zone = defaultTimeZone();
    // The profile's times take precedence, and the item's own fill in where it has none. Both are
    // cut to the day: Monday 22:00 to Tuesday 03:00 starts at 0 on Tuesday and is 3 / 24 = 0.125
    // high.
    const TimeValue s = std::max(dayStart, platform::isNoDate(entry.startTime) ? item->calendarItemStartTime() : entry.startTime);
    const TimeValue e = std::min(dayEnd, platform::isNoDate(entry.endTime) ? item->calendarItemEndTime() : entry.endTime);
    // Offsets from the day's start as the hour ruler shows them, also on days the clocks change.
    const TimeValue d = startOfDayForTime(zone, s);
    // If the clocks go forward at 02:00, 09:00 comes 8 elapsed hours after midnight, but its place
    // on the ruler is 9 / 24 = 0.375. The plain difference would give 0.333.
    const double a = (s - d) - daylightSavingOffsetChange(zone, s, d);
    const double b = (e - d) - daylightSavingOffsetChange(zone, e, d);

    VQLayoutAttributesPtr attrs = newAttributes(item, range, dayInterval);
    // At least 1, because it divides both the left edge and the width below.
    const double depth = std::max<double>(1.0, double(entry.depth));
    const double span = entry.colSpan > 1 ? double(entry.colSpan) : 1.0;
    // Positions count from 1, so 1 gives the leftmost column; 0 is treated the same way.
    const double p = entry.position - 1 > 0 ? double(entry.position - 1) : 0.0;
    const double shift = double(entry.indent) * kIndentShift;
    // Deeper indents and later positions lie on top: position 1 without indent gets 1, position 2
    // with indent 1 gets 3.
    attrs->zPosition = double(entry.indent) + p + 1;
    attrs->alpha = 1.0;
    // Deep cascades would push an item out of its column: keep it inside and never negative.
    const double x = std::clamp(p / depth + shift, 0.0, 1.0);
    // With depth 2, position 2, span 1 and indent 1, x is 0.5 + 0.03 = 0.53 and the width 0.5 -
    // 0.03 = 0.47, so the right edge stays at 1. From 10:00 to 11:30, y is 36000 / 86400 = 0.417
    // and the height 0.0625.
    attrs->frameRatio = {x, a / 86400.0, std::max(0.0, span / depth - shift), (b - a) / 86400.0};
    attrs->dayIndex = dayIndex;
    // Negative values are raised to 0 first, since the cast to unsigned would turn them into huge
    // numbers. These are the profile's own values, so a depth of 0 stays 0 although the division
    // above used 1.
    attrs->depth = uint64_t(std::max<int64_t>(0, entry.depth));
    attrs->position = uint64_t(std::max<int64_t>(0, entry.position));
    attrs->columnSpan = uint64_t(std::max<int64_t>(0, entry.colSpan));
    attrs->indent = uint64_t(std::max<int64_t>(0, entry.indent));
    attrs->columnStart = uint64_t(std::max<int64_t>(0, entry.startingCol));
    attrs->columnEnd = uint64_t(std::max<int64_t>(0, entry.endCol));
    attrs->maximumNumberOfColumns = 1;
    attrs->continuesBeforeStart = entry.continuesBefore;
    attrs->continuesAfterEnd = entry.continuesAfter;
    return attrs;
}

VQLayoutAttributesList KRDCalendarWeekViewTimedItemLayout::layoutAttributesForDayInterval(int64_t dayInterval) const
{
    std::lock_guard lock(m_lock);
    // Returns a copy of the list, which the caller can walk without the lock while a preparation
    // stores a new one.
    return m_attributesByDay.value(dayInterval);
}

VQLayoutAttributesPtr KRDCalendarWeekViewTimedItemLayout::layoutAttributesForItem(const VQItemPtr& item, const VQCalendarDateRange& range,
                                                                                  int64_t dayInterval) const
{
    if (!item)
        return nullptr;
    std::lock_guard lock(m_lock);
    // Gives a null pointer when nothing was prepared under this key, so callers must check the
    // result.
    return m_attributesByKey.value(keyFor(*item, range, dayInterval));
}

void KRDCalendarWeekViewTimedItemLayout::clearPreparedLayout()
{
    std::lock_guard lock(m_lock);
    // Lists and attributes already handed out stay valid, since their holders share ownership of
    // them.
    m_attributesByKey.clear();
    m_attributesByDay.clear();
}
