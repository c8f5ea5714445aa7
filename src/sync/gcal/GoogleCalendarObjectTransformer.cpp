#include "sync/gcal/GoogleCalendarObjectTransformer.h"

#include "common/colors/KRColor.h"
#include "common/logging/KRLog.h"
#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalAlarm.h"
#include "model/KRCalAttendee.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRCalRecurrenceRule.h"
#include "model/KRLocation.h"
#include "model/KRTag.h"
#include "platform/strings/LocalizedStrings.h"
#include "platform/time/Clock.h"
#include "store/KRCalCalendarStore.h"
#include "sync/gcal/GoogleCalendarRequests.h"
#include "sync/gcal/GoogleEventCodes.h"
#include "sync/gcal/GoogleEventDates.h"
#include "sync/gcal/GoogleEventDescription.h"
#include "sync/gcal/GoogleRecurrence.h"
#include "sync/gcal/SyncOperationGoogleCalendar.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace GoogleEventCodes;
using GoogleCalendarRequests::eventUIDForCalendarID;
using objectstore::ObjectPtr;
using expanded::colorWithKRHexString;
using expanded::colorWithString;

namespace {
const QString kCancelled = QStringLiteral("cancelled");
// Seconds between 1970-01-01 and 2001-01-01, the epoch of stored alarm dates.
constexpr double kReferenceEpochOffset = 978307200.0;

QString str(const QJsonObject& o, const char* key) { return o.value(QLatin1String(key)).toString(); }

std::optional<platform::TimeValue> updatedOf(const QJsonObject& event)
{
    const QDateTime t = QDateTime::fromString(str(event, "updated"), Qt::ISODateWithMs);
    return t.isValid() ? std::optional(platform::fromQDateTime(t)) : std::nullopt;
}

// A JSON array given as text; empty (and a log line) when it is not one.
QJsonArray arrayFromText(const QString& text, const char* what)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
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
    const qsizetype at = email.indexOf(QLatin1Char('@'));
    return at >= 0 ? email.left(at) : QString();
}

// Alarms no other item uses are rows nobody reads again.
void deleteOrphanAlarms(const std::vector<std::shared_ptr<KRCalAlarm>>& alarms, KRCalCalendarStore* store)
{
    for (const auto& alarm : alarms)
        if (alarm && alarm->countForKey(QStringLiteral("events")) == 0 && !alarm->objectForKey(QStringLiteral("task")) &&
            !alarm->objectForKey(QStringLiteral("note")))
            store->deleteObject(alarm);
}
} // namespace

std::shared_ptr<KRCalCalendar> GoogleCalendarObjectTransformer::transformIncomingCalendarListEntry(const QJsonObject& entry,
                                                                                                 KRCalCalendarStore* store)
{
    const QString id = str(entry, "id");
    auto record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(m_operation->syncInfoObjectForUID(id, QStringLiteral("KRCalCalendar"), store));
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
    if (record && !record->syncToken().isEmpty() && record->syncToken() == etag)
        return nullptr;
    QString title = str(entry, "summaryOverride");
    if (title.isEmpty())
        title = str(entry, "summary");
    calendar->setTitle(title.isEmpty() ? platform::strings::localizedString(QStringLiteral("Untitled Calendar")) : title);
    if (SyncOperationGoogleCalendar::isReadOnlyEntry(entry)) {
        calendar->setType(KRCalCalendarTypeSubscription);
        calendar->setReadOnly(true);
    }
    calendar->setValue(str(entry, "description"), QStringLiteral("notes"));
    if (record) {
        record->setSyncToken(etag);
        record->setLastModified(platform::Clock::now());
    }
    return calendar;
}

bool GoogleCalendarObjectTransformer::localIsNewer(const KRAbstractSyncInfo& record, const QJsonObject& event) const
{
    if (record.valueForKey(QStringLiteral("lastModified")).isNull())
        return false;
    const auto updated = updatedOf(event);
    return updated && record.lastModified() + m_operation->serverTimeDifferential() >= *updated;
}

