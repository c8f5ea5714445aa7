#pragma once
// The rows an events page writes without objects, in the same transaction as the page's objects:
// - the records of the page's plain changed events: a stored event of this account's saved
//   record, not cancelled, not merged with edits here (the record needs no sending), whose record
//   has no unsaved change. Its etag, time and bases go to the record's row; the event itself and
//   everything else still go through the objects;
// - plain new events, whole: the event, its record, notes container, place, people, alarms with
//   their join rows and the firing rows within the horizon, with what the model's save hooks
//   would add (default title, icon string, counts, alarm order) worked out here. Only in a saved calendar
//   this account alone syncs, in a store whose save could mark no record; only an event the page
//   names once and no instance names as its series (the transformer decides the event's shape).
// The store ignores this account while it syncs, so the save's processing never marks these
// records: the row holds what the object would.
//
// Threads: the operation's sync queue, inside its store blocks.
#include "objectstore/Error.h"
#include "objectstore/ObjectID.h"
#include "platform/time/TimeValue.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class KRAbstractSyncInfo;
class KRCalCalendar;
class KRCalCalendarStore;
class KRSyncAccount;

namespace objectstore {
class RowWriteBatch;
}

class GoogleEventPageRows {
public:
    void setEnabled(bool on) { m_enabled = on; }
    bool enabled() const { return m_enabled; }

    // A changed event's record as the page leaves it.
    struct RecordStamp {
        objectstore::ObjectID record;
        QString etag;
        platform::TimeValue lastModified = platform::noDateTime;
        QVariantMap xProperties;
    };
    // A new event as its rows: the values the event's setters and save hooks would store.
    struct NewEvent {
        QString uid, etag;
        platform::TimeValue lastModified = platform::noDateTime;
        QVariantMap xProperties; // the record's: the bases
        QString title;
        QString notes; // none: no container
        bool notesHTML = false;
        bool allDay = false;
        QVariant startInternal, endInternal, startZone, endZone;
        qint64 meetingSequence = 0;
        QVariant meetingUID;
        std::optional<qint64> eventStatus;
        qint64 busyStatus = 0, sensitivity = 0;
        QString place; // none: no place
        struct Person {
            QString email, commonName;
            bool required = true;
            qint64 status = 0;
        };
        std::optional<Person> organizer;
        std::vector<Person> attendees;
        struct Alarm {
            qint64 relativeTrigger = 0;
            std::optional<qint64> action;
            QVariant email;
            platform::TimeValue fire = platform::noDateTime; // a firing row's time; none: no row
        };
        std::vector<Alarm> alarms;
        QJsonObject json; // Google's event, for the objects should the rows not be written
    };
    // Makes a new event through the objects (the transformer, with the page's rows closed).
    using Remake = std::function<void(const QJsonObject& event, const QJsonObject& entry, const std::shared_ptr<KRCalCalendar>& calendar)>;

    // Records are taken from here until save(): only a page's apply, which the page's save ends.
    // New events are taken only when the page's calendar and store allow (see above).
    void beginPage(KRCalCalendarStore* store, const std::shared_ptr<KRSyncAccount>& account, const std::shared_ptr<KRCalCalendar>& calendar,
                   const QJsonObject& entry, const QJsonArray& items, const QSet<QString>& parkedRoots);
    // Whether the new event of `uid` may go as rows, its shape aside.
    bool takesNew(const QString& uid) const { return m_newOpen && !m_notNew.contains(uid); }
    // Whether the page's calendar makes firing rows for its alarms on this device.
    bool calendarMakesFiringRows() const { return m_firingRows; }
    void keepNew(NewEvent event) { m_new.push_back(std::move(event)); }
    // Whether the record of a changed event may go as a row (see above).
    bool takes(const KRAbstractSyncInfo& record) const;
    // Keeps the record's new values for the page's save.
    void keep(RecordStamp stamp);
    // A record kept earlier on the page gets its values back as an object (it is met again: the
    // object must hold what the page has made of it so far).
    void giveBack(KRAbstractSyncInfo& record);
    bool hasPending() const { return !m_pending.empty(); }
    // How many changed events' records wait for the save.
    size_t pendingCount() const { return size_t(m_index.size()); }
    // The new events taken on this page so far (for the page's count of applied events).
    size_t takenNewCount() const { return m_new.size(); }

    // Saves the store's changes with the kept rows in one transaction (a save with a step, or a
    // row batch when no object changed). Ends the page. The save's error, if any: a failed save
    // leaves nothing of the page (the store rolls its objects back), so the caller must not count
    // the page as applied. Rows a batch without objects could not write go through their objects
    // instead (new events made by `remake`), saved after.
    objectstore::Error save(KRCalCalendarStore* store, bool waitForMerge, const Remake& remake);

private:
    bool write(KRCalCalendarStore* store, objectstore::RowWriteBatch& batch, objectstore::Error* error) const;
    bool writeNew(KRCalCalendarStore* store, objectstore::RowWriteBatch& batch, objectstore::Error* error) const;
    // Every kept record's values set on its object, then forgotten here.
    void giveBackAll(KRCalCalendarStore* store);

    bool m_enabled = true; // the engine writes its pages so
    bool m_open = false;
    bool m_newOpen = false;
    bool m_firingRows = true;
    objectstore::ObjectID m_account, m_calendar;
    QVariant m_iconString;
    QJsonObject m_entry;
    std::shared_ptr<KRCalCalendar> m_calendarObject;
    QSet<QString> m_notNew; // uids named twice, or as an instance's series, or with parked instances
    std::vector<NewEvent> m_new;
    std::vector<RecordStamp> m_pending;
    QHash<objectstore::ObjectID, size_t> m_index; // by record
};
