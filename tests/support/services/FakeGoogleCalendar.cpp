/*
 * Answers Google Calendar API requests from calendars and events held in memory, while tests
 * change the same data directly. A request passes the authorisation check, then any planned fault,
 * then dispatch(), which picks a listing, read, write or delete by path and method; a batch sends
 * each of its parts the same way. Every stored change goes through touch(), whose rising serial is
 * what sync tokens and page tokens refer to. Deleted events stay in their calendar with a flag, so
 * that a later sync can report them. One mutex guards the data, and the helpers below dispatch()
 * rely on it being held.
 */
#include "support/services/FakeGoogleCalendar.h"
#include "platform/StaticInit.h"

#include "support/services/GoogleServiceParts.h"

#include "platform/time/Clock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QTimeZone>
#include <QUrlQuery>

#include <algorithm>

using kr::test::HttpHeaders;
using kr::test::HttpReply;
using kr::test::HttpRequest;
using namespace googleservice;

namespace {
// The parameters each method takes (its reference page); anything else is a 400.
const QSet<QString> kListCalendarParams{QStringLiteral("maxResults"), QStringLiteral("minAccessRole"), QStringLiteral("pageToken"),
                                        QStringLiteral("showDeleted"), QStringLiteral("showHidden"), QStringLiteral("syncToken"),
                                        QStringLiteral("fields")};
const QSet<QString> kGetCalendarParams{QStringLiteral("fields")};
// A name in this set is merely accepted. The filter in listEvents() works with the sync token,
// updatedMin, timeMin, timeMax and showDeleted; a parameter such as "q" does not narrow the result
// there.
const QSet<QString> kListEventParams{QStringLiteral("alwaysIncludeEmail"), QStringLiteral("eventTypes"), QStringLiteral("iCalUID"),
                                     QStringLiteral("maxAttendees"), QStringLiteral("maxResults"), QStringLiteral("orderBy"),
                                     QStringLiteral("pageToken"), QStringLiteral("privateExtendedProperty"), QStringLiteral("q"),
                                     QStringLiteral("sharedExtendedProperty"), QStringLiteral("showDeleted"),
                                     QStringLiteral("showHiddenInvitations"), QStringLiteral("singleEvents"), QStringLiteral("syncToken"),
                                     QStringLiteral("timeMax"), QStringLiteral("timeMin"), QStringLiteral("timeZone"),
                                     QStringLiteral("updatedMin"), QStringLiteral("fields")};
// May not be sent with "syncToken".
const QStringList kNotWithSyncToken{QStringLiteral("iCalUID"), QStringLiteral("orderBy"), QStringLiteral("privateExtendedProperty"),
                                    QStringLiteral("q"), QStringLiteral("sharedExtendedProperty"), QStringLiteral("timeMin"),
                                    QStringLiteral("timeMax"), QStringLiteral("updatedMin")};
// instances() itself acts on originalStart and fields; the other names just pass the check.
const QSet<QString> kInstanceParams{QStringLiteral("alwaysIncludeEmail"), QStringLiteral("maxAttendees"), QStringLiteral("maxResults"),
                                    QStringLiteral("originalStart"), QStringLiteral("pageToken"), QStringLiteral("showDeleted"),
                                    QStringLiteral("timeMax"), QStringLiteral("timeMin"), QStringLiteral("timeZone"), QStringLiteral("fields")};
// Shared by insert, update, patch and delete.
const QSet<QString> kWriteParams{QStringLiteral("conferenceDataVersion"), QStringLiteral("maxAttendees"), QStringLiteral("sendNotifications"),
                                 QStringLiteral("sendUpdates"), QStringLiteral("supportsAttachments"), QStringLiteral("alwaysIncludeEmail"),
                                 QStringLiteral("fields")};
const QSet<QString> kGetEventParams{QStringLiteral("alwaysIncludeEmail"), QStringLiteral("maxAttendees"), QStringLiteral("timeZone"),
                                    QStringLiteral("fields")};

// Text that is no valid time, the empty text of an absent query parameter included, gives nullopt,
// which the callers take as no limit.
std::optional<double> timeOf(const QString& text)
{
    const QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    return t.isValid() ? std::optional<double>(platform::fromQDateTime(t)) : std::nullopt;
}

// The instant of a "start"/"end"/"originalStartTime" member ("date" as that day's UTC midnight).
std::optional<double> instantOf(const QJsonObject& member)
{
    // "dateTime" wins when both are present. With neither, the date is invalid and the result is
    // nullopt.
    if (member.contains(QStringLiteral("dateTime")))
        return timeOf(member.value(QStringLiteral("dateTime")).toString());
    const QDate day = QDate::fromString(member.value(QStringLiteral("date")).toString(), Qt::ISODate);
    return day.isValid() ? std::optional<double>(platform::fromQDateTime(QDateTime(day, QTime(0, 0), QTimeZone::utc()))) : std::nullopt;
}

// An instance's id: the recurring event's id and its original start in basic UTC form.
QString instanceID(const QString& masterID, const QJsonObject& originalStart)
{
    // For the series ev3, the date 2026-12-14 gives ev3_20261214, and the time
    // 2026-12-14T10:00:00+01:00 gives ev3_20261214T090000Z. dispatch() takes such ids apart again,
    // so both places must keep the same form.
    if (originalStart.contains(QStringLiteral("date")))
        return masterID + QLatin1Char('_') + originalStart.value(QStringLiteral("date")).toString().remove(QLatin1Char('-'));
    const auto t = instantOf(originalStart);
    return masterID + QLatin1Char('_') + platform::toQDateTime(t.value_or(0)).toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
}
} // namespace

