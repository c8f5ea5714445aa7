// Contexts and tags: look-ups by exact title, location-alarm switching, sync flags, tombstones,
// tag titles and tag texts, the built-in "No Tag".
#include "ModelFixture.h"

#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalEvent.h"
#include "model/KRCalNote.h"
#include "model/KRCalTask.h"
#include "model/KRContext.h"
#include "model/KRLocation.h"
#include "model/KRSyncAccount.h"
#include "model/KRTag.h"

using namespace objectstore;

// Checks contexts and tags against the fixture's store, by changing objects and reading back what
// the model derives from them. The save() calls are part of what is tested: sync marks and
// tombstones are read after a save, so each change is saved before its effect is checked. Sync
// records tie a context or tag to an account and carry the needsSync flag. The last test also
// closes and reopens the store, to follow a tag that is cached outside it.
TEST_F(ModelFixture, ContextLookUpIsExactAndCreatesOnlyWhenAsked)
{
    EXPECT_FALSE(KRContext::contextWithTitle(QStringLiteral("Home"), m_store.get()));
    auto home = KRContext::contextWithTitle(QStringLiteral("Home"), true, m_store.get());
    ASSERT_TRUE(home);
    save();
    EXPECT_EQ(KRContext::contextWithTitle(QStringLiteral("Home"), m_store.get()), home);
    // Titles are compared by case, so "home" does not find the saved "Home".
    EXPECT_FALSE(KRContext::contextWithTitle(QStringLiteral("home"), m_store.get()));
}

// The switch is kept in the places' radii, with -1 standing for off. Switching on leaves a usable
// radius alone (500 stays 500) and replaces -1 with 1600, so turning the alarm off and on again
// loses the earlier 500.
TEST_F(ModelFixture, ContextSwitchesItsPlacesAlarms)
{
    auto context = insert<KRContext>();
    std::vector<std::shared_ptr<KRLocation>> places;
    for (int i = 0; i < 2; ++i) {
        auto p = insert<KRLocation>();
        p->setObject(context, QStringLiteral("context"));
        p->setLocationNotificationRadius(500);
        places.push_back(p);
    }
    context->setLocationAlarmIsActive(true);
    for (auto& p : places)
        EXPECT_EQ(p->locationNotificationRadius(), 500);
    context->setLocationAlarmIsActive(false);
    for (auto& p : places)
        EXPECT_EQ(p->locationNotificationRadius(), -1.0);
    EXPECT_FALSE(context->locationAlarmIsActive());
    context->setLocationAlarmIsActive(true);
    for (auto& p : places)
        EXPECT_EQ(p->locationNotificationRadius(), 1600.0);
    // The context is expected to read as active once its places have coordinates and a proximity
    // as well as a radius.
    places.front()->setLocationCoordinates({1, 1});
    places.front()->setProximity(1);
    places.back()->setLocationCoordinates({1, 1});
    places.back()->setProximity(1);
    EXPECT_TRUE(context->locationAlarmIsActive());
    // With no places there is nothing to alarm, so a bare context reads inactive.
    EXPECT_FALSE(insert<KRContext>()->locationAlarmIsActive());
}

TEST_F(ModelFixture, ContextSyncFlagsAndTombstones)
{
    auto cloud = insert<KRSyncAccountCloud>();
    auto google = insert<KRSyncAccountGoogleTask>();
    auto context = insert<KRContext>();
    save();
    auto uploaded = cloud->addSyncInfoForObject(context, 0);
    auto fresh = google->addSyncInfoForObject(context, 0);
    save();
    // `marks` says whether saving a change to `key` must set needsSync on the context's record.
    struct Change { const char* key; QVariant value; bool marks; };
    auto task = insert<KRCalTask>();
    save();
    const Change changes[] = {{"hidden", true, false}, {"title", QStringLiteral("Calls"), true},
                              {"icon", QStringLiteral("x"), true}, {"sequence", 4, true}};
    for (const Change& c : changes) {
        // Cleared and saved before each change, so that a mark from the previous key cannot pass
        // for one made by this key.
        uploaded->setNeedsSync(false);
        save();
        context->setValue(c.value, QString::fromLatin1(c.key));
        save();
        EXPECT_EQ(uploaded->needsSync(), c.marks) << c.key;
    }
    // Linking a task changes the context only through its list of tasks, and that must not mark
    // the context for upload.
    uploaded->setNeedsSync(false);
    save();
    task->setObject(context, QStringLiteral("context"));
    save();
    EXPECT_FALSE(uploaded->needsSync());

    auto rows = KRContext::eligibleContextsToSyncWithAccount(cloud, m_store.get());
    ASSERT_EQ(rows.size(), 1);
    EXPECT_TRUE(rows.front().value(QStringLiteral("selected")).toBool());
    EXPECT_FALSE(rows.front().value(QStringLiteral("uid")).toString().isEmpty());

    // Pins the precondition for the tombstone count: the context has two sync records, but this
    // one has no uid yet, and the deletion leaves a single KRDeletedItem.
    ASSERT_TRUE(fresh->uid().isEmpty());
    m_store->deleteObject(context);
    save();
    auto written = m_store->fetchObjects<KRDeletedItem>();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written.front()->objectType(), QStringLiteral("KRContext"));
    EXPECT_TRUE(written.front()->objectInfo().isEmpty());
    // Deleting the context clears the task's link and leaves the task itself in place.
    EXPECT_FALSE(task->context());
}

