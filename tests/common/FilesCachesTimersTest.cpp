/*
 * Checks the file, cache, timer and text helpers against actual folders and the main event queue.
 * Cache notices and timer callbacks are delivered through that queue, so a test sees nothing until
 * it lets the loop run, mostly through spinUntil. The file and cache tests work in temporary
 * folders that vanish with their QTemporaryDir. The cache notice test also depends on order, since
 * it must drain earlier work before it starts observing.
 */
#include "common/caches/KRCache.h"
#include "common/files/FileLocations.h"
#include "common/helpers/MainBundle.h"
#include "common/helpers/SharedHelpers.h"
#include "common/timers/Timers.h"
#include "platform/notifications/NotificationCenter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>
#include <sys/stat.h>

namespace {

// Creates an empty file, or empties an existing one. A failed ASSERT leaves only this helper, so
// the calling test carries on.
void touch(const QString& path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

// Runs the main event loop until the condition holds or a second has passed.
bool spinUntil(const std::function<bool()>& condition)
{
    // The condition is tested before any events run and once more at the end, so the result
    // reflects the final state even after a timeout.
    QElapsedTimer t;
    t.start();
    while (!condition() && t.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return condition();
}

} // namespace

TEST(FileLocations, UniquePathsAndNamedItems)
{
    QTemporaryDir dir;
    const QString notes = dir.filePath(QStringLiteral("notes"));
    // A free path comes back unchanged; a number is added only when the name is taken, and it
    // rises until a free one is found.
    EXPECT_EQ(expanded::uniquePath(notes), notes);
    touch(notes);
    EXPECT_EQ(expanded::uniquePath(notes), notes + QStringLiteral("-1"));
    touch(notes + QStringLiteral("-1"));
    EXPECT_EQ(expanded::uniquePath(notes), notes + QStringLiteral("-2"));
    // With an extension the number goes in front of it, so the file keeps its type.
    touch(dir.filePath(QStringLiteral("Report.pdf")));
    EXPECT_EQ(expanded::uniquePath(dir.filePath(QStringLiteral("Report.pdf"))), dir.filePath(QStringLiteral("Report-1.pdf")));

    QString error;
    EXPECT_TRUE(expanded::copyItemNamed(QStringLiteral("notes"), QStringLiteral("copy"), dir.path(), &error));
    EXPECT_TRUE(expanded::moveItemNamed(QStringLiteral("copy"), QStringLiteral("moved"), dir.path(), &error));
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("moved"))));
    EXPECT_TRUE(expanded::removeItemNamed(QStringLiteral("moved"), dir.path(), &error));
    // Names from outside can't leave the folder.
    for (const char* bad : {"../escape", "..", "a/b", ""})
        EXPECT_FALSE(expanded::copyItemNamed(QStringLiteral("notes"), QString::fromLatin1(bad), dir.path(), &error)) << bad;
    // Going up a level would remove the folder's parent, so the call must refuse; the check below
    // shows that the contents survived.
    EXPECT_FALSE(expanded::removeItemNamed(QStringLiteral(".."), dir.path(), &error));
    EXPECT_TRUE(QFile::exists(notes));
}

TEST(FileLocations, FoldersAndTemporaryFiles)
{
    EXPECT_TRUE(expanded::corvaneDocumentsDirectory().endsWith(QLatin1Char('/') + getCorvaneMainBundleID()));
    EXPECT_FALSE(getCorvaneMainBundleID().endsWith(QLatin1String(".helper")));

    const QString a = temporaryFilePathWithExtension(QStringLiteral("zip"));
    const QString b = temporaryFilePathWithExtension(QStringLiteral("zip"));
    ASSERT_FALSE(a.isEmpty());
    EXPECT_NE(a, b);
    EXPECT_TRUE(a.endsWith(QLatin1String(".zip")));
    EXPECT_TRUE(QFile::exists(a)); // created exclusively, so nobody else can take the name
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(a).absolutePath()).constData(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: only the owner may list or
    // enter the folder holding the temporary files.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    QFile::remove(a);
    QFile::remove(b);

    QTemporaryDir dir;
    // Points the caches directory at the temporary folder. The variable is process-wide, so it is
    // unset again at the end for the tests that follow.
    qputenv("XDG_CACHE_HOME", dir.path().toUtf8());
    DirectoryLocations::DirectoryError error;
    const QString made = DirectoryLocations::findOrCreateDirectory(DirectoryLocations::SearchPathDirectory::Caches,
                                                                   DirectoryLocations::UserDomainMask, QStringLiteral("x/y"), &error);
    EXPECT_TRUE(QFileInfo(made).isDir());
    // An ordinary file already sits where the folder should go. The call must give a null string,
    // fill in the error and leave the file alone.
    touch(dir.filePath(QStringLiteral("file")));
    EXPECT_TRUE(DirectoryLocations::findOrCreateDirectory(DirectoryLocations::SearchPathDirectory::Caches,
                                                          DirectoryLocations::UserDomainMask, QStringLiteral("file"), &error)
                    .isNull());
    EXPECT_EQ(error.code, 1);
    EXPECT_EQ(error.domain, QStringLiteral("DirectoryLocationDomain"));
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("file"))).isFile());
    qunsetenv("XDG_CACHE_HOME");
}

