#pragma once
// Fills a menu (usually a pop-up's) with the groups of a group list, keeps the current choice
// marked and tells its delegate which group the user picked. A choice is a group identifier
// together with the calendar the group is bound to, since one Inbox is offered per calendar.
//
// Item tags (the actions' data): -1 the "None" item, 100, 101, ... the groups in menu order across
// all sections; section titles and separators carry none.
//
// Thread rules: main thread only (menus).
#include "views/groups/KRGroup.h"

#include <QObject>
#include <QMenu>
#include <QPointer>

#include <limits>
#include <map>

class QAction;
class KRGroupMenuItemController;

class KRGroupSelectorDelegate {
public:
    virtual ~KRGroupSelectorDelegate() = default;
    // The chosen group's identifier (none for "None") and the calendar it is bound to.
    virtual void groupMenuItemControllerDidSelect(KRGroupMenuItemController& controller, const CorvaneIDPtr& id,
                                                  const objectstore::ObjectID& calendarID) = 0;
};

class KRGroupMenuItemController : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kTagOfNoneItem = -1;
    static constexpr qint64 kFirstGroupTag = 100;
    static constexpr qint64 kNotFound = std::numeric_limits<qint64>::max();
    static constexpr int kMaxIconSide = 15;

    // Does not fill the menu.
    KRGroupMenuItemController(QMenu* menu, CorvaneIDPtr selectedObjectID, objectstore::ObjectID selectedCalendarID,
                              QObject* parent = nullptr);

    // Rebuilds the menu (and the tag map) from the group list.
    void updateMenu();
    // Changes the choice without rebuilding; an identifier matching no group marks "None".
    void selectItemWithCorvaneID(const CorvaneIDPtr& id, const objectstore::ObjectID& calendarID);
    // -1 for no choice; kNotFound when the choice matches no group of the menu.
    qint64 tagOfSelectedItem() const;
    static qint64 tagOfNoneItem() { return kTagOfNoneItem; }
    qint64 tagOfItemWithCorvaneID(const CorvaneIDPtr& id, const objectstore::ObjectID& calendarID) const;
    CorvaneIDPtr corvaneIDForTag(qint64 tag) const;
    // The action of every selectable item.
    void menuItemSelected(QAction* item);
    // The item of a tag in the current menu; null for none.
    QAction* actionForTag(qint64 tag) const;

    QMenu* objectMenu() const { return m_menu; }
    const CorvaneIDPtr& selectedObjectID() const { return m_selectedObjectID; }
    const objectstore::ObjectID& selectedCalendarID() const { return m_selectedCalendarID; }
    const std::map<qint64, KRGroupPtr>& menuItemTagToKRGroupMap() const { return m_tagToGroup; }

    bool showIconsInMenu = true;
    bool includeNoneOption = true;
    KRGroupSelectorDelegate* delegate = nullptr; // not owned
    KRGroupSections groupList;
    QString identifier;
    CorvaneIDPtr corvaneIDOfNoneOption;

    // A group matches an identifier and a calendar when the identifiers are equal and the calendars
    // are equal or both missing.
    static bool groupMatches(const KRGroup& group, const CorvaneIDPtr& id, const objectstore::ObjectID& calendarID);
    // The image fitted into 15 x 15 points, proportions kept; smaller images unchanged.
    static QImage fittedIcon(const QImage& image);

private:
    QPointer<QMenu> m_menu;
    CorvaneIDPtr m_selectedObjectID;
    objectstore::ObjectID m_selectedCalendarID;
    std::map<qint64, KRGroupPtr> m_tagToGroup;
};
