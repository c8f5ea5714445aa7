// The Google Calendar engine against the stateful stand-in of the calendar service: clock skew,
// pages that are no pages, fields cleared on the web, conditional writes merged field by field,
// series kept in their zone and changed occurrences written to their instances.
#include "GoogleCalendarFixture.h"
#include "common/settings/KRDefaultKeys.h"
#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalAttendee.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRCalRecurrenceRule.h"
#include "model/KRLocation.h"
#include "model/KRSyncAccount.h"
#include "model/KRUserMessage.h"
#include "objectstore/ManagedObjectContext.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/keychain/Keychain.h"
#include "platform/time/Clock.h"
#include "support/HttpServer.h"
#include "support/TestClock.h"
#include "support/services/FakeGoogleCalendar.h"
#include "sync/core/SyncClock.h"
#include "sync/gcal/GoogleAccount.h"
#include "sync/gcal/SyncOperationGoogleCalendar.h"
#include "sync/oauth2/GoogleOAuth2Settings.h"
#include "sync/oauth2/OAuth2KeychainStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QTimeZone>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

using kr::test::HttpReply;

namespace {
// Local event uids start with this id and a slash, and the server's fetch dates are looked up
// under it.
const QString kCal = QStringLiteral("cal@example.com");

// The offset in dateTime fixes the instant, while timeZone names the zone whose clock a series
// follows. The default zone fits the +01:00 January times that meeting() uses.
QJsonObject when(const QString& dateTime, const QString& zone = QStringLiteral("Europe/Berlin"))
{
    return {{QStringLiteral("dateTime"), dateTime}, {QStringLiteral("timeZone"), zone}};
}

// The start is 09:00 UTC on Monday, 4 January 2027. The test of the changed occurrence counts its
// days from there.
QJsonObject meeting(const QString& summary)
{
    return {{QStringLiteral("summary"), summary},
            {QStringLiteral("start"), when(QStringLiteral("2027-01-04T10:00:00+01:00"))},
            {QStringLiteral("end"), when(QStringLiteral("2027-01-04T11:00:00+01:00"))}};
}

// A missing key and an empty value both come back as an empty string, so one isEmpty() check
// covers the two.
QString queryItem(const QByteArray& query, const QString& key)
{
    return QUrlQuery(QString::fromUtf8(query)).queryItemValue(key, QUrl::FullyDecoded);
}

// The parts of the batches the engine posted: request line and body.
struct SentPart {
    QByteArray method;
    // All that follows the method on the request line, so a protocol version written there is part
    // of it.
    QByteArray target;
    // Empty when the part carried no If-Match line, which is how a test tells an unconditional
    // write.
    QByteArray ifMatch;
    QJsonObject body;
};
// Reads the batch bodies line by line instead of parsing the multipart form. It therefore counts
// on each part's JSON standing on one line. Passing the number of requests seen so far as
// fromRequest limits the result to what a later run sent.
QList<SentPart> sentParts(const kr::test::HttpServer& server, qsizetype fromRequest = 0)
{
    QList<SentPart> out;
    for (const auto& request : server.requests().mid(fromRequest)) {
        if (request.path != "/batch/calendar/v3")
            continue;
        for (const QByteArray& piece : request.body.split('\n')) {
            // Splitting at the line feed leaves the carriage return of a CRLF ending on the line;
            // trimming takes it off before the JSON is parsed or the etag compared.
            const QByteArray line = piece.trimmed();
            // A request line opens an entry, and the If-Match and JSON lines after it fill the
            // last one opened. The isEmpty() checks below pass over such lines while there is no
            // entry yet, as last() needs a list with something in it.
            if (line.startsWith("PATCH ") || line.startsWith("POST ") || line.startsWith("PUT ") || line.startsWith("DELETE "))
                out << SentPart{line.left(line.indexOf(' ')), line.mid(line.indexOf(' ') + 1), {}, {}};
            else if (line.startsWith("If-Match:") && !out.isEmpty())
                out.last().ifMatch = line.mid(9).trimmed();
            else if (line.startsWith('{') && !out.isEmpty())
                out.last().body = QJsonDocument::fromJson(line).object();
        }
    }
    return out;
}
} // namespace

