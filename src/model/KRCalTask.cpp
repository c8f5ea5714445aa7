/*
 * Keeps a task's dates, filing, stored counts, alarm rows and sync records in step from creation
 * to deletion. Each date exists twice: the working startDate and endDate, and the Internal values,
 * where a date without a time is shifted to GMT; the setters write both and a fetch rebuilds the
 * working ones. New tasks start from the user's default settings, and a parsed sentence then
 * overrides them. The save hooks file a task without a project, refresh the counts, and then
 * either hand a system reminder to the registered handlers or update notification rows and sync
 * records.
 */
#include "model/KRCalTask.h"
#include "model/KRDerivedColumns.h"

#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalAlarm.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalCalendarItemCommonMethods.h"
#include "model/KRCalRecurrenceRule.h"
#include "model/KRCalTaskBusinessLogic.h"
#include "model/KRContext.h"
#include "model/KRLocation.h"
#include "model/KRModelStore.h"
#include "model/KRModelSupport.h"
#include "model/KRProject.h"
#include "model/KRReminderBridge.h"
#include "model/KRSyncAccount.h"
#include "model/KRSyncAccountCapabilities.h"
#include "model/KRTag.h"
#include "model/KRTaskRowSupport.h"

#include "common/date/DateFunctions.h"
#include "common/date/NSDateExtensions.h"
#include "common/settings/KRDefaultKeys.h"
#include "model/NLTaskParser.h"
#include "platform/dispatch/Dispatch.h"

#include <QtDebug>

#include <algorithm>

using namespace objectstore;

// ---- Reminder bridge seam ----

namespace {
// The static lives inside the function, as in the three below, so it is built on first use and a
// setter may run before this unit's other statics exist. It is returned by reference because the
// setters assign through it.
std::function<int(int)>& authorizationProvider()
{
    static std::function<int(int)> provider;
    return provider;
}
std::function<void(KRCalTask*)>& reminderUpdateHandler()
{
    static std::function<void(KRCalTask*)> h;
    return h;
}
std::function<void(KRCalTask*)>& reminderDeleteHandler()
{
    static std::function<void(KRCalTask*)> h;
    return h;
}
std::function<std::shared_ptr<KRProject>(KRModelStore*)>& defaultProjectProvider()
{
    static std::function<std::shared_ptr<KRProject>(KRModelStore*)> p;
    return p;
}
} // namespace

int EventKitController::currentAuthorizationStatusForEntityType(int entityType)
{
    // Without a provider the status is 0. enabledReminders asks for exactly 3, so reminders stay
    // off until a provider is installed, whatever the setting says.
    return authorizationProvider() ? authorizationProvider()(entityType) : 0;
}
void EventKitController::setAuthorizationStatusProvider(std::function<int(int)> provider) { authorizationProvider() = std::move(provider); }
bool EventKitController::enabledReminders()
{
    return krmodel::boolSetting(KRDefaultKeys::KREKReminderSupportOn) && currentAuthorizationStatusForEntityType(1) == 3;
}
std::shared_ptr<KRProject> EventKitController::defaultEKProjectUsingStore(KRModelStore* store)
{
    // The provider is not asked while reminders are off. When they are on, a registered provider
    // decides alone, even if it returns null; the store is searched only when there is no
    // provider.
    if (!store || !enabledReminders())
        return nullptr;
    if (defaultProjectProvider())
        return defaultProjectProvider()(store);
    auto lists = store->fetchObjects<KRProjectEK>({}, {}, false, 1);
    return lists.empty() ? nullptr : lists.front();
}
void EventKitController::setDefaultProjectProvider(std::function<std::shared_ptr<KRProject>(KRModelStore*)> provider)
{
    defaultProjectProvider() = std::move(provider);
}
void EventKitController::updateReminder(KRCalTask* task)
{
    if (reminderUpdateHandler())
        reminderUpdateHandler()(task);
}
void EventKitController::deleteReminderForTaskOnSave(KRCalTask* task)
{
    if (reminderDeleteHandler())
        reminderDeleteHandler()(task);
}
void EventKitController::setReminderHandlers(std::function<void(KRCalTask*)> update, std::function<void(KRCalTask*)> remove)
{
    // Both handlers are replaced together. Passing an empty function unregisters one, and the
    // matching call above then does nothing.
    reminderUpdateHandler() = std::move(update);
    reminderDeleteHandler() = std::move(remove);
}

// ---- Codes ----

QString KRTaskPriorityDisplayName(qint64 priority)
{
    switch (priority) {
    case KRTaskPriority::Top: return krmodel::localized(QStringLiteral("Top"));
    case KRTaskPriority::High: return krmodel::localized(QStringLiteral("High"));
    // One stored code has two labels: task mode 0 shows Normal, the other modes show Medium. Code
    // that compares priorities must use the number, not the label.
    case KRTaskPriority::Normal: return krmodel::localized(KRCalTask::taskMode() == 0 ? QStringLiteral("Normal") : QStringLiteral("Medium"));
    case KRTaskPriority::Low: return krmodel::localized(QStringLiteral("Low"));
    default: return krmodel::localized(QStringLiteral("None"));
    }
}

QString KRTaskActionDisplayName(qint64 action)
{
    static const char* const names[KRTaskAction::kCount] = {"None",    "Next Action", "Active",  "Planning", "Delegated", "Waiting",
                                                            "Hold",    "Postponed",   "Someday", "Canceled", "Reference"};
    // The check also guards the array below: a code outside the table would index past its end.
    // Such a code gives a null string rather than "None", which is the label of a real action.
    if (!KRTaskAction::isCode(action))
        return QString();
    return krmodel::localized(QString::fromLatin1(names[action]));
}

QString KRCalTask::iconNameForAction(qint64 action) { return KRTaskAction::iconName(action); }

int KRCalTask::taskMode() { return krmodel::settingValue(KRDefaultKeys::KRTaskMode2).toInt(); }

KRCalTask::~KRCalTask() = default;

void KRCalTask::setSensitivityCode(qint64 code)
{
    // The unsigned cast lets one comparison cover both ends of the range 0 to 3. A code of -1
    // becomes the largest 64-bit value, fails the test and is stored as 0, just as 4 is.
    setValue(static_cast<quint64>(code) <= 3 ? code : 0, QStringLiteral("sensitivity"));
}

std::optional<KRCalFCPriority> KRCalTask::fcPriority() const
{
    return KRCalFCPriorityTransformer::reverseTransformedValue(valueForKey(QStringLiteral("FCPriority")));
}

void KRCalTask::setFCPriority(const std::optional<KRCalFCPriority>& p)
{
    setValue(KRCalFCPriorityTransformer::transformedValue(p), QStringLiteral("FCPriority"));
}

void KRCalTask::setFCAlphaPriority(const QString& letter)
{
    // fcPriority() returns a value rebuilt from the stored form, so the changed letter has to be
    // written back. A task with no such priority ignores the letter instead of gaining a priority.
    auto p = fcPriority();
    if (!p)
        return;
    p->setAbcComponent(letter);
    setFCPriority(p);
}

void KRCalTask::setRecurrenceType(quint64 t)
{
    // Setting the type it already has must not touch the rule. On a real change the new type is
    // stored first, so _fixRecurrenceRule sees it on the task.
    if (t == recurrenceType())
        return;
    setValue(static_cast<qint64>(t), QStringLiteral("recurrenceTypeInteger"));
    if (auto rule = recurrenceRule())
        _fixRecurrenceRule(rule.get());
}

std::vector<PredicateBuilderProperty> KRCalTask::smartGroupProperties()
{
    struct Row {
        const char* field;
        int type;
        bool nullable;
    };
    static const Row rows[] = {{"actionInteger", 3, false}, {"context", 3, true},        {"completedDate", 0, true},
                               {"createdDate", 0, false},   {"endDateInternal", 0, true}, {"percentComplete", 2, false},
                               {"priorityInteger", 3, false}, {"project", 3, true},       {"flaggedInteger", 3, false},
                               {"startDateInternal", 0, true}, {"typeInteger", 3, false}, {"title", 1, false}};
    std::vector<PredicateBuilderProperty> out;
    for (const Row& r : rows) {
        PredicateBuilderProperty p;
        p.type = r.type;
        p.fieldName = QString::fromLatin1(r.field);
        p.allowsNull = r.nullable;
        p.displayName = krmodel::localized(QStringLiteral("KRCalTask:%1").arg(p.fieldName));
        if (p.type == PredicateBuilderProperty::SelectList) {
            p.selectListValues = _selectListValuesForProperty(p.fieldName);
            // A QVariantMap orders its entries by title, which would put High, Low and None in
            // alphabetical order. The flag marks the priority list as the one to sort by code
            // instead.
            p.sortSelectListByValue = p.fieldName == QLatin1String("priorityInteger");
            // A list without choices drops the whole property from the result. The context list is
            // empty when there is no default store, for example.
            if (p.selectListValues.isEmpty())
                continue;
        }
        out.push_back(std::move(p));
    }
    return out;
}

