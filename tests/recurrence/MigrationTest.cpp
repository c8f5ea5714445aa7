// A store written before the rule kept its end in stored fields opens with its ends moved there.
#include "model/KRCalRecurrenceRule.h"
#include "model/KRModel.h"

#include "common/date/DateFunctions.h"
#include "common/date/NSDateExtensions.h"
#include "objectstore/ObjectStore.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sqlite3.h>

using namespace objectstore;

namespace {

// The rule as the first model version stored it: type, interval and the end in one archive.
std::shared_ptr<const ManagedObjectModel> firstVersionModel()
{
    // Only the three attributes the test writes are declared. The transformable end becomes the
    // blob column ZRECURRENCEEND that the INSERT below fills.
    ModelBuilder b(1, KRModel::kModelName + QStringLiteral(" 1"));
    b.entity(QStringLiteral("KRCalRecurrenceRule"))
        .attribute(QStringLiteral("recurrenceType"), AttributeType::Integer64)
        .attribute(QStringLiteral("interval"), AttributeType::Integer64)
        .attribute(QStringLiteral("recurrenceEnd"), AttributeType::Transformable);
    return b.build();
}

} // namespace

TEST(MigrationTest, EndsMoveIntoStoredFieldsAndReadBack)
{
    // The test has three stages: the first model creates an empty store file, plain SQLite fills
    // it with old rows, and the current model opens it and reads the rules back.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("old.corvanedata"));
    {
        auto old = PersistentStoreCoordinator::create(firstVersionModel());
        ASSERT_TRUE(old->addPersistentStore(path));
        // The store is closed before SQLite opens the same file directly.
        old->removePersistentStore();
    }
    const auto archive = ValueTransformer::transformer(QString());
    // The expected end is the last moment of that day in the display zone, sent through the same
    // shift to GMT and back that a stored end goes through, so that both sides of the comparison
    // are rounded alike.
    const TimeValue endDay = NSDateExtensions::adjustedFromGMT(NSDateExtensions::adjustedToGMT(endOfDayForTime(defaultTimeZone(), 800000000)));
    const QByteArray byDate = archive->encode(QVariantMap{{QStringLiteral("endDate"), 800000000.0}});
    const QByteArray counted = archive->encode(QVariantMap{{QStringLiteral("occurrenceCount"), 5}});
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        // Each row must carry the number the store gave its entity, so it is looked up instead of
        // assumed.
        sqlite3_prepare_v2(db, "SELECT Z_ENT FROM Z_PRIMARYKEY WHERE Z_NAME = 'KRCalRecurrenceRule'", -1, &st, nullptr);
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
        const int ent = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
        // Key 1 gets the end by date, key 2 the count of 5, and key 3 no end at all.
        const QByteArray blobs[] = {byDate, counted, QByteArray()};
        for (int pk = 1; pk <= 3; ++pk) {
            sqlite3_prepare_v2(db, "INSERT INTO ZKRCALRECURRENCERULE (Z_PK, Z_ENT, Z_OPT, ZRECURRENCETYPE, ZINTERVAL, ZRECURRENCEEND) VALUES (?, ?, 1, 1, 2, ?)",
                               -1, &st, nullptr);
            sqlite3_bind_int(st, 1, pk);
            sqlite3_bind_int(st, 2, ent);
            // An empty array stands for a rule without an end and is stored as NULL, not as a blob
            // of length zero.
            if (blobs[pk - 1].isEmpty())
                sqlite3_bind_null(st, 3);
            else
                sqlite3_bind_blob(st, 3, blobs[pk - 1].constData(), int(blobs[pk - 1].size()), SQLITE_TRANSIENT);
            ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
            sqlite3_finalize(st);
        }
        // Rows inserted by hand bypass the store's key bookkeeping, so the highest key in use is
        // raised to 3 to match them.
        sqlite3_exec(db, "UPDATE Z_PRIMARYKEY SET Z_MAX = 3 WHERE Z_NAME = 'KRCalRecurrenceRule'", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }

    // Opening the file with the current model is what sets off the migration.
    auto coordinator = PersistentStoreCoordinator::create(KRModel::model());
    Error error;
    ASSERT_TRUE(coordinator->addPersistentStore(path, {}, &error)) << error.description().toStdString();
    ManagedObjectContext context(coordinator);
    FetchRequest request(QStringLiteral("KRCalRecurrenceRule"));
    request.setSortDescriptors({SortDescriptor(QStringLiteral("occurrenceCount"), true)});
    const auto rules = context.executeFetchRequest(request);
    ASSERT_EQ(rules.size(), 3u);
    std::vector<std::shared_ptr<KRCalRecurrenceRule>> r;
    for (auto& o : rules)
        r.push_back(std::dynamic_pointer_cast<KRCalRecurrenceRule>(o));
    // Sorted by count: the end by date and the open rule (-1), then the count end.
    for (auto& rule : r) {
        EXPECT_EQ(rule->recurrenceType(), 1);
        EXPECT_EQ(rule->interval(), 2);
    }
    ASSERT_TRUE(r[2]->recurrenceEnd());
    EXPECT_EQ(r[2]->recurrenceEnd()->occurrenceCount(), 5);
    // Both rules have the count -1, so the sort leaves their order open. The one that has an end
    // is taken as the rule by date.
    const auto byDateRule = r[0]->recurrenceEnd() ? r[0] : r[1];
    const auto openRule = r[0]->recurrenceEnd() ? r[1] : r[0];
    ASSERT_TRUE(byDateRule->recurrenceEnd());
    EXPECT_TRUE(byDateRule->recurrenceEnd()->usesEndDate());
    EXPECT_EQ(byDateRule->recurrenceEnd()->endTime(), endDay);
    EXPECT_FALSE(openRule->recurrenceEnd());
    coordinator->removePersistentStore();
}
