/*
 * Syncs the local calendar store with Google Calendar in named steps, each repeated as long as its
 * repeat flag stays set. The calendar steps fill m_calendarListDict with Google's entries, and the
 * later steps work from that map: local calendars are matched against it, events are fetched
 * calendar by calendar, and local changes leave in batches. m_serverDateStates remembers per
 * calendar how far it has been fetched, and goes to the account in the same save as the events it
 * stands for. A record leaves needsSync for pendingSync before its batch is sent, and the answer
 * decides whether it is settled, merged or kept for the next run. Store work happens inside
 * performBlockAndWait, and each path through a step has to reach syncStepDidComplete, directly or
 * from the answer of its query.
 */
#include "sync/gcal/SyncOperationGoogleCalendar.h"
#include "platform/StaticInit.h"

#include "common/date/DateFunctions.h"
#include "common/date/NSDateExtensions.h"
#include "common/logging/KRLog.h"
#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRAbstractSyncInfo.h"
#include "model/KRSyncAccount.h"
#include "objectstore/ReadsOnWriter.h"
#include "objectstore/predicate/Predicate.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/strings/LocalizedStrings.h"
#include "platform/time/Clock.h"
#include "store/KRCalCalendarStore.h"
#include "sync/core/ApplicationSyncBaseController.h"
#include "sync/core/SyncDate.h"
#include "sync/gcal/GoogleAccount.h"
#include "sync/gcal/GoogleEventBase.h"
#include "sync/gcal/GoogleEventCodes.h"
#include "sync/gcal/GoogleEventDates.h"
#include "sync/oauth2/GoogleOAuth2Settings.h"
#include "sync/scheduler/ApplicationSyncController.h"

#include <QHash>
#include <QUuid>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <algorithm>

using GoogleCalendarRequests::kFetchCalendars;
using GoogleCalendarRequests::kFullTwoWay;
using GoogleCalendarRequests::kRefreshCalendar;
using GoogleCalendarRequests::kUploadOnly;
using NSDateExtensions::distantPast;
using platform::TimeValue;

namespace {
const QString kServerDateStatesKey = QStringLiteral("serverDateStates");
const QString kExcludedCalendarsKey = QStringLiteral("excludedCalendars");
// Used inside items(...) for the calendar list and at the top level for a single calendar, so
// entries from both fetches have the same fields once they are in m_calendarListDict.
const QString kCalendarFields =
    QStringLiteral("etag, id, summary, summaryOverride, description, timeZone, backgroundColor, accessRole, defaultReminders");
// Google answers only with the fields named here. nextPageToken and nextSyncToken have to stay in
// the list: fetchEventsCompletion takes its paging and the next incremental fetch from them, and a
// missing nextPageToken would make the first page look like the last.
const QString kEventFields = QStringLiteral(
    "kind, nextPageToken, nextSyncToken, updated, items(etag, id, summary, description, start, end, recurrence, recurringEventId, originalStartTime, "
    "location, iCalUID, organizer, attendees, status, visibility, transparency, sequence, reminders, updated, extendedProperties)");
// Google's calendar id domains of group and holiday calendars.
const QStringList kGroupDomains{QStringLiteral("group.calendar.google.com"), QStringLiteral("group.v.calendar.google.com"),
                                QStringLiteral("holiday.calendar.google.com")};

std::mutex g_queueMutex; // guards g_queue
SyncOperationGoogleCalendar::OperationQueue g_queue;

// The hook is copied under the lock and called after the lock is released, so a queue function
// that calls setOperationQueue itself does not deadlock on g_queueMutex.
void queueOperation(const std::shared_ptr<SyncOperation>& op)
{
    SyncOperationGoogleCalendar::OperationQueue queue;
    {
        std::lock_guard g(g_queueMutex);
        queue = g_queue;
    }
    if (queue)
        queue(op);
    else
        ApplicationSyncController::shared()->addSyncOperation(op);
}

// A time value as Google's UTC date-time text.
QString rfc3339(TimeValue t) { return platform::toQDateTime(t).toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'")); }

// Gives no date for a missing value, a null value and distantPast alike, so a calendar never
// fetched and one flagged for a refresh both end up with a whole fetch.
std::optional<TimeValue> dateOf(const QVariant& v)
{
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    const double t = v.toDouble();
    return t <= distantPast ? std::nullopt : std::optional<TimeValue>(t);
}

// True only for a flag that was really stored; a calendar without any state gives false here,
// though dateOf gives no date for it either. deleteLocalEventsForCalendarRefresh rests on this
// difference, as it empties flagged calendars only.
bool isDistantPast(const QVariant& v) { return v.isValid() && !v.isNull() && v.toDouble() <= distantPast; }

const QString kCalendarListKind = QStringLiteral("calendar#calendarList");
const QString kEventsKind = QStringLiteral("calendar#events");
// The date-state key of a calendar's sync token.
const QString kSyncTokenPrefix = QStringLiteral("SyncToken:");
// The token lives in the same map as the calendar's date, the id "abc" having its date under "abc"
// and its token under "SyncToken:abc". cleanUpServerDateStates cuts the prefix off again to find
// the calendar a token belongs to.
QString syncTokenKey(const QString& calendarID) { return kSyncTokenPrefix + calendarID; }
} // namespace

// ---- Registration and set-up ----

void SyncOperationGoogleCalendar::registerEngine()
{
    GoogleOAuth2Settings::registerDefaults();
    GoogleAccount::installTokenTest();
    // setUpEngine runs on the finished object, after make has returned, because it starts the
    // client thread and enters a store block, which both need the base set-up to be done.
    SyncOperation::registerEngine(kAccountEntity, [](const std::shared_ptr<KRSyncAccount>& account, const QString& type) {
        auto op = SyncOperation::make<SyncOperationGoogleCalendar>(account, type);
        op->setUpEngine();
        return std::shared_ptr<SyncOperation>(op);
    });
}

// An empty function brings back the shared ApplicationSyncController, since queueOperation tests
// its copy before calling it.
void SyncOperationGoogleCalendar::setOperationQueue(OperationQueue queue)
{
    std::lock_guard g(g_queueMutex);
    g_queue = std::move(queue);
}

// The two engine codes stand twice: as the codes raised for a time-out and a missing token, and in
// the list of codes whose messages a successful sync removes. A new code whose message should go
// away after a good sync has to be added to that list as well.
SyncOperationGoogleCalendar::SyncOperationGoogleCalendar()
    : SyncOperationGoogle({kGCalSyncErrorDomain, GoogleCalendarRequests::kErrorRequestTimedOut, GoogleCalendarRequests::kErrorNoAuthToken,
                           {GoogleCalendarRequests::kErrorRequestTimedOut, GoogleCalendarRequests::kErrorNoAuthToken, -1003, -1009, -1019,
                            -32099, -6}},
                          GoogleOAuth2Settings::calendarAPIURL()),
      m_transformer(this)
{
}

// Copies what the steps need from the account into the snapshot and into members.
// m_serverDateStates is from here on the operation's working copy: the steps change it, and the
// account sees nothing of that until it is written back and saved.
void SyncOperationGoogleCalendar::setAccountSpecificDataForAccount(const std::shared_ptr<KRSyncAccount>& account, QVariantMap& snapshot)
{
    if (!account)
        return;
    m_serverDateStates = account->serverDateStates();
    snapshot.insert(kServerDateStatesKey, m_serverDateStates);
    snapshot.insert(kExcludedCalendarsKey, account->valueForKey(kExcludedCalendarsKey).toStringList());
    snapshot.insert(QStringLiteral("alarmType"), account->valueForKey(QStringLiteral("alarmType")));
    snapshot.insert(QStringLiteral("ignoreTentativeEventStatus"), account->boolForKey(QStringLiteral("ignoreTentativeEventStatus")));
    m_syncMinDate = SyncDate(account).syncMinDate();
}

void SyncOperationGoogleCalendar::setUpEngine()
{
    setUpClient();
    performBlockAndWait([this](KRCalCalendarStore* store) {
        m_ownerEmail = ApplicationSyncBaseController::organizerEmailUsingStore(store);
        m_ownerName = ApplicationSyncBaseController::sharedSyncController().organizerName();
    });
}

void SyncOperationGoogleCalendar::log(const QString& method, const QString& text) const
{
    conditionalLog(QStringLiteral("[SyncOperationGoogleCalendar %1]  %2").arg(method, text));
}

// Stands in for a step name that has no method in defineSyncSteps. It has to report completion, or
// the operation would stay at that step.
void SyncOperationGoogleCalendar::completeNotBuiltStep(const QString& name)
{
    log(name, QStringLiteral("Nothing to do"));
    syncStepDidComplete();
}

SyncOperation::StepTable SyncOperationGoogleCalendar::defineSyncSteps()
{
    using S = SyncOperationGoogleCalendar;
    // Binds names to methods and nothing more. Which steps a sync type runs, and in which order,
    // comes from stepNamesForType, so the order of the lines in this map has no effect.
    const std::map<QString, void (S::*)()> methods{
        {QStringLiteral("resetPendingObjects"), &S::resetPendingObjects},
        {QStringLiteral("authenticate"), &S::authenticate},
        {QStringLiteral("fetchCalendarListFromGoogle"), &S::fetchCalendarListFromGoogle},
        {QStringLiteral("fetchSingleCalendarFromGoogle"), &S::fetchSingleCalendarFromGoogle},
        {QStringLiteral("updateLocalCalendars"), &S::updateLocalCalendars},
        {QStringLiteral("deleteLocalEventsForCalendarRefresh"), &S::deleteLocalEventsForCalendarRefresh},
        {QStringLiteral("fetchEventsFromGoogle"), &S::fetchEventsFromGoogle},
        {QStringLiteral("deleteOldEvents"), &S::deleteOldEvents},
        {QStringLiteral("fullSyncCompletion"), &S::fullSyncCompletion},
        {QStringLiteral("prepareNewEventsToSendToGoogle"), &S::prepareNewEventsToSendToGoogle},
        {QStringLiteral("sendNewEventsToGoogle"), &S::sendNewEventsToGoogle},
        {QStringLiteral("sendUpdatedEventsToGoogle"), &S::sendUpdatedEventsToGoogle},
        {QStringLiteral("sendDeletedEventsToGoogle"), &S::sendDeletedEventsToGoogle},
        {QStringLiteral("sendDeletedExceptionsToGoogle"), &S::sendDeletedExceptionsToGoogle},
        {QStringLiteral("sendNewCalendarsToGoogle"), &S::sendNewCalendarsToGoogle},
        {QStringLiteral("sendUpdatedCalendarsToGoogle"), &S::sendUpdatedCalendarsToGoogle},
    };
    StepTable table;
    for (const QString& type : {kFullTwoWay, kUploadOnly, kFetchCalendars, kRefreshCalendar}) {
        std::vector<SyncStep> steps;
        for (const QString& name : GoogleCalendarRequests::stepNamesForType(type)) {
            const auto it = methods.find(name);
            S* self = this;
            auto method = it == methods.end() ? nullptr : it->second;
            // The step functions hold a plain pointer to the operation, so the table must not
            // outlive it. A name without a method gets completeNotBuiltStep instead of a null
            // call.
            steps.push_back(makeStep(name, method ? std::function<void()>([self, method] { (self->*method)(); })
                                                  : std::function<void()>([self, name] { self->completeNotBuiltStep(name); })));
        }
        table[type] = std::move(steps);
    }
    return table;
}

// ---- Class operations ----

std::shared_ptr<SyncOperationGoogleCalendar> SyncOperationGoogleCalendar::fetchCalendarsForAccount(const std::shared_ptr<KRSyncAccount>& account,
                                                                                                   CompletionBlock completion)
{
    // The cast gives null when no operation was made or it belongs to another engine; then nothing
    // is queued and the caller gets null.
    auto op = std::dynamic_pointer_cast<SyncOperationGoogleCalendar>(createSyncOperationWithAccount(account, kFetchCalendars, std::move(completion)));
    if (op)
        queueOperation(op);
    return op;
}

// Fetches one calendar again from scratch. The first record of the calendar that belongs to a
// Google account supplies the account and Google's id. The operation then starts with that
// calendar flagged, and is queued. Without such a record, or with a null calendar, the error is
// logged and null comes back.
std::shared_ptr<SyncOperationGoogleCalendar> SyncOperationGoogleCalendar::refreshCalendar(const std::shared_ptr<KRCalCalendar>& calendar,
                                                                                          CompletionBlock completion)
{
    std::shared_ptr<KRSyncAccount> account;
    QString calendarID;
    // A null calendar yields an empty list here, so it takes the same error path below as a
    // calendar without a Google record.
    for (const auto& record : calendar ? krmodel::syncInfoOf(calendar.get()) : std::vector<std::shared_ptr<KRAbstractSyncInfo>>{}) {
        if (auto google = std::dynamic_pointer_cast<KRSyncAccountGoogleCalendar>(record->account())) {
            account = google;
            calendarID = record->uid();
            break;
        }
    }
    if (!account) {
        KR_LOG_ERROR(QStringLiteral("[SyncOperationGoogleCalendar refreshSingleCalendar:]  Unable to find the appropriate syncInfo record and/or "
                                    "sync account for Calendar: %1")
                         .arg(calendar ? calendar->title() : QString()));
        return nullptr;
    }
    auto op = std::dynamic_pointer_cast<SyncOperationGoogleCalendar>(createSyncOperationWithAccount(account, kRefreshCalendar, std::move(completion)));
    if (!op)
        return nullptr;
    op->setCalendarIdForFetch(calendarID);
    QVariantMap states = op->serverDateStates();
    // The flag goes into this operation's own states before it is queued. It does two things:
    // deleteLocalEventsForCalendarRefresh accepts the calendar, and fetchEventsFromGoogle finds no
    // date and so asks without sync token or updatedMin.
    states.insert(calendarID, distantPast);
    op->setServerDateStates(states);
    queueOperation(op);
    return op;
}

// Gives the block one list made of two: first the eligible local calendars, then those of the
// server's calendars that no local row names by uid. A local row without uid stays in the list but
// is not entered in seen, as it cannot match anything from Google.
void SyncOperationGoogleCalendar::fetchCalendarsToSync(const std::shared_ptr<KRSyncAccountGoogleCalendar>& account,
                                                       std::function<void(const QVariantList& rows)> block)
{
    auto* store = KRCalCalendarStore::defaultCalendarStore();
    QVariantList rows;
    QSet<QString> seen;
    for (const QVariantMap& row : KRCalCalendar::eligibleCalendarsToSyncWithAccount(account, store)) {
        rows << row;
        const QString uid = row.value(QStringLiteral("uid")).toString();
        if (!uid.isEmpty())
            seen.insert(uid);
    }
    fetchCalendarsForAccount(account, [account, rows, seen, block](const QVariantMap&) mutable {
        // The fetch's completion moves to the main queue before it touches the default store and
        // the account, and the caller's block runs there too. The completion's argument is not
        // looked at, so the block gets its rows from whatever serverCalendars holds by then.
        platform::dispatch::mainQueue().async([account, rows, seen, block]() mutable {
            auto* store = KRCalCalendarStore::defaultCalendarStore();
            const QStringList excluded = account->excludedCalendars();
            for (const QVariant& v : account->serverCalendars()) {
                QVariantMap row = v.toMap();
                const QString uid = row.value(QStringLiteral("uid")).toString();
                if (seen.contains(uid))
                    continue;
                // An excluded calendar is still listed, so it can be offered again, but without
                // "selected" and without a search for its local object.
                if (!excluded.contains(uid)) {
                    row.insert(QStringLiteral("selected"), true);
                    if (!row.contains(QStringLiteral("objectID")))
                        if (auto local = store->sourceObjectForUID(uid, QStringLiteral("KRCalCalendar"), account))
                            row.insert(QStringLiteral("objectID"), QVariant::fromValue(local->objectID()));
                }
                rows << row;
                seen.insert(uid);
            }
            block(rows);
        });
    });
}

// ---- Entries and state ----

bool SyncOperationGoogleCalendar::isReadOnlyEntry(const QJsonObject& entry)
{
    // The suffix covers two roles at once: "reader" and "freeBusyReader" both end in "reader" once
    // lowered, while "writer" and "owner" do not.
    return entry.value(QStringLiteral("accessRole")).toString().toLower().endsWith(QLatin1String("reader"));
}

bool SyncOperationGoogleCalendar::isGroupCalendarEntry(const QJsonObject& entry)
{
    const QString id = entry.value(QStringLiteral("id")).toString();
    // The domain may stand anywhere in the id, because the part that names the calendar comes
    // before it.
    return std::any_of(kGroupDomains.begin(), kGroupDomains.end(), [&](const QString& d) { return id.contains(d, Qt::CaseInsensitive); });
}

QVariantMap SyncOperationGoogleCalendar::serverDateStates() const { return m_serverDateStates; }

void SyncOperationGoogleCalendar::setServerDateStates(const QVariantMap& states) { m_serverDateStates = states; }

// Parks an occurrence under the UID of its recurring event. The calendar's id is part of that key,
// so equal event ids of two calendars stay apart, and appending keeps the order in which Google
// sent them. applyEventsPage takes the list out when the recurring event arrives, and
// dropUnappliedExceptions clears what is left. An event without recurringEventId is ignored.
void SyncOperationGoogleCalendar::cacheException(const QJsonObject& event, const QJsonObject& calendarEntry)
{
    const QString recurring = event.value(QStringLiteral("recurringEventId")).toString();
    if (recurring.isEmpty())
        return;
    m_exceptionCache[GoogleCalendarRequests::eventUIDForCalendarID(calendarEntry.value(QStringLiteral("id")).toString(), recurring)].append(event);
}

// Only sets the value on the account object. The caller has to save in the same store block, so
// that a date is never written without the events it vouches for.
void SyncOperationGoogleCalendar::copyDateStatesToAccount(KRCalCalendarStore* store)
{
    if (auto account = syncAccountWithStore(store))
        account->setServerDateStates(serverDateStates());
}

// ---- Calendar list ----

void SyncOperationGoogleCalendar::fetchCalendarListFromGoogle()
{
    // An upload needs the list only after it has changed calendars itself, when their etags on
    // Google have moved on.
    if (syncOperationType() == kUploadOnly && !m_calendarUpdatesSentSuccessfully) {
        log(QStringLiteral("fetchCalendarListFromGoogle"), QStringLiteral("Skipping.  No Calendar updates were sent."));
        syncStepDidComplete();
        return;
    }
    // A list read completely in this run is used again: the map is filled and no further page is
    // due. Calendars sent in the meantime make it out of date, and then it is read anew.
    if (!m_calendarListDict.empty() && m_pageToken.isEmpty() && !m_calendarUpdatesSentSuccessfully) {
        syncStepDidComplete();
        return;
    }
    // The flag is set before the query and cleared only by a page without nextPageToken, so the
    // step comes back here once for each page.
    setRepeatSyncStep(true);
    GoogleClient::Query query;
    query.pathSegments = {QStringLiteral("users"), QStringLiteral("me"), QStringLiteral("calendarList")};
    query.query.addQueryItem(QStringLiteral("minAccessRole"), QStringLiteral("freeBusyReader"));
    query.query.addQueryItem(QStringLiteral("maxResults"), QString::number(kCalendarPageSize));
    query.query.addQueryItem(QStringLiteral("fields"), QStringLiteral("kind, nextPageToken, items(%1)").arg(kCalendarFields));
    // The page token is used up as the query is built. Without one a new listing begins, and both
    // collections are emptied first: in a listing of three pages they are cleared before page one,
    // and pages two and three add to them.
    if (!m_pageToken.isEmpty()) {
        query.query.addQueryItem(QStringLiteral("pageToken"), m_pageToken);
        m_pageToken.clear();
    } else {
        m_allServerCalendars.clear();
        m_calendarListDict.clear();
    }
    executeQuery(query, [this](const GoogleClient::Result& result) {
        // An answer that is no calendar list has to count as a failure too. Taken for a page, it
        // would leave calendars out of m_calendarListDict, and updateLocalCalendars deletes local
        // calendars it does not find there.
        const auto failure = result.failure ? result.failure : GoogleRequests::failureOfListPage(result.json, kCalendarListKind);
        if (failure) {
            reportFailedQuery(QStringLiteral("Failed Retrieving Calendars"), *failure);
            syncStepDidComplete();
            return;
        }
        // Added to the local clock when an event fetch begins, to get a date in Google's time; 0
        // leaves the local clock as it is.
        m_serverTimeDifferential = result.serverTimeDifferential.value_or(0);
        const QStringList excluded = syncAccountDictionary().value(kExcludedCalendarsKey).toStringList();
        for (const QJsonValue& v : result.json.value(QStringLiteral("items")).toArray()) {
            const QJsonObject entry = v.toObject();
            const QString id = entry.value(QStringLiteral("id")).toString();
            m_allServerCalendars << QVariantMap{{QStringLiteral("title"), entry.value(QStringLiteral("summary")).toString(QString())},
                                                {QStringLiteral("uid"), id},
                                                {QStringLiteral("accessLevel"), entry.value(QStringLiteral("accessRole")).toString()}};
            // An excluded calendar is kept for the account's list of server calendars but stays
            // out of the map the steps work from. To updateLocalCalendars it therefore looks like
            // a calendar gone from Google, and a local copy that still has a record is deleted.
            if (!excluded.contains(id))
                m_calendarListDict[id] = entry;
        }
        m_pageToken = result.json.value(QStringLiteral("nextPageToken")).toString();
        if (m_pageToken.isEmpty())
            setRepeatSyncStep(false);
        syncStepDidComplete();
    });
}

void SyncOperationGoogleCalendar::fetchSingleCalendarFromGoogle()
{
    if (m_calendarIdForFetch.isEmpty()) {
        logSyncAlert(tr(QStringLiteral("Calendar Refresh Failed")), tr(QStringLiteral("Missing Refresh Calendar ID Error")), kGCalSyncErrorDomain,
                     GoogleCalendarRequests::kErrorRefreshWithoutCalendarID, true, nullptr);
        syncStepDidComplete();
        return;
    }
    GoogleClient::Query query;
    query.pathSegments = {QStringLiteral("users"), QStringLiteral("me"), QStringLiteral("calendarList"), m_calendarIdForFetch};
    query.query.addQueryItem(QStringLiteral("fields"), kCalendarFields);
    // The map then holds this calendar alone, so the steps that go through it touch no other.
    // After a failed query it stays empty.
    m_calendarListDict.clear();
    executeQuery(query, [this](const GoogleClient::Result& result) {
        // Unlike the list fetch, an answer without a time difference leaves the last known one in
        // place.
        if (result.serverTimeDifferential)
            m_serverTimeDifferential = *result.serverTimeDifferential;
        if (result.failure)
            reportFailedQuery(QStringLiteral("Calendar Refresh Failed"), *result.failure);
        else
            m_calendarListDict[result.json.value(QStringLiteral("id")).toString()] = result.json;
        syncStepDidComplete();
    });
}

void SyncOperationGoogleCalendar::updateLocalCalendars()
{
    // An empty map means that no list was read, not that Google has no calendars. Going on would
    // find every known calendar missing and delete it.
    if (m_calendarListDict.empty()) {
        syncStepDidComplete();
        return;
    }
    performBlockAndWait([this](KRCalCalendarStore* store) {
        auto account = std::dynamic_pointer_cast<KRSyncAccountGoogleCalendar>(syncAccountWithStore(store));
        if (!account)
            return;
        // 1. Calendars this device knows: unchanged, changed, or gone from Google.
        std::map<QString, QJsonObject> toPlace = m_calendarListDict;
        // Goes through this account's calendar records. A record without uid has not been sent to
        // Google yet, so its absence from the list says nothing and it is passed over.
        for (const auto& o : store->objectsForFetchRequest(*store->syncInfoFetchRequestForObjectsOfType(QStringLiteral("KRCalCalendar"), account))) {
            auto record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(o);
            if (!record || record->uid().isEmpty())
                continue;
            const auto it = toPlace.find(record->uid());
            if (it == toPlace.end()) {
                if (auto calendar = record->sourceObject()) {
                    log(QStringLiteral("updateLocalCalendars"), QStringLiteral("Deleting local calendar: %1").arg(calendar->stringForKey(QStringLiteral("title"))));
                    store->deleteObject(calendar);
                }
                continue;
            }
            // Equal etags mean that Google's entry is the one already applied, so the transform is
            // skipped.
            if (record->syncToken() != it->second.value(QStringLiteral("etag")).toString())
                m_transformer.transformIncomingCalendarListEntry(it->second, store);
            // Matched entries leave the copy, so what remains in toPlace after the loop is new to
            // this device.
            toPlace.erase(it);
        }
        // 2. Calendars new to this device are fetched whole.
        for (const auto& [id, entry] : toPlace) {
            m_transformer.transformIncomingCalendarListEntry(entry, store);
            // Replaces any date left from an earlier time, so the calendar's first fetch asks for
            // all its events and not just for changes.
            m_serverDateStates.insert(id, distantPast);
        }
        // 3. Synced calendars without a record of this account leave the sync as plain local ones.
        for (const auto& calendar : account->calendarsToSync()) {
            // Step 1 may have just deleted a calendar that is still in the account's list, and
            // that one must not be turned into a local calendar.
            if (calendar->isDeleted() || store->syncInfoForItem(calendar, account))
                continue;
            calendar->removeObject(account, QStringLiteral("syncAccounts"));
            account->removeSyncInfoForCalendarsAndTheirChildren({calendar}, false);
            // The calendar stays with its events under a changed title, "Work" becoming "Work
            // (local)" in English, and the alert names it by the new one.
            const QString title = QStringLiteral("%1 (%2)").arg(calendar->title(), tr(QStringLiteral("local")));
            calendar->setTitle(title);
            logSyncAlert(tr(QStringLiteral("Calendar Removed from Syncing")), localizedFormat(QStringLiteral("Google Calendar Removed From Syncing Error"), title),
                         kGCalSyncErrorDomain, 0, false, store);
        }
        // Has to come after step 2, so that the dates of new calendars pass through the clean-up
        // too. States, server calendars and the changed calendars then go into one save.
        m_serverDateStates = cleanUpServerDateStates();
        account->setServerDateStates(m_serverDateStates);
        account->setServerCalendars(m_allServerCalendars);
        store->saveChangesWaitingUntilMergeComplete();
    });
    syncStepDidComplete();
}

// Builds the states anew and leaves out what no longer counts, such as dates and tokens of
// calendars that have left the list. Two kinds of entry are set back to distantPast when they are
// due again: the daily clean-up of old events and the daily refresh of subscribed calendars. The
// members are only read; the caller takes over the result.
QVariantMap SyncOperationGoogleCalendar::cleanUpServerDateStates() const
{
    const auto lastFull = lastFullSyncDate();
    // Before a first full sync no date can be relied on, so all are dropped and every calendar is
    // fetched whole.
    if (!lastFull || *lastFull <= distantPast)
        return {};
    const TimeValue now = platform::Clock::now();
    const bool fillInDue = m_serverDateStates.contains(kNextSyncMaxDate);
    QVariantMap out;
    for (auto it = m_serverDateStates.begin(); it != m_serverDateStates.end(); ++it) {
        const QString& key = it.key();
        // The keys with a meaning of their own are tested first. What is left is taken for a
        // calendar id, and is dropped if the list does not know it.
        if (key == kNextSyncMaxDate) {
            out.insert(key, it.value());
        } else if (key == kAgedEventsLastCleanupDate) {
            // Compares calendar days, not 24 hours: a clean-up at 23:50 is due again at 00:10,
            // while one at 08:00 holds until midnight.
            out.insert(key, ::isSameDayInDefaultTimeZone(now, it.value().toDouble()) ? it.value() : QVariant(distantPast));
        } else if (key.startsWith(kSyncTokenPrefix)) {
            if (m_calendarListDict.count(key.mid(kSyncTokenPrefix.size())))
                out.insert(key, it.value());
        } else if (const auto entry = m_calendarListDict.find(key); entry != m_calendarListDict.end()) {
            // A subscribed calendar is fetched whole once a day, or sooner when a fill-in is due.
            // Its sync token may stay in the map, as the fetch looks at a token only for a
            // calendar that has a date.
            const bool stale = !::isSameDayInDefaultTimeZone(now, it.value().toDouble()) || fillInDue;
            if (isSubscribedEntry(entry->second) && stale) {
                log(QStringLiteral("cleanUpServerDateStates"), QStringLiteral("Flagging subscribed Calendar '%1' (uid: %2) for refresh")
                                                                   .arg(entry->second.value(QStringLiteral("summary")).toString(), key));
                out.insert(key, distantPast);
            } else {
                out.insert(key, it.value());
            }
        }
    }
    return out;
}

// ---- Events ----

void SyncOperationGoogleCalendar::setupCalendarsForEventFetch()
{
    // The list has three states that the steps tell apart: unset means not begun, filled means
    // calendars still to do, and empty means done. Both steps that use it take entries from its
    // end.
    QList<QJsonObject> list;
    for (const auto& [id, entry] : m_calendarListDict)
        list << entry;
    m_calendarsForEventFetch = list;
}

// Empties calendars that are about to be fetched whole, so that events gone from Google do not
// stay behind. One pass clears at most one calendar that has events, saves, and lets the step
// repeat for the next.
void SyncOperationGoogleCalendar::deleteLocalEventsForCalendarRefresh()
{
    if (!m_calendarsForEventFetch)
        setupCalendarsForEventFetch();
    setRepeatSyncStep(true);
    bool deleted = false;
    while (!deleted && !m_calendarsForEventFetch->isEmpty()) {
        const QJsonObject entry = m_calendarsForEventFetch->takeLast();
        const QString id = entry.value(QStringLiteral("id")).toString();
        // Both conditions are needed. The distantPast flag says that a whole fetch follows, and a
        // calendar that is not subscribed is emptied only when the run is a refresh of it. In any
        // other run its events stay and the fetched ones are applied over them.
        const bool qualifies = (isSubscribedEntry(entry) || syncOperationType() == kRefreshCalendar) && isDistantPast(m_serverDateStates.value(id));
        if (!qualifies)
            continue;
        performBlockAndWait([&](KRCalCalendarStore* store) {
            auto calendar = sourceObjectForUID(id, QStringLiteral("KRCalCalendar"), store);
            if (!calendar) {
                log(QStringLiteral("deleteLocalEventsForCalendarRefresh"), QStringLiteral("No local Calendar found for UID %1").arg(id));
                return;
            }
            const objectstore::ObjectList calendars{calendar};
            const auto events = store->objectsForFetchRequest(*store->eventFetchRequestWithEventsInCalendars(&calendars));
            // A calendar without events leaves deleted unset, so the loop goes on to the next one
            // in the same pass instead of spending a repeat on it.
            if (events.empty())
                return;
            // The exceptions are found through the events of the calendar, so they have to be
            // collected while those events still exist.
            const auto exceptions = store->objectsForFetchRequest(*store->eventExceptionFetchRequestForEventsInCalendars(&calendars));
            if (auto account = syncAccountWithStore(store)) {
                account->removeSyncInfoForObjects(events, false);
                account->removeSyncInfoForObjects(exceptions, false);
            }
            for (const auto& event : events)
                store->deleteEventObjectBypassingAutomaticHandling(event);
            store->saveChangesWaitingUntilMergeComplete();
            deleted = true;
        });
    }
    // The walk has used up the list. Resetting it, rather than leaving it empty, makes
    // fetchEventsFromGoogle build a list of its own; an empty one would look as if all calendars
    // had been fetched.
    if (m_calendarsForEventFetch->isEmpty()) {
        setRepeatSyncStep(false);
        m_calendarsForEventFetch.reset();
    }
    syncStepDidComplete();
}

// Sends one query for the last calendar of the list and leaves that entry in place;
// fetchEventsCompletion finds it there and removes it after the last page. Calendars that need no
// query are taken off in the loop. When a fill-in is due the list is gone through twice, first for
// the fill-in and then as the normal fetch.
void SyncOperationGoogleCalendar::fetchEventsFromGoogle()
{
    setRepeatSyncStep(true);
    if (!m_calendarsForEventFetch)
        setupCalendarsForEventFetch();
    // The key is present only while a fill-in is due, and its value is the upper time bound asked
    // for. Removing the key is what switches the step to the normal fetch.
    const bool fillIn = m_serverDateStates.contains(kNextSyncMaxDate);
    while (!m_calendarsForEventFetch->isEmpty()) {
        const QJsonObject entry = m_calendarsForEventFetch->last();
        const QString id = entry.value(QStringLiteral("id")).toString();
        const bool subscribed = isSubscribedEntry(entry);
        const std::optional<TimeValue> date = dateOf(m_serverDateStates.value(id));
        // The fill-in leaves out subscribed calendars and those without a date, because the normal
        // pass after it fetches these whole. Subscribed calendars are not fetched at all in a run
        // started in the background.
        if ((fillIn && subscribed) || (fillIn && !date) || (subscribed && m_startedInBackground)) {
            m_calendarsForEventFetch->removeLast();
            continue;
        }
        if (date && subscribed) {
            log(QStringLiteral("fetchEventsFromGoogle"),
                QStringLiteral("Skipping subscribed Calendar '%1', it's already been refreshed today").arg(entry.value(QStringLiteral("summary")).toString()));
            m_calendarsForEventFetch->removeLast();
            continue;
        }
        GoogleClient::Query query;
        query.pathSegments = {QStringLiteral("calendars"), id, QStringLiteral("events")};
        // An incremental fetch asks with the calendar's sync token (which takes no time bounds),
        // else for changes since its date, which is in Google's clock.
        const QString syncToken = !fillIn && date ? m_serverDateStates.value(syncTokenKey(id)).toString() : QString();
        if (!syncToken.isEmpty()) {
            query.query.addQueryItem(QStringLiteral("syncToken"), syncToken);
        } else {
            if (!fillIn && date) {
                // Asks from one millisecond after the recorded date, the smallest step the text
                // form can show: a date ending in 12.250 seconds is sent as 12.251.
                query.query.addQueryItem(QStringLiteral("updatedMin"), rfc3339(*date + 0.001));
                // Deleted events then come as entries with the status "cancelled". Without this an
                // event removed on Google would simply be missing from the changes and would stay
                // here.
                query.query.addQueryItem(QStringLiteral("showDeleted"), QStringLiteral("true"));
            }
            if (m_syncMinDate)
                query.query.addQueryItem(QStringLiteral("timeMin"), rfc3339(*m_syncMinDate));
        }
        // Cannot meet a sync token, as none is used during a fill-in.
        if (fillIn)
            query.query.addQueryItem(QStringLiteral("timeMax"), rfc3339(m_serverDateStates.value(kNextSyncMaxDate).toDouble()));
        query.query.addQueryItem(QStringLiteral("maxResults"), QString::number(kEventPageSize));
        // A further page repeats the query with the token added. The modification date is not
        // taken again then, because an edit made while the pages are read would be older than the
        // new date and would be missed by the next fetch.
        if (!m_pageToken.isEmpty()) {
            query.query.addQueryItem(QStringLiteral("pageToken"), m_pageToken);
            m_pageToken.clear();
        } else {
            // Google's time of the first page: an edit made after it has a later "updated".
            m_lastEventModDateForCalendar = platform::Clock::now() + m_serverTimeDifferential;
        }
        query.query.addQueryItem(QStringLiteral("fields"), kEventFields);
        executeQuery(query, [this, fillIn](const GoogleClient::Result& result) { fetchEventsCompletion(result, fillIn); });
        // One query per pass: the step ends in fetchEventsCompletion, and the loop goes on only
        // past calendars that were skipped.
        return;
    }
    // Reached when the rest of the list was skipped without a query. When the last calendar was
    // fetched, fetchEventsCompletion makes the same switch itself.
    if (fillIn) {
        // The fill-in pass is done: the step goes on as the normal fetch.
        m_serverDateStates.remove(kNextSyncMaxDate);
        performBlockAndWait([this](KRCalCalendarStore* store) {
            copyDateStatesToAccount(store);
            store->saveChangesWaitingUntilMergeComplete();
        });
        setupCalendarsForEventFetch();
    } else {
        setRepeatSyncStep(false);
    }
    syncStepDidComplete();
}

// Applies one page of the calendar at the end of the list. Date and token are recorded with the
// last page only, so a run that stops between pages asks again from the old position, and events
// already applied are met again by their UID. The page, the states and the account go into one
// save at the end of the block.
void SyncOperationGoogleCalendar::fetchEventsCompletion(const GoogleClient::Result& result, bool fillIn)
{
    // Google answers 410 when it no longer accepts a sync token. That is no failure of the run:
    // the calendar is fetched whole by an operation of its own, queued below.
    const bool gone = result.failure && result.failure->code == 410;
    const auto failure = result.failure ? result.failure : GoogleRequests::failureOfListPage(result.json, kEventsKind);
    if (failure && !gone) {
        // The calendar keeps its date and token: the next run asks from there again.
        reportFailedQuery(QStringLiteral("Failed Retrieving Events"), *failure);
        syncStepDidComplete();
        return;
    }
    objectstore::Error saved;
    performBlockAndWait([&](KRCalCalendarStore* store) {
        auto account = syncAccountWithStore(store);
        // Still the calendar the query was made for, since its entry leaves the list only in this
        // method.
        const QJsonObject entry = m_calendarsForEventFetch->last();
        const QString id = entry.value(QStringLiteral("id")).toString();
        auto local = std::dynamic_pointer_cast<KRCalCalendar>(sourceObjectForUID(id, QStringLiteral("KRCalCalendar"), store));
        if (!local) {
            logSyncAlert(tr(QStringLiteral("Failed Retrieving Events")),
                         localizedFormat(QStringLiteral("No Local Calendar Error"), entry.value(QStringLiteral("summary")).toString()), store);
            // Asking again would get the same page: the calendar leaves this run's list.
            m_calendarsForEventFetch->removeLast();
            m_pageToken.clear();
            m_lastEventModDateForCalendar.reset();
            if (m_calendarsForEventFetch->isEmpty())
                setRepeatSyncStep(false);
            return;
        }
        if (account)
            account->setLastFullSyncDate(platform::Clock::now());
        if (gone) {
            // The calendar keeps its old date until the refresh has fetched it whole.
            log(QStringLiteral("fetchEventsCompletionBlock"), QStringLiteral("Queueing a 'Refresh-calendar' sync for Calendar '%1' (UID=%2)")
                                                                  .arg(local->title(), id));
            // The calendar is handed to the main queue by its object id and looked up again in the
            // main store, because the object at hand belongs to this block's store. If it is gone
            // by then, no refresh is queued.
            platform::dispatch::mainQueue().async([objectID = local->objectID()] {
                auto* main = KRCalCalendarStore::defaultCalendarStore();
                if (auto calendar = std::dynamic_pointer_cast<KRCalCalendar>(main->objectWithID(objectID)))
                    SyncOperationGoogleCalendar::refreshCalendar(calendar, nullptr);
            });
            m_pageToken.clear();
            m_lastEventModDateForCalendar.reset();
            // Without the refused token a later run falls back to the calendar's date, and does
            // not send the same token into another 410.
            m_serverDateStates.remove(syncTokenKey(id));
            copyDateStatesToAccount(store);
        } else {
            // The date is dereferenced further down and has to be set. distantPast is the careful
            // choice: the calendar is then fetched whole next time, where a later date could hide
            // changes.
            if (!m_lastEventModDateForCalendar)
                m_lastEventModDateForCalendar = distantPast;
            // The local clock is right here: the date of a subscribed calendar is compared with
            // today's local day in cleanUpServerDateStates, and is not sent to Google, as a
            // subscribed calendar with a date is skipped.
            if (isSubscribedEntry(entry))
                m_lastEventModDateForCalendar = platform::Clock::now();
            applyEventsPage(result.json.value(QStringLiteral("items")).toArray(), entry, local, store);
            m_pageToken = result.json.value(QStringLiteral("nextPageToken")).toString();
        }
        // The last page's token asks for what changes after this fetch; a 410 leaves none.
        const QString nextSyncToken = gone || fillIn ? QString() : result.json.value(QStringLiteral("nextSyncToken")).toString();
        if (m_pageToken.isEmpty()) {
            if (!fillIn && !gone) {
                // A refresh writes only its own calendar's date: the others are the running sync's.
                const auto record = [&](QVariantMap& states) {
                    // Date and token change together. An old token left beside a new date would
                    // win in the next fetch, which prefers the token, and would ask from the older
                    // position.
                    states.insert(id, *m_lastEventModDateForCalendar);
                    if (nextSyncToken.isEmpty())
                        states.remove(syncTokenKey(id));
                    else
                        states.insert(syncTokenKey(id), nextSyncToken);
                };
                if (syncOperationType() == kRefreshCalendar && account) {
                    // The account's states are read afresh, as another operation may have written
                    // them since this one took its snapshot. Only this calendar's entries are
                    // changed before they go back.
                    QVariantMap states = account->serverDateStates();
                    record(states);
                    account->setServerDateStates(states);
                    record(m_serverDateStates);
                } else {
                    record(m_serverDateStates);
                    copyDateStatesToAccount(store);
                }
                m_lastEventModDateForCalendar.reset();
            }
            m_calendarsForEventFetch->removeLast();
            if (m_calendarsForEventFetch->isEmpty()) {
                // Waits for the end of the whole list, not of one calendar, before parked
                // occurrences are given up.
                dropUnappliedExceptions();
                if (fillIn) {
                    m_serverDateStates.remove(kNextSyncMaxDate);
                    copyDateStatesToAccount(store);
                    // The fill-in has used up the list, so it is built again and the repeat flag
                    // stays set for the normal fetch.
                    setupCalendarsForEventFetch();
                } else {
                    setRepeatSyncStep(false);
                }
            }
        }
        saved = saveEventsPage(store, true);
    });
    if (saved.isError()) {
        // The store rolled the page back, with any date and token it recorded: the run ends
        // before a later save could write them, and the next one asks for the page again.
        logSyncAlert(tr(QStringLiteral("Failed Retrieving Events")), saved.description(), saved.domain, saved.code, true, nullptr);
    }
    syncStepDidComplete();
}

// Collects the UIDs that applying the page will look up, so the store is asked in a few queries
// and not once per event. Only the page's own events have their alarms prefetched; recurring
// events and parked occurrences are read as records alone.
void SyncOperationGoogleCalendar::beginEventsPage(KRCalCalendarStore* store, const QString& calendarID, const QJsonArray& items)
{
    static const QString kEventClass = QStringLiteral("KRCalEvent");
    static const QString kExceptionClass = QStringLiteral("KRCalEventException");
    // The page's reads run on the writer: its mapping and cache hold the pages the save then
    // writes, where a pooled reader, its cache dropped by every commit, reads each with a call.
    objectstore::ReadsOnWriter onWriter(*store->managedObjectContext());
    // The page's events, the recurring events of its instances and the instances parked for them.
    QStringList uids;
    uids.reserve(items.size());
    QStringList known;
    for (const QJsonValue& v : items) {
        const QJsonObject event = v.toObject();
        const QString uid = GoogleCalendarRequests::eventUIDForCalendarID(calendarID, event.value(QStringLiteral("id")).toString());
        uids << uid;
        if (const QString root = event.value(QStringLiteral("recurringEventId")).toString(); !root.isEmpty())
            known << GoogleCalendarRequests::eventUIDForCalendarID(calendarID, root);
        // These occurrences came on an earlier page and are applied right after this event, so
        // their records have to be known now.
        if (const auto parked = m_exceptionCache.find(uid); parked != m_exceptionCache.end())
            for (const QJsonObject& instance : parked->second)
                known << GoogleCalendarRequests::eventUIDForCalendarID(calendarID, instance.value(QStringLiteral("id")).toString());
    }
    // Comes before the prefetch below, which works on the classes and records read here.
    beginPage(store, {kEventClass, kExceptionClass}, uids + known);
    // Replacing an event's reminders reads its alarms and whether other items use them.
    for (const QString& kind : {kEventClass, kExceptionClass})
        prefetchPageItems(store, uids, kind, {QStringLiteral("alarms")});
}

// Takes each event of the page through the same checks in order: was it deleted here, is it an
// insert of this device whose answer was lost, and otherwise the transform. Occurrences parked for
// a recurring event follow directly after it. Returns how many events were applied, as objects or
// as rows.
int SyncOperationGoogleCalendar::applyEventsPage(const QJsonArray& items, const QJsonObject& entry, const std::shared_ptr<KRCalCalendar>& local,
                                                  KRCalCalendarStore* store)
{
    const QString calendarID = entry.value(QStringLiteral("id")).toString();
    beginEventsPage(store, calendarID, items);
    // The row writer is told which recurring events have occurrences waiting in the cache, as
    // those are applied straight after their event.
    QSet<QString> parkedRoots;
    for (const auto& [uid, instances] : m_exceptionCache)
        parkedRoots.insert(uid);
    m_eventPageRows.beginPage(store, syncAccountWithStore(store), local, entry, items, parkedRoots);
    // The count runs on over the pages, so the page's share is the difference: 40 before and 45
    // after means five new events taken as rows.
    const size_t takenBefore = m_eventPageRows.takenNewCount();
    // Ends the page on each way out of the method, an exception included. Records left from this
    // page would otherwise answer the lookups made after it.
    struct EndPage {
        SyncOperationGoogle& op;
        ~EndPage() { op.endPage(); }
    } endPage{*this};
    // Events deleted here whose delete has not reached Google yet.
    std::map<QString, std::shared_ptr<KRDeletedItem>> deletedHere;
    // Read once before the loop, so an event costs one map lookup. With no pending deletions the
    // map is empty and the check is skipped altogether.
    if (auto account = syncAccountWithStore(store))
        if (auto request = store->syncInfoFetchRequestForDeletedObjectsOfType(QStringLiteral("KRCalEvent"), account))
            for (const auto& o : store->objectsForFetchRequest(*request))
                if (auto t = std::dynamic_pointer_cast<KRDeletedItem>(o))
                    deletedHere[t->uid()] = t;
    int applied = 0;
    for (const QJsonValue& v : items) {
        const QJsonObject event = v.toObject();
        if (!deletedHere.empty()) {
            const auto t = deletedHere.find(GoogleCalendarRequests::eventUIDForCalendarID(calendarID, event.value(QStringLiteral("id")).toString()));
            // False from settleDeletedHere means the deletion stands and the event must not be
            // brought back. True means Google's version won: the tombstone is gone, and the event
            // goes on to the transform like any other.
            if (t != deletedHere.end() && !settleDeletedHere(*t->second, event, store))
                continue;
        }
        // An adopted event is not transformed: Google's copy is this device's own insert, and the
        // local version, perhaps changed since, goes up as an update.
        if (adoptUnansweredInsert(event, calendarID, store))
            continue;
        applied += m_transformer.transformIncomingEvent(event, entry, local, store) != nullptr;
        // An occurrence is never the recurring event of others, so nothing can be parked under it.
        if (m_exceptionCache.empty() || !event.value(QStringLiteral("recurringEventId")).toString().isEmpty())
            continue;
        // Instances that came before their recurring event follow it now, in their order.
        const auto parked = m_exceptionCache.find(GoogleCalendarRequests::eventUIDForCalendarID(calendarID, event.value(QStringLiteral("id")).toString()));
        if (parked == m_exceptionCache.end())
            continue;
        // The list leaves the map before it is applied. An occurrence parked again in the meantime
        // then starts a new list, and neither disturbs this loop nor disappears with the erase.
        const QList<QJsonObject> instances = std::move(parked->second);
        m_exceptionCache.erase(parked);
        for (const QJsonObject& instance : instances)
            applied += m_transformer.transformIncomingEvent(instance, entry, local, store) != nullptr;
    }
    // New events taken as rows have no object to count.
    return applied + int(m_eventPageRows.takenNewCount() - takenBefore);
}

// The callback lets the row writer pass an event back to the ordinary transform, with the calendar
// entry and local calendar it came with. Any error of the save goes to the caller, which has to
// end the run on it.
objectstore::Error SyncOperationGoogleCalendar::saveEventsPage(KRCalCalendarStore* store, bool waitForMerge)
{
    return m_eventPageRows.save(store, waitForMerge, [&](const QJsonObject& event, const QJsonObject& entry, const std::shared_ptr<KRCalCalendar>& calendar) {
        m_transformer.transformIncomingEvent(event, entry, calendar, store);
    });
}

// An occurrence cannot be placed without its recurring event, and once the list has been gone
// through that event will not come in this pass. What is left is logged and forgotten, so it
// cannot attach itself to a later pass.
void SyncOperationGoogleCalendar::dropUnappliedExceptions()
{
    for (const auto& [uid, instances] : m_exceptionCache)
        for (const QJsonObject& instance : instances)
            log(QStringLiteral("fetchEventsCompletionBlock"),
                QString::fromLatin1(instance.value(QStringLiteral("status")).toString() == QLatin1String("cancelled")
                                        ? "Cannot delete cancelled Event Occurrence '%1' (UID=%2), cannot find root Event"
                                        : "Cannot update Event Occurrence '%1' (UID=%2), cannot find root Event")
                    .arg(instance.value(QStringLiteral("summary")).toString(), uid));
    m_exceptionCache.clear();
}

// ---- Clean-up and completion ----

void SyncOperationGoogleCalendar::deleteOldEvents()
{
    // Without a lower time limit no event counts as old.
    if (!m_syncMinDate) {
        syncStepDidComplete();
        return;
    }
    const QVariant lastCleanup = m_serverDateStates.value(kAgedEventsLastCleanupDate);
    // Asked in the first iteration only. The first batch already writes today's date into the
    // states, so the same test in the second would end the step with old events left over.
    if (syncStepIteration() == 1 && lastCleanup.isValid() && !isDistantPast(lastCleanup)) {
        syncStepDidComplete();
        return;
    }
    setRepeatSyncStep(true);
    performBlockAndWait([this](KRCalCalendarStore* store) {
        objectstore::ObjectList calendars;
        for (const auto& [id, entry] : m_calendarListDict)
            if (auto calendar = sourceObjectForUID(id, QStringLiteral("KRCalCalendar"), store))
                calendars.push_back(calendar);
        const QVariant minDate(*m_syncMinDate);
        // A single event goes when it ended on or before the limit. A recurring one also needs a
        // rule that has ended by then, so a weekly series that began long ago stays while it is
        // still running.
        const auto aged = store->fetchObjects<KRCalEvent>(
            QStringLiteral("endDateInternal <= %@ AND (recurrenceRule == nil OR recurrenceRule.endDate <= %@) AND calendar IN %@"),
            {minDate, minDate, QVariant(objectstore::objectVariantList(calendars))}, false, kAgedEventBatch);
        // A full batch means there may be more. The deleted events no longer match the query, so
        // the next pass simply asks again without an offset.
        if (int(aged.size()) < kAgedEventBatch)
            setRepeatSyncStep(false);
        objectstore::ObjectList items(aged.begin(), aged.end());
        // The sync records are removed first, while the events they are found by still exist.
        if (auto account = syncAccountWithStore(store))
            account->removeSyncInfoForCalendarItemsAndTheirChildren(items, false);
        for (const auto& event : items)
            store->deleteObject(event);
        m_serverDateStates.insert(kAgedEventsLastCleanupDate, platform::Clock::now());
        copyDateStatesToAccount(store);
        store->saveChangesWaitingUntilMergeComplete();
    });
    syncStepDidComplete();
}

// cleanUpServerDateStates reads this date: until one has been set it throws all states away, and
// each sync would fetch every calendar whole.
void SyncOperationGoogleCalendar::fullSyncCompletion()
{
    setLastFullSyncDate(platform::Clock::now());
    syncStepDidComplete();
}

// ---- Sending events ----

namespace {
constexpr int kPreconditionFailed = 412;
constexpr int kConflict = 409;
const QString kPlannedEventIDKey = QStringLiteral("plannedEventID");

// A 409 may have other causes, so the reason has to be looked for; one entry with "duplicate" is
// enough.
bool isDuplicate(const QJsonObject& error)
{
    for (const QJsonValue& e : error.value(QStringLiteral("errors")).toArray())
        if (e.toObject().value(QStringLiteral("reason")).toString() == QLatin1String("duplicate"))
            return true;
    return false;
}

// 128 random bits in base32hex (the digits and a-v, as event ids may use), 26 characters.
QString newEventID()
{
    static const char kDigits[] = "0123456789abcdefghijklmnopqrstuv";
    const QByteArray bytes = QUuid::createUuid().toRfc4122();
    QString out;
    quint32 buffer = 0;
    int bits = 0;
    for (const char c : bytes) {
        // Eight bits go in and five come out at a time. A first byte of 255 gives 31, the digit
        // "v", and leaves three bits for the next round. No more than twelve bits are ever
        // waiting, so older ones shifted out at the top of the buffer no longer matter.
        buffer = (buffer << 8) | quint8(c);
        bits += 8;
        while (bits >= 5) {
            out += QLatin1Char(kDigits[(buffer >> (bits - 5)) & 31]);
            bits -= 5;
        }
    }
    // 128 bits make 25 digits with three bits over. These are moved up to fill five places: 101
    // becomes 10100, which is 20, the digit "k".
    if (bits > 0)
        out += QLatin1Char(kDigits[(buffer << (5 - bits)) & 31]);
    return out;
}
// Keys of an event tombstone's objectInfo (KRSyncAccountGoogleCalendar::objectInfoFor).
const QString kTombstoneEtag = QStringLiteral("etag");
// Compared in settleDeletedHere with the time of Google's last change, to find out which side
// acted later.
const QString kTombstoneDeletedAt = QStringLiteral("deletedAt");

// What the user needs to recognise a Google event that one side loses: title, start, place, notes.
QString googleEventText(const QJsonObject& google)
{
    // The start is read from "dateTime" for an event with a time and from "date" for an all-day
    // one.
    QStringList parts{google.value(QStringLiteral("summary")).toString()};
    const QJsonObject start = google.value(QStringLiteral("start")).toObject();
    parts << start.value(start.contains(QStringLiteral("dateTime")) ? QStringLiteral("dateTime") : QStringLiteral("date")).toString();
    for (const char* key : {"location", "description"})
        parts << google.value(QLatin1String(key)).toString();
    // In Qt a null string equals an empty one, so this removes fields Google left out as well as
    // empty ones, and no stray separators appear.
    parts.removeAll(QString());
    return parts.join(QStringLiteral("; "));
}
// The event fields an insert or patch asks back: Google's side of the base.
const QString kSentEventFields = QStringLiteral(
    "id, etag, sequence, updated, summary, description, location, start, end, recurrence, status, transparency, visibility, attendees, "
    "reminders, extendedProperties");

// A refusal that a later run may not meet again: server trouble, throttling.
bool isPassingFailure(int status, const QJsonObject& answer)
{
    // Of the remaining codes only 403 needs a closer look, since Google uses it both for missing
    // rights, which is final, and for rate limits, which pass. The whole error is searched as
    // text, so "rateLimitExceeded" and "userRateLimitExceeded" both match. With an empty answer a
    // 403 counts as final.
    if (status >= 500 || status == 429)
        return true;
    if (status != 403)
        return false;
    const QString text = QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact));
    return text.contains(QLatin1String("rateLimit"), Qt::CaseInsensitive) || text.contains(QLatin1String("Rate Limit"), Qt::CaseInsensitive);
}

// Gives at most limit records, smallest sort key first. A null request or a limit of zero gives an
// empty list, so callers can pass on the request of a missing account unchecked.
std::vector<std::shared_ptr<KRAbstractSyncInfo>> records(KRCalCalendarStore* store, const KRFetchRequestPtr& request, const QString& sortKey, int limit)
{
    std::vector<std::shared_ptr<KRAbstractSyncInfo>> out;
    if (!request || limit <= 0)
        return out;
    request->setSortDescriptors({objectstore::SortDescriptor(sortKey, true)});
    request->setFetchLimit(limit);
    for (const auto& o : store->objectsForFetchRequest(*request))
        if (auto r = std::dynamic_pointer_cast<KRAbstractSyncInfo>(o))
            out.push_back(r);
    return out;
}
} // namespace

// Writes the Google id of the calendar into the syncToken of each new event's record, where no
// etag can stand yet. The send step sorts by that field and so gets the events of one calendar
// together. A record whose calendar has no id is reported and loses needsSync.
void SyncOperationGoogleCalendar::prepareNewEventsToSendToGoogle()
{
    setRepeatSyncStep(true);
    performBlockAndWait([this](KRCalCalendarStore* store) {
        auto account = syncAccountWithStore(store);
        if (!account) {
            setRepeatSyncStep(false);
            return;
        }
        // Both outcomes below take a record out of this query, by a syncToken or by a cleared
        // needsSync. That is why the step comes to an end, and why the save has to come before the
        // next pass.
        const auto found = store->fetchObjects<KRAbstractSyncInfo>(
            QStringLiteral("(objectType == %@ OR objectType == %@) AND account == %@ AND syncToken == nil AND uid == nil AND needsSync == 1"),
            {QStringLiteral("KRCalEvent"), QStringLiteral("KRCalEventException"), QVariant::fromValue(objectstore::ObjectPtr(account))}, true,
            kPrepareBatchSize);
        if (int(found.size()) < kPrepareBatchSize)
            setRepeatSyncStep(false);
        QHash<QString, QString> calendarIDs; // calendar object URI -> Google id, for this pass
        for (const auto& record : found) {
            auto item = std::dynamic_pointer_cast<KRCalEvent>(record->sourceObject());
            auto calendar = item ? item->calendar() : nullptr;
            QString id;
            if (calendar) {
                const QString key = calendar->objectID().uriRepresentation().toString();
                id = calendarIDs.value(key);
                // Only ids that were found are remembered, so a calendar without one is looked up
                // again for each of its events.
                if (id.isEmpty()) {
                    id = store->UIDForItem(calendar, account);
                    if (!id.isEmpty())
                        calendarIDs.insert(key, id);
                }
            }
            if (!id.isEmpty()) {
                record->setSyncToken(id);
                continue;
            }
            const QString title = item ? item->title() : QString();
            logSyncAlert(tr(QStringLiteral("Add New Event Failed")), localizedFormat(QStringLiteral("Event Missing Calendar ID Error"), title), store);
            record->setNeedsSync(false);
        }
        store->saveChangesWaitingUntilMergeComplete();
    });
    syncStepDidComplete();
}

void SyncOperationGoogleCalendar::sendNewEventsToGoogle()
{
    // Exceptions have to wait until no new event is left, since their search on Google starts from
    // the uid that the recurring event gets when it is sent. sendEventBatch sets the flag at that
    // point.
    if (m_fetchNewLocalExceptions)
        findNextNewInstance();
    else
        sendEventBatch(true);
}

void SyncOperationGoogleCalendar::findNextNewInstance()
{
    // A changed occurrence is Google's instance of the series, never an event of its own: its id
    // comes from events.instances, and the update step then writes it there.
    setRepeatSyncStep(true);
    // Stays null when there is nothing to ask, and the pass then ends without a query. The repeat
    // flag tells the two cases apart: cleared when no exception is left, still set when one was
    // dropped and the next is due.
    objectstore::ObjectID recordID;
    GoogleClient::Query query;
    performBlockAndWait([&](KRCalCalendarStore* store) {
        auto account = syncAccountWithStore(store);
        const auto picked = account ? records(store, store->syncInfoFetchRequestForNewObjectsOfType(QStringLiteral("KRCalEventException"), account),
                                              QStringLiteral("syncToken"), 1)
                                    : std::vector<std::shared_ptr<KRAbstractSyncInfo>>{};
        if (picked.empty()) {
            setRepeatSyncStep(false);
            return;
        }
        const auto& record = picked.front();
        auto exception = std::dynamic_pointer_cast<KRCalEventException>(record->sourceObject());
        auto root = exception ? exception->exceptionRoot() : nullptr;
        const QString rootUID = root ? store->UIDForItem(root, account) : QString();
        // Without a uid the recurring event is not on Google, so there is no series to look the
        // occurrence up in.
        if (rootUID.isEmpty()) {
            logSyncAlert(tr(QStringLiteral("Add New Event Failed")),
                         localizedFormat(QStringLiteral("Event Missing Calendar ID Error"), exception ? exception->title() : QString()), store);
            record->setNeedsSync(false);
            store->saveChangesWaitingUntilMergeComplete();
            return;
        }
        // Converted only to learn which form Google expects: an all-day occurrence is named by its
        // date, any other by its original start in UTC.
        const QJsonObject original = GoogleEventDates::toGoogle(exception->originalOccurrenceDate(), exception->isAllDay(), false, std::nullopt);
        query.pathSegments = {QStringLiteral("calendars"), GoogleCalendarRequests::calendarIDFromEventUID(rootUID), QStringLiteral("events"),
                              GoogleCalendarRequests::eventIDFromEventUID(rootUID), QStringLiteral("instances")};
        query.query.addQueryItem(QStringLiteral("originalStart"), original.contains(QStringLiteral("date"))
                                                                      ? original.value(QStringLiteral("date")).toString()
                                                                      : rfc3339(exception->originalOccurrenceDate()));
        query.query.addQueryItem(QStringLiteral("fields"), QStringLiteral("kind, items(id, etag)"));
        recordID = record->objectID();
    });
    if (recordID.isNull()) {
        syncStepDidComplete();
        return;
    }
    const QString calendarID = query.pathSegments.value(1);
    executeQuery(query, [this, recordID, calendarID](const GoogleClient::Result& result) {
        const auto failure = result.failure ? result.failure : GoogleRequests::failureOfListPage(result.json, kEventsKind);
        const QJsonObject instance = result.json.value(QStringLiteral("items")).toArray().first().toObject();
        performBlockAndWait([&](KRCalCalendarStore* store) {
            // The record is looked up again by id, since it may have been deleted while the query
            // was under way.
            auto record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(store->objectWithID(recordID));
            if (!record)
                return;
            // An empty list of items counts like a failure: the id read from it is empty, and the
            // alert says "no such occurrence".
            if (failure || instance.value(QStringLiteral("id")).toString().isEmpty()) {
                auto item = std::dynamic_pointer_cast<KRCalEvent>(record->sourceObject());
                const QString why = failure ? failure->detail : QStringLiteral("no such occurrence");
                logSyncAlert(tr(QStringLiteral("Add New Event Failed")),
                             localizedFormat(QStringLiteral("Add New Event Failed Error"), (item ? item->title() : QString()) + QStringLiteral(": ") + why), store);
                // Out of this run's way; a passing failure is sent again next run.
                record->setNeedsSync(false);
                record->setPendingSync(failure && isPassingFailure(int(failure->code), {}));
            } else {
                // needsSync stays set. Together with the uid this turns the record from a new one
                // into a changed one, so the update step patches Google's own occurrence on the
                // condition of this etag.
                record->setUid(GoogleCalendarRequests::eventUIDForCalendarID(calendarID, instance.value(QStringLiteral("id")).toString()));
                record->setSyncToken(instance.value(QStringLiteral("etag")).toString());
            }
            store->saveChangesWaitingUntilMergeComplete();
        });
        syncStepDidComplete();
    });
}

// Conflicts come before the next batch, one per pass. After the merge the record is sent again by
// a later batch of this same step.
void SyncOperationGoogleCalendar::sendUpdatedEventsToGoogle()
{
    if (m_conflicts.isEmpty()) {
        sendEventBatch(false);
        return;
    }
    // An event Google refused with 412: read Google's copy and merge it first.
    setRepeatSyncStep(true);
    const objectstore::ObjectID recordID = m_conflicts.takeFirst();
    QString uid;
    performBlockAndWait([&](KRCalCalendarStore* store) {
        if (auto record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(store->objectWithID(recordID)))
            uid = record->uid();
    });
    // The record has gone since the refusal, so there is nothing left to merge.
    if (uid.isEmpty()) {
        syncStepDidComplete();
        return;
    }
    GoogleClient::Query query;
    // No field list is given, so the merge gets Google's event whole.
    query.pathSegments = {QStringLiteral("calendars"), GoogleCalendarRequests::calendarIDFromEventUID(uid), QStringLiteral("events"),
                          GoogleCalendarRequests::eventIDFromEventUID(uid)};
    executeQuery(query, [this, recordID](const GoogleClient::Result& result) {
        if (result.failure) {
            // Gone or out of reach: the record stays in flight and goes again next run.
            KR_LOG_WARN(QStringLiteral("[SyncOperationGoogleCalendar sendUpdatedEventsToGoogle]  Cannot read the changed Event to merge: %1")
                            .arg(result.failure->detail));
            syncStepDidComplete();
            return;
        }
        performBlockAndWait([&](KRCalCalendarStore* store) {
            mergeWithGoogle(store, recordID, result.json);
            store->saveChangesWaitingUntilMergeComplete();
        });
        syncStepDidComplete();
    });
}

void SyncOperationGoogleCalendar::mergeWithGoogle(KRCalCalendarStore* store, const objectstore::ObjectID& recordID, const QJsonObject& google)
{
    auto record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(store->objectWithID(recordID));
    auto item = record ? std::dynamic_pointer_cast<KRCalEvent>(record->sourceObject()) : nullptr;
    if (!item)
        return;
    // Noted before the merge. If Google refuses the event with 412 again, writeBackEvent finds it
    // here and leaves it for the next run, so two sides that keep changing cannot hold this step
    // forever.
    m_mergedThisRun.insert(record->objectID().uriRepresentation().toString());
    const auto entry = m_calendarListDict.find(GoogleCalendarRequests::calendarIDFromEventUID(record->uid()));
    m_transformer.mergeIncomingEvent(*record, *item, google, entry == m_calendarListDict.end() ? QJsonObject() : entry->second, store);
}

// Sends one batch of new or changed events, all of one calendar. The records are picked, turned
// into requests and saved as pending in one store block, and only then does the batch go out;
// writeBackEvent handles each answer. A pass that finds nothing to send completes at once and
// leaves it to the repeat flag whether another follows.
void SyncOperationGoogleCalendar::sendEventBatch(bool newEvents)
{
    setRepeatSyncStep(true);
    QList<GoogleClient::BatchPart> parts;
    m_batchRecords.clear();
    const QString failedTitle = tr(newEvents ? QStringLiteral("Add New Event Failed") : QStringLiteral("Event Update Failed"));
    performBlockAndWait([&](KRCalCalendarStore* store) {
        auto account = syncAccountWithStore(store);
        if (!account) {
            setRepeatSyncStep(false);
            return;
        }
        // 1. Pick: new events, then new exceptions (after every event); or changed events and exceptions.
        std::vector<std::shared_ptr<KRAbstractSyncInfo>> picked;
        if (newEvents) {
            // The syncToken of a new event holds its calendar's id, written by
            // prepareNewEventsToSendToGoogle, so this order puts the events of one calendar side
            // by side.
            picked = records(store, store->syncInfoFetchRequestForNewObjectsOfType(QStringLiteral("KRCalEvent"), account), QStringLiteral("syncToken"),
                             kEventBatchSize);
            if (picked.empty()) {
                m_fetchNewLocalExceptions = true; // the next pass turns to the exceptions
                return;
            }
        } else {
            picked = records(store, store->syncInfoFetchRequestForChangedObjectsOfType(QStringLiteral("KRCalEvent"), account), QStringLiteral("uid"),
                             kEventBatchSize);
            // Room left in the batch is filled with changed exceptions.
            if (int(picked.size()) < kEventBatchSize) {
                auto more = records(store, store->syncInfoFetchRequestForChangedObjectsOfType(QStringLiteral("KRCalEventException"), account),
                                    QStringLiteral("uid"), kEventBatchSize - int(picked.size()));
                picked.insert(picked.end(), more.begin(), more.end());
            }
        }
        if (picked.empty()) {
            setRepeatSyncStep(false);
            return;
        }

        // 2. One calendar per batch: the first usable record names it.
        m_calendarIdForEvents.clear();
        // Counts the records dealt with, whether sent or dropped. Of ten picked, seven may belong
        // to the first calendar and three to the next: the loop stops at seven, the counts differ,
        // and the step repeats for the other three.
        int queuedCount = 0;
        for (const auto& record : picked) {
            auto item = std::dynamic_pointer_cast<KRCalEvent>(record->sourceObject());
            if (!item) {
                record->setNeedsSync(false);
                ++queuedCount;
                continue;
            }
            auto calendar = item->calendar();
            const QString calendarID = newEvents ? (calendar ? store->UIDForItem(calendar, account) : QString())
                                                 : GoogleCalendarRequests::calendarIDFromEventUID(record->uid());
            // Checked only until a usable record has named the calendar. After that a record of
            // another calendar, or of none, ends the loop below and is judged in a later pass.
            if (m_calendarIdForEvents.isEmpty()) {
                const char* problem = calendarID.isEmpty()                ? "Event Missing Calendar ID Error"
                                      : (calendar && calendar->readOnly()) ? "Event Calendar Readonly Error"
                                                                           : nullptr;
                if (problem) {
                    logSyncAlert(failedTitle, localizedFormat(QString::fromLatin1(problem), item->title()), store);
                    record->setNeedsSync(false);
                    ++queuedCount;
                    continue;
                }
                m_calendarIdForEvents = calendarID;
            }
            if (calendarID != m_calendarIdForEvents)
                break;
            GoogleClient::BatchPart part;
            // Numbered by the parts so far, r0, r1 and so on, since dropped records take no
            // number. The same id is the key in m_batchRecords and m_sentFields.
            part.requestID = QStringLiteral("r%1").arg(parts.size());
            part.query.method = newEvents ? "POST" : "PATCH";
            part.query.pathSegments = {QStringLiteral("calendars"), m_calendarIdForEvents, QStringLiteral("events")};
            if (!newEvents)
                part.query.pathSegments << GoogleCalendarRequests::eventIDFromEventUID(record->uid());
            QJsonObject body = m_transformer.transformOutgoingEvent(*item, *record, store);
            GoogleCalendarObjectTransformer::keepSentZone(*item, body);
            // The id is chosen here and not by Google, so an insert sent twice is recognised as
            // the same event.
            if (newEvents)
                body.insert(QStringLiteral("id"), plannedEventID(*record));
            // Taken from the full body before it shrinks to the patch: this is the state both
            // sides share once Google has accepted the change.
            const auto sentFields = GoogleEventBase::Fields::of(body);
            if (!newEvents) {
                // Only what changed here goes, on the condition that Google's copy is the one last seen.
                const auto base = GoogleEventBase::Fields::stored(record->xProperties().value(GoogleEventBase::kLocalFields));
                QJsonObject patch;
                // A changed field is sent with its new value, and one that had a value and now has
                // none is sent as null, as a patch leaves fields it does not mention alone. A new
                // title and a removed place thus give a summary with text and a location of null.
                for (const QString& field : base.changedFields(body)) {
                    if (body.contains(field))
                        patch.insert(field, body.value(field));
                    else if (base.hadValue(field))
                        patch.insert(field, QJsonValue::Null); // cleared here
                }
                // The record was marked, but no field differs from what was last sent, so no
                // request is spent on it.
                if (patch.isEmpty()) {
                    record->setNeedsSync(false);
                    ++queuedCount;
                    continue;
                }
                body = patch;
                // An empty syncToken comes from an insert whose answer was lost. Google's etag is
                // unknown then, and the patch goes without a condition.
                if (!record->syncToken().isEmpty())
                    part.query.headers.append({QByteArray("If-Match"), record->syncToken().toUtf8()});
            }
            if (item->shouldSendEventNotifications())
                part.query.query.addQueryItem(QStringLiteral("sendNotifications"), QStringLiteral("true"));
            part.query.query.addQueryItem(QStringLiteral("fields"), kSentEventFields);
            part.query.body = body;
            parts << part;
            m_batchRecords[part.requestID] = record->objectID();
            m_sentFields[part.requestID] = sentFields;
            // Saved below before the batch leaves. If the run breaks off while Google is working,
            // the pending mark is what brings the record up again in the next run.
            record->setNeedsSync(false);
            record->setPendingSync(true);
            ++queuedCount;
        }
        const bool allQueued = queuedCount == int(picked.size());
        // A short pick that was dealt with in full means this kind is finished. New events then
        // hand over to the exceptions with the repeat flag still set; changed events end the step,
        // unless a 412 in the answer sets the flag again.
        if (int(picked.size()) < kEventBatchSize && allQueued) {
            if (newEvents && !m_fetchNewLocalExceptions)
                m_fetchNewLocalExceptions = true; // the next pass turns to the exceptions
            else
                setRepeatSyncStep(false);
        }
        store->saveChangesWaitingUntilMergeComplete();
    });
    if (parts.isEmpty()) {
        syncStepDidComplete();
        return;
    }
    sendBatchAndApply(parts, newEvents ? QStringLiteral("Add New Event Failed") : QStringLiteral("Event Update Failed"),
                      [this, newEvents](KRCalCalendarStore* store, const objectstore::ObjectPtr& object, const BatchAnswer& a) {
                          writeBackEvent(store, object, a, newEvents);
                      });
}

// Gives the same id for each attempt at an insert. It is kept on the record and saved before the
// batch goes out, so after a lost answer the second attempt meets "duplicate" and does not create
// a second event.
QString SyncOperationGoogleCalendar::plannedEventID(KRAbstractSyncInfo& record)
{
    QString id = record.xProperties().value(kPlannedEventIDKey).toString();
    if (id.isEmpty()) {
        id = newEventID();
        record.setXProperty(id, kPlannedEventIDKey);
    }
    return id;
}

// Ties a local event to the copy that an earlier insert already made on Google. The planned id has
// done its work and is cleared, and the record goes on as a changed one. With an empty etag its
// next patch is sent without a condition.
void SyncOperationGoogleCalendar::adoptInsertedEvent(KRAbstractSyncInfo& record, const QString& calendarID, const QString& eventID,
                                                     const QString& etag)
{
    record.setUid(GoogleCalendarRequests::eventUIDForCalendarID(calendarID, eventID));
    record.setSyncToken(etag);
    record.setXProperty(QVariant(), kPlannedEventIDKey);
    record.setPendingSync(false);
    record.setNeedsSync(true); // this side's version goes up as a change
}

void SyncOperationGoogleCalendar::readPlannedEventIDs(KRCalCalendarStore* store)
{
    // Read once per run. The map is created before the account is looked up, so a missing account
    // leaves it empty, and an empty map tells adoptUnansweredInsert to stop asking.
    if (m_plannedEventIDs)
        return;
    m_plannedEventIDs.emplace();
    auto account = syncAccountWithStore(store);
    if (!account)
        return;
    // Only the records without uid: reading every record of the account cost more than a page.
    const auto request = store->syncInfoFetchRequestForObjectsOfType(QStringLiteral("KRCalEvent"), account);
    request->setPredicate(objectstore::Predicate::andPredicate(
        {request->predicate(), objectstore::Predicate::fromFormat(QStringLiteral("uid == nil OR uid == %@"), {QStringLiteral("")})}));
    for (const auto& object : store->objectsForFetchRequest(request))
        if (auto record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(object); record && record->uid().isEmpty())
            if (const QString id = record->xProperties().value(kPlannedEventIDKey).toString(); !id.isEmpty())
                m_plannedEventIDs->insert(id, record->objectID().uriRepresentation().toString());
}

// Recognises an event in a fetched page as this device's own insert whose answer never arrived, by
// the planned id still kept on a record without uid. Without this the event would be taken for a
// new one and appear twice. True means the event has been dealt with.
bool SyncOperationGoogleCalendar::adoptUnansweredInsert(const QJsonObject& event, const QString& calendarID, KRCalCalendarStore* store)
{
    // Only an event no record names can be one: the account's records are read at the first
    // (and when they hold no planned id, no other event is looked up this run).
    if ((m_plannedEventIDs && m_plannedEventIDs->isEmpty()) || !event.value(QStringLiteral("recurringEventId")).toString().isEmpty()
        || objectForUID(GoogleCalendarRequests::eventUIDForCalendarID(calendarID, event.value(QStringLiteral("id")).toString()),
                        QStringLiteral("KRCalEvent"), store))
        return false;
    readPlannedEventIDs(store);
    if (m_plannedEventIDs->isEmpty())
        return false;
    // Taking the entry out lets a planned id match only once. The check below then covers a record
    // that was deleted, or got its uid from an answer, after the ids were read.
    const QString uri = m_plannedEventIDs->take(event.value(QStringLiteral("id")).toString());
    auto record = uri.isEmpty() ? nullptr : std::dynamic_pointer_cast<KRAbstractSyncInfo>(store->objectWithURI(QUrl(uri)));
    if (!record || !record->uid().isEmpty())
        return false;
    adoptInsertedEvent(*record, calendarID, event.value(QStringLiteral("id")).toString(), event.value(QStringLiteral("etag")).toString());
    return true;
}

// Settles one record by Google's answer. Success stores uid, etag and the new base for later
// comparisons. A duplicate insert is adopted, a 412 is put in line for a merge, and any other
// refusal is reported to the user and logged.
void SyncOperationGoogleCalendar::writeBackEvent(KRCalCalendarStore* store, const objectstore::ObjectPtr& object, const BatchAnswer& a, bool newEvents)
{
    auto record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(object);
    if (!record)
        return;
    auto item = std::dynamic_pointer_cast<KRCalEvent>(record->sourceObject());
    // A passing refusal stays pending: the next run's first step marks it for sending again,
    // and this run does not retry it.
    record->setPendingSync(a.passing);
    if (a.status >= 200 && a.status < 300) {
        if (newEvents)
            record->setUid(GoogleCalendarRequests::eventUIDForCalendarID(m_calendarIdForEvents, a.json.value(QStringLiteral("id")).toString()));
        record->setSyncToken(a.json.value(QStringLiteral("etag")).toString());
        // An answer without a sequence leaves the local one unchanged.
        if (item && a.json.contains(QStringLiteral("sequence")))
            item->setMeetingSequence(GoogleEventCodes::jsonToInteger(a.json.value(QStringLiteral("sequence")), 0));
        // Both sides are in step now: this side as sent, Google's as it answered.
        QVariantMap x = record->xProperties();
        x.insert(GoogleEventBase::kLocalFields, m_sentFields[a.requestID].toStored());
        x.insert(GoogleEventBase::kGoogleFields, GoogleEventBase::Fields::of(a.json).toStored());
        record->setValue(x, QStringLiteral("xProperties"));
        return;
    }
    if (a.status == kConflict && newEvents && isDuplicate(a.error)) {
        // Inserted before, its answer lost: the event is there under the id sent.
        adoptInsertedEvent(*record, m_calendarIdForEvents, plannedEventID(*record), QString());
        return;
    }
    if (a.status == kPreconditionFailed && !newEvents) {
        // Changed on Google since it was last seen here: merged field by field before it goes
        // again (once a run; a second refusal waits for the next run).
        record->setPendingSync(true);
        const QString uri = record->objectID().uriRepresentation().toString();
        // The repeat flag has to be set again, because sendEventBatch may have cleared it after
        // picking its last records, and the conflict would then wait for the next run.
        if (!m_mergedThisRun.contains(uri)) {
            m_conflicts << record->objectID();
            setRepeatSyncStep(true);
        }
        return;
    }
    // needsSync was cleared when the batch was built, so a final refusal is not tried again until
    // the record is marked anew. A passing one is reported too, but keeps the pending mark set
    // above.
    const QString message = a.error.value(QStringLiteral("message")).toString();
    const QString title = item ? item->title() : QString();
    logSyncAlert(tr(newEvents ? QStringLiteral("Add New Event Failed") : QStringLiteral("Event Update Failed")),
                 localizedFormat(newEvents ? QStringLiteral("Add New Event Failed Error") : QStringLiteral("Event Update Failed Error"),
                                 title + QStringLiteral(": ") + message),
                 store);
    KR_LOG_ERROR(QStringLiteral("[SyncOperationGoogleCalendar %1]  Error sending Event (%2): %3")
                     .arg(newEvents ? QStringLiteral("sendNewEventsCompletionBlock") : QStringLiteral("sendUpdatedEventsCompletionBlock"), title, message));
}

// Sends the parts and gives each answer to the handler with the object that m_batchRecords holds
// for its request id. The caller has to fill that map before and leave it alone until the answer
// is in. The handler runs inside one store block with a single save after the last answer.
void SyncOperationGoogleCalendar::sendBatchAndApply(const QList<GoogleClient::BatchPart>& parts, const QString& titleKey, AnswerHandler apply)
{
    executeBatch(parts, [this, titleKey, apply](const GoogleClient::BatchResult& result) {
        if (result.failure) {
            // Records stay pending and tombstones stay: the next run sends them again.
            logSyncAlert(tr(titleKey), localizedFormat(QStringLiteral("Google Server Error"), errorMessageFromFailedQuery(*result.failure)),
                         kGCalSyncErrorDomain, result.failure->code, true, nullptr);
            syncStepDidComplete();
            return;
        }
        performBlockAndWait([&](KRCalCalendarStore* store) {
            // Goes through the records sent and not through the answers, so a record that Google
            // did not mention is handled as well. An object deleted in the meantime is passed
            // over.
            for (const auto& [requestID, id] : m_batchRecords) {
                auto object = store->objectWithID(id);
                if (!object)
                    continue;
                const auto answer = result.answers.find(requestID);
                BatchAnswer a;
                a.requestID = requestID;
                if (answer != result.answers.end()) {
                    a.status = answer->second.status;
                    a.json = answer->second.json;
                    a.error = a.json.value(QStringLiteral("error")).toObject();
                }
                // No answer at all counts as a passing refusal.
                a.passing = a.status == 0 || isPassingFailure(a.status, a.error);
                apply(store, object, a);
            }
            // Request ids start from zero in each batch, so entries left here would be taken for
            // those of the next one.
            m_batchRecords.clear();
            m_sentFields.clear();
            store->saveChangesWaitingUntilMergeComplete();
        });
        syncStepDidComplete();
    });
}

// ---- Sending deletions ----

std::vector<std::shared_ptr<KRDeletedItem>> SyncOperationGoogleCalendar::tombstonesToSend(const QString& className, KRCalCalendarStore* store) const
{
    std::vector<std::shared_ptr<KRDeletedItem>> out;
    auto account = syncAccountWithStore(store);
    auto request = account ? store->syncInfoFetchRequestForDeletedObjectsOfType(className, account) : nullptr;
    if (!request)
        return out;
    request->setSortDescriptors({objectstore::SortDescriptor(QStringLiteral("uid"), true)});
    for (const auto& o : store->objectsForFetchRequest(*request))
        if (auto t = std::dynamic_pointer_cast<KRDeletedItem>(o); t && !m_keptTombstones.contains(t->objectID().uriRepresentation().toString()))
            out.push_back(t);
    // Cut to size after the kept tombstones are filtered out. A limit in the fetch itself could be
    // filled by kept ones alone and hide those that still have to be sent.
    if (int(out.size()) > kDeleteBatchSize)
        out.resize(kDeleteBatchSize);
    return out;
}

// Sends deletions in batches of one calendar and drops a tombstone once Google has settled it. A
// deletion refused because the event changed in the meantime is decided first, in
// resolveDeleteConflict, before further tombstones are sent.
void SyncOperationGoogleCalendar::sendDeletedEventsToGoogle()
{
    if (!m_deleteConflicts.isEmpty()) {
        resolveDeleteConflict();
        return;
    }
    setRepeatSyncStep(true);
    QList<GoogleClient::BatchPart> parts;
    m_batchRecords.clear();
    performBlockAndWait([&](KRCalCalendarStore* store) {
        auto tombstones = tombstonesToSend(QStringLiteral("KRCalEvent"), store);
        if (tombstones.empty()) {
            setRepeatSyncStep(false);
            return;
        }
        m_calendarIdForEvents.clear();
        int handled = 0;
        for (const auto& tombstone : tombstones) {
            const QString calendarID = GoogleCalendarRequests::calendarIDFromEventUID(tombstone->uid());
            const QString eventID = GoogleCalendarRequests::eventIDFromEventUID(tombstone->uid());
            // A tombstone that does not say what to delete can never be sent, so it is removed. A
            // missing calendar id is judged only while the batch has no calendar yet; later it
            // ends the batch like any other calendar, and the next pass deals with it.
            if (eventID.isEmpty() || (m_calendarIdForEvents.isEmpty() && calendarID.isEmpty())) {
                KR_LOG_ERROR(QStringLiteral("[SyncOperationGoogleCalendar sendDeletedEventsToGoogle]  Cannot send delete request for Event (UID=%1), missing "
                                            "Event or Calendar ID")
                                 .arg(tombstone->uid()));
                store->deleteObject(tombstone);
                ++handled;
                continue;
            }
            if (m_calendarIdForEvents.isEmpty())
                m_calendarIdForEvents = calendarID;
            if (calendarID != m_calendarIdForEvents)
                break;
            GoogleClient::BatchPart part;
            part.requestID = QStringLiteral("d%1").arg(parts.size());
            part.query.method = "DELETE";
            part.query.pathSegments = {QStringLiteral("calendars"), m_calendarIdForEvents, QStringLiteral("events"), eventID};
            // Only the copy last seen is deleted; tombstones from before carry no etag.
            const QString etag = QJsonDocument::fromJson(tombstone->objectInfo().toUtf8()).object().value(kTombstoneEtag).toString();
            if (!etag.isEmpty())
                part.query.headers.append({QByteArray("If-Match"), etag.toUtf8()});
            parts << part;
            m_batchRecords[part.requestID] = tombstone->objectID();
            ++handled;
        }
        // Once something is sent the flag stays set, and the next pass looks for what is left. The
        // step ends when no tombstone remains apart from the kept ones.
        if (handled == int(tombstones.size()) && int(tombstones.size()) < kDeleteBatchSize && parts.isEmpty())
            setRepeatSyncStep(false);
        store->saveChangesWaitingUntilMergeComplete();
    });
    if (parts.isEmpty()) {
        syncStepDidComplete();
        return;
    }
    sendBatchAndApply(parts, QStringLiteral("Event Delete Failed"), [this](KRCalCalendarStore* store, const objectstore::ObjectPtr& object, const BatchAnswer& a) {
        auto tombstone = std::dynamic_pointer_cast<KRDeletedItem>(object);
        if (!tombstone)
            return;
        const QString message = a.error.value(QStringLiteral("message")).toString();
        if (a.status == kPreconditionFailed) {
            // Changed on Google since it was last seen here: weighed against the deletion first
            // (once a run; a second refusal waits for the next run).
            const QString uri = tombstone->objectID().uriRepresentation().toString();
            // Tombstones share m_mergedThisRun with the event records; the keys are object URIs,
            // so the two kinds do not collide.
            if (m_mergedThisRun.contains(uri)) {
                m_keptTombstones.insert(uri);
            } else {
                m_deleteConflicts << tombstone->objectID();
                setRepeatSyncStep(true);
            }
            return;
        }
        // Already deleted on Google is what was wanted, so this only warns and goes on to remove
        // the tombstone.
        if (a.status == 410) {
            KR_LOG_WARN(QStringLiteral("[SyncOperationGoogleCalendar sendDeletedEventsCompletionBlock]  Got error 410 response from Google while "
                                       "deleting object UID: %1 (it's already been deleted)")
                            .arg(tombstone->uid()));
        } else if (a.passing) {
            // Google may take it next time: the tombstone stays, this run passes it over.
            m_keptTombstones.insert(tombstone->objectID().uriRepresentation().toString());
            return;
        } else if (a.status >= 300) {
            if (!message.contains(QLatin1String("Forbidden")))
                logSyncAlert(tr(QStringLiteral("Event Delete Failed")), localizedFormat(QStringLiteral("Event Delete Failed Error"), message), store);
            KR_LOG_WARN(QStringLiteral("[SyncOperationGoogleCalendar sendDeletedEventsCompletionBlock]  Error deleting Event (UID=%1): %2")
                            .arg(tombstone->uid(), message));
        }
        // Reached after success, after a 410 and after a final refusal. The last would be refused
        // in the same way each time, so its tombstone goes too.
        store->deleteObject(tombstone);
    });
}

// Decides between a deletion made here and the event as Google has it. True means the event comes
// back and the caller has to apply it; false means it stays away. A tombstone that is no longer
// needed is removed here, and where the two sides really disagree the user is told which one won.
bool SyncOperationGoogleCalendar::settleDeletedHere(KRDeletedItem& tombstone, const QJsonObject& google, KRCalCalendarStore* store)
{
    // Both sides have deleted the event, so there is nothing left to send.
    if (google.value(QStringLiteral("status")).toString() == QLatin1String("cancelled")) {
        store->deleteObject(tombstone.shared_from_this());
        return false;
    }
    QJsonObject info = QJsonDocument::fromJson(tombstone.objectInfo().toUtf8()).object();
    const QString etag = google.value(QStringLiteral("etag")).toString();
    if (!etag.isEmpty() && info.value(kTombstoneEtag).toString() == etag)
        return false; // the copy that was deleted: nothing changed on Google
    // Without the time of the deletion (tombstones from before) the event comes back: nothing is lost.
    const double deletedAt = info.value(kTombstoneDeletedAt).toDouble(0);
    // The later act wins, and a tie goes to Google: with a deletion at 1000, a change at 1200 or
    // at 1000 brings the event back, and one at 900 does not.
    const bool webIsLater = deletedAt <= 0 || m_transformer.localTimeOfUpdate(google) >= deletedAt;
    const QString what = googleEventText(google);
    if (webIsLater) {
        store->deleteObject(tombstone.shared_from_this());
        logSyncAlert(tr(QStringLiteral("Event Changed on Both Sides")), localizedFormat(QStringLiteral("Event Deletion Undone Error"), what), store);
        return true;
    }
    // The tombstone takes over the etag of the copy just weighed. The next DELETE carries it in
    // If-Match and is accepted, unless Google's event has changed once more.
    info.insert(kTombstoneEtag, etag);
    tombstone.setValue(QString::fromUtf8(QJsonDocument(info).toJson(QJsonDocument::Compact)), QStringLiteral("objectInfo"));
    logSyncAlert(tr(QStringLiteral("Event Changed on Both Sides")), localizedFormat(QStringLiteral("Event Deletion Kept Error"), what), store);
    return false;
}

// Reads the event whose deletion Google refused and lets settleDeletedHere decide. If the deletion
// stands, the tombstone now holds the current etag and a later pass of this step sends it again.
void SyncOperationGoogleCalendar::resolveDeleteConflict()
{
    setRepeatSyncStep(true);
    const objectstore::ObjectID tombstoneID = m_deleteConflicts.takeFirst();
    QString uid;
    performBlockAndWait([&](KRCalCalendarStore* store) {
        if (auto tombstone = std::dynamic_pointer_cast<KRDeletedItem>(store->objectWithID(tombstoneID)))
            uid = tombstone->uid();
    });
    if (uid.isEmpty()) {
        syncStepDidComplete();
        return;
    }
    const QString calendarID = GoogleCalendarRequests::calendarIDFromEventUID(uid);
    GoogleClient::Query query;
    query.pathSegments = {QStringLiteral("calendars"), calendarID, QStringLiteral("events"), GoogleCalendarRequests::eventIDFromEventUID(uid)};
    executeQuery(query, [this, tombstoneID, calendarID](const GoogleClient::Result& result) {
        const bool gone = result.failure && (result.status == 404 || result.status == 410);
        performBlockAndWait([&](KRCalCalendarStore* store) {
            auto tombstone = std::dynamic_pointer_cast<KRDeletedItem>(store->objectWithID(tombstoneID));
            if (!tombstone)
                return;
            const QString uri = tombstone->objectID().uriRepresentation().toString();
            // Set whatever the outcome, so a second 412 for this tombstone puts it aside until the
            // next run.
            m_mergedThisRun.insert(uri);
            // Gone from Google by now, which is all the deletion was meant to achieve.
            if (gone) {
                store->deleteObject(tombstone);
            } else if (result.failure) {
                // Out of reach: the tombstone waits for the next run.
                KR_LOG_WARN(QStringLiteral("[SyncOperationGoogleCalendar sendDeletedEventsToGoogle]  Cannot read the changed Event: %1").arg(result.failure->detail));
                m_keptTombstones.insert(uri);
            } else if (settleDeletedHere(*tombstone, result.json, store)) {
                // The calendar may be missing from the list in this run; the transform then gets
                // an entry with nothing but its id.
                const auto entry = m_calendarListDict.find(calendarID);
                auto local = std::dynamic_pointer_cast<KRCalCalendar>(sourceObjectForUID(calendarID, QStringLiteral("KRCalCalendar"), store));
                if (local)
                    m_transformer.transformIncomingEvent(result.json, entry == m_calendarListDict.end() ? QJsonObject{{QStringLiteral("id"), calendarID}} : entry->second,
                                                         local, store);
            }
            store->saveChangesWaitingUntilMergeComplete();
        });
        syncStepDidComplete();
    });
}

// Undoing a changed occurrence is no delete on Google. The occurrence is made again here with the
// values of its series, and these are sent as a patch over Google's copy. The tombstone supplies
// the uid, the recurring event and the original date, and is removed once an answer is in.
void SyncOperationGoogleCalendar::sendDeletedExceptionsToGoogle()
{
    setRepeatSyncStep(true);
    QList<GoogleClient::BatchPart> parts;
    m_batchRecords.clear();
    performBlockAndWait([&](KRCalCalendarStore* store) {
        const auto tombstones = tombstonesToSend(QStringLiteral("KRCalEventException"), store);
        if (tombstones.empty()) {
            setRepeatSyncStep(false);
            return;
        }
        m_calendarIdForEvents.clear();
        for (const auto& tombstone : tombstones) {
            const QString uid = tombstone->uid();
            const QString calendarID = GoogleCalendarRequests::calendarIDFromEventUID(uid);
            const QString eventID = GoogleCalendarRequests::eventIDFromEventUID(uid);
            auto drop = [&](const char* why) {
                KR_LOG_ERROR(QStringLiteral("[SyncOperationGoogleCalendar sendDeletedExceptionsToGoogle]  Cannot process the delete for Exception (UID=%1), %2")
                                 .arg(uid, QLatin1String(why)));
                store->deleteObject(tombstone);
            };
            if (eventID.isEmpty() || (m_calendarIdForEvents.isEmpty() && calendarID.isEmpty())) {
                drop("missing Event or Calendar ID");
                continue;
            }
            if (m_calendarIdForEvents.isEmpty())
                m_calendarIdForEvents = calendarID;
            if (calendarID != m_calendarIdForEvents)
                break;
            const QJsonObject info = QJsonDocument::fromJson(tombstone->objectInfo().toUtf8()).object();
            const QString rootUID = info.value(QStringLiteral("rootEventUID")).toString();
            // Both values are needed to make the occurrence again; without either of them the
            // tombstone is of no use and goes.
            if (rootUID.isEmpty() || !info.contains(QStringLiteral("originalOccurrenceDate"))) {
                drop("incomplete objectInfo");
                continue;
            }
            auto root = std::dynamic_pointer_cast<KRCalEvent>(sourceObjectForUID(rootUID, QStringLiteral("KRCalEvent"), store));
            if (!root) {
                drop("cannot find the root Event");
                continue;
            }
            // The occurrence follows its series again: Google's instance gets the series' values.
            auto fresh = store->exceptionForEvent(root, info.value(QStringLiteral("originalOccurrenceDate")).toDouble());
            // An occurrence that is not freshly inserted was there before, changed again by the
            // user or kept from an earlier run. Its values must not be overwritten, so only the
            // tombstone goes.
            if (!fresh || !fresh->isInserted()) {
                KR_LOG_WARN(QStringLiteral("[SyncOperationGoogleCalendar sendDeletedExceptionsToGoogle]  New Exception already exists.  Skipping delete of "
                                           "Exception (UID=%1)")
                                .arg(uid));
                store->deleteObject(tombstone);
                continue;
            }
            // The new exception takes over the uid of the deleted one, so it stands for the same
            // occurrence on Google, and the answer can find its record by that uid.
            auto record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(setUID(uid, fresh, store));
            if (!record) {
                drop("no record for the new Exception");
                continue;
            }
            // The patch goes out in this very pass, so the record is marked as pending and not as
            // waiting to be sent.
            record->setNeedsSync(false);
            record->setPendingSync(true);
            QJsonObject body = m_transformer.transformOutgoingEvent(*fresh, *record, store);
            body.remove(QStringLiteral("sequence"));
            GoogleClient::BatchPart part;
            part.requestID = QStringLiteral("x%1").arg(parts.size());
            part.query.method = "PATCH";
            part.query.pathSegments = {QStringLiteral("calendars"), m_calendarIdForEvents, QStringLiteral("events"), eventID};
            if (fresh->shouldSendEventNotifications())
                part.query.query.addQueryItem(QStringLiteral("sendNotifications"), QStringLiteral("true"));
            part.query.query.addQueryItem(QStringLiteral("fields"), QStringLiteral("id, etag, sequence"));
            part.query.body = body;
            parts << part;
            // The batch remembers the tombstone, not the new record, because the tombstone is what
            // has to be removed when the answer comes.
            m_batchRecords[part.requestID] = tombstone->objectID();
        }
        store->saveChangesWaitingUntilMergeComplete();
    });
    if (parts.isEmpty()) {
        syncStepDidComplete();
        return;
    }
    sendBatchAndApply(parts, QStringLiteral("Event Update Failed"), [this](KRCalCalendarStore* store, const objectstore::ObjectPtr& object, const BatchAnswer& a) {
        auto tombstone = std::dynamic_pointer_cast<KRDeletedItem>(object);
        if (!tombstone)
            return;
        auto record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(syncInfoObjectForUID(tombstone->uid(), QStringLiteral("KRCalEventException"), store));
        // A passing refusal leaves the new exception pending: the next run patches it as a
        // changed event, and the tombstone would then meet an existing exception.
        if (!a.passing && record) {
            record->setPendingSync(false);
            if (a.status >= 200 && a.status < 300) {
                record->setSyncToken(a.json.value(QStringLiteral("etag")).toString());
                if (auto item = std::dynamic_pointer_cast<KRCalEvent>(record->sourceObject()))
                    item->setMeetingSequence(GoogleEventCodes::jsonToInteger(a.json.value(QStringLiteral("sequence")), 0));
            } else {
                logSyncAlert(tr(QStringLiteral("Event Update Failed")),
                             localizedFormat(QStringLiteral("Event Update Failed Error"), a.error.value(QStringLiteral("message")).toString()), store);
            }
        }
        store->deleteObject(tombstone);
    });
}

// ---- Sending calendars ----

void SyncOperationGoogleCalendar::sendNewCalendarsToGoogle() { sendCalendarBatch(true); }
void SyncOperationGoogleCalendar::sendUpdatedCalendarsToGoogle() { sendCalendarBatch(false); }

// Sends one batch of new or changed calendars. Unlike events these need no common calendar, so a
// pass handles all the records it picked, and a pick smaller than the batch size is the last.
void SyncOperationGoogleCalendar::sendCalendarBatch(bool newCalendars)
{
    setRepeatSyncStep(true);
    QList<GoogleClient::BatchPart> parts;
    m_batchRecords.clear();
    performBlockAndWait([&](KRCalCalendarStore* store) {
        auto account = syncAccountWithStore(store);
        // Without an account the request is null, records then gives nothing, and the short pick
        // below ends the step.
        const auto request = !account         ? nullptr
                             : newCalendars   ? store->syncInfoFetchRequestForNewObjectsOfType(QStringLiteral("KRCalCalendar"), account)
                                              : store->syncInfoFetchRequestForChangedObjectsOfType(QStringLiteral("KRCalCalendar"), account);
        const auto picked = records(store, request, newCalendars ? QStringLiteral("lastModified") : QStringLiteral("uid"), kEventBatchSize);
        if (int(picked.size()) < kEventBatchSize)
            setRepeatSyncStep(false);
        for (const auto& record : picked) {
            auto calendar = std::dynamic_pointer_cast<KRCalCalendar>(record->sourceObject());
            // Nothing can be sent for a record without its calendar, nor for a change to a
            // read-only one, so the mark is cleared and the record is not picked again.
            if (!calendar || (!newCalendars && calendar->readOnly())) {
                record->setNeedsSync(false);
                continue;
            }
            // Only a two-way sync makes this check, as it compares with the list fetched from
            // Google. Where the etags differ, Google's version stands and the local change is
            // given up with an alert.
            if (!newCalendars && syncOperationType() == kFullTwoWay) {
                // Only a calendar whose Google copy is the one last seen takes local changes.
                const auto entry = m_calendarListDict.find(record->uid());
                if (record->syncToken().isEmpty() || entry == m_calendarListDict.end() ||
                    entry->second.value(QStringLiteral("etag")).toString() != record->syncToken()) {
                    record->setNeedsSync(false);
                    logSyncAlert(tr(QStringLiteral("Calendar Changes Ignored")), localizedFormat(QStringLiteral("Calendar Changes Ignored Error"), calendar->title()),
                                 store);
                    continue;
                }
            }
            GoogleClient::BatchPart part;
            part.requestID = QStringLiteral("c%1").arg(parts.size());
            part.query.method = newCalendars ? "POST" : "PATCH";
            part.query.pathSegments = {QStringLiteral("calendars")};
            if (newCalendars)
                part.query.query.addQueryItem(QStringLiteral("fields"), QStringLiteral("id"));
            else
                part.query.pathSegments << record->uid();
            part.query.body = GoogleCalendarObjectTransformer::transformOutgoingCalendar(*calendar, *record);
            parts << part;
            m_batchRecords[part.requestID] = record->objectID();
            record->setNeedsSync(false);
            record->setPendingSync(true);
        }
        store->saveChangesWaitingUntilMergeComplete();
    });
    if (parts.isEmpty()) {
        syncStepDidComplete();
        return;
    }
    const QString titleKey = newCalendars ? QStringLiteral("Failed to Add Calendar") : QStringLiteral("Calendar Update Failed");
    sendBatchAndApply(parts, titleKey, [this, newCalendars, titleKey](KRCalCalendarStore* store, const objectstore::ObjectPtr& object, const BatchAnswer& a) {
        auto record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(object);
        if (!record)
            return;
        record->setPendingSync(a.passing);
        if (a.status >= 200 && a.status < 300) {
            if (newCalendars)
                record->setUid(a.json.value(QStringLiteral("id")).toString());
            else
                m_calendarUpdatesSentSuccessfully = true; // the list is read again in this run
            return;
        }
        const QString title = record->sourceObject() ? record->sourceObject()->stringForKey(QStringLiteral("title")) : QString();
        // The text key is the title key with " Error" added, such as "Calendar Update Failed
        // Error", so both have to exist in the localized strings.
        logSyncAlert(tr(titleKey), localizedFormat(titleKey + QStringLiteral(" Error"), title + QStringLiteral(": ") + a.error.value(QStringLiteral("message")).toString()),
                     store);
    });
}

const QString kGCalSyncErrorDomain KR_CONSTANT_LEVEL(0) = QStringLiteral("GCalSyncErrorDomain");
// Must match the account entity's name: the engine is registered under it.
const QString SyncOperationGoogleCalendar::kAccountEntity KR_CONSTANT_LEVEL(0) = QStringLiteral("KRSyncAccountGoogleCalendar");
// Shares the map with the calendar ids. It is there only while a fill-in is due, and holds that
// fetch's upper time bound.
const QString SyncOperationGoogleCalendar::kNextSyncMaxDate KR_CONSTANT_LEVEL(0) = QStringLiteral("NextSyncMaxDate");
// Holds the time of the last clean-up of old events, or distantPast once a new one is due.
const QString SyncOperationGoogleCalendar::kAgedEventsLastCleanupDate KR_CONSTANT_LEVEL(0) = QStringLiteral("AgedEventsLastCleanupDate");
