// Project, context and tag lists, and the group menu filled from them.
#include "GroupsFixture.h"

#include "views/groups/GroupMenuItemController.h"
#include "views/groups/KRGroupManager.h"
#include "model/KRSyncAccount.h"
#include "sync/core/ApplicationSyncBaseController.h"

#include <QAction>
#include <QMenu>

using namespace groupstest;

namespace {

class GroupLists : public GroupsFixture {
protected:
    KRGroupManager& manager() { return KRGroupManager::sharedManager(); }
    // Makes a group with no stored object behind it. With an empty stack title the group belongs
    // to no stack, so it lands in a plain section.
    static KRGroupPtr named(const QString& name, const QString& stack = {})
    {
        auto g = KRGroup::create();
        g->name = name;
        g->stackTitle = stack;
        return g;
    }
};

// The menu as lines: "-" separators, "[title]" disabled titles, "name tag" items, "*" when marked.
QStringList menuLines(const QMenu& menu)
{
    QStringList lines;
    for (QAction* a : menu.actions()) {
        // Separators are tested first because a separator counts as enabled and would otherwise
        // print as an item. A section title is told only by being disabled, so a disabled choice
        // would print in brackets too.
        if (a->isSeparator())
            lines << QStringLiteral("-");
        else if (!a->isEnabled())
            lines << QStringLiteral("[%1]").arg(a->text());
        else
            lines << QStringLiteral("%1 %2%3").arg(a->text()).arg(a->data().toLongLong()).arg(a->isChecked() ? QStringLiteral("*") : QString());
    }
    return lines;
}

// Keeps the arguments of every selection callback. The two vectors grow together, so the same
// index in both belongs to the same choice.
struct Recorder : KRGroupSelectorDelegate {
    void groupMenuItemControllerDidSelect(KRGroupMenuItemController&, const CorvaneIDPtr& id, const objectstore::ObjectID& calendarID) override
    {
        ids.push_back(id);
        calendars.push_back(calendarID);
    }
    std::vector<CorvaneIDPtr> ids;
    std::vector<objectstore::ObjectID> calendars;
};

} // namespace

TEST_F(GroupLists, ProjectMenuListSortsAndOffersTheInbox)
{
    project(QStringLiteral("b"), 2);
    // Sequence decides first, then the title without regard to case. "a" and "C" share 0 and come
    // before "b" with 2, although "C" would sort ahead of "a" in a plain character comparison.
    project(QStringLiteral("C"), 0);
    project(QStringLiteral("a"), 0);
    project(QStringLiteral("closed"))->setIsCompleted(true);
    // A project of type 100 is left out of both menu lists below, just like the completed one.
    project(QStringLiteral("notebook"))->setType(100);
    save();
    KRGroupSections plain = manager().projectGroupsIncludingAllInboxes(false, false);
    // A failed ASSERT leaves the test, which keeps the indexing below from reading past the end of
    // a short list.
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].title, QStringLiteral("On My Mac"));
    EXPECT_EQ(names(plain[0].items), (QStringList{"a", "C", "b"}));

    // The first argument puts the Inbox in front of the sorted projects and leaves their order as
    // it was.
    KRGroupSections withInbox = manager().projectGroupsIncludingAllInboxes(true, false);
    ASSERT_EQ(withInbox.size(), 1u);
    EXPECT_EQ(names(withInbox[0].items), (QStringList{"Inbox", "a", "C", "b"}));
    const auto inbox = withInbox[0].items[0];
    EXPECT_EQ(inbox->projectCalendarID, KRCalCalendar::KRBuiltInTaskCalendar()->objectID());
    EXPECT_EQ(inbox->populateOption, KRGroupKind::Project);

    // The editing list keeps completed projects apart.
    KRGroupSections editing = manager().allProjectGroups();
    ASSERT_EQ(editing.size(), 2u);
    EXPECT_EQ(editing[1].title, QStringLiteral("Completed"));
    EXPECT_EQ(names(editing[1].items), QStringList{QStringLiteral("closed")});
}

