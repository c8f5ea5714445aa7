#pragma once
// Small helpers shared by the group builders (main thread, default store).
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "platform/time/Clock.h"
#include "store/KRCalCalendarStore.h"

#include <QVariantMap>

namespace groupsupport {

inline KRCalCalendarStore& store() { return *KRCalCalendarStore::defaultCalendarStore(); }
inline KRSharedUserDefaultsController& settings() { return KRDefaultKeys::sharedGroupDefaults(); }
inline platform::TimeValue now() { return platform::Clock::now(); }

// A dictionary setting; another kind of value reads as empty (and is logged).
QVariantMap dictionarySetting(const QString& key);

// The object of the ID in the item's own store (the default store or a block store).
template <class T> std::shared_ptr<T> lookUpInStoreOf(const objectstore::ManagedObject& item, const objectstore::ObjectID& id)
{
    KRCalCalendarStore* own = KRCalCalendarStore::storeReferenceForContext(item.managedObjectContext());
    if (!own || id.isNull())
        return nullptr;
    return std::dynamic_pointer_cast<T>(own->objectWithID(id));
}

} // namespace groupsupport