ObjectPtr GoogleCalendarObjectTransformer::transformIncomingEvent(const QJsonObject& event, const QJsonObject& calendarEntry,
                                                                  const std::shared_ptr<KRCalCalendar>& localCalendar, KRCalCalendarStore* store)
{
    const QString calendarID = str(calendarEntry, "id");
    const QString uid = eventUIDForCalendarID(calendarID, str(event, "id"));
    const QString summary = str(event, "summary");
    const QString etag = str(event, "etag");
    const bool cancelled = str(event, "status") == kCancelled;
    auto skip = [&](const char* what, const char* kind) {
        KR_LOG_DEBUG(QStringLiteral("[GoogleCalendarObjectTransformer transformIncomingEvent:]  %1, skipping %2 '%3' (UID = %4)")
                         .arg(QLatin1String(what), QLatin1String(kind), summary, uid));
        return nullptr;
    };

    // ---- An instance of a recurring event ----
    const QString recurringID = str(event, "recurringEventId");
    if (!recurringID.isEmpty()) {
        auto record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(m_operation->syncInfoObjectForUID(uid, QStringLiteral("KRCalEventException"), store));
        auto exception = record ? std::dynamic_pointer_cast<KRCalEventException>(record->sourceObject()) : nullptr;
        if (record && !record->syncToken().isEmpty() && record->syncToken() == etag)
            return skip("ETag is already current", "Exception");
        if (exception && event.contains(QStringLiteral("sequence")))
            exception->setMeetingSequence(jsonToInteger(event.value(QStringLiteral("sequence")), 0));
        if (record && localIsNewer(*record, event))
            return skip("Local changes are more current", "Exception");
        auto root = std::dynamic_pointer_cast<KRCalEvent>(
            m_operation->sourceObjectForUID(eventUIDForCalendarID(calendarID, recurringID), QStringLiteral("KRCalEvent"), store));
        if (!root) {
            m_operation->cacheException(event, calendarEntry);
            KR_LOG_DEBUG(QStringLiteral("[GoogleCalendarObjectTransformer transformIncomingEvent:]  Cached Exception '%1' (UID = %2)").arg(summary, uid));
            return nullptr;
        }
        if (!exception) {
            const auto original = GoogleEventDates::startFromGoogle(event.value(QStringLiteral("originalStartTime")).toObject());
            if (!original)
                return nullptr;
            exception = store->exceptionForEvent(root, original->date);
            if (!exception)
                return nullptr;
            record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(m_operation->setUID(uid, exception, store));
        }
        if (cancelled) {
            exception->setIsDeletedException(true);
            if (record)
                record->setSyncToken(etag);
            return exception;
        }
        exception->setIsDeletedException(false);
        fill(*exception, true, event, calendarEntry, store);
        if (record) {
            record->setSyncToken(etag);
            record->setLastModified(updatedOf(event).value_or(platform::Clock::now()));
        }
        return exception;
    }

    // ---- A single or recurring event ----
    auto record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(m_operation->syncInfoObjectForUID(uid, QString(), store));
    auto item = record ? std::dynamic_pointer_cast<KRCalEvent>(record->sourceObject()) : nullptr;
    if (cancelled) {
        if (item && item->isRootEvent())
            store->deleteEvent(item, 2);
        else if (item)
            store->deleteObject(item);
        return nullptr;
    }
    if (record && !record->syncToken().isEmpty() && record->syncToken() == etag)
        return skip("ETag is already current", "Event");
    if (item)
        item->setValue(event.contains(QStringLiteral("sequence")) ? QVariant(jsonToInteger(event.value(QStringLiteral("sequence")), 0)) : QVariant(),
                       QStringLiteral("meetingSequence"));
    if (record && localIsNewer(*record, event))
        return skip("Local changes are more current", "Event");
    if (!item) {
        item = store->insertNewObjectOfType<KRCalEvent>();
        item->setCalendar(localCalendar);
        record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(m_operation->setUID(uid, item, store));
    }
    fill(*item, false, event, calendarEntry, store);
    if (record) {
        record->setSyncToken(etag);
        record->setLastModified(updatedOf(event).value_or(platform::Clock::now()));
    }
    return item;
}

