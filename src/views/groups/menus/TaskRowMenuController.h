#pragma once
// The context menu of selected tasks: star, complete, project, context and action, due today or
// tomorrow, skip an occurrence, convert to a project or an event, make a template, duplicate,
// delete, copy and paste. Hosts hand it their selection, either task rows (the day list) or task
// view objects (calendar views), and route their own Delete and Duplicate here.
//
// Every command looks the selected tasks up again in the default store by identifier, so a task
// deleted meanwhile is passed over, and saves once. Commands that ask first (skip, delete,
// convert to project) act on the identifiers taken when they asked.
//
// Thread rules: main thread only (menus, the default store).
#include "views/focus/TaskRow.h"
#include "views/groups/GroupMenuItemController.h"
#include "views/groups/menus/RowMenuSupport.h"

#include <functional>
#include <optional>

class KRCalTask;
class TaskRowMenuController;
class VQCalendarItem;

class TaskRowMenuControllerDelegate {
public:
    virtual ~TaskRowMenuControllerDelegate() = default;
    // The window the alerts are sheets on.
    virtual QWidget* delegateWindow() = 0;
    virtual void paste() {}
    // The selection of the confirmed delete: rows or view objects.
    virtual void taskRowMenuControllerDidDeleteTaskRows(TaskRowMenuController&, const TaskRowList&,
                                                        const std::vector<std::shared_ptr<VQCalendarItem>>&)
    {
    }
};

class TaskRowMenuController : public rowmenus::RowMenuController, public KRGroupSelectorDelegate {
    Q_OBJECT
public:
    // Item tags.
    static constexpr qint64 kCompletionTag = 100;
    static constexpr qint64 kStarTag = 200;
    static constexpr qint64 kSkipTag = 300;
    static constexpr qint64 kProjectTag = 400;
    static constexpr qint64 kContextTag = 450;
    static constexpr qint64 kActionTag = 500;

    explicit TaskRowMenuController(QObject* parent = nullptr);

    void setTaskRows(TaskRowList rows);
    void setTaskItems(std::vector<std::shared_ptr<VQCalendarItem>> items);
    void setDelegate(TaskRowMenuControllerDelegate* delegate) { m_delegate = delegate; }

    // ---- menu protocol ----
    void menuDidLoad() override;
    // Whether the item is enabled; may set its title.
    bool validateMenuItem(QAction* item);
    // Prepares the submenus and validates every item (the menu's about-to-show).
    void menuNeedsUpdate() override;
    void groupMenuItemControllerDidSelect(KRGroupMenuItemController& controller, const CorvaneIDPtr& id,
                                          const objectstore::ObjectID& calendarID) override;
    KRGroupMenuItemController* projectMenuItemController() const { return m_projectController.get(); }
    KRGroupMenuItemController* contextMenuItemController() const { return m_contextController.get(); }

    // ---- commands ----
    void toggleFlag();
    void toggleCompletion();
    void makeDueToday();
    void makeDueTomorrow();
    // The due move to the time (12:00 tomorrow, now).
    void makeDueAtTime(platform::TimeValue due);
    void skipOccurrence();
    void actionSelected(qint64 action);
    void projectSelected(const CorvaneIDPtr& project, const objectstore::ObjectID& calendarID);
    void contextSelected(const CorvaneIDPtr& context);
    void convertToProject();
    void convertToEvent();
    void makeTemplate();
    void duplicate() override { duplicateAndApplyAction({}); }
    void duplicateAndApplyAction(const std::function<void(KRCalTask&)>& block);
    // Asks and deletes; returns the selection's identifiers at once (a host must not take them
    // as deleted).
    bool deleteItems() override { return !deleteTaskItems().empty(); }
    QList<CorvaneIDPtr> deleteTaskItems();

    static const QString kSuppressConfirmSkip;

private:
    struct Element {
        CorvaneIDPtr id;
        bool isCompleted = false;
        bool recurring = false;
        std::optional<bool> flagged; // rows know it; view objects ask the store
    };
    std::vector<Element> selection() const;
    std::optional<QList<CorvaneIDPtr>> rowIDs() const override;
    std::optional<QVariantMap> dictionaryForObject(const objectstore::ObjectPtr& object) const override;
    void pasteToHost() override;
    std::shared_ptr<KRCalTask> lookUp(const CorvaneIDPtr& id) const;
    void forEachTask(const QList<CorvaneIDPtr>& ids, const std::function<void(KRCalTask&)>& change);
    void prepareSingleTaskSubmenus(QMenu& menu);
    void dispatch(QAction* item) override;

    TaskRowMenuControllerDelegate* m_delegate = nullptr;
    std::optional<TaskRowList> m_taskRows;
    std::unique_ptr<KRGroupMenuItemController> m_projectController;
    std::unique_ptr<KRGroupMenuItemController> m_contextController;
};
