#pragma once
// The Google Calendar engine: its step lists per operation type, the calendar list, the event
// fetch, the aged-event clean-up, the sends of new, changed and deleted events, and the pane's
// and the refresh's own operations (a removed exception resets its Google instance from the
// recurring event), and the sends of new and changed calendars.
//
// Server date states (the account's serverDateStates, copied for the run):
// a Google calendar id -> the date its next event fetch asks changes from (distantPast: all);
// "NextSyncMaxDate" -> the end of a due fill-in fetch; "AgedEventsLastCleanupDate" -> the last
// aged-event clean-up (distantPast: due).
//
// Threads: steps and query blocks on the sync queue; store work in performBlockAndWait. The
// working fields below are touched on the sync queue only.
#include "objectstore/ObjectID.h"
#include "sync/gcal/GoogleCalendarObjectTransformer.h"
#include "sync/gcal/GoogleCalendarRequests.h"
#include "sync/gcal/GoogleEventBase.h"
#include "sync/gcal/GoogleEventPageRows.h"
#include "sync/gcal/SyncOperationGoogle.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSet>

#include <map>
#include <optional>

class KRCalCalendar;
class KRDeletedItem;
class KRSyncAccountGoogleCalendar;

extern const QString kGCalSyncErrorDomain;

class SyncOperationGoogleCalendar : public SyncOperationGoogle {
public:
    static const QString kAccountEntity;
    static const QString kNextSyncMaxDate;
    static const QString kAgedEventsLastCleanupDate;
    static constexpr int kCalendarPageSize = 100;
    static constexpr int kEventPageSize = 50;
    static constexpr int kAgedEventBatch = 200;

    // Registers the engine with the factory, the token test of the Google kinds and the settings
    // defaults of the Google client.
    static void registerEngine();
    using OperationQueue = std::function<void(const std::shared_ptr<SyncOperation>& op)>;
    // Where the class operations queue their operations; the scheduler's queue unless replaced.
    static void setOperationQueue(OperationQueue queue);

    // A "Fetch-calendars" operation, queued; the account's serverCalendars hold the list after it.
    static std::shared_ptr<SyncOperationGoogleCalendar> fetchCalendarsForAccount(const std::shared_ptr<KRSyncAccount>& account,
                                                                                 CompletionBlock completion);
    // A "Refresh-calendar" operation for the calendar's Google account, queued; null (block never
    // called) when no Google account syncs the calendar.
    static std::shared_ptr<SyncOperationGoogleCalendar> refreshCalendar(const std::shared_ptr<KRCalCalendar>& calendar,
                                                                        CompletionBlock completion);
    // The pane's list: local rows, then the server's calendars not seen among them (main thread).
    static void fetchCalendarsToSync(const std::shared_ptr<KRSyncAccountGoogleCalendar>& account,
                                     std::function<void(const QVariantList& rows)> block);

    // ---- Calendar-list entries ----
    static bool isReadOnlyEntry(const QJsonObject& entry);
    static bool isGroupCalendarEntry(const QJsonObject& entry);
    static bool isSubscribedEntry(const QJsonObject& entry) { return isReadOnlyEntry(entry) && isGroupCalendarEntry(entry); }

    // ---- State for the mapping and tests ----
    QVariantMap serverDateStates() const;
    void setServerDateStates(const QVariantMap& states);
    double serverTimeDifferential() const { return m_serverTimeDifferential; }
    std::optional<platform::TimeValue> syncMinDate() const { return m_syncMinDate; }
    QString ownerEmail() const { return m_ownerEmail; }
    QString ownerName() const { return m_ownerName; }
    void setCalendarIdForFetch(const QString& id) { m_calendarIdForFetch = id; }
    const std::map<QString, QJsonObject>& calendarListDict() const { return m_calendarListDict; }
    QVariantList allServerCalendars() const { return m_allServerCalendars; }
    // Parks an instance that came before its recurring event.
    void cacheException(const QJsonObject& event, const QJsonObject& calendarEntry);
    GoogleCalendarObjectTransformer& transformer() { return m_transformer; }
    bool startedInBackground() const { return m_startedInBackground; }
    void setStartedInBackground(bool b) { m_startedInBackground = b; }