void GoogleCalendarObjectTransformer::fill(KRCalEvent& target, bool exceptionMode, const QJsonObject& event, const QJsonObject& calendarEntry,
                                           KRCalCalendarStore* store)
{
    // Title.
    QString title = str(event, "summary");
    if (title.isEmpty())
        title = platform::strings::localizedString(str(calendarEntry, "accessRole") == QLatin1String("freeBusyReader") ? QStringLiteral("Busy")
                                                                                                                   : QStringLiteral("Untitled"));
    target.setTitle(title);

    // Description: icon and tags lines, then the notes and the metadata block.
    bool iconFound = false, tagsFound = false;
    const QString description = str(event, "description");
    if (!description.isEmpty()) {
        const GoogleEventDescription parsed = GoogleEventDescription::parse(description);
        if (!parsed.icon.isEmpty()) {
            target.setIcon(parsed.icon);
            iconFound = true;
        }
        if (!parsed.tags.isEmpty()) {
            const auto tags = KRTag::tagsFromString(parsed.tags.join(GoogleMetaData::kTagDelimiter), GoogleMetaData::kTagDelimiter, store);
            if (!tags.empty()) {
                target.setTags(tags);
                tagsFound = true;
            }
        }
        target.setNotes(parsed.notes);
    }

    // Dates: all-day first, since the date setters depend on it.
    if (const auto start = GoogleEventDates::startFromGoogle(event.value(QStringLiteral("start")).toObject())) {
        target.setIsAllDay(start->isAllDay);
        if (exceptionMode)
            target.setOccurrenceDate(start->date);
        else
            target.setStartDate(start->date);
        if (start->isAllDay)
            target.setStartDateTimeZone(QString());
        else if (start->zoneNamed)
            target.setStartDateTimeZone(start->zone ? QString::fromUtf8(start->zone->id()) : QString());
    }
    if (const auto end = GoogleEventDates::endFromGoogle(event.value(QStringLiteral("end")).toObject())) {
        target.setEndDate(end->date);
        if (end->isAllDay)
            target.setEndDateTimeZone(QString());
        else if (end->zoneNamed)
            target.setEndDateTimeZone(end->zone ? QString::fromUtf8(end->zone->id()) : QString());
    }
    if (target.startTime() > target.endTime())
        target.setEndDate(target.startTime());

    // Recurrence of a series.
    if (!exceptionMode) {
        QStringList lines;
        for (const QJsonValue& v : event.value(QStringLiteral("recurrence")).toArray())
            lines << v.toString();
        if (!lines.isEmpty()) {
            GoogleRecurrence::Incoming rec = GoogleRecurrence::fromGoogle(lines, store);
            const QString zone = event.value(QStringLiteral("start")).toObject().value(QStringLiteral("timeZone")).toString();
            if (rec.rule && !zone.isEmpty() && QTimeZone(zone.toUtf8()).isValid())
                rec.rule->setValue(zone, QStringLiteral("creationTimeZone"));
            target.setRecurrenceRule(rec.rule, true);
            auto self = std::static_pointer_cast<KRCalEvent>(target.shared_from_this());
            for (platform::TimeValue date : rec.exceptionDates)
                if (auto x = store->exceptionForEvent(self, date))
                    x->setIsDeletedException(true);
        } else {
            target.setRecurrenceRule(nullptr, true);
        }
    }
    if (event.contains(QStringLiteral("sequence")))
        target.setMeetingSequence(jsonToInteger(event.value(QStringLiteral("sequence")), 0));
    if (event.contains(QStringLiteral("iCalUID")))
        target.setMeetingUID(str(event, "iCalUID"));

    fillPeople(target, event, store);

    // Codes.
    if (!m_operation->syncAccountDictionary().value(QStringLiteral("ignoreTentativeEventStatus")).toBool())
        if (const auto status = eventStatusFromGoogle(str(event, "status")))
            target.setEventStatus(*status);
    target.setBusyStatus(busyStatusFromTransparency(str(event, "transparency")));
    if (const auto sensitivity = sensitivityFromVisibility(str(event, "visibility")))
        target.setSensitivity(*sensitivity);

    fillAlarmsAndLocations(target, event, calendarEntry, iconFound, tagsFound, store);
}

void GoogleCalendarObjectTransformer::fillPeople(KRCalEvent& target, const QJsonObject& event, KRCalCalendarStore* store)
{
    const QJsonObject organizer = event.value(QStringLiteral("organizer")).toObject();
    const QString organizerEmail = str(organizer, "email");
    if (!organizerEmail.isEmpty()) {
        auto person = store->insertNewObjectOfType<KRCalOrganizer>();
        person->setEmail(organizerEmail);
        person->setCommonName(commonNameFor(organizer, organizerEmail));
        if (auto old = target.organizer())
            store->deleteObject(old);
        target.setOrganizer(person);
    }
    const QJsonArray attendees = event.value(QStringLiteral("attendees")).toArray();
    if (attendees.isEmpty())
        return;
    std::vector<std::shared_ptr<KRCalAttendee>> fresh;
    for (const QJsonValue& v : attendees) {
        const QJsonObject a = v.toObject();
        QString email = str(a, "email");
        if (email.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive))
            email = email.mid(7);
        auto person = store->insertNewObjectOfType<KRCalAttendee>();
        person->setEmail(email);
        person->setCommonName(commonNameFor(a, email));
        person->setIsRequired(!a.value(QStringLiteral("optional")).toBool());
        if (const auto status = attendeeStatusFromResponse(str(a, "responseStatus")))
            person->setStatus(*status);
        fresh.push_back(person);
    }
    for (const auto& old : target.attendees())
        store->deleteObject(old);
    target.setAttendees(fresh);
}

