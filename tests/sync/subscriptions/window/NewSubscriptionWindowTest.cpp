// The new-subscription window offscreen: the address rules of Save, the directory page's links,
// the folding size, and Save running a real refresh against the loopback server.
#include "sync/subscriptions/window/KRNewSubscribedCalendarController.h"

#include "model/KRCalCalendar.h"
#include "store/KRCalCalendarStore.h"

#include "support/Check.h"
#include "support/HttpServer.h"
#include "support/Wait.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QWebEngineView>

#include <gtest/gtest.h>

using kr::test::HttpReply;
using kr::test::HttpServer;

namespace {

HttpReply page(const QByteArray& body, const QByteArray& type = "text/html")
{
    HttpReply r;
    r.body = body;
    r.headers = {{"Content-Type", type}};
    return r;
}

class NewSubscriptionWindowTest : public ::testing::Test {
protected:
    void SetUp() override { KR_ASSERT_OK(server.start()); }
    void type(KRNewSubscribedCalendarController& window, const QString& text) { window.icsURLTextField()->setText(text); }

    HttpServer server;
};

TEST_F(NewSubscriptionWindowTest, SaveIsEnabledOnlyForAddressesThatParse)
{
    KRNewSubscribedCalendarController window;
    QList<QUrl> started;
    window.setSubscribe([&](const QUrl& address, std::function<void()>) { started << address; });
    const struct {
        const char* text;
        bool enabled;
    } cases[] = {
        {"", false},
        {"not an address", false},
        {"file:///etc/passwd", false},
        {"webcal:", false},
        {"webcal://example.org/webcal/feed.ics", true},
        {"https://example.org/feed.ics", true},
    };
    for (const auto& c : cases) {
        type(window, QString::fromLatin1(c.text));
        EXPECT_EQ(window.saveButton()->isEnabled(), c.enabled) << c.text;
        if (!c.enabled) {
            window.save();
            EXPECT_TRUE(started.isEmpty()) << c.text;
        }
    }
    type(window, QStringLiteral("webcal://example.org/webcal/feed.ics"));
    window.save();
    ASSERT_EQ(started.size(), 1);
    // Only the leading webcal changes.
    EXPECT_EQ(started.first(), QUrl(QStringLiteral("http://example.org/webcal/feed.ics")));
    EXPECT_FALSE(window.saveButton()->isEnabled()); // while fetching
}

TEST_F(NewSubscriptionWindowTest, SaveFetchesTheFeedAndClosesWhateverTheOutcome)
{
    const HttpReply feed = page("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//Feed//EN\r\nX-WR-CALNAME:Holidays\r\n"
                                "BEGIN:VEVENT\r\nUID:w-1@example.org\r\nDTSTAMP:20260101T000000Z\r\nDTSTART;VALUE=DATE:20260101\r\n"
                                "SUMMARY:New Year\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
                                "text/calendar");
    server.addRoute({"GET", "/holidays.ics", std::nullopt, feed, -1});
    HttpReply missing;
    missing.status = 404;
    server.addRoute({"GET", "/missing.ics", std::nullopt, missing, -1});

    for (const char* path : {"/holidays.ics", "/missing.ics"}) {
        KRNewSubscribedCalendarController window;
        QSignalSpy finished(&window, &QDialog::finished);
        window.show();
        QUrl address = server.url(QString::fromLatin1(path));
        address.setScheme(QStringLiteral("webcal"));
        type(window, address.toString());
        ASSERT_TRUE(window.saveButton()->isEnabled());
        window.saveButton()->click();
        ASSERT_TRUE(kr::test::waitFor([&] { return finished.count() == 1; }, 20000)) << path;
        EXPECT_EQ(finished.first().first().toInt(), 1) << path;
    }
    EXPECT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests().first().path, "/holidays.ics");
    auto* store = KRCalCalendarStore::defaultCalendarStore();
    store->processPending();
    ASSERT_TRUE(kr::test::waitFor([&] {
        store->processPending();
        return store->fetchObjects<KRCalCalendar>(QStringLiteral("type == %@"), {KRCalCalendarTypeSubscription}).size() == 1;
    }));
}

TEST_F(NewSubscriptionWindowTest, LinksOpenTheWindowFilledWithoutCredentials)
{
    QPointer<KRNewSubscribedCalendarController> window =
        KRNewSubscribedCalendarController::showNewSubscription(QUrl(QStringLiteral("webcal://ann:secret@example.org/cal.ics?x=1")));
    ASSERT_TRUE(window);
    EXPECT_EQ(window->icsURLTextField()->text(), QStringLiteral("webcal://example.org/cal.ics?x=1"));
    EXPECT_TRUE(window->saveButton()->isEnabled());
    EXPECT_EQ(KRNewSubscribedCalendarController::showNewSubscription(), window.data()); // one at a time
    window->close();
    kr::test::waitFor([&] { return window.isNull(); }, 2000);
}

