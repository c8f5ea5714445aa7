/*
 * Shows groups as a tree under bold headers and lets the user create, edit, duplicate, close and
 * delete the objects behind them. A tree row stores just an index into m_nodes, and a lookup goes
 * from row to node to group to store object. The outline view passes keys, clicks and drags to the
 * controller. Row commands act on m_clickedItem, which has to be set before they are called. One
 * menu layout serves both the rows and the plus button, and menuNeedsUpdate decides which part of
 * it is visible. Editors come from a table of factories, and one sheet is open at a time.
 */
#include "views/tasks/GroupSidebar.h"

#include "views/tasks/SmartRuleSheet.h"

#include "common/helpers/SharedHelpers.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "common/widgets/BlockAlert.h"
#include "model/KRContext.h"
#include "model/KRProject.h"
#include "model/KRReminderBridge.h"
#include "model/KRSmartGroup.h"
#include "model/KRSyncAccount.h"
#include "model/KRSyncAccountCapabilities.h"
#include "model/KRTag.h"
#include "preferences/KRDEditContextController.h"
#include "preferences/KRDEditProjectController.h"
#include "preferences/KRDEditTagController.h"

#include <QContextMenuEvent>
#include <QDialog>
#include <QDragMoveEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Whether a service that keeps its projects as its own lists syncs the project.
bool keptByService(const KRProject& project)
{
    for (const auto& a : project.objectsForKey<KRSyncAccount>(QStringLiteral("syncAccounts")))
        if (KRSyncCapabilities::has(*a, KRSyncCapabilities::ProjectsStayOnService))
            return true;
    return false;
}

// The refusal names the service, so the kind is looked for.
template <class T> std::shared_ptr<T> firstAccountOf(const KRProject& project)
{
    // The account is matched by its runtime class, and null means that the project has none of
    // that kind. deleteEditableItem uses the result as a yes or no test.
    for (const auto& a : project.objectsForKey<KRSyncAccount>(QStringLiteral("syncAccounts")))
        if (auto typed = std::dynamic_pointer_cast<T>(a))
            return typed;
    return nullptr;
}

// A null object gives false, so callers need no check of their own.
bool isReminderList(const objectstore::ObjectPtr& o) { return std::dynamic_pointer_cast<KRProjectEK>(o) != nullptr; }

} // namespace

// The table is returned by reference and shared, so replacing a factory changes it for every
// sidebar. A factory given a null object opens an editor for a new one, and openSheet takes over
// the dialog it returns.
GroupSidebarSheets& groupSidebarSheets()
{
    static GroupSidebarSheets sheets{
        [](QWidget* host, const std::shared_ptr<KRProject>& project) -> QDialog* {
            auto* sheet = new KRDEditProjectController(host);
            if (project)
                sheet->setupEditorForProject(project);
            return sheet;
        },
        [](QWidget* host, const std::shared_ptr<KRContext>& context) -> QDialog* {
            auto* sheet = new KRDEditContextController(host);
            if (context)
                sheet->setupEditorForContext(context);
            return sheet;
        },
        [](QWidget* host, const std::shared_ptr<KRTag>& tag) -> QDialog* {
            auto* sheet = new KRDEditTagController(host);
            if (tag)
                sheet->setupEditorForTag(tag);
            return sheet;
        },
        // The sheet is handed the group it edits, so Save changes that group.
        [](QWidget* host, const std::shared_ptr<KRSmartGroup>& group) -> QDialog* {
            return new KRDEditSmartRuleFilterController(KRCalCalendarStore::defaultCalendarStore(), group, host);
        },
    };
    return sheets;
}

// ---- outline ----

GroupOutlineView::GroupOutlineView(TNFilterSidebarController* controller, QWidget* parent)
    : QTreeWidget(parent), m_controller(controller)
{
    setHeaderHidden(true);
    setColumnCount(1);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragDropMode(QAbstractItemView::DropOnly);
    // Choosing DropOnly turns dropping on in Qt, so it is switched off after that call. It stays
    // off until registerForDraggedType names a type.
    setAcceptDrops(false);
    setFrameShape(QFrame::NoFrame); // the scroll view has no border
    setAccessibleName(tr("Groups"));
}

