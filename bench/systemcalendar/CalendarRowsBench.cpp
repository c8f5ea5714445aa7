// A calendar-row update over 200 system calendars of which none changed, beside listing the same
// calendars through the source registry alone. Run through scripts/test-one.sh: the data server
// runs on the program's own bus.
// GLib names a struct member "signals", which Qt defines as a keyword macro.
#pragma push_macro("signals")
#undef signals
#include <libedataserver/libedataserver.h>
#pragma pop_macro("signals")

#include "common/settings/KRDefaultKeys.h"
#include "model/KRCalCalendar.h"
#include "store/KRCalCalendarStore.h"
#include "systemcalendar/EventKitController.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr int kCalendars = 200;

bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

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
        systemcalendar::installSystemCalendarBridge();
        auto& controller = systemcalendar::EventKitController::defaultController();
        const int before = controller.allEventEKCalendars().size();
        for (int i = 0; i < kCalendars && error.isEmpty(); ++i) {
            ESource* source = e_source_new(nullptr, nullptr, nullptr);
            e_source_set_display_name(source, QStringLiteral("Calendar %1").arg(i).toUtf8().constData());
            e_source_set_parent(source, "local-stub");
            auto* ext = e_source_get_extension(source, E_SOURCE_EXTENSION_CALENDAR);
            e_source_backend_set_backend_name(static_cast<ESourceBackend*>(ext), "local");
            if (!e_source_registry_commit_source_sync(registry, source, nullptr, &gerror)) {
                error = QString::fromUtf8(gerror->message);
                g_clear_error(&gerror);
            }
            g_object_unref(source);
        }
        if (!waitFor([&] { return controller.allEventEKCalendars().size() >= before + kCalendars; }, 120000))
            error = QStringLiteral("the calendars did not all arrive");
        waitFor([&] { return !controller.cacheIsBeingUpdated(); }, 60000);
        controller.updateEKCalendarCacheUsingStore(KRCalCalendarStore::defaultCalendarStore());
    }
};

Fixture& fixture()
{
    static Fixture* f = new Fixture;
    return *f;
}

void BM_CalendarRows200(benchmark::State& state)
{
    if (!fixture().error.isEmpty()) {
        state.SkipWithError(qPrintable(fixture().error));
        return;
    }
    auto& controller = systemcalendar::EventKitController::defaultController();
    auto* store = KRCalCalendarStore::defaultCalendarStore();
    for (auto _ : state)
        controller.updateEKCalendarCacheUsingStore(store);
    state.counters["rows"] = double(store->fetchObjects<KRCalCalendarEK>().size());
}
BENCHMARK(BM_CalendarRows200)->Unit(benchmark::kMillisecond);

// What the system gives: each calendar's identifier, title, colour, backend and account.
void BM_ListSources200_libedataserver(benchmark::State& state)
{
    if (!fixture().error.isEmpty()) {
        state.SkipWithError(qPrintable(fixture().error));
        return;
    }
    ESourceRegistry* registry = fixture().registry;
    for (auto _ : state) {
        int n = 0;
        GList* sources = e_source_registry_list_sources(registry, E_SOURCE_EXTENSION_CALENDAR);
        for (GList* l = sources; l; l = l->next) {
            auto* source = static_cast<ESource*>(l->data);
            if (!e_source_registry_check_enabled(registry, source))
                continue;
            auto* ext = e_source_get_extension(source, E_SOURCE_EXTENSION_CALENDAR);
            gchar* name = e_source_dup_display_name(source);
            gchar* color = e_source_selectable_dup_color(static_cast<ESourceSelectable*>(ext));
            gchar* backend = e_source_backend_dup_backend_name(static_cast<ESourceBackend*>(ext));
            if (ESource* parent = e_source_registry_ref_source(registry, e_source_get_parent(source))) {
                g_free(e_source_dup_display_name(parent));
                g_object_unref(parent);
            }
            benchmark::DoNotOptimize(e_source_get_uid(source));
            g_free(name);
            g_free(color);
            g_free(backend);
            ++n;
        }
        g_list_free_full(sources, g_object_unref);
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_ListSources200_libedataserver)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    KRCalCalendarStore::setStorePathOverride(QDir(dir.path()).filePath(QStringLiteral("pim.corvanedata")));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
