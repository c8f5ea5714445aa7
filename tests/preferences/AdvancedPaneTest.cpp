/*
 * Tests the Advanced preferences pane: listing, making, restoring, removing and sharing backups,
 * the helper switch and erasing the database. The pane works on the real store and real files in
 * the two backup folders, while its surroundings are replaced: the host records calls, alerts are
 * answered in code, a manual scheduler stands for the timer, and fake D-Bus services stand for the
 * desktop. A test usually prepares files or calendars, creates the pane, selects rows by index and
 * triggers an action. It then compares the rows, the files on disk, the alerts shown and the
 * store's calendars.
 */
#include "FakeFileServices.h"
#include "PreferencesFixture.h"

#include "preferences/AdvancedPreferencesViewController.h"
#include "preferences/KRPreferencesWindow.h"

#include "editors/fields/EditorAlerts.h"
#include "model/KRCalCalendar.h"
#include "store/KRCalCalendarStore.h"
#include "store/StoreNeighbours.h"
#include "support/TestClock.h"
#include "support/Wait.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QSet>
#include <QTableWidget>
#include <QTest>
#include <QUrl>

#include <deque>

using Row = AdvancedPreferencesViewController::BackupRow;

namespace {

// Records the requests that reach the host in call order and carries none of them out, so a test
// can tell what was asked for and what was not.
class TestHost : public KRPreferencesHost {
public:
    void openPreferences() override { calls << QStringLiteral("openPreferences"); }
    KRPreferencesWindow* preferencesWindowController() override { return nullptr; }
    void releaseNotes() override { calls << QStringLiteral("releaseNotes"); }
    QString helperBundlerID() override { return QStringLiteral("com.trelmont.corvane.helper"); }
    void stopHelper() override { calls << QStringLiteral("stopHelper"); }
    void makeSureHelperIsRunning() override { calls << QStringLiteral("makeSureHelperIsRunning"); }
    void initializeData() override { calls << QStringLiteral("initializeData"); }
    QStringList calls;
};

// Answers alerts in place of a user and keeps them.
class Alerts {
public:
    // The default answer is the first button, which agrees to what is asked; another value stands
    // for a refusal.
    explicit Alerts(int answer = EditorAlerts::kFirstButtonReturn)
    {
        // The runner is shared by the whole process and points to this object. The destructor puts
        // an empty runner in place, not the former one, so two of these must not overlap.
        EditorAlerts::setRunner([this, answer](const EditorAlert& a) {
            shown << a;
            return answer;
        });
    }
    ~Alerts() { EditorAlerts::setRunner({}); }
    QList<EditorAlert> shown;
};

// The default content is no archive, which is enough for tests of listing and removing: there, the
// file's name decides. A failed assertion leaves only this helper, not the calling test.
void touch(const QString& folder, const QString& name, const QByteArray& bytes = "not a backup")
{
    QDir().mkpath(folder);
    QFile f(QDir(folder).filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

void removeZips(const QString& folder)
{
    // Folders are matched as well, because one of the tests leaves a folder under a backup's name.
    for (const QString& name : QDir(folder).entryList({QStringLiteral("*.zip")}, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString path = QDir(folder).filePath(name);
        if (QFileInfo(path).isDir())
            QDir(path).removeRecursively();
        else
            QFile::remove(path);
    }
}

QStringList names(const QList<Row>& rows)
{
    QStringList out;
    for (const Row& r : rows)
        out << r.name;
    return out;
}

QStringList calendarTitles(KRCalCalendarStore* store)
{
    QStringList titles;
    for (auto& o : store->objectsForFetchRequest(store->fetchRequestForAllObjectsOfType(QStringLiteral("KRCalCalendar"))))
        titles << o->stringForKey(QStringLiteral("title"));
    // Sorted, so that the order in which the store returns the calendars does not matter.
    titles.sort();
    return titles;
}

} // namespace

// Starts each test with both backup folders free of archives, and keeps the postponed work of a
// pane in a queue that the test runs by hand.
class AdvancedPane : public prefstest::SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        automatic = KRCalCalendarStore::automaticBackupDirectory();
        database = KRCalCalendarStore::databaseDirectory();
        ASSERT_NE(KRCalCalendarStore::defaultCalendarStore(), nullptr);
        // Rows are selected by index, so an archive left by an earlier test would shift them.
        removeZips(automatic);
        removeZips(database);
    }
    void TearDown() override
    {
        // These hooks outlive the test. A busy answer would block the next one, and the hook of
        // the restore test refers to a local variable that is gone by now.
        StoreNeighbours::get().isSynching = [] { return false; };
        StoreNeighbours::get().cacheIsBeingUpdated = [] { return false; };
        SettingsFixture::TearDown();
    }
    // Steps the clock so that each backup gets a name of its own.
    QString makeBackup()
    {
        // The name of a backup holds the time down to the second, as in pim20240107_120000.zip, so
        // two made within one second would collide.
        platform::Clock::setRunning(platform::Clock::now() + 2);
        return KRCalCalendarStore::archiveDatabaseDeletingOriginal(false, true, true);
    }
    void addCalendar(const QString& title)
    {
        auto* store = KRCalCalendarStore::defaultCalendarStore();
        store->insertNewObjectOfType<KRCalCalendar>()->setTitle(title);
        ASSERT_FALSE(store->saveChanges().isError());
    }
    // Runs the postponed restore attempts one by one.
    void useManualScheduler(AdvancedPreferencesViewController& pane)
    {
        // Nothing waits in real time: the delay is noted for checking and the work is queued for
        // runNext().
        pane.setScheduler([this](int ms, std::function<void()> work) {
            delays.push_back(ms);
            pending.push_back(std::move(work));
        });
    }
    bool runNext()
    {
        if (pending.empty())
            return false;
        // Taken out of the queue before it runs, because an attempt that finds the store busy
        // queues its successor during the call. False for an empty queue ends loops over this
        // function.
        auto work = std::move(pending.front());
        pending.pop_front();
        work();
        return true;
    }

    kr::test::ClockRestorer clock;
    QString automatic;
    QString database;
    TestHost host;
    std::deque<std::function<void()>> pending;
    QList<int> delays;
};

TEST_F(AdvancedPane, ListsAutomaticBackupsFirstNewestFirstAndMakesOneMore)
{
    for (int day = 1; day <= 7; ++day)
        touch(automatic, QStringLiteral("pim2024010%1_120000.zip").arg(day));
    touch(database, QStringLiteral("pim20231201_080000.zip"));
    touch(database, QStringLiteral("pim20231202_080000.zip"));
    // Names that must not be listed: a time with five digits, one with seven, and a file that does
    // not follow the pattern at all.
    for (const char* odd : {"pim20231203_08000.zip", "pim20231203_0800000.zip", "holiday photos.zip"})
        touch(database, QString::fromLatin1(odd));

    AdvancedPreferencesViewController pane(&host);
    // Seven rows from the automatic folder come first, then two from the database folder, each
    // group with its newest on top.
    EXPECT_EQ(names(pane.backups()),
              (QStringList{"pim20240107_120000.zip", "pim20240106_120000.zip", "pim20240105_120000.zip", "pim20240104_120000.zip",
                           "pim20240103_120000.zip", "pim20240102_120000.zip", "pim20240101_120000.zip",
                           "pim20231202_080000.zip", "pim20231201_080000.zip"}));
    EXPECT_EQ(pane.backupTable()->rowCount(), 9);
    for (const Row& r : pane.backups()) {
        // The flag is set for the two rows from the database folder as well.
        EXPECT_TRUE(r.isAutomaticBackup);
        EXPECT_GT(r.size, 0);
    }

    Alerts alerts;
    const QList<QPushButton*> buttons = pane.findChildren<QPushButton*>();
    auto make = std::find_if(buttons.begin(), buttons.end(), [](QPushButton* b) { return b->text() == QStringLiteral("Make Backup Now"); });
    ASSERT_NE(make, buttons.end());
    // Moves the clock on, for the reason given at makeBackup(); the button makes its archive
    // without that helper.
    platform::Clock::setRunning(platform::Clock::now() + 2);
    (*make)->click();

    EXPECT_TRUE(alerts.shown.isEmpty());
    // Still nine rows: the new one is added at the end and the oldest is dropped from the list.
    // That is why last() finds the new backup and not the one with the lowest date.
    ASSERT_EQ(pane.backups().size(), 9);
    EXPECT_FALSE(names(pane.backups()).contains(QStringLiteral("pim20231201_080000.zip"))) << "the oldest row goes";
    EXPECT_TRUE(QFileInfo::exists(QDir(database).filePath(QStringLiteral("pim20231201_080000.zip")))) << "but not its file";
    const Row made = pane.backups().last();
    EXPECT_TRUE(QFileInfo::exists(made.path));
    EXPECT_EQ(QFileInfo(made.path).absolutePath(), QFileInfo(automatic).absoluteFilePath());
    EXPECT_NE(made.date, platform::noDateTime);
}

TEST_F(AdvancedPane, MakingABackupIsRefusedWhileTheStoreIsBusy)
{
    struct Case {
        const char* what;
        std::function<void()> makeBusy;
    };
    // Either of the two hooks alone is enough to count as busy.
    const Case cases[] = {
        {"sync", [] { StoreNeighbours::get().isSynching = [] { return true; }; }},
        {"cache update", [] { StoreNeighbours::get().cacheIsBeingUpdated = [] { return true; }; }},
    };
    for (const Case& c : cases) {
        c.makeBusy();
        AdvancedPreferencesViewController pane(&host);
        Alerts alerts;
        pane.addBackup();
        ASSERT_EQ(alerts.shown.size(), 1) << c.what;
        EXPECT_EQ(alerts.shown[0].messageText, QStringLiteral("Make Backup Now"));
        EXPECT_EQ(alerts.shown[0].style, EditorAlert::Style::Critical);
        // Neither a row nor a file may result from a refused request.
        EXPECT_TRUE(pane.backups().isEmpty()) << c.what;
        EXPECT_TRUE(QDir(automatic).entryList({QStringLiteral("*.zip")}).isEmpty()) << c.what;
        // Run by hand so that the next case starts with idle hooks; otherwise the sync of the
        // first case would also explain the refusal in the second.
        TearDown();
        SetUp();
    }
}

// Each request counts its own waits: one that gave up says so and leaves the next one free to run.
TEST_F(AdvancedPane, ARestoreWaitsForABusyStorePerRequestAndSaysWhenItGivesUp)
{
    // One calendar is saved before the backup and one after it. A completed restore therefore has
    // Before without After, and After still being there shows that nothing was restored.
    addCalendar(QStringLiteral("Before"));
    const QString backup = makeBackup();
    ASSERT_FALSE(backup.isEmpty());
    addCalendar(QStringLiteral("After"));

    AdvancedPreferencesViewController pane(&host);
    useManualScheduler(pane);
    QSignalSpy finished(&pane, &AdvancedPreferencesViewController::restoreFinished);
    Alerts alerts;
    bool syncing = true;
    // Refers to the local flag, so the test can end the sync later between two attempts.
    StoreNeighbours::get().isSynching = [&syncing] { return syncing; };

    // Busy for all 20 waits: given up with a message, nothing restored.
    pane.selectRows({0});
    pane.restoreBackup();
    int waits = 0;
    // Each attempt that finds the store busy queues another until the limit is reached. With 3000
    // ms each, the 20 waits would take a minute with a real timer.
    while (runNext())
        ++waits;
    EXPECT_EQ(waits, AdvancedPreferencesViewController::kRestoreMaximumTries);
    EXPECT_TRUE(std::all_of(delays.begin(), delays.end(), [](int ms) { return ms == 3000; }));
    // Exactly one signal for the whole request, not one for each attempt.
    ASSERT_EQ(finished.size(), 1);
    EXPECT_FALSE(finished[0][0].toBool());
    ASSERT_EQ(alerts.shown.size(), 1);
    EXPECT_TRUE(calendarTitles(KRCalCalendarStore::defaultCalendarStore()).contains(QStringLiteral("After")));

    // The next request waits once and then runs.
    pane.selectRows({0});
    pane.restoreBackup();
    // A single wait is queued: the new request starts its count afresh and does not inherit the 20
    // used up before.
    ASSERT_EQ(pending.size(), 1u);
    syncing = false;
    runNext();
    ASSERT_EQ(finished.size(), 2);
    EXPECT_TRUE(finished[1][0].toBool());
    // Still the one alert from the request that gave up; a restore that succeeds shows none.
    EXPECT_EQ(alerts.shown.size(), 1);
    const QStringList titles = calendarTitles(KRCalCalendarStore::defaultCalendarStore());
    EXPECT_TRUE(titles.contains(QStringLiteral("Before")));
    EXPECT_FALSE(titles.contains(QStringLiteral("After")));
}

TEST_F(AdvancedPane, AnArchiveThatIsNotOursIsRefusedWithAMessageAndChangesNothing)
{
    addCalendar(QStringLiteral("Kept"));
    // The first four bytes are the signature of a ZIP file and the name fits the pattern, so
    // neither of them is enough to accept the file. The restore has to notice that the rest is no
    // archive before it touches the database.
    touch(automatic, QStringLiteral("pim20240105_120000.zip"), QByteArrayLiteral("PK\x03\x04 this is no archive"));
    AdvancedPreferencesViewController pane(&host);
    QSignalSpy finished(&pane, &AdvancedPreferencesViewController::restoreFinished);
    Alerts alerts;
    pane.selectRows({0});
    pane.restoreBackup();
    ASSERT_EQ(finished.size(), 1);
    EXPECT_FALSE(finished[0][0].toBool());
    EXPECT_EQ(alerts.shown.size(), 1);
    EXPECT_TRUE(calendarTitles(KRCalCalendarStore::defaultCalendarStore()).contains(QStringLiteral("Kept")));
}

TEST_F(AdvancedPane, RemovingDeletesTheSelectedFilesAndKeepsRowsThatCouldNotBeDeleted)
{
    for (const char* name : {"pim20240101_120000.zip", "pim20240102_120000.zip", "pim20240103_120000.zip"})
        touch(automatic, QString::fromLatin1(name));
    AdvancedPreferencesViewController pane(&host);
    Alerts alerts;
    // Newest first, rows 0 and 2 are the backups of 3 and 1 January. Removing the first shifts the
    // rows below it, and the one of 2 January must still be the one that stays.
    pane.selectRows({0, 2});
    pane.removeBackup();
    EXPECT_EQ(names(pane.backups()), QStringList{"pim20240102_120000.zip"});
    EXPECT_EQ(QDir(automatic).entryList({QStringLiteral("*.zip")}), QStringList{"pim20240102_120000.zip"});
    EXPECT_TRUE(alerts.shown.isEmpty());

    // A path that can't be unlinked (a folder took the file's place) stays listed and is reported.
    const QString stuck = pane.backups()[0].path;
    ASSERT_TRUE(QFile::remove(stuck));
    // The folder gets content of its own, so that it can be removed neither as a file nor as an
    // empty folder.
    ASSERT_TRUE(QDir().mkpath(QDir(stuck).filePath(QStringLiteral("inside"))));
    pane.selectRows({0});
    pane.removeBackup();
    // The row stays because its path still exists, and the alert names it.
    EXPECT_EQ(pane.backups().size(), 1);
    ASSERT_EQ(alerts.shown.size(), 1);
    EXPECT_TRUE(alerts.shown[0].informativeText.contains(QStringLiteral("pim20240102_120000.zip")));
}

TEST_F(AdvancedPane, TheHelperSwitchStopsARunningHelperAndStartsAStoppedOne)
{
    AdvancedPreferencesViewController pane(&host);
    bool running = true;
    QStringList asked;
    // Replaces the look for a running helper, and notes the identifier so the test can see which
    // program was asked about.
    pane.setHelperProbe([&](const QString& id) {
        asked << id;
        return running;
    });
    pane.turnHelperOff();
    running = false;
    pane.turnHelperOff();
    // The same method works in both directions: it asks for the state anew at each call, stops a
    // helper that runs and starts one that doesn't.
    EXPECT_EQ(host.calls, (QStringList{"stopHelper", "makeSureHelperIsRunning"}));
    EXPECT_EQ(asked, (QStringList{host.helperBundlerID(), host.helperBundlerID()}));
}

TEST_F(AdvancedPane, ErasingArchivesFirstAndAsksForNewDataOnlyAfterASuccessfulArchive)
{
    addCalendar(QStringLiteral("Precious"));
    AdvancedPreferencesViewController pane(&host);
    {
        // Any button but the first stands for cancelling: the question is shown and nothing else
        // happens.
        Alerts cancel(EditorAlerts::kFirstButtonReturn + 1);
        pane.eraseLocalDatabase();
        EXPECT_EQ(cancel.shown.size(), 1);
    }
    EXPECT_TRUE(host.calls.isEmpty());

    // The backup folder can't be made: nothing is erased and the host is not asked.
    QDir(automatic).removeRecursively();
    // A plain file takes the folder's own name in its parent, so creating the folder has to fail.
    touch(QFileInfo(automatic).absolutePath(), QFileInfo(automatic).fileName());
    {
        Alerts ok;
        pane.eraseLocalDatabase();
        EXPECT_EQ(ok.shown.size(), 2) << "the question, then the failure";
    }
    EXPECT_TRUE(host.calls.isEmpty());
    EXPECT_TRUE(calendarTitles(KRCalCalendarStore::defaultCalendarStore()).contains(QStringLiteral("Precious")));
    // With the file out of the way the last attempt can create the folder again.
    ASSERT_TRUE(QFile::remove(automatic));

    {
        Alerts ok;
        pane.eraseLocalDatabase();
        // Only the question this time, as the archive succeeded.
        EXPECT_EQ(ok.shown.size(), 1);
    }
    EXPECT_EQ(host.calls, QStringList{"initializeData"});
    // The archive made before erasing is listed at once, so the user can go back to it.
    ASSERT_EQ(pane.backups().size(), 1);
    EXPECT_FALSE(calendarTitles(KRCalCalendarStore::defaultCalendarStore()).contains(QStringLiteral("Precious")));
}

TEST_F(AdvancedPane, PanesAnswerTheWindowsProtocolAndAreSelectedByIndex)
{
    KRPreferencesWindow window(&host);
    // The window takes over the pane; the test reaches it afterwards only through the window.
    window.addPane(std::make_unique<AdvancedPreferencesViewController>(&host));
    ASSERT_EQ(window.paneCount(), 1);
    EXPECT_EQ(window.selectedIndex(), 0);
    EXPECT_EQ(window.paneAtIndex(0)->paneIdentifier(), QStringLiteral("AdvancedPreferences"));
    EXPECT_EQ(window.paneWithIdentifier(QStringLiteral("AdvancedPreferences")), window.paneAtIndex(0));
    // There is no pane 5, so the selection stays where it was.
    window.selectPaneAtIndex(5);
    EXPECT_EQ(window.selectedIndex(), 0);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Advanced"));
}

// Sharing hands the portal's mail composer the selected archives as open files; revealing asks
// the file manager for them, and for the program of the running helper (this test owns the
// helper's name). A desktop that refuses is reported.
TEST_F(AdvancedPane, BackupsAreSharedAndRevealedThroughTheDesktopServices)
{
    std::unique_ptr<prefstest::FakeFileService> files(prefstest::FakeFileService::fileManager());
    std::unique_ptr<prefstest::FakeFileService> portal(prefstest::FakeFileService::emailPortal());
    // start() answers with an error text; an empty one means the service is up.
    ASSERT_EQ(files->start(), QString());
    ASSERT_EQ(portal->start(), QString());
    const QString connection = QStringLiteral("advanced-pane-under-test");
    // A named connection of its own, so that it can be closed without touching the shared session
    // connection.
    QDBusConnection bus = QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), connection);
    ASSERT_TRUE(bus.isConnected());
    // Closes the connection on every way out, a failed assertion included. It is declared before
    // the pane and so destroyed after it, which keeps the connection open for as long as the pane
    // can use it.
    struct Disconnect {
        QString name;
        ~Disconnect() { QDBusConnection::disconnectFromBus(name); }
    } disconnect{connection};

    const QString first = makeBackup();
    const QString second = makeBackup();
    ASSERT_FALSE(second.isEmpty());
    Alerts alerts;
    AdvancedPreferencesViewController pane(&host);
    pane.setBus(bus);
    pane.shareBackup();
    pane.showInFinder();
    // Calls over the bus arrive later, so an unwanted one gets 50 ms to appear before the fakes
    // are checked.
    QTest::qWait(50);
    EXPECT_TRUE(files->calls().isEmpty() && portal->calls().isEmpty()) << "nothing selected, nothing asked";

    pane.selectRows({0, 1});
    // The menu is never opened here, so its update is asked for by hand before the share entry is
    // looked up.
    pane.menuNeedsUpdate();
    QMenu* share = pane.backupMenu()->findChild<QMenu*>(QStringLiteral("share"));
    ASSERT_NE(share, nullptr);
    ASSERT_EQ(share->actions().size(), 1);
    share->actions().first()->trigger();
    ASSERT_TRUE(portal->waitForCalls(1));
    const auto mail = portal->calls().first();
    EXPECT_EQ(mail.member, QStringLiteral("ComposeEmail"));
    // Compared as sets, since the order of the attachments is free; the file manager's URIs below
    // must follow the order of the rows.
    EXPECT_EQ(QSet<QString>(mail.attachedFiles.begin(), mail.attachedFiles.end()), (QSet<QString>{first, second}));
    for (const QByteArray& start : mail.attachedStarts)
        EXPECT_EQ(start, QByteArray("PK\x03\x04", 4)) << "the archives themselves";
    EXPECT_FALSE(mail.options.value(QStringLiteral("subject")).toString().isEmpty());

    pane.showInFinder();
    ASSERT_TRUE(files->waitForCalls(1));
    EXPECT_EQ(files->calls()[0].uris, (QStringList{QUrl::fromLocalFile(pane.backups()[0].path).toString(QUrl::FullyEncoded),
                                                   QUrl::fromLocalFile(pane.backups()[1].path).toString(QUrl::FullyEncoded)}));

    // No helper runs: nothing to show.
    pane.showHelperLocationInFinder();
    QTest::qWait(50);
    EXPECT_EQ(files->calls().size(), 1);
    // The test now owns the helper's bus name, so the program behind that name is the test itself,
    // and its own path is the one to be revealed.
    ASSERT_TRUE(bus.registerService(host.helperBundlerID()));
    pane.showHelperLocationInFinder();
    ASSERT_TRUE(files->waitForCalls(2));
    EXPECT_EQ(files->calls()[1].uris, QStringList{QUrl::fromLocalFile(QCoreApplication::applicationFilePath()).toString(QUrl::FullyEncoded)});
    bus.unregisterService(host.helperBundlerID());
    EXPECT_TRUE(alerts.shown.isEmpty());

    portal->refuse();
    // The two rows are still selected. The refusal comes back as a reply over the bus, so the
    // alert has to be waited for.
    pane.shareBackup();
    ASSERT_TRUE(kr::test::waitFor([&] { return alerts.shown.size() == 1; }));
    EXPECT_EQ(alerts.shown[0].messageText, QStringLiteral("Share Backup"));
}