FakeGoogleCalendar::FakeGoogleCalendar(kr::test::HttpServer& server)
{
    // The handler holds a bare pointer to this object, which therefore has to stay alive and in
    // place for as long as the server may call it.
    server.setHandler([this](const HttpRequest& r) -> std::optional<HttpReply> { return handle(r); });
}

// The skew moves the Date header and the "updated" stamps together, so a client sees one
// consistent server clock that runs ahead for a positive value and behind for a negative one.
double FakeGoogleCalendar::serverNow() const { return platform::Clock::now() + skewSeconds; }

void FakeGoogleCalendar::addCalendar(const QString& id, const QString& summary, const QString& accessRole)
{
    QMutexLocker lock(&m_mutex);
    // m_ids also numbers events and etags, so numbers are unique across all three but not
    // consecutive within one kind.
    m_calendars.push_back({id, summary, accessRole, QStringLiteral("\"c%1\"").arg(++m_ids), {}});
}

// Returns the new id, or an empty string if the calendar is unknown. Unlike an insert over HTTP,
// this looks at no access role and stores the resource as given.
QString FakeGoogleCalendar::addEvent(const QString& calendarID, const QJsonObject& resource)
{
    QMutexLocker lock(&m_mutex);
    Calendar* calendar = findCalendar(calendarID);
    if (!calendar)
        return {};
    Event e;
    e.id = QStringLiteral("ev%1").arg(++m_ids);
    e.resource = resource;
    // Comes before push_back(), which stores a copy: the etag and serial must already be in it.
    touch(e);
    calendar->events.push_back(e);
    return e.id;
}

// The callback gets the stored resource without its status and runs with the mutex held, so it
// should keep to that object. Setting the status to "cancelled" deletes the event; an unknown
// calendar or event is ignored and the callback not run.
void FakeGoogleCalendar::editEvent(const QString& calendarID, const QString& eventID, const std::function<void(QJsonObject&)>& edit)
{
    QMutexLocker lock(&m_mutex);
    if (Calendar* calendar = findCalendar(calendarID))
        if (Event* e = findEvent(*calendar, eventID)) {
            edit(e->resource);
            if (e->resource.value(QStringLiteral("status")).toString() == QLatin1String("cancelled"))
                e->cancelled = true;
            // The status lives in the flag alone, and served() writes it back from there.
            e->resource.remove(QStringLiteral("status"));
            touch(*e);
        }
}

