// Writes back to the data server lose nothing: events another program made are renamed or moved
// through the bridge and then read back through libecal alone (its own expansion of the series
// and the components it stores), never through the bridge that wrote them.
#include "BridgeFixture.h"

#include "common/date/DateFunctions.h"
#include "model/KRCalEvent.h"
#include "systemcalendar/SystemEvents.h"

#include <QRegularExpression>
#include <QSet>
#include <QTimeZone>

#include <ostream>

namespace kr::test {
// An occurrence in a failure message: its start in UTC and its summary.
void PrintTo(const ServerInstance& i, std::ostream* os)
{
    *os << qPrintable(QDateTime::fromSecsSinceEpoch(i.start, QTimeZone::utc()).toString(Qt::ISODate)) << " " << qPrintable(i.summary);
}
} // namespace kr::test

namespace {

using kr::test::ServerInstance;

qint64 seconds(const char* iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toSecsSinceEpoch(); }

// The zone data's VTIMEZONE of a zone under its own name, as another program would send it.
QString vtimezone(const char* location)
{
    ICalComponent* builtin = i_cal_timezone_get_component(i_cal_timezone_get_builtin_timezone(location));
    ICalComponent* named = i_cal_component_clone(builtin);
    ICalProperty* tzid = i_cal_component_get_first_property(named, I_CAL_TZID_PROPERTY);
    i_cal_property_set_tzid(tzid, location);
    gchar* text = i_cal_component_as_ical_string(named);
    const QString out = QString::fromUtf8(text);
    g_free(text);
    g_object_unref(tzid);
    g_object_unref(named);
    g_object_unref(builtin);
    return out;
}

QString alarm(const char* uid, const char* description)
{
    return QStringLiteral("BEGIN:VALARM\r\nX-EVOLUTION-ALARM-UID:%1\r\nACTION:DISPLAY\r\nDESCRIPTION:%2\r\n"
                          "TRIGGER;RELATED=START:-PT15M\r\nEND:VALARM\r\n")
        .arg(QLatin1String(uid), QLatin1String(description));
}

// A Berlin event, a floating one, an all-day one and a weekly New York series across the change
// to summer time (14 March 2027) with one moved and one cancelled occurrence. Every component
// carries a property of another program.
QString fixture()
{
    const QString other = QStringLiteral("X-OTHER-PROGRAM:kept\r\n");
    return QStringLiteral("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nMETHOD:PUBLISH\r\n") + vtimezone("Europe/Berlin") + vtimezone("America/New_York") +
           QStringLiteral("BEGIN:VEVENT\r\nUID:berlin\r\nDTSTART;TZID=Europe/Berlin:20261218T153000\r\n"
                          "DTEND;TZID=Europe/Berlin:20261218T163000\r\nSUMMARY:Berlin call\r\n") +
           other + alarm("alarm-berlin", "Berlin call soon") +
           QStringLiteral("END:VEVENT\r\nBEGIN:VEVENT\r\nUID:floating\r\nDTSTART:20261218T090000\r\nDTEND:20261218T100000\r\n"
                          "SUMMARY:Breakfast\r\n") +
           other +
           QStringLiteral("END:VEVENT\r\nBEGIN:VEVENT\r\nUID:allday\r\nDTSTART;VALUE=DATE:20261219\r\nDTEND;VALUE=DATE:20261220\r\n"
                          "SUMMARY:Holiday\r\n") +
           other +
           QStringLiteral("END:VEVENT\r\nBEGIN:VEVENT\r\nUID:series\r\nDTSTART;TZID=America/New_York:20261223T100000\r\n"
                          "DTEND;TZID=America/New_York:20261223T110000\r\nRRULE:FREQ=WEEKLY;COUNT=16\r\n"
                          "EXDATE;TZID=America/New_York:20270113T100000\r\nSUMMARY:Planning\r\n") +
           other + alarm("alarm-series", "Planning soon") +
           QStringLiteral("END:VEVENT\r\nBEGIN:VEVENT\r\nUID:series\r\nRECURRENCE-ID;TZID=America/New_York:20270106T100000\r\n"
                          "DTSTART;TZID=America/New_York:20270106T140000\r\nDTEND;TZID=America/New_York:20270106T150000\r\n"
                          "SUMMARY:Planning moved\r\n") +
           other + alarm("alarm-series", "Planning soon") + QStringLiteral("END:VEVENT\r\nEND:VCALENDAR\r\n");
}

const char* const kUids[] = {"berlin", "floating", "allday", "series"};
const qint64 kFrom = seconds("2026-12-01T00:00:00Z"), kTo = seconds("2027-05-01T00:00:00Z");

// The expansion without UIDs: a split series may carry on under a new one.
std::vector<ServerInstance> expansion(const QString& calendar)
{
    std::vector<ServerInstance> out = kr::test::serverInstances(calendar, kFrom, kTo);
    for (ServerInstance& i : out)
        i.uid.clear();
    return out;
}

// The VALARM blocks of the components, each as its sorted lines.
QSet<QString> alarmBlocks(const QStringList& components)
{
    QSet<QString> out;
    static const QRegularExpression block(QStringLiteral("BEGIN:VALARM\\r?\\n(.*?)END:VALARM"), QRegularExpression::DotMatchesEverythingOption);
    for (const QString& c : components)
        for (auto it = block.globalMatch(c); it.hasNext();) {
            QStringList lines = it.next().captured(1).split(QRegularExpression(QStringLiteral("\\r?\\n")), Qt::SkipEmptyParts);
            lines.sort();
            out.insert(lines.join(QLatin1Char('|')));
        }
    return out;
}

// Times written in UTC where the event had a zone, a floating time or a date.
const QRegularExpression kUtcTime(QStringLiteral("^(DTSTART|DTEND|RECURRENCE-ID|EXDATE)[;:][^\\r\\n]*\\d{8}T\\d{6}Z\\r?$"),
                                  QRegularExpression::MultilineOption);

} // namespace

