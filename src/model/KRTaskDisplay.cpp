// How tasks show in the calendar views (all-day bars and time-grid blocks) and the date line of
// the task rows.
#include "model/KRCalCalendar.h"
#include "model/KRCalTask.h"
#include "model/KRModelSupport.h"

#include "common/date/DateFormatterCache.h"
#include "common/date/DateFunctions.h"
#include "common/strings/StringHelpers.h"

#include <functional>
#include <memory>

namespace {

enum : int {
    StartTimed = 1, StartDateOnly = 2, NoStart = 4, DueTimed = 8, DueDateOnly = 16, NoDue = 32,
    SameDay = 64, DifferentDays = 128, Overdue = 256, NotOverdue = 512,
};

bool applies(int word, int mask) { return (word & mask) == word; }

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

QVariantMap profile(platform::TimeValue s, platform::TimeValue e, bool before, bool after)
{
    return {{QStringLiteral("kStartTimeKey"), s}, {QStringLiteral("kEndTimeKey"), e},
            {QStringLiteral("kContinuesBeforeKey"), before}, {QStringLiteral("kContinuesAfterKey"), after}};
}

std::function<platform::TimeValue()>& displayClock()
{
    static std::function<platform::TimeValue()> clock;
    return clock;
}
platform::TimeValue nowForDisplay() { return displayClock() ? displayClock()() : platform::currentTime(); }

// The day the cached conditions were computed on; the overdue bits depend on it.
int64_t today() { return dayNumberForTime(defaultTimeZone(), nowForDisplay()); }

} // namespace

void KRCalTask::setDisplayClock(std::function<platform::TimeValue()> clock) { displayClock() = std::move(clock); }

int KRCalTask::baseDisplayConditions() const
{
    if (isCompleted())
        return 0;
    // The cache holds the day it was made on in its upper bits: a new day recomputes the overdue bits.
    const int64_t day = today();
    if (m_displayConditions >= 0 && (m_displayConditions >> 20) == int(day & 0x7ff))
        return m_displayConditions & 0xfffff;
    const platform::TimeValue start = startTime();
    const platform::TimeValue due = dueTime();
    const bool hasStart = !platform::isNoDate(start), hasDue = !platform::isNoDate(due);
    int w = 0;
    w |= !hasStart ? NoStart : (startDateIncludesTime() ? StartTimed : StartDateOnly);
    w |= !hasDue ? NoDue : (dueDateIncludesTime() ? DueTimed : DueDateOnly);
    auto zone = zoneOf(this);
    w |= (hasStart && hasDue && isSameDayInTimeZone(*zone, start, due - 1)) ? SameDay : DifferentDays;
    if (hasDue) {
        const platform::TimeValue todayStart = startOfDayForTime(defaultTimeZone(), nowForDisplay());
        w |= todayStart > startOfDayForTime(*zone, due - 1) ? Overdue : NotOverdue;
    }
    m_displayConditions = w | int((day & 0x7ff) << 20);
    return w;
}

std::optional<QVariantMap> KRCalTask::allDayItemProfileStartEndTimesWithSettings(int settings) const
{
    if (isCompleted())
        return profile(completedTime(), completedTime(), false, false);
    const int w = settings | baseDisplayConditions();
    const platform::TimeValue now = nowForDisplay();
    const platform::TimeValue start = startTime(), due = dueTime();
    platform::TimeValue s, e;
    bool before = false, after = false;
    if (applies(w, 0x7dddf)) {
        s = e = now;
    } else if (applies(w, 0x7fb89)) {
        s = start + 86400; e = due - 86400; before = after = true;
    } else if (applies(w, 0x7fb91)) {
        s = start + 86400; e = due - 1; before = true;
    } else if (applies(w, 0x7fbe1)) {
        s = start + 86400; e = now; before = after = true;
    } else if (applies(w, 0x7fbca)) {
        s = start; e = due - 86400; after = true;
    } else if (applies(w, 0x7fbd2)) {
        s = start; e = due - 1;
    } else if (applies(w, 0x7fbe2)) {
        s = start; e = std::max(now, start); after = true;
    } else if (applies(w, 0x7fbcc)) {
        s = now; e = due - 86400; before = after = true;
    } else if (applies(w, 0x7fbd4)) {
        s = now; e = std::max(due - 1, now); before = true;
    } else if (applies(w, 0x7f753) || applies(w, 0x7f793) || applies(w, 0x7f7d4)) {
        s = due; e = due - 1;
    } else {
        return std::nullopt;
    }
    const platform::TimeValue b = startOfDayForTime(defaultTimeZone(), s);
    const platform::TimeValue end = endOfDayForTime(defaultTimeZone(), e);
    if (end <= b)
        return std::nullopt;
    return profile(b, end, before, after);
}

