// A chunk's plain new and changed notes are written as rows without objects: the same chunks
// applied through objects only and through the row path into two copies of one store leave every
// table of the two files the same, row for row.
#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalNote.h"
#include "model/KRModel.h"
#include "model/KRProject.h"
#include "model/KRSyncAccount.h"
#include "model/KRTag.h"
#include "objectstore/ManagedObjectContext.h"
#include "objectstore/PersistentStoreCoordinator.h"
#include "objectstore/Sqlite.h"
#include "platform/time/Clock.h"
#include "store/KRCalCalendarStoreImpl.h"
#include "support/StoreFileRows.h"
#include "support/TestClock.h"
#include "sync/notes/ENMLHandler.h"
#include "sync/notes/EvernoteObjectTransformer.h"
#include "sync/notes/SyncOperationEvernote.h"
#include "sync/scheduler/KRSyncAccountSetup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <tuple>

#include <gtest/gtest.h>

namespace {

constexpr qint64 kBaseMs = 1767268800000LL; // 2026-01-01 12:00 GMT

edam::Note serviceNote(const QString& guid, const QString& notebook = QStringLiteral("nb"))
{
    edam::Note n;
    n.guid = guid;
    n.title = QStringLiteral("Title of ") + guid;
    n.content = ENMLHandler::enmlHeader() + QStringLiteral("<en-note><div>Body of %1</div><b>bold</b></en-note>").arg(guid);
    n.created = kBaseMs - 3'600'000;
    n.updated = kBaseMs + 60'000;
    n.active = true;
    n.notebookGuid = notebook;
    return n;
}

edam::SyncChunk chunkOf(std::vector<edam::Note> notes)
{
    edam::SyncChunk c;
    c.chunkHighUSN = 100;
    c.updateCount = 100;
    c.notes = std::move(notes);
    return c;
}


// Every table of `got` row for row as in `expected`.
void expectSameTables(const std::map<QString, QStringList>& expected, const QString& path)
{
    const auto got = testsupport::storeFileTables(path);
    const std::string name = QFileInfo(path).fileName().toStdString();
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(expected.size(), got.size()) << name;
    for (const auto& [table, rows] : expected) {
        const QStringList& gotRows = got.at(table);
        ASSERT_EQ(gotRows.size(), rows.size()) << name << " " << table.toStdString();
        for (qsizetype i = 0; i < rows.size(); ++i)
            EXPECT_EQ(gotRows[i].toStdString(), rows[i].toStdString()) << name << " " << table.toStdString() << " row " << i;
    }
}

} // namespace

