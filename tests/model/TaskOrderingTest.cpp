// The task orderings: tables of expected orders and a strict-weak-ordering check.
#include "TaskFixture.h"

#include "model/KRCalCalendarItemCommonMethods.h"
#include "model/KRItemSorting.h"

#include <random>

namespace {
QStringList titlesOf(const std::vector<std::shared_ptr<KRCalTask>>& tasks)
{
    QStringList out;
    for (auto& t : tasks)
        out << t->title();
    return out;
}
} // namespace

TEST_F(TaskFixture, DueDateOrderAscendingAndDescending)
{
    std::vector<std::shared_ptr<KRCalTask>> tasks{
        newTask(QStringLiteral("none")),
        newTask(QStringLiteral("tomorrow"), local(2026, 3, 11)),
        newTask(QStringLiteral("17:00"), local(2026, 3, 10, 17), true),
        newTask(QStringLiteral("09:00"), local(2026, 3, 10, 9), true),
    };
    // Due before all the others, so its last place in both orders can come only from its
    // completion.
    auto done = newTask(QStringLiteral("done"), local(2026, 3, 1));
    done->setCompletedTime(local(2026, 3, 2));
    tasks.push_back(done);
    krmodel::stableSortItems(tasks, KRCompareTasksByDueDate);
    EXPECT_EQ(titlesOf(tasks), (QStringList{"09:00", "17:00", "tomorrow", "none", "done"}));
    // Descending turns round the open tasks, the undated one included, which now leads; completed
    // tasks stay at the end.
    krmodel::stableSortItems(tasks, KRCompareTasksByDueDate, KRSortContextDescending);
    EXPECT_EQ(titlesOf(tasks), (QStringList{"none", "tomorrow", "17:00", "09:00", "done"}));
}

TEST_F(TaskFixture, PriorityTieBreaks)
{
    // All rows get the same due date, so the due date order has to fall through to the tie-breaks:
    // a letter with a number before the bare letter, then the flag, then priority with 1 before 3
    // before 15 and 0 after them, then action. The two rows with action 42 are left to the title,
    // where "plain a" comes before "Plain b" only if case is ignored.
    struct Setup {
        const char* title;
        const char* fc;
        bool flagged;
        qint64 priority, action;
    } rows[] = {
        {"A1", "A1", false, 0, 0}, {"A2", "A2", false, 0, 0}, {"A", "A", false, 0, 0}, {"B", "B", false, 0, 0},
        {"flag", "", true, 0, 0},   {"top", "", false, 1, 0},  {"low", "", false, 15, 0}, {"odd", "", false, 3, 0},
        {"next", "", false, 0, 1},  {"wait", "", false, 0, 5}, {"plain a", "", false, 0, 42}, {"Plain b", "", false, 0, 42},
    };
    std::vector<std::shared_ptr<KRCalTask>> tasks;
    for (const Setup& r : rows) {
        auto t = newTask(QString::fromLatin1(r.title), local(2026, 3, 10));
        t->setFCPriority(KRCalFCPriority(QString::fromLatin1(r.fc)));
        t->setFlagged(r.flagged);
        t->setPriority(r.priority);
        t->setAction(r.action);
        tasks.push_back(t);
    }
    // The rows stand almost in the expected order already, and a stable sort would leave them so
    // if the comparison reported ties. Shuffling takes that away, and the fixed seed keeps a
    // failure repeatable.
    std::shuffle(tasks.begin(), tasks.end(), std::mt19937(7));
    const QStringList expected{"A1", "A2", "A", "B", "flag", "top", "odd", "low", "next", "wait", "plain a", "Plain b"};
    krmodel::stableSortItems(tasks, KRCompareTasksByDueDate);
    EXPECT_EQ(titlesOf(tasks), expected);
    // Shuffled again, or the priority sort would start from the finished result of the sort before
    // it.
    std::shuffle(tasks.begin(), tasks.end(), std::mt19937(8));
    krmodel::stableSortItems(tasks, KRCompareTasksByPriority);
    EXPECT_EQ(titlesOf(tasks), expected);
}

