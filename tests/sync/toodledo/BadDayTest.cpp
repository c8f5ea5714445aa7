// Whole runs against the stateful stand-in on a bad day, each in three zones: calendar days on
// days whose clocks change, a fault on any page followed by a run that converges, a server clock
// ahead of or behind ours, notes sent back as they came, an add whose answer was lost, an add
// refused, and the form and token requests as the documents write them.
#include "ToodledoStandIn.h"

#include "common/date/DateFunctions.h"
#include "common/date/NSDateExtensions.h"
#include "sync/core/SyncErrors.h"
#include "support/LocalTime.h"
#include "sync/BadDayZones.h"

using namespace toodledo_test;

namespace {

// A calendar day as Toodledo names it: its noon GMT, in seconds since 1970.
qint64 noonGMT(int y, int m, int d) { return QDateTime(QDate(y, m, d), QTime(12, 0), QTimeZone::utc()).toSecsSinceEpoch(); }

// A date without zone or time. The same three numbers give both the server's noon GMT and the
// local start of day, which is what lets one table serve each zone.
struct Day {
    int y, m, d;
};
// Days whose clocks change in the zones under test (and ordinary ones elsewhere).
const Day kChangeDays[] = {{2024, 3, 10}, {2024, 11, 3}, {2024, 9, 29}, {2024, 4, 7}};

} // namespace

class BadDayTest : public ToodledoFixture, public ::testing::WithParamInterface<const char*> {
protected:
    badday::ZoneScope zone{GetParam()};

    // The refresh follows failed runs too, so a test can look at the store whatever the results
    // say.
    QVariantMap fullRun()
    {
        const QVariantMap results = run(kSyncTypeFullTwoWay);
        refresh();
        return results;
    }
    // Only the presence of the key counts; its value is not looked at.
    static bool failed(const QVariantMap& results) { return results.contains(kSyncResultError); }
    std::shared_ptr<KRCalTask> taskOf(qint64 id) { return taskWithUID(QString::number(id)); }
    // A failed ASSERT in here returns from this helper only. The calling test is marked as failed
    // but carries on.
    void editTitle(const std::shared_ptr<KRCalTask>& task, const QString& title)
    {
        task->setTitle(title);
        ASSERT_FALSE(store->saveChanges().isError());
    }
    // The program's clock moved on, so stamps made after it differ from those before.
    static void wait(double seconds) { platform::Clock::setRunning(platform::Clock::now() + seconds); }

    ToodledoStandIn service{server};
};

