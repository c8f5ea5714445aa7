/*
 * Turns Google's calendar and event JSON into the store's calendars and events, and local ones
 * back into Google's JSON. An incoming event is matched to its sync record by uid, then skipped,
 * deleted, merged with local changes, or written by fill; a simple new event may become page rows
 * instead of objects. An outgoing event passes through GoogleOutgoingSource and
 * GoogleOutgoingEvent, from which both the JSON and the field hashes are made. The record ties
 * both directions together: it holds the ETag, the change time and two sets of base hashes, and
 * the bases must be taken after the item has been filled.
 */
#include "sync/gcal/GoogleCalendarObjectTransformer.h"
#include "platform/StaticInit.h"

#include "common/colors/KRColor.h"
#include "common/date/DateFunctions.h"
#include "common/date/NSDateExtensions.h"
#include "common/logging/KRLog.h"
#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalAlarm.h"
#include "model/KRCalAttendee.h"
#include "model/KRCalCalendarItemCommonMethods.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRCalRecurrenceRule.h"
#include "model/KRLocation.h"
#include "model/KRItemRowRules.h"
#include "model/KRModelSupport.h"
#include "model/KRTag.h"
#include "platform/strings/LocalizedStrings.h"
#include "platform/time/Clock.h"
#include "store/KRCalCalendarStore.h"
#include "sync/core/SyncOperation.h"
#include "sync/gcal/GoogleCalendarRequests.h"
#include "sync/gcal/GoogleEventCodes.h"
#include "sync/gcal/GoogleEventBase.h"
#include "sync/gcal/GoogleEventDates.h"
#include "sync/gcal/GoogleEventDescription.h"
#include "sync/gcal/GoogleRecurrence.h"
#include "sync/gcal/SyncOperationGoogleCalendar.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>

#include <cmath>

using namespace GoogleEventCodes;
using GoogleCalendarRequests::eventUIDForCalendarID;
using objectstore::ObjectPtr;
using expanded::colorWithKRHexString;
using expanded::colorWithString;

namespace {
// Works in both directions: an incoming event with this status deletes the local event or marks
// the exception deleted, and outgoing writes it for a deleted exception.
const QString kCancelled = QStringLiteral("cancelled");
// Seconds between 1970-01-01 and 2001-01-01, the epoch of stored alarm dates.
constexpr double kReferenceEpochOffset = 978307200.0;

// A missing member and one that is not a string both come back as an empty string, so callers need
// just an isEmpty test.
QString str(const QJsonObject& o, const char* key) { return o.value(QLatin1String(key)).toString(); }

// Callers must cope with no value: localTimeOf then takes the present time, and localIsNewer
// answers false, so Google's version is used.
std::optional<platform::TimeValue> updatedOf(const QJsonObject& event)
{
    return GoogleEventDates::timeFromRFC3339(str(event, "updated"));
}

// A JSON array given as text; empty (and a log line) when it is not one.
QJsonArray arrayFromText(const QString& text, const char* what)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    // Text that parses without an error can still be a JSON object, so the array test is needed
    // besides the error code.
    if (error.error != QJsonParseError::NoError || !doc.isArray()) {
        KR_LOG_WARN(QStringLiteral("[GoogleCalendarObjectTransformer]  Extended property \"%1\" is not a JSON array").arg(QLatin1String(what)));
        return {};
    }
    return doc.array();
}

// The display name, else the part of the mail address before "@".
QString commonNameFor(const QJsonObject& person, const QString& email)
{
    const QString name = str(person, "displayName");
    if (!name.isEmpty())
        return name;
    // Without an "@" the result is a null string. The attendee code that builds the outgoing form
    // then shows the whole mail text as the name.
    const qsizetype at = email.indexOf(QLatin1Char('@'));
    return at >= 0 ? email.left(at) : QString();
}

// A field's value as the user reads it in a message.
QString shownValue(const QJsonValue& value)
{
    if (value.isString())
        return value.toString();
    if (value.isUndefined() || value.isNull())
        return QStringLiteral("-");
    // A QJsonDocument holds an array or an object at its top, not a bare value. The value is
    // therefore wrapped in an array of one and the brackets are cut off again: true becomes
    // "[true]" and then "true".
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

// Alarms no other item uses are rows nobody reads again.
void deleteOrphanAlarms(const std::vector<std::shared_ptr<KRCalAlarm>>& alarms, KRCalCalendarStore* store)
{
    // Call this after the event has got its new alarms. Before that the event still counts as a
    // user of the old ones and none of them would be deleted. An alarm shared with another event,
    // a task or a note stays.
    for (const auto& alarm : alarms)
        if (alarm && alarm->countForKey(QStringLiteral("events")) == 0 && !alarm->objectForKey(QStringLiteral("task")) &&
            !alarm->objectForKey(QStringLiteral("note")))
            store->deleteObject(alarm);
}
} // namespace

// Returns the calendar when it was made or updated, and null when the stored ETag shows that
// nothing has changed.
std::shared_ptr<KRCalCalendar> GoogleCalendarObjectTransformer::transformIncomingCalendarListEntry(const QJsonObject& entry,
                                                                                                 KRCalCalendarStore* store)
{
    const QString id = str(entry, "id");
    auto record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(m_operation->syncInfoObjectForUID(id, QStringLiteral("KRCalCalendar"), store));
    // A record whose source object is gone or is not a calendar counts as no calendar: a new one
    // is inserted below and bound to the same id.
    auto calendar = record ? std::dynamic_pointer_cast<KRCalCalendar>(record->sourceObject()) : nullptr;
    if (!calendar) {
        calendar = store->insertNewObjectOfType<KRCalCalendar>();
        calendar->setType(KRCalCalendarTypeLocal);
        record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(m_operation->setUID(id, calendar, store));
        // Only a new calendar takes Google's colour: the local one is the user's choice.
        const QString colour = str(entry, "backgroundColor");
        if (!colour.isEmpty())
            calendar->setColor(colorWithKRHexString(colour).toQColor());
    }
    const QString etag = str(entry, "etag");
    // An empty stored token never counts as current, so a record that has not been filled yet goes
    // on to the field updates.
    if (record && !record->syncToken().isEmpty() && record->syncToken() == etag)
        return nullptr;
    // The name the user gave the calendar in their own list goes before the name its owner gave
    // it.
    QString title = str(entry, "summaryOverride");
    if (title.isEmpty())
        title = str(entry, "summary");
    calendar->setTitle(title.isEmpty() ? platform::strings::localizedString(QStringLiteral("Untitled Calendar")) : title);
    // Done after the insert above, so a new calendar that starts as local becomes a read-only
    // subscription when the entry allows no writing.
    if (SyncOperationGoogleCalendar::isReadOnlyEntry(entry)) {
        calendar->setType(KRCalCalendarTypeSubscription);
        calendar->setReadOnly(true);
    }
    calendar->setValue(str(entry, "description"), QStringLiteral("notes"));
    // The record can be null when the cast from setUID's result fails. The calendar is still
    // returned then, but without a token the next run cannot skip it.
    if (record) {
        record->setSyncToken(etag);
        record->setLastModified(platform::Clock::now());
    }
    return calendar;
}

// Without a uid on the record the body carries no "id", which is the form for a calendar that
// Google has not numbered yet.
QJsonObject GoogleCalendarObjectTransformer::transformOutgoingCalendar(const KRCalCalendar& calendar, const KRAbstractSyncInfo& record)
{
    QJsonObject g{{QStringLiteral("summary"), calendar.title()}};
    if (!record.uid().isEmpty())
        g.insert(QStringLiteral("id"), record.uid());
    if (!calendar.notes().isEmpty())
        g.insert(QStringLiteral("description"), calendar.notes());
    return g;
}

// For callers that hold just the event. The transformer's own paths have the time parsed already
// and go straight to localTimeOf.
platform::TimeValue GoogleCalendarObjectTransformer::localTimeOfUpdate(const QJsonObject& event) const
{
    // "updated" is Google's clock; the record keeps this machine's, which the later comparison
    // turns back into Google's.
    return localTimeOf(updatedOf(event));
}

platform::TimeValue GoogleCalendarObjectTransformer::localTimeOf(const std::optional<platform::TimeValue>& updated) const
{
    // The differential is server time minus local time. With a differential of 30, an "updated" of
    // 1000 is kept as 970, and localIsNewer later adds the 30 again. Both places must use the same
    // sign.
    return updated ? *updated - m_operation->serverTimeDifferential() : platform::Clock::now();
}

// Tests the record before reading the event's time, so a record without a change time costs no
// date parsing.
bool GoogleCalendarObjectTransformer::localIsNewer(const KRAbstractSyncInfo& record, const QJsonObject& event) const
{
    if (record.valueForKey(QStringLiteral("lastModified")).isNull())
        return false;
    return localIsNewer(record, updatedOf(event));
}

bool GoogleCalendarObjectTransformer::localIsNewer(const KRAbstractSyncInfo& record, const std::optional<platform::TimeValue>& updated) const
{
    if (record.valueForKey(QStringLiteral("lastModified")).isNull())
        return false;
    // A tie goes to this side: a kept 970 with a differential of 30 gives 1000, which counts as
    // newer than an "updated" of 1000. An event without a readable time never loses to the local
    // one.
    return updated && record.lastModified() + m_operation->serverTimeDifferential() >= *updated;
}

