#pragma once
// The model: entities, their attributes and relationships, defined in C++ through ModelBuilder
// and read at run time. Versioned: a store records the version it was written with and the
// coordinator migrates older stores (see PersistentStoreCoordinator).
//
//   ModelBuilder b(12, "calendar 12");
//   b.entity("Item").abstract()
//       .attribute("title", AttributeType::String, {.defaultValue = QString()})
//       .toOne("calendar", "Calendar", "items", DeleteRule::Nullify);
//   b.entity("Event", "Item").factory<Event>()
//       .attribute("startDate", AttributeType::Date, {.indexed = true});
//   b.entity("Calendar").factory<Calendar>()
//       .toMany("items", "Item", "calendar", DeleteRule::Cascade);
//   std::shared_ptr<const ManagedObjectModel> model = b.build(&error);
#include "objectstore/Error.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <typeindex>
#include <vector>

namespace objectstore {

class ManagedObject;
class EntityDescription;
class ManagedObjectModel;
class MigrationContext;

enum class AttributeType {
    String,
    Integer16,
    Integer32,
    Integer64,
    Boolean,
    Double,
    Float,
    Date,          // TimeValue (double seconds since 2001); null = no date
    Binary,        // QByteArray
    Transformable, // any QVariant, stored through a ValueTransformer
};

// Read at run time as numbers 0..3.
enum class DeleteRule : int { NoAction = 0, Nullify = 1, Cascade = 2, Deny = 3 };

// Turns a value into bytes for storage and back. Register under a name; attributes name theirs.
class ValueTransformer {
public:
    virtual ~ValueTransformer() = default;
    virtual QByteArray encode(const QVariant& value) const = 0;
    virtual QVariant decode(const QByteArray& data) const = 0;

