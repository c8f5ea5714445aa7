#pragma once
// Everything of the object store in one include.
#include "objectstore/Error.h"
#include "objectstore/FetchRequest.h"
#include "objectstore/ManagedObject.h"
#include "objectstore/ManagedObjectContext.h"
#include "objectstore/Model.h"
#include "objectstore/ObjectID.h"
#include "objectstore/PersistentStoreCoordinator.h"
#include "objectstore/predicate/Predicate.h"
