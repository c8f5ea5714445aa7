#pragma once
// The base of a sidebar tab that shows groups in an outline: section headers with group rows
// beneath them (the content a subclass hands to setContent). It gives the outline its selection
// rules (headers are never selected), its context menu and the + button's menu, and carries out
// the menu's actions on the default store: new, edit and delete projects, contexts, tags and smart
// filters, duplicate, close and reopen projects, and switch a fixed group's show-completed setting.
//
// Every store change is saved by the action that made it; the outline hears of it through the
// store's change notice (the subclass rebuilds). Sheets and alerts are window-modal on the
// sidebar's own window (there is no main window); the close question is application-modal.
//
// Thread rules: main thread only.
#include "common/widgets/MiniTabBar.h"
#include "common/widgets/ViewController.h"
#include "views/groups/KRGroup.h"

#include <QImage>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTreeWidget>

#include <functional>
#include <memory>
#include <vector>

class KRContext;
class KRProject;
class KRSmartGroup;
class KRTag;
class QDialog;
class QMenu;
class QMessageBox;
class QToolButton;
class TNFilterSidebarController;

// Tags of the group menu's items. Items above the first separator act on the clicked row; the
// + button and a click on empty space show only the items below it.
namespace GroupMenuTag {
constexpr int kEdit = 0;
constexpr int kDelete = 1;
constexpr int kNewProject = 2;
constexpr int kNewContext = 3;
constexpr int kNewTag = 4;
constexpr int kNewTitle = 5; // the heading of the new items; hidden on a row's menu
constexpr int kDuplicateProject = 6;
constexpr int kShowCompleted = 7;
constexpr int kCloseProject = 8;
constexpr int kNewSmartFilter = 9;
} // namespace GroupMenuTag

// The edit sheets the sidebar opens, one factory per kind; a null item asks for a new one. The
// defaults are the preference sheets of projects, contexts and tags and the smart-filter sheet.
struct GroupSidebarSheets {
    std::function<QDialog*(QWidget* host, const std::shared_ptr<KRProject>&)> project;
    std::function<QDialog*(QWidget* host, const std::shared_ptr<KRContext>&)> context;
    std::function<QDialog*(QWidget* host, const std::shared_ptr<KRTag>&)> tag;
    std::function<QDialog*(QWidget* host, const std::shared_ptr<KRSmartGroup>&)> smartGroup;
};
GroupSidebarSheets& groupSidebarSheets();

// The outline: hands drags and drops of its registered type to its controller.
class GroupOutlineView : public QTreeWidget {
    Q_OBJECT
public:
    explicit GroupOutlineView(TNFilterSidebarController* controller, QWidget* parent = nullptr);
    void registerForDraggedType(const QString& type);
    QStringList registeredDraggedTypes() const { return m_dragTypes; }

protected:
    QStringList mimeTypes() const override { return m_dragTypes; }
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    TNFilterSidebarController* m_controller;
    QStringList m_dragTypes;
};

class TNFilterSidebarController : public QTViewController, public MiniTabBarItem {
    Q_OBJECT
public:
    static constexpr qint64 kTag = -1;
    // The column the nodes are kept in (the index into the node list).
    static constexpr int kNodeRole = Qt::UserRole + 1;

    explicit TNFilterSidebarController(QObject* parent = nullptr);
    ~TNFilterSidebarController() override;

    // ---- tab ----
    QString title() const override { return QTViewController::title(); }
    QImage icon() const override { return m_icon; }
    void setIcon(const QImage& icon) { m_icon = icon; }
    QString tooltip() const override { return m_tooltip; }
    void setTooltip(const QString& tooltip) { m_tooltip = tooltip; }
    qint64 tag() const override { return kTag; }

    void viewWillAppear(bool animated) override;
    // Hooks for the subclass; nothing here.
    virtual void initializedFilterList() {}
    virtual void refreshList() {}

    // ---- outline ----
    GroupOutlineView* outlineView();
    QToolButton* plusButton();
    // The tree's content: one header per section. Rebuilds the rows (nothing expanded).
    void setContent(std::vector<std::shared_ptr<KRGroupHeader>> headers);
    const std::vector<std::shared_ptr<KRGroupHeader>>& content() const { return m_content; }
    KRGroupNodePtr nodeForItem(const QTreeWidgetItem* item) const;
    KRGroupPtr groupForItem(const QTreeWidgetItem* item) const;
    // Rows top to bottom as shown (children of collapsed rows left out), like the outline's rows.
    QList<QTreeWidgetItem*> visibleRows() const;
    QList<QTreeWidgetItem*> allRows() const;
    static bool isHeader(const KRGroupNodePtr& node);

    // ---- menu ----
    QMenu* tasksGroupMenu() const { return m_menu; }
    // The row the open menu is for (null: empty space or the + button).
    QTreeWidgetItem* clickedItem() const { return m_clickedItem; }
    // Opens the context menu for a row (null: empty space) at a point of the outline's viewport.
    QMenu* showContextMenuForItem(QTreeWidgetItem* item, const QPoint& viewportPoint);
    // The + button: a fresh copy of the menu showing the new items only.
    QMenu* plusButtonAction();
    void menuNeedsUpdate(QMenu* menu);
    static QAction* itemWithTag(const QMenu* menu, int tag);

    // The stored object a row stands for (project, context, tag, smart group) while the store
    // still holds it; null for fixed groups and headers.
    objectstore::ObjectPtr editedItemFor(const QTreeWidgetItem* item) const;
    // False for projects of a Google Tasks or CalDAV account and the system's default reminder list.
    static bool canDeleteProject(const std::shared_ptr<KRProject>& project);

    // ---- actions on the clicked row (nothing without one) ----
    void editEditableItem();
    void deleteEditableItem();
    void showCompletedForFilter();
    void duplicateProject();
    void closeProject();
    void deleteSelectedObject(const objectstore::ObjectPtr& object);
    // ---- new items ----
    void newProject();
    void newContext();
    void newTag();
    void newSmartFilter();

    // The open edit sheet and the open alert, for callers and tests.
    QDialog* editViewController() const { return m_editSheet; }
    QMessageBox* currentAlert() const { return m_alert; }
    // The settings key of a fixed group's show-completed entry.
    static QString showCompletedKeyForGroup(const KRGroup& group);

protected:
    QWidget* loadView() override;
    QWidget* hostWindow() const;
    // Drops: the subclass decides.
    virtual bool validateDrop(QTreeWidgetItem* item, const QMimeData& data) const;
    virtual bool acceptDrop(QTreeWidgetItem* item, const QMimeData& data);
    // Nodes of the items below an item; the rows a header holds come from its children.
    void addChildRows(QTreeWidgetItem* parent, const KRGroupNodePtr& node);
    void clearRows();

private:
    friend class GroupOutlineView;
    QMenu* makeMenu(QWidget* parent);
    void connectMenu(QMenu* menu);
    void openSheet(QDialog* sheet);
    QTreeWidgetItem* addRow(QTreeWidgetItem* parent, const KRGroupNodePtr& node);

    GroupOutlineView* m_outline = nullptr;
    QToolButton* m_plus = nullptr;
    QMenu* m_menu = nullptr;
    QPointer<QMenu> m_plusMenu;
    std::vector<std::shared_ptr<KRGroupHeader>> m_content;
    std::vector<KRGroupNodePtr> m_nodes;
    QPointer<QDialog> m_editSheet;
    QPointer<QMessageBox> m_alert;
    QTreeWidgetItem* m_clickedItem = nullptr;
    bool m_plusButtonMenu = false;
    QImage m_icon;
    QString m_tooltip;
};