    static void registerTransformer(const QString& name, std::shared_ptr<const ValueTransformer> t);
    // The named transformer; "" (or an unknown name) gives the default one: a versioned
    // QDataStream archive of the QVariant (dictionaries, arrays, colours, time zones, ...).
    static std::shared_ptr<const ValueTransformer> transformer(const QString& name);
};
// Built-in transformer names.
extern const QString kArchiveTransformerName;     // the default
extern const QString kPredicateTransformerName; // PredicatePtr as JSON

using ObjectFactory = std::function<std::shared_ptr<ManagedObject>()>;

// Classes by name, for entities whose builder named no factory and for callers that resolve a
// class name to a stored class.
class ClassRegistry {
public:
    static void registerClass(const QString& className, ObjectFactory factory, std::type_index type);
    template <class T> static void registerClass(const QString& className)
    {
        registerClass(className, [] { return std::static_pointer_cast<ManagedObject>(std::make_shared<T>()); },
                      std::type_index(typeid(T)));
    }
    static ObjectFactory factory(const QString& className);
    // Class name registered for a C++ type; empty when none.
    static QString className(std::type_index type);
    template <class T> static QString className() { return className(std::type_index(typeid(T))); }
};

class PropertyDescription {
public:
    virtual ~PropertyDescription() = default;
    const QString& name() const { return m_name; }
    bool isOptional() const { return m_optional; }
    bool isTransient() const { return m_transient; }
    virtual bool isRelationship() const = 0;
    bool isAttribute() const { return !isRelationship(); }
    // The entity that declares the property (a super-entity for inherited ones).
    const EntityDescription* entity() const { return m_entity; }
    // Position in every declaring-or-inheriting entity's property list.
    int index() const { return m_index; }
    QVariantMap userInfo() const { return m_userInfo; }

protected:
    friend class ModelBuilder;
    friend class EntityBuilder;
    QString m_name;
    bool m_optional = true;
    bool m_transient = false;
    const EntityDescription* m_entity = nullptr;
    int m_index = -1;
    QVariantMap m_userInfo;
};

class AttributeDescription final : public PropertyDescription {
public:
    bool isRelationship() const override { return false; }
    AttributeType type() const { return m_type; }
    const QVariant& defaultValue() const { return m_default; }
    const QString& transformerName() const { return m_transformer; }
    bool isIndexed() const { return m_indexed; }
    // Position among the attributes of every declaring-or-inheriting entity (an object keeps
    // attribute values only, by this slot).
    int slot() const { return m_slot; }
    // The value normalised to the attribute's kind (numbers to the right width, dates to
    // double); a null QVariant stays null.
    QVariant coerce(const QVariant& value) const;

private:
    friend class ModelBuilder;
    friend class EntityBuilder;
    AttributeType m_type = AttributeType::String;
    QVariant m_default;
    QString m_transformer;
    bool m_indexed = false;
    int m_slot = -1;
};

class RelationshipDescription final : public PropertyDescription {
public:
    bool isRelationship() const override { return true; }
    bool isToMany() const { return m_toMany; }
    bool isOrdered() const { return m_ordered; }
    DeleteRule deleteRule() const { return m_deleteRule; }
    int deleteRuleNumber() const { return static_cast<int>(m_deleteRule); }
    // A to-one that may point at an object of any entity (no destination, no inverse).
    bool isAnyEntity() const { return m_anyEntity; }
    const QString& destinationEntityName() const { return m_destinationName; }
    const EntityDescription* destinationEntity() const { return m_destination; }
    const QString& inverseName() const { return m_inverseName; }
    const RelationshipDescription* inverseRelationship() const { return m_inverse; }
    bool isManyToMany() const { return m_toMany && (!m_inverse || m_inverse->isToMany()); }
    int minCount() const { return m_minCount; }
    int maxCount() const { return m_maxCount; } // 0 = unbounded
    // Position among the to-one (or to-many) relationships of every declaring-or-inheriting
    // entity, so that objects keep one slot per relationship of each kind.
    int slot() const { return m_slot; }

private:
    friend class ModelBuilder;
    friend class EntityBuilder;
    bool m_toMany = false;
    bool m_ordered = false;
    bool m_anyEntity = false;
    DeleteRule m_deleteRule = DeleteRule::Nullify;
    QString m_destinationName;
    QString m_inverseName;
    const EntityDescription* m_destination = nullptr;
    const RelationshipDescription* m_inverse = nullptr;
    int m_minCount = 0;
    int m_maxCount = 0;
    int m_slot = -1;
};

class EntityDescription {
public:
    // Entity name = class name.
    const QString& name() const { return m_name; }
    const QString& className() const { return m_name; }
    bool isAbstract() const { return m_abstract; }
    const EntityDescription* superentity() const { return m_super; }
    const EntityDescription* rootEntity() const;
    const std::vector<const EntityDescription*>& subentities() const { return m_subs; }
    // This entity and every entity below it.
    std::vector<const EntityDescription*> selfAndAllSubentities() const;
    // True when this is `other` or one of its sub-entities.
    bool isKindOfEntity(const EntityDescription* other) const;

    // Every property, inherited ones first (index() is the position here).
    const std::vector<const PropertyDescription*>& properties() const { return m_properties; }
    std::vector<const AttributeDescription*> attributes() const;
    const std::vector<const RelationshipDescription*>& relationships() const { return m_relationships; }
    int toOneCount() const { return m_toOneCount; }
    int toManyCount() const { return m_toManyCount; }
    int attributeCount() const { return m_attributeCount; }
    // The attribute at AttributeDescription::slot() `slot` (0 <= slot < attributeCount()).
    const AttributeDescription* attributeAtSlot(int slot) const { return m_attributesBySlot[static_cast<size_t>(slot)]; }
    const PropertyDescription* property(const QString& name) const;
    const AttributeDescription* attribute(const QString& name) const;
    const RelationshipDescription* relationship(const QString& name) const;
    QStringList attributeNames() const;
    QStringList relationshipNames() const;

    // Keys whose change also changes `key` (declared with EntityBuilder::dependentKey).
    QStringList keyPathsAffecting(const QString& key) const;
    // Keys that depend on `key` (the reverse map).
    QStringList keysDependingOn(const QString& key) const;
    // Whether any key of the entity (or a super-entity) has dependents: most have none, and
    // their changes then skip the lookup.
    bool hasDependentKeys() const { return m_hasDependents; }

    // Indexes declared on the entity (each a list of attribute names; single ones come from
    // AttributeOptions::indexed).
    const std::vector<QStringList>& indexes() const { return m_indexes; }
    // Attribute pairs (from, to) whose difference is indexed, so the longest span is one lookup.
    const std::vector<std::pair<QString, QString>>& spanIndexes() const { return m_spanIndexes; }
    QVariantMap userInfo() const { return m_userInfo; }

    // A new instance of the entity's class (the factory, or a plain ManagedObject).
    std::shared_ptr<ManagedObject> makeInstance() const;

    const ManagedObjectModel* model() const { return m_model; }

private:
    friend class ModelBuilder;
    friend class EntityBuilder;
    QString m_name;
    QString m_superName;
    bool m_abstract = false;
    const EntityDescription* m_super = nullptr;
    std::vector<const EntityDescription*> m_subs;
    std::vector<std::shared_ptr<PropertyDescription>> m_own;
    std::vector<const PropertyDescription*> m_properties;
    std::vector<const RelationshipDescription*> m_relationships;
    int m_toOneCount = 0;
    int m_toManyCount = 0;
    int m_attributeCount = 0;
    std::vector<const AttributeDescription*> m_attributesBySlot;
    bool m_hasDependents = false;
    QHash<QString, const PropertyDescription*> m_byName;
    // property()'s shortcut: entries by the address of the key's characters (keys are mostly
    // literals, whose characters never move), each the address and the property's index in one
    // word, written and read atomically from any thread. A literal key hits by its address; a
    // heap key's hit is checked against the property's name, so a stale entry is a miss. Never
    // look a property up by a QString::fromRawData key over a buffer that is later rewritten.
    static constexpr size_t kPropertyCacheSize = 256;
    mutable std::array<std::atomic<quint64>, kPropertyCacheSize> m_propertyCache{};
    std::map<QString, QStringList> m_dependencies;    // key -> keys affecting it
    std::map<QString, QStringList> m_dependents;      // key -> keys it affects
    std::vector<QStringList> m_indexes;
    std::vector<std::pair<QString, QString>> m_spanIndexes;
    QVariantMap m_userInfo;
    ObjectFactory m_factory;
    const ManagedObjectModel* m_model = nullptr;
};

// A migration step: run inside the opening transaction, after the schema was extended to the
// new model, for a store recorded at `fromVersion`. Return false (with an error) to fail the
// open; the file is then left as it was.
struct MigrationStep {
    int fromVersion = 0;
    int toVersion = 0;
    std::function<bool(MigrationContext&, Error*)> migrate; // may be empty (schema change only)
};

// A stored column a row derives from one of its relationships (the count of a list, whether a
// to-one is set), with its value.
struct DerivedCell {
    QString column;
    QVariant value;
};

// The data model's one answer on derived columns: for a row of `entity` whose relationship `key`
// has `members` members (a to-one: 0 or 1), the column that follows it and the column's value;
// nullopt when none does. The row writers (insert, update, join and delete) ask it for every row
// whose relationship they changed and write the value, so a row reads as a save's hooks leave it.
// Called on the writing thread, also while the schema is built (once per entity and relationship,
// with 0 members): it must keep no state.
using DerivedColumnHook = std::function<std::optional<DerivedCell>(const EntityDescription& entity, const QString& key, qint64 members)>;

class ManagedObjectModel {
public:
    int versionNumber() const { return m_version; }
    const QString& versionIdentifier() const { return m_identifier; }
    const std::vector<const EntityDescription*>& entities() const { return m_entityList; }
    const EntityDescription* entity(const QString& name) const;
    template <class T> const EntityDescription* entityForClass() const { return entity(ClassRegistry::className<T>()); }
    // Oldest store version this model opens by extending the schema alone.
    int oldestLightweightVersion() const { return m_oldestLightweight; }
    const std::vector<MigrationStep>& migrationSteps() const { return m_steps; }
    // True when a store at `storeVersion` can be opened (same version, or a migration path).
    bool canMigrateFrom(int storeVersion) const;
    // Empty when the model registered none.
    const DerivedColumnHook& derivedColumnHook() const { return m_derivedColumns; }

private:
    friend class ModelBuilder;
    DerivedColumnHook m_derivedColumns;
    int m_version = 1;
    QString m_identifier;
    std::vector<std::unique_ptr<EntityDescription>> m_entities;
    std::vector<const EntityDescription*> m_entityList;
    QHash<QString, const EntityDescription*> m_byName;
    int m_oldestLightweight = 0;
    std::vector<MigrationStep> m_steps;
};

struct AttributeOptions {
    QVariant defaultValue{};
    bool optional = true;
    bool transient = false;
    bool indexed = false;
    QString transformer{}; // Transformable only; "" = archive
};

struct RelationshipOptions {
    bool optional = true;
    bool transient = false;
    bool ordered = false; // to-many only
    int minCount = 0;
    int maxCount = 0;
};

class ModelBuilder;

class EntityBuilder {
public:
    EntityBuilder& abstract(bool isAbstract = true);
    EntityBuilder& attribute(const QString& name, AttributeType type, const AttributeOptions& options = {});
    EntityBuilder& toOne(const QString& name, const QString& destination, const QString& inverse,
                         DeleteRule rule = DeleteRule::Nullify, const RelationshipOptions& options = {});
    EntityBuilder& toMany(const QString& name, const QString& destination, const QString& inverse,
                          DeleteRule rule = DeleteRule::Nullify, const RelationshipOptions& options = {});
    // A to-one to an object of any entity; no inverse.
    EntityBuilder& toOneAny(const QString& name, DeleteRule rule = DeleteRule::Nullify,
                            const RelationshipOptions& options = {});
    // A composite index over attribute names.
    EntityBuilder& index(const QStringList& attributeNames);
    // An index on `to - from` of two numeric or date attributes (see
    // PersistentStoreCoordinator::longestSpan).
    EntityBuilder& spanIndex(const QString& from, const QString& to);
    // `key` changes whenever one of `affectingKeys` changes (change hooks and observers hear both).
    EntityBuilder& dependentKey(const QString& key, const QStringList& affectingKeys);
    EntityBuilder& userInfo(const QVariantMap& info);
    EntityBuilder& factory(ObjectFactory f);
    // Uses T as the entity's class and registers it under the entity name.
    template <class T> EntityBuilder& factory()
    {
        ClassRegistry::registerClass<T>(m_entity->m_name);
        return factory([] { return std::static_pointer_cast<ManagedObject>(std::make_shared<T>()); });
    }

private:
    friend class ModelBuilder;
    EntityBuilder(ModelBuilder* b, EntityDescription* e) : m_builder(b), m_entity(e) {}
    std::shared_ptr<RelationshipDescription> makeRelationship(const QString& name, const QString& destination,
                                                              const QString& inverse, DeleteRule rule,
                                                              const RelationshipOptions& options, bool toMany);
    ModelBuilder* m_builder;
    EntityDescription* m_entity;
};

class ModelBuilder {
public:
    explicit ModelBuilder(int versionNumber, const QString& versionIdentifier = {});
    ~ModelBuilder();
    // Declares an entity (once); the returned builder stays valid until build().
    EntityBuilder& entity(const QString& name, const QString& superentity = {});
    // Stores from `version` on open by schema extension alone (default: this version only).
    ModelBuilder& migratesLightweightFrom(int version);
    ModelBuilder& migrationStep(MigrationStep step);
    // The hook the row writers ask for derived columns (one per model; a second replaces it).
    ModelBuilder& derivedColumns(DerivedColumnHook hook);
    // Checks names, destinations and inverses; null with an error when something doesn't fit.
    std::shared_ptr<const ManagedObjectModel> build(Error* error = nullptr);

private:
    std::unique_ptr<ManagedObjectModel> m_model;
    std::vector<std::unique_ptr<EntityBuilder>> m_builders;
    QStringList m_problems;
};

} // namespace objectstore