void GroupOutlineView::registerForDraggedType(const QString& type)
{
    // A type registered twice is kept once. The viewport is enabled too, because item views
    // receive their drag events through it.
    if (!m_dragTypes.contains(type))
        m_dragTypes << type;
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
}

void GroupOutlineView::dragEnterEvent(QDragEnterEvent* event)
{
    // Entering needs just one registered format. Whether a given row takes the drop is decided
    // later, in dragMoveEvent.
    for (const QString& type : std::as_const(m_dragTypes))
        if (event->mimeData()->hasFormat(type)) {
            event->acceptProposedAction();
            return;
        }
    event->ignore();
}

void GroupOutlineView::dragMoveEvent(QDragMoveEvent* event)
{
    QTreeWidgetItem* item = itemAt(event->position().toPoint());
    // The item is null over empty space, so validateDrop must cope with that.
    if (m_controller->validateDrop(item, *event->mimeData())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void GroupOutlineView::dropEvent(QDropEvent* event)
{
    QTreeWidgetItem* item = itemAt(event->position().toPoint());
    // The drop is validated once more at the final position, and acceptDrop runs only if that
    // succeeds.
    if (m_controller->validateDrop(item, *event->mimeData()) && m_controller->acceptDrop(item, *event->mimeData())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void GroupOutlineView::keyPressEvent(QKeyEvent* event)
{
    // The row actions by keyboard: Delete, Return (edit) and the menu key.
    QTreeWidgetItem* current = currentItem();
    switch (event->key()) {
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        // The commands read m_clickedItem, not the current row, so it is set first. The key is
        // consumed for any current row, even when deleteEditableItem finds nothing to delete.
        if (current) {
            m_controller->m_clickedItem = current;
            m_controller->deleteEditableItem();
            return;
        }
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Return is taken over only for rows with an editable object; on headers and fixed groups
        // it falls through to the tree's own handling.
        if (current && m_controller->editedItemFor(current)) {
            m_controller->m_clickedItem = current;
            m_controller->editEditableItem();
            return;
        }
        break;
    case Qt::Key_Menu:
        // Opened by keyboard, the menu appears at the centre of the current row, or at the
        // viewport's origin if there is none.
        m_controller->showContextMenuForItem(current, current ? visualItemRect(current).center() : QPoint());
        return;
    default:
        break;
    }
    QTreeWidget::keyPressEvent(event);
}

void GroupOutlineView::contextMenuEvent(QContextMenuEvent* event)
{
    // Mouse events reach the view through its viewport, in the viewport's coordinates.
    m_controller->showContextMenuForItem(itemAt(event->pos()), event->pos());
    // Accepting the event keeps it from travelling on to the parent widget.
    event->accept();
}

// ---- controller ----

TNFilterSidebarController::TNFilterSidebarController(QObject* parent) : QTViewController(parent) {}

TNFilterSidebarController::~TNFilterSidebarController()
{
    // Sheets and alerts end with their sidebar.
    delete m_editSheet.data();
    // Either pointer may be null when nothing is open, and deleting null does nothing.
    delete m_alert.data();
}

QWidget* TNFilterSidebarController::loadView()
{
    // The outline, the plus button and the row menu are all created under this view, so they are
    // destroyed along with it.
    auto* view = new QWidget;
    view->setAccessibleName(tr("Sidebar"));
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_outline = new GroupOutlineView(this, view);
    // With this policy a context click arrives at GroupOutlineView::contextMenuEvent, where the
    // clicked row is worked out.
    m_outline->setContextMenuPolicy(Qt::DefaultContextMenu);
    layout->addWidget(m_outline, 1);
    m_plus = new QToolButton(view);
    m_plus->setText(QStringLiteral("+"));
    m_plus->setAccessibleName(tr("Add"));
    m_plus->setToolTip(tr("Add a project, context, tag or smart filter"));
    connect(m_plus, &QToolButton::clicked, this, [this] { plusButtonAction(); });
    layout->addWidget(m_plus, 0, Qt::AlignLeft);
    m_menu = makeMenu(view);
    return view;
}

GroupOutlineView* TNFilterSidebarController::outlineView()
{
    // Called for its effect: the widgets are created in loadView, so the view is asked for before
    // the member is read.
    view();
    return m_outline;
}

QToolButton* TNFilterSidebarController::plusButton()
{
    view();
    return m_plus;
}

// Null until the outline exists; sheets and alerts then get no host window.
QWidget* TNFilterSidebarController::hostWindow() const { return m_outline ? m_outline->window() : nullptr; }

void TNFilterSidebarController::viewWillAppear(bool animated)
{
    QTViewController::viewWillAppear(animated);
    initializedFilterList();
}

// ---- rows ----

bool TNFilterSidebarController::isHeader(const KRGroupNodePtr& node) { return std::dynamic_pointer_cast<KRGroupHeader>(node) != nullptr; }

void TNFilterSidebarController::clearRows()
{
    // Clearing the outline deletes its items, so the pointer to the clicked one has to go first.
    // The nodes are emptied along with the rows because each row's stored index points into them.
    m_clickedItem = nullptr;
    if (m_outline)
        m_outline->clear();
    m_nodes.clear();
}

QTreeWidgetItem* TNFilterSidebarController::addRow(QTreeWidgetItem* parent, const KRGroupNodePtr& node)
{
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(outlineView());
    // The index is taken before the node is appended: with three nodes present, this row stores 3
    // and its node lands at position 3. The two lines must stay in this order.
    item->setData(0, kNodeRole, qulonglong(m_nodes.size()));
    m_nodes.push_back(node);
    if (auto header = std::dynamic_pointer_cast<KRGroupHeader>(node)) {
        // Header rows: bold and never selected.
        item->setText(0, header->name);
        QFont f = item->font(0);
        f.setBold(true);
        item->setFont(0, f);
        item->setFlags(Qt::ItemIsEnabled);
    } else if (auto group = std::dynamic_pointer_cast<KRGroup>(node)) {
        item->setText(0, group->localizedTitle());
        if (!group->image.isNull())
            item->setIcon(0, QIcon(QPixmap::fromImage(group->image)));
        // Groups can be selected and can be drop targets, unlike the header rows above.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled);
    }
    // Copied after the text is set, whichever branch set it.
    item->setData(0, Qt::AccessibleTextRole, item->text(0));
    // Calls back into addRow for each child, so the tree is built depth first and children get
    // higher indexes than their parent.
    addChildRows(item, node);
    return item;
}

void TNFilterSidebarController::addChildRows(QTreeWidgetItem* parent, const KRGroupNodePtr& node)
{
    if (auto header = std::dynamic_pointer_cast<KRGroupHeader>(node)) {
        // A header's child list may be absent, in which case the header stands alone.
        if (header->children)
            for (const auto& g : *header->children)
                addRow(parent, g);
    } else if (auto group = std::dynamic_pointer_cast<KRGroup>(node)) {
        if (group->hasChildren())
            for (const auto& child : group->children())
                addRow(parent, child);
    }
}

void TNFilterSidebarController::setContent(std::vector<std::shared_ptr<KRGroupHeader>> headers)
{
    // Old rows go before the new content is stored, so no row is left with an index from the
    // previous list.
    clearRows();
    m_content = std::move(headers);
    for (const auto& h : m_content)
        addRow(nullptr, h);
}

KRGroupNodePtr TNFilterSidebarController::nodeForItem(const QTreeWidgetItem* item) const
{
    if (!item)
        return nullptr;
    bool ok = false;
    // A row without a stored index fails the conversion, and an index past the end fails the range
    // check; both give null.
    const qulonglong i = item->data(0, kNodeRole).toULongLong(&ok);
    return ok && i < m_nodes.size() ? m_nodes[i] : nullptr;
}

KRGroupPtr TNFilterSidebarController::groupForItem(const QTreeWidgetItem* item) const
{
    // Header rows give null here, which is how the commands tell them from groups.
    return std::dynamic_pointer_cast<KRGroup>(nodeForItem(item));
}

QList<QTreeWidgetItem*> TNFilterSidebarController::allRows() const
{
    QList<QTreeWidgetItem*> out;
    if (!m_outline)
        return out;
    // Walks the whole tree, including rows inside collapsed parents, in contrast to visibleRows().
    for (QTreeWidgetItemIterator it(m_outline); *it; ++it)
        out << *it;
    return out;
}

QList<QTreeWidgetItem*> TNFilterSidebarController::visibleRows() const
{
    QList<QTreeWidgetItem*> out;
    // Held in a std::function so that it can call itself. A collapsed header with four children
    // adds one row, an expanded one adds five, provided those children are not expanded
    // themselves.
    const std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* item) {
        out << item;
        if (item->isExpanded())
            for (int i = 0; i < item->childCount(); ++i)
                walk(item->child(i));
    };
    if (m_outline)
        for (int i = 0; i < m_outline->topLevelItemCount(); ++i)
            walk(m_outline->topLevelItem(i));
    return out;
}

objectstore::ObjectPtr TNFilterSidebarController::editedItemFor(const QTreeWidgetItem* item) const
{
    KRGroupPtr group = groupForItem(item);
    // Groups with a null ID have no object in the store behind them. The null result is what
    // menuNeedsUpdate and showCompletedForFilter take as the sign of a fixed group.
    if (!group || group->groupID.isNull() || !KRCalCalendarStore::defaultCalendarStore())
        return nullptr;
    objectstore::ObjectPtr object = KRCalCalendarStore::defaultCalendarStore()->objectWithID(group->groupID);
    // An object already marked as deleted is treated as absent, so no command can act on it.
    if (!object || object->isDeleted())
        return nullptr;
    // Only these four classes can be edited or deleted from the sidebar; an object of another
    // class counts as not editable.
    if (std::dynamic_pointer_cast<KRProject>(object) || std::dynamic_pointer_cast<KRContext>(object) ||
        std::dynamic_pointer_cast<KRTag>(object) || std::dynamic_pointer_cast<KRSmartGroup>(object))
        return object;
    return nullptr;
}

bool TNFilterSidebarController::canDeleteProject(const std::shared_ptr<KRProject>& project)
{
    if (!project)
        return false;
    if (keptByService(*project))
        return false;
    // The default reminder list is recognised by comparing object IDs, and other reminder lists
    // may be deleted.
    if (isReminderList(project)) {
        auto defaultList = EventKitController::defaultEKProjectUsingStore(KRCalCalendarStore::defaultCalendarStore());
        if (defaultList && defaultList->objectID() == project->objectID())
            return false;
    }
    return true;
}

// ---- menu ----

QMenu* TNFilterSidebarController::makeMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    menu->setAccessibleName(tr("Group Menu"));
    // The tag kept in the action's data is what itemWithTag and the triggered handler go by. The
    // object name is a fixed handle that does not change with the language.
    const auto add = [menu](int tag, const QString& title, const QString& accessible) {
        QAction* a = menu->addAction(title);
        a->setData(tag);
        a->setObjectName(accessible);
        return a;
    };
    add(GroupMenuTag::kEdit, tr("Edit…"), QStringLiteral("edit"));
    add(GroupMenuTag::kDelete, tr("Delete…"), QStringLiteral("delete"));
    add(GroupMenuTag::kDuplicateProject, tr("Duplicate Project"), QStringLiteral("duplicateProject"));
    add(GroupMenuTag::kCloseProject, tr("Close Project"), QStringLiteral("closeProject"));
    add(GroupMenuTag::kShowCompleted, tr("Show Completed Tasks"), QStringLiteral("showCompleted"))->setCheckable(true);
    // menuNeedsUpdate uses the first separator as the border between row commands and creation
    // commands. Another separator above this one would move that border.
    menu->addSeparator();
    // A caption rather than a command, so it is disabled, and the triggered handler has no case
    // for it.
    add(GroupMenuTag::kNewTitle, tr("New"), QStringLiteral("newTitle"))->setEnabled(false);
    add(GroupMenuTag::kNewProject, tr("New Project…"), QStringLiteral("newProject"));
    add(GroupMenuTag::kNewContext, tr("New Context…"), QStringLiteral("newContext"));
    add(GroupMenuTag::kNewTag, tr("New Tag…"), QStringLiteral("newTag"));
    add(GroupMenuTag::kNewSmartFilter, tr("New Smart Filter…"), QStringLiteral("newSmartFilter"));
    connectMenu(menu);
    return menu;
}

void TNFilterSidebarController::connectMenu(QMenu* menu)
{
    // The items are worked out again at each opening, because the clicked row or its object may
    // have changed since the last one.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { menuNeedsUpdate(menu); });
    // The flag lasts for one opening; the commands themselves depend on m_clickedItem and not on
    // it.
    connect(menu, &QMenu::aboutToHide, this, [this] { m_plusButtonMenu = false; });
    connect(menu, &QMenu::triggered, this, [this](QAction* action) {
        switch (action->data().toInt()) {
        case GroupMenuTag::kEdit: editEditableItem(); break;
        case GroupMenuTag::kDelete: deleteEditableItem(); break;
        case GroupMenuTag::kDuplicateProject: duplicateProject(); break;
        case GroupMenuTag::kCloseProject: closeProject(); break;
        case GroupMenuTag::kShowCompleted: showCompletedForFilter(); break;
        case GroupMenuTag::kNewProject: newProject(); break;
        case GroupMenuTag::kNewContext: newContext(); break;
        case GroupMenuTag::kNewTag: newTag(); break;
        case GroupMenuTag::kNewSmartFilter: newSmartFilter(); break;
        default: break;
        }
    });
}

QAction* TNFilterSidebarController::itemWithTag(const QMenu* menu, int tag)
{
    if (!menu)
        return nullptr;
    // Separators carry no data, which would read as tag 0, so they are skipped. menuNeedsUpdate
    // uses the result without a null check, so a menu passed to it must hold all the tags it asks
    // for.
    for (QAction* a : menu->actions())
        if (!a->isSeparator() && a->data().toInt() == tag)
            return a;
    return nullptr;
}

QMenu* TNFilterSidebarController::showContextMenuForItem(QTreeWidgetItem* item, const QPoint& viewportPoint)
{
    outlineView();
    // Set before the popup, since showing the menu triggers menuNeedsUpdate, which reads both
    // values. A null item, from a click on empty space, leads to the creation commands alone.
    m_clickedItem = item;
    m_plusButtonMenu = false;
    m_menu->popup(m_outline->viewport()->mapToGlobal(viewportPoint));
    return m_menu;
}

QMenu* TNFilterSidebarController::plusButtonAction()
{
    outlineView();
    // The plus menu is built anew at each click and deletes itself when closed, so an earlier one
    // may or may not still exist here.
    delete m_plusMenu.data();
    m_plusMenu = makeMenu(m_plus);
    m_plusMenu->setAttribute(Qt::WA_DeleteOnClose);
    // No row belongs to this menu, so a row clicked earlier must not remain the target.
    m_clickedItem = nullptr;
    m_plusButtonMenu = true;
    // The flag is cleared when the menu closes, which may happen before the popup returns.
    menuNeedsUpdate(m_plusMenu);
    m_plusMenu->popup(m_plus->mapToGlobal(QPoint(0, m_plus->height())));
    return m_plusMenu;
}

void TNFilterSidebarController::menuNeedsUpdate(QMenu* menu)
{
    const QList<QAction*> actions = menu->actions();
    if (menu == m_plusMenu || m_plusButtonMenu || !m_clickedItem) {
        // Only the items below the first separator.
        bool above = true;
        // The separator is still counted as above when it is reached, so it is hidden as well. In
        // the layout from makeMenu the five row commands and the separator disappear, while the
        // caption and the four creation commands remain.
        for (QAction* a : actions) {
            a->setVisible(!above);
            if (a->isSeparator())
                above = false;
        }
        itemWithTag(menu, GroupMenuTag::kNewTitle)->setVisible(true);
        return;
    }
    // The row menu is reused, so whatever an earlier opening hid has to be shown again before the
    // rules below apply.
    for (QAction* a : actions)
        a->setVisible(true);
    const auto item = [menu](int tag) { return itemWithTag(menu, tag); };
    item(GroupMenuTag::kNewTitle)->setVisible(false);

    // There are three outcomes from here: a group without an object is a fixed group, a group with
    // one gets the object commands, and a header has neither and ends with Edit and Delete
    // disabled.
    objectstore::ObjectPtr edited = editedItemFor(m_clickedItem);
    KRGroupPtr group = groupForItem(m_clickedItem);
    if (!edited && group) {
        // A fixed group: only its show-completed switch, on the groups that offer one (the
        // switch would change nothing on the others, "Completed" among them).
        item(GroupMenuTag::kShowCompleted)->setVisible(group->showCompletedTaskOption);
        const QVariantMap settings = KRDefaultKeys::sharedGroupDefaults().dictionaryForKey(KRDefaultKeys::KRTaskShowCompletedTasks);
        // A group with no stored value reads as false, so its switch starts unchecked.
        item(GroupMenuTag::kShowCompleted)->setChecked(settings.value(showCompletedKeyForGroup(*group)).toBool());
        for (int tag : {GroupMenuTag::kEdit, GroupMenuTag::kDelete, GroupMenuTag::kDuplicateProject, GroupMenuTag::kCloseProject})
            item(tag)->setVisible(false);
        return;
    }
    item(GroupMenuTag::kShowCompleted)->setVisible(false);
    // Decided before the next block clears the variable, so a project that may not be deleted can
    // still be edited.
    item(GroupMenuTag::kEdit)->setEnabled(edited != nullptr);
    auto project = std::dynamic_pointer_cast<KRProject>(edited);
    // Clearing both variables makes the lines below hide Duplicate and Close and disable Delete
    // for such a project.
    if (project && !canDeleteProject(project)) {
        edited = nullptr;
        project = nullptr;
    }
    item(GroupMenuTag::kDuplicateProject)->setVisible(project && !isReminderList(project) && !project->isCompleted());
    item(GroupMenuTag::kCloseProject)->setVisible(project && !isReminderList(project));
    // One item serves both directions, as closeProject reopens a project that is already
    // completed.
    item(GroupMenuTag::kCloseProject)->setText(project && project->isCompleted() ? tr("Reopen Project") : tr("Close Project"));
    item(GroupMenuTag::kDelete)->setEnabled(edited != nullptr);
}

QString TNFilterSidebarController::showCompletedKeyForGroup(const KRGroup& group)
{
    // All projects share one setting, as do all contexts. Other groups are stored under their name
    // and not under the localized title shown in the row. The menu and showCompletedForFilter must
    // use the same key, so both take it from here.
    if (group.groupClass == QLatin1String("KRProject"))
        return QStringLiteral("Projects");
    if (group.groupClass == QLatin1String("KRContext"))
        return QStringLiteral("Contexts");
    return group.name;
}

// ---- actions ----

void TNFilterSidebarController::openSheet(QDialog* sheet)
{
    // Returns before the next line, so a factory that yields nothing leaves the sheet already open
    // in place.
    if (!sheet)
        return;
    // An editor that is still open is closed by deletion, so its unsaved input is lost when
    // another one opens.
    delete m_editSheet.data();
    m_editSheet = sheet;
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    // The comparison keeps the end of an older sheet from clearing the pointer to a newer one.
    connect(sheet, &QDialog::finished, this, [this, sheet](int) {
        if (m_editSheet == sheet)
            m_editSheet = nullptr;
    });
    sheet->open();
}

void TNFilterSidebarController::editEditableItem()
{
    if (!m_clickedItem)
        return;
    // A null result matches none of the casts below, so nothing opens for headers and fixed
    // groups.
    const objectstore::ObjectPtr edited = editedItemFor(m_clickedItem);
    GroupSidebarSheets& sheets = groupSidebarSheets();
    QWidget* host = hostWindow();
    if (auto project = std::dynamic_pointer_cast<KRProject>(edited))
        openSheet(sheets.project(host, project));
    else if (auto context = std::dynamic_pointer_cast<KRContext>(edited))
        openSheet(sheets.context(host, context));
    else if (auto tag = std::dynamic_pointer_cast<KRTag>(edited))
        openSheet(sheets.tag(host, tag));
    else if (auto smart = std::dynamic_pointer_cast<KRSmartGroup>(edited))
        openSheet(sheets.smartGroup(host, smart));
}

// Passing null instead of an object asks the factory for an empty editor; the next three do the
// same.
void TNFilterSidebarController::newProject() { openSheet(groupSidebarSheets().project(hostWindow(), nullptr)); }
void TNFilterSidebarController::newContext() { openSheet(groupSidebarSheets().context(hostWindow(), nullptr)); }
void TNFilterSidebarController::newTag() { openSheet(groupSidebarSheets().tag(hostWindow(), nullptr)); }
void TNFilterSidebarController::newSmartFilter() { openSheet(groupSidebarSheets().smartGroup(hostWindow(), nullptr)); }

void TNFilterSidebarController::deleteEditableItem()
{
    if (!m_clickedItem)
        return;
    const objectstore::ObjectPtr edited = editedItemFor(m_clickedItem);
    if (!edited)
        return;
    struct AlertText {
        QString message, informative;
        bool refusal = false;
    };
    // Filled according to the object's class. A refusal informs the user and deletes nothing. The
    // Delete key comes here without the menu's enabled state having been consulted, so the rules
    // have to be applied here as well.
    AlertText text;
    if (auto project = std::dynamic_pointer_cast<KRProject>(edited)) {
        const auto accounts = project->objectsForKey<KRSyncAccount>(QStringLiteral("syncAccounts"));
        // The two services with a refusal of their own are tested first, so their projects get
        // that explanation rather than a general warning.
        if (firstAccountOf<KRSyncAccountGoogleTask>(*project))
            text = {project->title(), QStringLiteral("GTaskNoDeleteFolder"), true};
        else if (firstAccountOf<KRSyncAccountCalDAViCloud>(*project))
            text = {project->title(), QStringLiteral("CalDAViCloudNoDeleteFolder"), true};
        else if (isReminderList(project))
            text = {QStringLiteral("Delete Project"), QStringLiteral("DeleteProjectsEKWarningMessage")};
        else if (!accounts.empty() && KRSyncCapabilities::has(*accounts.front(), KRSyncCapabilities::ProjectsStayOnService))
            text = {QStringLiteral("Delete Project"), QStringLiteral("DeleteGTasksProjectsWarningMessage")};
        else
            text = {QStringLiteral("Delete Project"), QStringLiteral("DeleteProjectsWarningMessage")};
        // Refusals still have to be shown, so they pass this check. Any other project that may not
        // be deleted ends here without a message.
        if (!text.refusal && !canDeleteProject(project))
            return; // the system's default reminder list stays
    } else if (std::dynamic_pointer_cast<KRContext>(edited)) {
        text = {QStringLiteral("Delete Context"), QStringLiteral("DeleteContextsWarningMessage")};
    } else if (std::dynamic_pointer_cast<KRTag>(edited)) {
        text = {QStringLiteral("Delete Tag"), QStringLiteral("DeleteTagWarning")};
    } else if (std::dynamic_pointer_cast<KRSmartGroup>(edited)) {
        text = {QStringLiteral("Delete Smart Group"), QStringLiteral("DeleteSmartGroupWarning")};
    } else {
        return;
    }
    // In a refusal the message is the project's own title and is shown as it is; in the other
    // cases it is a key to be localized.
    const QString message = text.refusal ? text.message : localized(text.message);
    if (text.refusal) {
        m_alert = Blocks::showSheetModalForWindow(hostWindow(), message, localized(text.informative), Blocks::AlertStyle::Informational,
                                                  localized(QStringLiteral("OK")), {}, nullptr, nullptr);
        return;
    }
    // The alert keeps the object's ID, not the row: a rebuild may come before the answer.
    const objectstore::ObjectID id = edited->objectID();
    m_alert = Blocks::showSheetModalForWindow(
        hostWindow(), message, localized(text.informative), Blocks::AlertStyle::Warning, localized(QStringLiteral("Cancel")),
        {localized(QStringLiteral("Delete"))},
        [this, id](int) {
            // The object is fetched again when the answer comes, and nothing happens if it has
            // been deleted in the meantime.
            if (auto object = KRCalCalendarStore::defaultCalendarStore()->objectWithID(id); object && !object->isDeleted())
                deleteSelectedObject(object);
        },
        nullptr);
}

void TNFilterSidebarController::deleteSelectedObject(const objectstore::ObjectPtr& object)
{
    if (!object)
        return;
    // Deletes and saves without asking, so the question belongs to the caller.
    KRCalCalendarStore::defaultCalendarStore()->deleteObject(object);
    (void)KRCalCalendarStore::defaultCalendarStore()->saveChanges();
}

void TNFilterSidebarController::showCompletedForFilter()
{
    KRGroupPtr group = groupForItem(m_clickedItem);
    // Projects, contexts, tags and smart filters are turned away, just as the menu hides this
    // switch for them.
    if (!group || editedItemFor(m_clickedItem))
        return;
    auto& settings = KRDefaultKeys::sharedGroupDefaults();
    // The whole map is read, one entry flipped and the map written back, so the other groups keep
    // their settings. A group without an entry reads as false and is stored as true the first
    // time.
    QVariantMap values = settings.dictionaryForKey(KRDefaultKeys::KRTaskShowCompletedTasks);
    const QString key = showCompletedKeyForGroup(*group);
    values.insert(key, !values.value(key).toBool());
    settings.setObject(values, KRDefaultKeys::KRTaskShowCompletedTasks);
    // The new setting takes effect in the list through this refresh.
    refreshList();
}

void TNFilterSidebarController::duplicateProject()
{
    // Null for a header, a fixed group or any object that is not a project, so the method is
    // harmless on those rows.
    auto source = std::dynamic_pointer_cast<KRProject>(editedItemFor(m_clickedItem));
    if (!source)
        return;
    KRCalCalendarStore* store = KRCalCalendarStore::defaultCalendarStore();
    auto copy = store->insertNewObjectOfType<KRProject>();
    copy->copyPropertiesFromObject(*source);
    for (const auto& task : source->tasks()) {
        auto newTask = store->insertNewObjectOfType<KRCalTask>();
        newTask->copyTaskDataFromTask(*task, true);
        // Set after the task data is copied, so the new task ends up in the new project whatever
        // the copy brought along.
        newTask->setProjectAndUpdateSyncAccountForProject(copy);
        // Copies start open at 0 percent, even those of finished tasks. All of them are saved
        // together with the project after the loop.
        newTask->setIsCompleted(false);
        newTask->setPercentComplete(0);
    }
    (void)store->saveChanges();
}

void TNFilterSidebarController::closeProject()
{
    auto project = std::dynamic_pointer_cast<KRProject>(editedItemFor(m_clickedItem));
    if (!project)
        return;
    KRCalCalendarStore* store = KRCalCalendarStore::defaultCalendarStore();
    // Reopening changes the project alone; tasks that were completed with it stay completed.
    if (project->isCompleted()) {
        project->setIsCompleted(false);
        (void)store->saveChanges();
        return;
    }
    const auto tasks = project->tasks();
    // A project without tasks, or with finished ones only, is closed without a question.
    const bool hasOpenTask = std::any_of(tasks.begin(), tasks.end(), [](const auto& t) { return !t->isCompleted(); });
    if (hasOpenTask) {
        const objectstore::ObjectID id = project->objectID();
        const int answer = Blocks::runModal(localized(QStringLiteral("Uncompleted Task Items")), localized(QStringLiteral("MarkProjectCompleteMessage")),
                                            Blocks::AlertStyle::Warning,
                                            {localized(QStringLiteral("Complete")), localized(QStringLiteral("Cancel"))});
        // The answer is the position in the button list, so 0 is Complete, and any other value
        // leaves the project as it was.
        if (answer != 0)
            return;
        // The question ran an event loop: the project may be gone.
        project = std::dynamic_pointer_cast<KRProject>(store->objectWithID(id));
        if (!project || project->isDeleted())
            return;
    }
    // The project may have been completed while the question was open; its tasks are then left
    // alone. Otherwise the tasks are fetched anew, as the list above was read before the question.
    if (!project->isCompleted()) {
        for (const auto& o : store->objectsForFetchRequest(store->taskFetchRequestWithTasksInProject(project, false)))
            if (auto task = std::dynamic_pointer_cast<KRCalTask>(o))
                task->setIsCompleted(true);
        project->setIsCompleted(true);
    }
    (void)store->saveChanges();
}

// As written here, both refuse whatever is dragged, so the outline's move and drop handlers end by
// ignoring the event.
bool TNFilterSidebarController::validateDrop(QTreeWidgetItem*, const QMimeData&) const { return false; }
bool TNFilterSidebarController::acceptDrop(QTreeWidgetItem*, const QMimeData&) { return false; }