// Returns the object that was changed. Null means there is no object to hand on: the event was
// skipped, cached until its series is known, deleted, or taken as page rows. Instances of a series
// and whole events go through separate branches, but the order is alike: ETag, then merge, then
// the time test, then fill.
ObjectPtr GoogleCalendarObjectTransformer::transformIncomingEvent(const QJsonObject& event, const QJsonObject& calendarEntry,
                                                                  const std::shared_ptr<KRCalCalendar>& localCalendar, KRCalCalendarStore* store)
{
    const QString calendarID = str(calendarEntry, "id");
    // The uid is made from the calendar's id and the event's id. The root of an instance is looked
    // up further down through the same function, so both must get the same calendarID.
    const QString uid = eventUIDForCalendarID(calendarID, str(event, "id"));
    const QString etag = str(event, "etag");
    const bool cancelled = str(event, "status") == kCancelled;
    // Google's "updated", read once when asked for (skipped events never ask).
    std::optional<std::optional<platform::TimeValue>> updatedRead;
    // Two levels of optional: an empty outer one means the time has not been asked for, an empty
    // inner one means it was read and gave nothing. A failed read is therefore not repeated.
    const auto updated = [&]() -> const std::optional<platform::TimeValue>& {
        if (!updatedRead)
            updatedRead = updatedOf(event);
        return *updatedRead;
    };
    // Logs and gives back null without touching the item or its record, so a caller can write
    // "return skip(...)".
    auto skip = [&](const char* what, const char* kind) {
        KR_LOG_DEBUG(QStringLiteral("[GoogleCalendarObjectTransformer transformIncomingEvent:]  %1, skipping %2 '%3' (UID = %4)")
                         .arg(QLatin1String(what), QLatin1String(kind), str(event, "summary"), uid));
        return nullptr;
    };

    // ---- An instance of a recurring event ----
    const QString recurringID = str(event, "recurringEventId");
    if (!recurringID.isEmpty()) {
        auto record = m_operation->recordForUID(uid, QStringLiteral("KRCalEventException"), store);
        auto exception = record ? std::dynamic_pointer_cast<KRCalEventException>(record->sourceObject()) : nullptr;
        // The ETag test comes first because it is the cheapest. It also covers cancelled
        // instances, since their ETag is stored below as well.
        if (record && !record->syncToken().isEmpty() && record->syncToken() == etag)
            return skip("ETag is already current", "Exception");
        // Taken over before the merge and before the time test, so the sequence number is kept up
        // to date even when the rest of the event is skipped as older than the local one.
        if (exception && event.contains(QStringLiteral("sequence")))
            exception->setMeetingSequence(jsonToInteger(event.value(QStringLiteral("sequence")), 0));
        // A cancelled instance has no fields to merge. It goes on to the time test, where a later
        // local change can still win, and is marked deleted otherwise.
        if (record && exception && record->needsSync() && !cancelled) {
            // Changed on both sides: field by field, not one side whole.
            mergeIncomingEvent(*record, *exception, event, calendarEntry, store);
            return exception;
        }
        // Reached also by records without unsent changes, because the time test looks at the
        // record's change time and not at needsSync.
        if (record && localIsNewer(*record, updated()))
            return skip("Local changes are more current", "Exception");
        auto root = std::dynamic_pointer_cast<KRCalEvent>(
            m_operation->objectForUID(eventUIDForCalendarID(calendarID, recurringID), QStringLiteral("KRCalEvent"), store));
        // An instance can arrive before its series. It is then set aside together with its
        // calendar entry, since transforming it later needs both, and nothing is written to the
        // store now.
        if (!root) {
            m_operation->cacheException(event, calendarEntry);
            KR_LOG_DEBUG(QStringLiteral("[GoogleCalendarObjectTransformer transformIncomingEvent:]  Cached Exception '%1' (UID = %2)").arg(str(event, "summary"), uid));
            return nullptr;
        }
        if (!exception) {
            // The occurrence is found by the time it had in the series, not by its present start:
            // an instance moved from Monday to Tuesday still replaces Monday's occurrence.
            const auto original = GoogleEventDates::startFromGoogle(event.value(QStringLiteral("originalStartTime")).toObject());
            if (!original)
                return nullptr;
            exception = store->exceptionForEvent(root, original->date);
            if (!exception)
                return nullptr;
            // The uid is bound to the exception here, so the next time this instance arrives it is
            // found by its record and no longer by its date.
            record = m_operation->attachUID(uid, exception, store);
        }
        // Just the deleted mark and the ETag change. The other fields, the change time and the
        // bases stay as they were.
        if (cancelled) {
            exception->setIsDeletedException(true);
            if (record)
                record->setSyncToken(etag);
            return exception;
        }
        // An instance that was deleted here and comes back from Google with another status becomes
        // visible again.
        exception->setIsDeletedException(false);
        // The values are read once and given to both fill and recordBases, so the bases describe
        // exactly the event that was written.
        const GoogleEventBase::Values tracked = GoogleEventBase::valuesOf(event);
        fill(*exception, true, event, tracked, calendarEntry, store);
        if (record) {
            record->setSyncToken(etag);
            record->setLastModified(localTimeOf(updated()));
            // Must follow fill: the local base is worked out from the exception as it stands now.
            // Taken earlier, it would make every field that fill changed look like a local edit.
            recordBases(*record, *exception, tracked, store);
        }
        return exception;
    }

    // ---- A single or recurring event ----
    auto record = m_operation->recordForUID(uid, QString(), store);
    GoogleEventPageRows& pageRows = m_operation->eventPageRows();
    // Met again on the page: its record holds what the page made of it so far.
    if (record && pageRows.hasPending())
        pageRows.giveBack(*record);
    // A record can outlive its event. With a null item the code below inserts a new event and
    // attaches the uid again.
    auto item = record ? std::dynamic_pointer_cast<KRCalEvent>(record->sourceObject()) : nullptr;
    // Tested before the ETag, the merge and the time, so a cancellation on Google deletes the
    // event even when it has unsent local changes. An event unknown here needs no work.
    if (cancelled) {
        if (item && item->isRootEvent())
            store->deleteEvent(item, 2);
        else if (item)
            store->deleteObject(item);
        return nullptr;
    }
    if (record && !record->syncToken().isEmpty() && record->syncToken() == etag)
        return skip("ETag is already current", "Event");
    // A missing sequence clears the stored one here, while the instance branch above leaves it
    // alone.
    if (item)
        item->setValue(event.contains(QStringLiteral("sequence")) ? QVariant(jsonToInteger(event.value(QStringLiteral("sequence")), 0)) : QVariant(),
                       QStringLiteral("meetingSequence"));
    if (record && item && record->needsSync()) {
        // Changed on both sides: field by field, not one side whole.
        mergeIncomingEvent(*record, *item, event, calendarEntry, store);
        return item;
    }
    if (record && localIsNewer(*record, updated()))
        return skip("Local changes are more current", "Event");
    // Tried just for events without a record. When takeNewEvent refuses the event's shape it has
    // kept nothing, so the code can go on to make objects. On success there is no object, hence
    // the null.
    if (!record && pageRows.takesNew(uid) && takeNewEvent(event, uid, etag, updated(), calendarEntry))
        return nullptr;
    // Must be noted before the insert below, which makes item non-null in both cases.
    const bool stored = item != nullptr;
    if (!item) {
        item = store->insertNewObjectOfType<KRCalEvent>();
        item->setCalendar(localCalendar);
        record = m_operation->attachUID(uid, item, store);
    }
    // One reading of the tracked fields serves both the event and its bases, as in the instance
    // branch.
    const GoogleEventBase::Values tracked = GoogleEventBase::valuesOf(event);
    fill(*item, false, event, tracked, calendarEntry, store);
    // For an event that was already stored, the new token, time and bases can wait in the page's
    // rows in place of being set on the record one by one. A record attached just above does not
    // qualify and is written directly. Either way the bases are taken after fill.
    if (record && stored && pageRows.takes(*record)) {
        pageRows.keep({record->objectID(), etag, localTimeOf(updated()), basesOf(*record, *item, tracked, store)});
    } else if (record) {
        record->setSyncToken(etag);
        record->setLastModified(localTimeOf(updated()));
        recordBases(*record, *item, tracked, store);
    }
    return item;
}

void GoogleCalendarObjectTransformer::recordBases(KRAbstractSyncInfo& record, const KRCalEvent& item, const GoogleEventBase::Values& googleEvent,
                                                  KRCalCalendarStore* store) const
{
    // The whole property map is replaced, which is why basesOf starts from a copy of the present
    // one.
    record.setValue(basesOf(record, item, googleEvent, store), QStringLiteral("xProperties"));
}

// Makes the two sets of hashes that a later merge compares with: the event as this side would send
// it, and the event as Google gave it. They are kept apart because the two forms can differ for
// the same event, and comparing one with the other would show changes nobody made. The item must
// have been filled before.
QVariantMap GoogleCalendarObjectTransformer::basesOf(const KRAbstractSyncInfo& record, const KRCalEvent& item,
                                                     const GoogleEventBase::Values& googleEvent, KRCalCalendarStore* store) const
{
    // Starting from the existing map keeps its other entries.
    QVariantMap x = record.xProperties();
    x.insert(GoogleEventBase::kLocalFields, outgoingFields(item, record, store).toStored());
    x.insert(GoogleEventBase::kGoogleFields, GoogleEventBase::Fields::of(googleEvent).toStored());
    return x;
}

