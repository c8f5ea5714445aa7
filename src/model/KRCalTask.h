#pragma once
// Tasks (and task templates): codes, dates, creation, completion and repetition, subtasks and
// copies, save hooks and alarm rows, and the task orderings.
#include "common/codes/TaskCodes.h"
#include "model/KRCalFCPriority.h"
#include "model/KRCalTaskBusinessLogic.h"
#include "model/KRCalItem.h"

#include <QColor>
#include <QFont>
#include <QVariantMap>

#include <functional>

#include <optional>

class KRProject;
class KRContext;
class KRCalAlarm;
class KRCalRecurrenceRule;

// Display names of the codes (localized; unknown codes read "None" / "").
QString KRTaskPriorityDisplayName(qint64 priority);
QString KRTaskActionDisplayName(qint64 action);

// One field of the smart-group rule editor.
struct PredicateBuilderProperty {
    enum Type { Date = 0, Text = 1, Number = 2, SelectList = 3 };
    int type = Text;
    QString fieldName;
    bool allowsNull = false;
    QString displayName;
    QVariantMap selectListValues; // display name -> value
    bool sortSelectListByValue = false;
};

class KRCalTask : public KRCalCalendarItemProtocol {
public:
    ~KRCalTask() override;

    // ---- Codes ----
    qint64 priority() const { return integerForKey(QStringLiteral("priorityInteger")); }
    void setPriority(qint64 p) { setValue(p, QStringLiteral("priorityInteger")); }
    qint64 action() const { return integerForKey(QStringLiteral("actionInteger")); }
    void setAction(qint64 a) { setValue(a, QStringLiteral("actionInteger")); }
    qint64 type() const { return integerForKey(QStringLiteral("typeInteger")); }
    void setType(qint64 t) { setValue(t, QStringLiteral("typeInteger")); }
    quint64 recurrenceType() const { return static_cast<quint64>(integerForKey(QStringLiteral("recurrenceTypeInteger"))); }
    // Stores the type; an attached rule is normalized for the new type.
    void setRecurrenceType(quint64 t);
    bool flagged() const { return boolForKey(QStringLiteral("flaggedInteger")); }
    void setFlagged(bool f) { setValue(f, QStringLiteral("flaggedInteger")); }
    // Codes 0-3; anything else stores 0.
    void setSensitivityCode(qint64 code);
    std::optional<KRCalFCPriority> fcPriority() const;
    void setFCPriority(const std::optional<KRCalFCPriority>& p);
    void setFCAlphaPriority(const QString& letter);

    static int taskMode();
    // Icon image name of an action code; "" for None and codes outside the actions.
    static QString iconNameForAction(qint64 action);
    static QString stringForSensitivity(int code) { return KRCalCalendarItemProtocol::stringForSensitivity(code); }
    static std::vector<PredicateBuilderProperty> smartGroupProperties();
    static QVariantMap _selectListValuesForProperty(const QString& field);

    // ---- Relationships ----
    std::shared_ptr<KRProject> project() const;
    void setProject(const std::shared_ptr<KRProject>& p);
    std::shared_ptr<KRContext> context() const;
    void setContext(const std::shared_ptr<KRContext>& c);
    std::shared_ptr<KRCalTask> parentTask() const;
    void setParentTask(const std::shared_ptr<KRCalTask>& parent);
    std::vector<std::shared_ptr<KRCalTask>> subTasks() const;
    std::shared_ptr<KRCalRecurrenceRule> recurrenceRule() const;
    std::vector<std::shared_ptr<KRCalAlarm>> alarms() const;
    bool isEKReminder() const { return boolForKey(QStringLiteral("isEKReminder")); }
    void setIsEKReminder(bool b) { setValue(b, QStringLiteral("isEKReminder")); }

    // ---- Derived values ----
    bool isCompleted() const { return !platform::isNoDate(completedTime()); }
    bool isOverdue() const;
    // The same against one clock reading and its display day's start, for lists asking of many
    // tasks at once.
    bool isOverdueAt(platform::TimeValue now, platform::TimeValue displayDayStart) const;
    // The start of the display zone's day holding `now`; kept per thread until the day or the zone
    // changes, since every task shown asks.
    static platform::TimeValue startOfDisplayDay(platform::TimeValue now);
    bool hasChildren() const;
    std::shared_ptr<KRCalRecurrenceRule> safeRecurrenceRule() const;
    QColor color() const override;
    bool isEditable() const override;
    QString locationAbbreviation() const;
    QString locationsFullDescription() const;
    void setCountFieldsAddedInVersion3();
    KRCalTaskBusinessLogic* businessLogic();

