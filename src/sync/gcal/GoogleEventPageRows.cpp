/*
 * Collects what a page of Google events changes in the store and writes it as plain rows instead
 * of through model objects. beginPage decides what may go as rows; until save, stamps for existing
 * records gather in m_pending, with m_index giving each record's position there, and new events
 * wait in m_new. save writes both in one transaction, shared with the page's changed objects when
 * there are any. If the rows alone can't be written, their values are put on objects and saved
 * that way. Each save ends the page and empties this state, so beginPage has to come before the
 * next one.
 */
#include "sync/gcal/GoogleEventPageRows.h"

#include "common/logging/KRLog.h"
#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalCalendar.h"
#include "model/KRDerivedColumns.h"
#include "model/KRItemRowRules.h"
#include "model/KRSyncAccount.h"
#include "objectstore/JoinRows.h"
#include "objectstore/ManagedObjectContext.h"
#include "objectstore/RowWriteBatch.h"
#include "objectstore/SaveStep.h"
#include "platform/time/Clock.h"
#include "store/KRCalCalendarStore.h"
#include "sync/gcal/GoogleCalendarRequests.h"

using krmodel::Derived;
using krmodel::derivedColumnName;
using krmodel::derivedValue;
using objectstore::ObjectID;

namespace {
const QString kRecordEntity = QStringLiteral("KRAbstractSyncInfo");
const QString kXProperties = QStringLiteral("xProperties");
// The column order that write() follows for each stamp row: etag, last modified, xProperties.
// setOn() sets the same three on an object, so a column added here belongs there too.
const QStringList kStampKeys{QStringLiteral("syncToken"), QStringLiteral("lastModified"), kXProperties};

const QString kEventEntity = QStringLiteral("KRCalEvent");
const QString kEventRecordEntity = QStringLiteral("KRCalEventSyncInfo");
const QString kNotesEntity = QStringLiteral("NotesContainer");
const QString kPlaceEntity = QStringLiteral("KRLocation");
const QString kAlarmEntity = QStringLiteral("KRCalAlarm");
const QString kFiringEntity = QStringLiteral("KRAlarmNotification");
const QString kOrganizerEntity = QStringLiteral("KRCalOrganizer");
const QString kAttendeeEntity = QStringLiteral("KRCalAttendee");

// A new event's columns: what its setters, its insert (created date, counts, its own root) and
// its save hooks (default title, icon string) leave.
const QStringList kNewEventKeys{
    QStringLiteral("title"), QStringLiteral("createdDate"), QStringLiteral("iconString"), QStringLiteral("calendar"),
    QStringLiteral("notesInfo"), QStringLiteral("isAllDay"), QStringLiteral("startDateInternal"), QStringLiteral("endDateInternal"),
    QStringLiteral("occurrenceDateInternal"), QStringLiteral("startDateTimeZone"), QStringLiteral("endDateTimeZone"),
    QStringLiteral("meetingSequence"), QStringLiteral("meetingUID"), QStringLiteral("eventStatusInteger"),
    QStringLiteral("busyStatusInteger"), QStringLiteral("sensitivity"), derivedColumnName(Derived::AlarmCount),
    derivedColumnName(Derived::AttendeeCount), derivedColumnName(Derived::LocationCount), derivedColumnName(Derived::HasNotes),
    derivedColumnName(Derived::HasRecurrence), QStringLiteral("organizer"), QStringLiteral("rootItem")};
// A new record of this account, settled: its marks last, the stamp Google's time of the event (as
// the transformer restamps every record it applies).
const QStringList kNewRecordKeys = QStringList{QStringLiteral("uid"), QStringLiteral("objectType"), QStringLiteral("account"),
                                               QStringLiteral("sourceObject"), QStringLiteral("syncToken"), kXProperties}
                                   + krmodel::recordMarkColumns();
// In this and the key lists below, the order is the order of the values writeNew() pushes for a
// row. Values are matched to columns by position alone, so a list and its push_back have to change
// together.
const QStringList kNotesKeys{QStringLiteral("notes"), QStringLiteral("isHTMLInternal"), QStringLiteral("event")};
const QStringList kPlaceKeys{QStringLiteral("title"), QStringLiteral("locationDescription"), QStringLiteral("event")};
const QStringList kAlarmKeys{QStringLiteral("relativeTrigger"), QStringLiteral("action"), QStringLiteral("email"), QStringLiteral("sequence")};
const QStringList kFiringKeys{QStringLiteral("dateToFire"), QStringLiteral("parentAlarm"), QStringLiteral("event")};
const QStringList kOrganizerKeys{QStringLiteral("email"), QStringLiteral("commonName"), QStringLiteral("organizerEvent")};
const QStringList kAttendeeKeys{QStringLiteral("email"), QStringLiteral("commonName"), QStringLiteral("isRequired"), QStringLiteral("status"),
                                QStringLiteral("event")};

void setOn(KRAbstractSyncInfo& record, const GoogleEventPageRows::RecordStamp& stamp)
{
    record.setSyncToken(stamp.etag);
    record.setLastModified(stamp.lastModified);
    record.setValue(stamp.xProperties, kXProperties);
}
} // namespace

