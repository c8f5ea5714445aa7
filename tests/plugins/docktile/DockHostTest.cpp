/*
 * Checks the dock-tile plug-in as a loaded module and the host that runs it. The first test loads
 * the module and drives it through its interface with a tile of its own; the others go through the
 * host, its icon publisher and its change watcher. In the host, a clock change goes from the
 * watcher to the plug-in, which redraws the tile, and the drawing is then written as the
 * application's icon file. Notifications are delivered during the post, so the draw counts can be
 * checked right after it.
 */
#include "TileFixture.h"

#include "AppIconPublisher.h"
#include "DockHost.h"
#include "SystemChangeWatcher.h"

#include <QFile>
#include <QPluginLoader>
#include <QTemporaryDir>

using namespace docktiletest;

namespace {

// The real module, loaded as the host loads it; it uses the system clock, not the test's.
TEST(DockTileModule, LoadsAndDrawsTodayThroughTheInterface)
{
    QPluginLoader loader(QStringLiteral(KR_DOCKTILE_PLUGIN_PATH));
    const QJsonObject meta = loader.metaData().value(QStringLiteral("MetaData")).toObject();
    EXPECT_EQ(meta.value(QStringLiteral("NSPrincipalClass")).toString(), QStringLiteral("KRDockTilePlugin"));
    const QString id = meta.value(QStringLiteral("CFBundleIdentifier")).toString();
    QObject* root = loader.instance();
    ASSERT_NE(root, nullptr) << loader.errorString().toStdString();
    auto* plugIn = qobject_cast<platform::DockTilePlugIn*>(root);
    ASSERT_NE(plugIn, nullptr);
    // The module's own identifier is that of the main application plus ".docktile"; the property
    // has to hold the part before it.
    EXPECT_EQ(root->property("corvaneMainBundleID").toString() + QStringLiteral(".docktile"), id);

    auto center = ForwardingNotificationCenter::processCenter();
    auto tile = std::make_shared<platform::DockTile>(center.get(), nullptr);
    // The date is read on both sides of the drawing, so a run that crosses midnight may show
    // either day.
    const QDate before = QDate::currentDate();
    plugIn->setDockTile(tile);
    const QDate after = QDate::currentDate();
    ASSERT_NE(tile->contentView(), nullptr);
    const QString day = tile->contentView()->findChild<QWidget*>(QStringLiteral("dateField"))->property("text").toString();
    EXPECT_TRUE(day == QString::number(before.day()) || day == QString::number(after.day())) << day.toStdString();
    EXPECT_EQ(tile->displayCount(), 1);
    EXPECT_GT(whitishPixels(tile->image(), QRect(25, 50, 66, 60)), 100);
    keepForReview(tile->image(), QStringLiteral("module-today"));

    platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(platform::kSystemClockDidChangeNotification));
    EXPECT_EQ(tile->displayCount(), 2);
    // Taking the tile away ends the observations, so the next post must leave the count at 2.
    plugIn->setDockTile(nullptr);
    platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(platform::kSystemClockDidChangeNotification));
    EXPECT_EQ(tile->displayCount(), 2);
}

TEST(DockTileHost, PublishesEachDrawingAsTheApplicationIcon)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // The temporary home receives the icon theme folders, so the test writes nothing into the
    // user's own.
    DockHost host(QStringLiteral("com.trelmont.corvane"), home.path());
    QString error;
    ASSERT_TRUE(host.load(QStringLiteral(KR_DOCKTILE_PLUGIN_PATH), &error)) << error.toStdString();
    host.start();
    const QString path = host.publisher().iconPath();
    EXPECT_EQ(path, home.path() + QStringLiteral("/icons/hicolor/128x128/apps/com.trelmont.corvane.png"));
    QImage published(path);
    ASSERT_FALSE(published.isNull());
    // QImage comparison also compares formats, and a PNG may load in another one than the tile's;
    // hence the conversion.
    EXPECT_EQ(published.convertToFormat(QImage::Format_ARGB32_Premultiplied), host.tile()->image());

    // A clock change reaches the plug-in through the host's watcher and is published again.
    QFile::remove(path);
    // The file from start() was deleted just before, so finding it again proves a second write.
    host.watcher().clockChanged(QStringLiteral("test"));
    EXPECT_EQ(host.tile()->displayCount(), 2);
    EXPECT_TRUE(QFile::exists(path));
    host.stop();
    EXPECT_EQ(host.tile(), nullptr);
}

