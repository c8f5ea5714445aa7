// The model as a whole: every entity with its super-entity, inverses and delete rules; every
// entity inserted, saved, fetched back and deleted on a real file.
#include "ModelFixture.h"

#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRSyncAccount.h"

using namespace objectstore;

// Checks the built model against hand-written tables and then tries it out on a file. The first
// test looks up super-entities, inverses and delete rules by name; the second takes one object of
// every concrete entity through insert, save, reopen, fetch and delete; the last checks that sync
// records find their own object. The inverse loop and the round trip walk entities(), so a new
// entity is covered without further work, whereas the two tables need a new row by hand.
TEST_F(ModelFixture, ModelHoldsTogetherWithInversesAndExpectedHierarchy)
{
    Error error;
    auto model = KRModel::buildModel(&error);
    ASSERT_TRUE(model) << error.description().toStdString();
    EXPECT_EQ(model->versionNumber(), KRModel::kModelVersion);

    // Pairs of entity and direct super-entity. KRInternalProject is listed under KRProject, not
    // under KRCalTask further up, because only the immediate parent is compared.
    const std::pair<const char*, const char*> hierarchy[] = {
        {"KRInternalCalendar", "KRCalCalendar"},       {"KRCalCalendarEK", "KRCalCalendar"},
        {"KRCalEventOccurrence", "KRCalEvent"},        {"KRCalEventException", "KRCalEvent"},
        {"KRCalEventTemplate", "KRCalEvent"},          {"KRCalEventEK", "KRCalEvent"},
        {"KRCalTaskTemplate", "KRCalTask"},            {"KRProject", "KRCalTask"},
        {"KRInternalProject", "KRProject"},            {"KRProjectEK", "KRProject"},
        {"KRInternalTag", "KRTag"},                    {"KRLocationBookmark", "KRLocation"},
        {"KRLocationRecent", "KRLocation"},            {"KRCalOrganizer", "KRCalAttendee"},
        {"KRCalDelegatedPerson", "KRCalAttendee"},     {"KRSyncAccountCloud", "KRSyncAccount"},
        {"KRSyncAccountGoogleCalendar", "KRSyncAccount"}, {"KRSyncAccountGoogleTask", "KRSyncAccount"},
        {"KRSyncAccountToodledo", "KRSyncAccount"},    {"KRSyncAccountEvernote", "KRSyncAccount"},
        {"KRCalEventSyncInfo", "KRAbstractSyncInfo"},  {"KRCalAttachmentSyncInfo", "KRAbstractSyncInfo"},
    };
    for (const auto& [sub, super] : hierarchy) {
        const EntityDescription* e = model->entity(QString::fromLatin1(sub));
        // ASSERT, because the pointer is used on the next lines; a wrong parent name is only an
        // EXPECT, so one run reports all the mismatches.
        ASSERT_TRUE(e) << sub;
        ASSERT_TRUE(e->superentity()) << sub;
        EXPECT_EQ(e->superentity()->name(), QString::fromLatin1(super)) << sub;
    }
    // Being abstract, this entity is left out by the round-trip test below, which reaches it only
    // through its sub-entities.
    EXPECT_TRUE(model->entity(QStringLiteral("KRAbstractSyncInfo"))->isAbstract());

    // Every relationship but the polymorphic ones has an inverse pointing back.
    for (const EntityDescription* e : model->entities())
        for (const RelationshipDescription* r : e->relationships()) {
            // The loop skips nothing: a single relationship without an inverse ends the test.
            ASSERT_TRUE(r->inverseRelationship()) << e->name().toStdString() << "." << r->name().toStdString();
            // Goes there and back: the inverse must name this relationship as its own inverse. Two
            // relationships that point at a third would pass the null check above but fail here
            // for one of them.
            EXPECT_EQ(r->inverseRelationship()->inverseName(), r->name()) << e->name().toStdString() << "." << r->name().toStdString();
        }

    // Owned parts cascade; shared ones only nullify.
    struct Rule { const char* entity; const char* rel; DeleteRule rule; };
    // A rule cannot be told from the relationship's name: "alarms" is Nullify on KRCalEvent but
    // Cascade on KRCalTask, so the table lists the entity with each rule.
    const Rule rules[] = {
        {"KRCalCalendar", "events", DeleteRule::Cascade},   {"KRCalCalendar", "syncAccounts", DeleteRule::Nullify},
        {"KRCalNote", "notesInfo", DeleteRule::Cascade},    {"KRCalNote", "attachments", DeleteRule::Cascade},
        {"KRCalNote", "tags", DeleteRule::Nullify},         {"KRCalEvent", "alarms", DeleteRule::Nullify},
        {"KRCalEvent", "recurrenceRule", DeleteRule::Nullify}, {"KRCalTask", "alarms", DeleteRule::Cascade},
        {"KRTag", "syncInfo", DeleteRule::Cascade},         {"KRSyncAccount", "deletedItems", DeleteRule::Cascade},
        {"KRAbstractSyncInfo", "account", DeleteRule::Nullify}, {"KRContext", "tasks", DeleteRule::Nullify},
        {"KRLocation", "beacon", DeleteRule::Nullify},
    };
    for (const Rule& r : rules)
        EXPECT_EQ(model->entity(QString::fromLatin1(r.entity))->relationship(QString::fromLatin1(r.rel))->deleteRule(), r.rule)
            << r.entity << "." << r.rel;
}