std::optional<QJsonObject> FakeGoogleCalendar::event(const QString& calendarID, const QString& eventID) const
{
    QMutexLocker lock(&m_mutex);
    // The finders return writable pointers and so are not const; nothing is written through them
    // here.
    auto* self = const_cast<FakeGoogleCalendar*>(this);
    Calendar* calendar = self->findCalendar(calendarID);
    const Event* e = calendar ? self->findEvent(*calendar, eventID) : nullptr;
    // A cancelled event is returned too, with that status, whereas liveEvents() leaves it out.
    return e ? std::optional<QJsonObject>(served(*e)) : std::nullopt;
}

std::vector<QJsonObject> FakeGoogleCalendar::liveEvents(const QString& calendarID) const
{
    QMutexLocker lock(&m_mutex);
    std::vector<QJsonObject> out;
    for (const Calendar& c : m_calendars)
        if (c.id == calendarID)
            for (const Event& e : c.events)
                if (!e.cancelled)
                    out.push_back(served(e));
    return out;
}

void FakeGoogleCalendar::expireSyncTokens()
{
    QMutexLocker lock(&m_mutex);
    // A sync token carries a change serial, and listEvents() refuses those up to this mark. With
    // m_serial at 12, both s5 and s12 are answered with 410.
    m_expiredBelow = m_serial;
}

void FakeGoogleCalendar::addFault(const Fault& fault)
{
    QMutexLocker lock(&m_mutex);
    m_faults.push_back(fault);
}

FakeGoogleCalendar::Calendar* FakeGoogleCalendar::findCalendar(const QString& id)
{
    for (Calendar& c : m_calendars)
        if (c.id == id)
            return &c;
    return nullptr;
}

// Finds cancelled events as well, so callers that must not see them check the flag. The pointer
// leads into the calendar's own list: use it under the lock and not after an event has been added.
FakeGoogleCalendar::Event* FakeGoogleCalendar::findEvent(Calendar& calendar, const QString& id)
{
    for (Event& e : calendar.events)
        if (e.id == id)
            return &e;
    return nullptr;
}

// Must follow every change to an event: without a new etag a stale If-Match would still pass, and
// without a new serial an incremental sync would miss the change. If m_ids stands at 2, the next
// etag is "3007" in quotes, from 3 * 1000 + 7. The caller holds the mutex.
void FakeGoogleCalendar::touch(Event& e)
{
    e.etag = QStringLiteral("\"%1\"").arg(++m_ids * 1000 + 7);
    e.updated = serverNow();
    e.changeSerial = ++m_serial;
}

QJsonObject FakeGoogleCalendar::served(const Event& e) const
{
    QJsonObject o = e.resource;
    // Inserted after the copy, so these values win over members of the same name in the stored
    // resource.
    o.insert(QStringLiteral("kind"), QStringLiteral("calendar#event"));
    o.insert(QStringLiteral("id"), e.id);
    o.insert(QStringLiteral("etag"), e.etag);
    o.insert(QStringLiteral("updated"), stamp(e.updated));
    o.insert(QStringLiteral("status"), e.cancelled ? QStringLiteral("cancelled") : QStringLiteral("confirmed"));
    return o;
}

// ---- Requests ----

HttpReply FakeGoogleCalendar::handle(const HttpRequest& request)
{
    // Only the scheme is looked at, not the token. This comes before the faults, so a request
    // without it does not use one up.
    if (!request.header("Authorization").startsWith("Bearer "))
        return withDate(error(401, QStringLiteral("authError"), QStringLiteral("Invalid Credentials")), serverNow());
    // Wrapped in a lambda so that the request is not yet carried out when a fault is found;
    // underFault() is given the means to run it.
    const auto answer = [&] {
        return request.path == "/batch/calendar/v3" ? batch(request)
                                                    : dispatch(request.method, QString::fromUtf8(QByteArray::fromPercentEncoding(request.path)),
                                                               request.query, request.headers, request.body);
    };
    // True asks for faults meant for the request as a whole; batch() asks again with false for
    // each of its parts.
    if (auto fault = takeFault(request.method, QString::fromUtf8(request.path), true))
        return withDate(underFault(*fault, answer), serverNow());
    return withDate(answer(), serverNow());
}

std::optional<FakeGoogleCalendar::Fault> FakeGoogleCalendar::takeFault(const QByteArray& method, const QString& path, bool wholeRequest)
{
    // Held just for the pick and released on return, before dispatch() locks the same mutex.
    QMutexLocker lock(&m_mutex);
    return googleservice::takeFault(m_faults, method, path, wholeRequest);
}

HttpReply FakeGoogleCalendar::batch(const HttpRequest& request)
{
    return answerBatch(request, [this](const BatchPart& part) {
        // A part with a fault gets the planned reply and never reaches dispatch(), so it changes
        // nothing. The other parts are still answered, each locking for itself.
        if (auto fault = takeFault(part.method, part.path, false))
            return fault->reply;
        return dispatch(part.method, part.path, part.query, part.headers, part.body);
    });
}

HttpReply FakeGoogleCalendar::dispatch(const QByteArray& method, const QString& fullPath, const QByteArray& rawQuery, const HttpHeaders& headers,
                                       const QByteArray& body)
{
    // Held until the reply is built, since calendar and event pointers are passed down to helpers
    // that do not lock.
    QMutexLocker lock(&m_mutex);
    if (!fullPath.startsWith(kApiPrefix))
        return error(404, QStringLiteral("notFound"), QStringLiteral("Not Found"));
    // "/calendar/v3/calendars/work/events/ev3" becomes calendars, work, events, ev3. The code
    // below reads uncertain places with value(), which gives an empty string past the end, so a
    // short path ends in a 404.
    const QStringList path = fullPath.mid(kApiPrefix.size()).split(QLatin1Char('/'));
    const QUrlQuery query{QString::fromUtf8(rawQuery)};

    // users/me/calendarList[/id]
    if (path.value(0) == QLatin1String("users") && path.value(2) == QLatin1String("calendarList") && method == "GET")
        return listCalendars(path, rawQuery);

    // calendars/id/events[/id[/instances]]
    Calendar* calendar = path.value(0) == QLatin1String("calendars") && path.value(2) == QLatin1String("events") ? findCalendar(path.value(1)) : nullptr;
    if (!calendar)
        return error(404, QStringLiteral("notFound"), QStringLiteral("Not Found"));
    if (path.size() == 3 && method == "GET")
        return listEvents(*calendar, rawQuery);
    if (path.size() == 3 && method == "POST") {
        if (const QString bad = unknownParameter(query, kWriteParams); !bad.isEmpty())
            return error(400, QStringLiteral("invalidParameter"), bad);
        return writeEvent(*calendar, nullptr, method, headers, body);
    }
    // Null is no error yet: a write may still be aimed at an instance that has not been stored.
    Event* e = findEvent(*calendar, path.value(3));
    if (path.size() == 5 && path[4] == QLatin1String("instances") && method == "GET") {
        if (const QString bad = unknownParameter(query, kInstanceParams); !bad.isEmpty())
            return error(400, QStringLiteral("invalidParameter"), bad);
        // Only a live series has instances; a single or cancelled event is answered like an
        // unknown one.
        if (!e || e->cancelled || !e->resource.contains(QStringLiteral("recurrence")))
            return error(404, QStringLiteral("notFound"), QStringLiteral("Not Found"));
        return instances(*calendar, *e, rawQuery);
    }
    if (path.size() != 4)
        return error(404, QStringLiteral("notFound"), QStringLiteral("Not Found"));
    if (method == "GET") {
        if (const QString bad = unknownParameter(query, kGetEventParams); !bad.isEmpty())
            return error(400, QStringLiteral("invalidParameter"), bad);
        // A cancelled event is still served, with its status saying so.
        return e ? json(200, served(*e)) : error(404, QStringLiteral("notFound"), QStringLiteral("Not Found"));
    }
    if (const QString bad = unknownParameter(query, kWriteParams); !bad.isEmpty())
        return error(400, QStringLiteral("invalidParameter"), bad);
    if (!e) {
        // An instance of a recurring event becomes an event of its own on its first write.
        const QString id = path.value(3);
        // In ev3_20261214T090000Z the last underscore is at 3, so the series is ev3 and the rest
        // is the original start. Requiring more than 0 rules out ids with no underscore (-1) and
        // ids that begin with one.
        const qsizetype cut = id.lastIndexOf(QLatin1Char('_'));
        Event* master = cut > 0 ? findEvent(*calendar, id.left(cut)) : nullptr;
        if (!master || (method != "PATCH" && method != "PUT"))
            return error(404, QStringLiteral("notFound"), QStringLiteral("Not Found"));
        const QString when = id.mid(cut + 1);
        QJsonObject original;
        // Eight characters are a plain day, as in 20261214, and belong to an all-day series;
        // anything else is read as a UTC time.
        if (when.size() == 8) {
            original.insert(QStringLiteral("date"), QDate::fromString(when, QStringLiteral("yyyyMMdd")).toString(Qt::ISODate));
        } else {
            QDateTime t = QDateTime::fromString(when, QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
            // The Z in the pattern is matched as a mere letter, so the parsed time has to be
            // declared UTC. This keeps the clock figures and does not shift them.
            t.setTimeZone(QTimeZone::utc());
            original.insert(QStringLiteral("dateTime"), t.toString(Qt::ISODate));
            original.insert(QStringLiteral("timeZone"), master->resource.value(QStringLiteral("start")).toObject().value(QStringLiteral("timeZone")));
        }
        Event instance;
        instance.id = id;
        instance.resource = master->resource;
        instance.resource.remove(QStringLiteral("recurrence"));
        instance.resource.insert(QStringLiteral("recurringEventId"), master->id);
        instance.resource.insert(QStringLiteral("originalStartTime"), original);
        // Matches the etag that instances() shows for an unstored instance, so a client can send
        // that one as If-Match on its first write.
        instance.etag = master->etag;
        calendar->events.push_back(instance);
        // Adding to the list can invalidate earlier pointers, so e is taken from the list
        // afterwards and master is not used past this point.
        e = &calendar->events.back();
    }
    if (method == "DELETE") {
        // Tested before the flag, so a stale etag on a deleted event gives 412 and not 410.
        // Without the header the delete is unconditional.
        if (const QByteArray match = headerValue(headers, "If-Match"); !match.isEmpty() && match != e->etag.toUtf8())
            return error(412, QStringLiteral("conditionNotMet"), QStringLiteral("Precondition Failed"));
        if (e->cancelled)
            return error(410, QStringLiteral("deleted"), QStringLiteral("Resource has been deleted"));
        // The entry stays in the list; an incremental listing needs it to tell the client of the
        // deletion.
        e->cancelled = true;
        touch(*e);
        return HttpReply{204, {}, {}};
    }
    if (method == "PATCH" || method == "PUT")
        return writeEvent(*calendar, e, method, headers, body);
    return error(405, QStringLiteral("methodNotAllowed"), QStringLiteral("Method Not Allowed"));
}

// Four path parts name one calendar, which is returned as a bare entry; otherwise the calendars
// come as a page. The two forms accept different parameters.
HttpReply FakeGoogleCalendar::listCalendars(const QStringList& path, const QByteArray& rawQuery)
{
    const QUrlQuery query{QString::fromUtf8(rawQuery)};
    const auto entry = [](const Calendar& c) {
        return QJsonObject{{QStringLiteral("kind"), QStringLiteral("calendar#calendarListEntry")}, {QStringLiteral("id"), c.id},
                           {QStringLiteral("etag"), c.etag}, {QStringLiteral("summary"), c.summary},
                           {QStringLiteral("accessRole"), c.accessRole}, {QStringLiteral("backgroundColor"), QStringLiteral("#336699")}};
    };
    if (path.size() == 4) {
        if (const QString bad = unknownParameter(query, kGetCalendarParams); !bad.isEmpty())
            return error(400, QStringLiteral("invalidParameter"), bad);
        const Calendar* c = findCalendar(path[3]);
        return c ? json(200, entry(*c)) : error(404, QStringLiteral("notFound"), QStringLiteral("Not Found"));
    }
    if (const QString bad = unknownParameter(query, kListCalendarParams); !bad.isEmpty())
        return error(400, QStringLiteral("invalidParameter"), bad);
    QJsonArray items;
    for (const Calendar& c : m_calendars)
        items.append(entry(c));
    QJsonObject page = pageOf(items, query, 100);
    page.insert(QStringLiteral("kind"), QStringLiteral("calendar#calendarList"));
    page.insert(QStringLiteral("etag"), QStringLiteral("\"list%1\"").arg(m_serial));
    return json(200, withFields(page, query.queryItemValue(QStringLiteral("fields"), QUrl::FullyDecoded)));
}

// Filters the calendar's events, cuts the result into pages and ends the last page with a sync
// token. The caller must hold the mutex, as pointers to the events are kept meanwhile.
HttpReply FakeGoogleCalendar::listEvents(Calendar& calendar, const QByteArray& rawQuery)
{
    const QUrlQuery query{QString::fromUtf8(rawQuery)};
    if (const QString bad = unknownParameter(query, kListEventParams); !bad.isEmpty())
        return error(400, QStringLiteral("invalidParameter"), bad);
    const QString syncToken = query.queryItemValue(QStringLiteral("syncToken"), QUrl::FullyDecoded);
    if (!syncToken.isEmpty())
        for (const QString& p : kNotWithSyncToken)
            if (query.hasQueryItem(p))
                return error(400, QStringLiteral("invalid"), QStringLiteral("%1 may not be used with syncToken").arg(p));
    // A page token carries the offset and the change the listing started at.
    const QString pageToken = query.queryItemValue(QStringLiteral("pageToken"), QUrl::FullyDecoded);
    // Later pages reuse the serial of the first. If a listing starts at 12 and an event changes at
    // 13 between pages, the final token is still s12, so the next sync brings that change instead
    // of losing it.
    qint64 startSerial = m_serial;
    if (!pageToken.isEmpty())
        startSerial = pageToken.section(QLatin1Char(':'), 1, 1).toLongLong();
    // -1 stands for no sync token, because 0 is a number a token can carry.
    qint64 since = -1;
    if (!syncToken.isEmpty()) {
        since = syncToken.mid(1).toLongLong();
        if (!syncToken.startsWith(QLatin1Char('s')) || since <= m_expiredBelow)
            return error(410, QStringLiteral("fullSyncRequired"), QStringLiteral("Sync token is no longer valid, a full sync is required."));
    }
    // An absent bound is nullopt, and its test below is then skipped.
    const auto updatedMin = timeOf(query.queryItemValue(QStringLiteral("updatedMin"), QUrl::FullyDecoded));
    const auto timeMin = timeOf(query.queryItemValue(QStringLiteral("timeMin"), QUrl::FullyDecoded));
    const auto timeMax = timeOf(query.queryItemValue(QStringLiteral("timeMax"), QUrl::FullyDecoded));
    // Deleted entries come with a sync token or updatedMin whatever showDeleted says.
    const bool showDeleted = query.queryItemValue(QStringLiteral("showDeleted")) == QLatin1String("true") || since >= 0 || updatedMin;

    std::vector<const Event*> picked;
    for (const Event& e : calendar.events) {
        if (e.cancelled && !showDeleted)
            continue;
        // A change with exactly the token's serial was made before that listing began, so only
        // higher ones are news.
        if (since >= 0 && e.changeSerial <= since)
            continue;
        if (updatedMin && e.updated < *updatedMin)
            continue;
        // A series skips the time window: its own start and end describe the first occurrence and
        // say nothing about later ones.
        if (!e.resource.contains(QStringLiteral("recurrence"))) {
            const auto start = instantOf(e.resource.value(QStringLiteral("start")).toObject());
            const auto end = instantOf(e.resource.value(QStringLiteral("end")).toObject());
            // Both bounds exclude an event that merely touches them: with timeMin at 10:00 one
            // from 09:00 to 10:00 is left out, as is one starting exactly at timeMax.
            if (timeMin && end && *end <= *timeMin)
                continue;
            if (timeMax && start && *start >= *timeMax)
                continue;
        }
        picked.push_back(&e);
    }
    QJsonArray items;
    for (const Event* e : picked)
        items.append(served(*e));
    QJsonObject page = pageOf(items, query, 250);
    // A page has either a token for the next page or, when it is the last, the sync token. The
    // start serial goes after a colon, where the section() call above looks for it.
    if (page.contains(QStringLiteral("nextPageToken")))
        page.insert(QStringLiteral("nextPageToken"), page.value(QStringLiteral("nextPageToken")).toString() + QLatin1Char(':') + QString::number(startSerial));
    else
        page.insert(QStringLiteral("nextSyncToken"), QStringLiteral("s%1").arg(startSerial));
    page.insert(QStringLiteral("kind"), QStringLiteral("calendar#events"));
    page.insert(QStringLiteral("etag"), QStringLiteral("\"events%1\"").arg(m_serial));
    page.insert(QStringLiteral("summary"), calendar.summary);
    page.insert(QStringLiteral("updated"), stamp(serverNow()));
    page.insert(QStringLiteral("accessRole"), calendar.accessRole);
    return json(200, withFields(page, query.queryItemValue(QStringLiteral("fields"), QUrl::FullyDecoded)));
}

// Builds the wanted instance for the reply without storing it. It gets the id that dispatch() can
// later resolve, so the first write to it creates the stored exception, which is found here from
// then on.
HttpReply FakeGoogleCalendar::instances(Calendar& calendar, const Event& master, const QByteArray& rawQuery)
{
    const QUrlQuery query{QString::fromUtf8(rawQuery)};
    QJsonArray items;
    const QString originalStart = query.queryItemValue(QStringLiteral("originalStart"), QUrl::FullyDecoded);
    if (!originalStart.isEmpty()) {
        // Only the instance that starts there (a stored exception, else one made from the series).
        const QJsonObject masterStart = master.resource.value(QStringLiteral("start")).toObject();
        QJsonObject original;
        // An all-day series has ids with a bare date, so a longer time text is cut to its first
        // ten characters, such as 2026-12-14.
        if (masterStart.contains(QStringLiteral("date")))
            original.insert(QStringLiteral("date"), originalStart.left(10));
        else
            original = {{QStringLiteral("dateTime"), originalStart}, {QStringLiteral("timeZone"), masterStart.value(QStringLiteral("timeZone"))}};
        const QString id = instanceID(master.id, original);
        if (const Event* stored = findEvent(calendar, id)) {
            items.append(served(*stored));
        } else {
            // Starts from the served series, etag included; the id set below replaces the series'
            // own.
            QJsonObject made = served(master);
            made.remove(QStringLiteral("recurrence"));
            made.insert(QStringLiteral("id"), id);
            made.insert(QStringLiteral("recurringEventId"), master.id);
            made.insert(QStringLiteral("originalStartTime"), original);
            const auto start = instantOf(masterStart);
            const auto end = instantOf(master.resource.value(QStringLiteral("end")).toObject());
            const auto at = instantOf(original);
            // Keeps the length of the series: with a first event from 09:00 to 10:00 and an
            // original start of 09:00 on another day, the end is that start plus 3600 seconds.
            if (start && end && at && !masterStart.contains(QStringLiteral("date"))) {
                made.insert(QStringLiteral("start"), original);
                made.insert(QStringLiteral("end"), QJsonObject{{QStringLiteral("dateTime"), stamp(*at + (*end - *start))},
                                                               {QStringLiteral("timeZone"), masterStart.value(QStringLiteral("timeZone"))}});
            }
            items.append(made);
        }
    }
    QJsonObject page{{QStringLiteral("kind"), QStringLiteral("calendar#events")}, {QStringLiteral("items"), items}};
    return json(200, withFields(page, query.queryItemValue(QStringLiteral("fields"), QUrl::FullyDecoded)));
}

// Serves insert (existing is null), PUT and PATCH. The refusals come before the first change to
// the event passed in, so a rejected body or etag leaves its content as it was.
HttpReply FakeGoogleCalendar::writeEvent(Calendar& calendar, Event* existing, const QByteArray& method, const HttpHeaders& headers,
                                         const QByteArray& body)
{
    // Applies to writes over HTTP; tests can still fill a read-only calendar through addEvent()
    // and editEvent().
    if (calendar.accessRole != QLatin1String("owner") && calendar.accessRole != QLatin1String("writer"))
        return error(403, QStringLiteral("forbidden"), QStringLiteral("Forbidden"));
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    // Catches both text that does not parse and valid JSON of another kind, such as an array.
    if (!doc.isObject())
        return error(400, QStringLiteral("parseError"), QStringLiteral("Parse Error"));
    QJsonObject in = doc.object();
    if (existing) {
        // No If-Match header means an unconditional write.
        if (const QByteArray match = headerValue(headers, "If-Match"); !match.isEmpty() && match != existing->etag.toUtf8())
            return error(412, QStringLiteral("conditionNotMet"), QStringLiteral("Precondition Failed"));
    }
    // An insert may name its id (5 to 1024 of the digits and a-v); one the calendar holds is a 409.
    const QString wantedID = existing ? QString() : in.value(QStringLiteral("id")).toString();
    if (!wantedID.isEmpty()) {
        static const QRegularExpression kValidID(QStringLiteral("^[0-9a-v]{5,1024}$"));
        if (!kValidID.match(wantedID).hasMatch())
            return error(400, QStringLiteral("invalid"), QStringLiteral("Invalid resource id value."));
        if (findEvent(calendar, wantedID))
            return error(409, QStringLiteral("duplicate"), QStringLiteral("The requested identifier already exists."));
    }
    // These belong to the server: a client that sends back what it once read must not overwrite
    // them in the store.
    for (const char* key : {"id", "etag", "updated", "kind", "created", "htmlLink"})
        in.remove(QLatin1String(key));
    const bool cancel = in.value(QStringLiteral("status")).toString() == QLatin1String("cancelled");
    in.remove(QStringLiteral("status"));
    Event fresh;
    // An insert is built in a local object and added to the calendar at the end; an update works
    // on the stored event itself.
    Event& e = existing ? *existing : fresh;
    if (!existing) {
        e.id = wantedID.isEmpty() ? QStringLiteral("ev%1").arg(++m_ids) : wantedID;
        e.resource = in;
    } else if (method == "PUT") {
        // A PUT replaces the whole resource, but an exception must keep its tie to the series even
        // when the body leaves these two out.
        for (const char* kept : {"recurringEventId", "originalStartTime"})
            if (e.resource.contains(QLatin1String(kept)) && !in.contains(QLatin1String(kept)))
                in.insert(QLatin1String(kept), e.resource.value(QLatin1String(kept)));
        e.resource = in;
    } else {
        // A patch: members given replace, null members clear.
        for (auto it = in.begin(); it != in.end(); ++it) {
            if (it.value().isNull())
                e.resource.remove(it.key());
            else
                e.resource.insert(it.key(), it.value());
        }
    }
    // An insert or PUT may bring nulls in, and they count as absent members. erase() returns the
    // next position, so the iterator moves on only when nothing was removed.
    for (auto it = e.resource.begin(); it != e.resource.end();)
        it = it.value().isNull() ? e.resource.erase(it) : it + 1;
    // Follows this request alone: the status "cancelled" sets the flag, any other or none clears
    // it.
    e.cancelled = cancel;
    // Must come before the reply and the copy into the calendar, so that both show the new etag.
    touch(e);
    if (!existing) {
        calendar.events.push_back(e);
        return json(200, served(calendar.events.back()));
    }
    return json(200, served(e));
}

// The closing slash matters: dispatch() cuts off the prefix by length, and the first part of the
// rest must be "calendars" or "users", not an empty string.
const QString FakeGoogleCalendar::kApiPrefix KR_CONSTANT_LEVEL(0) = QStringLiteral("/calendar/v3/");
