/*
 * Fills a menu with sectioned groups and ties each selectable item to its group by a number kept
 * in the action. updateMenu turns groupList into actions and rewrites the tag map that the
 * look-ups read, so set groupList first and call updateMenu again after changing it. A click runs
 * from the action through menuItemSelected to the delegate, while selectItemWithCorvaneID moves
 * the mark from code without telling the delegate.
 */
#include "views/groups/GroupMenuItemController.h"

#include "common/helpers/SharedHelpers.h"
#include "common/logging/KRLog.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QPixmap>

#include <algorithm>

namespace {

// Two missing identifiers count as equal, a missing and a present one do not. The null check comes
// first because isEqual needs b dereferenced.
bool sameID(const CorvaneIDPtr& a, const CorvaneIDPtr& b)
{
    if (!a || !b)
        return !a && !b;
    return a == b || a->isEqual(*b);
}

} // namespace

KRGroupMenuItemController::KRGroupMenuItemController(QMenu* menu, CorvaneIDPtr selectedObjectID, objectstore::ObjectID selectedCalendarID,
                                                     QObject* parent)
    : QObject(parent), m_menu(menu), m_selectedObjectID(std::move(selectedObjectID)), m_selectedCalendarID(std::move(selectedCalendarID))
{
}

bool KRGroupMenuItemController::groupMatches(const KRGroup& group, const CorvaneIDPtr& id, const objectstore::ObjectID& calendarID)
{
    // A missing identifier matches no group here, not even a group that has none itself, unlike in
    // sameID.
    if (!id || !group.groupCorvaneID || !group.groupCorvaneID->isEqual(*id))
        return false;
    return calendarID == group.projectCalendarID; // two null IDs are equal
}

QImage KRGroupMenuItemController::fittedIcon(const QImage& image)
{
    if (image.isNull() || (image.width() <= kMaxIconSide && image.height() <= kMaxIconSide))
        return image;
    // The smaller factor wins so that both sides fit: 60 x 30 gives min(0.25, 0.5) = 0.25 and so
    // 15 x 8, as 7.5 rounds up. The lower bound of 1 matters for thin images: 300 x 2 would
    // otherwise get a height of 0.
    const double factor = std::min(double(kMaxIconSide) / image.width(), double(kMaxIconSide) / image.height());
    return image.scaled(std::max(1, qRound(image.width() * factor)), std::max(1, qRound(image.height() * factor)), Qt::IgnoreAspectRatio,
                        Qt::SmoothTransformation);
}

void KRGroupMenuItemController::updateMenu()
{
    if (!m_menu)
        return;
    m_menu->clear();
    // An earlier, longer fill must not leave groups behind for the look-ups.
    m_tagToGroup.clear();
    // With no sections the menu stays empty; not even the None item is added.
    if (groupList.empty())
        return;

    bool marked = false;
    // One mark at most; choosing the marked item again keeps it marked.
    auto* choices = new QActionGroup(m_menu);
    choices->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    const auto addSelectable = [&](const QString& title, qint64 tag, bool on) {
        QAction* action = m_menu->addAction(title);
        choices->addAction(action);
        action->setData(tag);
        action->setCheckable(true);
        action->setChecked(on);
        marked = marked || on;
        // A click on the marked item has already unchecked it when triggered arrives, hence the
        // setChecked(true). setChecked emits no triggered signal, so this doesn't loop.
        connect(action, &QAction::triggered, this, [this, action] {
            action->setChecked(true);
            menuItemSelected(action);
        });
        return action;
    };
    if (includeNoneOption)
        addSelectable(localized(QStringLiteral("None")), kTagOfNoneItem, !m_selectedObjectID || sameID(m_selectedObjectID, corvaneIDOfNoneOption));

    qint64 tag = kFirstGroupTag;
    for (const KRGroupSection& section : groupList) {
        if (!m_menu->actions().isEmpty())
            m_menu->addSeparator();
        // Titles are not checkable; code that walks the menu's actions relies on isCheckable to
        // pass over them and the separators.
        if (!section.title.isEmpty())
            m_menu->addAction(section.title)->setEnabled(false);
        for (const KRGroupPtr& group : section.items) {
            QAction* action = addSelectable(group->name, tag, groupMatches(*group, m_selectedObjectID, m_selectedCalendarID));
            if (showIconsInMenu && !group->image.isNull())
                action->setIcon(QIcon(QPixmap::fromImage(fittedIcon(group->image))));
            // Tags follow position, so a rebuild can give an old tag to another group: with
            // sections of two and one groups, the third group gets 102.
            m_tagToGroup[tag++] = group;
        }
    }
    if (!marked)
        KR_LOG_WARN(QStringLiteral("<updateMenu> couldn't find the item that you wanted me to select."));
}

void KRGroupMenuItemController::selectItemWithCorvaneID(const CorvaneIDPtr& id, const objectstore::ObjectID& calendarID)
{
    if (id == m_selectedObjectID)
        return;
    m_selectedObjectID = id;
    // An unmatched identifier comes back as the None tag, which is not in the map, so the calendar
    // below is cleared while the identifier stays stored.
    const qint64 tag = tagOfItemWithCorvaneID(id, calendarID);
    if (m_menu)
        for (QAction* action : m_menu->actions())
            if (action->isCheckable())
                action->setChecked(action->data().toLongLong() == tag);
    const auto it = m_tagToGroup.find(tag);
    m_selectedCalendarID = it != m_tagToGroup.end() ? it->second->projectCalendarID : objectstore::ObjectID();
}

qint64 KRGroupMenuItemController::tagOfSelectedItem() const
{
    if (!m_selectedObjectID)
        return kTagOfNoneItem;
    for (const auto& [tag, group] : m_tagToGroup)
        if (groupMatches(*group, m_selectedObjectID, m_selectedCalendarID))
            return tag;
    return kNotFound;
}

qint64 KRGroupMenuItemController::tagOfItemWithCorvaneID(const CorvaneIDPtr& id, const objectstore::ObjectID& calendarID) const
{
    if (!id)
        return kTagOfNoneItem;
    for (const auto& [tag, group] : m_tagToGroup)
        if (groupMatches(*group, id, calendarID))
            return tag;
    return kTagOfNoneItem;
}

CorvaneIDPtr KRGroupMenuItemController::corvaneIDForTag(qint64 tag) const
{
    if (tag == kTagOfNoneItem)
        return corvaneIDOfNoneOption;
    const auto it = m_tagToGroup.find(tag);
    return it != m_tagToGroup.end() ? it->second->groupCorvaneID : nullptr;
}

QAction* KRGroupMenuItemController::actionForTag(qint64 tag) const
{
    if (m_menu)
        for (QAction* action : m_menu->actions())
            if (action->isCheckable() && action->data().toLongLong() == tag)
                return action;
    return nullptr;
}

void KRGroupMenuItemController::menuItemSelected(QAction* item)
{
    const qint64 tag = item->data().toLongLong();
    // Stored before the call, so the delegate already sees the new identifier in the controller.
    // Its argument is a reference to this member and changes if the callback makes another
    // selection.
    m_selectedObjectID = corvaneIDForTag(tag);
    const auto it = m_tagToGroup.find(tag);
    const objectstore::ObjectID calendarID = it != m_tagToGroup.end() ? it->second->projectCalendarID : objectstore::ObjectID();
    if (delegate)
        delegate->groupMenuItemControllerDidSelect(*this, m_selectedObjectID, calendarID);
}
