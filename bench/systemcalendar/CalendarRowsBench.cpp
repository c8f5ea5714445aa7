// A calendar-row update over 200 system calendars of which none changed, beside listing the same
// calendars through the source registry alone; and a month of a 5,000-event calendar read into
// temporary-store events, beside reading the same instances through libecal alone. Run through
// scripts/test-one.sh: the data server runs on the program's own bus.
// GLib names a struct member "signals", which Qt defines as a keyword macro.
#pragma push_macro("signals")
#undef signals
#include <libecal/libecal.h>
#include <libedataserver/libedataserver.h>
#pragma pop_macro("signals")

#include "common/settings/KRDefaultKeys.h"
#include "model/KRCalCalendar.h"
#include "store/KRCalCalendarStoreImpl.h"
#include "store/KRCalTemporaryCalendarStore.h"
#include "systemcalendar/EventKitController.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QDir>
#include <QTemporaryDir>
#include <QTimeZone>

#include "support/EventWait.h"
#include "support/ProcessTreeCpu.h"
#include "support/Timed.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int kCalendars = 200;

// Commits 200 local calendars to the data server and waits until the controller has seen them. A
// failure is left in error, which the benchmarks test before they measure, since a constructor has
// no other way here to report it.
struct Fixture {
    QString error;
    ESourceRegistry* registry = nullptr; // kept for the run

    Fixture()
    {
        GError* gerror = nullptr;
        registry = e_source_registry_new_sync(nullptr, &gerror);
        if (!registry) {
            error = QStringLiteral("no source registry (run through scripts/test-one.sh)");
            g_clear_error(&gerror);
            return;
        }
        // The bridge is installed before the controller is first asked for its calendars.
        systemcalendar::installSystemCalendarBridge();
        auto& controller = systemcalendar::EventKitController::defaultController();
        // Calendars that were there already are counted first, so the wait below looks for 200
        // more and not for 200 in total.
        const int before = controller.allEventEKCalendars().size();
        for (int i = 0; i < kCalendars && error.isEmpty(); ++i) {
            ESource* source = e_source_new(nullptr, nullptr, nullptr);
            e_source_set_display_name(source, QStringLiteral("Calendar %1").arg(i).toUtf8().constData());
            // The parent and the backend name together make this a calendar kept on this machine,
            // so no remote account is involved.
            e_source_set_parent(source, "local-stub");
            auto* ext = e_source_get_extension(source, E_SOURCE_EXTENSION_CALENDAR);
            e_source_backend_set_backend_name(static_cast<ESourceBackend*>(ext), "local");
            // The commit returns once the server has answered, but the controller learns of the
            // new source separately, which is why a wait follows the loop.
            if (!e_source_registry_commit_source_sync(registry, source, nullptr, &gerror)) {
                error = QString::fromUtf8(gerror->message);
                g_clear_error(&gerror);
            }
            // e_source_new hands over a reference, and the commit does not take it, so it is
            // dropped whether or not the commit succeeded.
            g_object_unref(source);
        }
        if (!kr::bench::waitUntil([&] { return controller.allEventEKCalendars().size() >= before + kCalendars; }, 120000))
            error = QStringLiteral("the calendars did not all arrive");
        // Lets an update already under way finish, so that the one below does not run beside it.
        kr::bench::waitUntil([&] { return !controller.cacheIsBeingUpdated(); }, 60000);
        // Brings the rows in line with the 200 calendars now, so the measured updates have nothing
        // left to change.
        controller.updateEKCalendarCacheUsingStore(KRCalCalendarStore::defaultCalendarStore());
    }
};

Fixture& fixture()
{
    // The object is never deleted, so no destructor touches the registry at exit, after the locals
    // of main are gone.
    static Fixture* f = new Fixture;
    return *f;
}

