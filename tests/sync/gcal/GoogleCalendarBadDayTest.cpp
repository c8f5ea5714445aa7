// The calendar engine against the stand-in on a bad day, each case in three zones: a page cut off
// part-way through a calendar's events, an insert whose answer was lost, and the service's clock
// ahead of or behind ours when both sides edited an event.
#include "GoogleCalendarFixture.h"
#include "objectstore/ManagedObjectContext.h"

#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "support/LocalTime.h"
#include "support/services/FakeGoogleCalendar.h"
#include "sync/BadDayZones.h"

#include <QJsonDocument>

using kr::test::HttpReply;

namespace {
// Drives full two-way runs of the calendar engine against a fake Google service that cuts off or
// loses answers or keeps a different time. SetUp signs in and gives the fake one calendar; the
// tests then put events on either side, set a fault or a clock skew, and run the engine until both
// sides should agree. Titles are compared as counts, so a doubled event shows up as a 2.
const QString kCalendarID = QStringLiteral("team@example.com");

QJsonObject meetingAt(const QString& summary, int day)
{
    // The day is padded to two digits, so 3 gives 2027-02-03. February 2027 has 28 days, the range
    // a caller must keep to, and Berlin is at +01:00 all that month.
    const QString date = QStringLiteral("2027-02-%1").arg(day, 2, 10, QLatin1Char('0'));
    const auto at = [&](const char* time) {
        return QJsonObject{{QStringLiteral("dateTime"), date + QLatin1Char('T') + QLatin1String(time) + QStringLiteral("+01:00")},
                           {QStringLiteral("timeZone"), QStringLiteral("Europe/Berlin")}};
    };
    return {{QStringLiteral("summary"), summary}, {QStringLiteral("start"), at("10:00:00")}, {QStringLiteral("end"), at("11:00:00")}};
}
} // namespace

class GoogleCalendarBadDayTest : public GoogleCalendarFixture, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override
    {
        // The base comes first, because signIn works on what it has set up.
        GoogleCalendarFixture::SetUp();
        signIn();
        fake.addCalendar(kCalendarID, QStringLiteral("Team"));
    }
    std::optional<SyncError> fullRun()
    {
        auto error = run(GoogleCalendarRequests::kFullTwoWay);
        // Turns the context's objects back to what is stored, so that the checks read what the run
        // wrote and not values held from before.
        store->managedObjectContext()->refreshAllObjects();
        return error;
    }
    std::shared_ptr<KRCalEvent> local(const QString& eventID)
    {
        return std::dynamic_pointer_cast<KRCalEvent>(store->sourceObjectForUID(kCalendarID + QLatin1Char('/') + eventID, QStringLiteral("KRCalEvent"), account));
    }
    QMap<QString, int> localTitles()
    {
        QMap<QString, int> out;
        for (const auto& e : store->fetchObjects<KRCalEvent>())
            ++out[e->title()];
        return out;
    }
    QMap<QString, int> googleTitles() const
    {
        QMap<QString, int> out;
        for (const QJsonObject& e : fake.liveEvents(kCalendarID))
            ++out[e.value(QStringLiteral("summary")).toString()];
        return out;
    }
    void editHere(const std::shared_ptr<KRCalEvent>& item, const QString& title)
    {
        item->setTitle(title);
        ASSERT_FALSE(store->saveChanges().isError());
        auto record = store->syncInfoForItem(item, account);
        ASSERT_TRUE(record);
        // The new title is saved before the record is marked, and the mark gets a save of its own,
        // so the next run finds a local change to send.
        record->markNeedsSync();
        ASSERT_FALSE(store->saveChanges().isError());
    }

    // Built before the fake and destroyed after it, so the zone holds for the fake's whole life.
    badday::ZoneScope zone{GetParam()};
    FakeGoogleCalendar fake{server};
};

