/*
 * Splits a list of tasks into titled sections by related object, action, priority, date or due
 * range. A section carries its tasks, a predicate that tells which tasks belong to it and, where a
 * drop makes sense, the change that moves a dropped task into it. Date predicates read the clock
 * when they are evaluated, so they follow the day. Sections are added in display order and
 * reversed for a descending list, except when grouping by date: there the order comes from the
 * tasks themselves, which must already be sorted, as sortByDate does.
 */
#include "views/tasks/TaskGrouper.h"
#include "objectstore/ManagedObjectContext.h"
#include "platform/StaticInit.h"

#include "common/date/DateFormatterCache.h"
#include "common/date/DateFunctions.h"
#include "common/date/NSDateExtensions.h"
#include "common/logging/KRLog.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalTask.h"
#include "model/KRContext.h"
#include "model/KRModelStore.h"
#include "model/KRModelSupport.h"
#include "model/KRProject.h"
#include "model/KRSyncAccount.h"
#include "model/KRTag.h"
#include "model/KRTaskRowSupport.h"
#include "objectstore/FetchRequest.h"
#include "objectstore/ManagedObject.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/time/Clock.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <map>
#include <optional>

using objectstore::Predicate;
using objectstore::PredicatePtr;
using platform::TimeValue;
using platform::isNoDate;

namespace {

const QString kCalendarClass = QStringLiteral("KRCalCalendar");
const QString kProjectClass = QStringLiteral("KRProject");
const QString kContextClass = QStringLiteral("KRContext");
const QString kTagClass = QStringLiteral("KRTag");
// The order in which groupByPriority adds its sections; a descending list shows it backwards.
constexpr qint64 kPriorityOrder[] = {KRTaskPriority::Top, KRTaskPriority::High, KRTaskPriority::Normal, KRTaskPriority::Low, KRTaskPriority::None};
constexpr int kActionCount = KRTaskAction::kCount;
constexpr double kSecondsPerDay = 86400.0;

const KRCalTask* taskOf(const QVariant& object) { return dynamic_cast<const KRCalTask*>(objectstore::objectFromVariant(object)); }

// A predicate over one task, false for anything else.
PredicatePtr taskPredicate(std::function<bool(const KRCalTask&)> test)
{
    return Predicate::block([test = std::move(test)](const QVariant& object, const QVariantMap&) {
        const KRCalTask* task = taskOf(object);
        return task && test(*task);
    });
}

// A missing predicate holds for no task, so its section stays empty.
bool holds(const PredicatePtr& predicate, const KRCalTask& task) { return predicate && predicate->evaluate(task); }

// Skips null entries and keeps the order of the tasks, so the sections inherit the sorting of the
// list they are cut from.
std::vector<std::shared_ptr<KRCalTask>> tasksMatching(const std::vector<std::shared_ptr<KRCalTask>>& tasks, const PredicatePtr& predicate)
{
    std::vector<std::shared_ptr<KRCalTask>> out;
    for (const auto& t : tasks)
        if (t && holds(predicate, *t))
            out.push_back(t);
    return out;
}

// The first sync account of an object, or none.
std::shared_ptr<KRSyncAccount> firstAccount(const objectstore::ManagedObject* object)
{
    if (!object)
        return nullptr;
    auto accounts = object->objectsForKey<KRSyncAccount>(QStringLiteral("syncAccounts"));
    return accounts.empty() ? nullptr : accounts.front();
}

// A task dropped on a context or project of another account leaves its old account: project and
// context cleared, no reminder, and the default task calendar of the group's account (the
// built-in task calendar when the group has no account).
void reconcileTaskWithGroupAccount(KRCalTask& task, const objectstore::ManagedObject& group)
{
    const auto groupAccount = firstAccount(&group);
    const auto calendar = task.calendar();
    const auto calendarAccount = firstAccount(calendar.get());
    // Nothing changes when neither side has an account or both have the same one. An account on
    // one side only counts as a difference.
    if (!groupAccount && !calendarAccount)
        return;
    if (groupAccount && calendarAccount && groupAccount->isObjectIDEqualTo(calendarAccount.get()))
        return;
    // Project and context are both cleared here, so a caller must set its own after this call, not
    // before.
    task.setProject(nullptr);
    task.setContext(nullptr);
    task.setIsEKReminder(false);
    std::shared_ptr<KRCalCalendar> target = groupAccount ? groupAccount->defaultTaskCalendar() : nullptr;
    // Also reached when the group has an account but that account gives no default task calendar.
    if (!target)
        target = KRCalCalendar::KRBuiltInTaskCalendarUsingStore(KRModelStore::storeReferenceForContext(task.managedObjectContext()));
    // With no calendar to be found the task keeps its old one, though project, context and
    // reminder flag are already cleared.
    if (target)
        task.setCalendar(target);
}

// The group's own object in the task's context; null (logged) when it is gone.
template <class T> std::shared_ptr<T> groupInContextOf(const KRCalTask& task, const objectstore::ObjectID& groupID)
{
    // The drop closures keep an object ID and not the object. It is looked up in the store of the
    // dropped task's own context, so the task is linked to an object of that context and a group
    // deleted since the sections were built is noticed.
    KRModelStore* store = KRModelStore::storeReferenceForContext(task.managedObjectContext());
    auto group = store ? std::dynamic_pointer_cast<T>(store->objectWithID(groupID)) : nullptr;
    if (!group)
        KR_LOG_INFO(QStringLiteral("A task dropped on a group that no longer exists is left as it was"));
    return group;
}

QString groupTitle(const objectstore::ManagedObject& group)
{
    if (auto tag = dynamic_cast<const KRTag*>(&group))
        return tag->title();
    return group.valueForKey(QStringLiteral("title")).toString();
}

} // namespace

