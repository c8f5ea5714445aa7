// How tasks show in the calendar views (all-day bars and time-grid blocks), the date line of
// the task rows and the values rows read.
#include "model/KRCalCalendar.h"
#include "model/KRCalTask.h"
#include "model/KRItemProfiles.h"
#include "model/KRModelSupport.h"
#include "model/KRTag.h"
#include "model/KRTaskRowSupport.h"
#include "objectstore/Model.h"

#include "common/date/DateFormatterCache.h"
#include "common/date/DateFunctions.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/strings/StringHelpers.h"

#include <algorithm>
#include <functional>
#include <memory>

namespace {

// The calendar's own zone is used when ICU knows its name; createTimeZone hands back the unknown
// zone for a bad name, so that result is rejected too. Without a calendar, a name or a known zone,
// the caller gets a clone of the default zone. The result is therefore owned by the caller in each
// case and can be dereferenced without a check.
std::unique_ptr<icu::TimeZone> zoneOf(const KRCalTask* task)
{
    if (auto c = task->calendar()) {
        const QString id = c->effectiveTimeZone();
        if (!id.isEmpty()) {
            std::unique_ptr<icu::TimeZone> z(icu::TimeZone::createTimeZone(icu::UnicodeString(reinterpret_cast<const UChar*>(id.utf16()), int32_t(id.size()))));
            if (z && *z != icu::TimeZone::getUnknown())
                return z;
        }
    }
    return std::unique_ptr<icu::TimeZone>(defaultTimeZone().clone());
}

// One clock is shared by all tasks. Keeping it as a static inside the function means it exists by
// the time of its first use, whatever order other statics are built in.
std::function<platform::TimeValue()>& displayClock()
{
    static std::function<platform::TimeValue()> clock;
    return clock;
}
platform::TimeValue nowForDisplay() { return displayClock() ? displayClock()() : platform::currentTime(); }

// The day the cached conditions were computed on; the overdue bits depend on it.
int64_t today() { return dayNumberForTime(defaultTimeZone(), nowForDisplay()); }

krprofiles::TaskDates datesOf(const KRCalTask& task)
{
    krprofiles::TaskDates d;
    d.start = task.startTime();
    d.due = task.dueTime();
    d.startHasTime = task.startDateIncludesTime();
    d.dueHasTime = task.dueDateIncludesTime();
    d.completed = task.completedTime();
    return d;
}

} // namespace

// An empty function brings back the platform's clock, because nowForDisplay tests the stored
// function before calling it.
void KRCalTask::setDisplayClock(std::function<platform::TimeValue()> clock) { displayClock() = std::move(clock); }

// The conditions are kept in the low 20 bits of m_displayConditions and the day's low 11 bits
// above them. For day 20000 the tag is 20000 & 0x7ff = 1568. Together they take 31 bits, so a
// filled cache is never negative and a negative value can mean that nothing is cached.
int KRCalTask::baseDisplayConditions() const
{
    // A completed task has no conditions, and the cache is neither read nor written for it.
    if (isCompleted())
        return 0;
    // The cache holds the day it was made on in its upper bits: a new day recomputes the overdue bits.
    const int64_t day = today();
    if (m_displayConditions >= 0 && (m_displayConditions >> 20) == int(day & 0x7ff))
        return m_displayConditions & 0xfffff;
    const int w = krprofiles::taskBaseDisplayConditions(datesOf(*this), *zoneOf(this), nowForDisplay());
    // The conditions must fit in 20 bits: a higher bit would mix with the day tag and be masked
    // off when the cache is read.
    m_displayConditions = w | int((day & 0x7ff) << 20);
    return w;
}

std::optional<QVariantMap> KRCalTask::allDayItemProfileStartEndTimesWithSettings(int settings) const
{
    return krprofiles::taskAllDayProfile(datesOf(*this), settings | baseDisplayConditions(), nowForDisplay());
}

