#pragma once
// The calendar and tag filter: an outline of check boxes, calendars grouped by account (calendar
// mode) or tags (tag mode). Its filters are the CorvaneIDs of the checked entries: nullopt when
// everything is checked or the mode is off, an empty list when nothing is checked.
//
// Thread rules: main thread, except the refresh's content build, which runs on the store's
// background queue against its block store and hands only branches and entries back.
#include "common/settings/KRSharedUserDefaultsController.h"
#include "platform/notifications/NotificationCenter.h"
#include "store/CorvaneID.h"

#include <QCheckBox>
#include <QColor>
#include <QList>
#include <QPointer>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class KRDCalendarFilterMenus;
class KRModelStore;
class QTreeWidget;
class QTreeWidgetItem;

struct CalendarLeaf {
    enum class Kind { Calendar, Tag };
    CorvaneIDPtr corvaneID;
    QColor color;
    QString title;
    QString icon;
    bool isDefault = false;
    bool isSelected = true;
    bool preventDeletion = false;
    bool preventDefault = false;
    bool canBeRefreshed = false;
    Kind objectType = Kind::Calendar;
    QString titleIconString() const { return icon.isEmpty() ? title : QStringLiteral("%1 %2").arg(icon, title); }
    // Every shown property, check marks and flags aside.
    bool allPropertiesMatch(const CalendarLeaf& other) const;
};

struct FilterBranch {
    QString title;
    std::vector<CalendarLeaf> children;
    bool allPropertiesMatch(const FilterBranch& other) const;
};
using FilterBranchList = std::vector<FilterBranch>;
using CalendarFilterList = std::optional<QList<CorvaneIDPtr>>;

// Content builders (any thread, with that thread's store).
FilterBranchList calendarBranchesFromStore(KRModelStore* store);
FilterBranchList tagBranchesFromStore(KRModelStore* store);

// A check box that remembers the modifier keys of the click that toggled it.
// Shows the calendar's title as written ("&" is no mnemonic), cut with an ellipsis to its width.
class CalendarFilterCheckbox final : public QCheckBox {
public:
    explicit CalendarFilterCheckbox(const QString& title, QWidget* parent = nullptr);
    Qt::KeyboardModifiers clickModifiers() const { return m_modifiers; }
    const QString& title() const { return m_title; }
    CorvaneIDPtr corvaneID;
    QSize minimumSizeHint() const override;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void fitTitle();
    QString m_title;
    Qt::KeyboardModifiers m_modifiers;
};

class KRDCalendarFilterController final : public QWidget {
public:
    bool eventFilter(QObject* watched, QEvent* event) override;

    static const QString kSavedEventFilterKey;
    static const QString kSavedTaskFilterKey;

    explicit KRDCalendarFilterController(QWidget* parent = nullptr);
    ~KRDCalendarFilterController() override;

    void setShowEventFilter(bool on);
    void setShowTaskFilter(bool on);
    bool showEventFilter() const { return m_showEvents; }
    bool showTaskFilter() const { return m_showTasks; }

    CalendarFilterList eventCalendarFilter() const;
    CalendarFilterList taskCalendarFilter() const;
    void restoreEventFilter(const CalendarFilterList& filter);
    void restoreTaskFilter(const CalendarFilterList& filter);
    void setAllCalendarsChecked(bool checked);
    void uncheckAllCalendarsExceptCalendarWithID(const CorvaneIDPtr& id);
    void clearFilter();

    QVariantMap stateSavingInfo() const;
    void restoreSavedStateInfo(const QVariantMap& info);

    // Rebuilds the content from the default store (check marks start all on).
    void reloadAllData();
    // Rebuilds in the background; keeps the check marks; nothing changes when nothing did.
    void refreshDataFromDiskIfNecessary();

    // The modal interface shows a bar with a Done button (the status-item popover presents the
    // filter that way); without it the bar is hidden.
    void setShowsModalInterface(bool modal);
    bool showsModalInterface() const { return m_modal; }
    // Called by the modal bar's Done button.
    std::function<void()> dismissPresented;

    // Moves the default mark (bold) to the entry with this identifier.
    void updateListToReflectNewDefaultCalendar(const CorvaneIDPtr& id);
    // Follows the default-calendar setting (on from construction; once).
    void beginObservingPreferenceChanges();
    void stopObservingPreferenceChanges();

    // Told after a check-box click: calendar mode, tag mode.
    std::function<void()> eventFilterChanged;
    std::function<void()> taskFilterChanged;

    const FilterBranchList& branches() const { return m_branches; }
    // The entry of an outline row; none for group headers and empty space.
    std::optional<CalendarLeaf> leafForItem(const QTreeWidgetItem* item) const;
    // The outline's context menus and drops.
    KRDCalendarFilterMenus* menus() const { return m_menus; }
    CalendarFilterCheckbox* checkboxFor(const CorvaneIDPtr& id) const;
    QTreeWidget* outline() const { return m_outline; }

private:
    void calendarDataChanged(const platform::Notification& notification);
    CalendarFilterList currentFilter() const;
    void restoreFilter(const CalendarFilterList& filter);
    void setBranches(FilterBranchList branches);
    void rebuildOutline();
    void checkboxClicked(CalendarFilterCheckbox* box);
    void syncChecks();
    void enumerateLeaves(const std::function<void(CalendarLeaf&)>& block);
    void enumerateLeaves(const std::function<void(const CalendarLeaf&)>& block) const;

    QTreeWidget* m_outline = nullptr;
    FilterBranchList m_branches;
    bool m_showEvents = false, m_showTasks = false;
    CalendarFilterList m_savedEventFilter, m_savedTaskFilter;
    void showContextMenu(const QPoint& pos);
    KRDCalendarFilterMenus* m_menus = nullptr;
    bool m_modal = false;
    QWidget* m_modalBar = nullptr;
    platform::ObserverToken m_storeObserver, m_refreshObserver, m_significantObserver;
    KRSettingsObservation m_defaultCalendarObservation;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
