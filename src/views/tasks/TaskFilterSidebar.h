#pragma once
// The "Task Filters" tab: the task groups of the group manager in the group outline, one header per
// section. Selecting a group hands the task list its title, request, sort and grouping modes and
// the defaults of new tasks; tasks dropped on a group take the group's drop action and are saved.
//
// The outline is rebuilt on a later main-queue pass after store changes, database refreshes and
// day changes, and keeps its selected and expanded groups across rebuilds (by group ID: a stored
// group's object URI, else the fixed group's tag) and across launches (the shared setting
// KRDSidebarTaskViewLastState, written when the sidebar disappears). A saved state that is not a
// two-entry dictionary, or names groups that are gone, is ignored: All Active is selected.
//
// Thread rules: main thread only.
#include "views/tasks/GroupSidebar.h"

#include "platform/notifications/NotificationCenter.h"
#include "store/KRFetchRequest.h"

#include <QPointer>
#include <QVariantList>

#include <optional>

// The drag type of tasks dropped on groups: lines of CorvaneID text.
extern const QString kTaskDragType;
// Posted (no sender) when the calendar day of the display zone changes.
extern const QString kCalendarDayChangedNotification;

// What a selected group tells the task list it configures.
class TaskListController {
public:
    virtual ~TaskListController() = default;
    virtual void setTitle(const QString& title) = 0;
    virtual void setProjectType(qint64 type) = 0;
    // The group's drop action (may be empty), applied to each new task.
    virtual void setApplyNewTaskDefaultsBlock(const KRGroup::DropAction& block) = 0;
    virtual void setShowCustomGroupingOptions(bool show) = 0;
    virtual void setSortMode(qint64 mode) = 0;
    virtual void setAllowReordering(bool allow) = 0;
    virtual void setGroupingMode(qint64 mode) = 0;
    virtual void setSortAscending(bool ascending) = 0;
    virtual void setFetchRequest(const KRFetchRequestPtr& request) = 0;
};

// A sidebar whose selection and expansion the container saves and hands back. The lists hold
// group IDs (strings and integers); nullopt means nothing pending.
class SideBarOutlineViewProtocol {
public:
    virtual ~SideBarOutlineViewProtocol() = default;
    virtual void saveSelectionAndExpansion() = 0;
    virtual std::optional<QVariantList> selectedObjectsArray() const = 0;
    virtual std::optional<QVariantList> expandedObjectsArray() const = 0;
    virtual void setSelectedObjectsArray(const std::optional<QVariantList>& ids) = 0;
    virtual void setExpandedObjectsArray(const std::optional<QVariantList>& ids) = 0;
};

class TaskFilterSidebarController : public TNFilterSidebarController, public SideBarOutlineViewProtocol {
    Q_OBJECT
public:
    static constexpr qint64 kTag = 1;
    static const QString kExpandedKey;
    static const QString kSelectionKey;

    explicit TaskFilterSidebarController(QObject* parent = nullptr);
    ~TaskFilterSidebarController() override;

    qint64 tag() const override { return kTag; }

    TaskListController* taskViewController() const { return m_taskList; }
    void setTaskViewController(TaskListController* list) { m_taskList = list; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void initializedFilterList() override;
    // Saves the selection and expansion and rebuilds, on a later main-queue pass.
    void refreshList() override;
    void calendarDayChanged() { refreshList(); }
    void calendarDataChanged(const platform::Notification& notification);

    // ---- state ----
    void saveSelectionAndExpansion() override;
    void restoreSelectionAndExpansion();
    std::optional<QVariantList> selectedObjectsArray() const override { return m_selection; }
    std::optional<QVariantList> expandedObjectsArray() const override { return m_expanded; }
    void setSelectedObjectsArray(const std::optional<QVariantList>& ids) override { m_selection = ids; }
    void setExpandedObjectsArray(const std::optional<QVariantList>& ids) override { m_expanded = ids; }
    // The ID a row is saved under: a stored group's object URI, else the fixed group's tag; none
    // for headers and stored groups without an object.
    static QVariant representedItemIDForGroup(const KRGroup& group);

    // ---- selection ----
    static QString tabTitleForItem(const KRGroupNodePtr& node);
    void selectGroupWithTag(qint64 tag);
    // -1 unless exactly one group is selected.
    qint64 selectedGroupTag() const;
    // Rebuilds the outline now (what a pending refresh does).
    void updateTreeController();

protected:
    bool validateDrop(QTreeWidgetItem* item, const QMimeData& data) const override;
    bool acceptDrop(QTreeWidgetItem* item, const QMimeData& data) override;

private:
    void restoreSavedStateInfoIfNecessary();
    void selectionDidChange();
    void expandWithSavedState(QTreeWidgetItem* item);
    static std::vector<CorvaneIDPtr> draggedIDs(const QMimeData& data);

    TaskListController* m_taskList = nullptr;
    std::optional<QVariantList> m_selection;
    std::optional<QVariantList> m_expanded;
    int m_scrollBeforeReload = -1;
    bool m_updatingTree = false;
    platform::ObserverToken m_storeObserver, m_refreshObserver, m_dayObserver;
};