class GoogleCalendarScenarioTest : public GoogleCalendarFixture {
protected:
    // The base class goes first, as signing in and adding the calendar build on what it sets up.
    // With the calendar in place, a test's first run finds it on the service.
    void SetUp() override
    {
        GoogleCalendarFixture::SetUp();
        signIn();
        fake.addCalendar(kCal, QStringLiteral("Work"));
    }
    // Hides the base's run() to give it the full two-way sync as default. The result holds an
    // error or nothing, so ASSERT_FALSE(run()) reads as "the run ended without one".
    std::optional<SyncError> run(const QString& type = GoogleCalendarRequests::kFullTwoWay) { return GoogleCalendarFixture::run(type); }
    std::shared_ptr<KRCalEvent> local(const QString& eventID)
    {
        return std::dynamic_pointer_cast<KRCalEvent>(store->sourceObjectForUID(kCal + QLatin1Char('/') + eventID, QStringLiteral("KRCalEvent"), account));
    }
    // The list reads of events, kept in the order the server recorded them, so last() is the read
    // of the latest run. Reads of a single event end in its id and don't count.
    QList<kr::test::HttpRequest> eventReads() const
    {
        QList<kr::test::HttpRequest> out;
        for (const auto& r : server.requests())
            if (r.method == "GET" && r.path.endsWith("/events"))
                out << r;
        return out;
    }
    // A local edit as the editor saves it: the item and its record flagged for sending.
    void editHere(const std::shared_ptr<KRCalEvent>& item, const std::function<void(KRCalEvent&)>& edit)
    {
        // The edit is saved before its record is fetched and flagged, and the flag then takes a
        // save of its own. A failing ASSERT leaves just this helper; the test that called it goes
        // on.
        edit(*item);
        ASSERT_FALSE(store->saveChanges().isError());
        auto record = store->syncInfoForItem(item, account);
        ASSERT_TRUE(record);
        record->markNeedsSync();
        ASSERT_FALSE(store->saveChanges().isError());
    }

    // The change made here and the one made on the web, a minute apart, in the order the case names.
    static void editsInOrder(bool webIsLater, const std::function<void()>& here, const std::function<void()>& web)
    {
        (webIsLater ? here : web)();
        // With webIsLater set, the local edit happens at t and the web's at t + 60; otherwise the
        // two swap places. The step has to lie between the calls, or both edits would carry the
        // same time.
        platform::Clock::advance(60);
        (webIsLater ? web : here)();
    }

    // As a member of the derived class it is created after the base fixture's members and
    // destroyed before them.
    FakeGoogleCalendar fake{server};
};

// The web edit comes 60 seconds after the fetch, far less than the skew of 600. At -600 Google
// stamps it t - 540, which is before the fetch by this machine's clock, so a plain comparison of
// the two clocks would take the edit for old news.
TEST_F(GoogleCalendarScenarioTest, AnEditOnTheWebArrivesWhicheverClockIsAhead)
{
    for (double skew : {-600.0, 600.0}) {
        SCOPED_TRACE(skew);
        fake.skewSeconds = skew; // -600: this machine's clock is ten minutes ahead of Google's
        // Each pass adds an event of its own to the same calendar and account, so the second pass
        // already starts from a calendar that was synced before.
        const QString id = fake.addEvent(kCal, meeting(QStringLiteral("Planning")));
        ASSERT_FALSE(run());
        ASSERT_TRUE(local(id));

        platform::Clock::advance(60);
        fake.editEvent(kCal, id, [](QJsonObject& e) { e.insert(QStringLiteral("summary"), QStringLiteral("Planning, moved")); });
        ASSERT_FALSE(run());
        EXPECT_EQ(local(id)->title().toStdString(), "Planning, moved");
        EXPECT_FALSE(queryItem(eventReads().last().query, QStringLiteral("syncToken")).isEmpty()) << "the incremental read uses the sync token";
    }
}

