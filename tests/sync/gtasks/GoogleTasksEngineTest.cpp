// The task engine against the fake task API on the loopback server: lists and tasks in Google's
// order, sends parents first with the moves that rebuild the order, "Reset-server", a list removed
// on Google while tasks of it wait to be sent, and a renewed token.
#include "GoogleTasksFixture.h"
#include "objectstore/ManagedObjectContext.h"
#include "support/InsertRefusal.h"

using gtaskstest::spinUntil;

// Drives whole sync runs of the Google Tasks engine and checks both ends afterwards. Most tests
// fill the fake service, run once so that the local store and its sync records match it, change
// one side, run again and then compare local objects, records and the fake's logs. Local changes
// are saved before a run. Many tests end with one more run and a look at the fake's move log,
// because a number or position that was not recorded would show up there as a move sent back. Two
// small suites call the engine's static helpers for stamps, numbering and places directly, without
// an account or server.
class GoogleTasksEngineTest : public GoogleTasksFixture {};

// Pins the length of four step lists, not their names or order. A step added to or taken out of
// one of these types has to be reflected here.
TEST_F(GoogleTasksEngineTest, StepListsOfEveryType)
{
    EXPECT_EQ(SyncOperationGoogleTasks::stepNamesForType(kSyncTypeFullTwoWay).size(), 14);
    EXPECT_EQ(SyncOperationGoogleTasks::stepNamesForType(kSyncTypeUploadOnly).size(), 10);
    EXPECT_EQ(SyncOperationGoogleTasks::stepNamesForType(SyncOperationGoogleTasks::kFetchTasklists).size(), 2);
    EXPECT_EQ(SyncOperationGoogleTasks::stepNamesForType(SyncOperationGoogleTasks::kResetServer).size(), 3);
}

// Covers a first full sync from end to end: token renewal, project and task creation, parents,
// numbering and the change mark, all in one run.
TEST_F(GoogleTasksEngineTest, FullSyncBringsTasksInGoogleOrderWithARenewedToken)
{
    const QString work = fake->addList(QStringLiteral("Work"));
    // The titles run against the order of adding, so sorting by title could not pass: B comes
    // first, its subtask C next and A last, although A was added before C.
    const QString b = fake->addTask(work, QStringLiteral("B"));
    fake->addTask(work, QStringLiteral("A"));
    fake->addTask(work, QStringLiteral("C"), b);
    // The stored token is refused: renewed once, then every query goes through.
    fake->validToken = QStringLiteral("access-2");
    server.addRoute({"POST", "/token", std::nullopt, {200, {{"Content-Type", "application/json"}}, R"({"access_token":"access-2","expires_in":3600})"}, -1});

    const QVariantMap results = run(kSyncTypeFullTwoWay);
    ASSERT_EQ(errorOf(results), QString());
    auto project = projectTitled(QStringLiteral("Work"));
    ASSERT_NE(project, nullptr);
    auto tb = taskTitled(QStringLiteral("B")), ta = taskTitled(QStringLiteral("A")), tc = taskTitled(QStringLiteral("C"));
    ASSERT_TRUE(ta && tb && tc);
    // Subtasks share one row of numbers with the top level: B takes 1, C takes 2 as B's subtask,
    // and A follows with 3.
    EXPECT_EQ(tb->sequence(), 1);
    EXPECT_EQ(tc->sequence(), 2);
    EXPECT_EQ(ta->sequence(), 3);
    ASSERT_NE(tc->parentTask(), nullptr);
    EXPECT_EQ(tc->parentTask()->title(), QStringLiteral("B"));
    EXPECT_TRUE(ta->project() && ta->project()->isObjectIDEqualTo(project.get()));
    ASSERT_NE(account->defaultFolder(), nullptr);
    EXPECT_TRUE(account->serverState().contains(SyncOperationGoogleTasks::kLastEditTask));
    // One token request for the whole run means the queries after the renewal used the new token.
    // A refused access token alone must not bring up the sign-in, which is why the counter stays
    // at 0.
    EXPECT_EQ(requestsTo("/token"), 1);
    EXPECT_EQ(signIns.load(), 0);
    // Google's own order is not sent back.
    EXPECT_TRUE(fake->moveLog().isEmpty()) << fake->moveLog().join(QLatin1Char('\n')).toStdString();
}

// Google's stamps read as QDateTime reads them: the usual form by hand, anything else (offsets,
// other fractions, hour 24, days that don't exist, junk) as before.
TEST(GoogleTasksTimes, StampsReadAsQDateTimeReadsThem)
{
    // The reference reading: first the form with milliseconds, then the plain ISO form, and no
    // value if Qt accepts neither. Expected results come from Qt at run time, not from a table, so
    // the hand-written reader has to agree with it on rejections as well.
    auto byQt = [](const QString& text) -> std::optional<double> {
        QDateTime d = QDateTime::fromString(text, Qt::ISODateWithMs);
        if (!d.isValid())
            d = QDateTime::fromString(text, Qt::ISODate);
        return d.isValid() ? std::optional<double>(platform::fromQDateTime(d)) : std::nullopt;
    };
    // The stamps sit on the edges a hand-written reader can miss: the last millisecond before
    // 1970, a real and an impossible 29 February, month 13, minute 60, one and six fraction
    // digits, an offset, a lower-case t, a space for the T, a letter in the day, and the first and
    // last year of four digits.
    const char* stamps[] = {"2026-01-02T12:00:00.000Z", "2026-01-02T12:00:00Z", "1969-12-31T23:59:59.999Z", "2024-02-29T00:00:00.000Z",
                            "2026-02-29T00:00:00.000Z", "2026-13-01T00:00:00.000Z", "2026-01-02T24:00:00.000Z", "2026-01-02T23:60:00Z",
                            "2026-01-02T12:00:00.5Z", "2026-01-02T12:00:00.123456Z", "2026-01-02T12:00:00+02:00", "2026-01-02t12:00:00Z",
                            "2026-01-02 12:00:00.000Z", "2026-01-0xT12:00:00.000Z", "0000-01-01T00:00:00Z", "9999-12-31T23:59:59.999Z",
                            "", "not a time"};
    for (const char* stamp : stamps) {
        const QString text = QString::fromLatin1(stamp);
        EXPECT_EQ(GoogleTasksObjectTransformer::timeFromGoogle(text), byQt(text)) << stamp;
        const auto t = byQt(text);
        // A due date is a calendar day, not an instant: the stamp's UTC day is taken and placed at
        // local midnight. 2024-02-29T00:00:00.000Z therefore stays 29 February even west of
        // Greenwich, where that instant still falls on the 28th. An unreadable stamp gives no due
        // date.
        const std::optional<double> due = t ? std::optional<double>(platform::fromQDateTime(
                                                  QDateTime(platform::toQDateTime(*t).toUTC().date(), QTime(0, 0), Qt::LocalTime)))
                                            : std::nullopt;
        EXPECT_EQ(GoogleTasksObjectTransformer::dueFromGoogle(text), due) << stamp;
    }
}

// A row keeps its number if the kept numbers rise and leave enough free ones, from 1 up, for the
// rows between them. In {3, 0, 0, 4, 9} keeping both 3 and 4 would leave nothing for the two new
// rows, so 3 gives way and the first three rows take 1, 2, 3 ahead of 4 and 9.
TEST(GoogleTasksResequencing, NumbersRiseAndKeepWhatFits)
{
    // The numbers held in step with Google (0 for none), in the new order -> the numbers given.
    const struct {
        std::vector<qint64> held, numbers;
    } cases[] = {
        {{}, {}},
        {{0, 0, 0}, {1, 2, 3}},
        {{1, 2, 3}, {1, 2, 3}},
        {{1, 3, 4, 2}, {1, 3, 4, 5}},          // moved to the end: only it
        {{4, 1, 2, 3}, {4, 5, 6, 7}},          // moved to the front: no room below 1
        {{1, 0, 5}, {1, 2, 5}},                // a new one in a gap
        {{1, 2, 0, 3, 4}, {1, 2, 3, 4, 5}},    // no gap: the rest moves up
        {{2, 1, 3, 5, 4, 6}, {1, 2, 3, 4, 5, 6}}, // two swaps: two rows kept either way
        {{3, 0, 0, 4, 9}, {1, 2, 3, 4, 9}},    // the two new ones need the numbers below 4
        {{5, 5, 6}, {1, 5, 6}},                // a number held twice is kept once
    };
    for (const auto& c : cases) {
        const auto numbers = SyncOperationGoogleTasks::resequencedNumbers(c.held);
        EXPECT_EQ(numbers, c.numbers) << ::testing::PrintToString(c.held);
        // Checked apart from the table: sorted with no equal neighbours means strictly rising, so
        // a wrong entry in the expected column could not let a duplicate or falling number
        // through.
        EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()) && std::adjacent_find(numbers.begin(), numbers.end()) == numbers.end());
    }
}