// Opens the page in two steps. Stamps for existing records are accepted as soon as rows are
// enabled, but new events only once every check below has passed; an early return leaves m_newOpen
// false and the stamps still open.
void GoogleEventPageRows::beginPage(KRCalCalendarStore* store, const std::shared_ptr<KRSyncAccount>& account,
                                    const std::shared_ptr<KRCalCalendar>& calendar, const QJsonObject& entry, const QJsonArray& items,
                                    const QSet<QString>& parkedRoots)
{
    m_open = m_enabled;
    m_newOpen = false;
    m_notNew.clear();
    m_entry = entry;
    m_calendarObject = calendar;
    // New rows name the account and the calendar by object ID, and a temporary ID doesn't name a
    // stored row yet.
    if (!m_enabled || !account || !calendar || calendar->objectID().isTemporaryID() || account->objectID().isTemporaryID())
        return;
    // New events of a calendar another account syncs get that account's records on insert, and a
    // store whose save could mark a record marks them: those stay on the objects.
    const auto accounts = calendar->syncAccounts();
    if (accounts.size() != 1 || !accounts.front()->isObjectIDEqualTo(account.get()))
        return;
    if (krmodel::mayHoldMarkableRecords(*store->managedObjectContext(), *store))
        return;
    // Events the page names twice or as an instance's series, and those with parked instances,
    // are met again as objects.
    const QString calendarID = entry.value(QStringLiteral("id")).toString();
    // The whole page is walked before any event is applied, so the order of its items doesn't
    // matter. With items A, B, A the second A puts A into m_notNew, which covers both of its
    // appearances; an instance does the same for its series, whether that comes earlier, later or
    // not at all in the page.
    QSet<QString> seen;
    for (const QJsonValue& v : items) {
        const QJsonObject event = v.toObject();
        const QString uid = GoogleCalendarRequests::eventUIDForCalendarID(calendarID, event.value(QStringLiteral("id")).toString());
        if (seen.contains(uid))
            m_notNew.insert(uid);
        seen.insert(uid);
        if (const QString root = event.value(QStringLiteral("recurringEventId")).toString(); !root.isEmpty())
            m_notNew.insert(GoogleCalendarRequests::eventUIDForCalendarID(calendarID, root));
    }
    m_notNew.unite(parkedRoots);
    m_account = account->objectID();
    m_calendar = calendar->objectID();
    m_firingRows = calendar->generateAlarmsForThisDevice();
    const QString icons = krmodel::itemIconString(calendar->icon(), {}, QString());
    // A missing icon becomes an empty QVariant rather than one that holds a null string.
    m_iconString = icons.isNull() ? QVariant() : QVariant(icons);
    // Set last, when the IDs and the exclusions that new rows depend on are complete.
    m_newOpen = true;
}

// A stamp may bypass the object only when the record has a stored row to update and nothing of its
// own waiting. With unsaved changes, the object's save and the row update would both write the
// same record.
bool GoogleEventPageRows::takes(const KRAbstractSyncInfo& record) const
{
    return m_open && !record.objectID().isTemporaryID() && !record.hasChanges() && !record.needsSync();
}