class WriteBack : public SystemEventFixture {
protected:
    // The fixture as another program leaves it, whatever an earlier case did.
    void reseed(const QString& calendar)
    {
        for (const char* uid : kUids)
            (void)kr::test::removeEvent(calendar, QString::fromLatin1(uid));
        for (const auto& ev : kr::test::serverEvents(calendar)) // what a split left under new UIDs
            (void)kr::test::removeEvent(calendar, ev.uid);
        ASSERT_EQ(kr::test::publishEvents(calendar, fixture()), QString());
    }

    // The bridge's object for one occurrence (the only one for a single event).
    std::shared_ptr<KRCalEventEK> occurrence(const QString& calendar, const QString& title, const char* start)
    {
        waitIdle(); // a rebuild of the rows in flight would wait for this thread
        std::optional<objectstore::ObjectList> calendars;
        if (auto r = row(calendar))
            calendars = objectstore::ObjectList{r};
        const auto events = controller->eventsWithStartDate(platform::fromUnixSeconds(double(kFrom)), platform::fromUnixSeconds(double(kTo)),
                                                            calendars, temp.get());
        return withTitle(events, title, start ? at(start) : platform::noDateTime);
    }
};

TEST_F(WriteBack, ARenameAtEverySpanChangesOnlyTheTitlesItReaches)
{
    struct Case {
        const char* name;
        const char* title;
        const char* start; // the renamed occurrence; none for a single event
        bool series;
    };
    const Case cases[] = {
        {"timed in a zone", "Berlin call", nullptr, false},
        {"floating", "Breakfast", nullptr, false},
        {"all-day", "Holiday", nullptr, false},
        {"a plain occurrence of a series", "Planning", "2026-12-30T15:00:00Z", true},
        {"the moved occurrence", "Planning moved", "2027-01-06T19:00:00Z", true},
        {"an occurrence in summer time", "Planning", "2027-03-17T14:00:00Z", true},
    };
    const QString calendar = addCalendar(QStringLiteral("Round trip"));
    updateRows();
    const QString renamed = QStringLiteral("Renamed");
    for (const Case& c : cases) {
        for (int span : {0, 1, 2}) {
            SCOPED_TRACE(QStringLiteral("%1, span %2").arg(QLatin1String(c.name)).arg(span).toStdString());
            reseed(calendar);
            const std::vector<ServerInstance> before = expansion(calendar);
            const QStringList storedBefore = kr::test::serverComponents(calendar);
            ASSERT_EQ(before.size(), 18u) << "three single events and fifteen occurrences";

            auto event = occurrence(calendar, QLatin1String(c.title), c.start);
            ASSERT_NE(event, nullptr);
            event->setTitle(renamed);
            objectstore::Error error;
            ASSERT_TRUE(controller->updateEvent(*event, span, &error)) << qPrintable(error.description());
            ASSERT_FALSE(controller->commitBatch().isError());

            // The series' own expansion: the same occurrences at the same moments, renamed where
            // the span reaches and the occurrence still had the series' title.
            qint64 chosen = 0;
            for (const ServerInstance& i : before)
                if (i.summary == QLatin1String(c.title) && (!c.start || i.start == seconds(c.start)))
                    chosen = i.start;
            std::vector<ServerInstance> expected = before;
            for (ServerInstance& i : expected) {
                const bool reached = c.series && i.summary == QLatin1String("Planning") && (span == 2 || (span == 1 && i.start >= chosen));
                if ((i.start == chosen && i.summary == QLatin1String(c.title)) || reached)
                    i.summary = renamed;
            }
            std::sort(expected.begin(), expected.end(), [](const ServerInstance& a, const ServerInstance& b) {
                return a.start != b.start ? a.start < b.start : a.summary < b.summary;
            });
            const QStringList stored = kr::test::serverComponents(calendar);
            EXPECT_EQ(expansion(calendar), expected) << qPrintable(stored.join(QString()));

            // What the bridge doesn't model comes back as it was.
            for (const QString& component : stored)
                EXPECT_TRUE(component.contains(QLatin1String("X-OTHER-PROGRAM:kept"))) << qPrintable(component);
            EXPECT_FALSE(kUtcTime.match(stored.join(QString())).hasMatch()) << qPrintable(stored.join(QString()));
            EXPECT_TRUE(alarmBlocks(stored).subtract(alarmBlocks(storedBefore)).isEmpty()) << qPrintable(stored.join(QString()));
            EXPECT_FALSE(alarmBlocks(stored).isEmpty());
        }
    }
}

