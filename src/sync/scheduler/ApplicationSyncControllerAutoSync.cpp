// Automatic sync after store changes: the IDs of changed objects of the synced classes are
// collected until the changes have been quiet for 1.75 s, then every account with automatic sync
// whose records of them need a sync gets an upload-only sync through the gate. While a sync runs
// (or sync is suspended) the handler tries again every 4 s, so a change saved during a sync is
// uploaded after it; the store flags such records again when the sync ends.
#include "objectstore/ManagedObjectContext.h"
#include "objectstore/PersistentStoreCoordinator.h"
#include "sync/scheduler/ApplicationSyncController.h"

#include "sync/scheduler/SyncSchedulerSupport.h"

#include "objectstore/Error.h"
#include "objectstore/FetchRows.h"
#include "model/KRAbstractSyncInfo.h"
#include "model/KRSyncAccount.h"
#include "model/KRSyncAccountCapabilities.h"
#include "store/KRCalCalendarStore.h"

#include <QDebug>
#include <QHash>

#include <algorithm>
#include <map>

using namespace objectstore;

namespace {
constexpr double kQuietPeriod = 1.75;
constexpr double kBusyRetry = 4.0;
} // namespace

const QSet<QString>& ApplicationSyncController::autoSyncClasses()
{
    static const QSet<QString> classes{
        QStringLiteral("KRDeletedItem"),      QStringLiteral("KRCalTask"),          QStringLiteral("KRCalNote"),
        QStringLiteral("KRCalEvent"),         QStringLiteral("KRCalEventException"), QStringLiteral("KRProject"),
        QStringLiteral("KRContext"),          QStringLiteral("KRCalCalendar"),       QStringLiteral("KRTag"),
        QStringLiteral("KRCalAlarm"),         QStringLiteral("KRCalAttendee"),       QStringLiteral("KRCalOrganizer"),
        QStringLiteral("KRCalDelegatedPerson"), QStringLiteral("KRCalTaskTemplate"), QStringLiteral("KRCalEventTemplate"),
        QStringLiteral("KRSmartGroup"),       QStringLiteral("KRLocation"),          QStringLiteral("KRLocationBookmark"),
        QStringLiteral("KRCalAttachmentInfo"),
    };
    return classes;
}

bool ApplicationSyncController::autoSyncAllowedForAnyAccount() const
{
    bool enabled = false, automatic = false;
    for (const auto& account : allAccounts()) {
        enabled = enabled || account->enabled();
        automatic = automatic || account->automaticSyncEnabled();
    }
    return enabled && automatic;
}

void ApplicationSyncController::armAutoSyncTimer(double seconds)
{
    m_autoSyncTimer.stop();
    m_autoSyncTimer.start(syncscheduler::scaledMs(seconds));
}

void ApplicationSyncController::_handleNotificationOfChangeForAutoSync(const ObjectID& id)
{
    ObjectList objects;
    if (!id.isNull())
        if (auto object = KRCalCalendarStore::defaultCalendarStore()->objectWithID(id))
            objects.push_back(object);
    _handleNotificationOfChangeForAutoSync(objects);
}

void ApplicationSyncController::_handleNotificationOfChangeForAutoSync(const ObjectList& changed)
{
    if (!platform::dispatch::isMainThread()) {
        // Objects stay with their context's thread: only IDs cross.
        std::vector<ObjectID> ids;
        for (const auto& o : changed)
            ids.push_back(o->objectID());
        std::weak_ptr<ApplicationSyncController> weak = weak_from_this();
        platform::dispatch::mainQueue().async([weak, ids] {
            if (auto self = weak.lock())
                for (const auto& id : ids)
                    self->_handleNotificationOfChangeForAutoSync(id);
        });
        return;
    }
    m_autoSyncTimer.stop();
    if (isSynching()) {
        // Collected IDs stay; the same change is looked at again once the queue is empty.
        std::vector<ObjectID> ids;
        for (const auto& o : changed)
            ids.push_back(o->objectID());
        std::weak_ptr<ApplicationSyncController> weak = weak_from_this();
        platform::dispatch::mainQueue().after(synccore::scaledDelay(kBusyRetry), [weak, ids] {
            auto self = weak.lock();
            if (!self)
                return;
            ObjectList objects;
            auto* store = KRCalCalendarStore::defaultCalendarStore();
            for (const auto& id : ids)
                if (auto o = store->objectWithID(id))
                    objects.push_back(o);
            self->_handleNotificationOfChangeForAutoSync(objects);
        });
        return;
    }
    if (!autoSyncAllowedForAnyAccount())
        return;
    {
        std::lock_guard lock(m_autoSyncMutex);
        for (const auto& object : changed) {
            if (!object || !autoSyncClasses().contains(object->entityName()))
                continue;
            const ObjectID id = object->objectID();
            if (m_objectIDsToIgnoreForAutosync.contains(id))
                m_objectIDsIgnoredForAutosync.insert(id);
            else
                m_notificationSet.insert(id);
        }
    }
    // Armed even when nothing was collected: every change restarts the quiet period. The timer is
    // coarse (up to 5% late), well inside the 0.5 s the quiet period allows.
    armAutoSyncTimer(kQuietPeriod);
}

