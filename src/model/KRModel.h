#include "objectstore/Error.h"
#include "objectstore/FetchRequest.h"
#include "objectstore/Model.h"

#pragma once
// The one versioned definition of every stored entity ("krdataCS"). Each entity file contributes
// its entities through its class's defineEntities(); this file lists them in one place.

#include <memory>
#include <vector>

namespace KRModel {

extern const QString kModelName;
// Raise with every change of an entity's stored fields or relationships (and add a migration
// step when the change is more than new fields).
// 2: the recurrence rule's end moved into stored fields (endDate, occurrenceCount).
inline constexpr int kModelVersion = 2;

// The model, built once per process.
std::shared_ptr<const objectstore::ManagedObjectModel> model();
// Builds a fresh model (for tests of the definition itself); null with the error when the
// definition does not hold together.
std::shared_ptr<const objectstore::ManagedObjectModel> buildModel(objectstore::Error* error = nullptr);

// The order the store gives fetches of all objects of a class (DefaultSortDescriptors); empty
// for every class that asks for none.
std::vector<objectstore::SortDescriptor> defaultSortDescriptors(const QString& className);
void setDefaultSortDescriptors(const QString& className, std::vector<objectstore::SortDescriptor> descriptors);

} // namespace KRModel
