#pragma once
// The object store's main types, declared only: for headers that pass objects and contexts
// around without calling into them. Code that calls into them includes their own headers.
#include <memory>
#include <vector>

namespace objectstore {
class ManagedObject;
class ManagedObjectContext;
class PersistentStoreCoordinator;
class EntityDescription;
class ManagedObjectModel;
class MigrationContext;
struct Error;
struct SaveNotification;
using ObjectPtr = std::shared_ptr<ManagedObject>;
using ObjectList = std::vector<ObjectPtr>;
} // namespace objectstore