// Merges three ways, field by field, with the bases as the common ancestor. If the title was
// changed here and the start on Google, the merged event has our "summary" and Google's "start",
// and the record stays marked for sending because of the title. A field changed on both sides goes
// to the later side, and the losing value is reported to the user.
void GoogleCalendarObjectTransformer::mergeIncomingEvent(KRAbstractSyncInfo& record, KRCalEvent& item, const QJsonObject& google,
                                                         const QJsonObject& calendarEntry, KRCalCalendarStore* store)
{
    // Must be made before fill overwrites the item, since it is the one copy of the local values
    // that the merge works with.
    const QJsonObject ours = transformOutgoingEvent(item, record, store);
    QVariantMap x = record.xProperties();
    const auto localBase = GoogleEventBase::Fields::stored(x.value(GoogleEventBase::kLocalFields));
    const auto googleBase = GoogleEventBase::Fields::stored(x.value(GoogleEventBase::kGoogleFields));
    // Each side is compared with its own base, never with the other side.
    const QStringList changedHere = localBase.changedFields(ours);
    const QStringList changedThere = googleBase.changedFields(google);
    // One answer for the whole event: fields changed on both sides all go the same way.
    const bool oursIsLater = localIsNewer(record, google);
    // Without bases nothing tells which side changed what: the later side keeps every field, unreported.
    const bool known = !localBase.isEmpty() && !googleBase.isEmpty();
    // Starts as Google's event, so fields that are not tracked, such as the organizer, come from
    // Google without further work.
    QJsonObject merged = google;
    QStringList ourFields;
    QStringList lost;
    for (const QString& field : GoogleEventBase::trackedFields()) {
        const bool here = changedHere.contains(field), there = changedThere.contains(field);
        // Our value wins when Google left the field alone, or when both changed it and ours is
        // later. In the remaining cases Google's value is already in place.
        if (here && (!there || oursIsLater)) {
            merged.insert(field, ours.value(field));
            ourFields << field;
            if (there && known)
                lost << QStringLiteral("%1 (Google): %2").arg(field, shownValue(google.value(field)));
        } else if (here && there && known) {
            // Reached when both sides changed the field and Google's is later, so it is our value
            // that gets lost and reported.
            lost << QStringLiteral("%1 (%2): %3").arg(field, platform::strings::localizedString(QStringLiteral("here")), shownValue(ours.value(field)));
        }
    }
    // The type of the item decides whether it is filled as an exception, since this method serves
    // both branches of transformIncomingEvent.
    fill(item, dynamic_cast<const KRCalEventException*>(&item) != nullptr, merged, GoogleEventBase::valuesOf(merged), calendarEntry, store);
    // This side's winning fields stay changed against the base, so the next send carries them.
    auto localNow = outgoingFields(item, record, store);
    // Puts the old base hash back for the fields this side won. If "summary" went from A to B
    // here, the base still stands for A, so the next comparison finds "summary" changed. With the
    // fresh hash the edit would look already sent.
    for (const QString& field : ourFields)
        localNow.takeField(field, localBase);
    x.insert(GoogleEventBase::kLocalFields, localNow.toStored());
    // The base is the event as received, not the merged one, because that is what Google holds
    // until the next send.
    x.insert(GoogleEventBase::kGoogleFields, GoogleEventBase::Fields::of(google).toStored());
    record.setValue(x, QStringLiteral("xProperties"));
    // With the new ETag stored, the same version from Google is skipped next time and not merged
    // again.
    record.setSyncToken(str(google, "etag"));
    record.setPendingSync(false);
    // When none of our fields won, the item now equals Google's event and there is nothing left to
    // send.
    record.setNeedsSync(!ourFields.isEmpty());
    if (!lost.isEmpty())
        m_operation->logSyncAlert(
            platform::strings::localizedString(QStringLiteral("Event Changed on Both Sides")),
            SyncOperation::localizedFormat(QStringLiteral("Event Changed on Both Sides Error"), item.title() + QStringLiteral(": ") + lost.join(QStringLiteral("; "))),
            store);
}

namespace {
// An incoming event's title: "Busy" for a free/busy calendar's event without one.
QString titleOf(const GoogleEventBase::Values& tracked, const QJsonObject& calendarEntry)
{
    QString title = tracked[GoogleEventBase::Summary].toString();
    if (title.isEmpty())
        title = platform::strings::localizedString(str(calendarEntry, "accessRole") == QLatin1String("freeBusyReader") ? QStringLiteral("Busy")
                                                                                                                   : QStringLiteral("Untitled"));
    return title;
}
} // namespace

QString GoogleCalendarObjectTransformer::reminderEmail() const
{
    const QString user = m_operation->syncAccountDictionary().value(QStringLiteral("username")).toString();
    // A reminder from Google names a method but no mail address, so the account's own is used. A
    // user name with "@" is taken as it is, a bare one gets the mail domain added, and an account
    // without a user name gives "none".
    return user.isEmpty() ? QStringLiteral("none") : user.contains(QLatin1Char('@')) ? user : user + kGoogleMailDomain;
}

void GoogleCalendarObjectTransformer::fill(KRCalEvent& target, bool exceptionMode, const QJsonObject& event, const GoogleEventBase::Values& tracked,
                                           const QJsonObject& calendarEntry, KRCalCalendarStore* store)
{
    using namespace GoogleEventBase;
    // From here on the target is overwritten. Tracked fields come from the values already read,
    // while the sequence, the meeting uid and the organizer come from the event itself. A merge
    // therefore has to pass its merged event in both forms.
    target.setTitle(titleOf(tracked, calendarEntry));

    // Description: icon and tags lines, then the notes and the metadata block.
    bool iconFound = false, tagsFound = false;
    const QString description = tracked[Description].toString();
    if (!description.isEmpty()) {
        const GoogleEventDescription parsed = GoogleEventDescription::parse(description);
        // An icon or tags found in the description go before those in the private properties. The
        // two flags carry that to fillAlarmsAndLocations, which would otherwise overwrite them.
        if (!parsed.icon.isEmpty()) {
            target.setIcon(parsed.icon);
            iconFound = true;
        }
        if (!parsed.tags.isEmpty()) {
            const auto tags = KRTag::tagsFromString(parsed.tags.join(GoogleMetaData::kTagDelimiter), GoogleMetaData::kTagDelimiter, store);
            // The flag is set just when tags came out of the text, so an empty result still lets
            // the private properties supply them.
            if (!tags.empty()) {
                target.setTags(tags);
                tagsFound = true;
            }
        }
        target.setNotes(parsed.notes);
    } else {
        // Google leaves out a field that is empty: a description cleared there is cleared here.
        target.setNotes(QString());
    }

    // Dates: all-day first, since the date setters depend on it.
    const QJsonObject startMember = tracked[Start].toObject();
    // A start that cannot be read leaves the present dates in place. The member is kept in a
    // variable because the recurrence part reads its time zone as well.
    if (const auto start = GoogleEventDates::startFromGoogle(startMember)) {
        target.setIsAllDay(start->isAllDay);
        // For an exception the start goes to the occurrence date, which is also where
        // outgoingSource reads it from.
        if (exceptionMode)
            target.setOccurrenceDate(start->date);
        else
            target.setStartDate(start->date);
        // An all-day event has no zone. A timed one whose member names no zone keeps the zone it
        // has, and one that names a zone which did not resolve loses it.
        if (start->isAllDay)
            target.setStartDateTimeZone(QString());
        else if (start->zoneNamed)
            target.setStartDateTimeZone(start->zone ? QString::fromUtf8(start->zone->id()) : QString());
    }
    if (const auto end = GoogleEventDates::endFromGoogle(tracked[End].toObject())) {
        target.setEndDate(end->date);
        if (end->isAllDay)
            target.setEndDateTimeZone(QString());
        else if (end->zoneNamed)
            target.setEndDateTimeZone(end->zone ? QString::fromUtf8(end->zone->id()) : QString());
    }
    // An end before the start is moved to it, so the event never has a negative length: start
    // 10:00 and end 09:00 give an end of 10:00.
    if (target.startTime() > target.endTime())
        target.setEndDate(target.startTime());

    // Recurrence of a series.
    if (!exceptionMode) {
        QStringList lines;
        for (const QJsonValue& v : tracked[Recurrence].toArray())
            lines << v.toString();
        if (!lines.isEmpty()) {
            GoogleRecurrence::Incoming rec = GoogleRecurrence::fromGoogle(lines, store);
            const QString zone = startMember.value(QStringLiteral("timeZone")).toString();
            // Remembers the series' zone on the rule, where outgoing looks for it when the event
            // has no start zone. An invalid name is not stored.
            if (rec.rule && !zone.isEmpty() && QTimeZone(zone.toUtf8()).isValid())
                rec.rule->setValue(zone, QStringLiteral("creationTimeZone"));
            // The rule is set before the excluded dates are handled, so their exceptions are made
            // on the series in its new form. A null rule removes the old one.
            target.setRecurrenceRule(rec.rule, true);
            // Needs the target to be owned by a shared_ptr already, otherwise shared_from_this
            // throws. Events inserted by the store are.
            auto self = std::static_pointer_cast<KRCalEvent>(target.shared_from_this());
            for (platform::TimeValue date : rec.exceptionDates)
                if (auto x = store->exceptionForEvent(self, date))
                    x->setIsDeletedException(true);
        } else {
            // No recurrence lines means the event is no series on Google any more, so a rule that
            // is still here is taken off.
            target.setRecurrenceRule(nullptr, true);
        }
    }
    // Unlike an empty tracked field, a missing sequence or meeting uid leaves the stored value as
    // it is.
    if (event.contains(QStringLiteral("sequence")))
        target.setMeetingSequence(jsonToInteger(event.value(QStringLiteral("sequence")), 0));
    if (event.contains(QStringLiteral("iCalUID")))
        target.setMeetingUID(str(event, "iCalUID"));

    fillPeople(target, event, tracked[Attendees], store);

    // Codes.
    if (!m_operation->syncAccountDictionary().value(QStringLiteral("ignoreTentativeEventStatus")).toBool())
        if (const auto status = eventStatusFromGoogle(tracked[Status].toString()))
            target.setEventStatus(*status);
    target.setBusyStatus(busyStatusFromTransparency(tracked[Transparency].toString()));
    // An absent "visibility" is the default one.
    const QString visibility = tracked[Visibility].toString();
    // A visibility without a matching code leaves the sensitivity unchanged.
    if (const auto sensitivity = sensitivityFromVisibility(visibility.isEmpty() ? QStringLiteral("default") : visibility))
        target.setSensitivity(*sensitivity);

    // Comes last because it needs to know whether the description already gave an icon or tags.
    fillAlarmsAndLocations(target, tracked, calendarEntry, iconFound, tagsFound, store);
}

