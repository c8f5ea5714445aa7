/*
 * Drives an outline view with hand-made press, move and release events from a pressure-sensitive
 * pad and checks which of them start tracking, emit the force signal or select a row. Tracking
 * begins at the press, stages arrive through pressureChanged, and a release or a drag ends it, so
 * the order of these calls decides the result. The remaining tests check expansion of the top
 * level, enabling of nested controls, focus lookup and centring, partly through geometry worked
 * out by hand.
 */
#include "common/widgets/ViewExtensions.h"

#include "TestImages.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPointingDevice>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

struct Outline : ::testing::Test {
    QStandardItemModel model;
    ForceTouchOutlineView view;
    // The Pressure capability sets presses from this device apart from those of QTest's own mouse,
    // which never start tracking.
    QPointingDevice pad{QStringLiteral("force pad"), 4242, QInputDevice::DeviceType::TouchPad,
                        QPointingDevice::PointerType::Finger,
                        QInputDevice::Capability::Position | QInputDevice::Capability::Pressure, 1, 3};

    void SetUp() override
    {
        for (const char* name : {"Today", "Tomorrow", "Later"}) {
            auto* item = new QStandardItem(QString::fromLatin1(name));
            // The child gives each top-level row something to expand, and it shifts the rows below
            // once its parent is open.
            item->appendRow(new QStandardItem(QStringLiteral("child")));
            model.appendRow(item);
        }
        view.setModel(&model);
        view.resize(200, 150);
        view.show();
    }
    QPoint rowPoint(int row) { return view.visualRect(model.index(row, 0)).center(); }
    // Builds the event by hand because it must name the pad as its source. The buttons argument is
    // what is still held after the event, so a release passes none.
    void send(QEvent::Type type, QPoint at, Qt::MouseButtons buttons)
    {
        QMouseEvent e(type, at, view.viewport()->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier, &pad);
        QApplication::sendEvent(view.viewport(), &e);
    }
};

} // namespace

TEST_F(Outline, ForceClickTellsOnceAndDoesNotSelect)
{
    QSignalSpy force(&view, &ForceTouchOutlineView::beginForceTouchAtRow);
    const QPoint p = rowPoint(1);
    send(QEvent::MouseButtonPress, p, Qt::LeftButton);
    EXPECT_TRUE(view.isTrackingPressure());
    view.pressureChanged(1, p);
    EXPECT_EQ(force.count(), 0);
    view.pressureChanged(2, p);
    // Stage 2 comes twice within one press, yet the signal count must stay at one, and the release
    // that follows must not select the row.
    view.pressureChanged(2, p);
    send(QEvent::MouseButtonRelease, p, Qt::NoButton);
    ASSERT_EQ(force.count(), 1);
    EXPECT_EQ(force.first().first().toInt(), 1);
    EXPECT_FALSE(view.selectionModel()->isSelected(model.index(1, 0)));
    EXPECT_FALSE(view.isTrackingPressure());
}

TEST_F(Outline, PlainPressureClickSelectsAsUsual)
{
    QSignalSpy force(&view, &ForceTouchOutlineView::beginForceTouchAtRow);
    const QPoint p = rowPoint(2);
    send(QEvent::MouseButtonPress, p, Qt::LeftButton);
    view.pressureChanged(1, p);
    send(QEvent::MouseButtonRelease, p, Qt::NoButton);
    EXPECT_EQ(force.count(), 0);
    EXPECT_TRUE(view.selectionModel()->isSelected(model.index(2, 0)));
    // A mouse without pressure never tracks.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, rowPoint(0));
    EXPECT_TRUE(view.selectionModel()->isSelected(model.index(0, 0)));
    const QImage img = testimages::renderAndSave(&view, QStringLiteral("outline_selected"));
    EXPECT_EQ(img.size(), QSize(200, 150));
}

TEST_F(Outline, DragBeforeAForceClickEndsTracking)
{
    QSignalSpy force(&view, &ForceTouchOutlineView::beginForceTouchAtRow);
    send(QEvent::MouseButtonPress, rowPoint(0), Qt::LeftButton);
    // A move of three pixels with the button down is enough to end tracking, so the stage 2
    // reported after it emits nothing.
    send(QEvent::MouseMove, rowPoint(0) + QPoint(0, 3), Qt::LeftButton);
    EXPECT_FALSE(view.isTrackingPressure());
    view.pressureChanged(2, rowPoint(0));
    EXPECT_EQ(force.count(), 0);
    send(QEvent::MouseButtonRelease, rowPoint(0) + QPoint(0, 3), Qt::NoButton);
    // The point lies at the lower edge of the 150 pixel high view, below the three collapsed rows,
    // and no row is told as -1.
    EXPECT_EQ(view.rowAtPoint(QPoint(5, 149)), -1);
}

TEST_F(Outline, ExpandAllTopLevelNodesExpandsOnlyTheTopLevel)
{
    Extras::expandAllTopLevelNodes(&view);
    for (int r = 0; r < 3; ++r)
        EXPECT_TRUE(view.isExpanded(model.index(r, 0)));
    // Rows count the visible children too.
    EXPECT_EQ(view.rowAtPoint(rowPoint(1)), 2);
    // A model without rows must pass through the call unharmed.
    QStandardItemModel empty;
    QTreeView none;
    none.setModel(&empty);
    Extras::expandAllTopLevelNodes(&none);
}

TEST(ViewExtensions, SubviewsEnabledAtAnyDepth)
{
    QWidget root;
    auto* box = new QWidget(&root);
    auto* inner = new QWidget(box);
    auto* check = new QCheckBox(inner);
    auto* field = new QLineEdit(&root);
    DisableSubsAdditions::setSubViewsEnabled(&root, false);
    EXPECT_FALSE(check->isEnabled());
    EXPECT_FALSE(field->isEnabled());
    EXPECT_TRUE(box->isEnabled()); // containers only pass the state on
    DisableSubsAdditions::setSubViewsEnabled(&root, true);
    EXPECT_TRUE(check->isEnabled());
}

TEST(ViewExtensions, CenterPointAndFocus)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* group = new QWidget;
    auto* groupLayout = new QVBoxLayout(group);
    auto* field = new QLineEdit;
    groupLayout->addWidget(field);
    auto* other = new QLineEdit;
    layout->addWidget(group);
    layout->addWidget(other);
    window.show();
    // Keyboard focus goes to a widget only in the active window, so the window is activated before
    // setFocus().
    QApplication::setActiveWindow(&window);
    field->setFocus();
    EXPECT_TRUE(Extras::isFirstResponderOrTheSuperviewOfFirstResponder(field));
    EXPECT_TRUE(Extras::isFirstResponderOrTheSuperviewOfFirstResponder(group));
    EXPECT_FALSE(Extras::isFirstResponderOrTheSuperviewOfFirstResponder(other));
    QWidget elsewhere;
    elsewhere.show();
    // The first window still remembers its focus widget, but the answer must follow the
    // application's focus, which has left it.
    QApplication::setActiveWindow(&elsewhere);
    EXPECT_FALSE(Extras::isFirstResponderOrTheSuperviewOfFirstResponder(field));

    QWidget box;
    box.resize(20, 10);
    Extras::setCenterPoint(&box, QPointF(100, 50));
    // The centre minus half the size gives the corner: 100 - 20 / 2 = 90 and 50 - 10 / 2 = 45.
    EXPECT_EQ(box.geometry(), QRect(90, 45, 20, 10));

    OutlineViewState state;
    state.visibleRect = QRectF(0, 10, 200, 300);
    state.expandedRows = {1, 3};
    EXPECT_EQ(state.expandedRows.size(), 2);
}
