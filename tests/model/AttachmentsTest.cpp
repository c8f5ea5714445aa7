// Attachments: path forms, kinds and titles; paths that would leave the documents folder;
// files removed on deletion unless another row still uses them; copies with files of their own.
#include "ModelFixture.h"

#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalAttachmentInfo.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalNote.h"
#include "model/KRSyncAccount.h"

#include <QFile>
#include <QFileInfo>

using namespace objectstore;

namespace {
// Creates missing parent folders, so callers can name a path in a folder that isn't there yet.
// ASSERT_TRUE needs a void function and leaves only this helper, not the calling test. The file is
// closed on return, so its content is on disk before the test goes on.
void writeFile(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("data");
}
} // namespace

// Runs on strings alone, so "/docs" need not exist. The three steps build on each other: the
// stored text is resolved against the folder, the kind is read from the resolved path, and the
// title from the resolved path and the kind.
TEST(AttachmentPaths, FormsKindsAndTitles)
{
    const QString docs = QStringLiteral("/docs");
    struct Case { QString stored; QString resolved; int kind; QString title; };
    // An absolute path keeps only its last part ("/srv/http/secret.txt" gives "/docs/secret.txt"),
    // while a relative one keeps its subfolder. In "a/../../b" the first ".." cancels "a" and the
    // second climbs above the folder, so the result is empty. Cleaning the path also turns the
    // double slash of the ftp address into a single one.
    const Case cases[] = {
        {QStringLiteral("photo.png"), QStringLiteral("/docs/photo.png"), 1, QStringLiteral("photo.png")},
        {QStringLiteral("abPerson:1234"), QStringLiteral("abPerson:1234"), 0, QStringLiteral("abPerson:1234")},
        {QStringLiteral("x-coredata://S/KRCalEvent/p1"), QStringLiteral("x-coredata://S/KRCalEvent/p1"), 4, QStringLiteral("p1")},
        {QStringLiteral("http://example.com/a"), QStringLiteral("http://example.com/a"), 3, QStringLiteral("a")},
        {QStringLiteral("HTTPS://Example.com/b"), QStringLiteral("HTTPS://Example.com/b"), 3, QStringLiteral("b")},
        // A web address is an absolute http or https URL; any other text naming "http" is a file.
        {QStringLiteral("HTTPS:x"), QStringLiteral("/docs/HTTPS:x"), 1, QStringLiteral("HTTPS:x")},
        {QStringLiteral("/srv/http/secret.txt"), QStringLiteral("/docs/secret.txt"), 1, QStringLiteral("secret.txt")},
        {QStringLiteral("http-notes.txt"), QStringLiteral("/docs/http-notes.txt"), 1, QStringLiteral("http-notes.txt")},
        {QStringLiteral("ftp://example.com/c"), QStringLiteral("/docs/ftp:/example.com/c"), 1, QStringLiteral("c")},
        {QStringLiteral("memo.M4A"), QStringLiteral("/docs/memo.M4A"), 2, QStringLiteral("memo.M4A")},
        {QStringLiteral("song.mp3.txt"), QStringLiteral("/docs/song.mp3.txt"), 2, QStringLiteral("song.mp3.txt")},
        {QStringLiteral(":document"), QStringLiteral(":document"), 5, QStringLiteral(":document")},
        {QStringLiteral(":documentURL"), QStringLiteral(":documentURL"), 6, QStringLiteral(":documentURL")},
        {QStringLiteral(":contact"), QStringLiteral(":contact"), 0, QStringLiteral(":contact")},
        {QStringLiteral(":whatever"), QStringLiteral(":whatever"), 1, QStringLiteral(":whatever")},
        {QStringLiteral("IMG_asset_0123456789.jpg"), QStringLiteral("/docs/IMG_asset_0123456789.jpg"), 1, QStringLiteral("23456789.jpg")},
        {QStringLiteral("a_asset.jpg"), QStringLiteral("/docs/a_asset.jpg"), 1, QStringLiteral("a_asset.jpg")},
        {QStringLiteral("sub/inner.png"), QStringLiteral("/docs/sub/inner.png"), 1, QStringLiteral("inner.png")},
        // Names that would leave the documents folder resolve to nothing.
        {QStringLiteral("../secret.txt"), QString(), 1, QString()},
        {QStringLiteral("a/../../b"), QString(), 1, QString()},
        {QStringLiteral(".."), QString(), 1, QString()},
        {QString(), QString(), 1, QString()},
    };
    for (const Case& c : cases) {
        const QString resolved = KRCalAttachmentInfo::resolvePath(c.stored, docs);
        EXPECT_EQ(resolved, c.resolved) << c.stored.toStdString();
        // Takes the resolved path, not the stored one. A refused name therefore arrives here as an
        // empty string and still gets kind 1, so the kind alone doesn't tell that there is a
        // usable file.
        EXPECT_EQ(KRCalAttachmentInfo::attachmentTypeForPath(resolved), c.kind) << c.stored.toStdString();
        EXPECT_EQ(KRCalAttachmentInfo::titleForPath(resolved, KRCalAttachmentInfo::attachmentTypeForPath(resolved)), c.title)
            << c.stored.toStdString();
    }
    // The opposite direction: a file path shrinks to its name, while a reference such as
    // "abPerson:9" has no folder to lose and is kept whole.
    EXPECT_EQ(KRCalAttachmentInfo::storedFormOfPath(QStringLiteral("/home/me/Pictures/p.png")), QStringLiteral("p.png"));
    EXPECT_EQ(KRCalAttachmentInfo::storedFormOfPath(QStringLiteral("abPerson:9")), QStringLiteral("abPerson:9"));
}