TEST_F(GroupLists, ProjectGroupsCarryDueDatesAndOverdueColour)
{
    // The parts run from 0 to 1, and 1, 0, 0, 1 has to come out equal to Qt::red below.
    setSetting(KRDefaultKeys::KRColorTaskOverdue, QVariantList{1.0, 0.0, 0.0, 1.0});
    // The fixture sets the clock to noon on 14 December 2026, so taking off 86400 seconds gives
    // noon on the 13th.
    const platform::TimeValue now = platform::Clock::now();
    auto yesterday = project(QStringLiteral("late"));
    yesterday->setDueTime(now - 86400);
    auto today = project(QStringLiteral("today"));
    today->setDueTime(now);
    save();
    auto late = manager().projectGroupForProject(yesterday, kTaskClass);
    auto onTime = manager().projectGroupForProject(today, kTaskClass);
    EXPECT_EQ(late->backgroundColor, QColor(Qt::red));
    // An invalid QColor means that no colour was set. A due time equal to the present moment does
    // not count as overdue.
    EXPECT_FALSE(onTime->backgroundColor.isValid());
    EXPECT_FALSE(late->detailTitle.isEmpty());
    EXPECT_TRUE(late->showCompletedTaskOption);
    EXPECT_TRUE(late->allowEKDrop);

    // Dropping a task on a project group files it there.
    auto loose = task(QStringLiteral("loose"));
    late->dropAction(*loose);
    EXPECT_EQ(loose->project(), yesterday);
}

TEST_F(GroupLists, StacksContextsTagsAndChildren)
{
    // Input order is kept. n1 opens a plain section, w1 and w2 share the section of stack W, and
    // n2 opens another plain section after it instead of joining n1. Four groups therefore give
    // three sections.
    const KRGroupSections stacks = KRGroupManager::arrayOfDictsForArrayWithStacks(
        {named("n1"), named("w1", "W"), named("w2", "W"), named("n2")}, QStringLiteral("No Account"));
    ASSERT_EQ(stacks.size(), 3u);
    EXPECT_EQ(stacks[0].title, QStringLiteral("No Account"));
    EXPECT_FALSE(stacks[0].stack);
    EXPECT_EQ(stacks[1].title, QStringLiteral("W"));
    EXPECT_TRUE(stacks[1].stack && stacks[1].collapsed);
    EXPECT_EQ(names(stacks[1].items), (QStringList{"w1", "w2"}));
    EXPECT_EQ(names(stacks[2].items), QStringList{QStringLiteral("n2")});

    auto home = store->insertNewObjectOfType<KRContext>();
    home->setTitle(QStringLiteral("home"));
    auto errands = store->insertNewObjectOfType<KRContext>();
    errands->setTitle(QStringLiteral("Errands"));
    auto shown = store->insertNewObjectOfType<KRTag>();
    shown->setTitle(QStringLiteral("shown"));
    auto hidden = store->insertNewObjectOfType<KRTag>();
    hidden->setTitle(QStringLiteral("secret"));
    // A tag with this value set stays in the store but must not be offered in the tag list.
    hidden->setValue(true, QStringLiteral("hidden"));
    save();
    const KRGroupSections contexts = manager().contextGroups();
    ASSERT_EQ(contexts.size(), 1u);
    // Errands was inserted second and is listed first, so the list does not follow the order of
    // insertion.
    EXPECT_EQ(names(contexts[0].items), (QStringList{"Errands", "home"}));
    // Only membership is checked, because the fixture keeps the internal tag and the list may hold
    // more than the tags made here.
    const QStringList tags = names(manager().tagGroupsForTasks()[0].items);
    EXPECT_TRUE(tags.contains(QStringLiteral("shown")));
    EXPECT_FALSE(tags.contains(QStringLiteral("secret")));

    // One section gives its groups as children; several give headers.
    auto folder = KRGroup::create();
    folder->groupListSelector = KRGroupList::ContextGroups;
    const auto children = folder->children();
    ASSERT_EQ(children.size(), 2u);
    EXPECT_NE(std::dynamic_pointer_cast<KRGroup>(children[0]), nullptr);
    // One open and one completed project split the editing list into two sections, which is what
    // turns the children into headers.
    project(QStringLiteral("open"));
    project(QStringLiteral("done"))->setIsCompleted(true);
    save();
    folder->groupListSelector = KRGroupList::AllProjectGroups;
    // The children were already built from the contexts, so a new selector needs a reload before
    // they are read again.
    folder->reloadChildren();
    for (const auto& child : folder->children())
        EXPECT_NE(std::dynamic_pointer_cast<KRGroupHeader>(child), nullptr);
}

TEST_F(GroupLists, MenuLayoutIconsAndChoices)
{
    QMenu menu;
    const auto groupsOf = [](std::initializer_list<const char*> list) {
        std::vector<KRGroupPtr> out;
        for (const char* n : list) {
            auto g = named(QString::fromLatin1(n));
            // Each group gets an ID of its own, so that no two items in the menu stand for the
            // same choice.
            g->groupCorvaneID = CorvaneID::initWithUUID(QUuid::createUuid());
            out.push_back(g);
        }
        return out;
    };
    KRGroupSections list{KRGroupManager::dictForArray(groupsOf({"a", "b", "c"}), QStringLiteral("First")),
                         KRGroupManager::dictForArray(groupsOf({"d", "e"}), QStringLiteral("Second"))};
    // A null ID means that nothing is chosen. The None item stands for that state, so it carries
    // the mark and its tag of -1 is the selected tag.
    KRGroupMenuItemController controller(&menu, nullptr, {});
    controller.groupList = list;
    controller.updateMenu();
    // Groups are numbered from 100 straight through the sections, while titles and separators use
    // up no number. First takes 100 to 102, so Second goes on at 103.
    EXPECT_EQ(menuLines(menu), (QStringList{"None -1*", "-", "[First]", "a 100", "b 101", "c 102", "-", "[Second]", "d 103", "e 104"}));
    EXPECT_EQ(controller.tagOfSelectedItem(), -1);

    // A choice not in the list: nothing marked and "not found".
    KRGroupMenuItemController lost(&menu, CorvaneID::initWithUUID(QUuid::createUuid()), {});
    lost.includeNoneOption = false;
    lost.groupList = {list[1]};
    // This controller fills the same QMenu as the one before, so updateMenu has to remove the old
    // items first. Without a None item the menu also starts with the title and no separator.
    lost.updateMenu();
    EXPECT_EQ(menuLines(menu), (QStringList{"[Second]", "d 100", "e 101"}));
    EXPECT_EQ(lost.tagOfSelectedItem(), KRGroupMenuItemController::kNotFound);
    // A shorter fill leaves no groups of the longer one behind.
    controller.groupList = {list[1]};
    controller.updateMenu();
    // Tag 104 was "e" in the first fill. The two groups now shown use 100 and 101, so looking up
    // an old tag must give null and not a group that is no longer in the menu.
    EXPECT_EQ(controller.corvaneIDForTag(104), nullptr);
    EXPECT_EQ(controller.menuItemTagToKRGroupMap().size(), 2u);

    // Icons fit 15 x 15.
    const struct {
        QSize in, out;
    } icons[] = {{{30, 10}, {15, 5}}, {{12, 12}, {12, 12}}, {{10, 40}, {4, 15}}};
    // The longer side is brought down to 15 and the other follows in proportion: 30 x 10 is halved
    // to 15 x 5, and 10 x 40 becomes 3.75 x 15, rounded to 4 x 15. An image that already fits,
    // such as 12 x 12, is not enlarged.
    for (const auto& c : icons) {
        QImage img(c.in, QImage::Format_ARGB32);
        img.fill(Qt::red);
        EXPECT_EQ(KRGroupMenuItemController::fittedIcon(img).size(), c.out);
    }
}

