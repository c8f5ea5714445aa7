// A page of Google events applied with the page's rows and through the objects alone, into two
// copies of one store, leaves every row of every table the same.
#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRModel.h"
#include "model/KRSyncAccount.h"
#include "objectstore/ManagedObjectContext.h"
#include "objectstore/PersistentStoreCoordinator.h"
#include "platform/time/Clock.h"
#include "store/KRCalCalendarStoreImpl.h"
#include "support/SeededStoreFile.h"
#include "support/StoreFileRows.h"
#include "support/TestClock.h"
#include "sync/gcal/GoogleCalendarRequests.h"
#include "sync/gcal/SyncOperationGoogleCalendar.h"

#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

constexpr double kBase = 1767268800.0 - 978307200.0; // 2026-01-01 12:00 GMT as a time value
const QString kCalendarID = QStringLiteral("rows@group.calendar.google.com");
const QString kUpdated = QStringLiteral("2026-01-02T12:00:00.000Z"); // a day after kBase

class GoogleEventPageRowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::Clock::set(kBase + 3 * 86400.0);
        SyncOperationGoogleCalendar::registerEngine();
        master = dir.filePath(QStringLiteral("master.corvanedata"));
        kr::test::writeSeededStoreFile(master, [this](KRCalCalendarStore& store) { seed(store); });
    }
    void TearDown() override { kr::test::startTestClock(); }

    // Stored events "s1".."s8" of one calendar, each with this account's record; s2 holds an
    // alarm and notes, s4 an edit here not yet sent, s3 an edit here later than Google's copy.
    void seed(KRCalCalendarStore& store)
    {
        auto account = store.insertNewObjectOfType<KRSyncAccountGoogleCalendar>();
        account->setUsername(QStringLiteral("rows@example.com"));
        auto calendar = store.insertNewObjectOfType<KRCalCalendar>();
        calendar->setTitle(QStringLiteral("Rows"));
        calendar->setIcon(QStringLiteral("📅")); // a new event's icon string starts with it
        account->addObject(calendar, QStringLiteral("calendarsToSync"));
        account->addSyncInfoForObject(calendar, KRNeedsSyncClear)->setUid(kCalendarID);
        ASSERT_FALSE(store.saveChanges().isError());
        store.setSyncAccountsToIgnore({account});
        for (int i = 1; i <= 8; ++i) {
            auto event = store.insertNewObjectOfType<KRCalEvent>();
            event->setTitle(QStringLiteral("Stored %1").arg(i));
            event->setStartTime(kBase + i * 3600.0);
            event->setEndTime(kBase + i * 3600.0 + 1800.0);
            event->setCalendar(calendar);
            if (i == 2)
                event->setNotes(QStringLiteral("old notes"));
            auto record = account->addSyncInfoForObject(event, i == 4 ? KRNeedsSyncSet : KRNeedsSyncClear);
            record->setUid(GoogleCalendarRequests::eventUIDForCalendarID(kCalendarID, QStringLiteral("s%1").arg(i)));
            record->setSyncToken(QStringLiteral("\"e1\""));
            record->setLastModified(i == 3 ? kBase + 2 * 86400.0 : kBase);
            if (i == 5)
                record->setXProperty(QStringLiteral("kept"), QStringLiteral("other"));
        }
        ASSERT_FALSE(store.saveChanges().isError());
        accountID = account->objectID();
        calendarID = calendar->objectID();
    }

    static QJsonObject timeMember(const QString& when, const QString& zone = {})
    {
        QJsonObject m{{QStringLiteral("dateTime"), when}};
        if (!zone.isEmpty())
            m.insert(QStringLiteral("timeZone"), zone);
        return m;
    }
    static QJsonObject event(const QString& id, QJsonObject values, const QString& etag = QStringLiteral("\"e2\""))
    {
        values.insert(QStringLiteral("id"), id);
        values.insert(QStringLiteral("etag"), etag);
        values.insert(QStringLiteral("updated"), kUpdated);
        if (!values.contains(QStringLiteral("status")))
            values.insert(QStringLiteral("status"), QStringLiteral("confirmed"));
        if (!values.contains(QStringLiteral("start"))) {
            values.insert(QStringLiteral("start"), timeMember(QStringLiteral("2026-02-01T09:00:00+01:00"), QStringLiteral("Europe/Berlin")));
            values.insert(QStringLiteral("end"), timeMember(QStringLiteral("2026-02-01T10:00:00+01:00"), QStringLiteral("Europe/Berlin")));
        }
        return values;
    }

    // The page applied and saved on a fresh copy of the master (`sql` run on the copy first); the
    // copy's rows after it, and how many events waited for the save as rows.
    QStringList apply(const QJsonArray& page, bool rows, const QString& name, size_t* taken, const char* sql = nullptr)
    {
        const QString path = dir.filePath(name);
        QFile::remove(path);
        EXPECT_TRUE(QFile::copy(master, path));
        if (sql) {
            sqlite3* db = nullptr;
            EXPECT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
            EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(db);
        }
        auto psc = objectstore::PersistentStoreCoordinator::create(KRModel::model());
        calstore::attachStoreFile(psc, path);
        {
            KRCalCalendarStore store(std::make_shared<objectstore::ManagedObjectContext>(psc));
            auto account = std::dynamic_pointer_cast<KRSyncAccount>(store.objectWithID(accountID));
            auto op = std::dynamic_pointer_cast<SyncOperationGoogleCalendar>(
                SyncOperation::createSyncOperationWithAccount(account, kSyncTypeFullTwoWay, {}));
            op->initializeStoreForSync(&store);
            // The store ignores the account, as the engine's store does.
            EXPECT_NE(op->syncAccountWithStore(&store), nullptr);
            op->eventPageRows().setEnabled(rows);
            auto calendar = std::dynamic_pointer_cast<KRCalCalendar>(store.objectWithID(calendarID));
            const QJsonObject entry{{QStringLiteral("id"), kCalendarID}, {QStringLiteral("accessRole"), QStringLiteral("owner")},
                                    {QStringLiteral("timeZone"), QStringLiteral("Europe/Berlin")},
                                    {QStringLiteral("defaultReminders"),
                                     QJsonArray{QJsonObject{{QStringLiteral("method"), QStringLiteral("popup")}, {QStringLiteral("minutes"), 30}},
                                                QJsonObject{{QStringLiteral("method"), QStringLiteral("email")}, {QStringLiteral("minutes"), 1440}}}}};
            op->applyEventsPage(page, entry, calendar, &store);
            *taken = op->eventPageRows().pendingCount() + op->eventPageRows().takenNewCount();
            EXPECT_EQ(op->saveEventsPage(&store, false).isError(), sql != nullptr);
            EXPECT_FALSE(op->eventPageRows().hasPending());
            EXPECT_FALSE(store.managedObjectContext()->hasChanges());
            op->initializeStoreForSync(nullptr);
        }
        psc->removePersistentStore();
        return testsupport::storeFileRows(path).filter(QRegularExpression(QStringLiteral("^(?!Z_METADATA\\|)")));
    }

    QTemporaryDir dir;
    QString master;
    objectstore::ObjectID accountID, calendarID;
};