// The faulty answers all come with status 200, so the engine can tell them from a page by their
// content alone. Taking one for an empty page would end the fetch as a success with events
// missing.
TEST_F(GoogleCalendarScenarioTest, AnswerThatIsNoPageEndsTheRunAndTheNextRunFetchesEverything)
{
    const struct {
        const char* name;
        QByteArray body;
    } cases[] = {
        {"empty body", ""},
        {"cut off", "{\"kind\": \"calendar#events\", \"items\": [{\"id\": \"x\""},
        {"array", "[]"},
        {"empty object", "{}"},
        {"another kind", "{\"kind\": \"calendar#calendarList\", \"items\": []}"},
    };
    // Added once for all cases: wipe() and newAccount() below clear this side, and the service
    // keeps its 60 events.
    for (int i = 0; i < 60; ++i)
        fake.addEvent(kCal, meeting(QStringLiteral("Event %1").arg(i)));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts without local events or account state, so neither a fetch date nor
        // events left by the case before can decide the checks. Signing in follows newAccount(),
        // since it is the new account that needs it.
        wipe();
        newAccount();
        signIn();

        // Meant for the first run alone; the second has to get real pages to reach its 60 events.
        fake.addFault({"GET", QStringLiteral("/events"), HttpReply{200, {{"Content-Type", "application/json"}}, c.body}, 1});
        EXPECT_TRUE(run()) << "the run ends with an error";
        // A date recorded here would let the next run ask for changes since then and miss what the
        // broken answer left out. No entry at all and a value of zero or less both pass as "not
        // recorded".
        const QVariant date = account->serverDateStates().value(kCal);
        EXPECT_TRUE(!date.isValid() || date.toDouble() <= 0) << "no fetch date is recorded";

        ASSERT_FALSE(run());
        EXPECT_EQ(store->fetchObjects<KRCalEvent>().size(), 60u) << "the next run fetched everything";
    }
}

// Google leaves a cleared field out of the event's JSON, so the engine has to read a missing key
// as "now empty" and not as "unchanged".
TEST_F(GoogleCalendarScenarioTest, FieldsClearedOnTheWebAreClearedHere)
{
    QJsonObject event = meeting(QStringLiteral("Review"));
    event.insert(QStringLiteral("description"), QStringLiteral("Bring the figures"));
    event.insert(QStringLiteral("location"), QStringLiteral("Room 4"));
    event.insert(QStringLiteral("visibility"), QStringLiteral("private"));
    event.insert(QStringLiteral("attendees"), QJsonArray{QJsonObject{{QStringLiteral("email"), QStringLiteral("ann@example.com")}}});
    const QString id = fake.addEvent(kCal, event);
    ASSERT_FALSE(run());
    auto item = local(id);
    ASSERT_TRUE(item);
    // Shows that the values did arrive before they are cleared; without this the empty fields at
    // the end would prove nothing.
    ASSERT_EQ(item->notes(), QStringLiteral("Bring the figures"));
    ASSERT_EQ(item->attendees().size(), 1u);

    // The web edit comes later: within the second of the fetch the clocks can't tell it from ours.
    platform::Clock::advance(60);
    // The keys are removed, not set to null or to an empty string, so the next read brings an
    // event that doesn't mention them.
    fake.editEvent(kCal, id, [](QJsonObject& e) {
        for (const char* key : {"description", "location", "visibility", "attendees"})
            e.remove(QLatin1String(key));
    });
    ASSERT_FALSE(run());
    item = local(id);
    EXPECT_EQ(item->notes(), QString());
    EXPECT_TRUE(item->locations().empty());
    EXPECT_TRUE(item->attendees().empty());
    EXPECT_EQ(item->integerForKey(QStringLiteral("sensitivity")), 0);
}

