// The task engine against the stand-in on a bad day, each case in three zones: a page of a list
// cut off part-way (subtasks listed before their parents), an insert batch whose answer was lost,
// and the service's clock ahead of or behind ours when both sides edited a task.
#include "GoogleTasksFixture.h"

#include "sync/BadDayZones.h"

#include <QJsonArray>

using kr::test::HttpReply;

class GoogleTasksBadDayTest : public GoogleTasksFixture, public ::testing::WithParamInterface<const char*> {
protected:
    QMap<QString, int> localTitles()
    {
        QMap<QString, int> out;
        for (auto& t : store->fetchObjects<KRCalTask>())
            if (!std::dynamic_pointer_cast<KRProject>(t))
                ++out[t->title()];
        return out;
    }
    QMap<QString, int> googleTitles(const QString& listID) const
    {
        QMap<QString, int> out;
        for (const auto& l : fake->lists())
            if (l.id == listID)
                for (const auto& t : l.tasks)
                    if (!t.deleted)
                        ++out[t.title];
        return out;
    }

    badday::ZoneScope zone{GetParam()};
};

TEST_P(GoogleTasksBadDayTest, APageCutOffFailsTheRunAndTheNextRunConvergesWithEveryParent)
{
    // 120 tasks: 15 parents, 90 others and 15 children, listed children first, parents last.
    const QString work = fake->addList(QStringLiteral("Work"));
    QStringList parents;
    for (int i = 1; i <= 15; ++i)
        parents << fake->addTask(work, QStringLiteral("Parent %1").arg(i));
    for (int i = 1; i <= 90; ++i)
        fake->addTask(work, QStringLiteral("Task %1").arg(i));
    for (int i = 1; i <= 15; ++i)
        fake->addTask(work, QStringLiteral("Child %1").arg(i), parents[i - 1]);
    fake->listOrder = [](QJsonArray& items) {
        QJsonArray reversed;
        for (qsizetype i = items.size() - 1; i >= 0; --i)
            reversed.append(items[i]);
        items = reversed;
    };
    for (const auto& c : googleservice::secondPageFaults(work + QStringLiteral("/tasks"), R"({"kind":"tasks#tasks","items":[{"id":"t1","title":)")) {
        SCOPED_TRACE(c.name);
        fake->addFault(c.fault);
        EXPECT_NE(errorOf(run(kSyncTypeFullTwoWay)), QString()) << "the run that stopped says so";

        ASSERT_EQ(errorOf(run(kSyncTypeFullTwoWay)), QString());
        const auto titles = localTitles();
        EXPECT_EQ(titles.size(), 120);
        for (auto it = titles.cbegin(); it != titles.cend(); ++it)
            EXPECT_EQ(it.value(), 1) << it.key().toStdString();
        for (int i = 1; i <= 15; ++i) {
            auto child = taskTitled(QStringLiteral("Child %1").arg(i));
            ASSERT_TRUE(child);
            ASSERT_TRUE(child->parentTask()) << i;
            EXPECT_EQ(child->parentTask()->title(), QStringLiteral("Parent %1").arg(i));
        }
        wipe();
        newAccount();
    }
}

TEST_P(GoogleTasksBadDayTest, AnInsertBatchWhoseAnswerWasLostIsNotInsertedTwice)
{
    const QString work = fake->addList(QStringLiteral("Work"));
    ASSERT_EQ(errorOf(run(kSyncTypeFullTwoWay)), QString());
    auto project = projectTitled(QStringLiteral("Work"));
    ASSERT_TRUE(project);
    newTask(QStringLiteral("Lost A"), project, 1);
    newTask(QStringLiteral("Lost B"), project, 2);
    ASSERT_FALSE(store->saveChanges().isError());
    fake->addFault({"POST", QStringLiteral("/batch/tasks/v1"), HttpReply{}, 1, 0, true});
    run(kSyncTypeFullTwoWay);
    platform::Clock::advance(5);
    ASSERT_EQ(errorOf(run(kSyncTypeFullTwoWay)), QString());
    platform::Clock::advance(5);
    ASSERT_EQ(errorOf(run(kSyncTypeFullTwoWay)), QString());

    const QMap<QString, int> once{{QStringLiteral("Lost A"), 1}, {QStringLiteral("Lost B"), 1}};
    EXPECT_EQ(googleTitles(work), once);
    EXPECT_EQ(localTitles(), once);
}

TEST_P(GoogleTasksBadDayTest, TheLaterEditWinsWhicheverClockIsAhead)
{
    for (const double skew : {-600.0, 600.0}) {
        SCOPED_TRACE(skew);
        fake->dateSkewSeconds = skew; // -600: this machine's clock is ten minutes ahead of the service's
        const QString work = fake->addList(QStringLiteral("Skew %1").arg(skew));
        const QString id = fake->addTask(work, QStringLiteral("Plan %1").arg(skew));
        ASSERT_EQ(errorOf(run(kSyncTypeFullTwoWay)), QString());
        auto task = taskTitled(QStringLiteral("Plan %1").arg(skew));
        ASSERT_TRUE(task);

        // The web edit first, the local one half a minute later: the local one wins, both sides.
        platform::Clock::advance(30);
        fake->editTask(work, id, [](FakeGoogleTasks::Task& t) { t.title = QStringLiteral("Plan, web"); });
        platform::Clock::advance(30);
        task->setTitle(QStringLiteral("Plan, here"));
        ASSERT_FALSE(store->saveChanges().isError());
        ASSERT_EQ(errorOf(run(kSyncTypeFullTwoWay)), QString());
        EXPECT_EQ(task->title(), QStringLiteral("Plan, here"));
        EXPECT_EQ(fake->task(work, id)->title, QStringLiteral("Plan, here"));

        // The local edit first, the web one later: the web one wins, both sides.
        platform::Clock::advance(30);
        task->setTitle(QStringLiteral("Plan, here again"));
        ASSERT_FALSE(store->saveChanges().isError());
        platform::Clock::advance(30);
        fake->editTask(work, id, [](FakeGoogleTasks::Task& t) { t.title = QStringLiteral("Plan, web again"); });
        ASSERT_EQ(errorOf(run(kSyncTypeFullTwoWay)), QString());
        EXPECT_EQ(task->title(), QStringLiteral("Plan, web again"));
        EXPECT_EQ(fake->task(work, id)->title, QStringLiteral("Plan, web again"));
    }
}

KR_BAD_DAY_ZONES(GoogleTasksBadDayTest);
