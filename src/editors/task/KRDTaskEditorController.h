#pragma once
// The editor of one task, reminder or task template, on the editor frame. It adds the task's
// own values (start, due and completed dates with their time flags, percent, priority, action,
// project, context, parent, repeat type), the project menu in the head, the two task sections,
// the limits of a task in the reminder calendar, the change test, the save and the templates.
//
// The save writes only the fields that differ from the stored task, in a fixed order (calendar,
// template title and menu flag, title, flag, icon, colour, the time flags, start, due, project,
// context, action, priority, percent, repeat type, parent, notes, alarms, tags, location,
// sensitivity, pattern, end of repetition, completed date last) and saves the default store
// only when something was written; a new task always. A failed store save is shown and keeps
// the editor open for another try. A task in the reminder calendar keeps no context.
//
// Main thread only. Store fetches with a block run the block before they return.
#include "editors/core/KRDCalendarItemEditorController.h"

#include "model/KRCalRecurrenceRule.h"
#include "model/KRCalTask.h"
#include "views/groups/GroupMenuItemController.h"
#include "common/settings/KRDefaultKeys.h"

#include <QMenu>

#include <functional>

class GroupMenuPopUp;
class KRCalCalendarStore;

class KRDTaskEditorController : public KRDCalendarItemEditorController, public KRGroupSelectorDelegate {
    Q_OBJECT
    // The calendar's object address; the project's, context's and parent's identifiers (empty for none).
    Q_PROPERTY(QString calendarID READ calendarID WRITE setCalendarID NOTIFY calendarIDChanged)
    Q_PROPERTY(QString project READ project WRITE setProject NOTIFY projectChanged)
    Q_PROPERTY(QString context MEMBER m_context NOTIFY contextChanged)
    Q_PROPERTY(QString parentTaskID MEMBER m_parentTaskID NOTIFY parentTaskIDChanged)
    Q_PROPERTY(bool parentTaskRepeats MEMBER m_parentTaskRepeats NOTIFY parentTaskRepeatsChanged)
    Q_PROPERTY(qint64 taskAction MEMBER m_taskAction NOTIFY taskActionChanged)
    Q_PROPERTY(qint64 taskPriority MEMBER m_taskPriority NOTIFY taskPriorityChanged)
    Q_PROPERTY(qint64 taskType MEMBER m_taskType NOTIFY taskTypeChanged)
    Q_PROPERTY(qint64 percentComplete READ percentComplete WRITE setPercentComplete NOTIFY percentCompleteChanged)
    Q_PROPERTY(QVariant completedDate READ completedDate WRITE setCompletedDate NOTIFY completedDateChanged)
    Q_PROPERTY(bool startDateIncludesTime MEMBER m_startIncludesTime NOTIFY startDateIncludesTimeChanged)
    Q_PROPERTY(bool dueDateIncludesTime MEMBER m_dueIncludesTime NOTIFY dueDateIncludesTimeChanged)
    Q_PROPERTY(qint64 taskRecurrenceType MEMBER m_taskRecurrenceType NOTIFY taskRecurrenceTypeChanged)
public:
    static constexpr qint64 kAccountOwn = 0;
    static constexpr qint64 kAccountReminders = 1;
    // A template's due is an offset from the reference date; from 9 days on none is applied.
    static constexpr double kLargestTemplateDueOffset = 777600;

    using ApplyDefaults = std::function<void(KRCalTask& task)>;

    explicit KRDTaskEditorController(bool templateEditor = false, QObject* parent = nullptr);
    ~KRDTaskEditorController() override;

    // ---- set-up: exactly one per editor ----
    void setupEditorWithTask(const std::shared_ptr<KRCalTask>& task);
    // The no-date time value leaves the defaults' due date; `applyDefaults` may change the new task.
    void setupEditorWithNewTaskWithReferenceTime(platform::TimeValue referenceTime, ApplyDefaults applyDefaults = {});