void GoogleCalendarObjectTransformer::fillAlarmsAndLocations(KRCalEvent& target, const QJsonObject& event, const QJsonObject& calendarEntry,
                                                             bool iconFound, bool tagsFound, KRCalCalendarStore* store)
{
    // Reminders: the calendar's defaults, else the event's own.
    std::vector<std::shared_ptr<KRCalAlarm>> alarms;
    const QJsonObject reminders = event.value(QStringLiteral("reminders")).toObject();
    const QJsonArray list = reminders.value(QStringLiteral("useDefault")).toBool() ? calendarEntry.value(QStringLiteral("defaultReminders")).toArray()
                                                                                   : reminders.value(QStringLiteral("overrides")).toArray();
    const QString user = m_operation->syncAccountDictionary().value(QStringLiteral("username")).toString();
    for (const QJsonValue& v : list) {
        const QJsonObject r = v.toObject();
        auto alarm = store->insertNewObjectOfType<KRCalAlarm>();
        alarm->setRelativeTrigger(jsonToInteger(r.value(QStringLiteral("minutes")), 0) * 60);
        if (const auto action = alarmActionFromMethod(str(r, "method"))) {
            alarm->setAction(*action);
            if (*action == kActionEmail)
                alarm->setValue(user.isEmpty() ? QStringLiteral("none") : user.contains(QLatin1Char('@')) ? user : user + kGoogleMailDomain,
                                QStringLiteral("email"));
        }
        alarms.push_back(alarm);
    }

    for (const auto& old : target.locations())
        store->deleteObject(old);
    const QString locationText = str(event, "location");
    bool placeFromText = !locationText.isEmpty();
    std::vector<std::shared_ptr<KRLocation>> locations;

    const QJsonValue privateValue = event.value(QStringLiteral("extendedProperties")).toObject().value(QStringLiteral("private"));
    if (privateValue.isObject()) {
        const QJsonObject props = privateValue.toObject();
        if (!iconFound) {
            const QString icon = str(props, "icon");
            target.setValue(icon.isEmpty() ? QVariant() : QVariant(icon), QStringLiteral("icon"));
        }
        const QString url = str(props, "url");
        target.setUrl(url.isEmpty() ? QString() : url);
        const QString colour = str(props, "color");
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
            if (o.contains(QStringLiteral("locationLat")) && o.contains(QStringLiteral("locationLong")))
                place->setLocationCoordinates({jsonToDouble(o.value(QStringLiteral("locationLat")), 0), jsonToDouble(o.value(QStringLiteral("locationLong")), 0)});
            if (o.contains(QStringLiteral("locationRadius")))
                place->setLocationNotificationRadius(jsonToDouble(o.value(QStringLiteral("locationRadius")), 0));
            if (placeFromText && (place->locationDescription() == locationText || place->title() == locationText))
                placeFromText = false;
            locations.push_back(place);
        }
        const QString alarmsText = str(props, "alarms");
        for (const QJsonValue& v : alarmsText.isEmpty() ? QJsonArray() : arrayFromText(alarmsText, "alarms")) {
            const QJsonObject o = v.toObject();
            auto alarm = store->insertNewObjectOfType<KRCalAlarm>();
            if (o.contains(QStringLiteral("alarmDate")))
                alarm->setAbsoluteTriggerTime(jsonToDouble(o.value(QStringLiteral("alarmDate")), 0) + kReferenceEpochOffset);
            else
                alarm->setRelativeTrigger(jsonToInteger(o.value(QStringLiteral("alarmTrigger")), 0));
            alarm->setAction(jsonToInteger(o.value(QStringLiteral("alarmAction")), 0));
            for (const auto& [json, key] : {std::pair{"alarmEmail", "email"}, std::pair{"alarmSound", "sound"}, std::pair{"alarmURL", "url"}}) {
                const QString value = jsonToString(o.value(QLatin1String(json)));
                alarm->setValue(value.isEmpty() ? QVariant() : QVariant(value), QLatin1String(key));
            }
            alarms.push_back(alarm);
        }
    }

    const auto replaced = target.alarms();
    target.setAlarms(alarms);
    deleteOrphanAlarms(replaced, store);
    if (placeFromText) {
        auto place = store->insertNewObjectOfType<KRLocation>();
        place->setTitle(locationText);
        place->setLocationDescription(locationText);
        locations.push_back(place);
    }
    if (!locations.empty())
        target.setLocations(locations);
}