// Places compared as numbers (20-digit positions) come out as the text comparison of the parent's
// position followed by the task's own ("zzzzz" for none) does; other texts are compared as text.
TEST(GoogleTasksResequencing, PlacesCompareAsTheirText)
{
    // p9 is larger than a 64-bit integer can hold, so reading the twenty digits into one would
    // misplace it. The text in odd has the right length but ends in a letter, and shortText is a
    // digit but not twenty of them; both need the text comparison.
    const QString p0 = QStringLiteral("00000000000000000000"), p1 = QStringLiteral("00000000000000000001"),
                  p9 = QStringLiteral("99999999999999999999"), odd = QStringLiteral("0000000000000000000a"), shortText = QStringLiteral("5");
    const QString none;
    // Thirteen places compared with one another in both directions, themselves included, give 169
    // pairs. That also shows that swapping the two sides flips the sign and that equal places give
    // 0.
    const QList<std::pair<QString, QString>> places{{none, none}, {none, p0}, {none, p1}, {none, p9}, {p0, none}, {p0, p0}, {p0, p9},
                                                    {p1, p0},     {p9, p9},   {none, odd}, {odd, p0}, {none, shortText}, {shortText, p1}};
    for (const auto& a : places)
        for (const auto& b : places) {
            // The expected sign comes from the joined texts. A parent at p0 is a prefix of its
            // subtask at p0 under p0, so the shorter text, the parent, sorts first. A subtask with
            // no position ends in "zzzzz" and lands behind a sibling at p9, since z sorts after 9.
            const int text = (a.first + (a.second.isEmpty() ? QStringLiteral("zzzzz") : a.second))
                                 .compare(b.first + (b.second.isEmpty() ? QStringLiteral("zzzzz") : b.second));
            // QString's compare promises only a sign, so it is reduced to -1, 0 or 1 before it is
            // matched with the engine's result.
            EXPECT_EQ(SyncOperationGoogleTasks::comparePlaces(a.first, a.second, b.first, b.second), text < 0 ? -1 : (text > 0 ? 1 : 0))
                << (a.first + "|" + a.second + " vs " + b.first + "|" + b.second).toStdString();
        }
}

// Checks that a single move on Google touches a single local number, where renumbering the list
// from 1 would change five of the six.
TEST_F(GoogleTasksEngineTest, AMoveOnGoogleRenumbersOnlyTheTasksThatNoLongerFit)
{
    QString work;
    const QStringList ids = syncedList(6, &work);
    // A failed check inside the helper does not stop the calling test, so the test stops here
    // itself and does not go on with a half-filled list.
    ASSERT_FALSE(HasFailure());
    for (int i = 1; i <= 6; ++i)
        ASSERT_EQ(taskTitled(QStringLiteral("T%1").arg(i))->sequence(), i);

    // T2 goes last on Google: it alone is renumbered, the order follows Google's.
    platform::Clock::advance(5);
    fake->editTask(work, ids[1], [](FakeGoogleTasks::Task& t) { t.position = QStringLiteral("99999999999999999999"); });
    ASSERT_EQ(errorOf(run(kSyncTypeFullTwoWay)), QString());
    QMap<QString, qint64> numbers;
    for (int i = 1; i <= 6; ++i)
        numbers.insert(QStringLiteral("T%1").arg(i), taskTitled(QStringLiteral("T%1").arg(i))->sequence());
    // In Google's new order the rows hold 1, 3, 4, 5, 6, 2. The first five already rise, so T2
    // alone changes, to 7, and the number 2 stays free as a gap.
    const QMap<QString, qint64> expected{{QStringLiteral("T1"), 1}, {QStringLiteral("T2"), 7}, {QStringLiteral("T3"), 3},
                                         {QStringLiteral("T4"), 4}, {QStringLiteral("T5"), 5}, {QStringLiteral("T6"), 6}};
    EXPECT_EQ(numbers, expected);
    // The numbers given are recorded: nothing counts as moved here.
    ASSERT_EQ(errorOf(run(kSyncTypeFullTwoWay)), QString());
    EXPECT_TRUE(fake->moveLog().isEmpty()) << fake->moveLog().join(QLatin1Char('\n')).toStdString();
}

// Google's moves of every kind, each on a list of its own (A, B with subtasks B1 and B2, C to F,
// positions 10 apart): afterwards the local numbers give Google's order (a parent before its
// subtasks, each group where its parent's position puts it), rise, are what the records note, and
// the next run sends nothing back.
TEST_F(GoogleTasksEngineTest, GooglesMovesOfEveryKindLeaveGooglesOrderHere)
{
    // Pads to twenty digits, the form positions have here. Text order then equals number order:
    // place(5) sorts before place(10), while the bare texts "5" and "10" would sort the other way
    // round.
    const auto place = [](int n) { return QStringLiteral("%1").arg(n, 20, 10, QLatin1Char('0')); };
    using Ids = QMap<QString, QString>;
    struct Move {
        const char* title;
        std::function<void(FakeGoogleTasks& f, const QString& list, const Ids& ids)> edit;
    };
    // The parent has three cases: left out it stays as it is, an empty string puts the task on the
    // top level, and an id puts it under that task.
    const auto set = [&](FakeGoogleTasks& f, const QString& list, const QString& id, int position, std::optional<QString> parent = {}) {
        f.editTask(list, id, [&](FakeGoogleTasks::Task& t) {
            t.position = place(position);
            if (parent)
                t.parent = *parent;
        });
    };
    // The edits start from A to F at 10 to 60, with B1 at 10 and B2 at 20 under B. The targets
    // fall between those: C at 45 lands between D and E, B1 at 35 on the top level between C and
    // D, and D at 15 under B between B1 and B2. B moved to 70 takes its subtasks along, as their
    // positions count below its own.
    const std::vector<Move> moves{
        {"last to first", [&](auto& f, auto& l, auto& ids) { set(f, l, ids["F"], 5); }},
        {"first to last", [&](auto& f, auto& l, auto& ids) { set(f, l, ids["A"], 70); }},
        {"neighbours swapped", [&](auto& f, auto& l, auto& ids) { set(f, l, ids["C"], 45); }},
        {"subtask to the top level", [&](auto& f, auto& l, auto& ids) { set(f, l, ids["B1"], 35, QString()); }},
        {"task into a parent", [&](auto& f, auto& l, auto& ids) { set(f, l, ids["D"], 15, ids["B"]); }},
        {"subtasks swapped", [&](auto& f, auto& l, auto& ids) { set(f, l, ids["B1"], 25); }},
        {"parent and subtasks last", [&](auto& f, auto& l, auto& ids) { set(f, l, ids["B"], 70); }},
        {"new task between", [&](auto& f, auto& l, auto& ids) {
             // Adding renumbers the fake's top level: the same positions again, the new one between.
             set(f, l, f.addTask(l, QStringLiteral("N")), 25);
             // N waits at 25 while the others return to 10 to 60, so it falls between B at 20 and
             // C at 30. B1 and B2 still come before it, because their joined texts begin with B's
             // 20.
             int position = 0;
             for (const char* name : {"A", "B", "C", "D", "E", "F"})
                 set(f, l, ids[name], position += 10);
         }},
        {"deleted and moved", [&](auto& f, auto& l, auto& ids) {
             // Combines a deletion and a move in the same read: C must hold no place any more
             // while E, at 15, slips in between A and B.
             f.editTask(l, ids["C"], [](FakeGoogleTasks::Task& t) { t.deleted = true; });
             set(f, l, ids["E"], 15);
         }},
        {"reversed", [&](auto& f, auto& l, auto& ids) {
             // The step is subtracted before use, so A gets 60 and F gets 10. B1 and B2 are left
             // alone and must stay in their old order behind B: F, E, D, C, B, B1, B2, A.
             int position = 70;
             for (const char* name : {"A", "B", "C", "D", "E", "F"})
                 set(f, l, ids[name], position -= 10);
         }},
        {"a position not of 20 digits", [&](auto& f, auto& l, auto& ids) {
             // The position has 21 digits: place(35) followed by a 5. As text it falls between C
             // at 30 and D at 40; read as a number it would be 355 and put A behind F.
             f.editTask(l, ids["A"], [&](FakeGoogleTasks::Task& t) { t.position = place(35) + QLatin1Char('5'); });
         }},
    };

    // The lists of earlier rounds stay in the account and are synced again in later rounds, so a
    // move kind that leaves a list out of step can also surface in a later round's count of sent
    // moves.
    for (const Move& move : moves) {
        SCOPED_TRACE(move.title);
        const QString list = fake->addList(QString::fromLatin1(move.title));
        Ids ids;
        for (const char* name : {"A", "B", "C", "D", "E", "F"})
            ids.insert(QString::fromLatin1(name), fake->addTask(list, QString::fromLatin1(name)));
        // The subtasks need B's id, so they are added in a second pass after the top level exists.
        for (const char* name : {"B1", "B2"})
            ids.insert(QString::fromLatin1(name), fake->addTask(list, QString::fromLatin1(name), ids["B"]));
        int position = 0;
        for (const char* name : {"A", "B", "C", "D", "E", "F"})
            set(*fake, list, ids[name], position += 10);
        set(*fake, list, ids["B1"], 10);
        set(*fake, list, ids["B2"], 20);
        // The first run gives local numbers and records for the starting order. Without it the
        // next run would meet new tasks and not a move.
        ASSERT_EQ(errorOf(run(kSyncTypeFullTwoWay)), QString());

        platform::Clock::advance(5);
        move.edit(*fake, list, ids);
        ASSERT_EQ(errorOf(run(kSyncTypeFullTwoWay)), QString());

        // Google's order: a task's parent's position followed by its own, as text.
        QMap<QString, QString> positionOf; // by task id
        std::vector<FakeGoogleTasks::Task> shown;
        for (const auto& l : fake->lists())
            if (l.id == list)
                for (const auto& t : l.tasks)
                    if (!t.deleted) {
                        // The map has to be complete before the sort, since a subtask's sort text
                        // needs the position of its parent, which may be listed after it.
                        positionOf.insert(t.id, t.position);
                        shown.push_back(t);
                    }
        // The expected order is computed from the fake's present state and not written out per
        // move, so a new entry in the table needs no expected list. A parent's text is a prefix of
        // its subtasks' texts and therefore sorts ahead of them.
        std::sort(shown.begin(), shown.end(), [&](const auto& a, const auto& b) {
            return (a.parent.isEmpty() ? a.position : positionOf.value(a.parent) + a.position)
                   < (b.parent.isEmpty() ? b.position : positionOf.value(b.parent) + b.position);
        });
        QStringList google;
        for (const auto& t : shown)
            google << t.title;

        auto project = projectTitled(QString::fromLatin1(move.title));
        ASSERT_TRUE(project);
        // Tasks are read through the project because the titles A to F occur in each round's list,
        // so a lookup by title could return a task of another list.
        auto tasks = project->tasks();
        std::sort(tasks.begin(), tasks.end(), [](const auto& a, const auto& b) { return a->sequence() < b->sequence(); });
        QStringList local;
        // Starting at 0 makes the strict comparison below also demand that the first number is at
        // least 1. Two equal numbers would fail it too, whichever way the sort placed them.
        qint64 last = 0;
        for (const auto& t : tasks) {
            local << t->title();
            EXPECT_GT(t->sequence(), last) << t->title().toStdString();
            last = t->sequence();
            auto record = store->syncInfoForItem(t, account);
            ASSERT_TRUE(record);
            // The record notes the number last in step with Google. If it differed from the task's
            // own number, the next run would take the difference for a local move and send it.
            EXPECT_EQ(record->xProperties().value(GoogleTasksKeys::kLastLocalTaskSequence).toLongLong(), t->sequence()) << t->title().toStdString();
        }
        EXPECT_EQ(local.join(QLatin1Char(' ')).toStdString(), google.join(QLatin1Char(' ')).toStdString());

        // The log grows over the rounds, so its size is taken here and only the third run of this
        // round is held to sending nothing.
        const qsizetype sent = fake->moveLog().size();
        ASSERT_EQ(errorOf(run(kSyncTypeFullTwoWay)), QString());
        EXPECT_EQ(fake->moveLog().size(), sent) << fake->moveLog().join(QLatin1Char('\n')).toStdString();
    }
}