// ---- Sections ----

bool TaskSection::acceptsDrop(const std::shared_ptr<KRCalTask>& task) const { return task && (!ddCondBlock || ddCondBlock(task)); }

// A section with neither a property nor a value block refuses the drop; the "Overdue" section of
// groupForProgress is one. When a section has both, the property is set first and the block runs
// after it.
bool TaskSection::dropTask(const std::shared_ptr<KRCalTask>& task) const
{
    if (!acceptsDrop(task) || (ddProp.isEmpty() && !ddValueBlock))
        return false;
    if (ddProp == kDropAction)
        task->setAction(ddValue.toLongLong());
    else if (ddProp == kDropPriority)
        task->setPriority(ddValue.toLongLong());
    else if (ddProp == kDropAlphaPriority)
        task->setFCAlphaPriority(ddValue.toString());
    if (ddValueBlock)
        ddValueBlock(task);
    return true;
}

// ---- The grouper ----

KRModelStore* TaskGrouper::calendarStore()
{
    // The default store is fetched once and kept, but only on the main thread. Elsewhere the
    // result is null unless a store was set earlier, and groupByClass then puts its tasks under
    // None.
    if (!m_store && platform::dispatch::isMainThread())
        m_store = KRModelStore::defaultCalendarStore();
    return m_store;
}

PredicatePtr TaskGrouper::todosPredicateWithDueInDays(int64_t n)
{
    return taskPredicate([n](const KRCalTask& task) {
        const TimeValue due = task.dueTime();
        if (isNoDate(due))
            return false;
        // Read at each evaluation, so a predicate that is kept for hours still tells today from
        // yesterday.
        const TimeValue now = platform::currentTime();
        const icu::TimeZone& zone = defaultTimeZone();
        // A due time is overdue once it has passed, a bare date only when its day is over. At
        // 15:00 a task due today at 14:00 is overdue, while one due today without a time is not.
        if (n < 0)
            return due < (task.dueDateIncludesTime() ? now : startOfDayForTime(zone, now));
        // The other side of the overdue test: at 15:00 a task due today at 14:00 is left out here
        // and one due at 18:00 is let in, so no task is both overdue and due today.
        if (n == 0 && task.dueDateIncludesTime())
            return !(due < now) && !(due > endOfDayForTime(zone, now));
        return daysBetweenTimes(zone, due, now) == n;
    });
}

