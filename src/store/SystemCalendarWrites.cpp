/*
 * Passes a store's pending inserts and reminder deletions to whatever functions
 * StoreServices::current() has installed. Two sets of object IDs are the state: writeQueued
 * empties the first and refills it in part after an error, while deleteQueuedReminders works
 * through the second and also takes its IDs out of the first. Since IDs are kept rather than
 * objects, the objects are loaded through the caller's lookup at the moment of use. A service
 * function that is not installed is skipped without an error.
 */
#include "store/SystemCalendarWrites.h"

#include "common/logging/KRLog.h"
#include "model/KRCalEvent.h"
#include "model/KRCalTask.h"
#include "model/KRProject.h"
#include "objectstore/ObjectStore.h"
#include "store/StoreServices.h"

using namespace objectstore;

namespace {
// Past this many queued deletions a save is worth a line in the log.
constexpr int kManyReminderDeletions = 15;
} // namespace

void SystemCalendarWrites::clear()
{
    m_queued.clear();
    m_remindersToDelete.clear();
}

Error SystemCalendarWrites::writeQueued(const LoadObjects& load, const QString& storeName)
{
    if (m_queued.isEmpty())
        return {};
    ObjectList objects;
    for (const auto& o : load(m_queued.values()))
        if (!o->isDeleted())
            objects.push_back(o);
    // Emptied before the bridge is called, so that the error path below can put back just the
    // objects worth a second try. With nothing left alive, or no bridge function installed, the
    // queue is dropped here as well.
    m_queued.clear();
    auto services = StoreServices::current();
    if (objects.empty() || !services->insertObjectsIntoEKStore)
        return {};
    const Error error = services->insertObjectsIntoEKStore(objects);
    if (error) {
        KR_LOG_ERROR(QStringLiteral("KRCalCalendarStore [%1]: writing to the system calendar failed: %2").arg(storeName, error.description()));
        // What never reached the system (no identifier yet) is tried again at the next save.
        for (const auto& o : objects)
            if (std::dynamic_pointer_cast<KRCalEventEK>(o) && o->valueForKey(QStringLiteral("externalIdentifier")).toString().isEmpty())
                m_queued.insert(o->objectID());
    }
    return error;
}

Error SystemCalendarWrites::commit(const QString& storeName)
{
    auto services = StoreServices::current();
    // A missing enabledEvents function, or one that answers false, means there is nothing to
    // commit, which counts as success.
    if (!services->commitBatch || !services->enabledEvents || !services->enabledEvents())
        return {};
    const Error error = services->commitBatch();
    if (error)
        KR_LOG_ERROR(QStringLiteral("KRCalCalendarStore [%1]: committing to the system calendar failed: %2").arg(storeName, error.description()));
    return error;
}

void SystemCalendarWrites::deleteQueuedReminders(const LoadObject& load)
{
    // The test is strict: 15 deletions go unlogged, 16 are logged.
    if (m_remindersToDelete.size() > kManyReminderDeletions)
        KR_LOG_WARN(QStringLiteral("There are a high number of EK tasks/projects flagged for deletion (%1)").arg(m_remindersToDelete.size()));
    auto services = StoreServices::current();
    for (const ObjectID& id : std::as_const(m_remindersToDelete)) {
        auto object = load(id);
        if (!object)
            continue;
        // Projects are tasks too: a reminder list is told apart first.
        if (auto list = std::dynamic_pointer_cast<KRProjectEK>(object)) {
            KR_LOG_WARN(QStringLiteral("About to delete EK Project: %1").arg(list->stringForKey(QStringLiteral("title"))));
            if (services->deleteProject)
                services->deleteProject(object);
        } else if (std::dynamic_pointer_cast<KRCalTask>(object) && !std::dynamic_pointer_cast<KRProject>(object)) {
            if (services->deleteReminder)
                services->deleteReminder(object);
        }
        // Taken out of the insert queue too, so that a later writeQueued does not hand over an
        // object just deleted. This also runs for a project that is not a KRProjectEK, which
        // matches neither branch above.
        m_queued.remove(id);
    }
    m_remindersToDelete.clear();
}
