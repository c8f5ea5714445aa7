/*
 * Fills a filter outline with task groups and hands the selected group's settings to a task list.
 * A rebuild takes fresh sections from the group manager, then reopens and reselects rows from two
 * pending ID lists and clears them. Those lists are filled either from the current rows, just
 * before a refresh or when the sidebar disappears, or from the saved setting when nothing is
 * pending. Notices about stored data and the calendar day lead to a deferred rebuild, so the order
 * is always save, rebuild, restore. Drops take a separate path: the dragged text becomes IDs, the
 * IDs become tasks, and the group's drop action runs on each.
 */
#include "views/tasks/TaskFilterSidebar.h"
#include "platform/StaticInit.h"

#include "common/helpers/SharedHelpers.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "common/widgets/ViewExtensions.h"
#include "model/KRCalTask.h"
#include "store/KRCalCalendarStore.h"
#include "views/groups/KRGroupManager.h"

#include <QMimeData>
#include <QScrollBar>
#include <QTimer>

namespace {

// Text equals only text and numbers only numbers. Text is tested first because QVariant would turn
// the string "3" into the number 3 and so match it with the tag 3. Numbers are compared as 64-bit
// values, so a tag read back from the settings as another integer type still matches. An ID that
// does not convert to a number matches nothing.
bool sameGroupID(const QVariant& a, const QVariant& b)
{
    const bool aText = a.typeId() == QMetaType::QString, bText = b.typeId() == QMetaType::QString;
    if (aText || bText)
        return aText && bText && a.toString() == b.toString();
    bool okA = false, okB = false;
    const qint64 x = a.toLongLong(&okA), y = b.toLongLong(&okB);
    return okA && okB && x == y;
}

bool listHoldsGroupID(const QVariantList& list, const QVariant& id)
{
    return std::any_of(list.begin(), list.end(), [&](const QVariant& v) { return sameGroupID(v, id); });
}

} // namespace

TaskFilterSidebarController::TaskFilterSidebarController(QObject* parent) : TNFilterSidebarController(parent)
{
    setTitle(localized(QStringLiteral("Task Filters")));
    setTooltip(localized(QStringLiteral("Show Task Filters")));
    setIcon(KRGroup::imageNamed(QStringLiteral("Tasks_View")));
}

TaskFilterSidebarController::~TaskFilterSidebarController() = default;

void TaskFilterSidebarController::viewDidLoad()
{
    TNFilterSidebarController::viewDidLoad();
    outlineView()->setAccessibleName(localized(QStringLiteral("Task Filters")));
    // Connected before the first build, so the selection that build makes already reaches the task
    // list, if one is set.
    connect(outlineView(), &QTreeWidget::itemSelectionChanged, this, [this] { selectionDidChange(); });

    auto& center = platform::NotificationCenter::defaultCenter();
    const void* store = KRCalCalendarStore::defaultCalendarStore();
    m_storeObserver = platform::ObserverToken(
        center, center.addObserver(KRCalendarStoreChangedNotification, store, [this](const platform::Notification& n) { calendarDataChanged(n); }));
    m_refreshObserver = platform::ObserverToken(
        center, center.addObserver(DatabaseRefreshedNotification, store, [this](const platform::Notification&) { refreshList(); }));
    m_dayObserver = platform::ObserverToken(
        center, center.addObserver(kCalendarDayChangedNotification, nullptr, [this](const platform::Notification&) { calendarDayChanged(); }));
    // The saved lists must be in place before the first build, which restores from them and then
    // clears them.
    restoreSavedStateInfoIfNecessary();
    updateTreeController();
}

void TaskFilterSidebarController::viewWillAppear(bool animated)
{
    view();
    // A rebuild leaves both lists without a value, so the setting is read again here and waits for
    // the next rebuild. Lists that are already pending are kept.
    restoreSavedStateInfoIfNecessary();
    TNFilterSidebarController::viewWillAppear(animated);
}

void TaskFilterSidebarController::initializedFilterList()
{
    updateTreeController();
    outlineView()->registerForDraggedType(kTaskDragType);
}

