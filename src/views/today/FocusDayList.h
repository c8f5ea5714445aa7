#pragma once
// The agenda of one day: section header rows (weather, events, attendees, the task sections and
// smart filters) with event, task and attendee rows below them, built from one KRDFocusRootItem
// per shown day.
//
// Every change of data, settings, filter or weather becomes one rebuild 0.2 s after the last
// request; while it runs the old tree stays on screen. A refresh of the shown day keeps the
// selection (by CorvaneID), the open task rows and the scroll position; another day opens every
// task row and starts at the top. A refresh asked for while the same day is loading runs once
// that load has been shown, so a save made during a load is never lost. didJumpToDate is called
// once the new day's tree is on screen.
//
// Double click opens the item's editor (closing a summary first), space its summary; the
// context menu is the task or the event row menu (none over a mix), or the empty-space menu.
//
// Thread rules: main thread only; the tree's fetches run on the store's queue (FocusItem.h).
#include "common/settings/KRSharedUserDefaultsController.h"
#include "common/widgets/Popover.h"
#include "views/calendar/BaseCalendarViewController.h"
#include "views/calendar/EmptyMenu.h"
#include "views/focus/FocusItem.h"
#include "views/focus/SummaryViewController.h"
#include "views/groups/menus/EventRowMenuController.h"
#include "views/groups/menus/TaskRowMenuController.h"

#include <functional>
#include <QHash>
#include <QPointer>
#include <QTreeWidget>

#include <optional>
#include <variant>

class EventTitleTableCell;
class KRDCalendarFocusDayItemsController;
class KRDFocusDayItemGroupRow;
class QLabel;
class QTimer;
class TaskTableCell;

// The list's outline: space goes to the controller, a right click asks it for a menu fitting the
// clicked rows (the whole selection when the clicked row is part of it).
class KRDCalendarFocusDayItemsControllerOutlineView final : public QTreeWidget {
    Q_OBJECT
public:
    explicit KRDCalendarFocusDayItemsControllerOutlineView(KRDCalendarFocusDayItemsController& owner, QWidget* parent = nullptr);
    QList<QTreeWidgetItem*> itemsForContextualMenuWithClickedRow(QTreeWidgetItem* clicked) const;
    QModelIndex indexOfRow(const QTreeWidgetItem* row) const { return indexFromItem(row); }
    QMenu* userSelectedMenu() const { return m_menu; }
    // The menu a right click at the viewport point would show (null: none).
    QMenu* menuForPoint(const QPoint& viewportPoint);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    KRDCalendarFocusDayItemsController& m_owner;
    QPointer<QMenu> m_menu;
};

