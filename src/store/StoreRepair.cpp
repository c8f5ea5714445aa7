// Reading a relationship that points at a vanished row throws ObjectInaccessibleException: each
// phase reads what it checks inside readsCleanly and mends what failed.
#include "store/StoreRepair.h"

#include "common/host/HostServices.h"
#include "common/logging/KRLog.h"
#include "common/settings/KRDefaultKeys.h"
#include "model/KRDerivedColumns.h"
#include "model/KRProject.h"
#include "objectstore/ManagedObject.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/strings/LocalizedStrings.h"
#include "store/KRCalCalendarStoreImpl.h"
#include "store/StoreNeighbours.h"

using namespace objectstore;

namespace {

// These names serve both the reads that test a relationship and the calls that cut it, so a check
// and its repair work on the same key.
const QString kRecurrenceRule = QStringLiteral("recurrenceRule");
const QString kNotesInfo = QStringLiteral("notesInfo");
const QString kTitle = QStringLiteral("title");

// Runs the read; false when it met a vanished row. Other exceptions pass through.
template <class F> bool readsCleanly(F&& read)
{
    try {
        // The first vanished row ends the read: whatever the lambda had left to look at is
        // skipped, and one bad row fails the whole check.
        read();
        return true;
    } catch (const ObjectInaccessibleException&) {
        return false;
    }
}

// Sets a to-one relationship whose target row is gone to none. The change is tracked (the save
// writes it); unlinking the inverse fails on the vanished target, and there is nothing to unlink.
void cutRelationship(const ObjectPtr& object, const QString& key)
{
    try {
        object->setValue(QVariant(), key);
    } catch (const ObjectInaccessibleException&) {
    }
}

// A null object passes, so an empty relationship counts as sound. The value is thrown away because
// only the read matters: it is what makes a vanished row throw.
void readTitle(const ObjectPtr& object)
{
    if (object)
        (void)object->valueForKey(kTitle);
}

// Broken rules and notes of events or tasks; each item counts once.
int repairCalendarItems(const ObjectList& items)
{
    int fixed = 0;
    for (const auto& item : items) {
        // One flag covers both checks below: an item with a broken rule and broken notes adds 1 to
        // the count, not 2.
        bool repaired = false;
        const bool ruleOK = readsCleanly([&] {
            // Fetching the rule object is not relied on to reveal a missing row, so two of its
            // attributes are read as well. An item without a rule passes.
            if (auto rule = item->objectForKey(kRecurrenceRule)) {
                (void)rule->valueForKey(QStringLiteral("recurrenceType"));
                (void)rule->valueForKey(QStringLiteral("endDate"));
            }
        });
        if (!ruleOK) {
            KR_LOG_VERBOSE(QStringLiteral("Item: %1 setting recurrence rule to nil").arg(item->primitiveValueForKey(kTitle).toString()));
            cutRelationship(item, kRecurrenceRule);
            // Stored after the cut, because the recurrence column derives from the rule that was
            // just removed.
            krmodel::storeDerived(*item, krmodel::Derived::HasRecurrence);
            repaired = true;
        }
        const bool notesOK = readsCleanly([&] {
            if (auto notes = item->objectForKey(kNotesInfo))
                (void)notes->valueForKey(QStringLiteral("notes"));
        });
        if (!notesOK) {
            KR_LOG_VERBOSE(QStringLiteral("Item: %1 setting notes to nil").arg(item->primitiveValueForKey(kTitle).toString()));
            cutRelationship(item, kNotesInfo);
            repaired = true;
        }
        if (repaired)
            ++fixed;
    }
    // The type name comes from the first item, so the list should hold one entity; run() passes
    // events and tasks separately.
    if (fixed > 0 && !items.empty())
        KR_LOG_WARN(QStringLiteral("FSCK: krdfb fixed %1 objects of type %2").arg(fixed).arg(items.front()->entity().name()));
    return fixed;
}

} // namespace

void KRCalCalendarStore::fsckWithUpgradeHandler(const std::function<void()>& handler, bool waitUntilComplete)
{
    StoreRepair::check(*this, handler, waitUntilComplete);
}

