// The calendar file import: a file the user opens becomes events and tasks of the default store.
#include "icalitems/ICSReaders.h"
#include "icalitems/KRPickCalendarForCalendarItem.h"

#include "common/helpers/SharedHelpers.h"
#include "common/logging/KRLog.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalCalendarItemCommonMethods.h"
#include "model/KRCalEvent.h"
#include "model/KRCalTask.h"
#include "model/KRModelStore.h"
#include "store/KRCalCalendarStore.h"
#include "platform/dispatch/Dispatch.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

// Larger files are refused: a calendar the user opens is far smaller, and the whole text and
// its model are held at once.
constexpr qint64 kMaxFileBytes = 256ll * 1024 * 1024;

ICSImportError fileError(const QString& path, const QString& formatKey)
{
    ICSImportError e = ICSImportError::make(ICSImportError::NotFound, QStringLiteral("Warning"), formatKey);
    e.description = fillFormat(e.description, {QFileInfo(path).fileName()});
    return e;
}

// Windows-1252 where it differs from Latin-1 (0x80..0x9F); undefined bytes stay as control codes.
QString decodeWindows1252(const QByteArray& bytes)
{
    static const char16_t high[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                                      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                                      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    QString out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out.append(b >= 0x80 && b < 0xA0 ? QChar(high[b - 0x80]) : QChar(b));
    }
    return out;
}

// Length of the UTF-8 sequence at `i` (1 for ASCII), or 0 when the bytes there are no sequence.
int utf8SequenceAt(const QByteArray& raw, qsizetype i)
{
    const auto b = static_cast<unsigned char>(raw[i]);
    const int n = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    if (n == 0 || i + n > raw.size())
        return 0;
    for (int k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(raw[i + k]) & 0xC0) != 0x80)
            return 0;
    return n;
}

// The file as UTF-8 bytes for the parser: valid UTF-8 as it is; UTF-8 with a few stray bytes as
// UTF-8, each stray byte a replacement character; anything else read as Windows-1252 (what
// calendar programs on that system write), whose letters are never valid UTF-8 sequences.
QByteArray utf8Text(const QByteArray& raw)
{
    if (raw.isValidUtf8())
        return raw;
    qsizetype sequences = 0;
    qsizetype stray = 0;
    for (qsizetype i = 0; i < raw.size();) {
        const int n = utf8SequenceAt(raw, i);
        if (n == 0) {
            ++stray;
            ++i;
            continue;
        }
        sequences += n > 1 ? 1 : 0;
        i += n;
    }
    if (sequences > stray)
        return QString::fromUtf8(raw).toUtf8();
    return decodeWindows1252(raw).toUtf8();
}

// Each VCALENDAR of a file that holds several, else nothing.
std::vector<QByteArray> calendarObjects(const QByteArray& text)
{
    static const QByteArray begin("BEGIN:VCALENDAR");
    std::vector<qsizetype> starts;
    for (qsizetype at = 0; at < text.size();) {
        qsizetype end = text.indexOf('\n', at);
        if (end < 0)
            end = text.size();
        if (text.mid(at, begin.size()).compare(begin, Qt::CaseInsensitive) == 0)
            starts.push_back(at);
        at = end + 1;
    }
    if (starts.size() < 2)
        return {};
    std::vector<QByteArray> out;
    for (size_t i = 0; i < starts.size(); ++i)
        out.push_back(text.mid(starts[i], (i + 1 < starts.size() ? starts[i + 1] : text.size()) - starts[i]));
    return out;
}

// The file's calendar; the components of a file with several VCALENDARs joined into the first
// (each read with its own zones), whose method stands for all.
std::shared_ptr<ICCalendar> calendarOfFile(const QByteArray& text)
{
    const std::vector<QByteArray> objects = calendarObjects(text);
    if (objects.empty())
        return ICCalendar::calendarWithUTF8(text);
    std::shared_ptr<ICCalendar> joined;
    for (const QByteArray& object : objects) {
        auto cal = ICCalendar::calendarWithUTF8(object);
        if (!cal)
            continue;
        if (!joined) {
            joined = cal;
            continue;
        }
        joined->events.insert(joined->events.end(), cal->events.begin(), cal->events.end());
        joined->toDos.insert(joined->toDos.end(), cal->toDos.begin(), cal->toDos.end());
        joined->timeZoneComponents.insert(joined->timeZoneComponents.end(), cal->timeZoneComponents.begin(), cal->timeZoneComponents.end());
    }
    return joined;
}