TEST_F(ModelFixture, TagTitlesNeverHoldCommas)
{
    auto tag = insert<KRTag>();
    tag->setTitle(QStringLiteral("a, b"));
    // Just the comma is replaced, by a hyphen; the space after it stays, so "a, b" becomes "a- b".
    EXPECT_EQ(tag->title(), QStringLiteral("a- b"));
    EXPECT_TRUE(tag->uid().startsWith(QStringLiteral("Mac_")));
    auto x = KRTag::tagNamed(QStringLiteral("x,y"), true, m_store.get());
    ASSERT_TRUE(x);
    EXPECT_EQ(x->title(), QStringLiteral("x-y"));
    // Compared with a tolerance because QColor keeps its components as 16-bit integers, which
    // rounds the fractions.
    EXPECT_NEAR(x->color().blueF(), KRTag::defaultColor().blueF(), 0.001);
    EXPECT_NEAR(x->color().redF(), 0.151, 0.001);
    // x is stored as "x-y", so asking again for "x,y" does not return it; line-up with the stored
    // title needs the hyphen, as the last look-up shows.
    auto again = KRTag::tagNamed(QStringLiteral("x,y"), true, m_store.get());
    EXPECT_NE(again, x);
    // Without a name or without a store nothing is made, even when creation is asked for.
    EXPECT_FALSE(KRTag::tagNamed(QString(), true, m_store.get()));
    EXPECT_FALSE(KRTag::tagNamed(QStringLiteral("t"), true, nullptr));
    EXPECT_EQ(KRTag::tagWithTitle(QStringLiteral("x-y"), m_store.get()), x);
}

TEST_F(ModelFixture, TagsFromTextFindStoredTagsFirstThenMakeNewOnes)
{
    // Pieces are trimmed and repeats dropped, keeping first positions: "alpha ", " beta", "" and
    // "alpha" give alpha, beta and one empty name.
    EXPECT_EQ(KRTag::namesFromString(QStringLiteral("alpha , beta,,alpha"), QStringLiteral(",")),
              (QStringList{QStringLiteral("alpha"), QStringLiteral("beta"), QString()}));
    auto beta = insert<KRTag>();
    beta->setTitle(QStringLiteral("beta"));
    save();
    // The three names give two tags, as the empty one makes none. The order is not that of the
    // text: the stored beta comes before the newly made alpha, which stays a pending insert until
    // a save.
    auto tags = KRTag::tagsFromString(QStringLiteral("alpha , beta,,alpha"), QStringLiteral(","), m_store.get());
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(tags[0], beta);
    EXPECT_EQ(tags[1]->title(), QStringLiteral("alpha"));
    EXPECT_TRUE(tags[1]->isInserted());
    EXPECT_TRUE(KRTag::tagsFromString(QString(), QStringLiteral(","), m_store.get()).empty());
    EXPECT_EQ(KRTag::tagsAsString(tags), QStringLiteral("beta,alpha"));
    EXPECT_EQ(KRTag::tagsAsString({}), QString());
}