// The user's listing: the controller's row update over the 200 calendars, through the event store
// and the calendar agent, both processes' CPU counted (cpu_ms). Nothing changes between runs, so
// the agent answers that the list the store holds still stands, as it would for the user.
void BM_CalendarRows200(benchmark::State& state)
{
    // This first call may build the whole fixture. It stands outside the measured loop, so the
    // setup is not counted.
    if (!fixture().error.isEmpty()) {
        state.SkipWithError(qPrintable(fixture().error));
        return;
    }
    auto& controller = systemcalendar::EventKitController::defaultController();
    auto* store = KRCalCalendarStore::defaultCalendarStore();
    kr::bench::ProcessTreeCpu cpu;
    for (auto _ : state) {
        // CPU counting starts and stops inside the pass, so the benchmark's own loop handling
        // stays out of cpu_ms.
        cpu.start();
        kr::bench::timed([&] { controller.updateEKCalendarCacheUsingStore(store); });
        cpu.stop();
    }
    cpu.report(state);
    // Counts all system calendar rows in the store, so it can exceed 200 when other calendars
    // existed before the fixture ran.
    state.counters["rows"] = double(store->fetchObjects<KRCalCalendarEK>().size());
}
BENCHMARK(BM_CalendarRows200)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// What the system gives: each calendar's identifier, title, colour, backend and account. The
// registry's client holds every source in memory, kept current by the data server's signals: a
// listing walks that copy and asks the server nothing.
void BM_ListSources200_libedataserver(benchmark::State& state)
{
    if (!fixture().error.isEmpty()) {
        state.SkipWithError(qPrintable(fixture().error));
        return;
    }
    ESourceRegistry* registry = fixture().registry;
    kr::bench::ProcessTreeCpu cpu;
    for (auto _ : state) {
        cpu.start();
        kr::bench::timed([&] {
            int n = 0;
            // The list comes with a reference on each source; g_list_free_full below drops those
            // references together with the list.
            GList* sources = e_source_registry_list_sources(registry, E_SOURCE_EXTENSION_CALENDAR);
            for (GList* l = sources; l; l = l->next) {
                auto* source = static_cast<ESource*>(l->data);
                // A disabled calendar is left out before any of its values are read.
                if (!e_source_registry_check_enabled(registry, source))
                    continue;
                // The calendar extension derives from the selectable one, and that from the
                // backend one, so the same pointer gives both the colour and the backend name
                // through the casts below.
                auto* ext = e_source_get_extension(source, E_SOURCE_EXTENSION_CALENDAR);
                // The dup calls return copies that the caller frees, hence the three g_free calls
                // at the end of the pass.
                gchar* name = e_source_dup_display_name(source);
                gchar* color = e_source_selectable_dup_color(static_cast<ESourceSelectable*>(ext));
                gchar* backend = e_source_backend_dup_backend_name(static_cast<ESourceBackend*>(ext));
                // The account's name is the parent's display name. The lookup returns a new
                // reference, or null for an unknown parent, in which case the calendar is still
                // counted without it.
                if (ESource* parent = e_source_registry_ref_source(registry, e_source_get_parent(source))) {
                    g_free(e_source_dup_display_name(parent));
                    g_object_unref(parent);
                }
                // Without this the compiler could drop a value that nothing reads.
                benchmark::DoNotOptimize(e_source_get_uid(source));
                g_free(name);
                g_free(color);
                g_free(backend);
                ++n;
            }
            g_list_free_full(sources, g_object_unref);
            benchmark::DoNotOptimize(n);
        });
        cpu.stop();
    }
    cpu.report(state);
}
BENCHMARK(BM_ListSources200_libedataserver)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// ---- a month of a big calendar ----

constexpr int kMonthEvents = 5000;
// The first 200 of the 5,000 events are weekly series and the other 4,800 are single. Within 30
// days a weekly series contributes four or five occurrences.
constexpr int kMonthRepeating = 200;
// 2030-06-01 and 2030-07-01, 00:00 UTC.
constexpr time_t kMonthStart = 1906502400;
// 2592000 seconds after the start, which is 30 days of 86400.
constexpr time_t kMonthEnd = 1909094400;