PredicatePtr TaskGrouper::todoPredicatesInBetweenInDays(int64_t a, int64_t b)
{
    return taskPredicate([a, b](const KRCalTask& task) {
        const TimeValue due = task.dueTime();
        if (isNoDate(due))
            return false;
        const int64_t days = daysBetweenTimes(defaultTimeZone(), due, platform::currentTime());
        // Both ends count, and the distance is in calendar days of the default zone, not in spans
        // of 24 hours.
        return a <= days && days <= b;
    });
}

void TaskGrouper::addObjectToArrayInProperPosition(TaskSection section, TaskSections& sections) const
{
    // Inserting at the front turns the finished list round, so what is added last, such as None,
    // comes first in a descending list. It also shifts the sections already there, so positions
    // noted before a call do not stay valid.
    if (m_ascending)
        sections.push_back(std::move(section));
    else
        sections.insert(sections.begin(), std::move(section));
}

QString TaskGrouper::calendarSectionTitle(const QString& title)
{
    const QString marker = krmodel::localized(QStringLiteral("Default Task Calendar"));
    const qsizetype p = title.indexOf(marker);
    if (p < 0 || title == marker)
        return title;
    // "<marker> (<name>)": the name alone. Too short a rest to hold a name keeps the title whole.
    const qsizetype start = p + marker.size() + 2;
    // The 2 above skips the space and the opening bracket; the 3 here also counts the closing one.
    // For "Default Task Calendar (Work)" the marker has 21 characters and the title 28, so the
    // name starts at 23 and has 28 - 21 - 3 = 4 characters. With empty brackets the length is 0
    // and the title stays whole.
    const qsizetype length = title.size() - p - marker.size() - 3;
    if (length < 1)
        return title;
    return title.mid(start, length);
}

