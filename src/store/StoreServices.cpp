/*
 * Keeps one process-wide set of service callbacks behind a mutex. Installing replaces the whole
 * set, while callers that already fetched the current one keep their unchanged snapshot.
 */
#include "store/StoreServices.h"
#include "platform/StaticInit.h"
#include "platform/threads/LockOrder.h"
#include "platform/threads/OrderedMutex.h"

#include <mutex>

namespace {
OrderedMutex g_servicesMutex{StoreServicesRank, "servicesMutex"};
std::shared_ptr<const StoreServices> g_services GUARDED_BY(g_servicesMutex) = std::make_shared<StoreServices>();
} // namespace

std::shared_ptr<const StoreServices> StoreServices::current()
{
    OrderedLock lock(g_servicesMutex);
    return g_services;
}

void StoreServices::install(StoreServices services)
{
    // Built before locking, so the mutex covers just the pointer swap.
    auto installed = std::make_shared<const StoreServices>(std::move(services));
    OrderedLock lock(g_servicesMutex);
    g_services = std::move(installed);
}

const QString kXPCDatabaseWillClose KR_CONSTANT_LEVEL(0) = QStringLiteral("xpc_DatabaseWillClose");
const QString kXPCDatabaseRefreshed KR_CONSTANT_LEVEL(0) = QStringLiteral("xpc_DatabaseRefreshed");
