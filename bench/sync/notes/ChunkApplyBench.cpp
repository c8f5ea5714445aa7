// Applying one sync chunk of 1,000 notes (600 updates, 400 new, short markup bodies) to a store of
// 10k notes that carry the account's records (older than the chunk's changes), beside the rows it
// leaves replayed with prepared SQLite statements in one transaction.
#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalNote.h"
#include "model/KRProject.h"
#include "model/KRSyncAccount.h"
#include "support/BenchMain.h"
#include "support/PlainSQLite.h"
#include "support/ResultRows.h"
#include "sync/notes/ENMLHandler.h"
#include "sync/notes/SyncOperationEvernote.h"
#include "sync/scheduler/KRSyncAccountSetup.h"

using namespace objectstore;

namespace {
// Store indexes run from 0 to 9999, which fits the five digits noteGUID pads to.
constexpr int kNotes = 10000;
// Updates hit every sixteenth note, so the last one is 599 * 16 = 9584. Raising this count or the
// stride must keep that product below kNotes, or some updates would turn into inserts.
constexpr int kUpdates = 600;
constexpr int kNew = 400;
constexpr qint64 kBaseMs = 1767268800000LL; // 2026-01-01 12:00 GMT
const QString kNotebookGUID = QStringLiteral("nb-0001");

// Pads the index to five digits, so 16 gives note-00016. The master store's records, the chunk and
// the plain table's seed all take their ids from here, which is what lets an update find its row.
QString noteGUID(int i) { return QStringLiteral("note-%1").arg(i, 5, 10, QLatin1Char('0')); }

// The arg call binds to the literal alone, before the header is joined on, so nothing in the
// header can be taken for a placeholder. The index makes each body different.
QString enml(int i)
{
    return ENMLHandler::enmlHeader() + QStringLiteral("<en-note><div>Changed body %1</div><div><b>two</b> lines</div></en-note>").arg(i);
}

edam::SyncChunk chunk()
{
    edam::SyncChunk c;
    // Equals the number of the chunk's last note: 10000 + 999 + 1 = 11000.
    c.chunkHighUSN = kNotes + kUpdates + kNew;
    c.updateCount = kNotes + kUpdates + kNew;
    // The field is an optional list and has to hold an empty vector before the loop can push
    // through it.
    c.notes = std::vector<edam::Note>();
    for (int i = 0; i < kUpdates + kNew; ++i) {
        edam::Note n;
        // With i = 599 this gives note-09584, an existing note; with i = 600 it gives new-600,
        // whose prefix no seeded id shares, so it has to be inserted.
        n.guid = i < kUpdates ? noteGUID(i * 16) : QStringLiteral("new-%1").arg(i); // updates spread over the store
        n.title = QStringLiteral("Fetched %1").arg(i);
        n.content = enml(i);
        n.created = kBaseMs;
        // One day and i milliseconds after the base, hence later than the kBaseMs stamp on the
        // seeded records.
        n.updated = kBaseMs + 86400000LL + i;
        n.active = true;
        n.updateSequenceNum = kNotes + i + 1;
        n.notebookGuid = kNotebookGUID;
        c.notes->push_back(std::move(n));
    }
    return c;
}

// The order of the members matters: op comes before master because the lambda handed to master
// assigns it, and the lambda holds this, so a fixture must stay where it was built.
struct Fixture {
    std::shared_ptr<SyncOperationEvernote> op;
    kr::bench::MasterStore master{[this](KRCalCalendarStore& store) {
        auto account = store.insertNewObjectOfType<KRSyncAccountEvernote>();
        account->setUsername(QStringLiteral("bench"));
        KRSyncAccountSetup::addDefaultNotesCalendar(*account);
        auto calendar = account->defaultNotesCalendar();
        auto notebook = store.insertNewObjectOfType<KRProject>();
        notebook->setTitle(QStringLiteral("Notebook"));
        notebook->setType(100);
        // The notebook's record carries the same GUID as the chunk's notes, so their notebookGuid
        // refers to a project the store already has.
        account->addSyncInfoForObject(notebook, KRNeedsSyncClear)->setUid(kNotebookGUID);
        store.saveChanges();
        store.setSyncAccountsToIgnore({account});
        for (int i = 0; i < kNotes; ++i) {
            auto note = store.insertNewObjectOfType<KRCalNote>();
            note->setTitle(QStringLiteral("Note %1").arg(i));
            note->setCalendar(calendar);
            note->setProject(notebook);
            auto record = account->addSyncInfoForObject(note, KRNeedsSyncClear);
            record->setUid(noteGUID(i));
            // Last synced before the chunk's changes, so that the engine takes each update's body
            // as the plain side does.
            record->setLastModified(edam::timeFromTimestamp(kBaseMs));
        }
        store.saveChanges();
        op = SyncOperationEvernote::make(account, kSyncTypeFullTwoWay);
    }};
    edam::SyncChunk notes = chunk();
};

Fixture& fixture()
{
    // Built on the first call and then shared by the benchmarks here, so the 10k notes are seeded
    // once per process.
    static Fixture f;
    return f;
}

} // namespace

