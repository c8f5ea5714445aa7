// Repeating events from other programs' calendar files: each case file of
// tests/icalendar/data/interop-occurrences is imported, its occurrences are fetched from the store
// and compared with the table written beside it by libical's and dateutil's expanders
// (expand.py there); then the series is exported, read back into an empty store and compared again.
#include "ItemsFixture.h"

#include "common/date/DateFunctions.h"
#include "icalitems/KRMeetingRequest.h"
#include "model/KRCalRecurrenceRule.h"
#include "platform/time/TimeValue.h"

#include "support/ShownEvents.h"

#include "icalendar/IcalPtr.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <unicode/calendar.h>

#include <algorithm>

namespace {

QString caseFolder() { return kr::test::sourceRoot() + QStringLiteral("/tests/icalendar/data/interop-occurrences/"); }

// When the table file can't be opened, the bounds stay 0 and `spans` stays empty; the test asserts
// on `spans` before it uses the bounds.
struct CaseTable {
    platform::TimeValue from = 0;
    platform::TimeValue to = 0;
    QStringList spans; // "start end" per occurrence, as the table writes them
};

// A line "window FROM TO" sets the bounds, and each other non-empty line becomes a span exactly as
// written. The order of the lines is kept and later compared with a sorted list without
// duplicates, so a table must be sorted and free of repeats too.
CaseTable readTable(const QString& name)
{
    CaseTable t;
    QFile f(caseFolder() + name + QStringLiteral(".occurrences"));
    if (!f.open(QIODevice::ReadOnly))
        return t;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const QString line = QString::fromLatin1(raw).trimmed();
        if (line.startsWith(QLatin1String("window "))) {
            const QStringList parts = line.split(u' ');
            QDateTime from = QDateTime::fromString(parts.value(1), QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
            QDateTime to = QDateTime::fromString(parts.value(2), QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
            // The quoted 'Z' in the format is matched as a plain letter, so the parsed value
            // counts as local time. Setting the zone keeps the clock fields and reads them as UTC;
            // without it the window would shift by the machine's offset.
            from.setTimeZone(QTimeZone::utc());
            to.setTimeZone(QTimeZone::utc());
            t.from = platform::fromQDateTime(from);
            t.to = platform::fromQDateTime(to);
        } else if (!line.isEmpty()) {
            t.spans << line;
        }
    }
    return t;
}

// The day of an all-day value in the display zone, as the table writes it.
QString dayText(platform::TimeValue t)
{
    UErrorCode ec = U_ZERO_ERROR;
    icu::Calendar& cal = calendarForTimeZone(defaultTimeZone());
    cal.setTime(platform::toUDate(t), ec);
    // ICU counts months from 0, so January arrives as 0 and needs the +1 to be written as 01.
    return QString::asprintf("%04d%02d%02d", cal.get(UCAL_YEAR, ec), cal.get(UCAL_MONTH, ec) + 1, cal.get(UCAL_DATE, ec));
}

QString utcText(platform::TimeValue t)
{
    return platform::toQDateTime(t).toTimeZone(QTimeZone::utc()).toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
}

// An all-day event ends the second before the day after its last.
QString spanText(const KRCalEvent& e)
{
    // Adding one second turns the inclusive end into the day after. An event on 10 March 2024 ends
    // at 23:59:59, plus 1 is midnight on the 11th, and the span reads "20240310 20240311".
    if (e.isAllDay())
        return dayText(e.occurrenceTime()) + u' ' + dayText(e.endTime() + 1);
    return utcText(e.occurrenceTime()) + u' ' + utcText(e.endTime());
}

struct IcalSpan {
    time_t start;
    time_t end;
};

// libical's own expansion of a calendar text's series (the VEVENT without RECURRENCE-ID, else the
// one with a rule) from `from` to `to`, as the table writes spans; `ok` false when it can't read it.
QStringList libicalSpans(const QByteArray& text, platform::TimeValue from, platform::TimeValue to, bool* ok)
{
    *ok = false;
    // `series` and the loop's component pointers point into this tree, so `cal` has to stay alive
    // until the expansion is done.
    ical::ComponentPtr cal(icalparser_parse_string(text.constData()));
    if (!cal)
        return {};
    icalcomponent* series = nullptr;
    for (icalcomponent* c = icalcomponent_get_first_component(cal.get(), ICAL_VEVENT_COMPONENT); c;
         c = icalcomponent_get_next_component(cal.get(), ICAL_VEVENT_COMPONENT)) {
        // The first component without RECURRENCE-ID ends the search, even if an earlier one with a
        // rule was already noted. That is why the fallback below doesn't break: a changed
        // occurrence may stand before its series in the file.
        const bool occurrence = icalcomponent_get_first_property(c, ICAL_RECURRENCEID_PROPERTY);
        if (!occurrence) {
            series = c;
            break;
        }
        if (!series && icalcomponent_get_first_property(c, ICAL_RRULE_PROPERTY))
            series = c;
    }
    if (!series)
        return {};
    // Decides how both ends of a span are written: as bare days when DTSTART is a date, otherwise
    // as UTC times with a Z.
    const bool allDay = icalcomponent_get_dtstart(series).is_date;
    std::vector<IcalSpan> spans;
    // libical takes a plain C function pointer, which only a lambda without captures converts to,
    // so the vector travels through the `data` argument.
    const auto collect = [](icalcomponent*, struct icaltime_span* span, void* data) {
        static_cast<std::vector<IcalSpan>*>(data)->push_back({span->start, span->end});
    };
    icaltimezone* utc = icaltimezone_get_utc_timezone();
    // Both bounds are handed over as UTC date-times; the 0 says that they are not dates.
    icalcomponent_foreach_recurrence(series, icaltime_from_timet_with_zone(time_t(platform::toUnixSeconds(from)), 0, utc),
                                     icaltime_from_timet_with_zone(time_t(platform::toUnixSeconds(to)), 0, utc), collect, &spans);
    QStringList out;
    for (const IcalSpan& span : spans) {
        const auto text = [allDay](time_t t) {
            const QDateTime d = QDateTime::fromSecsSinceEpoch(qint64(t), QTimeZone::utc());
            return d.toString(allDay ? QStringLiteral("yyyyMMdd") : QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
        };
        out << text(span.start) + u' ' + text(span.end);
    }
    // The fields have a fixed width and run from year to second, so sorting the text sorts by
    // time. Two expansions can then be compared whatever order libical reported them in, and a
    // span reported twice counts once.
    std::sort(out.begin(), out.end());
    out.removeDuplicates();
    *ok = true;
    // An empty list with `ok` true means that the text was read and nothing falls into the window;
    // callers need `ok` to tell this from a failed read.
    return out;
}

// libical expands a zone's changes only up to 2035; its answers past that are not compared.
constexpr int kLibicalLastYear = 2035;
// In seconds, with the average Gregorian year: 30 × 31,556,952 = 946,708,560.
constexpr double kThirtyYears = 30 * 365.2425 * 86400;

} // namespace

class InteropOccurrences : public ItemsFixture, public ::testing::WithParamInterface<const char*> {
protected:
    // The spans the store shows in the window for the series with `uid`: root, occurrence rows and
    // changed occurrences, cancelled ones left out.
    QStringList shown(const QString& uid, const CaseTable& table)
    {
        QStringList out;
        for (const auto& e : kr::test::shownEvents(*store, table.from, table.to)) {
            // An event without a root item is its own root. The UID is read from the root, so
            // occurrences and exceptions are matched through the series they belong to.
            const auto root = e->rootItem() ? std::dynamic_pointer_cast<KRCalEvent>(e->rootItem()) : e;
            if (root && KRCalEventICS::meetingUIDComponents(*root).value(0) == uid)
                out << spanText(*e);
        }
        // Brings the list into the form of the table, since the test compares the two element by
        // element.
        std::sort(out.begin(), out.end());
        out.removeDuplicates();
        return out;
    }

    // Returns the stored events of a series rather than its expansion: occurrence rows are skipped
    // and exceptions are kept. There is no time window, so exceptions outside the table's range
    // are exported, and later deleted, as well.
    std::vector<std::shared_ptr<KRCalEvent>> seriesOf(const QString& uid)
    {
        std::vector<std::shared_ptr<KRCalEvent>> out;
        for (const auto& e : store->fetchObjects<KRCalEvent>({}, {}, true)) {
            if (std::dynamic_pointer_cast<KRCalEventOccurrence>(e) || e->isDeleted())
                continue;
            const auto root = e->rootItem() ? std::dynamic_pointer_cast<KRCalEvent>(e->rootItem()) : e;
            if (root && KRCalEventICS::meetingUIDComponents(*root).value(0) == uid)
                out.push_back(e);
        }
        // The root first, then its exceptions.
        std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
            // True only for a non-exception against an exception. Any other pair counts as equal,
            // and the stable sort leaves those in the order they were fetched.
            return !std::dynamic_pointer_cast<KRCalEventException>(a) && std::dynamic_pointer_cast<KRCalEventException>(b);
        });
        return out;
    }