TEST_F(GroupLists, TheInboxIsChosenWithItsCalendar)
{
    auto other = store->insertNewObjectOfType<KRCalCalendar>();
    other->setTitle(QStringLiteral("Other"));
    save();
    // Two Inbox groups that differ in their calendar. Both items read "Inbox" in the menu, so the
    // mark has to be placed with the help of the calendar given to the controller.
    auto first = manager().projectGroupForInbox(kTaskClass, calendar);
    auto second = manager().projectGroupForInbox(kTaskClass, other);
    QMenu menu;
    KRGroupMenuItemController controller(&menu, second->groupCorvaneID, other->objectID());
    controller.groupList = {KRGroupManager::dictForArray({first, second}, QString())};
    controller.includeNoneOption = false;
    Recorder recorder;
    controller.delegate = &recorder;
    controller.updateMenu();
    EXPECT_EQ(menuLines(menu), (QStringList{"Inbox 100", "Inbox 101*"}));
    EXPECT_EQ(controller.tagOfSelectedItem(), 101);

    // Triggering the action does what a click does: the mark moves without another updateMenu, and
    // the delegate hears of it once, with the ID and the calendar of the chosen Inbox.
    controller.actionForTag(100)->trigger();
    EXPECT_EQ(menuLines(menu), (QStringList{"Inbox 100*", "Inbox 101"}));
    ASSERT_EQ(recorder.ids.size(), 1u);
    EXPECT_TRUE(recorder.ids[0]->isEqual(*first->groupCorvaneID));
    EXPECT_EQ(recorder.calendars[0], calendar->objectID());

    // Clearing the choice drops the calendar along with the ID. The selected tag is then -1 even
    // though this menu was filled without a None item.
    controller.selectItemWithCorvaneID(nullptr, {});
    EXPECT_TRUE(controller.selectedCalendarID().isNull());
    EXPECT_EQ(controller.tagOfSelectedItem(), -1);
}

TEST_F(GroupLists, AccountsGetTheirSectionsAndInboxes)
{
    auto accountCalendar = store->insertNewObjectOfType<KRCalCalendar>();
    accountCalendar->setTitle(QStringLiteral("Synced tasks"));
    auto account = std::dynamic_pointer_cast<KRSyncAccount>(store->insertNewObjectOfType(QStringLiteral("KRSyncAccountToodledo")));
    ASSERT_NE(account, nullptr);
    account->setValue(QStringLiteral("me"), QStringLiteral("username"));
    // The account's Inbox takes its calendar from here, which is what tells it from the local
    // Inbox.
    account->setDefaultTaskCalendar(accountCalendar);
    project(QStringLiteral("local"));
    save();
    // The controller caches the sync accounts, so the cache has to be cleared after an account is
    // added and again after it is deleted.
    manager().applicationSyncController().clearSyncAccountCache();

    // No projects: only its Inbox, and only when Inboxes are asked for.
    EXPECT_EQ(manager().projectGroupsIncludingAllInboxes(false, false).size(), 1u);
    KRGroupSections sections = manager().projectGroupsIncludingAllInboxes(true, false);
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[1].title, account->titleWithAccountName());
    ASSERT_EQ(sections[1].items.size(), 1u);
    EXPECT_EQ(sections[1].items[0]->projectCalendarID, accountCalendar->objectID());
    EXPECT_NE(sections[0].items[0]->projectCalendarID, accountCalendar->objectID());
    // The two groups are both Inboxes, but their different calendars keep them from being equal.
    EXPECT_FALSE(sections[0].items[0]->isEqual(*sections[1].items[0]));

    // With a project the account's section lists it after its Inbox.
    auto synced = project(QStringLiteral("synced"));
    // The link to the account moves the project out of the local section, which still lists only
    // "local" below.
    synced->addObject(account, QStringLiteral("syncAccounts"));
    save();
    sections = manager().projectGroupsIncludingAllInboxes(true, false);
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(names(sections[1].items), (QStringList{"Inbox", "synced"}));
    EXPECT_EQ(names(manager().projectGroupsIncludingAllInboxes(false, false)[0].items), QStringList{QStringLiteral("local")});
    // The fixture's setup deletes no accounts. Left in place, this one could add a section to the
    // lists of later tests.
    store->deleteObject(account);
    save();
    manager().applicationSyncController().clearSyncAccountCache();
}