// Holds one stamp per record. A second stamp for the same record replaces the first in its place,
// so the last one wins and the positions in m_index stay right.
void GoogleEventPageRows::keep(RecordStamp stamp)
{
    const auto known = m_index.constFind(stamp.record);
    if (known != m_index.cend()) {
        m_pending[*known] = std::move(stamp);
        return;
    }
    // Indexed before the push, while the size is still the new stamp's position and the stamp's
    // record ID hasn't been moved from.
    m_index.insert(stamp.record, m_pending.size());
    m_pending.push_back(std::move(stamp));
}

// Moves a waiting stamp onto its object, for a record that is to be handled as an object after
// all. A record without a waiting stamp is left as it is.
void GoogleEventPageRows::giveBack(KRAbstractSyncInfo& record)
{
    const auto known = m_index.find(record.objectID());
    if (known == m_index.end())
        return;
    RecordStamp& stamp = m_pending[*known];
    setOn(record, stamp);
    // A record given back writes nothing as a row: its ID no longer names one.
    stamp.record = objectstore::ObjectID();
    // Only the index entry goes. The emptied slot stays in m_pending, since removing it would
    // shift the positions of all later stamps; a new stamp for this record gets a new slot.
    m_index.erase(known);
}

// Writes the stamps, then the new events, and stops at the first failure. It is const on purpose
// of the caller's fallback: m_pending and m_new must still be whole when save() has to replay them
// through objects.
bool GoogleEventPageRows::write(KRCalCalendarStore* store, objectstore::RowWriteBatch& batch, objectstore::Error* error) const
{
    objectstore::ManagedObjectContext::RowUpdates stamps{kRecordEntity, kStampKeys, {}};
    stamps.rows.reserve(m_pending.size());
    for (const RecordStamp& s : m_pending)
        if (!s.record.isNull())
            stamps.rows.push_back({s.record, {s.etag, s.lastModified, s.xProperties}});
    // Every stamp may have been given back, which leaves slots in m_pending but no rows to update.
    if (!stamps.rows.empty() && !store->managedObjectContext()->updateRows({stamps}, error))
        return false;
    return m_new.empty() || writeNew(store, batch, error);
}

