/*
 * Fills a menu with calendars grouped under disabled headers and reports the user's choice to a
 * delegate. Each calendar item carries an index into m_itemIDs, and that list gives the way back
 * from a menu action to a calendar ID. updateCalendarMenu() rebuilds the menu and the list
 * together, so actions from before a rebuild must not be used afterwards.
 */
#include "editors/fields/KRDCalendarSelector.h"

#include "common/logging/KRLog.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QPixmap>

#include <algorithm>

namespace {

constexpr QChar kSystemSourceMark(0xF8FF);
const char* const kItemIndexProperty = "krCalendarItemIndex";

QIcon circleIcon(const QColor& colour)
{
    const int d = KRDCalendarSelector::kColorCircleDiameter;
    QPixmap pixmap(d, d);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // No colour, or one that would draw nothing, shows black.
    painter.setBrush(colour.isValid() && colour.alphaF() > 0.01 ? colour : QColor(Qt::black));
    painter.drawEllipse(QRectF(0, 0, d, d));
    return QIcon(pixmap);
}

// Judges the group by its first calendar alone; an empty group counts as an own group.
bool isSystemGroup(const KRCalCalendar::List& calendars)
{
    return !calendars.empty() && std::dynamic_pointer_cast<KRCalCalendarEK>(calendars.front()) != nullptr;
}

} // namespace

KRDCalendarSelector::KRDCalendarSelector(QMenu* menu, CorvaneIDPtr selectedCalendarID, GroupsProvider groups, QObject* parent)
    : QObject(parent), m_menu(menu), m_selectedID(std::move(selectedCalendarID)), m_groups(std::move(groups))
{
    // A caller can supply its own groups; without a provider the menu shows all calendars grouped
    // by sync account.
    if (!m_groups)
        m_groups = [] { return KRCalCalendar::AllCalendarsGroupedBySyncAccount(); };
    updateCalendarMenu();
}

QString KRDCalendarSelector::displayTitleForGroup(const QString& title)
{
    QString shown = title;
    shown.remove(kSystemSourceMark);
    return shown;
}

void KRDCalendarSelector::updateCalendarMenu()
{
    if (!m_menu)
        return;
    m_menu->clear();
    // The indices on the items point into this list, so it is emptied together with the menu.
    m_itemIDs.clear();

    // Order: own groups, then system sources; plain title order within each kind.
    const Groups groups = m_groups();
    // Pointers avoid copying the calendar lists; they stay valid because groups lives unchanged
    // until the end of this method.
    std::vector<const Groups::value_type*> ordered;
    for (const auto& entry : groups)
        ordered.push_back(&entry);
    // An own group "Work" comes before a system group "Home", since the kind is compared first and
    // the title only within the same kind. Titles are compared raw, with any mark still in them,
    // and case matters.
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) {
        const bool aSystem = isSystemGroup(a->second), bSystem = isSystemGroup(b->second);
        if (aSystem != bSystem)
            return !aSystem;
        return QString::compare(a->first, b->first, Qt::CaseSensitive) < 0;
    });

    bool found = false;
    for (const auto* group : ordered) {
        if (!m_menu->actions().isEmpty())
            m_menu->addSeparator();
        QAction* header = m_menu->addAction(displayTitleForGroup(group->first));
        // The item's data keeps the raw title, as the shown one has lost the mark.
        header->setData(group->first);
        header->setEnabled(false);
        for (const auto& calendar : group->second) {
            CorvaneIDPtr id = CorvaneID::CorvaneIDFromObject(calendar);
            QAction* item = m_menu->addAction(circleIcon(calendar->color()), calendar->title());
            // The index is the list's size before the ID is appended, so the first calendar gets
            // 0. A null ID is appended too, which keeps later indices aligned.
            item->setProperty(kItemIndexProperty, int(m_itemIDs.size()));
            m_itemIDs.push_back(id);
            item->setCheckable(true);
            const bool readOnly = calendar->readOnly();
            // A read-only calendar can't be picked, but it is still listed and gets the check mark
            // below if it is the selected one.
            item->setEnabled(!readOnly);
            if (!readOnly)
                connect(item, &QAction::triggered, this, [this, item] { calendarSelected(item); });
            if (m_selectedID && id && id->isEqual(*m_selectedID)) {
                item->setChecked(true);
                found = true;
            }
        }
    }
    // Also reached when no calendar ID was given, as nothing can match then.
    if (!found)
        KR_LOG_WARN(QStringLiteral("<%1> couldn't find the calendar for this event!").arg(QString::fromLatin1(__func__)));
}

CorvaneIDPtr KRDCalendarSelector::calendarIDForItem(const QAction* item) const
{
    if (!item)
        return nullptr;
    // Headers and separators never get this property, so they yield null here, as does an index
    // outside the list.
    const QVariant index = item->property(kItemIndexProperty);
    if (!index.isValid() || index.toInt() < 0 || size_t(index.toInt()) >= m_itemIDs.size())
        return nullptr;
    return m_itemIDs[size_t(index.toInt())];
}

QAction* KRDCalendarSelector::selectedMenuItem() const
{
    if (!m_menu || !m_selectedID)
        return nullptr;
    // Searches by ID instead of by check mark, so the result follows m_selectedID.
    for (QAction* action : m_menu->actions())
        if (auto id = calendarIDForItem(action); id && id->isEqual(*m_selectedID))
            return action;
    return nullptr;
}

void KRDCalendarSelector::calendarSelected(QAction* item)
{
    CorvaneIDPtr id = calendarIDForItem(item);
    if (!id)
        return;
    // Stored before the delegate is told, so a delegate that asks for selectedMenuItem() already
    // gets the new choice.
    m_selectedID = id;
    if (m_delegate && m_delegate->implementsDidSelectCalendar())
        m_delegate->calendarSelectorDidSelectCalendarWithID(this, id);
}
