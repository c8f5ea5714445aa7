/*
 * Exercises a settings store over a property list in a temporary directory. Most tests build a
 * SettingsSuite, which reads and writes the file, and put a KRSharedUserDefaultsController on top,
 * which answers reads from its own copy and passes writes on to the suite. The checks then look at
 * the store's copy, at the suite's value, or at the file itself, read back through plist::readFile
 * or a second suite on the same path. Several tests let threads or a second process write to one
 * file.
 */
#include "common/settings/KRSharedUserDefaultsController.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/plist/PropertyList.h"
#include "platform/settings/SettingsSuite.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using platform::settings::SettingsSuite;

namespace {

// Google Test builds a new fixture for each test, so every test starts with an empty directory,
// and QTemporaryDir deletes it afterwards. Suites and stores are locals of the test bodies and are
// gone before the directory is.
class SettingsStore : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Nothing creates the Preferences folder here. Tests that write through a suite rely on the
    // suite to make it; a test that writes the file by hand must make it first.
    QString path() const { return dir.filePath(QStringLiteral("Preferences/suite.plist")); }
    // Each call gives a new object with its own view of the same file. Keep the returned pointer
    // when the test and the store must share one view.
    std::shared_ptr<SettingsSuite> suite() { return std::make_shared<SettingsSuite>(path(), QStringLiteral("suite")); }
};

} // namespace

TEST_F(SettingsStore, DefaultsLiveInTheCopyOnlyAndRemovalFallsBackToThem)
{
    auto s = suite();
    KRSharedUserDefaultsController store(s);
    store.registerDefaults({{QStringLiteral("k"), 1}});
    EXPECT_EQ(store.integerForKey(QStringLiteral("k")), 1);
    // The default answers reads of the store but must not leak into the suite, or it would be
    // saved as if the user had chosen it.
    EXPECT_FALSE(s->value(QStringLiteral("k")).isValid());

    store.setInteger(2, QStringLiteral("k"));
    EXPECT_EQ(store.integerForKey(QStringLiteral("k")), 2);
    EXPECT_EQ(s->value(QStringLiteral("k")).toInt(), 2);

    // A later registration never replaces a stored value.
    store.registerDefaults({{QStringLiteral("k"), 7}});
    // The 7 is registered but hidden behind the stored 2. It shows up below, once the stored value
    // is removed.
    EXPECT_EQ(store.integerForKey(QStringLiteral("k")), 2);

    store.removeObjectForKey(QStringLiteral("k"));
    EXPECT_EQ(store.integerForKey(QStringLiteral("k")), 7);
    EXPECT_FALSE(s->value(QStringLiteral("k")).isValid());

    // Storing nothing removes the value from the suite and from the copy.
    store.setObject(QStringLiteral("x"), QStringLiteral("plain"));
    store.setObject(QVariant(), QStringLiteral("plain"));
    EXPECT_FALSE(store.objectForKey(QStringLiteral("plain")).isValid());
    EXPECT_FALSE(s->value(QStringLiteral("plain")).isValid());
}

TEST_F(SettingsStore, TypedGettersReadNumbersAndStringsLoosely)
{
    KRSharedUserDefaultsController store(suite());
    store.setObject(5, QStringLiteral("n"));
    store.setObject(QStringLiteral("12"), QStringLiteral("s"));
    store.setObject(QVariantList{1, 2}, QStringLiteral("a"));
    store.setObject(QStringLiteral(" yes"), QStringLiteral("b"));
    store.setObject(2.5, QStringLiteral("d"));
    EXPECT_EQ(store.stringForKey(QStringLiteral("n")), QStringLiteral("5"));
    EXPECT_EQ(store.integerForKey(QStringLiteral("s")), 12);
    EXPECT_FALSE(store.boolForKey(QStringLiteral("a")));
    EXPECT_TRUE(store.boolForKey(QStringLiteral("b")));
    // The fraction is dropped, not rounded up: 2.5 reads as 2.
    EXPECT_EQ(store.integerForKey(QStringLiteral("d")), 2);
    EXPECT_DOUBLE_EQ(store.doubleForKey(QStringLiteral("d")), 2.5);
    // A single number isn't wrapped into a list of one; a getter for the wrong container type
    // gives an empty container.
    EXPECT_TRUE(store.arrayForKey(QStringLiteral("n")).isEmpty());
    EXPECT_TRUE(store.dictionaryForKey(QStringLiteral("a")).isEmpty());
    // Null rather than just empty, so callers can tell "no text here" from a stored empty string.
    EXPECT_TRUE(store.stringForKey(QStringLiteral("a")).isNull());
    EXPECT_EQ(store.integerForKey(QStringLiteral("missing")), 0);
}