bool isBlank(const QByteArray& raw)
{
    return std::all_of(raw.cbegin(), raw.cend(), [](char c) { return QChar::isSpace(static_cast<unsigned char>(c)); });
}

struct Entry {
    ICEventPtr ic;
    std::shared_ptr<KRCalEvent> local;
};

// Phase 2: one fetch finds the local events of every UID of the file.
QHash<QString, std::vector<std::shared_ptr<KRCalEvent>>> localEventsByUID(const ICCalendar& cal, KRModelStore* store)
{
    QVariantList uids;
    uids.reserve(qsizetype(cal.events.size()));
    for (const auto& ic : cal.events) {
        if (!ic)
            continue;
        if (ic->uniqueIdentifier)
            uids << ic->uniqueIdentifier->uid;
        if (ic->recurrenceID)
            for (const QString& uid : KRCalEventICS::standaloneExceptionUIDsToFind(*ic))
                uids << uid;
    }
    QHash<QString, std::vector<std::shared_ptr<KRCalEvent>>> out;
    if (uids.isEmpty())
        return out;
    for (auto& e : store->fetchObjects<KRCalEvent>(QStringLiteral("meetingUID IN %@"), {QVariant(uids)}, true))
        out[e->meetingUID()].push_back(e);
    return out;
}

std::vector<Entry> orderedEntries(const ICCalendar& cal, KRModelStore* store, bool* hasNewEvents)
{
    const auto byUID = localEventsByUID(cal, store);
    std::vector<Entry> masters;
    std::vector<Entry> exceptions;
    *hasNewEvents = false;
    for (const auto& ic : cal.events) {
        if (!ic)
            continue;
        Entry entry{ic, {}};
        if (ic->uniqueIdentifier)
            entry.local = KRCalEventICS::rootEventAmong(byUID.value(ic->uniqueIdentifier->uid));
        if (ic->recurrenceID)
            for (const QString& uid : KRCalEventICS::standaloneExceptionUIDsToFind(*ic))
                if (!entry.local)
                    entry.local = KRCalEventICS::rootEventAmong(byUID.value(uid));
        if (!entry.local)
            *hasNewEvents = true;
        (ic->recurrenceID ? exceptions : masters).push_back(std::move(entry));
    }
    masters.insert(masters.end(), std::make_move_iterator(exceptions.begin()), std::make_move_iterator(exceptions.end()));
    return masters;
}

// Whether the text opens a VCALENDAR and never ends it.
bool endsBeforeItsCalendar(const QByteArray& text)
{
    static const QByteArray begin("BEGIN:VCALENDAR");
    static const QByteArray end("END:VCALENDAR");
    return text.indexOf(begin) >= 0 && text.indexOf(end) < 0;
}

QString uidOf(const ICEvent& ic) { return ic.uniqueIdentifier ? ic.uniqueIdentifier->uid : QString(); }

// A start libical could read: a line it can't parse as a date leaves none.
bool hasReadableStart(const ICEvent& ic) { return ic.dateTimeStart && !ic.dateTimeStart->isNull(); }

// How a refused component is named to the user: its summary and UID.
QString refusedName(const ICEvent& ic)
{
    const QString summary = ic.summary ? ic.summary->value : QString();
    return summary.isEmpty() ? uidOf(ic) : QStringLiteral("%1 (%2)").arg(summary, uidOf(ic));
}

// A large file's parsed calendar takes a while to free; the main thread doesn't wait for it.
// Only the parsed objects go: store objects stay with the thread of their store.
void releaseInBackground(std::shared_ptr<ICCalendar> cal)
{
    static const auto queue = platform::dispatch::SerialQueue::create(QStringLiteral("icalendar.release"));
    queue->async([cal = std::move(cal)]() mutable { cal.reset(); });
}

