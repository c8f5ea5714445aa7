#pragma once
// Generic services of every stored object, driven by its entity description: undoing unsaved
// changes, counting related objects, dictionaries of values and back, shallow copies, and one
// aggregate over an attribute.
#include "objectstore/ObjectStore.h"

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
// A new object in the same context with the same attribute and relationship values (to-many
// relationships that own their members are left empty).
objectstore::ObjectPtr shallowCopy(const objectstore::ManagedObject& object);
// "max", "min", "sum", "average" or "count" of an attribute over an entity's rows.
QVariant aggregateOperation(const QString& function, const QString& attribute, const QString& entityName,
                            const objectstore::PredicatePtr& predicate, objectstore::ManagedObjectContext& context);

} // namespace ManagedObjectExtensions