TEST(Caches, SharedCacheAnnouncesItsChanges)
{
    // Earlier tests' work on the process's shared cache announces itself through the main queue:
    // let it arrive before observing (test order differs when the sources are batched).
    KRCache::sharedCache().waitUntilIdle();
    QCoreApplication::processEvents();
    QTemporaryDir dir;
    KRCache shared(KRCache::kSharedCacheName, dir.path());
    // Uses the same folder under another name, to show that only the shared cache posts a notice.
    KRCache other(QStringLiteral("EventKitExtraData"), dir.path());
    // Declared before the token, so it is destroyed after it; the handler writes to it by
    // reference.
    QStringList posted;
    auto& center = platform::NotificationCenter::defaultCenter();
    platform::ObserverToken token(center, center.addObserver(KRSettingToBeSyncedByCloud, nullptr, [&](const platform::Notification& n) {
        posted << n.userInfo.value(QStringLiteral("defaultKey")).toString();
    }));

    EXPECT_TRUE(shared.allKeys().isEmpty());
    shared.setObject(QStringLiteral("blue"), QStringLiteral("day-2024-01-01"));
    other.setObject(QStringLiteral("x"), QStringLiteral("k"));
    ASSERT_TRUE(spinUntil([&] { return posted.size() >= 1; }));
    // Gives a wrong notice from the other cache the chance to arrive before the list is compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(posted, QStringList{KRCacheSharedCache});

    posted.clear();
    // While this is set, storing and removing post nothing, but an explicit syncWithCloud still
    // does. That is why exactly one notice is expected below.
    shared.ignorePreferenceChanges = true;
    bool completed = false;
    shared.setObject(QStringLiteral("red"), QStringLiteral("k2"), [&](ObjectCache&, const QString&, const QVariant&) { completed = true; });
    shared.removeObjectForKey(QStringLiteral("k2"));
    shared.removeAllObjects();
    // Lets the three queued changes finish first, so a notice from any of them would show up
    // beside the sync's own.
    shared.waitUntilIdle();
    shared.syncWithCloud();
    spinUntil([&] { return !posted.isEmpty(); });
    EXPECT_TRUE(completed);
    EXPECT_EQ(posted, QStringList{QStringLiteral("KRForceSettingsSyncKey")});
    shared.ignorePreferenceChanges = false;
}

TEST(Caches, ValuesPersistPerName)
{
    // The inner block destroys the first cache before a second opens the same folder, so the value
    // read back has to come from disk.
    QTemporaryDir dir;
    {
        KRCache cache(QStringLiteral("calendarDisplayCache"), dir.path());
        // The slash, colon and space must survive the round trip; allKeys has to return the key
        // exactly as given.
        cache.setObject(QVariantMap{{QStringLiteral("c"), 1}}, QStringLiteral("key/with:odd chars"));
        // An invalid value is not stored, so this key is missing from allKeys below.
        cache.setObject(QVariant(), QStringLiteral("ignored"));
    }
    KRCache again(QStringLiteral("calendarDisplayCache"), dir.path());
    EXPECT_EQ(again.objectForKey(QStringLiteral("key/with:odd chars")).toMap().value(QStringLiteral("c")).toInt(), 1);
    EXPECT_EQ(again.allKeys(), QStringList{QStringLiteral("key/with:odd chars")});
    // The same folder and key under another cache name find nothing: the name keeps the entries
    // apart.
    KRCache travel(QStringLiteral("travelShadeCacheName"), dir.path());
    EXPECT_FALSE(travel.objectForKey(QStringLiteral("key/with:odd chars")).isValid());
    EXPECT_TRUE(again.sandboxURL().isEmpty());
}