// Replaces people rather than matching them one by one. The two kinds differ when Google sends
// none: a missing organizer leaves the present one, while missing attendees remove all that are
// stored.
void GoogleCalendarObjectTransformer::fillPeople(KRCalEvent& target, const QJsonObject& event, const QJsonValue& attendeesValue,
                                                 KRCalCalendarStore* store)
{
    const QJsonObject organizer = event.value(QStringLiteral("organizer")).toObject();
    const QString organizerEmail = str(organizer, "email");
    if (!organizerEmail.isEmpty()) {
        auto person = store->insertNewObjectOfType<KRCalOrganizer>();
        person->setEmail(organizerEmail);
        person->setCommonName(commonNameFor(organizer, organizerEmail));
        // The target refers to one organizer, so the old row is deleted before the new one takes
        // its place.
        if (auto old = target.organizer())
            store->deleteObject(old);
        target.setOrganizer(person);
    }
    const QJsonArray attendees = attendeesValue.toArray();
    std::vector<std::shared_ptr<KRCalAttendee>> fresh;
    for (const QJsonValue& v : attendees) {
        const QJsonObject a = v.toObject();
        QString email = str(a, "email");
        // Drops the seven characters of the prefix in any letter case, so the stored address is
        // the bare one.
        if (email.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive))
            email = email.mid(7);
        auto person = store->insertNewObjectOfType<KRCalAttendee>();
        person->setEmail(email);
        person->setCommonName(commonNameFor(a, email));
        // Google marks who is optional and the model marks who is required, so the flag is turned
        // round. A missing "optional" means required.
        person->setIsRequired(!a.value(QStringLiteral("optional")).toBool());
        if (const auto status = attendeeStatusFromResponse(str(a, "responseStatus")))
            person->setStatus(*status);
        fresh.push_back(person);
    }
    // No "attendees" means none are left (Google leaves the empty list out).
    const auto replaced = target.attendees();
    // With nobody before and nobody now the setter is not called, so an event without attendees is
    // not touched.
    if (replaced.empty() && fresh.empty())
        return;
    for (const auto& old : replaced)
        store->deleteObject(old);
    target.setAttendees(fresh);
}

void GoogleCalendarObjectTransformer::fillAlarmsAndLocations(KRCalEvent& target, const GoogleEventBase::Values& tracked,
                                                             const QJsonObject& calendarEntry, bool iconFound, bool tagsFound,
                                                             KRCalCalendarStore* store)
{
    using namespace GoogleEventBase;
    // Reminders: the calendar's defaults, else the event's own.
    std::vector<std::shared_ptr<KRCalAlarm>> alarms;
    const QJsonObject reminders = tracked[Reminders].toObject();
    // With "useDefault" the calendar's default reminders are copied into the event as alarms of
    // its own. A later change of the calendar's defaults does not reach them until the event is
    // filled again.
    const QJsonArray list = reminders.value(QStringLiteral("useDefault")).toBool() ? calendarEntry.value(QStringLiteral("defaultReminders")).toArray()
                                                                                   : reminders.value(QStringLiteral("overrides")).toArray();
    for (const QJsonValue& v : list) {
        const QJsonObject r = v.toObject();
        auto alarm = store->insertNewObjectOfType<KRCalAlarm>();
        // Google counts minutes before the start and the model seconds before the start: 10
        // becomes 600. The outgoing side divides by 60 again.
        alarm->setRelativeTrigger(jsonToInteger(r.value(QStringLiteral("minutes")), 0) * 60);
        // A method without a matching action leaves the alarm's action as the insert made it.
        if (const auto action = alarmActionFromMethod(str(r, "method"))) {
            alarm->setAction(*action);
            if (*action == kActionEmail)
                alarm->setValue(reminderEmail(), QStringLiteral("email"));
        }
        alarms.push_back(alarm);
    }

    // Places are built anew from the event below, so the old rows go first.
    for (const auto& old : target.locations())
        store->deleteObject(old);
    const QString locationText = tracked[Location].toString();
    // True while the plain location text still needs a place of its own. A place from the private
    // properties that carries the same text turns it off, which prevents showing it twice.
    bool placeFromText = !locationText.isEmpty();
    std::vector<std::shared_ptr<KRLocation>> locations;

    const QJsonValue privateValue = tracked[ExtendedProperties].toObject().value(QStringLiteral("private"));
    // Without private properties the url, the colour and any icon or tags already on the item are
    // left alone. When they are there, an empty text clears the value, since the outgoing side
    // writes "" for none.
    if (privateValue.isObject()) {
        const QJsonObject props = privateValue.toObject();
        if (!iconFound) {
            const QString icon = str(props, "icon");
            target.setValue(icon.isEmpty() ? QVariant() : QVariant(icon), QStringLiteral("icon"));
        }
        const QString url = str(props, "url");
        target.setUrl(url.isEmpty() ? QString() : url);
        const QString colour = str(props, "color");
        // Two written forms are read, "#" with hex digits and text in braces. Any other text
        // leaves the colour as KRColor makes it by default.
        KRColor itemColour;
        if (colour.startsWith(QLatin1Char('#')))
            itemColour = colorWithKRHexString(colour);
        else if (colour.startsWith(QLatin1Char('{')) && colour.endsWith(QLatin1Char('}')))
            itemColour = colorWithString(colour);
        target.setItemColor(itemColour.toQColor());
        if (!tagsFound) {
            const QString tags = str(props, "tags");
            target.setTags(tags.isEmpty() ? std::vector<std::shared_ptr<KRTag>>{} : KRTag::tagsFromString(tags, GoogleMetaData::kTagDelimiter, store));
        }
        const QString locationsText = str(props, "locations");
        for (const QJsonValue& v : locationsText.isEmpty() ? QJsonArray() : arrayFromText(locationsText, "locations")) {
            const QJsonObject o = v.toObject();
            auto place = store->insertNewObjectOfType<KRLocation>();
            place->setTitle(jsonToString(o.value(QStringLiteral("locationTitle")), platform::strings::localizedString(QStringLiteral("Location"))));
            place->setValue(o.contains(QStringLiteral("locationDesc")) ? QVariant(jsonToString(o.value(QStringLiteral("locationDesc")))) : QVariant(),
                            QStringLiteral("locationDescription"));
            // Half a position is no position: both members must be there, or the place gets no
            // coordinates.
            if (o.contains(QStringLiteral("locationLat")) && o.contains(QStringLiteral("locationLong")))
                place->setLocationCoordinates({jsonToDouble(o.value(QStringLiteral("locationLat")), 0), jsonToDouble(o.value(QStringLiteral("locationLong")), 0)});
            if (o.contains(QStringLiteral("locationRadius")))
                place->setLocationNotificationRadius(jsonToDouble(o.value(QStringLiteral("locationRadius")), 0));
            // The outgoing side sends the first place's description, or its title when that is
            // empty, as the location. A match with either therefore means the text stands for this
            // very place.
            if (placeFromText && (place->locationDescription() == locationText || place->title() == locationText))
                placeFromText = false;
            locations.push_back(place);
        }
        const QString alarmsText = str(props, "alarms");
        // These alarms could not be Google reminders, as they fire after the start. They are added
        // to the list built from the reminders above.
        for (const QJsonValue& v : alarmsText.isEmpty() ? QJsonArray() : arrayFromText(alarmsText, "alarms")) {
            const QJsonObject o = v.toObject();
            auto alarm = store->insertNewObjectOfType<KRCalAlarm>();
            // Absolute alarms are written in seconds since 2001 and need the offset: 60 becomes
            // 978307260. A relative trigger is in seconds already, so it is not multiplied as the
            // reminders' minutes are.
            if (o.contains(QStringLiteral("alarmDate")))
                alarm->setAbsoluteTriggerTime(jsonToDouble(o.value(QStringLiteral("alarmDate")), 0) + kReferenceEpochOffset);
            else
                alarm->setRelativeTrigger(jsonToInteger(o.value(QStringLiteral("alarmTrigger")), 0));
            alarm->setAction(jsonToInteger(o.value(QStringLiteral("alarmAction")), 0));
            // Maps each JSON name to the alarm's own key. An empty text is stored as null, so the
            // alarm reads as having no such value.
            for (const auto& [json, key] : {std::pair{"alarmEmail", "email"}, std::pair{"alarmSound", "sound"}, std::pair{"alarmURL", "url"}}) {
                const QString value = jsonToString(o.value(QLatin1String(json)));
                alarm->setValue(value.isEmpty() ? QVariant() : QVariant(value), QLatin1String(key));
            }
            alarms.push_back(alarm);
        }
    }

    // The old alarms must be fetched before the new ones are set and deleted after, because the
    // orphan test counts the events that still use them.
    const auto replaced = target.alarms();
    target.setAlarms(alarms);
    deleteOrphanAlarms(replaced, store);
    if (placeFromText) {
        auto place = store->insertNewObjectOfType<KRLocation>();
        // Title and description both get the text, so the outgoing side gives back the same
        // location whichever of the two it reads.
        place->setTitle(locationText);
        place->setLocationDescription(locationText);
        locations.push_back(place);
    }
    if (!locations.empty())
        target.setLocations(locations);
}

// ---- Outgoing ----

