// Saving 10k new events with their fields in one save through the layer, beside prepared inserts of
// the same rows into the same kind of table in one transaction; the layer's memory per new object;
// adding many members to one to-many, from either side.
#include "objectstore/ObjectStore.h"
#include "support/Timed.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <cstdio>

using namespace objectstore;

namespace {

// Events per save on both sides; the per-object and per-item figures divide by it too.
constexpr int kEvents = 10000;

// The fields a calendar event carries: text, dates, flags and numbers, and its calendar.
const char* const kTextFields[] = {"title", "location", "uid", "url", "organizer", "status"};
// The four lists drive the model, the values set through the layer and the raw table alike, so a
// field added to one of them reaches both benchmarks. Their order matters: values are numbered
// across the lists, text 0 to 5, dates 6 to 10, numbers 11 to 14.
const char* const kDateFields[] = {"start", "end", "created", "modified", "occurrence"};
const char* const kNumberFields[] = {"priority", "sequence", "availability", "alarmCount"};
const char* const kFlagFields[] = {"allDay", "floating", "detached"};

// Built once and shared by each coordinator in this benchmark.
std::shared_ptr<const ManagedObjectModel> eventModel()
{
    static std::shared_ptr<const ManagedObjectModel> model = [] {
        ModelBuilder b(1);
        auto& e = b.entity("Event");
        for (const char* f : kTextFields)
            e.attribute(f, AttributeType::String);
        // Of the date fields only "start" is indexed, matched by the event_start index of the
        // hand-written table.
        for (const char* f : kDateFields)
            e.attribute(f, AttributeType::Date, {.indexed = QLatin1String(f) == QLatin1String("start")});
        for (const char* f : kNumberFields)
            e.attribute(f, AttributeType::Integer32, {.defaultValue = 0});
        for (const char* f : kFlagFields)
            e.attribute(f, AttributeType::Boolean, {.defaultValue = false});
        // The two relationships name each other as inverses, which is what lets addMembers link an
        // event from either end.
        e.toOne("calendar", "Calendar", "events");
        b.entity("Calendar").attribute("title", AttributeType::String).toMany("events", "Event", "calendar");
        return b.build();
    }();
    return model;
}

// Both benchmarks take their values from these functions, so they write the same data: textOf(7,
// 0) is "value 7 of field 0".
QString textOf(int i, int field) { return QStringLiteral("value %1 of field %2").arg(i).arg(field); }
// Events are an hour apart, and the field number adds seconds so that the dates within one event
// differ: event 0 has its "start", field 6, at 800000006.
double dateOf(int i, int field) { return 800000000.0 + i * 3600.0 + field; }

// Counts bytes in blocks that are in use, so memory already freed but still held by the allocator
// is left out.
size_t heapInUse() { return mallinfo2().uordblks; }

// Each iteration fills a new store file. Opening and closing it are paused; the timed part covers
// the context's whole life, from creation through the inserts and the save to its destruction.
void BM_Insert10kEvents_Layer(benchmark::State& state)
{
    double bytesPerObject = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        auto psc = PersistentStoreCoordinator::create(eventModel());
        Error e;
        if (!psc->addPersistentStore(dir.filePath("insert.sqlite"), {}, &e))
            state.SkipWithError(qPrintable(e.description()));
        state.ResumeTiming();
        kr::bench::timed([&] {
            ManagedObjectContext ctx(psc);
            // Taken after the context exists, so its fixed cost is not charged to the objects.
            const size_t heapBefore = heapInUse();
            ObjectPtr calendar = ctx.insertNewObject("Calendar");
            for (int i = 0; i < kEvents; ++i) {
                ObjectPtr o = ctx.insertNewObject("Event");
                // Runs on through the text, date and number lists, giving each field its own
                // number; the raw benchmark counts the same way.
                int f = 0;
                for (const char* k : kTextFields)
                    o->setValue(textOf(i, f++), k);
                for (const char* k : kDateFields)
                    o->setValue(dateOf(i, f++), k);
                // f is 11 to 14 here, so the divisors are 13 to 16: event 20 has priority 20 % 13
                // = 7.
                for (const char* k : kNumberFields)
                    o->setValue(i % (f++ + 2), k);
                for (const char* k : kFlagFields)
                    o->setValue(i % 2 == 0, k);
                o->setObject(calendar, "calendar");
            }
            // Read before the save, so it shows what unsaved objects and their values hold. The
            // one calendar is included, spread over all events. Each iteration overwrites the
            // figure, and the last one is reported.
            bytesPerObject = double(heapInUse() - heapBefore) / kEvents;
            if (!ctx.save(&e))
                state.SkipWithError(qPrintable(e.description()));
        });
        state.PauseTiming();
        psc.reset();
        state.ResumeTiming();
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["bytes_per_object"] = bytesPerObject;
    // Linux gives ru_maxrss in KiB, hence one division for MiB. It is the highest point since the
    // process started, so benchmarks that ran earlier count in it.
    state.counters["peak_rss_MiB"] = double(usage.ru_maxrss) / 1024.0;
    state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_Insert10kEvents_Layer)->Unit(benchmark::kMillisecond);

void BM_Insert10kEvents_RawSQL(benchmark::State& state)
{
    // The layer's row: its key, entity and version columns beside the fields.
    QStringList columns{"pk INTEGER PRIMARY KEY", "ent INTEGER", "opt INTEGER", "calendar INTEGER"}, names{"pk", "ent", "opt", "calendar"};
    // The comma operator keeps both lists in step under one loop: columns holds the definitions
    // for CREATE TABLE, names the bare names for INSERT. The binding code below must follow this
    // same order.
    for (const char* f : kTextFields)
        columns << QStringLiteral("%1 TEXT").arg(f), names << f;
    for (const char* f : kDateFields)
        columns << QStringLiteral("%1 REAL").arg(f), names << f;
    for (const char* f : kNumberFields)
        columns << QStringLiteral("%1 INTEGER").arg(f), names << f;
    for (const char* f : kFlagFields)
        columns << QStringLiteral("%1 INTEGER").arg(f), names << f;
    // One placeholder per column: 4 fixed, 6 text, 5 date, 4 number and 3 flag columns make 22.
    QStringList marks;
    for (int i = 0; i < names.size(); ++i)
        marks << QStringLiteral("?");
    const QByteArray create = QStringLiteral("CREATE TABLE calendar (pk INTEGER PRIMARY KEY, ent INTEGER, opt INTEGER, title TEXT); "
                                             "CREATE TABLE event (%1); CREATE INDEX event_start ON event (start); "
                                             "CREATE INDEX event_calendar ON event (calendar)")
                                  .arg(columns.join(", "))
                                  .toUtf8();
    const QByteArray insert = QStringLiteral("INSERT INTO event (%1) VALUES (%2)").arg(names.join(", "), marks.join(", ")).toUtf8();
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        sqlite3* db = nullptr;
        // Opening the database, its settings and the tables are set up while the clock is paused;
        // only preparing, inserting and committing are timed.
        sqlite3_open(dir.filePath("raw.sqlite").toUtf8().constData(), &db);
        // The store writer's settings: WAL, a 64 MB page cache, statement journals in memory.
        sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=-65536; PRAGMA temp_store=MEMORY;",
                     nullptr, nullptr, nullptr);
        sqlite3_exec(db, create.constData(), nullptr, nullptr, nullptr);
        state.ResumeTiming();
        kr::bench::timed([&] {
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(db, insert.constData(), -1, &st, nullptr);
            // One transaction holds the calendar and all its events, so there is a single commit
            // rather than one per row. The calendar gets key 1, which each event refers to.
            sqlite3_exec(db, "BEGIN IMMEDIATE; INSERT INTO calendar VALUES (1, 2, 1, NULL)", nullptr, nullptr, nullptr);
            for (int i = 0; i < kEvents; ++i) {
                // b is the placeholder, which SQLite counts from 1; f is the field number, counted
                // from 0 as in the layer's benchmark. The first four binds fill pk, ent, opt and
                // calendar.
                int b = 1, f = 0;
                // Keys start at 1, one above the loop index.
                sqlite3_bind_int64(st, b++, i + 1);
                sqlite3_bind_int(st, b++, 1);
                sqlite3_bind_int(st, b++, 1);
                sqlite3_bind_int64(st, b++, 1);
                for (const char* k : kTextFields) {
                    (void)k;
                    const QString text = textOf(i, f++);
                    // The length is in bytes, two per UTF-16 unit: "value 7 of field 0" has 18
                    // units, so 36 bytes. SQLITE_TRANSIENT makes SQLite take its own copy, needed
                    // because the string is gone before the statement is stepped.
                    sqlite3_bind_text16(st, b++, text.utf16(), int(text.size() * 2), SQLITE_TRANSIENT);
                }
                for (const char* k : kDateFields)
                    (void)k, sqlite3_bind_double(st, b++, dateOf(i, f++));
                // f continues from 11, so each number equals the one the layer's benchmark stores.
                for (const char* k : kNumberFields)
                    (void)k, sqlite3_bind_int(st, b++, i % (f++ + 2));
                for (const char* k : kFlagFields)
                    (void)k, sqlite3_bind_int(st, b++, i % 2 == 0);
                if (sqlite3_step(st) != SQLITE_DONE)
                    state.SkipWithError(sqlite3_errmsg(db));
                // A statement must be reset before it can be bound and run again. Old bindings
                // survive a reset, but each of the 22 is set anew for the next row.
                sqlite3_reset(st);
            }
            // Inside the timed part, since the layer's save includes its commit too.
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            // Must come before sqlite3_close, which refuses to close a connection that still has
            // statements.
            sqlite3_finalize(st);
        });
        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_Insert10kEvents_RawSQL)->Unit(benchmark::kMillisecond);

