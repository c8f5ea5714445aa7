#pragma once
// A store file written once through a store of its own and closed again: the master a test
// copies fresh for each path it compares.
#include "model/KRModel.h"
#include "objectstore/ManagedObjectContext.h"
#include "objectstore/PersistentStoreCoordinator.h"
#include "store/KRCalCalendarStoreImpl.h"

#include <functional>
#include <memory>

namespace kr::test {

inline void writeSeededStoreFile(const QString& path, const std::function<void(KRCalCalendarStore&)>& seed)
{
    auto psc = objectstore::PersistentStoreCoordinator::create(KRModel::model());
    calstore::attachStoreFile(psc, path);
    {
        KRCalCalendarStore store(std::make_shared<objectstore::ManagedObjectContext>(psc));
        seed(store);
    }
    psc->removePersistentStore();
}

} // namespace kr::test
