/*
 * Each request defined here writes a log line and starts no sync. Only the start-up one does more,
 * by opening the store; an override replaces that body whole, so it must open the store itself if
 * it relies on that.
 */
#include "sync/core/SyncControlling.h"

#include "common/logging/KRLog.h"
#include "objectstore/ManagedObject.h"
#include "store/DefaultStore.h"

void KRSyncControlling::startupSync()
{
    calstore::defaultModelStore();
    KR_LOG_INFO(QStringLiteral("Start-up sync: syncing is not available"));
}

void KRSyncControlling::syncAccount(const objectstore::ObjectPtr&, quint64 options)
{
    // The account is neither read nor named, so a null one is accepted and the log doesn't tell
    // which account was meant.
    KR_LOG_INFO(QStringLiteral("Sync of one account asked for (options %1); syncing is not available").arg(options));
}

bool KRSyncControlling::syncAllWithSyncType(quint64)
{
    KR_LOG_INFO(QStringLiteral("Sync of all accounts asked for; syncing is not available"));
    return false;
}

void KRSyncControlling::syncSubscribedCalendars()
{
    KR_LOG_INFO(QStringLiteral("Subscribed calendars refresh asked for; syncing is not available"));
}

void KRSyncControlling::setAutoSyncMinutes(qint64 minutes)
{
    KR_LOG_INFO(QStringLiteral("Automatic sync every %1 minutes asked for; syncing is not available").arg(minutes));
}

void KRSyncControlling::handleFirstTimeSyncForAccount(const objectstore::ObjectPtr&, int answer)
{
    KR_LOG_INFO(QStringLiteral("First-sync answer %1; syncing is not available").arg(answer));
}
