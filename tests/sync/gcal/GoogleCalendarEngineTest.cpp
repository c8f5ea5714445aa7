// The Google Calendar engine against a fake Calendar API on the loopback server: sign-in token,
// the calendar list with its pages and exclusions, the event fetch with its pages, parked
// instances, 410 and failures, the aged-event clean-up and the re-sign-in request.
#include "common/date/NSDateExtensions.h"
#include "common/settings/KRDefaultKeys.h"
#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalAttendee.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRCalRecurrenceRule.h"
#include "model/KRSyncAccount.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/keychain/Keychain.h"
#include "platform/time/Clock.h"
#include "support/HttpServer.h"
#include "GoogleCalendarFixture.h"
#include "support/TestClock.h"
#include "sync/core/SyncClock.h"
#include "sync/gcal/GoogleAccount.h"
#include "sync/gcal/SyncOperationGoogleCalendar.h"
#include "sync/oauth2/GoogleOAuth2Settings.h"
#include "sync/oauth2/OAuth2KeychainStore.h"
#include "support/InsertRefusal.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

using kr::test::HttpReply;
using kr::test::HttpRoute;

namespace {
// Runs the calendar engine against canned answers from a loopback server and checks the requests
// it sent, the objects in the store and the account's date for each calendar. Routes for one path
// are used in the order they were added, and one with a count of 1 makes room for the next, which
// is how pages are played. Apart from the first, the tests sign in, prepare the store and the
// routes, and then start the engine, whose operation can be read as op after a run. The upload
// tests answer batch posts part by part, and each part carries the id of the request it answers.
HttpReply json(const QJsonObject& body, int status = 200, kr::test::HttpHeaders headers = {})
{
    headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    return {status, headers, QJsonDocument(body).toJson(QJsonDocument::Compact)};
}

// The default etag is the token that seedCalendar stores, so a seeded calendar listed with it
// counts as unchanged. The quotes belong to the value, as in an HTTP ETag.
QJsonObject entry(const QString& id, const QString& role = QStringLiteral("owner"), const QString& etag = QStringLiteral("\"e1\""))
{
    return {{QStringLiteral("id"), id}, {QStringLiteral("etag"), etag}, {QStringLiteral("summary"), QStringLiteral("Cal ") + id},
            {QStringLiteral("accessRole"), role}, {QStringLiteral("backgroundColor"), QStringLiteral("#336699")}};
}

// Gives a plain event in the API's form. Callers turn it into a recurring event or an instance of
// one by adding recurrence or recurringEventId.
QJsonObject timedEvent(const QString& id, const QString& start, const QString& end, const QString& updated = QStringLiteral("2026-12-01T10:00:00Z"))
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("etag"), QStringLiteral("\"") + id + QStringLiteral("-1\"")},
            {QStringLiteral("summary"), QStringLiteral("Event ") + id},
            {QStringLiteral("updated"), updated},
            {QStringLiteral("start"), QJsonObject{{QStringLiteral("dateTime"), start}, {QStringLiteral("timeZone"), QStringLiteral("Europe/Berlin")}}},
            {QStringLiteral("end"), QJsonObject{{QStringLiteral("dateTime"), end}}}};
}

// A missing key gives an empty string, which the tests compare with QString() to check that a
// parameter was not sent.
QString queryValue(const QByteArray& query, const QString& key) { return QUrlQuery(QString::fromUtf8(query)).queryItemValue(key, QUrl::FullyDecoded); }
} // namespace

class GoogleCalendarEngineTest : public GoogleCalendarFixture {
protected:
    // Adds an answer for a path below /calendar/v3/. With times left at -1 the route goes on
    // answering, which tests with two runs count on; with 1 it answers once and the next route for
    // the same path takes over.
    void route(const char* method, const QString& path, const HttpReply& reply, int times = -1)
    {
        server.addRoute(HttpRoute{method, (QStringLiteral("/calendar/v3/") + path).toUtf8(), std::nullopt, reply, times});
    }
    void routeQuery(const QString& path, const QByteArray& pageToken, const HttpReply& reply)
    {
        // Routes are matched by path; the page is told apart by order (each answers once).
        (void)pageToken;
        route("GET", path, reply, 1);
    }
    // Batch posts go to a path outside /calendar/v3/, so requestsTo can't find them. The tests
    // count on the order in which they were sent.
    QList<kr::test::HttpRequest> batchesPosted() const
    {
        QList<kr::test::HttpRequest> out;
        for (const auto& r : server.requests())
            if (r.path == "/batch/calendar/v3")
                out << r;
        return out;
    }
    // Compares the path without its query, so all pages of one list are found; their page tokens
    // are read from the query afterwards.
    QList<kr::test::HttpRequest> requestsTo(const QString& path) const
    {
        QList<kr::test::HttpRequest> out;
        for (const auto& r : server.requests())
            if (r.path == (QStringLiteral("/calendar/v3/") + path).toUtf8())
                out << r;
        return out;
    }

