// The model read at run time, class registration, and object IDs with their URIs.
#include "TestModel.h"

namespace objectstore::test {
namespace {

TEST(ModelTest, HierarchyPropertiesAndClasses)
{
    auto m = makeTestModel();
    const EntityDescription* item = m->entity("Item");
    const EntityDescription* event = m->entity("Event");
    ASSERT_TRUE(item && event);
    EXPECT_TRUE(item->isAbstract());
    EXPECT_EQ(event->superentity(), item);
    EXPECT_EQ(event->rootEntity(), item);
    EXPECT_TRUE(event->isKindOfEntity(item));
    EXPECT_FALSE(item->isKindOfEntity(event));
    EXPECT_EQ(item->subentities().size(), 2u);
    // Inherited properties keep their position.
    EXPECT_EQ(event->property("title"), item->property("title"));
    EXPECT_EQ(event->attribute("title")->index(), item->attribute("title")->index());
    EXPECT_TRUE(event->attribute("location"));
    EXPECT_FALSE(item->attribute("location"));
    EXPECT_EQ(item->attribute("priority")->type(), AttributeType::Integer16);
    EXPECT_EQ(item->attribute("priority")->defaultValue().toLongLong(), 0);
    EXPECT_TRUE(item->attribute("scratch")->isTransient());
    const RelationshipDescription* root = item->relationship("root");
    EXPECT_TRUE(root->isAnyEntity());
    EXPECT_FALSE(root->inverseRelationship());
    const RelationshipDescription* tags = item->relationship("tags");
    EXPECT_TRUE(tags->isToMany() && tags->isManyToMany());
    EXPECT_EQ(tags->inverseRelationship()->entity(), m->entity("Tag"));
    const RelationshipDescription* children = m->entity("Calendar")->relationship("children");
    EXPECT_TRUE(children->isOrdered());
    EXPECT_EQ(children->destinationEntity(), m->entity("Calendar"));
    EXPECT_EQ(event->keysDependingOn("start"), QStringList({"duration"}));

    // Entity name = class name, both ways.
    EXPECT_EQ(ClassRegistry::className<TestEvent>(), "Event");
    EXPECT_EQ(m->entityForClass<TestEvent>(), event);
    auto instance = event->makeInstance();
    EXPECT_TRUE(std::dynamic_pointer_cast<TestEvent>(instance));
    EXPECT_TRUE(std::dynamic_pointer_cast<TestEvent>(ClassRegistry::factory("Event")()));
    EXPECT_FALSE(std::dynamic_pointer_cast<TestEvent>(m->entity("Tag")->makeInstance()));
}

TEST(ModelTest, InconsistentModelsAreRefused)
{
    struct Case {
        const char* name;
        std::function<void(ModelBuilder&)> define;
    };
    const std::vector<Case> cases = {
        {"unknown destination", [](ModelBuilder& b) { b.entity("A").toOne("b", "Nowhere", ""); }},
        {"missing inverse", [](ModelBuilder& b) { b.entity("A").toOne("b", "B", "a"); b.entity("B"); }},
        {"inverse not pointing back",
         [](ModelBuilder& b) {
             b.entity("A").toOne("b", "B", "a").toOne("c", "B", "");
             b.entity("B").toMany("a", "A", "c");
         }},
        {"unknown super-entity", [](ModelBuilder& b) { b.entity("A", "Nothing"); }},
        {"duplicate property", [](ModelBuilder& b) { b.entity("A").attribute("x", AttributeType::String).attribute("x", AttributeType::Double); }},
        {"index of unknown attribute", [](ModelBuilder& b) { b.entity("A").index({"nope"}); }},
    };
    for (const auto& c : cases) {
        ModelBuilder b(1);
        c.define(b);
        Error e;
        EXPECT_FALSE(b.build(&e)) << c.name;
        EXPECT_EQ(e.code, PersistentStoreIncompatibleSchemaError) << c.name;
    }
}

TEST(ObjectIDTest, UriFormsRoundTrip)
{
    const ObjectID perm = ObjectID::permanent("0f4c7e0a-1111-2222-3333-444455556666", "Event", 42);
    EXPECT_EQ(perm.uriString(), "x-coredata://0f4c7e0a-1111-2222-3333-444455556666/Event/p42");
    EXPECT_EQ(perm.uriRepresentation().toString(), perm.uriString());
    EXPECT_EQ(ObjectID::fromURI(perm.uriRepresentation()), perm);
    EXPECT_EQ(ObjectID::fromURIString(perm.uriString().toUpper().replace("X-COREDATA", "x-coredata").replace("EVENT/P", "Event/p")), perm);
    EXPECT_EQ(qHash(perm), qHash(ObjectID::permanent("0f4c7e0a-1111-2222-3333-444455556666", "Event", 42)));

    const ObjectID temp = ObjectID::temporary("Event");
    EXPECT_TRUE(temp.isTemporaryID());
    EXPECT_NE(temp, ObjectID::temporary("Event"));
    EXPECT_TRUE(temp.uriString().startsWith("x-coredata:///Event/t"));
    EXPECT_EQ(ObjectID::fromURIString(temp.uriString()), temp);
    EXPECT_FALSE(temp.uriString().contains(":::"));
    EXPECT_NE(temp, perm);

    for (const char* bad : {"", "x-coredata://", "x-coredata:///Event/p1", "x-coredata://abc/Event/t1", "x-coredata://abc/Event/p0",
                            "x-coredata://abc/Event/pxyz", "x-coredata:::abc/Event/p1", "http://abc/Event/p1", "x-coredata://abc/p1",
                            "x-coredata:///Event/tnot-a-uuid"})
        EXPECT_TRUE(ObjectID::fromURIString(bad).isNull()) << bad;

    std::unordered_map<ObjectID, int> byID{{perm, 1}, {temp, 2}};
    EXPECT_EQ(byID.at(ObjectID::fromURI(perm.uriRepresentation())), 1);
}

} // namespace
} // namespace objectstore::test