namespace {
// Title-keyed select list; a title shared with a neighbour in title order gets a suffix.
template <class T, class Suffix>
QVariantMap titledSelectList(std::vector<std::shared_ptr<T>> objects, Suffix suffix)
{
    // Sorting by title puts equal titles side by side, so the duplicate test below needs to look
    // only one place back and one ahead. With titles A, A and B, both A entries get a suffix and B
    // stays plain.
    std::stable_sort(objects.begin(), objects.end(), [](const auto& a, const auto& b) { return a->title() < b->title(); });
    QVariantMap out;
    for (size_t i = 0; i < objects.size(); ++i) {
        const QString t = objects[i]->title();
        const bool dup = (i > 0 && objects[i - 1]->title() == t) || (i + 1 < objects.size() && objects[i + 1]->title() == t);
        const QString key = dup ? QStringLiteral("%1 (%2)").arg(t, suffix(objects[i].get())) : t;
        out.insert(key, objectVariant(objects[i]));
    }
    return out;
}
} // namespace

QVariantMap KRCalTask::_selectListValuesForProperty(const QString& field)
{
    QVariantMap out;
    if (field == QLatin1String("isAllDay") || field == QLatin1String("flaggedInteger")) {
        out.insert(krmodel::localized(QStringLiteral("No")), 0);
        out.insert(krmodel::localized(QStringLiteral("Yes")), 1);
    } else if (field == QLatin1String("priorityInteger")) {
        for (int code : KRTaskPriority::kMenuOrder)
            out.insert(KRTaskPriorityDisplayName(code), code);
    } else if (field == QLatin1String("actionInteger")) {
        for (int code = KRTaskAction::None; code < KRTaskAction::kCount; ++code)
            out.insert(KRTaskActionDisplayName(code), code);
    } else if (field == QLatin1String("typeInteger")) {
        out.insert(krmodel::localized(QStringLiteral("Task")), 0);
        out.insert(krmodel::localized(QStringLiteral("Checklist")), 1);
    } else if (field == QLatin1String("project")) {
        // Two projects with the same title are told apart by the first sync account of each; a
        // project without accounts has an empty suffix.
        out = titledSelectList(KRProject::allOpenProjects(), [](KRProject* p) {
            auto accounts = p->objectsForKey<KRSyncAccount>(QStringLiteral("syncAccounts"));
            return accounts.empty() ? QString() : accounts.front()->titleWithAccountName();
        });
    } else if (field == QLatin1String("context")) {
        KRModelStore* store = KRModelStore::defaultCalendarStore();
        if (store)
            out = titledSelectList(store->fetchObjects<KRContext>(), [](KRContext*) { return QString(); });
    }
    return out;
}

// ---- Relationships ----

std::shared_ptr<KRProject> KRCalTask::project() const { return objectForKey<KRProject>(QStringLiteral("project")); }
void KRCalTask::setProject(const std::shared_ptr<KRProject>& p) { setObject(p, QStringLiteral("project")); }
std::shared_ptr<KRContext> KRCalTask::context() const { return objectForKey<KRContext>(QStringLiteral("context")); }
void KRCalTask::setContext(const std::shared_ptr<KRContext>& c) { setObject(c, QStringLiteral("context")); }
std::shared_ptr<KRCalTask> KRCalTask::parentTask() const { return objectForKey<KRCalTask>(QStringLiteral("parentTask")); }
void KRCalTask::setParentTask(const std::shared_ptr<KRCalTask>& parent)
{
    // The old parent is read before the link changes, because afterwards it could no longer be
    // found from here. Both parents are recounted after the change: one has lost a child, the
    // other has gained one. Null and deleted parents are skipped.
    auto old = parentTask();
    setObject(parent, QStringLiteral("parentTask"));
    for (auto* p : {old.get(), parent.get()})
        if (p && !p->isDeleted())
            krmodel::storeDerived(*p, krmodel::Derived::ChildCount);
}
std::vector<std::shared_ptr<KRCalTask>> KRCalTask::subTasks() const { return objectsForKey<KRCalTask>(QStringLiteral("subTasks")); }
std::shared_ptr<KRCalRecurrenceRule> KRCalTask::recurrenceRule() const { return objectForKey<KRCalRecurrenceRule>(QStringLiteral("recurrenceRule")); }
std::vector<std::shared_ptr<KRCalAlarm>> KRCalTask::alarms() const { return objectsForKey<KRCalAlarm>(QStringLiteral("alarms")); }

// ---- Derived values ----

bool KRCalTask::isOverdue() const
{
    // The clock is read once, so that "now" and the start of the day belong to the same moment
    // even if midnight passes during the call.
    const platform::TimeValue now = platform::currentTime();
    return isOverdueAt(now, startOfDisplayDay(now));
}

bool KRCalTask::isOverdueAt(platform::TimeValue now, platform::TimeValue displayDayStart) const
{
    // A completed or undated task reads nothing more.
    if (isCompleted())
        return false;
    const platform::TimeValue due = dueTime();
    return !platform::isNoDate(due) && krmodel::isOverdueTask(due, dueDateIncludesTime(), platform::noDateTime, now, displayDayStart);
}

platform::TimeValue KRCalTask::startOfDisplayDay(platform::TimeValue now)
{
    // The date functions keep the display zone's day bounds per thread.
    return startOfDayForTime(defaultTimeZone(), now);
}

bool KRCalTask::hasChildren() const
{
    if (isDeleted())
        return false;
    // A null count means the column was never filled, which differs from a stored 0: null falls
    // through to counting the relationship, while 0 answers "no children" straight away. The
    // answer is therefore right only while whoever changes subTasks keeps ChildCount current, as
    // setParentTask and calendarStoreWillSave do.
    const QVariant cached = valueForKey(krmodel::derivedColumnName(krmodel::Derived::ChildCount));
    if (cached.isValid() && !cached.isNull())
        return cached.toLongLong() > 0;
    return countForKey(QStringLiteral("subTasks")) > 0;
}

std::shared_ptr<KRCalRecurrenceRule> KRCalTask::safeRecurrenceRule() const
{
    try {
        // Asking for the rule can throw when its stored object can't be reached. Callers get null
        // then, exactly as for a task that doesn't repeat, so null is no proof that
        // hasRecurrence() is false. The inaccessible case also starts a check of the default
        // store.
        return hasRecurrence() ? recurrenceRule() : nullptr;
    } catch (const ObjectInaccessibleException&) {
        if (KRModelStore* s = KRModelStore::defaultCalendarStore())
            s->fsckWithUpgradeHandler([] {}, false);
        return nullptr;
    } catch (...) {
        return nullptr;
    }
}

QColor KRCalTask::color() const
{
    return krmodel::itemDisplayColor(*this);
}

bool KRCalTask::isEditable() const
{
    auto c = calendar();
    auto p = project();
    // A project is a task as well and can turn up as its own project. The pointer test skips that
    // case, since the task's own readOnly() has already been asked.
    return !readOnly() && !(p && p.get() != this && p->readOnly()) && !(c && c->readOnly());
}

QString KRCalTask::locationAbbreviation() const
{
    auto locations = objectsForKey<KRLocation>(QStringLiteral("locations"));
    return locations.empty() ? QString() : locations.front()->title();
}

QString KRCalTask::locationsFullDescription() const
{
    QString out;
    // A space follows each title, the last one too: Home and Office give "Home Office ". Trim the
    // result before comparing it.
    for (auto& l : objectsForKey<KRLocation>(QStringLiteral("locations")))
        out += l->title() + QLatin1Char(' ');
    return out;
}