TEST(Timers, BlockTimerRunsOnceOnTheMainQueue)
{
    int runs = 0;
    // Even a timeout of 0 goes through the queue, so the caller can finish its own setup before
    // the block runs.
    auto timer = HalvardBlockTimer::blockTimerWithTimeout(0, [&] {
        EXPECT_TRUE(platform::dispatch::isMainThread());
        ++runs;
    });
    EXPECT_EQ(runs, 0); // never inline
    ASSERT_TRUE(spinUntil([&] { return runs == 1; }));
    timer->invalidate(); // after it ran: harmless
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 1);

    int cancelled = 0;
    auto early = HalvardBlockTimer::blockTimerWithTimeout(0.01, [&] { ++cancelled; });
    early->invalidate();
    // Releasing the only handle cancels the timer just as invalidate does, so a caller must hold
    // on to it until it fires.
    auto dropped = HalvardBlockTimer::blockTimerWithTimeout(0.01, [&] { ++cancelled; });
    dropped.reset();
    // The condition never holds, so this spins for the full second, far beyond the 10 ms timeouts.
    spinUntil([] { return false; });
    EXPECT_EQ(cancelled, 0);
}

TEST(Timers, ExceptionTryAndDelay)
{
    std::vector<std::string> steps;
    ExceptionTry(
        [&] { throw std::runtime_error("boom"); },
        [&](std::exception_ptr e) {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& ex) {
                steps.push_back(ex.what());
            }
        },
        [&] { steps.push_back("finally"); });
    EXPECT_EQ(steps, (std::vector<std::string>{"boom", "finally"}));

    int finallies = 0;
    // The handler throws in its turn: its exception reaches the caller in place of the first, and
    // the final block still runs, exactly once.
    EXPECT_THROW(ExceptionTry([] { throw 1; }, [](std::exception_ptr) { throw std::logic_error("again"); }, [&] { ++finallies; }),
                 std::logic_error);
    EXPECT_EQ(finallies, 1);

    bool ran = false;
    // The result says whether the block was scheduled, not whether it ran; even with no delay it
    // waits for the queue.
    EXPECT_TRUE(delay(0, platform::dispatch::mainQueue(), [&] { ran = true; }));
    EXPECT_FALSE(ran);
    EXPECT_TRUE(spinUntil([&] { return ran; }));
    // A delay too long to schedule, or one that isn't a number, is refused with false and the
    // block is dropped.
    EXPECT_FALSE(delay(1e12, platform::dispatch::mainQueue(), [] {}));
    EXPECT_FALSE(delay(std::nan(""), platform::dispatch::mainQueue(), [] {}));
}

TEST(SharedHelpers, TextsAndCharacters)
{
    // A text without a translation comes back as its own key.
    EXPECT_EQ(localized(QStringLiteral("No such key 123")), QStringLiteral("No such key 123"));
    EXPECT_EQ(characterCount(QString()), 0);
    // Counts what a reader sees as one character: three emoji joined by two zero-width joiners are
    // five code points and eight UTF-16 units, yet count as 1.
    EXPECT_EQ(characterCount(QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467")), 1);
    EXPECT_EQ(characterCount(QStringLiteral("e\u0301")), 1);
    // Input that isn't text gives an invalid value instead of being converted to a string.
    EXPECT_FALSE(LocalizationValueTransformer().transformedValue(5).isValid());
    EXPECT_EQ(LocalizationValueTransformer().transformedValue(QStringLiteral("zz")).toString(), QStringLiteral("zz"));
    // The accent stays on its letter. Reversing unit by unit would put it at the front, before the
    // e.
    EXPECT_EQ(KRCharacters::reversed(QStringLiteral("ae\u0301")), QStringLiteral("e\u0301a"));
    EXPECT_EQ(KRCharacters::first(QString()), QStringLiteral(""));
    EXPECT_EQ(KRCharacters::last(QStringLiteral("abc")), QStringLiteral("c"));
    // The numbers are a start and an end that is left out, not a start and a length: 1 to 3 gives
    // "bc", not "bcd".
    EXPECT_EQ(KRCharacters::substring(QStringLiteral("abcdef"), 1, 3), QStringLiteral("bc"));
    // The result holds positions, not values: 4 and 6 pass and sit at 1 and 2.
    EXPECT_EQ(indexesPassingTest(QList<int>{1, 4, 6}, [](int v) { return v > 3; }), (QList<qsizetype>{1, 2}));
    EXPECT_TRUE(isInClosedInterval(1.0, 1.0, 2.0));
    EXPECT_EQ(defaultStore(), nullptr);
}