TEST(DockTileHost, RefusesWhatIsNotATilePlugIn)
{
    DockHost host(QStringLiteral("com.trelmont.corvane"));
    QString error;
    EXPECT_FALSE(host.load(QStringLiteral("/nonexistent/KRDockTilePlugin.so"), &error));
    EXPECT_FALSE(error.isEmpty());
    host.start(); // nothing loaded: no tile
    EXPECT_EQ(host.tile(), nullptr);
}

TEST(DockTileHost, IconNameCannotLeaveTheTheme)
{
    // An empty name, a path separator or a leading dot each give an empty path, and publish() then
    // reports failure instead of writing somewhere else.
    for (const char* bad : {"", "../evil", "a/b", ".hidden"})
        EXPECT_TRUE(AppIconPublisher(QString::fromLatin1(bad), QStringLiteral("/tmp")).iconPath().isEmpty()) << bad;
    QImage image(4, 4, QImage::Format_ARGB32);
    EXPECT_FALSE(AppIconPublisher(QStringLiteral("../evil"), QStringLiteral("/tmp")).publish(image));
}

TEST(DockTileHost, NextMidnight)
{
    const QTimeZone saoPaulo("America/Sao_Paulo");
    struct Case {
        QDateTime now;
        qint64 expected;
    };
    // The expected values are elapsed time, not wall-clock difference. Half a second before
    // midnight leaves 500 ms, while midnight itself counts to the next one, 24 hours on. From
    // 12:00 to 01:00 the clock face moves 13 hours, but one of them was skipped, so 12 remain. In
    // the last row the hour before midnight runs twice, which makes 25.
    const Case cases[] = {
        {utc(2026, 3, 31, 23, 59, 59).addMSecs(500), 500},
        {utc(2026, 3, 31, 0, 0, 0), 24LL * 3600 * 1000},
        {utc(2026, 12, 31, 12), 12LL * 3600 * 1000},
        // Midnight did not exist there that night: the day began at 01:00.
        {QDateTime(QDate(2018, 11, 3), QTime(12, 0), saoPaulo), 12LL * 3600 * 1000},
        // Clocks went back at midnight: the day is 25 hours long.
        {QDateTime(QDate(2019, 2, 16), QTime(0, 0), saoPaulo), 25LL * 3600 * 1000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SystemChangeWatcher::msecsUntilNextMidnight(c.now), c.expected) << c.now.toString(Qt::ISODateWithMs).toStdString();
}

TEST(DockTileHost, DayChangeIsPostedOnlyWhenTheDateMoved)
{
    platform::NotificationCenter center;
    int dayChanges = 0;
    int clockChanges = 0;
    center.addObserver(QString::fromLatin1(platform::kCalendarDayChangedNotification), nullptr,
                       [&](const platform::Notification&) { ++dayChanges; });
    center.addObserver(QString::fromLatin1(platform::kSystemClockDidChangeNotification), nullptr,
                       [&](const platform::Notification&) { ++clockChanges; });
    SystemChangeWatcher watcher(center);
    watcher.start();
    watcher.checkDay();
    // A clock change is announced even if the date stayed the same; the day notification needs a
    // new date as well.
    watcher.clockChanged(QStringLiteral("test"));
    EXPECT_EQ(clockChanges, 1);
    EXPECT_EQ(dayChanges, 0); // still the same day (barring a run across midnight)
}

} // namespace