TEST_F(ModelFixture, TagColoursAndItems)
{
    auto tag = insert<KRTag>();
    EXPECT_EQ(tag->color(), QColor(Qt::black));
    // The alpha is read from the stored list too, so the colour comes out fully transparent
    // instead of opaque.
    tag->setValue(QVariantList{1.0, 0.0, 0.0, 0.0}, QStringLiteral("color"));
    EXPECT_EQ(tag->color().alpha(), 0);
    EXPECT_TRUE(tag->calendarItems().empty());
    auto event = insert<KRCalEvent>();
    auto note = insert<KRCalNote>();
    event->addObject(tag, QStringLiteral("tags"));
    note->addObject(tag, QStringLiteral("tags"));
    EXPECT_EQ(tag->calendarItems().size(), 2u);
    // The event, inserted as a KRCalEvent, is counted under this class name as well.
    EXPECT_EQ(tag->itemsWithClass(QStringLiteral("KRCalEventException")).size(), 1u);
    EXPECT_EQ(tag->itemsWithClass(QStringLiteral("KRCalNote")).size(), 1u);
    EXPECT_TRUE(tag->itemsWithClass(QStringLiteral("KRContext")).empty());
    tag->setIcon(QStringLiteral("T"));
    EXPECT_EQ(tag->titleWithIcon(), QStringLiteral("T ") + tag->title());
    save();
    // The items' icon follows the tag's: after the save both read "U", though neither item was
    // touched.
    tag->setIcon(QStringLiteral("U"));
    save();
    EXPECT_EQ(event->iconString(), QStringLiteral("U"));
    EXPECT_EQ(note->iconString(), QStringLiteral("U"));
}

TEST_F(ModelFixture, TagsSyncWithEveryAccountThatSyncsTags)
{
    auto cloud = insert<KRSyncAccountCloud>();
    insert<KRSyncAccountGoogleCalendar>();
    save();
    auto tag = insert<KRTag>();
    save();
    // No record was added by hand: the tag got one by being saved, and with two accounts present
    // there is still just one.
    auto records = krmodel::syncInfoOf(tag.get());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records.front()->uid(), tag->uid());
    // Read through a second store, so the uid compared is the saved one and not the value held in
    // memory.
    auto other = freshStore();
    EXPECT_EQ(refetch<KRTag>(*tag, other.get())->uid(), tag->uid());
    records.front()->setNeedsSync(false);
    save();
    // Hiding leaves the record clear, so the mark found after the rename can come from the title
    // alone.
    tag->setValue(true, QStringLiteral("hidden"));
    save();
    EXPECT_FALSE(records.front()->needsSync());
    tag->setTitle(QStringLiteral("renamed"));
    save();
    EXPECT_TRUE(records.front()->needsSync());
    m_store->deleteObject(tag);
    save();
    EXPECT_EQ(m_store->fetchObjects<KRDeletedItem>().front()->objectType(), QStringLiteral("KRTag"));
}

TEST_F(ModelFixture, NoTagIsMadeOnceAndTheCachedOneIsDroppedOnClose)
{
    auto noTag = KRTag::NoTagUsingStore(m_store.get());
    ASSERT_TRUE(noTag);
    EXPECT_EQ(noTag->title(), QStringLiteral("No Tag"));
    EXPECT_EQ(noTag->color(), QColor(Qt::black));
    // Making the tag leaves nothing pending, so callers need no save of their own.
    EXPECT_FALSE(m_store->hasChanges());
    EXPECT_EQ(KRTag::NoTagUsingStore(m_store.get()), noTag);
    // Never found as a plain tag.
    EXPECT_FALSE(KRTag::tagWithTitle(QStringLiteral("No Tag"), m_store.get()));

    auto cached = KRTag::NoTag();
    EXPECT_EQ(cached, noTag);
    reopenStore();
    auto afterRestore = KRTag::NoTag();
    ASSERT_TRUE(afterRestore);
    // `cached` still holds the old object, so the new one cannot share its address. A different
    // pointer with an equal object ID means the same row was loaded afresh into the reopened
    // context.
    EXPECT_NE(afterRestore, cached);
    EXPECT_EQ(afterRestore->managedObjectContext(), m_context.get());
    EXPECT_TRUE(afterRestore->isObjectIDEqualTo(cached.get()));

    // A second "No Tag" (two devices made one each): the first is used.
    auto duplicate = m_store->insertNewObjectOfType<KRInternalTag>();
    // Inserted directly, since NoTagUsingStore would hand back the existing tag instead of making
    // a second.
    duplicate->setValue(QStringLiteral("No Tag"), QStringLiteral("title"));
    save();
    EXPECT_TRUE(KRTag::NoTagUsingStore(m_store.get()));
}
