/*
 * Builds the sidebar: a vertical splitter with a tab strip and tab pages on top and the mini-month
 * pane below. loadView makes the widgets, then viewDidLoad connects them and adds the first tabs.
 * Tabs are found by the controller stored as their identifier, and by tag through MiniTabBarItem.
 * Divider drags, double clicks and resizes end in miniMonthsMayHaveToggled, which compares the
 * pane's state with the last known one and posts a notice on a change. Split positions are the
 * height of the tab pane, so the mini months' height is what remains up to maximumSplitPosition().
 */
#include "views/tasks/SidebarContainer.h"
#include "platform/StaticInit.h"

#include "views/tasks/TaskFilterSidebar.h"

#include "common/helpers/SharedHelpers.h"
#include "platform/notifications/NotificationCenter.h"
#include "views/focus/CalendarFilter.h"
#include "views/groups/KRGroup.h"
#include "views/today/TodaySidebar.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <limits>

// ---- tab 0 and the stand-in ----

CalendarFilterSidebarController::CalendarFilterSidebarController(QObject* parent) : QTViewController(parent)
{
    setTitle(localized(QStringLiteral("Calendars")));
    m_tooltip = localized(QStringLiteral("Show Calendars"));
    m_icon = KRGroup::imageNamed(QStringLiteral("Calendar_View"));
}

QWidget* CalendarFilterSidebarController::loadView()
{
    auto* filter = new KRDCalendarFilterController;
    filter->setAccessibleName(title());
    // The calendar window's filter works on events.
    filter->setShowEventFilter(true);
    return filter;
}

// The cast is unchecked: it holds because loadView returns a KRDCalendarFilterController. A change
// to the widget made there must be made here too.
KRDCalendarFilterController* CalendarFilterSidebarController::filter() { return static_cast<KRDCalendarFilterController*>(view()); }

EmptySidebarController::EmptySidebarController(qint64 tag, const QString& title, QObject* parent) : QTViewController(parent), m_tag(tag)
{
    setTitle(title);
}

TodaySidebarTab::TodaySidebarTab(QObject* parent) : QTViewController(parent), m_today(new TodaySidebarViewController(this))
{
    setTitle(localized(QStringLiteral("Today")));
    m_icon = KRGroup::imageNamed(m_today->icon());
}

qint64 TodaySidebarTab::tag() const { return SidebarTag::kToday; }

// The tab has no widget of its own; its page is the view of the wrapped controller, which is a
// child of this tab.
QWidget* TodaySidebarTab::loadView() { return m_today->view(); }

QWidget* EmptySidebarController::loadView()
{
    auto* page = new QWidget;
    page->setAccessibleName(title());
    return page;
}

// Returns a reference, so a caller can put another factory in place. viewDidLoad reads it once per
// container, so a replacement has to be set before that container loads its view. An empty
// factory, or one that returns null, gives a sidebar without this tab.
SidebarFactory& todaySidebarFactory()
{
    static SidebarFactory factory = [] { return new TodaySidebarTab; };
    return factory;
}

// ---- split view ----

namespace {

// The handle only reports the double click through the splitter's signal; the container decides
// what happens, because it must also check for a toggle afterwards.
class DividerHandle : public QSplitterHandle {
public:
    DividerHandle(Qt::Orientation o, SidebarSplitView* parent) : QSplitterHandle(o, parent), m_split(parent) {}

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override
    {
        event->accept();
        emit m_split->dividerDoubleClicked();
    }

private:
    SidebarSplitView* m_split;
};

} // namespace

SidebarSplitView::SidebarSplitView(QWidget* parent) : QSplitter(Qt::Vertical, parent)
{
    setChildrenCollapsible(false);
    setAccessibleName(tr("Sidebar and Mini Months"));
}

QSplitterHandle* SidebarSplitView::createHandle() { return new DividerHandle(orientation(), this); }

// Gives the whole height to the first pane and 0 to the others: sizes {500, 160} become {660, 0}.
// A second double click gives the same sizes again, so this never reopens the pane.
void SidebarSplitView::collapseLastPane()
{
    const QList<int> s = sizes();
    if (s.size() < 2)
        return;
    int total = 0;
    for (int v : s)
        total += v;
    QList<int> next(s.size(), 0);
    next[0] = total;
    setSizes(next);
}

// ---- container ----

SidebarContainerController::SidebarContainerController(QObject* parent) : ParentSidebarViewController(parent) {}

SidebarContainerController::~SidebarContainerController() = default;