    // ---- Steps ----
    void fetchCalendarListFromGoogle();
    void fetchSingleCalendarFromGoogle();
    void updateLocalCalendars();
    void deleteLocalEventsForCalendarRefresh();
    void fetchEventsFromGoogle();
    void deleteOldEvents();
    void fullSyncCompletion();
    void prepareNewEventsToSendToGoogle();
    void sendNewEventsToGoogle();
    void sendUpdatedEventsToGoogle();
    void sendDeletedEventsToGoogle();
    void sendDeletedExceptionsToGoogle();
    void sendNewCalendarsToGoogle();
    void sendUpdatedCalendarsToGoogle();
    static constexpr int kDeleteBatchSize = 50;
    static constexpr int kEventBatchSize = 25;
    static constexpr int kPrepareBatchSize = 100;
    // The date states kept after a list fetch.
    QVariantMap cleanUpServerDateStates() const;
    // One fetched page of the calendar's events applied as a fetch applies it (events deleted
    // here, unanswered inserts, parked instances), unsaved; answers how many events it applied.
    // The page's rows wait for saveEventsPage, which the caller runs next.
    int applyEventsPage(const QJsonArray& items, const QJsonObject& entry, const std::shared_ptr<KRCalCalendar>& local,
                         KRCalCalendarStore* store);
    // Saves an applied page: its objects and its rows in one transaction.
    objectstore::Error saveEventsPage(KRCalCalendarStore* store, bool waitForMerge);
    // The rows a page writes without objects (the transformer's records of plain changed events).
    GoogleEventPageRows& eventPageRows() { return m_eventPageRows; }

protected:
    SyncOperationGoogleCalendar();
    StepTable defineSyncSteps() override;
    void setAccountSpecificDataForAccount(const std::shared_ptr<KRSyncAccount>& account, QVariantMap& snapshot) override;

private:
    friend class SyncOperation;
    void setUpEngine();
    void completeNotBuiltStep(const QString& name);
    void setupCalendarsForEventFetch();
    void fetchEventsCompletion(const GoogleClient::Result& result, bool fillIn);
    // An events page of the calendar: this account's event records read once (the frame's page
    // lookup), the page's stored events read together with their alarms. endPage ends it.
    void beginEventsPage(KRCalCalendarStore* store, const QString& calendarID, const QJsonArray& items);
    void dropUnappliedExceptions();
    void copyDateStatesToAccount(KRCalCalendarStore* store);
    void log(const QString& method, const QString& text) const;
    // Sends the picked records' events into one calendar; `newEvents`: inserts, else patches.
    void sendEventBatch(bool newEvents);
    // Gives the next new exception the id of Google's instance it changes (events.instances).
    void findNextNewInstance();
    // Inserts new calendars, or patches changed ones (in a full sync only those whose Google copy
    // is the one last seen).
    void sendCalendarBatch(bool newCalendars);
    // One answer of a batch, with whether its refusal may pass (5xx, 429, 403 rate limit, none).
    struct BatchAnswer {
        QString requestID;
        int status = 0;
        QJsonObject json;
        QJsonObject error;
        bool passing = false;
    };
    using AnswerHandler = std::function<void(KRCalCalendarStore* store, const objectstore::ObjectPtr& object, const BatchAnswer& answer)>;
    // Sends the batch of m_batchRecords; a failure as a whole is terminal under `titleKey` and
    // changes nothing, otherwise each answer goes to `apply` in one store block that then saves.
    void sendBatchAndApply(const QList<GoogleClient::BatchPart>& parts, const QString& titleKey, AnswerHandler apply);
    // A new event goes with an id of its own, kept on its record until Google answers: an insert
    // whose answer was lost is found again by it (a 409 "duplicate" when sent again, or the event
    // among those read), never made twice.
    static QString plannedEventID(KRAbstractSyncInfo& record);
    // The received event is one this side sent whose answer was lost: its record takes it, the
    // local version to go up as a change. True when it was.
    bool adoptUnansweredInsert(const QJsonObject& event, const QString& calendarID, KRCalCalendarStore* store);
    void readPlannedEventIDs(KRCalCalendarStore* store);
    void adoptInsertedEvent(KRAbstractSyncInfo& record, const QString& calendarID, const QString& eventID, const QString& etag);
    void writeBackEvent(KRCalCalendarStore* store, const objectstore::ObjectPtr& object, const BatchAnswer& answer, bool newEvents);
    // Merges Google's copy of an event refused with 412 into the local one, field by field, and
    // leaves the fields this side keeps to be sent.
    void mergeWithGoogle(KRCalCalendarStore* store, const objectstore::ObjectID& recordID, const QJsonObject& google);
    // The account's tombstones of the class, by uid, without those kept for the next run.
    std::vector<std::shared_ptr<KRDeletedItem>> tombstonesToSend(const QString& className, KRCalCalendarStore* store) const;
    // Google's event for one deleted here and not yet deleted there: the later change wins. True
    // when the event is to come back here (the tombstone goes); false when the deletion stands
    // (the tombstone then names Google's etag) or Google has it deleted too (the tombstone goes).
    // Either outcome that drops a change is reported.
    bool settleDeletedHere(KRDeletedItem& tombstone, const QJsonObject& google, KRCalCalendarStore* store);
    // Reads Google's copy of an event whose delete was refused with 412 and settles it.
    void resolveDeleteConflict();

    GoogleCalendarObjectTransformer m_transformer;
    GoogleEventPageRows m_eventPageRows;
    QVariantMap m_serverDateStates; // the run's copy; written to the account at the points that say so
    std::optional<platform::TimeValue> m_syncMinDate;
    QString m_ownerEmail;
    QString m_ownerName;
    QString m_pageToken;
    std::map<QString, QJsonObject> m_calendarListDict;
    QVariantList m_allServerCalendars;
    std::optional<QList<QJsonObject>> m_calendarsForEventFetch; // consumed from its end
    bool m_calendarUpdatesSentSuccessfully = false;
    double m_serverTimeDifferential = 0;
    QString m_calendarIdForFetch;
    std::map<QString, QList<QJsonObject>> m_exceptionCache;
    std::optional<platform::TimeValue> m_lastEventModDateForCalendar;
    bool m_startedInBackground = false;
    bool m_fetchNewLocalExceptions = false;
    QString m_calendarIdForEvents;
    std::map<QString, objectstore::ObjectID> m_batchRecords; // request id -> record or tombstone of the batch in flight
    QSet<QString> m_keptTombstones; // tombstones refused for a passing reason: sent again next run
    std::map<QString, GoogleEventBase::Fields> m_sentFields; // request id -> the sent event's field hashes (batch in flight)
    QList<objectstore::ObjectID> m_conflicts;   // records of events Google refused with 412, to merge
    QList<objectstore::ObjectID> m_deleteConflicts; // tombstones whose delete Google refused with 412
    QSet<QString> m_mergedThisRun;              // record and tombstone URIs merged in this run
    // New records' planned event ids -> record URIs, read at the first events page (sync queue).
    std::optional<QHash<QString, QString>> m_plannedEventIDs;
};
