/*
 * Checks small widgets one at a time: how a toolbar item enables its button, how custom buttons
 * treat clicks and paint themselves, how a text field measures and grows, when a placeholder
 * shows, and how a split controller takes over a tab. Painting is checked by rendering a widget to
 * an image and sampling pixels. Tests that depend on focus show and activate their window first.
 * The tests build their own widgets, but the growing field's minimum height belongs to the class
 * and so outlasts the object that set it.
 */
#include "common/widgets/ParentSidebarViewController.h"
#include "common/widgets/SmallControls.h"
#include "common/widgets/SplitViewController.h"
#include "common/widgets/Toolbar.h"

#include "TestImages.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

class Actions : public QObject {
    Q_OBJECT
public slots:
    // Found by its signature string through the meta-object, so it has to stay a slot with exactly
    // this name and no arguments.
    void newEvent() { ++calls; }

public:
    int calls = 0;
};

// An empty optional stands for a delegate that has no opinion, which is different from one that
// answers false.
class Answers : public ToolbarDelegate {
public:
    std::optional<bool> toolbarAnswer;
    std::optional<bool> interfaceAnswer;
    std::optional<bool> validateToolbarItem(ToolbarItem*) override { return toolbarAnswer; }
    std::optional<bool> validateUserInterfaceItem(ToolbarItem*) override { return interfaceAnswer; }
};

// A focusable field that answers the action itself.
class ActionField : public QLineEdit {
    Q_OBJECT
public slots:
    // The body is empty because validation only looks for the slot's existence on the focused
    // widget.
    void newEvent() {}
};

} // namespace

TEST(ToolbarButtonItem, DelegateAnswersWinInOrder)
{
    KRToolbar bar;
    Answers delegate;
    bar.setDelegate(&delegate);
    QPushButton button(QStringLiteral("New"));
    auto* item = new ToolbarButtonItem(QStringLiteral("new"));
    item->setToolbarButton(&button);
    bar.addItem(item);
    // The interface answer is still empty here, so this false alone disables the button.
    delegate.toolbarAnswer = false;
    item->validate();
    EXPECT_FALSE(button.isEnabled());
    delegate.interfaceAnswer = true; // both implemented: the interface-item answer wins
    item->validate();
    EXPECT_TRUE(button.isEnabled());
    delegate.toolbarAnswer.reset();
    delegate.interfaceAnswer.reset();
    // Disabled by hand first, so that the enabled state checked below can only come from
    // validate().
    button.setEnabled(false);
    item->validate(); // a delegate that says nothing enables
    EXPECT_TRUE(button.isEnabled());
}

TEST(ToolbarButtonItem, WithoutDelegateTheTargetOrTheFocusedWidgetDecides)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    KRToolbar* bar = new KRToolbar;
    layout->addWidget(bar);
    auto* plainField = new QLineEdit;
    auto* actionField = new ActionField;
    layout->addWidget(plainField);
    layout->addWidget(actionField);
    auto* button = new QPushButton(QStringLiteral("New"));
    auto* item = new ToolbarButtonItem(QStringLiteral("new"));
    item->setToolbarButton(button);
    bar->addItem(item);
    window.show();
    // Keyboard focus takes effect only in the active window, and the nil-target checks below
    // depend on which field has it.
    QApplication::setActiveWindow(&window);

    Actions target;
    setButtonAction(button, &target, "newEvent()");
    item->validate();
    EXPECT_TRUE(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(target.calls, 1);
    // The target is still there but has no such slot, which is enough to disable the button.
    setButtonAction(button, &target, "missing()");
    item->validate();
    EXPECT_FALSE(button->isEnabled());

    // With no target the item asks the focused widget instead: the plain line edit has no
    // newEvent() slot and disables the button, while the ActionField has one and enables it.
    setButtonAction(button, nullptr, "newEvent()");
    plainField->setFocus();
    item->validate();
    EXPECT_FALSE(button->isEnabled());
    actionField->setFocus();
    item->validate();
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(Halvard::indexForToolbarItemIdentifier(bar, QStringLiteral("new")), 0);
    EXPECT_EQ(Halvard::indexForToolbarItemIdentifier(bar, QStringLiteral("other")), -1);
}

