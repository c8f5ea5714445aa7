// One 7-day page of a real store file: 500 timed events in heavy overlap (groups of 20 over the
// same hours) and 30 all-day events. BM_WeekFetch_Bare500 runs the store's event request for the
// week from an empty context; BM_WeekLayout_Overlap500 prepares the timed and all-day layouts of
// the page's week items, profiler included. BM_WeekViewPaint_1080 renders the 7-day week view
// holding that week (grid, work hours, item views with text) into a 1920 x 1080 image;
// BM_WeekPaint_PlainPainter_1080 draws what the shown item views show with one QPainter: each
// view's rectangle in its fill colour and its lines of text, elided to the width;
// BM_PlainRects_1080 fills the rectangles alone, in one translucent colour, into the same image: a
// floor, not the same drawing (no grid, text or item edges).
#include "objectstore/ManagedObjectContext.h"
#include "objectstore/PersistentStoreCoordinator.h"
#include "store/KRCalCalendarStoreImpl.h"
#include "views/week/AllDayLayout.h"
#include "views/week/WeekLayout.h"
#include "views/week/grid/WeekView.h"

#include "common/date/DateFunctions.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRModel.h"
#include "viewobjects/VQCalendarItem.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QTemporaryDir>

#include <vector>

#include "support/Timed.h"

#include <benchmark/benchmark.h>

using namespace objectstore;
using platform::TimeValue;

namespace {
constexpr int kTimedEvents = 500;
constexpr int kAllDayEvents = 30;
constexpr int kGroupSize = 20;
constexpr double kHour = 3600.0;

struct Fixture {
    QTemporaryDir dir;
    std::shared_ptr<PersistentStoreCoordinator> psc;
    std::unique_ptr<KRCalCalendarStore> store;
    VQCalendarDateRange week;
    std::shared_ptr<KRDCalendarWeekItems> items;

    Fixture()
    {
        const icu::TimeZone& zone = defaultTimeZone();
        const TimeValue monday = startOfDayForTime(zone, startOfWeekForTime(2, platform::currentTime()));
        week = VQCalendarDateRange(monday, endOfDayForTime(zone, timeByAddingDays(monday, 6)));
        psc = PersistentStoreCoordinator::create(KRModel::model());
        calstore::attachStoreFile(psc, QDir(dir.path()).filePath(QStringLiteral("pim.corvanedata")));
        store = std::make_unique<KRCalCalendarStore>(std::make_shared<ManagedObjectContext>(psc));
        auto calendar = store->insertNewObjectOfType<KRCalCalendar>();
        calendar->setTitle(QStringLiteral("Bench"));
        for (int i = 0; i < kTimedEvents; ++i) {
            // Each group of 20 shares a day and its hours, starts staggered by 5 minutes.
            const int group = i / kGroupSize;
            const TimeValue day = timeByAddingDays(monday, group % 7);
            const TimeValue start = day + (8 + (group / 7) * 3) * kHour + (i % kGroupSize) * 300.0;
            auto ev = store->insertNewObjectOfType<KRCalEvent>();
            ev->setTitle(QStringLiteral("Event %1").arg(i));
            ev->setStartTime(start);
            ev->setEndTime(start + kHour + (i % 3) * 1800.0);
            ev->setCalendar(calendar);
        }
        for (int i = 0; i < kAllDayEvents; ++i) {
            // Some start the Sunday before and run into the page.
            const TimeValue first = timeByAddingDays(monday, i % 8 - 1);
            auto ev = store->insertNewObjectOfType<KRCalEvent>();
            ev->setTitle(QStringLiteral("All day %1").arg(i));
            ev->setIsAllDay(true);
            ev->setStartTime(startOfDayForTime(zone, first));
            ev->setEndTime(endOfDayForTime(zone, timeByAddingDays(first, 1 + i % 4)));
            ev->setCalendar(calendar);
        }
        store->saveChanges();
        const ObjectList events = fetchWeek();
        items = std::make_shared<KRDCalendarWeekItems>();
        items->setDateRange(week);
        items->setEvents(VQCalendarItem::calendarEventsForCoreDataEvents(events));
        items->updateSource();
    }

    ObjectList fetchWeek()
    {
        store->managedObjectContext()->reset();
        return store->objectsForFetchRequest(store->eventFetchRequestWithStartDate(*week.fromDate(), *week.toDate()));
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}
} // namespace

static void BM_WeekFetch_Bare500(benchmark::State& state)
{
    auto& f = fixture();
    size_t rows = 0;
    for (auto _ : state) {
        rows = kr::bench::timed([&] { return f.fetchWeek().size(); });
        benchmark::DoNotOptimize(rows);
    }
    state.counters["events"] = double(rows);
}
BENCHMARK(BM_WeekFetch_Bare500)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

static void BM_WeekLayout_Overlap500(benchmark::State& state)
{
    auto& f = fixture();
    const VQWeekLayoutContext context{VQWeekPageSnapshot(7, 2, *f.week.fromDate()), VQProfilerSettings{}};
    KRDCalendarWeekViewTimedItemLayout timed;
    KRDCalendarWeekViewAllDayItemLayout allDay;
    size_t placed = 0;
    for (auto _ : state) kr::bench::timed([&] {
        timed.clearPreparedLayout();
        allDay.clearPreparedLayout();
        timed.prepareLayoutForSource(*f.items, context);
        allDay.prepareLayoutForSource(*f.items, context);
        placed = size_t(allDay.layoutAttributesForRange(f.week).size());
        f.week.enumerateDaysWithHandler([&](TimeValue day) {
            placed += size_t(timed.layoutAttributesForDayInterval(dayNumberForTime(defaultTimeZone(), day + 12 * kHour)).size());
        });
        benchmark::DoNotOptimize(placed);
    });
    state.counters["placed"] = double(placed);
    state.counters["items"] = double(f.items->allItems().size());
}
BENCHMARK(BM_WeekLayout_Overlap500)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

namespace {
// The week view of the fixture's week in a 1920 x 1080 window, its layouts prepared.
struct PaintedWeek {
    QWidget window;
    std::shared_ptr<VQCalendarWeekViewDataSource> source = std::make_shared<VQCalendarWeekViewDataSource>();
    VQCalendarWeekView* view = nullptr;
    int itemViews = 0;
    std::vector<QRect> itemRects; // where the shown item views lie in the window
    // What each shown item view draws, for the plain painter: its fill, and its text lines before
    // elision (cut to those that fit) with the font, colour and rectangle they go in.
    struct PlainItem {
        QRect rect;
        QColor fill;
        QColor textColor;
        QFont font;
        QRectF textRect;
        QStringList lines;
    };
    std::vector<PlainItem> plainItems;