TEST_F(SettingsStore, UrlsSurviveAReload)
{
    auto s = suite();
    {
        KRSharedUserDefaultsController store(s);
        store.setURL(QUrl(QStringLiteral("x-coredata://ABC/KRCalCalendar/p3")), QStringLiteral("u"));
    }
    // The second suite shares nothing with the first but the path, so the URL can only come from
    // the file.
    KRSharedUserDefaultsController again(std::make_shared<SettingsSuite>(path()));
    EXPECT_EQ(again.URLForKey(QStringLiteral("u")), QUrl(QStringLiteral("x-coredata://ABC/KRCalCalendar/p3")));
}

TEST_F(SettingsStore, ObserversAndAnnouncementFollowTheWritePaths)
{
    auto s = suite();
    KRSharedUserDefaultsController store(s);
    std::vector<QString> events;
    // The first callback runs after a change, the second before it. The returned handle keeps the
    // observation alive until it is reset.
    auto obs = store.observeKey(
        QStringLiteral("k"), [&](const QString& k) { events.push_back(QStringLiteral("did ") + k); },
        [&](const QString& k) { events.push_back(QStringLiteral("will ") + k); });
    int announcements = 0;
    auto& center = platform::NotificationCenter::defaultCenter();
    // Declared after the store and the counter, so the token is destroyed before the objects its
    // callback and registration refer to.
    platform::ObserverToken token(center, center.addObserver(NSUserDefaultsDidChangeNotification, &store,
                                                             [&](const platform::Notification&) { ++announcements; }));
    QStringList relayed;
    KRSharedUserDefaultsController::setRelay([&](const QString& k) { relayed << k; });

    store.setObject(1, QStringLiteral("k"));
    EXPECT_EQ(events, (std::vector<QString>{QStringLiteral("will k"), QStringLiteral("did k")}));
    EXPECT_EQ(announcements, 1);
    EXPECT_EQ(relayed, QStringList{QStringLiteral("k")});

    store.removeObjectForKey(QStringLiteral("k")); // observed, but neither relayed nor announced
    // Each observed change adds a "will" and a "did": two events after the set, four after the
    // removal.
    EXPECT_EQ(events.size(), 4u);
    EXPECT_EQ(announcements, 1);
    EXPECT_EQ(relayed.size(), 1);

    // reloadKey of a key the suite doesn't hold keeps the copy, yet notifies.
    store.setValueForKey(9, QStringLiteral("k"));
    // setValueForKey put the 9 into the copy alone, which is what makes the next reload meet a key
    // unknown to the suite.
    EXPECT_FALSE(s->value(QStringLiteral("k")).isValid());
    store.reloadKey(QStringLiteral("k"));
    EXPECT_EQ(store.integerForKey(QStringLiteral("k")), 9);
    // One more pair and one more announcement for both calls together, so setValueForKey and
    // reloadKey don't each notify.
    EXPECT_EQ(events.size(), 6u);
    EXPECT_EQ(announcements, 2);

    obs.reset();
    store.setObject(3, QStringLiteral("k"));
    EXPECT_EQ(events.size(), 6u);
    // The relay is static and its lambda refers to the local list above. Left in place, it would
    // be called by stores of later tests after that list is gone.
    KRSharedUserDefaultsController::setRelay({});
}

TEST_F(SettingsStore, ChangesOfAnotherWriterArriveOnlyThroughReloads)
{
    auto mine = suite();
    auto theirs = std::make_shared<SettingsSuite>(path());
    KRSharedUserDefaultsController store(mine);
    theirs->setValue(QStringLiteral("fromMain"), 4);
    // The store still answers from its copy, so the other suite's write stays unseen until a
    // reload: reloadKey fetches one key, reloadSettings also brings in keys not named.
    EXPECT_FALSE(store.objectForKey(QStringLiteral("fromMain")).isValid());
    store.reloadKey(QStringLiteral("fromMain"));
    EXPECT_EQ(store.integerForKey(QStringLiteral("fromMain")), 4);
    theirs->setValue(QStringLiteral("other"), 5);
    store.reloadSettings();
    EXPECT_EQ(store.integerForKey(QStringLiteral("other")), 5);
}