void StoreRepair::check(KRCalCalendarStore& store, const std::function<void()>& handler, bool waitUntilComplete)
{
    if (!waitUntilComplete)
        host::showOverlay(platform::strings::localizedString(QStringLiteral("FSCK")));
    // The backup comes before either path below starts to repair, so it holds the store as it was
    // found.
    KRCalCalendarStore::archiveDatabaseDeletingOriginal(false, false, false);
    KR_LOG_WARN(QString());
    KR_LOG_WARN(QStringLiteral("****************Calendar Store FSCK Operation********************"));
    // The handler is captured by value because the background block can outlive this call and the
    // caller's reference. It is queued with a one second delay, so it isn't called inline even
    // when the caller waits.
    auto finish = [handler] {
        KR_LOG_WARN(QStringLiteral("**************** Done Calendar Store FSCK Operation********************\n"));
        if (handler)
            platform::dispatch::mainQueue().after(1.0, handler);
    };
    // Waiting repairs the caller's own store on the calling thread and leaves out the data fixes
    // that follow the background repair.
    if (waitUntilComplete) {
        StoreRepair(store).run();
        finish();
        return;
    }
    // The block repairs the store it is handed and must not touch `store`, which belongs to the
    // caller's thread. The data fixes are queued before finish() queues the handler, so they come
    // first on the main queue.
    store.performBlock([finish](KRCalCalendarStore* temp) {
        StoreRepair(*temp).run();
        // With the request flag gone the version data fixes can run now.
        platform::dispatch::mainQueue().async([] {
            calstore::_createStoreAndPerformDataFixesWithPersistentStoreCoordinator(
                KRCalCalendarStore::existingPersistentStoreCoordinator());
            // The metadata is written only when the recorded version was updated and a coordinator
            // still exists.
            if (calstore::UpdateLastVersionOpenedMetadata())
                if (auto psc = KRCalCalendarStore::existingPersistentStoreCoordinator())
                    psc->writeMetadata();
        });
        finish();
    });
}

StoreRepair::ObjectList StoreRepair::all(const QString& className) const
{
    return m_store.objectsForFetchRequest(m_store.fetchRequestForAllObjectsOfType(className, true));
}

void StoreRepair::run()
{
    // Both lists are fetched once. The tasks are used again in fixTaskProjects, after other steps
    // may have deleted some of them.
    const ObjectList events = all(QStringLiteral("KRCalEvent"));
    const ObjectList tasks = all(QStringLiteral("KRCalTask"));
    repairCalendarItems(events);
    repairCalendarItems(tasks);
    removeBrokenRecurrenceRules();
    // The Inbox, made when missing, before tasks without a project fall to it.
    try {
        (void)KRProject::InboxUsingCalendarStore(&m_store);
    } catch (const std::exception&) {
        // Failing to get the Inbox is logged and the repair goes on; the remaining steps don't use
        // the returned project.
        KR_LOG_ERROR(QStringLiteral("Crashed trying to get the Inbox"));
    }
    fixTaskProjects(tasks);
    removeBrokenParts();
    rebuildAndSave();
}

void StoreRepair::removeBrokenRecurrenceRules()
{
    const ObjectList rules = all(QStringLiteral("KRCalRecurrenceRule"));
    int count = 0;
    for (const auto& rule : rules) {
        const bool ok = readsCleanly([&] {
            const ObjectList ruleTasks = rule->objectsForKey(QStringLiteral("tasks"));
            // Events are read only for a rule without tasks. A rule with neither passes and is
            // kept.
            if (!ruleTasks.empty()) {
                readTitle(ruleTasks.front());
            } else {
                for (const auto& e : rule->objectsForKey(QStringLiteral("events")))
                    readTitle(e);
            }
        });
        if (!ok) {
            KR_LOG_VERBOSE(QStringLiteral("Removing recurrence rule"));
            // Both relationships are emptied through the primitive setter before the deletion,
            // which then has no vanished row to unlink.
            rule->setPrimitiveValue({}, QStringLiteral("tasks"));
            rule->setPrimitiveValue({}, QStringLiteral("events"));
            m_store.deleteObject(rule);
            ++count;
        }
    }
    if (count > 0 && !rules.empty())
        KR_LOG_WARN(QStringLiteral("FSCK: removed %1 recurrence rules").arg(count));
}

