#pragma once
// A "tasks" page's plain records written as rows, without objects: the task, its record and a new
// notes container, with what the task's setters and save hooks would store worked out by hand, in
// the page's save. The writer takes only records that need no model logic; the rest stay on the
// objects, in page order:
// - a record of the keys below alone (uid, lastUpdated, title, start and due dates with their
//   flags, priority, flagged, note, createdDate), whose uid is no built-in one, comes once in the
//   page and is no other record's parent, with a service time;
// - a new task (no record of the account has the uid), or the stored task of the account's
//   record: a plain task of the account's task calendar in the Inbox (no context, parent,
//   subtasks, tags, alarms, places, repeat, completion, reminder or priority letter), its notes
//   none or the received ones, its record not pending, without modified values and not edited
//   here after the service's copy; neither with unsaved changes;
// - never a page of a store whose save could mark a record, whose task calendar another account
//   syncs, without a saved task calendar and Inbox, or whose context holds unsaved new records.
//
// Threads: the engine's store blocks, with the store given.
#include "objectstore/Error.h"
#include "objectstore/Forward.h"
#include "objectstore/ObjectID.h"
#include "platform/time/TimeValue.h"

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <vector>

class KRCalCalendarStore;
class KRSyncAccount;

namespace objectstore {
class RowWriteBatch;
}

namespace kronline {

// A received task the writer took, as the columns its row takes.
struct TaskRow {
    std::optional<objectstore::ObjectID> existing; // a changed task; none: a new one
    objectstore::ObjectID record;                  // a changed task's record
    QVariantMap json;                              // for the objects, should the rows not be written
    QString uid;
    QVariantList values;             // by the writer's task keys
    quint32 changed = 0;             // a changed task's columns that differ from the stored ones, a bit each
    bool recordFlagged = false;      // a changed task's record is flagged (the write settles it)
    bool recordCurrent = false;      // ... or settled at the service's time already
    platform::TimeValue recordStamp = platform::noDateTime; // the service's time on this clock
    QString notes;                   // a new container's text (empty: none)
    bool notesHTML = false;
};

class TaskPageRows {
public:
    // Takes the page's plain records; answers the others, in page order, for the objects. Takes
    // nothing from a page of a store it may not write (above) or when a read fails.
    QVariantList take(const QVariantList& page, KRCalCalendarStore* store, const std::shared_ptr<KRSyncAccount>& account,
                      double serverTimeDifferential, qsizetype maxRecordBytes);
    bool hasPending() const { return !m_pending.empty(); }
    int pendingCount() const { return int(m_pending.size()); }

    // Writes the pending rows in an open batch (its own, or a save step's joining the save), then
    // forgets them. False with the error when a write failed (the batch or save then fails whole).
    bool write(KRCalCalendarStore* store, objectstore::RowWriteBatch& batch, objectstore::Error* error);
    // The pending records, forgotten here: for the objects after a failed write.
    QVariantList takeBack();

private:
    std::vector<TaskRow> m_pending;
    objectstore::ObjectID m_account, m_calendar;
};

} // namespace kronline