// Turns the new events into rows of eight entities and a join table. An event names its notes and
// organizer while these name the event, so all IDs are reserved before any row is built.
bool GoogleEventPageRows::writeNew(KRCalCalendarStore* store, objectstore::RowWriteBatch& batch, objectstore::Error* error) const
{
    const platform::TimeValue now = platform::currentTime();
    // Only the first mark value, the flag, is taken from here. The stamp that goes with it is each
    // event's own time from Google, not `now`.
    const QVariant settledFlag = krmodel::recordMarkValues(krmodel::RecordMark::Settled, now).at(0);
    const QVariant calendar = QVariant::fromValue(m_calendar);
    const QVariant account = QVariant::fromValue(m_account);

    // 1. Keys first, so that rows can name each other.
    int notesCount = 0, placeCount = 0, alarmCount = 0, firingCount = 0, organizerCount = 0, attendeeCount = 0;
    // These counts have to use the same conditions as the row loop below, because IDs are handed
    // out by position. Two events with 2 and 1 alarms reserve 3 alarm IDs: the first event takes 0
    // and 1, the second takes 2.
    for (const NewEvent& e : m_new) {
        organizerCount += e.organizer ? 1 : 0;
        attendeeCount += int(e.attendees.size());
        notesCount += e.notes.isEmpty() ? 0 : 1;
        placeCount += e.place.isEmpty() ? 0 : 1;
        alarmCount += int(e.alarms.size());
        for (const NewEvent::Alarm& a : e.alarms)
            firingCount += platform::isNoDate(a.fire) ? 0 : 1;
    }
    const int count = int(m_new.size());
    const std::vector<ObjectID> eventIDs = batch.reserveIDs(kEventEntity, count, error);
    const std::vector<ObjectID> recordIDs = batch.reserveIDs(kEventRecordEntity, count, error);
    const std::vector<ObjectID> notesIDs = batch.reserveIDs(kNotesEntity, notesCount, error);
    const std::vector<ObjectID> placeIDs = batch.reserveIDs(kPlaceEntity, placeCount, error);
    const std::vector<ObjectID> alarmIDs = batch.reserveIDs(kAlarmEntity, alarmCount, error);
    const std::vector<ObjectID> firingIDs = batch.reserveIDs(kFiringEntity, firingCount, error);
    const std::vector<ObjectID> organizerIDs = batch.reserveIDs(kOrganizerEntity, organizerCount, error);
    const std::vector<ObjectID> attendeeIDs = batch.reserveIDs(kAttendeeEntity, attendeeCount, error);
    // One check covers all the reservations, and it has to come before the loop, which indexes the
    // ID vectors without testing their size.
    if (!batch.isOpen())
        return false;

    // 2. The rows.
    std::vector<QVariantList> events, records, notes, places, alarms, firings, organizers, attendees;
    std::vector<objectstore::JoinList> alarmEvents;
    events.reserve(m_new.size());
    records.reserve(m_new.size());
    // Only notes, alarms and organizers need a running position, as other rows name their IDs.
    // Places, firings and attendees are named by no other row here, so their IDs just pair up with
    // the rows in insertRows().
    size_t nextNotes = 0, nextAlarm = 0, nextOrganizer = 0;
    for (size_t i = 0; i < m_new.size(); ++i) {
        const NewEvent& e = m_new[i];
        const QVariant event = QVariant::fromValue(eventIDs[i]);
        QVariant notesInfo;
        if (!e.notes.isEmpty()) {
            notesInfo = QVariant::fromValue(notesIDs[nextNotes++]);
            notes.push_back({e.notes, e.notesHTML, event});
        }
        // The place's one text fills both the title and the description.
        if (!e.place.isEmpty())
            places.push_back({e.place, e.place, event});
        QVariant organizer;
        if (e.organizer) {
            organizer = QVariant::fromValue(organizerIDs[nextOrganizer++]);
            organizers.push_back({e.organizer->email, e.organizer->commonName, event});
        }
        for (const NewEvent::Person& p : e.attendees)
            attendees.push_back({p.email, p.commonName, p.required, p.status, event});
        // The alarm's position in the event becomes its "sequence", and an alarm without an action
        // is stored with 0.
        for (size_t a = 0; a < e.alarms.size(); ++a) {
            const NewEvent::Alarm& alarm = e.alarms[a];
            const ObjectID id = alarmIDs[nextAlarm++];
            alarms.push_back({alarm.relativeTrigger, alarm.action.value_or(0), alarm.email, qint64(a)});
            // The join table's first column is the alarm's: its list of events is the forward side.
            alarmEvents.push_back({id, {eventIDs[i]}});
            // An alarm without a fire date gets its own row but no firing, just as it was left out
            // of firingCount.
            if (!platform::isNoDate(alarm.fire))
                firings.push_back({alarm.fire, QVariant::fromValue(id), event});
        }
        // In the order of kNewEventKeys. The start appears twice, the second time as the
        // occurrence date, and the closing `event` is the row's own ID: a new event is its own
        // root.
        events.push_back({e.title, now, m_iconString, calendar, notesInfo, e.allDay, e.startInternal, e.endInternal, e.startInternal,
                          e.startZone, e.endZone, e.meetingSequence, e.meetingUID, e.eventStatus ? QVariant(*e.eventStatus) : QVariant(qint64(0)),
                          e.busyStatus, e.sensitivity, derivedValue(Derived::AlarmCount, qint64(e.alarms.size())),
                          derivedValue(Derived::AttendeeCount, qint64(e.attendees.size())),
                          derivedValue(Derived::LocationCount, e.place.isEmpty() ? 0 : 1),
                          derivedValue(Derived::HasNotes, notesInfo.isNull() ? 0 : 1), derivedValue(Derived::HasRecurrence, 0), organizer,
                          event});
        // The last two values fill the columns that recordMarkColumns() adds to kNewRecordKeys,
        // the flag before the stamp.
        records.push_back({e.uid, kEventEntity, account, event, e.etag, e.xProperties, settledFlag, krmodel::recordStampValue(e.lastModified)});
    }

    // 3. Written in the batch's transaction: the events first, which the others name.
    auto* context = store->managedObjectContext();
    // The chain ends at the first insert that fails. The join rows come after the alarms they name
    // and are skipped when no event has an alarm.
    return batch.insertRows(kEventEntity, kNewEventKeys, eventIDs, events, error)
           && batch.insertRows(kEventRecordEntity, kNewRecordKeys, recordIDs, records, error)
           && batch.insertRows(kNotesEntity, kNotesKeys, notesIDs, notes, error)
           && batch.insertRows(kPlaceEntity, kPlaceKeys, placeIDs, places, error)
           && batch.insertRows(kAlarmEntity, kAlarmKeys, alarmIDs, alarms, error)
           && (alarmEvents.empty() || objectstore::replaceJoinRows(*context, kAlarmEntity, QStringLiteral("events"), alarmEvents, error))
           && batch.insertRows(kFiringEntity, kFiringKeys, firingIDs, firings, error)
           && batch.insertRows(kOrganizerEntity, kOrganizerKeys, organizerIDs, organizers, error)
           && batch.insertRows(kAttendeeEntity, kAttendeeKeys, attendeeIDs, attendees, error);
}