void KRCalTask::setCountFieldsAddedInVersion3()
{
    krmodel::storeDerived(*this, krmodel::Derived::LocationCount);
    krmodel::storeDerived(*this, krmodel::Derived::HasNotes);
}

KRCalTaskBusinessLogic* KRCalTask::businessLogic()
{
    // Built on first use and owned by the task. It holds a plain pointer back to the task, so
    // neither it nor the returned pointer may be used after the task is gone.
    if (!m_businessLogic) {
        m_businessLogic = std::make_unique<KRCalTaskBusinessLogic>();
        m_businessLogic->setRepresentedTask(this);
    }
    return m_businessLogic.get();
}

// ---- Dates ----

void KRCalTask::storeDue(platform::TimeValue t)
{
    clearDisplayConditions();
    // Clearing the due also resets the task to all-day. A later due that carries a time therefore
    // needs its flag set again before the date is stored, or the time is lost to the end of the
    // day.
    if (platform::isNoDate(t)) {
        setValue(QVariant(), QStringLiteral("endDate"));
        setValue(QVariant(), QStringLiteral("endDateInternal"));
        setValue(true, QStringLiteral("isAllDay"));
        return;
    }
    if (isAllDay()) {
        // A due without a time means the whole day, so it is moved to the end of that day in the
        // display zone: 15:00 on the 10th becomes the end of the 10th. The internal value keeps
        // that day shifted to GMT, which lets the task stay on its calendar day when the zone
        // changes.
        const platform::TimeValue d = endOfDayForTime(defaultTimeZone(), t);
        setValue(d, QStringLiteral("endDate"));
        setValue(NSDateExtensions::adjustedToGMT(d), QStringLiteral("endDateInternal"));
    } else {
        setValue(t, QStringLiteral("endDate"));
        setValue(t, QStringLiteral("endDateInternal"));
    }
}

void KRCalTask::storeStart(platform::TimeValue t)
{
    clearDisplayConditions();
    if (platform::isNoDate(t)) {
        setValue(QVariant(), QStringLiteral("startDate"));
        setValue(QVariant(), QStringLiteral("startDateInternal"));
        // The flag goes with the date, so a start stored later counts as a day without a time
        // until the flag is set again.
        setValue(false, QStringLiteral("startDateIncludesTimeInteger"));
        return;
    }
    if (startDateIncludesTime()) {
        setValue(t, QStringLiteral("startDate"));
        setValue(t, QStringLiteral("startDateInternal"));
    } else {
        // The mirror of storeDue: a start without a time moves to the beginning of its day, while
        // such a due moves to the end. A task that starts and is due on the same day thus spans
        // that day, and its start never lies after its due.
        const platform::TimeValue d = startOfDayForTime(defaultTimeZone(), t);
        setValue(d, QStringLiteral("startDate"));
        setValue(NSDateExtensions::adjustedToGMT(d), QStringLiteral("startDateInternal"));
    }
}

void KRCalTask::setStartTime(platform::TimeValue t) { storeStart(t); }
void KRCalTask::setEndTime(platform::TimeValue t) { storeDue(t); }

void KRCalTask::setIsAllDayFlag(bool allDay)
{
    clearDisplayConditions();
    setValue(allDay, QStringLiteral("isAllDay"));
}

void KRCalTask::setStartDateIncludesTimeInteger(bool flag)
{
    clearDisplayConditions();
    setValue(flag, QStringLiteral("startDateIncludesTimeInteger"));
}

void KRCalTask::setDueDateIncludesTime(bool flag)
{
    // The flag has to change before the date is stored again, because storeDue reads isAllDay to
    // choose the form. Turning the time off moves a due of 15:00 to the end of its day and writes
    // the shifted internal value.
    setIsAllDayFlag(!flag);
    if (!flag && !platform::isNoDate(dueTime()))
        storeDue(dueTime());
}

void KRCalTask::setStartDateIncludesTime(bool flag)
{
    // The same order as for the due: storeStart reads the flag just written. Turning the time off
    // takes a start of 15:00 back to the beginning of that day.
    setStartDateIncludesTimeInteger(flag);
    if (!flag && !platform::isNoDate(startTime()))
        storeStart(startTime());
}

double KRCalTask::duration() const
{
    const platform::TimeValue s = startTime();
    const platform::TimeValue e = endTime();
    // Zero stands for a missing date as well as for equal ones, so a result of 0 doesn't show that
    // the task has both a start and a due.
    if (platform::isNoDate(s) || platform::isNoDate(e))
        return 0;
    return e - s;
}

void KRCalTask::setDuration(double seconds)
{
    if (seconds == duration())
        return;
    const platform::TimeValue s = startTime();
    // Without a start there is nothing to measure from: the due stays as it is.
    if (platform::isNoDate(s))
        return;
    // storeDue still applies the all-day form. With a start at 00:00 and 3600 seconds, an all-day
    // task gets the end of that day as its due, not 01:00, so duration() can return more than was
    // set.
    storeDue(s + seconds);
}

void KRCalTask::_setupTransientDateFields()
{
    // The dates are stored too: a value written untracked has the save compare every column of
    // the task, so one that is already there is left alone.
    auto setDate = [this](const QVariant& value, const QString& key) {
        const QVariant current = primitiveValueForKey(key);
        // Nullness is compared before the numbers because a null variant reads as 0.0. Comparing
        // numbers alone would take a missing date and a stored 0.0 for the same value and skip the
        // write.
        if (current.isNull() == value.isNull() && (value.isNull() || current.toDouble() == value.toDouble()))
            return;
        setPrimitiveValue(value, key);
    };
    // The internal values are the source and the working dates follow from them, so this may be
    // repeated at will. The writes announce no change, which keeps a plain fetch from looking like
    // an edit.
    const QVariant endInternal = primitiveValueForKey(QStringLiteral("endDateInternal"));
    const QVariant startInternal = primitiveValueForKey(QStringLiteral("startDateInternal"));
    // Only a date without a time was shifted to GMT when stored, so only that one is shifted back
    // into the current zone. A timed value is a moment and is taken as it stands.
    if (endInternal.isNull() || !endInternal.isValid())
        setDate(QVariant(), QStringLiteral("endDate"));
    else
        setDate(isAllDay() ? NSDateExtensions::adjustedFromGMT(endInternal.toDouble()) : endInternal.toDouble(), QStringLiteral("endDate"));
    if (startInternal.isNull() || !startInternal.isValid())
        setDate(QVariant(), QStringLiteral("startDate"));
    else
        setDate(!startDateIncludesTime() ? NSDateExtensions::adjustedFromGMT(startInternal.toDouble()) : startInternal.toDouble(),
                QStringLiteral("startDate"));
    clearDisplayConditions();
}

void KRCalTask::updateTransientDateFields()
{
    // Only dates without a time depend on the zone. A task whose dates are all timed or missing is
    // left alone, which saves the rebuild.
    const bool dateOnlyDue = !platform::isNoDate(dueTime()) && !dueDateIncludesTime();
    const bool dateOnlyStart = !platform::isNoDate(startTime()) && !startDateIncludesTime();
    if (dateOnlyDue || dateOnlyStart)
        _setupTransientDateFields();
}

void KRCalTask::UpdateTask(KRCalTask* task, platform::TimeValue newStart, platform::TimeValue newDue)
{
    if (!task)
        return;
    // A due may not come before the start: a start on the 10th with a due on the 8th gives a due
    // on the 10th. noDateTime lies above the real dates, so the maximum leaves a missing due
    // missing. Without a start the due is not raised.
    if (!platform::isNoDate(newStart) && newStart < platform::noDateTime)
        newDue = std::max(newStart, newDue);
    // Values beyond noDateTime are brought down to it, so that "no date" reaches the setters in
    // one form.
    newStart = std::min(newStart, platform::noDateTime);
    newDue = std::min(newDue, platform::noDateTime);
    // Type 2 lets the pattern follow the start and type 0 the due; type 1 and system reminders
    // leave the rule as it is. This must run before the two setters below, because the rule
    // compares the task's old date with the new one.
    if (task->hasRecurrence() && !task->isEKReminder() && task->recurrenceType() != 1) {
        if (auto rule = task->recurrenceRule()) {
            // The pattern follows the anchor to its new day.
            if (task->recurrenceType() == 2)
                rule->updateRuleFromOriginalTime(task->startTime(), newStart);
            else if (task->recurrenceType() == 0)
                rule->updateRuleFromOriginalTime(task->dueTime(), newDue);
        }
    }
    task->setStartTime(newStart);
    task->setEndTime(newDue);
}

