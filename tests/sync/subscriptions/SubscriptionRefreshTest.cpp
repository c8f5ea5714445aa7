// The subscribed-calendar refresh against feeds served on the loopback server: new subscriptions,
// refreshes, every way a download or import can fail (the calendar keeps its events), and the
// calendar's identity by address.
#include "sync/subscriptions/SyncOperationICSCalendarSubscription.h"

#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRUserMessage.h"
#include "objectstore/Sqlite.h"
#include "platform/http/HalvardHttpFetcher.h"
#include "platform/http/HttpClient.h"
#include "platform/keychain/Keychain.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/time/Clock.h"

#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "support/Check.h"
#include "support/HostileShapes.h"
#include "support/HttpServer.h"
#include "support/ShownEvents.h"
#include "support/TestClock.h"
#include "support/TestData.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTimeZone>
#include <QScopeGuard>
#include <QThread>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>

using kr::test::HttpReply;
using kr::test::HttpServer;
using Op = SyncOperationICSCalendarSubscription;

namespace {

class SubscriptionRefreshTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        store = KRCalCalendarStore::defaultCalendarStore();
        ASSERT_NE(store, nullptr);
        wipe();
        KR_ASSERT_OK(server.start());
    }
    void TearDown() override
    {
        objectstore::sql::failure::TEST_clear();
        wipe();
    }
    void wipe()
    {
        for (const char* entity : {"KRUserMessage", "KRCalEvent", "KRCalCalendar"})
            for (auto& o : store->objectsForFetchRequest(store->KRModelStore::fetchRequestForAllObjectsOfType(QString::fromLatin1(entity), true)))
                store->deleteObject(o);
        ASSERT_FALSE(store->saveChanges().isError());
    }

    HttpReply fixture(const char* name, int status = 200)
    {
        HttpReply r;
        r.status = status;
        r.headers = {{"Content-Type", "text/calendar"}};
        EXPECT_EQ(r.setBodyFromFile(kr::test::dataPath(QString::fromLatin1(name))), QString());
        return r;
    }
    void serve(const QByteArray& path, const HttpReply& reply, int times = -1) { server.addRoute({"GET", path, std::nullopt, reply, times}); }

    // Runs the operation to its end, letting the main queue (where downloads run) work.
    std::shared_ptr<Op> run(const std::function<std::shared_ptr<Op>(Op::CompletionBlock)>& start)
    {
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto op = start([done](const QVariantMap&) { *done = true; });
        EXPECT_TRUE(kr::test::waitFor([&] { return done->load(); }, 20000));
        store->processPending();
        kr::test::waitFor([] { return false; }, 20); // the merge into the main context
        return op;
    }
    std::shared_ptr<Op> subscribe(const QByteArray& path)
    {
        return run([&](Op::CompletionBlock block) { return Op::refreshICSCalendarFromURL(server.url(QString::fromLatin1(path)), block); });
    }
    std::shared_ptr<Op> refresh(const std::shared_ptr<KRCalCalendar>& calendar)
    {
        return run([&](Op::CompletionBlock block) { return Op::refreshCalendar(calendar, block); });
    }

    std::vector<std::shared_ptr<KRCalCalendar>> subscribedCalendars()
    {
        return store->fetchObjects<KRCalCalendar>(QStringLiteral("type == %@"), {KRCalCalendarTypeSubscription});
    }
    QStringList eventTitles(const std::shared_ptr<KRCalCalendar>& calendar)
    {
        QStringList titles;
        const objectstore::ObjectList calendars{calendar};
        for (const auto& e : store->objectsForFetchRequest(store->eventFetchRequestWithEventsInCalendars(&calendars)))
            titles << std::dynamic_pointer_cast<KRCalEvent>(e)->title();
        titles.sort();
        return titles;
    }
    struct FailingFeed {
        const char* name;
        HttpReply reply;
        QString domain;
        qint64 code;
    };
    // Each feed in turn ends a refresh of the holidays with its error, and the events stay.
    void expectEachFailsKeepingTheHolidays(const std::shared_ptr<KRCalCalendar>& calendar, const std::vector<FailingFeed>& feeds)
    {
        for (const auto& c : feeds) {
            serve("/holidays.ics", c.reply, 1);
            const auto op = refresh(calendar);
            ASSERT_TRUE(op->syncError().has_value()) << c.name;
            EXPECT_EQ(op->syncError()->domain, c.domain) << c.name;
            EXPECT_EQ(op->syncError()->code, c.code) << c.name;
            EXPECT_EQ(eventTitles(calendar), (QStringList{"Labour Day parade", "New Year"})) << c.name;
        }
    }
    struct Running {
        std::shared_ptr<Op> op;
        std::shared_ptr<std::atomic<bool>> done;
    };
    // A refresh of the calendar whose download the server holds without an answer.
    Running stalledRefresh(const std::shared_ptr<KRCalCalendar>& calendar)
    {
        HttpReply stall;
        stall.stall = true;
        serve("/holidays.ics", stall, 1);
        Running running{nullptr, std::make_shared<std::atomic<bool>>(false)};
        running.op = Op::refreshCalendar(calendar, [done = running.done](const QVariantMap&) { *done = true; });
        EXPECT_TRUE(server.waitForRequests(2));
        return running;
    }
    std::shared_ptr<KRCalCalendar> subscribedHolidays()
    {
        serve("/holidays.ics", fixture("holidays.ics"), 1);
        subscribe("/holidays.ics");
        auto calendars = subscribedCalendars();
        EXPECT_EQ(calendars.size(), 1u);
        return calendars.empty() ? nullptr : calendars.front();
    }

    kr::test::ClockRestorer clock;
    KRCalCalendarStore* store = nullptr;
    HttpServer server;
};