class NoteRows : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        platform::Clock::set(edam::timeFromTimestamp(kBaseMs + 600'000));
        master = QDir(dir.path()).filePath(QStringLiteral("master.corvanedata"));
        auto psc = objectstore::PersistentStoreCoordinator::create(KRModel::model());
        calstore::attachStoreFile(psc, master);
        {
            KRCalCalendarStore store(std::make_shared<objectstore::ManagedObjectContext>(psc));
            auto account = store.insertNewObjectOfType<KRSyncAccountEvernote>();
            account->setUsername(QStringLiteral("rows"));
            KRSyncAccountSetup::addDefaultNotesCalendar(*account);
            account->setServerState({{EvernoteObjectTransformer::kDefaultNotebookGUIDKey, QStringLiteral("nb")}});
            auto notebook = store.insertNewObjectOfType<KRProject>();
            notebook->setTitle(QStringLiteral("Notebook"));
            notebook->setType(EvernoteObjectTransformer::kNotebookProjectType);
            account->addSyncInfoForObject(notebook, KRNeedsSyncClear)->setUid(QStringLiteral("nb"));
            auto tag = store.insertNewObjectOfType<KRTag>();
            tag->setTitle(QStringLiteral("tag"));
            account->addSyncInfoForObject(tag, KRNeedsSyncClear)->setUid(QStringLiteral("tag-1"));
            ASSERT_FALSE(store.saveChanges().isError());
            store.setSyncAccountsToIgnore({account});
            auto note = store.insertNewObjectOfType<KRCalNote>();
            note->setTitle(QStringLiteral("Stored"));
            note->setNotes(QStringLiteral("<p>stored</p>"));
            note->setCalendar(account->defaultNotesCalendar());
            note->setProject(notebook);
            auto record = account->addSyncInfoForObject(note, KRNeedsSyncClear);
            record->setUid(QStringLiteral("stored"));
            record->setLastModified(edam::timeFromTimestamp(kBaseMs));
            // A second notebook, a note with a local change waiting to be sent, and one whose
            // record is newer than the service's copy (its body stays).
            auto other = store.insertNewObjectOfType<KRProject>();
            other->setTitle(QStringLiteral("Other notebook"));
            other->setType(EvernoteObjectTransformer::kNotebookProjectType);
            account->addSyncInfoForObject(other, KRNeedsSyncClear)->setUid(QStringLiteral("nb2"));
            for (const auto& [guid, waiting, synced] : {std::tuple{QStringLiteral("edited"), true, kBaseMs},
                                                        std::tuple{QStringLiteral("fresh"), false, kBaseMs + 3'600'000}}) {
                auto n = store.insertNewObjectOfType<KRCalNote>();
                n->setTitle(QStringLiteral("Stored ") + guid);
                n->setNotes(QStringLiteral("<p>%1</p>").arg(guid));
                n->setCalendar(account->defaultNotesCalendar());
                n->setProject(notebook);
                auto r = account->addSyncInfoForObject(n, waiting ? KRNeedsSyncSet : KRNeedsSyncClear);
                r->setUid(guid);
                r->setLastModified(edam::timeFromTimestamp(synced));
            }
            ASSERT_FALSE(store.saveChanges().isError());
        }
        psc->removePersistentStore();
    }

    // The chunks applied to a fresh copy of the master, new notes as rows or through objects (with
    // `failRowCommit`, the first chunk's row batch fails at its commit); the number of notes
    // written as rows, per chunk.
    std::vector<size_t> apply(const QString& name, bool rows, const std::vector<edam::SyncChunk>& chunks, bool failRowCommit = false)
    {
        const QString path = QDir(dir.path()).filePath(name);
        EXPECT_TRUE(QFile::copy(master, path));
        auto psc = objectstore::PersistentStoreCoordinator::create(KRModel::model());
        calstore::attachStoreFile(psc, path);
        std::vector<size_t> asRows;
        {
            KRCalCalendarStore store(std::make_shared<objectstore::ManagedObjectContext>(psc));
            auto accounts = store.fetchObjects<KRSyncAccountEvernote>();
            EXPECT_EQ(accounts.size(), 1u);
            if (accounts.empty())
                return asRows;
            auto op = SyncOperationEvernote::make(accounts.front(), kSyncTypeFullTwoWay);
            op->setWritesNotesAsRows(rows);
            op->initializeStoreForSync(&store);
            for (const auto& chunk : chunks) {
                objectstore::sql::failure::TEST_failNextCommit(failRowCommit && asRows.empty());
                op->applyNotesChunk(chunk, &store);
                objectstore::sql::failure::TEST_clear();
                asRows.push_back(op->notesWrittenAsRows());
            }
            EXPECT_FALSE(store.managedObjectContext()->hasChanges());
        }
        psc->removePersistentStore();
        return asRows;
    }

    kr::test::ClockRestorer clock;
    QTemporaryDir dir;
    QString master;
};

