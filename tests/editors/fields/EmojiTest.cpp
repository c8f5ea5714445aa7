/*
 * Checks the emoji keyboard and the icon chooser built on it, from the stored list of recent emoji
 * up to clicks in a real popover. The first tests drive the static list functions and the page
 * geometry directly; the later ones show a keyboard or chooser and process events before looking
 * at it. Recents live in the shared group defaults, so a pick made through the chooser can be read
 * back through KREmojiKeyboardView. Each page carries one button more than its emoji, the delete
 * button, which is last in the button list.
 */
#include "editors/fields/IconChooserController.h"
#include "editors/fields/KREmojiKeyboardView.h"

#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "common/widgets/Popover.h"

#include "support/Screenshots.h"

#include <QApplication>
#include <QColorDialog>
#include <QScrollArea>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

KRSharedUserDefaultsController& settings() { return KRDefaultKeys::sharedGroupDefaults(); }

// Gives "0" to "n-1", so an entry's text tells its original position when a test checks which ones
// were cut.
QStringList numbered(int n)
{
    QStringList out;
    for (int i = 0; i < n; ++i)
        out << QString::number(i);
    return out;
}

// The recents key outlives a single test, so it is removed on both sides: before, so that
// leftovers cannot change the counts, and after, so that nothing is left for the next user of the
// defaults.
class EmojiTest : public ::testing::Test {
protected:
    void SetUp() override { settings().removeObjectForKey(RecentUsedEmojiCharactersKey); }
    void TearDown() override { settings().removeObjectForKey(RecentUsedEmojiCharactersKey); }
};

} // namespace

TEST_F(EmojiTest, RecentListNewestFirstNeverTwiceAtMostFifty)
{
    for (const char* e : {"🍎", "🍐", "🍊", "🍋"})
        KREmojiKeyboardView::setInRecentsEmoji(QString::fromUtf8(e));
    KREmojiKeyboardView::setInRecentsEmoji(QStringLiteral("🍐")); // third: moves to the front
    EXPECT_EQ(KREmojiKeyboardView::recentEmojis(), (QStringList{"🍐", "🍋", "🍊", "🍎"}));

    KREmojiKeyboardView::setRecentEmojis(numbered(50));
    // The list is already full: "new" takes the front, "0" to "48" move down one place and "49"
    // drops off the end.
    KREmojiKeyboardView::setInRecentsEmoji(QStringLiteral("new"));
    const QStringList recent = KREmojiKeyboardView::recentEmojis();
    EXPECT_EQ(recent.size(), 50);
    EXPECT_EQ(recent.first(), QStringLiteral("new"));
    EXPECT_EQ(recent.last(), QStringLiteral("48"));
    // The stored value is checked as well, since a limit applied just when reading would still let
    // it grow.
    EXPECT_EQ(settings().objectForKey(RecentUsedEmojiCharactersKey).toList().size(), 50);
}

TEST_F(EmojiTest, StoredRecentListsOfAnyShapeReadSafely)
{
    struct Case {
        QVariant stored;
        QStringList read;
    };
    QVariantList thousands;
    for (int i = 0; i < 5000; ++i)
        thousands << QString::number(i);
    // A value that is no list reads as empty. In a list, non-strings, repeats and empty strings
    // are skipped and the order of the rest is kept; an overlong list gives its first 50 entries.
    const Case cases[] = {
        {QStringLiteral("😀"), {}},
        {42, {}},
        {QVariantList{QStringLiteral("😀"), 7, QVariantMap{}, QStringLiteral("😀"), QString(), QStringLiteral("🎉")}, {"😀", "🎉"}},
        {thousands, numbered(50)},
    };
    for (const Case& c : cases) {
        settings().setObject(c.stored, RecentUsedEmojiCharactersKey);
        EXPECT_EQ(KREmojiKeyboardView::recentEmojis(), c.read);
    }
}

TEST_F(EmojiTest, GridGeometry)
{
    // With 7 columns each gets 329 / 7 = 47 pixels, a 45-pixel button and 2 of spacing.
    EXPECT_EQ(KREmojiKeyboardView::numberOfColumnsForFrameSize({329, 100}), 7);
    EXPECT_EQ(KREmojiKeyboardView::numberOfColumnsForFrameSize({30, 100}), 1); // never none

    struct Case {
        int emoji;
        int rows;
    };
    // The rows follow count / 7 + 1. With 14 emoji two rows are full and delete needs a third; 13
    // leave the last cell of row two for it; with none it still needs one row.
    for (const Case& c : {Case{14, 3}, Case{13, 2}, Case{0, 1}}) {
        KREmojiPageView page(QRect(0, 0, 329, c.rows * 37), {45, 37}, c.rows, 7);
        page.setButtonTexts(numbered(c.emoji));
        ASSERT_EQ(page.buttons().size(), c.emoji + 1);
        QList<int> xs;
        for (int column = 0; column < 7; ++column)
            xs << int(page.XMarginForButtonInColumn(column));
        // Starts at 1 and steps by 47; the last button ends at 283 + 45 = 328, which leaves one
        // pixel on the right as on the left.
        EXPECT_EQ(xs, (QList<int>{1, 48, 95, 142, 189, 236, 283}));
        const QToolButton* back = page.buttons().last();
        EXPECT_EQ(KREmojiPageView::tagOf(back), KREmojiPageView::kBackSpaceTag);
        // Delete sits in the bottom right cell even when the cells before it are empty, as with 14
        // emoji, where it is alone in its row.
        EXPECT_EQ(back->geometry(), QRect(283, (c.rows - 1) * 37, 45, 37)) << c.emoji;
        // With no emoji the first button is the delete button itself, which is not at the left
        // edge.
        if (c.emoji > 0)
            EXPECT_EQ(page.buttons().first()->geometry(), QRect(1, 0, 45, 37));
    }
}