// A list's last page and the list's renumbering are one commit: whenever a save is heard, the
// file holds either the old position and numbers or the new ones, never the page alone (a process
// killed between two commits would leave the list's numbers out of step with its positions).
TEST_F(GoogleTasksEngineTest, AListsLastPageCommitsWithItsRenumbering)
{
    QString work;
    const QStringList ids = syncedList(3, &work);
    ASSERT_FALSE(HasFailure());
    // The ids are fetched before the run, because the observer looks the two objects up by id in a
    // context of its own.
    const objectstore::ObjectID first = taskTitled(QStringLiteral("T1"))->objectID();
    const objectstore::ObjectID movedRecord = store->syncInfoForItem(taskTitled(QStringLiteral("T3")), account)->objectID();

    // T3 goes first on Google: T1 and T2 no longer fit below it.
    platform::Clock::advance(5);
    // Twenty zeros sort at the very top. T3 keeps its 3 there, nothing below it is wide enough for
    // what follows, and so T1 becomes 4 and T2 becomes 5.
    const QString top = QStringLiteral("00000000000000000000");
    fake->editTask(work, ids[2], [&](FakeGoogleTasks::Task& t) { t.position = top; });
    auto coordinator = KRCalCalendarStore::persistentStoreCoordinator();
    // A save can be announced on a thread other than the test's, so the list of what was heard is
    // guarded both in the observer and at the final checks.
    std::mutex m;
    QStringList heard; // at each save: T3's recorded position is the new one, T1's number
    const int token = coordinator->addDidSaveObserver([&](const objectstore::SaveNotification&) {
        // A fresh context reads what has been committed. Objects of the test's own store could
        // still show values loaded before the save.
        objectstore::ManagedObjectContext reader(coordinator);
        auto record = reader.existingObjectWithID(movedRecord);
        auto task = reader.existingObjectWithID(first);
        if (!record || !task)
            return;
        // Position and number are read at the same moment: "old 1" is the state before the page
        // and "moved 4" the state after it, while "moved 1" would be the page committed without
        // its renumbering.
        const bool moved = record->valueForKey(QStringLiteral("xProperties")).toMap().value(GoogleTasksKeys::kLastGoogleTaskPosition) == top;
        std::lock_guard g(m);
        heard << QStringLiteral("%1 %2").arg(moved ? QStringLiteral("moved") : QStringLiteral("old")).arg(task->valueForKey(QStringLiteral("sequence")).toLongLong());
    });
    const QVariantMap results = run(kSyncTypeFullTwoWay);
    // Taken off before the first ASSERT, which may leave the test at once: the observer holds
    // references to the mutex and the list on this stack frame.
    coordinator->removeDidSaveObserver(token);
    ASSERT_EQ(errorOf(results), QString());
    std::lock_guard g(m);
    // This check also gives the next one its meaning, since "moved 1" would be absent as well if
    // no save had been heard at all.
    EXPECT_TRUE(heard.contains(QStringLiteral("moved 4"))) << heard.join(QLatin1Char(',')).toStdString();
    EXPECT_FALSE(heard.contains(QStringLiteral("moved 1"))) << heard.join(QLatin1Char(',')).toStdString();
}

// Numbered before the page's save, the list is what the save leaves: a task deleted in the page
// holds no place, a new parent and its new subtask take theirs, a moved task its new one.
TEST_F(GoogleTasksEngineTest, APageIsNumberedAsTheListItLeaves)
{
    QString work;
    const QStringList ids = syncedList(6, &work);
    ASSERT_FALSE(HasFailure());

    platform::Clock::advance(5);
    // A new parent and its new subtask arrive in the same page, so both have to be counted in the
    // numbering before either has been saved.
    const QString parent = fake->addTask(work, QStringLiteral("P"));
    fake->addTask(work, QStringLiteral("C"), parent);
    fake->editTask(work, ids[2], [](FakeGoogleTasks::Task& t) { t.deleted = true; });
    fake->editTask(work, ids[4], [](FakeGoogleTasks::Task& t) { t.position = QStringLiteral("00000000000000000000"); });
    ASSERT_EQ(errorOf(run(kSyncTypeFullTwoWay)), QString());

    // T5 first; T4 and T6 still fit where they were; T3 gone.
    EXPECT_FALSE(taskTitled(QStringLiteral("T3")));
    // The rows that remain hold 5, 1, 2, 4, 6 and then two without a number. Nothing is free below
    // 1, so T5, T1 and T2 become 1, 2, 3, while T4 and T6 stay and P and C follow with 7 and 8.
    // Had the deleted T3 kept a place, T4 could not have kept its 4.
    const QMap<QString, qint64> expected{{QStringLiteral("T5"), 1}, {QStringLiteral("T1"), 2}, {QStringLiteral("T2"), 3},
                                         {QStringLiteral("T4"), 4}, {QStringLiteral("T6"), 6}, {QStringLiteral("P"), 7},
                                         {QStringLiteral("C"), 8}};
    expectNumbers(expected);
    EXPECT_EQ(taskTitled(QStringLiteral("C"))->parentTask(), taskTitled(QStringLiteral("P")));
    ASSERT_EQ(errorOf(run(kSyncTypeFullTwoWay)), QString());
    EXPECT_TRUE(fake->moveLog().isEmpty()) << fake->moveLog().join(QLatin1Char('\n')).toStdString();
}

