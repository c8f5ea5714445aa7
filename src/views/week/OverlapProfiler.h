#pragma once
// The overlap profiler: which items share the all-day area of a page and the time grid of a day,
// and how overlapping items share a day column (depth, position, column span, cascade indent).
//
// One algorithm over an item adapter A, which supplies:
//   using Item; static QString key(const Item&);
//   static bool isEvent/isTask/isAllDay/isAllDayOrMultiDay/isTravelEvent/isOverdue(const Item&);
//   static QString title(const Item&); static TimeValue startTime/endTime(const Item&);
//   static std::optional<QVariantMap> allDayProfile(const Item&, int settingsMask);
//   static constexpr bool kTieBreaksInAllDayOrder: whether all-day order knows tasks, overdue
//   tasks, calendars and titles (view items) or only days and ends (stored items).
//
// Threads: no locks and no shared state; each call works on what it is given. Settings come in as
// a VQProfilerSettings value captured by the caller.
#include "views/week/ProfileDictionary.h"

#include "common/date/DateFunctions.h"

#include <QList>

#include <algorithm>
#include <cmath>
#include <vector>

namespace overlapprofiler {

using platform::TimeValue;

// Deepest a group grows: a 22nd simultaneous item shares the 21st position.
constexpr int64_t kMaxDepth = 20;

struct SortKey {
    bool isTask = false;
    bool overdue = false;
    int64_t startDay = 0;
    int64_t endDay = 0;
    TimeValue start = 0;
    TimeValue end = 0;
    QString calendar;
    QString title;
};

// Calendar identifier, then title; absent values compare equal.
inline int compareTieBreaks(const SortKey& a, const SortKey& b)
{
    if (!a.calendar.isEmpty() && !b.calendar.isEmpty()) {
        if (const int c = a.calendar.compare(b.calendar))
            return c;
    }
    if (!a.title.isEmpty() && !b.title.isEmpty())
        return a.title.compare(b.title);
    return 0;
}

// All-day order: events before tasks; with task style 1, overdue tasks first, then by end day and
// start; otherwise by start day, the longer first; then calendar and title.
inline bool allDayBefore(const SortKey& a, const SortKey& b, int64_t taskStyle)
{
    if (a.isTask != b.isTask)
        return !a.isTask;
    if (a.isTask && taskStyle == 1) {
        if (a.overdue != b.overdue)
            return a.overdue;
        if (a.endDay != b.endDay)
            return a.endDay < b.endDay;
        if (a.start != b.start)
            return a.start < b.start;
    } else {
        if (a.startDay != b.startDay)
            return a.startDay < b.startDay;
        if (a.end != b.end)
            return a.end > b.end;
    }
    return compareTieBreaks(a, b) < 0;
}

// The stored items' all-day order: by start day, the longer first; nothing else.
inline bool simpleAllDayBefore(const SortKey& a, const SortKey& b)
{
    if (a.startDay != b.startDay)
        return a.startDay < b.startDay;
    return a.end > b.end;
}

// Timed order: earlier start, then the longer, then calendar and title.
inline bool timedBefore(const SortKey& a, const SortKey& b)
{
    if (a.start != b.start)
        return a.start < b.start;
    if (a.end != b.end)
        return a.end > b.end;
    return compareTieBreaks(a, b) < 0;
}

template <class A> class Profiler {
public:
    using Item = typename A::Item;

    static TimeValue startOf(const VQProfileEntry* e, const Item& item)
    {
        return e && !platform::isNoDate(e->startTime) ? e->startTime : A::startTime(item);
    }
    static TimeValue endOf(const VQProfileEntry* e, const Item& item)
    {
        return e && !platform::isNoDate(e->endTime) ? e->endTime : A::endTime(item);
    }

    static SortKey sortKeyOf(const Item& item, const VQProfileEntry& e)
    {
        const icu::TimeZone& zone = defaultTimeZone();
        SortKey k;
        k.isTask = A::isTask(item);
        k.overdue = k.isTask && A::isOverdue(item);
        k.start = startOf(&e, item);
        k.end = endOf(&e, item);
        k.startDay = dayNumberForTime(zone, k.start);
        k.endDay = dayNumberForTime(zone, k.end);
        k.calendar = e.calendarIdentifier;
        k.title = A::title(item);
        return k;
    }

    template <class Before> static void sortItems(QList<Item>& items, const VQProfileDictionary& profile, Before before)
    {
        std::vector<std::pair<SortKey, Item>> keyed;
        keyed.reserve(size_t(items.size()));
        for (const Item& item : items)
            keyed.emplace_back(sortKeyOf(item, profile.entries.value(A::key(item))), item);
        std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& x, const auto& y) { return before(x.first, y.first); });
        for (qsizetype i = 0; i < items.size(); ++i)
            items[i] = keyed[size_t(i)].second;
    }

    // ---- all-day selection ----

    static void determineAllDayItems(const QList<Item>& events, const QList<Item>& tasks, QList<Item>& out, VQProfileDictionary& profile,
                                     bool showTimedMultiDayEventsAsAllDay, bool showTravelEventsAsAllDay, bool includeTasks,
                                     TimeValue viewStart, int64_t columnCount, const VQProfilerSettings& settings)
    {
        out.clear();
        profile.clear();
        const int mask = settings.mask();
        const icu::TimeZone& zone = defaultTimeZone();
        auto offer = [&](const Item& item) {
            std::optional<QVariantMap> p = A::allDayProfile(item, mask);
            if (!p)
                return;
            VQProfileEntry e = VQProfileEntry::fromProfile(*p);
            const TimeValue s = startOf(&e, item), end = endOf(&e, item);
            if (!std::isfinite(s) || !std::isfinite(end) || !std::isfinite(viewStart))
                return;
            const int64_t startCol = daysBetweenTimes(zone, s, viewStart);
            const int64_t span = daysBetweenTimes(zone, end, s);
            if (!(startCol < columnCount && span >= 0 && startCol + span >= 0))
                return;
            int64_t endCol = startCol + span;
            e.startingCol = startCol;
            if (startCol < 0) {
                e.continuesBefore = true;
                e.startingCol = 0;
            }
            if (endCol >= columnCount) {
                e.continuesAfter = true;
                endCol = columnCount - 1;
            }
            e.endCol = endCol;
            profile.entries.insert(A::key(item), e);
            out.append(item);
        };
        for (const Item& event : events) {
            bool qualifies = showTimedMultiDayEventsAsAllDay ? A::isAllDayOrMultiDay(event) : A::isAllDay(event);
            if (!qualifies && showTravelEventsAsAllDay && A::isTravelEvent(event))
                qualifies = true;
            if (qualifies)
                offer(event);
        }
        if (includeTasks) {
            for (const Item& task : tasks)
                offer(task);
        }
        if constexpr (A::kTieBreaksInAllDayOrder)
            sortItems(out, profile, [&](const SortKey& a, const SortKey& b) { return allDayBefore(a, b, settings.taskStyle); });
        else
            sortItems(out, profile, simpleAllDayBefore);
    }

    // ---- overlap run ----

    // Items in their final order; nothing for an empty list. With cascade on, an item starting at
    // least `offset` seconds after the last first-position item starts a new, indented group.
    static void profileItems(const QList<Item>& items, VQProfileDictionary& profile, bool cascade, double offset)
    {
        if (items.isEmpty())
            return;
        Profiler run(items, profile, cascade, offset);
        run.sweep();
        run.setColumnSpans();
        profile.maxDepth = run.m_maxDepth;
    }