QWidget* SidebarContainerController::loadView()
{
    auto* root = new QWidget;
    root->setAccessibleName(tr("Sidebar"));
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_split = new SidebarSplitView(root);
    auto* tabs = new QWidget(m_split);
    auto* tabsLayout = new QVBoxLayout(tabs);
    tabsLayout->setContentsMargins(0, 0, 0, 0);
    tabsLayout->setSpacing(0);
    m_strip = new MiniTabBarView(tabs);
    m_strip->setAccessibleName(tr("Sidebar Tabs"));
    tabsLayout->addWidget(m_strip);
    m_tabView = new TabView(tabs);
    m_tabView->setAccessibleName(tr("Sidebar Pages"));
    tabsLayout->addWidget(m_tabView, 1);
    m_strip->setTabView(m_tabView);

    m_miniMonthPane = new QWidget(m_split);
    m_miniMonthPane->setAccessibleName(tr("Mini Months"));
    new QVBoxLayout(m_miniMonthPane);
    m_miniMonthPane->layout()->setContentsMargins(0, 0, 0, 0);
    // The order of these two calls fixes the indexes: the tab pane is 0 and the mini months are 1.
    // The collapse and stretch settings below, verticalSplitPosition() and miniMonthsAreOpen()
    // depend on it.
    m_split->addWidget(tabs);
    m_split->addWidget(m_miniMonthPane);
    // Only the mini-month pane collapses; a window resize goes to the tab pane.
    m_split->setCollapsible(0, false);
    m_split->setCollapsible(1, true);
    m_split->setStretchFactor(0, 1);
    m_split->setStretchFactor(1, 0);
    layout->addWidget(m_split);
    return root;
}

void SidebarContainerController::viewDidLoad()
{
    ParentSidebarViewController::viewDidLoad();
    connect(m_split, &QSplitter::splitterMoved, this, [this](int pos, int) { dividerMoved(pos); });
    connect(m_split, &SidebarSplitView::dividerDoubleClicked, this, [this] {
        // Collapsing sets the sizes from code rather than by a drag, so the toggle check is called
        // here and not left to dividerMoved.
        m_split->collapseLastPane();
        miniMonthsMayHaveToggled();
    });
    // Both widgets are watched: a resize of the splitter may need the tab pane enlarged, while a
    // resize of the pane alone can mean that it opened or closed.
    m_split->installEventFilter(this);
    m_miniMonthPane->installEventFilter(this);

    addSidebar(new CalendarFilterSidebarController);
    if (QTViewController* today = todaySidebarFactory() ? todaySidebarFactory()() : nullptr)
        addSidebar(today);
    setTabSelectionForIndex(0);
    m_miniMonthsWereOpen = miniMonthsAreOpen();
}

TabView* SidebarContainerController::tabView()
{
    // m_tabView is set in loadView, so view() is called before the pointer is read. The three
    // accessors below do the same for their members.
    view();
    return m_tabView;
}

SidebarSplitView* SidebarContainerController::verticalSplitView()
{
    view();
    return m_split;
}

MiniTabBarView* SidebarContainerController::miniTabBarView()
{
    view();
    return m_strip;
}

QWidget* SidebarContainerController::miniMonthPane()
{
    view();
    return m_miniMonthPane;
}

// ---- tabs ----

qint64 SidebarContainerController::tagOf(const QTViewController* controller)
{
    auto* item = dynamic_cast<const MiniTabBarItem*>(controller);
    return item ? item->tag() : KRGroupTag::kNone;
}

TabViewItem* SidebarContainerController::addSidebar(QTViewController* controller)
{
    // The tab strip selects each tab it gains; an added tab leaves the selection where it was.
    TabViewItem* selected = tabView()->selectedTabViewItem();
    TabViewItem* item = addSidebarViewController(controller);
    // For the first tab there is no earlier selection, and the strip's own choice stands.
    if (selected)
        tabView()->selectTabViewItem(selected);
    if (item)
        if (auto* tab = dynamic_cast<MiniTabBarItem*>(controller)) {
            item->setToolTip(tab->tooltip());
            if (MiniTabBarButton* button = m_strip->buttonForTabViewItem(item)) {
                button->setAccessibleName(tab->title());
                button->setToolTip(tab->tooltip());
            }
        }
    return item;
}

void SidebarContainerController::removeSidebar(QTViewController* controller)
{
    // The item is looked up by its controller, so a controller without a tab here is left alone
    // and keeps its parent.
    TabViewItem* item = tabViewItemForSidebar(controller);
    if (!item)
        return;
    tabView()->removeTabViewItem(item);
    controller->removeFromParentViewController();
}

TabViewItem* SidebarContainerController::tabViewItemForSidebar(const QTViewController* controller)
{
    for (TabViewItem* item : tabView()->tabViewItems())
        if (item->identifier() == controller)
            return item;
    return nullptr;
}

