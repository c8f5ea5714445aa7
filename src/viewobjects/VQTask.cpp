/*
 * Fills a task copy from a stored task or a system reminder and builds its related copies when
 * they are first asked for. The plain values are copied by the initializing hooks; project,
 * context, parent task and subtasks wait for the relationship hooks, which the four getters here
 * trigger before they read. Each override also runs the VQCalendarItem hook: first when setting up
 * or copying values, last when loading relationships.
 */
#include "viewobjects/VQTask.h"

#include "viewobjects/VQContainers.h"
#include "viewobjects/VQDetails.h"
#include "viewobjects/VQSystemLookup.h"

#include "common/logging/KRLog.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEventBusinessLogic.h"
#include "model/KRCalTask.h"
#include "model/KRCalTaskBusinessLogic.h"
#include "model/KRContext.h"
#include "model/KRModelSupport.h"
#include "model/KRProject.h"

using objectstore::ManagedObject;
using objectstore::ObjectPtr;

namespace {
const KRSystemReminder* reminderOf(const VQSystemObject& object) { return vqobjects::systemValue<KRSystemReminder>(object); }
} // namespace

// The logic made here keeps businessLogic() valid from the start. It can't be tied to the copy
// yet, as no shared handle owns the copy during construction; _commonInit replaces it with one
// that is.
VQTask::VQTask() : m_businessLogic(std::make_unique<KRCalTaskBusinessLogic>()) {}
// Defined here because unique_ptr needs the complete KRCalTaskBusinessLogic to delete it, and the
// header only declares that class.
VQTask::~VQTask() = default;

bool VQTask::acceptsManagedObject(const ManagedObject& object) const { return dynamic_cast<const KRCalTask*>(&object); }

bool VQTask::acceptsSystemObject(const VQSystemObject& object) const { return reminderOf(object); }

void VQTask::_commonInit()
{
    VQCalendarItem::_commonInit();
    m_businessLogic = std::make_unique<KRCalTaskBusinessLogic>();
    m_businessLogic->setRepresentedCopy(externalIdentifierSource());
}

void VQTask::_initializeWithPropertiesFromManagedObject(const ObjectPtr& object)
{
    VQCalendarItem::_initializeWithPropertiesFromManagedObject(object);
    auto* task = dynamic_cast<const KRCalTask*>(object.get());
    if (!task)
        return;
    setIsEventKitObject(task->isEKReminder());
    m_completedDate = task->completedTime();
    m_fcPriority = task->fcPriority();
    m_percentComplete = task->percentComplete();
    m_dueDateIncludesTime = task->dueDateIncludesTime();
    m_startDateIncludesTime = task->startDateIncludesTime();
    m_action = task->action();
    m_flagged = task->flagged();
    m_priority = task->priority();
    m_recurrenceType = qint64(task->recurrenceType());
    m_type = task->type();
    // Also decides later whether the relationship hook builds a subtask set.
    m_hasChildren = task->hasChildren();
}

void VQTask::_initializeWithPropertiesFromEKObject(const VQSystemObject& object)
{
    KR_LOG_ERROR(QStringLiteral("Initializing an VQTask directly from an EKReminder.  This results in an VQTask with no CorvaneID.  "
                                "Don't do this.  Use KRCalTaskEKs to initialize VQTasks instead."));
    VQCalendarItem::_initializeWithPropertiesFromEKObject(object);
    const KRSystemReminder* reminder = reminderOf(object);
    if (!reminder)
        return;
    setExternalIdentifier(reminder->safeIdentifier);
    setStartDate(reminder->startTime);
    // The reminder's flag counts only when there is a date: without a start time this is false
    // even if startHasTime is set.
    m_startDateIncludesTime = !platform::isNoDate(reminder->startTime) && reminder->startHasTime;
    setEndDate(reminder->dueTime);
    m_dueDateIncludesTime = !platform::isNoDate(reminder->dueTime) && reminder->dueHasTime;
    // Only the due side decides. A reminder starting at 09:00 with no due date has
    // m_startDateIncludesTime true, m_dueDateIncludesTime false, and is all-day.
    setIsAllDay(!m_dueDateIncludesTime);
    // A completion time on a reminder not marked completed is dropped, since isCompleted() goes by
    // the date alone.
    m_completedDate = reminder->completed ? reminder->completionTime : platform::noDateTime;
    // Icon and colour are looked up under calendarItemIdentifier, not under the safeIdentifier
    // that became the external identifier.
    setIcon(m_businessLogic->extraDictionaryValueForKey(QStringLiteral("iconString"), reminder->calendarItemIdentifier).toString());
    const QVariant colour = m_businessLogic->extraDictionaryValueForKey(QStringLiteral("itemColor"), reminder->calendarItemIdentifier);
    // The stored colour may be a list of components or a QColor. When neither gives a valid
    // colour, the one of the reminder's calendar is used.
    QColor c = colour.typeId() == QMetaType::QVariantList ? krmodel::colorWithArray(colour.toList()) : colour.value<QColor>();
    setColor(c.isValid() ? c : reminder->calendar.color);
}

VQPtr<VQProject> VQTask::project() const
{
    _fireRelationshipFaultIfNecessary();
    return m_project;
}

VQPtr<VQContext> VQTask::context() const
{
    _fireRelationshipFaultIfNecessary();
    return m_context;
}

VQPtr<VQTask> VQTask::parentTask() const
{
    _fireRelationshipFaultIfNecessary();
    return m_parentTask;
}

std::optional<QSet<VQPtr<VQTask>>> VQTask::subTasks() const
{
    _fireRelationshipFaultIfNecessary();
    return m_subTasks;
}

void VQTask::_doFireRelationshipFaultWithStore(KRCalCalendarStore* store, const ObjectPtr& object)
{
    if (auto* task = dynamic_cast<const KRCalTask*>(object.get())) {
        // Also without a project: that gives an empty project copy and the log line.
        m_project = VQProject::initWithKRProject(std::static_pointer_cast<ManagedObject>(task->project()),
                                                 std::static_pointer_cast<ManagedObject>(task->calendar()));
        m_context = VQContext::initWithKRContext(std::static_pointer_cast<ManagedObject>(task->context()));
        // Built without prefetching, like the subtasks below. A parent copies its children and a
        // child its parent, so prefetching here would go round without end.
        m_parentTask = initWithKRCalTask(std::static_pointer_cast<ManagedObject>(task->parentTask()));
        // Uses the value copied at build time. If it is true but no child can be copied, the
        // result is an empty set, not an absent one.
        if (m_hasChildren) {
            QSet<VQPtr<VQTask>> set;
            for (const auto& child : task->subTasks())
                if (auto copy = initWithKRCalTask(child))
                    set.insert(copy);
            m_subTasks = set;
        }
    }
    // Must stay last and outside the test: clearing the faulted state lets other threads read the
    // members set above.
    VQCalendarItem::_doFireRelationshipFaultWithStore(store, object);
}

void VQTask::_doFireRelationshipFaultWithEKObject(const VQSystemObject& object)
{
    if (const KRSystemReminder* reminder = reminderOf(object)) {
        // A reminder's calendar stands as its project. Context, parent task and subtasks are not
        // touched on this road.
        m_project = initWithEKObject<VQProject>(&reminder->calendar);
        QSet<VQPtr<VQLocation>> set;
        for (const auto& alarm : reminder->alarms)
            set.insert(VQLocation::initWithEKAlarm(alarm));
        setLocations(set);
    }
    VQCalendarItem::_doFireRelationshipFaultWithEKObject(object);
}
