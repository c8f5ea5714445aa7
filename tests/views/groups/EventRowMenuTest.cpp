// The event row menu: validation, delete with read-only events and spans, duplicates, moves and
// the conversion to a task.
#include "GroupsFixture.h"

#include "common/widgets/BlockAlert.h"
#include "model/KRCalRecurrenceRule.h"
#include "viewobjects/VQCalendarItem.h"
#include "views/groups/menus/EventRowMenuController.h"
#include "views/groups/menus/KRContextOutlineView.h"
#include "views/groups/menus/RowMenuServices.h"
#include "store/KRCalCalendarStoreImpl.h"

#include <QAbstractButton>
#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QMenu>
#include <QStandardItemModel>
#include <QWidget>

using namespace groupstest;

namespace {

// Notes each report of a delete as the number of identifiers and the span. The list stays empty as
// long as the controller reports nothing, which the tests use to show that a delete was stopped.
struct Host : EventRowMenuControllerDelegate {
    QWidget* delegateWindow() override { return &window; }
    void eventRowMenuControllerDidDeleteEvents(EventRowMenuController&, const QList<CorvaneIDPtr>& ids, int span) override
    {
        deleted.push_back({ids.size(), span});
    }
    QWidget window;
    std::vector<std::pair<qsizetype, int>> deleted;
};

// Runs the menu controller without dialogs: the question about the span and the notice about
// read-only events are replaced by functions that record the call in this fixture.
class EventRowMenu : public GroupsFixture {
protected:
    void SetUp() override
    {
        GroupsFixture::SetUp();
        controller.setDelegate(&host);
        // Records the offered options and answers with spanAnswer, which a test sets before it
        // calls the controller. In these tests the question may come up for deletes only.
        rowMenuServices().spanRequest = [this](const std::vector<int>& options, bool isDelete) {
            EXPECT_TRUE(isDelete);
            asked.push_back(options);
            return spanAnswer;
        };
        rowMenuServices().readOnlyNotice = [this] { ++readOnlyNotices; };
    }
    void TearDown() override
    {
        // The replaced functions hold a pointer to this fixture, so they have to go before it is
        // destroyed; otherwise a later call would reach a dead object.
        resetRowMenuServices();
        GroupsFixture::TearDown();
    }
    static EventRowPtr row(const std::shared_ptr<KRCalEvent>& e) { return EventRow::eventRowWithEvent(*e); }
    // An hour-long event that repeats every day. It is not saved here; the tests do that before
    // they expand or delete the series.
    std::shared_ptr<KRCalEvent> daily(const QString& title, platform::TimeValue start)
    {
        auto e = event(title, start, start + 3600);
        auto rule = store->insertNewObjectOfType<KRCalRecurrenceRule>();
        rule->setDailyRecurrenceWithInterval(1, std::nullopt);
        e->setRecurrenceRule(rule, true);
        return e;
    }
    // Expands the series over one day of December 2026 and returns the first event that is not the
    // root. The result is null when there is none, so callers assert on it before building a row.
    std::shared_ptr<KRCalEvent> occurrenceOn(const std::shared_ptr<KRCalEvent>& root, int day)
    {
        for (const auto& o : KRCalCalendarStore::Internals::expandEvent(*store, root, local(2026, 12, day), local(2026, 12, day, 23, 59)))
            if (auto e = std::dynamic_pointer_cast<KRCalEvent>(o); e && e != root)
                return e;
        return nullptr;
    }
    // The entity name is compared exactly, which leaves out templates, as they have an entity of
    // their own. A repeating series counts as one event, however many days it covers.
    std::vector<std::shared_ptr<KRCalEvent>> titled(const QString& title)
    {
        std::vector<std::shared_ptr<KRCalEvent>> out;
        for (const auto& e : all<KRCalEvent>(QStringLiteral("KRCalEvent")))
            if (e->title() == title && e->entityName() == QLatin1String("KRCalEvent"))
                out.push_back(e);
        return out;
    }
    std::shared_ptr<KRCalCalendar> readOnlyCalendar()
    {
        auto c = store->insertNewObjectOfType<KRCalCalendar>();
        c->setTitle(QStringLiteral("Holidays"));
        c->setReadOnly(true);
        return c;
    }

