/*
 * Exercises the tag chooser through its text field, its menu and direct calls, against a store
 * with three saved tags. Typed text either ends as an offered tag that it begins or becomes a new
 * tag, which the chooser saves itself before showing it as a token. The tests compare the
 * chooser's own lists with what a fetch from the store returns, so a tag present on one side only
 * is noticed. A commit failure can be armed to check that a failed creation leaves both sides
 * unchanged.
 */
#include "FieldsFixture.h"

#include "editors/fields/TagChooserController.h"

#include "objectstore/Sqlite.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

using namespace fieldstest;

class TagChooserTest : public StoreFixture {
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        work = tag(QStringLiteral("Work"));
        workout = tag(QStringLiteral("work-out"));
        home = tag(QStringLiteral("Home"), QStringLiteral("🏠"));
        save();
        // Collects the messages in a list, so that a test can count them.
        chooser.setErrorPresenter([this](const QString& message) { errors << message; });
        // The tags are passed out of title order on purpose; the tests expect them back as Home,
        // Work, work-out.
        chooser.setAvailableTags({workout, home, work});
    }
    // The armed failure does not belong to the fixture object, so it is cleared here before it can
    // hit a save in the next test.
    void TearDown() override { objectstore::sql::failure::TEST_clear(); }

    KRTag::Ptr tag(const QString& title, const QString& icon = {})
    {
        auto t = store->insertNewObjectOfType<KRTag>();
        t->setTitle(title);
        if (!icon.isEmpty())
            t->setIcon(icon);
        return t;
    }
    QStringList titles(const QVariantList& tags) const
    {
        QStringList out;
        for (const QVariant& v : tags)
            out << TagChooserController::displayStringForRepresentedObject(v);
        return out;
    }
    // Asks the store instead of the chooser, and returns every match so that a test can tell one
    // stored tag from duplicates.
    std::vector<KRTag::Ptr> storedTags(const QString& title) const
    {
        std::vector<KRTag::Ptr> out;
        for (auto& object : store->objectsForFetchRequest(store->fetchRequestForAllObjectsOfType(QStringLiteral("KRTag"), true)))
            if (auto t = std::dynamic_pointer_cast<KRTag>(object); t && t->storedTitle() == title)
                out.push_back(t);
        return out;
    }

    KRTag::Ptr work, workout, home;
    TagChooserController chooser;
    QStringList errors;
};

TEST_F(TagChooserTest, TypedTextEndsAsTheFirstTagItBegins)
{
    EXPECT_EQ(titles(chooser.availableTags()), (QStringList{"Home", "Work", "work-out"}));
    // Matching goes by the beginning of the title and ignores case and accents: "WO" finds both
    // Work and work-out, "hóm" finds Home.
    EXPECT_EQ(chooser.completionsForSubstring(QStringLiteral("WO")), (QStringList{"Work", "work-out"}));
    EXPECT_EQ(chooser.completionsForSubstring(QStringLiteral("hóm")), QStringList{"Home"});

    // "wo" begins two titles. Return takes the first in title order, Work, and must not create a
    // tag called "wo".
    QTest::keyClicks(chooser.tagField(), QStringLiteral("wo"));
    QTest::keyClick(chooser.tagField(), Qt::Key_Return);
    EXPECT_EQ(titles(chooser.selectedTags()), QStringList{"Work"});
    EXPECT_TRUE(chooser.tagField()->text().isEmpty());
    EXPECT_TRUE(storedTags(QStringLiteral("wo")).empty());

    // A tag already a token is not added again.
    chooser.commitTypedText(QStringLiteral("work"));
    // A null action stands for no choice and must leave the selection as it is.
    chooser.tagSelectedFromMenu(nullptr);
    EXPECT_EQ(titles(chooser.selectedTags()), QStringList{"Work"});
    // Home is not a token yet, so one copy is accepted; the second shows that duplicates within a
    // single call are dropped as well.
    const QVariantList twice = chooser.shouldAddObjects({TagChooserController::DictionaryForTag(home), TagChooserController::DictionaryForTag(home)}, 1);
    EXPECT_EQ(twice.size(), 1);
}

