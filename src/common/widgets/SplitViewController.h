#pragma once
// A split view controller: children side by side in a split view of its own class, each held by
// an item with a holding priority by its position; the calendar views' sidebar container becomes
// a sidebar item; a child collapses or expands with an announced animation.
#include "common/widgets/ViewController.h"

#include <QSplitter>

#include <functional>
#include <optional>

class KRSplitView;

// One child of a split view controller.
class KRSplitViewItem : public QObject {
    Q_OBJECT
public:
    enum class Behavior { Default, Sidebar };
    // The split view's own default holding priority.
    static constexpr int kDefaultHoldingPriority = 250;

    static KRSplitViewItem* splitViewItemWithViewController(QTViewController* controller);
    static KRSplitViewItem* sidebarWithViewController(QTViewController* controller);

    QTViewController* viewController() const { return m_viewController; }
    Behavior behavior() const { return m_behavior; }
    std::optional<int> holdingPriority() const { return m_holdingPriority; }
    void setHoldingPriority(int priority);
    int effectiveHoldingPriority() const { return m_holdingPriority.value_or(kDefaultHoldingPriority); }

    bool isCollapsed() const { return m_collapsed; }
    // Collapses or expands at once.
    void setCollapsed(bool collapsed);

private:
    friend class KRSplitView;
    friend class KRDSplitViewController;
    KRSplitViewItem(QTViewController* controller, Behavior behavior);
    QPointer<QTViewController> m_viewController;
    Behavior m_behavior;
    std::optional<int> m_holdingPriority;
    bool m_collapsed = false;
    int m_expandedSize = 0;
    QPointer<KRSplitView> m_splitView;
};

class KRSplitView : public QSplitter {
    Q_OBJECT
public:
    explicit KRSplitView(QWidget* parent = nullptr);

    bool isCollapsingOrExpanding() const { return m_isCollapsingOrExpanding; }
    void setIsCollapsingOrExpanding(bool flag) { m_isCollapsingOrExpanding = flag; }

    static QString willToggleSidebarNotification();
    static QString didToggleSidebarNotification();

    // Flips the item's collapsed state; animated, it is announced before and after.
    void toggleSplitViewItem(KRSplitViewItem* item, bool animated, std::function<void()> completion);

    QList<KRSplitViewItem*> splitViewItems() const;
    void insertSplitViewItem(KRSplitViewItem* item, int index);
    void removeSplitViewItem(KRSplitViewItem* item);

    // Size of the item's pane along the split (0 when collapsed).
    int paneSize(const KRSplitViewItem* item) const;
    // Sets the item's pane to `size`, the others sharing what is left in their proportions.
    void setPaneSize(KRSplitViewItem* item, int size);

private:
    friend class KRSplitViewItem;
    void updateStretchFactors();
    QList<QPointer<KRSplitViewItem>> m_items;
    bool m_isCollapsingOrExpanding = false;
};

class KRDSplitViewController : public QTViewController {
    Q_OBJECT
public:
    static constexpr int kPriorities[3] = {300, 250, 350};
    explicit KRDSplitViewController(QObject* parent = nullptr);

    KRSplitView* splitView();
    QList<KRSplitViewItem*> splitViewItems();

    void addChildViewController(QTViewController* child) override;
    void insertChildViewController(QTViewController* child, int index) override;
    void removeSplitViewItem(KRSplitViewItem* item);

    void toggleCollapsedStateOfViewControllerAtIndex(int index, bool animated, std::function<void()> completion = {});
    bool isViewControllerCollapsedAtIndex(int index);
    void transitionFromViewControllerAtIndex(int index, QTViewController* controller);

protected:
    QWidget* loadView() override;
};

// The outermost split view controller among the controller and its parents; null when none.
KRDSplitViewController* topmostSplitViewController(QTViewController* controller);
// The nearest split view enclosing the view (the view itself not counted); null when none.
QSplitter* splitView(QWidget* view);