// A task's notes live in a container only while they hold text: empty notes from Google make none
// and drop the one a task had; the same text again keeps the container it has.
TEST_F(GoogleTasksEngineTest, NotesKeepAContainerOnlyWhileTheyHoldText)
{
    const QString work = fake->addList(QStringLiteral("Work"));
    const QString a = fake->addTask(work, QStringLiteral("A"), {}, QStringLiteral("hello"));
    const QString b = fake->addTask(work, QStringLiteral("B"));
    ASSERT_EQ(errorOf(run(kSyncTypeFullTwoWay)), QString());
    // Counts the containers in the whole store, not those reached through a task, so one that was
    // unlinked but left behind would be noticed.
    const auto containers = [&] { return store->fetchObjects<NotesContainer>(QString(), {}, false).size(); };
    ASSERT_TRUE(taskTitled(QStringLiteral("A"))->notesInfo());
    EXPECT_EQ(taskTitled(QStringLiteral("A"))->notes(), QStringLiteral("hello"));
    EXPECT_FALSE(taskTitled(QStringLiteral("B"))->notesInfo());
    EXPECT_EQ(containers(), 1u);

    // A's notes emptied, B's given text.
    platform::Clock::advance(5);
    fake->editTask(work, a, [](FakeGoogleTasks::Task& t) { t.notes.clear(); });
    fake->editTask(work, b, [](FakeGoogleTasks::Task& t) { t.notes = QStringLiteral("x"); });
    ASSERT_EQ(errorOf(run(kSyncTypeFullTwoWay)), QString());
    EXPECT_FALSE(taskTitled(QStringLiteral("A"))->notesInfo());
    ASSERT_TRUE(taskTitled(QStringLiteral("B"))->notesInfo());
    EXPECT_EQ(taskTitled(QStringLiteral("B"))->notes(), QStringLiteral("x"));
    // One went and one came: A's old container has left the store and B has a new one. A container
    // merely detached from A would make this 2.
    EXPECT_EQ(containers(), 1u);
    const objectstore::ObjectID kept = taskTitled(QStringLiteral("B"))->notesInfo()->objectID();

    // Both changed on Google with the same notes: no container made or replaced.
    platform::Clock::advance(5);
    fake->editTask(work, a, [](FakeGoogleTasks::Task& t) { t.title = QStringLiteral("A2"); });
    fake->editTask(work, b, [](FakeGoogleTasks::Task& t) { t.title = QStringLiteral("B2"); });
    ASSERT_EQ(errorOf(run(kSyncTypeFullTwoWay)), QString());
    EXPECT_FALSE(taskTitled(QStringLiteral("A2"))->notesInfo());
    ASSERT_TRUE(taskTitled(QStringLiteral("B2"))->notesInfo());
    // The text would look the same if the container had been thrown away and made again; the
    // object id tells the two apart.
    EXPECT_EQ(taskTitled(QStringLiteral("B2"))->notesInfo()->objectID(), kept);
    EXPECT_EQ(containers(), 1u);
}

// The page's own tasks take their new numbers in the page's write: each is written once, by the
// save that applies the page, not again by the list's renumbering.
TEST_F(GoogleTasksEngineTest, APagesTasksAreWrittenOnceWithTheirNewNumbers)
{
    QString work;
    const QStringList ids = syncedList(6, &work);
    ASSERT_FALSE(HasFailure());
    const objectstore::ObjectID moved = taskTitled(QStringLiteral("T2"))->objectID();

    // T2 renamed and moved last on Google, T7 new before it.
    platform::Clock::advance(5);
    // T7 is appended behind T6 and T2 then goes behind both. The rows hold 1, 3, 4, 5, 6, none, 2
    // in the new order, so T7 gets 7 and T2 gets 8.
    fake->addTask(work, QStringLiteral("T7"));
    fake->editTask(work, ids[1], [](FakeGoogleTasks::Task& t) {
        t.title = QStringLiteral("T2 moved");
        t.position = QStringLiteral("99999999999999999999");
    });
    auto coordinator = KRCalCalendarStore::persistentStoreCoordinator();
    std::mutex m;
    // One set per save. An id listed twice within a save counts once, so the counts further down
    // are numbers of saves, not of mentions.
    std::vector<QSet<objectstore::ObjectID>> written; // the tasks and records each save wrote
    QStringList movedKeys;
    const int token = coordinator->addDidSaveObserver([&](const objectstore::SaveNotification& n) {
        std::lock_guard g(m);
        // The reference is used only inside this call and under the lock, because a later save may
        // grow the vector and move its elements.
        QSet<objectstore::ObjectID>& ids = written.emplace_back();
        for (const auto* list : {&n.insertedIDs, &n.updatedIDs})
            for (const auto& id : *list)
                ids.insert(id);
        movedKeys += n.changedKeys.value(moved);
    });
    const QVariantMap results = run(kSyncTypeFullTwoWay);
    // The observer refers to local variables, so it must be gone before an ASSERT can end the test
    // early.
    coordinator->removeDidSaveObserver(token);
    ASSERT_EQ(errorOf(results), QString());

    const QMap<QString, qint64> expected{{QStringLiteral("T1"), 1}, {QStringLiteral("T2 moved"), 8}, {QStringLiteral("T3"), 3},
                                         {QStringLiteral("T4"), 4}, {QStringLiteral("T5"), 5}, {QStringLiteral("T6"), 6},
                                         {QStringLiteral("T7"), 7}};
    expectNumbers(expected);
    std::lock_guard g(m);
    for (const QString& title : {QStringLiteral("T2 moved"), QStringLiteral("T7")}) {
        auto task = taskTitled(title);
        const objectstore::ObjectID record = store->syncInfoForItem(task, account)->objectID();
        // A count of 2 would mean that the task was saved with its page and then again for its
        // number. The same is asked of its sync record below.
        EXPECT_EQ(std::count_if(written.begin(), written.end(), [&](const auto& ids) { return ids.contains(task->objectID()); }), 1)
            << title.toStdString();
        EXPECT_EQ(std::count_if(written.begin(), written.end(), [&](const auto& ids) { return ids.contains(record); }), 1)
            << title.toStdString();
    }
    // As T2 was written by a single save, finding its number among the changed keys shows that the
    // number travelled in that same save as the new title.
    EXPECT_TRUE(movedKeys.contains(QStringLiteral("sequence"))) << movedKeys.join(QLatin1Char(',')).toStdString();
    // In step: the next run moves nothing.
    ASSERT_EQ(errorOf(run(kSyncTypeFullTwoWay)), QString());
    EXPECT_TRUE(fake->moveLog().isEmpty()) << fake->moveLog().join(QLatin1Char('\n')).toStdString();
}

// Numbers are written without objects, except for a task another account also follows: that one
// goes through the save, which marks the other account's record. Tasks the main store holds see
// their new numbers through the engine's change notice.
TEST_F(GoogleTasksEngineTest, RenumberedTasksReachTheMainStoreAndMarkOtherAccountsRecords)
{
    QString work;
    const QStringList ids = syncedList(4, &work);
    ASSERT_FALSE(HasFailure());
    auto other = store->insertNewObjectOfType<KRSyncAccountGoogleTask>();
    other->setTitle(QStringLiteral("Other"));
    // These objects stay in hand across the run, with their old numbers read from them, so the
    // checks afterwards test whether loaded objects are brought up to date.
    std::vector<std::shared_ptr<KRCalTask>> held;
    for (int i = 1; i <= 4; ++i) {
        held.push_back(taskTitled(QStringLiteral("T%1").arg(i)));
        ASSERT_EQ(held.back()->sequence(), i);
    }
    // T1 alone gets a record of the second account, and it starts out clear. A mark found after
    // the run can then come only from the renumbering of T1.
    auto otherRecord = other->addSyncInfoForObject(held[0], KRNeedsSyncClear);
    ASSERT_FALSE(store->saveChanges().isError());
    ASSERT_FALSE(otherRecord->needsSync());

    // T4 goes first on Google: T1-T3 no longer fit below it.
    platform::Clock::advance(5);
    fake->editTask(work, ids[3], [](FakeGoogleTasks::Task& t) { t.position = QStringLiteral("00000000000000000000"); });
    ASSERT_EQ(errorOf(start(kSyncTypeFullTwoWay, false)()), QString());
    // T4 keeps its 4 at the front, and T1, T2 and T3 move to 5, 6 and 7. The values are read from
    // the objects held since before the run and not from newly looked-up ones.
    EXPECT_EQ(held[3]->sequence(), 4);
    EXPECT_EQ(held[0]->sequence(), 5);
    EXPECT_EQ(held[1]->sequence(), 6);
    EXPECT_EQ(held[2]->sequence(), 7);
    EXPECT_TRUE(otherRecord->needsSync()) << "the other account sends the new order";
    for (const auto& task : held)
        if (auto record = store->syncInfoForItem(task, account))
            EXPECT_EQ(record->xProperties().value(GoogleTasksKeys::kLastLocalTaskSequence).toLongLong(), task->sequence())
                << task->title().toStdString();
    // In step: the next run moves nothing.
    ASSERT_EQ(errorOf(run(kSyncTypeFullTwoWay)), QString());
    EXPECT_TRUE(fake->moveLog().isEmpty()) << fake->moveLog().join(QLatin1Char('\n')).toStdString();
}

// Checks paging of the list query: projects must come from all pages together, with no list taken
// for gone because it was not on the first page.
TEST_F(GoogleTasksEngineTest, ListsArriveInPagesOf100AndReconcileOnce)
{
    // The loop adds 229 lists and the fake starts with one of its own, which makes 230: pages of
    // 100, 100 and 30, hence three requests. The fake's own list does not match the title prefix,
    // so 229 projects are counted.
    for (int i = 1; i < 230; ++i)
        fake->addList(QStringLiteral("List %1").arg(i));
    const QVariantMap results = run(SyncOperationGoogleTasks::kFetchTasklists);
    ASSERT_EQ(errorOf(results), QString());
    EXPECT_EQ(requestsTo("/tasks/v1/users/%40me/lists"), 3);
    EXPECT_EQ(store->fetchObjects<KRProject>(QStringLiteral("title BEGINSWITH %@"), {QStringLiteral("List ")}, true).size(), 229u);
}

