// Smart groups: tokens, fetch forms on a real store file, outside predicates, day changes.
#include "TaskFixture.h"

#include "model/KRSmartGroup.h"

using namespace objectstore;

namespace {
// Reads the title by key, so it serves tasks and events alike, and sorts the result so that
// expectations don't depend on fetch order. Duplicates are kept, so the list's size equals the
// number of objects matched.
QStringList titlesOf(const ObjectList& objects)
{
    QStringList out;
    for (auto& o : objects)
        out << o->valueForKey(QStringLiteral("title")).toString();
    out.sort();
    return out;
}
} // namespace

// A token is a sign, digits and a three-letter unit inside double braces, with nothing before or
// after. The sign is required even for zero, which is written +0.
TEST(SmartGroupTokens, FormAndValidity)
{
    EXPECT_EQ(KRSmartGroup::RelativeDayTokenFor(0, QStringLiteral("day")), QStringLiteral("{{+0day}}"));
    EXPECT_EQ(KRSmartGroup::RelativeDayTokenFor(-2, QStringLiteral("wek")), QStringLiteral("{{-2wek}}"));
    // The refused rows each break one rule: text before the token, text after it, no sign, a
    // four-letter unit, a number instead of a string, and no value at all.
    struct Case {
        QVariant value;
        bool valid;
    } cases[] = {{QStringLiteral("{{+1day}}"), true}, {QStringLiteral("{{-12wek}}"), true}, {QStringLiteral("x{{+1day}}"), false},
                 {QStringLiteral("{{+1day}}x"), false}, {QStringLiteral("{{1day}}"), false}, {QStringLiteral("{{+1week}}"), false},
                 {QVariant(5), false},                  {QVariant(), false}};
    for (const Case& c : cases)
        EXPECT_EQ(KRSmartGroup::IsValidRelativeDayToken(c.value), c.valid) << c.value.toString().toStdString();
    EXPECT_EQ(KRSmartGroup::NumericalComponentOfToken(QStringLiteral("{{-12wek}}")), -12);
    EXPECT_EQ(KRSmartGroup::TimeframeComponentOfToken(QStringLiteral("{{-12wek}}")), QStringLiteral("wek"));
    EXPECT_EQ(KRSmartGroup::DescriptionOfRelativeDayToken(QStringLiteral("{{+0day}}"), 0), QStringLiteral("Today"));
    // The second argument affects the wording: with 2 the past is spelled out as "ago", while with
    // 0 the token for minus two weeks gives just the amount, and zero days reads "Today".
    EXPECT_EQ(KRSmartGroup::DescriptionOfRelativeDayToken(QStringLiteral("{{-2day}}"), 2), QStringLiteral("2 days ago"));
    EXPECT_EQ(KRSmartGroup::DescriptionOfRelativeDayToken(QStringLiteral("{{-2wek}}"), 0), QStringLiteral("2 weeks"));
}

// Adds a shortcut for making groups to the task fixture; the tests still decide when to save.
class SmartGroupFixture : public TaskFixture {
protected:
    // Inserts an unsaved group with the fixed title "group". A test that later fetches groups by
    // title must rename any further ones, or the fetch returns several.
    std::shared_ptr<KRSmartGroup> group(const QString& format, const QVariantList& args = {})
    {
        auto g = insert<KRSmartGroup>();
        g->setTitle(QStringLiteral("group"));
        g->setPredicate(Predicate::fromFormat(format, args));
        return g;
    }
};

// Day tokens stand for whole days, not instants. A task due tomorrow at 01:00 equals {{+1day}}
// just as an all-day one stored at the start of tomorrow does.
TEST_F(SmartGroupFixture, DueTomorrowSplitsTimedAndAllDay)
{
    // Times are built from the start of today in the default time zone, so adding 3600 gives a
    // timed task one hour into its day.
    const platform::TimeValue today0 = startOfDayForTime(defaultTimeZone(), platform::currentTime());
    const platform::TimeValue tomorrow0 = timeByAddingDays(today0, 1);
    newTask(QStringLiteral("tomorrow timed"), tomorrow0 + 3600, true);
    newTask(QStringLiteral("tomorrow all-day"), tomorrow0);
    newTask(QStringLiteral("today"), today0 + 3600, true);
    newTask(QStringLiteral("later"), timeByAddingDays(today0, 3));
    auto list = newTask(QStringLiteral("list"), tomorrow0);
    list->setType(1);
    // The item has the same due date as its parent list but is missing from the expected titles:
    // the list stands for it.
    auto item = newTask(QStringLiteral("item"), tomorrow0);
    item->setType(1);
    item->setParentTask(list);
    auto g = group(QStringLiteral("endDateInternal == %@"), {QStringLiteral("{{+1day}}")});
    save();
    EXPECT_EQ(titlesOf(g->matchingObjects()), (QStringList{"list", "tomorrow all-day", "tomorrow timed"}));

    // "Before tomorrow" ends at the start of tomorrow, so the all-day task stored at exactly that
    // moment is left out and just today's task remains.
    auto before = group(QStringLiteral("endDateInternal < %@"), {QStringLiteral("{{+1day}}")});
    EXPECT_EQ(titlesOf(before->matchingObjects()), (QStringList{"today"}));
    // The range is built by hand from a pair of tokens. Both end days count: "today" lies on the
    // first and "later" on the last, which with "list" and the two tasks due tomorrow makes five.
    // The item is again left out.
    auto range = insert<KRSmartGroup>();
    range->setPredicate(Predicate::comparison(Expression::keyPath(QStringLiteral("endDateInternal")),
                                              Expression::aggregate({Expression::constant(QStringLiteral("{{+0day}}")),
                                                                     Expression::constant(QStringLiteral("{{+3day}}"))}),
                                              Operator::Between));
    EXPECT_EQ(titlesOf(range->matchingObjects()).size(), 5);
}