// Fetches the objects of the class, makes one predicate for each, sorts the tasks into them and
// turns the groups that got tasks into sections. The format must take the group's object as its
// one argument. Tasks that fit no group go to None, whose predicate the caller supplies and which
// should therefore mean the same as fitting none of the groups.
TaskSections TaskGrouper::groupByClass(const QString& className, const QString& predicateFormat, const PredicatePtr& notPredicate)
{
    struct Group {
        QString title;
        objectstore::ObjectPtr object;  // null for the reminders pseudo-group
        PredicatePtr predicate;
        std::vector<std::shared_ptr<KRCalTask>> items;
    };

    // The groups, in the class's display order.
    std::vector<Group> groups;
    KRModelStore* store = calendarStore();
    // Compares only the start of the name, so KRProjectEK is treated as a project class too.
    const bool isProject = className.startsWith(kProjectClass);
    if (store) {
        objectstore::FetchRequest request = store->fetchRequestForAllObjectsOfType(className, className == kCalendarClass || isProject);
        const objectstore::SortDescriptor byTitle(QStringLiteral("title"), true, objectstore::SortComparison::LocalizedCaseInsensitive);
        // Projects follow their own sequence, and the title decides only between equal numbers.
        if (isProject)
            request.setSortDescriptors({objectstore::SortDescriptor(QStringLiteral("sequence")), byTitle});
        else
            request.setSortDescriptors({byTitle});
        const objectstore::ObjectList objects = store->objectsForFetchRequest(request);
        for (const auto& object : objects)
            groups.push_back({groupTitle(*object), object, Predicate::fromFormat(predicateFormat, {objectstore::objectVariant(object)}), {}});
        if (className == kCalendarClass) {
            // Tasks mirroring reminders, ahead of every calendar: the built-in reminder calendar
            // among those fetched (looked up, never made here).
            for (const auto& object : objects) {
                auto calendar = std::dynamic_pointer_cast<KRCalCalendar>(object);
                if (!calendar || calendar->type() != KRCalCalendarTypeInternalForReminders)
                    continue;
                // The null object marks this group as artificial: further down it gets no drop
                // action, and its title is not shortened as a calendar's is.
                groups.insert(groups.begin(), {krmodel::localized(QStringLiteral("Reminders")), nullptr,
                                               Predicate::fromFormat(QStringLiteral("calendar == %@ AND isEKReminder == YES"),
                                                                     {objectstore::objectVariant(object)}),
                                               {}});
                break;
            }
        }
    } else {
        KR_LOG_WARN(QStringLiteral("Task grouping by %1 without a store: every task goes to None").arg(className));
    }

    // Every task into every group it satisfies.
    std::vector<std::shared_ptr<KRCalTask>> unmatched;
    for (const auto& task : m_raw) {
        if (!task)
            continue;
        bool matched = false;
        // The search does not stop at the first match: a task with two tags is listed under both.
        for (Group& g : groups) {
            if (holds(g.predicate, *task)) {
                g.items.push_back(task);
                matched = true;
            }
        }
        if (!matched)
            unmatched.push_back(task);
    }

    TaskSections sections;
    // Tells whether a section that takes drops was made. If no task has a project, for example,
    // None is the only section and gets no drop action, as there is nothing to drag out of.
    // Calendar sections do not set it either.
    bool droppable = false;
    for (const Group& g : groups) {
        // Groups without tasks are left out, unlike the action and priority sections, which are
        // shown even when empty.
        if (g.items.empty())
            continue;
        TaskSection s;
        s.title = g.object && className == kCalendarClass ? calendarSectionTitle(g.title) : g.title;
        s.items = g.items;
        s.sectionPredicate = g.predicate;
        if (g.object && (className == kContextClass || isProject || className == kTagClass)) {
            droppable = true;
            const objectstore::ObjectID id = g.object->objectID();
            s.ddCondBlock = [](const std::shared_ptr<KRCalTask>&) { return true; };
            if (className == kContextClass) {
                s.ddValueBlock = [id](const std::shared_ptr<KRCalTask>& task) {
                    if (auto context = groupInContextOf<KRContext>(*task, id)) {
                        // Must come before setContext, since it may clear the context.
                        reconcileTaskWithGroupAccount(*task, *context);
                        task->setContext(context);
                    }
                };
            } else if (isProject) {
                s.ddValueBlock = [id](const std::shared_ptr<KRCalTask>& task) {
                    if (auto project = groupInContextOf<KRProject>(*task, id)) {
                        // Must come before the two calls below, since it may clear the project and
                        // the reminder flag.
                        reconcileTaskWithGroupAccount(*task, *project);
                        task->setProject(project);
                        // The flag follows the kind of project, so moving a task from a reminder
                        // project to a plain one clears it even within one account.
                        task->setIsEKReminder(dynamic_cast<KRProjectEK*>(project.get()) != nullptr);
                    }
                };
            } else {
                s.ddValueBlock = [id](const std::shared_ptr<KRCalTask>& task) {
                    // The tag is added to those the task already has, so the task also stays in
                    // the sections of its other tags. Dropping it on None removes all of them.
                    if (auto tag = groupInContextOf<KRTag>(*task, id))
                        task->addObject(tag, QStringLiteral("tags"));
                };
            }
        }
        addObjectToArrayInProperPosition(std::move(s), sections);
    }

    // Added even when it holds no tasks, so the result is never empty.
    TaskSection none;
    none.title = QStringLiteral("None");
    none.items = std::move(unmatched);
    none.sectionPredicate = notPredicate;
    if (droppable) {
        if (className == kContextClass)
            none.ddValueBlock = [](const std::shared_ptr<KRCalTask>& task) { task->setContext(nullptr); };
        else if (isProject)
            none.ddValueBlock = [](const std::shared_ptr<KRCalTask>& task) {
                // For projects, None does not mean no project: the dropped task goes to the Inbox,
                // and its sync account is updated to suit.
                task->setProjectAndUpdateSyncAccountForProject(
                    KRProject::InboxUsingCalendarStore(KRModelStore::storeReferenceForContext(task->managedObjectContext())));
            };
        else
            none.ddValueBlock = [](const std::shared_ptr<KRCalTask>& task) { task->setObjects({}, QStringLiteral("tags")); };
    }
    addObjectToArrayInProperPosition(std::move(none), sections);
    return sections;
}