namespace {

// The accounts (by key) whose saved records of the pending objects need a sync, and the accounts
// of pending deleted-item rows: the file answers, one query per entity among the IDs, so no
// object is made. Records changed in memory but not saved are not seen; their save collects
// again. False (logged) when a read fails.
bool accountsNeedingUpload(KRCalCalendarStore* store, const QSet<ObjectID>& pending, std::vector<ObjectID>* accounts)
{
    static const QString kSyncInfo = QStringLiteral("syncInfo");
    static const QString kDeletedItem = QStringLiteral("KRDeletedItem");
    const ManagedObjectModel* model = store->managedObjectContext()->persistentStoreCoordinator()->model().get();
    const EntityDescription* deletedItems = model->entity(kDeletedItem);
    const EntityDescription* syncAccounts = model->entity(QStringLiteral("KRSyncAccount"));
    // Per record entity (or deleted-item entity), the IDs asked for.
    std::map<QString, QVariantList> recordsOf, deleted;
    // IDs come mostly of one entity: where its IDs go is worked out again only when the name changes.
    QString lastName;
    QVariantList* into = nullptr; // none for an entity without records
    for (const ObjectID& id : pending) {
        if (QString name = id.entityName(); name != lastName || lastName.isNull()) {
            const EntityDescription* entity = model->entity(name);
            const bool account = entity && syncAccounts && entity->isKindOfEntity(syncAccounts);
            const auto* records = entity && !account ? entity->relationship(kSyncInfo) : nullptr;
            into = nullptr;
            if (entity && !account && entity->isKindOfEntity(deletedItems))
                into = &deleted[name];
            else if (records)
                into = &recordsOf[records->destinationEntityName()];
            lastName = std::move(name);
        }
        if (into && !id.isTemporaryID())
            *into << QVariant::fromValue(id);
    }
    QSet<ObjectID> found;
    const auto read = [&](const QString& entity, const QString& format, const QVariantList& ids) {
        FetchRequest request = store->makeRequest(entity, format, {QVariant(ids)}, true, 0);
        request.setPropertiesToFetch({PropertyToFetch(QStringLiteral("account"))});
        request.setReturnsDistinctResults(true); // a row per account, not per record
        Error error;
        if (fetchRows(*store->managedObjectContext(), request, [&](const FetchedRow& row) {
                if (const ObjectID account = row.objectID(0); !account.isNull())
                    found.insert(account);
            }, &error))
            return true;
        qWarning().noquote() << QStringLiteral("Autosync: reading the changed objects' records failed: %1").arg(error.description());
        return false;
    };
    for (const auto& [entity, ids] : deleted)
        if (!read(entity, QStringLiteral("self IN %@"), ids))
            return false;
    for (const auto& [entity, ids] : recordsOf)
        if (!read(entity, QStringLiteral("sourceObject IN %@ AND needsSync == YES"), ids))
            return false;
    accounts->assign(found.begin(), found.end());
    std::sort(accounts->begin(), accounts->end(), [](const ObjectID& a, const ObjectID& b) { return a.primaryKey() < b.primaryKey(); });
    return true;
}

} // namespace

void ApplicationSyncController::_autosyncHandler()
{
    m_autoSyncTimer.stop();
    if (isSynching() || m_suspended) {
        armAutoSyncTimer(kBusyRetry);
        return;
    }
    QSet<ObjectID> pending;
    {
        std::lock_guard lock(m_autoSyncMutex);
        pending = m_notificationSet;
    }
    auto* store = KRCalCalendarStore::defaultCalendarStore();
    std::vector<ObjectID> accountIDs;
    if (!accountsNeedingUpload(store, pending, &accountIDs)) {
        armAutoSyncTimer(kBusyRetry); // the IDs stay collected
        return;
    }
    for (const ObjectID& id : accountIDs) {
        try {
            auto account = std::dynamic_pointer_cast<KRSyncAccount>(store->objectWithID(id));
            if (account && !account->isDeleted() && account->automaticSyncEnabled() && account->enabled() && !account->firstTimeSync()
                && !account->username().isEmpty() && !account->password().isEmpty())
                syncAccount(account, KRSyncOptionUploadOnly);
        } catch (const objectstore::ObjectInaccessibleException&) {
        }
    }
    bool left = false;
    {
        std::lock_guard lock(m_autoSyncMutex);
        m_notificationSet.subtract(pending);
        left = !m_notificationSet.isEmpty();
    }
    if (left)
        armAutoSyncTimer(kBusyRetry);
}

void ApplicationSyncController::pushIgnoreObjectIDForAutosync(const ObjectID& id)
{
    if (id.isNull())
        return;
    std::lock_guard lock(m_autoSyncMutex);
    m_objectIDsToIgnoreForAutosync.insert(id);
}

void ApplicationSyncController::popIgnoreObjectIDForAutosync(const ObjectID& id)
{
    if (id.isNull())
        return;
    bool replay = false;
    {
        std::lock_guard lock(m_autoSyncMutex);
        m_objectIDsToIgnoreForAutosync.remove(id);
        replay = m_objectIDsIgnoredForAutosync.contains(id);
    }
    if (replay) {
        _handleNotificationOfChangeForAutoSync(id);
        std::lock_guard lock(m_autoSyncMutex);
        m_objectIDsIgnoredForAutosync.remove(id);
    }
}

void ApplicationSyncController::voidAutoSync()
{
    m_autoSyncTimer.stop();
    std::lock_guard lock(m_autoSyncMutex);
    m_notificationSet.clear();
}

QSet<ObjectID> ApplicationSyncController::notificationSet() const
{
    std::lock_guard lock(m_autoSyncMutex);
    return m_notificationSet;
}

void ApplicationSyncController::_handleSettingsAutoSync()
{
    for (const auto& account : allAccounts())
        if (KRSyncCapabilities::has(*account, KRSyncCapabilities::SyncsPreferences) && account->enabled() && !account->firstTimeSync()
            && !account->username().isEmpty() && !account->password().isEmpty())
            syncAccount(account, KRSyncOptionUploadOnly);
}
