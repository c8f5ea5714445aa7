/*
 * Drives the field picker with real mouse clicks and checks three results: the button geometry,
 * the show and hide calls that reach the delegate, and the list kept in the shared defaults. The
 * delegate supplies five options and logs the indexes it is told about. The fixture clears the
 * defaults around each test, so every list starts empty.
 */
#include "EditorFixture.h"

#include "editors/core/KRDEditorFieldPicker.h"

#include <QTest>
#include <gtest/gtest.h>

namespace {

struct Options : KRDEditorFieldPickerDelegate {
    QStringList ids{"Icon", "Tags", "Comments", "URL", "Attendees"};
    QSet<int> disabled;
    QList<int> shown, hidden;
    int numberOfSubEditorOptions() override { return int(ids.size()); }
    QImage imageForSubEditorOptionAtIndex(int) override { return {}; }
    QString toolTipForSubEditorOptionAtIndex(int i) override { return ids[i]; }
    QString identifierForSubEditorOptionAtIndex(int i) override { return ids[i]; }
    bool enableSubEditorOptionAtIndex(int i) override { return !disabled.contains(i); }
    void showSubEditorAtIndex(int i) override { shown << i; }
    void hideSubEditorAtIndex(int i) override { hidden << i; }
};

struct Picker : ::testing::Test {
    // Declared before the picker, so it is destroyed after it and the picker's delegate pointer
    // stays valid throughout.
    Options options;
    KRDEditorFieldPicker picker;
    void SetUp() override
    {
        clearEditorSettings();
        picker.resize(200, 24);
        picker.setDelegate(&options);
        picker.reloadAllOptions();
        picker.setPreferenceKey(KRDefaultKeys::KRDEditorTaskFields);
        picker.show();
    }
    void TearDown() override { clearEditorSettings(); }
    // Reads the shared defaults and not the picker, so it shows what was really written.
    QVariantList stored() { return KRDefaultKeys::sharedGroupDefaults().arrayForKey(KRDefaultKeys::KRDEditorTaskFields); }
    void click(int i) { QTest::mouseClick(picker.buttonAtIndex(i), Qt::LeftButton); }
};

} // namespace

TEST_F(Picker, FiveOptionsShareTheStripWithThreePointsAtTheEnds)
{
    // The strip is 200 wide; 3 at each end leaves 194. Five buttons of 30.8 take 154, and the
    // other 40 make four gaps of 10, so each button starts 40.8 after the one before.
    const float xs[] = {3.f, 43.8f, 84.6f, 125.4f, 166.2f};
    for (int i = 0; i < 5; ++i) {
        const QRectF f = picker.buttonAtIndex(i)->exactFrame();
        EXPECT_NEAR(f.x(), xs[i], 1e-4) << i;
        EXPECT_NEAR(f.width(), 30.8, 1e-4);
        EXPECT_EQ(f.y(), 2);
        EXPECT_EQ(f.height(), 20);
        EXPECT_EQ(picker.buttonAtIndex(i)->tag(), 100 + i);
        EXPECT_EQ(picker.buttonAtIndex(i)->accessibleName(), options.ids[i]);
    }
    // QRectF's right edge is x plus width, without QRect's minus one: 166.2 + 30.8 = 197.
    EXPECT_NEAR(picker.buttonAtIndex(4)->exactFrame().right(), 197.0, 1e-4);
}

TEST_F(Picker, ToggledOptionsAreRememberedInOrderAndOnce)
{
    click(1);
    click(2);
    EXPECT_EQ(stored(), (QVariantList{"Tags", "Comments"}));
    EXPECT_EQ(options.shown, (QList<int>{1, 2}));
    click(1);
    EXPECT_EQ(stored(), QVariantList{"Comments"});
    EXPECT_EQ(options.hidden, QList<int>{1});
    // Switching an option on that the list already holds adds no second entry.
    click(2);
    // The pair of clicks takes Comments off and puts it back, so the list ends with it once.
    click(2);
    EXPECT_EQ(stored(), QVariantList{"Comments"});

    // A disabled option switches off and hides, but stays remembered.
    options.hidden.clear();
    options.disabled = {2};
    picker.refreshInfoOnExistingOptions();
    EXPECT_FALSE(picker.buttonAtIndex(2)->isChecked());
    EXPECT_FALSE(picker.buttonAtIndex(2)->isEnabled());
    EXPECT_EQ(options.hidden, QList<int>{2});
    // Contrast with the click on Tags above, which removed its entry: only a user's click edits
    // the list, so the choice survives while the option is disabled.
    EXPECT_EQ(stored(), QVariantList{"Comments"});
}

TEST_F(Picker, SilentChangesAndAPickerWithoutKeyWriteNothing)
{
    picker.setOptionAtIndex(3, true);
    EXPECT_EQ(picker.activeOptions(), QSet<int>{3});
    picker.resetSelectedOptions();
    EXPECT_TRUE(picker.activeOptions().isEmpty());
    EXPECT_TRUE(options.shown.isEmpty() && options.hidden.isEmpty());
    EXPECT_TRUE(stored().isEmpty());

    picker.setPreferenceKey({});
    click(0);
    EXPECT_EQ(options.shown, QList<int>{0});
    // stored() still looks under the earlier key, so this also shows that the click did not go
    // there.
    EXPECT_TRUE(stored().isEmpty());
    // A stored value that is not a list reads as nothing.
    KRDefaultKeys::sharedGroupDefaults().setObject(QStringLiteral("Tags"), KRDefaultKeys::KRDEditorTaskFields);
    EXPECT_TRUE(KRDEditorFieldPicker::SubEditorsToAutomaticallyOpenForKey(KRDefaultKeys::KRDEditorTaskFields).isEmpty());
}