void KRCalTask::ChangeDueDatesWithDate(platform::TimeValue date, const std::vector<std::shared_ptr<KRCalTask>>& tasks)
{
    const auto& zone = defaultTimeZone();
    for (auto& task : tasks) {
        platform::TimeValue start = task->startTime();
        // The start moves only when the new due would fall before it, and then the length in days
        // is kept. A task from the 10th to the 12th with a new due on the 5th starts on the 3rd.
        // With a new due on the 15th it still starts on the 10th. A task without a due counts as 0
        // days long, so its start lands on the new date.
        if (!platform::isNoDate(start) && !platform::isNoDate(date) && start > date) {
            const int64_t days = platform::isNoDate(task->dueTime()) ? 0 : std::llabs(daysBetweenTimes(zone, start, task->dueTime()));
            start = timeByAddingDays(date, -int(days));
        }
        platform::TimeValue due = date;
        // A due with a time keeps its hour and takes only the day from the new date: 15:00 on the
        // 12th moved to the 5th becomes 15:00 on the 5th.
        if (!platform::isNoDate(date) && !platform::isNoDate(task->dueTime()) && task->dueDateIncludesTime())
            due = timeCombiningDateAndTimeOfDay(zone, date, task->dueTime());
        UpdateTask(task.get(), start, due);
    }
}

void KRCalTask::ChangeStartDatesWithDate(platform::TimeValue date, const std::vector<std::shared_ptr<KRCalTask>>& tasks)
{
    const auto& zone = defaultTimeZone();
    for (auto& task : tasks) {
        const platform::TimeValue oldStart = task->startTime();
        const bool hadStart = !platform::isNoDate(oldStart);
        // With no old start, or when the start is being removed, there is no distance to carry
        // over: n is 0 and the due keeps its day. UpdateTask may still raise it: a task due on the
        // 8th that gets its first start on the 10th is then due on the 10th.
        const int64_t n = hadStart && !platform::isNoDate(date) ? daysBetweenTimes(zone, date, oldStart) : 0;
        platform::TimeValue start = date;
        if (!platform::isNoDate(date) && hadStart && task->startDateIncludesTime())
            start = timeCombiningDateAndTimeOfDay(zone, date, oldStart);
        platform::TimeValue due = task->dueTime();
        if (hadStart && !platform::isNoDate(due))
            due = timeByAddingDays(due, int(n));
        UpdateTask(task.get(), start, due);
    }
}

// ---- Creation ----

void KRCalTask::setTaskInitialValues()
{
    // These are starting values, not edits, so they are written without change announcements.
    // isAllDay is true from the outset, which makes the first due stored through storeDue a date
    // without a time.
    setPrimitiveValue(platform::currentTime(), QStringLiteral("createdDate"));
    setPrimitiveValue(0, QStringLiteral("typeInteger"));
    setPrimitiveValue(true, QStringLiteral("isAllDay"));
    setPrimitiveValue(32267, QStringLiteral("sequence"));
    krmodel::storeDerived(*this, krmodel::Derived::AlarmCount, krmodel::DerivedWrite::Primitive);
    krmodel::storeDerived(*this, krmodel::Derived::ChildCount, krmodel::DerivedWrite::Primitive);
    krmodel::storeDerived(*this, krmodel::Derived::LocationCount, krmodel::DerivedWrite::Primitive);
    krmodel::storeDerived(*this, krmodel::Derived::HasRecurrence, krmodel::DerivedWrite::Primitive);
    krmodel::storeDerived(*this, krmodel::Derived::HasNotes, krmodel::DerivedWrite::Primitive);
}

void KRCalTask::awakeFromInsert()
{
    KRCalCalendarItemProtocol::awakeFromInsert();
    setTaskInitialValues();
    // A new task is its own root unless the base class has already set one. self() needs the
    // object to be held by a shared pointer, so this can't move into the constructor.
    if (!objectForKey(QStringLiteral("rootItem")))
        setObject(self(), QStringLiteral("rootItem"));
}

void KRCalTask::awakeFromFetch()
{
    KRCalCalendarItemProtocol::awakeFromFetch();
    // Runs after the base class has woken the item. Until then the working dates may still reflect
    // the zone that was in use when the task was last saved.
    _setupTransientDateFields();
}

bool KRCalTask::newTasksAreReminders()
{
    return krmodel::stringSetting(KRDefaultKeys::KRDefaultTaskCalendarID_URL) == QLatin1String("reminders://");
}

platform::TimeValue KRCalTask::DefaultTimeHandler(int rule, platform::TimeValue base)
{
    // Both 0 and "no date" mean "from now", so callers without a base date may pass either.
    if (base == 0.0 || platform::isNoDate(base))
        base = platform::currentTime();
    // Days to add, indexed from Sunday as 0. The result is always a later day: Thursday adds 1 to
    // reach Friday, but a Friday adds 7 and gives the Friday after. In the same way Sunday adds 1
    // to reach Monday, and a Monday adds 7.
    static const int toFriday[7] = {5, 4, 3, 2, 1, 7, 6};
    static const int toMonday[7] = {1, 7, 6, 5, 4, 3, 2};
    const int weekday = weekdayForTime(base) - 1; // 0 = Sunday
    switch (rule) {
    case KRTaskDueRule::Today: return base;
    case KRTaskDueRule::Tomorrow: return timeByAddingDays(base, 1);
    case KRTaskDueRule::InTwoDays: return timeByAddingDays(base, 2);
    case KRTaskDueRule::InThreeDays: return timeByAddingDays(base, 3);
    case KRTaskDueRule::InFourDays: return timeByAddingDays(base, 4);
    case KRTaskDueRule::InFiveDays: return timeByAddingDays(base, 5);
    case KRTaskDueRule::InSixDays: return timeByAddingDays(base, 6);
    case KRTaskDueRule::InOneWeek: return timeByAddingDays(base, 7);
    // The clamp keeps the index inside the seven entries even if the weekday function returns
    // something outside 1 to 7.
    case KRTaskDueRule::NextFriday: return timeByAddingDays(base, toFriday[std::clamp(weekday, 0, 6)]);
    case KRTaskDueRule::NextMonday: return timeByAddingDays(base, toMonday[std::clamp(weekday, 0, 6)]);
    case KRTaskDueRule::InOneMonth: {
        // addMonthsToTime changes the value it is given, so it works on a copy. If the month can't
        // be added, the rule gives no date instead of an unshifted one.
        TimeValue next = base;
        return addMonthsToTime(&next, 1) ? next : platform::noDateTime;
    }
    case KRTaskDueRule::EndOfMonth: return lastDayOfMonthForTime(defaultTimeZone(), base);
    // A rule without a case of its own means no date at all, which is how a setting can ask for
    // new tasks without a start or a due.
    default: return platform::noDateTime;
    }
}