// A new local source of the kind, opened; null with the error. The UID goes to uid.
ECalClient* openNewLocalSource(const char* name, const char* extension, ECalClientSourceType type, QString* uid, QString* error)
{
    GError* gerror = nullptr;
    ESource* source = e_source_new(nullptr, nullptr, nullptr);
    e_source_set_display_name(source, name);
    e_source_set_parent(source, "local-stub");
    auto* ext = e_source_get_extension(source, extension);
    e_source_backend_set_backend_name(static_cast<ESourceBackend*>(ext), "local");
    ECalClient* client = nullptr;
    // The client is opened only for a committed source, and the UID is written out at the same
    // point, so the caller's uid stays untouched when the commit fails.
    if (e_source_registry_commit_source_sync(fixture().registry, source, nullptr, &gerror)) {
        *uid = QString::fromUtf8(e_source_get_uid(source));
        client = E_CAL_CLIENT(e_cal_client_connect_sync(source, type, guint32(-1), nullptr, &gerror));
    }
    // The client holds its own reference to the source, so this one can go even when the
    // connection succeeded.
    g_object_unref(source);
    // A failed commit and a failed connection both end up here with client still null; the fixed
    // text covers a failure that set no GError.
    if (!client) {
        *error = QString::fromUtf8(gerror ? gerror->message : "no client");
        g_clear_error(&gerror);
    }
    return client;
}

// Builds on the calendar fixture's registry: opens one more local calendar, fills it in a single
// call, turns mirroring on and updates the rows, so that the bridge benchmark finds a row for it.
// The client stays open for the libecal benchmark, which reads the same calendar.
struct MonthFixture {
    QString error;
    QString calendarUid;
    ECalClient* client = nullptr; // kept for the run

    MonthFixture()
    {
        if (!fixture().error.isEmpty()) {
            // Without a registry nothing below can work, so the first fixture's error is passed on
            // and both month benchmarks skip with it.
            error = fixture().error;
            return;
        }
        client = openNewLocalSource("Big calendar", E_SOURCE_EXTENSION_CALENDAR, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, &calendarUid, &error);
        if (!client)
            return;
        GError* gerror = nullptr;
        // Single events spread over 2030 (one every ~105 minutes), weekly series from January.
        QByteArray text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nMETHOD:PUBLISH\r\n";
        // Times are built in UTC because the stamps below end in a literal Z.
        const QDateTime yearStart(QDate(2030, 1, 1), QTime(0, 0), QTimeZone::utc());
        for (int i = 0; i < kMonthEvents; ++i) {
            const bool repeating = i < kMonthRepeating;
            // Series start in the first week between 08:00 and 17:00: i = 199 gives 4 January at
            // 17:00. Single events lie 6300 seconds apart and begin where the series indexes end:
            // i = 200 falls on 15 January at 14:00 and i = 4999 on 31 December at 12:15, so they
            // stay within the year.
            const QDateTime start = repeating ? yearStart.addDays(i % 7).addSecs(3600 * (8 + i % 10)) : yearStart.addSecs(qint64(i) * 6300);
            const QByteArray stamp = start.toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")).toLatin1();
            // Each event lasts 30 minutes.
            const QByteArray end = start.addSecs(1800).toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")).toLatin1();
            // The weekly rule has no COUNT or UNTIL, so a series begun in January still has
            // occurrences in June.
            text += "BEGIN:VEVENT\r\nUID:bench-" + QByteArray::number(i) + "\r\nDTSTART:" + stamp + "\r\nDTEND:" + end +
                    "\r\nSUMMARY:Event " + QByteArray::number(i) + "\r\nLAST-MODIFIED:20300101T000000Z\r\n" +
                    (repeating ? "RRULE:FREQ=WEEKLY\r\n" : "") + "END:VEVENT\r\n";
        }
        text += "END:VCALENDAR\r\n";
        ICalComponent* calendar = i_cal_component_new_from_string(text.constData());
        // All 5,000 events go over in one request as a single VCALENDAR.
        if (!e_cal_client_receive_objects_sync(client, calendar, E_CAL_OPERATION_FLAG_NONE, nullptr, &gerror)) {
            error = QString::fromUtf8(gerror->message);
            g_clear_error(&gerror);
        }
        g_object_unref(calendar);
        auto& controller = systemcalendar::EventKitController::defaultController();
        // Event fetches need mirroring on.
        KRDefaultKeys::sharedGroupDefaults().setBool(true, KRDefaultKeys::KREventKitSupportOn);
        // Waits for two things: mirroring has taken effect, and the event store knows the new
        // calendar's UID. An update started earlier could miss the calendar.
        kr::bench::waitUntil([&] { return controller.enabledEvents() && controller.eventKitStore().calendarWithIdentifier(calendarUid).has_value(); }, 60000);
        kr::bench::waitUntil([&] { return !controller.cacheIsBeingUpdated(); }, 60000);
        // Creates the row that BM_SystemMonth_Bridge later looks up by this UID.
        controller.updateEKCalendarCacheUsingStore(KRCalCalendarStore::defaultCalendarStore());
    }
};