// The title changes here and the location on the web. The first PATCH carries an outdated etag and
// is refused; the engine then merges the two copies and writes again, and both edits must survive
// on both sides.
TEST_F(GoogleCalendarScenarioTest, WritesAreConditionalAndARefusalIsMergedFieldByField)
{
    QJsonObject event = meeting(QStringLiteral("Review"));
    event.insert(QStringLiteral("location"), QStringLiteral("Room 4"));
    const QString id = fake.addEvent(kCal, event);
    ASSERT_FALSE(run());
    // Taken before the web edit gives the event a new etag: this is the copy the local edit was
    // made on.
    const QString seenEtag = fake.event(kCal, id)->value(QStringLiteral("etag")).toString();

    // The web's edit comes between this side's last read and its write: an upload-only run.
    editHere(local(id), [](KRCalEvent& e) { e.setTitle(QStringLiteral("Review, final")); });
    platform::Clock::advance(30);
    fake.editEvent(kCal, id, [](QJsonObject& e) { e.insert(QStringLiteral("location"), QStringLiteral("Room 9")); });
    ASSERT_FALSE(run(GoogleCalendarRequests::kUploadOnly));

    const auto patches = sentParts(server);
    // The refused write and the one repeated after the merge.
    ASSERT_GE(patches.size(), 2);
    EXPECT_EQ(patches[0].method, "PATCH");
    EXPECT_EQ(patches[0].ifMatch, seenEtag.toUtf8()) << "the write names the copy it changes";
    EXPECT_EQ(patches[0].body.keys(), QStringList{QStringLiteral("summary")}) << "only the changed field goes";
    // The repeated write still leaves out the location. Sending the local "Room 4" along would
    // undo the web's "Room 9".
    EXPECT_EQ(patches.last().body.keys(), QStringList{QStringLiteral("summary")});

    const QJsonObject onGoogle = *fake.event(kCal, id);
    EXPECT_EQ(onGoogle.value(QStringLiteral("summary")).toString(), QStringLiteral("Review, final"));
    EXPECT_EQ(onGoogle.value(QStringLiteral("location")).toString(), QStringLiteral("Room 9"));
    auto item = local(id);
    EXPECT_EQ(item->title(), QStringLiteral("Review, final"));
    ASSERT_EQ(item->locations().size(), 1u);
    EXPECT_EQ(item->locations()[0]->title(), QStringLiteral("Room 9"));
    // A message is for a value that had to give way. Here each field changed on one side only, so
    // nothing was lost.
    EXPECT_TRUE(store->fetchObjects<KRUserMessage>().empty()) << "no field changed on both sides";
}

// When the same field differs on both sides, a merge by field can't keep both values. The time of
// the change decides, in either direction, and the losing title must turn up in a message for the
// user.
TEST_F(GoogleCalendarScenarioTest, AFieldChangedOnBothSidesTakesTheLaterChangeAndShowsTheOther)
{
    for (const bool webIsLater : {true, false}) {
        SCOPED_TRACE(webIsLater);
        const QString id = fake.addEvent(kCal, meeting(QStringLiteral("Standup")));
        ASSERT_FALSE(run());
        const auto editWeb = [&] { fake.editEvent(kCal, id, [](QJsonObject& e) { e.insert(QStringLiteral("summary"), QStringLiteral("Standup (web)")); }); };
        const auto editHereNow = [&] { editHere(local(id), [](KRCalEvent& e) { e.setTitle(QStringLiteral("Standup (here)")); }); };
        // Which lambda runs first depends on webIsLater; the full run after it finds both edits
        // already made.
        editsInOrder(webIsLater, editHereNow, editWeb);
        ASSERT_FALSE(run());

        const QString winner = webIsLater ? QStringLiteral("Standup (web)") : QStringLiteral("Standup (here)");
        const QString loser = webIsLater ? QStringLiteral("Standup (here)") : QStringLiteral("Standup (web)");
        EXPECT_EQ(fake.event(kCal, id)->value(QStringLiteral("summary")).toString(), winner);
        EXPECT_EQ(local(id)->title(), winner);
        // One message with the losing title is enough; the others may be about something else.
        bool shown = false;
        for (const auto& message : store->fetchObjects<KRUserMessage>())
            shown = shown || message->text().contains(loser);
        EXPECT_TRUE(shown) << "the value that lost is kept in a message";
    }
}

