#pragma once
// The rows an events page writes without objects, in the same transaction as the page's objects.
// So far the records of the page's plain changed events: a stored event of this account's saved
// record, not cancelled, not merged with edits here (the record needs no sending), whose record
// has no unsaved change. Its etag, time and bases go to the record's row; the event itself and
// everything else still go through the objects. The store ignores this account while it syncs,
// so the save's processing never marks these records: the row holds what the object would.
//
// Threads: the operation's sync queue, inside its store blocks.
#include "objectstore/Error.h"
#include "objectstore/ObjectID.h"
#include "platform/time/TimeValue.h"

#include <QHash>
#include <QString>
#include <QVariantMap>

#include <vector>

class KRAbstractSyncInfo;
class KRCalCalendarStore;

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
    // Records are taken from here until save(): only a page's apply, which the page's save ends.
    void beginPage() { m_open = m_enabled; }
    // Whether the record of a changed event may go as a row (see above).
    bool takes(const KRAbstractSyncInfo& record) const;
    // Keeps the record's new values for the page's save.
    void keep(RecordStamp stamp);
    // A record kept earlier on the page gets its values back as an object (it is met again: the
    // object must hold what the page has made of it so far).
    void giveBack(KRAbstractSyncInfo& record);
    bool hasPending() const { return !m_pending.empty(); }
    // How many records wait for the save.
    size_t pendingCount() const { return size_t(m_index.size()); }

    // Saves the store's changes with the kept rows in one transaction (a save with a step, or a
    // row batch when no object changed). Rows that could not be written go through their objects,
    // saved again. Ends the page. The save's error, if any.
    objectstore::Error save(KRCalCalendarStore* store, bool waitForMerge);

private:
    bool write(KRCalCalendarStore* store, objectstore::Error* error) const;
    // Every kept record's values set on its object, then forgotten here.
    void giveBackAll(KRCalCalendarStore* store);

    bool m_enabled = true; // the engine writes its pages so
    bool m_open = false;
    std::vector<RecordStamp> m_pending;
    QHash<objectstore::ObjectID, size_t> m_index; // by record
};
