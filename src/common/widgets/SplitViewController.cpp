/*
 * Arranges child view controllers as panes of a splitter, with an item object holding each pane's
 * priority and collapsed state. The controller wraps a child in an item and hands it to the
 * splitter, which keeps the item list, inserts the child's view at the same index and derives the
 * stretch factors. Collapsing starts at the item, which flips its flag and asks the splitter for a
 * new pane size; an animated toggle adds notifications and intermediate sizes. Item order and
 * widget order must stay in step, because setPaneSize looks up items by pane index.
 */
#include "common/widgets/SplitViewController.h"

#include "common/widgets/Animation.h"
#include "common/widgets/ParentSidebarViewController.h"

#include "platform/notifications/NotificationCenter.h"

#include <QVariantAnimation>
#include <QtDebug>

#include <cmath>
#include <numeric>

// ---- KRSplitViewItem ----

KRSplitViewItem::KRSplitViewItem(QTViewController* controller, Behavior behavior)
    : m_viewController(controller), m_behavior(behavior)
{
}

// The item is returned without a parent; insertSplitViewItem adopts it, and until then it belongs
// to the caller.
KRSplitViewItem* KRSplitViewItem::splitViewItemWithViewController(QTViewController* controller)
{
    return new KRSplitViewItem(controller, Behavior::Default);
}

KRSplitViewItem* KRSplitViewItem::sidebarWithViewController(QTViewController* controller)
{
    return new KRSplitViewItem(controller, Behavior::Sidebar);
}

void KRSplitViewItem::setHoldingPriority(int priority)
{
    m_holdingPriority = priority;
    // An item not yet in a split view just stores the priority; insertion applies it.
    if (m_splitView)
        m_splitView->updateStretchFactors();
}

void KRSplitViewItem::setCollapsed(bool collapsed)
{
    if (collapsed == m_collapsed)
        return;
    // Without a split view there is no pane to resize, so only the state is recorded.
    if (!m_splitView) {
        m_collapsed = collapsed;
        return;
    }
    if (collapsed) {
        const int size = m_splitView->paneSize(this);
        // A pane already at zero leaves the remembered size alone, so a later expansion can still
        // return to the last real width or height.
        if (size > 0)
            m_expandedSize = size;
        m_collapsed = true;
        m_splitView->setPaneSize(this, 0);
    } else {
        m_collapsed = false;
        int size = m_expandedSize;
        // With no remembered size, the view's size hint along the split direction is used. The
        // minimum of 1 below covers a hint of zero or less, which would leave the pane shut.
        if (size <= 0 && m_viewController) {
            const QSize hint = m_viewController->view()->sizeHint();
            size = m_splitView->orientation() == Qt::Horizontal ? hint.width() : hint.height();
        }
        m_splitView->setPaneSize(this, std::max(size, 1));
    }
}

// ---- KRSplitView ----

KRSplitView::KRSplitView(QWidget* parent) : QSplitter(parent) { setChildrenCollapsible(true); }

QString KRSplitView::willToggleSidebarNotification()
{
    return QStringLiteral("KRSplitViewWillToggleSidebarNotification");
}

QString KRSplitView::didToggleSidebarNotification() { return QStringLiteral("KRSplitViewDidToggleSidebarNotification"); }

QList<KRSplitViewItem*> KRSplitView::splitViewItems() const
{
    QList<KRSplitViewItem*> out;
    // Entries are QPointers and turn null when their item is destroyed. Leaving them out means
    // that indexes into the result count live items only.
    for (const auto& i : m_items)
        if (i)
            out.append(i);
    return out;
}

void KRSplitView::insertSplitViewItem(KRSplitViewItem* item, int index)
{
    // Dead entries go first, so that the index means the same here as in splitViewItems. It is
    // then clamped: with two items, 5 becomes 2.
    m_items.removeAll(nullptr);
    index = std::clamp(index, 0, int(m_items.size()));
    m_items.insert(index, item);
    item->m_splitView = this;
    // The split view takes ownership only of an item without a parent; removeSplitViewItem deletes
    // only those it owns.
    if (!item->parent())
        item->setParent(this);
    if (item->viewController()) {
        insertWidget(index, item->viewController()->view());
        setCollapsible(index, true);
    }
    updateStretchFactors();
}