    // Null when the account has no calendar under that Google id, which is how the tests see that
    // one was deleted or never made.
    std::shared_ptr<KRCalCalendar> localCalendar(const QString& googleID)
    {
        return std::dynamic_pointer_cast<KRCalCalendar>(store->sourceObjectForUID(googleID, QStringLiteral("KRCalCalendar"), account));
    }
    // A signed-in account with calendar "cal" (date 5000) whose events come as two pages: event
    // "a", then `second` answered with `status`.
    void routeTwoEventPages(const QJsonObject& second, int status = 200)
    {
        signIn();
        seedCalendar(QStringLiteral("cal"), 5000);
        route("GET", QStringLiteral("users/me/calendarList"), json({{QStringLiteral("items"), QJsonArray{entry(QStringLiteral("cal"))}}}));
        // Each page answers once: the first fetch uses this one up, and the request that follows
        // its token n1 gets the second.
        route("GET", QStringLiteral("calendars/cal/events"),
              json({{QStringLiteral("items"), QJsonArray{timedEvent(QStringLiteral("a"), QStringLiteral("2026-12-02T10:00:00Z"), QStringLiteral("2026-12-02T11:00:00Z"))}},
                    {QStringLiteral("nextPageToken"), QStringLiteral("n1")}}),
              1);
        route("GET", QStringLiteral("calendars/cal/events"), json(second, status), 1);
    }
    // Takes the uid of the record, the calendar and event ids joined by a slash, such as cal/a.
    std::shared_ptr<KRCalEvent> localEvent(const QString& uid)
    {
        return std::dynamic_pointer_cast<KRCalEvent>(store->sourceObjectForUID(uid, QStringLiteral("KRCalEvent"), account));
    }
    // Maps a calendar's Google id to the date from which its next event fetch goes on. Other keys,
    // such as the date of the last clean-up, lie in the same map.
    QVariantMap accountDateStates()
    {
        return account->serverDateStates();
    }
    // Makes a calendar that looks synced before: its record has Google's id and the etag that
    // entry gives by default, and the account has a date for it and a full sync one hour back. The
    // calendar is saved before its record is added.
    void seedCalendar(const QString& id, double date)
    {
        auto calendar = store->insertNewObjectOfType<KRCalCalendar>();
        calendar->setTitle(id);
        calendar->setType(KRCalCalendarTypeLocal);
        calendar->addObject(account, QStringLiteral("syncAccounts"));
        ASSERT_FALSE(store->saveChanges().isError());
        auto record = account->addSyncInfoForObject(calendar, KRNeedsSyncClear);
        record->setUid(id);
        record->setSyncToken(QStringLiteral("\"e1\""));
        // The map is read, extended and set back, so that seeding a second calendar keeps the date
        // of the first.
        QVariantMap states = account->serverDateStates();
        states.insert(id, date);
        account->setServerDateStates(states);
        account->setLastFullSyncDate(platform::Clock::now() - 3600);
        ASSERT_FALSE(store->saveChanges().isError());
    }
};

