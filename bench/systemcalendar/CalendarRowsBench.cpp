// A calendar-row update over 200 system calendars of which none changed, beside listing the same
// calendars through the source registry alone. Run through scripts/test-one.sh: the data server
// runs on the program's own bus.
#include "support/eds/EdsSession.h"

#include "common/settings/KRDefaultKeys.h"
#include "model/KRCalCalendar.h"
#include "store/KRCalCalendarStore.h"
#include "systemcalendar/EventKitController.h"
#include "support/Wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr int kCalendars = 200;

struct Fixture {
    QString error;

    Fixture()
    {
        auto& eds = kr::test::EdsSession::shared();
        if (!eds.error().isEmpty()) {
            error = eds.error();
            return;
        }
        systemcalendar::installSystemCalendarBridge();
        auto& controller = systemcalendar::EventKitController::defaultController();
        const int before = controller.allEventEKCalendars().size();
        for (int i = 0; i < kCalendars && error.isEmpty(); ++i) {
            QString uid;
            error = eds.createSource(kr::test::EdsSession::Kind::Calendar, QStringLiteral("Calendar %1").arg(i), &uid);
        }
        if (!kr::test::waitFor([&] { return controller.allEventEKCalendars().size() >= before + kCalendars; }, 120000))
            error = QStringLiteral("the calendars did not all arrive");
        kr::test::waitFor([&] { return !controller.cacheIsBeingUpdated(); }, 60000);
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
    ESourceRegistry* registry = kr::test::EdsSession::shared().registry();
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