void KRSplitView::removeSplitViewItem(KRSplitViewItem* item)
{
    if (!item || !m_items.contains(item))
        return;
    m_items.removeAll(item);
    item->m_splitView = nullptr;
    // Checking isViewLoaded first avoids creating a view merely to take it out.
    if (item->viewController() && item->viewController()->isViewLoaded()) {
        QWidget* w = item->viewController()->view();
        // A widget without a parent is a top-level window, so the view is hidden before it is
        // detached. Leaving its parent also takes it out of the splitter.
        w->hide();
        w->setParent(nullptr);
    }
    // Deletion is deferred, so a caller's pointer to the item stays valid until control returns to
    // the event loop.
    if (item->parent() == this)
        item->deleteLater();
    updateStretchFactors();
}

void KRSplitView::updateStretchFactors()
{
    // The pane that holds its size least takes the changes of the split view's size.
    const auto items = splitViewItems();
    if (items.isEmpty())
        return;
    // Priorities 300, 250 and 350 give a lowest of 250, so the middle pane gets stretch factor 1
    // and the others 0. Panes that tie for the lowest all get 1.
    int lowest = items.first()->effectiveHoldingPriority();
    for (auto* i : items)
        lowest = std::min(lowest, i->effectiveHoldingPriority());
    for (auto* i : items) {
        if (!i->viewController())
            continue;
        const int index = indexOf(i->viewController()->view());
        if (index >= 0)
            setStretchFactor(index, i->effectiveHoldingPriority() == lowest ? 1 : 0);
    }
}

int KRSplitView::paneSize(const KRSplitViewItem* item) const
{
    if (!item || !item->viewController())
        return 0;
    const int index = indexOf(item->viewController()->view());
    const QList<int> s = sizes();
    return index >= 0 && index < s.size() ? s[index] : 0;
}

void KRSplitView::setPaneSize(KRSplitViewItem* item, int size)
{
    if (!item || !item->viewController())
        return;
    const int index = indexOf(item->viewController()->view());
    QList<int> s = sizes();
    if (index < 0 || index >= s.size())
        return;
    // The total stays constant and the other open panes scale to fill it. With sizes 200, 600, 200
    // and the first set to 0, the others hold 800 and must fill 1000, so they become 750 and 250.
    const int total = std::accumulate(s.begin(), s.end(), 0);
    const int others = total - s[index];
    const int remaining = std::max(0, total - size);
    int given = 0;
    int lastOpen = -1;
    for (int i = 0; i < s.size(); ++i) {
        if (i == index)
            continue;
        const auto items = splitViewItems();
        const bool collapsed = i < items.size() && items[i]->isCollapsed();
        // A collapsed pane stays at zero; scaling it could reopen it while its item still says
        // collapsed.
        if (collapsed) {
            s[i] = 0;
            continue;
        }
        // When the other panes have no size at all, this avoids dividing by zero, and the last
        // open pane receives the whole remainder below.
        s[i] = others > 0 ? int(std::floor(double(s[i]) * remaining / others)) : 0;
        given += s[i];
        lastOpen = i;
    }
    // Rounding down loses pixels, which go to the last open pane: sizes 100, 101, 100 with the
    // first set to 0 scale to 151 and 149, and the missing pixel makes the last 150.
    if (lastOpen >= 0)
        s[lastOpen] += remaining - given;
    s[index] = size;
    setSizes(s);
}

void KRSplitView::toggleSplitViewItem(KRSplitViewItem* item, bool animated, std::function<void()> completion)
{
    if (!item)
        return;
    // Without animation no notification is posted, and completion runs before this call returns.
    if (!animated) {
        item->setCollapsed(!item->isCollapsed());
        if (completion)
            completion();
        return;
    }
    auto& center = platform::NotificationCenter::defaultCenter();
    center.post(willToggleSidebarNotification(), this);
    setIsCollapsingOrExpanding(true);
    const int from = paneSize(item);
    // The new state is the model's at once; the pane's size follows it.
    item->setCollapsed(!item->isCollapsed());
    // The final size is read from the layout just applied, then the pane goes back to its starting
    // size. Without that step it would jump to the end before the animation began. Collapsing a
    // 200-pixel pane gives from 200 and to 0.
    const int to = paneSize(item);
    setPaneSize(item, from);
    auto* anim = new QVariantAnimation;
    anim->setStartValue(from);
    anim->setEndValue(to);
    anim->setDuration(int(std::lround(KRAnimations::kDefaultDuration * 1000)));
    // The item may be destroyed while the animation runs, so the callbacks check a guarded pointer
    // instead of holding the raw one.
    QPointer<KRSplitViewItem> itemPtr(item);
    QObject::connect(anim, &QVariantAnimation::valueChanged, this, [this, itemPtr](const QVariant& v) {
        if (itemPtr)
            setPaneSize(itemPtr, v.toInt());
    });
    QPointer<KRSplitView> self(this);
    KRAnimations::run(anim, [self, itemPtr, to, completion = std::move(completion)] {
        if (self) {
            // Sets the exact final size whatever the last animation step delivered. The flag is
            // cleared before the notification goes out, so its observers find the toggle finished.
            if (itemPtr)
                self->setPaneSize(itemPtr, to);
            self->setIsCollapsingOrExpanding(false);
            platform::NotificationCenter::defaultCenter().post(didToggleSidebarNotification(), self.data());
        }
        // Completion runs even if the split view or the item has gone in the meantime.
        if (completion)
            completion();
    });
}