// The event as it would be sent, its values worked out once: the JSON form and the field hashes
// of the bases are both made from it. nullopt: the member is absent.
struct GoogleOutgoingEvent {
    QString id; // empty: none (a new event)
    // Set for a deleted exception and for a tentative event. Any other status is left out of the
    // event.
    std::optional<QString> status;
    QString summary;
    std::optional<QString> description; // null when empty
    GoogleEventDates::OutgoingMember start, end;
    std::optional<GoogleEventDates::OutgoingMember> originalStart;
    // Absent for an exception whose root has no record with this account.
    std::optional<QString> recurringEventId;
    std::optional<QStringList> recurrence; // a series' lines
    // Left out for a deleted exception.
    std::optional<qint64> sequence;
    std::optional<QString> location; // null when none
    // Filled just for an event without a uid, that is, when it is sent for the first time.
    std::optional<QJsonObject> organizer;
    struct Attendee {
        QString displayName, email, responseStatus; // responseStatus: "" for none
        bool optional = false;
    };
    std::vector<Attendee> attendees;
    QString transparency, visibility;
    struct Override {
        QString method;
        // Whole minutes before the start.
        qint64 minutes = 0;
    };
    bool useDefault = false;
    // Absent when the account's alarm setting is none, and an empty list when the calendar's
    // defaults apply. The two give different JSON and different hashes.
    std::optional<std::vector<Override>> overrides;
    // The private extended properties, in key order: alarms, color, icon, locations, tags, url.
    std::array<QString, 6> properties;
};

// A place as the outgoing event reads it.
struct GoogleOutgoingPlace {
    QString title, description;
    std::optional<std::pair<double, double>> coordinates; // latitude, longitude
    // No value and 0 are different: a radius of 0 is written out, an absent one is not.
    std::optional<double> radius;
};

// What the outgoing event reads of a local event: an object's values (outgoingSource), or a page's
// new event written as rows, which has no object.
struct GoogleOutgoingSource {
    // Empty for an event that Google does not have yet. Besides leaving out the id, this decides
    // whether the organizer is sent.
    QString uid; // the record's
    bool exception = false, cancelled = false;
    QString title, notes;
    bool allDay = false;
    platform::TimeValue start = platform::noDateTime;     // an exception's occurrence
    // Kept apart from start because absolute alarms are measured from the item's own start, also
    // for an exception.
    platform::TimeValue startTime = platform::noDateTime; // the item's start
    platform::TimeValue end = platform::noDateTime;
    std::optional<platform::TimeValue> originalStart;     // an exception's
    QString startZone, endZone;
    std::shared_ptr<KRCalRecurrenceRule> rule; // a series'
    std::optional<QString> rootUID;            // an exception's root record's uid
    qint64 sequence = 0;                       // the larger of the item's and its root's
    std::vector<GoogleOutgoingPlace> places;
    QString organizerEmail, organizerName; // read only without uid
    std::vector<GoogleOutgoingEvent::Attendee> attendees;
    qint64 eventStatus = 0, busyStatus = 0, sensitivity = 0;
    struct Alarm {
        // Tells which of the next two fields counts. A relative trigger is in seconds, and
        // positive means before the start.
        bool relative = true;
        qint64 relativeTrigger = 0;
        platform::TimeValue absolute = platform::noDateTime;
        qint64 action = 0;
        QString email, sound, url;
    };
    std::vector<Alarm> alarms;
    QColor colour;
    QString icon, tags, url;
};

namespace {
// The order is part of the contract: outgoing fills its properties array by these positions, and
// fieldsOf hashes the keys in this order, which has to be the sorted one. A new key needs its
// place in both arrays and a new array size.
const std::array<QString, 6> kPropertyKeys{QStringLiteral("alarms"), QStringLiteral("color"), QStringLiteral("icon"),
                                           QStringLiteral("locations"), QStringLiteral("tags"), QStringLiteral("url")};
const QString kDateKey = QStringLiteral("date");
const QString kDateTimeKey = QStringLiteral("dateTime");
const QString kTimeZoneKey = QStringLiteral("timeZone");

QJsonValue stringOrNull(const std::optional<QString>& v) { return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null); }

// A start or end member with the members it does not use set to null.
QJsonObject dateMember(const GoogleEventDates::OutgoingMember& m)
{
    return {{kDateKey, stringOrNull(m.date)}, {kDateTimeKey, stringOrNull(m.dateTime)}, {kTimeZoneKey, stringOrNull(m.timeZone)}};
}

// Walks the same three members that dateMember writes, in sorted key order. A member added in one
// of the two must be added in the other, or the hash no longer stands for the JSON.
void hashDateMember(GoogleEventBase::ValueHasher& h, const GoogleEventDates::OutgoingMember& m)
{
    h.object(3);
    h.key(kDateKey);
    h.optionalString(m.date);
    h.key(kDateTimeKey);
    h.optionalString(m.dateTime);
    h.key(kTimeZoneKey);
    h.optionalString(m.timeZone);
}

std::optional<QTimeZone> zoneNamed(const QString& name)
{
    if (name.isEmpty())
        return std::nullopt;
    // A page's events mostly share a zone: the last one named is kept per thread.
    thread_local QString lastName;
    // Each thread has its own copy, so no lock is needed. The last name starts empty, and an empty
    // name returns above, so the first real name is looked up. An invalid name is remembered too,
    // as no zone.
    thread_local std::optional<QTimeZone> lastZone;
    if (name != lastName) {
        const QTimeZone zone(name.toUtf8());
        lastZone = zone.isValid() ? std::optional(zone) : std::nullopt;
        lastName = name;
    }
    return lastZone;
}

// `text` as a JSON string the way Qt's compact writer prints it, for printable ASCII; false
// for any other character (left to Qt's writer).
bool appendPlainJsonString(QString& out, const QString& text)
{
    // On a false return the text is already partly written, so the caller has to throw the whole
    // buffer away. Quotes and backslashes get a backslash in front.
    out += u'"';
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return false;
        if (c == u'"' || c == u'\\')
            out += u'\\';
        out += c;
    }
    out += u'"';
    return true;
}

// A coordinate or radius as Qt's compact writer prints a number; false for values that writer
// may print as a whole number of another form (left to it).
bool appendPlainJsonNumber(QString& out, double value)
{
    // JSON has no form for infinity or for a value that is not a number.
    if (!std::isfinite(value))
        return false;
    // Whole numbers below 10000 in size print as digits, so 52.0 gives "52", while 10000 and more
    // are left to Qt. Minus zero fails the sign test and falls through to the general form, since
    // the cast to an integer would lose its sign.
    if (value == std::trunc(value)) {
        if (std::fabs(value) >= 1e4)
            return false;
        // A small whole number prints as its digits; the shortest form's search costs more.
        if (value != 0 || !std::signbit(value)) {
            out += QString::number(qint64(value));
            return true;
        }
    }
    // The shortest digits that read back as the same double: 52.5 prints as "52.5".
    out += QString::fromLatin1(QByteArray::number(value, 'g', QLocale::FloatingPointShortest));
    return true;
}

// The "locations" property's text written directly: the same text as Qt's compact writer gives
// for the places' JSON (keys in sorted order), without that JSON. nullopt for text other than
// printable ASCII and numbers it leaves to that writer.
std::optional<QString> plainPlacesText(const std::vector<GoogleOutgoingPlace>& places)
{
    QString out = QStringLiteral("[");
    for (const auto& place : places) {
        // The buffer starts as "[", so more than one character means a place has been written
        // before this one.
        if (out.size() > 1)
            out += u',';
        out += u'{';
        // The members come in sorted order: description, latitude, longitude, radius, title. Qt
        // sorts object keys, and the text must equal Qt's, because it is hashed and compared with
        // earlier sends.
        if (!place.description.isEmpty()) {
            out += QLatin1String("\"locationDesc\":");
            if (!appendPlainJsonString(out, place.description))
                return std::nullopt;
            out += u',';
        }
        if (place.coordinates) {
            out += QLatin1String("\"locationLat\":");
            if (!appendPlainJsonNumber(out, place.coordinates->first))
                return std::nullopt;
            out += QLatin1String(",\"locationLong\":");
            if (!appendPlainJsonNumber(out, place.coordinates->second))
                return std::nullopt;
            out += u',';
        }
        if (place.radius) {
            out += QLatin1String("\"locationRadius\":");
            if (!appendPlainJsonNumber(out, *place.radius))
                return std::nullopt;
            out += u',';
        }
        // The title is written for each place and comes last, so the optional members before it
        // can all end in a comma. A place with both texts gives
        // [{"locationDesc":"Hall","locationTitle":"Room 2"}].
        out += QLatin1String("\"locationTitle\":");
        if (!appendPlainJsonString(out, place.title))
            return std::nullopt;
        out += u'}';
    }
    out += u']';
    return out;
}

// Has to give the same members under the same conditions as plainPlacesText. If the two differed,
// a place could look changed merely because one letter sent it down the other path.
QJsonArray placesJsonOf(const std::vector<GoogleOutgoingPlace>& places)
{
    QJsonArray out;
    for (const auto& place : places) {
        QJsonObject o{{QStringLiteral("locationTitle"), place.title}};
        if (!place.description.isEmpty())
            o.insert(QStringLiteral("locationDesc"), place.description);
        if (place.coordinates) {
            o.insert(QStringLiteral("locationLat"), place.coordinates->first);
            o.insert(QStringLiteral("locationLong"), place.coordinates->second);
        }
        if (place.radius)
            o.insert(QStringLiteral("locationRadius"), *place.radius);
        out << o;
    }
    return out;
}