    // Declared before the controller and so destroyed after it, because the controller is given
    // its address.
    Host host;
    EventRowMenuController controller;
    // One entry for each time the span question was asked, holding the options offered.
    std::vector<std::vector<int>> asked;
    int spanAnswer = EventSpan::kThisOccurrence;
    int readOnlyNotices = 0;
};

} // namespace

TEST_F(EventRowMenu, ValidationAndTheCalendarSubmenu)
{
    auto a = event(QStringLiteral("a"), local(2026, 12, 15, 9), local(2026, 12, 15, 10));
    auto b = event(QStringLiteral("b"), local(2026, 12, 15, 11), local(2026, 12, 15, 12));
    auto other = store->insertNewObjectOfType<KRCalCalendar>();
    other->setTitle(QStringLiteral("Work"));
    save();
    // Selects the rows, opens the menu and reads which actions are enabled, keyed by object name.
    // Actions without a name, such as separators, are skipped. A name that is not in the menu
    // reads as disabled, because QMap::value then returns false. The rows stay selected
    // afterwards, and later steps rely on that.
    const auto states = [&](EventRowList rows) {
        controller.setEventRows(std::move(rows));
        QMenu* menu = controller.menu();
        menu->popup(QPoint(0, 0));
        QMap<QString, bool> enabled;
        for (QAction* item : menu->actions())
            if (!item->objectName().isEmpty())
                enabled[item->objectName()] = item->isEnabled();
        // With the variable set, each call overwrites the same picture, so the last state shown is
        // the one that remains.
        if (const QByteArray dir = qgetenv("KR_SCREENSHOT_DIR"); !dir.isEmpty())
            menu->grab().save(QDir(QString::fromLocal8Bit(dir)).filePath(QStringLiteral("EventRowMenu.png")));
        menu->hide();
        return enabled;
    };
    const auto one = states({row(a)});
    EXPECT_TRUE(one.value("convertToTask:") && one.value("makeTemplate:") && one.value("delete:"));
    EXPECT_FALSE(one.value("share:") || one.value("mapLocation:"));
    // Converting and making a template need exactly one row, while duplicating also works for
    // several.
    const auto two = states({row(a), row(b)});
    EXPECT_FALSE(two.value("convertToTask:") || two.value("makeTemplate:"));
    EXPECT_TRUE(two.value("duplicate:"));
    const auto none = states({});
    EXPECT_FALSE(none.value("duplicate:") || none.value("delete:") || none.value("cut:") || none.value("copy:"));

    // Copied rows can be pasted as events.
    QGuiApplication::clipboard()->clear();
    EXPECT_FALSE(states({row(a)}).value("paste:"));
    // Copies row a, which the call to states() just before has left selected.
    controller.copy();
    EXPECT_TRUE(VQMenuController::canPasteType(VQMenuController::PasteKind::Event));
    EXPECT_TRUE(states({row(a)}).value("paste:"));

    // The submenu built for one event marks its calendar; it then moves the whole selection.
    states({row(a)});
    QMenu* calendars = nullptr;
    // The submenu is recognised by being one; if several actions had a submenu, the last would be
    // taken.
    for (QAction* item : controller.menu()->actions())
        if (item->menu())
            calendars = item->menu();
    ASSERT_NE(calendars, nullptr);
    QAction* home = nullptr;
    QAction* work = nullptr;
    for (QAction* item : calendars->actions()) {
        if (item->text() == QLatin1String("Home"))
            home = item;
        if (item->text() == QLatin1String("Work"))
            work = item;
    }
    ASSERT_TRUE(home && work);
    EXPECT_TRUE(home->isChecked());
    EXPECT_FALSE(work->isChecked());
    controller.setEventRows({row(a), row(b)});
    work->trigger();
    EXPECT_EQ(a->calendar(), other);
    EXPECT_EQ(b->calendar(), other);
}