// ---- KRDSplitViewController ----

KRDSplitViewController::KRDSplitViewController(QObject* parent) : QTViewController(parent) {}

QWidget* KRDSplitViewController::loadView()
{
    auto* split = new KRSplitView;
    split->setOrientation(Qt::Horizontal); // panes side by side
    split->setHandleWidth(1);              // the thin divider
    return split;
}

// Gives null when the view is not a KRSplitView; callers test for that.
KRSplitView* KRDSplitViewController::splitView() { return qobject_cast<KRSplitView*>(view()); }

QList<KRSplitViewItem*> KRDSplitViewController::splitViewItems()
{
    KRSplitView* s = splitView();
    return s ? s->splitViewItems() : QList<KRSplitViewItem*>();
}

void KRDSplitViewController::addChildViewController(QTViewController* child)
{
    insertChildViewController(child, int(splitViewItems().size()));
}

void KRDSplitViewController::insertChildViewController(QTViewController* child, int index)
{
    // Unlike the splitter, which clamps, this ignores an index out of range. An index equal to the
    // count is valid and appends.
    if (!child || !splitView() || index < 0 || index > splitViewItems().size())
        return;
    KRSplitViewItem* item = qobject_cast<ParentSidebarViewController*>(child)
                                ? KRSplitViewItem::sidebarWithViewController(child)
                                : KRSplitViewItem::splitViewItemWithViewController(child);
    // The priority follows the position at insertion and is not revised when later insertions
    // shift the item. From the fourth position on, the default of 250 applies.
    if (index < 3)
        item->setHoldingPriority(kPriorities[index]);
    QTViewController::insertChildViewController(child, index);
    splitView()->insertSplitViewItem(item, index);
}

void KRDSplitViewController::removeSplitViewItem(KRSplitViewItem* item)
{
    if (!item || !splitView())
        return;
    // The child is fetched first because removal may schedule the item for deletion.
    QTViewController* child = item->viewController();
    splitView()->removeSplitViewItem(item);
    if (child)
        child->removeFromParentViewController();
}

void KRDSplitViewController::toggleCollapsedStateOfViewControllerAtIndex(int index, bool animated,
                                                                        std::function<void()> completion)
{
    const auto items = splitViewItems();
    // On an invalid index completion is not called, so callers cannot rely on it in that case.
    if (index < 0 || index >= items.size()) {
        qWarning() << "collapseViewControllerAtIndex called with invalid index";
        return;
    }
    if (!splitView())
        return;
    splitView()->toggleSplitViewItem(items[index], animated, std::move(completion));
}

bool KRDSplitViewController::isViewControllerCollapsedAtIndex(int index)
{
    const auto items = splitViewItems();
    if (index < 0 || index >= items.size()) {
        qWarning() << "isViewControllerCollpased called with invalid index";
        return false;
    }
    return items[index]->isCollapsed();
}

void KRDSplitViewController::transitionFromViewControllerAtIndex(int index, QTViewController* controller)
{
    const auto items = splitViewItems();
    if (index >= 0 && index < items.size()) {
        // Removing first frees the position, and the replacement then takes it along with that
        // position's priority. For the last of three panes, index 2 equals the remaining count,
        // which insertion accepts as an append.
        removeSplitViewItem(items[index]);
        insertChildViewController(controller, index);
    } else {
        addChildViewController(controller);
    }
}

KRDSplitViewController* topmostSplitViewController(QTViewController* controller)
{
    KRDSplitViewController* found = nullptr;
    for (QTViewController* c = controller; c; c = c->parentViewController())
        if (auto* s = qobject_cast<KRDSplitViewController*>(c))
            found = s;
    return found;
}

QSplitter* splitView(QWidget* view)
{
    // The search starts at the parent and stops at the first QSplitter of whatever subclass.
    for (QWidget* w = view ? view->parentWidget() : nullptr; w; w = w->parentWidget())
        if (auto* s = qobject_cast<QSplitter*>(w))
            return s;
    return nullptr;
}