TEST_F(TaskFixture, SubtasksStayWithTheirParents)
{
    auto early = newTask(QStringLiteral("early"), local(2026, 3, 1));
    auto parent = newTask(QStringLiteral("parent"), local(2026, 3, 5));
    auto late = newTask(QStringLiteral("late"), local(2026, 3, 9));
    // Due after "late", so by its own date it would come last; its place behind "parent" has to
    // come from the parent link.
    auto child = newTask(QStringLiteral("child"), local(2026, 3, 20));
    child->setParentTask(parent);
    auto list = newTask(QStringLiteral("list"), local(2026, 3, 7));
    list->setType(1);
    auto second = newTask(QStringLiteral("item 2"));
    auto first = newTask(QStringLiteral("item 1"), local(2026, 3, 30));
    // The sequence numbers run against both the order here and the order in the vector below. Item
    // 1 is due on March 30 and item 2 has no date, yet both stay behind "list", which is due on
    // March 7.
    for (auto& [item, seq] : {std::pair{second, 2}, std::pair{first, 1}}) {
        item->setType(1);
        item->setSequence(seq);
        item->setParentTask(list);
    }
    std::vector<std::shared_ptr<KRCalTask>> tasks{child, late, second, list, first, parent, early};
    krmodel::stableSortItems(tasks, KRCompareTasksByDueDate);
    EXPECT_EQ(titlesOf(tasks), (QStringList{"early", "parent", "child", "list", "item 1", "item 2", "late"}));
    // Only the top-level tasks turn round. A parent still precedes its child, and the list items
    // keep their sequence 1, 2.
    krmodel::stableSortItems(tasks, KRCompareTasksByDueDate, KRSortContextDescending);
    EXPECT_EQ(titlesOf(tasks), (QStringList{"late", "list", "item 1", "item 2", "parent", "child", "early"}));
    // With this context subtasks no longer follow their parents, so the undated "item 2" leads, as
    // undated tasks do in a descending sort.
    krmodel::stableSortItems(tasks, KRCompareTasksByDueDate, KRTaskContextDescendingSkipSubtasks);
    EXPECT_EQ(titlesOf(tasks).first(), QStringLiteral("item 2"));
}