TEST_F(WriteBack, TimesAreWrittenInTheEventsOwnZoneAndAMovedSeriesKeepsItsExceptions)
{
    const QString calendar = addCalendar(QStringLiteral("Zones"));
    updateRows();

    // A new event takes the display zone: its TZID and the zone's VTIMEZONE reach the calendar.
    KRDefaultKeys::sharedGroupDefaults().setObject(QStringLiteral("Europe/Berlin"), KRDefaultKeys::KRTimeZoneSupport);
    resetDefaultTimeZone();
    auto created = temp->insertNewObjectOfType<KRCalEventEK>();
    created->setCalendar(std::dynamic_pointer_cast<KRCalCalendar>(temp->objectWithID(row(calendar)->objectID())));
    created->setTitle(QStringLiteral("Made here"));
    created->setStartTime(at("2027-03-25T09:00:00Z"));
    created->setEndTime(at("2027-03-25T10:00:00Z"));
    EXPECT_FALSE(controller->insertObjectsIntoEKStore({created}).isError());
    EXPECT_FALSE(controller->commitBatch().isError());
    KRDefaultKeys::sharedGroupDefaults().removeObjectForKey(KRDefaultKeys::KRTimeZoneSupport);
    resetDefaultTimeZone();
    const QString made = kr::test::serverComponents(calendar).join(QString());
    EXPECT_TRUE(made.contains(QLatin1String("DTSTART;TZID=Europe/Berlin:20270325T100000"))) << qPrintable(made);
    EXPECT_TRUE(made.contains(QLatin1String("DTEND;TZID=Europe/Berlin:20270325T110000"))) << qPrintable(made);
    EXPECT_TRUE(kr::test::serverTimezone(calendar, QStringLiteral("Europe/Berlin")).contains(QLatin1String("BEGIN:VTIMEZONE")));
    (void)kr::test::removeEvent(calendar, created->externalIdentifier());

    // Moving an occurrence an hour later: the occurrences the span reaches move an hour of wall
    // time in winter and in summer alike; the moved one keeps its own time, the cancelled one
    // stays cancelled, and every time stays in its zone.
    struct Case {
        const char* title;
        const char* start;
        int span;
    };
    const Case cases[] = {
        {"Berlin call", nullptr, 2},
        {"Planning", "2026-12-30T15:00:00Z", 0},
        {"Planning", "2026-12-30T15:00:00Z", 1},
        {"Planning", "2027-03-17T14:00:00Z", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2, span %3").arg(QLatin1String(c.title), QLatin1String(c.start ? c.start : "")).arg(c.span).toStdString());
        reseed(calendar);
        const std::vector<ServerInstance> before = expansion(calendar);
        auto event = occurrence(calendar, QLatin1String(c.title), c.start);
        ASSERT_NE(event, nullptr);
        const qint64 chosen = qint64(platform::toUnixSeconds(event->startTime()));
        event->setStartTime(event->startTime() + 3600);
        event->setEndTime(event->endTime() + 3600);
        objectstore::Error error;
        ASSERT_TRUE(controller->updateEvent(*event, c.span, &error)) << qPrintable(error.description());
        ASSERT_FALSE(controller->commitBatch().isError());

        std::vector<ServerInstance> expected = before;
        for (ServerInstance& i : expected) {
            const bool series = c.start && i.summary == QLatin1String("Planning");
            if ((i.summary == QLatin1String(c.title) && i.start == chosen) || (series && (c.span == 2 || (c.span == 1 && i.start >= chosen)))) {
                i.start += 3600;
                i.end += 3600;
            }
        }
        std::sort(expected.begin(), expected.end(), [](const ServerInstance& a, const ServerInstance& b) {
            return a.start != b.start ? a.start < b.start : a.summary < b.summary;
        });
        EXPECT_EQ(expansion(calendar), expected);
        const QString stored = kr::test::serverComponents(calendar).join(QString());
        EXPECT_FALSE(kUtcTime.match(stored).hasMatch()) << qPrintable(stored);
    }
}

TEST_F(WriteBack, DeletingOccurrencesOfAZonedSeriesRemovesWhatTheSpanReaches)
{
    const QString calendar = addCalendar(QStringLiteral("Deletions"));
    updateRows();
    for (const char* title : {"Planning", "Planning moved"}) {
        for (int span : {0, 1, 2}) {
            SCOPED_TRACE(QStringLiteral("%1, span %2").arg(QLatin1String(title)).arg(span).toStdString());
            reseed(calendar);
            const std::vector<ServerInstance> before = expansion(calendar);
            auto event = occurrence(calendar, QLatin1String(title), QLatin1String(title) == QLatin1String("Planning") ? "2026-12-30T15:00:00Z" : "2027-01-06T19:00:00Z");
            ASSERT_NE(event, nullptr);
            const qint64 chosen = qint64(platform::toUnixSeconds(event->startTime()));
            controller->deleteEvent(*event, span);
            ASSERT_FALSE(controller->commitBatch().isError());

            std::vector<ServerInstance> expected;
            for (const ServerInstance& i : before) {
                const bool series = i.summary.startsWith(QLatin1String("Planning"));
                const bool gone = i.start == chosen || (series && (span == 2 || (span == 1 && i.start > chosen)));
                if (!gone)
                    expected.push_back(i);
            }
            const QString stored = kr::test::serverComponents(calendar).join(QString());
            EXPECT_EQ(expansion(calendar), expected) << qPrintable(stored);
        }
    }
}