TEST_F(GoogleCalendarScenarioTest, ASeriesKeepsItsZoneDaysAndOccurrences)
{
    // A weekly series in Auckland (ahead of this machine by most of a day) without BYDAY, whose
    // last occurrence falls on another day here than there.
    QJsonObject series{{QStringLiteral("summary"), QStringLiteral("Sprint")},
                       {QStringLiteral("start"), when(QStringLiteral("2027-01-04T08:00:00+13:00"), QStringLiteral("Pacific/Auckland"))},
                       {QStringLiteral("end"), when(QStringLiteral("2027-01-04T09:00:00+13:00"), QStringLiteral("Pacific/Auckland"))},
                       {QStringLiteral("recurrence"), QJsonArray{QStringLiteral("RRULE:FREQ=WEEKLY;UNTIL=20270301T190000Z")}}};
    // The start, Monday 08:00 at +13:00, is Sunday 19:00 in UTC. Working out the weekday anywhere
    // but in the series' own zone would move the whole series by a day.
    const QString id = fake.addEvent(kCal, series);
    ASSERT_FALSE(run());
    auto item = local(id);
    ASSERT_TRUE(item);

    // Everything this side would write for the series.
    const QJsonObject full = op->transformer().transformOutgoingEvent(*item, *store->syncInfoForItem(item, account), store);
    EXPECT_EQ(full.value(QStringLiteral("start")).toObject().value(QStringLiteral("timeZone")).toString().toStdString(), "Pacific/Auckland");
    const QString rule = full.value(QStringLiteral("recurrence")).toArray().first().toString();
    EXPECT_TRUE(rule.contains(QStringLiteral("UNTIL=20270301T190000Z"))) << qPrintable(rule);
    // The rule may name its day, but only the series' own (Monday in Auckland), never this
    // machine's (Sunday).
    EXPECT_TRUE(!rule.contains(QStringLiteral("BYDAY")) || rule.contains(QStringLiteral("BYDAY=MO"))) << qPrintable(rule);
    // Looks at the whole rule text, so a week start of Sunday (WKST=SU) would fail here as well as
    // a wrong BYDAY.
    EXPECT_FALSE(rule.contains(QStringLiteral("SU"))) << qPrintable(rule);

    // A title edit moves no occurrence.
    editHere(item, [](KRCalEvent& e) { e.setTitle(QStringLiteral("Sprint review")); });
    // The checks below compare JSON values, not instants: even the same start written with another
    // offset would count as a change.
    ASSERT_FALSE(run());
    const QJsonObject onGoogle = *fake.event(kCal, id);
    EXPECT_EQ(onGoogle.value(QStringLiteral("summary")).toString(), QStringLiteral("Sprint review"));
    EXPECT_EQ(onGoogle.value(QStringLiteral("recurrence")), series.value(QStringLiteral("recurrence")));
    EXPECT_EQ(onGoogle.value(QStringLiteral("start")), series.value(QStringLiteral("start")));
}

// An occurrence edited here belongs to a series Google already has. It must go out as a change to
// that instance, since sending it as a new event would show it next to the unchanged occurrence.
TEST_F(GoogleCalendarScenarioTest, AChangedOccurrenceIsWrittenToItsInstance)
{
    QJsonObject series = meeting(QStringLiteral("Daily"));
    series.insert(QStringLiteral("recurrence"), QJsonArray{QStringLiteral("RRULE:FREQ=DAILY;COUNT=5")});
    const QString id = fake.addEvent(kCal, series);
    ASSERT_FALSE(run());
    auto root = local(id);
    ASSERT_TRUE(root);

    // The third occurrence gets a title of its own here.
    const double third = root->startTime() + 2 * 86400;
    // The occurrence is named by its original start, two days after the first: 6 January, which is
    // within the five days of the rule.
    auto exception = store->exceptionForEvent(root, third);
    ASSERT_TRUE(exception);
    exception->setTitle(QStringLiteral("Daily, with guests"));
    ASSERT_FALSE(store->saveChanges().isError());
    auto record = store->syncInfoForItem(exception, account);
    // An exception just made may have no sync record yet. It gets one here, and the flag is set in
    // either case so that the run sends it.
    if (!record)
        record = account->addSyncInfoForObject(exception, KRNeedsSyncSet);
    record->setNeedsSync(true);
    ASSERT_FALSE(store->saveChanges().isError());
    ASSERT_FALSE(run());

    const auto events = fake.liveEvents(kCal);
    ASSERT_EQ(events.size(), 2u) << "the series and its changed instance, no event of its own";
    // Picks the event that isn't the series, so the order in which the service lists the two
    // doesn't matter.
    const QJsonObject instance = events[0].value(QStringLiteral("id")).toString() == id ? events[1] : events[0];
    EXPECT_EQ(instance.value(QStringLiteral("recurringEventId")).toString(), id);
    EXPECT_EQ(instance.value(QStringLiteral("summary")).toString(), QStringLiteral("Daily, with guests"));
    // originalStartTime says which occurrence the instance replaces. 10:00 at +01:00 is 09:00 UTC,
    // and QDateTime compares instants, so the offset Google's copy is written with plays no part.
    EXPECT_EQ(QDateTime::fromString(instance.value(QStringLiteral("originalStartTime")).toObject().value(QStringLiteral("dateTime")).toString(),
                                    Qt::ISODate),
              QDateTime(QDate(2027, 1, 6), QTime(9, 0), QTimeZone::utc()));
    // The record must now carry the instance's own id. The next change of this occurrence then
    // reaches the same instance.
    record = store->syncInfoForItem(exception, account);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->uid(), kCal + QLatin1Char('/') + instance.value(QStringLiteral("id")).toString());
}

