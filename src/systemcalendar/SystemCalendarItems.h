#pragma once
// Store rows that stand for system calendars: their object URIs, the copy from the system
// calendar, the change test and the write back; and the stable identifier of a system event.
//
// A row (KRCalCalendarEK) keeps only the system calendar's identifier; the calendar itself is a
// value read from the event store when needed. Extra values the system can't hold live in the
// "EventKitExtraData" cache under the calendar's identifier.
#include "platform/eventstore/EventStore.h"

#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class KRCalCalendarEK;

namespace systemcalendar {

using platform::eventstore::Calendar;
using platform::eventstore::EventStore;

// A fixed 64-bit hash (FNV-1a over the UTF-8 bytes): the same number in every run and on every
// machine, since object URIs built from it are stored in settings and filters. 0 (logged) for an
// empty string.
quint64 ekPrimaryKeyHasher(const QString& identifier);
// "krek://calendar/<hash as a signed decimal>".
QUrl objectURIForIdentifier(const QString& identifier);
QUrl objectURI(const KRCalCalendarEK& row);
// Of a URL's path components (the root "/" first): exactly 2 gives the last, more joins those
// from the third on with "/", fewer gives none.
QString EKIdentifierStringFromURI(const QUrl& url);

// Source types as words for log lines.
QString sourceDescription(int sourceType);

// The row's system calendar from the store, looked up by its identifier.
std::optional<Calendar> ekCalendarForRow(const KRCalCalendarEK& row, const EventStore& store);
// Binds a new row to its calendar and copies it.
void setEkCalendar(KRCalCalendarEK& row, const Calendar& calendar);
// Copies when the change test says so; true when it did.
bool updateDataIfNecessaryFromEkCalendar(KRCalCalendarEK& row, const Calendar& calendar);
void updateCoreDataPropertiesFromEK(KRCalCalendarEK& row, const Calendar& calendar);
bool coreDataPropertiesNeedUpdating(const KRCalCalendarEK& row, const Calendar& calendar);
// Writes title and colour to the system calendar (a new one when the row has none) and the
// values it can't hold to the extra data. Failures are logged (and handed back in `error`); the
// row keeps its values.
bool saveChangesToEKStore(KRCalCalendarEK& row, EventStore& store, bool commit, QString* error = nullptr);

// The identifier of a system event that stays the same for the program: for local and birthday
// calendars the event identifier; for others the external identifier, else the event identifier.
// Falls back to the external identifier; empty (logged) when the system gives none at all.
QString safeExternalCalendarIdentifier(int sourceType, const QString& externalIdentifier, const QString& eventIdentifier);

} // namespace systemcalendar
