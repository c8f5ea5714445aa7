/*
 * Drives the tag editing sheet directly, with no window shown. One test feeds it colours and
 * checks which colour controls are hidden; the other takes sheets through load, edit and save
 * against the default calendar store. A sheet gets its tag from setupEditorForTag before
 * windowDidLoad, and one that got no tag makes a new one on save. Results are read back through
 * the sheet's tag ID, so the stored object is checked as well as the fields.
 */
#include "preferences/KRDEditTagController.h"

#include "editors/fields/EditorAlerts.h"
#include "model/KRTag.h"

#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

namespace {
// The result is null when the fetched object is not a KRTag.
std::shared_ptr<KRTag> fetchTag(const CorvaneIDPtr& id)
{
    return std::dynamic_pointer_cast<KRTag>(KRCalCalendarStore::defaultCalendarStore()->fetchObjectWithID(id));
}
} // namespace

TEST(TagSheet, ColoursAtOrBelowTheAlphaLimitCountAsNone)
{
    KRDEditTagController sheet;
    // The limit lies between the two faint reds: alpha 0.01 counts as no colour, 0.02 as a colour.
    // An invalid QColor counts as none too.
    const struct {
        QColor color;
        bool has;
    } cases[] = {{QColor(), false}, {QColor::fromRgbF(1, 0, 0, 0.01f), false}, {QColor::fromRgbF(1, 0, 0, 0.0f), false},
                 {QColor::fromRgbF(1, 0, 0, 0.02f), true}, {QColor(0, 0, 255), true}};
    for (const auto& c : cases) {
        sheet.setItemColor(c.color);
        EXPECT_EQ(sheet.itemColor().isValid(), c.has) << c.color.name(QColor::HexArgb).toStdString();
        // isHidden() tells whether a widget itself was hidden, so it works here although the sheet
        // is not on screen; isVisible() would be false throughout.
        EXPECT_EQ(sheet.colorWell()->isHidden(), !c.has);
        EXPECT_EQ(sheet.removeColorButton()->isHidden(), !c.has);
        EXPECT_EQ(sheet.noColorLabel()->isHidden(), c.has);
    }
}

TEST(TagSheet, SavingWritesTitleColourAndIconEveryTime)
{
    auto* store = KRCalCalendarStore::defaultCalendarStore();
    auto tag = store->insertNewObjectOfType<KRTag>();
    tag->setTitle(QStringLiteral("urgent"));
    tag->setColor(QColor(200, 0, 0));
    tag->setIcon(QStringLiteral("🔥"));
    ASSERT_FALSE(store->saveChanges().isError());

    KRDEditTagController sheet;
    sheet.setupEditorForTag(tag);
    sheet.windowDidLoad();
    EXPECT_EQ(sheet.titleField()->text(), QStringLiteral("urgent"));
    EXPECT_EQ(sheet.itemColor().rgb(), QColor(200, 0, 0).rgb());
    sheet.removeColor();
    sheet.iconButton()->emojiKeyBoardViewDidPressBackSpace();
    sheet.save();
    EXPECT_EQ(sheet.result(), 1);
    auto saved = fetchTag(sheet.tagID());
    EXPECT_EQ(saved->color().alpha(), 0) << "removing stores the clear colour";
    EXPECT_EQ(saved->icon(), QString());
    EXPECT_EQ(saved->storedTitle(), QStringLiteral("urgent"));

    KRDEditTagController fresh;
    fresh.windowDidLoad();
    EXPECT_EQ(fresh.titleField()->placeholderText(), QStringLiteral("enter a tag title"));
    fresh.titleField()->setText(QStringLiteral("home, garden"));
    fresh.save();
    auto made = fetchTag(fresh.tagID());
    ASSERT_NE(made, nullptr);
    // Only the comma is replaced, by a hyphen; the space after it stays.
    EXPECT_EQ(made->storedTitle(), QStringLiteral("home- garden"));

    // Deleted meanwhile: reported, the sheet stays open.
    int alerts = 0;
    // The runner counts into a local variable, so it has to be taken out again before the test
    // returns.
    EditorAlerts::setRunner([&](const EditorAlert&) { return ++alerts, EditorAlerts::kFirstButtonReturn; });
    KRDEditTagController late;
    late.setupEditorForTag(made);
    late.windowDidLoad();
    // The sheet has already loaded this tag, so its save meets an object that is gone from the
    // store.
    store->deleteObject(made);
    ASSERT_FALSE(store->saveChanges().isError());
    late.save();
    EditorAlerts::setRunner({});
    EXPECT_EQ(alerts, 1);
    EXPECT_NE(late.result(), 1);
}