// One read-only event among single events stops the whole delete: the result is empty, one notice
// is given, the editable event stays and the delegate hears nothing.
TEST_F(EventRowMenu, ReadOnlyEventsStopTheDelete)
{
    auto locked = readOnlyCalendar();
    auto plain = event(QStringLiteral("plain"), local(2026, 12, 15, 9), local(2026, 12, 15, 10));
    auto fixed = event(QStringLiteral("fixed"), local(2026, 12, 15, 11), local(2026, 12, 15, 12));
    fixed->setCalendar(locked);
    save();
    controller.setEventRows({row(plain), row(fixed)});
    EXPECT_FALSE(controller.deleteEventItems().has_value());
    EXPECT_EQ(readOnlyNotices, 1);
    EXPECT_EQ(titled(QStringLiteral("plain")).size(), 1u);
    EXPECT_TRUE(host.deleted.empty());

    // Two single editable events: no question, span 0.
    auto other = event(QStringLiteral("other"), local(2026, 12, 16, 9), local(2026, 12, 16, 10));
    save();
    // Without the read-only event the same editable event can be deleted. Both go in one call, and
    // the delegate gets one report for the two.
    controller.setEventRows({row(plain), row(other)});
    const auto deleted = controller.deleteEventItems();
    ASSERT_TRUE(deleted.has_value());
    EXPECT_EQ(deleted->size(), 2);
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(titled(QStringLiteral("plain")).empty() && titled(QStringLiteral("other")).empty());
    EXPECT_EQ(host.deleted, (std::vector<std::pair<qsizetype, int>>{{2, 0}}));
}

// The options depend on the row: an occurrence is offered a different set than the root of the
// series. The chosen span is then fitted to each selected event.
TEST_F(EventRowMenu, SpansOfferedAndClampedPerEvent)
{
    auto series = daily(QStringLiteral("standup"), local(2026, 12, 14, 10));
    save();
    auto occurrence = occurrenceOn(series, 16);
    ASSERT_NE(occurrence, nullptr);

    // Cancel deletes nothing.
    spanAnswer = EventSpan::kCancel;
    controller.setEventRows({row(occurrence)});
    EXPECT_FALSE(controller.deleteEventItems().has_value());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], EventSpan::kOptionsForOccurrences);
    EXPECT_EQ(titled(QStringLiteral("standup")).size(), 1u);

    // The answer is still cancel, so this call just records the options for a root and leaves the
    // series in place for the steps below.
    controller.setEventRows({row(series)});
    controller.deleteEventItems();
    EXPECT_EQ(asked.back(), EventSpan::kOptionsForRoots);

    // A span the root does not offer means the whole series from it; read-only events stay
    // and are not reported.
    auto fixed = event(QStringLiteral("fixed"), local(2026, 12, 15, 11), local(2026, 12, 15, 12));
    fixed->setCalendar(readOnlyCalendar());
    save();
    EXPECT_EQ(EventRowMenuController::spanForEvent(*series, EventSpan::kFutureOccurrences), EventSpan::kAllOccurrences);
    // An event that does not repeat has nothing beyond itself, so even the span for all
    // occurrences is reduced to this one.
    EXPECT_EQ(EventRowMenuController::spanForEvent(*fixed, EventSpan::kAllOccurrences), EventSpan::kThisOccurrence);
    spanAnswer = EventSpan::kAllOccurrences;
    controller.setEventRows({row(series), row(fixed)});
    const auto deleted = controller.deleteEventItems();
    ASSERT_TRUE(deleted.has_value());
    // Here the read-only event does not stop the delete, unlike in a selection of single events.
    // It is passed over, and the count covers the series alone.
    EXPECT_EQ(deleted->size(), 1);
    EXPECT_TRUE(titled(QStringLiteral("standup")).empty());
    EXPECT_EQ(titled(QStringLiteral("fixed")).size(), 1u);
    EXPECT_EQ(host.deleted.back(), (std::pair<qsizetype, int>{1, EventSpan::kAllOccurrences}));
}

