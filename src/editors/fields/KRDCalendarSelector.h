#pragma once
// Fills a menu with every calendar, grouped by sync account, marks the selected one and tells its
// delegate which calendar the user picked. Groups: own groups first, then system sources, each kind
// by plain comparison of the group titles; a separator between groups, a disabled header per group,
// then its calendars (read-only ones disabled, with no action). The header keeps the full group
// title in its data; the shown text drops the private-use mark that system sources end with.
//
// Thread rules: main thread. The menu belongs to the caller and must outlive the selector.
#include "model/KRCalCalendar.h"
#include "store/CorvaneID.h"

#include <QMenu>
#include <QObject>
#include <QPointer>

#include <functional>
#include <map>

class QAction;
class KRDCalendarSelector;

class CalendarSelectorDelegate {
public:
    virtual ~CalendarSelectorDelegate() = default;
    // Optional: answer false from implementsDidSelectCalendar() to leave it unimplemented.
    virtual bool implementsDidSelectCalendar() const { return true; }
    virtual void calendarSelectorDidSelectCalendarWithID(KRDCalendarSelector* selector, const CorvaneIDPtr& calendarID) = 0;
};

class KRDCalendarSelector : public QObject {
    Q_OBJECT
public:
    using Groups = std::map<QString, KRCalCalendar::List>;
    using GroupsProvider = std::function<Groups()>;

    static constexpr int kColorCircleDiameter = 15;

    // Fills the menu at once. `groups` defaults to the default store's calendars by account.
    KRDCalendarSelector(QMenu* menu, CorvaneIDPtr selectedCalendarID, GroupsProvider groups = {}, QObject* parent = nullptr);

    QMenu* menu() const { return m_menu; }
    void updateCalendarMenu();
    // The menu keeps its marks until the next updateCalendarMenu().
    void selectCalendarWithCorvaneID(CorvaneIDPtr calendarID) { m_selectedID = std::move(calendarID); }
    CorvaneIDPtr selectedCalendarID() const { return m_selectedID; }
    QAction* selectedMenuItem() const;
    bool isSelectedCalendarAnEKCalendar() const { return m_selectedID && m_selectedID->isIDForEKObject(); }

    // The calendar ID an item of the menu stands for; null for headers and separators.
    CorvaneIDPtr calendarIDForItem(const QAction* item) const;
    // The action of every calendar item.
    void calendarSelected(QAction* item);

    CalendarSelectorDelegate* delegate() const { return m_delegate; }
    void setDelegate(CalendarSelectorDelegate* delegate) { m_delegate = delegate; }

    // The group title as shown (the private-use mark of system sources removed).
    static QString displayTitleForGroup(const QString& title);

private:
    QPointer<QMenu> m_menu;
    CorvaneIDPtr m_selectedID;
    GroupsProvider m_groups;
    CalendarSelectorDelegate* m_delegate = nullptr; // not owned
    std::vector<CorvaneIDPtr> m_itemIDs;             // by the index each calendar item holds in its data
};