// Puts the waiting stamps on their objects without saving them; the caller does that. A record
// that can't be fetched as a KRAbstractSyncInfo is passed over.
void GoogleEventPageRows::giveBackAll(KRCalCalendarStore* store)
{
    for (const RecordStamp& s : m_pending)
        if (!s.record.isNull())
            if (auto record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(store->objectWithID(s.record)))
                setOn(*record, s);
    m_pending.clear();
    m_index.clear();
}

// Ends the page by one of three ways: a plain object save when no rows wait, rows inside the
// objects' save when the context has changes, or rows in a transaction of their own. After a
// failed object save the error is returned and nothing is replayed; in the other failures the rows
// are redone as objects, with `remake` building each new event from its JSON.
objectstore::Error GoogleEventPageRows::save(KRCalCalendarStore* store, bool waitForMerge, const Remake& remake)
{
    const auto saveObjects = [&] { return waitForMerge ? store->saveChangesWaitingUntilMergeComplete() : store->saveChanges(); };
    // Closed before anything is saved, so takes() refuses records from here on, also while the
    // fallback remakes events.
    m_open = false;
    m_newOpen = false;
    const auto endPage = [&] {
        m_pending.clear();
        m_index.clear();
        m_new.clear();
        m_notNew.clear();
        m_calendarObject.reset();
    };
    if (m_pending.empty() && m_new.empty()) {
        endPage();
        return saveObjects();
    }
    auto* context = store->managedObjectContext();
    // Stays false unless write() has run and succeeded, so a save that never reaches the step
    // doesn't count as written.
    bool written = false;
    objectstore::Error error;
    if (context->hasChanges()) {
        {
            // The step's batch joins the save's transaction, so the rows land with the objects.
            objectstore::SaveStep step(*context, [&](objectstore::Error* e) {
                objectstore::RowWriteBatch batch(*context);
                // The result goes two ways: returned, it tells the step whether the rows were
                // written; kept in `written`, it tells the code after the save.
                return written = write(store, batch, e);
            });
            // The inner block limits the step to this one save, so the saveObjects() at the end of
            // the fallback runs without it.
            error = saveObjects();
        }
        if (error.isError()) {
            // The store rolled the page's objects back with the rows: giving the records their
            // new etags now would mark events as applied that hold their old values. The page
            // failed as a whole; its caller asks for it again.
            KR_LOG_ERROR(QStringLiteral("[GoogleEventPageRows save]  The page's save failed: %1").arg(error.description()));
            endPage();
            return error;
        }
        written = written && !context->hasChanges();
    } else {
        objectstore::RowWriteBatch batch(*context);
        // Counts as written only after the commit, since rows inserted before a failed commit are
        // not in the store.
        written = batch.begin(&error) && write(store, batch, &error) && batch.commit(&error);
    }
    if (written) {
        endPage();
        return error;
    }
    // Nothing of the page's was written: its rows go through their objects instead.
    KR_LOG_ERROR(QStringLiteral("[GoogleEventPageRows save]  Writing the page's rows failed: %1").arg(error.description()));
    // Has to run before endPage(), which empties the m_pending it reads.
    giveBackAll(store);
    // The events, the entry and the calendar are taken into locals because endPage() clears the
    // members, and `remake` should run with the page's state already empty.
    const std::vector<NewEvent> events = std::move(m_new);
    const QJsonObject entry = m_entry;
    const auto calendar = m_calendarObject;
    endPage();
    if (remake)
        for (const NewEvent& e : events)
            remake(e.json, entry, calendar);
    // The caller gets the result of this save; the error from writing the rows is only logged.
    return saveObjects();
}
