#pragma once
// The base of the day-grid calendar views that a KRDCalendarViewController fills. It holds what
// the view shows: the item dictionaries of its events, tasks and notes by CorvaneID text, the IDs
// shown on each day (day numbers of the display zone), the all-day profile, the window of days,
// the selection and the rectangle each item was last drawn in. It answers day and hit-test
// queries from that state and carries out the editing commands on the selection through the row
// menus and the clipboard. It draws no items: a concrete view maps times to places
// (rectForTime, timeAtPoint; the base answers an empty rectangle and "no date") and records
// where it drew each item.
//
// Thread rules: main thread only; the controller changes the state on the main queue.
#include "common/date/VQCalendarDateRange.h"
#include "common/widgets/LayerBackedView.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/time/TimeValue.h"
#include "store/CorvaneID.h"
#include "viewobjects/VQCalendarItem.h"
#include "views/calendar/EmptyMenu.h"
#include "views/groups/menus/EventRowMenuController.h"
#include "views/groups/menus/TaskRowMenuController.h"
#include "views/week/ProfileDictionary.h"

#include <QHash>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QVariantMap>

#include <functional>
#include <optional>

class KRDCalendarView;
class QAction;

// Item kinds of the view's maps, from a stored class name (subclasses included).
enum class KRDCalendarItemKind { None, Event, Task, Note };
KRDCalendarItemKind calendarItemKindForClass(const QString& className);
KRDCalendarItemKind calendarItemKindForID(const QString& corvaneID);

// What the view asks of its controller; every operation has a default that answers nothing.
class KRDCalendarViewDataSource {
public:
    virtual ~KRDCalendarViewDataSource() = default;
    virtual void calendarViewUpdateViewForDeletionOfIdentifier(KRDCalendarView& view, const QString& id)
    {
        Q_UNUSED(view) Q_UNUSED(id)
    }
    // The item dictionaries of the IDs; nothing when the data source does not answer.
    virtual std::optional<QList<QVariantMap>> calendarItemDictionariesForIDs(const QStringList& ids)
    {
        Q_UNUSED(ids)
        return std::nullopt;
    }
    // The IDs that count as selected; nothing leaves the view's own set in charge.
    virtual std::optional<QStringList> corvaneIDsForAllSelectedItems() { return std::nullopt; }
};