    // ---- values ----
    QString calendarID() const { return m_calendarID; }
    void setCalendarID(const QString& address);
    QString project() const { return m_project; }
    void setProject(const QString& id);
    qint64 percentComplete() const { return m_percentComplete; }
    // 100 completes now, anything else clears the completed date.
    void setPercentComplete(qint64 percent);
    QVariant completedDate() const { return m_completedDate; }
    // A date makes the percent 100; clearing it turns 100 into 0.
    void setCompletedDate(const QVariant& date);
    bool isReminder() const { return property("accountType").toLongLong() == kAccountReminders; }

    // ---- what the frame asks ----
    SubEditorViewController* timeChooserController() override;
    QList<SubEditorSectionInfo> allSubEditors() override;
    QString expandedSubEditorPreferenceKey() override { return KRDefaultKeys::KRDEditorTaskFields; }
    bool enableSubEditorOptionAtIndex(int index) override;
    QString toolTipForSubEditorOptionAtIndex(int index) override;
    bool _changesHaveBeenMade() override;
    bool saveEditorChanges() override;
    bool editorValuesAreDifferentThanTask(const KRCalTask* task) const { return !firstDifferenceFromTask(task).isEmpty(); }
    // The name of the first value that differs from the task ("calendar" for no task); empty for none.
    QString firstDifferenceFromTask(const KRCalTask* task) const;
    // The frame's sections, then the task's own.
    void addSectionsRequiredForCurrentTask();

    // ---- project menu ----
    void groupMenuItemControllerDidSelect(KRGroupMenuItemController& controller, const CorvaneIDPtr& id,
                                          const objectstore::ObjectID& calendarID) override;
    KRGroupMenuItemController* projectMenuItemController() const { return m_projectController; }
    GroupMenuPopUp* projectPopUp() const { return m_projectPopUp; }

    // ---- templates ----
    // Every task template but subtask templates, by template title then title, case ignored;
    // one disabled "No Templates" when there is none. Runs when the button is pressed.
    void fillTemplatesMenu();
    void templateSelected(QAction* item);
    void applyTemplate(const KRCalTaskTemplate& taskTemplate);

signals:
    void calendarIDChanged();
    void projectChanged();
    void contextChanged();
    void parentTaskIDChanged();
    void parentTaskRepeatsChanged();
    void taskActionChanged();
    void taskPriorityChanged();
    void taskTypeChanged();
    void percentCompleteChanged();
    void completedDateChanged();
    void startDateIncludesTimeChanged();
    void dueDateIncludesTimeChanged();
    void taskRecurrenceTypeChanged();

protected:
    void makeExtraBindings() override;

private:
    struct SaveState;
    void loadTask(const KRCalTask& task);
    void loadRecurrence(const KRCalTask& source);
    void loadParent(const KRCalTask& source);
    void loadLocation(const KRCalTask& source, bool asStored);
    KRRecurrenceEndOpt editorRecurrenceEnd() const;
    bool recurrenceEndDiffers(const KRCalRecurrenceRule& rule) const;
    void activatePanes();
    void _updateProjectList();
    void updateAccountType();
    std::shared_ptr<KRCalTask> makeDefaultTask(KRCalCalendarStore* store) const;
    void writeCalendar(SaveState& state);
    void writeFields(SaveState& state);
    void writeRepetition(SaveState& state);
    bool finishSave(SaveState& state);

    QString m_calendarID, m_project, m_context, m_parentTaskID;
    bool m_parentTaskRepeats = false;
    qint64 m_taskAction = 0, m_taskPriority = 0, m_taskType = 0, m_percentComplete = 0, m_taskRecurrenceType = 0;
    QVariant m_completedDate;
    bool m_startIncludesTime = false, m_dueIncludesTime = false;

    platform::TimeValue m_originalReferenceTime = platform::noDateTime;
    ApplyDefaults m_applyDefaults;

    QMenu* m_projectMenu = nullptr;
    KRGroupMenuItemController* m_projectController = nullptr;
    GroupMenuPopUp* m_projectPopUp = nullptr;
};
