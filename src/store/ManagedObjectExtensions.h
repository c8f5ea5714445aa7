#include "objectstore/Forward.h"
#include "objectstore/ObjectID.h"
#include "objectstore/predicate/Predicate.h"

#pragma once
// Generic services of every stored object, driven by its entity description: undoing unsaved
// changes, counting related objects, dictionaries of values and back, shallow copies, and one
// aggregate over an attribute.

#include <QHash>
#include <QList>
#include <QVariantMap>

class KRCalCalendarStore;

namespace ManagedObjectExtensions {

// Puts back the saved value of every changed property.
void discardChanges(objectstore::ManagedObject& object);
qint64 countOfRelatedProperty(const objectstore::ManagedObject& object, const QString& key);
QUrl objectURI(const objectstore::ManagedObject& object);

// Attribute values, "objectID", "className" and, when asked, relationships (except "syncInfo")
// as object IDs (a list for to-many).
QVariantMap dictionaryRepresentationWithRelatedProperties(const objectstore::ManagedObject& object, bool withRelationships);
// The object named by "objectID" updated from the dictionary, or a new object of "className"
// (else defaultClass). Relationship values are object IDs resolved in the store.
objectstore::ObjectPtr calendarItemFromDictionaryOfKeysAndValues(const QVariantMap& dictionary, const QString& defaultClass,
                                                                 KRCalCalendarStore* store);
// Whether the dictionaries describe exactly these objects with the same values.
bool compareDictionaries(const QList<QVariantMap>& dictionaries, const objectstore::ObjectList& objects);
// "max", "min", "sum", "average" or "count" of an attribute over an entity's rows.
QVariant aggregateOperation(const QString& function, const QString& attribute, const QString& entityName,
                            const objectstore::PredicatePtr& predicate, objectstore::ManagedObjectContext& context);

} // namespace ManagedObjectExtensions

// Copies of stored objects in their own context; nothing is saved.
//
// A copy never takes anything away from its original: a related object that can belong to one
// owner only (the member of a one-to-many, the partner of a one-to-one) stays with the
// original. Sync records are never copied: a copy is a new item to every sync account.
namespace QXCopying {

using ObjectsByID = QHash<objectstore::ObjectID, objectstore::ObjectPtr>;

// A new object of the same entity with the same attribute values, the same many-to-many
// members and the same to-one partners that can be shared (a calendar, a parent task).
objectstore::ObjectPtr shallowCopyWithZone(const objectstore::ManagedObject& object);
inline objectstore::ObjectPtr copyWithZone(const objectstore::ManagedObject& object) { return shallowCopyWithZone(object); }
// A shallow copy whose owned objects (ownedIDs) are copied too; the copies refer to one another
// wherever the originals did.
objectstore::ObjectPtr deepCopyWithZone(const objectstore::ManagedObject& object);
// The objects reached through cascade relationships: to-many members with what they own in
// turn, to-one partners without.
ObjectsByID ownedIDs(const objectstore::ManagedObject& object);
// Re-points each relationship at the map's object for each related object's ID; related
// objects the map doesn't name stay.
void setRelationshipsToObjectsByIDs(objectstore::ManagedObject& object, const ObjectsByID& objectsByID);

} // namespace QXCopying