// With two tabs of the same tag, the first in tab order is returned.
QTViewController* SidebarContainerController::sideBarControllerForTag(qint64 tag)
{
    for (TabViewItem* item : tabView()->tabViewItems())
        if (auto* controller = qobject_cast<QTViewController*>(item->identifier()); controller && tagOf(controller) == tag)
            return controller;
    return nullptr;
}

CalendarFilterSidebarController* SidebarContainerController::filterController()
{
    return qobject_cast<CalendarFilterSidebarController*>(sideBarControllerForTag(SidebarTag::kCalendarFilter));
}

void SidebarContainerController::rememberCurrentTabSelection()
{
    // Without a selected tab the tag remembered earlier is kept.
    if (TabViewItem* selected = tabView()->selectedTabViewItem())
        m_rememberedTag = tagOf(qobject_cast<QTViewController*>(selected->identifier()));
}

int SidebarContainerController::indexForSelectedTab() { return tabView()->indexOfTabViewItem(tabView()->selectedTabViewItem()); }

void SidebarContainerController::setTabSelectionForIndex(int index)
{
    // An index out of range, such as -1 or the number of tabs, leaves the selection unchanged.
    if (index >= 0 && index < tabView()->numberOfTabViewItems())
        tabView()->selectTabViewItemAtIndex(index);
}

void SidebarContainerController::setTabSelectionForTag(qint64 tag)
{
    if (QTViewController* controller = sideBarControllerForTag(tag))
        tabView()->selectTabViewItem(tabViewItemForSidebar(controller));
}

// ---- state ----

QVariantMap SidebarContainerController::expandedAndSelectionArrayForSidebars()
{
    QVariantMap state;
    for (TabViewItem* item : tabView()->tabViewItems()) {
        auto* controller = qobject_cast<QTViewController*>(item->identifier());
        auto* outline = dynamic_cast<SideBarOutlineViewProtocol*>(controller);
        if (!outline)
            continue;
        // Has to come before the two lists are read, so that they reflect the outline's present
        // state.
        outline->saveSelectionAndExpansion();
        state.insert(QString::number(tagOf(controller)),
                     QVariantMap{{QStringLiteral("expanded"), outline->expandedObjectsArray().value_or(QVariantList())},
                                 {QStringLiteral("selected"), outline->selectedObjectsArray().value_or(QVariantList())}});
    }
    return state;
}

void SidebarContainerController::setExpandedAndSelectionArrayForSidebarsWithDictionary(const QVariantMap& state)
{
    for (auto it = state.cbegin(); it != state.cend(); ++it) {
        bool ok = false;
        const qint64 tag = it.key().toLongLong(&ok);
        // A key that isn't a number, or whose tag has no outline tab now, is skipped without
        // touching the other entries.
        auto* outline = ok ? dynamic_cast<SideBarOutlineViewProtocol*>(sideBarControllerForTag(tag)) : nullptr;
        if (!outline || it.value().typeId() != QMetaType::QVariantMap)
            continue;
        // Entries of another kind than a list leave that list as it is.
        const QVariantMap entry = it.value().toMap();
        const QVariant expanded = entry.value(QStringLiteral("expanded")), selected = entry.value(QStringLiteral("selected"));
        if (expanded.typeId() == QMetaType::QVariantList)
            outline->setExpandedObjectsArray(expanded.toList());
        if (selected.typeId() == QMetaType::QVariantList)
            outline->setSelectedObjectsArray(selected.toList());
    }
}

// ---- divider ----

bool SidebarContainerController::miniMonthsAreOpen()
{
    const QList<int> sizes = verticalSplitView()->sizes();
    return sizes.size() > 1 && sizes.last() > 0;
}

// Returns 0 for closed mini months, not the real height of the tab pane. setVerticalSplitPosition
// reads 0 as "collapse", so a position stored from here and set again restores the closed state.
double SidebarContainerController::verticalSplitPosition()
{
    if (!miniMonthsAreOpen())
        return 0;
    return verticalSplitView()->sizes().value(0);
}

double SidebarContainerController::maximumSplitPosition()
{
    SidebarSplitView* split = verticalSplitView();
    // The height both panes share, without the handle. It is kept at 0 or above because std::clamp
    // in setVerticalSplitPosition needs an upper bound no lower than 0.
    return std::max(0, split->height() - split->handleWidth());
}