std::optional<QVariantMap> KRCalTask::itemProfileStartEndTimesWithSettings(int settings, int minDurationMinutes, platform::TimeValue displayDay) const
{
    if (isCompleted())
        return std::nullopt;
    const auto& z = defaultTimeZone();
    platform::TimeValue S = startTime(), D = dueTime();
    if (calendar()) {
        auto zone = zoneOf(this);
        if (!platform::isNoDate(S))
            S = timeShiftedBetweenTimeZones(z, *zone, S);
        if (!platform::isNoDate(D))
            D = timeShiftedBetweenTimeZones(z, *zone, D);
    }
    if (!platform::isNoDate(D))
        D -= 1;
    const platform::TimeValue dayStart = startOfDayForTime(z, displayDay);
    const platform::TimeValue dayEnd = endOfDayForTime(z, displayDay);
    const bool startIn = startDateIncludesTime() && !platform::isNoDate(S) && S >= dayStart && S <= dayEnd;
    const bool dueIn = dueDateIncludesTime() && !platform::isNoDate(D) && D > dayStart && D <= dayEnd;
    if (!startIn && !dueIn)
        return std::nullopt;
    int dayBits = (!platform::isNoDate(S) && isSameDayInTimeZone(z, S, displayDay)) ? 16384 : 32768;
    if (!platform::isNoDate(D)) {
        const int64_t a = dayNumberForTime(z, displayDay), d = dayNumberForTime(z, D);
        dayBits |= a < d ? 65536 : (a == d ? 131072 : 262144);
    }
    const int w = settings | baseDisplayConditions() | dayBits;
    platform::TimeValue b, e;
    bool before = false, after = false, growAtEnd = true;
    if (applies(w, 0x7dddf))
        return std::nullopt;
    if (applies(w, 0x7fb49) || applies(w, 0x7f749)) {
        b = S; e = D;
    } else if (applies(w, 0x7fbe1) || applies(w, 0x77b89) || applies(w, 0x77bd1)) {
        b = e = S; after = true;
    } else if (applies(w, 0x7f7ca) || applies(w, 0x7fbce) || applies(w, 0x2fb89) || applies(w, 0x2f789)) {
        b = e = D; before = true; growAtEnd = false;
    } else if (applies(w, 0x7f7cc)) {
        b = e = D; growAtEnd = false;
    } else {
        return std::nullopt;
    }
    if (!platform::isNoDate(S) && dayStart > S)
        before = true;
    if (!platform::isNoDate(D) && D > dayEnd)
        after = true;
    const double L = minDurationMinutes * 60.0 + ((before || after) ? 2700.0 : 0.0);
    if (L > e - b) {
        if (growAtEnd)
            e = b + L;
        else
            b = e - L;
    }
    if (dayStart > b) {
        b = dayStart;
        e = b + L;
    }
    if (e > dayEnd) {
        e = dayEnd;
        b = e - L;
    }
    if (b > e)
        return std::nullopt;
    return profile(b, e, before, after);
}

// ---- Date line ----

namespace {
QString formatted(uint32_t type, bool relative, platform::TimeValue t)
{
    const DateFormatter* f = KRDateFormatterCacheController::sharedController().CFFormatterForType(type, relative);
    return f ? f->stringFromTime(t) : QString();
}
} // namespace

QString KRCalTask::startDueDateDescription(bool showCompletionDate, bool showOverdueDate) const
{
    const platform::TimeValue start = startTime(), due = dueTime();
    const bool hasStart = !platform::isNoDate(start), hasDue = !platform::isNoDate(due);
    if (showCompletionDate && isCompleted())
        return krmodel::localized(QStringLiteral("Completed on %@")).replace(QStringLiteral("%@"), formatted(6, true, completedTime()));
    if (isOverdue()) {
        const platform::TimeValue now = platform::currentTime();
        const platform::TimeValue todayStart = dueDateIncludesTime() ? now : startOfDayForTime(defaultTimeZone(), now);
        const int64_t d = daysBetweenTimes(defaultTimeZone(), due, todayStart);
        const double span = std::floor(d != 0 ? std::llabs(d) * 86400.0 : now - due);
        QString dateText;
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
    const bool sameDay = startDateIncludesTime() ? false : (hasStart && hasDue && isSameDayInDefaultTimeZone(start, due));
    QString out;
    bool wroteStart = false;
    if (hasStart && !sameDay) {
        out += formatted(startDateIncludesTime() ? 6 : 3, true, start);
        wroteStart = true;
    }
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