// Two sets of times go to the profile: the task's dates as stored, and S and D, which are shifted
// for the calendar's zone and shortened at the end. The all-day variant passes the stored dates
// alone.
std::optional<QVariantMap> KRCalTask::itemProfileStartEndTimesWithSettings(int settings, int minDurationMinutes, platform::TimeValue displayDay) const
{
    if (isCompleted())
        return std::nullopt;
    const auto& z = defaultTimeZone();
    platform::TimeValue S = startTime(), D = dueTime();
    if (calendar()) {
        auto zone = zoneOf(this);
        // A missing date is a special value, not a time, so it must skip the shift here and the
        // subtraction below to stay recognizable as missing.
        if (!platform::isNoDate(S))
            S = timeShiftedBetweenTimeZones(z, *zone, S);
        if (!platform::isNoDate(D))
            D = timeShiftedBetweenTimeZones(z, *zone, D);
    }
    if (!platform::isNoDate(D))
        D -= 1;
    // D is now one second before the due time, so a task due at 00:00:00 ends at 23:59:59 and does
    // not reach into the next day.
    return krprofiles::taskTimedProfile(datesOf(*this), S, D, settings | baseDisplayConditions(), minDurationMinutes, displayDay);
}

// ---- Date line ----

namespace {
// The type number picks the format. In this file 3 is used for dates without a time, 6 for dates
// with one, and 7 for a timed due date whose day is today or already written. Without a formatter
// the text is empty.
QString formatted(uint32_t type, bool relative, platform::TimeValue t)
{
    const DateFormatter* f = KRDateFormatterCacheController::sharedController().CFFormatterForType(type, relative);
    return f ? f->stringFromTime(t) : QString();
}
} // namespace

QColor KRCalTask::lightColorLabelText()
{
    return QColor::fromRgbF(0.75f, 0.75f, 0.75f);
}

// An empty text returns at once with font and color untouched. A task that is neither shown as
// completed nor overdue gets the font but leaves the color as DateLine sets it up.
KRCalTask::DateLine KRCalTask::startDueDateDescriptionWithFontSize(double fontSize, bool showCompletionDate,
                                                                 bool showOverdueDate, bool hasDarkBackground) const
{
    DateLine line;
    line.text = startDueDateDescription(showCompletionDate, showOverdueDate);
    if (line.text.isEmpty())
        return line;
    line.font.setPointSizeF(fontSize);
    line.font.setWeight(QFont::Light);
    // Completion is tested before overdue, the same order startDueDateDescription uses, so the
    // color matches the text that was chosen.
    if (showCompletionDate && isCompleted()) {
        line.color = hasDarkBackground ? lightColorLabelText() : QColor::fromRgbF(0.333f, 0.333f, 0.333f);
    } else if (isOverdue()) {
        const QColor overdue = krmodel::colorWithArray(krmodel::settingValue(KRDefaultKeys::KRColorTaskOverdue).toList());
        line.color = hasDarkBackground ? lightColorLabelText() : overdue;
    }
    return line;
}