TEST(ToolbarButtonItem, IndexOfARepeatedIdentifierIsTheFirst)
{
    KRToolbar bar;
    bar.addItem(new ToolbarItem(QStringLiteral("a")));
    bar.addItem(new ToolbarItem(QStringLiteral("b")));
    bar.addItem(new ToolbarItem(QStringLiteral("b")));
    // The identifiers are a, b, b, so the search stops at index 1 and never reports 2.
    EXPECT_EQ(Halvard::indexForToolbarItemIdentifier(&bar, QStringLiteral("b")), 1);
}

TEST(SmallControls, ControlClickIsIgnoredWhole)
{
    NSButtonWithRightClick button(QStringLiteral("Calendar"));
    button.resize(80, 24);
    button.show();
    QSignalSpy clicks(&button, &QAbstractButton::clicked);
    QSignalSpy presses(&button, &QAbstractButton::pressed);
    QTest::mouseClick(&button, Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(clicks.count(), 0);
    // Checking pressed as well shows that the press itself is swallowed, not merely the click that
    // would follow the release.
    EXPECT_EQ(presses.count(), 0);
    // A plain click gets through, so the zero counts above come from the Control modifier and not
    // from events failing to arrive.
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 1);
    const QImage img = testimages::renderAndSave(&button, QStringLiteral("right_click_button"));
    int dark = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            dark += qGray(img.pixel(x, y)) < 100;
    EXPECT_GT(dark, 10); // the title shows
}

TEST(SmallControls, ColoredButtonFillsItsBezelAndDrawsTwoLines)
{
    KRColoredButtonCell button(QStringLiteral("Go"));
    button.resize(60, 24);
    button.setCustomColor(QColor(0, 120, 0));
    button.setDrawUIKitBezel(true);
    button.setDrawLineColor(QColor(255, 0, 0));
    const QImage img = testimages::renderAndSave(&button, QStringLiteral("colored_button"));
    // The button is 60 by 24, so row 12 lies in the fill while rows 0 and 23 are its first and
    // last, where the two lines are drawn.
    EXPECT_EQ(QColor(img.pixel(5, 12)), QColor(0, 120, 0));
    EXPECT_EQ(QColor(img.pixel(5, 0)), QColor(255, 0, 0));
    EXPECT_EQ(QColor(img.pixel(5, 23)), QColor(255, 0, 0));
    // Pressed, the custom colour is ignored.
    button.setDown(true);
    const QImage down = testimages::render(&button);
    EXPECT_NE(QColor(down.pixel(5, 12)), QColor(0, 120, 0));
}

TEST(SmallControls, SpacerHasNoSize)
{
    ALSpacer spacer;
    EXPECT_EQ(spacer.intrinsicContentSize(), QSize(0, 0));
    // Qt layouts read sizeHint(), so it has to agree with the intrinsic size for the spacer to
    // claim no room.
    EXPECT_EQ(spacer.sizeHint(), QSize(0, 0));
}

TEST(TextGrowth, IntrinsicSizeMeasuresThePlaceholderWhenEmpty)
{
    QWidget holder;
    auto* layout = new QVBoxLayout(&holder);
    auto* field = new TSTTextGrowth;
    layout->addWidget(field);
    field->resize(120, 20);
    // Being placed in a layout is what puts the field in this mode; the hand-placed field in the
    // next test reports false.
    EXPECT_TRUE(field->usingAutoLayout());
    field->setPlaceholderText(QStringLiteral("Title"));
    const QSize placeholder = field->intrinsicContentSize();
    field->setPlaceholderText(QStringLiteral("A much longer placeholder text"));
    // The size is invalidated before it is measured again, so this does not show that a new
    // placeholder alone refreshes it.
    field->invalidateIntrinsicContentSize();
    EXPECT_GT(field->intrinsicContentSize().width(), placeholder.width());
    // Wrapping text grows the height.
    field->setObjectValue(QStringLiteral("one two three four five six seven eight nine ten eleven twelve"));
    EXPECT_GT(field->intrinsicContentSize().height(), placeholder.height());
}