void TaskFilterSidebarController::viewWillDisappear(bool animated)
{
    TNFilterSidebarController::viewWillDisappear(animated);
    // Reads the rows afresh, so the setting gets what is selected now and not an older pending
    // list. The lists also stay set afterwards, and an appearance before the next rebuild uses
    // them instead of the setting.
    saveSelectionAndExpansion();
    const QVariantMap state{{kExpandedKey, m_expanded.value_or(QVariantList())}, {kSelectionKey, m_selection.value_or(QVariantList())}};
    KRDefaultKeys::sharedGroupDefaults().setObject(state, KRDefaultKeys::KRDSidebarTaskViewLastState);
}

void TaskFilterSidebarController::restoreSavedStateInfoIfNecessary()
{
    // Pending lists win over the setting. An empty list counts as pending too; only a pair without
    // values lets the setting in.
    if (m_selection || m_expanded)
        return;
    const QVariant saved = KRDefaultKeys::sharedGroupDefaults().objectForKey(KRDefaultKeys::KRDSidebarTaskViewLastState);
    if (saved.typeId() != QMetaType::QVariantMap)
        return;
    const QVariantMap state = saved.toMap();
    if (state.size() != 2)
        return;
    // Entries of the wrong kind read as empty lists.
    const QVariant expanded = state.value(kExpandedKey), selection = state.value(kSelectionKey);
    m_expanded = expanded.typeId() == QMetaType::QVariantList ? expanded.toList() : QVariantList();
    m_selection = selection.typeId() == QMetaType::QVariantList ? selection.toList() : QVariantList();
}

void TaskFilterSidebarController::refreshList()
{
    // Never inside the notice's delivery.
    QTimer::singleShot(0, this, [this] {
        // The state is read right before the rebuild, not when the refresh is asked for, so a
        // selection made in between is kept. It replaces lists that are still pending. The timer
        // has this controller as its context, so nothing runs once the controller is destroyed.
        saveSelectionAndExpansion();
        updateTreeController();
    });
}

void TaskFilterSidebarController::calendarDataChanged(const platform::Notification& notification)
{
    static const QStringList kinds{QStringLiteral("KRProject"), QStringLiteral("KRProjectEK"), QStringLiteral("KRContext"),
                                   QStringLiteral("KRTag"), QStringLiteral("KRSmartGroup"), QStringLiteral("KRCalTask")};
    if (KRCalCalendarStore::ObjectTypesModifiedInNotification(notification, &kinds).isEmpty())
        return;
    for (QTreeWidgetItem* item : allRows()) {
        KRGroupPtr group = groupForItem(item);
        if (group && group->groupClass == QLatin1String("KRProject")) {
            // The reload runs at once while the rebuild waits for a later pass, so the new rows
            // are made after it.
            group->reloadChildren();
            refreshList();
            return;
        }
    }
}

// ---- rebuild ----

void TaskFilterSidebarController::updateTreeController()
{
    GroupOutlineView* outline = outlineView();
    // Replacing the rows can change the selection. The flag keeps selectionDidChange from passing
    // that on to the task list, and it is lowered before the restore below so that the final
    // selection does get through.
    m_updatingTree = true;
    std::vector<std::shared_ptr<KRGroupHeader>> headers;
    for (const KRGroupSection& section : KRGroupManager::sharedManager().allTaskViewGroups()) {
        auto header = std::make_shared<KRGroupHeader>();
        header->name = (section.title.isEmpty() ? localized(QStringLiteral("Groups")) : section.title).toUpper();
        header->children = section.items;
        headers.push_back(header);
    }
    setContent(std::move(headers));
    m_updatingTree = false;
    // Done on each rebuild, because restoreSelectionAndExpansion touches expansion only when the
    // saved list has entries.
    Extras::expandAllTopLevelNodes(outline);

    const bool selectionWasEmpty = !m_selection || m_selection->isEmpty();
    if ((m_selection && !m_selection->isEmpty()) || (m_expanded && !m_expanded->isEmpty()))
        restoreSelectionAndExpansion();
    // The fallback applies when no saved group was found again, and also when no selection was
    // saved, even if the new rows already have one.
    if (outline->selectedItems().isEmpty() || selectionWasEmpty) {
        QTreeWidgetItem* fallback = nullptr;
        for (QTreeWidgetItem* item : visibleRows()) {
            KRGroupPtr group = groupForItem(item);
            if (group && group->tag == KRGroupTag::kAllActive) {
                fallback = item;
                break;
            }
            // The first group found is the second choice; the search goes on, because a later All
            // Active row replaces it.
            if (!fallback && group)
                fallback = item;
        }
        if (fallback)
            outline->setCurrentItem(fallback);
    }
    // Reset and not merely emptied: an empty list would still count as pending and keep
    // restoreSavedStateInfoIfNecessary from reading the setting.
    m_selection.reset();
    m_expanded.reset();
}

