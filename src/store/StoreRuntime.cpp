#include "store/StoreRuntime.h"

#include "objectstore/PersistentStoreCoordinator.h"
#include "platform/threads/LockOrder.h"
#include "platform/threads/OrderedMutex.h"
#include "store/BlockRunner.h"
#include "store/SaveGate.h"
#include "store/StoreBackups.h"
#include "store/StoreFile.h"
#include "store/StoreOpener.h"

#include <map>

namespace {
// The runtimes of files other than the shared one, by coordinator; an entry whose runtime went
// is replaced when asked again.
OrderedMutex g_othersMutex{StoreRuntimesRank, "runtimesMutex"};
std::map<const objectstore::PersistentStoreCoordinator*, std::weak_ptr<StoreRuntime>> g_others GUARDED_BY(g_othersMutex);
} // namespace

StoreRuntime::StoreRuntime()
    : m_file(new StoreFile()), m_opener(new StoreOpener()), m_backups(new StoreBackups()), m_saveGate(new SaveGate()),
      m_blocks(new BlockRunner())
{
}

StoreRuntime::~StoreRuntime() = default;

const std::shared_ptr<StoreRuntime>& StoreRuntime::shared()
{
    static auto* runtime = new std::shared_ptr<StoreRuntime>(std::make_shared<StoreRuntime>());
    return *runtime;
}

std::shared_ptr<StoreRuntime> StoreRuntime::forCoordinator(const std::shared_ptr<objectstore::PersistentStoreCoordinator>& coordinator)
{
    const auto& mine = shared();
    if (!coordinator || coordinator == mine->file().coordinator())
        return mine;
    {
        OrderedLock lock(g_othersMutex);
        for (auto it = g_others.begin(); it != g_others.end();)
            it = it->second.expired() ? g_others.erase(it) : std::next(it);
        if (auto it = g_others.find(coordinator.get()); it != g_others.end())
            return it->second.lock();
    }
    // Made outside the registry's lock: adopting takes the file's and the coordinator's locks.
    auto made = std::make_shared<StoreRuntime>();
    made->file().adopt(coordinator);
    OrderedLock lock(g_othersMutex);
    auto& slot = g_others[coordinator.get()];
    if (auto runtime = slot.lock())
        return runtime; // another thread's, made meanwhile
    slot = made;
    return made;
}