    // ---- Dates (seconds; noDateTime = none) ----
    platform::TimeValue startTime() const override { return dateForKey(QStringLiteral("startDate")); }
    platform::TimeValue endTime() const override { return dateForKey(QStringLiteral("endDate")); }
    platform::TimeValue dueTime() const { return endTime(); }
    platform::TimeValue completedTime() const { return dateForKey(QStringLiteral("completedDate")); }
    platform::TimeValue alarmReferenceTime() const override { return dueTime(); }
    void setStartTime(platform::TimeValue t);
    void setEndTime(platform::TimeValue t);
    void setDueTime(platform::TimeValue t) { setEndTime(t); }
    void setCompletedTime(platform::TimeValue t) { setDate(t, QStringLiteral("completedDate")); }
    bool dueDateIncludesTime() const { return !isAllDay(); }
    bool startDateIncludesTime() const { return boolForKey(QStringLiteral("startDateIncludesTimeInteger")); }
    void setDueDateIncludesTime(bool flag);
    void setStartDateIncludesTime(bool flag);
    void setIsAllDayFlag(bool allDay);
    void setStartDateIncludesTimeInteger(bool flag);
    // Seconds from start to due; 0 when either is missing.
    double duration() const;
    void setDuration(double seconds);
    void _setupTransientDateFields();
    void updateTransientDateFields();
    static void UpdateTask(KRCalTask* task, platform::TimeValue newStart, platform::TimeValue newDue);
    static void ChangeDueDatesWithDate(platform::TimeValue date, const std::vector<std::shared_ptr<KRCalTask>>& tasks);
    static void ChangeStartDatesWithDate(platform::TimeValue date, const std::vector<std::shared_ptr<KRCalTask>>& tasks);

    // ---- Creation ----
    static std::shared_ptr<KRCalTask> taskWithDefaultsUsingStore(KRModelStore* store, const QString& className = QStringLiteral("KRCalTask"));
    static std::shared_ptr<KRCalTask> taskWithDefaults();
    static bool newTasksAreReminders();
    static platform::TimeValue DefaultTimeHandler(int rule, platform::TimeValue base);
    // Applies a parse result (keys "description", "startDate", "dueDate", "repeatFrequency", ...).
    static std::shared_ptr<KRCalTask> taskFromParseResult(const QVariantMap& result, const QString& text);
    // A new task from a sentence, through the installed task parser; without one the sentence is the title.
    static std::shared_ptr<KRCalTask> taskFromNLPString(const QString& text);
    // The same with the sentence read on the preferred day (the day a preview of it used).
    static std::shared_ptr<KRCalTask> taskFromNLPString(const QString& text, std::optional<platform::TimeValue> preferredDate);
    void setProjectAndUpdateSyncAccountForProject(const std::shared_ptr<KRProject>& project);
    std::vector<std::shared_ptr<KRProject>> validProjects() const;

    // ---- Completion and repetition ----
    void setIsCompleted(bool flag) { (void)_setIsComplete(flag); }
    virtual std::shared_ptr<KRCalTask> _setIsComplete(bool flag);
    void setPercentComplete(qint64 percent);
    qint64 percentComplete() const { return integerForKey(QStringLiteral("percentComplete")); }
    void skipOccurrence();
    void clearLocationAlarms();
    void postTaskCompletionOperations(bool complete, KRModelStore* store);
    void _autoCompleteProjectIfNecessary();
    virtual void _updateNextActionForProject();
    void setRecurrenceRule(const std::shared_ptr<KRCalRecurrenceRule>& rule, bool fixRule);
    void _fixRecurrenceRule(KRCalRecurrenceRule* rule);

    // ---- Calendar files ----
    // The UID of the VTODO the task was read from, written again on export; copies get none.
    QString icalUID() const { return stringForKey(QStringLiteral("icalUID")); }
    void setICalUID(const QString& uid) { setValue(uid.isEmpty() ? QVariant() : QVariant(uid), QStringLiteral("icalUID")); }

    // ---- Subtasks and copies ----
    bool isChecklistItem() const { return type() == 1 && parentTask() != nullptr; }
    static QString isChecklistItemPredicateFormat();
    void addSubTasksObject(const std::shared_ptr<KRCalTask>& child);
    void removeSubTasksObject(const std::shared_ptr<KRCalTask>& child);
    void setSubTasks(const std::vector<std::shared_ptr<KRCalTask>>& children);
    std::vector<std::shared_ptr<KRCalTask>> sortedSubtasks() const;
    void removeChildren();
    void becomeTheParentOfThisNewTask(KRCalTask* child);
    void copyTaskDataFromTask(const KRCalTask& source, bool includingChildren = true);

    // ---- Alarms ----
    virtual void _rewriteAlarmSortfields();
    void _processLocalNotifications();
    void _createLocalNotificationsInStore(KRModelStore* store) override;
    void clearFutureNotificationsUsingStore(KRModelStore* store);
    std::vector<std::shared_ptr<KRCalAlarm>> orderedAlarms() const;

    // ---- Templates ----
    std::shared_ptr<KRCalTask> insertNewTemplateObject();