TEST(TextGrowth, HandPlacedFieldGrowsAndTellsFirst)
{
    QWidget holder;
    holder.resize(200, 200);
    TSTTextGrowth loaded(&holder);
    loaded.resize(120, 30);
    loaded.awakeFromNib(); // the class-wide minimum height is now 30
    EXPECT_EQ(TSTTextGrowth::minimumHeight(), 30);

    // Created after the class-wide minimum became 30, which its initial sizing then relies on.
    TSTTextGrowth field(&holder);
    field.setGeometry(10, 40, 120, 30);
    EXPECT_FALSE(field.usingAutoLayout());
    QSignalSpy heights(&field, &TSTTextGrowth::willChangeHeight);
    field.performInitialSizing();
    EXPECT_EQ(field.height(), 30); // the placeholder is never measured; the minimum holds
    holder.show();
    QApplication::setActiveWindow(&holder);
    field.setFocus();
    QTest::keyClicks(&field, QStringLiteral("a long title that surely needs more than one line at this width"));
    ASSERT_GE(heights.count(), 1);
    EXPECT_GT(field.height(), 30);
    // Argument 1 of the signal is the announced height; the last announcement must match the
    // height the field ended up with.
    EXPECT_EQ(heights.last().at(1).toDouble(), field.height());
    // Growth extends the field downwards and leaves its top left corner in place.
    EXPECT_EQ(field.geometry().topLeft(), QPoint(10, 40));
    // Small changes stay within the slack.
    const int before = field.height();
    QTest::keyClick(&field, Qt::Key_Backspace);
    EXPECT_EQ(field.height(), before);
    const QImage img = testimages::renderAndSave(&field, QStringLiteral("text_growth_field"));
    EXPECT_EQ(img.size(), QSize(120, before));
    // Counts pixel rows holding at least one dark pixel; the inner loop stops at the first one, so
    // a row counts once however much text crosses it.
    int inkedRows = 0;
    for (int y = 0; y < img.height(); ++y) {
        bool ink = false;
        for (int x = 0; x < img.width() && !ink; ++x)
            ink = qGray(img.pixel(x, y)) < 128;
        inkedRows += ink;
    }
    EXPECT_GT(inkedRows, 15); // more than one line of text
}

TEST(TextViewWithPlaceholder, ShowsThePlaceholderOnlyWhileEmptyAndUnfocused)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* notes = new KRDTextViewWithPlaceholder;
    auto* other = new QLineEdit;
    layout->addWidget(notes);
    layout->addWidget(other);
    window.resize(200, 120);
    notes->setCustomPlaceholder(QStringLiteral("Notes"));
    window.show();
    QApplication::setActiveWindow(&window);
    other->setFocus();
    EXPECT_TRUE(notes->isShowingPlaceholder());
    QImage img = testimages::renderAndSave(notes, QStringLiteral("text_view_placeholder"));
    // Searches the top left 60 by 20 pixels for the placeholder's light grey and stops at the
    // first match. Pure white is excluded so that the background cannot pass for text.
    bool grey = false;
    for (int y = 0; y < 20 && !grey; ++y)
        for (int x = 0; x < 60 && !grey; ++x)
            grey = testimages::near(QColor(img.pixel(x, y)), QColor(Qt::lightGray), 40) &&
                   QColor(img.pixel(x, y)) != QColor(Qt::white);
    EXPECT_TRUE(grey);
    notes->setFocus();
    EXPECT_FALSE(notes->isShowingPlaceholder());
    // Focus moves away again, so that the text alone is what keeps the placeholder hidden.
    other->setFocus();
    notes->setPlainText(QStringLiteral("Agenda"));
    EXPECT_FALSE(notes->isShowingPlaceholder());
}

TEST(TabViewItem, SplitControllerBecomesTheTabContent)
{
    TabView tabs;
    auto* item = new KRTabViewItem;
    QWidget* old = new QWidget;
    old->setGeometry(3, 4, 150, 90);
    item->setView(old);
    tabs.addTabViewItem(item);
    auto* split = new KRDSplitViewController;
    item->setSplitViewController(split);
    EXPECT_EQ(item->splitViewController(), split);
    EXPECT_EQ(item->view(), split->view());
    // The split view takes over the geometry of the view it replaces, so the tab's content does
    // not jump.
    EXPECT_EQ(split->view()->geometry(), QRect(3, 4, 150, 90));
    ParentSidebarViewController sidebar;
    item->setParentTabbedSidebar(&sidebar);
    EXPECT_EQ(item->parentTabbedSidebar(), &sidebar);
    delete old;
}

#include "SmallControlsTest.moc"