TEST_F(SubscriptionRefreshTest, ANewSubscriptionMakesAReadOnlyBlackCalendarTitledByTheFeed)
{
    serve("/holidays.ics", fixture("holidays.ics"));
    const auto op = subscribe("/holidays.ics");
    EXPECT_FALSE(op->syncError().has_value());
    const auto calendars = subscribedCalendars();
    ASSERT_EQ(calendars.size(), 1u);
    const auto& calendar = calendars.front();
    EXPECT_EQ(calendar->title(), "Holidays");
    EXPECT_EQ(calendar->color(), QColor(Qt::black));
    EXPECT_TRUE(calendar->readOnly());
    EXPECT_EQ(calendar->notes(), server.url(QStringLiteral("/holidays.ics")).toString());
    EXPECT_TRUE(Op::isSubscribedCalendar(calendar));
    EXPECT_EQ(eventTitles(calendar), (QStringList{"Labour Day parade", "New Year"}));
    EXPECT_TRUE(store->fetchObjects<KRUserMessage>().empty());
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(op->syncResults().value(kSyncResultOperationType), kSyncTypeRefreshSubscribedCalendar);
}

TEST_F(SubscriptionRefreshTest, ARefreshReplacesTheEventsAndAnEmptyFeedEmptiesTheCalendar)
{
    const auto calendar = subscribedHolidays();
    ASSERT_TRUE(calendar);
    serve("/holidays.ics", fixture("holidays-updated.ics"), 1);
    refresh(calendar);
    EXPECT_EQ(eventTitles(calendar), QStringList{"Christmas"});
    EXPECT_EQ(subscribedCalendars().size(), 1u);

    serve("/holidays.ics", fixture("empty-feed.ics"), 1);
    refresh(calendar);
    EXPECT_TRUE(eventTitles(calendar).isEmpty());
}

