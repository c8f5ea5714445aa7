/*
 * Tests the dock-tile plug-in, the view that draws the date over the icon, and the layer-backed
 * view class. Most plug-in tests follow one path: set the fixture's clock, hand the plug-in a
 * tile, post a notification, then compare the tile's draw count and texts. The draw count is the
 * main evidence: setting a tile draws once and a notification draws once more, so a lost
 * observation shows as too few drawings and a doubled one as too many. The remaining tests work on
 * the views directly, without a plug-in or tile.
 */
#include "TileFixture.h"

#include "KRDockTilePlugin.h"

#include "platform/notifications/DistributedNotificationCenter.h"

#include <unicode/locid.h>

using namespace docktiletest;

namespace {

class DockTilePluginTest : public TileFixture {};

TEST_F(DockTilePluginTest, LifecycleFromIdleToShowingAndBack)
{
    KRDockTilePlugin plugin;
    EXPECT_EQ(plugin.tile(), nullptr);
    EXPECT_EQ(plugin.appIconWithDateView(), nullptr);
    EXPECT_FALSE(plugin.isObserving());
    EXPECT_EQ(plugin.distributedSetting(), QStringLiteral("com.trelmont.KRAppIconShowsDate"));
    // The plug-in derives the main application's identifier from its own; the table in
    // MainApplicationIdentifierDropsTheLastComponent shows the rule.
    EXPECT_EQ(plugin.corvaneMainBundleID(), KRDockTilePlugin::mainBundleIdentifierFrom(KRDockTilePlugin::bundleIdentifier()));
    EXPECT_FALSE(plugin.corvaneMainBundleID().isEmpty());

    auto tile = makeTile();
    plugin.setDockTile(tile);
    EXPECT_TRUE(plugin.isObserving());
    EXPECT_EQ(addedObservers(), 2u); // clock and day; the third lives on the distributed centre
    ASSERT_NE(plugin.appIconWithDateView(), nullptr);
    EXPECT_EQ(tile->contentView(), plugin.appIconWithDateView());
    EXPECT_EQ(tile->displayCount(), 1);
    EXPECT_EQ(tile->image().size(), QSize(128, 128));
    EXPECT_EQ(day(*tile), QStringLiteral("20"));
    EXPECT_EQ(month(*tile), QStringLiteral("MAR"));
    keepForReview(tile->image(), QStringLiteral("tile-2026-03-20"));

    // The Dock takes the tile back: observations end, and a late notification draws nothing.
    plugin.setDockTile(nullptr);
    EXPECT_FALSE(plugin.isObserving());
    EXPECT_EQ(addedObservers(), 0u);
    EXPECT_EQ(plugin.appIconWithDateView(), nullptr);
    EXPECT_EQ(plugin.tile(), nullptr);
    post(platform::kSystemClockDidChangeNotification);
    EXPECT_EQ(tile->displayCount(), 1);
    // Asking for a redraw directly must also do nothing while there is no tile.
    plugin.setIconDate();
    EXPECT_EQ(tile->displayCount(), 1);

    // A tile after the nil registers once more and installs a fresh view.
    auto again = makeTile();
    plugin.setDockTile(again);
    EXPECT_EQ(addedObservers(), 2u);
    // The former view was given up with the first tile, so the second tile needs a new one and its
    // count starts at 1 again.
    ASSERT_NE(plugin.appIconWithDateView(), nullptr);
    EXPECT_EQ(again->contentView(), plugin.appIconWithDateView());
    EXPECT_EQ(again->displayCount(), 1);
    post(platform::kCalendarDayChangedNotification);
    EXPECT_EQ(again->displayCount(), 2);
}

// Handing over a new tile without a nil in between swaps only the tile. The observations and the
// view stay, and later drawings go to the new tile alone.
TEST_F(DockTilePluginTest, SecondTileWithoutNilKeepsOneObservationAndTheView)
{
    KRDockTilePlugin plugin;
    auto first = makeTile();
    plugin.setDockTile(first);
    auto* view = plugin.appIconWithDateView();

    auto second = makeTile();
    // The date moves on between the two tiles, so that the text can show whether the kept view was
    // updated.
    now = utc(2026, 3, 21);
    plugin.setDockTile(second);
    EXPECT_EQ(addedObservers(), 2u);
    EXPECT_EQ(plugin.appIconWithDateView(), view);
    EXPECT_EQ(second->contentView(), nullptr); // the existing view is not installed again
    EXPECT_EQ(second->displayCount(), 1);
    EXPECT_EQ(first->displayCount(), 1);
    EXPECT_EQ(view->dateField()->text(), QStringLiteral("21")); // but it was updated

    // One notification, one redraw: a second observation would draw twice.
    post(platform::kSystemClockDidChangeNotification);
    EXPECT_EQ(second->displayCount(), 2);
    EXPECT_EQ(first->displayCount(), 1);
}

TEST_F(DockTilePluginTest, ReleasingThePlugInEndsItsObservations)
{
    auto tile = makeTile();
    {
        // The plug-in is destroyed with its tile still set, so its destruction alone has to remove
        // both observers.
        KRDockTilePlugin plugin;
        plugin.setDockTile(tile);
        EXPECT_EQ(addedObservers(), 2u);
    }
    EXPECT_EQ(addedObservers(), 0u);
    post(platform::kCalendarDayChangedNotification); // would reach a dead object otherwise
    EXPECT_EQ(tile->displayCount(), 1);
}

TEST_F(DockTilePluginTest, MidnightRedrawsDayAndMonthWithoutTheDock)
{
    KRDockTilePlugin plugin;
    auto tile = makeTile();
    // One second before the month ends, so that the next step changes both the day and the month
    // text.
    now = utc(2026, 3, 31, 23, 59, 59);
    plugin.setDockTile(tile);
    EXPECT_EQ(day(*tile), QStringLiteral("31"));
    EXPECT_EQ(month(*tile), QStringLiteral("MAR"));
    const QImage before = tile->image();

    now = utc(2026, 4, 1, 0, 0, 0);
    post(platform::kCalendarDayChangedNotification);
    EXPECT_EQ(tile->displayCount(), 2);
    EXPECT_EQ(day(*tile), QStringLiteral("1"));
    EXPECT_EQ(month(*tile), QStringLiteral("APR"));
    // Checked apart from the texts: the fields could be updated without the tile's image being
    // drawn again.
    EXPECT_NE(tile->image(), before);
    keepForReview(tile->image(), QStringLiteral("tile-after-midnight-2026-04-01"));
}

TEST_F(DockTilePluginTest, ClockSetRedrawsAtOnce)
{
    KRDockTilePlugin plugin;
    auto tile = makeTile();
    plugin.setDockTile(tile);
    now = utc(2027, 12, 25, 8);
    post(platform::kSystemClockDidChangeNotification);
    EXPECT_EQ(tile->displayCount(), 2);
    EXPECT_EQ(day(*tile), QStringLiteral("25"));
    EXPECT_EQ(month(*tile), QStringLiteral("DEC"));
}

TEST_F(DockTilePluginTest, DistributedNotificationRedrawsWhateverItCarries)
{
    // These notifications travel over the session bus, so without one there is nothing to test.
    if (!platform::DistributedNotificationCenter::defaultCenter().isConnected())
        GTEST_SKIP() << "no session bus";
    KRDockTilePlugin plugin;
    auto tile = makeTile();
    plugin.setDockTile(tile);
    auto& bus = platform::DistributedNotificationCenter::defaultCenter();

    const QVariantMap payloads[] = {{}, {{QStringLiteral("show"), false}}, {{QStringLiteral("x"), QStringLiteral("y")}}};
    // Starts at 1 for the drawing made by setDockTile; each payload adds one.
    int expected = 1;
    for (const QVariantMap& info : payloads) {
        // A new day for each payload, 21, 22 and 23, so the text proves that this very
        // notification caused an update.
        now = now.addDays(1);
        ASSERT_TRUE(bus.post(QStringLiteral("com.trelmont.KRAppIconShowsDate"), info));
        ++expected;
        // Delivery is asynchronous here, unlike the posts on the local centre, so the test has to
        // run the event loop until the drawing arrives.
        EXPECT_TRUE(waitUntil([&] { return tile->displayCount() >= expected; })) << info.keys().join(',').toStdString();
        EXPECT_EQ(day(*tile), QString::number(now.date().day()));
    }
    // Nothing switches the date off.
    EXPECT_NE(tile->contentView(), nullptr);

    // Another name on the same bus is not ours.
    ASSERT_TRUE(bus.post(QStringLiteral("com.trelmont.SomethingElse")));
    // The condition is never true, so this runs the event loop for the full 200 ms and gives a
    // wrong redraw time to show up.
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(tile->displayCount(), expected);

    plugin.setDockTile(nullptr);
    // The right name this time, but the plug-in has no tile any more and must have stopped
    // listening on the bus too.
    ASSERT_TRUE(bus.post(QStringLiteral("com.trelmont.KRAppIconShowsDate")));
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(tile->displayCount(), expected);
}

TEST_F(DockTilePluginTest, DayHasNoLeadingZeroAndMonthIsUpperCase)
{
    struct Case {
        QDateTime at;
        const char* locale;
        QString month;
        QString day;
    };
    // The single-digit days show that no zero is put in front. The German row needs upper-casing
    // beyond ASCII, since the ä of März has to become Ä.
    const Case cases[] = {
        {utc(2026, 1, 1), "en_US", QStringLiteral("JAN"), QStringLiteral("1")},
        {utc(2026, 7, 9), "en_US", QStringLiteral("JUL"), QStringLiteral("9")},
        {utc(2026, 11, 30), "en_US", QStringLiteral("NOV"), QStringLiteral("30")},
        {utc(2026, 3, 7), "de_DE", QString::fromUtf8("MÄRZ"), QStringLiteral("7")},
    };
    // ICU's default locale belongs to the whole process, so it is put back at the end for the
    // tests that run later.
    const icu::Locale saved = icu::Locale::getDefault();
    for (const Case& c : cases) {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(c.locale), status);
        auto view = KROverlayDateOnAppIcon::initWithFrame(QRect(0, 0, 15, 15), true);
        ASSERT_NE(view, nullptr);
        // The view reads the date in updateDate(), so it is enough to set the clock before that
        // call, even with the view already made.
        now = c.at;
        view->updateDate();
        EXPECT_EQ(view->monthField()->text(), c.month) << c.locale;
        EXPECT_EQ(view->dateField()->text(), c.day) << c.locale;
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(saved, status);
}

TEST_F(DockTilePluginTest, DayFontIsLargestFittingSizeOr41)
{
    auto view = KROverlayDateOnAppIcon::initWithFrame(QRect(0, 0, 15, 15), true);
    ASSERT_NE(view, nullptr);
    KRTileTextField* field = view->dateField();
    // Taken once before any text changes; the last check of the test compares against it to show
    // that only the font size was adapted.
    const QSizeF box = field->boundsSize();
    // The test's own measure of fitting: a text that exactly fills the box in width or height
    // still fits.
    const auto fits = [&](const QString& text, int size) {
        const QSizeF m = KRTileTextField::measure(text, KROverlayDateOnAppIcon::boldSystemFont(size));
        return m.width() <= box.width() && m.height() <= box.height();
    };

    // The field keeps the size of "20" in 54 points; real days fit at every size up to 53.
    for (const QString& text : {QStringLiteral("1"), QStringLiteral("20"), QStringLiteral("31")}) {
        field->setText(text);
        view->calcDateFontSizeToFit();
        EXPECT_EQ(field->fontSize(), 53) << text.toStdString();
    }
    // Too wide already at 42: one point below the range.
    field->setText(QStringLiteral("8888"));
    view->calcDateFontSizeToFit();
    EXPECT_EQ(field->fontSize(), 41);

    // Whatever the text, the size is the first overflow minus one.
    for (const QString& text : {QStringLiteral("208"), QStringLiteral("20:"), QStringLiteral("2 0"), QStringLiteral("MM")}) {
        field->setText(text);
        view->calcDateFontSizeToFit();
        const int size = field->fontSize();
        SCOPED_TRACE(text.toStdString() + " -> " + std::to_string(size));
        // 41 is the result when not even 42, the smallest size tried, fits.
        if (size == 41) {
            EXPECT_FALSE(fits(text, 42));
        } else {
            ASSERT_GE(size, 42);
            ASSERT_LE(size, 53);
            // All sizes from 42 up to the result must fit; otherwise the search passed over an
            // earlier overflow.
            for (int s = 42; s <= size; ++s) {
                EXPECT_TRUE(fits(text, s));
            }
            // Below the top of the range the next size has to overflow. A text that reaches 53 is
            // exempt, because the search ends there whether or not 54 would fit.
            if (size < 53) {
                EXPECT_FALSE(fits(text, size + 1));
            }
        }
    }
    // The fields themselves are never resized by an update.
    EXPECT_EQ(field->boundsSize(), box);
}

TEST_F(DockTilePluginTest, ImageShowsIconWithWhiteDateOverIt)
{
    KRDockTilePlugin plugin;
    auto tile = makeTile();
    now = utc(2026, 8, 28);
    plugin.setDockTile(tile);
    const QImage image = tile->image();
    ASSERT_EQ(image.size(), QSize(128, 128));
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);        // transparent outside the icon
    EXPECT_EQ(qAlpha(image.pixel(110, 64)), 255);   // the icon itself
    // The counts are lower bounds, not exact values, as the number of light pixels depends on the
    // font and its smoothing.
    EXPECT_GT(whitishPixels(image, QRect(25, 50, 66, 60)), 150); // the day
    EXPECT_GT(whitishPixels(image, QRect(23, 30, 60, 28)), 40);  // the month
    keepForReview(image, QStringLiteral("tile-2026-08-28"));