class KRDCalendarFocusDayItemsController : public KRDBaseCalendarViewController,
                                           public EmptyMenuControllerDelegate,
                                           public TaskRowMenuControllerDelegate,
                                           public EventRowMenuControllerDelegate {
    Q_OBJECT
public:
    static constexpr int kReloadDelayMs = 200;
    static const QString kNoItemsText;
    static const QString kFilterButtonText;
    // The object name of the filter sheet shown over the list's window.
    static const QString kFilterSheetName;
    static const QString kEventsSectionKey;

    // A plain list of the day (section key KRTodayViewSections unless set before the view loads).
    explicit KRDCalendarFocusDayItemsController(QObject* parent = nullptr);
    ~KRDCalendarFocusDayItemsController() override;

    // ---- configuration ----
    bool narrowView() const { return m_narrow; }
    void setNarrowView(bool narrow);
    QString sectionPreferencesKey() const { return m_sectionKey; }
    void setSectionPreferencesKey(const QString& key);
    void setOverrideGroupSettings(std::optional<QStringList> keys) { m_overrideGroupSettings = std::move(keys); }
    // Sets the base's filter and reloads when its event filter changes.
    void setCalendarFilter(KRDCalendarFilterController* filter);

    // ---- reloads ----
    void _reloadDataWithDate(platform::TimeValue date, bool showIndicator, int delayMs = kReloadDelayMs);
    // The rebuild a reload request runs when its delay is over.
    void actualReload(platform::TimeValue date, bool showIndicator);
    void jumpToDate(platform::TimeValue date) override;
    void calendarDataChanged() override;
    void reloadAllData() override;
    void calendarDayChanged() override {}
    bool isLoading() const { return !platform::isNoDate(m_loadingDate); }
    // A reload waits for its delay.
    bool hasPendingReload() const;
    // How many rebuilds have started (each a tree fetch).
    int rebuildCount() const { return m_rebuilds; }
    std::shared_ptr<KRDFocusRootItem> rootItem() const { return m_rootItem; }

    // ---- the outline ----
    KRDCalendarFocusDayItemsControllerOutlineView* outlineView();
    QLabel* noItemsIndicator() const { return m_noItems; }
    QWidget* activityIndicator() const { return m_activity; }
    KRDFocusItemPtr focusItemForRow(const QTreeWidgetItem* row) const;
    QTreeWidgetItem* rowForCorvaneID(const CorvaneIDPtr& id) const;
    KRDFocusDayItemGroupRow* groupRowForSection(const QString& key) const;
    // The task and event rows of the selected rows, in row order.
    std::vector<std::variant<TaskRowPtr, EventRowPtr>> selectedItems() const;
    QStringList selectedCorvaneIDStrings() const;
    QMenu* contextualMenuForItems(const QList<QTreeWidgetItem*>& items, const QPoint& viewportPoint);
    void presentFilter();
    void quickLookForRow(QTreeWidgetItem* row);
    void doubleClickRow(QTreeWidgetItem* row);
    // Opens the editor of an item: a summary or editor open closes first and the call repeats
    // after; a birthday opens its contact (KRDContactOpener); events the editor can't take open nothing.
    void showPopoverForCorvaneID(const CorvaneIDPtr& id, QWidget* view, const QRect& rect, Qt::Edge edge);

    // ---- edit actions ----
    void deleteSelection();
    void duplicateSelection();
    void copySelection();
    void pasteItems();

    // EmptyMenuControllerDelegate
    bool emptyMenuAnswers(EmptyMenuCommand command) const override;
    void paste(EmptyMenuController& sender) override;
    void createNewEvent(EmptyMenuController& sender) override;
    void createNewTask(EmptyMenuController& sender) override;
    void colorDay(EmptyMenuController& sender) override;
    void removeColorDay(EmptyMenuController& sender) override;
    // Row menu delegates
    QWidget* delegateWindow() override;
    void taskRowMenuControllerDidDeleteTaskRows(TaskRowMenuController&, const TaskRowList&,
                                                const std::vector<std::shared_ptr<VQCalendarItem>>&) override;

    EmptyMenuController* emptyMenuController();
    TaskRowMenuController* taskMenuController();
    EventRowMenuController* eventMenuController();

    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;

private:
    // Hands the selected task rows to the task menu and the event rows to the event menu.
    void actOnSelectionThroughMenus(const std::function<void(TaskRowMenuController&)>& onTasks,
                                    const std::function<void(EventRowMenuController&)>& onEvents);
    void rebuildDidComplete(const std::shared_ptr<KRDFocusRootItem>& root);
    void rememberSelectionAndExpansion();
    void fillOutline();
    QTreeWidgetItem* addRow(QTreeWidgetItem* parent, const KRDFocusItemPtr& item);
    void restoreSelectionAndExpansion();
    void readStyles();
    void observeSettings();
    int rowWidth(int depth) const;
    void updateTitle(platform::TimeValue date);

    bool m_narrow = false;
    QString m_sectionKey;
    std::optional<QStringList> m_overrideGroupSettings;
    std::shared_ptr<KRDFocusRootItem> m_rootItem;
    std::shared_ptr<KRDFocusRootItem> m_reloadingRoot;
    platform::TimeValue m_loadingDate = platform::noDateTime;
    // A refresh asked for while the same day loaded: run after that load is shown.
    bool m_refreshAfterLoad = false;
    // The day a jump waits for: didJumpToDate once its tree is shown.
    platform::TimeValue m_jumpDate = platform::noDateTime;
    std::optional<QStringList> m_expandedIDs;
    std::optional<QStringList> m_selectedIDs;
    int m_scrollBeforeReload = 0;
    qint64 m_eventColorStyle = 1, m_taskColorStyle = 1, m_pastStyle = 3;
    int m_rebuilds = 0;
    QTimer* m_reloadTimer = nullptr;
    platform::TimeValue m_pendingDate = platform::noDateTime;
    bool m_pendingIndicator = false;
    QPointer<KRDCalendarFocusDayItemsControllerOutlineView> m_outline;
    QLabel* m_noItems = nullptr;
    QWidget* m_activity = nullptr;
    QHash<const QTreeWidgetItem*, KRDFocusItemPtr> m_focusItems;
    std::unique_ptr<EmptyMenuController> m_emptyMenu;
    std::unique_ptr<TaskRowMenuController> m_taskMenu;
    std::unique_ptr<EventRowMenuController> m_eventMenu;
    std::unique_ptr<TaskTableCell> m_taskSizingCell;
    std::unique_ptr<EventTitleTableCell> m_eventSizingCell;
    std::vector<KRSettingsObservation> m_settingsObservers;
    QPointer<TaskTableCell> m_rowBeingEdited;
};
