// Group nodes and the task and note trees of the group manager.
#include "GroupsFixture.h"

#include "model/KRSmartGroup.h"
#include "views/groups/KRGroupManager.h"

using namespace groupstest;

namespace {

class GroupTree : public GroupsFixture {
protected:
    KRGroupManager& manager() { return KRGroupManager::sharedManager(); }
    // Gives the first group with this name, going through the sections in order, or null when
    // there is none. It compares the fixed name and not the localized title, so "Projects" is
    // found even where the user sees "Folders" or "Notebooks".
    KRGroupPtr find(const KRGroupSections& sections, const QString& name)
    {
        for (const auto& s : sections)
            for (const auto& g : s.items)
                if (g->name == name)
                    return g;
        return nullptr;
    }
};

} // namespace

TEST_F(GroupTree, NewGroupsCountAndCompareAsDocumented)
{
    auto group = KRGroup::create();
    EXPECT_EQ(group->name, QStringLiteral("Untitled Task"));
    EXPECT_EQ(group->tag, -1);
    EXPECT_EQ(group->defaultSortMode, 9);
    EXPECT_TRUE(group->allowCustomGrouping);
    EXPECT_TRUE(group->preservesParentChildHierarchy);
    // Without a fetch request there is nothing to count, and -1 says so; 0 would mean that a
    // request found nothing.
    EXPECT_EQ(group->count(), -1);
    EXPECT_EQ(group->fetchRequest(), nullptr);
    // A leaf keeps no children even when given some.
    group->setChildren({KRGroup::create()});
    EXPECT_TRUE(group->children().empty());

    // Fixed groups compare by tag and class; groups of stored objects by identifier.
    auto a = KRGroup::create();
    auto b = KRGroup::create();
    a->name = QStringLiteral("Starred");
    b->name = QStringLiteral("Voice Notes");
    EXPECT_TRUE(a->isEqual(*b));
    EXPECT_EQ(a->hash(), b->hash());
    b->groupClass = QStringLiteral("KRTag");
    EXPECT_FALSE(a->isEqual(*b));

    auto folder = project(QStringLiteral("Garden"));
    save();
    auto other = store->insertNewObjectOfType<KRCalCalendar>();
    other->setTitle(QStringLiteral("Other"));
    save();
    // The same project shown on two calendars gives two different groups. Building the group again
    // for the same project and calendar gives a separate object that still compares equal, so a
    // selection can be found again after a tree is rebuilt.
    auto onHome = manager().projectGroupForProjectOnCalendar(folder, kTaskClass, calendar);
    auto onOther = manager().projectGroupForProjectOnCalendar(folder, kTaskClass, other);
    EXPECT_FALSE(onHome->isEqual(*onOther));
    EXPECT_TRUE(onHome->isEqual(*manager().projectGroupForProjectOnCalendar(folder, kTaskClass, calendar)));

    KRGroupHeader h1, h2;
    h1.name = h2.name = QStringLiteral("Work");
    EXPECT_TRUE(h1.isEqual(h2));
    EXPECT_FALSE(h1.isEqual(*a));
    EXPECT_FALSE(h1.hasChildren());
    // Children are optional here, and emplace() sets an empty list. hasChildren() asks whether a
    // list is present and not whether it holds anything.
    h1.children.emplace();
    EXPECT_TRUE(h1.hasChildren());
}

TEST_F(GroupTree, FilteredCountsCacheUntilTheFilterObjectChanges)
{
    task(QStringLiteral("Walk"));
    task(QStringLiteral("Talk"));
    save();
    auto group = KRGroup::create();
    // The request covers every task and the filter is kept apart from it: count() answers for the
    // request alone and filteredCount() for the request narrowed by the filter.
    group->setFetchRequest(store->taskFetchRequestWithTasksInCalendars(nullptr, false));
    EXPECT_EQ(group->filteredCount(), 0); // no filter
    EXPECT_EQ(group->count(), 2);

    const auto nothing = objectstore::Predicate::fromFormat(QStringLiteral("title == %@"), {QStringLiteral("Swim")});
    group->setFilterPredicate(nothing);
    // A filter that matches nothing gives -1, which keeps it apart from the 0 given when there is
    // no filter at all.
    EXPECT_EQ(group->filteredCount(), -1);
    EXPECT_EQ(group->count(), 2);
    task(QStringLiteral("Swim"));
    save();
    EXPECT_EQ(group->filteredCount(), 1) << "an empty answer is not cached";

    // The same object keeps the counts; an equal new object clears them.
    task(QStringLiteral("Swim"));
    save();
    // The store now holds four tasks, two of them titled Swim. Setting the same predicate object
    // again clears nothing, so the cached 1 and 2 still come back.
    group->setFilterPredicate(nothing);
    EXPECT_EQ(group->filteredCount(), 1);
    EXPECT_EQ(group->count(), 2);
    // Identity decides here and not content. Code that wants fresh counts has to pass a new
    // predicate object, after which the real numbers, 2 and 4, appear.
    group->setFilterPredicate(objectstore::Predicate::fromFormat(QStringLiteral("title == %@"), {QStringLiteral("Swim")}));
    EXPECT_EQ(group->filteredCount(), 2);
    EXPECT_EQ(group->count(), 4);
}