TEST_F(TagChooserTest, ANewNameMakesASavedBlackTag)
{
    QSignalSpy changes(&chooser, &TagChooserController::selectedTagsChanged);
    // The typed separator ends the name without Return, and neither the comma nor the space may
    // end up in the title.
    QTest::keyClicks(chooser.tagField(), QStringLiteral("Garden, "));
    ASSERT_EQ(titles(chooser.selectedTags()), QStringList{"Garden"});
    EXPECT_EQ(changes.count(), 1);
    const QVariantMap token = chooser.selectedTags().first().toMap();
    EXPECT_TRUE(token.contains(QStringLiteral("objectID")));
    EXPECT_TRUE(token.contains(QStringLiteral("corvaneID")));
    // The test never calls save() after typing, so a store without pending changes means that the
    // chooser committed the new tag itself.
    EXPECT_FALSE(store->hasChanges());
    const auto stored = storedTags(QStringLiteral("Garden"));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]->color(), QColor(Qt::black));
    // It is offered at once, in title order.
    EXPECT_EQ(titles(chooser.availableTags()), (QStringList{"Garden", "Home", "Work", "work-out"}));
    EXPECT_EQ(chooser.completionsForSubstring(QStringLiteral("gar")), QStringList{"Garden"});
}

TEST_F(TagChooserTest, AFailedSaveAddsNothingAndSaysSo)
{
    QSignalSpy failures(&chooser, &TagChooserController::tagCreationFailed);
    // Armed only now, after the fixture's own saves, so that the commit for Garage is the one that
    // fails.
    objectstore::sql::failure::TEST_failNextCommit();
    chooser.commitTypedText(QStringLiteral("Garage"));
    EXPECT_TRUE(chooser.selectedTags().isEmpty());
    EXPECT_EQ(failures.count(), 1);
    EXPECT_EQ(errors.size(), 1);
    EXPECT_EQ(titles(chooser.availableTags()), (QStringList{"Home", "Work", "work-out"}));
    // Nothing is left for a later save to write.
    objectstore::sql::failure::TEST_clear();
    // With the failure cleared this save goes through, so a Garage object left pending in the
    // store would turn up in the fetch below.
    save();
    EXPECT_TRUE(storedTags(QStringLiteral("Garage")).empty());
}

TEST_F(TagChooserTest, TheMenuListsTagsNotYetChosen)
{
    auto menuTitles = [&] {
        // The caller owns the menu that buildTagMenu returns, and it is built anew on each call so
        // that it reflects the current selection.
        std::unique_ptr<QMenu> menu(chooser.buildTagMenu(nullptr));
        QStringList out;
        for (QAction* a : menu->actions())
            out << (a->isEnabled() ? a->text() : QStringLiteral("(off) ") + a->text());
        return out;
    };
    EXPECT_EQ(menuTitles(), (QStringList{"🏠 Home", "Work", "work-out"}));

    std::unique_ptr<QMenu> menu(chooser.buildTagMenu(nullptr));
    // The action belongs to the menu, so the menu must still be alive here. Index 0 is Home, shown
    // in the menu with its icon before the title.
    chooser.tagSelectedFromMenu(menu->actions().at(0));
    EXPECT_EQ(titles(chooser.selectedTags()), QStringList{"Home"}); // the token shows the title only
    EXPECT_EQ(menuTitles(), (QStringList{"Work", "work-out"}));

    chooser.setSelectedTags(chooser.availableTags());
    // With every tag chosen, the menu holds one disabled entry instead of being empty.
    EXPECT_EQ(menuTitles(), QStringList{"(off) None"});
}

TEST_F(TagChooserTest, KnownTagsMustBeOffered)
{
    auto stranger = tag(QStringLiteral("Stranger"));
    save();
    // Stranger is saved in the store but was never passed to setAvailableTags, and that alone
    // makes the chooser turn it down.
    EXPECT_TRUE(chooser.shouldAddObjects({TagChooserController::DictionaryForTag(stranger)}, 0).isEmpty());
    // The index refers to the sorted list Home, Work, work-out, not to the order given in SetUp,
    // where Work came last.
    EXPECT_EQ(chooser.indexOfTagInAvailableTags(TagChooserController::DictionaryForTag(work)), 1);
    EXPECT_EQ(chooser.indexOfTagInAvailableTags(TagChooserController::DictionaryForTag(stranger)), -1);
}