MonthFixture& monthFixture()
{
    static MonthFixture* f = new MonthFixture;
    return *f;
}

// Reads June 2030 through the controller. The row lookup and the opening of the connection come
// before the loop, so the passes measure the fetch and the building of event objects in a
// temporary store.
void BM_SystemMonth_Bridge(benchmark::State& state)
{
    auto& f = monthFixture();
    if (!f.error.isEmpty()) {
        state.SkipWithError(qPrintable(f.error));
        return;
    }
    auto& controller = systemcalendar::EventKitController::defaultController();
    auto* store = KRCalCalendarStore::defaultCalendarStore();
    // The system's UID is the link between the calendar made by the fixture and its row in the
    // store.
    auto rows = store->fetchObjects<KRCalCalendarEK>(QStringLiteral("externalIdentifier == %@"), {f.calendarUid});
    if (rows.empty()) {
        state.SkipWithError("no row for the big calendar");
        return;
    }
    const objectstore::ObjectList calendars{rows.front()};
    {
        // The calendar's connection is opened once, as it is for the libecal twin.
        auto warm = KRCalTemporaryCalendarStore::TemporaryStore();
        // Asks for the first 60 seconds of the month, enough to open the connection without
        // reading the whole month beforehand.
        controller.eventsWithStartDate(platform::fromUnixSeconds(double(kMonthStart)), platform::fromUnixSeconds(double(kMonthStart) + 60),
                                       calendars, warm.get());
        warm->invalidateStoreReference();
    }
    size_t count = 0;
    kr::bench::ProcessTreeCpu cpu;
    for (auto _ : state) {
        cpu.start();
        kr::bench::timed([&] {
                // A fresh temporary store for each pass keeps the events of earlier passes from
                // piling up.
                auto temp = KRCalTemporaryCalendarStore::TemporaryStore();
                const auto events = controller.eventsWithStartDate(platform::fromUnixSeconds(double(kMonthStart)),
                                                                   platform::fromUnixSeconds(double(kMonthEnd)), calendars, temp.get());
                // The size is taken while the store is still valid; the invalidation that follows
                // is timed as well, since discarding the events is part of using them.
                count = events.size();
                temp->invalidateStoreReference();
        });
        cpu.stop();
    }
    cpu.report(state);
    cpu.reportResident(state);
    state.counters["occurrences"] = double(count);
}
BENCHMARK(BM_SystemMonth_Bridge)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// Called by libecal once per occurrence. It reads the values and adds one to the size_t behind
// data; returning TRUE asks for the next occurrence, while FALSE would end the listing early.
gboolean countInstance(ICalComponent* comp, ICalTime* start, ICalTime* end, gpointer data, GCancellable*, GError**)
{
    // The values an event object carries: title, both times, location.
    benchmark::DoNotOptimize(i_cal_component_get_summary(comp));
    benchmark::DoNotOptimize(i_cal_component_get_location(comp));
    benchmark::DoNotOptimize(i_cal_time_as_timet(start));
    benchmark::DoNotOptimize(i_cal_time_as_timet(end));
    ++*static_cast<size_t*>(data);
    return TRUE;
}

void BM_SystemMonth_libecal(benchmark::State& state)
{
    auto& f = monthFixture();
    if (!f.error.isEmpty()) {
        state.SkipWithError(qPrintable(f.error));
        return;
    }
    size_t count = 0;
    kr::bench::ProcessTreeCpu cpu;
    for (auto _ : state) {
        // The callback adds to count, so without this reset the total would grow with each pass
        // and no longer be the number in one month.
        count = 0;
        cpu.start();
        // libecal expands the weekly series itself, so the callback sees single occurrences and
        // count can be compared with the bridge's.
        kr::bench::timed([&] { e_cal_client_generate_instances_sync(f.client, kMonthStart, kMonthEnd + 1, nullptr, &countInstance, &count); });
        cpu.stop();
    }
    cpu.report(state);
    state.counters["occurrences"] = double(count);
}
BENCHMARK(BM_SystemMonth_libecal)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// ---- reminders: an update over 5,000 to-dos that finds nothing changed, beside reading them ----