std::shared_ptr<KRCalTask> KRCalTask::taskWithDefaultsUsingStore(KRModelStore* store, const QString& className)
{
    if (!store)
        return nullptr;
    auto task = std::dynamic_pointer_cast<KRCalTask>(store->insertNewObjectOfType(className));
    if (!task)
        return nullptr;
    const bool reminderMode = EventKitController::currentAuthorizationStatusForEntityType(1) == 3 && EventKitController::enabledReminders()
                              && newTasksAreReminders();
    auto calendar = reminderMode ? KRCalCalendar::KRBuiltInReminderCalendarUsingStore(store) : store->defaultTaskCalendar();
    // Only task mode 0 starts with this priority, and with an empty one. It has to exist at all
    // because setFCAlphaPriority ignores a task that has none.
    if (!reminderMode && taskMode() == 0)
        task->setFCPriority(KRCalFCPriority(QString()));
    task->setPriority(krmodel::settingValue(KRDefaultKeys::KRTaskDefaultImportance).toLongLong());
    task->setCalendar(calendar);
    const platform::TimeValue now = platform::currentTime();
    const QVariant dueRule = krmodel::settingValue(KRDefaultKeys::KRTaskDefaultDates);
    const QVariant startRule = krmodel::settingValue(KRDefaultKeys::KRTaskDefaultStartDate2);
    // A missing setting counts as Today. New tasks are all-day and their start has no time, so a
    // task made at 14:30 with Today for both starts at the beginning of the day and is due at its
    // end.
    task->setEndTime(DefaultTimeHandler(dueRule.isValid() ? dueRule.toInt() : KRTaskDueRule::Today, now));
    task->setStartTime(DefaultTimeHandler(startRule.isValid() ? startRule.toInt() : KRTaskDueRule::Today, now));

    if (reminderMode) {
        // A system reminder with a due always gets a start here too, taken from the due when the
        // start setting gives none.
        if (platform::isNoDate(task->startTime()) && !platform::isNoDate(task->dueTime()))
            task->setStartTime(task->dueTime());
        task->setProject(nullptr);
        // The cast accepts only system reminder lists. A default project that is an ordinary one
        // gives null here, and the default reminder list takes its place.
        const QString uri = krmodel::stringSetting(KRDefaultKeys::KRDefaultProjectTasks);
        if (!uri.isEmpty())
            task->setProject(std::dynamic_pointer_cast<KRProjectEK>(store->objectWithURI(uri)));
        if (!task->project())
            task->setProject(EventKitController::defaultEKProjectUsingStore(store));
        task->setIsEKReminder(true);
    } else if (!task->project()) {
        // The project is chosen in this order: the default folder of the first account that
        // demands one and has it, then the project from the settings, then the Inbox. An account
        // that demands a folder but has none is passed over and the next one is tried.
        if (calendar)
            for (auto& account : calendar->syncAccounts())
                if (KRSyncCapabilities::has(*account, KRSyncCapabilities::TasksNeedFolder))
                    if (auto folder = account->defaultFolder()) {
                        task->setProject(folder);
                        break;
                    }
        if (!task->project()) {
            const QString uri = krmodel::stringSetting(KRDefaultKeys::KRDefaultProjectTasks);
            auto p = uri.isEmpty() ? nullptr : std::dynamic_pointer_cast<KRProject>(store->objectWithURI(uri));
            // The stored address may name a project that is gone or an object of another kind. The
            // setting is then cleared, so later tasks go to the Inbox without looking it up again.
            if (!p) {
                krmodel::setSettingValue(KRDefaultKeys::KRDefaultProjectTasks, QVariant());
                p = KRProject::InboxUsingCalendarStore(store);
            }
            task->setProject(p);
        }
        ObjectList tags;
        // Addresses that no longer lead to a tag are passed over, and a tag listed twice is added
        // once. Tags are compared by object ID, not by pointer.
        for (const QVariant& v : krmodel::settingValue(KRDefaultKeys::KRDefaultTagsTasks).toList())
            if (auto tag = std::dynamic_pointer_cast<KRTag>(store->objectWithURI(v.toString())))
                if (std::none_of(tags.begin(), tags.end(), [&](const ObjectPtr& t) { return t->isObjectIDEqualTo(tag.get()); }))
                    tags.push_back(tag);
        if (!tags.empty())
            task->setObjects(tags, QStringLiteral("tags"));
    }
    // Comes last so that it overrides the dates set from the user's defaults. A template has no
    // start, and its due comes from a fixed value instead of the current time.
    if (dynamic_cast<KRCalTaskTemplate*>(task.get())) {
        task->setStartTime(platform::noDateTime);
        task->setEndTime(86400.0);
    }
    return task;
}

std::shared_ptr<KRCalTask> KRCalTask::taskWithDefaults() { return taskWithDefaultsUsingStore(KRModelStore::defaultCalendarStore()); }

std::shared_ptr<KRCalTask> KRCalTask::taskFromParseResult(const QVariantMap& result, const QString& text)
{
    KRModelStore* store = KRModelStore::defaultCalendarStore();
    auto task = taskWithDefaults();
    if (!task)
        return nullptr;
    const QString description = result.value(QStringLiteral("description")).toString();
    // A parser that found no description, or no parser at all, leaves the full text as the title,
    // so what the user typed isn't lost.
    task->setTitle(description.isEmpty() ? text : description);
    // -1 means no meal was named, so the tests below ask for 0 or more. If several are named,
    // breakfast goes before lunch and lunch before dinner.
    int mealHour = -1;
    if (result.contains(QStringLiteral("breakfast")))
        mealHour = 8;
    else if (result.contains(QStringLiteral("lunch")))
        mealHour = 12;
    else if (result.contains(QStringLiteral("dinner")))
        mealHour = 18;
    const auto& zone = defaultTimeZone();
    // Counts from the start of the day in the display zone: lunch is 12 × 3600 = 43200 seconds
    // after it. The time of day in t is discarded.
    auto atMealHour = [&](platform::TimeValue t) { return startOfDayForTime(zone, t) + mealHour * 3600.0; };
    const bool hasStart = result.contains(QStringLiteral("startDate"));
    if (hasStart) {
        platform::TimeValue start = result.value(QStringLiteral("startDate")).toDouble();
        // The flags must be settled before setStartTime. With the time flag off, storeStart would
        // move the start to the beginning of the day and drop the hour.
        if (result.contains(QStringLiteral("startDateHasTime")))
            task->setStartDateIncludesTimeInteger(result.value(QStringLiteral("startDateHasTime")).toBool());
        // A time given in the text wins over the meal: the meal hour is used only when the start
        // has none, and the start then becomes a timed one.
        if (mealHour >= 0 && !task->startDateIncludesTime()) {
            start = atMealHour(start);
            task->setStartDateIncludesTimeInteger(true);
        }
        task->setStartTime(start);
    }
    QVariant dueValue = result.value(QStringLiteral("dueDate"));
    // A meal without a due date refers to today. Any moment of today will do, because the meal
    // hour or the all-day form replaces the time of day.
    if (!dueValue.isValid() && mealHour >= 0)
        dueValue = platform::currentTime();
    if (dueValue.isValid()) {
        platform::TimeValue due = dueValue.toDouble();
        if (result.contains(QStringLiteral("dueDateHasTime")))
            task->setIsAllDayFlag(!result.value(QStringLiteral("dueDateHasTime")).toBool());
        // The meal hour goes to the due only when the text has no start, since the start takes it
        // otherwise. The word "lunch" alone gives a timed due at 12:00 today.
        if (mealHour >= 0 && !hasStart && !task->dueDateIncludesTime()) {
            due = atMealHour(due);
            task->setIsAllDayFlag(false);
        }
        task->setEndTime(due);
    }
    // The text alone decides whether the task repeats, so a rule it already has is removed even
    // when the text names none. It is taken off the task before it is deleted, so the task never
    // points to a deleted rule.
    if (auto old = task->recurrenceRule()) {
        task->setRecurrenceRule(nullptr, false);
        store->deleteObject(old);
    }
    if (result.contains(QStringLiteral("repeatFrequency"))) {
        const int freq = result.value(QStringLiteral("repeatFrequency")).toInt();
        const int interval = result.value(QStringLiteral("repeatInterval"), 1).toInt();
        auto rule = store->insertNewObjectOfType<KRCalRecurrenceRule>();
        // The rule gets its pattern before the task receives it. The type is set in between, while
        // the task has no rule, so setRecurrenceType finds nothing to adjust.
        rule->setFromParsedFrequency(freq, interval);
        task->setRecurrenceType(0);
        task->setRecurrenceRule(rule, true);
    }
    // The comparison ignores case, so "errands" finds "Errands". One match is enough; without a
    // match the task keeps what the defaults gave it.
    auto findByTitle = [&](const QString& className, const QString& title) {
        auto list = store->objectsForFetchRequest(store->makeRequest(className, QStringLiteral("title ==[c] %@"), {title}, true, 1));
        return list.empty() ? nullptr : list.front();
    };
    if (const QString loc = result.value(QStringLiteral("location")).toString(); !loc.isEmpty()) {
        // A location is always created from the text, even if one with the same title exists.
        // Projects, contexts and tags are only looked up and never created here.
        auto location = store->insertNewObjectOfType<KRLocation>();
        location->setTitle(loc);
        task->setObjects({location}, QStringLiteral("locations"));
    }
    if (const QString p = result.value(QStringLiteral("project")).toString(); !p.isEmpty())
        if (auto project = std::dynamic_pointer_cast<KRProject>(findByTitle(QStringLiteral("KRProject"), p)))
            task->setProjectAndUpdateSyncAccountForProject(project);
    if (const QString c = result.value(QStringLiteral("context")).toString(); !c.isEmpty())
        if (auto context = std::dynamic_pointer_cast<KRContext>(findByTitle(QStringLiteral("KRContext"), c)))
            task->setContext(context);
    if (const QString t = result.value(QStringLiteral("tags")).toString(); !t.isEmpty()) {
        QStringList parts;
        QVariantList args;
        // Each comma-separated name becomes a clause of a single query: "home, work" gives two
        // clauses joined by OR, with home and work as arguments. Passing the names as arguments
        // keeps quotes in a name from disturbing the query. Names without a tag are ignored, and
        // if none match, the default tags stay; otherwise the tags found replace them.
        for (const QString& piece : t.split(QLatin1Char(','))) {
            parts << QStringLiteral("title ==[c] %@");
            args << piece.trimmed();
        }
        auto tags = store->objectsForFetchRequest(store->makeRequest(QStringLiteral("KRTag"), parts.join(QStringLiteral(" OR ")), args, true, 0));
        if (!tags.empty())
            task->setObjects(tags, QStringLiteral("tags"));
    }
    return task;
}