// Duplicating an occurrence gives a separate event on that day, 16 December from 10:00 to 11:00,
// and not a second series. The copy of an event in a read-only calendar goes to the default
// calendar.
TEST_F(EventRowMenu, DuplicatesAreSingleEventsInWritableCalendars)
{
    auto series = daily(QStringLiteral("standup"), local(2026, 12, 14, 10));
    auto fixed = event(QStringLiteral("fixed"), local(2026, 12, 15, 11), local(2026, 12, 15, 12));
    fixed->setCalendar(readOnlyCalendar());
    save();
    auto occurrence = occurrenceOn(series, 16);
    ASSERT_NE(occurrence, nullptr);
    controller.setEventRows({row(occurrence), row(fixed)});
    controller.duplicate();

    auto copies = titled(QStringLiteral("standup"));
    ASSERT_EQ(copies.size(), 2u);
    // The order of the fetched events is not relied on, so the copy is whichever one is not the
    // original.
    auto copy = copies[0] == series ? copies[1] : copies[0];
    EXPECT_FALSE(copy->hasRecurrence());
    EXPECT_DOUBLE_EQ(copy->startTime(), local(2026, 12, 16, 10));
    EXPECT_DOUBLE_EQ(copy->endTime(), local(2026, 12, 16, 11));
    auto fixedCopies = titled(QStringLiteral("fixed"));
    ASSERT_EQ(fixedCopies.size(), 2u);
    auto fixedCopy = fixedCopies[0] == fixed ? fixedCopies[1] : fixedCopies[0];
    EXPECT_EQ(fixedCopy->calendar(), store->defaultEventCalendar());
}

TEST_F(EventRowMenu, ConvertingAnOccurrenceCanDeleteTheSeries)
{
    auto series = daily(QStringLiteral("gym"), local(2026, 12, 14, 18));
    save();
    auto occurrence = occurrenceOn(series, 17);
    ASSERT_NE(occurrence, nullptr);
    controller.setEventRows({row(occurrence)});
    controller.convertToTask();
    // The alert does not block: convertToTask() has returned while it is still open, and the task
    // already exists before the question is answered.
    ASSERT_NE(controller.currentAlert(), nullptr);
    EXPECT_EQ(controller.currentAlert()->text(), QStringLiteral("Delete Original Event"));
    int tasks = 0;
    // Adds 1 for each task with this title that also repeats, so the occurrence must have passed
    // the recurrence on.
    for (const auto& t : all<KRCalTask>(QStringLiteral("KRCalTask")))
        tasks += t->title() == QLatin1String("gym") && t->hasRecurrence();
    EXPECT_EQ(tasks, 1);
    // The first button removes the root, and with it the whole series, although a single
    // occurrence was converted.
    Blocks::alertButtons(controller.currentAlert())[0]->click();
    EXPECT_TRUE(titled(QStringLiteral("gym")).empty());

    // Templates: one per title.
    auto talk = event(QStringLiteral("talk"), local(2026, 12, 15, 9), local(2026, 12, 15, 10));
    save();
    controller.setEventRows({row(talk)});
    controller.makeTemplate();
    // The second call must not add another template with the same title.
    controller.makeTemplate();
    int templates = 0;
    for (const auto& t : all<KRCalEvent>(QStringLiteral("KRCalEventTemplate")))
        templates += t->title() == QLatin1String("talk");
    EXPECT_EQ(templates, 1);
}

// Needs no store, so it runs without the fixture. The same row is asked for before and after a
// delegate is set, to show that the delegate's answer replaces the view's own menu.
TEST(ContextOutlineView, TheDelegateChoosesTheMenuOfTheRow)
{
    struct Chooser : KRContextOutlineViewDelegate {
        QMenu* customMenuForRow(int row) override
        {
            rows.push_back(row);
            // Has a menu for row 3 alone and records each row it is asked about, including -1.
            return row == 3 ? &menu : nullptr;
        }
        QMenu menu;
        std::vector<int> rows;
    } chooser;
    QStandardItemModel model;
    for (int i = 0; i < 5; ++i)
        model.appendRow(new QStandardItem(QStringLiteral("row %1").arg(i)));
    KRContextOutlineView view;
    view.setModel(&model);
    view.resize(300, 400);
    QMenu own;
    view.setOwnMenu(&own);
    EXPECT_EQ(view.menuForPoint(view.visualRect(model.index(3, 0)).center()), &own);
    view.setMenuDelegate(&chooser);
    EXPECT_EQ(view.menuForPoint(view.visualRect(model.index(3, 0)).center()), &chooser.menu);
    // The point lies below the five rows. The delegate is asked with row -1, and its null answer
    // stands: the view does not fall back on its own menu.
    EXPECT_EQ(view.menuForPoint(QPoint(10, 390)), nullptr);
    // The first lookup is not in the list, as it was made before the delegate was set.
    EXPECT_EQ(chooser.rows, (std::vector<int>{3, -1}));
}
