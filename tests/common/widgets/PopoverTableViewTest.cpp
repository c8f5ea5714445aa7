/*
 * Drives a pop-up menu of tagged rows through a real window and reads the outcome back from its
 * cells, its signals and its popover pointer. The fixture loads three rows and preselects tag 5;
 * each test then opens the menu against the anchor button. Choosing a row, pressing Escape and
 * calling dismiss() each lead to one didClose, but only the choice also emits
 * didSelectItemWithTag. The table outlives the popover: tableView() is still read after popover()
 * has become null.
 */
#include "common/widgets/PopoverTableView.h"

#include "TestImages.h"

#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

namespace {

struct Menu : ::testing::Test {
    QWidget window;
    QPushButton* anchor = new QPushButton(QStringLiteral("Priority"), &window);
    // Declared after the window, so it is destroyed first, while the anchor button it was shown
    // against still exists.
    KRDPopoverTableView menu;

    void SetUp() override
    {
        window.resize(300, 400);
        anchor->setGeometry(10, 10, 80, 24);
        window.show();
        menu.setMenuItems({PopoverTableViewItem::itemWithTitle(QStringLiteral("High"), 1),
                           PopoverTableViewItem::itemWithTitle(QStringLiteral("Medium"), 5),
                           PopoverTableViewItem::itemWithTitle(QStringLiteral("Low"), 9)});
        menu.setCheckmarkString(QStringLiteral("✓"));
        menu.setSelectedTag(5);
    }
    void open() { menu.showRelativeToRect(anchor->rect(), anchor, Qt::BottomEdge); }
    void clickRow(int row)
    {
        // visualRect() answers in viewport coordinates, so the click must go to the viewport and
        // not to the table itself.
        QTableWidget* t = menu.tableView();
        QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, t->visualRect(t->model()->index(row, 0)).center());
    }
    QStringList marks()
    {
        QStringList out;
        for (int r = 0; r < menu.tableView()->rowCount(); ++r)
            out << menu.cellViewAtRow(r)->checkmarkString();
        return out;
    }
};

} // namespace

TEST_F(Menu, OpensOnceBelowItsAnchorWithTheCheckMark)
{
    open();
    KRPopover* first = menu.popover();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->size(), QSize(177, 314));
    EXPECT_EQ(first->behavior(), KRPopover::Behavior::Semitransient);
    open();
    EXPECT_EQ(menu.popover(), first);
    // Tag 5 belongs to row 1, hence the mark in the middle. An empty and a null QString compare
    // equal, so this does not tell them apart.
    EXPECT_EQ(marks(), (QStringList{"", "✓", ""}));
    EXPECT_EQ(menu.cellViewAtRow(2)->title(), QStringLiteral("Low"));
    EXPECT_GE(first->y(), anchor->mapToGlobal(QPoint(0, anchor->height())).y());

    const QImage img = testimages::renderAndSave(first, QStringLiteral("popover_table_menu"));
    EXPECT_EQ(img.size(), QSize(177, 314));
    // The lower part below the three rows is the popover's light background.
    EXPECT_TRUE(testimages::near(QColor(img.pixel(88, 300)), QColor(250, 250, 250), 12));
}

TEST_F(Menu, ChoosingARowReportsItsTagAndCloses)
{
    QSignalSpy chosen(&menu, &KRDPopoverTableView::didSelectItemWithTag);
    QSignalSpy closed(&menu, &KRDPopoverTableView::didClose);
    open();
    clickRow(2);
    ASSERT_EQ(chosen.count(), 1);
    // The signal carries the row's tag and not its index: row 2 is "Low", whose tag is 9.
    EXPECT_EQ(chosen.first().first().toLongLong(), 9);
    EXPECT_EQ(menu.selectedTag(), 9);
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(menu.popover(), nullptr);
    EXPECT_TRUE(menu.tableView()->selectedRanges().isEmpty());

    // The marked row chosen again is still reported.
    open();
    EXPECT_EQ(marks(), (QStringList{"", "", "✓"}));
    clickRow(2);
    EXPECT_EQ(chosen.count(), 2);
    EXPECT_EQ(closed.count(), 2);
}

TEST_F(Menu, EscapeClosesWithoutAChoice)
{
    QSignalSpy chosen(&menu, &KRDPopoverTableView::didSelectItemWithTag);
    QSignalSpy closed(&menu, &KRDPopoverTableView::didClose);
    open();
    QTest::keyClick(menu.popover(), Qt::Key_Escape);
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(chosen.count(), 0);
    // A new popover on the next opening.
    open();
    EXPECT_NE(menu.popover(), nullptr);
    menu.dismiss();
    EXPECT_EQ(closed.count(), 2);
}

TEST_F(Menu, CheckMarkMovesOnlyWhenTheTagChanges)
{
    open();
    // The wrong mark acts as a probe: a refresh would overwrite "x" with the check mark, so its
    // survival shows that none ran.
    menu.cellViewAtRow(1)->setCheckmarkString(QStringLiteral("x")); // a stale mark on screen
    menu.setSelectedTag(5);                                         // same value: no refresh
    EXPECT_EQ(marks(), (QStringList{"", "x", ""}));
    menu.setSelectedTag(1);
    EXPECT_EQ(marks(), (QStringList{"✓", "", ""}));
    menu.dismiss();

    KRDPopoverTableView unmarked;
    // Neither a mark nor a selected tag was set here, so the row with tag 0 must stay unmarked.
    unmarked.setMenuItems({PopoverTableViewItem::itemWithTitle(QStringLiteral("A"), 0)});
    unmarked.showRelativeToRect(anchor->rect(), anchor, Qt::BottomEdge);
    EXPECT_EQ(unmarked.cellViewAtRow(0)->checkmarkString(), QString());
}