TEST_F(GoogleCalendarEngineTest, WithoutTokenTheRunEndsWithLoginFailure)
{
    const auto error = run(GoogleCalendarRequests::kFullTwoWay);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, kGCalSyncErrorDomain);
    EXPECT_EQ(error->code, GoogleCalendarRequests::kErrorNoAuthToken);
    // Without a token the run stops before any traffic; not even the calendar list is asked for.
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(GoogleCalendarEngineTest, CalendarListPagesExclusionsAndUnchangedEntries)
{
    signIn();
    // Two calendars known from before: one that Google no longer lists, and one that it lists with
    // the same etag.
    seedCalendar(QStringLiteral("gone@example.com"), 1000);
    seedCalendar(QStringLiteral("cal-7"), 1000);
    account->setExcludedCalendars({QStringLiteral("cal-3")});
    ASSERT_FALSE(store->saveChanges().isError());
    // This title differs from Google's Cal cal-7. If the entry were mapped again in spite of its
    // equal etag, the user's name would be lost.
    localCalendar(QStringLiteral("cal-7"))->setTitle(QStringLiteral("My own name"));
    ASSERT_FALSE(store->saveChanges().isError());

    // 230 calendars over three pages; Google's clock 90 s ahead.
    const QByteArray date = platform::toQDateTime(platform::Clock::now() + 90).toUTC().toString(QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'")).toLatin1();
    // Pages of 100, 100 and 30 entries: the last runs from cal-200 to cal-229. The first two carry
    // the tokens p1 and p2, and the missing token on the third ends the list.
    for (int page = 0; page < 3; ++page) {
        QJsonArray items;
        for (int i = page * 100; i < std::min(230, page * 100 + 100); ++i)
            items << entry(QStringLiteral("cal-%1").arg(i));
        QJsonObject body{{QStringLiteral("items"), items}};
        if (page < 2)
            body.insert(QStringLiteral("nextPageToken"), QStringLiteral("p%1").arg(page + 1));
        // Each page carries the shifted Date header, from which the engine works out its time
        // difference. The header holds whole seconds and some time passes before it is read, hence
        // the tolerance of 5 below.
        route("GET", QStringLiteral("users/me/calendarList"), json(body, 200, {{"Date", date}}), 1);
    }
    ASSERT_FALSE(run(GoogleCalendarRequests::kFetchCalendars));

    const auto pages = requestsTo(QStringLiteral("users/me/calendarList"));
    ASSERT_EQ(pages.size(), 3);
    EXPECT_EQ(queryValue(pages[0].query, QStringLiteral("maxResults")), QStringLiteral("100"));
    EXPECT_EQ(queryValue(pages[0].query, QStringLiteral("pageToken")), QString());
    EXPECT_EQ(queryValue(pages[2].query, QStringLiteral("pageToken")), QStringLiteral("p2"));
    EXPECT_NEAR(op->serverTimeDifferential(), 90, 5);
    // 230 calendars less the excluded cal-3 leave 229 to sync.
    EXPECT_EQ(op->calendarListDict().size(), 229u) << "the excluded calendar is left out";

    EXPECT_EQ(account->serverCalendars().size(), 230) << "the pane lists excluded calendars too";
    EXPECT_FALSE(localCalendar(QStringLiteral("gone@example.com"))) << "a calendar gone from Google is deleted here";
    EXPECT_FALSE(localCalendar(QStringLiteral("cal-3")));
    ASSERT_TRUE(localCalendar(QStringLiteral("cal-200")));
    EXPECT_EQ(localCalendar(QStringLiteral("cal-200"))->title(), QStringLiteral("Cal cal-200"));
    EXPECT_EQ(localCalendar(QStringLiteral("cal-7"))->title(), QStringLiteral("My own name")) << "an equal ETag is not mapped again";
    const QVariantMap states = accountDateStates();
    EXPECT_TRUE(states.contains(QStringLiteral("cal-200")));
    EXPECT_LE(states.value(QStringLiteral("cal-200")).toDouble(), NSDateExtensions::distantPast) << "new calendars are fetched whole";
}

TEST_F(GoogleCalendarEngineTest, EventPagesParkedInstancesAndTheCalendarDateAfterTheLastPage)
{
    signIn();
    seedCalendar(QStringLiteral("cal"), 5000);
    route("GET", QStringLiteral("users/me/calendarList"), json({{QStringLiteral("items"), QJsonArray{entry(QStringLiteral("cal"))}}}));

    // One occurrence of the daily event, moved from 10:00 to 11:00. Its id ends in the original
    // start in UTC: 10:00 at +01:00 is 09:00Z.
    QJsonObject instance = timedEvent(QStringLiteral("rec_20261210T090000Z"), QStringLiteral("2026-12-10T11:00:00+01:00"),
                                      QStringLiteral("2026-12-10T12:00:00+01:00"));
    instance.insert(QStringLiteral("recurringEventId"), QStringLiteral("rec"));
    instance.insert(QStringLiteral("originalStartTime"), QJsonObject{{QStringLiteral("dateTime"), QStringLiteral("2026-12-10T10:00:00+01:00")}});
    QJsonObject master = timedEvent(QStringLiteral("rec"), QStringLiteral("2026-12-01T10:00:00+01:00"), QStringLiteral("2026-12-01T11:00:00+01:00"));
    master.insert(QStringLiteral("recurrence"), QJsonArray{QStringLiteral("RRULE:FREQ=DAILY;COUNT=30")});
    // The instance comes a page ahead of its recurring event. With no root to attach it to, the
    // engine has to hold it back across the page break until rec arrives.
    route("GET", QStringLiteral("calendars/cal/events"),
          json({{QStringLiteral("items"), QJsonArray{instance, timedEvent(QStringLiteral("a"), QStringLiteral("2026-12-02T10:00:00Z"), QStringLiteral("2026-12-02T11:00:00Z"))}},
                {QStringLiteral("nextPageToken"), QStringLiteral("n1")}}),
          1);
    route("GET", QStringLiteral("calendars/cal/events"), json({{QStringLiteral("items"), QJsonArray{master}}}), 1);

    // Taken before the run as the lower bound for the calendar's new date.
    const double before = platform::Clock::now();
    ASSERT_FALSE(run(GoogleCalendarRequests::kFullTwoWay));

    const auto pages = requestsTo(QStringLiteral("calendars/cal/events"));
    ASSERT_EQ(pages.size(), 2);
    EXPECT_EQ(queryValue(pages[0].query, QStringLiteral("showDeleted")), QStringLiteral("true"));
    EXPECT_EQ(queryValue(pages[0].query, QStringLiteral("maxResults")), QStringLiteral("50"));
    // One millisecond past the stored 5000, so an event updated exactly at the stored date is not
    // asked for again.
    EXPECT_EQ(queryValue(pages[0].query, QStringLiteral("updatedMin")),
              platform::toQDateTime(5000.001).toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'")));
    EXPECT_EQ(queryValue(pages[1].query, QStringLiteral("pageToken")), QStringLiteral("n1"));

    auto root = localEvent(QStringLiteral("cal/rec"));
    ASSERT_TRUE(root);
    EXPECT_TRUE(root->recurrenceRule());
    // The instance is stored as an exception under its own uid and tied to the root that came
    // after it.
    auto exception = std::dynamic_pointer_cast<KRCalEventException>(
        store->sourceObjectForUID(QStringLiteral("cal/rec_20261210T090000Z"), QStringLiteral("KRCalEventException"), account));
    ASSERT_TRUE(exception) << "the instance was applied right after its recurring event";
    EXPECT_EQ(exception->exceptionRoot(), root);
    EXPECT_TRUE(localEvent(QStringLiteral("cal/a")));
    // With the start of the fetch as the date, a change made on Google while the pages are being
    // read is later than the date and comes with the next run. A date taken at the end would miss
    // it.
    const double date = accountDateStates().value(QStringLiteral("cal")).toDouble();
    EXPECT_GE(date, before - 1) << "the date is the start of the calendar's fetch";
}

TEST_F(GoogleCalendarEngineTest, FailedSecondPageKeepsTheOldDate)
{
    // The first page succeeds and the second answers 503. If the date moved now, the next run
    // would ask for later updates only and the events of the lost page would be missed.
    routeTwoEventPages({{QStringLiteral("error"), QJsonObject{{QStringLiteral("message"), QStringLiteral("Backend Error")}}}}, 503);
    const auto error = run(GoogleCalendarRequests::kFullTwoWay);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, 503);
    EXPECT_EQ(accountDateStates().value(QStringLiteral("cal")).toDouble(), 5000);
}

// The file refuses the second page's event: the store rolls that page back, and the run ends
// before the calendar's date moves past it.
TEST_F(GoogleCalendarEngineTest, APageWhoseSaveFailsEndsTheRunAndKeepsTheOldDate)
{
    // Both pages answer 200 here; the failure comes from the store, when b is saved.
    routeTwoEventPages({{QStringLiteral("items"),
                         QJsonArray{timedEvent(QStringLiteral("b"), QStringLiteral("2026-12-03T10:00:00Z"), QStringLiteral("2026-12-03T11:00:00Z"))}}});
    // The row is picked by the uid in the sync record's table, so the page is fetched without
    // trouble and fails at its save.
    kr::test::InsertRefusal refusal(KRCalCalendarStore::coreDataStoreURL(), QStringLiteral("ZKRABSTRACTSYNCINFO"), QStringLiteral("ZUID"),
                                    QStringLiteral("cal/b"));
    const auto error = run(GoogleCalendarRequests::kFullTwoWay);
    refusal.end();
    EXPECT_TRUE(error) << "the run ends";
    // The first page had a save of its own, so its event stays although the second page was rolled
    // back.
    EXPECT_TRUE(localEvent(QStringLiteral("cal/a")));
    EXPECT_FALSE(localEvent(QStringLiteral("cal/b")));
    EXPECT_EQ(accountDateStates().value(QStringLiteral("cal")).toDouble(), 5000);
}

TEST_F(GoogleCalendarEngineTest, GoneAnswerQueuesARefreshAndKeepsTheOldDateUntilItCompletes)
{
    signIn();
    seedCalendar(QStringLiteral("cal"), 5000);
    route("GET", QStringLiteral("users/me/calendarList"), json({{QStringLiteral("items"), QJsonArray{entry(QStringLiteral("cal"))}}}));
    // Answers once, so that the refresh reaches the route added for it later on the same path.
    route("GET", QStringLiteral("calendars/cal/events"), json({{QStringLiteral("error"), QJsonObject{{QStringLiteral("message"), QStringLiteral("Gone")}}}}, 410), 1);
    ASSERT_FALSE(run(GoogleCalendarRequests::kFullTwoWay)) << "410 is no error of the run";
    EXPECT_EQ(accountDateStates().value(QStringLiteral("cal")).toDouble(), 5000);
    // The follow-up operation is collected in queued and started by the test itself. The lock is
    // needed because it may be added from another thread.
    ASSERT_TRUE(spinUntil([&] {
        std::lock_guard g(queuedMutex);
        return !queued.empty();
    }));
    std::shared_ptr<SyncOperationGoogleCalendar> refresh;
    {
        std::lock_guard g(queuedMutex);
        refresh = std::dynamic_pointer_cast<SyncOperationGoogleCalendar>(queued.front());
    }
    ASSERT_TRUE(refresh);
    EXPECT_EQ(refresh->syncOperationType(), GoogleCalendarRequests::kRefreshCalendar);

    // The refresh fetches the calendar whole and only then writes its date.
    route("GET", QStringLiteral("users/me/calendarList/cal"), json(entry(QStringLiteral("cal"))));
    // An empty list without a page token is a complete fetch, which is enough for the date to be
    // written.
    route("GET", QStringLiteral("calendars/cal/events"), json({{QStringLiteral("items"), QJsonArray{}}}));
    std::atomic<bool> done{false};
    // Set before the start, or a quick finish could be missed. The flag is atomic because the
    // operation runs on the worker while this thread waits.
    refresh->setFinishedHandler([&] { done = true; });
    worker->async([refresh] { refresh->start(); });
    ASSERT_TRUE(spinUntil([&] { return done.load(); }));
    EXPECT_FALSE(refresh->syncError());
    // The last request belongs to the refresh; the 410 went to an earlier one.
    const auto last = requestsTo(QStringLiteral("calendars/cal/events")).last();
    EXPECT_EQ(queryValue(last.query, QStringLiteral("updatedMin")), QString()) << "fetched whole";
    EXPECT_GT(accountDateStates().value(QStringLiteral("cal")).toDouble(), 5000);
}

TEST_F(GoogleCalendarEngineTest, AgedEventsGoInBatchesOnceADayWithoutTombstones)
{
    signIn();
    account->setValue(qint64(3), QStringLiteral("syncMinDate")); // 93 days back
    seedCalendar(QStringLiteral("cal"), 5000);
    auto calendar = localCalendar(QStringLiteral("cal"));
    // 200 days back is well outside the 93-day window, so these 450 events are due for removal,
    // while recent lies inside it and must stay.
    const double old = platform::Clock::now() - 200 * 86400.0;
    for (int i = 0; i < 450; ++i) {
        auto e = store->insertNewObjectOfType<KRCalEvent>();
        e->setCalendar(calendar);
        e->setStartDate(old);
        e->setEndDate(old + 3600);
    }
    auto recent = store->insertNewObjectOfType<KRCalEvent>();
    recent->setCalendar(calendar);
    recent->setStartDate(platform::Clock::now());
    recent->setEndDate(platform::Clock::now() + 3600);
    ASSERT_FALSE(store->saveChanges().isError());
    // Events that came from Google: nothing to send.
    for (const auto& e : store->fetchObjects<KRCalEvent>())
        if (auto record = store->syncInfoForItem(e, account))
            record->setNeedsSync(false);
    // With no record marked, the run has nothing to upload, and no batch route is set up for it.
    ASSERT_FALSE(store->saveChanges().isError());
    route("GET", QStringLiteral("users/me/calendarList"), json({{QStringLiteral("items"), QJsonArray{entry(QStringLiteral("cal"))}}}));
    route("GET", QStringLiteral("calendars/cal/events"), json({{QStringLiteral("items"), QJsonArray{}}}));

    ASSERT_FALSE(run(GoogleCalendarRequests::kFullTwoWay));
    // The 450 old events are gone and recent is left. They must leave no tombstones, or a later
    // run would send their deletion to Google.
    EXPECT_EQ(store->fetchObjects<KRCalEvent>().size(), 1u);
    EXPECT_TRUE(store->fetchObjects<KRDeletedItem>().empty());
    EXPECT_TRUE(accountDateStates().contains(SyncOperationGoogleCalendar::kAgedEventsLastCleanupDate));

    // The same day nothing more goes.
    auto late = store->insertNewObjectOfType<KRCalEvent>();
    // As old as the events just removed, so it would go too if the clean-up ran again.
    late->setCalendar(calendar);
    late->setStartDate(old);
    late->setEndDate(old + 3600);
    ASSERT_FALSE(store->saveChanges().isError());
    if (auto record = store->syncInfoForItem(late, account))
        record->setNeedsSync(false);
    ASSERT_FALSE(store->saveChanges().isError());
    // The first run noted its clean-up date, which is from the same day, so this one skips the
    // step and both recent and late remain.
    ASSERT_FALSE(run(GoogleCalendarRequests::kFullTwoWay));
    EXPECT_EQ(store->fetchObjects<KRCalEvent>().size(), 2u);
}

TEST_F(GoogleCalendarEngineTest, RefusedSignInAsksAgainOnlyWhenNoOtherOperationOfTheAccountWaits)
{
    signIn();
    std::atomic<int> asked{0};
    SyncOperationGoogle::setSignInRequest([&](const QString&) { ++asked; });
    // Given without a count, because both runs of the loop meet this refusal.
    route("GET", QStringLiteral("users/me/calendarList"),
          json({{QStringLiteral("error"), QStringLiteral("invalid_grant")}, {QStringLiteral("error_description"), QStringLiteral("revoked")}}, 400));
    for (bool waits : {true, false}) {
        asked = 0;
        otherOperationWaits = waits;
        const auto error = run(GoogleCalendarRequests::kFetchCalendars);
        ASSERT_TRUE(error);
        // The operation wants another try in both cases; what differs is whether the sign-in is
        // asked for.
        EXPECT_TRUE(op->reauthorizeAndTryAgain());
        // That nothing was asked can be shown only by waiting a while, so that case gets the short
        // limit. The other returns as soon as the count moves.
        spinUntil([&] { return asked.load() > 0; }, waits ? 300 : 5000);
        EXPECT_EQ(asked.load(), waits ? 0 : 1) << "another operation waits: " << waits;
    }
    // The request holds a reference to the local asked, so it is taken out before that goes out of
    // scope.
    SyncOperationGoogle::setSignInRequest({});
}

namespace {
// A multipart/mixed batch answer: one part per (request id, status, body).
HttpReply batchAnswer(const QList<std::tuple<QString, int, QJsonObject>>& parts)
{
    // A part has two header blocks, its own and that of the HTTP answer inside it, each closed by
    // an empty line. The id r0 becomes response-r0 in the Content-ID, which ties the answer to its
    // request.
    QByteArray body;
    for (const auto& [id, status, json] : parts) {
        body += "--batch_x\r\nContent-Type: application/http\r\nContent-ID: <response-" + id.toUtf8() + ">\r\n\r\n";
        body += "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: application/json\r\n\r\n";
        body += QJsonDocument(json).toJson(QJsonDocument::Compact) + "\r\n";
    }
    // Two more dashes after the boundary end the body; the boundary has to be the one named in the
    // Content-Type below.
    body += "--batch_x--\r\n";
    return {200, {qMakePair(QByteArray("Content-Type"), QByteArray("multipart/mixed; boundary=batch_x"))}, body};
}
// The answer to an accepted event. The fixed sequence 2 lets a test see that the engine takes the
// number over from Google.
QJsonObject sent(const QString& id, const QString& etag) { return {{QStringLiteral("id"), id}, {QStringLiteral("etag"), etag}, {QStringLiteral("sequence"), 2}}; }
// The code stands in the error body alone. The status line of the part is set by batchAnswer, so
// callers give the number twice.
QJsonObject refusal(int code, const QString& message)
{
    return {{QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}}}};
}
} // namespace