TEST_F(GoogleEventPageRowsTest, RowsMatchTheObjectSave)
{
    const QString summary = QStringLiteral("summary");
    const QJsonObject popup{{QStringLiteral("useDefault"), false},
                            {QStringLiteral("overrides"), QJsonArray{QJsonObject{{QStringLiteral("method"), QStringLiteral("popup")},
                                                                                 {QStringLiteral("minutes"), 15}}}}};
    const QJsonArray page{
        // Rows: a plain change (notes, place, reminder, zone), one replacing notes and keeping
        // another key of its record's properties, an all-day day, a series with its instance after it.
        event(QStringLiteral("s1"), {{summary, QStringLiteral("Changed")}, {QStringLiteral("description"), QStringLiteral("line one\nline two")},
                                     {QStringLiteral("location"), QStringLiteral("Room 4")}, {QStringLiteral("reminders"), popup}}),
        event(QStringLiteral("s2"), {{summary, QStringLiteral("Notes replaced")}, {QStringLiteral("description"), QStringLiteral("new notes")}}),
        event(QStringLiteral("s5"), {{summary, QStringLiteral("All day")},
                                     {QStringLiteral("start"), QJsonObject{{QStringLiteral("date"), QStringLiteral("2026-02-03")}}},
                                     {QStringLiteral("end"), QJsonObject{{QStringLiteral("date"), QStringLiteral("2026-02-04")}}}}),
        event(QStringLiteral("s7"), {{summary, QStringLiteral("Series")}, {QStringLiteral("recurrence"), QJsonArray{QStringLiteral("RRULE:FREQ=DAILY;COUNT=5")}}}),
        event(QStringLiteral("s7_20260203T080000Z"),
              {{summary, QStringLiteral("One moved")}, {QStringLiteral("recurringEventId"), QStringLiteral("s7")},
               {QStringLiteral("originalStartTime"), timeMember(QStringLiteral("2026-02-03T09:00:00+01:00"), QStringLiteral("Europe/Berlin"))},
               {QStringLiteral("start"), timeMember(QStringLiteral("2026-02-03T11:00:00+01:00"), QStringLiteral("Europe/Berlin"))},
               {QStringLiteral("end"), timeMember(QStringLiteral("2026-02-03T12:00:00+01:00"), QStringLiteral("Europe/Berlin"))}}),
        // Objects: the later local edit (skipped), the unsent edit (merged), a cancellation, the
        // same etag again; s6 twice on the page (its record given back). New events of shapes the
        // rows leave alone: an all-day start with a timed end, private properties, an icon line, a series with
        // an instance, an event named twice and one an instance names as its series.
        event(QStringLiteral("s3"), {{summary, QStringLiteral("Older than the edit here")}}),
        event(QStringLiteral("s4"), {{summary, QStringLiteral("Merged")}}),
        event(QStringLiteral("s8"), {{QStringLiteral("status"), QStringLiteral("cancelled")}}),
        event(QStringLiteral("s6"), {{summary, QStringLiteral("First copy")}}),
        event(QStringLiteral("o1"), {{summary, QStringLiteral("New, all day to a time")},
                                     {QStringLiteral("start"), QJsonObject{{QStringLiteral("date"), QStringLiteral("2026-02-06")}}},
                                     {QStringLiteral("end"), timeMember(QStringLiteral("2026-02-06T10:00:00Z"))}}),
        event(QStringLiteral("o3"), {{summary, QStringLiteral("New with properties")},
                                     {QStringLiteral("extendedProperties"),
                                      QJsonObject{{QStringLiteral("private"), QJsonObject{{QStringLiteral("url"), QStringLiteral("https://example.com")}}}}}}),
        event(QStringLiteral("o4"), {{summary, QStringLiteral("New with icon")}, {QStringLiteral("description"), QStringLiteral("icon: 🎉\nparty")}}),
        event(QStringLiteral("o5"), {{summary, QStringLiteral("New series")}, {QStringLiteral("recurrence"), QJsonArray{QStringLiteral("RRULE:FREQ=WEEKLY;COUNT=3")}}}),
        event(QStringLiteral("o6"), {{summary, QStringLiteral("New twice")}}),
        event(QStringLiteral("o7"), {{summary, QStringLiteral("New, an instance names it")}}),
        event(QStringLiteral("o7_20260201T080000Z"),
              {{summary, QStringLiteral("Its instance")}, {QStringLiteral("recurringEventId"), QStringLiteral("o7")},
               {QStringLiteral("originalStartTime"), timeMember(QStringLiteral("2026-02-01T09:00:00+01:00"), QStringLiteral("Europe/Berlin"))}}),
        event(QStringLiteral("o6"), {{summary, QStringLiteral("New twice, second")}}, QStringLiteral("\"e3\"")),
        event(QStringLiteral("s6"), {{summary, QStringLiteral("Second copy")}}, QStringLiteral("\"e3\"")),
        // New events as rows, last (their rows take keys after the save's objects): a reminder;
        // notes, a place, an e-mail reminder and codes; no title, no zone and an end before the
        // start with the calendar's reminders; a reminder firing beyond the horizon; HTML notes; two
        // days all day with a reminder; an organizer and attendees.
        event(QStringLiteral("n1"), {{summary, QStringLiteral("New")}, {QStringLiteral("reminders"), popup}}),
        event(QStringLiteral("n2"), {{summary, QStringLiteral("New with all")}, {QStringLiteral("description"), QStringLiteral("first\nsecond")},
                                     {QStringLiteral("location"), QStringLiteral("Hall 2")}, {QStringLiteral("visibility"), QStringLiteral("private")},
                                     {QStringLiteral("transparency"), QStringLiteral("transparent")}, {QStringLiteral("sequence"), 3},
                                     {QStringLiteral("iCalUID"), QStringLiteral("n2@google.com")},
                                     {QStringLiteral("reminders"),
                                      QJsonObject{{QStringLiteral("useDefault"), false},
                                                  {QStringLiteral("overrides"),
                                                   QJsonArray{QJsonObject{{QStringLiteral("method"), QStringLiteral("email")}, {QStringLiteral("minutes"), 60}},
                                                              QJsonObject{{QStringLiteral("method"), QStringLiteral("popup")}, {QStringLiteral("minutes"), 5}}}}}}}),
        event(QStringLiteral("n3"), {{QStringLiteral("status"), QStringLiteral("tentative")},
                                     {QStringLiteral("start"), timeMember(QStringLiteral("2026-02-05T10:00:00Z"))},
                                     {QStringLiteral("end"), timeMember(QStringLiteral("2026-02-05T09:00:00Z"))},
                                     {QStringLiteral("reminders"), QJsonObject{{QStringLiteral("useDefault"), true}}}}),
        event(QStringLiteral("n4"), {{summary, QStringLiteral("Far ahead")}, {QStringLiteral("reminders"), popup},
                                     {QStringLiteral("start"), timeMember(QStringLiteral("2026-06-01T09:00:00+02:00"), QStringLiteral("Europe/Berlin"))},
                                     {QStringLiteral("end"), timeMember(QStringLiteral("2026-06-01T10:00:00+02:00"), QStringLiteral("Europe/Berlin"))}}),
        event(QStringLiteral("n5"), {{summary, QStringLiteral("HTML notes")}, {QStringLiteral("description"), QStringLiteral("<b>bold</b> text")}}),
        event(QStringLiteral("n6"), {{summary, QStringLiteral("New all day")}, {QStringLiteral("reminders"), popup},
                                     {QStringLiteral("start"), QJsonObject{{QStringLiteral("date"), QStringLiteral("2026-02-06")}}},
                                     {QStringLiteral("end"), QJsonObject{{QStringLiteral("date"), QStringLiteral("2026-02-08")}}}}),
        event(QStringLiteral("n7"), {{summary, QStringLiteral("New meeting")},
                                     {QStringLiteral("organizer"), QJsonObject{{QStringLiteral("email"), QStringLiteral("boss@example.com")},
                                                                               {QStringLiteral("displayName"), QStringLiteral("The Boss")}}},
                                     {QStringLiteral("attendees"),
                                      QJsonArray{QJsonObject{{QStringLiteral("email"), QStringLiteral("mailto:me@example.com")},
                                                             {QStringLiteral("responseStatus"), QStringLiteral("accepted")}},
                                                 QJsonObject{{QStringLiteral("email"), QStringLiteral("guest@example.com")},
                                                             {QStringLiteral("displayName"), QStringLiteral("Guest")},
                                                             {QStringLiteral("optional"), true},
                                                             {QStringLiteral("responseStatus"), QStringLiteral("tentative")}}}}}),
    };
    size_t viaObjectsTaken = 0, viaRowsTaken = 0;
    const QStringList viaObjects = apply(page, false, QStringLiteral("objects.corvanedata"), &viaObjectsTaken);
    const QStringList viaRows = apply(page, true, QStringLiteral("rows.corvanedata"), &viaRowsTaken);
    EXPECT_EQ(viaObjectsTaken, 0u);
    EXPECT_EQ(viaRowsTaken, 11u); // s1, s2, s5, s7; n1-n7
    ASSERT_FALSE(viaObjects.isEmpty());
    EXPECT_EQ(viaRows.join('\n').toStdString(), viaObjects.join('\n').toStdString());
}