TEST_P(GoogleCalendarBadDayTest, APageCutOffFailsTheRunAndTheNextRunHasEveryEventOnce)
{
    // Titles are unique, so each can be counted. The days wrap after 28: i = 27 gives day 28 and i
    // = 28 day 1 again.
    for (int i = 0; i < 120; ++i)
        fake.addEvent(kCalendarID, meetingAt(QStringLiteral("Meeting %1").arg(i), 1 + i % 28));
    for (const auto& c : googleservice::secondPageFaults(QStringLiteral("/events"), R"({"kind":"calendar#events","items":[{"id":"e1","summary":)")) {
        SCOPED_TRACE(c.name);
        // Each fault gets a new account. With the old one kept, the calendar would already have
        // been read and the fault might meet no second page.
        wipe();
        newAccount();
        signIn();
        fake.addFault(c.fault);
        EXPECT_TRUE(fullRun()) << "the run that stopped says so";

        // Events saved before the cut may come again in this run and have to be recognised; a
        // title counted twice means that one was inserted anew.
        ASSERT_FALSE(fullRun());
        const auto titles = localTitles();
        EXPECT_EQ(titles.size(), 120);
        for (auto it = titles.cbegin(); it != titles.cend(); ++it)
            EXPECT_EQ(it.value(), 1) << it.key().toStdString();
        // And the run after that reads only what changed, and changes nothing.
        ASSERT_FALSE(fullRun());
        EXPECT_EQ(localTitles(), titles);
    }
}

TEST_P(GoogleCalendarBadDayTest, AnInsertWhoseAnswerWasLostIsNotInsertedTwice)
{
    // This run brings the calendar down from Google; the new events need it.
    ASSERT_FALSE(fullRun());
    auto calendar = std::dynamic_pointer_cast<KRCalCalendar>(store->sourceObjectForUID(kCalendarID, QStringLiteral("KRCalCalendar"), account));
    ASSERT_TRUE(calendar);
    for (const char* title : {"Lost A", "Lost B"}) {
        auto event = store->insertNewObjectOfType<KRCalEvent>();
        event->setTitle(QString::fromLatin1(title));
        event->setCalendar(calendar);
        event->setStartDate(kr::test::local(2027, 3, 1, 9));
        event->setEndDate(kr::test::local(2027, 3, 1, 10));
    }
    ASSERT_FALSE(store->saveChanges().isError());
    fake.addFault({"POST", QStringLiteral("/batch/calendar/v3"), HttpReply{}, 1, 0, true});
    // The outcome is left open here. It is the two runs after it that must end without error and
    // leave one copy on each side.
    fullRun();
    platform::Clock::advance(5);
    ASSERT_FALSE(fullRun());
    platform::Clock::advance(5);
    ASSERT_FALSE(fullRun());

    const QMap<QString, int> once{{QStringLiteral("Lost A"), 1}, {QStringLiteral("Lost B"), 1}};
    EXPECT_EQ(googleTitles(), once);
    EXPECT_EQ(localTitles(), once);
}

TEST_P(GoogleCalendarBadDayTest, TheLaterEditWinsWhicheverClockIsAhead)
{
    // The edits lie 30 seconds apart, so comparing raw stamps would fail. At +600 the web edit
    // made at second 30 is stamped 630 and would beat the local one at 60. At -600 the later web
    // edit made at 120 is stamped -480 and would lose to the local one at 90.
    for (const double skew : {-600.0, 600.0}) {
        SCOPED_TRACE(skew);
        fake.skewSeconds = skew; // -600: this machine's clock is ten minutes ahead of the service's
        const QString id = fake.addEvent(kCalendarID, meetingAt(QStringLiteral("Plan"), 3));
        ASSERT_FALSE(fullRun());
        ASSERT_TRUE(local(id));

        // The web edit first, the local one half a minute later: the local one wins, both sides.
        platform::Clock::advance(30);
        fake.editEvent(kCalendarID, id, [](QJsonObject& e) { e.insert(QStringLiteral("summary"), QStringLiteral("Plan, web")); });
        platform::Clock::advance(30);
        editHere(local(id), QStringLiteral("Plan, here"));
        ASSERT_FALSE(fullRun());
        EXPECT_EQ(local(id)->title(), QStringLiteral("Plan, here"));
        EXPECT_EQ(fake.event(kCalendarID, id)->value(QStringLiteral("summary")).toString(), QStringLiteral("Plan, here"));

        // The local edit first, the web one later: the web one wins, both sides.
        platform::Clock::advance(30);
        editHere(local(id), QStringLiteral("Plan, here again"));
        platform::Clock::advance(30);
        fake.editEvent(kCalendarID, id, [](QJsonObject& e) { e.insert(QStringLiteral("summary"), QStringLiteral("Plan, web again")); });
        ASSERT_FALSE(fullRun());
        EXPECT_EQ(local(id)->title(), QStringLiteral("Plan, web again"));
        EXPECT_EQ(fake.event(kCalendarID, id)->value(QStringLiteral("summary")).toString(), QStringLiteral("Plan, web again"));
    }
}

// Hands the zones to the fixture as its parameter, which the zone member reads before a test
// begins.
KR_BAD_DAY_ZONES(GoogleCalendarBadDayTest);