TEST_F(GoogleCalendarEngineTest, NewEventsGoInBatchesPerCalendarAndOnlyLastingRefusalsSettle)
{
    signIn();
    seedCalendar(QStringLiteral("calA"), 5000);
    seedCalendar(QStringLiteral("calB"), 5000);
    std::vector<std::shared_ptr<KRCalEvent>> inA, inB;
    for (int i = 0; i < 3; ++i) {
        auto e = store->insertNewObjectOfType<KRCalEvent>();
        e->setTitle(QStringLiteral("A%1").arg(i));
        e->setCalendar(localCalendar(QStringLiteral("calA")));
        e->setStartDate(platform::Clock::now() + 86400);
        e->setEndDate(platform::Clock::now() + 90000);
        inA.push_back(e);
    }
    auto b = store->insertNewObjectOfType<KRCalEvent>();
    b->setTitle(QStringLiteral("B0"));
    b->setCalendar(localCalendar(QStringLiteral("calB")));
    b->setStartDate(platform::Clock::now() + 86400);
    b->setEndDate(platform::Clock::now() + 90000);
    ASSERT_FALSE(store->saveChanges().isError());
    // Where the save has not made a record already, one is added. Either way it ends up marked, so
    // all four events are due for upload.
    for (const auto& e : {inA[0], inA[1], inA[2], b}) {
        auto record = store->syncInfoForItem(e, account);
        if (!record)
            record = account->addSyncInfoForObject(e, KRNeedsSyncSet);
        record->setNeedsSync(true);
    }
    ASSERT_FALSE(store->saveChanges().isError());

    // The first batch (calendar A): one sent, one passing refusal, one lasting refusal.
    server.addRoute(HttpRoute{"POST", "/batch/calendar/v3", std::nullopt,
                              batchAnswer({{QStringLiteral("r0"), 200, sent(QStringLiteral("g0"), QStringLiteral("\"t0\""))},
                                           {QStringLiteral("r1"), 503, refusal(503, QStringLiteral("Backend Error"))},
                                           {QStringLiteral("r2"), 400, refusal(400, QStringLiteral("Invalid start"))}}),
                              1});
    // The second batch post gets this answer because the first route is used up, which relies on
    // calA being sent before calB.
    server.addRoute(HttpRoute{"POST", "/batch/calendar/v3", std::nullopt,
                              batchAnswer({{QStringLiteral("r0"), 200, sent(QStringLiteral("h0"), QStringLiteral("\"u0\""))}}), 1});
    // Refusals inside a batch answer don't fail the run; they are dealt with event by event.
    ASSERT_FALSE(run(GoogleCalendarRequests::kUploadOnly));

    const QList<kr::test::HttpRequest> posted = batchesPosted();
    ASSERT_EQ(posted.size(), 2) << "one batch per calendar";
    // The batch body holds its inner requests as text, so counting their request lines gives the
    // number of events sent.
    EXPECT_EQ(posted[0].body.count("POST /calendar/v3/calendars/calA/events"), 3);
    EXPECT_EQ(posted[1].body.count("POST /calendar/v3/calendars/calB/events"), 1);
    EXPECT_FALSE(posted[0].header("Authorization").isEmpty());

    auto recordOf = [&](const std::shared_ptr<KRCalEvent>& e) { return store->syncInfoForItem(e, account); };
    // Pending records are marked for sending again by the next run's first step.
    std::vector<std::tuple<const char*, std::shared_ptr<KRCalEvent>, QString, QString, bool>> expected{
        {"sent", inA[0], QStringLiteral("calA/g0"), QStringLiteral("\"t0\""), false},
        {"server trouble: kept for the next run", inA[1], QString(), QString(), true},
        {"refused: settled", inA[2], QString(), QString(), false},
        {"second calendar", b, QStringLiteral("calB/h0"), QStringLiteral("\"u0\""), false},
    };
    // A uid means that Google took the event. Neither refused event has one, but after the 503
    // pendingSync stays set and the event is sent again, while the 400 would meet the same refusal
    // each time and is cleared.
    for (const auto& [name, item, uid, etag, pending] : expected) {
        auto record = recordOf(item);
        ASSERT_TRUE(record) << name;
        EXPECT_EQ(record->uid(), uid) << name;
        if (!etag.isEmpty())
            EXPECT_EQ(record->syncToken(), etag) << name;
        EXPECT_FALSE(record->needsSync()) << name;
        EXPECT_EQ(record->pendingSync(), pending) << name;
    }
    EXPECT_EQ(inA[0]->meetingSequence(), 2);
}