// Builds a small tree locally and follows it up to Google: the tasks are inserted, then moved into
// place, and a further run must find nothing left to move.
TEST_F(GoogleTasksEngineTest, NewTasksGoUpParentsFirstAndTheMovesRebuildTheOrderOnce)
{
    const QString work = fake->addList(QStringLiteral("Work"));
    account->setSequentialProjects(true);
    ASSERT_FALSE(store->saveChanges().isError());
    ASSERT_EQ(errorOf(run(kSyncTypeFullTwoWay)), QString());
    auto project = projectTitled(QStringLiteral("Work"));
    ASSERT_NE(project, nullptr);

    // The numbers matter among siblings only: A and B both hold 1, but B is a subtask of A. The
    // subtask is created last and still must not be sent under a parent without an id.
    auto a = newTask(QStringLiteral("A"), project, 1);
    newTask(QStringLiteral("C"), project, 2);
    newTask(QStringLiteral("D"), project, 3);
    newTask(QStringLiteral("B"), project, 1, a);
    ASSERT_FALSE(store->saveChanges().isError());

    ASSERT_EQ(errorOf(run(kSyncTypeFullTwoWay)), QString());
    const auto list = fake->lists();
    QMap<QString, QString> ids; // title -> Google id
    for (const auto& l : list)
        if (l.id == work)
            for (const auto& t : l.tasks)
                ids.insert(t.title, t.id);
    ASSERT_EQ(ids.size(), 4);
    // The top level is moved first, each task behind the one before it, and an empty previous
    // means the first place under the parent. B comes last, with A as its parent and nothing
    // before it.
    const QStringList expected{
        QStringLiteral("%1 parent= previous=").arg(ids[QStringLiteral("A")]),
        QStringLiteral("%1 parent= previous=%2").arg(ids[QStringLiteral("C")], ids[QStringLiteral("A")]),
        QStringLiteral("%1 parent= previous=%2").arg(ids[QStringLiteral("D")], ids[QStringLiteral("C")]),
        QStringLiteral("%1 parent=%2 previous=").arg(ids[QStringLiteral("B")], ids[QStringLiteral("A")]),
    };
    EXPECT_EQ(fake->moveLog(), expected);
    EXPECT_EQ(fake->task(work, ids[QStringLiteral("B")])->parent, ids[QStringLiteral("A")]);

    // The positions sent are recorded: the next run moves nothing.
    ASSERT_EQ(errorOf(run(kSyncTypeFullTwoWay)), QString());
    // The log still holds the four moves of the run before, so a size of 4 means this run added
    // none.
    EXPECT_EQ(fake->moveLog().size(), 4) << fake->moveLog().join(QLatin1Char('\n')).toStdString();
}

// Guards the batch size and against tasks being inserted twice when they are spread over several
// batches.
TEST_F(GoogleTasksEngineTest, SixtyNewTasksAreInsertedOnceInBatchesOf25)
{
    const QString work = fake->addList(QStringLiteral("Work"));
    ASSERT_EQ(errorOf(run(kSyncTypeFullTwoWay)), QString());
    auto project = projectTitled(QStringLiteral("Work"));
    ASSERT_NE(project, nullptr);
    for (int i = 0; i < 60; ++i)
        newTask(QStringLiteral("T%1").arg(i), project, i + 1);
    ASSERT_FALSE(store->saveChanges().isError());
    // The first sync may have sent batches too, so the count is taken as a difference from here.
    const int batchesBefore = fake->batchCount();
    ASSERT_EQ(errorOf(run(kSyncTypeUploadOnly)), QString());
    size_t count = 0;
    for (const auto& l : fake->lists())
        if (l.id == work)
            count = l.tasks.size();
    EXPECT_EQ(count, 60u);
    // Three insert batches, then one move per task.
    EXPECT_EQ(fake->batchCount() - batchesBefore, 3 + 60);
}

// A refusal of the whole batch says nothing about the single tasks, so they must all remain to be
// sent, with no id noted for them.
TEST_F(GoogleTasksEngineTest, ABusyAnswerToAWholeBatchKeepsEveryTaskForTheNextRun)
{
    for (const int status : {503, 429}) {
        SCOPED_TRACE(status);
        const QString title = QStringLiteral("Busy %1").arg(status);
        const QString list = fake->addList(title);
        ASSERT_EQ(errorOf(run(kSyncTypeFullTwoWay)), QString());
        auto project = projectTitled(title);
        ASSERT_NE(project, nullptr);
        for (int i = 0; i < 3; ++i)
            newTask(QStringLiteral("%1 T%2").arg(status).arg(i), project, i + 1);
        ASSERT_FALSE(store->saveChanges().isError());

        kr::test::HttpReply busy;
        busy.status = status;
        busy.headers = {{"Content-Type", "application/json"}, {"Retry-After", "30"}};
        // The body says 503 in both rounds. In the 429 round the error must still contain 429, so
        // the number has to come from the HTTP status and not from the body.
        busy.body = R"({"error":{"code":503,"message":"Backend Error"}})";
        // The route answers once and then leaves the path to the fake. A retry within the same run
        // would get through, but the run is expected to end with the error and leave the sending
        // to the next one.
        server.addRoute({"POST", "/batch/tasks/v1", std::nullopt, busy, 1});
        EXPECT_TRUE(errorOf(run(kSyncTypeUploadOnly)).contains(QString::number(status)));
        // Still to send: marked as sent-and-unanswered, which the next run turns back to "needs sync".
        for (auto& t : project->tasks()) {
            // Either flag keeps the task in line for sending. The empty uid matters as well: with
            // an id noted, the next run would treat the task as one that Google already has.
            auto record = store->syncInfoForItem(t, account);
            EXPECT_TRUE(record->needsSync() || record->pendingSync()) << t->title().toStdString();
            EXPECT_TRUE(record->uid().isEmpty()) << t->title().toStdString();
        }

        // The next run sends each task once.
        ASSERT_EQ(errorOf(run(kSyncTypeUploadOnly)), QString());
        for (const auto& l : fake->lists())
            if (l.id == list)
                EXPECT_EQ(l.tasks.size(), 3u);
        for (auto& t : project->tasks())
            EXPECT_FALSE(store->syncInfoForItem(t, account)->needsSync()) << t->title().toStdString();
    }
}

// Refused deletions do not make the reset fail: the run ends without an error and the refusals are
// gathered into one message, not one per list.
TEST_F(GoogleTasksEngineTest, ResetServerReportsRefusalsBeyondOne)
{
    const QString x = fake->addList(QStringLiteral("X"));
    const QString y = fake->addList(QStringLiteral("Y"));
    fake->addList(QStringLiteral("Z"));
    fake->setUndeletable({x, y});
    ASSERT_EQ(errorOf(run(SyncOperationGoogleTasks::kResetServer)), QString());
    // What remains is X, Y and the list the fake starts with; Z is gone. The message counts 2, for
    // X and Y, so the remaining default list is not reported as a failure.
    EXPECT_EQ(fake->lists().size(), 3u);
    const QStringList messages = userMessages();
    ASSERT_EQ(messages.size(), 1) << messages.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(messages[0].endsWith(QLatin1String("2"))) << messages[0].toStdString();
}

// Two tasks of the same list part ways when it disappears: the one in step with Google goes with
// it, the one with an unsent edit must be kept.
TEST_F(GoogleTasksEngineTest, AListGoneFromGoogleKeepsTasksWithUnsentChanges)
{
    const QString work = fake->addList(QStringLiteral("Work"));
    fake->addTask(work, QStringLiteral("Edited here"));
    fake->addTask(work, QStringLiteral("Untouched"));
    ASSERT_EQ(errorOf(run(kSyncTypeFullTwoWay)), QString());
    auto edited = taskTitled(QStringLiteral("Edited here"));
    ASSERT_NE(edited, nullptr);
    // This edit is saved but not sent, and it is the only difference between the two tasks.
    edited->setNotes(QStringLiteral("changed locally"));
    ASSERT_FALSE(store->saveChanges().isError());

    // The list is deleted on Google.
    fake->setUndeletable({});
    {
        std::vector<FakeGoogleTasks::List> lists = fake->lists();
        ASSERT_GE(lists.size(), 2u);
    }
    // The list query is answered by this route with the default list alone, so for the engine the
    // list "Work" is gone, although the fake still holds it.
    server.addRoute({"GET", "/tasks/v1/users/%40me/lists", std::nullopt,
                     {200, {{"Content-Type", "application/json"}},
                      QStringLiteral(R"({"items":[{"id":"%1","title":"My Tasks","etag":"e1","updated":"2026-12-14T06:00:00.000Z"}]})")
                          .arg(fake->defaultListID)
                          .toUtf8()},
                     -1});
    ASSERT_EQ(errorOf(run(SyncOperationGoogleTasks::kFetchTasklists)), QString());
    EXPECT_EQ(projectTitled(QStringLiteral("Work")), nullptr);
    EXPECT_EQ(taskTitled(QStringLiteral("Untouched")), nullptr);
    edited = taskTitled(QStringLiteral("Edited here"));
    ASSERT_NE(edited, nullptr);
    ASSERT_NE(edited->project(), nullptr);
    // The kept task needs a project that still has a list on Google, so it moves to the default
    // list's project.
    EXPECT_EQ(edited->project()->title(), QStringLiteral("My Tasks"));
    auto record = store->syncInfoForItem(edited, account);
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(record->needsSync());
    // Its old id belonged to the vanished list. With the id cleared and the mark set, the task
    // counts as new and will be inserted into its new list.
    EXPECT_TRUE(record->uid().isEmpty());
}