void SidebarContainerController::setVerticalSplitPosition(double position)
{
    SidebarSplitView* split = verticalSplitView();
    // 0 stands for the largest position there is: the mini months collapse.
    if (position == 0)
        position = std::numeric_limits<float>::max();
    const double m = maximumSplitPosition();
    // With a maximum of 600, position 440 gives {440, 160}, and 0 was turned into a huge value
    // above, which is cut to 600 and gives {600, 0}. The position is not snapped here; callers
    // that want steps snap it first.
    const int top = int(std::clamp(position, 0.0, m));
    split->setSizes({top, int(m) - top});
    miniMonthsMayHaveToggled();
}

// Rounds the mini months' height, m - p, to a whole number of steps and returns the matching
// position. Were kStep 100, m = 1000 and p = 740 would give d = 260, a rest of 60 and so 3 steps:
// 700. A rest of exactly half a step rounds down, so p = 750 gives 800. Half a step or less in all
// gives m, which is a closed pane.
double SidebarContainerController::snappedSplitPosition(double m, double p)
{
    const double d = m - p;
    if (d == 0)
        return p;
    const double rest = std::fmod(d, kStep);
    const double steps = std::trunc(d / kStep) + (rest > kStep / 2 ? 1 : 0);
    return m - kStep * steps;
}

double SidebarContainerController::constrainedSplitPosition(double p)
{
    const double m = maximumSplitPosition();
    const double low = constrainMinCoordinate(0, m), high = constrainMaxCoordinate(m);
    // std::clamp is undefined when the lower bound exceeds the upper one, which a low window can
    // cause; the position then goes to the snapping unclamped.
    if (low <= high)
        p = std::clamp(p, low, high);
    return snappedSplitPosition(m, p);
}

void SidebarContainerController::dividerMoved(int position)
{
    if (m_snapping)
        return;
    // A pane dragged shut is left shut; only an open one is snapped.
    if (miniMonthsAreOpen()) {
        const double snapped = constrainedSplitPosition(position);
        if (int(snapped) != position) {
            // The flag is up while setSizes runs, so that a nested call to this method returns at
            // once and eventFilter doesn't start windowResized.
            m_snapping = true;
            const int m = int(maximumSplitPosition());
            m_split->setSizes({int(snapped), m - int(snapped)});
            m_snapping = false;
        }
    }
    miniMonthsMayHaveToggled();
}

void SidebarContainerController::miniMonthsMayHaveToggled()
{
    const bool open = miniMonthsAreOpen();
    if (!m_laidOut) {
        // The panes have no sizes before the first layout: the state then is the first state.
        if (m_split->height() > 0) {
            // Set before setSizes, because the resize it causes can come back here through
            // eventFilter and must not run this first-layout branch again.
            m_laidOut = true;
            // The mini months start open, one step high, when there is room for them.
            const double m = maximumSplitPosition();
            // Two steps are the least room: one for the mini months and at least one for the tabs.
            // With five steps the tabs get four; with less than two the pane stays closed.
            if (!open && m >= 2 * kStep)
                m_split->setSizes({int(m - kStep), int(kStep)});
            // Read again instead of using open, which was taken before setSizes may have opened
            // the pane.
            m_miniMonthsWereOpen = miniMonthsAreOpen();
        }
        return;
    }
    // Resizes and drags call this many times; the stored state lets a notice out only when open
    // and closed really change places.
    if (open == m_miniMonthsWereOpen)
        return;
    m_miniMonthsWereOpen = open;
    platform::NotificationCenter::defaultCenter().post(KRDSidebarMiniMonthsDidToggle, this);
}

void SidebarContainerController::windowResized()
{
    // The mini months keep their height; when the tab pane gets too small for its tab strip it
    // gets one more step.
    const double position = verticalSplitPosition();
    // A position of 0 means closed mini months, where the tabs already have all the height. With a
    // strip 30 high, a tab pane of 40 or less is enlarged. The step is added before snapping, and
    // setVerticalSplitPosition cuts a result beyond the maximum.
    if (position > 0 && m_strip->height() + 10 >= position)
        setVerticalSplitPosition(snappedSplitPosition(maximumSplitPosition(), position + kStep));
}

bool SidebarContainerController::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize) {
        // The tab pane is corrected first, so the toggle check below sees the final sizes. Resizes
        // made by the snapping itself are not corrected.
        if (watched == m_split && !m_snapping)
            windowResized();
        miniMonthsMayHaveToggled();
    }
    // The event is passed on to the base class in every case; the filter only looks at it and
    // doesn't consume it.
    return ParentSidebarViewController::eventFilter(watched, event);
}

// Posted by miniMonthsMayHaveToggled with the container as the second argument. It carries no
// state, so a receiver has to ask miniMonthsAreOpen().
const QString KRDSidebarMiniMonthsDidToggle KR_CONSTANT_LEVEL(0) = QStringLiteral("KRDSidebarMiniMonthsDidToggle");
