#include "store/StoreServices.h"
#include "platform/StaticInit.h"

#include <mutex>

namespace {
std::mutex g_servicesMutex; // guards g_services
std::shared_ptr<const StoreServices> g_services = std::make_shared<StoreServices>();
} // namespace

std::shared_ptr<const StoreServices> StoreServices::current()
{
    std::lock_guard lock(g_servicesMutex);
    return g_services;
}

void StoreServices::install(StoreServices services)
{
    auto installed = std::make_shared<const StoreServices>(std::move(services));
    std::lock_guard lock(g_servicesMutex);
    g_services = std::move(installed);
}

const QString kXPCDatabaseWillClose KR_CONSTANT_LEVEL(0) = QStringLiteral("xpc_DatabaseWillClose");
const QString kXPCDatabaseRefreshed KR_CONSTANT_LEVEL(0) = QStringLiteral("xpc_DatabaseRefreshed");