QVariant TaskFilterSidebarController::representedItemIDForGroup(const KRGroup& group)
{
    // Groups with these two tags cannot be told apart by tag, so the object URI names them. The
    // result is text for them and an integer for the fixed groups, the two kinds that sameGroupID
    // keeps apart.
    if (group.tag == KRGroupTag::kNone || group.tag == KRGroupTag::kSmartGroup)
        return group.groupID.isNull() ? QVariant() : QVariant(group.groupID.uriString());
    return QVariant(group.tag);
}

void TaskFilterSidebarController::saveSelectionAndExpansion()
{
    m_selection = QVariantList();
    m_expanded = QVariantList();
    for (QTreeWidgetItem* item : visibleRows()) {
        KRGroupPtr group = groupForItem(item);
        const QVariant id = group ? representedItemIDForGroup(*group) : QVariant();
        if (!id.isValid())
            continue;
        if (item->isSelected())
            m_selection->append(id);
        // A row without children is not recorded as open, just as expandWithSavedState does not
        // open one.
        if (item->isExpanded() && item->childCount() > 0)
            m_expanded->append(id);
    }
    m_scrollBeforeReload = outlineView()->verticalScrollBar()->value();
}

void TaskFilterSidebarController::expandWithSavedState(QTreeWidgetItem* item)
{
    // Headers always open; a group only when the saved list names it.
    const KRGroupNodePtr node = nodeForItem(item);
    bool open = isHeader(node);
    if (KRGroupPtr group = std::dynamic_pointer_cast<KRGroup>(node)) {
        const QVariant id = representedItemIDForGroup(*group);
        // With a list to go by, a group that has no ID is closed, since the list cannot name it.
        open = !m_expanded || m_expanded->isEmpty() || (id.isValid() && listHoldsGroupID(*m_expanded, id));
    }
    item->setExpanded(open && item->childCount() > 0);
    // Goes down only through open rows; below a closed group the rows keep the state they were
    // built with.
    if (open)
        for (int i = 0; i < item->childCount(); ++i)
            expandWithSavedState(item->child(i));
}

void TaskFilterSidebarController::restoreSelectionAndExpansion()
{
    GroupOutlineView* outline = outlineView();
    // Expansion comes before selection because the matches are then sought among the visible rows.
    if (m_expanded && !m_expanded->isEmpty())
        for (int i = 0; i < outline->topLevelItemCount(); ++i)
            expandWithSavedState(outline->topLevelItem(i));
    if (m_selection && !m_selection->isEmpty()) {
        QList<QTreeWidgetItem*> matches;
        for (QTreeWidgetItem* item : visibleRows()) {
            KRGroupPtr group = groupForItem(item);
            const QVariant id = group ? representedItemIDForGroup(*group) : QVariant();
            if (id.isValid() && listHoldsGroupID(*m_selection, id))
                matches << item;
        }
        if (!matches.isEmpty()) {
            // Making an item current normally replaces the selection, so the other matches are
            // added after it; the other way round they would be lost.
            outline->setCurrentItem(matches.first());
            for (QTreeWidgetItem* item : std::as_const(matches))
                item->setSelected(true);
        }
    }
    // Neither -1 (nothing recorded yet) nor 0 (the top) needs restoring. This comes last because
    // making an item current can scroll the outline.
    if (m_scrollBeforeReload > 0)
        outline->verticalScrollBar()->setValue(m_scrollBeforeReload);
}

// ---- selection ----

QString TaskFilterSidebarController::tabTitleForItem(const KRGroupNodePtr& node)
{
    auto group = std::dynamic_pointer_cast<KRGroup>(node);
    return group ? group->name : QString();
}

// Takes the first row with the tag; when there is none, the selection stays as it is.
void TaskFilterSidebarController::selectGroupWithTag(qint64 tag)
{
    for (QTreeWidgetItem* item : allRows())
        if (KRGroupPtr group = groupForItem(item); group && group->tag == tag) {
            outlineView()->setCurrentItem(item);
            return;
        }
}