// A page whose save fails leaves nothing of it: no record takes the page's etag while its event
// keeps the old values (the store rolls the objects back with the rows), so the page comes again.
TEST_F(GoogleEventPageRowsTest, AFailedSaveLeavesNothingOfThePage)
{
    const QJsonArray page{
        event(QStringLiteral("s1"), {{QStringLiteral("summary"), QStringLiteral("Changed")}}),
        event(QStringLiteral("s6"), {{QStringLiteral("summary"), QStringLiteral("Changed too")}}),
        event(QStringLiteral("n1"), {{QStringLiteral("summary"), QStringLiteral("New")}}),
    };
    // The file refuses the new event's record, whichever path writes it.
    const char* refuse = "CREATE TRIGGER refuse_n1 BEFORE INSERT ON ZKRABSTRACTSYNCINFO WHEN NEW.ZUID LIKE '%/n1' "
                         "BEGIN SELECT RAISE(ABORT, 'refused'); END;";
    size_t unused = 0;
    const QStringList before = apply({}, false, QStringLiteral("before.corvanedata"), &unused);
    for (const bool rows : {false, true}) {
        const QStringList after = apply(page, rows, QStringLiteral("failed.corvanedata"), &unused, refuse);
        EXPECT_EQ(after.join('\n').toStdString(), before.join('\n').toStdString()) << (rows ? "rows" : "objects");
    }
}

} // namespace