    PaintedWeek()
    {
        auto& f = fixture();
        auto theme = VQCalendarWeekViewTheme::defaultTheme()->mutableCopy();
        theme->setNumberOfDaysInWeek(7);
        theme->setFirstDayOfWeek(2);
        theme->setRepresentedDate(*f.week.fromDate() + 12 * kHour, false);
        source->itemsInDateRange = [&f](VQCalendarWeekView*, const VQCalendarDateRange& range, bool) {
            return range.containsDate(*f.week.fromDate() + kHour) ? f.items : nullptr;
        };
        window.resize(1920, 1080);
        view = new VQCalendarWeekView(std::make_shared<KRDCalendarWeekViewTimedItemLayout>(theme),
                                      std::make_shared<KRDCalendarWeekViewAllDayItemLayout>(theme), &window);
        view->setGeometry(0, 0, 1920, 1080);
        view->setDataSource(source);
        view->setTheme(theme);
        window.show();
        view->setRepresentedDate(theme->representedDate());
        view->scrollToDate(*f.week.fromDate() + 8 * kHour);
        for (int i = 0; i < 20; ++i) {
            QApplication::processEvents();
            weekview::layoutQueue().sync([] {});
            QCoreApplication::processEvents();
            view->layoutIfNeeded();
        }
        view->reloadItemsAsync(false);
        for (auto* pane : {view->weekScrollView(), view->weekHeaderScrollView()})
            for (auto* page : pane->visibleViews())
                if (auto* p = qobject_cast<VQInternalCalendarWeekView*>(page)) {
                    itemViews += int(p->dayEventViews().size());
                    for (auto* v : p->dayEventViews())
                        if (v->isVisibleTo(&window)) {
                            const QPoint at = v->mapTo(&window, QPoint());
                            itemRects.emplace_back(at, v->size());
                            QStringList lines = v->displayText().split(QLatin1Char('\n'));
                            const QFontMetricsF fm(v->font());
                            const int fit = std::max(0, int(v->textRect().height() / fm.lineSpacing()));
                            if (lines.size() > fit)
                                lines = lines.mid(0, fit);
                            plainItems.push_back({QRect(at, v->size()), v->fillColor(), v->textColor(), v->font(),
                                                  v->textRect().translated(at), lines});
                        }
                }
    }
};
} // namespace

static void BM_WeekViewPaint_1080(benchmark::State& state)
{
    PaintedWeek week;
    QImage image(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        kr::bench::timed([&] { week.view->render(&image); });
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["itemViews"] = week.itemViews;
}
BENCHMARK(BM_WeekViewPaint_1080)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// What a good engineer writes to show the same items without a widget per item: one painter over
// the image, each item's rectangle filled in its colour and its lines elided to the text width
// and drawn. It draws no grid, hour lines or edges, so it is the least a week view's items cost.
static void BM_WeekPaint_PlainPainter_1080(benchmark::State& state)
{
    PaintedWeek week;
    QImage image(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    size_t lines = 0;
    for (auto _ : state) kr::bench::timed([&] {
        lines = 0;
        QPainter painter(&image);
        for (const auto& item : week.plainItems) {
            painter.fillRect(item.rect, item.fill);
            if (item.lines.isEmpty())
                continue;
            painter.setFont(item.font);
            painter.setPen(item.textColor);
            const QFontMetricsF fm(item.font);
            double y = item.textRect.top();
            for (const QString& line : item.lines) {
                painter.drawText(QPointF(item.textRect.left(), y + fm.ascent()), fm.elidedText(line, Qt::ElideRight, item.textRect.width()));
                y += fm.lineSpacing();
                ++lines;
            }
        }
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    });
    state.counters["items"] = double(week.plainItems.size());
    state.counters["lines"] = double(lines);
}
BENCHMARK(BM_WeekPaint_PlainPainter_1080)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

static void BM_PlainRects_1080(benchmark::State& state)
{
    PaintedWeek week;
    QImage image(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) kr::bench::timed([&] {
        QPainter painter(&image);
        for (const QRect& r : week.itemRects)
            painter.fillRect(r, QColor(200, 100, 40, 100));
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    });
    state.counters["rects"] = double(week.itemRects.size());
}
BENCHMARK(BM_PlainRects_1080)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir storeDir;
    calstore::TEST_setStorePathOverride(QDir(storeDir.path()).filePath(QStringLiteral("pim.corvanedata")));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