class KRDCalendarView : public VQLayerBackedView,
                        public EventRowMenuControllerDelegate,
                        public TaskRowMenuControllerDelegate,
                        public EmptyMenuControllerDelegate {
    Q_OBJECT
public:
    // Flat item dictionaries: a full load makes thousands, so each is one allocation, not a map.
    using ItemsByID = QHash<QString, VQItemDictionary>;
    using IDsByDay = QMap<qint64, QStringList>;
    using AllDayProfile = QHash<QString, VQProfileEntry>;

    // Object names of the editing actions (the selectors they stand for).
    static const QString kDuplicateAction;
    static const QString kDeleteAction;
    static const QString kCutAction;
    static const QString kCopyAction;
    static const QString kPasteAction;

    explicit KRDCalendarView(QWidget* parent = nullptr);
    ~KRDCalendarView() override;

    // ---- state, filled by the controller ----
    ItemsByID eventsByID, tasksByID, notesByID;
    IDsByDay eventDictionary, taskDictionary, noteDictionary;
    AllDayProfile allDayItemProfile;
    bool clearEventsOnNextViewUpdate = false;
    bool clearTasksOnNextViewUpdate = false;
    bool clearNotesOnNextViewUpdate = false;
    bool dataLoaded = false;
    // Tokens of the fetches running for this view (empty: none).
    QString activeEventFetchToken, activeTaskFetchToken, activeNoteFetchToken;

    void setCalendarViewDataSource(KRDCalendarViewDataSource* source) { m_dataSource = source; }
    KRDCalendarViewDataSource* calendarViewDataSource() const { return m_dataSource; }

    // ---- window of days ----
    platform::TimeValue firstTimeInView() const { return m_firstTimeInView; }
    platform::TimeValue lastTimeInView() const { return m_lastTimeInView; }
    // Moved to 00:00:00 and 23:59:59 of the time's day in the display zone; "no date" stays.
    virtual void setFirstTimeInView(platform::TimeValue t);
    virtual void setLastTimeInView(platform::TimeValue t);
    VQCalendarDateRange dateRange() const;

    // ---- items and days ----
    std::optional<QVariantMap> calendarItemInfoForObjectID(const QString& id) const;
    // The same values without making a map; null for an unknown ID. Valid until the state changes.
    const VQItemDictionary* calendarItemValuesForObjectID(const QString& id) const;
    QStringList allObjectIDsInView() const;
    QStringList allObjectIDsForTime(platform::TimeValue t) const;
    int countOfItemsForTime(platform::TimeValue t) const;
    // Sorted IDs of the day; nothing for "no date".
    std::optional<QStringList> eventsForDate(platform::TimeValue t) const;
    std::optional<QStringList> tasksForDate(platform::TimeValue t) const;
    std::optional<QStringList> notesForDate(platform::TimeValue t) const;
    QSet<qint64> dayIntervalsContainingCorvaneID(const QString& id) const;
    static void addCorvaneIDToDictionary(const QString& id, IDsByDay& days, qint64 day);
    // Only events: tasks and notes are left as they are.
    void removeItemWithID(const QString& id);

    // ---- geometry (a concrete view overrides the first two) ----
    virtual QRect rectForTime(platform::TimeValue t) const;
    virtual platform::TimeValue timeAtPoint(QPoint p) const;
    // Whether timeAtPoint means anything here; the base answers no.
    virtual bool answersTimeAtPoint() const { return false; }
    void setRectForCalendarItemID(const QRect& rect, const QString& id) { m_locations.insert(id, rect); }
    QRect rectForCalendarItemID(const QString& id) const { return m_locations.value(id); }
    bool viewContainsItemWithCorvaneID(const QString& id) const { return m_locations.contains(id); }
    QString objectIDForItemAtPoint(QPoint p) const;
    void clearAllItemLocationInformation() { m_locations.clear(); }
    void clearLocationsInRect(const QRect& rect);
    void setItemWithObjectIDNeedsRedraw(const QString& id);
    void setDayIntervalsNeedsDisplay(const QSet<qint64>& days);
    // Every rectangle marked for redrawing since the last clear (for tests and hosts).
    QRegion pendingRedraw() const { return m_pendingRedraw; }
    void clearPendingRedraw() { m_pendingRedraw = QRegion(); }
    void setNeedsDisplayInRect(const QRect& rect);
    void setNeedsDisplayAll();

    // ---- selection ----
    void addObjectIDToSelection(const QString& id);
    void removeObjectIDFromSelection(const QString& id);
    void clearSelectedItems();
    bool isObjectIDSelected(const QString& id) const { return m_selection.contains(id); }
    int countOfSelectedItems() const { return int(m_selection.size()); }
    QSet<QString> selectedObjectIDs() const { return m_selection; }
    void enumerateSelectedItems(const std::function<void(const QString&)>& block) const;
    QStringList allSelectedObjectIDs() const;
    // Keyboard moves; nothing in the base.
    virtual void selectItemAboveSelection() {}
    virtual void selectItemBelowSelection() {}
    virtual void selectItemRightOfSelection() {}
    virtual void selectItemLeftOfSelection() {}

    // ---- editing ----
    void duplicateSelectedItems();
    void deleteSelectedItems();
    void cutSelectedItems();
    void copySelectedItems();
    void doPasteClipboardContents();
    // Moves every selected event to the calendar.
    void calendarSelectorDidSelectCalendarWithID(const CorvaneIDPtr& calendar);
    // The view objects of the selection, split by kind; notes are left out.
    void parseCurrentSelectionIntoEvents(EventRowMenuController::Items* events, TaskRowMenuController::Items* tasks) const;
    bool validateMenuItem(const QAction* item) const;
    // The editing actions (with their shortcuts), added to the view; validated before use.
    QList<QAction*> editingActions() const { return m_editActions; }
    void validateEditingActions();

    QPoint lastClickLocation() const { return m_lastClickLocation; }

    // ---- menus, made on first use ----
    EventRowMenuController* eventMenuController();
    TaskRowMenuController* taskMenuController();
    EmptyMenuController* emptyMenuController();
    QWidget* delegateWindow() override { return window(); }
    bool emptyMenuAnswers(EmptyMenuCommand command) const override { return command == EmptyMenuCommand::Paste; }
    void paste(EmptyMenuController&) override { doPasteClipboardContents(); }
    void paste() override { doPasteClipboardContents(); }

    // ---- day colours: hooks for a view that draws them ----
    virtual void colorDayChanged(const QVariantMap& info) { Q_UNUSED(info) }
    virtual void colorHandlerClosed(const QVariantMap& info) { Q_UNUSED(info) }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QHash<QString, QRect> m_locations;
    QSet<QString> m_selection;
    QPoint m_lastClickLocation;
    platform::TimeValue m_firstTimeInView = platform::noDateTime;
    platform::TimeValue m_lastTimeInView = platform::noDateTime;
    KRDCalendarViewDataSource* m_dataSource = nullptr; // not owned
    QPointer<EventRowMenuController> m_eventMenu;
    QPointer<TaskRowMenuController> m_taskMenu;
    QPointer<EmptyMenuController> m_emptyMenu;
    QList<QAction*> m_editActions;
    QRegion m_pendingRedraw;
    std::vector<platform::ObserverToken> m_observers;
};