TEST_F(ModelFixture, AbsolutePathIsStoredAsItsFileName)
{
    auto attachment = insert<KRCalAttachmentInfo>();
    // The setter drops the folder, and the getter puts the current documents folder in front
    // again. The row therefore holds no machine-specific path, and the file is looked for in the
    // documents folder, not where it was picked.
    attachment->setRelationshipPath(QStringLiteral("/tmp/elsewhere/picture.png"));
    EXPECT_EQ(attachment->storedRelationshipPath(), QStringLiteral("picture.png"));
    EXPECT_EQ(attachment->relativePath(), QStringLiteral("picture.png"));
    EXPECT_EQ(attachment->relationshipPath(), documentsPath() + QStringLiteral("/picture.png"));
    EXPECT_EQ(attachment->filePathURL(), QUrl::fromLocalFile(documentsPath() + QStringLiteral("/picture.png")));
    attachment->setRelationshipPath(QStringLiteral(":document"));
    // The placeholder stands for a document that isn't known yet, so no title is derived from it;
    // one set by hand is still returned.
    EXPECT_TRUE(attachment->isUnresolved());
    EXPECT_FALSE(attachment->hasTitle());
    attachment->setTitle(QStringLiteral("Plan"));
    EXPECT_EQ(attachment->title(), QStringLiteral("Plan"));
}

TEST_F(ModelFixture, AttachmentOwnerMustBeAnItem)
{
    auto note = insert<KRCalNote>();
    auto attachment = insert<KRCalAttachmentInfo>();
    attachment->setCalendarItem(note);
    EXPECT_EQ(attachment->calendarItem(), note);
    // A calendar is no calendar item, so the call is ignored without an error. The null on the
    // next line is ignored as well: this setter can't detach an attachment from its note.
    attachment->setCalendarItem(insert<KRCalCalendar>());
    attachment->setCalendarItem(nullptr);
    EXPECT_EQ(attachment->calendarItem(), note);
}

TEST_F(ModelFixture, DeletingAnAttachmentRemovesItsFileAndWritesTombstonesExceptForTheSyncingAccount)
{
    auto cloud = insert<KRSyncAccountCloud>();
    auto calendar = insert<KRCalCalendar>();
    // The attachment reaches the account indirectly, through its note and the note's calendar. The
    // single sync row asserted after the save comes from that link; the test adds none itself.
    calendar->addObject(cloud, QStringLiteral("syncAccounts"));
    auto note = insert<KRCalNote>();
    note->setCalendar(calendar);
    auto a = insert<KRCalAttachmentInfo>();
    a->setRelationshipPath(QStringLiteral("one.png"));
    a->setCalendarItem(note);
    auto b = insert<KRCalAttachmentInfo>();
    b->setRelationshipPath(QStringLiteral("two.png"));
    b->setCalendarItem(note);
    writeFile(documentsPath() + QStringLiteral("/one.png"));
    writeFile(documentsPath() + QStringLiteral("/two.png"));
    save();
    ASSERT_EQ(krmodel::syncInfoOf(a.get()).size(), 1u);

    m_store->deleteObject(a);
    save();
    EXPECT_FALSE(QFile::exists(documentsPath() + QStringLiteral("/one.png")));
    auto written = m_store->fetchObjects<KRDeletedItem>();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written.front()->objectType(), QStringLiteral("KRCalAttachmentInfo"));
    // The blob key is written even when it was never set, so the tombstone has the same shape with
    // an empty value.
    EXPECT_EQ(written.front()->objectInfo(), QStringLiteral("{\"blobKey\":\"\"}"));

    auto syncStore = freshStore();
    // Names the account whose deletions are being applied. It already knows the row is gone, so no
    // tombstone is written for it.
    syncStore->setSyncAccountsToIgnoreObjectIds({cloud->objectID()});
    // An object belongs to the store it was fetched from, so the row has to be fetched again here
    // before this store can delete it.
    syncStore->deleteObject(refetch<KRCalAttachmentInfo>(*b, syncStore.get()));
    save(syncStore.get());
    EXPECT_FALSE(QFile::exists(documentsPath() + QStringLiteral("/two.png")));
    // Still the one tombstone from the first deletion. Ignoring the account holds back the record
    // only; the local file is removed all the same.
    EXPECT_EQ(syncStore->fetchObjects<KRDeletedItem>().size(), 1u);
}

