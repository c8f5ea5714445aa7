/*
 * Looks up, creates and describes contexts in a model store, and links them to tasks, places and
 * sync accounts. The relationships are read through the keys declared in the entity definition at
 * the end, so both must use the same names. Location alarms have no switch of their own here: the
 * state lives in the notification radius of the context's places. Hooks for saving and deletion
 * decide when sync records need work.
 */
#include "model/KRContext.h"

#include "model/KRAbstractSyncInfo.h"
#include "model/KRLocation.h"
#include "model/KRModelStore.h"
#include "model/KRModelSupport.h"
#include "model/KRSyncAccount.h"

using namespace objectstore;

std::vector<std::shared_ptr<KRLocation>> KRContext::locations() const
{
    return objectsForKey<KRLocation>(QStringLiteral("locations"));
}

std::vector<std::shared_ptr<KRSyncAccount>> KRContext::syncAccounts() const
{
    return objectsForKey<KRSyncAccount>(QStringLiteral("syncAccounts"));
}

std::shared_ptr<KRContext> KRContext::contextWithTitle(const QString& title, bool createIfNotFound, KRModelStore* store)
{
    if (!store)
        return nullptr;
    // One match is enough, so the fetch stops at 1; with duplicate titles, the others are not
    // looked at.
    auto found = store->fetchObjects<KRContext>(QStringLiteral("title = %@"), {title}, false, 1);
    if (!found.empty())
        return found.front();
    if (!createIfNotFound)
        return nullptr;
    // The new context belongs to the store but is not saved here; a failed insert returns null.
    auto context = store->insertNewObjectOfType<KRContext>();
    if (context)
        context->setTitle(title);
    return context;
}

QString KRContext::userTitleForClassType() { return krmodel::localized(QStringLiteral("Context")); }

QList<QVariantMap> KRContext::eligibleContextsToSyncWithAccount(const std::shared_ptr<KRSyncAccount>& account, KRModelStore* store)
{
    QList<QVariantMap> rows;
    if (!store)
        return rows;
    for (auto& context : store->fetchObjects<KRContext>()) {
        QVariantMap row;
        row.insert(QStringLiteral("title"), context->title());
        row.insert(QStringLiteral("objectID"), QVariant::fromValue(context->objectID()));
        // Every context gets a row, but "selected" appears only when the account has a record for
        // it. A record without a uid yet leaves "uid" out, so readers must allow for both keys
        // missing.
        if (auto record = store->syncInfoForItem(context, account)) {
            row.insert(QStringLiteral("selected"), true);
            if (!record->uid().isEmpty())
                row.insert(QStringLiteral("uid"), record->uid());
        }
        rows.push_back(row);
    }
    return rows;
}

bool KRContext::locationAlarmIsActive() const
{
    // The first place answers for the context, as it does when the alarm is switched on.
    const auto places = locations();
    return !places.empty() && places.front()->locationMonitoringIsActive();
}

void KRContext::setLocationAlarmIsActive(bool active)
{
    const auto places = locations();
    if (active) {
        // Without places the radius reads 0.0, which counts as on, so the method returns with
        // nothing to do.
        const double radius = places.empty() ? 0.0 : places.front()->locationNotificationRadius();
        // Already on: custom radii stay as they are. A first place at 250 keeps 250, while one at
        // -1 leads to 1600 for all places.
        if (radius >= 0.0)
            return;
        for (auto& place : places)
            place->setLocationNotificationRadius(1600.0);
    } else {
        // The former radius is overwritten, not remembered: 250 switched off and on again comes
        // back as 1600.
        for (auto& place : places)
            place->setLocationNotificationRadius(-1.0);
    }
}

bool KRContext::shouldUpdateSyncInfoRecordsOnSave() const
{
    // Changes to these keys alone do not touch the sync records, whereas a new title or icon does.
    // With "syncInfo" left out of the set, a change to the records would itself call for another
    // update.
    static const QSet<QString> ignored{QStringLiteral("syncAccounts"), QStringLiteral("hidden"), QStringLiteral("tasks"),
                                       QStringLiteral("syncInfo")};
    return krmodel::changedOutsideIgnoreSet(this, ignored);
}

void KRContext::prepareForDeletion()
{
    // Written before the base class does its part, while the context can still be read; suspending
    // the bookkeeping skips only this step.
    if (!deletionBookkeepingSuspended())
        krmodel::writeDeletedItemRecords(this, false, false);
    KRCalStoreObject::prepareForDeletion();
}

void KRContext::defineEntities(ModelBuilder& b)
{
    // In each relationship the third name is the inverse on the other entity and must match its
    // definition there. Sync accounts, like tasks, survive the context, while its sync records are
    // deleted with it.
    b.entity(QStringLiteral("KRContext"))
        .factory<KRContext>()
        .attribute(QStringLiteral("title"), AttributeType::String)
        .attribute(QStringLiteral("icon"), AttributeType::String)
        .attribute(QStringLiteral("hidden"), AttributeType::Boolean, krmodel::withDefault(false))
        .attribute(QStringLiteral("sequence"), AttributeType::Integer64, krmodel::withDefault(0))
        // Tasks outlive their context: only the link goes. The context's places are its own.
        .toMany(QStringLiteral("tasks"), QStringLiteral("KRCalTask"), QStringLiteral("context"), DeleteRule::Nullify)
        .toMany(QStringLiteral("locations"), QStringLiteral("KRLocation"), QStringLiteral("context"), DeleteRule::Cascade)
        .toMany(QStringLiteral("syncAccounts"), QStringLiteral("KRSyncAccount"), QStringLiteral("contexts"), DeleteRule::Nullify)
        .toMany(QStringLiteral("syncInfo"), QStringLiteral("KRContextSyncInfo"), QStringLiteral("sourceObject"), DeleteRule::Cascade);
}