std::vector<GoogleOutgoingPlace> placeValuesOf(const std::vector<std::shared_ptr<KRLocation>>& places)
{
    std::vector<GoogleOutgoingPlace> out;
    out.reserve(places.size());
    for (const auto& place : places) {
        GoogleOutgoingPlace p{place->title(), place->locationDescription(), std::nullopt, std::nullopt};
        // The position comes back as plain numbers that cannot say "none", so the stored latitude
        // is asked first. It alone decides whether the place has coordinates.
        const QVariant latitude = place->valueForKey(QStringLiteral("latitude"));
        if (!latitude.isNull() && latitude.isValid()) {
            const auto coordinates = place->locationCoordinates();
            p.coordinates = {coordinates.latitude, coordinates.longitude};
        }
        // As with the latitude, the stored value tells an unset radius from one of 0.
        if (!place->valueForKey(QStringLiteral("locationNotificationRadius")).isNull())
            p.radius = place->locationNotificationRadius();
        out.push_back(std::move(p));
    }
    return out;
}
} // namespace

QJsonArray GoogleCalendarObjectTransformer::placesJson(const std::vector<std::shared_ptr<KRLocation>>& places)
{
    return placesJsonOf(placeValuesOf(places));
}

// Copies out of the model all that outgoing needs, so outgoing itself works the same for an event
// that has no object. An exception also reads its root, for the root's uid and sequence.
GoogleOutgoingSource GoogleCalendarObjectTransformer::outgoingSource(const KRCalEvent& item, const KRAbstractSyncInfo& record,
                                                                     KRCalCalendarStore* store) const
{
    const auto* exception = dynamic_cast<const KRCalEventException*>(&item);
    std::shared_ptr<KRCalEvent> root = exception ? exception->exceptionRoot() : nullptr;
    // The root's record of this account, never another account's.
    auto account = root ? m_operation->syncAccountWithStore(store) : nullptr;
    // Null when the item is no exception, when the account is not found, or when the root has not
    // been synced. The exception is then sent without "recurringEventId".
    auto rootRecord = account ? store->syncInfoForItem(root, account) : nullptr;

    GoogleOutgoingSource s;
    s.uid = record.uid();
    s.exception = exception != nullptr;
    s.cancelled = exception && exception->isDeletedException();
    s.title = item.title();
    s.notes = item.notes();
    s.allDay = item.isAllDay();
    s.startTime = item.startTime();
    // An exception starts at its occurrence time, the field that fill writes. startTime above
    // keeps the item's own start for the alarms.
    s.start = exception ? item.occurrenceTime() : s.startTime;
    s.end = item.endTime();
    if (exception)
        s.originalStart = exception->originalOccurrenceDate();
    s.startZone = item.startDateTimeZone();
    s.endZone = item.endDateTimeZone();
    // An exception never carries a rule; the series belongs to its root.
    if (!exception)
        s.rule = item.recurrenceRule();
    if (rootRecord)
        s.rootUID = rootRecord->uid();
    s.sequence = item.meetingSequence();
    // An exception must not send a lower number than its series: 1 on the item and 3 on the root
    // send 3.
    if (root && root->meetingSequence() > s.sequence)
        s.sequence = root->meetingSequence();
    s.places = placeValuesOf(item.locations());
    // outgoing looks at the organizer just for an event without a uid, so it is not read
    // otherwise.
    if (s.uid.isEmpty()) {
        const auto organizer = item.organizer();
        s.organizerEmail = organizer ? organizer->stringForKey(QStringLiteral("email")) : QString();
        s.organizerName = organizer ? organizer->stringForKey(QStringLiteral("commonName")) : QString();
    }
    for (const auto& a : item.attendees()) {
        const QString email = a->stringForKey(QStringLiteral("email"));
        const QString name = a->stringForKey(QStringLiteral("commonName"));
        // The name falls back to the address. takeNewEvent builds its attendees by the same rule,
        // and both must stay alike for the hashes to agree.
        s.attendees.push_back({name.isEmpty() ? email : name, email, responseFromAttendeeStatus(int(a->integerForKey(QStringLiteral("status")))),
                               !a->boolForKey(QStringLiteral("isRequired"))});
    }
    s.eventStatus = item.integerForKey(QStringLiteral("eventStatusInteger"));
    s.busyStatus = item.integerForKey(QStringLiteral("busyStatusInteger"));
    s.sensitivity = item.integerForKey(QStringLiteral("sensitivity"));
    for (const auto& alarm : item.alarms())
        s.alarms.push_back({alarm->usesRelativeTrigger(), alarm->relativeTrigger(), alarm->absoluteTriggerTime(), alarm->action(),
                            alarm->stringForKey(QStringLiteral("email")), alarm->stringForKey(QStringLiteral("sound")),
                            alarm->stringForKey(QStringLiteral("url"))});
    s.colour = item.itemColor();
    s.icon = item.icon();
    s.tags = KRTag::tagsAsString(item.tags());
    s.url = item.stringForKey(QStringLiteral("url"));
    return s;
}

GoogleOutgoingEvent GoogleCalendarObjectTransformer::outgoing(const KRCalEvent& item, const KRAbstractSyncInfo& record,
                                                              KRCalCalendarStore* store) const
{
    return outgoing(outgoingSource(item, record, store));
}

// The one place where the sent form is decided. Model objects arrive here through outgoingSource
// and new page events directly from takeNewEvent, so both get the same hashes for the same values.
GoogleOutgoingEvent GoogleCalendarObjectTransformer::outgoing(const GoogleOutgoingSource& item) const
{
    GoogleOutgoingEvent g;
    if (!item.uid.isEmpty())
        g.id = GoogleCalendarRequests::eventIDFromEventUID(item.uid);
    if (item.cancelled)
        g.status = kCancelled;

    // Zone: the start's own zone; for a series without one the rule's creation zone (a series
    // needs one on Google), else this machine's.
    std::optional<QTimeZone> zone = zoneNamed(item.startZone);
    const QString ruleZone = item.rule ? item.rule->stringForKey(QStringLiteral("creationTimeZone")) : QString();
    // The rule's zone is a second choice, taken when the start names no zone or one that is not
    // valid.
    if (!zone && !ruleZone.isEmpty())
        zone = zoneNamed(ruleZone);
    // The machine's zone is used just for a series or when the end has a zone. A plain event with
    // neither goes out without a zone.
    if (!zone && (item.rule || !item.endZone.isEmpty()))
        zone = QTimeZone::systemTimeZone();

    g.summary = item.title;
    if (!item.notes.isEmpty())
        g.description = item.notes;

    const bool allDay = item.allDay;
    g.start = GoogleEventDates::outgoingMember(item.start, allDay, false, zone);
    if (item.originalStart)
        g.originalStart = GoogleEventDates::outgoingMember(*item.originalStart, allDay, false, zone);
    // The third argument is true for the end alone. An all-day end gets no zone, and a timed one
    // gets its own if it has a valid one.
    g.end = GoogleEventDates::outgoingMember(item.end, allDay, true, allDay ? std::nullopt : zoneNamed(item.endZone));
    // An end without a zone of its own is in the start's zone.
    if (g.start.timeZone && !g.start.timeZone->isEmpty() && (!g.end.timeZone || g.end.timeZone->isEmpty()))
        g.end.timeZone = g.start.timeZone;

    // Recurrence.
    if (item.exception) {
        if (item.rootUID)
            g.recurringEventId = GoogleCalendarRequests::eventIDFromEventUID(*item.rootUID);
    } else {
        // A list is made even without a rule, so an event that stopped repeating sends an empty
        // "recurrence" and not a missing one. Just exceptions leave the member out.
        g.recurrence.emplace();
        const QString line = item.rule ? GoogleRecurrence::toGoogle(item.rule.get(), item.start, allDay, zone) : QString();
        if (!line.isEmpty())
            *g.recurrence << line;
    }
    if (!item.cancelled)
        g.sequence = item.sequence;

    // Place and people.
    const auto& places = item.places;
    // Google's field holds one text, so it gets the first place. The full list travels in the
    // "locations" property.
    if (!places.empty())
        g.location = places[0].description.isEmpty() ? places[0].title : places[0].description;
    // The organizer goes out with the first send alone. Without one on the event the account's
    // owner is used, and if that is unknown too the member is left out.
    if (item.uid.isEmpty()) {
        if (!item.organizerEmail.isEmpty()) {
            g.organizer = QJsonObject{{QStringLiteral("email"), item.organizerEmail},
                                      {QStringLiteral("displayName"), item.organizerName.isEmpty() ? item.organizerEmail : item.organizerName}};
        } else if (!m_operation->ownerEmail().isEmpty()) {
            const QString name = m_operation->ownerName();
            g.organizer = QJsonObject{{QStringLiteral("email"), m_operation->ownerEmail()},
                                      {QStringLiteral("displayName"), name.isEmpty() ? m_operation->ownerEmail() : name}};
        }
    }
    g.attendees = item.attendees;

    // Codes.
    const QVariantMap snapshot = m_operation->syncAccountDictionary();
    // The first test keeps a deleted exception's "cancelled" from being overwritten.
    if (!item.cancelled && !snapshot.value(QStringLiteral("ignoreTentativeEventStatus")).toBool() && item.eventStatus == kStatusTentative)
        g.status = QStringLiteral("tentative");
    g.transparency = transparencyFromBusyStatus(int(item.busyStatus));
    g.visibility = visibilityFromSensitivity(int(item.sensitivity));

    // Reminders: at most five before the start; the rest travel in the extended properties.
    const AlarmType type = alarmTypeFromSetting(snapshot.value(QStringLiteral("alarmType")).toLongLong());
    // Collects the alarms that Google's reminders cannot express; they become the "alarms"
    // property below.
    QJsonArray extra;
    // The alarm setting has three outcomes: the calendar's defaults with an empty list, no
    // reminders and no list at all, or one entry for each alarm that lies before the start.
    if (type == kAlarmCalendarDefault) {
        g.useDefault = true;
        g.overrides.emplace();
    } else if (type != kAlarmNone) {
        g.overrides.emplace();
        for (const auto& alarm : item.alarms) {
            if (qsizetype(g.overrides->size()) == kMaxReminders)
                break;
            // Seconds before the start for both kinds of alarm. An absolute alarm at 09:45 for a
            // start at 10:00 gives 900.
            const double offset = alarm.relative ? double(alarm.relativeTrigger) : item.startTime - alarm.absolute;
            // A negative offset fires after the start, which a count of minutes before the start
            // cannot say. The absolute time is turned back into seconds since 2001, the form that
            // fillAlarmsAndLocations reads.
            if (offset < 0) {
                QJsonObject o;
                if (alarm.relative)
                    o.insert(QStringLiteral("alarmTrigger"), alarm.relativeTrigger);
                else
                    o.insert(QStringLiteral("alarmDate"), alarm.absolute - kReferenceEpochOffset);
                o.insert(QStringLiteral("alarmAction"), alarm.action);
                for (const auto& [json, value] : {std::pair{"alarmEmail", &alarm.email}, std::pair{"alarmSound", &alarm.sound},
                                                  std::pair{"alarmURL", &alarm.url}})
                    if (!value->isEmpty())
                        o.insert(QLatin1String(json), *value);
                extra << o;
                continue;
            }
            // The method follows the account's alarm setting and not the alarm's own action. Part
            // minutes are cut off: 900 seconds give 15, and 90 give 1.
            g.overrides->push_back({methodForAlarmType(type), qint64(offset) / 60});
        }
    }

    // The private extended properties: all six keys, "" for none.
    std::optional<QString> placesText = places.empty() ? QString() : plainPlacesText(places);
    // No value means the direct writer met a character or a number it does not handle. An event
    // without places has an empty text, which is a value, and does not come here.
    if (!placesText)
        placesText = QString::fromUtf8(QJsonDocument(placesJsonOf(places)).toJson(QJsonDocument::Compact));
    const QColor& colour = item.colour;
    // The order must match kPropertyKeys. Each entry without a value is an empty text, so all six
    // keys are sent and a value removed here is cleared on the other side.
    g.properties = {
        extra.isEmpty() ? QString() : QString::fromUtf8(QJsonDocument(extra).toJson(QJsonDocument::Compact)),
        colour.isValid() ? expanded::stringFromColor(KRColor::rgb(colour.redF(), colour.greenF(), colour.blueF(), colour.alphaF())) : QString(),
        item.icon,
        *placesText,
        item.tags,
        item.url,
    };
    return g;
}