TEST_F(GoogleCalendarEngineTest, DeletionsAreSentAndOnlyPassingRefusalsKeepTheirTombstones)
{
    signIn();
    seedCalendar(QStringLiteral("cal"), 5000);
    auto e = store->insertNewObjectOfType<KRCalEvent>();
    e->setCalendar(localCalendar(QStringLiteral("cal")));
    ASSERT_FALSE(store->saveChanges().isError());
    auto record = store->syncInfoForItem(e, account);
    if (!record)
        record = account->addSyncInfoForObject(e, KRNeedsSyncClear);
    record->setNeedsSync(false);
    // One record is given four uids in turn and a tombstone is made from each, which spares
    // creating and deleting four events.
    for (const char* id : {"ok", "busy", "gone", "refused"}) {
        record->setUid(QStringLiteral("cal/") + QLatin1String(id));
        KRDeletedItem::insertForRecord(store, *record, QStringLiteral("KRCalEvent"), false);
    }
    // The event that still exists gets a uid of its own, so none of the four tombstones names it.
    record->setUid(QStringLiteral("cal/kept-event"));
    ASSERT_FALSE(store->saveChanges().isError());
    // Tombstones go by uid: busy, gone, ok, refused.
    server.addRoute(HttpRoute{"POST", "/batch/calendar/v3", std::nullopt,
                              batchAnswer({{QStringLiteral("d0"), 503, refusal(503, QStringLiteral("Backend Error"))},
                                           {QStringLiteral("d1"), 410, refusal(410, QStringLiteral("Gone"))},
                                           {QStringLiteral("d2"), 204, QJsonObject()},
                                           {QStringLiteral("d3"), 400, refusal(400, QStringLiteral("Bad Request"))}}),
                              1});
    ASSERT_FALSE(run(GoogleCalendarRequests::kUploadOnly));

    const QList<kr::test::HttpRequest> posted = batchesPosted();
    ASSERT_EQ(posted.size(), 1) << "the kept tombstone is not sent again in the same run";
    EXPECT_EQ(posted[0].body.count("DELETE /calendar/v3/calendars/cal/events/"), 4);
    QStringList left;
    for (const auto& t : store->fetchObjects<KRDeletedItem>())
        left << t->uid();
    // A 503 may pass, so the deletion of busy is kept for another try. The others are done with:
    // 204 deleted the event, 410 says that it was gone already, and a 400 would not change by
    // repeating.
    EXPECT_EQ(left, QStringList{QStringLiteral("cal/busy")});
}