private:
    Profiler(const QList<Item>& items, VQProfileDictionary& profile, bool cascade, double offset)
        : m_items(items), m_cascade(cascade), m_offset(offset)
    {
        // Preparation: every item gets an entry with its overlap values reset.
        const qsizetype n = items.size();
        m_keys.reserve(size_t(n));
        for (const Item& item : items) {
            const QString key = A::key(item);
            VQProfileEntry& e = profile.entries[key];
            e.immediateSiblings.clear();
            e.depth = e.position = e.colSpan = 0;
            m_keys.push_back(key);
        }
        // Pointers are taken once no entry is added any more.
        m_entries.reserve(size_t(n));
        m_start.reserve(size_t(n));
        m_end.reserve(size_t(n));
        for (qsizetype i = 0; i < n; ++i) {
            VQProfileEntry* e = &profile.entries[m_keys[size_t(i)]];
            m_entries.push_back(e);
            m_start.push_back(startOf(e, items[i]));
            m_end.push_back(endOf(e, items[i]));
        }
        m_siblings.resize(size_t(n));
    }

    void clampDepth()
    {
        if (m_currentDepth > kMaxDepth)
            m_currentDepth = kMaxDepth;
    }

    int occupant(int64_t slot) const { return slot < int64_t(m_slots.size()) ? m_slots[size_t(slot)] : -1; }
    void setOccupant(int64_t slot, int item)
    {
        if (slot >= int64_t(m_slots.size()))
            m_slots.resize(size_t(slot) + 1, -1);
        m_slots[size_t(slot)] = item;
    }

    // The first occupied slot whose item has ended by t; -1 when none has. With no occupied slot
    // at all, the group has ended.
    int64_t findNextSignificantItemTime(TimeValue t)
    {
        bool anyOccupied = false;
        for (int64_t slot = 0; slot < m_currentDepth; ++slot) {
            const int item = occupant(slot);
            if (item < 0)
                continue;
            anyOccupied = true;
            if (m_end[size_t(item)] <= t)
                return slot;
        }
        if (!anyOccupied) {
            m_currentDepth = 0;
            m_allSiblings.clear();
        }
        return -1;
    }

    void sweep()
    {
        for (int i = 0; i < int(m_items.size()); ++i) {
            clampDepth();
            const TimeValue t = m_start[size_t(i)];
            if (m_cascade && !m_inPosition1.empty() && t - m_start[size_t(m_inPosition1.back())] >= m_offset) {
                std::fill(m_slots.begin(), m_slots.end(), -1);
                m_currentDepth = 0;
                m_allSiblings.clear();
                m_currentIndent = std::count_if(m_inPosition1.begin(), m_inPosition1.end(), [&](int p) { return m_end[size_t(p)] > t; });
            }
            for (;;) {
                clampDepth();
                const int64_t slot = findNextSignificantItemTime(t);
                if (slot < 0)
                    break;
                setOccupant(slot, -1);
            }
            clampDepth();
            place(i);
        }
    }

    void place(int i)
    {
        VQProfileEntry& e = *m_entries[size_t(i)];
        const int64_t d = m_currentDepth;
        int64_t freeSlot = -1;
        for (int64_t slot = 0; slot < d; ++slot) {
            const int other = occupant(slot);
            if (other < 0) {
                if (freeSlot < 0)
                    freeSlot = slot;
                continue;
            }
            m_siblings[size_t(i)].push_back(other);
            m_siblings[size_t(other)].push_back(i);
        }
        e.indent = m_currentIndent;
        if (freeSlot >= 0) {
            setOccupant(freeSlot, i);
            e.position = freeSlot + 1;
            e.depth = d;
        } else {
            setOccupant(d, i);
            m_currentDepth = d + 1;
            m_maxDepth = std::max(m_maxDepth, m_currentDepth);
            e.position = e.depth = d + 1;
            // Every member of a group ends with the group's width.
            for (int s : m_allSiblings) {
                if (m_entries[size_t(s)]->depth < m_currentDepth)
                    m_entries[size_t(s)]->depth = m_currentDepth;
            }
        }
        if (e.position == 1)
            m_inPosition1.push_back(i);
        m_allSiblings.push_back(i);
    }

    // An item widens rightwards up to the nearest later-positioned item it overlaps, or to the
    // last position of its group.
    void setColumnSpans()
    {
        for (size_t i = 0; i < m_entries.size(); ++i) {
            VQProfileEntry& e = *m_entries[i];
            QStringList& siblingKeys = e.immediateSiblings;
            siblingKeys.reserve(qsizetype(m_siblings[i].size()));
            for (int s : m_siblings[i])
                siblingKeys.append(m_keys[size_t(s)]);
            if (e.position == e.depth) {
                e.colSpan = 1;
                continue;
            }
            int64_t limit = e.depth + 1;
            for (int s : m_siblings[i]) {
                const int64_t p = m_entries[size_t(s)]->position;
                if (p > e.position)
                    limit = std::min(limit, p);
            }
            e.colSpan = limit - e.position;
        }
    }

    const QList<Item>& m_items;
    const bool m_cascade;
    const double m_offset;
    std::vector<QString> m_keys;
    std::vector<VQProfileEntry*> m_entries;
    std::vector<TimeValue> m_start;
    std::vector<TimeValue> m_end;
    std::vector<std::vector<int>> m_siblings;
    std::vector<int> m_slots; // slot -> item index, -1 when free
    std::vector<int> m_allSiblings;
    std::vector<int> m_inPosition1;
    int64_t m_currentDepth = 0;
    int64_t m_maxDepth = 0;
    int64_t m_currentIndent = 0;
};

} // namespace overlapprofiler