TEST_F(NoteRows, NotesAsRowsStoreWhatObjectsStore)
{
    // The notes written as rows come first: keys are then taken in the same order both ways.
    std::vector<edam::Note> first;
    first.push_back(serviceNote(QStringLiteral("plain")));
    {
        edam::Note n = serviceNote(QStringLiteral("default-notebook"), QStringLiteral("nb-unknown"));
        n.created.reset();
        n.attributes = edam::NoteAttributes();
        first.push_back(n);
    }
    first.push_back(serviceNote(QStringLiteral("plain-2")));
    // A stored note taking the service's title and body: a new notes container replaces its own.
    first.push_back(serviceNote(QStringLiteral("stored")));
    // Through objects both ways: tags, a reminder, a read-only class, no title, no body, a GUID
    // named twice, and a note in the trash.
    {
        edam::Note n = serviceNote(QStringLiteral("tagged"));
        n.tagGuids = QStringList{QStringLiteral("tag-1")};
        first.push_back(n);
    }
    {
        edam::Note n = serviceNote(QStringLiteral("reminder"));
        n.attributes = edam::NoteAttributes();
        n.attributes->reminderTime = kBaseMs + 86'400'000;
        first.push_back(n);
    }
    {
        edam::Note n = serviceNote(QStringLiteral("read-only"));
        n.attributes = edam::NoteAttributes();
        n.attributes->contentClass = QStringLiteral("some.app");
        first.push_back(n);
    }
    {
        edam::Note n = serviceNote(QStringLiteral("untitled"));
        n.title.reset();
        first.push_back(n);
    }
    {
        edam::Note n = serviceNote(QStringLiteral("no-body"));
        n.content.reset();
        first.push_back(n);
    }
    first.push_back(serviceNote(QStringLiteral("twice")));
    first.push_back(serviceNote(QStringLiteral("twice")));
    {
        edam::Note n = serviceNote(QStringLiteral("trashed"));
        n.active = false;
        first.push_back(n);
    }
    // Then the notes written as rows change, as stored notes: renamed (the same body keeps its
    // container).
    std::vector<edam::Note> second;
    for (const QString guid : {QStringLiteral("plain"), QStringLiteral("default-notebook")}) {
        edam::Note n = serviceNote(guid);
        n.title = QStringLiteral("Renamed ") + guid;
        n.updated = kBaseMs + 1'200'000;
        second.push_back(n);
    }
    // A new body; a rename whose record is newer than the service's copy (the body stays); a
    // note the service sends unchanged; then through objects: a move to another notebook and a
    // note with a local change waiting to be sent.
    std::vector<edam::Note> third;
    {
        edam::Note n = serviceNote(QStringLiteral("plain"));
        n.title = QStringLiteral("Renamed plain");
        n.content = ENMLHandler::enmlHeader() + QStringLiteral("<en-note><div>Rewritten</div></en-note>");
        n.updated = kBaseMs + 1'800'000;
        third.push_back(n);
    }
    {
        edam::Note n = serviceNote(QStringLiteral("fresh"));
        n.title = QStringLiteral("Renamed fresh");
        third.push_back(n);
    }
    third.push_back(second[1]);
    third.push_back(serviceNote(QStringLiteral("plain-2"), QStringLiteral("nb2")));
    {
        edam::Note n = serviceNote(QStringLiteral("edited"));
        n.title = QStringLiteral("Renamed edited");
        third.push_back(n);
    }
    const std::vector<edam::SyncChunk> chunks{chunkOf(first), chunkOf(second), chunkOf(third)};

    EXPECT_EQ(apply(QStringLiteral("objects.corvanedata"), false, chunks), (std::vector<size_t>{0, 0, 0}));
    EXPECT_EQ(apply(QStringLiteral("rows.corvanedata"), true, chunks), (std::vector<size_t>{4, 2, 3}));
    // A row batch that fails leaves nothing behind: its notes go through objects.
    EXPECT_EQ(apply(QStringLiteral("failed.corvanedata"), true, chunks, true), (std::vector<size_t>{0, 2, 3}));

    const auto objects = testsupport::storeFileTables(QDir(dir.path()).filePath(QStringLiteral("objects.corvanedata")));
    for (const QString name : {QStringLiteral("rows.corvanedata"), QStringLiteral("failed.corvanedata")})
        expectSameTables(objects, QDir(dir.path()).filePath(name));
}

TEST_F(NoteRows, AnotherAccountsRecordKeepsChangedNotesOnObjects)
{
    // The stored note also carries a record of an account the sync store does not ignore: the
    // save processing marks it, so the note's change goes through objects both ways.
    {
        auto psc = objectstore::PersistentStoreCoordinator::create(KRModel::model());
        calstore::attachStoreFile(psc, master);
        {
            KRCalCalendarStore store(std::make_shared<objectstore::ManagedObjectContext>(psc));
            auto notes = store.fetchObjects<KRCalNote>();
            auto stored = std::find_if(notes.begin(), notes.end(), [](const auto& n) { return n->title() == QStringLiteral("Stored"); });
            ASSERT_NE(stored, notes.end());
            auto other = store.insertNewObjectOfType<KRSyncAccountToodledo>();
            other->addSyncInfoForObject(*stored, KRNeedsSyncClear)->setUid(QStringLiteral("elsewhere"));
            ASSERT_FALSE(store.saveChanges().isError());
        }
        psc->removePersistentStore();
    }
    edam::Note renamed = serviceNote(QStringLiteral("stored"));
    renamed.title = QStringLiteral("Renamed stored");
    const std::vector<edam::SyncChunk> chunks{chunkOf({serviceNote(QStringLiteral("new")), renamed})};

    EXPECT_EQ(apply(QStringLiteral("objects.corvanedata"), false, chunks), (std::vector<size_t>{0}));
    EXPECT_EQ(apply(QStringLiteral("rows.corvanedata"), true, chunks), (std::vector<size_t>{1}));
    const auto objects = testsupport::storeFileTables(QDir(dir.path()).filePath(QStringLiteral("objects.corvanedata")));
    expectSameTables(objects, QDir(dir.path()).filePath(QStringLiteral("rows.corvanedata")));
    // The other account's record was marked for sending.
    bool marked = false;
    for (const auto& [table, tableRows] : objects)
        for (const QString& r : tableRows)
            marked = marked || (r.contains(QStringLiteral("ZUID=elsewhere")) && r.contains(QStringLiteral("ZNEEDSSYNC=1")));
    EXPECT_TRUE(marked);
}