TEST_F(GoogleCalendarEngineTest, RemovedExceptionResetsItsInstanceByPatch)
{
    signIn();
    seedCalendar(QStringLiteral("cal"), 5000);
    // Rounds down to a whole day, then adds one day and nine hours, so the start lies in the
    // future and has no fraction of a second.
    const double start = std::floor(platform::Clock::now() / 86400) * 86400 + 86400 + 9 * 3600;
    auto root = store->insertNewObjectOfType<KRCalEvent>();
    root->setTitle(QStringLiteral("Standup"));
    root->setCalendar(localCalendar(QStringLiteral("cal")));
    root->setStartDate(start);
    root->setEndDate(start + 900);
    ASSERT_FALSE(store->saveChanges().isError());
    auto rule = store->insertNewObjectOfType<KRCalRecurrenceRule>();
    rule->setValue(qint64(0), QStringLiteral("type")); // daily
    root->setRecurrenceRule(rule, true);
    ASSERT_FALSE(store->saveChanges().isError());
    auto record = store->syncInfoForItem(root, account);
    if (!record)
        record = account->addSyncInfoForObject(root, KRNeedsSyncClear);
    // The same uid as rootEventUID in the tombstone below, which ties the removed exception to
    // this event.
    record->setUid(QStringLiteral("cal/rec"));
    record->setNeedsSync(false);
    // Built by hand in place of removing a real exception. Its JSON names the root and the
    // original occurrence, two days after the start and so the third of the daily series.
    auto tombstone = store->insertNewObjectOfType<KRDeletedItem>();
    tombstone->setAccount(account);
    tombstone->setValue(QStringLiteral("cal/rec_2"), QStringLiteral("uid"));
    tombstone->setValue(QStringLiteral("KRCalEventException"), QStringLiteral("objectType"));
    tombstone->setValue(QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("originalOccurrenceDate"), start + 2 * 86400},
                                                                    {QStringLiteral("rootEventUID"), QStringLiteral("cal/rec")}})
                                              .toJson(QJsonDocument::Compact)),
                        QStringLiteral("objectInfo"));
    ASSERT_FALSE(store->saveChanges().isError());
    server.addRoute(HttpRoute{"POST", "/batch/calendar/v3", std::nullopt,
                              batchAnswer({{QStringLiteral("x0"), 200, sent(QStringLiteral("rec_2"), QStringLiteral("\"z\""))}}), 1});
    ASSERT_FALSE(run(GoogleCalendarRequests::kUploadOnly));

    const QList<kr::test::HttpRequest> posted = batchesPosted();
    ASSERT_EQ(posted.size(), 1);
    // The occurrence is patched and not deleted, since a DELETE would take it out of the series.
    // recurringEventId is the root's uid without its calendar part: cal/rec gives rec.
    EXPECT_TRUE(posted[0].body.contains("PATCH /calendar/v3/calendars/cal/events/rec_2"));
    EXPECT_TRUE(posted[0].body.contains("\"recurringEventId\":\"rec\""));
    EXPECT_FALSE(posted[0].body.contains("\"sequence\""));
    EXPECT_TRUE(store->fetchObjects<KRDeletedItem>().empty());
    // In place of the tombstone there is now a record under the instance's uid. It holds the etag
    // from the answer, so Google's copy is known here.
    auto fresh = store->syncInfoObjectForUID(QStringLiteral("cal/rec_2"), QStringLiteral("KRCalEventException"), account);
    auto freshRecord = std::dynamic_pointer_cast<KRAbstractSyncInfo>(fresh);
    ASSERT_TRUE(freshRecord);
    EXPECT_EQ(freshRecord->syncToken(), QStringLiteral("\"z\""));
    EXPECT_FALSE(freshRecord->pendingSync());
}