std::shared_ptr<KRCalTask> KRCalTask::taskFromNLPString(const QString& text) { return taskFromNLPString(text, std::nullopt); }

std::shared_ptr<KRCalTask> KRCalTask::taskFromNLPString(const QString& text, std::optional<platform::TimeValue> preferredDate)
{
    const auto parser = NLTaskParser::currentLanguageParser();
    QVariantMap parsed;
    if (parser) {
        // The preferred date is set for this one parse and cleared right after it, so it can't
        // influence a later text given to the same parser.
        parser->setPreferredDate(preferredDate);
        parsed = parser->parseText(text);
        parser->setPreferredDate(std::nullopt);
    }
    return taskFromParseResult(parsed, text);
}

void KRCalTask::setProjectAndUpdateSyncAccountForProject(const std::shared_ptr<KRProject>& p)
{
    KRModelStore* s = store();
    setProject(p);
    // A system reminder list fixes everything else: the task moves to the reminders calendar,
    // loses its context and is marked as a reminder. The other paths clear that mark, so changing
    // the project can turn a task into a reminder or back.
    if (std::dynamic_pointer_cast<KRProjectEK>(p)) {
        setCalendar(KRCalCalendar::KRBuiltInReminderCalendarUsingStore(s));
        setContext(nullptr);
        setIsEKReminder(true);
        return;
    }
    setIsEKReminder(false);
    if (p && p->isInbox()) {
        auto records = krmodel::syncInfoOf(this);
        auto account = records.empty() ? nullptr : records.front()->account();
        // The Inbox counts as "no project" for sync. The calendar stays if the account of the
        // task's first record can hold such a task. Otherwise the default task calendar is used if
        // at least one of its accounts can, and failing that the built-in one.
        if (!account || !account->supportsNilProject()) {
            auto def = s ? s->defaultTaskCalendar() : nullptr;
            bool ok = false;
            if (def)
                for (auto& a : def->syncAccounts())
                    ok = ok || a->supportsNilProject();
            setCalendar(ok ? def : KRCalCalendar::KRBuiltInTaskCalendarUsingStore(s));
        }
        return;
    }
    std::shared_ptr<KRCalCalendar> target;
    if (p) {
        auto accounts = p->objectsForKey<KRSyncAccount>(QStringLiteral("syncAccounts"));
        // For an ordinary project the calendar follows its first sync account. A project without
        // accounts, or no project at all, leads to the built-in calendar. If no calendar is found,
        // the task keeps its own.
        if (!accounts.empty())
            target = KRProject::defaultTaskCalendarForAccount(accounts.front().get());
        else
            target = KRCalCalendar::KRBuiltInTaskCalendarUsingStore(s);
    } else {
        target = KRCalCalendar::KRBuiltInTaskCalendarUsingStore(s);
    }
    if (target)
        setCalendar(target);
}

std::vector<std::shared_ptr<KRProject>> KRCalTask::validProjects() const
{
    KRModelStore* s = store();
    if (!s)
        return {};
    // Reminders and ordinary tasks can't share projects, so each kind sees only its own. Ordinary
    // tasks are also not offered completed projects or those of type 100. Reminder lists are
    // offered without a further test.
    std::vector<std::shared_ptr<KRProject>> out;
    if (isEKReminder())
        for (auto& p : s->fetchObjects<KRProjectEK>())
            out.push_back(p);
    else
        for (auto& p : s->fetchObjects<KRProject>({}, {}, true))
            if (!p->isCompleted() && p->type() != 100 && !dynamic_cast<KRProjectEK*>(p.get()))
                out.push_back(p);
    // Projects with equal sequence numbers are ordered by title without regard to case, and those
    // equal in both keep the order of the fetch.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        if (a->sequence() != b->sequence())
            return a->sequence() < b->sequence();
        return QString::localeAwareCompare(a->title().toCaseFolded(), b->title().toCaseFolded()) < 0;
    });
    return out;
}

// ---- Sync and hooks ----

const QSet<QString>& KRCalTask::setOfFieldsToIgnoreSync() const
{
    // A save that changes only these keys doesn't mark the sync records as changed. Rebuilding the
    // notification rows during a save touches "notifications", for instance, and must not by
    // itself cause an upload.
    static const QSet<QString> fields{QStringLiteral("notifications"), QStringLiteral("syncInfo"), QStringLiteral("occurrences"),
                                      QStringLiteral("extraDictionary"), QStringLiteral("contactActions"), QStringLiteral("iconString")};
    return fields;
}

std::vector<std::shared_ptr<KRSyncAccount>> KRCalTask::syncAccountsToCreateRecordsForOnInsert() const
{
    // System reminders carry no sync records of this kind; their changes go through
    // EventKitController. shouldUpdateSyncInfoRecordsOnSave leaves them out for the same reason.
    if (isEKReminder())
        return {};
    auto c = calendar();
    return c ? c->syncAccounts() : std::vector<std::shared_ptr<KRSyncAccount>>{};
}

bool KRCalTask::shouldUpdateSyncInfoRecordsOnSave() const
{
    if (isEKReminder())
        return false;
    return krmodel::changedOutsideIgnoreSet(this, setOfFieldsToIgnoreSync());
}

QString KRCalTask::DefaultTitle() { return krmodel::localized(QStringLiteral("New Task")); }

void KRCalTask::willSave()
{
    if (isDeleted() || KRModelStore::MigrationIsInProgress())
        return;
    _myWillSave();
}

void KRCalTask::fileIntoInboxIfNeeded(KRModelStore* s)
{
    // Projects and templates are tasks by class but are not filed; without the test the Inbox
    // itself could be put into a project. The function is called from willSave and from both store
    // hooks, and does nothing once a project is set.
    if (project() || dynamic_cast<KRProject*>(this) || dynamic_cast<KRCalTaskTemplate*>(this))
        return;
    if (auto inbox = KRProject::InboxUsingCalendarStore(s))
        setProject(inbox);
}

void KRCalTask::_myWillSave()
{
    // Each step here stops having an effect once it has been done: a filed task stays filed and a
    // title stays set. That matters because setting values inside willSave is itself a change.
    fileIntoInboxIfNeeded(store());
    if (title().isEmpty())
        setValue(DefaultTitle(), QStringLiteral("title"));
    if (keyChanged(QStringLiteral("icon")) || keyChanged(QStringLiteral("tags")) || keyChanged(QStringLiteral("calendar")))
        updateIconString();
}