    // Scans lines instead of parsing the calendar, so a case file must write its UID unfolded and
    // without parameters, and the first one found names the series. Trimming drops the carriage
    // return that is left after splitting at '\n'.
    static QString uidIn(const QString& path)
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        for (const QByteArray& line : f.readAll().split('\n'))
            if (line.startsWith("UID:"))
                return QString::fromUtf8(line.mid(4)).trimmed();
        return {};
    }
};

// Makes three comparisons: the store against the table after the import, libical's reading of the
// export against its reading of the original, and the store against the table again after the
// series was deleted and imported from the export.
TEST_P(InteropOccurrences, ImportedAndExportedSeriesShowTheOraclesOccurrences)
{
    const QString name = QString::fromLatin1(GetParam());
    const QString path = caseFolder() + name + QStringLiteral(".ics");
    const CaseTable table = readTable(name);
    // Without this check a missing table would pass whenever the store showed nothing, because two
    // empty lists are equal.
    ASSERT_FALSE(table.spans.isEmpty()) << "no table for " << name.toStdString();
    const QString uid = uidIn(path);

    const ImportResult first = import(path, home);
    ASSERT_FALSE(first.error) << first.error->description.toStdString();
    ASSERT_FALSE(store->saveChanges().isError());
    EXPECT_EQ(shown(uid, table), table.spans) << "imported";

    auto requester = KRMeetingRequest::meetingRequester();
    requester->setEvents(seriesOf(uid));
    requester->setExportCalendarName(QStringLiteral("Interop"));
    const QString exported = requester->icsStringForType(KRMeetingRequest::CalendarExport);
    ASSERT_FALSE(exported.isEmpty());

    // Another reader takes the export as the original for thirty years (as far as libical's
    // zones reach).
    const platform::TimeValue thirtyYearsOn =
        std::min(table.from + kThirtyYears, platform::fromQDateTime(QDateTime(QDate(kLibicalLastYear + 1, 1, 1), QTime(0, 0), QTimeZone::utc())));
    // A case where libical's reading differs for its own reasons says which part it compares.
    QFile caseText(path);
    ASSERT_TRUE(caseText.open(QIODevice::ReadOnly));
    // The leading newline lets the marker count only at the start of a line.
    const bool startsOnly = caseText.readAll().contains("\nX-CASE-REREAD:starts");
    // With the marker set, "20240101T090000Z 20240101T100000Z" is cut to its first half, so
    // differing ends no longer matter. Both readings go through it, and the newlines put one span
    // on each line of a failure message.
    const auto starts = [startsOnly](const QStringList& spans) {
        QStringList out;
        for (const QString& s : spans)
            out << (startsOnly ? s.section(u' ', 0, 0) : s);
        return out.join(u'\n').toStdString();
    };
    // The limit is the earlier of thirty years on and 1 January 2036: a window from 2000 is
    // compared up to about 2030, one from 2024 up to 2036. A window that starts in 2036 or later
    // skips libical and relies on the table alone.
    if (table.from < thirtyYearsOn) {
        QFile original(path);
        ASSERT_TRUE(original.open(QIODevice::ReadOnly));
        bool readOriginal = false, readExport = false;
        const QStringList before = libicalSpans(original.readAll(), table.from, thirtyYearsOn, &readOriginal);
        const QStringList after = libicalSpans(exported.toUtf8(), table.from, thirtyYearsOn, &readExport);
        // Two failed reads would give two empty lists and compare as equal, so both flags are
        // checked first.
        ASSERT_TRUE(readOriginal && readExport);
        EXPECT_EQ(starts(after), starts(before)) << "libical reading the export:\n" << exported.toStdString();
    }

    // The series has to be gone before the second import; otherwise events left from the first one
    // could satisfy the last comparison.
    for (const auto& e : seriesOf(uid))
        store->deleteObject(e);
    ASSERT_FALSE(store->saveChanges().isError());
    // The directory is removed when `dir` is destroyed, so it must outlive the import below.
    QTemporaryDir dir;
    const QString again = QDir(dir.path()).filePath(QStringLiteral("exported.ics"));
    QFile out(again);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(exported.toUtf8());
    // Closing flushes the buffered text, which the import then reads through the path.
    out.close();
    const ImportResult second = import(again, home);
    ASSERT_FALSE(second.error) << second.error->description.toStdString();
    ASSERT_FALSE(store->saveChanges().isError());
    EXPECT_EQ(shown(uid, table), table.spans) << "exported and read again:\n" << exported.toStdString();
}

// A new case needs its .ics file, its .occurrences table and its name in this list.
INSTANTIATE_TEST_SUITE_P(Cases, InteropOccurrences,
                         ::testing::Values("weekly-steps-in-its-own-zone", "yearly-stays-on-its-day", "exdate-removes-occurrences",
                                           "rdate-adds-occurrences", "daily-on-weekdays", "last-day-of-month", "second-last-monday",
                                           "second-last-weekday", "until-is-an-instant", "zone-of-the-file-keeps-its-rules",
                                           "repeated-wall-time-is-its-first-instant", "start-in-a-skipped-hour",
                                           "all-day-duration-of-one-day", "start-off-its-rule", "start-off-its-yearly-rule",
                                           "file-zone-steps-across-its-change", "series-with-its-own-recurrence-id",
                                           "exdate-date-on-a-timed-series", "rdate-also-excluded", "far-future-in-the-files-own-zone",
                                           "skipped-day-is-not-counted", "santiago-change-on-a-sunday-after-the-first",
                                           "zone-that-dropped-daylight-saving", "file-zone-rules-outlast-every-system-zone",
                                           "offset-named-zone-keeps-its-daylight-saving"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string n = info.param;
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so "daily-on-weekdays" becomes "daily_on_weekdays".
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });
