// The calendar file a dragged event offers: written on request into our private folder, under a
// safe and unique name, and read back by libical.
#include "objectstore/ManagedObjectContext.h"
#include "viewobjects/pasteboard/VQItemPasteboard.h"
#include "viewobjects/pasteboard/VQPromisedFile.h"

#include "icalendar/ICalendar.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalAlarm.h"
#include "model/KRCalAttendee.h"
#include "model/KRCalEvent.h"
#include "model/KRCalRecurrenceRule.h"
#include "model/KRTag.h"
#include "platform/time/Clock.h"
#include "store/KRCalCalendarStore.h"
#include "viewobjects/VQCalendarItem.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUrl>

#include <gtest/gtest.h>

#include <libical/ical.h>

TEST(PromisedFile, TitlesBecomeOneSafeComponent)
{
    // Separators and control characters are dropped and leading dots are stripped, so
    // "../../etc/passwd" loses its slashes, then its dots, and ends as "etcpasswd". A title with
    // nothing left, blank or dots only, becomes "Event".
    const struct {
        const char* title;
        const char* name;
    } rows[] = {
        {"Lunch", "Lunch"},       {"../../etc/passwd", "etcpasswd"}, {"a/b\\c", "abc"}, {".hidden", "hidden"},
        {"Tab\there\x01", "Tabhere"}, {"  ", "Event"},              {"..", "Event"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(vqpasteboard::safeFileName(QString::fromUtf8(row.title)).toStdString(), row.name) << row.title;
    // Long titles are cut, never inside a surrogate pair.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    // The emoji takes two UTF-16 units, so the title has 99 + 2 = 101. A cut after 100 would keep
    // half of the pair; the whole emoji goes instead and 99 units remain.
    const QString cut = vqpasteboard::safeFileName(QString(99, u'x') + emoji);
    EXPECT_EQ(cut, QString(99, u'x'));
}

TEST(PromisedFile, AnEventOffersItsFileWrittenOnRequestTasksOfferNone)
{
    KRCalCalendarStore* store = KRCalCalendarStore::defaultCalendarStore();
    ASSERT_NE(store, nullptr);
    auto calendar = store->insertNewObjectOfType<KRCalCalendar>();
    calendar->setTitle(QStringLiteral("Work"));
    auto event = store->insertNewObjectOfType<KRCalEvent>();
    event->setCalendar(calendar);
    // The title looks like a path, so the test can follow it both into the file name, where it is
    // cleaned, and into the document, where it is not.
    event->setTitle(QStringLiteral("../Review/plan"));
    const platform::TimeValue start = platform::currentTime() + 86400;
    event->setStartTime(start);
    event->setEndTime(start + 3600);
    ASSERT_FALSE(store->saveChanges().isError());
    const auto item = VQCalendarItem::calendarEventForCoreDataEvent(event);
    ASSERT_TRUE(item);

    QTemporaryDir dir;
    // This folder does not exist yet. It is created on the way to writing the file, and its
    // permissions are checked below.
    const QString folder = QDir(dir.path()).filePath(QStringLiteral("drag"));
    vqpasteboard::PromisedFileMimeData first(item, folder);
    ASSERT_FALSE(first.formats().isEmpty());
    // The order of the formats states a preference, so the file has to come before the text forms.
    EXPECT_EQ(first.formats().front(), vqpasteboard::kUriListType);
    EXPECT_TRUE(first.writtenPath().isEmpty()); // nothing written before the receiver asks

    // Asking for the URLs is the request that writes the file.
    const QList<QUrl> urls = first.urls();
    ASSERT_EQ(urls.size(), 1);
    const QString path = urls.front().toLocalFile();
    // The file lies directly in the folder: the "../" of the title has not led out of it.
    EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(folder).absoluteFilePath());
    EXPECT_EQ(QFileInfo(path).fileName(), QStringLiteral("Reviewplan.ics"));
    // Masks out the owner's bits; what is left for group and others must be empty, since the
    // folder holds private calendar data.
    EXPECT_EQ(QFileInfo(folder).permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
              QFile::Permissions());
    EXPECT_EQ(first.urls(), urls); // asked again: the same file

    // libical reads the document: one VEVENT with the title, no METHOD.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // A QByteArray ends with a null byte, as the C parser expects.
    icalcomponent* root = icalparser_parse_string(text.constData());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(icalcomponent_count_components(root, ICAL_VEVENT_COMPONENT), 1);
    EXPECT_EQ(icalcomponent_get_first_property(root, ICAL_METHOD_PROPERTY), nullptr);
    icalcomponent* vevent = icalcomponent_get_first_component(root, ICAL_VEVENT_COMPONENT);
    // Only the file name is cleaned; the summary keeps the title as it was typed.
    EXPECT_STREQ(icalcomponent_get_summary(vevent), "../Review/plan");
    // The parsed tree belongs to the caller. vevent and the strings read from it point into the
    // tree and end with it.
    icalcomponent_free(root);

    // A second drag of the same title gets a file of its own.
    vqpasteboard::PromisedFileMimeData second(item, folder);
    ASSERT_EQ(second.urls().size(), 1);
    // "Reviewplan.ics" is taken, so the name gets a number. The first file must stay as it is,
    // because its receiver may not have read it yet.
    EXPECT_EQ(QFileInfo(second.urls().front().toLocalFile()).fileName(), QStringLiteral("Reviewplan 2.ics"));
    EXPECT_TRUE(QFile::exists(path));

    // Tasks offer the other forms only.
    QVariantMap taskDictionary = item->eventDictionary();
    // Only the kind changes, so the missing file is due to the item being a task and not to its
    // other values.
    taskDictionary.insert(vqkeys::objectType, kKRCalTaskClass);
    vqpasteboard::PromisedFileMimeData task(VQCalendarItem::initWithItemDictionary(taskDictionary), folder);
    EXPECT_FALSE(task.formats().contains(vqpasteboard::kUriListType));
    EXPECT_TRUE(task.urls().isEmpty());
    EXPECT_TRUE(task.hasFormat(vqpasteboard::kCalendarItemType));

    // The next test uses the same store, so the objects are taken out again.
    store->deleteObject(event);
    store->deleteObject(calendar);
    ASSERT_FALSE(store->saveChanges().isError());
}

namespace {

// One VEVENT of a drag file as libical reads it; an error property fails the test.
struct DragEvent {
    // Owns the parsed tree. vevent points into it and is not freed by itself.
    icalcomponent* root = nullptr;
    icalcomponent* vevent = nullptr;
    // The fatal assertions of gtest return from the function and cannot be used in a constructor.
    // A failed parse is therefore only recorded and leaves vevent null, which each test asserts
    // before going on.
    explicit DragEvent(const std::shared_ptr<KRCalEvent>& event)
    {
        const QByteArray text = vqpasteboard::icsDataForEvent(event);
        root = icalparser_parse_string(text.constData());
        EXPECT_NE(root, nullptr) << text.toStdString();
        if (!root)
            return;
        // libical does not stop at a value it cannot read but puts an error property in its place,
        // so a parsed tree alone does not show that the document was good.
        EXPECT_EQ(icalcomponent_count_errors(root), 0) << text.toStdString();
        EXPECT_EQ(icalcomponent_count_components(root, ICAL_VEVENT_COMPONENT), 1);
        vevent = icalcomponent_get_first_component(root, ICAL_VEVENT_COMPONENT);
    }
    ~DragEvent()
    {
        if (root)
            icalcomponent_free(root);
    }
    // Gives the first property of a kind as one line of text, or an empty string if there is none;
    // the tests use the empty string to show that a property is absent. Long lines are folded in
    // iCalendar with a line break and a space, which are removed here so that a search cannot miss
    // a text split by a fold.
    QString line(icalproperty_kind kind) const
    {
        icalproperty* p = vevent ? icalcomponent_get_first_property(vevent, kind) : nullptr;
        // The string lives in a buffer that libical manages and reuses, so it is copied into a
        // QString at once.
        return p ? QString::fromUtf8(icalproperty_as_ical_string(p)).remove(QStringLiteral("\r\n ")).trimmed() : QString();
    }
    // Lists the extension properties as NAME=value in document order. Unlike line, it needs vevent
    // to be set.
    QStringList xNames() const
    {
        QStringList out;
        for (icalproperty* p = icalcomponent_get_first_property(vevent, ICAL_X_PROPERTY); p; p = icalcomponent_get_next_property(vevent, ICAL_X_PROPERTY))
            out << QString::fromUtf8(icalproperty_get_x_name(p)) + QLatin1Char('=') + QString::fromUtf8(icalproperty_get_x(p));
        return out;
    }
};

// A full hour in UTC, so the expected texts do not depend on the time zone of the machine.
platform::TimeValue utcTime(int y, int mo, int d, int h = 0)
{
    return platform::fromQDateTime(QDateTime(QDate(y, mo, d), QTime(h, 0), QTimeZone::utc()));
}

} // namespace

TEST(PromisedFile, TheDraggedVEVENTCarriesEachValueLibicalReadsBack)
{
    KRCalCalendarStore* store = KRCalCalendarStore::defaultCalendarStore();
    ASSERT_NE(store, nullptr);
    auto calendar = store->insertNewObjectOfType<KRCalCalendar>();
    calendar->setTitle(QStringLiteral("Work"));
    // Inserts without saving; all the objects below are written by one save.
    auto make = [&](const QString& title, platform::TimeValue start, platform::TimeValue end, bool allDay = false) {
        auto e = store->insertNewObjectOfType<KRCalEvent>();
        e->setCalendar(calendar);
        e->setTitle(title);
        e->setIsAllDay(allDay);
        e->setStartTime(start);
        e->setEndTime(end);
        return e;
    };

    // People, place, notes, alarm, tags and the busy texts of a timed single event.
    auto meeting = make(QStringLiteral("Review"), utcTime(2030, 3, 10, 15), utcTime(2030, 3, 10, 16));
    meeting->setNotes(QStringLiteral("Bring numbers"));
    auto organizer = store->insertNewObjectOfType<KRCalOrganizer>();
    organizer->setEmail(QStringLiteral("boss@example.com"));
    meeting->setOrganizer(organizer);
    auto required = store->insertNewObjectOfType<KRCalAttendee>();
    required->setEmail(QStringLiteral("ann@example.com"));
    required->setCommonName(QStringLiteral("Ann"));
    required->setIsRequired(true);
    meeting->setAttendees({required});
    auto alarm = store->insertNewObjectOfType<KRCalAlarm>();
    // The model counts seconds before the start as a positive number, so 900 is a quarter of an
    // hour ahead.
    alarm->setRelativeTrigger(900);
    meeting->setAlarms({alarm});
    auto tag = store->insertNewObjectOfType<KRTag>();
    tag->setTitle(QStringLiteral("urgent"));
    meeting->setTags({tag});

    // Start and end are the same noon, which makes an all-day event of one day.
    auto allDay = make(QStringLiteral("Holiday"), utcTime(2030, 3, 12, 12), utcTime(2030, 3, 12, 12), true);
    auto series = make(QStringLiteral("Standup"), utcTime(2030, 3, 4, 9), utcTime(2030, 3, 4, 10));
    auto rule = store->insertNewObjectOfType<KRCalRecurrenceRule>();
    // Every second week, ending by date but with no date given. The written rule must then have no
    // end at all.
    rule->setWeeklyRecurrenceWithInterval(2, KRCalRecurrenceEnd::recurrenceEndWithEndDate(platform::noDateTime));
    rule->setCreationTimeZone(QStringLiteral("UTC"));
    series->setRecurrenceRule(rule, true);
    ASSERT_FALSE(store->saveChanges().isError());
    // 18 March is 14 days after 4 March, so it is the second occurrence of the two-week rule. The
    // series is saved first, and the exception is then made for that occurrence's original start.
    auto moved = store->exceptionForEvent(series, utcTime(2030, 3, 18, 9));
    ASSERT_TRUE(moved);
    moved->setTitle(QStringLiteral("Standup moved"));
    ASSERT_FALSE(store->saveChanges().isError());

    {
        SCOPED_TRACE("timed single event");
        const DragEvent d(meeting);
        ASSERT_TRUE(d.vevent);
        EXPECT_EQ(d.line(ICAL_DTSTART_PROPERTY), QStringLiteral("DTSTART:20300310T150000Z"));
        EXPECT_EQ(d.line(ICAL_DTEND_PROPERTY), QStringLiteral("DTEND:20300310T160000Z"));
        // The UID in the file is the part of the meeting's identifier before "~~"; without that
        // mark split returns the whole text.
        EXPECT_EQ(QString::fromUtf8(icalcomponent_get_uid(d.vevent)), meeting->meetingUID().split(QStringLiteral("~~")).front());
        EXPECT_EQ(d.line(ICAL_DESCRIPTION_PROPERTY), QStringLiteral("DESCRIPTION:Bring numbers"));
        // The organizer was given no common name, so the address stands in for it.
        EXPECT_TRUE(d.line(ICAL_ORGANIZER_PROPERTY).contains(QStringLiteral("CN=boss@example.com"))) << d.line(ICAL_ORGANIZER_PROPERTY).toStdString();
        const QString attendee = d.line(ICAL_ATTENDEE_PROPERTY);
        // The parts are looked for one by one and without regard to case, so the order of the
        // parameters does not matter.
        for (const char* part : {"ROLE=REQ-PARTICIPANT", "RSVP=TRUE", "CN=Ann", "mailto:ann@example.com"})
            EXPECT_TRUE(attendee.contains(QString::fromLatin1(part), Qt::CaseInsensitive)) << attendee.toStdString();
        icalcomponent* valarm = icalcomponent_get_first_component(d.vevent, ICAL_VALARM_COMPONENT);
        ASSERT_TRUE(valarm);
        // In iCalendar a trigger without RELATED counts from the start, so a missing parameter and
        // an explicit START are both accepted below.
        icalproperty* trigger = icalcomponent_get_first_property(valarm, ICAL_TRIGGER_PROPERTY);
        ASSERT_TRUE(trigger);
        // Counted from the start, as the alarm is.
        EXPECT_EQ(icalproperty_get_first_parameter(trigger, ICAL_RELATED_PARAMETER) == nullptr ||
                      icalparameter_get_related(icalproperty_get_first_parameter(trigger, ICAL_RELATED_PARAMETER)) == ICAL_RELATED_START,
                  true);
        // The sign turns round: 900 seconds before the start in the model is a duration of -900 in
        // the file.
        EXPECT_EQ(icaldurationtype_as_int(icalproperty_get_trigger(trigger).duration), -900);
        EXPECT_EQ(d.line(ICAL_RRULE_PROPERTY), QString());
        // Compared as a whole list, so an extra property or another order fails too.
        EXPECT_EQ(d.xNames(), (QStringList{QStringLiteral("X-KR-EVENT-TAGS=urgent"), QStringLiteral("X-KR-EVENT-SENSITIVITY=0"),
                                           QStringLiteral("X-KR-EVENT-STATUS=0"), QStringLiteral("X-MICROSOFT-CDO-BUSYSTATUS=BUSY"),
                                           QStringLiteral("X-MICROSOFT-CDO-INTENDEDSTATUS=BUSY"), QStringLiteral("X-MICROSOFT-CDO-APPT-SEQUENCE=0")}));
    }
    {
        SCOPED_TRACE("busy texts");
        // Only status 1 leaves the time free and is TRANSPARENT. 7 has no text of its own: no
        // TRANSP line may appear, nor a BUSYSTATUS with an empty value.
        const struct {
            int busy;
            const char* transp;
            const char* text;
        } rows[] = {{0, "TRANSP:OPAQUE", "BUSY"}, {1, "TRANSP:TRANSPARENT", "FREE"}, {2, "TRANSP:OPAQUE", "TENTATIVE"}, {3, "TRANSP:OPAQUE", "OOF"}, {7, "", ""}};
        for (const auto& row : rows) {
            // Not saved. The document is built from the object in memory, and the rollback at the
            // end drops the change.
            meeting->setBusyStatus(row.busy);
            const DragEvent d(meeting);
            ASSERT_TRUE(d.vevent);
            EXPECT_EQ(d.line(ICAL_TRANSP_PROPERTY), QString::fromLatin1(row.transp)) << row.busy;
            EXPECT_EQ(d.xNames().contains(QStringLiteral("X-MICROSOFT-CDO-BUSYSTATUS=") + QString::fromLatin1(row.text)), *row.text != 0) << row.busy;
        }
    }
    {
        SCOPED_TRACE("all-day event");
        const DragEvent d(allDay);
        EXPECT_TRUE(d.line(ICAL_DESCRIPTION_PROPERTY).isEmpty()) << "no notes: no DESCRIPTION (an empty one reads as an error)";
        ASSERT_TRUE(d.vevent);
        EXPECT_EQ(d.line(ICAL_DTSTART_PROPERTY), QStringLiteral("DTSTART;VALUE=DATE:20300312"));
        // DTEND is exclusive for whole days, so one day on the 12th ends on the 13th.
        EXPECT_EQ(d.line(ICAL_DTEND_PROPERTY), QStringLiteral("DTEND;VALUE=DATE:20300313"));
        EXPECT_TRUE(d.xNames().contains(QStringLiteral("X-MICROSOFT-CDO-ALLDAYEVENT=TRUE")));
    }
    {
        SCOPED_TRACE("series whose end date is missing");
        const DragEvent d(series);
        ASSERT_TRUE(d.vevent);
        const QString rrule = d.line(ICAL_RRULE_PROPERTY);
        // Only the start of the line is fixed; the other parts are searched for, so their order is
        // left open.
        EXPECT_TRUE(rrule.startsWith(QStringLiteral("RRULE:FREQ=WEEKLY"))) << rrule.toStdString();
        EXPECT_TRUE(rrule.contains(QStringLiteral("INTERVAL=2"))) << rrule.toStdString();
        EXPECT_FALSE(rrule.contains(QStringLiteral("COUNT"))) << rrule.toStdString();
        EXPECT_FALSE(rrule.contains(QStringLiteral("UNTIL"))) << rrule.toStdString();
    }
    {
        SCOPED_TRACE("moved occurrence");
        const DragEvent d(moved);
        ASSERT_TRUE(d.vevent);
        // The moved occurrence carries the UID of its series. RECURRENCE-ID, with the original
        // start, tells which occurrence it replaces.
        EXPECT_EQ(QString::fromUtf8(icalcomponent_get_uid(d.vevent)), series->meetingUID().split(QStringLiteral("~~")).front());
        EXPECT_FALSE(d.line(ICAL_RECURRENCEID_PROPERTY).isEmpty());
        // The series' zone (its rule's) names the original start.
        EXPECT_EQ(d.line(ICAL_RECURRENCEID_PROPERTY), QStringLiteral("RECURRENCE-ID;TZID=UTC:20300318T090000"));
        // A repeat rule on a single occurrence would make it a series of its own.
        EXPECT_EQ(d.line(ICAL_RRULE_PROPERTY), QString());
    }

    // Drops the busy status left by the last row, so the save below writes only the deletions.
    store->managedObjectContext()->rollback();
    for (const auto& o : objectstore::ObjectList{meeting, allDay, series, calendar, tag})
        store->deleteObject(o);
    ASSERT_FALSE(store->saveChanges().isError());
}