TEST_F(ModelFixture, EveryConcreteEntityRoundTripsThroughTheFile)
{
    QStringList names;
    for (const EntityDescription* e : KRModel::model()->entities()) {
        if (e->isAbstract())
            continue;
        ASSERT_TRUE(m_store->insertNewObjectOfType(e->name())) << e->name().toStdString();
        // Names are kept instead of objects, because the reopen below discards the store and
        // context the objects belong to.
        names << e->name();
    }
    save();
    // Builds a new coordinator, context and store, so the fetches below have to read the file and
    // cannot be answered from memory.
    reopenStore();
    for (const QString& name : names) {
        FetchRequest request = m_store->fetchRequestForAllObjectsOfType(name, false);
        auto found = m_store->objectsForFetchRequest(request);
        // Hooks may add rows of some kinds (alarm rows, built-in objects); never fewer than one.
        ASSERT_GE(found.size(), 1u) << name.toStdString();
        // The fetch must return rows of exactly this entity: a KRCalEventEK row turning up for
        // KRCalEvent would fail here.
        EXPECT_EQ(found.front()->entityName(), name);
        // Deletes everything found, including rows that hooks added, as otherwise the final counts
        // could not reach 0.
        m_store->deleteObjects(found);
    }
    save();
    // Counted in a second pass, after the save, so rows that hooks might add while deleting would
    // show up too.
    for (const QString& name : names)
        EXPECT_EQ(m_store->countOfObjectsForFetchRequest(m_store->fetchRequestForAllObjectsOfType(name, false)), 0) << name.toStdString();
}

TEST_F(ModelFixture, RecordsOfDifferentKindsWithEqualKeysStayWithTheirOwnObject)
{
    // One calendar and one event in a new file, so their rows can have equal keys; the object type
    // must then keep their records apart.
    auto account = insert<KRSyncAccountCloud>();
    auto calendar = insert<KRCalCalendar>();
    auto event = insert<KRCalEvent>();
    save();
    auto calendarRecord = account->addSyncInfoForObject(calendar, 0);
    auto eventRecord = account->addSyncInfoForObject(event, 0);
    ASSERT_TRUE(calendarRecord && eventRecord);
    save();
    // A separate store has to work out the links from the file, without help from the pointers
    // held in memory.
    auto other = freshStore();
    auto c = refetch<KRCalCalendar>(*calendar, other.get());
    auto e = refetch<KRCalEvent>(*event, other.get());
    ASSERT_TRUE(c && e);
    // With equal keys, a lookup by key alone would find two records for each object; exactly one
    // is right.
    ASSERT_EQ(krmodel::syncInfoOf(c.get()).size(), 1u);
    ASSERT_EQ(krmodel::syncInfoOf(e.get()).size(), 1u);
    EXPECT_EQ(krmodel::syncInfoOf(c.get()).front()->objectType(), QStringLiteral("KRCalCalendar"));
    EXPECT_EQ(krmodel::syncInfoOf(e.get()).front()->objectType(), QStringLiteral("KRCalEvent"));
}
