// Check and repair: finds rows whose relationships point at rows that are gone (reading such a
// relationship throws ObjectInaccessibleException), cuts or deletes the broken part object by
// object, rebuilds the occurrence cache, clears the check request and saves. A backup is taken
// before anything is touched.
//
// Threads: waiting, everything runs on the caller's thread and store; not waiting, the body runs
// as a background block of the default store and the follow-ups on the main queue.
#include "store/KRCalCalendarStore.h"

#include "common/logging/KRLog.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/host/HostServices.h"
#include "model/KRProject.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/strings/LocalizedStrings.h"
#include "store/StoreNeighbours.h"

using namespace objectstore;

namespace {

const QString kRecurrenceRule = QStringLiteral("recurrenceRule");
const QString kNotesInfo = QStringLiteral("notesInfo");
const QString kTitle = QStringLiteral("title");

// Runs the read; false when it met a vanished row. Other exceptions pass through.
template <class F> bool readsCleanly(F&& read)
{
    try {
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
        bool repaired = false;
        const bool ruleOK = readsCleanly([&] {
            if (auto rule = item->objectForKey(kRecurrenceRule)) {
                (void)rule->valueForKey(QStringLiteral("recurrenceType"));
                (void)rule->valueForKey(QStringLiteral("endDate"));
            }
        });
        if (!ruleOK) {
            KR_LOG_VERBOSE(QStringLiteral("Item: %1 setting recurrence rule to nil").arg(item->primitiveValueForKey(kTitle).toString()));
            cutRelationship(item, kRecurrenceRule);
            item->setValue(false, QStringLiteral("hasRecurrenceInternal"));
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
    if (fixed > 0 && !items.empty())
        KR_LOG_WARN(QStringLiteral("FSCK: krdfb fixed %1 objects of type %2").arg(fixed).arg(items.front()->entity().name()));
    return fixed;
}

// Deletes each object whose read fails, after cutting the named relationships so that the
// deletion never touches the vanished rows.
int deleteBroken(KRCalCalendarStore* store, const ObjectList& objects, const QStringList& cut,
                 const std::function<void(const ObjectPtr&)>& read)
{
    int count = 0;
    for (const auto& o : objects) {
        if (readsCleanly([&] { read(o); }))
            continue;
        for (const QString& key : cut)
            o->setPrimitiveValue({}, key);
        store->deleteObject(o);
        ++count;
    }
    return count;
}

void checkBody(KRCalCalendarStore* S)
{
    auto all = [S](const QString& cls) { return S->objectsForFetchRequest(S->fetchRequestForAllObjectsOfType(cls, true)); };

    // 1. Calendar items.
    const ObjectList events = all(QStringLiteral("KRCalEvent"));
    const ObjectList tasks = all(QStringLiteral("KRCalTask"));
    repairCalendarItems(events);
    repairCalendarItems(tasks);

    // 2. Recurrence rules.
    const ObjectList rules = all(QStringLiteral("KRCalRecurrenceRule"));
    int count = 0;
    for (const auto& rule : rules) {
        const bool ok = readsCleanly([&] {
            const ObjectList ruleTasks = rule->objectsForKey(QStringLiteral("tasks"));
            if (!ruleTasks.empty()) {
                readTitle(ruleTasks.front());
            } else {
                for (const auto& e : rule->objectsForKey(QStringLiteral("events")))
                    readTitle(e);
            }
        });
        if (!ok) {
            KR_LOG_VERBOSE(QStringLiteral("Removing recurrence rule"));
            rule->setPrimitiveValue({}, QStringLiteral("tasks"));
            rule->setPrimitiveValue({}, QStringLiteral("events"));
            S->deleteObject(rule);
            ++count;
        }
    }
    if (count > 0 && !rules.empty())
        KR_LOG_WARN(QStringLiteral("FSCK: removed %1 recurrence rules").arg(count));

    // 3. The Inbox (made when missing).
    try {
        (void)KRProject::InboxUsingCalendarStore(S);
    } catch (const std::exception&) {
        KR_LOG_ERROR(QStringLiteral("Crashed trying to get the Inbox"));
    }

    // 4. Task projects: a task without project belongs to the Inbox.
    count = 0;
    for (const auto& task : tasks) {
        if (task->isDeleted())
            continue;
        if (readsCleanly([&] { readTitle(task->objectForKey(QStringLiteral("project"))); }))
            continue;
        KR_LOG_VERBOSE(QStringLiteral("Task: %1 setting project to nil").arg(task->primitiveValueForKey(kTitle).toString()));
        cutRelationship(task, QStringLiteral("project"));
        ++count;
    }
    if (count > 0 && !tasks.empty())
        KR_LOG_WARN(QStringLiteral("FSCK: fixed %1 tasks with bad projects").arg(count));

    // 5. Notes containers: neither counted nor logged.
    const QStringList owners{QStringLiteral("task"), QStringLiteral("event"), QStringLiteral("calNote")};
    deleteBroken(S, all(QStringLiteral("NotesContainer")), owners, [&](const ObjectPtr& c) {
        for (const QString& key : owners)
            readTitle(c->objectForKey(key));
    });

    // 6. Alarm notifications.
    count = deleteBroken(S, all(QStringLiteral("KRAlarmNotification")), {QStringLiteral("parentAlarm")}, [](const ObjectPtr& n) {
        if (auto alarm = n->objectForKey(QStringLiteral("parentAlarm")))
            (void)alarm->valueForKey(QStringLiteral("relativeTrigger"));
    });
    if (count > 0)
        KR_LOG_WARN(QStringLiteral("FSCK: fixed %1 notifications with bad parent alarms").arg(count));

    // 7. Locations.
    count = deleteBroken(S, all(QStringLiteral("KRLocation")), {QStringLiteral("event"), QStringLiteral("task")}, [](const ObjectPtr& l) {
        readTitle(l->objectForKey(QStringLiteral("event")));
        readTitle(l->objectForKey(QStringLiteral("task")));
    });
    if (count > 0)
        KR_LOG_WARN(QStringLiteral("FSCK: fixed %1 locations with bad events").arg(count));

    // 8.-10. Occurrence cache, the request flag, the save.
    if (KRLogging::areas() != 0)
        KR_LOG_WARN(QStringLiteral("FSCK: Resetting Occurrence Cache"));
    S->resetOccurrenceCache();
    KRDefaultKeys::sharedGroupDefaults().removeObjectForKey(KRDefaultKeys::KRFSCKCalendarOnLaunch);
    KRDefaultKeys::sharedGroupDefaults().synchronize();
    if (auto err = S->saveChanges())
        KR_LOG_ERROR(QStringLiteral("FSCK: the repairs could not be saved: %1").arg(err.description()));
}

} // namespace


void KRCalCalendarStore::fsckWithUpgradeHandler(const std::function<void()>& handler, bool waitUntilComplete)
{
    if (!waitUntilComplete)
        host::showOverlay(platform::strings::localizedString(QStringLiteral("FSCK")));
    archiveDatabaseDeletingOriginal(false, false, false);
    KR_LOG_WARN(QString());
    KR_LOG_WARN(QStringLiteral("****************Calendar Store FSCK Operation********************"));
    auto finish = [handler] {
        KR_LOG_WARN(QStringLiteral("**************** Done Calendar Store FSCK Operation********************\n"));
        if (handler)
            platform::dispatch::mainQueue().after(1.0, handler);
    };
    if (waitUntilComplete) {
        checkBody(this);
        finish();
        return;
    }
    performBlock([finish](KRCalCalendarStore* temp) {
        checkBody(temp);
        // With the request flag gone the version data fixes can run now.
        platform::dispatch::mainQueue().async([] {
            _createStoreAndPerformDataFixesWithPersistentStoreCoordinator(existingPersistentStoreCoordinator());
            if (UpdateLastVersionOpenedMetadata())
                if (auto psc = existingPersistentStoreCoordinator())
                    psc->writeMetadata();
        });
        finish();
    });
}
