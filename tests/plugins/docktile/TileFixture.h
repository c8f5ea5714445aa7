/*
 * Gives the dock-tile tests a clock they can set, tiles joined to the notification centres, and
 * helpers to read and measure what was drawn. The view asks the fixture for the date each time it
 * needs one, so a test assigns a new value to now and then posts a notification to have it drawn.
 * Observers are counted relative to a number taken in SetUp, which keeps those of other parts of
 * the process out of the results.
 */
#pragma once
// Shared set-up: the host's centres over the real platform centres, a settable clock for the
// plug-in's view, and a way to keep drawn tiles for a person to look at.
#include "DockHost.h"

#include "KROverlayDateOnAppIcon.h"
#include "KRTileTextField.h"

#include "platform/notifications/NotificationCenter.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace docktiletest {

// The hour defaults to noon, as far as possible from either change of date.
inline QDateTime utc(int y, int m, int d, int h = 12, int min = 0, int s = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, min, s), Qt::UTC);
}

// Writes the image to $KR_DOCKTILE_PNG_DIR/<name>.png when that variable names a folder.
inline void keepForReview(const QImage& image, const QString& name)
{
    const QString dir = qEnvironmentVariable("KR_DOCKTILE_PNG_DIR");
    if (dir.isEmpty() || image.isNull())
        return;
    QDir().mkpath(dir);
    image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// Runs the event loop in slices of up to 20 ms until the condition holds or the time is over. The
// condition is asked once more at the end, so a change in the last slice still counts; it must
// therefore bear being called repeatedly.
inline bool waitUntil(const std::function<bool()>& done, int ms = 3000)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Pixels that the white date texts can have made: light and nearly grey.
inline int whitishPixels(const QImage& image, const QRect& area)
{
    int count = 0;
    const QImage img = image.convertToFormat(QImage::Format_ARGB32);
    // QRect's right and bottom are inclusive: QRect(25, 50, 66, 60) covers x from 25 to 90 and y
    // from 50 to 109.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = img.pixelColor(x, y);
            if (c.alpha() > 200 && c.red() > 225 && c.green() > 225 && c.blue() > 225)
                ++count;
        }
    return count;
}

class TileFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        now = utc(2026, 3, 20);
        // The source refers to this fixture, so TearDown has to remove it before the fixture is
        // gone.
        KROverlayDateOnAppIcon::setCurrentDateSource([this] { return now; });
        processCenter = ForwardingNotificationCenter::processCenter();
        distributedCenter = ForwardingNotificationCenter::distributedCenter();
        // Counted after both centres exist, so that observers they may add themselves are not
        // taken for the plug-in's.
        baseObservers = platform::NotificationCenter::defaultCenter().observerCount();
    }
    void TearDown() override { KROverlayDateOnAppIcon::setCurrentDateSource(nullptr); }

    std::shared_ptr<platform::DockTile> makeTile()
    {
        return std::make_shared<platform::DockTile>(processCenter.get(), distributedCenter.get());
    }
    static void post(const char* name) { platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(name)); }
    // The result is unsigned: falling below the starting number would show as a huge value, not a
    // negative one.
    size_t addedObservers() const { return platform::NotificationCenter::defaultCenter().observerCount() - baseObservers; }

    static KROverlayDateOnAppIcon* overlay(const platform::DockTile& tile)
    {
        return qobject_cast<KROverlayDateOnAppIcon*>(tile.contentView());
    }
    // Needs a tile whose overlay view is installed; overlay() gives null for a tile without one,
    // and neither this nor month() checks.
    static QString day(const platform::DockTile& tile) { return overlay(tile)->dateField()->text(); }
    static QString month(const platform::DockTile& tile) { return overlay(tile)->monthField()->text(); }

    QDateTime now;
    std::unique_ptr<ForwardingNotificationCenter> processCenter;
    std::unique_ptr<ForwardingNotificationCenter> distributedCenter;
    size_t baseObservers = 0;
};

} // namespace docktiletest
