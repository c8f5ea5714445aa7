#pragma once
// What one store owes the system calendar at its next save: the system-backed objects inserted
// since the last save, and the system reminders and reminder lists to delete.
//
// Thread: the owning store's. The store hands the queued objects to the bridge
// (StoreServices::insertObjectsIntoEKStore) before its context is written, and commits the
// bridge's batch after; a refusal is the save's error, and what never reached the system is
// queued again for the next save. No lock: it lives and dies with its store.
#include "objectstore/Error.h"
#include "objectstore/ObjectID.h"

#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace objectstore {
class ManagedObject;
struct Error;
} // namespace objectstore

class SystemCalendarWrites {
public:
    using ObjectPtr = std::shared_ptr<objectstore::ManagedObject>;
    // The store's own lookups, so that objects come from its context.
    using LoadObjects = std::function<std::vector<ObjectPtr>(const QList<objectstore::ObjectID>&)>;
    using LoadObject = std::function<ObjectPtr(const objectstore::ObjectID&)>;

    QSet<objectstore::ObjectID>& queued() { return m_queued; }
    const QSet<objectstore::ObjectID>& remindersToDelete() const { return m_remindersToDelete; }
    void queueReminderDeletion(const objectstore::ObjectID& id) { m_remindersToDelete.insert(id); }
    // A rollback, reset or failed save drops both.
    void clear();

    // Hands the queued objects still alive to the bridge; the bridge's error, if any.
    objectstore::Error writeQueued(const LoadObjects& load, const QString& storeName);
    // Commits the bridge's batch (when system events are enabled).
    static objectstore::Error commit(const QString& storeName);
    // Deletes the queued reminders and reminder lists through the bridge.
    void deleteQueuedReminders(const LoadObject& load);

private:
    QSet<objectstore::ObjectID> m_queued;
    QSet<objectstore::ObjectID> m_remindersToDelete;
};
