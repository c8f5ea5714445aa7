// Calendar files shaped like those other programs publish (tests/icalendar/data/round-trip): each
// is imported, saved, exported and read again; every component must come back with the same
// summary, start, RECURRENCE-ID, RDATEs and EXDATEs, or be one the import named as refused.
#include "ItemsFixture.h"

#include "icalendar/ICalendar.h"
#include "icalitems/ICSReaders.h"
#include "icalitems/KRMeetingRequest.h"

#include <QFile>

#include <map>

namespace {

QString roundTripFile(const QString& name) { return kr::test::sourceRoot() + QStringLiteral("/tests/icalendar/data/round-trip/") + name; }

// Writes a missing or null date as "-", a date as its eight digits without any zone, and a time as
// Unix seconds. Times in different zones thus match when they are the same instant: 09:00 at UTC+1
// and 08:00 UTC on 10 March 2024 both give 1710057600.
QString instantText(const ICDatePtr& d)
{
    if (!d || d->isNull())
        return QStringLiteral("-");
    if (d->isDateOnly()) {
        const icaltimetype t = d->icalTime();
        return QString::asprintf("%04d%02d%02d", t.year, t.month, t.day);
    }
    return QString::number(qint64(platform::toUnixSeconds(d->date())));
}

// What a reader sees of one component, keyed by UID and RECURRENCE-ID.
struct Seen {
    QString summary;
    QString start;
    QStringList added;
    QStringList removed;
    // Compares field by field, and the lists in order, so they must be sorted before two values
    // are compared.
    bool operator==(const Seen&) const = default;
};

std::string describe(const Seen& s)
{
    // The arg call with several strings replaces all places in one pass, so a "%2" inside a
    // summary is printed as it is.
    return QStringLiteral("summary '%1' start %2 rdate [%3] exdate [%4]")
        .arg(s.summary, s.start, s.added.join(u','), s.removed.join(u','))
        .toStdString();
}

// The key is the UID, a '|' and the RECURRENCE-ID's instant: "a@b|" for a series, "a@b|1710057600"
// for a changed occurrence. Components without a UID are left out, a later one with the same key
// replaces the earlier, and unreadable text gives an empty map.
std::map<QString, Seen> componentsOf(const QByteArray& text)
{
    std::map<QString, Seen> out;
    const auto cal = ICCalendar::calendarWithUTF8(text);
    if (!cal)
        return out;
    for (const auto& e : cal->events) {
        if (!e || !e->uniqueIdentifier)
            continue;
        Seen s;
        s.summary = e->summary ? e->summary->value : QString();
        s.start = instantText(e->dateTimeStart);
        for (const auto& r : e->recurrenceDates)
            s.added << instantText(r ? r->date : nullptr);
        for (const auto& x : e->exceptionDates)
            s.removed << instantText(x ? x->date : nullptr);
        // An export may list the same dates in another order, which is not a difference here.
        s.added.sort();
        s.removed.sort();
        const QString rid = e->recurrenceID ? instantText(e->recurrenceID->date) : QString();
        out[e->uniqueIdentifier->uid + u'|' + rid] = s;
    }
    return out;
}

} // namespace

class RoundTrip : public ItemsFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(RoundTrip, EveryComponentComesBackOrIsNamedAsRefused)
{
    const QString path = roundTripFile(QString::fromLatin1(GetParam()));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const std::map<QString, Seen> original = componentsOf(f.readAll());
    ASSERT_FALSE(original.empty());

    const ImportResult imported = import(path, home);
    // Refused items are the one error the test goes on with. Any other code leaves `refused` empty
    // and fails the next assertion, whose message may read `error` because it can only fail when
    // an error is set.
    const QString refused = imported.error && imported.error->code == ICSImportError::ItemsRefused ? imported.error->description : QString();
    ASSERT_TRUE(!imported.error || !refused.isEmpty()) << imported.error->description.toStdString();
    ASSERT_FALSE(store->saveChanges().isError());

    std::vector<std::shared_ptr<KRCalEvent>> events;
    // Takes the series and their exceptions from the target calendar, but not the occurrence rows.
    for (const auto& e : store->fetchObjects<KRCalEvent>({}, {}, true))
        if (!std::dynamic_pointer_cast<KRCalEventOccurrence>(e) && !e->isDeleted() && e->calendar() == home)
            events.push_back(e);
    auto requester = KRMeetingRequest::meetingRequester();
    requester->setEvents(events);
    requester->setExportCalendarName(QStringLiteral("Round trip"));
    const QString exported = requester->icsStringForType(KRMeetingRequest::CalendarExport);
    const std::map<QString, Seen> again = componentsOf(exported.toUtf8());

    // Walks the file's components only, so an extra component in the export is not reported.
    for (const auto& [key, seen] : original) {
        const QString uid = key.section(u'|', 0, 0);
        // Refusals are found by looking for the UID in the error's text, so one refused component
        // excuses all that share its UID.
        if (refused.contains(uid))
            continue;
        const auto it = again.find(key);
        if (it == again.end()) {
            // Reports and goes on, so a single run names every lost component.
            ADD_FAILURE() << key.toStdString() << " is missing from the export:\n" << exported.toStdString();
            continue;
        }
        EXPECT_EQ(it->second, seen) << key.toStdString() << "\n  file   " << describe(seen) << "\n  export " << describe(it->second);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, RoundTrip, ::testing::Values("meetup-feed.ics", "school-terms.ics", "with-bad-lines.ics", "library-events.ics",
                                                               "cinema-with-bom-and-trailer.ics", "office-zones-by-offset.ics"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string n = info.param;
                             // Cuts at the first dot, since GoogleTest allows no dots or dashes in
                             // these names: "meetup-feed.ics" becomes "meetup_feed". Files that
                             // differ only after that dot would clash.
                             n = n.substr(0, n.find('.'));
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });
