#include "sync/gcal/SyncOperationGoogleCalendar.h"

#include "common/date/DateFunctions.h"
#include "common/date/NSDateExtensions.h"
#include "common/logging/KRLog.h"
#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRSyncAccount.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/strings/LocalizedStrings.h"
#include "platform/time/Clock.h"
#include "store/KRCalCalendarStore.h"
#include "sync/core/ApplicationSyncBaseController.h"
#include "sync/core/SyncDate.h"
#include "sync/gcal/GoogleAccount.h"
#include "sync/oauth2/GoogleOAuth2Settings.h"
#include "sync/scheduler/ApplicationSyncController.h"

#include <QJsonArray>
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
const QString kCalendarFields =
    QStringLiteral("etag, id, summary, summaryOverride, description, timeZone, backgroundColor, accessRole, defaultReminders");
const QString kEventFields = QStringLiteral(
    "nextPageToken, updated, items(etag, id, summary, description, start, end, recurrence, recurringEventId, originalStartTime, "
    "location, iCalUID, organizer, attendees, status, visibility, transparency, sequence, reminders, updated, extendedProperties)");
// Google's calendar id domains of group and holiday calendars.
const QStringList kGroupDomains{QStringLiteral("group.calendar.google.com"), QStringLiteral("group.v.calendar.google.com"),
                                QStringLiteral("holiday.calendar.google.com")};

std::mutex g_queueMutex; // guards g_queue
SyncOperationGoogleCalendar::OperationQueue g_queue;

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

std::optional<TimeValue> dateOf(const QVariant& v)
{
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    const double t = v.toDouble();
    return t <= distantPast ? std::nullopt : std::optional<TimeValue>(t);
}

bool isDistantPast(const QVariant& v) { return v.isValid() && !v.isNull() && v.toDouble() <= distantPast; }
} // namespace

// ---- Registration and set-up ----

void SyncOperationGoogleCalendar::registerEngine()
{
    GoogleOAuth2Settings::registerDefaults();
    GoogleAccount::installTokenTest();
    SyncOperation::registerEngine(kAccountEntity, [](const std::shared_ptr<KRSyncAccount>& account, const QString& type) {
        auto op = SyncOperation::make<SyncOperationGoogleCalendar>(account, type);
        op->setUpEngine();
        return std::shared_ptr<SyncOperation>(op);
    });
}

void SyncOperationGoogleCalendar::setOperationQueue(OperationQueue queue)
{
    std::lock_guard g(g_queueMutex);
    g_queue = std::move(queue);
}

SyncOperationGoogleCalendar::SyncOperationGoogleCalendar()
    : SyncOperationGoogle({kGCalSyncErrorDomain, GoogleCalendarRequests::kErrorRequestTimedOut, GoogleCalendarRequests::kErrorNoAuthToken,
                           {GoogleCalendarRequests::kErrorRequestTimedOut, GoogleCalendarRequests::kErrorNoAuthToken, -1003, -1009, -1019,
                            -32099, -6}},
                          GoogleOAuth2Settings::calendarAPIURL()),
      m_transformer(this)
{
}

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

void SyncOperationGoogleCalendar::completeNotBuiltStep(const QString& name)
{
    log(name, QStringLiteral("Nothing to do"));
    syncStepDidComplete();
}

SyncOperation::StepTable SyncOperationGoogleCalendar::defineSyncSteps()
{
    using S = SyncOperationGoogleCalendar;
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
    };
    StepTable table;
    for (const QString& type : {kFullTwoWay, kUploadOnly, kFetchCalendars, kRefreshCalendar}) {
        std::vector<SyncStep> steps;
        for (const QString& name : GoogleCalendarRequests::stepNamesForType(type)) {
            const auto it = methods.find(name);
            S* self = this;
            auto method = it == methods.end() ? nullptr : it->second;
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
    auto op = std::dynamic_pointer_cast<SyncOperationGoogleCalendar>(createSyncOperationWithAccount(account, kFetchCalendars, std::move(completion)));
    if (op)
        queueOperation(op);
    return op;
}

std::shared_ptr<SyncOperationGoogleCalendar> SyncOperationGoogleCalendar::refreshCalendar(const std::shared_ptr<KRCalCalendar>& calendar,
                                                                                          CompletionBlock completion)
{
    std::shared_ptr<KRSyncAccount> account;
    QString calendarID;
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
    states.insert(calendarID, distantPast);
    op->setServerDateStates(states);
    queueOperation(op);
    return op;
}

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
        platform::dispatch::mainQueue().async([account, rows, seen, block]() mutable {
            auto* store = KRCalCalendarStore::defaultCalendarStore();
            const QStringList excluded = account->excludedCalendars();
            for (const QVariant& v : account->serverCalendars()) {
                QVariantMap row = v.toMap();
                const QString uid = row.value(QStringLiteral("uid")).toString();
                if (seen.contains(uid))
                    continue;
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
    return entry.value(QStringLiteral("accessRole")).toString().toLower().endsWith(QLatin1String("reader"));
}

bool SyncOperationGoogleCalendar::isGroupCalendarEntry(const QJsonObject& entry)
{
    const QString id = entry.value(QStringLiteral("id")).toString();
    return std::any_of(kGroupDomains.begin(), kGroupDomains.end(), [&](const QString& d) { return id.contains(d, Qt::CaseInsensitive); });
}

QVariantMap SyncOperationGoogleCalendar::serverDateStates() const { return m_serverDateStates; }

void SyncOperationGoogleCalendar::setServerDateStates(const QVariantMap& states) { m_serverDateStates = states; }

void SyncOperationGoogleCalendar::cacheException(const QJsonObject& event, const QJsonObject& calendarEntry)
{
    const QString recurring = event.value(QStringLiteral("recurringEventId")).toString();
    if (recurring.isEmpty())
        return;
    m_exceptionCache[GoogleCalendarRequests::eventUIDForCalendarID(calendarEntry.value(QStringLiteral("id")).toString(), recurring)].append(event);
}

void SyncOperationGoogleCalendar::copyDateStatesToAccount(KRCalCalendarStore* store)
{
    if (auto account = syncAccountWithStore(store))
        account->setServerDateStates(serverDateStates());
}

// ---- Calendar list ----

void SyncOperationGoogleCalendar::fetchCalendarListFromGoogle()
{
    if (syncOperationType() == kUploadOnly && !m_calendarUpdatesSentSuccessfully) {
        log(QStringLiteral("fetchCalendarListFromGoogle"), QStringLiteral("Skipping.  No Calendar updates were sent."));
        syncStepDidComplete();
        return;
    }
    if (!m_calendarListDict.empty() && m_pageToken.isEmpty() && !m_calendarUpdatesSentSuccessfully) {
        syncStepDidComplete();
        return;
    }
    setRepeatSyncStep(true);
    GoogleClient::Query query;
    query.pathSegments = {QStringLiteral("users"), QStringLiteral("me"), QStringLiteral("calendarList")};
    query.query.addQueryItem(QStringLiteral("minAccessRole"), QStringLiteral("freeBusyReader"));
    query.query.addQueryItem(QStringLiteral("maxResults"), QString::number(kCalendarPageSize));
    query.query.addQueryItem(QStringLiteral("fields"), QStringLiteral("nextPageToken, items(%1)").arg(kCalendarFields));
    if (!m_pageToken.isEmpty()) {
        query.query.addQueryItem(QStringLiteral("pageToken"), m_pageToken);
        m_pageToken.clear();
    } else {
        m_allServerCalendars.clear();
        m_calendarListDict.clear();
    }
    executeQuery(query, [this](const GoogleClient::Result& result) {
        if (result.failure) {
            reportFailedQuery(QStringLiteral("Failed Retrieving Calendars"), *result.failure);
            syncStepDidComplete();
            return;
        }
        m_serverTimeDifferential = result.serverTimeDifferential.value_or(0);
        const QStringList excluded = syncAccountDictionary().value(kExcludedCalendarsKey).toStringList();
        for (const QJsonValue& v : result.json.value(QStringLiteral("items")).toArray()) {
            const QJsonObject entry = v.toObject();
            const QString id = entry.value(QStringLiteral("id")).toString();
            m_allServerCalendars << QVariantMap{{QStringLiteral("title"), entry.value(QStringLiteral("summary")).toString(QString())},
                                                {QStringLiteral("uid"), id},
                                                {QStringLiteral("accessLevel"), entry.value(QStringLiteral("accessRole")).toString()}};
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
    query.query.addQueryItem(QStringLiteral("minAccessRole"), QStringLiteral("freeBusyReader"));
    query.query.addQueryItem(QStringLiteral("fields"), kCalendarFields);
    m_calendarListDict.clear();
    executeQuery(query, [this](const GoogleClient::Result& result) {
        if (result.failure)
            reportFailedQuery(QStringLiteral("Calendar Refresh Failed"), *result.failure);
        else
            m_calendarListDict[result.json.value(QStringLiteral("id")).toString()] = result.json;
        syncStepDidComplete();
    });
}

void SyncOperationGoogleCalendar::updateLocalCalendars()
{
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
            if (record->syncToken() != it->second.value(QStringLiteral("etag")).toString())
                m_transformer.transformIncomingCalendarListEntry(it->second, store);
            toPlace.erase(it);
        }
        // 2. Calendars new to this device are fetched whole.
        for (const auto& [id, entry] : toPlace) {
            m_transformer.transformIncomingCalendarListEntry(entry, store);
            m_serverDateStates.insert(id, distantPast);
        }
        // 3. Synced calendars without a record of this account leave the sync as plain local ones.
        for (const auto& calendar : account->calendarsToSync()) {
            if (calendar->isDeleted() || store->syncInfoForItem(calendar, account))
                continue;
            calendar->removeObject(account, QStringLiteral("syncAccounts"));
            account->removeSyncInfoForCalendarsAndTheirChildren({calendar}, false);
            const QString title = QStringLiteral("%1 (%2)").arg(calendar->title(), tr(QStringLiteral("local")));
            calendar->setTitle(title);
            logSyncAlert(tr(QStringLiteral("Calendar Removed from Syncing")), localizedFormat(QStringLiteral("Google Calendar Removed From Syncing Error"), title),
                         kGCalSyncErrorDomain, 0, false, store);
        }
        m_serverDateStates = cleanUpServerDateStates();
        account->setServerDateStates(m_serverDateStates);
        account->setServerCalendars(m_allServerCalendars);
        store->saveChangesWaitingUntilMergeComplete();
    });
    syncStepDidComplete();
}

QVariantMap SyncOperationGoogleCalendar::cleanUpServerDateStates() const
{
    const auto lastFull = lastFullSyncDate();
    if (!lastFull || *lastFull <= distantPast)
        return {};
    const TimeValue now = platform::Clock::now();
    const bool fillInDue = m_serverDateStates.contains(kNextSyncMaxDate);
    QVariantMap out;
    for (auto it = m_serverDateStates.begin(); it != m_serverDateStates.end(); ++it) {
        const QString& key = it.key();
        if (key == kNextSyncMaxDate) {
            out.insert(key, it.value());
        } else if (key == kAgedEventsLastCleanupDate) {
            out.insert(key, ::isSameDayInDefaultTimeZone(now, it.value().toDouble()) ? it.value() : QVariant(distantPast));
        } else if (const auto entry = m_calendarListDict.find(key); entry != m_calendarListDict.end()) {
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
    QList<QJsonObject> list;
    for (const auto& [id, entry] : m_calendarListDict)
        list << entry;
    m_calendarsForEventFetch = list;
}

void SyncOperationGoogleCalendar::deleteLocalEventsForCalendarRefresh()
{
    if (!m_calendarsForEventFetch)
        setupCalendarsForEventFetch();
    setRepeatSyncStep(true);
    bool deleted = false;
    while (!deleted && !m_calendarsForEventFetch->isEmpty()) {
        const QJsonObject entry = m_calendarsForEventFetch->takeLast();
        const QString id = entry.value(QStringLiteral("id")).toString();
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
            if (events.empty())
                return;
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
    if (m_calendarsForEventFetch->isEmpty()) {
        setRepeatSyncStep(false);
        m_calendarsForEventFetch.reset();
    }
    syncStepDidComplete();
}

void SyncOperationGoogleCalendar::fetchEventsFromGoogle()
{
    setRepeatSyncStep(true);
    if (!m_calendarsForEventFetch)
        setupCalendarsForEventFetch();
    const bool fillIn = m_serverDateStates.contains(kNextSyncMaxDate);
    while (!m_calendarsForEventFetch->isEmpty()) {
        const QJsonObject entry = m_calendarsForEventFetch->last();
        const QString id = entry.value(QStringLiteral("id")).toString();
        const bool subscribed = isSubscribedEntry(entry);
        const std::optional<TimeValue> date = dateOf(m_serverDateStates.value(id));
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
        query.query.addQueryItem(QStringLiteral("minAccessRole"), QStringLiteral("freeBusyReader"));
        if (!fillIn && date) {
            query.query.addQueryItem(QStringLiteral("updatedMin"), rfc3339(*date + 0.001));
            query.query.addQueryItem(QStringLiteral("showDeleted"), QStringLiteral("true"));
        }
        if (m_syncMinDate)
            query.query.addQueryItem(QStringLiteral("timeMin"), rfc3339(*m_syncMinDate));
        if (fillIn)
            query.query.addQueryItem(QStringLiteral("timeMax"), rfc3339(m_serverDateStates.value(kNextSyncMaxDate).toDouble()));
        query.query.addQueryItem(QStringLiteral("maxResults"), QString::number(kEventPageSize));
        if (!m_pageToken.isEmpty()) {
            query.query.addQueryItem(QStringLiteral("pageToken"), m_pageToken);
            m_pageToken.clear();
        } else {
            m_lastEventModDateForCalendar = platform::Clock::now();
        }
        query.query.addQueryItem(QStringLiteral("fields"), kEventFields);
        executeQuery(query, [this, fillIn](const GoogleClient::Result& result) { fetchEventsCompletion(result, fillIn); });
        return;
    }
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

void SyncOperationGoogleCalendar::fetchEventsCompletion(const GoogleClient::Result& result, bool fillIn)
{
    const bool gone = result.failure && result.failure->code == 410;
    if (result.failure && !gone) {
        reportFailedQuery(QStringLiteral("Failed Retrieving Events"), *result.failure);
        syncStepDidComplete();
        return;
    }
    performBlockAndWait([&](KRCalCalendarStore* store) {
        auto account = syncAccountWithStore(store);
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
            platform::dispatch::mainQueue().async([objectID = local->objectID()] {
                auto* main = KRCalCalendarStore::defaultCalendarStore();
                if (auto calendar = std::dynamic_pointer_cast<KRCalCalendar>(main->objectWithID(objectID)))
                    SyncOperationGoogleCalendar::refreshCalendar(calendar, nullptr);
            });
            m_pageToken.clear();
            m_lastEventModDateForCalendar.reset();
        } else {
            if (!m_lastEventModDateForCalendar)
                m_lastEventModDateForCalendar = distantPast;
            if (isSubscribedEntry(entry))
                m_lastEventModDateForCalendar = platform::Clock::now();
            applyEventsPage(result.json.value(QStringLiteral("items")).toArray(), entry, local, store);
            m_pageToken = result.json.value(QStringLiteral("nextPageToken")).toString();
        }
        if (m_pageToken.isEmpty()) {
            if (!fillIn && !gone) {
                // A refresh writes only its own calendar's date: the others are the running sync's.
                if (syncOperationType() == kRefreshCalendar && account) {
                    QVariantMap states = account->serverDateStates();
                    states.insert(id, *m_lastEventModDateForCalendar);
                    account->setServerDateStates(states);
                    m_serverDateStates.insert(id, *m_lastEventModDateForCalendar);
                } else {
                    m_serverDateStates.insert(id, *m_lastEventModDateForCalendar);
                    copyDateStatesToAccount(store);
                }
                m_lastEventModDateForCalendar.reset();
            }
            m_calendarsForEventFetch->removeLast();
            if (m_calendarsForEventFetch->isEmpty()) {
                dropUnappliedExceptions();
                if (fillIn) {
                    m_serverDateStates.remove(kNextSyncMaxDate);
                    copyDateStatesToAccount(store);
                    setupCalendarsForEventFetch();
                } else {
                    setRepeatSyncStep(false);
                }
            }
        }
        store->saveChangesWaitingUntilMergeComplete();
    });
    syncStepDidComplete();
}

void SyncOperationGoogleCalendar::applyEventsPage(const QJsonArray& items, const QJsonObject& entry, const std::shared_ptr<KRCalCalendar>& local,
                                                  KRCalCalendarStore* store)
{
    const QString calendarID = entry.value(QStringLiteral("id")).toString();
    for (const QJsonValue& v : items) {
        const QJsonObject event = v.toObject();
        m_transformer.transformIncomingEvent(event, entry, local, store);
        if (!event.value(QStringLiteral("recurringEventId")).toString().isEmpty())
            continue;
        // Instances that came before their recurring event follow it now, in their order.
        const auto parked = m_exceptionCache.find(GoogleCalendarRequests::eventUIDForCalendarID(calendarID, event.value(QStringLiteral("id")).toString()));
        if (parked == m_exceptionCache.end())
            continue;
        const QList<QJsonObject> instances = std::move(parked->second);
        m_exceptionCache.erase(parked);
        for (const QJsonObject& instance : instances)
            m_transformer.transformIncomingEvent(instance, entry, local, store);
    }
}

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
    if (!m_syncMinDate) {
        syncStepDidComplete();
        return;
    }
    const QVariant lastCleanup = m_serverDateStates.value(kAgedEventsLastCleanupDate);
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
        const auto aged = store->fetchObjects<KRCalEvent>(
            QStringLiteral("endDateInternal <= %@ AND (recurrenceRule == nil OR recurrenceRule.endDate <= %@) AND calendar IN %@"),
            {minDate, minDate, QVariant(objectstore::objectVariantList(calendars))}, false, kAgedEventBatch);
        if (int(aged.size()) < kAgedEventBatch)
            setRepeatSyncStep(false);
        objectstore::ObjectList items(aged.begin(), aged.end());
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

void SyncOperationGoogleCalendar::fullSyncCompletion()
{
    setLastFullSyncDate(platform::Clock::now());
    syncStepDidComplete();
}