qint64 TaskFilterSidebarController::selectedGroupTag() const
{
    const QList<QTreeWidgetItem*> selected = const_cast<TaskFilterSidebarController*>(this)->outlineView()->selectedItems();
    if (selected.size() != 1)
        return KRGroupTag::kNone;
    KRGroupPtr group = groupForItem(selected.first());
    return group ? group->tag : KRGroupTag::kNone;
}

void TaskFilterSidebarController::selectionDidChange()
{
    // Without a task list there is nothing to configure, and during a rebuild the selection is not
    // yet the final one.
    if (m_updatingTree || !m_taskList)
        return;
    const QList<QTreeWidgetItem*> selected = outlineView()->selectedItems();
    if (selected.isEmpty())
        return;
    // When several groups are selected, the first one returned configures the list.
    KRGroupPtr group = groupForItem(selected.first());
    if (!group)
        return;
    TaskListController& list = *m_taskList;
    list.setTitle(tabTitleForItem(group));
    list.setProjectType(group->projectType);
    list.setApplyNewTaskDefaultsBlock(group->dropAction);
    list.setShowCustomGroupingOptions(group->allowCustomGrouping);
    list.setSortMode(group->defaultSortMode);
    list.setAllowReordering(group->projectType == 1);
    if (!group->allowCustomGrouping) {
        list.setGroupingMode(group->defaultGroupMode);
    } else {
        const QVariantMap groupings = KRDefaultKeys::sharedGroupDefaults().dictionaryForKey(KRDefaultKeys::KRTaskGroupings);
        bool ok = false;
        // One number holds both choices: its size is the grouping mode and its sign the direction.
        // A stored -3 gives mode 3 descending, 3 gives mode 3 ascending, and 0 counts as
        // ascending. Without an entry under the group's name the mode is 0 and the direction is
        // not touched.
        const qint64 stored = groupings.value(group->name).toLongLong(&ok);
        if (ok) {
            list.setGroupingMode(std::abs(stored));
            list.setSortAscending(stored >= 0);
        } else {
            list.setGroupingMode(0);
        }
    }
    // The request goes last, so a list that fetches on receiving it already has the title, modes
    // and defaults of this group.
    list.setFetchRequest(group->fetchRequest());
}

// ---- drops ----

std::vector<CorvaneIDPtr> TaskFilterSidebarController::draggedIDs(const QMimeData& data)
{
    std::vector<CorvaneIDPtr> ids;
    // Lines that do not parse as an ID are dropped, and the rest keep their order.
    for (const QString& line : QString::fromUtf8(data.data(kTaskDragType)).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (auto id = CorvaneID::CorvaneIDFromString(line.trimmed()))
            ids.push_back(id);
    return ids;
}

bool TaskFilterSidebarController::validateDrop(QTreeWidgetItem* item, const QMimeData& data) const
{
    KRGroupPtr group = groupForItem(item);
    if (!group || !group->dropAction || !data.hasFormat(kTaskDragType))
        return false;
    // The IDs are parsed only for groups that refuse such objects. A single one among them refuses
    // the whole drag, not just that task.
    if (!group->allowEKDrop)
        for (const auto& id : draggedIDs(data))
            if (id->isIDForEKObject())
                return false;
    return true;
}

bool TaskFilterSidebarController::acceptDrop(QTreeWidgetItem* item, const QMimeData& data)
{
    KRGroupPtr group = groupForItem(item);
    if (!group || !group->dropAction)
        return false;
    KRCalCalendarStore* store = KRCalCalendarStore::defaultCalendarStore();
    // Identifiers that resolve to nothing or to no task are passed over.
    for (const auto& id : draggedIDs(data))
        if (auto task = std::dynamic_pointer_cast<KRCalTask>(store->fetchObjectWithID(id)); task && !task->isDeleted())
            group->dropAction(*task);
    (void)store->saveChanges();
    return true;
}

const QString kTaskDragType KR_CONSTANT_LEVEL(0) = QStringLiteral("com.halvard.krcaltask");
const QString kCalendarDayChangedNotification KR_CONSTANT_LEVEL(0) = QStringLiteral("NSCalendarDayChangedNotification");
// These two strings are the keys inside the saved setting. If one is renamed, a state saved under
// the old name still has two entries, but the renamed one reads as an empty list.
const QString TaskFilterSidebarController::kExpandedKey KR_CONSTANT_LEVEL(0) = QStringLiteral("expanded");
const QString TaskFilterSidebarController::kSelectionKey KR_CONSTANT_LEVEL(0) = QStringLiteral("selection");