TEST_F(GoogleCalendarScenarioTest, ADeleteNamesTheCopyItDeletesAndTheLaterOfDeletionAndWebEditWins)
{
    // The upload-only run meets the web edit as a refused delete; the full run reads it first.
    for (const QString& type : {GoogleCalendarRequests::kUploadOnly, GoogleCalendarRequests::kFullTwoWay}) {
        // Each kind of run is tried with both orders of deletion and web edit, four passes in all,
        // each from a clean store and a new account.
        for (const bool webIsLater : {false, true}) {
            SCOPED_TRACE(type.toStdString() + (webIsLater ? ", web edit later" : ", deletion later"));
            wipe();
            newAccount();
            signIn();
            const QString id = fake.addEvent(kCal, meeting(QStringLiteral("Offsite")));
            ASSERT_FALSE(run());
            const QString seenEtag = fake.event(kCal, id)->value(QStringLiteral("etag")).toString();
            const auto editWeb = [&] { fake.editEvent(kCal, id, [](QJsonObject& e) { e.insert(QStringLiteral("location"), QStringLiteral("Hall B")); }); };
            const auto deleteHere = [&] {
                // The event is gone from the store after this. What the engine still knows about
                // it is the tombstone counted below.
                store->deleteObject(local(id));
                ASSERT_FALSE(store->saveChanges().isError());
            };
            editsInOrder(webIsLater, deleteHere, editWeb);
            const auto tombstones = store->fetchObjects<KRDeletedItem>();
            ASSERT_EQ(tombstones.size(), 1u);
            // Marks where this run's requests begin, so that writes of earlier passes aren't taken
            // for its own.
            const qsizetype seenRequests = server.requests().size();
            // The tombstone has to keep the etag, since the deleted event can't supply it any more
            // and the DELETE needs it for If-Match.
            EXPECT_EQ(QJsonDocument::fromJson(tombstones[0]->objectInfo().toUtf8()).object().value(QStringLiteral("etag")).toString(), seenEtag);
            ASSERT_FALSE(run(type));

            const auto sent = sentParts(server, seenRequests);
            // A full run may find that the web edit wins and send no DELETE at all, so the check
            // holds for those that are sent and doesn't ask for one.
            for (const SentPart& part : sent) {
                if (part.method == "DELETE") {
                    EXPECT_FALSE(part.ifMatch.isEmpty()) << "every delete is conditional";
                }
            }
            // Without a read beforehand the engine can't know of the web edit, so it first tries
            // the delete with the etag it has. That etag is outdated in both orders, as the web
            // edit follows the fetch either way.
            if (type == GoogleCalendarRequests::kUploadOnly) {
                ASSERT_FALSE(sent.isEmpty());
                EXPECT_EQ(sent[0].method, "DELETE");
                EXPECT_EQ(sent[0].ifMatch, seenEtag.toUtf8());
            }
            // Whichever side wins, the tombstone has done its work. One left behind would have the
            // deletion sent again.
            EXPECT_TRUE(store->fetchObjects<KRDeletedItem>().empty());
            QString shown;
            for (const auto& message : store->fetchObjects<KRUserMessage>())
                shown += message->text();
            if (webIsLater) {
                ASSERT_TRUE(fake.event(kCal, id));
                EXPECT_EQ(fake.event(kCal, id)->value(QStringLiteral("status")).toString(), QStringLiteral("confirmed"));
                auto back = local(id);
                ASSERT_TRUE(back) << "the event changed on the web is back here";
                ASSERT_EQ(back->locations().size(), 1u);
                EXPECT_EQ(back->locations()[0]->title(), QStringLiteral("Hall B"));
                EXPECT_TRUE(shown.contains(QStringLiteral("Offsite"))) << qPrintable(shown);
            } else {
                // The service keeps a deleted event and marks it "cancelled", so it can still be
                // looked up here.
                EXPECT_EQ(fake.event(kCal, id)->value(QStringLiteral("status")).toString(), QStringLiteral("cancelled")) << "the later deletion stands";
                EXPECT_FALSE(local(id));
                EXPECT_TRUE(shown.contains(QStringLiteral("Hall B"))) << "the web's version is shown: " << qPrintable(shown);
            }
        }
    }
}