// Both sides change the same title between two runs; the later change has to win here and on
// Google.
TEST_F(GoogleTasksEngineTest, ALocalEditWinsOverAnOlderGoogleCopy)
{
    const QString work = fake->addList(QStringLiteral("Work"));
    const QString id = fake->addTask(work, QStringLiteral("Original"));
    ASSERT_EQ(errorOf(run(kSyncTypeFullTwoWay)), QString());
    fake->editTask(work, id, [](FakeGoogleTasks::Task& t) { t.title = QStringLiteral("Edited on Google"); });
    // The clock moves between the two edits, so the local one is clearly the newer. With equal
    // times the test would not show which rule decided.
    platform::Clock::advance(5);
    auto task = taskTitled(QStringLiteral("Original"));
    ASSERT_NE(task, nullptr);
    task->setTitle(QStringLiteral("Edited here"));
    ASSERT_FALSE(store->saveChanges().isError());

    ASSERT_EQ(errorOf(run(kSyncTypeFullTwoWay)), QString());
    EXPECT_EQ(taskTitled(QStringLiteral("Edited on Google")), nullptr);
    EXPECT_NE(taskTitled(QStringLiteral("Edited here")), nullptr);
    EXPECT_EQ(fake->task(work, id)->title, QStringLiteral("Edited here"));
}

// The change mark must be in Google's time, since the service compares it with its own stamps. A
// mark from a local clock that runs ahead would skip changes.
TEST_F(GoogleTasksEngineTest, TheChangeMarkIsGooglesClockWhenTheRunBegan)
{
    // The fake's clock is put an hour ahead of the local one. A mark taken from the local clock
    // would then miss the lower bound by almost the whole hour.
    fake->dateSkewSeconds = 3600;
    const QString work = fake->addList(QStringLiteral("Work"));
    fake->addTask(work, QStringLiteral("One"));
    const double before = platform::currentTime();
    ASSERT_EQ(errorOf(run(kSyncTypeFullTwoWay)), QString());
    const auto mark = SyncOperationGoogleTasks::dateFromVariant(account->serverState().value(SyncOperationGoogleTasks::kLastEditTask));
    ASSERT_TRUE(mark.has_value());
    // HTTP dates carry whole seconds, so two seconds of slack on either side absorb the rounding
    // without letting the hour of skew go unnoticed.
    EXPECT_GE(*mark, before + 3600 - 2);
    EXPECT_LE(*mark, platform::currentTime() + 3600 + 2);
    // The next run asks from that mark itself; a change within its second is not lost.
    ASSERT_EQ(errorOf(run(kSyncTypeFullTwoWay)), QString());
    const QString expected = GoogleTasksObjectTransformer::timeToGoogle(*mark);
    const QStringList queries = fake->taskQueries();
    ASSERT_FALSE(queries.isEmpty());
    // The mark is sent as it was stored, neither raised nor rounded to a later time. Deleted tasks
    // must be asked for as well, or a deletion on Google would not be seen here.
    EXPECT_TRUE(queries.last().contains(QStringLiteral("updatedMin=") + expected)) << queries.last().toStdString() << " / " << expected.toStdString();
    EXPECT_TRUE(queries.last().contains(QStringLiteral("showDeleted=true")));
}

// Sorts refusals by what a new attempt can achieve: 503 may pass later, 400 would come again for
// the same data, and 404 for a deletion means the goal is already reached.
TEST_F(GoogleTasksEngineTest, PassingRefusalsKeepRecordsAndTombstonesMarked)
{
    const QString work = fake->addList(QStringLiteral("Work"));
    const QString busy = fake->addTask(work, QStringLiteral("Busy"));
    const QString gone = fake->addTask(work, QStringLiteral("Gone"));
    const QString refused = fake->addTask(work, QStringLiteral("Refused"));
    ASSERT_EQ(errorOf(run(kSyncTypeFullTwoWay)), QString());
    fake->setRefusal(busy, 503);
    fake->setRefusal(refused, 400);
    // The task is deleted on Google first and then here, so the deletion sent by the next run
    // meets a task that is already gone.
    fake->editTask(work, gone, [](FakeGoogleTasks::Task& t) { t.deleted = true; });
    taskTitled(QStringLiteral("Busy"))->setNotes(QStringLiteral("later"));
    taskTitled(QStringLiteral("Refused"))->setNotes(QStringLiteral("never"));
    store->deleteObject(taskTitled(QStringLiteral("Gone")));
    ASSERT_FALSE(store->saveChanges().isError());

    ASSERT_EQ(errorOf(run(kSyncTypeUploadOnly)), QString());
    EXPECT_TRUE(store->syncInfoForItem(taskTitled(QStringLiteral("Busy")), account)->needsSync());
    // The mark is cleared although the change did not arrive. If it stayed, the same refused data
    // would be sent again on each run.
    EXPECT_FALSE(store->syncInfoForItem(taskTitled(QStringLiteral("Refused")), account)->needsSync());
    // 404 for a deletion: already gone, no alert.
    EXPECT_TRUE(store->fetchObjects<KRDeletedItem>().empty());
    const QStringList messages = userMessages();
    // One message each for "Busy" and "Refused"; the deletion of "Gone" adds none.
    ASSERT_EQ(messages.size(), 2) << messages.join(QLatin1Char('\n')).toStdString();

    // A deletion refused for a passing reason stays for the next run.
    store->deleteObject(taskTitled(QStringLiteral("Busy")));
    ASSERT_FALSE(store->saveChanges().isError());
    ASSERT_EQ(errorOf(run(kSyncTypeUploadOnly)), QString());
    // The 503 for this task is still in force, so its deletion is refused and the tombstone has to
    // remain; without it the task would stay on Google for good.
    EXPECT_EQ(store->fetchObjects<KRDeletedItem>().size(), 1u);
}

// A task cannot be addressed without its list's id, so such tasks are passed over, keep their mark
// and do not fail the run.
TEST_F(GoogleTasksEngineTest, ChangedTasksWhoseListHasNoIdWaitForTheNextRun)
{
    const QString work = fake->addList(QStringLiteral("Work"));
    // Thirty tasks are more than one batch of 25 holds, so the marks are checked beyond the first
    // batch as well.
    for (int i = 0; i < 30; ++i)
        fake->addTask(work, QStringLiteral("T%1").arg(i));
    ASSERT_EQ(errorOf(run(kSyncTypeFullTwoWay)), QString());
    auto project = projectTitled(QStringLiteral("Work"));
    ASSERT_NE(project, nullptr);
    // Clearing the uid leaves the project without a list on Google, while its tasks still have ids
    // and unsent edits.
    store->syncInfoForItem(project, account)->setUid(QString());
    for (auto& t : project->tasks())
        t->setNotes(QStringLiteral("edited"));
    ASSERT_FALSE(store->saveChanges().isError());

    ASSERT_EQ(errorOf(run(kSyncTypeUploadOnly)), QString());
    for (auto& t : project->tasks())
        EXPECT_TRUE(store->syncInfoForItem(t, account)->needsSync()) << t->title().toStdString();
}

// A move between projects arrives on Google as a deletion in the old list and an insertion in the
// new one.
TEST_F(GoogleTasksEngineTest, ATaskMovedToAnotherProjectLeavesItsOldListAndJoinsTheNew)
{
    const QString work = fake->addList(QStringLiteral("Work"));
    const QString home = fake->addList(QStringLiteral("Home"));
    const QString id = fake->addTask(work, QStringLiteral("Wander"));
    ASSERT_EQ(errorOf(run(kSyncTypeFullTwoWay)), QString());
    auto task = taskTitled(QStringLiteral("Wander"));
    ASSERT_NE(task, nullptr);
    task->setProject(projectTitled(QStringLiteral("Home")));
    ASSERT_FALSE(store->saveChanges().isError());

    ASSERT_EQ(errorOf(run(kSyncTypeFullTwoWay)), QString());
    EXPECT_TRUE(fake->task(work, id)->deleted);
    int inHome = 0;
    for (const auto& l : fake->lists())
        if (l.id == home)
            for (const auto& t : l.tasks)
                inHome += t.title == QLatin1String("Wander") && !t.deleted;
    // Exactly one live copy: 0 would mean the task was lost in the move, 2 that it was inserted
    // twice.
    EXPECT_EQ(inHome, 1);
}

// Differs from the refused access token of the first full sync: here the renewal itself is turned
// down, so only a new sign-in by the user can help.
TEST_F(GoogleTasksEngineTest, ARefusedSignInAsksForANewOne)
{
    OAuth2Authentication expired;
    expired.clientID = QStringLiteral("client");
    expired.refreshToken = QStringLiteral("revoked");
    expired.accessToken = QStringLiteral("old");
    // The token ran out a minute ago, which makes the run ask for a new one. The answer
    // invalid_grant is OAuth's way of saying that the refresh token is no longer accepted.
    expired.expirationDate = platform::toQDateTime(platform::Clock::now()).addSecs(-60);
    ASSERT_TRUE(OAuth2KeychainStore::saveAuthToKeychainForName(account->uriRepresentation().toString(), expired));
    server.addRoute({"POST", "/token", std::nullopt, {400, {{"Content-Type", "application/json"}}, R"({"error":"invalid_grant"})"}, -1});
    const QVariantMap results = run(kSyncTypeFullTwoWay);
    EXPECT_FALSE(errorOf(results).isEmpty());
    // The request for a sign-in may arrive after the run has ended, so it is waited for and not
    // read at once.
    EXPECT_TRUE(spinUntil([&] { return signIns.load() == 1; }, 5000));
}