TEST_F(SettingsStore, ConcurrentWritersOverOneFileLoseNoKey)
{
    // Each suite object stands for a process: its own view, its own lock descriptor.
    constexpr int kWriters = 4, kKeys = 40;
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        // The writer's number is captured by value because the loop variable changes while the
        // thread runs.
        threads.emplace_back([&, w] {
            auto s = std::make_shared<SettingsSuite>(path());
            KRSharedUserDefaultsController store(s);
            for (int i = 0; i < kKeys; ++i)
                store.setObject(i, QStringLiteral("w%1-%2").arg(w).arg(i));
        });
    }
    for (auto& t : threads)
        t.join();
    const auto result = platform::plist::readFile(path());
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    // The key names differ per writer, so 4 writers with 40 keys must leave 160 entries. A writer
    // that saved its own view without merging the others' keys would leave fewer.
    EXPECT_EQ(result.value.toMap().size(), kWriters * kKeys);
}

TEST_F(SettingsStore, ReadersOnManyThreadsSeeConsistentValues)
{
    KRSharedUserDefaultsController store(suite());
    store.registerDefaults({{QStringLiteral("r"), 1}});
    // Atomic because several readers may set it at once; a plain bool would be a data race.
    std::atomic<bool> bad{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                // The default is 1 and the writer alternates between 2 and 1, so any other result,
                // such as 0, means a reader caught the key halfway through a change.
                const auto v = store.integerForKey(QStringLiteral("r"));
                if (v != 1 && v != 2)
                    bad = true;
            }
        });
    for (int i = 0; i < 20; ++i)
        store.setInteger(i % 2 ? 1 : 2, QStringLiteral("r"));
    for (auto& t : readers)
        t.join();
    EXPECT_FALSE(bad);
}

TEST_F(SettingsStore, DamagedSuiteFileGivesTheDefaultsAndIsKeptAside)
{
    // QFile::open doesn't create missing folders.
    QDir().mkpath(QFileInfo(path()).absolutePath());
    // XML cut off inside a tag, plain text, and the binary format's header followed by too little
    // data.
    for (const QByteArray& content : {QByteArray("<?xml version=\"1.0\"?><plist><dict><key>a</key><integer>1</int"),
                                      QByteArray("not a property list at all"), QByteArray("bplist00\x01\x02")}) {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        f.close();
        auto s = suite();
        KRSharedUserDefaultsController store(s);
        store.registerDefaults({{QStringLiteral("a"), 5}});
        // The cut-off XML already holds a 1 for this key. Getting 5 shows that nothing of a
        // half-parsed file is used.
        EXPECT_EQ(store.integerForKey(QStringLiteral("a")), 5);
        EXPECT_TRUE(s->lastReadFailed());
        // Writing over a damaged file must move the old content to the .invalid file and still
        // leave a readable new one.
        store.setInteger(6, QStringLiteral("b"));
        EXPECT_TRUE(QFile::exists(path() + QStringLiteral(".invalid")));
        const auto r = platform::plist::readFile(path());
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.value.toMap().value(QStringLiteral("b")).toInt(), 6);
        // Otherwise the next round's existence check could pass on this round's file.
        QFile::remove(path() + QStringLiteral(".invalid"));
    }
}

