#pragma once
// Everything of the object store in one include.
#include "platform/objectstore/Error.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObject.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/Model.h"
#include "platform/objectstore/ObjectID.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/objectstore/predicate/Predicate.h"