// The cases run from most to least specific: completed, overdue, both dates on one untimed day,
// both at the same instant, then the general range. The later branches rely on the earlier ones
// having returned. With neither date the result is empty, which
// startDueDateDescriptionWithFontSize takes as no line to show.
QString KRCalTask::startDueDateDescription(bool showCompletionDate, bool showOverdueDate) const
{
    const platform::TimeValue start = startTime(), due = dueTime();
    const bool hasStart = !platform::isNoDate(start), hasDue = !platform::isNoDate(due);
    if (showCompletionDate && isCompleted())
        return krmodel::localized(QStringLiteral("Completed on %@")).replace(QStringLiteral("%@"), formatted(6, true, completedTime()));
    if (isOverdue()) {
        const platform::TimeValue now = platform::currentTime();
        // A due date without a time is measured from the start of today, so the hour of the day
        // does not count towards how late it is.
        const platform::TimeValue todayStart = dueDateIncludesTime() ? now : startOfDisplayDay(now);
        const int64_t d = daysBetweenTimes(defaultTimeZone(), due, todayStart);
        // Whole days win over the exact difference: d = 3 or d = -3 both give 259200 seconds. When
        // d is 0 the seconds since the due time are used, rounded down.
        const double span = std::floor(d != 0 ? std::llabs(d) * 86400.0 : now - due);
        QString dateText;
        // Under a day late, the date is the whole text, so it is written even if showOverdueDate
        // is false. From 86400 seconds on, the offset in brackets carries the message and the date
        // is optional.
        if (showOverdueDate || span < 86400) {
            if (dueDateIncludesTime())
                dateText = formatted(isSameDayInDefaultTimeZone(todayStart, due) ? 7 : 6, false, due);
            else
                dateText = formatted(3, false, due);
        }
        if (span >= 86400)
            return QStringLiteral("%1 (%2%3)").arg(dateText, relativeOffsetString(span), krmodel::localized(QStringLiteral("Overdue")).toLower());
        return dateText;
    }
    if (hasDue && hasStart && !dueDateIncludesTime() && !startDateIncludesTime() && isSameDayInDefaultTimeZone(start, due))
        return QStringLiteral("[%1]").arg(formatted(3, true, due));
    if (hasDue && hasStart && due == start && dueDateIncludesTime() && startDateIncludesTime())
        return QStringLiteral("[%1]").arg(formatted(6, true, due));
    // A start with a time never counts as the same day, so its time is written out in a range.
    // What is left for sameDay is an untimed start with a timed due date on that day, since two
    // untimed dates have returned above.
    const bool sameDay = startDateIncludesTime() ? false : (hasStart && hasDue && isSameDayInDefaultTimeZone(start, due));
    QString out;
    bool wroteStart = false;
    if (hasStart && !sameDay) {
        out += formatted(startDateIncludesTime() ? 6 : 3, true, start);
        wroteStart = true;
    }
    // The same day gives "[day] time", two different days "start - due". A missing side is written
    // as ∅: "∅ - due" or "start - ∅".
    if (hasDue) {
        if (sameDay) {
            out += QStringLiteral("[") + formatted(3, true, due) + QStringLiteral("]");
            if (dueDateIncludesTime())
                out += QLatin1Char(' ') + formatted(7, true, due);
        } else {
            out += wroteStart ? QStringLiteral(" - ") : QStringLiteral("∅ - ");
            out += formatted(dueDateIncludesTime() ? 6 : 3, true, due);
        }
    } else if (wroteStart) {
        out += QStringLiteral(" - ∅");
    }
    return out;
}

// ---- Row values ----

