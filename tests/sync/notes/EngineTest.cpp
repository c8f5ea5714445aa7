// The note service's engine against the fake note store: the fetch decision, chunks, notebooks to
// sync, trash and expunged notes, resources, error codes, the send passes and a reset on the
// service.
#include "NotesEngineFixture.h"
#include "objectstore/ManagedObjectContext.h"
#include "store/KRCalCalendarStoreImpl.h"
#include "support/InsertRefusal.h"

using kr::test::FakeNoteStore;
using Failure = kr::test::FakeNoteStore::Failure;

// These tests run the sync engine against a fake note service and compare three things afterwards:
// the local store, the position saved in the account's server state, and the calls the service
// received. The usual order is to fill the fake, run once to store a position, change one side or
// both, clear the call list and run again. A run fetches notebooks first and notes second, then
// sends local changes. Clearing the calls just before the run under test matters, since the counts
// would otherwise include the earlier runs.
class EngineTest : public NotesEngineFixture {};

// The two notebooks and the tag are added first, so the notebook pass's chunk ends at 3. The note
// lies above that, hence one more ask from 3, and then the notes pass starts again from 0. The run
// is followed from the chunks to the local projects, the note, its resource file and the saved
// position.
TEST_F(EngineTest, FirstRunFetchesEverythingAndStoresThePosition)
{
    const QString work = fake.addNotebook(QStringLiteral("Work"), true);
    const QString locked = fake.addNotebook(QStringLiteral("Shared"), false, edam::NotebookRestrictions{true, std::nullopt, std::nullopt});
    const QString urgent = fake.addTag(QStringLiteral("urgent"));
    // The length is given because the array is built from raw bytes, without the closing zero. The
    // hash is taken over exactly these 21 bytes, and it links the note's en-media tag, the
    // resource and the local file name.
    const QByteArray png("\x89PNG fake image bytes", 21);
    const QString hash = QString::fromLatin1(QCryptographicHash::hash(png, QCryptographicHash::Md5).toHex());
    const QString first = fake.addNote(QStringLiteral("Plan"), work,
                                       QStringLiteral("<en-note><p>See</p><en-media hash=\"%1\" type=\"image/png\"/></en-note>").arg(hash), {{png, "image/png"}});
    fake.updateNote(first, [&](edam::Note& n) {
        n.tagGuids = QStringList{urgent};
        n.attributes = edam::NoteAttributes{std::nullopt, 1'700'000'000'000LL, std::nullopt};
    });
    fake.setFullSyncBefore(5000);

    run();
    ASSERT_FALSE(error()) << error()->message().toStdString();
    EXPECT_TRUE(op->performingFullSync());
    // A full sync asks for no expunged lists, from 0 in both passes.
    for (const auto& c : fake.calls())
        if (c.name == QLatin1String("getFilteredSyncChunk"))
            EXPECT_FALSE(edam::boolField(*edam::structField(c.arguments, 4), 9).value_or(true));
    // The notebook pass asks once more after its chunk, which ends below the service's count.
    EXPECT_EQ(chunkAfters(), (QStringList{"0", "3", "0"}));

    auto project = localProject(work);
    ASSERT_TRUE(project);
    EXPECT_EQ(project->title(), QStringLiteral("Work"));
    // Projects made from notebooks carry type 100. Tests that create a notebook locally set the
    // same type, so that it goes to the service as one.
    EXPECT_EQ(project->type(), 100);
    EXPECT_FALSE(project->readOnly());
    ASSERT_TRUE(localProject(locked));
    EXPECT_TRUE(localProject(locked)->readOnly());

    auto note = localNote(first);
    ASSERT_TRUE(note);
    EXPECT_EQ(note->title(), QStringLiteral("Plan"));
    EXPECT_EQ(note->project(), project);
    EXPECT_EQ(note->calendar(), account->defaultNotesCalendar());
    ASSERT_EQ(note->tags().size(), 1u);
    EXPECT_EQ(note->tags().front()->title(), QStringLiteral("urgent"));
    EXPECT_TRUE(note->isDateToPinForTask());
    EXPECT_DOUBLE_EQ(note->dateToPinOnCalendar(), edam::timeFromTimestamp(1'700'000'000'000LL));
    // The body is rewritten on the way in: en-note becomes body, and en-media becomes an img whose
    // source is the hash plus the extension for its type. That name must match the file in the
    // resources folder, which is checked next.
    EXPECT_EQ(note->notes(), QStringLiteral("<body><p>See</p><img src=\"%1.png\" /></body>").arg(hash));
    EXPECT_TRUE(note->hasHTMLNotes());

    // The resource file, named by its hash, written once.
    const QString file = QDir(account->resourcesDirectory()).filePath(hash + QStringLiteral(".png"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << file.toStdString();
    EXPECT_EQ(f.readAll(), png);
    EXPECT_EQ(fake.callCount(QStringLiteral("getResourceData")), 1);

    const QVariantMap state = serverState();
    EXPECT_EQ(state.value(kEvernoteServerFullSyncKey).toLongLong(), 5000);
    EXPECT_EQ(state.value(kEvernoteUpdateCountUSNKey).toInt(), fake.updateCount());
    EXPECT_EQ(state.value(EvernoteObjectTransformer::kDefaultNotebookGUIDKey).toString(), work);
    EXPECT_EQ(state.value(kEvernoteStacksAreSyncedKey).toBool(), true);

    // The same note again with a file already there downloads nothing.
    fake.clearCalls();
    fake.updateNote(first, [](edam::Note& n) { n.title = QStringLiteral("Plan B"); });
    run();
    EXPECT_EQ(localNote(first)->title(), QStringLiteral("Plan B"));
    EXPECT_EQ(fake.callCount(QStringLiteral("getResourceData")), 0);
}

TEST_F(EngineTest, FetchDecision)
{
    const QString nb = fake.addNotebook(QStringLiteral("Work"), true);
    fake.addNote(QStringLiteral("a"), nb);
    fake.setFullSyncBefore(100);
    run();
    ASSERT_FALSE(error());
    const qint32 count = fake.updateCount();

    struct Case {
        const char* name;
        qint64 serviceFullSyncBefore;
        bool addChange;
        bool full;
        bool fetch;
    };
    // The cases run in order on one account, each starting from the state the one before saved.
    // The stored full-sync time is 100 after the first run and stays so for two cases; the third
    // brings 200, which forces a full sync although no note changed.
    const Case cases[] = {
        {"nothing changed", 100, false, false, false},
        {"a change", 100, true, false, true},
        {"reset on the service", 200, false, true, true},
    };
    for (const Case& c : cases) {
        fake.setFullSyncBefore(c.serviceFullSyncBefore);
        if (c.addChange)
            fake.addNote(QStringLiteral("b"), nb);
        fake.clearCalls();
        run();
        EXPECT_FALSE(error()) << c.name;
        EXPECT_EQ(op->performingFullSync(), c.full) << c.name;
        EXPECT_EQ(fake.callCount(QStringLiteral("getFilteredSyncChunk")) > 0, c.fetch) << c.name;
        // Whether or not the run fetched, the saved position has to equal the service's count, or
        // the next case would start from the wrong place.
        EXPECT_EQ(serverState().value(kEvernoteUpdateCountUSNKey).toInt(), fake.updateCount()) << c.name;
        EXPECT_EQ(serverState().value(kEvernoteServerFullSyncKey).toLongLong(), c.serviceFullSyncBefore) << c.name;
    }
    (void)count;
}

// The notes pass must start from the position saved before the run, not from where the notebook
// pass ended. The late notebook sits at start + 301, so a notes pass beginning there would miss
// the notes from start + 1 to start + 300.
TEST_F(EngineTest, ThreeHundredNotesArriveInChunksAndTheNotesPassStartsAtTheRunsStart)
{
    const QString nb = fake.addNotebook(QStringLiteral("Work"), true);
    fake.setFullSyncBefore(1);
    run();
    ASSERT_FALSE(error());
    const qint32 start = fake.updateCount();
    for (int i = 0; i < 300; ++i)
        fake.addNote(QStringLiteral("n%1").arg(i), nb);
    // A notebook changed after the notes: the notebook pass ends above every note.
    fake.addNotebook(QStringLiteral("Later"));
    fake.clearCalls();
    run();
    ASSERT_FALSE(error());
    EXPECT_EQ(localNoteCount(), 300);
    // Notebook pass: one chunk; notes pass: 128, 128, 44 from the run's start onwards, then one
    // more ask because the service's count lies above the last note.
    EXPECT_EQ(chunkAfters(), (QStringList{QString::number(start), QString::number(start), QString::number(start + 128),
                                          QString::number(start + 256), QString::number(start + 300)}));
    EXPECT_EQ(fake.callCount(QStringLiteral("getNoteContent")), 300);
    EXPECT_EQ(serverState().value(kEvernoteUpdateCountUSNKey).toInt(), fake.updateCount());
}

// The file refuses a note of the first chunk: the store rolls that chunk back, so the run ends
// before a later chunk or the run's end moves the position past it, and the next run brings it.
TEST_F(EngineTest, AChunkWhoseSaveFailsEndsTheRunAndComesAgain)
{
    const QString nb = fake.addNotebook(QStringLiteral("Work"), true);
    fake.setFullSyncBefore(1);
    run();
    ASSERT_FALSE(error());
    const qint32 start = fake.updateCount();
    // With 128 notes to a chunk, 150 notes make a first chunk with n5 in it and a second one of
    // 22. The second is what an engine that carried on after the failed save would ask for.
    for (int i = 0; i < 150; ++i)
        fake.addNote(QStringLiteral("n%1").arg(i), nb);
    fake.clearCalls();
    kr::test::InsertRefusal refusal(KRCalCalendarStore::coreDataStoreURL(), QStringLiteral("ZKRCALNOTE"), QStringLiteral("ZTITLE"), QStringLiteral("n5"));
    run();
    // The refusal is lifted before the next run, which has to insert the same note n5 without
    // trouble.
    refusal.end();
    EXPECT_TRUE(error()) << "the run ends";
    // The first ask belongs to the notebook pass and the second to the notes pass. A further
    // entry, start + 128, would mean that the run went on past the refused chunk.
    EXPECT_EQ(chunkAfters(), (QStringList{QString::number(start), QString::number(start)})) << "no later chunk is asked for";
    EXPECT_EQ(localNoteCount(), 0);
    EXPECT_EQ(serverState().value(kEvernoteUpdateCountUSNKey).toInt(), start);

    run();
    ASSERT_FALSE(error());
    EXPECT_EQ(localNoteCount(), 150) << "the refused chunk comes again";
    EXPECT_EQ(serverState().value(kEvernoteUpdateCountUSNKey).toInt(), fake.updateCount());
}

TEST_F(EngineTest, NotebooksToSyncTrashAndExpunged)
{
    const QString work = fake.addNotebook(QStringLiteral("Work"), true);
    const QString home = fake.addNotebook(QStringLiteral("Home"));
    const QString kept = fake.addNote(QStringLiteral("kept"), work);
    const QString moved = fake.addNote(QStringLiteral("moved"), work);
    const QString trashed = fake.addNote(QStringLiteral("trashed"), work);
    const QString expunged = fake.addNote(QStringLiteral("expunged"), work);
    fake.addNote(QStringLiteral("home"), home);
    fake.setFullSyncBefore(1);
    account->setNotebooksToSync({work});
    ASSERT_FALSE(store->saveChanges().isError());
    run();
    ASSERT_FALSE(error());
    EXPECT_FALSE(localProject(home)) << "a notebook outside the ones to sync is not made";
    // The four notes in Work arrive; the fifth, in Home, is left out along with its notebook.
    EXPECT_EQ(localNoteCount(), 4);

    fake.updateNote(moved, [&](edam::Note& n) { n.notebookGuid = home; });
    fake.trashNote(trashed);
    fake.expungeNote(expunged);
    run();
    ASSERT_FALSE(error());
    // The run must be an incremental one. In a full sync, notes could also go because the service
    // no longer lists them, and the checks below would not show that moved, trashed and expunged
    // notes are each handled on their own.
    EXPECT_FALSE(op->performingFullSync());
    EXPECT_TRUE(localNote(kept));
    EXPECT_FALSE(localNote(moved)) << "moved out of the notebooks to sync";
    EXPECT_FALSE(localNote(trashed)) << "in the service's trash";
    EXPECT_FALSE(localNote(expunged));
    EXPECT_EQ(localNoteCount(), 1);
}

// A full sync doesn't ask for expunged lists, so b can only go because it never turned up in the
// chunks. The draft doesn't turn up there either, but it has never been sent, and the removal has
// to tell the two apart.
TEST_F(EngineTest, AResetOnTheServiceRemovesWhatItNoLongerHasAndKeepsUnsentNotes)
{
    const QString work = fake.addNotebook(QStringLiteral("Work"), true);
    const QString a = fake.addNote(QStringLiteral("a"), work);
    const QString b = fake.addNote(QStringLiteral("b"), work);
    fake.setFullSyncBefore(10);
    run();
    ASSERT_FALSE(error());
    ASSERT_TRUE(localNote(b));

    // The service was restored: b is gone without an expunged entry, a changed below the count.
    fake.expungeNote(b);
    fake.updateNote(a, [](edam::Note& n) { n.title = QStringLiteral("a2"); });
    fake.setFullSyncBefore(20);
    auto unsent = newLocalNote(QStringLiteral("draft"), QStringLiteral("<p>x</p>"), localProject(work));
    // The unsent note must survive the removal; the send pass then creates it.
    fake.clearCalls();
    run();
    ASSERT_FALSE(error());
    EXPECT_TRUE(op->performingFullSync());
    EXPECT_EQ(localNote(a)->title(), QStringLiteral("a2"));
    EXPECT_FALSE(localNote(b));
    EXPECT_FALSE(unsent->isDeleted());
    EXPECT_EQ(fake.callCount(QStringLiteral("createNote")), 1);
}

// Each case makes one named call fail once and checks whether the run ends, with which code, and
// whether the position moves. Logging a failure is not the same as getting past it: when fetching
// a chunk is refused, the run goes on without an error, but the position stays, so the next run
// asks for the same changes again.
TEST_F(EngineTest, ErrorCodes)
{
    const QString work = fake.addNotebook(QStringLiteral("Work"), true);
    fake.addNote(QStringLiteral("a"), work);
    fake.setFullSyncBefore(10);
    struct Case {
        const char* name;
        QString call;
        Failure failure;
        bool endsRun;
        qint64 code;
        bool positionStored;
    };
    const Case cases[] = {
        {"rate limit", "getFilteredSyncChunk", {Failure::Kind::System, edam::EDAMRateLimitReached, 30}, true, 19, false},
        {"permission only logged", "getFilteredSyncChunk", {Failure::Kind::User, edam::EDAMPermissionDenied}, false, 0, false},
        {"data conflict only logged", "getFilteredSyncChunk", {Failure::Kind::User, edam::EDAMDataConflict}, false, 0, false},
        {"unknown only logged", "getFilteredSyncChunk", {Failure::Kind::User, edam::EDAMUnknown}, false, 0, false},
        {"list tags never stops", "listTags", {Failure::Kind::User, edam::EDAMDataRequired}, false, 0, true},
        {"default notebook never stops", "getDefaultNotebook", {Failure::Kind::System, edam::EDAMInternalError}, false, 0, true},
        {"a reportable failure ends the run", "getSyncState", {Failure::Kind::User, edam::EDAMDataRequired}, true, 5, false},
        {"truncated reply", "getFilteredSyncChunk", {Failure::Kind::Truncated}, true, 0, false},
    };
    for (const Case& c : cases) {
        // The whole server state is replaced, which drops the position saved by the case before.
        // Each case thus fetches from the start and reaches the call that is meant to fail.
        account->setServerState({{kEvernoteRedownloadTagsKey, true}});
        ASSERT_FALSE(store->saveChanges().isError());
        fake.failNext(c.call, c.failure);
        run();
        EXPECT_EQ(error().has_value(), c.endsRun) << c.name;
        // A code of 0 in the table means that the code is not compared. The truncated reply ends
        // the run, but only the presence of an error is checked.
        if (c.endsRun && c.code) {
            EXPECT_EQ(error()->code, c.code) << c.name;
        }
        EXPECT_EQ(serverState().value(kEvernoteUpdateCountUSNKey).toInt() == fake.updateCount(), c.positionStored) << c.name;
        // Only the rate limit names a wait, and the results carry it for the scheduler.
        const QVariant notBefore = op->syncResults().value(kSyncResultRetryNotBefore);
        EXPECT_EQ(notBefore.isValid(), c.failure.code == edam::EDAMRateLimitReached) << c.name;
        if (notBefore.isValid())
            EXPECT_NEAR(notBefore.toDouble(), platform::Clock::now() + 30, 5) << c.name;
    }
}

// Here a wait named by the service is either sat out within the run or handed to the scheduler. A
// 503 asking for 0 seconds is tried again at once, making two calls and no error. A 429 asking for
// 600 seconds is not retried: the run ends with 429, and its results name a time 600 seconds
// ahead.
TEST_F(EngineTest, BusyServiceIsWaitedOutOrItsWaitGoesToTheScheduler)
{
    fake.addNotebook(QStringLiteral("Work"), true);
    const struct {
        const char* name;
        QString call;
        Failure failure;
        int calls;             // of `call` in the run
        std::optional<int> notBefore; // seconds from now the results name
        std::optional<qint64> reported; // the run's error code
    } cases[] = {
        // A call whose failure the run only logs still names the service's wait.
        {"the rate limit on a call that never stops", "getDefaultNotebook", {Failure::Kind::System, edam::EDAMRateLimitReached, 45, 0, {}}, 1, 45, {}},
        {"a short wait is waited out", "getSyncState", {Failure::Kind::HttpStatus, 0, std::nullopt, 503, "0"}, 2, std::nullopt, {}},
        // The server's word that it is down for a while: reported with its status.
        {"a wait past the step is left to the scheduler", "getSyncState", {Failure::Kind::HttpStatus, 0, std::nullopt, 429, "600"}, 1, 600, 429},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The call list is not cleared between cases, and two of them use getSyncState, so each
        // case counts only the calls added by its own run.
        const int before = fake.callCount(c.call);
        fake.failNext(c.call, c.failure);
        run();
        EXPECT_EQ(fake.callCount(c.call) - before, c.calls);
        EXPECT_EQ(error() ? std::optional<qint64>(error()->code) : std::nullopt, c.reported);
        const QVariant notBefore = op->syncResults().value(kSyncResultRetryNotBefore);
        EXPECT_EQ(notBefore.isValid(), c.notBefore.has_value());
        if (c.notBefore) {
            EXPECT_NEAR(notBefore.toDouble(), platform::Clock::now() + *c.notBefore, 5);
        }
    }
}

// Two runs are needed. The first sends the new notebooks, the rename and the new note, and brings
// in the note called gone. Only then can that note be deleted here, and the second run carries the
// deletion to the service without creating the notebooks again.
TEST_F(EngineTest, SendPasses)
{
    const QString work = fake.addNotebook(QStringLiteral("Work"), true);
    fake.setFullSyncBefore(1);
    run();
    ASSERT_FALSE(error());

    // Two new notebooks and one changed; a new note; a changed note; a deleted note.
    auto p1 = store->insertNewObjectOfType<KRProject>();
    p1->setTitle(QStringLiteral("One\nTwo"));
    p1->setType(100);
    auto p2 = store->insertNewObjectOfType<KRProject>();
    p2->setTitle(QStringLiteral("Three"));
    p2->setType(100);
    account->addSyncInfoForObject(p1, KRNeedsSyncSet);
    account->addSyncInfoForObject(p2, KRNeedsSyncSet);
    localProject(work)->setTitle(QStringLiteral("Work renamed"));
    store->syncInfoForItem(localProject(work), account)->setNeedsSync(true);
    ASSERT_FALSE(store->saveChanges().isError());
    // The note has no project, so the send pass must choose a notebook for it, and the default one
    // is expected. The line break in its title is there to be cleaned on sending.
    auto created = newLocalNote(QStringLiteral("new\r\nnote"), QStringLiteral("<p>hello <b>you</b></p>"), nullptr);
    const QString gone = fake.addNote(QStringLiteral("gone"), work);
    run();
    ASSERT_FALSE(error());
    auto goneNote = localNote(gone);
    ASSERT_TRUE(goneNote);
    store->deleteObject(goneNote);
    ASSERT_FALSE(store->saveChanges().isError());

    fake.clearCalls();
    run();
    ASSERT_FALSE(error());
    EXPECT_EQ(fake.callCount(QStringLiteral("createNotebook")), 0) << "sent by the run before";
    const QString createdGuid = store->UIDForItem(created, account);
    ASSERT_FALSE(createdGuid.isEmpty());
    const auto remote = fake.note(createdGuid);
    ASSERT_TRUE(remote);
    // The carriage return and the line feed each become a space, which leaves two between the
    // words. The notebook title above has only a line feed and so gets one.
    EXPECT_EQ(remote->title, QStringLiteral("new  note"));
    EXPECT_EQ(remote->notebookGuid, work) << "the default notebook";
    EXPECT_EQ(remote->content, ENMLHandler::enmlHeader() + QStringLiteral("<en-note><p>hello <b>you</b></p></en-note>"));
    // The note still exists on the service but is inactive, so deleting here moves it to the trash
    // there. An unset flag counts as active and would fail the check.
    EXPECT_FALSE(fake.note(gone)->active.value_or(true));
    EXPECT_TRUE(store->objectsForFetchRequest(store->syncInfoFetchRequestForDeletedObjectsOfType(QStringLiteral("KRCalNote"), account)).empty());
    for (const auto& p : {p1, p2}) {
        const QString guid = store->UIDForItem(p, account);
        ASSERT_FALSE(guid.isEmpty());
        EXPECT_TRUE(fake.notebook(guid));
    }
    EXPECT_EQ(fake.notebook(store->UIDForItem(p1, account))->name, QStringLiteral("One Two"));
    EXPECT_EQ(fake.notebook(work)->name, QStringLiteral("Work renamed"));
    // Nothing pending is left for the next run.
    for (const auto& o : store->objectsForFetchRequest(KRCalCalendarStore::Internals::syncInfoFetchRequestForAccount(*store, account))) {
        auto r = std::dynamic_pointer_cast<KRAbstractSyncInfo>(o);
        EXPECT_FALSE(r->pendingSync());
    }
}

// Title and body are settled separately. The service's title is taken even though the note has
// unsent edits here, while the body is replaced only by a newer service copy. The same run then
// sends the kept body.
TEST_F(EngineTest, ANoteEditedHereKeepsItsBodyOverAnOlderServiceCopy)
{
    const QString work = fake.addNotebook(QStringLiteral("Work"), true);
    const QString guid = fake.addNote(QStringLiteral("t"), work, QStringLiteral("<en-note>theirs</en-note>"));
    fake.setFullSyncBefore(1);
    run();
    ASSERT_FALSE(error());
    auto note = localNote(guid);
    ASSERT_TRUE(note);
    // Edited here now; on the service only the title changed, with its old updated time.
    note->setNotes(QStringLiteral("<p>ours</p>"));
    ASSERT_FALSE(store->saveChanges().isError());
    ASSERT_TRUE(store->syncInfoForItem(note, account)->needsSync());
    fake.updateNote(guid, [](edam::Note& n) { n.title = QStringLiteral("renamed there"); });
    run();
    ASSERT_FALSE(error());
    EXPECT_EQ(note->title(), QStringLiteral("renamed there"));
    EXPECT_EQ(note->notes(), QStringLiteral("<p>ours</p>"));
    EXPECT_TRUE(fake.note(guid)->content->contains(QStringLiteral("ours"))) << "and the send pass took it to the service";
}

// A chunk finds its notes through their records read as plain values: a known GUID updates its
// note (the body only when the service's copy is newer than the record's last sync), a new GUID
// named twice makes one note with one record.
TEST_F(EngineTest, AChunkFindsItsNotesThroughTheirRecords)
{
    auto notebook = store->insertNewObjectOfType<KRProject>();
    notebook->setType(100);
    account->addSyncInfoForObject(notebook, KRNeedsSyncClear)->setUid(QStringLiteral("nb"));
    // This is in milliseconds. The service's copies are stamped 60 seconds later. The record of
    // "older" stands at this time, so its body gives way; that of "newer" stands 120 seconds
    // later, so its body stays.
    const qint64 lastSync = 1767268800000LL;
    std::map<QString, std::shared_ptr<KRCalNote>> notes;
    for (const QString guid : {QStringLiteral("older"), QStringLiteral("newer")}) {
        auto n = newLocalNote(guid, QStringLiteral("<p>ours</p>"), notebook);
        auto record = store->syncInfoForItem(n, account);
        record->setUid(guid);
        record->setNeedsSync(false);
        record->setLastModified(edam::timeFromTimestamp(guid == QLatin1String("older") ? lastSync : lastSync + 120'000));
        notes[guid] = n;
    }
    ASSERT_FALSE(store->saveChanges().isError());

    edam::SyncChunk chunk;
    chunk.chunkHighUSN = 10;
    chunk.updateCount = 10;
    // The list is optional in the chunk, so it has to be set to an empty vector before notes can
    // be added to it.
    chunk.notes = std::vector<edam::Note>();
    for (const QString guid : {QStringLiteral("older"), QStringLiteral("newer"), QStringLiteral("new"), QStringLiteral("new")}) {
        edam::Note n;
        n.guid = guid;
        n.title = QStringLiteral("theirs ") + guid;
        n.content = ENMLHandler::enmlHeader() + QStringLiteral("<en-note>theirs</en-note>");
        n.updated = lastSync + 60'000;
        n.notebookGuid = QStringLiteral("nb");
        chunk.notes->push_back(std::move(n));
    }
    // The chunk step is called directly instead of through a whole run. The operation has to be
    // tied to the store first, and the test itself empties the store's list of ignored accounts
    // afterwards.
    op = SyncOperationEvernote::make(account, kSyncTypeFullTwoWay);
    op->initializeStoreForSync(store);
    op->applyNotesChunk(chunk, store);
    store->setSyncAccountsToIgnore({});

    EXPECT_EQ(notes["older"]->title(), QStringLiteral("theirs older"));
    EXPECT_TRUE(notes["older"]->notes().contains(QStringLiteral("theirs")));
    EXPECT_EQ(notes["newer"]->title(), QStringLiteral("theirs newer"));
    EXPECT_EQ(notes["newer"]->notes(), QStringLiteral("<p>ours</p>"));
    auto made = localNote(QStringLiteral("new"));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->project(), notebook);
    // Two known notes and one new one: the second mention of "new" has to find the note made by
    // the first, before anything of it could be looked up as an earlier run's record.
    EXPECT_EQ(localNoteCount(), 3);
    EXPECT_EQ(krmodel::syncInfoOf(made.get()).size(), 1u);
    // This account's records were not marked by its own chunk.
    for (const auto& [guid, n] : notes)
        EXPECT_FALSE(store->syncInfoForItem(n, account)->needsSync()) << guid.toStdString();
}

// A note keeps its notes container while the service's body stays the same; a new body gets a new
// container marked HTML, and the old one is deleted.
TEST_F(EngineTest, AServiceBodyReplacesTheNotesContainerOnlyWhenItChanged)
{
    const QString work = fake.addNotebook(QStringLiteral("Work"), true);
    const QString guid = fake.addNote(QStringLiteral("t"), work, QStringLiteral("<en-note>first</en-note>"));
    fake.setFullSyncBefore(1);
    run();
    ASSERT_FALSE(error());
    auto note = localNote(guid);
    ASSERT_TRUE(note && note->notesInfo());
    const auto first = note->notesInfo();
    EXPECT_TRUE(note->hasHTMLNotes());
    const auto containers = [&] { return store->fetchObjects<NotesContainer>().size(); };
    // The count is taken once the first body is in place. It must be the same at the end, when one
    // container has been added and the old one removed.
    const size_t before = containers();

    fake.updateNote(guid, [](edam::Note& n) { n.title = QStringLiteral("renamed"); });
    run();
    ASSERT_FALSE(error());
    EXPECT_EQ(note->title(), QStringLiteral("renamed"));
    EXPECT_EQ(note->notesInfo(), first);

    // Changed there after this side's last sync.
    fake.updateNote(guid, [&](edam::Note& n) {
        n.content = ENMLHandler::enmlHeader() + QStringLiteral("<en-note>second</en-note>");
        // The time is worked out from the record, 60 seconds after its last sync. Without a newer
        // time the service's body would count as old and the container would be kept.
        n.updated = edam::timestampFromTime(store->syncInfoForItem(note, account)->lastModified()) + 60'000;
    });
    run();
    ASSERT_FALSE(error());
    ASSERT_TRUE(note->notesInfo());
    EXPECT_NE(note->notesInfo(), first);
    EXPECT_TRUE(note->notes().contains(QStringLiteral("second")));
    EXPECT_TRUE(note->hasHTMLNotes());
    // After the save, a deleted object may either still be marked as deleted or have lost its
    // context already, so either state is accepted.
    EXPECT_TRUE(first->isDeleted() || !first->managedObjectContext());
    EXPECT_EQ(containers(), before);
}

TEST_F(EngineTest, RenamedTagsCorruptResourcesAndUploadOnly)
{
    const QString work = fake.addNotebook(QStringLiteral("Work"), true);
    const QString tag = fake.addTag(QStringLiteral("urgent"));
    const QByteArray gif("GIF89a tiny", 11);
    const QString hash = QString::fromLatin1(QCryptographicHash::hash(gif, QCryptographicHash::Md5).toHex());
    const QString guid = fake.addNote(QStringLiteral("with file"), work, QStringLiteral("<en-note/>"), {{gif, "image/gif"}});
    fake.updateNote(guid, [&](edam::Note& n) { n.tagGuids = QStringList{tag}; });
    // The fake now sends bytes that don't match the hash the resource was announced with. The note
    // must still sync without an error, only its file is held back.
    fake.corruptResource(guid);
    fake.setFullSyncBefore(1);
    run();
    ASSERT_FALSE(error());
    const QString file = QDir(account->resourcesDirectory()).filePath(hash + QStringLiteral(".gif"));
    EXPECT_FALSE(QFileInfo::exists(file)) << "bytes that do not match their hash are not written";
    EXPECT_EQ(QDir(account->resourcesDirectory()).entryList(QDir::Files).size(), 0) << "no temporary file left behind";

    // Renamed on the service: the same tag, found by its GUID, takes the new name.
    fake.renameTag(tag, QStringLiteral("critical"));
    run();
    ASSERT_FALSE(error());
    const auto tags = store->fetchObjects<KRTag>();
    // A single tag shows that the rename changed the existing one. Matching by title would have
    // left "urgent" and added "critical" beside it.
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_EQ(tags.front()->title(), QStringLiteral("critical"));

    // An upload-only run never fetches and leaves the position as it was.
    const QVariantMap before = serverState();
    fake.addNote(QStringLiteral("later"), work);
    fake.clearCalls();
    run(kSyncTypeUploadOnly);
    ASSERT_FALSE(error());
    EXPECT_EQ(fake.callCount(QStringLiteral("getFilteredSyncChunk")), 0);
    // The new note raised the service's count, but this run did not fetch it. Were the position
    // moved up to that count, the next normal run would skip the note.
    EXPECT_EQ(serverState(), before);
}

// Three obstacles meet in one run: a new note in a notebook that isn't synced, a deletion of a
// note the service no longer has, and an update the service refuses. None may end the run or make
// it hang.
TEST_F(EngineTest, RecordsThatCannotBeSentArePassedOver)
{
    const QString work = fake.addNotebook(QStringLiteral("Work"), true);
    const QString home = fake.addNotebook(QStringLiteral("Home"));
    fake.setFullSyncBefore(1);
    // Home is synced by this first run on purpose, so that its local project exists and can hold a
    // note once the account is limited to Work.
    run();
    ASSERT_FALSE(error());
    // Only Work is synced from now on; a note made in Home cannot go, one in Work can.
    account->setNotebooksToSync({work});
    ASSERT_FALSE(store->saveChanges().isError());
    auto stuck = newLocalNote(QStringLiteral("home note"), QStringLiteral("<p>h</p>"), localProject(home));
    auto sent = newLocalNote(QStringLiteral("work note"), QStringLiteral("<p>w</p>"), localProject(work));
    // A deletion the service answers with "not found" is done all the same.
    const QString vanished = fake.addNote(QStringLiteral("vanished"), work);
    run();
    ASSERT_FALSE(error());
    auto gone = localNote(vanished);
    ASSERT_TRUE(gone);
    // The note goes from the service before it is deleted here, so the send pass is sure to meet
    // the "not found" answer.
    fake.expungeNote(vanished);
    store->deleteObject(gone);
    ASSERT_FALSE(store->saveChanges().isError());
    ASSERT_EQ(store->objectsForFetchRequest(store->syncInfoFetchRequestForDeletedObjectsOfType(QStringLiteral("KRCalNote"), account)).size(), 1u);
    // A changed note whose update fails with a code the policy only logs is tried once.
    sent->setTitle(QStringLiteral("work note 2"));
    ASSERT_FALSE(store->saveChanges().isError());
    // Five failures are queued although one call is expected. A retry would fail as well and show
    // up in the count, instead of succeeding unnoticed.
    fake.failNext(QStringLiteral("updateNote"), {Failure::Kind::User, edam::EDAMDataConflict}, 5);

    QElapsedTimer t;
    t.start();
    run();
    EXPECT_LT(t.elapsed(), 60000) << "no step waits for its watchdog";
    EXPECT_FALSE(error());
    EXPECT_TRUE(store->UIDForItem(stuck, account).isEmpty());
    // The note keeps its mark and has no GUID, so it can still go if Home is synced again.
    EXPECT_TRUE(store->syncInfoForItem(stuck, account)->needsSync()) << "left for a later run";
    EXPECT_FALSE(store->UIDForItem(sent, account).isEmpty());
    EXPECT_EQ(fake.callCount(QStringLiteral("updateNote")), 1);
    // The deletion's record is gone although the service had nothing to delete. Kept, it would be
    // sent again by later runs.
    EXPECT_TRUE(store->objectsForFetchRequest(store->syncInfoFetchRequestForDeletedObjectsOfType(QStringLiteral("KRCalNote"), account)).empty());
}