void KRCalTask::didChangeValueForKey(const QString& key, const QVariant& oldValue, const QVariant& newValue)
{
    KRCalCalendarItemProtocol::didChangeValueForKey(key, oldValue, newValue);
    // Only the lists below keep counts; other keys (most changes) ask nothing of the store.
    const bool alarms = key == QLatin1String("alarms");
    if (!alarms && key != QLatin1String("locations") && key != QLatin1String("notesInfo"))
        return;
    // A deleted task needs no counts. During a migration the alarms must not be deleted as a side
    // effect of values being moved around.
    if (isDeleted() || KRModelStore::MigrationIsInProgress())
        return;
    // The default store's action is its (main) thread's state; another thread's objects take no
    // part in its merges, and reading it from there raced with the main thread's saves.
    KRModelStore* def = platform::dispatch::isMainThread() ? KRModelStore::defaultCalendarStore() : nullptr;
    if (def && def->currentAction() == KRModelStore::MergingBackgroundSave)
        return;
    if (alarms) {
        // This quick write keeps the count right between saves; calendarStoreWillSave stores it
        // again as a tracked change. The old value lists the alarms before the change, and those
        // still in the relationship or already deleted are left alone.
        krmodel::storeDerived(*this, krmodel::Derived::AlarmCount, krmodel::DerivedWrite::Primitive);
        // An alarm taken off the task is not shared: it goes with it.
        if (oldValue.isValid())
            for (const QVariant& v : oldValue.toList())
                if (auto alarm = std::dynamic_pointer_cast<KRCalAlarm>(managedObjectFromVariant(v)))
                    if (!alarm->isDeleted() && !containsObject(alarm, QStringLiteral("alarms")))
                        if (KRModelStore* s = store())
                            s->deleteObject(alarm);
    } else {
        // Tracked: an untracked write has the save compare every column of the task.
        krmodel::storeDerived(*this, key == QLatin1String("locations") ? krmodel::Derived::LocationCount : krmodel::Derived::HasNotes);
    }
}

void KRCalTask::calendarStoreWillInsert(KRModelStore* store)
{
    if (KRModelStore::MigrationIsInProgress() || isDeleted())
        return;
    fileIntoInboxIfNeeded(store);
    // Counts set through primitive writes on insert reach the file with this save.
    krmodel::storeDerived(*this, krmodel::Derived::AlarmCount);
    krmodel::storeDerived(*this, krmodel::Derived::LocationCount);
    krmodel::storeDerived(*this, krmodel::Derived::HasNotes);
    // An ordinary task gets its alarms numbered and its notification rows created. A reminder gets
    // neither and goes to the update handler, unless the insert came from the reminders side,
    // where reporting it back would only return the same change.
    if (!isEKReminder()) {
        _rewriteAlarmSortfields();
        _createLocalNotificationsInStore(store);
    } else if (!store->isEventKitControllerOperation()) {
        EventKitController::updateReminder(this);
    }
}

void KRCalTask::calendarStoreWillSave(KRModelStore* store)
{
    if (isDeleted() || KRModelStore::MigrationIsInProgress())
        return;
    // Comes before the questions about changed keys, so that a project set here is already seen as
    // a change by the move handling further down.
    fileIntoInboxIfNeeded(store);
    // Asked key by key: building the whole list of changed keys cost more than the questions.
    auto changed = [this](const QString& key) { return isChangedKey(key); };
    // Stored caches follow their relationships in the file too.
    if (changed(QStringLiteral("alarms")))
        krmodel::storeDerived(*this, krmodel::Derived::AlarmCount);
    // Each count follows its own list: counting the locations reads their list.
    if (changed(QStringLiteral("locations")))
        krmodel::storeDerived(*this, krmodel::Derived::LocationCount);
    if (changed(QStringLiteral("notesInfo")))
        krmodel::storeDerived(*this, krmodel::Derived::HasNotes);
    if (changed(QStringLiteral("subTasks")))
        krmodel::storeDerived(*this, krmodel::Derived::ChildCount);

    // An account syncing both calendars keeps the task's records.
    if (calendar() && changed(QStringLiteral("calendar")))
        KRCalCalendarItemCommonMethods::moveSyncRecordsAfterCalendarChange(store, this);
    // Nothing below applies to a system reminder, so the hook ends here for it. The handler is
    // called only for real changes that didn't come from the reminders side themselves.
    if (isEKReminder()) {
        if (!store->isEventKitControllerOperation() && !changedKeys().isEmpty())
            EventKitController::updateReminder(this);
        return;
    }
    if (changed(QStringLiteral("completedDate")) || changed(QStringLiteral("actionInteger")))
        _updateNextActionForProject();
    // Not a system reminder now: it was one at the last save only if the flag changed since.
    if (changed(QStringLiteral("isEKReminder")) && committedValueForKey(QStringLiteral("isEKReminder")).toBool())
        EventKitController::deleteReminderForTaskOnSave(this);
    if (changed(QStringLiteral("alarms"))) {
        // The numbers are rewritten only when the list of alarms changed; a new date or title
        // leaves their order alone but still needs the rows updated.
        _rewriteAlarmSortfields();
        _processLocalNotifications();
    } else if (changed(QStringLiteral("startDateInternal")) || changed(QStringLiteral("endDateInternal"))
               || changed(QStringLiteral("title")) || changed(QStringLiteral("isAllDay"))
               || changed(QStringLiteral("completedDate"))) {
        // A re-opened task gets its rows back; a completed one keeps none.
        _processLocalNotifications();
    }
    if (changed(QStringLiteral("project"))) {
        // Only the first record whose account reports moves is handled; the break below ends the
        // search there, even when that account needed no update.
        for (auto& record : krmodel::syncInfoOf(this)) {
            auto account = record->account();
            if (!account || !KRSyncCapabilities::has(*account, KRSyncCapabilities::SendsMoves))
                continue;
            // project() already returns the new project, so the old one comes from the last saved
            // values. It is null when the task had none, and then there is no move to report.
            auto previous = std::dynamic_pointer_cast<KRProject>(managedObjectFromVariant(committedValueForKey(QStringLiteral("project"))));
            if (previous && !(project() && previous->isObjectIDEqualTo(project().get()))) {
                // The server knows the old project by its uid in this account, so that is what the
                // record carries. A project without a uid there can't be named and is left out.
                const QString uid = store->UIDForItem(previous, account);
                if (!uid.isEmpty())
                    record->addModifiedValue(uid, QStringLiteral("previousProjectUID"));
                if (!store->ignoresAccount(account.get())) {
                    // The records of the task and its children are removed and added again for
                    // this account, so that they match the new place. An ignored account keeps its
                    // records untouched.
                    ObjectList items{self()};
                    account->removeSyncInfoForCalendarItemsAndTheirChildren(items, true);
                    account->addSyncInfoForCalendarItemsAndTheirChildren(items);
                }
            }
            break;
        }
    }
    // Set whenever the task had a parent at the last save and that link changed, also when it got
    // another parent. A task that receives its first parent sets nothing.
    if (changed(QStringLiteral("parentTask")) && managedObjectFromVariant(committedValueForKey(QStringLiteral("parentTask"))))
        for (auto& record : krmodel::syncInfoOf(this))
            if (auto account = record->account(); account && KRSyncCapabilities::has(*account, KRSyncCapabilities::SendsMoves))
                record->addModifiedValue(true, QStringLiteral("ParentRemoved"));
}

void KRCalTask::prepareForDeletion()
{
    // This reads the task's rule, project and records, so it runs ahead of the base class. While
    // bookkeeping is suspended only the base class does its part, since a merged deletion has
    // already been recorded where it was made.
    if (!deletionBookkeepingSuspended())
        _myPrepareForDeletion(store());
    KRCalCalendarItemProtocol::prepareForDeletion();
}

void KRCalTask::_myPrepareForDeletion(KRModelStore* store)
{
    if (!store)
        return;
    if (isEKReminder()) {
        if (!store->isEventKitControllerOperation())
            EventKitController::deleteReminderForTaskOnSave(this);
    } else {
        // Accounts the store ignores get no deletion records. A deletion that arrives from such an
        // account would otherwise be sent back to it.
        createDeletedItemRecordsIgnoringSyncAccounts(store->syncAccountsToIgnoreObjectIds());
        deleteAllAttachmentFiles();
        _updateNextActionForProject();
    }
    // A rule can have other users, so it goes only with its last live one. This task is still
    // linked to the rule at this point and has to be left out of the question, or the rule would
    // always seem to be in use.
    auto rule = recurrenceRule();
    if (rule && !rule->isDeleted() && !rule->hasLiveUserOtherThan(this))
        store->deleteObject(rule);
}

// ---- Alarms ----

void KRCalTask::_rewriteAlarmSortfields()
{
    // Numbers the alarms 0, 1, 2 and so on in the order of the relationship. orderedAlarms sorts
    // by these numbers.
    qint64 n = 0;
    for (auto& alarm : alarms())
        alarm->setValue(n++, QStringLiteral("sequence"));
}