// Fault mended: a grandchild due before its grandparent sorted ahead of it (A < B, B < C and
// C < A). Each task stays behind its ancestors at every depth, also in the value form.
TEST_F(TaskFixture, SubtasksStayBehindTheirAncestorsAtEveryDepth)
{
    // Two chains, A > B > C and X > Y > D, with dates that contradict the nesting: B is due nine
    // days before its parent A, and D before both Y and X. Only the roots' dates may decide
    // between the chains, so X (April 5) brings its whole chain ahead of A (April 10), even ahead
    // of B (April 1).
    auto a = newTask(QStringLiteral("A"), local(2026, 4, 10));
    auto b = newTask(QStringLiteral("B"), local(2026, 4, 1));
    auto c = newTask(QStringLiteral("C"), local(2026, 4, 20));
    auto x = newTask(QStringLiteral("X"), local(2026, 4, 5));
    auto y = newTask(QStringLiteral("Y"), local(2026, 4, 7));
    auto d = newTask(QStringLiteral("D"), local(2026, 4, 2));
    b->setParentTask(a);
    c->setParentTask(b);
    y->setParentTask(x);
    d->setParentTask(y);
    save();
    std::map<QString, std::shared_ptr<KRCalTask>> byTitle{{"A", a}, {"B", b}, {"C", c}, {"X", x}, {"Y", y}, {"D", d}};
    auto valuesOf = [](const KRCalTask& t) {
        QVariantMap v{{QStringLiteral("objectID"), QVariant::fromValue(t.objectID())},
                      {QStringLiteral("title"), t.title()},
                      {QStringLiteral("endDateInternal"), t.valueForKey(QStringLiteral("endDateInternal"))}};
        // The map carries just the parent's ID, none of the parent's own values, and a root has no
        // such entry at all.
        if (auto p = t.parentTask())
            v.insert(QStringLiteral("parentTask"), QVariant::fromValue(p->objectID()));
        return v;
    };
    const struct {
        const void* context;
        QStringList order;
    } cases[] = {
        {nullptr, {"X", "Y", "D", "A", "B", "C"}},
        {KRSortContextDescending, {"A", "B", "C", "X", "Y", "D"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.order.join(' ').toStdString());
        // Compares all 36 pairs directly instead of sorting, since a sort can give the right order
        // by luck from a comparison that contradicts itself.
        for (qsizetype i = 0; i < c.order.size(); ++i)
            for (qsizetype j = 0; j < c.order.size(); ++j) {
                const KRCalTask& first = *byTitle[c.order[i]];
                const KRCalTask& second = *byTitle[c.order[j]];
                // The results must be exactly -1, 0 or 1. Ascending, X (place 0) against A (place
                // 3) gives -1, and A against X gives 1.
                const int expected = i < j ? -1 : (i > j ? 1 : 0);
                EXPECT_EQ(KRCompareTasksByDueDate(&first, &second, c.context), expected) << c.order[i].toStdString() << " " << c.order[j].toStdString();
                EXPECT_EQ(KRCompareTaskValuesByDueDate(valuesOf(first), valuesOf(second), c.context), expected)
                    << c.order[i].toStdString() << " " << c.order[j].toStdString();
            }
    }
}

// Every ordering, in every direction, is a strict weak ordering over a mixed set of trees three
// and more levels deep, also with codes from outside their tables.
TEST_F(TaskFixture, OrderingsAreStrictWeakOrderings)
{
    std::mt19937 rng(11);
    std::vector<std::shared_ptr<KRCalTask>> tasks;
    for (int i = 0; i < 36; ++i) {
        // The moduli differ so that the fields combine in many ways: i = 5 gives title "t0", due
        // March 3 at 09:00 with a time, while i = 8 gives "t3" with no date. Title, priority and
        // FC priority all follow i % 5, so tasks of equal title also share those codes and are
        // told apart by other fields.
        auto t = newTask(QStringLiteral("t%1").arg(i % 5), (i % 4) ? local(2026, 3, 1 + i % 3, (i % 2) * 9) : platform::noDateTime, i % 2);
        t->setPriority(std::vector<qint64>{0, 1, 5, 99, -3}[i % 5]);
        t->setAction(i % 13);
        t->setFlagged(i % 3 == 0);
        t->setFCPriority(KRCalFCPriority(QStringList{"", "A", "A1", "B2", "7"}[i % 5]));
        if (i % 7 == 0)
            t->setCompletedTime(local(2026, 2, 1));
        // A parent is taken from the tasks already made, so no cycle can arise. Task 15 goes under
        // 12, which is itself a subtask, and that makes the third level.
        if (i > 6 && i % 3 == 0) {
            // The task three places back (itself a subtask from 12 on) or any earlier one:
            // trees of three levels and more.
            t->setParentTask(i % 2 ? tasks[i - 3] : tasks[rng() % i]);
            t->setType(i % 2);
            t->setSequence(i % 4);
        }
        tasks.push_back(t);
    }
    const std::vector<std::pair<const char*, KRTaskComparator>> comparators{
        {"due", &KRCompareTasksByDueDate}, {"priority", &KRCompareTasksByPriority}, {"title", &KRCompareTasksByTitle}};
    for (const auto& [name, f] : comparators)
        for (const void* context : {static_cast<const void*>(nullptr), KRSortContextDescending, KRTaskContextDescendingSkipSubtasks}) {
            SCOPED_TRACE(name);
            for (auto& a : tasks) {
                // The checks for each ordering and direction: a task ties with itself, swapping
                // the arguments negates the result, and less-than carries over from a, b and b, c
                // to a, c.
                EXPECT_EQ(f(a.get(), a.get(), context), 0);
                for (auto& b : tasks) {
                    const int ab = f(a.get(), b.get(), context);
                    ASSERT_EQ(ab, -f(b.get(), a.get(), context)) << a->title().toStdString() << " " << b->title().toStdString();
                    // Pairs that tie or run the other way are skipped: the swapped pair comes up
                    // in its own turn. At most 630 of the 1296 pairs go on to the third loop.
                    if (ab >= 0)
                        continue;
                    for (auto& c : tasks) {
                        if (f(b.get(), c.get(), context) < 0) {
                            // ASSERT ends the test at the first broken triple; EXPECT could report
                            // thousands from one bad comparison.
                            ASSERT_LT(f(a.get(), c.get(), context), 0);
                        }
                    }
                }
            }
        }
}

TEST_F(TaskFixture, ValueFormsAgreeWithObjects)
{
    std::vector<std::shared_ptr<KRCalTask>> tasks{
        newTask(QStringLiteral("b"), local(2026, 3, 10)), newTask(QStringLiteral("a"), local(2026, 3, 10)),
        newTask(QStringLiteral("none")), newTask(QStringLiteral("early"), local(2026, 3, 2))};
    // "b" and "a" share a due date, so the flag has to put "b" first against the order of the
    // titles.
    tasks[0]->setFlagged(true);
    save();
    std::vector<QVariantMap> values;
    // The maps have no entry for parent, completion or FC priority, so the agreement shown here
    // covers date, flag, priority, action and title.
    for (auto& t : tasks)
        values.push_back({{QStringLiteral("objectID"), QVariant::fromValue(t->objectID())},
                          {QStringLiteral("title"), t->title()},
                          {QStringLiteral("flaggedInteger"), t->flagged()},
                          {QStringLiteral("priorityInteger"), t->priority()},
                          {QStringLiteral("actionInteger"), t->action()},
                          {QStringLiteral("endDateInternal"), t->valueForKey(QStringLiteral("endDateInternal"))}});
    // The comparison returns -1, 0 or 1 while the sort wants a bool; without the "< 0" a result of
    // 1 would also count as less.
    std::stable_sort(values.begin(), values.end(), [](const auto& x, const auto& y) { return KRCompareTaskValuesByDueDate(x, y, nullptr) < 0; });
    QStringList order;
    for (auto& v : values)
        order << v.value(QStringLiteral("title")).toString();
    EXPECT_EQ(order, (QStringList{"early", "b", "a", "none"}));
    // Equal in all but the title: the value form of the priority order reports a tie.
    EXPECT_EQ(KRCompareTaskValuesByPriority(values[1], values[1], nullptr), 0);
}

// The keyed sort gives exactly the comparison's order over a mixed set: ties on the due date
// broken by priority codes, flags and titles differing only in case or accents, completed and
// undated tasks, subtasks of several depths.
TEST_F(TaskFixture, KeyedDueDateSortAgreesWithTheComparison)
{
    const QStringList titles{"Beta", "beta", "Béta", "alpha", "Zed"};
    std::vector<std::shared_ptr<KRCalTask>> tasks;
    for (int i = 0; i < 40; ++i) {
        // i % 6 settles the due time: 0 gives none and 1 to 5 give five different ones, such as
        // March 2 at 09:00 for i = 1. Forty tasks thus share six due values, and ties are common.
        auto t = newTask(titles[i % 5], (i % 6) ? local(2026, 3, 1 + i % 2, (i % 3) * 9) : platform::noDateTime, i % 2);
        t->setPriority(std::vector<qint64>{0, 1, 5}[i % 3]);
        t->setFlagged(i % 4 == 0);
        t->setFCPriority(KRCalFCPriority(QStringList{"", "", "A1", "B"}[i % 4]));
        if (i % 9 == 0)
            t->setCompletedTime(local(2026, 2, 1));
        if (i > 5 && i % 5 == 0)
            t->setParentTask(tasks[i - 4]);
        tasks.push_back(t);
    }
    save();
    for (unsigned seed : {1u, 2u, 3u}) {
        std::shuffle(tasks.begin(), tasks.end(), std::mt19937(seed));
        std::vector<std::shared_ptr<objectstore::ManagedObject>> keyed(tasks.begin(), tasks.end());
        // Copied after the shuffle, so both sorts start from the same order. Tasks that compare
        // equal must then keep that order in the keyed sort too, or the lists differ.
        auto expected = keyed;
        std::stable_sort(expected.begin(), expected.end(),
                         [](const auto& a, const auto& b) { return KRCompareTasksByDueDate(a.get(), b.get(), nullptr) < 0; });
        KRSortTasksByDueDate(keyed);
        // Shared pointers compare by address, so the very same objects must stand in the same
        // places; equal titles are not enough.
        EXPECT_EQ(keyed, expected) << seed;
    }
}