// A refresh matches events by UID (instances by UID and recurrence date): what the feed kept as
// it was is not written at all, a changed event is refilled in place, and only what left the
// feed is deleted.
TEST_F(SubscriptionRefreshTest, ARefreshWritesOnlyWhatTheFeedChanged)
{
    QFile file(kr::test::dataPath(QStringLiteral("series.ics")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray base = file.readAll();
    const auto blockOf = [&](const char* uidLine, int nth = 0) {
        qsizetype at = -1;
        for (int i = 0; i <= nth; ++i)
            at = base.indexOf(uidLine, at + 1);
        const qsizetype begin = base.lastIndexOf("BEGIN:VEVENT", at);
        const qsizetype end = base.indexOf("END:VEVENT", at) + qsizetype(qstrlen("END:VEVENT"));
        return base.mid(begin, end - begin + (base[end] == '\r' ? 2 : 1));
    };
    const QByteArray review = blockOf("UID:review");
    const QByteArray gymException = blockOf("UID:gym", 1);
    const auto replaced = [&](const QByteArray& from, const QByteArray& to) { return QByteArray(base).replace(from, to); };
    const QByteArray lunch = QByteArray(review).replace("review@", "lunch@").replace("SUMMARY:Review", "SUMMARY:Lunch");
    const QByteArray secondException =
        QByteArray(gymException).replace("20260310T", "20260317T").replace("Gym (late)", "Gym (later)");

    const QStringList allTitles{"Gym", "Review", "Standup"};
    const struct {
        const char* name;
        QByteArray feed;
        QStringList titles;
        QStringList untouched; // UIDs whose event (and exceptions) no change notice names
        int gymExceptions;
        int reviewStartHour = 14; // UTC
    } cases[] = {
        {"unchanged", base, allTitles, {"standup", "review", "gym"}, 1},
        {"only the stamps changed", replaced("DTSTAMP:20260101T000000Z", "DTSTAMP:20260401T120000Z"), allTitles, {"standup", "review", "gym"}, 1},
        {"changed title", replaced("SUMMARY:Standup", "SUMMARY:Daily standup"), {"Daily standup", "Gym", "Review"}, {"review", "gym"}, 1},
        {"changed time", replaced("DTSTART:20260303T140000Z", "DTSTART:20260303T150000Z").replace("DTEND:20260303T150000Z", "DTEND:20260303T160000Z"),
         allTitles, {"standup", "gym"}, 1, 15},
        {"removed", replaced(review, ""), {"Gym", "Standup"}, {"standup", "gym"}, 1},
        {"added", replaced("END:VCALENDAR", lunch + "END:VCALENDAR"), {"Gym", "Lunch", "Review", "Standup"}, {"standup", "review", "gym"}, 1},
        {"exception added", replaced("END:VCALENDAR", secondException + "END:VCALENDAR"), allTitles, {"standup", "review"}, 2},
        {"exception removed", replaced(gymException, ""), allTitles, {"standup", "review"}, 0},
    };

    int changedObjects = 0;
    QSet<QString> touched; // URIs named by the change notices
    auto& center = platform::NotificationCenter::defaultCenter();
    const platform::ObserverToken token(center, center.addObserver(KRCalendarStoreChangedNotification, nullptr, [&](const platform::Notification& n) {
        changedObjects += int(calstore::CountOfObjectsModifiedInNotification(n));
        for (const QString& key : {NSInsertedObjectsKey, NSUpdatedObjectsKey})
            for (const auto& o : KRCalCalendarStore::objectsForKey(n.userInfo, key))
                touched.insert(o->objectID().uriRepresentation().toString());
        for (const auto& id : calstore::deletedObjectIDs(n.userInfo))
            touched.insert(id.uriRepresentation().toString());
    }));

    int feedNumber = 0;
    for (const auto& c : cases) {
        const QByteArray path = "/club-" + QByteArray::number(++feedNumber) + ".ics";
        HttpReply reply;
        reply.headers = {{"Content-Type", "text/calendar"}};
        reply.body = base;
        serve(path, reply, 1);
        subscribe(path);
        kr::test::waitFor([] { return false; }, 300); // the subscription's late change notices
        const auto calendar = store->fetchObjects<KRCalCalendar>(QStringLiteral("notes == %@"), {server.url(QString::fromLatin1(path)).toString()});
        ASSERT_EQ(calendar.size(), 1u) << c.name;
        // The events (and the series' exceptions) by UID, with the URIs they had.
        QHash<QString, QStringList> before;
        const objectstore::ObjectList calendars{calendar.front()};
        const auto eventsByUID = [&] {
            QHash<QString, std::shared_ptr<KRCalEvent>> out;
            for (const auto& o : store->objectsForFetchRequest(store->eventFetchRequestWithEventsInCalendars(&calendars))) {
                auto e = std::dynamic_pointer_cast<KRCalEvent>(o);
                out.insert(e->meetingUID().section(u'@', 0, 0), e);
            }
            return out;
        };
        for (const auto& [uid, event] : eventsByUID().asKeyValueRange()) {
            before[uid] << event->objectID().uriRepresentation().toString();
            for (const auto& ex : event->exceptions())
                before[uid] << ex->objectID().uriRepresentation().toString();
        }

        reply.body = c.feed;
        serve(path, reply, 1);
        changedObjects = 0;
        touched.clear();
        EXPECT_FALSE(refresh(calendar.front())->syncError().has_value()) << c.name;
        kr::test::waitFor([] { return false; }, 100); // late change notices

        EXPECT_EQ(eventTitles(calendar.front()), c.titles) << c.name;
        const auto after = eventsByUID();
        for (const QString& uid : c.untouched) {
            for (const QString& uri : before.value(uid))
                EXPECT_FALSE(touched.contains(uri)) << c.name << ": " << uid.toStdString() << " was written";
        }
        // A changed event is the same event, refilled.
        for (const auto& [uid, uris] : before.asKeyValueRange())
            if (after.contains(uid))
                EXPECT_EQ(after.value(uid)->objectID().uriRepresentation().toString(), uris.front()) << c.name << ": " << uid.toStdString();
        ASSERT_TRUE(after.contains(QStringLiteral("gym"))) << c.name;
        EXPECT_EQ(int(after.value(QStringLiteral("gym"))->exceptions().size()), c.gymExceptions) << c.name;
        if (after.contains(QStringLiteral("review")))
            EXPECT_EQ(platform::toQDateTime(after.value(QStringLiteral("review"))->startTime()).toUTC().time().hour(), c.reviewStartHour) << c.name;
        if (c.untouched.size() == 3 && c.titles == allTitles)
            EXPECT_EQ(changedObjects, 0) << c.name;
    }
}

// Events a feed gives no UID keep theirs from one refresh to the next (equal ones apart), so an
// unchanged feed writes nothing.
TEST_F(SubscriptionRefreshTest, EventsWithoutUIDsAreTheSameEventsNextTime)
{
    HttpReply reply = fixture("no-uids.ics");
    serve("/club.ics", reply, 1);
    subscribe("/club.ics");
    auto calendars = subscribedCalendars();
    ASSERT_EQ(calendars.size(), 1u);
    const objectstore::ObjectList within{calendars.front()};
    const auto uris = [&] {
        QStringList out;
        for (const auto& o : store->objectsForFetchRequest(store->eventFetchRequestWithEventsInCalendars(&within)))
            out << o->objectID().uriRepresentation().toString() + QLatin1Char(' ') + std::dynamic_pointer_cast<KRCalEvent>(o)->meetingUID();
        out.sort();
        return out;
    };
    const QStringList before = uris();
    ASSERT_EQ(before.size(), 3);
    EXPECT_EQ(eventTitles(calendars.front()), (QStringList{"Match", "Training", "Training"}));

    int changedObjects = 0;
    auto& center = platform::NotificationCenter::defaultCenter();
    const platform::ObserverToken token(center, center.addObserver(KRCalendarStoreChangedNotification, nullptr, [&](const platform::Notification& n) {
        changedObjects += int(calstore::CountOfObjectsModifiedInNotification(n));
    }));
    reply.body.replace("DTSTAMP:20260101T000000Z", "DTSTAMP:20260401T120000Z");
    serve("/club.ics", reply, 1);
    EXPECT_FALSE(refresh(calendars.front())->syncError().has_value());
    kr::test::waitFor([] { return false; }, 100); // late change notices
    EXPECT_EQ(uris(), before);
    EXPECT_EQ(changedObjects, 0);
}

// A feed's EXDATEs hide the occurrences its author removed and its RDATEs add theirs, on the
// first reading and on every later one (a re-read series must not lose them as stale exceptions).
// The expected occurrences are libical's and dateutil's tables of the calendar file cases.
TEST_F(SubscriptionRefreshTest, AFeedsSeriesKeepsItsRemovedAndAddedDatesAcrossRefreshes)
{
    const QString caseFolder = kr::test::sourceRoot() + QStringLiteral("/tests/icalendar/data/interop-occurrences/");
    const auto utcText = [](platform::TimeValue t) {
        return platform::toQDateTime(t).toTimeZone(QTimeZone::utc()).toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    };
    const auto utcTime = [](const QString& text) {
        QDateTime at = QDateTime::fromString(text, QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
        at.setTimeZone(QTimeZone::utc());
        return platform::fromQDateTime(at);
    };

    int feedNumber = 0;
    for (const char* name : {"exdate-removes-occurrences", "rdate-adds-occurrences"}) {
        QFile ics(caseFolder + QString::fromLatin1(name) + QStringLiteral(".ics"));
        QFile table(caseFolder + QString::fromLatin1(name) + QStringLiteral(".occurrences"));
        ASSERT_TRUE(ics.open(QIODevice::ReadOnly) && table.open(QIODevice::ReadOnly)) << name;
        const QByteArray feed = ics.readAll().replace("VERSION:2.0\n", "VERSION:2.0\nX-WR-CALNAME:Dates\n");
        QStringList expected = QString::fromLatin1(table.readAll()).split(u'\n', Qt::SkipEmptyParts);
        const QStringList window = expected.takeFirst().split(u' '); // "window FROM TO"
        ASSERT_EQ(window.size(), 3) << name;

        const QByteArray path = "/dates-" + QByteArray::number(++feedNumber) + ".ics";
        const auto shown = [&] {
            QStringList spans;
            for (const auto& e : kr::test::shownEvents(*store, utcTime(window[1]), utcTime(window[2]))) {
                const auto root = e->rootItem() ? e->rootItem() : e;
                const auto calendar = root->calendar();
                if (calendar && calendar->notes() == server.url(QString::fromLatin1(path)).toString())
                    spans << utcText(e->occurrenceTime()) + u' ' + utcText(e->endTime());
            }
            std::sort(spans.begin(), spans.end());
            spans.removeDuplicates();
            return spans;
        };

        HttpReply reply;
        reply.headers = {{"Content-Type", "text/calendar"}};
        reply.body = feed;
        serve(path, reply, 1);
        EXPECT_FALSE(subscribe(path)->syncError().has_value()) << name;
        EXPECT_EQ(shown(), expected) << name << ": first reading";
        const auto calendar = store->fetchObjects<KRCalCalendar>(QStringLiteral("notes == %@"), {server.url(QString::fromLatin1(path)).toString()});
        ASSERT_EQ(calendar.size(), 1u) << name;

        // The same feed again, then one whose series changed and is read again.
        const QByteArray renamed = QByteArray(feed).replace("SUMMARY:", "SUMMARY:Renamed ");
        for (const QByteArray& body : {feed, renamed}) {
            reply.body = body;
            serve(path, reply, 1);
            EXPECT_FALSE(refresh(calendar.front())->syncError().has_value()) << name;
            EXPECT_EQ(shown(), expected) << name << (body == feed ? ": same feed" : ": changed feed");
        }
    }
}

TEST_F(SubscriptionRefreshTest, CalendarsAreMatchedByAddressNeverByTheFeedsName)
{
    const auto first = subscribedHolidays();
    ASSERT_TRUE(first);
    // Another address whose feed has the same name: a second calendar, the first untouched.
    serve("/other.ics", fixture("holidays-updated.ics"));
    subscribe("/other.ics");
    const auto calendars = subscribedCalendars();
    ASSERT_EQ(calendars.size(), 2u);
    EXPECT_EQ(eventTitles(first), (QStringList{"Labour Day parade", "New Year"}));
    for (const auto& c : calendars)
        if (c != first)
            EXPECT_EQ(c->notes(), server.url(QStringLiteral("/other.ics")).toString());

    // Subscribing to the first address again refreshes that calendar.
    serve("/holidays.ics", fixture("holidays-updated.ics"));
    subscribe("/holidays.ics");
    EXPECT_EQ(subscribedCalendars().size(), 2u);
    EXPECT_EQ(eventTitles(first), QStringList{"Christmas"});
}

TEST_F(SubscriptionRefreshTest, FailedDownloadsKeepTheOldEvents)
{
    const auto calendar = subscribedHolidays();
    ASSERT_TRUE(calendar);
    HttpReply notFound = fixture("not-a-calendar.html", 404);
    HttpReply html = fixture("not-a-calendar.html");
    html.headers = {{"Content-Type", "text/html"}};
    HttpReply truncated = fixture("holidays.ics");
    truncated.body.truncate(truncated.body.size() / 2);
    HttpReply reset = fixture("holidays.ics");
    reset.resetAfterBytes = 40;
    expectEachFailsKeepingTheHolidays(calendar, {
        {"404 with a body", notFound, platform::http::kHTTPStatusDomain, 404},
        {"not a calendar", html, ICSCalendarSubscriptionErrorDomain, 780},
        {"not UTF-8", fixture("latin1.ics"), ICSCalendarSubscriptionErrorDomain, 780},
        {"truncated", truncated, ICSCalendarSubscriptionErrorDomain, 780},
        {"connection reset", reset, NSURLErrorDomain, -1005},
    });
}

// Feeds shaped to crash, exhaust or fool the reader and the client: each ends the refresh with an
// error and the calendar keeps its events.
TEST_F(SubscriptionRefreshTest, HostileFeedsAreRefusedAndTheCalendarKeepsItsEvents)
{
    using namespace kr::test::hostile;
    const auto calendar = subscribedHolidays();
    ASSERT_TRUE(calendar);
    auto& settings = KRDefaultKeys::sharedGroupDefaults();
    settings.setInteger(4 * 1024 * 1024, KRDefaultKeys::KRSubscribedCalendarMaxBytes);
    const auto restore = qScopeGuard([&] { settings.removeObjectForKey(KRDefaultKeys::KRSubscribedCalendarMaxBytes); });
    auto feed = [](const QByteArray& body) {
        HttpReply r;
        r.headers = {{"Content-Type", "text/calendar"}};
        r.body = body;
        return r;
    };
    HttpReply corrupt = fixture("holidays.ics");
    corrupt.setGzippedBody(corrupt.body);
    corrupt.body[corrupt.body.size() / 2] = char(corrupt.body[corrupt.body.size() / 2] ^ 0x5a);
    HttpReply interim;
    interim.status = 103;
    interim.headers = {{"Connection", "close"}};
    expectEachFailsKeepingTheHolidays(calendar, {
        {"100,000 deep", feed(deepCalendar(100'000)), ICSCalendarSubscriptionErrorDomain, ICSSubscriptionPastReaderLimits},
        {"20,000 attendees", feed(wideEvent(20'000)), ICSCalendarSubscriptionErrorDomain, ICSSubscriptionPastReaderLimits},
        {"a line of 2 MB", feed(longLineCalendar(2 * 1024 * 1024)), ICSCalendarSubscriptionErrorDomain, ICSSubscriptionPastReaderLimits},
        {"corrupt gzip", corrupt, NSURLErrorDomain, platform::http::URLErrorCannotDecodeContentData},
        {"103 and nothing after", interim, NSURLErrorDomain, platform::http::URLErrorBadServerResponse},
    });

    // A body without end, while the main thread is busy: the download never waits for the main
    // thread, so it stops soon after the cap. Qt's network thread reads on until the stop reaches
    // it (tens of MB on loopback); on the main thread it read on for as long as that was busy
    // (hundreds of MB a second).
    HttpReply endless = feed({});
    endless.endless = true;
    serve("/holidays.ics", endless, 1);
    const qint64 sentBefore = server.bytesSent();
    auto done = std::make_shared<std::atomic<bool>>(false);
    const auto op = Op::refreshCalendar(calendar, [done](const QVariantMap&) { *done = true; });
    ASSERT_TRUE(kr::test::waitFor([&] { return server.bytesSent() > sentBefore; }, 20000));
    QThread::msleep(1500);
    constexpr qint64 kReadAhead = 256 * 1024 * 1024;
    EXPECT_LT(server.bytesSent() - sentBefore, 4 * 1024 * 1024 + kReadAhead);
    ASSERT_TRUE(kr::test::waitFor([&] { return done->load(); }, 20000));
    ASSERT_TRUE(op->syncError().has_value());
    EXPECT_EQ(op->syncError()->code, platform::http::URLErrorDataLengthExceedsMaximum);
    EXPECT_EQ(eventTitles(calendar), (QStringList{"Labour Day parade", "New Year"}));
}

TEST_F(SubscriptionRefreshTest, AFeedBehindAChainOfRedirectsIsSubscribed)
{
    serve("/holidays.ics", fixture("holidays.ics"));
    server.addRedirectChain("/moved", 4, server.url(QStringLiteral("/holidays.ics")));
    const auto op = subscribe("/moved");
    EXPECT_FALSE(op->syncError().has_value());
    const auto calendars = subscribedCalendars();
    ASSERT_EQ(calendars.size(), 1u);
    EXPECT_EQ(eventTitles(calendars.front()), (QStringList{"Labour Day parade", "New Year"}));
}

TEST_F(SubscriptionRefreshTest, AStalledServerTimesOutAfterSixtySecondsOnTheProgramsClock)
{
    const auto calendar = subscribedHolidays();
    ASSERT_TRUE(calendar);
    const Running running = stalledRefresh(calendar);
    const auto& op = running.op;
    kr::test::waitFor([] { return false; }, 50);
    platform::Clock::advance(Op::kRequestTimeoutSeconds + 1);
    ASSERT_TRUE(kr::test::waitFor([&running] { return running.done->load(); }));
    ASSERT_TRUE(op->syncError().has_value());
    EXPECT_EQ(op->syncError()->code, -1001);
    store->processPending();
    EXPECT_EQ(eventTitles(calendar).size(), 2);
}

// At quit every download ends at once (the helper's stop must not wait for a stalled server): the
// refresh ends without the clock reaching its time-out, and the calendar keeps its events.
TEST_F(SubscriptionRefreshTest, StoppingDownloadsAtQuitEndsAStalledRefreshAtOnce)
{
    const auto calendar = subscribedHolidays();
    ASSERT_TRUE(calendar);
    const auto resume = qScopeGuard([] { platform::http::HttpClient::resumeAllTransfers(); });
    const Running running = stalledRefresh(calendar);
    const auto& op = running.op;
    platform::http::HttpClient::stopAllTransfers();
    ASSERT_TRUE(kr::test::waitFor([&running] { return running.done->load(); }));
    ASSERT_TRUE(op->syncError().has_value());
    EXPECT_EQ(op->syncError()->code, platform::http::URLErrorCancelled);
    store->processPending();
    EXPECT_EQ(eventTitles(calendar).size(), 2);
}

TEST_F(SubscriptionRefreshTest, AFailedSaveKeepsTheOldEvents)
{
    const auto calendar = subscribedHolidays();
    ASSERT_TRUE(calendar);
    serve("/holidays.ics", fixture("holidays-updated.ics"), 1);
    objectstore::sql::failure::TEST_failNextCommit();
    const auto op = refresh(calendar);
    objectstore::sql::failure::TEST_clear();
    EXPECT_TRUE(op->syncError().has_value());
    EXPECT_EQ(eventTitles(calendar), (QStringList{"Labour Day parade", "New Year"}));
}

TEST_F(SubscriptionRefreshTest, AFeedWithoutANameFailsANewSubscriptionButRefreshesAnExistingOne)
{
    serve("/noname.ics", fixture("no-name.ics"));
    const auto op = subscribe("/noname.ics");
    ASSERT_TRUE(op->syncError().has_value());
    EXPECT_EQ(op->syncError()->domain, ICSCalendarSubscriptionErrorDomain);
    EXPECT_EQ(op->syncError()->code, 781);
    EXPECT_TRUE(subscribedCalendars().empty());

    const auto calendar = subscribedHolidays();
    ASSERT_TRUE(calendar);
    serve("/holidays.ics", fixture("no-name.ics"), 1);
    EXPECT_FALSE(refresh(calendar)->syncError().has_value());
    EXPECT_EQ(eventTitles(calendar), QStringList{"Unnamed feed event"});
    EXPECT_EQ(calendar->title(), "Holidays");
}

TEST_F(SubscriptionRefreshTest, AFeedNeverChangesTheUsersOwnEvents)
{
    auto own = store->insertNewObjectOfType<KRCalCalendar>();
    own->setTitle(QStringLiteral("Mine"));
    own->setType(KRCalCalendarTypeLocal);
    auto event = store->insertNewObjectOfType<KRCalEvent>();
    event->setTitle(QStringLiteral("My meeting"));
    event->setMeetingUID(QStringLiteral("shared-uid@example.org"));
    event->setCalendar(own);
    ASSERT_FALSE(store->saveChanges().isError());

    serve("/team.ics", fixture("shared-uid.ics"));
    subscribe("/team.ics");
    subscribe("/team.ics"); // a refresh, too
    EXPECT_EQ(eventTitles(own), QStringList{"My meeting"});
    const auto calendars = subscribedCalendars();
    ASSERT_EQ(calendars.size(), 1u);
    EXPECT_EQ(eventTitles(calendars.front()), QStringList{"Feed copy"});
}

TEST_F(SubscriptionRefreshTest, ACalendarDeletedBeforeItsRefreshRunsIsNotMadeAgain)
{
    const auto calendar = subscribedHolidays();
    ASSERT_TRUE(calendar);
    const QString uri = store->URIForObject(calendar).toString();
    const QUrl address(calendar->notes());
    store->deleteObject(calendar);
    ASSERT_FALSE(store->saveChanges().isError());
    serve("/holidays.ics", fixture("holidays.ics"));
    const auto op = run([&](Op::CompletionBlock block) {
        auto o = SyncOperation::make<Op>(nullptr, kSyncTypeRefreshSubscribedCalendar, block);
        o->setDelegate(o);
        o->setUrl(address);
        o->setSubscribedCalendarObjectIDString(uri);
        o->start();
        return o;
    });
    EXPECT_TRUE(subscribedCalendars().empty());
    EXPECT_TRUE(store->fetchObjects<KRCalEvent>().empty());
}

// Moves the clock past a Retry-After of 30 s until the request that follows it arrives (the wait
// is armed on the main queue a moment after the answer).
bool passRetryAfter(HttpServer& server, int nextRequest)
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        kr::test::waitFor([] { return false; }, 50);
        platform::Clock::advance(30.5);
        if (kr::test::waitFor([&] { return server.requests().size() >= nextRequest; }, 500))
            return true;
    }
    return false;
}

TEST_F(SubscriptionRefreshTest, BusyAnswersAreWaitedOutTwiceThenEndTheRunQuietly)
{
    const auto passRetryAfter = [this](int next) { return ::passRetryAfter(server, next); };
    const auto calendar = subscribedHolidays();
    ASSERT_TRUE(calendar);
    HttpReply busy;
    busy.status = 429;
    busy.headers = {{"Retry-After", "30"}};
    // Two waits, then the feed.
    serve("/holidays.ics", busy, 2);
    serve("/holidays.ics", fixture("holidays-updated.ics"), 1);
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto op = Op::refreshCalendar(calendar, [done](const QVariantMap&) { *done = true; });
    for (int request = 2; request <= 3; ++request) {
        ASSERT_TRUE(server.waitForRequests(request));
        EXPECT_FALSE(done->load());
        ASSERT_TRUE(passRetryAfter(request + 1));
    }
    ASSERT_TRUE(kr::test::waitFor([&] { return done->load(); }));
    EXPECT_FALSE(op->syncError().has_value());
    store->processPending();
    kr::test::waitFor([] { return false; }, 20);
    EXPECT_EQ(eventTitles(calendar), QStringList{"Christmas"});

    // Busy three times: a muted network error, the events kept.
    serve("/holidays.ics", busy, 3);
    const qint64 muted = SyncOperation::muteCounter();
    *done = false;
    op = Op::refreshCalendar(calendar, [done](const QVariantMap&) { *done = true; });
    for (int request = 5; request <= 6; ++request) {
        ASSERT_TRUE(server.waitForRequests(request));
        ASSERT_TRUE(passRetryAfter(request + 1));
    }
    ASSERT_TRUE(kr::test::waitFor([&] { return done->load(); }));
    ASSERT_TRUE(op->syncError().has_value());
    EXPECT_EQ(op->syncError()->domain, NSURLErrorDomain);
    EXPECT_EQ(SyncOperation::muteCounter(), muted + 1);
    EXPECT_EQ(server.requests().size(), 7);
    EXPECT_EQ(eventTitles(calendar), QStringList{"Christmas"});
    EXPECT_TRUE(store->fetchObjects<KRUserMessage>().empty());
}

// A cancel (quit, sleep, an account's removal) ends a refresh whatever its download waits for,
// without the program's clock moving: a Retry-After wait the server asked for and a stalled
// answer alike. Nothing is read after it and the calendar keeps its events.
TEST_F(SubscriptionRefreshTest, ACancelEndsTheDownloadsWaitAtOnce)
{
    const auto calendar = subscribedHolidays();
    ASSERT_TRUE(calendar);
    HttpReply busy;
    busy.status = 503;
    busy.headers = {{"Retry-After", "200"}}; // waited for: shorter than the step
    HttpReply stall;
    stall.stall = true;
    const struct {
        const char* name;
        HttpReply reply;
    } cases[] = {{"a Retry-After wait", busy}, {"a stalled answer", stall}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = server.requests().size();
        serve("/holidays.ics", c.reply, 1);
        auto done = std::make_shared<std::atomic<bool>>(false);
        const auto op = Op::refreshCalendar(calendar, [done](const QVariantMap&) { *done = true; });
        ASSERT_TRUE(server.waitForRequests(before + 1));
        kr::test::waitFor([] { return false; }, 100); // the wait is armed
        op->cancel();
        ASSERT_TRUE(kr::test::waitFor([&] { return done->load(); }));
        ASSERT_TRUE(op->syncError().has_value());
        EXPECT_EQ(op->syncError()->domain, KRSyncErrorDomain);
        EXPECT_EQ(op->syncError()->code, KRSyncErrorCancelled);
        // The wait is gone, not merely outrun: its end sends nothing.
        platform::Clock::advance(201);
        kr::test::waitFor([] { return false; }, 300);
        EXPECT_EQ(server.requests().size(), before + 1);
        store->processPending();
        EXPECT_EQ(eventTitles(calendar), (QStringList{"Labour Day parade", "New Year"}));
    }
}

// A server that asks for a wait past what the step allows is down for a while: the run ends at
// once and says so in a row, unlike a passing overload (above), which stays quiet.
TEST_F(SubscriptionRefreshTest, ABusyServerAskingForALongWaitIsReported)
{
    const auto calendar = subscribedHolidays();
    ASSERT_TRUE(calendar);
    SyncOperation::setMuteCounter(3);
    HttpReply busy;
    busy.status = 503;
    busy.headers = {{"Retry-After", "3600"}};
    serve("/holidays.ics", busy, 1);
    const double asked = platform::Clock::now();
    const auto op = refresh(calendar);
    ASSERT_TRUE(op->syncError().has_value());
    EXPECT_EQ(op->syncError()->domain, platform::http::kHTTPStatusDomain);
    EXPECT_EQ(op->syncError()->code, 503);
    EXPECT_EQ(server.requests().size(), 2); // never asked again within the run
    EXPECT_EQ(SyncOperation::muteCounter(), 0); // reported: the run of muted network errors ends
    const auto rows = store->fetchObjects<KRUserMessage>();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows.front()->text().contains(QStringLiteral("60 minutes"))) << rows.front()->text().toStdString();
    EXPECT_NEAR(op->syncResults().value(kSyncResultRetryNotBefore).toDouble(), asked + 3600, 30);
    EXPECT_EQ(eventTitles(calendar), (QStringList{"Labour Day parade", "New Year"}));
}

TEST_F(SubscriptionRefreshTest, AMovedFeedIsFollowedAndKeepsTheSubscribedAddress)
{
    HttpReply moved;
    moved.status = 301;
    moved.headers = {{"Location", "/holidays.ics"}};
    serve("/old.ics", moved);
    serve("/holidays.ics", fixture("holidays.ics"));
    EXPECT_FALSE(subscribe("/old.ics")->syncError().has_value());
    const auto calendars = subscribedCalendars();
    ASSERT_EQ(calendars.size(), 1u);
    EXPECT_EQ(calendars.front()->notes(), server.url(QStringLiteral("/old.ics")).toString());
}

// A feed behind a password: the password lives in the keychain, never in the calendar's notes,
// and later refreshes (of new notes or of notes that still hold it) still sign in.
TEST_F(SubscriptionRefreshTest, AFeedPasswordIsKeptInTheKeychainNotInTheCalendar)
{
    namespace keychain = platform::keychain;
    QTemporaryDir dir;
    auto items = std::make_shared<keychain::FileKeychain>(dir.filePath(QStringLiteral("items.json")));
    keychain::setShared(items);
    const auto restore = qScopeGuard([] { keychain::setShared(nullptr); });

    const QByteArray expected = "Basic " + QByteArray("reader:s3cret").toBase64();
    const HttpReply feed = fixture("holidays.ics");
    server.addRoute({"GET", "/private.ics", std::nullopt, {}, -1, [&](const kr::test::HttpRequest& request) {
                         if (request.header("Authorization") == expected)
                             return feed;
                         HttpReply challenge;
                         challenge.status = 401;
                         challenge.headers = {{"WWW-Authenticate", "Basic realm=\"feeds\""}};
                         return challenge;
                     }});
    QUrl address = server.url(QStringLiteral("/private.ics"));
    address.setUserName(QStringLiteral("reader"));
    address.setPassword(QStringLiteral("s3cret"));
    EXPECT_FALSE(run([&](Op::CompletionBlock block) { return Op::refreshICSCalendarFromURL(address, block); })->syncError().has_value());

    auto calendars = subscribedCalendars();
    ASSERT_EQ(calendars.size(), 1u);
    const auto calendar = calendars.front();
    const QString stored = Op::storedFeedAddress(address).toString();
    EXPECT_EQ(calendar->notes(), stored);
    EXPECT_FALSE(calendar->notes().contains(QLatin1String("s3cret")));
    EXPECT_EQ(items->read(QStringLiteral("Corvane Subscribed Calendar"), stored).value, QStringLiteral("s3cret"));
    EXPECT_EQ(eventTitles(calendar).size(), 2);

    // Notes written with the password before it moved: the refresh moves it.
    calendar->setValue(address.toString(), QStringLiteral("notes"));
    ASSERT_FALSE(store->saveChanges().isError());
    ASSERT_TRUE(items->remove(QStringLiteral("Corvane Subscribed Calendar"), stored));
    EXPECT_FALSE(refresh(calendar)->syncError().has_value());
    EXPECT_EQ(calendar->notes(), stored);
    EXPECT_EQ(items->read(QStringLiteral("Corvane Subscribed Calendar"), stored).value, QStringLiteral("s3cret"));

    const qsizetype before = server.requests().size();
    EXPECT_FALSE(refresh(calendar)->syncError().has_value());
    ASSERT_GT(server.requests().size(), before);
    EXPECT_EQ(server.requests().last().header("Authorization"), expected);
    EXPECT_EQ(subscribedCalendars().size(), 1u);

    // The subscription deleted: the next refresh of all removes its password.
    Op::forgetOtherFeedPasswords({stored});
    EXPECT_EQ(items->read(QStringLiteral("Corvane Subscribed Calendar"), stored).value, QStringLiteral("s3cret")) << "still subscribed";
    store->deleteObject(calendar);
    ASSERT_FALSE(store->saveChanges().isError());
    EXPECT_EQ(Op::refreshAllSubscribedCalendars(), 0);
    EXPECT_EQ(items->read(QStringLiteral("Corvane Subscribed Calendar"), stored).status, keychain::Status::NotFound);
}

TEST_F(SubscriptionRefreshTest, TheWeeklyJobRefreshesEverySubscribedCalendar)
{
    const auto calendar = subscribedHolidays();
    ASSERT_TRUE(calendar);
    auto local = store->insertNewObjectOfType<KRCalCalendar>();
    local->setTitle(QStringLiteral("Local with notes"));
    local->setType(KRCalCalendarTypeLocal);
    local->setValue(QStringLiteral("http://127.0.0.1:1/never.ics"), QStringLiteral("notes"));
    ASSERT_FALSE(store->saveChanges().isError());
    serve("/holidays.ics", fixture("holidays-updated.ics"));
    auto done = std::make_shared<std::atomic<int>>(0);
    EXPECT_EQ(Op::refreshAllSubscribedCalendars([done](const QVariantMap&) { ++*done; }), 1);
    ASSERT_TRUE(kr::test::waitFor([&] { return done->load() == 1; }, 20000));
    ASSERT_TRUE(kr::test::waitFor([&] {
        store->processPending();
        return eventTitles(calendar) == QStringList{"Christmas"};
    }));
}

// A refresh asks with the validator of the answer the calendar follows: 304 leaves the calendar as
// it was, unread (an empty body read as a feed would fail as "not a calendar"), and a changed
// feed is read again and its new validator asked with next time. New subscriptions ask plainly.
TEST_F(SubscriptionRefreshTest, AnUnchangedFeedIsFetchedOnceAndReadOnce)
{
    const struct {
        const char* name;
        QByteArray answerHeader;
        QByteArray first, second;
        QByteArray askHeader;
    } cases[]{
        {"ETag", "ETag", "\"v1\"", "\"v2\"", "If-None-Match"},
        {"Last-Modified", "Last-Modified", "Wed, 16 Dec 2026 10:00:00 GMT", "Thu, 17 Dec 2026 10:00:00 GMT", "If-Modified-Since"},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        wipe();
        const QByteArray path = "/conditional-" + QByteArray::number(index++) + ".ics";
        auto bodies = std::make_shared<std::atomic<int>>(0);
        auto changed = std::make_shared<std::atomic<bool>>(false);
        HttpReply original = fixture("holidays.ics");
        original.headers.append({c.answerHeader, c.first});
        HttpReply updated = fixture("holidays-updated.ics");
        updated.headers.append({c.answerHeader, c.second});
        server.addRoute({"GET", path, std::nullopt, {}, -1, [=, &c](const kr::test::HttpRequest& request) {
                             const QByteArray current = *changed ? c.second : c.first;
                             if (request.header(c.askHeader) == current) {
                                 HttpReply notModified;
                                 notModified.status = 304;
                                 notModified.headers = {{c.answerHeader, current}};
                                 return notModified;
                             }
                             ++*bodies;
                             return *changed ? updated : original;
                         }});
        const auto asked = [&] { return server.requests().last().header(c.askHeader); };

        EXPECT_FALSE(subscribe(path)->syncError().has_value());
        EXPECT_TRUE(asked().isEmpty());
        const auto calendars = subscribedCalendars();
        ASSERT_EQ(calendars.size(), 1u);
        const auto calendar = calendars.front();

        for (int unchanged = 0; unchanged < 2; ++unchanged) {
            const auto op = refresh(calendar);
            EXPECT_FALSE(op->syncError().has_value()) << op->syncError().value_or(SyncError{}).code;
            EXPECT_EQ(asked(), c.first);
        }
        EXPECT_EQ(bodies->load(), 1);
        EXPECT_EQ(eventTitles(calendar), (QStringList{"Labour Day parade", "New Year"}));
        EXPECT_TRUE(store->fetchObjects<KRUserMessage>().empty());

        *changed = true;
        refresh(calendar);
        EXPECT_EQ(eventTitles(calendar), QStringList{"Christmas"});
        refresh(calendar);
        EXPECT_EQ(asked(), c.second);
        EXPECT_EQ(bodies->load(), 2);
        EXPECT_EQ(eventTitles(calendar), QStringList{"Christmas"});
    }
}

// A store file restored from a backup holds older events than the answer whose validator the
// settings keep: the next refresh reads the feed whole instead of being told "unchanged".
TEST_F(SubscriptionRefreshTest, ARestoredStoreFileHasTheFeedReadWholeAgain)
{
    const QByteArray path = "/restored.ics";
    auto changed = std::make_shared<std::atomic<bool>>(false);
    HttpReply original = fixture("holidays.ics");
    original.headers.append({QByteArray("ETag"), QByteArray("\"v1\"")});
    HttpReply updated = fixture("holidays-updated.ics");
    updated.headers.append({QByteArray("ETag"), QByteArray("\"v2\"")});
    server.addRoute({"GET", path, std::nullopt, {}, -1, [=](const kr::test::HttpRequest& request) {
                         const QByteArray current = *changed ? "\"v2\"" : "\"v1\"";
                         if (request.header("If-None-Match") == current) {
                             HttpReply notModified;
                             notModified.status = 304;
                             notModified.headers = {{"ETag", current}};
                             return notModified;
                         }
                         return *changed ? updated : original;
                     }});
    ASSERT_FALSE(subscribe(path)->syncError().has_value());
    const QString backup = KRCalCalendarStore::archiveDatabaseDeletingOriginal(false, false, false);
    ASSERT_FALSE(backup.isEmpty());
    *changed = true;
    refresh(subscribedCalendars().front());
    ASSERT_EQ(eventTitles(subscribedCalendars().front()), QStringList{"Christmas"});

    ASSERT_FALSE(KRCalCalendarStore::restoreDatabase(backup).isError());
    QFile::remove(backup);
    const auto restored = subscribedCalendars();
    ASSERT_EQ(restored.size(), 1u);
    EXPECT_EQ(eventTitles(restored.front()), (QStringList{"Labour Day parade", "New Year"}));
    // The settings still keep the newer answer's validator.
    ASSERT_EQ(Op::feedValidators(store->URIForObject(restored.front()).toString(), server.url(QString::fromLatin1(path))).etag, "\"v2\"");

    EXPECT_FALSE(refresh(restored.front())->syncError().has_value());
    EXPECT_TRUE(server.requests().last().header("If-None-Match").isEmpty());
    EXPECT_EQ(eventTitles(restored.front()), QStringList{"Christmas"});
    // Followed again: the next refresh asks with the validator.
    refresh(restored.front());
    EXPECT_EQ(server.requests().last().header("If-None-Match"), "\"v2\"");
    EXPECT_EQ(eventTitles(restored.front()), QStringList{"Christmas"});
}

TEST(SubscriptionAddresses, WebcalBecomesHttpAndOnlyWebAddressesPass)
{
    const struct {
        const char* text;
        const char* expected; // empty: refused
    } cases[] = {
        {"webcal://example.org/webcal/feed.ics", "http://example.org/webcal/feed.ics"},
        {"webcals://example.org/a.ics", "https://example.org/a.ics"},
        {"https://example.org/a.ics?key=1", "https://example.org/a.ics?key=1"},
        {"  http://example.org/a.ics ", "http://example.org/a.ics"},
        {"file:///etc/passwd", ""},
        {"webcal:", ""},
        {"javascript:alert(1)", ""},
        {"", ""},
        {"example.org/a.ics", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Op::normalizedFeedAddress(QString::fromLatin1(c.text)).toString(), QString::fromLatin1(c.expected)) << c.text;
    EXPECT_EQ(Op::displayAddress(QUrl(QStringLiteral("https://ann:secret@example.org/a.ics?token=t#x"))), "https://example.org/a.ics");
}

} // namespace
