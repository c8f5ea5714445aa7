#pragma once
// The profile the overlap profiler writes and the layouts read: one entry per item, under the
// item's profile key, plus the largest overlap depth of the run.
#include "platform/time/TimeValue.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

// Entry texts of the items' profile operations.
namespace profilekeys {
extern const QString kStartTimeKey;
extern const QString kEndTimeKey;
extern const QString kContinuesBeforeKey;
extern const QString kContinuesAfterKey;
extern const QString kCalendarIdentifierKey;
} // namespace profilekeys

// Not placed, not found.
constexpr int64_t kNotFound = std::numeric_limits<int64_t>::max();

struct VQProfileEntry {
    // The span used for the layout; noDateTime when the item's own dates stand in.
    platform::TimeValue startTime = platform::noDateTime;
    platform::TimeValue endTime = platform::noDateTime;
    bool continuesBefore = false;
    bool continuesAfter = false;
    QString calendarIdentifier; // a sorting tie-break; empty when the item has none
    // All-day: first and last day column (inclusive) in the page.
    int64_t startingCol = 0;
    int64_t endCol = 0;
    // Overlap run: the items overlapping this one (their profile keys), the width of its group,
    // its 1-based position (the all-day layout keeps the 0-based row here), how many positions it
    // may widen over and its cascade indent.
    QStringList immediateSiblings;
    int64_t depth = 0;
    int64_t position = 0;
    int64_t colSpan = 0;
    int64_t indent = 0;

    // From the map an item's profile operation gives.
    static VQProfileEntry fromProfile(const QVariantMap& profile);
};

struct VQProfileDictionary {
    QHash<QString, VQProfileEntry> entries;
    int64_t maxDepth = 0; // set by an overlap run

    void clear()
    {
        entries.clear();
        maxDepth = 0;
    }
};

// The two task settings the profile operations read, captured on the main thread.
struct VQProfilerSettings {
    int64_t taskStyle = 1;
    bool overdueOnToday = true;

    // 1024 style not 0, else 2048; plus 4096 overdue tasks on today, else 8192.
    int mask() const { return (taskStyle != 0 ? 1024 : 2048) | (overdueOnToday ? 4096 : 8192); }
    // From the shared settings (any thread).
    static VQProfilerSettings current();
};