constexpr int kReminders = 5000;

// Fills a local task list with 5,000 to-dos, turns reminder mirroring on and runs the import until
// the mirror holds them, so that later updates find nothing changed. It uses the calendar
// fixture's registry, and its open client also serves the libecal benchmark.
struct ReminderFixture {
    QString error;
    ECalClient* client = nullptr; // kept for the run

    ReminderFixture()
    {
        if (!fixture().error.isEmpty()) {
            error = fixture().error;
            return;
        }
        QString uid;
        client = openNewLocalSource("Big list", E_SOURCE_EXTENSION_TASK_LIST, E_CAL_CLIENT_SOURCE_TYPE_TASKS, &uid, &error);
        if (!client)
            return;
        GError* gerror = nullptr;
        // Date-only and timed dues, some completed, some with an alarm.
        QByteArray text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nMETHOD:PUBLISH\r\n";
        for (int i = 0; i < kReminders; ++i) {
            // Due days go through the 365 days of 2030 and start over: i = 364 is 31 December and
            // i = 365 is 1 January again.
            const QByteArray day = QDate(2030, 1, 1).addDays(i % 365).toString(QStringLiteral("yyyyMMdd")).toLatin1();
            // The remainders vary the to-dos independently. For i = 35 the due is the date 5
            // February without a time, since 35 is odd; it is completed, as 35 divides by 5, and
            // has an alarm 15 minutes ahead, as it divides by 7. An even i is due at 09:00 UTC.
            text += "BEGIN:VTODO\r\nUID:todo-" + QByteArray::number(i) + "\r\nSUMMARY:To-do " + QByteArray::number(i) +
                    "\r\nLAST-MODIFIED:20300101T000000Z\r\n" + (i % 2 ? "DUE;VALUE=DATE:" + day : "DUE:" + day + "T090000Z") + "\r\n" +
                    (i % 5 == 0 ? "STATUS:COMPLETED\r\nCOMPLETED:20300101T000000Z\r\n" : "") +
                    (i % 7 == 0 ? "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n" : "") + "END:VTODO\r\n";
        }
        text += "END:VCALENDAR\r\n";
        ICalComponent* calendar = i_cal_component_new_from_string(text.constData());
        if (!e_cal_client_receive_objects_sync(client, calendar, E_CAL_OPERATION_FLAG_NONE, nullptr, &gerror)) {
            error = QString::fromUtf8(gerror->message);
            g_clear_error(&gerror);
        }
        g_object_unref(calendar);
        auto& controller = systemcalendar::EventKitController::defaultController();
        KRDefaultKeys::sharedGroupDefaults().setBool(true, KRDefaultKeys::KREKReminderSupportOn);
        // The import may start only when reminders are enabled and the reminder store knows the
        // new list; before that it could run without these to-dos.
        kr::bench::waitUntil([&] { return controller.enabledReminders() && controller.eventKitReminderStore().calendarWithIdentifier(uid).has_value(); }, 60000);
        runUpdate();
        // Rows already there plus rows inserted give the mirror's size after the import. A first
        // import of 0 + 5000 is enough; a smaller sum means some to-dos had not arrived, and the
        // import runs once more.
        if (controller.lastReminderImport().rowsBefore + controller.lastReminderImport().inserted < kReminders)
            runUpdate();
    }

    // Needs no fixture object, so the constructor can call it while the fixture is still being
    // built, and the benchmark can pass it as a plain function.
    static void runUpdate()
    {
        auto& controller = systemcalendar::EventKitController::defaultController();
        // An update already running is waited for first, so the one started next is the one being
        // measured.
        kr::bench::waitUntil([&] { return !controller.reminderCacheIsBeingUpdated(); }, 120000);
        controller.updateEKReminderCacheData();
        // The update goes on after the call that starts it, so its end has to be awaited for the
        // time to cover the work.
        kr::bench::waitUntil([&] { return !controller.reminderCacheIsBeingUpdated(); }, 120000);
    }
};