// One unreadable field costs that field and nothing more: the run succeeds and the task arrives
// with the rest of its data.
TEST_F(GoogleTasksEngineTest, BadTaskFieldsKeepTheTask)
{
    const QString work = fake->addList(QStringLiteral("Work"));
    const QString a = fake->addTask(work, QStringLiteral("Due unreadable"));
    fake->editTask(work, a, [](FakeGoogleTasks::Task& t) { t.due = QStringLiteral("next tuesday"); });
    fake->addTask(work, QStringLiteral("Orphan"), QStringLiteral("no-such-parent"));
    // The block's JSON breaks off after the second key. The block still has to be cut from the
    // notes, and its readable first part must not be used: priority stays 0 and does not become 5.
    const QString c = fake->addTask(work, QStringLiteral("Broken block"), {},
                                    QStringLiteral("text\n\u2013\u2013CorvaneMetaData\u2013\u2013\n{\"P\": 5, \"U\": "));
    (void)c;
    account->setValue(true, QStringLiteral("syncMetaDataInNotes"));
    ASSERT_FALSE(store->saveChanges().isError());

    ASSERT_EQ(errorOf(run(kSyncTypeFullTwoWay)), QString());
    auto due = taskTitled(QStringLiteral("Due unreadable"));
    ASSERT_NE(due, nullptr);
    EXPECT_TRUE(platform::isNoDate(due->dueTime()));
    auto orphan = taskTitled(QStringLiteral("Orphan"));
    ASSERT_NE(orphan, nullptr);
    // An unknown parent id leaves the task on the top level of its list.
    EXPECT_EQ(orphan->parentTask(), nullptr);
    auto broken = taskTitled(QStringLiteral("Broken block"));
    ASSERT_NE(broken, nullptr);
    EXPECT_EQ(broken->notes(), QStringLiteral("text"));
    EXPECT_EQ(broken->priority(), 0);
}

// An excluded list is left out here but handed back in the results with its id, so the caller
// still learns that it exists on Google.
TEST_F(GoogleTasksEngineTest, AnExcludedListIsReportedAndItsProjectGoes)
{
    const QString hidden = fake->addList(QStringLiteral("Hidden"));
    fake->addTask(hidden, QStringLiteral("Secret"));
    ASSERT_EQ(errorOf(run(kSyncTypeFullTwoWay)), QString());
    auto project = projectTitled(QStringLiteral("Hidden"));
    ASSERT_NE(project, nullptr);
    account->excludeProjects({project});
    ASSERT_FALSE(store->saveChanges().isError());

    const QVariantMap results = run(SyncOperationGoogleTasks::kFetchTasklists);
    ASSERT_EQ(errorOf(results), QString());
    const QVariantList rows = results.value(SyncOperationGoogleTasks::kExcludedTasklistsResult).toList();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].toMap().value(QStringLiteral("uid")).toString(), hidden);
    EXPECT_EQ(projectTitled(QStringLiteral("Hidden")), nullptr);
    EXPECT_EQ(taskTitled(QStringLiteral("Secret")), nullptr);
}

// The same limit of 25 holds for changed projects: 60 renamed ones make batches of 25, 25 and 10.
// Projects are not followed by moves, so 3 is the full count.
TEST_F(GoogleTasksEngineTest, SixtyChangedProjectsGoInBatchesOf25)
{
    for (int i = 0; i < 60; ++i)
        fake->addList(QStringLiteral("P%1").arg(i));
    ASSERT_EQ(errorOf(run(SyncOperationGoogleTasks::kFetchTasklists)), QString());
    for (auto& p : store->fetchObjects<KRProject>(QStringLiteral("title BEGINSWITH %@"), {QStringLiteral("P")}, true))
        p->setTitle(p->title() + QStringLiteral(" renamed"));
    ASSERT_FALSE(store->saveChanges().isError());
    const int before = fake->batchCount();
    ASSERT_EQ(errorOf(run(kSyncTypeUploadOnly)), QString());
    EXPECT_EQ(fake->batchCount() - before, 3);
    int renamed = 0;
    for (const auto& l : fake->lists())
        renamed += l.title.endsWith(QLatin1String(" renamed"));
    EXPECT_EQ(renamed, 60);
}

// Shows which of two time limits ends a query that gets no answer. The run is started without
// waiting, because the test has to move the clock while it is under way.
TEST_F(GoogleTasksEngineTest, AQueryWithoutAnswerEndsWithTheStepWatchdog)
{
    platform::Clock::set(platform::Clock::now());
    kr::test::HttpReply stall;
    stall.stall = true;
    server.addRoute({"GET", "/tasks/v1/users/%40me/lists", std::nullopt, stall, -1});
    auto wait = start(SyncOperationGoogleTasks::kFetchTasklists);
    // The clock may jump only once the query has reached the server; otherwise the time could run
    // out before the step had sent it.
    ASSERT_TRUE(spinUntil([&] { return requestsTo("/tasks/v1/users/%40me/lists") == 1; }));
    // The condition is false on purpose: this just lets events be handled for a moment, and the
    // result is ignored.
    spinUntil([] { return false; }, 50);
    // The step's 240 s run out before the query's 300 s.
    platform::Clock::advance(241);
    wait();
    const auto error = lastOperation->syncError();
    ASSERT_TRUE(error.has_value());
    // The domain tells the two limits apart: the engine's own error means the step's limit ended
    // the run and not the query's.
    EXPECT_EQ(error->domain, KRSyncErrorDomain);
    EXPECT_EQ(error->code, KRSyncErrorTimedOut);
}

// With the account's setting on, priority and URL are carried in a block behind the notes. The
// block must reach Google and must not show in the local notes.
TEST_F(GoogleTasksEngineTest, NotesWithTheMetaDataBlockSurviveRoundTrips)
{
    const QString work = fake->addList(QStringLiteral("Work"));
    account->setValue(true, QStringLiteral("syncMetaDataInNotes"));
    ASSERT_FALSE(store->saveChanges().isError());
    ASSERT_EQ(errorOf(run(kSyncTypeFullTwoWay)), QString());
    auto task = newTask(QStringLiteral("Milk"), projectTitled(QStringLiteral("Work")), 1);
    task->setNotes(QStringLiteral("Buy milk"));
    task->setPriority(5);
    task->setValue(QStringLiteral("https://example.org/shop"), QStringLiteral("url"));
    ASSERT_FALSE(store->saveChanges().isError());
    ASSERT_EQ(errorOf(run(kSyncTypeFullTwoWay)), QString());

    QString id;
    for (const auto& l : fake->lists())
        if (l.id == work)
            for (const auto& t : l.tasks)
                id = t.id;
    ASSERT_FALSE(id.isEmpty());
    // The user's text comes first, then a line break and the marker, so the notes stay readable in
    // other clients.
    EXPECT_TRUE(fake->task(work, id)->notes.startsWith(QStringLiteral("Buy milk\n") + GoogleMetaData::kMarker));
    // Each round changes the title on Google, which makes the engine read the task and its block
    // back. The second round would expose a line break or block that piles up from one round to
    // the next.
    for (int round = 0; round < 2; ++round) {
        platform::Clock::advance(5);
        fake->editTask(work, id, [round](FakeGoogleTasks::Task& t) { t.title = QStringLiteral("Milk %1").arg(round); });
        ASSERT_EQ(errorOf(run(kSyncTypeFullTwoWay)), QString());
        task = taskTitled(QStringLiteral("Milk %1").arg(round));
        ASSERT_NE(task, nullptr) << round;
        EXPECT_EQ(task->notes(), QStringLiteral("Buy milk")) << round;
        EXPECT_EQ(task->priority(), 5) << round;
        EXPECT_EQ(task->url(), QStringLiteral("https://example.org/shop")) << round;
    }
}

