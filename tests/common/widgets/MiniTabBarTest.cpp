/*
 * Checks that the buttons of the small tab bar mirror a tab view: one button for each tab, in the
 * same order, with the checked state following the selection whichever side changes it. The
 * fixture links a MiniTabBarView to a TabView while it is still empty, and the tests then add,
 * remove, select or click. Each tab carries a Sidebar as its identifier, which supplies the
 * button's image. The last test needs no fixture and draws one button cell into an image.
 */
#include "common/widgets/EventIconView.h"
#include "common/widgets/MiniTabBar.h"

#include "TestImages.h"

#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

class Sidebar : public QObject, public MiniTabBarItem {
public:
    Sidebar(QString title, QImage icon, qint64 tag) : m_title(std::move(title)), m_icon(std::move(icon)), m_tag(tag) {}
    QString title() const override { return m_title; }
    QImage icon() const override { return m_icon; }
    QString tooltip() const override { return m_title; }
    qint64 tag() const override { return m_tag; }

private:
    QString m_title;
    QImage m_icon;
    qint64 m_tag;
};

struct Bar : ::testing::Test {
    QWidget window;
    // Created without a parent; adding them to the window's layout hands both widgets to the
    // window, which deletes them.
    MiniTabBarView* bar = new MiniTabBarView;
    TabView* tabs = new TabView;
    Sidebar calendars{QStringLiteral("Calendars"), EventIconTable::shared().stateIcons[1], 1};
    Sidebar tags{QStringLiteral("Tags"), EventIconTable::shared().stateIcons[0], 2};
    // The null image covers the case of a tab with nothing to draw on its button.
    Sidebar plain{QStringLiteral("Plain"), QImage(), 3};

    void SetUp() override
    {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(bar);
        layout->addWidget(tabs);
        bar->setFixedHeight(22);
        window.resize(120, 80);
        bar->setTabView(tabs);
    }
    // Each added tab becomes the selected one, so a test that needs another tab selected must
    // choose it after its last add().
    TabViewItem* add(Sidebar& s)
    {
        auto* item = new TabViewItem(&s);
        item->setView(new QWidget);
        tabs->addTabViewItem(item);
        return item;
    }
    // Lists the checked states in button order, so one comparison covers both the order and the
    // rule that a single button is on.
    QList<bool> states() const
    {
        QList<bool> out;
        for (auto* b : bar->allButtons())
            out.append(b->isChecked());
        return out;
    }
};

} // namespace

TEST_F(Bar, TabsAddedOneAfterAnotherGetButtonsInOrderAndTheLastIsSelected)
{
    // Without tabs there is no selection: the index is kNotFound and the button is null.
    EXPECT_EQ(bar->viewIndexOfSelectedButton(), MiniTabBarView::kNotFound);
    EXPECT_EQ(bar->selectedButton(), nullptr);
    TabViewItem* a = add(calendars);
    EXPECT_EQ(tabs->selectedTabViewItem(), a);
    TabViewItem* b = add(tags);
    EXPECT_EQ(tabs->selectedTabViewItem(), b);
    TabViewItem* c = add(plain);
    EXPECT_EQ(bar->allTabViewItemsAttachedToButtons(), (QList<TabViewItem*>{a, b, c}));
    EXPECT_EQ(tabs->selectedTabViewItem(), c);
    EXPECT_EQ(states(), (QList<bool>{false, false, true}));
    EXPECT_EQ(bar->viewIndexOfSelectedButton(), 2);
    // A tab whose identifier has no icon gets a button without an image.
    EXPECT_TRUE(bar->buttonForTabViewItem(c)->image().isNull());
    EXPECT_EQ(bar->buttonForTabViewItem(a)->size(), QSize(16, 16));

    window.show();
    const QImage img = testimages::renderAndSave(&window, QStringLiteral("mini_tab_bar"));
    // The two image buttons show their icons somewhere on the bar.
    int inked = 0;
    for (int y = 0; y < 22; ++y)
        for (int x = 0; x < 120; ++x)
            inked += qGray(img.pixel(x, y)) < 128;
    EXPECT_GT(inked, 10);
}

TEST_F(Bar, RemovingATabRemovesExactlyItsButton)
{
    TabViewItem* a = add(calendars);
    TabViewItem* b = add(tags);
    TabViewItem* c = add(plain);
    tabs->selectTabViewItem(a);
    tabs->removeTabViewItem(b);
    // Deferred deletions wait for an event loop, which the test does not run, so they are carried
    // out here before the buttons are counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(bar->allTabViewItemsAttachedToButtons(), (QList<TabViewItem*>{a, c}));
    EXPECT_EQ(states(), (QList<bool>{true, false}));
}

TEST_F(Bar, ClickingSelectsAndClickingTheSelectedButtonDoesNothing)
{
    TabViewItem* a = add(calendars);
    add(tags);
    window.show();
    MiniTabBarButton* first = bar->buttonForTabViewItem(a);
    QSignalSpy actions(first, &QAbstractButton::clicked);
    // Made after both tabs were added, so the selections caused by add() are not counted and the
    // first click accounts for the only one.
    QSignalSpy selections(tabs, &TabView::didSelectTabViewItem);
    QTest::mouseClick(first, Qt::LeftButton);
    EXPECT_EQ(actions.count(), 1);
    EXPECT_EQ(tabs->selectedTabViewItem(), a);
    EXPECT_EQ(states(), (QList<bool>{true, false}));
    // The button is already on, so this click must not even emit clicked; both counts stay at 1.
    QTest::mouseClick(first, Qt::LeftButton);
    EXPECT_EQ(actions.count(), 1);
    EXPECT_EQ(selections.count(), 1);
}

TEST_F(Bar, SelectingInTheTabViewMovesTheButtonState)
{
    TabViewItem* a = add(calendars);
    add(tags);
    // The change starts in the tab view this time, and the bar has to follow it.
    tabs->selectTabViewItemAtIndex(0);
    EXPECT_EQ(states(), (QList<bool>{true, false}));
    EXPECT_EQ(bar->selectedButton(), bar->buttonForTabViewItem(a));
    EXPECT_EQ(bar->buttonForTabViewItem(a)->enclosingTabBarView(), bar);
}

TEST(MiniTabBarButtonCell, GlowsBlueOnlyWhenOn)
{
    QImage dot(10, 10, QImage::Format_ARGB32_Premultiplied);
    dot.fill(Qt::transparent);
    {
        QPainter p(&dot);
        // The black square covers pixels 3 to 6, so (2, 5) lies just outside it, where only a glow
        // can add colour.
        p.fillRect(3, 3, 4, 4, Qt::black);
    }
    auto render = [&](bool on) {
        QImage out(10, 10, QImage::Format_ARGB32_Premultiplied);
        out.fill(Qt::white);
        QPainter p(&out);
        MiniTabBarButtonCell::drawImage(p, dot, QRectF(0, 0, 10, 10), on);
        return out;
    };
    const QImage off = render(false);
    const QImage on = render(true);
    testimages::save(on.scaled(40, 40), QStringLiteral("mini_tab_cell_on"));
    EXPECT_EQ(QColor(off.pixel(2, 5)), QColor(Qt::white));
    // A lead of 50 over red asks for a clear blue tint without fixing the exact strength of the
    // glow.
    EXPECT_GT(qBlue(on.pixel(2, 5)), qRed(on.pixel(2, 5)) + 50);
    // The icon stays pure black, so the glow must lie beneath it.
    EXPECT_EQ(QColor(on.pixel(5, 5)), QColor(Qt::black));
}
