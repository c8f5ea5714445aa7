#pragma once
// Store events backed by system calendar events (KRCalEventEK): the copy from the system event,
// the change test, the related rows made on demand, and the write back.
//
// The object holds its system event (heldEKEvent) once copied or found; the event is a value read
// from the controller's event store. Icon and colour live in "EventKitExtraData" under the
// event's safe identifier (externalIdentifier).
//
// Thread rules: each object is used on the thread of its store's context; nothing here locks.
#include "platform/eventstore/EventStore.h"
#include "platform/systemcalendar/EKEvent.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

class KRCalEventEK;
class KRCalOrganizer;
class KRModelStore;

namespace systemcalendar {

// Keys of the event's extra data.
extern const QString kExtraIconKey;
extern const QString kExtraColorKey;

// Related values whose rows are made only on demand.
extern const QString kRelatedOrganizer;
extern const QString kRelatedAttendees;
extern const QString kRelatedRule;
extern const QString kRelatedAlarms;
extern const QString kRelatedNotes;

// Change stamps closer than this are the same stamp.
constexpr double kChangeStampTolerance = 0.05;

// The identifier of the system event that stays the same for the program (the calendar's kind
// decides which of the event's identifiers).
QString safeIdentifierForEvent(const EKEvent& event, const platform::eventstore::EventStore& store);

// A repeating event's occurrence is looked for this far on either side of its recorded date.
constexpr double kOccurrenceLookupSlack = 86400.0;

// The occurrence of `item` (a series' master or detached occurrence) recorded at `occurrence`: of
// the occurrences within the slack, the one whose original date is nearest (a daily series has
// three in that window). nullopt when none is there or the calendar can't be read.
std::optional<EKEvent> occurrenceOfSeries(const EKEvent& item, const QString& safeIdentifier, platform::TimeValue occurrence,
                                          const platform::eventstore::EventStore& store);

// Holds the event (when it isn't already) and copies it in; the identifier is set either way.
void copyDataFromEkEvent(KRCalEventEK& object, const EKEvent& event);
// Copies when the change test says the stored copy is stale; true when it copied.
bool updateDataIfNecessaryFromEkEvent(KRCalEventEK& object, const EKEvent* event);
void updateCoreDataPropertiesFromEK(KRCalEventEK& object);
// True when the stored copy no longer matches the held system event.
bool coreDataPropertiesNeedUpdating(KRCalEventEK& object);

// Makes rows of organizer, attendees, rule, alarms and notes; true when it copied.
bool cacheRelatedData(KRCalEventEK& object);
void flushRelatedDataCache(KRCalEventEK& object);
bool propertyChangedSinceBeingCached(KRCalEventEK& object, const QString& property);
QString cacheDescriptionForProperty(KRCalEventEK& object, const QString& property);

// The held system event, found again by identifier when none is held (nullptr when gone).
std::shared_ptr<EKEvent> ekEvent(KRCalEventEK& object);

// Writes the object to the system store with the system span (0 this event, 1 future events,
// 2 the whole series) and the commit flag. False with the error when the system refused; the
// object keeps its values.
bool saveChangesToEKStore(KRCalEventEK& object, platform::eventstore::EventStore& store, int span, bool commit, QString* error);

std::vector<EKAlarm> ekAlarms(const KRCalEventEK& object);
// busyStatus when it is 0 to 3, else -1.
int ekAvailability(const KRCalEventEK& object);
// The location as text: title, description and coordinates in the system's form.
QString locationWithProperties(const KRCalEventEK& object);
std::shared_ptr<KRCalOrganizer> krOrganizerForEKOrganizer(KRCalEventEK& object, const std::optional<EKParticipant>& organizer);
bool krAttendeesAreSameAsEkAttendees(const KRCalEventEK& object, const std::vector<EKParticipant>& participants);
bool krAlarmsAreSameAsEkAlarms(const KRCalEventEK& object, const std::vector<EKAlarm>& alarms);

// A temporary object of the series' master in the store; null for no series.
std::shared_ptr<KRCalEventEK> rootEKEventUsingTempStore(KRCalEventEK& object, KRModelStore* store);

} // namespace systemcalendar
