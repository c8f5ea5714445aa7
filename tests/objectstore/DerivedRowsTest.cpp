// The row writers keep the columns the model's derived-column hook names: each writer that
// changes a relationship (insert, update, join rows, delete) leaves the rows as a save's hooks
// would, and names the column in its notice.
#include "TestModel.h"

#include "objectstore/DeleteRows.h"
#include "objectstore/JoinRows.h"

#include <map>

namespace objectstore::test {
namespace {

// An owner counts its members and its tags and flags its rule; a tag counts its owners.
std::optional<DerivedCell> countsHook(const EntityDescription& entity, const QString& key, qint64 members)
{
    static const std::map<std::pair<QString, QString>, QString> columns{{{"Owner", "members"}, "memberCount"},
                                                                        {{"Owner", "tags"}, "tagCount"},
                                                                        {{"Owner", "rule"}, "hasRule"},
                                                                        {{"Tag", "owners"}, "ownerCount"}};
    const auto found = columns.find({entity.name(), key});
    if (found == columns.end())
        return std::nullopt;
    return DerivedCell{found->second, key == "rule" ? QVariant(members != 0) : QVariant(members)};
}

std::shared_ptr<const ManagedObjectModel> countsModel()
{
    ModelBuilder b(1, QStringLiteral("derived counts"));
    b.derivedColumns(&countsHook);
    b.entity("Owner")
        .attribute("memberCount", AttributeType::Integer64, {.defaultValue = 0})
        .attribute("tagCount", AttributeType::Integer64, {.defaultValue = 0})
        .attribute("hasRule", AttributeType::Boolean, {.defaultValue = false})
        .toMany("members", "Member", "owner", DeleteRule::Nullify)
        .toMany("tags", "Tag", "owners", DeleteRule::Nullify)
        .toOne("rule", "Rule", "owners", DeleteRule::Nullify);
    b.entity("Member").toOne("owner", "Owner", "members", DeleteRule::Nullify);
    b.entity("Rule").toMany("owners", "Owner", "rule", DeleteRule::Nullify);
    b.entity("Tag").attribute("ownerCount", AttributeType::Integer64, {.defaultValue = 0}).toMany("owners", "Owner", "tags", DeleteRule::Nullify);
    Error e;
    auto m = b.build(&e);
    EXPECT_TRUE(m) << e.description().toStdString();
    return m;
}

class DerivedRowsTest : public StoreFixture {
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        path = dir.filePath("counts.sqlite");
        psc = openStore(path, countsModel());
        ASSERT_TRUE(psc);
        ctx = std::make_unique<ManagedObjectContext>(psc);
        ctx->addDidSaveObserver([this](const SaveNotification& n) { notices.push_back(n); });
        ManagedObjectContext seed(psc);
        ObjectList made{insert(seed, "Owner", {}), insert(seed, "Owner", {}), insert(seed, "Rule", {}), insert(seed, "Tag", {}), insert(seed, "Tag", {})};
        save(seed);
        for (const auto& o : made)
            ids.push_back(o->objectID());
    }

    // A row's columns as the file holds them, read in a context of its own.
    QVariant stored(const ObjectID& id, const char* key)
    {
        ManagedObjectContext reader(psc);
        Error e;
        auto o = reader.existingObjectWithID(id, &e);
        EXPECT_TRUE(o) << e.description().toStdString();
        return o ? o->valueForKey(key) : QVariant();
    }
    // Whether the last notice names `id` as updated with `key`.
    bool named(const ObjectID& id, const QString& key) const
    {
        return !notices.empty() && notices.back().changedKeys.value(id).contains(key);
    }

    std::unique_ptr<ManagedObjectContext> ctx;
    std::vector<SaveNotification> notices;
    std::vector<ObjectID> ids; // two owners, a rule, two tags
};

TEST_F(DerivedRowsTest, EveryRowWriterKeepsTheColumnsDerivedFromWhatItChanged)
{
    const ObjectID a = ids[0], b = ids[1], rule = ids[2], t1 = ids[3], t2 = ids[4];
    const auto ref = [](const ObjectID& id) { return QVariant::fromValue(id); };
    Error e;

    // ---- insert: the lists new rows join, and a new row's own to-one
    std::vector<ObjectID> members;
    ASSERT_TRUE(ctx->insertRows("Member", {"owner"}, {{ref(a)}, {ref(a)}, {ref(b)}}, &members, &e)) << e.description().toStdString();
    EXPECT_EQ(stored(a, "memberCount").toLongLong(), 2);
    EXPECT_EQ(stored(b, "memberCount").toLongLong(), 1);
    EXPECT_TRUE(named(a, "memberCount"));
    std::vector<ObjectID> owners;
    ASSERT_TRUE(ctx->insertRows("Owner", {"rule"}, {{ref(rule)}}, &owners, &e)) << e.description().toStdString();
    const ObjectID c = owners.at(0);
    EXPECT_TRUE(stored(c, "hasRule").toBool());

    // ---- update: a member moving between owners, to-ones set and cleared
    const qint64 versionOfB = storedVersion("ZOWNER", b);
    ASSERT_TRUE(ctx->updateRows({{"Member", {"owner"}, {{members[0], {ref(b)}}}}, {"Owner", {"rule"}, {{a, {ref(rule)}}, {c, {QVariant()}}}}}, &e))
        << e.description().toStdString();
    EXPECT_EQ(stored(a, "memberCount").toLongLong(), 1);
    EXPECT_EQ(stored(b, "memberCount").toLongLong(), 2);
    EXPECT_EQ(storedVersion("ZOWNER", b), versionOfB) << "a list owner keeps its version, its count following the list";
    EXPECT_TRUE(stored(a, "hasRule").toBool());
    EXPECT_FALSE(stored(c, "hasRule").toBool());
    EXPECT_TRUE(named(c, "hasRule"));

    // ---- join rows: both sides' counts
    ASSERT_TRUE(replaceJoinRows(*ctx, "Owner", "tags", {{a, {t1, t2}}, {b, {t1}}}, &e)) << e.description().toStdString();
    EXPECT_EQ(stored(a, "tagCount").toLongLong(), 2);
    EXPECT_EQ(stored(b, "tagCount").toLongLong(), 1);
    EXPECT_EQ(stored(t1, "ownerCount").toLongLong(), 2);
    EXPECT_EQ(stored(t2, "ownerCount").toLongLong(), 1);
    ASSERT_TRUE(replaceJoinRows(*ctx, "Owner", "tags", {{a, {t2}}}, &e)) << e.description().toStdString();
    EXPECT_EQ(stored(a, "tagCount").toLongLong(), 1);
    EXPECT_EQ(stored(t1, "ownerCount").toLongLong(), 1);
    EXPECT_TRUE(named(t1, "ownerCount"));

    // ---- delete: what the rows that stay lost, lists and to-ones
    ASSERT_TRUE(deleteRows(*ctx, {members[1], rule, t2}, nullptr, &e)) << e.description().toStdString();
    EXPECT_EQ(stored(a, "memberCount").toLongLong(), 0);
    EXPECT_EQ(stored(b, "memberCount").toLongLong(), 2);
    EXPECT_FALSE(stored(a, "hasRule").toBool());
    EXPECT_EQ(stored(a, "tagCount").toLongLong(), 0);
    EXPECT_TRUE(named(a, "memberCount"));
    EXPECT_TRUE(named(a, "hasRule"));
    EXPECT_FALSE(named(b, "memberCount")) << "a count that stayed is not written";
}

} // namespace
} // namespace objectstore::test