// The batch as a whole is answered; the 429 and its Retry-After sit in one part of it. The engine
// has to pick the wait out of that part and hand it on in its results.
TEST_F(GoogleCalendarScenarioTest, APartThrottledInsideABatchKeepsTheSchedulerAway)
{
    const QString id = fake.addEvent(kCal, meeting(QStringLiteral("Retro")));
    ASSERT_FALSE(run());
    editHere(local(id), [](KRCalEvent& e) { e.setTitle(QStringLiteral("Retro, moved")); });
    fake.addFault({"PATCH", QStringLiteral("/events/") + id,
                   HttpReply{429, {{"Retry-After", "120"}}, R"({"error": {"code": 429, "message": "Rate Limit Exceeded"}})"}, 1});
    const double before = platform::Clock::now();
    // Whether the throttled run counts as failed isn't checked here; what matters is the time it
    // leaves in the results.
    run(GoogleCalendarRequests::kUploadOnly);
    const QVariant notBefore = op->syncResults().value(kSyncResultRetryNotBefore);
    ASSERT_TRUE(notBefore.isValid()) << "the part's Retry-After reaches the results the scheduler reads";
    // The 120 seconds count from the moment of the answer, a little after "before" was taken,
    // hence the margin of 5.
    EXPECT_NEAR(notBefore.toDouble(), before + 120, 5);

    // The edit was not lost: the next run sends it.
    ASSERT_FALSE(run(GoogleCalendarRequests::kUploadOnly));
    EXPECT_EQ(fake.event(kCal, id)->value(QStringLiteral("summary")).toString(), QStringLiteral("Retro, moved"));
    // A run that wasn't throttled must not carry the old wait on, or the scheduler would keep
    // holding back.
    EXPECT_FALSE(op->syncResults().contains(kSyncResultRetryNotBefore));
}

TEST_F(GoogleCalendarScenarioTest, ASeriesMadeWithoutAZoneKeepsTheZoneItWentWith)
{
    // The first run brings the calendar to this side; the series made below needs it to belong to.
    ASSERT_FALSE(run());
    auto calendar = std::dynamic_pointer_cast<KRCalCalendar>(store->sourceObjectForUID(kCal, QStringLiteral("KRCalCalendar"), account));
    ASSERT_TRUE(calendar);
    // Rounds now down to a whole day, then adds one day and nine hours. A now of 1000000 gives
    // 950400 + 86400 + 32400 = 1069200, so the start lies in the future whatever the time of the
    // run.
    const double start = std::floor(platform::Clock::now() / 86400) * 86400 + 86400 + 9 * 3600;
    auto series = store->insertNewObjectOfType<KRCalEvent>();
    series->setTitle(QStringLiteral("Gym"));
    series->setCalendar(calendar);
    series->setStartDate(start);
    series->setEndDate(start + 3600);
    ASSERT_FALSE(store->saveChanges().isError());
    auto rule = store->insertNewObjectOfType<KRCalRecurrenceRule>();
    rule->setValue(qint64(0), QStringLiteral("type")); // daily
    series->setRecurrenceRule(rule, true);
    ASSERT_FALSE(store->saveChanges().isError());
    // The case rests on this: the series has no zone until the run has to choose one for Google.
    ASSERT_TRUE(series->startDateTimeZone().isEmpty());

    ASSERT_FALSE(run());
    // Has the context drop its held values, so the checks on the series read what the run stored.
    store->managedObjectContext()->refreshAllObjects();
    QString sentZone;
    // Google chose the id, so the event is found by its title.
    for (const QJsonObject& e : fake.liveEvents(kCal))
        if (e.value(QStringLiteral("summary")).toString() == QStringLiteral("Gym"))
            sentZone = e.value(QStringLiteral("start")).toObject().value(QStringLiteral("timeZone")).toString();
    ASSERT_FALSE(sentZone.isEmpty());
    // Here as there: a later change of this machine's zone moves neither copy.
    EXPECT_EQ(series->startDateTimeZone(), sentZone);
    // The end needs the zone too: with the start alone fixed, a zone change here could alter the
    // length of the event.
    EXPECT_EQ(series->endDateTimeZone(), sentZone);
}