std::shared_ptr<KRCalCalendar> askWithWindow()
{
    std::shared_ptr<KRCalCalendar> chosen;
    KRPickCalendarForCalendarItem picker([&chosen](const std::shared_ptr<KRCalCalendar>& c) { chosen = c; });
    picker.setShowReadOnly(false);
    picker.runModal();
    return chosen;
}

} // namespace

void KRCalCalendarItemCommonMethods::calendarItemsFromICSFile(const QString& path, const ICSImportCompletion& completion,
                                                              const CalendarPicker& picker)
{
    const auto finish = [&completion](const objectstore::ObjectList& items, const ICSImportErrorOpt& error) {
        if (completion)
            completion(items, error);
    };
    KRModelStore* store = KRModelStore::defaultCalendarStore();

    // Phase 1: the text and its calendar.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        KR_LOG_INFO(QStringLiteral("Calendar import: can't read %1: %2").arg(path, file.errorString()));
        return finish({}, fileError(path, QStringLiteral("The file %@ could not be read.")));
    }
    if (file.size() > kMaxFileBytes) {
        KR_LOG_INFO(QStringLiteral("Calendar import: %1 is too large (%2 bytes)").arg(path).arg(file.size()));
        return finish({}, fileError(path, QStringLiteral("The file %@ is too large to import.")));
    }
    QByteArray raw = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        KR_LOG_INFO(QStringLiteral("Calendar import: reading %1 failed: %2").arg(path, file.errorString()));
        return finish({}, fileError(path, QStringLiteral("The file %@ could not be read.")));
    }
    QByteArray text = isBlank(raw) ? QByteArray() : utf8Text(raw);
    auto cal = text.isEmpty() ? nullptr : calendarOfFile(text);
    // A file cut after its last whole component (no END:VCALENDAR) still brings those
    // components; the import says the file ended early. Feeds keep refusing such text: a cut
    // download read as whole would drop the events after the cut.
    bool endedEarly = false;
    if (!cal && !text.isEmpty() && endsBeforeItsCalendar(text)) {
        cal = calendarOfFile(text + "\r\nEND:VCALENDAR\r\n");
        endedEarly = bool(cal);
        if (endedEarly)
            KR_LOG_INFO(QStringLiteral("Calendar import: %1 ends before its calendar does; its whole components are read").arg(path));
    }
    if (!cal || (cal->events.empty() && cal->toDos.empty()) || !store) {
        KR_LOG_INFO(QStringLiteral("Calendar import: %1 holds no events or tasks").arg(path));
        return finish({}, fileError(path, QStringLiteral("The file %@ holds no calendar events or tasks.")));
    }
    // The calendar holds what the rest reads: the file's bytes go before the objects are made.
    raw = QByteArray();
    text = QByteArray();

    // Phase 2: entries, masters before exceptions.
    bool hasNewEvents = false;
    std::vector<Entry> entries = orderedEntries(*cal, store, &hasNewEvents);

    // Phase 3: the calendar of new events.
    std::shared_ptr<KRCalCalendar> calendar;
    if (hasNewEvents) {
        calendar = picker ? picker() : askWithWindow();
        if (!calendar) {
            ICSImportError cancelled = ICSImportError::make(ICSImportError::Cancelled, QStringLiteral("Import Cancelled"), QString());
            cancelled.description.clear();
            return finish({}, cancelled);
        }
    } else {
        calendar = store->defaultEventCalendar();
    }

    // Phase 4: events.
    objectstore::ObjectList items;
    items.reserve(cal->events.size() + cal->toDos.size());
    ICSImportErrorOpt kept;
    const bool several = cal->events.size() > 1;
    QHash<QString, std::shared_ptr<KRCalEvent>> madeHere;
    madeHere.reserve(qsizetype(entries.size()));
    QStringList rulesChanged;
    auto* seriesStore = dynamic_cast<KRCalCalendarStore*>(store);
    QStringList refused;
    for (const Entry& entry : entries) {
        ICSImportErrorOpt error;
        std::shared_ptr<KRCalEvent> result;
        // A published event whose start can't be read is left out and named, not placed at now.
        if (cal->method != ICAL_METHOD_REPLY && cal->method != ICAL_METHOD_CANCEL && !hasReadableStart(*entry.ic)) {
            KR_LOG_INFO(QStringLiteral("Calendar import: VEVENT %1 has no start that can be read; left out").arg(uidOf(*entry.ic)));
            refused << refusedName(*entry.ic);
            continue;
        }
        if (cal->method == ICAL_METHOD_REPLY) {
            if (KRCalEventICS::handleReplyInICEvent(*entry.ic, *cal, entry.local, &error))
                result = entry.local;
        } else {
            std::shared_ptr<KRCalEvent> local = entry.local;
            // A master made earlier in this import takes its exceptions without a search.
            if (!local && entry.ic->recurrenceID && entry.ic->uniqueIdentifier)
                local = madeHere.value(entry.ic->uniqueIdentifier->uid);
            const auto lookup = entry.ic->recurrenceID && !local ? KRCalEventICS::Lookup::Find : KRCalEventICS::Lookup::NewUnlessRecurrence;
            result = KRCalEventICS::eventFromICEvent(entry.ic, *cal, local, lookup, calendar, store, &error);
            if (result && !entry.ic->recurrenceID && entry.ic->uniqueIdentifier)
                madeHere.insert(entry.ic->uniqueIdentifier->uid, result);
            if (result && !entry.ic->recurrenceID && !error) {
                if (seriesStore)
                    KRCalEventICS::readExceptionAndExtraDates(*seriesStore, result, *entry.ic);
                if (!KRCalEventICS::ruleKeptExactly(*entry.ic))
                    rulesChanged << result->title();
            }
        }
        if (!error) {
            if (result)
                items.push_back(result);
            continue;
        }
        if (error->code == ICSImportError::OlderOrMissing && several)
            continue;
        if (error->code == ICSImportError::OccurrenceCancelled) {
            if (result)
                items.push_back(result);
            if (!several)
                kept = error;
            continue;
        }
        return finish(items, error);
    }

    // Phase 5: tasks, into the default task calendar; a cancellation brings none.
    if (cal->method != ICAL_METHOD_CANCEL) {
        KRCalTaskICS::TaskTable table;
        for (const auto& todo : cal->toDos) {
            ICSImportErrorOpt error;
            auto task = KRCalTaskICS::taskFromICToDo(todo, *cal, &table, &error);
            if (error)
                return finish(items, error);
            if (task)
                items.push_back(task);
        }
    }
    // A file that ended early is said first, then components left out, then a rule read as the
    // nearest one the store holds.
    if (endedEarly && !kept) {
        kept = ICSImportError::make(ICSImportError::ItemsRefused, QStringLiteral("Some Events Not Imported"),
                                    QStringLiteral("The file %@ ends early; the events before its end were imported."));
        kept->description = fillFormat(kept->description, {QFileInfo(path).fileName()});
    }
    if (!refused.isEmpty() && !kept) {
        kept = ICSImportError::make(ICSImportError::ItemsRefused, QStringLiteral("Some Events Not Imported"),
                                    QStringLiteral("These events could not be read and were not imported: %@"));
        kept->description = fillFormat(kept->description, {refused.join(QStringLiteral(", "))});
    }
    if (!rulesChanged.isEmpty() && !kept) {
        kept = ICSImportError::make(ICSImportError::RuleNotKept, QStringLiteral("Repeating Events Changed"),
                                    QStringLiteral("These events repeat in a way that can't be kept exactly and were imported with the nearest rule: %@"));
        kept->description = fillFormat(kept->description, {rulesChanged.join(QStringLiteral(", "))});
    }
    entries.clear(); // the parsed events stay alive in `cal`: cheap here
    releaseInBackground(std::move(cal));
    finish(items, kept);
}