TaskSections TaskGrouper::groupByAction() const
{
    TaskSections sections;
    // Relies on the action codes running from 0 without gaps. Actions without tasks get a section
    // too, so that tasks can be dropped there.
    for (int action = 0; action < kActionCount; ++action) {
        TaskSection s;
        s.title = KRTaskActionDisplayName(action);
        s.sectionPredicate = Predicate::fromFormat(QStringLiteral("actionInteger == %d"), {action});
        s.items = tasksMatching(m_raw, s.sectionPredicate);
        s.ddProp = TaskSection::kDropAction;
        s.ddValue = action;
        addObjectToArrayInProperPosition(std::move(s), sections);
    }
    return sections;
}

TaskSections TaskGrouper::groupByPriority() const
{
    TaskSections sections;
    if (m_taskMode == 1 || m_taskMode == 2) {
        for (qint64 code : kPriorityOrder) {
            TaskSection s;
            s.title = KRTaskPriorityDisplayName(code);
            s.sectionPredicate = Predicate::fromFormat(QStringLiteral("priorityInteger == %d"), {code});
            s.items = tasksMatching(m_raw, s.sectionPredicate);
            s.ddProp = TaskSection::kDropPriority;
            s.ddValue = code;
            addObjectToArrayInProperPosition(std::move(s), sections);
        }
        return sections;
    }
    // Letter priorities: none, then A to Z.
    for (int i = -1; i < 26; ++i) {
        // The value -1 gives the empty letter, 0 gives A and 25 gives Z, so there are 27 sections.
        const QString letter = i < 0 ? QString() : QString(QChar(u'A' + i));
        TaskSection s;
        s.title = letter;
        s.sectionPredicate = taskPredicate([letter](const KRCalTask& task) {
            const auto fc = task.fcPriority();
            // A task without such a priority, or with one that has no letter, reads as the empty
            // letter and so lands in the first section made.
            const QString abc = fc && fc->abcComponent() ? *fc->abcComponent() : QString();
            return abc == letter;
        });
        s.items = tasksMatching(m_raw, s.sectionPredicate);
        s.ddProp = TaskSection::kDropAlphaPriority;
        s.ddValue = letter;
        addObjectToArrayInProperPosition(std::move(s), sections);
    }
    return sections;
}

namespace {

TimeValue taskTimeOfKind(const KRCalTask& task, int kind)
{
    switch (kind) {
    case TaskGrouper::CompletionDate: return task.completedTime();
    case TaskGrouper::StartDate: return task.startTime();
    // The due time also answers for a kind that is none of the three.
    default: return task.dueTime();
    }
}

// One kind of date of many tasks, read by its attribute's description for the tasks of the model
// the first one is of (looked up once), through the accessor for others.
class DatesOfKind {
public:
    DatesOfKind(int kind, const KRCalTask* first) : m_kind(kind)
    {
        if (!first)
            return;
        m_attributes.emplace(first->entity());
        // This choice must match taskTimeOfKind, because tasks of one list may be read by either
        // way and are then compared with each other.
        m_date = kind == TaskGrouper::CompletionDate ? m_attributes->completedDate
               : kind == TaskGrouper::StartDate      ? m_attributes->startDate
                                                     : m_attributes->endDate;
    }
    TimeValue operator()(const KRCalTask& task) const
    {
        // A task the looked-up attributes do not serve, or a list without a first task, goes
        // through the slower accessor and gives the same kind of date.
        return m_attributes && m_attributes->serves(task) ? krmodel::taskDate(task, m_date) : taskTimeOfKind(task, m_kind);
    }
    // Asks memory for what operator() reads of the task at `i`, a few places ahead: lists
    // of thousands lie beyond the caches and are walked in date order, not memory order.
    void prefetchAhead(const std::vector<std::shared_ptr<KRCalTask>>& tasks, size_t i) const
    {
        // The object is asked for before its value, because finding the value means reading the
        // object. The task at place 8 is requested at step 0, its value at step 4, and it is read
        // at step 8. Both are only hints: leaving them out changes the speed, not the result.
        constexpr size_t kObjectsAhead = 8, kValuesAhead = 4;
        if (i + kObjectsAhead < tasks.size() && tasks[i + kObjectsAhead])
            krmodel::prefetchObject(tasks[i + kObjectsAhead].get());
        if (i + kValuesAhead < tasks.size() && tasks[i + kValuesAhead] && m_attributes && m_attributes->serves(*tasks[i + kValuesAhead]))
            krmodel::prefetchTaskValue(*tasks[i + kValuesAhead], m_date);
    }

private:
    int m_kind;
    std::optional<krmodel::TaskRowAttributes> m_attributes;
    const objectstore::AttributeDescription* m_date = nullptr;
};

// A time's place in a sort as an unsigned number (IEEE order; reversed for descending).
uint64_t orderOfTime(TimeValue t, bool ascending)
{
    // The bits of positive doubles already rise with their value, so setting the top bit puts them
    // above the negatives. The bits of negative ones rise the wrong way, so all are flipped. The
    // value -2 becomes 3FFF..., -1 becomes 400F... and 1 becomes BFF0..., which sort correctly as
    // unsigned numbers.
    uint64_t bits = std::bit_cast<uint64_t>(t);
    bits = (bits >> 63) ? ~bits : (bits | (uint64_t(1) << 63));
    return ascending ? bits : ~bits;
}

const KRCalTask* firstTask(const std::vector<std::shared_ptr<KRCalTask>>& tasks)
{
    for (const auto& t : tasks)
        if (t)
            return t.get();
    return nullptr;
}

} // namespace

// Walks the tasks once and closes a section whenever the day changes, so tasks of one day must
// stand together in the list. Undated tasks are gathered apart. The order of the days is that of
// the tasks and is not turned round here.
TaskSections TaskGrouper::groupByDateType(int dateKind, uint32_t formatterType) const
{
    KRDateFormatterCacheController& cache = KRDateFormatterCacheController::sharedController();
    const DateFormatter* formatter = cache.CFFormatterForType(formatterType, true);
    if (!formatter)
        formatter = cache.formatterForType(formatterType);

    TaskSections sections;
    TaskSection noDates;
    noDates.title = krmodel::localized(QStringLiteral("No Dates"));
    noDates.sectionPredicate = taskPredicate([dateKind](const KRCalTask& task) { return isNoDate(taskTimeOfKind(task, dateKind)); });
    // Dropping a task here takes the date away again; for the completion date that means marking
    // the task as not completed.
    if (dateKind == StartDate)
        noDates.ddValueBlock = [](const std::shared_ptr<KRCalTask>& task) { task->setStartTime(platform::noDateTime); };
    else if (dateKind == DueDate)
        noDates.ddValueBlock = [](const std::shared_ptr<KRCalTask>& task) { task->setDueTime(platform::noDateTime); };
    else if (dateKind == CompletionDate)
        noDates.ddValueBlock = [](const std::shared_ptr<KRCalTask>& task) { task->setIsCompleted(false); };
    // Put in first, so that it stays at the front while the loop adds undated tasks to it. It gets
    // its final place at the end.
    sections.push_back(std::move(noDates));

    // Sections by the exact first time of each run of same-day tasks.
    std::map<TimeValue, size_t> sectionAt;
    std::vector<std::shared_ptr<KRCalTask>> group;
    TimeValue groupTime = -platform::noDateTime;
    auto closeGroup = [&] {
        if (group.empty())
            return;
        // Only a run with exactly the same first time joins an earlier section. If other days came
        // between two runs of one day, starting at 9:00 and at 14:00, that day would have two
        // sections.
        if (auto it = sectionAt.find(groupTime); it != sectionAt.end()) {
            auto& items = sections[it->second].items;
            items.insert(items.end(), group.begin(), group.end());
        } else {
            TaskSection s;
            s.title = formatter->stringFromTime(groupTime);
            s.items = group;
            // Copied because groupTime moves on to the next run while the closures below live as
            // long as the section.
            const TimeValue day = groupTime;
            s.sectionPredicate = taskPredicate([dateKind, day](const KRCalTask& task) {
                const TimeValue t = taskTimeOfKind(task, dateKind);
                return !isNoDate(t) && isSameDayInDefaultTimeZone(t, day);
            });
            // Sections by completion date get no drop action, since neither branch applies to
            // them.
            if (dateKind == DueDate)
                s.ddValueBlock = [day](const std::shared_ptr<KRCalTask>& task) { KRCalTask::ChangeDueDatesWithDate(day, {task}); };
            else if (dateKind == StartDate)
                s.ddValueBlock = [day](const std::shared_ptr<KRCalTask>& task) { KRCalTask::ChangeStartDatesWithDate(day, {task}); };
            // The size is taken before the section is added, so it is the position the section is
            // about to get. This holds because sections are only appended until the loop is done.
            sectionAt.emplace(groupTime, sections.size());
            sections.push_back(std::move(s));
        }
        group.clear();
    };
    // The open group's day as a span of time: a sorted list asks the zone once per day, not per task.
    const icu::TimeZone& zone = defaultTimeZone();
    // An empty span, so the first dated task cannot fall into it and always opens a run.
    TimeValue dayStart = 0, nextDayStart = 0;
    const DatesOfKind dateOf(dateKind, firstTask(m_raw));
    for (size_t i = 0; i < m_raw.size(); ++i) {
        dateOf.prefetchAhead(m_raw, i);
        const auto& task = m_raw[i];
        if (!task)
            continue;
        const TimeValue t = dateOf(*task);
        if (isNoDate(t)) {
            // An undated task does not close the open run, so it cannot split a day in two.
            sections.front().items.push_back(task);
        } else if (t >= dayStart && t < nextDayStart) {
            group.push_back(task);
        } else {
            // Must run before groupTime is changed, because the closing run is titled and keyed by
            // its own first time.
            closeGroup();
            group.push_back(task);
            groupTime = t;
            // The end is found from 36 hours after this start. That is 13 hours into the next day
            // after a 23-hour day and 11 hours after a 25-hour one, so its start of day is the
            // right end in both cases.
            dayStart = startOfDayForTime(zone, t);
            // Past any 23- or 25-hour day, inside the next one.
            nextDayStart = startOfDayForTime(zone, dayStart + 1.5 * kSecondsPerDay);
        }
    }
    // The last run has no later day to close it.
    closeGroup();

    // Moves only the undated section: No Dates, Monday, Tuesday becomes Monday, Tuesday, No Dates.
    // In a descending list it stays in front.
    if (sections.size() >= 2 && m_ascending)
        std::rotate(sections.begin(), sections.begin() + 1, sections.end());
    return sections;
}

// Computes one number per task and sorts those, so no date is read again during the sort. Tasks
// with equal times keep their order in both directions, because descending flips the numbers and
// does not reverse the result. Null entries are kept and sort as undated ones.
void TaskGrouper::sortByDate(std::vector<std::shared_ptr<KRCalTask>>& tasks, int dateKind, bool ascending)
{
    std::vector<krmodel::KeyedPosition> keys;
    keys.reserve(tasks.size());
    const DatesOfKind dateOf(dateKind, firstTask(tasks));
    for (size_t i = 0; i < tasks.size(); ++i) {
        dateOf.prefetchAhead(tasks, i);
        const TimeValue t = tasks[i] ? dateOf(*tasks[i]) : platform::noDateTime;
        // Positions are stored in 32 bits, which limits the length of the list.
        keys.push_back({orderOfTime(t, ascending), uint32_t(i)});
    }
    krmodel::sortKeepingOrderOfEquals(keys);
    std::vector<std::shared_ptr<KRCalTask>> sorted;
    sorted.reserve(tasks.size());
    // Each position occurs once, so each pointer can be moved out instead of copied; the emptied
    // vector is replaced right after.
    for (const krmodel::KeyedPosition& key : keys)
        sorted.push_back(std::move(tasks[key.position]));
    tasks = std::move(sorted);
}

TaskSections TaskGrouper::groupForProgress() const
{
    auto changeDue = [](TimeValue offset, bool farFuture) {
        return [offset, farFuture](const std::shared_ptr<KRCalTask>& task) {
            // The clock is read when the task is dropped, not when the sections are built, so "Due
            // today" means the day of the drop even in a list that was built the day before.
            KRCalTask::ChangeDueDatesWithDate(farFuture ? NSDateExtensions::distantFuture : platform::currentTime() + offset, {task});
        };
    };
    struct Row {
        const char* title;
        PredicatePtr predicate;
        bool onlyWhenFilled;
        std::function<void(const std::shared_ptr<KRCalTask>&)> drop;
    };
    // The day ranges join without gap or overlap: 0, 1, 2 to 7, 8 to 30, then from 31. A task due
    // in 7 days is within a week, one due in 8 is within 30 days. Ranges of several days have no
    // drop action, since they name no single date to set.
    const Row rows[] = {
        {"Overdue", todosPredicateWithDueInDays(-1), true, nullptr},
        {"Due today", todosPredicateWithDueInDays(0), false, changeDue(0, false)},
        {"Due Tomorrow", todosPredicateWithDueInDays(1), false, changeDue(kSecondsPerDay, false)},
        {"Due within a week", todoPredicatesInBetweenInDays(2, 7), false, nullptr},
        {"Due within 30 days", todoPredicatesInBetweenInDays(8, 30), false, nullptr},
        {"Due in more than 30 days", todoPredicatesInBetweenInDays(31, 32000), false, nullptr},
        {"Undated", taskPredicate([](const KRCalTask& task) { return isNoDate(task.dueTime()); }), false, changeDue(0, true)},
    };
    TaskSections sections;
    for (const Row& row : rows) {
        TaskSection s;
        s.title = krmodel::localized(QString::fromLatin1(row.title));
        s.sectionPredicate = row.predicate;
        s.items = tasksMatching(m_raw, row.predicate);
        s.ddValueBlock = row.drop;
        // Only the overdue section disappears when empty; the others stay in view.
        if (row.onlyWhenFilled && s.items.empty())
            continue;
        addObjectToArrayInProperPosition(std::move(s), sections);
    }
    return sections;
}

// These strings are compared in dropTask, which has a setter for each; a new one needs its own
// branch there.
const QString TaskSection::kDropAction KR_CONSTANT_LEVEL(0) = QStringLiteral("action");
const QString TaskSection::kDropPriority KR_CONSTANT_LEVEL(0) = QStringLiteral("priority");
const QString TaskSection::kDropAlphaPriority KR_CONSTANT_LEVEL(0) = QStringLiteral("FCAlphaPriority");