TEST_F(SettingsStore, NoValueCanMakeTheFileUnreadable)
{
    auto s = suite();
    KRSharedUserDefaultsController store(s);
    store.setObject(QStringLiteral("safe"), QStringLiteral("keep"));

    // Texts XML can't carry: half a surrogate pair, control characters, non-characters.
    const QString halfPair = QStringLiteral("Trip \U0001F600").left(6);
    // "Trip " takes five UTF-16 units and the emoji two, so the first six units end in a lone high
    // surrogate. The next entry starts with a lone low one.
    const QString unfit[] = {halfPair, QString(QChar(0xDC00)) + QStringLiteral("x"), QStringLiteral("a\x01b"),
                             QString(QChar(0)), QString(QChar(0xFFFF)), QStringLiteral("bell\x07")};
    for (const QString& bad : unfit) {
        // Hex, because the text itself can't be printed reliably in a failure message.
        const std::string what = bad.toUtf8().toHex().toStdString();
        store.setObject(bad, QStringLiteral("trip"));
        EXPECT_FALSE(store.objectForKey(QStringLiteral("trip")).isValid()) << what;
        // The check has to look inside containers too: one bad element refuses the whole list.
        EXPECT_FALSE(s->setValue(QStringLiteral("trip"), QVariantList{QStringLiteral("ok"), bad})) << what;
        EXPECT_FALSE(s->setValue(bad, 1)) << what; // as a key
        EXPECT_FALSE(s->value(QStringLiteral("trip")).isValid()) << what;
    }
    // The file stays readable for every other reader, and the next write keeps every setting.
    const auto onDisk = platform::plist::readFile(path());
    ASSERT_TRUE(onDisk.ok) << onDisk.error.toStdString();
    EXPECT_EQ(onDisk.value.toMap().value(QStringLiteral("keep")).toString(), QStringLiteral("safe"));
    store.setInteger(2, QStringLiteral("next"));
    // A file set aside here would mean that the write above had found the existing file damaged.
    EXPECT_FALSE(QFile::exists(path() + QStringLiteral(".invalid")));
    auto reader = std::make_shared<SettingsSuite>(path(), QStringLiteral("suite"));
    EXPECT_EQ(reader->value(QStringLiteral("keep")).toString(), QStringLiteral("safe"));
    EXPECT_EQ(reader->value(QStringLiteral("next")).toInt(), 2);
}

TEST_F(SettingsStore, LineEndsTabsAndWholeEmojiRoundTripExactly)
{
    auto s = suite();
    const QString texts[] = {QStringLiteral("\r"), QStringLiteral("a\r\nb"), QStringLiteral("\r\r\n\n"),
                             QStringLiteral("\ttab "), QStringLiteral(" Trip \U0001F600 "), QStringLiteral("x\ry")};
    int i = 0;
    for (const QString& text : texts) {
        // The key carries a carriage return as well, so names must survive as exactly as values.
        // XML parsers turn a bare carriage return, and one before a line feed, into a line feed
        // unless it is written as a character reference.
        const QString key = QStringLiteral("k%1\r").arg(i++);
        ASSERT_TRUE(s->setValue(key, text)) << s->lastError().toStdString();
        EXPECT_EQ(s->value(key).toString(), text);
        // The suite that wrote the value may answer from memory; a new one has to parse the file.
        auto reader = std::make_shared<SettingsSuite>(path(), QStringLiteral("suite"));
        EXPECT_EQ(reader->value(key).toString(), text) << text.toUtf8().toHex().constData();
    }
}

// The other process of the test below: writes its keys into the suite named by the environment.
TEST(SettingsSuiteChild, WriteKeys)
{
    const QByteArray path = qgetenv("KR_SUITE_CHILD_PATH");
    // In an ordinary run the variable isn't set and there is no suite to write to.
    if (path.isEmpty())
        GTEST_SKIP() << "runs only as the second process of TwoProcessesLoseNoKey";
    SettingsSuite suite(QString::fromUtf8(path));
    for (int i = 0; i < 60; ++i)
        ASSERT_TRUE(suite.setValue(QStringLiteral("child-%1").arg(i), i));
}

TEST_F(SettingsStore, TwoProcessesLoseNoKey)
{
    QProcess child;
    // The child gets exactly the environment set here, so it starts from a full copy of ours with
    // one variable added.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KR_SUITE_CHILD_PATH"), path());
    child.setProcessEnvironment(env);
    // Starts this same test program again, with the filter limiting it to the one child test.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=SettingsSuiteChild.WriteKeys")});
    ASSERT_TRUE(child.waitForStarted());
    // Written while the child may still be running, so that the two processes compete for the
    // file.
    SettingsSuite mine(path());
    for (int i = 0; i < 60; ++i)
        ASSERT_TRUE(mine.setValue(QStringLiteral("parent-%1").arg(i), i));
    ASSERT_TRUE(child.waitForFinished(120000));
    // Google Test exits with a non-zero code if a test failed, so this also covers the assertions
    // made in the child.
    ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
    const auto result = platform::plist::readFile(path());
    ASSERT_TRUE(result.ok);
    // 60 keys from each process. A child that skipped its test would still exit with 0, but would
    // leave only 60 here.
    EXPECT_EQ(result.value.toMap().size(), 120);
}