ReminderFixture& reminderFixture()
{
    static ReminderFixture* f = new ReminderFixture;
    return *f;
}

// Each pass is a complete update, from start to idle, over a mirror the fixture has already
// filled.
void BM_ReminderUpdate5k(benchmark::State& state)
{
    if (!reminderFixture().error.isEmpty()) {
        state.SkipWithError(qPrintable(reminderFixture().error));
        return;
    }
    kr::bench::ProcessTreeCpu cpu;
    for (auto _ : state) {
        cpu.start();
        kr::bench::timed(&ReminderFixture::runUpdate);
        cpu.stop();
    }
    cpu.report(state);
    // Describes the last update alone. The updated figure tells whether that pass really found
    // nothing to change, and rows tells how many it had to compare.
    const auto summary = systemcalendar::EventKitController::defaultController().lastReminderImport();
    state.counters["rows"] = summary.rowsBefore;
    state.counters["updated"] = summary.updated;
}
BENCHMARK(BM_ReminderUpdate5k)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The same to-dos with the values the mirror reads, through libecal alone.
void BM_ReminderFetch5k_libecal(benchmark::State& state)
{
    if (!reminderFixture().error.isEmpty()) {
        state.SkipWithError(qPrintable(reminderFixture().error));
        return;
    }
    kr::bench::ProcessTreeCpu cpu;
    for (auto _ : state) {
        cpu.start();
        kr::bench::timed([&] {
            GSList* comps = nullptr;
            // The expression #t matches everything, so the whole list comes back. The caller owns
            // the list and its components, and both are released after the loop.
            if (!e_cal_client_get_object_list_as_comps_sync(reminderFixture().client, "#t", &comps, nullptr, nullptr)) {
                state.SkipWithError("no to-dos");
                return;
            }
            int n = 0;
            for (GSList* l = comps; l; l = l->next) {
                auto* comp = static_cast<ECalComponent*>(l->data);
                // The inner component is borrowed from comp, so it is not released here.
                ICalComponent* ical = e_cal_component_get_icalcomponent(comp);
                benchmark::DoNotOptimize(i_cal_component_get_summary(ical));
                benchmark::DoNotOptimize(i_cal_component_get_uid(ical));
                benchmark::DoNotOptimize(i_cal_component_get_description(ical));
                // The values the mirror's rows compare: due, completion, status, priority, change
                // time, alarms.
                if (ECalComponentDateTime* due = e_cal_component_get_due(comp)) {
                    benchmark::DoNotOptimize(i_cal_time_as_timet(e_cal_component_datetime_get_value(due)));
                    e_cal_component_datetime_free(due);
                }
                // Both getters return a time the caller owns, or null. Four in five to-dos have no
                // completion time, so the null test is needed before reading and releasing.
                for (ICalTime* t : {e_cal_component_get_completed(comp), e_cal_component_get_last_modified(comp)})
                    if (t) {
                        benchmark::DoNotOptimize(i_cal_time_as_timet(t));
                        g_object_unref(t);
                    }
                benchmark::DoNotOptimize(e_cal_component_get_status(comp));
                benchmark::DoNotOptimize(e_cal_component_get_priority(comp));
                benchmark::DoNotOptimize(e_cal_component_has_alarms(comp));
                ++n;
            }
            g_slist_free_full(comps, g_object_unref);
            benchmark::DoNotOptimize(n);
        });
        cpu.stop();
    }
    cpu.report(state);
}
BENCHMARK(BM_ReminderFetch5k_libecal)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

} // namespace

int main(int argc, char** argv)
{
    // The application object comes first, before any fixture can use the controller, as fixtures
    // are built inside the benchmarks.
    QCoreApplication app(argc, argv);
    // Lives until main returns, so the store's folder exists for all benchmarks and is removed
    // afterwards.
    QTemporaryDir dir;
    // Must come before the first use of the default store, which happens when a benchmark builds
    // its fixture; from then on the store's file lies in the temporary folder.
    calstore::TEST_setStorePathOverride(QDir(dir.path()).filePath(QStringLiteral("pim.corvanedata")));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