TEST_F(ModelFixture, FileSharedByTwoRowsSurvivesTheDeletionOfOne)
{
    auto a = insert<KRCalAttachmentInfo>();
    a->setRelationshipPath(QStringLiteral("shared.pdf"));
    auto b = insert<KRCalAttachmentInfo>();
    b->setRelationshipPath(QStringLiteral("shared.pdf"));
    writeFile(documentsPath() + QStringLiteral("/shared.pdf"));
    save();
    // The other row still names shared.pdf, so the file has to stay. Only when the second row goes
    // is there no user left and the file is removed.
    m_store->deleteObject(a);
    save();
    EXPECT_TRUE(QFile::exists(documentsPath() + QStringLiteral("/shared.pdf")));
    m_store->deleteObject(b);
    save();
    EXPECT_FALSE(QFile::exists(documentsPath() + QStringLiteral("/shared.pdf")));
}

TEST_F(ModelFixture, StoredPathThatClimbsOutIsNeverDeleted)
{
    const QString outside = m_dir.filePath(QStringLiteral("outside.txt"));
    writeFile(outside);
    auto a = insert<KRCalAttachmentInfo>();
    // Written straight to the field, because setRelationshipPath would cut the text down to
    // "outside.txt" and the climbing path would never be tested.
    a->setValue(QStringLiteral("../outside.txt"), QStringLiteral("relationshipPath")); // as synced text could carry it
    // An empty path leaves the deletion below with no file to remove.
    EXPECT_TRUE(a->relationshipPath().isEmpty());
    save();
    m_store->deleteObject(a);
    save();
    EXPECT_TRUE(QFile::exists(outside));
}

// Fault mended: any text containing "http" counted as a web address, so a synced absolute path
// gave a file URL outside the documents folder.
TEST_F(ModelFixture, PathNamingHttpStaysInsideTheDocumentsFolder)
{
    // "http" is an ordinary folder name in this path, not the start of an address.
    const QString outside = m_dir.filePath(QStringLiteral("srv/http/secret.txt"));
    writeFile(outside);
    auto a = insert<KRCalAttachmentInfo>();
    a->setValue(outside, QStringLiteral("relationshipPath")); // as synced text could carry it
    save();
    // A second store reads the saved row afresh, so the checks don't rest on anything the first
    // object holds in memory.
    auto reader = freshStore();
    auto back = refetch<KRCalAttachmentInfo>(*a, reader.get());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->relationshipPath(), documentsPath() + QStringLiteral("/secret.txt"));
    EXPECT_EQ(back->filePathURL(), QUrl::fromLocalFile(documentsPath() + QStringLiteral("/secret.txt")));
    EXPECT_NE(back->attachmentType(), KRCalAttachmentInfo::WebAddress);
    m_store->deleteObject(a);
    save();
    // The deletion works on the resolved path inside the documents folder, where no secret.txt was
    // written, and the real file elsewhere is left alone.
    EXPECT_TRUE(QFile::exists(outside));
}

TEST_F(ModelFixture, CopiedNoteAttachmentGetsItsOwnFile)
{
    auto calendar = insert<KRCalCalendar>();
    auto original = insert<KRCalNote>();
    original->setCalendar(calendar);
    original->setTitle(QStringLiteral("Original"));
    auto attachment = insert<KRCalAttachmentInfo>();
    attachment->setRelationshipPath(QStringLiteral("scan.pdf"));
    attachment->setCalendarItem(original);
    writeFile(documentsPath() + QStringLiteral("/scan.pdf"));
    save();

    auto copy = insert<KRCalNote>();
    copy->copyNoteDataFromNote(*original);
    save();
    // Has to stop the test on failure, because front() on an empty list is undefined.
    ASSERT_EQ(copy->attachments().size(), 1u);
    auto copied = copy->attachments().front();
    // Each copy needs a stored name of its own. With a shared name, both rows would lean on a
    // single file, and a change to it would show in both notes.
    EXPECT_NE(copied->storedRelationshipPath(), attachment->storedRelationshipPath());
    // The new name stays out of sight: the copy carries the original's title along.
    EXPECT_EQ(copied->title(), QStringLiteral("scan.pdf"));
    EXPECT_TRUE(QFile::exists(copied->relationshipPath()));

    // Deleting the note takes its attachment and scan.pdf with it, and the copied file must not go
    // too.
    m_store->deleteObject(original);
    save();
    EXPECT_FALSE(QFile::exists(documentsPath() + QStringLiteral("/scan.pdf")));
    EXPECT_TRUE(QFile::exists(copied->relationshipPath()));
}