// Three trips: seeded days come down, they go back up after a title edit, and a day made here goes
// up and comes down again.
TEST_P(BadDayTest, DateOnlyDaysStayOnTheirDayBothWays)
{
    qint64 id = 1;
    for (const Day& day : kChangeDays) {
        // For 2024-03-10 this is 1710072000. In Auckland that instant is already 01:00 on March
        // 11, so reading it as a moment in local time would give the wrong day.
        const qint64 noon = noonGMT(day.y, day.m, day.d);
        service.seed({{QStringLiteral("id"), id++}, {QStringLiteral("title"), QStringLiteral("Day %1-%2").arg(day.m).arg(day.d)},
                      {QStringLiteral("duedate"), noon}, {QStringLiteral("startdate"), noon}, {QStringLiteral("completed"), noon}});
    }
    ASSERT_FALSE(failed(fullRun()));
    // Ids were handed out in table order from 1, so restarting the count pairs each day with its
    // task again.
    id = 1;
    for (const Day& day : kChangeDays) {
        SCOPED_TRACE(QStringLiteral("%1-%2").arg(day.m).arg(day.d).toStdString());
        auto task = taskOf(id++);
        ASSERT_TRUE(task);
        const platform::TimeValue start = kr::test::local(day.y, day.m, day.d);
        EXPECT_EQ(NSDateExtensions::beginningOfDay(task->dueTime()), start); // a date-only due is kept as its day's end
        EXPECT_EQ(task->startTime(), start);
        EXPECT_EQ(task->completedTime(), start);
        // Only the title changes, yet the upload must leave all three dates on the server at their
        // seeded noon.
        editTitle(task, task->title() + QStringLiteral(" edited"));
    }
    // A task due on such a day made here goes up as that day, and its echo keeps it there.
    auto made = newTask(QStringLiteral("Made here"));
    made->setIsAllDayFlag(true);
    made->setEndTime(kr::test::local(2024, 3, 10));
    ASSERT_FALSE(store->saveChanges().isError());
    wait(5);
    ASSERT_FALSE(failed(fullRun()));

    id = 1;
    for (const Day& day : kChangeDays) {
        const QVariantMap sent = service.task(id++);
        EXPECT_TRUE(sent.value(QStringLiteral("title")).toString().endsWith(QStringLiteral(" edited")));
        for (const char* key : {"duedate", "startdate", "completed"})
            EXPECT_EQ(sent.value(QString::fromLatin1(key)).toLongLong(), noonGMT(day.y, day.m, day.d)) << key << " " << day.m << "-" << day.d;
    }
    const auto up = service.tasksTitled(QStringLiteral("Made here"));
    ASSERT_EQ(up.size(), 1);
    EXPECT_EQ(up[0].value(QStringLiteral("duedate")).toLongLong(), noonGMT(2024, 3, 10));
    wait(5);
    // The web edit gives the next run something to bring down. The new title is checked before the
    // date, which proves the date was read after the echo and is not just the old local value.
    service.editOnWeb(up[0].value(QStringLiteral("id")).toLongLong(), {{QStringLiteral("title"), QStringLiteral("Made here, seen on the web")}});
    ASSERT_FALSE(failed(fullRun()));
    made = taskOf(up[0].value(QStringLiteral("id")).toLongLong());
    ASSERT_TRUE(made);
    EXPECT_EQ(made->title(), QStringLiteral("Made here, seen on the web"));
    EXPECT_EQ(NSDateExtensions::beginningOfDay(made->dueTime()), kr::test::local(2024, 3, 10));
}

TEST_P(BadDayTest, AnUnchangedTimeInASkippedHourGoesBackAsItCame)
{
    // 02:30 on the spring-forward days of Los Angeles and Auckland: skipped in one zone each.
    const auto at0230 = [](int y, int m, int d) { return QDateTime(QDate(y, m, d), QTime(2, 30), QTimeZone::utc()).toSecsSinceEpoch(); };
    // The GMT reading of these seconds is the wall-clock time, so March is 1710037800. A local
    // time of 02:30 does not exist on that day in Los Angeles, and a plain conversion to local
    // time and back could not return the same number.
    const qint64 march = at0230(2024, 3, 10), september = at0230(2024, 9, 29);
    // The first task mixes both dates, so in either of those two zones one of its times falls in
    // the skipped hour.
    service.seed({{QStringLiteral("id"), 1}, {QStringLiteral("title"), QStringLiteral("March")}, {QStringLiteral("duedate"), march},
                  {QStringLiteral("duetime"), march}, {QStringLiteral("startdate"), september}, {QStringLiteral("starttime"), september}});
    service.seed({{QStringLiteral("id"), 2}, {QStringLiteral("title"), QStringLiteral("September")}, {QStringLiteral("duedate"), september},
                  {QStringLiteral("duetime"), september}});
    ASSERT_FALSE(failed(fullRun()));
    editTitle(taskOf(1), QStringLiteral("March, retitled"));
    auto moved = taskOf(2);
    // This task really gets a new time, to show that keeping the old number does not block a
    // genuine change.
    moved->setEndTime(kr::test::local(2024, 9, 30, 9, 15));
    editTitle(moved, QStringLiteral("September, moved"));
    wait(5);
    ASSERT_FALSE(failed(fullRun()));

    const QVariantMap unchanged = service.task(1);
    EXPECT_EQ(unchanged.value(QStringLiteral("title")).toString(), QStringLiteral("March, retitled"));
    EXPECT_EQ(unchanged.value(QStringLiteral("duetime")).toLongLong(), march);
    EXPECT_EQ(unchanged.value(QStringLiteral("starttime")).toLongLong(), september);
    // A changed time goes as its new reading.
    EXPECT_EQ(service.task(2).value(QStringLiteral("duetime")).toLongLong(),
              QDateTime(QDate(2024, 9, 30), QTime(9, 15), QTimeZone::utc()).toSecsSinceEpoch());
}