TEST_F(NewSubscriptionWindowTest, CloseEndsWithZero)
{
    KRNewSubscribedCalendarController window;
    QSignalSpy finished(&window, &QDialog::finished);
    window.show();
    window.close();
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.first().first().toInt(), 0);
}

TEST_F(NewSubscriptionWindowTest, TheDirectoryPageFillsTheFieldFromWebcalLinksOnly)
{
    const QByteArray feed = server.url(QStringLiteral("/feed.ics")).toString(QUrl::RemoveScheme).toUtf8();
    server.addRoute({"GET", "/directory.html", std::nullopt,
                     page("<html><head><title>Directory</title><style>a{display:block;height:40px}</style></head><body>"
                          "<a id='webcal' href='webcal:" + feed + "'>Holidays</a>"
                          "<a id='http' href='/other.html'>More</a>"
                          "<a id='file' href='file:///etc/passwd'>Local</a></body></html>"),
                     -1});
    server.addRoute({"GET", "/other.html", std::nullopt, page("<html><body>other</body></html>"), -1});

    KRNewSubscribedCalendarController window(nullptr, server.url(QStringLiteral("/directory.html")));
    window.show();
    ASSERT_TRUE(window.disclosureButton()->isVisible());
    const QSize original = window.size();
    window.disclosureButton()->click();
    ASSERT_TRUE(kr::test::waitFor([&] { return window.webView()->url().path() == QLatin1String("/directory.html") && !window.webView()->title().isEmpty(); }, 30000));
    kr::test::waitFor([] { return false; }, 200);
    // A real mouse click: the engine opens other schemes only on a user's gesture.
    const auto click = [&](const char* id) {
        std::optional<QPoint> at;
        window.webView()->page()->runJavaScript(
            QStringLiteral("(function(){var r=document.getElementById('%1').getBoundingClientRect();return [r.left+r.width/2,r.top+r.height/2];})()")
                .arg(QString::fromLatin1(id)),
            [&](const QVariant& v) {
                const QVariantList xy = v.toList();
                if (xy.size() == 2)
                    at = QPoint(int(xy[0].toDouble()), int(xy[1].toDouble()));
            });
        ASSERT_TRUE(kr::test::waitFor([&] { return at.has_value(); }, 10000));
        QWidget* target = window.webView()->focusProxy() ? window.webView()->focusProxy() : window.webView();
        QTest::mouseClick(target, Qt::LeftButton, {}, *at);
    };

    click("file");
    kr::test::waitFor([] { return false; }, 300);
    EXPECT_EQ(window.webView()->url().path(), "/directory.html");
    EXPECT_TRUE(window.icsURLTextField()->text().isEmpty());

    click("webcal");
    ASSERT_TRUE(kr::test::waitFor([&] { return !window.icsURLTextField()->text().isEmpty(); }, 10000));
    EXPECT_EQ(window.icsURLTextField()->text(), QStringLiteral("webcal:") + QString::fromUtf8(feed));
    EXPECT_TRUE(window.saveButton()->isEnabled());
    EXPECT_EQ(window.webView()->url().path(), "/directory.html");

    click("http");
    ASSERT_TRUE(kr::test::waitFor([&] { return window.webView()->url().path() == QLatin1String("/other.html"); }, 10000));

    // Unfolding twice the same way doesn't grow the window further; folding gives the original.
    const QSize unfolded(KRNewSubscribedCalendarController::kUnfoldedWidthFactor * window.originalSize().width(),
                         KRNewSubscribedCalendarController::kUnfoldedHeightFactor * window.originalSize().height());
    EXPECT_EQ(window.size(), unfolded);
    window.showCloseWeb(true);
    EXPECT_EQ(window.size(), unfolded);
    window.disclosureButton()->click();
    EXPECT_EQ(window.size(), original);
}

TEST_F(NewSubscriptionWindowTest, WithoutADirectoryPageTheDisclosureIsHidden)
{
    KRNewSubscribedCalendarController window(nullptr, QUrl(QStringLiteral("file:///usr/share/doc/index.html")));
    window.show();
    EXPECT_FALSE(window.disclosureButton()->isVisible());
}

} // namespace