void KRCalTask::_createLocalNotificationsInStore(KRModelStore* store)
{
    // A completed task has nothing left to remind of.
    if (isCompleted())
        return;
    KRCalCalendarItemProtocol::_createLocalNotificationsInStore(store);
}

void KRCalTask::_processLocalNotifications()
{
    // Reminders keep rows of their own only when the setting asks for it.
    if (isEKReminder() && !krmodel::boolSetting(KRDefaultKeys::KREventKitUseKRAlarms))
        return;
    KRModelStore* s = store();
    if (!s)
        return;
    const auto currentAlarms = alarms();
    // A row without a parent alarm counts as not current too, so rows left behind by a removed
    // alarm are cleaned up below. The objects are compared by ID rather than by pointer.
    auto isCurrent = [&](const std::shared_ptr<KRCalAlarm>& a) {
        return a && std::any_of(currentAlarms.begin(), currentAlarms.end(), [&](const auto& c) { return c->isObjectIDEqualTo(a.get()); });
    };
    for (auto& row : objectsForKey<KRAlarmNotification>(QStringLiteral("notifications")))
        if (!isCurrent(row->parentAlarm())) {
            // The scheduled notification is withdrawn while the row still exists to identify it;
            // after the deletion it could no longer be reached from here.
            row->removeScheduledNotification();
            s->deleteObject(row);
        }
    // Completed tasks keep no rows: completion removed the future ones and none come back.
    if (isCompleted())
        return;
    const platform::TimeValue due = dueTime();
    const platform::TimeValue now = platform::currentTime();
    for (auto& alarm : currentAlarms) {
        // The rows are read again for each alarm, because the rounds before may have added or
        // removed some.
        std::vector<std::shared_ptr<KRAlarmNotification>> rows;
        for (auto& row : objectsForKey<KRAlarmNotification>(QStringLiteral("notifications")))
            if (auto p = row->parentAlarm(); p && p->isObjectIDEqualTo(alarm.get()))
                rows.push_back(row);
        const platform::TimeValue t = alarm->triggerTimeRelativeTo(due);
        if (!rows.empty()) {
            // An existing row is reused with the new time, and what was scheduled for the old time
            // is withdrawn. An alarm keeps a single row: if it has three, the first stays and the
            // other two are unlinked and deleted.
            rows.front()->setTimeToFire(t);
            rows.front()->removeScheduledNotification();
            for (size_t i = 1; i < rows.size(); ++i) {
                removeObject(rows[i], QStringLiteral("notifications"));
                s->deleteObject(rows[i]);
            }
        } else if (KRCalCalendarItemCommonMethods::firesWithinRowHorizon(t, now)) {
            // A row is created only for an alarm that fires within the horizon. One that lies
            // further off gets none in this pass.
            auto row = s->insertNewObjectOfType<KRAlarmNotification>();
            if (!row)
                continue;
            row->setParentAlarm(alarm);
            row->setObject(self(), QStringLiteral("task"));
            row->setTimeToFire(t);
        }
    }
}

void KRCalTask::clearFutureNotificationsUsingStore(KRModelStore* s)
{
    if (!s)
        return;
    const platform::TimeValue now = platform::currentTime();
    for (auto& alarm : alarms())
        for (auto& row : alarm->notifications())
            if (row->timeToFire() > now) {
                // Only rows later than now are removed; those whose time has passed stay. As
                // above, the scheduled notification is withdrawn before its row is deleted.
                row->removeScheduledNotification();
                s->deleteObject(row);
            }
}

std::vector<std::shared_ptr<KRCalAlarm>> KRCalTask::orderedAlarms() const
{
    auto list = alarms();
    // Sorts a copy, so the relationship keeps its order. Alarms that share a number stay in the
    // order in which they are stored.
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
        return a->integerForKey(QStringLiteral("sequence")) < b->integerForKey(QStringLiteral("sequence"));
    });
    return list;
}

// ---- Entities ----

void KRCalTask::defineEntities(ModelBuilder& b)
{
    // The names are the keys that the methods above pass as strings, so renaming one means
    // changing each of those places and the stored model. ChildCount has no default on purpose of
    // hasChildren, which reads null as "not counted yet"; a default of 0 would hide the children
    // of tasks that were never counted.
    auto& e = b.entity(QStringLiteral("KRCalTask")).factory<KRCalTask>();
    defineDatedItemFields(e, QStringLiteral("task"), QStringLiteral("tasks"));
    e.attribute(QStringLiteral("startDate"), AttributeType::Date)
        .attribute(QStringLiteral("endDate"), AttributeType::Date)
        .attribute(QStringLiteral("startDateIncludesTimeInteger"), AttributeType::Boolean, krmodel::withDefault(false))
        .attribute(QStringLiteral("completedDate"), AttributeType::Date, krmodel::indexedAttribute())
        .attribute(QStringLiteral("percentComplete"), AttributeType::Integer64, krmodel::withDefault(0))
        .attribute(QStringLiteral("priorityInteger"), AttributeType::Integer64, krmodel::withDefault(0))
        .attribute(QStringLiteral("FCPriority"), AttributeType::Transformable)
        .attribute(QStringLiteral("actionInteger"), AttributeType::Integer64, krmodel::withDefault(0))
        .attribute(QStringLiteral("typeInteger"), AttributeType::Integer64, krmodel::withDefault(0))
        .attribute(QStringLiteral("flaggedInteger"), AttributeType::Boolean, krmodel::withDefault(false))
        .attribute(QStringLiteral("recurrenceTypeInteger"), AttributeType::Integer64, krmodel::withDefault(0))
        .attribute(krmodel::derivedColumnName(krmodel::Derived::ChildCount), AttributeType::Integer64)
        .attribute(QStringLiteral("isEKReminder"), AttributeType::Boolean, krmodel::withDefault(false))
        .attribute(QStringLiteral("startDateComponents"), AttributeType::Transformable)
        .attribute(QStringLiteral("endDateComponennts"), AttributeType::Transformable)
        .attribute(QStringLiteral("delegatedStatus"), AttributeType::Integer64)
        .attribute(QStringLiteral("delegatedInfo"), AttributeType::String)
        .attribute(QStringLiteral("icalUID"), AttributeType::String)
        // Subtasks belong to their parent.
        .toOne(QStringLiteral("parentTask"), QStringLiteral("KRCalTask"), QStringLiteral("subTasks"), DeleteRule::Nullify)
        .toMany(QStringLiteral("subTasks"), QStringLiteral("KRCalTask"), QStringLiteral("parentTask"), DeleteRule::Cascade)
        // Projects and contexts are shared: only the link goes.
        .toOne(QStringLiteral("project"), QStringLiteral("KRProject"), QStringLiteral("tasks"), DeleteRule::Nullify)
        .toOne(QStringLiteral("context"), QStringLiteral("KRContext"), QStringLiteral("tasks"), DeleteRule::Nullify)
        .toOne(QStringLiteral("delegatedPerson"), QStringLiteral("KRCalDelegatedPerson"), QStringLiteral("task"), DeleteRule::Cascade)
        // A task's alarms are its own.
        .toMany(QStringLiteral("alarms"), QStringLiteral("KRCalAlarm"), QStringLiteral("task"), DeleteRule::Cascade)
        .toOne(QStringLiteral("rootItem"), QStringLiteral("KRCalTask"), QStringLiteral("rootedItems"), DeleteRule::Nullify)
        .toMany(QStringLiteral("rootedItems"), QStringLiteral("KRCalTask"), QStringLiteral("rootItem"), DeleteRule::Nullify)
        .toMany(QStringLiteral("syncInfo"), QStringLiteral("KRCalTaskSyncInfo"), QStringLiteral("sourceObject"), DeleteRule::Cascade);

    // Templates inherit the fields and relationships of a task. Deleting one only clears the link
    // in the projects that use it as their default; the projects themselves stay.
    b.entity(QStringLiteral("KRCalTaskTemplate"), QStringLiteral("KRCalTask"))
        .factory<KRCalTaskTemplate>()
        .attribute(QStringLiteral("templateTitle"), AttributeType::String)
        .attribute(QStringLiteral("showInMenu"), AttributeType::Boolean, krmodel::withDefault(false))
        .toMany(QStringLiteral("defaultForProjects"), QStringLiteral("KRProject"), QStringLiteral("defaultTemplate"), DeleteRule::Nullify);
}