    // ---- Display profile (calendar views) ----
    int baseDisplayConditions() const;
    // The clock of the calendar-view profiles (null: the system clock).
    static void setDisplayClock(std::function<platform::TimeValue()> clock);
    std::optional<QVariantMap> allDayItemProfileStartEndTimesWithSettings(int settings) const;
    std::optional<QVariantMap> itemProfileStartEndTimesWithSettings(int settings, int minDurationMinutes, platform::TimeValue displayDay) const;
    // The date line of the task rows (plain text; empty when nothing to show).
    QString startDueDateDescription(bool showCompletionDate, bool showOverdueDate) const;
    // The same line with its look: the light font of the size, dark grey for a completion date,
    // the overdue colour setting for an overdue task (light grey on a dark background for both),
    // no colour of its own otherwise. Empty text when there is nothing to show.
    struct DateLine {
        QString text;
        QFont font;
        QColor color; // invalid: the view's own text colour
    };
    DateLine startDueDateDescriptionWithFontSize(double fontSize, bool showCompletionDate, bool showOverdueDate,
                                                 bool hasDarkBackground) const;
    // The light grey of labels on dark backgrounds.
    static QColor lightColorLabelText();

    // ---- Sync and hooks ----
    const QSet<QString>& setOfFieldsToIgnoreSync() const override;
    std::vector<std::shared_ptr<KRSyncAccount>> syncAccountsToCreateRecordsForOnInsert() const override;
    bool shouldUpdateSyncInfoRecordsOnSave() const override;
    void calendarStoreWillInsert(KRModelStore* store) override;
    void calendarStoreWillSave(KRModelStore* store) override;

    static QString DefaultTitle();
    static void defineEntities(objectstore::ModelBuilder& b);

protected:
    void awakeFromInsert() override;
    void awakeFromFetch() override;
    void willSave() override;
    void prepareForDeletion() override;
    void didChangeValueForKey(const QString& key, const QVariant& oldValue, const QVariant& newValue) override;
    virtual void _myWillSave();
    virtual void _myPrepareForDeletion(KRModelStore* store);
    void setTaskInitialValues();
    // A task is never saved without a project: the Inbox takes it.
    void fileIntoInboxIfNeeded(KRModelStore* store);
    void clearDisplayConditions() const { m_displayConditions = -1; }

private:
    void storeStart(platform::TimeValue t);
    void storeDue(platform::TimeValue t);
    mutable int m_displayConditions = -1;
    std::unique_ptr<KRCalTaskBusinessLogic> m_businessLogic;
};

class KRCalTaskTemplate final : public KRCalTask, public KRCalTemplateProtocol {
public:
    QString templateTitle() const override { return stringForKey(QStringLiteral("templateTitle")); }
    bool showInMenu() const override { return boolForKey(QStringLiteral("showInMenu")); }
    QString effectiveTitle() const override;
    static std::shared_ptr<KRCalTaskTemplate> taskTemplate();
    void applyTemplateToTask(KRCalTask* task) const;
    void _createLocalNotificationsInStore(KRModelStore*) override {}
    void _rewriteAlarmSortfields() override {}
    void calendarStoreWillInsert(KRModelStore*) override {}

protected:
    void _myWillSave() override;
};

// ---- Orderings (-1/0/1; strict weak orderings) ----
// Context tokens, compared by identity.
extern const void* const KRTaskContextDescendingSkipSubtasks;
extern const void* const KRTaskContextComparePriority;
extern const void* const KRTaskContextCompareDueDate;
extern const void* const KRTaskContextParent;
extern const void* const KRTaskContextNonNil;

using KRTaskComparator = int (*)(const objectstore::ManagedObject*, const objectstore::ManagedObject*, const void*);
int KRCompareTasksByHierarchy(const objectstore::ManagedObject* a, const objectstore::ManagedObject* b, KRTaskComparator f, const void* context);
int KRCompareTasksByDueDate(const objectstore::ManagedObject* a, const objectstore::ManagedObject* b, const void* context);
int KRCompareTasksByPriority(const objectstore::ManagedObject* a, const objectstore::ManagedObject* b, const void* context);
int KRCompareTasksByTitle(const objectstore::ManagedObject* a, const objectstore::ManagedObject* b, const void* context);

// Value forms over prepared dictionaries (keys "objectID", "parentTask", "typeInteger",
// "sequence", "FCPriority" (written form), "flaggedInteger", "priorityInteger", "actionInteger",
// "completedDate", "endDateInternal", "title").
using KRTaskValueComparator = int (*)(const QVariantMap&, const QVariantMap&, const void*);
int KRCompareTaskValuesByHierarchy(const QVariantMap& a, const QVariantMap& b, KRTaskComparator f, const void* context);
int KRCompareTaskValuesByDueDate(const QVariantMap& a, const QVariantMap& b, const void* context);
int KRCompareTaskValuesByPriority(const QVariantMap& a, const QVariantMap& b, const void* context);
int KRCompareTaskValuesByTitle(const QVariantMap& a, const QVariantMap& b, const void* context);
