#pragma once
// The sidebar of a calendar window: a tab view of sidebar controllers (by tag: 0 the calendar and
// tag filter, 1 the task filters, 2 today) with its strip of tab buttons, above a pane of mini
// months; a split view between them whose divider snaps so the mini-month pane is always a whole
// number of 250-point steps high. The container selects tabs by tag, hands the selection and
// expansion of its outline sidebars to its owner and takes them back, and posts
// KRDSidebarMiniMonthsDidToggle when the mini-month pane opens or collapses.
//
// The calendar filter and the today sidebar are added when the view loads; the today sidebar comes
// from todaySidebarFactory().
//
// Thread rules: main thread only.
#include "common/widgets/MiniTabBar.h"
#include "common/widgets/ParentSidebarViewController.h"

#include <QPointer>
#include <QSplitter>
#include <QVariantMap>

#include <cmath>
#include <functional>

class KRDCalendarFilterController;

extern const QString KRDSidebarMiniMonthsDidToggle;

namespace SidebarTag {
constexpr qint64 kCalendarFilter = 0;
constexpr qint64 kTaskFilters = 1;
constexpr qint64 kToday = 2;
} // namespace SidebarTag

// Tab 0: the calendar and tag filter as a sidebar controller.
class CalendarFilterSidebarController : public QTViewController, public MiniTabBarItem {
    Q_OBJECT
public:
    explicit CalendarFilterSidebarController(QObject* parent = nullptr);
    QString title() const override { return QTViewController::title(); }
    QImage icon() const override { return m_icon; }
    QString tooltip() const override { return m_tooltip; }
    qint64 tag() const override { return SidebarTag::kCalendarFilter; }
    KRDCalendarFilterController* filter();

protected:
    QWidget* loadView() override;

private:
    QImage m_icon;
    QString m_tooltip;
};

// A sidebar without content, standing in for one not installed yet.
class EmptySidebarController : public QTViewController, public MiniTabBarItem {
    Q_OBJECT
public:
    EmptySidebarController(qint64 tag, const QString& title, QObject* parent = nullptr);
    QString title() const override { return QTViewController::title(); }
    QImage icon() const override { return {}; }
    QString tooltip() const override { return QTViewController::title(); }
    qint64 tag() const override { return m_tag; }

protected:
    QWidget* loadView() override;

private:
    qint64 m_tag;
};

class TodaySidebarViewController;

// Tab 2: the today sidebar under the tab bar's item.
class TodaySidebarTab final : public QTViewController, public MiniTabBarItem {
    Q_OBJECT
public:
    explicit TodaySidebarTab(QObject* parent = nullptr);
    QString title() const override { return QTViewController::title(); }
    QImage icon() const override { return m_icon; }
    QString tooltip() const override { return QTViewController::title(); }
    qint64 tag() const override;
    TodaySidebarViewController* today() const { return m_today; }

protected:
    QWidget* loadView() override;

private:
    TodaySidebarViewController* m_today;
    QImage m_icon;
};

// Makes the today sidebar (tag 2); the default is TodaySidebarTab.
using SidebarFactory = std::function<QTViewController*()>;
SidebarFactory& todaySidebarFactory();

// The divider's split view: only the mini-month pane collapses, by a double click on the divider.
class SidebarSplitView : public QSplitter {
    Q_OBJECT
public:
    explicit SidebarSplitView(QWidget* parent = nullptr);
    void collapseLastPane();

signals:
    void dividerDoubleClicked();

protected:
    QSplitterHandle* createHandle() override;
};

class SidebarContainerController : public ParentSidebarViewController {
    Q_OBJECT
public:
    static constexpr double kStep = 250;

    explicit SidebarContainerController(QObject* parent = nullptr);
    ~SidebarContainerController() override;

    TabView* tabView() override;
    SidebarSplitView* verticalSplitView();
    MiniTabBarView* miniTabBarView();
    // The pane under the divider; the mini months go in it.
    QWidget* miniMonthPane();

    // ---- tabs ----
    TabViewItem* addSidebar(QTViewController* controller);
    void removeSidebar(QTViewController* controller);
    TabViewItem* tabViewItemForSidebar(const QTViewController* controller);
    QTViewController* sideBarControllerForTag(qint64 tag);
    CalendarFilterSidebarController* filterController();
    void rememberCurrentTabSelection();
    void restoreRememberedTabSelection() { setTabSelectionForTag(m_rememberedTag); }
    int indexForSelectedTab();
    void setTabSelectionForIndex(int index);
    void setTabSelectionForTag(qint64 tag);
    static qint64 tagOf(const QTViewController* controller);

    // ---- state of the outline sidebars: {"<tag>": {"expanded": [...], "selected": [...]}} ----
    QVariantMap expandedAndSelectionArrayForSidebars();
    void setExpandedAndSelectionArrayForSidebarsWithDictionary(const QVariantMap& state);

    // ---- the divider ----
    bool miniMonthsAreOpen();
    // 0 when the mini months are collapsed, else the tab pane's height.
    double verticalSplitPosition();
    // 0 collapses the mini months.
    void setVerticalSplitPosition(double position);
    // The divider's largest possible position.
    double maximumSplitPosition();
    // The proposed position p snapped to whole steps below the largest position m.
    static double snappedSplitPosition(double m, double p);
    static double constrainMinCoordinate(double proposedMinimum, double m) { return proposedMinimum + std::fmod(m, kStep); }
    static double constrainMaxCoordinate(double proposedMaximum) { return proposedMaximum - kStep; }
    // What a drag of the divider to p settles on.
    double constrainedSplitPosition(double p);

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void dividerMoved(int position);
    void miniMonthsMayHaveToggled();
    void windowResized();

    TabView* m_tabView = nullptr;
    MiniTabBarView* m_strip = nullptr;
    SidebarSplitView* m_split = nullptr;
    QWidget* m_miniMonthPane = nullptr;
    qint64 m_rememberedTag = 0;
    bool m_miniMonthsWereOpen = true;
    bool m_snapping = false;
    bool m_laidOut = false;
};