// Fault mended: the start-date rule of an event group tested a field only tasks have, so the
// fetch failed; events are told apart by their own all-day flag.
TEST_F(SmartGroupFixture, EventGroupFindsTodaysTimedAndAllDayEvents)
{
    // The events surround today closely: one starts ten minutes into tomorrow, and all-day ones
    // lie on the days either side, so a day bound that is off in either direction changes the
    // result.
    const platform::TimeValue today0 = startOfDayForTime(defaultTimeZone(), platform::currentTime());
    const platform::TimeValue tomorrow0 = timeByAddingDays(today0, 1);
    const platform::TimeValue yesterday0 = timeByAddingDays(today0, -1);
    const struct {
        const char* title;
        platform::TimeValue start, end;
        bool allDay;
    } events[] = {
        {"today timed", today0 + 10 * 3600, today0 + 11 * 3600, false},
        {"today all-day", today0, today0, true},
        {"tomorrow timed", tomorrow0 + 600, tomorrow0 + 3600, false},
        {"tomorrow all-day", tomorrow0, tomorrow0, true},
        {"yesterday all-day", yesterday0, yesterday0, true},
    };
    for (const auto& e : events)
        newEvent(e.start, e.end, e.allDay)->setTitle(QString::fromLatin1(e.title));
    auto g = insert<KRSmartGroup>();
    // Switches the group from tasks to events; the same kind of day rule then has to work on the
    // start date and the event's own fields.
    g->setGroupEntityName(QStringLiteral("KRCalEvent"));
    g->setPredicate(Predicate::fromFormat(QStringLiteral("startDateInternal == %@"), {QStringLiteral("{{+0day}}")}));
    save();
    EXPECT_EQ(titlesOf(g->matchingObjects()), (QStringList{"today all-day", "today timed"}));
}

// Fault mended: a list of plain values on the right was taken for a day range and selected
// nothing.
TEST_F(SmartGroupFixture, ListOfValuesSelectsThoseValues)
{
    // Titles carry the priority, p0 to p10. The values 0 and 10 lie outside the list, and nothing
    // lies between 1 and 5, so the result names exactly the listed values.
    for (qint64 priority : {0, 1, 5, 10})
        newTask(QStringLiteral("p%1").arg(priority))->setPriority(priority);
    auto g = group(QStringLiteral("priorityInteger IN {1, 5}"));
    save();
    EXPECT_EQ(titlesOf(g->matchingObjects()), (QStringList{"p1", "p5"}));
}

// Follows a rule that refers to a project through the deletion of that project. Such a rule must
// stay distinct from "project == nil", or the group would suddenly show the contents of the Inbox.
TEST_F(SmartGroupFixture, NoProjectMeansTheInboxAndADeletedProjectSelectsNothing)
{
    auto inboxed = newTask(QStringLiteral("inboxed"));
    auto project = newProject(QStringLiteral("Trip"));
    auto filed = newTask(QStringLiteral("filed"));
    filed->setProject(project);
    save();
    auto none = group(QStringLiteral("project == nil"));
    EXPECT_EQ(titlesOf(none->matchingObjects()), (QStringList{"inboxed"}));
    auto byProject = group(QStringLiteral("project == %@"), {objectVariant(project)});
    // Replaces the title given by the helper, so that the two groups can be fetched separately
    // after the reopen.
    byProject->setTitle(QStringLiteral("by project"));
    save();
    EXPECT_EQ(titlesOf(byProject->matchingObjects()), (QStringList{"filed"}));

    // Fault mended: after the project is gone the rule matches nothing, not the Inbox.
    m_store->deleteObject(project);
    save();
    // Reopening drops the instances in memory, so the group's predicate is read back from its
    // stored form, where it refers to a project that no longer exists.
    reopenStore();
    auto groups = m_store->fetchObjects<KRSmartGroup>(QStringLiteral("title == 'by project'"));
    ASSERT_EQ(groups.size(), 1u);
    // The rule itself survives; it is the match that comes out empty.
    ASSERT_TRUE(groups.front()->predicate());
    EXPECT_TRUE(groups.front()->matchingObjects().empty());
    // The task that lost its project was filed into the Inbox.
    auto inboxGroups = m_store->fetchObjects<KRSmartGroup>(QStringLiteral("title == 'group'"));
    ASSERT_EQ(inboxGroups.size(), 1u);
    EXPECT_EQ(titlesOf(inboxGroups.front()->matchingObjects()), (QStringList{"filed", "inboxed"}));
}