TEST_F(EmojiTest, CategoriesAndTheirPages)
{
    EXPECT_EQ(KREmojiKeyboardView::categoryNames(), (QStringList{"Recent", "People", "Objects", "Nature", "Places", "Symbols", "Flags"}));
    // Recent is skipped because its content comes from use and may be empty.
    for (const QString& name : KREmojiKeyboardView::categoryNames().mid(1))
        EXPECT_GT(KREmojiKeyboardView::emojis().value(name).toStringList().size(), 20) << name.toStdString();

    KREmojiKeyboardView keyboard;
    keyboard.resize(KREmojiKeyboardView::kPreferredSize);
    keyboard.show();
    QApplication::processEvents();
    EXPECT_EQ(keyboard.category(), QStringLiteral("Recent"));
    ASSERT_TRUE(keyboard.pageView());
    EXPECT_EQ(keyboard.pageView()->buttons().size(), 1); // only the delete button
    EXPECT_EQ(keyboard.segment(0)->objectName(), QStringLiteral("recent_s"));

    keyboard.categoryChangedViaSegmentsBar(1);
    EXPECT_EQ(keyboard.category(), QStringLiteral("People"));
    // The object name carries the selection state: the ending changes from _s to _n when another
    // segment is chosen.
    EXPECT_EQ(keyboard.segment(0)->objectName(), QStringLiteral("recent_n"));
    EXPECT_EQ(keyboard.segment(1)->objectName(), QStringLiteral("face_s"));
    const int count = int(keyboard.emojiListForCategory(QStringLiteral("People")).size());
    EXPECT_EQ(keyboard.pageView()->buttons().size(), count + 1);
    // Integer division plus one keeps a cell for delete even when the emoji fill their rows
    // exactly.
    EXPECT_EQ(keyboard.pageView()->rows(), count / keyboard.pageView()->columns() + 1);
    kr::test::grabAndSave(&keyboard, QStringLiteral("emoji-grid"));
    EXPECT_TRUE(keyboard.emojiListForCategory(QStringLiteral("Unknown")).isEmpty());
}

TEST_F(EmojiTest, IconChooserPicksDeletesAndColours)
{
    QWidget window;
    IconChooserController chooser(&window);
    window.resize(300, 60);
    window.show();
    QApplication::processEvents();
    EXPECT_EQ(chooser.iconFontSize(), 12);

    chooser.openIconPicker();
    KRPopover* picker = chooser.emojiPickerPopover();
    ASSERT_TRUE(picker);
    chooser.openIconPicker();
    EXPECT_EQ(chooser.emojiPickerPopover(), picker); // one at a time
    auto* keyboard = picker->findChild<KREmojiKeyboardView*>();
    ASSERT_TRUE(keyboard);
    // Segment 3 is Nature. Recent is still empty here, so its first button would be delete.
    keyboard->categoryChangedViaSegmentsBar(3);
    QToolButton* first = keyboard->pageView()->buttons().first();
    // The text is copied before the click, because the click closes the picker the button belongs
    // to.
    const QString emoji = first->text();
    first->click();
    EXPECT_EQ(chooser.icon(), emoji);
    EXPECT_EQ(chooser.iconFontSize(), 16);
    EXPECT_EQ(KREmojiKeyboardView::recentEmojis(), QStringList{emoji});
    QApplication::processEvents();
    EXPECT_EQ(chooser.emojiPickerPopover(), nullptr); // closed

    // A fresh picker; delete clears the icon and keeps it open.
    chooser.openIconPicker();
    ASSERT_TRUE(chooser.emojiPickerPopover());
    // The last button is delete, whichever category the new picker opens with.
    chooser.emojiPickerPopover()->findChild<KREmojiKeyboardView*>()->pageView()->buttons().last()->click();
    EXPECT_TRUE(chooser.icon().isEmpty());
    EXPECT_TRUE(chooser.emojiPickerPopover());
    EXPECT_TRUE(chooser.emojiPickerPopover()->isShown());

    // Colour: random and opaque, then removed.
    EXPECT_TRUE(chooser.noColorText()->isVisibleTo(&window));
    // isVisibleTo asks whether the widget is hidden relative to the window, so the answer does not
    // depend on the window being on screen.
    EXPECT_FALSE(chooser.colorWell()->isVisibleTo(&window));
    chooser.addColor();
    ASSERT_TRUE(chooser.itemColor().isValid());
    EXPECT_EQ(chooser.itemColor().alphaF(), 1.0);
    ASSERT_TRUE(chooser.colorPanel());
    EXPECT_TRUE(chooser.colorPanel()->isVisible());
    EXPECT_TRUE(chooser.colorWell()->isVisibleTo(&window));
    EXPECT_FALSE(chooser.noColorText()->isVisibleTo(&window));
    // A change in the panel reaches the item at once, without the dialog being accepted.
    chooser.colorPanel()->setCurrentColor(QColor(Qt::green));
    EXPECT_EQ(chooser.itemColor(), QColor(Qt::green));
    chooser.removeColor();
    // An invalid QColor stands for "no colour".
    EXPECT_FALSE(chooser.itemColor().isValid());
    EXPECT_FALSE(chooser.colorWell()->isVisibleTo(&window));
    EXPECT_TRUE(chooser.noColorText()->isVisibleTo(&window));
}