// Adding n new members to one to-many, unsaved, from the owner's side (addObject) or the
// members' (setting each one's to-one): linear when each add costs the same.
void addMembers(benchmark::State& state, bool fromMembers)
{
    const int n = int(state.range(0));
    QTemporaryDir dir;
    auto psc = PersistentStoreCoordinator::create(eventModel());
    psc->addPersistentStore(dir.filePath("members.sqlite"));
    for (auto _ : state) {
        // A new context each time and no save, so the file stays without events and each iteration
        // starts from a calendar with no members.
        ManagedObjectContext ctx(psc);
        ObjectPtr calendar = ctx.insertNewObject("Calendar");
        for (int i = 0; i < n; ++i) {
            ObjectPtr event = ctx.insertNewObject("Event");
            if (fromMembers)
                event->setObject(calendar, "calendar");
            else
                calendar->addObject(event, "events");
        }
        benchmark::DoNotOptimize(calendar->countForKey("events"));
    }
    // Gives the library the n that belongs to this run's time, which the Complexity() fit needs.
    state.SetComplexityN(n);
}

void BM_AddMembersToOneToMany(benchmark::State& state) { addMembers(state, false); }
// The sizes are 1000, 1024, 4096 and 16000: the two ends and the powers of 4 between them.
// Complexity() fits a growth curve to their times, so a cost per add that rises with the member
// count shows as worse than linear.
BENCHMARK(BM_AddMembersToOneToMany)->RangeMultiplier(4)->Range(1000, 16000)->Complexity()->Unit(benchmark::kMillisecond);

// Same work and sizes as above with the link set from the event, so the two results can be
// compared directly.
void BM_SetOwnerOfManyMembers(benchmark::State& state) { addMembers(state, true); }
BENCHMARK(BM_SetOwnerOfManyMembers)->RangeMultiplier(4)->Range(1000, 16000)->Complexity()->Unit(benchmark::kMillisecond);

} // namespace
