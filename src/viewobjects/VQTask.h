/*
 * Holds a task's own values in plain members and its related copies behind getters that may load
 * first. Reading a value such as priority() costs a member read, while project(), context(),
 * parentTask() and subTasks() can start the load of all relationships and wait for it. Setters
 * write the member and nothing else, so related values, such as a date and its includes-time flag,
 * must be set together by the caller.
 */
#pragma once
// The view-side copy of one task (a stored task or project, or a system reminder). Adds the
// task-only values to VQCalendarItem and loads its project (as seen on the task's calendar),
// context, parent task and subtasks with the other relationships.
#include "viewobjects/VQCalendarItem.h"

#include "model/KRCalFCPriority.h"

// Declared only, which is why the constructor and destructor are defined in the source file.
class KRCalTaskBusinessLogic;
class VQContext;
class VQProject;

class VQTask final : public VQCalendarItem {
public:
    VQTask();
    ~VQTask() override;

    static std::shared_ptr<VQTask> initWithKRCalTask(const objectstore::ObjectPtr& task) { return initWithManagedObject<VQTask>(task); }

    QString className() const override { return QStringLiteral("VQTask"); }
    QString CoreDataClass() const override { return QStringLiteral("KRCalTask"); }
    bool acceptsManagedObject(const objectstore::ManagedObject& object) const override;
    bool acceptsSystemObject(const VQSystemObject& object) const override;

    platform::TimeValue completedDate() const { return m_completedDate; }
    void setCompletedDate(platform::TimeValue t) { m_completedDate = t; }
    // Completion follows from the date alone: with percentComplete() at 100 and no completed date
    // the task is not completed.
    bool isCompleted() const { return !platform::isNoDate(m_completedDate); }
    // The due date is the item's end date.
    platform::TimeValue dueDate() const { return endDate(); }
    // Leaves dueDateIncludesTime() and the all-day state to the caller.
    void setDueDate(platform::TimeValue t) { setEndDate(t); }
    std::optional<KRCalFCPriority> FCPriority() const { return m_fcPriority; }
    void setFCPriority(const std::optional<KRCalFCPriority>& p) { m_fcPriority = p; }
    qint64 percentComplete() const { return m_percentComplete; }
    bool dueDateIncludesTime() const { return m_dueDateIncludesTime; }
    void setDueDateIncludesTime(bool b) { m_dueDateIncludesTime = b; }
    bool startDateIncludesTime() const { return m_startDateIncludesTime; }
    void setStartDateIncludesTime(bool b) { m_startDateIncludesTime = b; }
    qint64 action() const { return m_action; }
    bool flagged() const { return m_flagged; }
    qint64 priority() const { return m_priority; }
    qint64 recurrenceType() const { return m_recurrenceType; }
    qint64 type() const { return m_type; }
    bool hasChildren() const { return m_hasChildren; }
    // The copy owns the logic, so the reference must not outlive it. _commonInit replaces the
    // object, which ends references taken before.
    KRCalTaskBusinessLogic& businessLogic() const { return *m_businessLogic; }

    // ---- relationships ----
    VQPtr<VQProject> project() const;
    // Doesn't load first. On a copy whose relationships are still unloaded, the first relationship
    // read runs the hook, which can replace a value set before; read one relationship first to
    // keep it. The same holds for the other three setters.
    void setProject(const VQPtr<VQProject>& p) { m_project = p; }
    VQPtr<VQContext> context() const;
    void setContext(const VQPtr<VQContext>& c) { m_context = c; }
    VQPtr<VQTask> parentTask() const;
    void setParentTask(const VQPtr<VQTask>& t) { m_parentTask = t; }
    // Absent (no set at all) for a task without children.
    std::optional<QSet<VQPtr<VQTask>>> subTasks() const;
    // Doesn't change hasChildren(), which keeps the value from the build.
    void setSubTasks(const std::optional<QSet<VQPtr<VQTask>>>& s) { m_subTasks = s; }

protected:
    void _commonInit() override;
    void _initializeWithPropertiesFromManagedObject(const objectstore::ObjectPtr& object) override;
    void _initializeWithPropertiesFromEKObject(const VQSystemObject& object) override;
    void _doFireRelationshipFaultWithStore(KRCalCalendarStore* store, const objectstore::ObjectPtr& object) override;
    void _doFireRelationshipFaultWithEKObject(const VQSystemObject& object) override;

private:
    // The noDateTime default makes a new copy read as not completed.
    platform::TimeValue m_completedDate = platform::noDateTime;
    std::optional<KRCalFCPriority> m_fcPriority;
    qint64 m_percentComplete = 0;
    bool m_dueDateIncludesTime = false;
    bool m_startDateIncludesTime = false;
    qint64 m_action = 0;
    bool m_flagged = false;
    qint64 m_priority = 0;
    qint64 m_recurrenceType = 0;
    qint64 m_type = 0;
    // Taken from the stored task at build time; while false, the load from the store leaves
    // m_subTasks unset.
    bool m_hasChildren = false;
    VQPtr<VQProject> m_project;
    VQPtr<VQContext> m_context;
    VQPtr<VQTask> m_parentTask;
    // Unset means no set was built; an empty set means the task was marked as having children but
    // none was copied.
    std::optional<QSet<VQPtr<VQTask>>> m_subTasks;
    // Filled by the constructor and replaced by _commonInit, so businessLogic() can dereference it
    // without a test.
    std::unique_ptr<KRCalTaskBusinessLogic> m_businessLogic;
};