// Both callers pass the same preparation and apply and differ in the runner, so the replayed rows
// come from the very work the first benchmark measures.
static void chunkApply(benchmark::State& state, kr::bench::PageRun run, const QString& copyName)
{
    auto& f = fixture();
    if (!f.op) {
        state.SkipWithError("no engine");
        return;
    }
    run(state, f.master, copyName, [&](KRCalCalendarStore& store) {
        // The one engine serves all runs, so it is set up again for the store it is given before
        // the chunk is applied.
        f.op->initializeStoreForSync(&store);
        // The closure refers to the store without owning it; the runner must keep the store alive
        // until the closure has run.
        return [&] { f.op->applyNotesChunk(f.notes, &store); };
    });
    state.counters["notes"] = kUpdates + kNew;
}

static void BM_NoteChunkApply1000(benchmark::State& state)
{
    chunkApply(state, kr::bench::runOnFreshCopies, QStringLiteral("apply.corvanedata"));
    // The engine is tested again because chunkApply returns normally after skipping, and control
    // still arrives here.
    state.counters["asRows"] = double(fixture().op ? fixture().op->notesWrittenAsRows() : 0);
}
BENCHMARK(BM_NoteChunkApply1000)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();

// The rows the chunk's apply leaves, replayed with prepared statements (every table, column and
// index of the store's file).
static void BM_NoteChunkApply1000_ReplayedRows(benchmark::State& state)
{
    chunkApply(state, kr::bench::replayAppliedRows, QStringLiteral("replay.corvanedata"));
}
BENCHMARK(BM_NoteChunkApply1000_ReplayedRows)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();

// The former baseline, a floor rather than the same rows: 600 note updates, 400 note inserts
// with their records, each body converted to HTML, into a bare table of a few columns.
static void BM_NoteChunkApply1000_PlainNarrow(benchmark::State& state)
{
    auto& f = fixture();
    kr::bench::runOnFreshDatabases(
        state, f.master, QStringLiteral("plain.corvanedata"),
        "CREATE TABLE bench_note (pk INTEGER PRIMARY KEY, title TEXT, notes TEXT, project INTEGER, created REAL, modified REAL);",
        [](kr::bench::PlainDB& plain) { plain.seed("bench_note", kNotes, [](int i) { return noteGUID(i).toUtf8(); }); },
        [&](kr::bench::PlainDB& plain) {
            sqlite3_stmt* update = plain.prepare("UPDATE bench_note SET title = ?, notes = ?, project = 1, created = ?, modified = ? WHERE pk = ?");
            sqlite3_stmt* insert = plain.prepare("INSERT INTO bench_note (title, notes, project, created, modified) VALUES (?, ?, 1, ?, ?)");
            // The schema above does not create bench_sync_info, so PlainDB has to supply it before
            // this is prepared.
            sqlite3_stmt* record = plain.prepare("INSERT INTO bench_sync_info (source, uid, needs_sync) VALUES (?, ?, 0)");
            for (const edam::Note& n : *f.notes.notes) {
                const QByteArray uid = n.guid->toUtf8();
                const QByteArray title = n.title->toUtf8();
                const QByteArray html = ENMLHandler::HTMLFromENML(*n.content).toUtf8();
                // A pk of 0 stands for a GUID with no row and selects the insert; the 400 new-…
                // ids take that path.
                const sqlite3_int64 pk = plain.findSource(uid);
                sqlite3_stmt* row = pk ? update : insert;
                // Parameters 1 to 4 mean the same in both statements, so one block binds either.
                // SQLITE_STATIC makes SQLite keep the pointer without copying, so title and html
                // must live until the step below.
                sqlite3_bind_text(row, 1, title.constData(), int(title.size()), SQLITE_STATIC);
                sqlite3_bind_text(row, 2, html.constData(), int(html.size()), SQLITE_STATIC);
                // Milliseconds become seconds: 1767268800000 is stored as 1767268800.0.
                sqlite3_bind_double(row, 3, double(*n.created) / 1000.0);
                sqlite3_bind_double(row, 4, double(*n.updated) / 1000.0);
                if (pk)
                    sqlite3_bind_int64(row, 5, pk);
                sqlite3_step(row);
                sqlite3_reset(row);
                if (!pk) {
                    // The note's rowid has to be read before the record is inserted, since that
                    // insert replaces the connection's last rowid.
                    sqlite3_bind_int64(record, 1, sqlite3_last_insert_rowid(plain.db()));
                    sqlite3_bind_text(record, 2, uid.constData(), int(uid.size()), SQLITE_STATIC);
                    sqlite3_step(record);
                    sqlite3_reset(record);
                }
            }
        });
    state.counters["notes"] = kUpdates + kNew;
}
BENCHMARK(BM_NoteChunkApply1000_PlainNarrow)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();

int main(int argc, char** argv) { return kr::bench::runBenchmarks(argc, argv); }