TEST_F(GoogleCalendarEngineTest, NewCalendarIsInsertedAndTakesGooglesId)
{
    signIn();
    auto calendar = store->insertNewObjectOfType<KRCalCalendar>();
    calendar->setTitle(QStringLiteral("Garden"));
    calendar->setType(KRCalCalendarTypeLocal);
    calendar->addObject(account, QStringLiteral("syncAccounts"));
    ASSERT_FALSE(store->saveChanges().isError());
    // The record has no uid yet, which makes this an insert and not an update.
    auto record = store->syncInfoForItem(calendar, account);
    if (!record)
        record = account->addSyncInfoForObject(calendar, KRNeedsSyncSet);
    record->setNeedsSync(true);
    ASSERT_FALSE(store->saveChanges().isError());
    // The request asks for fields=id, so the answer holds nothing but the id.
    server.addRoute(HttpRoute{"POST", "/batch/calendar/v3", std::nullopt,
                              batchAnswer({{QStringLiteral("c0"), 200, QJsonObject{{QStringLiteral("id"), QStringLiteral("g1@group.calendar.google.com")}}}}), 1});
    ASSERT_FALSE(run(GoogleCalendarRequests::kUploadOnly));
    const auto posted = batchesPosted();
    ASSERT_EQ(posted.size(), 1);
    EXPECT_TRUE(posted[0].body.contains("POST /calendar/v3/calendars?fields=id"));
    EXPECT_TRUE(posted[0].body.contains("\"summary\":\"Garden\""));
    EXPECT_EQ(store->syncInfoForItem(calendar, account)->uid(), QStringLiteral("g1@group.calendar.google.com"));
    EXPECT_FALSE(store->syncInfoForItem(calendar, account)->pendingSync());
}

