// The metadata block in task notes: a round trip of the attributes Google cannot hold, the icon
// escape, and blocks that are broken or hostile.
#include "model/KRCalAlarm.h"
#include "model/KRCalTask.h"
#include "model/KRModelStore.h"
#include "model/KRTag.h"
#include "objectstore/ManagedObjectContext.h"
#include "platform/time/Clock.h"
#include "store/DefaultStore.h"
#include "sync/gcal/GoogleMetaData.h"
#include "sync/gtasks/GoogleTasksMetaData.h"

#include <gtest/gtest.h>

using namespace GoogleTasksMetaData;

// These tests write a task's attributes into its notes as a metadata block, read them back into a
// second task, and feed the reader blocks it must refuse. The write path goes from
// noteMetaDataFromTask to notesWithMetaData, the read path from metaDataFromNoteString to
// populateTask, so both directions are checked against each other. The icon escape is also tested
// alone, as text in and text out.
class GoogleTasksMetaDataTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        store = calstore::defaultModelStore();
        ASSERT_NE(store, nullptr);
    }
    // The tests never save, so a rollback is enough to drop the tasks, tags and alarms they
    // inserted into the default store.
    void TearDown() override { store->managedObjectContext()->rollback(); }
    std::shared_ptr<KRCalTask> task() { return store->insertNewObjectOfType<KRCalTask>(); }

    KRModelStore* store = nullptr;
};

TEST_F(GoogleTasksMetaDataTest, NotesRoundTripStartDueTimeTagsAndAlarm)
{
    auto t = task();
    t->setNotes(QStringLiteral("Buy milk"));
    t->setStartDateIncludesTime(false);
    t->setStartTime(platform::fromQDateTime(QDateTime(QDate(2026, 12, 20), QTime(0, 0), Qt::LocalTime)));
    t->setDueDateIncludesTime(true);
    const double due = platform::fromQDateTime(QDateTime(QDate(2026, 12, 21), QTime(14, 30), Qt::UTC));
    t->setDueTime(due);
    const auto tags = KRTag::tagsFromString(QStringLiteral("home, errands"), QStringLiteral(","), store);
    t->setObjects(objectstore::ObjectList(tags.begin(), tags.end()), QStringLiteral("tags"));
    auto alarm = store->insertNewObjectOfType<KRCalAlarm>();
    alarm->setRelativeTrigger(15 * 60);
    t->setObjects({alarm}, QStringLiteral("alarms"));
    t->setPriority(5);
    t->setIcon(QStringLiteral("\U0001F95B"));

    const QString notes = notesWithMetaData(t->notes(), noteMetaDataFromTask(*t));
    ASSERT_TRUE(notes.startsWith(QStringLiteral("Buy milk\n") + GoogleMetaData::kMarker));
    EXPECT_EQ(GoogleMetaData::noteFromNoteString(notes), QStringLiteral("Buy milk\n"));

    auto back = task();
    // The second task starts with only the due day, at local midnight. populateTask has to put
    // 14:30 UTC back from the block, or the comparison with due below fails.
    back->setDueTime(platform::fromQDateTime(QDateTime(QDate(2026, 12, 21), QTime(0, 0), Qt::LocalTime)));
    populateTask(*back, GoogleMetaData::metaDataFromNoteString(notes), store);
    EXPECT_FALSE(back->startDateIncludesTime());
    EXPECT_EQ(back->startTime(), t->startTime());
    EXPECT_TRUE(back->dueDateIncludesTime());
    EXPECT_EQ(back->dueTime(), due);
    // The tags were given as "home, errands" but come back joined without the space, so the
    // expected text differs from the input.
    EXPECT_EQ(KRTag::tagsAsString(back->tags()), QStringLiteral("home,errands"));
    ASSERT_EQ(back->alarms().size(), 1u);
    EXPECT_EQ(back->alarms()[0]->relativeTrigger(), 15 * 60);
    EXPECT_EQ(back->priority(), 5);
    EXPECT_EQ(back->icon(), QStringLiteral("\U0001F95B"));
}

TEST_F(GoogleTasksMetaDataTest, BrokenOrHostileBlocksChangeNothingButThePriority)
{
    struct Case {
        const char* name;
        QString block;
    };
    // The last block is valid JSON with a usable key. Its value alone fills kMaxBlockLength, so
    // the quotes, braces and key push it over, and only the length can be the reason for refusing
    // it.
    const Case cases[] = {
        {"not JSON", QStringLiteral("{\"P\": \"5\", \"U\": ")},
        {"an array", QStringLiteral("[1, 2]")},
        {"too long", QStringLiteral("{\"U\":\"") + QString(kMaxBlockLength, QLatin1Char('x')) + QStringLiteral("\"}")},
    };
    for (const Case& c : cases) {
        auto t = task();
        t->setPriority(5);
        t->setValue(QStringLiteral("https://example.org"), QStringLiteral("url"));
        populateTask(*t, c.block, store);
        // The priority falls from 5 to 0 even though the first block names "P", because nothing is
        // taken from a block that can't be parsed whole.
        EXPECT_EQ(t->priority(), 0) << c.name;
        EXPECT_EQ(t->url(), QStringLiteral("https://example.org")) << c.name;
    }
}

TEST_F(GoogleTasksMetaDataTest, IconEscapes)
{
    struct Case {
        QString text;
        std::optional<QString> icon;
    };
    const Case cases[] = {
        {QStringLiteral("\\ud83e\\udd5b"), QStringLiteral("\U0001F95B")},
        {QStringLiteral("a\\\\b"), QStringLiteral("a\\b")},
        {QStringLiteral("\\u12"), std::nullopt},          // cut short
        {QStringLiteral("\\x0041"), std::nullopt},        // not an escape this form knows
        {QStringLiteral("\\u00zz"), std::nullopt},        // not hexadecimal
        {QString(kMaxIconLength + 1, QLatin1Char('a')), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(unescapedIcon(c.text), c.icon) << c.text.toStdString();
    EXPECT_EQ(escapedIcon(QStringLiteral("\U0001F95B\\")), QStringLiteral("\\ud83e\\udd5b\\\\"));
}