// Stores on the event the zone that outgoing chose for it from the rule or from this machine. A
// later send then starts from the event's own zone and does not depend on where the machine is.
void GoogleCalendarObjectTransformer::keepSentZone(KRCalEvent& item, const QJsonObject& body)
{
    // Just a timed series without a zone qualifies. An exception, a single event, an all-day event
    // and one with its own zone stay as they are.
    if (dynamic_cast<const KRCalEventException*>(&item) || !item.recurrenceRule() || !item.startDateTimeZone().isEmpty() || item.isAllDay())
        return;
    const QString zone = body.value(QStringLiteral("start")).toObject().value(kTimeZoneKey).toString();
    if (zone.isEmpty())
        return;
    item.setStartDateTimeZone(zone);
    // An end without a zone was sent in the start's zone, so the stored end follows. An end with
    // its own zone keeps it.
    if (item.endDateTimeZone().isEmpty())
        item.setEndDateTimeZone(zone);
}

QJsonObject GoogleCalendarObjectTransformer::transformOutgoingEvent(const KRCalEvent& item, const KRAbstractSyncInfo& record,
                                                                    KRCalCalendarStore* store) const
{
    // The members written below and the walks in fieldsOf both come from this one value. A change
    // to the form of a tracked member here needs the same change there, or merges will report
    // edits that nobody made.
    const GoogleOutgoingEvent e = outgoing(item, record, store);
    QJsonObject g;
    if (!e.id.isEmpty())
        g.insert(QStringLiteral("id"), e.id);
    if (e.status)
        g.insert(QStringLiteral("status"), *e.status);
    g.insert(QStringLiteral("summary"), e.summary);
    // Description and location are written as null when empty and not left out, so the body states
    // that there is none.
    g.insert(QStringLiteral("description"), stringOrNull(e.description));
    g.insert(QStringLiteral("start"), dateMember(e.start));
    if (e.originalStart)
        g.insert(QStringLiteral("originalStartTime"), dateMember(*e.originalStart));
    g.insert(QStringLiteral("end"), dateMember(e.end));
    if (e.recurringEventId)
        g.insert(QStringLiteral("recurringEventId"), *e.recurringEventId);
    if (e.recurrence)
        g.insert(QStringLiteral("recurrence"), QJsonArray::fromStringList(*e.recurrence));
    if (e.sequence)
        g.insert(QStringLiteral("sequence"), *e.sequence);
    g.insert(QStringLiteral("location"), stringOrNull(e.location));
    if (e.organizer)
        g.insert(QStringLiteral("organizer"), *e.organizer);
    QJsonArray attendees;
    // The list is written even when empty, unlike "responseStatus", which is left out for an
    // attendee without an answer.
    for (const auto& a : e.attendees) {
        QJsonObject o{{QStringLiteral("email"), a.email}, {QStringLiteral("displayName"), a.displayName}, {QStringLiteral("optional"), a.optional}};
        if (!a.responseStatus.isEmpty())
            o.insert(QStringLiteral("responseStatus"), a.responseStatus);
        attendees << o;
    }
    g.insert(QStringLiteral("attendees"), attendees);
    g.insert(QStringLiteral("transparency"), e.transparency);
    g.insert(QStringLiteral("visibility"), e.visibility);
    QJsonObject reminders{{QStringLiteral("useDefault"), e.useDefault}};
    if (e.overrides) {
        QJsonArray overrides;
        for (const auto& o : *e.overrides)
            overrides << QJsonObject{{QStringLiteral("method"), o.method}, {QStringLiteral("minutes"), o.minutes}};
        reminders.insert(QStringLiteral("overrides"), overrides);
    }
    g.insert(QStringLiteral("reminders"), reminders);
    QJsonObject props;
    for (size_t i = 0; i < kPropertyKeys.size(); ++i)
        props.insert(kPropertyKeys[i], e.properties[i]);
    g.insert(QStringLiteral("extendedProperties"), QJsonObject{{QStringLiteral("private"), props}});
    return g;
}

GoogleEventBase::Fields GoogleCalendarObjectTransformer::outgoingFields(const KRCalEvent& item, const KRAbstractSyncInfo& record,
                                                                         KRCalCalendarStore* store) const
{
    // The hashes of transformOutgoingEvent's members, walked as their JSON would be (object keys
    // in sorted order) without that JSON being made.
    return fieldsOf(outgoing(item, record, store));
}

// Hashes each tracked field by walking its value in the form transformOutgoingEvent gives it.
// Counts come before contents and keys go in sorted order; a wrong count or order would change the
// hash of an unchanged field.
GoogleEventBase::Fields GoogleCalendarObjectTransformer::fieldsOf(const GoogleOutgoingEvent& e)
{
    using GoogleEventBase::ValueHasher;
    std::array<quint64, GoogleEventBase::FieldCount> hashes;
    hashes.fill(GoogleEventBase::Fields::kAbsentHash); // a member left out of the event
    // Each field gets a fresh hasher, so a change in one field cannot alter the hash of another.
    const auto field = [&](GoogleEventBase::Field f, const auto& walk) {
        ValueHasher h;
        walk(h);
        hashes[f] = h.finish();
    };
    // Without a value the slot keeps the hash for absent that it was filled with.
    const auto text = [&](GoogleEventBase::Field f, const std::optional<QString>& v) {
        if (v)
            field(f, [&](ValueHasher& h) { h.string(*v); });
    };
    text(GoogleEventBase::Summary, e.summary);
    text(GoogleEventBase::Description, e.description);
    text(GoogleEventBase::Location, e.location);
    field(GoogleEventBase::Start, [&](ValueHasher& h) { hashDateMember(h, e.start); });
    field(GoogleEventBase::End, [&](ValueHasher& h) { hashDateMember(h, e.end); });
    if (e.recurrence)
        field(GoogleEventBase::Recurrence, [&](ValueHasher& h) {
            h.array(e.recurrence->size());
            for (const QString& line : *e.recurrence)
                h.string(line);
        });
    text(GoogleEventBase::Status, e.status);
    text(GoogleEventBase::Transparency, e.transparency);
    text(GoogleEventBase::Visibility, e.visibility);
    field(GoogleEventBase::Attendees, [&](ValueHasher& h) {
        h.array(qsizetype(e.attendees.size()));
        for (const auto& a : e.attendees) {
            // The number of members must match the keys walked below: three, or four with an
            // answer.
            h.object(a.responseStatus.isEmpty() ? 3 : 4);
            h.key(u"displayName");
            h.string(a.displayName);
            h.key(u"email");
            h.string(a.email);
            h.key(u"optional");
            h.boolean(a.optional);
            if (!a.responseStatus.isEmpty()) {
                h.key(u"responseStatus");
                h.string(a.responseStatus);
            }
        }
    });
    field(GoogleEventBase::Reminders, [&](ValueHasher& h) {
        // With the list absent there is one member, "useDefault", which sorts after "overrides"
        // and so is walked last.
        h.object(e.overrides ? 2 : 1);
        if (e.overrides) {
            h.key(u"overrides");
            h.array(qsizetype(e.overrides->size()));
            for (const auto& o : *e.overrides) {
                h.object(2);
                h.key(u"method");
                h.string(o.method);
                h.key(u"minutes");
                h.integer(o.minutes);
            }
        }
        h.key(u"useDefault");
        h.boolean(e.useDefault);
    });
    field(GoogleEventBase::ExtendedProperties, [&](ValueHasher& h) {
        h.object(1);
        h.key(u"private");
        // The six keys are walked even when their texts are empty, as they are in the JSON.
        h.object(qsizetype(kPropertyKeys.size()));
        for (size_t i = 0; i < kPropertyKeys.size(); ++i) {
            h.key(kPropertyKeys[i]);
            h.string(e.properties[i]);
        }
    });
    return GoogleEventBase::Fields::fromHashes(hashes);
}