namespace krmodel {

// Only the first tag counts: if its color is transparent the result is an invalid color, and later
// tags are not tried.
QColor firstTagColor(const KRCoreCalCalendarItemProtocol& item)
{
    const auto tagList = item.tags();
    return tagList.empty() ? QColor() : visibleTagColor(*tagList.front());
}

// A color with an alpha of 0.01 or less is returned as an invalid QColor, so callers can test
// isValid() instead of looking at alpha.
QColor visibleTagColor(const KRTag& tag)
{
    const QColor tagColor = tag.color();
    return tagColor.alphaF() > 0.01 ? tagColor : QColor();
}

namespace {
// The entity must have the attribute. The assertion checks this only in builds that keep
// assertions, and the TaskRowAttributes constructor reads the slot of each attribute it looks up.
const objectstore::AttributeDescription* attributeNamed(const objectstore::EntityDescription& entity, const char* name)
{
    const auto* a = entity.attribute(QString::fromLatin1(name));
    Q_ASSERT_X(a, "TaskRowAttributes", name);
    return a;
}

// The relationship must be to-one, because readTaskRowValues asks for a single object ID through
// it.
const objectstore::RelationshipDescription* toOneNamed(const objectstore::EntityDescription& entity, const char* name)
{
    const auto* r = entity.relationship(QString::fromLatin1(name));
    Q_ASSERT_X(r && !r->isToMany(), "TaskRowAttributes", name);
    return r;
}

// A count or flag as kept (a flag as 0 or 1), without Qt's conversion for the kinds rows meet.
qlonglong keptCount(const QVariant& v)
{
    // Reading constData() through a cast is valid only for the exact stored type, so each case
    // must pair its type id with the matching C++ type.
    switch (v.metaType().id()) {
    case QMetaType::Bool: return *static_cast<const bool*>(v.constData()) ? 1 : 0;
    case QMetaType::Int: return *static_cast<const int*>(v.constData());
    case QMetaType::LongLong: return *static_cast<const qlonglong*>(v.constData());
    default: return v.toLongLong();
    }
}

// A count or flag the task keeps of a list, when kept; else the accessor, which reads the list.
template <class Fallback>
bool keptOrRead(const KRCalTask& task, const objectstore::AttributeDescription* kept, Fallback read)
{
    const QVariant& v = task.valueForAttribute(kept);
    // An unset count is not the same as zero: a kept 0 answers false straight away, while a
    // missing or null value sends the question to the accessor.
    if (v.isValid() && !v.isNull())
        return keptCount(v) > 0;
    return (task.*read)();
}

} // namespace

// An unset date becomes noDateTime, the value that marks a missing date, rather than the 0 a plain
// cast would give.
platform::TimeValue taskDate(const KRCalTask& task, const objectstore::AttributeDescription* date)
{
    const QVariant& v = task.valueForAttribute(date);
    return v.isValid() ? qvariant_cast<double>(v) : platform::noDateTime;
}

// The lookups by name happen once here, so one object can serve many tasks of the same entity. The
// constructor also works out where the values lie relative to each other, for
// prefetchTaskRowValues.
TaskRowAttributes::TaskRowAttributes(const objectstore::EntityDescription& e)
    : title(attributeNamed(e, "title")), iconString(attributeNamed(e, "iconString")),
      itemColor(attributeNamed(e, "itemColor")), startDate(attributeNamed(e, "startDate")),
      endDate(attributeNamed(e, "endDate")), completedDate(attributeNamed(e, "completedDate")),
      priority(attributeNamed(e, "priorityInteger")), action(attributeNamed(e, "actionInteger")),
      type(attributeNamed(e, "typeInteger")), startIncludesTime(attributeNamed(e, "startDateIncludesTimeInteger")),
      isAllDay(attributeNamed(e, "isAllDay")), flagged(attributeNamed(e, "flaggedInteger")),
      isEKReminder(attributeNamed(e, "isEKReminder")), alarmCount(attributeNamed(e, "alarmCountInternal")),
      locationCount(attributeNamed(e, "locationCountInternal")), notesCount(attributeNamed(e, "notesInfoCountInternal")),
      hasRecurrence(attributeNamed(e, "hasRecurrenceInternal")), childCount(attributeNamed(e, "childCountInternal")),
      toProject(toOneNamed(e, "project")), toContext(toOneNamed(e, "context")), toCalendar(toOneNamed(e, "calendar")),
      toParentTask(toOneNamed(e, "parentTask"))
{
    // An attribute added to the row values belongs in this list too, and kReadCount must match its
    // length: a larger count would leave null entries that the loops below dereference.
    const objectstore::AttributeDescription* const read[kReadCount] = {
        title, iconString, itemColor, startDate, endDate, completedDate, priority, action, type,
        startIncludesTime, isAllDay, flagged, isEKReminder, alarmCount, locationCount, notesCount, hasRecurrence, childCount};
    lowestSlot = *std::min_element(std::begin(read), std::end(read), [](const auto* x, const auto* y) { return x->slot() < y->slot(); });
    // Offsets are in bytes from the lowest slot. With a 32-byte QVariant, slot 7 and a lowest slot
    // of 4 give 3 * 32 = 96.
    for (int i = 0; i < kReadCount; ++i)
        valueOffsets[i] = (read[i]->slot() - lowestSlot->slot()) * int(sizeof(QVariant));
    // Ascending order puts values of one cache line next to each other, which lets
    // prefetchTaskRowValues drop repeats by remembering just the last line.
    std::sort(std::begin(valueOffsets), std::end(valueOffsets));
}

void prefetchTaskRowValues(const KRCalTask& task, const TaskRowAttributes& a)
{
    // An object keeps its values in one array by slot: the lines are found from one value's
    // place. A guess gone wrong would cost a useless prefetch, never a fault.
    const char* base = reinterpret_cast<const char*>(&task.valueForAttribute(a.lowestSlot));
    // No address divided by 64 can equal this start value, so the first offset is always
    // prefetched.
    uintptr_t lastLine = ~uintptr_t(0);
    for (const int offset : a.valueOffsets) {
        const char* value = base + offset;
        const uintptr_t line = reinterpret_cast<uintptr_t>(value) / 64;
        if (line != lastLine)
            __builtin_prefetch(value);
        lastLine = line;
    }
}

// This reads the title's variant to find the text, so it pays off when prefetchTaskRowValues ran
// for the task some time before.
void prefetchTaskTitleText(const KRCalTask& task, const TaskRowAttributes& a)
{
    const QVariant& title = task.valueForAttribute(a.title);
    // The cast below needs a real QString in the variant; an unset title or another type is left
    // alone.
    if (title.metaType().id() != QMetaType::QString)
        return;
    const QString& text = *static_cast<const QString*>(title.constData());
    if (!text.isNull()) // the text's count lies just before its characters
        __builtin_prefetch(reinterpret_cast<const char*>(text.constData()) - 16);
}

void prefetchTaskValue(const KRCalTask& task, const objectstore::AttributeDescription* attribute)
{
    __builtin_prefetch(&task.valueForAttribute(attribute));
}

bool TaskRowAttributes::serves(const KRCalTask& task) const
{
    // The declaring entity of the task's own attributes is the task entity of one model.
    return task.entity().isKindOfEntity(childCount->entity());
}

// Pass a fresh out: nearly everything is overwritten, but ownColor is assigned only when the task
// has a color, so a reused object would keep the previous task's.
void readTaskRowValues(const KRCalTask& task, const TaskRowAttributes& a, TaskRowValues& out)
{
    // Each value as its accessor reads it (KRCalTask.h, KRCalItem.h), by description; a cast
    // takes a value of the attribute's own kind without Qt's conversion.
    out.title = qvariant_cast<QString>(task.valueForAttribute(a.title));
    out.icon = qvariant_cast<QString>(task.valueForAttribute(a.iconString));
    out.start = taskDate(task, a.startDate);
    out.due = taskDate(task, a.endDate);
    out.completed = taskDate(task, a.completedDate);
    out.priority = qvariant_cast<qlonglong>(task.valueForAttribute(a.priority));
    out.action = qvariant_cast<qlonglong>(task.valueForAttribute(a.action));
    out.type = qvariant_cast<qlonglong>(task.valueForAttribute(a.type));
    out.startHasTime = qvariant_cast<bool>(task.valueForAttribute(a.startIncludesTime));
    // The stored flag has the opposite sense, so a task with isAllDay unset reads as having a due
    // time.
    out.dueHasTime = !qvariant_cast<bool>(task.valueForAttribute(a.isAllDay));
    out.flagged = qvariant_cast<bool>(task.valueForAttribute(a.flagged));
    out.isEKReminder = qvariant_cast<bool>(task.valueForAttribute(a.isEKReminder));
    if (const QVariant& color = task.valueForAttribute(a.itemColor); color.isValid())
        out.ownColor = task.itemColor();
    // Relationships are read as object IDs, so a row can compare or look up its project, context,
    // calendar and parent without being handed the objects.
    out.project = task.objectIDForRelationship(a.toProject);
    out.context = task.objectIDForRelationship(a.toContext);
    out.calendar = task.objectIDForRelationship(a.toCalendar);
    out.parentTask = task.objectIDForRelationship(a.toParentTask);
    // A deleted task shows none of its lists.
    const bool live = !task.isDeleted();
    // live stands first so that a deleted task never reaches keptOrRead, whose fallback could read
    // the list.
    out.hasAlarm = live && keptOrRead(task, a.alarmCount, &KRCalTask::hasAlarm);
    out.hasLocation = live && keptOrRead(task, a.locationCount, &KRCalTask::hasLocation);
    out.hasNote = live && keptOrRead(task, a.notesCount, &KRCalTask::hasNotes);
    out.hasRecurrence = live && keptOrRead(task, a.hasRecurrence, &KRCalTask::hasRecurrence);
    out.hasChildren = live && keptOrRead(task, a.childCount, &KRCalTask::hasChildren);
}

// Each call looks up 22 descriptions by name and sorts the offsets; for many tasks, build one
// TaskRowAttributes and use the other overload.
void readTaskRowValues(const KRCalTask& task, TaskRowValues& out)
{
    readTaskRowValues(task, TaskRowAttributes(task.entity()), out);
}

void sortKeepingOrderOfEquals(std::vector<KeyedPosition>& keys)
{
    // Least significant byte first, each pass stable; bytes all keys share are skipped.
    uint64_t anyOne = 0, allOnes = ~uint64_t(0);
    for (const KeyedPosition& k : keys) {
        anyOne |= k.key;
        allOnes &= k.key;
    }
    // A bit is set here if some keys have it and others don't. Keys 0x1200 and 0x1300 give 0x1300
    // & ~0x1200 = 0x0100, so only the second byte needs a pass. With no keys the result is 0 and
    // no pass runs.
    const uint64_t varying = anyOne & ~allOnes;
    std::vector<KeyedPosition> other(keys.size());
    for (int shift = 0; shift < 64; shift += 8) {
        if (((varying >> shift) & 0xFF) == 0)
            continue;
        // Counts are stored one place up, so after the running sum starts[b] is the number of keys
        // with a smaller byte, which is where the first key with byte b goes. For bytes 5, 2, 5
        // the sum gives starts[2] = 0 and starts[5] = 1.
        size_t starts[257] = {};
        for (const KeyedPosition& k : keys)
            ++starts[((k.key >> shift) & 0xFF) + 1];
        for (int b = 0; b < 256; ++b)
            starts[b + 1] += starts[b];
        // Walking forwards and advancing the start keeps equal bytes in their present order. The
        // order set by lower bytes would be lost without this.
        for (const KeyedPosition& k : keys)
            other[starts[(k.key >> shift) & 0xFF]++] = k;
        // After the swap keys holds the latest order, so the result is in place whatever number of
        // passes ran.
        keys.swap(other);
    }
}

// Null tasks are left out, so the result can be shorter than the input; each entry's second value
// is the index in the original vector. The entries hold plain pointers, so the caller must keep
// the tasks alive while using them.
TasksInMemoryOrder tasksInMemoryOrder(const std::vector<std::shared_ptr<KRCalTask>>& tasks)
{
    std::vector<KeyedPosition> byAddress;
    byAddress.reserve(tasks.size());
    for (size_t i = 0; i < tasks.size(); ++i)
        if (tasks[i])
            byAddress.push_back({reinterpret_cast<uintptr_t>(tasks[i].get()), static_cast<uint32_t>(i)});
    sortKeepingOrderOfEquals(byAddress);
    TasksInMemoryOrder ordered;
    ordered.reserve(byAddress.size());
    for (const KeyedPosition& k : byAddress)
        ordered.emplace_back(tasks[k.position].get(), k.position);
    return ordered;
}

// A binary search that needs the order made by tasksInMemoryOrder. If a task was listed twice, the
// entry with the lower index is returned, because the sort keeps equals in order. The pointer
// returned points into ordered and lasts only as long as that vector is unchanged; null means not
// found.
const TasksInMemoryOrder::value_type* findInMemoryOrder(const TasksInMemoryOrder& ordered, const KRCalTask* task)
{
    const auto it = std::lower_bound(ordered.begin(), ordered.end(), task,
                                     [](const auto& entry, const KRCalTask* t) { return std::less<>()(entry.first, t); });
    return it != ordered.end() && it->first == task ? &*it : nullptr;
}

} // namespace krmodel