TEST_F(GroupTree, TaskModesGiveTheirTrees)
{
    auto smart = store->insertNewObjectOfType<KRSmartGroup>();
    smart->setTitle(QStringLiteral("Mine"));
    // The entity name ties the smart group to tasks, so it belongs in the task tree.
    smart->setGroupEntityName(QStringLiteral("KRCalTask"));
    smart->setPredicate(objectstore::Predicate::fromFormat(QStringLiteral("flaggedInteger == 1")));
    save();
    // Mode 1 has the full root list. Mode 0 drops Inbox and Contexts but keeps the same filters,
    // while mode 2 has only Projects, a shorter filter list and no smart group section.
    const struct {
        int mode;
        QStringList root, filters;
        bool smartGroups;
    } cases[] = {
        {2, {"Projects"}, {"All Active", "Overdue", "Due Today/Tomorrow", "Completed"}, false},
        {1,
         {"Inbox", "Projects", "Contexts", "Tagged", "Starred", "Next Actions"},
         {"All Active", "In Progress", "Overdue", "Due Today/Tomorrow", "Undated", "Completed Today", "Tasks with Comments", "Completed"},
         true},
        {0,
         {"Projects", "Tagged", "Starred", "Next Actions"},
         {"All Active", "In Progress", "Overdue", "Due Today/Tomorrow", "Undated", "Completed Today", "Tasks with Comments", "Completed"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // The tree follows the setting at the time of the call, so changing the setting between
        // calls is enough and the manager needs no reset.
        setSetting(QStringLiteral("KRTaskMode2"), c.mode);
        const KRGroupSections tree = manager().allTaskViewGroups();
        ASSERT_EQ(tree.size(), c.smartGroups ? 3u : 2u);
        EXPECT_EQ(names(tree[0].items), c.root);
        EXPECT_EQ(tree[0].title, QString());
        EXPECT_EQ(names(tree[1].items), c.filters);
        EXPECT_EQ(tree[1].title, QStringLiteral("Filters"));
        if (c.smartGroups) {
            EXPECT_EQ(names(tree[2].items), QStringList{QStringLiteral("Mine")});
            EXPECT_EQ(tree[2].items[0]->tag, KRGroupTag::kSmartGroup);
            EXPECT_EQ(tree[2].items[0]->localizedTitle(), QStringLiteral("Mine"));
        }
        const auto projects = find(tree, QStringLiteral("Projects"));
        // Mode 2 changes only the title the user sees. The name stays "Projects", and the lookup
        // above depends on that.
        EXPECT_EQ(projects->localizedTitle(), c.mode == 2 ? QStringLiteral("Folders") : QStringLiteral("Projects"));
        // This holds although the test makes no project, so it does not promise that the list has
        // entries.
        EXPECT_TRUE(projects->hasChildren());
    }
}

TEST_F(GroupTree, OptionsOrderAndHideFixedAndSmartGroups)
{
    auto smart = store->insertNewObjectOfType<KRSmartGroup>();
    smart->setTitle(QStringLiteral("Mine"));
    smart->setGroupEntityName(QStringLiteral("KRCalTask"));
    save();
    setSetting(QStringLiteral("KRTaskMode2"), 1);
    // Options are looked up by exact string, so the URI has to be written in the same fully
    // encoded form that the manager uses.
    const QString smartKey = smart->objectID().uriRepresentation().toString(QUrl::FullyEncoded);
    // Only Completed and All Active get a sequence here. Groups without one keep their built-in
    // order and come first, followed by Completed with 1 and All Active with 2. The entry for
    // Overdue is a string where a map is expected, and it is ignored: the group keeps its place
    // and stays visible.
    setSetting(KRDefaultKeys::KRGroupManagerTasksOptions,
               QVariantMap{{QStringLiteral("Completed"), QVariantMap{{kGroupOptionSequence, 1}}},
                           {QStringLiteral("All Active"), QVariantMap{{kGroupOptionSequence, 2}, {kGroupOptionHidden, true}}},
                           {QStringLiteral("Overdue"), QStringLiteral("not a dictionary")},
                           {QStringLiteral("Undated"), QVariantMap{{kGroupOptionHidden, true}}},
                           {smartKey, QVariantMap{{kGroupOptionHidden, true}}}});
    const KRGroupSections tree = manager().allTaskViewGroups();
    EXPECT_EQ(names(tree[1].items),
              (QStringList{"In Progress", "Overdue", "Due Today/Tomorrow", "Undated", "Completed Today", "Tasks with Comments", "Completed",
                           "All Active"}));
    EXPECT_FALSE(find(tree, QStringLiteral("All Active"))->hidden) << "All Active is never hidden";
    // A hidden group stays in the tree and only carries the flag, as the list of names above
    // shows. Code that displays the tree has to check the flag itself.
    EXPECT_TRUE(find(tree, QStringLiteral("Undated"))->hidden);
    EXPECT_FALSE(find(tree, QStringLiteral("Overdue"))->hidden);
    EXPECT_TRUE(find(tree, QStringLiteral("Mine"))->hidden) << "smart groups are keyed by their object URI";

    // The writers keep the format; project groups have no options.
    auto starred = find(tree, QStringLiteral("Starred"));
    // The writer changes both the stored dictionary and the group object, so the tree in hand
    // agrees with the settings without being rebuilt.
    manager().setGroupSequence(*starred, 7, KRDefaultKeys::KRGroupManagerTasksOptions);
    const QVariantMap stored = settings().dictionaryForKey(KRDefaultKeys::KRGroupManagerTasksOptions);
    EXPECT_EQ(stored.value(QStringLiteral("Starred")).toMap().value(kGroupOptionSequence).toInt(), 7);
    EXPECT_EQ(starred->sequenceInt, 7);
    auto folder = manager().projectGroupForProjectOnCalendar(project(QStringLiteral("Garden")), kTaskClass, calendar);
    // A project group is no fixed group, so the call must leave the dictionary without an entry
    // under its name.
    manager().setGroupHidden(*folder, true, KRDefaultKeys::KRGroupManagerTasksOptions);
    EXPECT_FALSE(settings().dictionaryForKey(KRDefaultKeys::KRGroupManagerTasksOptions).contains(QStringLiteral("Garden")));
}

TEST_F(GroupTree, ShowCompletedFlagsChangeRequestsNotCounts)
{
    setSetting(QStringLiteral("KRTaskMode2"), 1);
    setSetting(KRDefaultKeys::KRTaskShowCompletedTasks,
               QVariantMap{{QStringLiteral("Overdue"), true}, {QStringLiteral("All Active"), true}, {QStringLiteral("Due Today/Tomorrow"), true}});
    // From noon on the 14th, the late tasks fall due at noon on the 12th and the soon ones at
    // 13:00 on the same day.
    const platform::TimeValue now = platform::Clock::now();
    task(QStringLiteral("late open"), now - 86400 * 2);
    task(QStringLiteral("late done"), now - 86400 * 2)->setIsCompleted(true);
    task(QStringLiteral("soon open"), now + 3600);
    task(QStringLiteral("soon done"), now + 3600)->setIsCompleted(true);
    save();
    const KRGroupSections tree = manager().allTaskViewGroups();
    // Items are what the request fetches and count is the number the group reports. Overdue
    // fetches both late tasks but counts only the open one, and All Active fetches all four but
    // counts the two open ones. Undated is empty because every task here has a due date. Only
    // Undated has no entry in the setting, so only it still has the row for completed tasks.
    const struct {
        const char* name;
        qint64 items, count;
        bool display;
    } cases[] = {
        {"Overdue", 2, 1, false},
        // The due window also holds what was completed in it; its count is its request.
        {"Due Today/Tomorrow", 3, 3, false},
        {"All Active", 4, 2, false},
        {"Undated", 0, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto group = find(tree, QString::fromLatin1(c.name));
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(countOf(group->fetchRequest()), c.items);
        EXPECT_EQ(group->count(), c.count);
        EXPECT_EQ(group->displayCompletedTaskRow, c.display);
    }
}

TEST_F(GroupTree, DatedGroupsFollowTheClockButTodaysDatesStayFixed)
{
    setSetting(QStringLiteral("KRTaskMode2"), 1);
    const platform::TimeValue today = platform::Clock::now();
    // Due on the 17th. The group covers today and tomorrow, so on the 14th it reaches only to the
    // 15th and misses this task.
    task(QStringLiteral("in three days"), today + 3 * 86400);
    task(QStringLiteral("done today"))->setIsCompleted(true);
    save();
    // This one tree is used before and after the clock moves and is not rebuilt, which is what
    // brings out the difference between the two groups.
    const KRGroupSections tree = manager().allTaskViewGroups();
    auto due = find(tree, QStringLiteral("Due Today/Tomorrow"));
    auto completedToday = find(tree, QStringLiteral("Completed Today"));
    EXPECT_EQ(countOf(due->fetchRequest()), 0);
    EXPECT_EQ(countOf(completedToday->fetchRequest()), 1);

    // Now it is the 16th, so today and tomorrow reach to the 17th and take in the task. The next
    // test's setup puts the clock back.
    platform::Clock::set(today + 2 * 86400);
    auto late = task(QStringLiteral("done later"));
    late->setIsCompleted(true);
    save();
    EXPECT_EQ(countOf(due->fetchRequest()), 1) << "the block computes its days when it runs";
    // The start of the range stays at the 14th, so the task completed on the 16th is added to the
    // earlier one and does not replace it.
    EXPECT_EQ(countOf(completedToday->fetchRequest()), 2) << "fixed to the day the tree was built";
}

TEST_F(GroupTree, DropsMakeTasksBelong)
{
    setSetting(QStringLiteral("KRTaskMode2"), 1);
    auto sequential = project(QStringLiteral("Steps"));
    sequential->setType(1);
    auto inInbox = task(QStringLiteral("to inbox"));
    inInbox->setAction(1);
    inInbox->setProject(sequential);
    auto step = task(QStringLiteral("step"));
    step->setProject(sequential);
    step->setAction(4);
    step->setSequence(3);
    auto loose = task(QStringLiteral("loose"));
    auto dated = task(QStringLiteral("dated"), platform::Clock::now());
    save();
    const KRGroupSections tree = manager().allTaskViewGroups();
    // Dropping on the Inbox takes the task out of its project, files it in the Inbox project and
    // sets its action back to 0.
    find(tree, QStringLiteral("Inbox"))->dropAction(*inInbox);
    // This task already has action 4 inside a sequential project, so the drop keeps the action and
    // changes the sequence from 3 to 0. The loose task has neither and gets action 1 instead.
    find(tree, QStringLiteral("Next Actions"))->dropAction(*step);
    find(tree, QStringLiteral("Next Actions"))->dropAction(*loose);
    // Drops add up: the star leaves the action set by the drop before it in place.
    find(tree, QStringLiteral("Starred"))->dropAction(*loose);
    // Undated means neither date, so the drop has to clear the start as well as the due time.
    find(tree, QStringLiteral("Undated"))->dropAction(*dated);
    // Before the save: a sequential project renumbers its tasks when saved.
    EXPECT_EQ(step->action(), 4);
    EXPECT_EQ(step->sequence(), 0);
    save();
    ASSERT_NE(inInbox->project(), nullptr);
    // Being in the Inbox means having the Inbox project, not having no project, so a null check
    // alone does not find such tasks.
    EXPECT_TRUE(inInbox->project()->isInbox());
    EXPECT_EQ(inInbox->action(), 0);
    EXPECT_EQ(loose->action(), 1);
    EXPECT_TRUE(loose->flagged());
    EXPECT_TRUE(platform::isNoDate(dated->dueTime()));
    EXPECT_TRUE(platform::isNoDate(dated->startTime()));
}

TEST_F(GroupTree, NoteTreeHasItsTwoSections)
{
    const KRGroupSections tree = manager().allNoteGroups();
    ASSERT_EQ(tree.size(), 2u);
    EXPECT_EQ(names(tree[0].items), (QStringList{"Projects", "Tagged", "Starred"}));
    // As in the task tree, only the visible title changes and the name stays "Projects".
    EXPECT_EQ(tree[0].items[0]->localizedTitle(), QStringLiteral("Notebooks"));
    EXPECT_EQ(tree[1].title, QStringLiteral("Groups"));
    EXPECT_EQ(names(tree[1].items), (QStringList{"All Notes", "Today's Notes", "Voice Notes"}));
    // Equality cannot tell these two apart, so code that has to distinguish fixed groups in the
    // note tree needs the name or the position.
    EXPECT_TRUE(tree[0].items[2]->isEqual(*tree[1].items[2])) << "Starred and Voice Notes share tag -1";
}