// A task whose project is gone belongs to the Inbox.
void StoreRepair::fixTaskProjects(const ObjectList& tasks)
{
    int count = 0;
    for (const auto& task : tasks) {
        // The list dates from the start of run(), so a task deleted since then is passed over.
        if (task->isDeleted())
            continue;
        // A task with no project reads cleanly and is left alone; only a link to a vanished row is
        // cut.
        if (readsCleanly([&] { readTitle(task->objectForKey(QStringLiteral("project"))); }))
            continue;
        KR_LOG_VERBOSE(QStringLiteral("Task: %1 setting project to nil").arg(task->primitiveValueForKey(kTitle).toString()));
        cutRelationship(task, QStringLiteral("project"));
        ++count;
    }
    if (count > 0 && !tasks.empty())
        KR_LOG_WARN(QStringLiteral("FSCK: fixed %1 tasks with bad projects").arg(count));
}

int StoreRepair::deleteBroken(const ObjectList& objects, const QStringList& cut, const std::function<void(const ObjectPtr&)>& read)
{
    int count = 0;
    for (const auto& o : objects) {
        // An object whose read succeeds is kept. With five objects of which two fail, two are
        // deleted and 2 is returned; an empty list gives 0.
        if (readsCleanly([&] { read(o); }))
            continue;
        // The caller's list has to name the relationships its read follows, since any of them may
        // be the one pointing at a vanished row.
        for (const QString& key : cut)
            o->setPrimitiveValue({}, key);
        m_store.deleteObject(o);
        ++count;
    }
    return count;
}

// Notes containers (neither counted nor logged), alarm notifications and locations whose owner
// is gone.
void StoreRepair::removeBrokenParts()
{
    const QStringList owners{QStringLiteral("task"), QStringLiteral("event"), QStringLiteral("calNote")};
    // One vanished owner is enough to delete the container, while one with no owner at all passes,
    // as readTitle accepts null.
    deleteBroken(all(QStringLiteral("NotesContainer")), owners, [&](const ObjectPtr& c) {
        for (const QString& key : owners)
            readTitle(c->objectForKey(key));
    });

    int count = deleteBroken(all(QStringLiteral("KRAlarmNotification")), {QStringLiteral("parentAlarm")}, [](const ObjectPtr& n) {
        // The alarm is tested through its trigger instead of a title. A notification without a
        // parent alarm is kept.
        if (auto alarm = n->objectForKey(QStringLiteral("parentAlarm")))
            (void)alarm->valueForKey(QStringLiteral("relativeTrigger"));
    });
    if (count > 0)
        KR_LOG_WARN(QStringLiteral("FSCK: fixed %1 notifications with bad parent alarms").arg(count));

    // Either link can condemn the location: with a live event but a vanished task, it is still
    // deleted.
    count = deleteBroken(all(QStringLiteral("KRLocation")), {QStringLiteral("event"), QStringLiteral("task")}, [](const ObjectPtr& l) {
        readTitle(l->objectForKey(QStringLiteral("event")));
        readTitle(l->objectForKey(QStringLiteral("task")));
    });
    if (count > 0)
        KR_LOG_WARN(QStringLiteral("FSCK: fixed %1 locations with bad events").arg(count));
}

// The occurrence cache rebuilt, the check request cleared, the repairs saved.
void StoreRepair::rebuildAndSave()
{
    if (KRLogging::areas() != 0)
        KR_LOG_WARN(QStringLiteral("FSCK: Resetting Occurrence Cache"));
    // Runs whether or not logging is on, and after all the repairs, so the cache is reset against
    // mended rows.
    m_store.resetOccurrenceCache();
    KRDefaultKeys::sharedGroupDefaults().removeObjectForKey(KRDefaultKeys::KRFSCKCalendarOnLaunch);
    KRDefaultKeys::sharedGroupDefaults().synchronize();
    // A failed save is only logged. run() reports nothing back, so check() still goes on to its
    // follow-ups and the handler.
    if (auto err = m_store.saveChanges())
        KR_LOG_ERROR(QStringLiteral("FSCK: the repairs could not be saved: %1").arg(err.description()));
}