// Follows a completion made elsewhere in both directions: done and hidden on Google, then open and
// visible again.
TEST_F(GoogleTasksEngineTest, ATaskCompletedInAnotherClientCompletesHereAndReopensWithIt)
{
    QString work;
    const QStringList ids = syncedList(2, &work);
    ASSERT_FALSE(HasFailure());

    // Another client completes T1: the service hides it unless asked for hidden tasks.
    platform::Clock::advance(5);
    fake->editTask(work, ids[0], [](FakeGoogleTasks::Task& t) {
        t.status = QStringLiteral("completed");
        t.completed = QStringLiteral("2026-12-16T08:00:00.000Z");
        t.hidden = true;
    });
    ASSERT_EQ(errorOf(run(kSyncTypeFullTwoWay)), QString());
    ASSERT_TRUE(taskTitled(QStringLiteral("T1"))->isCompleted());
    EXPECT_FALSE(taskTitled(QStringLiteral("T2"))->isCompleted());

    platform::Clock::advance(5);
    fake->editTask(work, ids[0], [](FakeGoogleTasks::Task& t) {
        t.status = QStringLiteral("needsAction");
        t.completed.clear();
        t.hidden = false;
    });
    ASSERT_EQ(errorOf(run(kSyncTypeFullTwoWay)), QString());
    EXPECT_FALSE(taskTitled(QStringLiteral("T1"))->isCompleted());
    // Checked on the logged queries as a whole, not just the last: a read without these two flags
    // would leave out hidden or deleted tasks and the change would be missed here.
    for (const QString& query : fake->taskQueries()) {
        EXPECT_TRUE(query.contains(QStringLiteral("showHidden=true"))) << query.toStdString();
        EXPECT_TRUE(query.contains(QStringLiteral("showDeleted=true"))) << query.toStdString();
    }
}

// A parent may stand behind its subtask in the answer, so it must be linked once both are known,
// without a second run.
TEST_F(GoogleTasksEngineTest, ASubtaskListedBeforeItsParentGetsItInTheSameRun)
{
    const QString work = fake->addList(QStringLiteral("Work"));
    const QString parent = fake->addTask(work, QStringLiteral("Parent"));
    fake->addTask(work, QStringLiteral("Child"), parent);
    // The order of a task read is not documented: here the subtask comes first.
    fake->listOrder = [](QJsonArray& items) {
        // Items with a parent go to the front, and the stable sort keeps the order within both
        // groups. The sorting is done in a vector and the array is then rebuilt from it.
        std::vector<QJsonValue> v(items.begin(), items.end());
        std::stable_sort(v.begin(), v.end(), [](const QJsonValue& a, const QJsonValue& b) {
            return a.toObject().contains(QStringLiteral("parent")) && !b.toObject().contains(QStringLiteral("parent"));
        });
        items = QJsonArray();
        for (const auto& x : v)
            items.append(x);
    };
    ASSERT_EQ(errorOf(run(kSyncTypeFullTwoWay)), QString());
    auto child = taskTitled(QStringLiteral("Child"));
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->parentTask());
    EXPECT_EQ(child->parentTask()->title(), QStringLiteral("Parent"));
    // A parent that merely comes later in the answer is no fault, so the user is told nothing.
    EXPECT_TRUE(userMessages().isEmpty()) << userMessages().join(QLatin1Char('\n')).toStdString();
}

// Changes the order locally in three ways at once and then compares the positions on the fake, so
// the moves are judged by their outcome and not by their number.
TEST_F(GoogleTasksEngineTest, MovesLeaveGooglesOrderAsTheLocalOne)
{
    const QString work = fake->addList(QStringLiteral("Work"));
    QStringList ids;
    for (const char* title : {"H0", "H1", "H2", "H3"})
        ids << fake->addTask(work, QString::fromLatin1(title));
    fake->addTask(work, QStringLiteral("S1"), ids[0]);
    ASSERT_EQ(errorOf(run(kSyncTypeFullTwoWay)), QString());
    auto project = projectTitled(QStringLiteral("Work"));
    ASSERT_TRUE(project);

    // Here: H3 moves up behind H0, a new task goes last and H0 gets a second subtask after S1.
    platform::Clock::advance(5);
    // The first run numbers H0 1, S1 2, H1 3, H2 4 and H3 5, so H3 is the one whose number really
    // changes, from 5 to 2. It now equals S1's, which does no harm, as S1 is a subtask and the two
    // are not siblings.
    const QMap<QString, qint64> order{{QStringLiteral("H0"), 1}, {QStringLiteral("H3"), 2}, {QStringLiteral("H1"), 3}, {QStringLiteral("H2"), 4}};
    for (auto it = order.begin(); it != order.end(); ++it) {
        auto task = taskTitled(it.key());
        task->setSequence(it.value());
        store->syncInfoForItem(task, account)->markNeedsSync();
    }
    newTask(QStringLiteral("New"), project, 5);
    // One more than S1's number makes S2 the last subtask of H0. That H1 holds the same number
    // does not matter on another level.
    newTask(QStringLiteral("S2"), project, taskTitled(QStringLiteral("S1"))->sequence() + 1, taskTitled(QStringLiteral("H0")));
    ASSERT_FALSE(store->saveChanges().isError());
    ASSERT_EQ(errorOf(run(kSyncTypeFullTwoWay)), QString());

    // Google's order: siblings by position.
    std::map<QString, std::vector<std::pair<QString, QString>>> siblings; // parent id -> (position, title)
    QMap<QString, QString> titles;
    for (const auto& l : fake->lists())
        if (l.id == work)
            for (const auto& t : l.tasks)
                if (!t.deleted) {
                    // Positions order siblings only, so the tasks are grouped by parent id first;
                    // the empty id stands for the top level. The pairs then sort by position
                    // before title.
                    siblings[t.parent].push_back({t.position, t.title});
                    titles.insert(t.id, t.title);
                }
    const auto titlesUnder = [&](const QString& parent) {
        auto v = siblings[parent];
        std::sort(v.begin(), v.end());
        QStringList out;
        for (const auto& [position, title] : v)
            out << title;
        return out;
    };
    EXPECT_EQ(titlesUnder(QString()), (QStringList{QStringLiteral("H0"), QStringLiteral("H3"), QStringLiteral("H1"), QStringLiteral("H2"), QStringLiteral("New")}))
        << fake->moveLog().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(titlesUnder(ids[0]), (QStringList{QStringLiteral("S1"), QStringLiteral("S2")})) << "an appended subtask is last";
}

// A status of 200 does not make an answer a page. Treating a broken body as an empty page would
// delete projects or move the change mark past changes that were not read.
TEST_F(GoogleTasksEngineTest, AnAnswerThatIsNoPageEndsTheRunAndKeepsEverything)
{
    QString work;
    syncedList(3, &work);
    ASSERT_FALSE(HasFailure());
    const QVariant mark = account->serverState().value(SyncOperationGoogleTasks::kLastEditTask);
    // The first path hits the query for the lists, the second the query for one list's tasks,
    // since the two answers are handled at different points of a run.
    for (const QString& path : {QStringLiteral("/users/"), work + QStringLiteral("/tasks")}) {
        // No body at all, JSON of the wrong kind, and an object without the members of a page.
        // Each fault is used once, so the next round begins with a service that works.
        for (const QByteArray& body : {QByteArray(), QByteArray("[]"), QByteArray("{}")}) {
            SCOPED_TRACE(path.toStdString() + " " + body.toStdString());
            fake->addFault({"GET", path, kr::test::HttpReply{200, {{"Content-Type", "application/json"}}, body}, 1});
            EXPECT_NE(errorOf(run(kSyncTypeFullTwoWay)), QString());
            EXPECT_TRUE(projectTitled(QStringLiteral("Work"))) << "no list is taken for gone";
            EXPECT_TRUE(taskTitled(QStringLiteral("T3")));
            // With the old mark still in place, the next run asks from the same time again, and
            // nothing changed in between is skipped.
            EXPECT_EQ(account->serverState().value(SyncOperationGoogleTasks::kLastEditTask), mark) << "the change mark stays";
        }
    }
}

// The file refuses one list's new task: that page's save is rolled back, so the run ends before
// another list's page moves the change mark past it, and the next run brings the task. Each list
// in turn, since only a page saved before the other list's last page could be passed over.
TEST_F(GoogleTasksEngineTest, APageWhoseSaveFailsEndsTheRunAndComesAgain)
{
    QString work;
    syncedList(1, &work);
    ASSERT_FALSE(HasFailure());
    const QString home = fake->addList(QStringLiteral("Home"));
    ASSERT_EQ(errorOf(run(kSyncTypeFullTwoWay)), QString());
    for (const auto& [refusedList, otherList] : {std::pair{work, home}, std::pair{home, work}}) {
        // The list's id is part of the title, so the refusal matches one new task and no task left
        // from the other round.
        const QString refused = QStringLiteral("Refused in ") + refusedList;
        SCOPED_TRACE(refused.toStdString());
        platform::Clock::advance(5);
        fake->addTask(refusedList, refused);
        fake->addTask(otherList, QStringLiteral("Kept in ") + otherList);
        platform::Clock::advance(5); // the run's change mark lies after both tasks' changes
        kr::test::InsertRefusal refusal(KRCalCalendarStore::coreDataStoreURL(), QStringLiteral("ZKRCALTASK"), QStringLiteral("ZTITLE"), refused);
        const QString error = errorOf(run(kSyncTypeFullTwoWay));
        // The error is stored first and the refusal lifted before any check, so the file accepts
        // the row again by the time of the next run.
        refusal.end();
        EXPECT_NE(error, QString()) << "the run ends";
        EXPECT_FALSE(taskTitled(refused));
        // This succeeds only if the failed run left the change mark where it was: with a later
        // mark the refused task would lie before the time asked for and would not be listed again.
        ASSERT_EQ(errorOf(run(kSyncTypeFullTwoWay)), QString());
        EXPECT_TRUE(taskTitled(refused)) << "the refused page comes again";
        EXPECT_TRUE(taskTitled(QStringLiteral("Kept in ") + otherList));
    }
}