// setPredicateFromOutside checks a predicate before the group accepts it. On refusal it returns
// false, fills in the error text if a pointer was passed, and leaves the group as it was.
TEST_F(SmartGroupFixture, OutsidePredicatesUseOnlyKnownKeysAndOperators)
{
    auto g = insert<KRSmartGroup>();
    QString error;
    EXPECT_FALSE(g->setPredicateFromOutside(Predicate::customSelector(Expression::keyPath(QStringLiteral("title")),
                                                                       Expression::constant(QStringLiteral("x")), QStringLiteral("evil:")),
                                            &error));
    EXPECT_FALSE(error.isEmpty());
    // The key path leads from the task through its calendar into account data, so it is refused
    // although the operator is an ordinary one. No error pointer is passed here, which is allowed.
    EXPECT_FALSE(g->setPredicateFromOutside(Predicate::fromFormat(QStringLiteral("calendar.syncAccounts.usernameEncrypted == 'x'"))));
    // Here the key is a known one, and the operator is what gets the predicate refused.
    EXPECT_FALSE(g->setPredicateFromOutside(Predicate::fromFormat(QStringLiteral("title MATCHES '(a+)+$'"))));
    EXPECT_FALSE(g->predicate());
    // Without a predicate a group has no fetch request.
    EXPECT_FALSE(g->fetchRequest());
    newTask(QStringLiteral("Buy milk"));
    // [c] ignores case, so 'buy' matches "Buy milk"; the new task's priority is 0, which meets the
    // second half.
    EXPECT_TRUE(g->setPredicateFromOutside(Predicate::fromFormat(QStringLiteral("title BEGINSWITH[c] 'buy' AND priorityInteger == 0"))));
    save();
    EXPECT_EQ(titlesOf(g->matchingObjects()), (QStringList{"Buy milk"}));
}

// Writing predicateInternal by key goes around the check in setPredicateFromOutside, so the check
// must also happen when the stored form is read.
TEST_F(SmartGroupFixture, StoredPredicateFromOutsideIsCheckedOnLoad)
{
    auto g = insert<KRSmartGroup>();
    g->setTitle(QStringLiteral("synced"));
    // A sync service wrote the stored form directly.
    g->setValue(QVariant::fromValue(Predicate::fromFormat(QStringLiteral("calendar.title == 'x'"))), QStringLiteral("predicateInternal"));
    // The short name is accepted and reads back as the full entity name, KRCalTask.
    g->setGroupEntityName(QStringLiteral("Task"));
    save();
    reopenStore();
    auto reread = m_store->fetchObjects<KRSmartGroup>(QStringLiteral("title == 'synced'"));
    ASSERT_EQ(reread.size(), 1u);
    // The unacceptable predicate is dropped on load, and a group without one matches nothing
    // rather than everything.
    EXPECT_FALSE(reread.front()->predicate());
    EXPECT_TRUE(reread.front()->matchingObjects().empty());
    EXPECT_EQ(reread.front()->groupEntityName(), QStringLiteral("KRCalTask"));
}

// Tokens are turned into real dates when the fetch form is built, so a cached form holds good for
// one day. Within the day the same instance is returned.
TEST_F(SmartGroupFixture, FetchFormIsRebuiltOnANewDay)
{
    auto g = group(QStringLiteral("endDateInternal == %@"), {QStringLiteral("{{+0day}}")});
    auto form = g->predicateForFetching();
    EXPECT_EQ(g->predicateForFetching(), form);
    // Backdating the cached form by a day stands in for midnight passing; the next call must build
    // a new form and stamp it with the current time.
    g->setFetchFormTime(timeByAddingDays(platform::currentTime(), -1));
    EXPECT_NE(g->predicateForFetching(), form);
    EXPECT_TRUE(isSameDayInDefaultTimeZone(g->fetchFormTime(), platform::currentTime()));
    // An unknown entity name gives no fetch request, even though the predicate itself is well
    // formed.
    auto bad = insert<KRSmartGroup>();
    bad->setGroupEntityName(QStringLiteral("NoSuchEntity"));
    bad->setPredicate(Predicate::fromFormat(QStringLiteral("title == 'x'")));
    EXPECT_FALSE(bad->fetchRequest());
}