const QString GoogleCalendarObjectTransformer::kGoogleMailDomain KR_CONSTANT_LEVEL(0) = QStringLiteral("@gmail.com");

// ---- A new event as the page's rows ----

bool GoogleCalendarObjectTransformer::takeNewEvent(const QJsonObject& event, const QString& uid, const QString& etag,
                                                   const std::optional<platform::TimeValue>& updated, const QJsonObject& calendarEntry)
{
    using namespace GoogleEventBase;
    // A false return comes before anything is handed to the rows, so the caller can still make
    // objects from the same event. When it is taken, its values have to come out as fill and the
    // event's setters would have made them; a change in fill usually needs its twin here.
    GoogleEventPageRows& rows = m_operation->eventPageRows();
    const Values tracked = valuesOf(event);
    // 1. Shapes left to the objects: a series, the private properties (icon, tags, places and
    //    alarms of their own), icon and tag lines, an all-day start with a timed end or the other
    //    way round, dates that don't read.
    if (!tracked[Recurrence].toArray().isEmpty() || tracked[ExtendedProperties].toObject().value(QStringLiteral("private")).isObject())
        return false;
    const auto start = GoogleEventDates::startFromGoogle(tracked[Start].toObject());
    const auto end = GoogleEventDates::endFromGoogle(tracked[End].toObject());
    // Both dates must read and be of the same kind, since the code below handles them as a pair.
    if (!start || !end || start->isAllDay != end->isAllDay)
        return false;
    GoogleEventPageRows::NewEvent e;
    GoogleOutgoingSource out;
    if (const QString description = tracked[Description].toString(); !description.isEmpty()) {
        const GoogleEventDescription parsed = GoogleEventDescription::parse(description);
        // Icon and tag lines need the tag handling of fill, so such an event is left to it.
        if (!parsed.icon.isEmpty() || !parsed.tags.isEmpty())
            return false;
        e.notes = parsed.notes;
        e.notesHTML = krmodel::hasHTML(e.notes);
    }

    // 2. The event's values as its setters and save hooks store them.
    e.uid = uid;
    e.etag = etag;
    e.lastModified = localTimeOf(updated);
    e.title = titleOf(tracked, calendarEntry);
    // The title is never stored empty, even if the localized text is.
    if (e.title.isEmpty())
        e.title = KRCalEvent::DefaultTitle();
    // The dates as the event's setters store them: an all-day event's start and end are the
    // first and last moment of their days here, stored as GMT; a timed event's instants as they
    // are; an end before the start moves to it.
    e.allDay = start->isAllDay;
    platform::TimeValue startTime = start->date, endTime = end->date;
    if (e.allDay) {
        const icu::TimeZone& here = defaultTimeZone();
        startTime = startOfDayForTime(here, startTime);
        endTime = endOfDayForTime(here, std::max(endTime, startTime));
        // Just the row gets the GMT form. startTime and endTime keep the true local moments, which
        // the reminders and the outgoing form below are worked out from.
        e.startInternal = NSDateExtensions::adjustedToGMT(startTime);
        e.endInternal = NSDateExtensions::adjustedToGMT(endTime);
    } else {
        // The same rule as in fill: an end before the start moves to the start.
        endTime = std::max(endTime, startTime);
        e.startInternal = startTime;
        e.endInternal = endTime;
        // A null value stands for no zone, both when the member names none and when the name did
        // not resolve.
        const auto zoneOf = [](const auto& member) { return member.zoneNamed && member.zone ? QVariant(QString::fromUtf8(member.zone->id())) : QVariant(); };
        e.startZone = zoneOf(*start);
        e.endZone = zoneOf(*end);
    }
    if (event.contains(QStringLiteral("sequence")))
        e.meetingSequence = jsonToInteger(event.value(QStringLiteral("sequence")), 0);
    if (event.contains(QStringLiteral("iCalUID"))) {
        const QString meetingUID = str(event, "iCalUID");
        // The member can be there without being a string. It is then stored as null and not as an
        // empty text.
        e.meetingUID = meetingUID.isNull() ? QVariant() : QVariant(meetingUID);
    }
    if (!m_operation->syncAccountDictionary().value(QStringLiteral("ignoreTentativeEventStatus")).toBool())
        if (const auto status = eventStatusFromGoogle(tracked[Status].toString()))
            e.eventStatus = *status;
    e.busyStatus = busyStatusFromTransparency(tracked[Transparency].toString());
    const QString visibility = tracked[Visibility].toString();
    // A code outside 0 to 3 is stored as 0, and the outgoing form below uses that stored value as
    // well.
    if (const auto sensitivity = sensitivityFromVisibility(visibility.isEmpty() ? QStringLiteral("default") : visibility))
        e.sensitivity = *sensitivity >= 0 && *sensitivity <= 3 ? *sensitivity : 0;
    e.place = tracked[Location].toString();

    // People: the organizer with a mail address, the attendees ("mailto:" dropped).
    const QJsonObject organizer = event.value(QStringLiteral("organizer")).toObject();
    if (const QString email = str(organizer, "email"); !email.isEmpty())
        e.organizer = GoogleEventPageRows::NewEvent::Person{email, commonNameFor(organizer, email), true, 0};
    for (const QJsonValue& v : tracked[Attendees].toArray()) {
        const QJsonObject a = v.toObject();
        QString email = str(a, "email");
        if (email.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive))
            email = email.mid(7);
        GoogleEventPageRows::NewEvent::Person person{email, commonNameFor(a, email), !a.value(QStringLiteral("optional")).toBool(), 0};
        if (const auto status = attendeeStatusFromResponse(str(a, "responseStatus")))
            person.status = *status;
        // Built from the person just as outgoingSource would read it back: the address stands in
        // for a missing name, and required is turned into optional. It must come before the move
        // below, which empties the person.
        out.attendees.push_back({person.commonName.isEmpty() ? email : person.commonName, email, responseFromAttendeeStatus(int(person.status)),
                                 !person.required});
        e.attendees.push_back(std::move(person));
    }

    // 3. Reminders, and their firing rows within the horizon from now.
    const QJsonObject reminders = tracked[Reminders].toObject();
    const QJsonArray list = reminders.value(QStringLiteral("useDefault")).toBool() ? calendarEntry.value(QStringLiteral("defaultReminders")).toArray()
                                                                                   : reminders.value(QStringLiteral("overrides")).toArray();
    // Taken once, so all reminders of the event are measured against the same moment.
    const platform::TimeValue now = platform::currentTime();
    for (const QJsonValue& v : list) {
        const QJsonObject r = v.toObject();
        GoogleEventPageRows::NewEvent::Alarm alarm;
        alarm.relativeTrigger = jsonToInteger(r.value(QStringLiteral("minutes")), 0) * 60;
        if (const auto action = alarmActionFromMethod(str(r, "method"))) {
            alarm.action = *action;
            if (*action == kActionEmail)
                alarm.email = reminderEmail();
        }
        // The fire time follows from the trigger and the event's start; no absolute time is given.
        // It is stored just when the calendar makes firing rows and the time lies within the
        // horizon, so the other alarms have no firing row.
        const platform::TimeValue fire = krmodel::alarmFireTime(platform::noDateTime, alarm.relativeTrigger, startTime);
        if (rows.calendarMakesFiringRows() && KRCalCalendarItemCommonMethods::firesWithinRowHorizon(fire, now))
            alarm.fire = fire;
        // Copied into the outgoing form before the alarm is moved away. Alarms from Google are all
        // relative, so the absolute time stays unset.
        out.alarms.push_back({true, alarm.relativeTrigger, platform::noDateTime, alarm.action.value_or(0), alarm.email.toString(), {}, {}});
        e.alarms.push_back(std::move(alarm));
    }

    // 4. The record's bases: this side as it would be sent, Google's as given.
    out.uid = uid;
    // The uid set above is not empty, so outgoing leaves out the organizer and there is no need to
    // copy it here.
    out.title = e.title;
    out.notes = e.notes;
    out.allDay = e.allDay;
    // An event taken here is no exception, so its occurrence and its start are the same time, in
    // the form before the shift to GMT.
    out.start = out.startTime = startTime;
    out.end = endTime;
    out.startZone = e.startZone.toString();
    out.endZone = e.endZone.toString();
    out.sequence = e.meetingSequence;
    // The one place has the text as title and description, as fillAlarmsAndLocations makes it.
    // Position and radius are given as 0 and not left absent, so "Hall" is hashed as
    // [{"locationDesc":"Hall","locationLat":0,"locationLong":0,"locationRadius":0,"locationTitle":"Hall"}].
    if (!e.place.isEmpty())
        out.places.push_back({e.place, e.place, std::pair{0.0, 0.0}, 0.0});
    out.eventStatus = e.eventStatus.value_or(0);
    out.busyStatus = e.busyStatus;
    out.sensitivity = e.sensitivity;
    // Runs the same two steps as outgoingFields, so the next comparison with the stored event
    // finds no change that nobody made.
    e.xProperties.insert(GoogleEventBase::kLocalFields, fieldsOf(outgoing(out)).toStored());
    e.xProperties.insert(GoogleEventBase::kGoogleFields, GoogleEventBase::Fields::of(tracked).toStored());
    e.json = event;
    // Hands the finished event over and must come last, because e is emptied by the move. From
    // here on the page's rows stand for the event, and the caller must not insert an object for
    // it.
    rows.keepNew(std::move(e));
    return true;
}