    // The tile's image is what the view draws, with the view's texts.
    now = utc(2026, 8, 1);
    post(platform::kCalendarDayChangedNotification);
    EXPECT_NE(tile->image(), image);
    // A fresh drawing of the view must match the tile pixel by pixel, so the tile holds no older
    // state of it.
    EXPECT_EQ(tile->image(), overlay(*tile)->snapshot());
}

TEST(DockTileBundle, MainApplicationIdentifierDropsTheLastComponent)
{
    // Without a dot there is no component to drop, and the result is empty rather than the name
    // itself.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("com.trelmont.corvane.docktile"), QStringLiteral("com.trelmont.corvane")},
        {QStringLiteral("a.b.c.d"), QStringLiteral("a.b.c")},
        {QStringLiteral("plain"), QString()},
        {QString(), QString()},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(KRDockTilePlugin::mainBundleIdentifierFrom(in), out) << in.toStdString();
}

TEST(LayerBackedView, DefaultsAndCenter)
{
    VQLayerBackedView view(QRect(10, 20, 40, 30), false);
    EXPECT_TRUE(view.wantsLayer());
    EXPECT_TRUE(view.isFlipped());
    EXPECT_FALSE(view.isOpaque());
    EXPECT_EQ(view.backgroundColor(), QColor(Qt::white));
    EXPECT_FALSE(view.borderColor().isValid());
    EXPECT_EQ(view.borderWidth(), 0.0);
    // The centre is the origin plus half the size: 10 + 40 / 2 = 30 and 20 + 30 / 2 = 35. Setting
    // it moves the view and keeps the size.
    EXPECT_EQ(view.center(), QPointF(30, 35));
    view.setCenter(QPointF(100, 50));
    EXPECT_EQ(view.center(), QPointF(100, 50));
    EXPECT_EQ(view.size(), QSize(40, 30));
    view.setCenter(QPointF(std::nan(""), 50));
    // A NaN coordinate counts as 0, so x becomes 0 - 40 / 2 = -20 instead of staying at 80.
    EXPECT_EQ(view.geometry().x(), -20);

    const QImage white = view.snapshot();
    EXPECT_EQ(white.pixelColor(20, 15), QColor(Qt::white));
    view.setBorderColor(Qt::red);
    view.setBorderWidth(2);
    // With a width of 2 the border covers the outermost pixel at the left edge, which is white
    // without it.
    EXPECT_EQ(view.snapshot().pixelColor(0, 15), QColor(Qt::red));
}

} // namespace