TEST_F(GoogleCalendarEngineTest, PaneListsLocalRowsThenServerCalendarsOnce)
{
    signIn();
    seedCalendar(QStringLiteral("known"), 5000);
    // The calendars stand for three cases: known is in the store and on Google, fresh is on Google
    // alone, and skipped is on Google but excluded.
    account->setExcludedCalendars({QStringLiteral("skipped")});
    ASSERT_FALSE(store->saveChanges().isError());
    route("GET", QStringLiteral("users/me/calendarList"),
          json({{QStringLiteral("items"), QJsonArray{entry(QStringLiteral("known")), entry(QStringLiteral("fresh")), entry(QStringLiteral("skipped"))}}}));
    // Like the scheduler's queue, the test keeps the operation until the end.
    SyncOperationGoogleCalendar::setOperationQueue([this](const std::shared_ptr<SyncOperation>& op) {
        {
            // The reference in queued keeps the operation alive after this function returns; the
            // lock guards the list against other threads.
            std::lock_guard g(queuedMutex);
            queued.push_back(op);
        }
        // Started on the worker, so that this thread is free to wait in spinUntil.
        worker->async([op] { op->start(); });
    });
    // The optional tells "no answer yet" from an answer without rows.
    std::optional<QVariantList> rows;
    SyncOperationGoogleCalendar::fetchCalendarsToSync(account, [&](const QVariantList& r) { rows = r; });
    ASSERT_TRUE(spinUntil([&] { return rows.has_value(); }));

    // The list keeps the order and any repeats, which the map by uid would hide.
    QStringList uids;
    QMap<QString, QVariantMap> byUid;
    for (const QVariant& v : *rows) {
        const QVariantMap row = v.toMap();
        uids << row.value(QStringLiteral("uid")).toString();
        byUid.insert(uids.last(), row);
    }
    EXPECT_EQ(uids.count(QStringLiteral("known")), 1) << "a server calendar present locally is listed once";
    EXPECT_EQ(uids.first(), QStringLiteral("known")) << "local rows first";
    // Not in the store yet and not excluded, so it is offered as selected.
    EXPECT_TRUE(byUid.value(QStringLiteral("fresh")).value(QStringLiteral("selected")).toBool());
    EXPECT_TRUE(byUid.contains(QStringLiteral("skipped")));
    EXPECT_FALSE(byUid.value(QStringLiteral("skipped")).value(QStringLiteral("selected")).toBool()) << "an excluded calendar is listed unselected";
}
