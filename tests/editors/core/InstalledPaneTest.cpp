// A pane kind installed from outside, as the field widgets install theirs: the editor makes it
// through the factory, ties its properties and hands it the available tags.
#include "EditorFixture.h"
#include "TagPane.h"

#include <gtest/gtest.h>

namespace {

struct Installed : ::testing::Test {
    void TearDown() override
    {
        SubEditorFactory::resetPaneMakers();
        KRDCalendarItemEditorController::setAvailableTagsProvider(nullptr);
    }
};

} // namespace

TEST_F(Installed, AnInstalledPaneIsMadeTiedAndGivenTheTags)
{
    SubEditorFactory::registerPaneMaker(SubEditorKind::Tag, [](const QString& name) {
        auto* pane = new CoreTagPane;
        pane->setObjectName(name);
        return pane;
    });
    const QVariantList all{QVariantMap{{"title", "Work"}}, QVariantMap{{"title", "Home"}}};
    KRDCalendarItemEditorController::setAvailableTagsProvider([all] { return all; });
    TestEditor editor;
    editor.view();
    auto* pane = qobject_cast<CoreTagPane*>(editor.subEditorFactory()->tagChooser());
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->available, all);
    EXPECT_EQ(pane->heightConstant(), 44);

    const QVariantList one{QVariantMap{{"title", "Work"}, {"corvaneID", "M:::KRTag:::x-1"}}};
    editor.setProperty("tags", one);
    EXPECT_EQ(pane->property("selectedTags").toList(), one);
    pane->setProperty("selectedTags", QVariantList{});
    EXPECT_TRUE(editor.property("tags").toList().isEmpty());
    // Values that make the section open by itself.
    editor.setProperty("tags", one);
    editor._addSectionsRequiredForCurrentInfo();
    EXPECT_TRUE(editor.shownSubEditors().contains(pane));
}