TEST_P(BadDayTest, AFaultOnAnyPageFailsTheRunAndTheNextRunConverges)
{
    struct Case {
        const char* name;
        int page;
        ToodledoStandIn::Fault fault;
        bool refuseRefresh = false;
    };
    // The malformed and the empty answers both arrive with status 200, so the run has to judge the
    // body and not only the status. In the last case the token is rejected and the refresh is
    // refused as well.
    const Case cases[] = {
        {"500 with a web page", 3, ToodledoStandIn::status(500, "<html><body>Internal error</body></html>", "text/html")},
        {"503 offline", 2, ToodledoStandIn::status(503, R"({"errorCode":4,"errorDesc":"The API is offline for maintenance"})")},
        {"malformed JSON", 3, ToodledoStandIn::status(200, R"([{"num":50,"total":120},{"id":)")},
        {"empty 200", 3, ToodledoStandIn::status(200, "")},
        {"refused refresh token", 2, ToodledoStandIn::status(401, R"({"errorCode":2,"errorDesc":"Invalid token"})"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty store and a new account, so tasks or sync stamps left by
        // the previous case cannot help this one converge.
        wipe();
        account = store->insertNewObjectOfType<KRSyncAccountToodledo>();
        account->setTitle(QStringLiteral("Toodledo"));
        account->setEnabled(true);
        account->setValue(true, QStringLiteral("syncNotes"));
        KRSyncAccountSetup::addDefaultTaskCalendar(*account);
        KRSyncAccountSetup::addDefaultNotesCalendar(*account);
        ASSERT_FALSE(store->saveChanges().isError());
        saveToken(QStringLiteral("AT-1"), QStringLiteral("RT-1"), 3600);
        {
            // The inner block releases the lock before the seeding and the runs below.
            std::lock_guard g(service.lock);
            service.tasks.clear();
            service.accessToken = QStringLiteral("AT-1");
        }
        // 120 tasks: the first 15 are children of tasks on the last page.
        for (qint64 id = 1; id <= 120; ++id) {
            QVariantMap t{{QStringLiteral("id"), id}, {QStringLiteral("title"), QStringLiteral("Task %1").arg(id)}};
            // Task 1 gets parent 101 and task 15 gets parent 115, so the link has to be made even
            // though the child has the lower id.
            if (id <= 15)
                t.insert(QStringLiteral("parent"), id + 100);
            service.seed(t);
        }
        service.addFaultAt(QStringLiteral("tasks/get.php"), c.page, c.fault);
        service.refuseRefresh = c.refuseRefresh;
        // EXPECT and not ASSERT, so the second run is still tried when this check fails.
        EXPECT_TRUE(failed(fullRun())) << "the run that failed says so";

        // This switch stays on until cleared, and the next run could not renew its token with it
        // set.
        service.refuseRefresh = false;
        wait(2);
        ASSERT_FALSE(failed(fullRun()));
        // The count catches tasks added twice when pages from the failed run are read again; the
        // loop below catches missing ones.
        EXPECT_EQ(all<KRCalTask>().size(), size_t(120));
        for (qint64 id = 1; id <= 120; ++id) {
            auto task = taskOf(id);
            ASSERT_TRUE(task) << id;
            EXPECT_EQ(task->title(), QStringLiteral("Task %1").arg(id));
            const auto parent = task->parentTask();
            if (id <= 15) {
                ASSERT_TRUE(parent) << id;
                EXPECT_EQ(store->UIDForItem(parent, account), QString::number(id + 100));
            } else {
                EXPECT_FALSE(parent) << id;
            }
        }
    }
}

// Both halves set the clocks so that comparing raw stamps would pick the wrong edit.
TEST_P(BadDayTest, TheServersClockDecidesWhichEditIsLater)
{
    // The device 10 minutes ahead: a web edit seconds after the sync is newer (stamps are whole
    // seconds on both sides).
    service.skew = -600;
    service.seed({{QStringLiteral("id"), 1}, {QStringLiteral("title"), QStringLiteral("First")}});
    ASSERT_FALSE(failed(fullRun()));
    // With the server 600 seconds behind, a web edit 3 seconds after the sync is stamped 597
    // seconds before it, yet it must count as newer.
    wait(3);
    service.editOnWeb(1, {{QStringLiteral("title"), QStringLiteral("Edited on the web")}});
    ASSERT_FALSE(failed(fullRun()));
    EXPECT_EQ(taskOf(1)->title(), QStringLiteral("Edited on the web"));

    // The device 10 minutes behind: a local edit made after a web edit wins and goes up.
    service.skew = 600;
    service.seed({{QStringLiteral("id"), 2}, {QStringLiteral("title"), QStringLiteral("Second")}});
    wait(1);
    ASSERT_FALSE(failed(fullRun()));
    wait(30);
    service.editOnWeb(2, {{QStringLiteral("title"), QStringLiteral("Older web edit")}});
    // The web edit is stamped 600 seconds ahead and the local edit comes 30 seconds later, so the
    // raw local stamp looks 570 seconds older. It still has to win.
    wait(30);
    editTitle(taskOf(2), QStringLiteral("Later local edit"));
    ASSERT_FALSE(failed(fullRun()));
    EXPECT_EQ(taskOf(2)->title(), QStringLiteral("Later local edit"));
    EXPECT_EQ(service.task(2).value(QStringLiteral("title")).toString(), QStringLiteral("Later local edit"));
}

TEST_P(BadDayTest, NotesGoBackAsTheyCame)
{
    // Raw ampersands and angle brackets, text that already contains entities, and real markup:
    // escaping or unescaping once too often would alter at least one of them.
    const QString notes[] = {QStringLiteral("Line one & two\nLine <three>"), QStringLiteral("Tom &amp; Jerry > 3 \"quoted\""),
                             QStringLiteral("<b>bold</b> & <i>plain</i> < 5")};
    qint64 id = 1;
    for (const QString& note : notes)
        service.seed({{QStringLiteral("id"), id++}, {QStringLiteral("title"), QStringLiteral("Note %1").arg(id)}, {QStringLiteral("note"), note}});
    ASSERT_FALSE(failed(fullRun()));
    for (id = 1; id <= 3; ++id)
        editTitle(taskOf(id), QStringLiteral("Retitled %1").arg(id));
    ASSERT_FALSE(failed(fullRun()));
    id = 1;
    for (const QString& note : notes) {
        const QVariantMap sent = service.task(id++);
        // The index has already moved on by one, hence the subtraction.
        EXPECT_EQ(sent.value(QStringLiteral("title")).toString(), QStringLiteral("Retitled %1").arg(id - 1));
        EXPECT_EQ(sent.value(QStringLiteral("note")).toString(), note);
    }
}

TEST_P(BadDayTest, AnAddWhoseAnswerWasLostIsNotAddedTwice)
{
    // In both kinds the server keeps the new tasks and only the answer is lost, by a dropped
    // connection or by a body cut short.
    for (const auto kind : {ToodledoStandIn::FaultKind::ResetAfterApplying, ToodledoStandIn::FaultKind::TruncatedAfterApplying}) {
        const QString title = kind == ToodledoStandIn::FaultKind::ResetAfterApplying ? QStringLiteral("Reset") : QStringLiteral("Cut");
        SCOPED_TRACE(title.toStdString());
        newTask(title + QStringLiteral(" A"));
        newTask(title + QStringLiteral(" B"));
        ASSERT_FALSE(store->saveChanges().isError());
        service.addFault(QStringLiteral("tasks/add.php"), {kind, 200, {}, "application/json"});
        // The result is left unchecked on purpose of the test: what matters is the state after the
        // following runs.
        fullRun();
        wait(2);
        ASSERT_FALSE(failed(fullRun()));
        wait(2);
        // A further run shows that the state has settled and no late duplicate appears.
        ASSERT_FALSE(failed(fullRun()));
        for (const QString& t : {title + QStringLiteral(" A"), title + QStringLiteral(" B")}) {
            const auto copies = service.tasksTitled(t);
            ASSERT_EQ(copies.size(), 1) << t.toStdString();
            int local = 0;
            for (const auto& task : all<KRCalTask>())
                local += task->title() == t;
            EXPECT_EQ(local, 1) << t.toStdString();
            // Looking the task up by the server's id proves that the local task was tied to the
            // existing server copy.
            auto task = taskOf(copies[0].value(QStringLiteral("id")).toLongLong());
            ASSERT_TRUE(task);
            EXPECT_EQ(task->title(), t);
        }
    }
}

TEST_P(BadDayTest, ARefusedAddStaysPendingAndIsListed)
{
    const QString title = QStringLiteral("Bad ") + QString::fromLatin1(ToodledoStandIn::kRefusedTitleMark);
    auto task = newTask(title);
    ASSERT_FALSE(store->saveChanges().isError());
    const QVariantMap results = fullRun();
    // The title is listed for the user of the results, and the empty uid below shows the task has
    // no server id yet.
    EXPECT_EQ(results.value(kSyncResultItemsNotSynced).toStringList(), QStringList{title});
    EXPECT_TRUE(recordOf(task)->uid().isEmpty());

    // Nothing is edited in between, so the add in the next run comes purely from the pending
    // state.
    service.refuseTitles = false;
    ASSERT_FALSE(failed(fullRun()));
    ASSERT_EQ(service.tasksTitled(title).size(), 1);
    EXPECT_EQ(recordOf(task)->uid(), service.tasksTitled(title)[0].value(QStringLiteral("id")).toString());
}

TEST_P(BadDayTest, FormValuesAndTheTokenRefreshFollowTheDocuments)
{
    // A negative lifetime makes the token already expired, so the run has to refresh before it can
    // send the add.
    saveToken(QStringLiteral("AT-old"), QStringLiteral("RT-1"), -10);
    newTask(QStringLiteral("a,b=c@d ~x_y.z-"));
    ASSERT_FALSE(store->saveChanges().isError());
    ASSERT_FALSE(failed(fullRun()));

    std::lock_guard g(service.lock);
    // Also guards the loop over token requests below, which would pass without checking anything
    // if there were none.
    ASSERT_FALSE(service.tokenAuthorizations.isEmpty());
    EXPECT_EQ(service.tokenAuthorizations.first(),
              "Basic " + (ToodledoSettings::kClientID + u':' + ToodledoSettings::clientSecret()).toUtf8().toBase64());
    for (const auto& r : requestsTo(QStringLiteral("account/token.php")))
        EXPECT_FALSE(r.body.contains("client_secret"));
    const auto adds = requestsTo(QStringLiteral("tasks/add.php"));
    ASSERT_EQ(adds.size(), 1);
    // Cuts out the raw, still encoded value: from after the six characters of the field name to
    // the next ampersand.
    const QByteArray tasks = adds[0].body.mid(adds[0].body.indexOf("tasks=") + 6).split('&').first();
    // The value is JSON, so its own brackets, quotes and colons must be escaped along with the
    // title's comma, equals sign, at sign and space.
    for (const char c : QByteArrayLiteral(",=@\"{}:[] "))
        EXPECT_FALSE(tasks.contains(c)) << c;
    EXPECT_TRUE(tasks.contains("~x_y.z-"));
    // The other half of the check: once decoded by the server, the title is exactly what was
    // typed, and it is there once.
    int sent = 0;
    for (const auto& [id, t] : service.tasks)
        sent += t.value(QStringLiteral("title")).toString() == QStringLiteral("a,b=c@d ~x_y.z-");
    EXPECT_EQ(sent, 1);
}

// Supplies the zone names; parameterised tests have no cases to run until the suite is
// instantiated.
KR_BAD_DAY_ZONES(BadDayTest);
