// Copy and paste of calendar items through the clipboard, and the menus' loading.
#include "support/DisplayZone.h"
#include "model/KRModelStore.h"
#include "viewobjects/menus/VQMenuController.h"

#include "common/date/DateFunctions.h"
#include "common/settings/KRDefaultKeys.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRCalTask.h"
#include "platform/icu/IcuSupport.h"
#include "platform/time/Clock.h"
#include "store/DefaultStore.h"
#include "viewobjects/VQCalendarItem.h"
#include "viewobjects/pasteboard/VQItemPasteboard.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>

#include <gtest/gtest.h>

namespace {

// Gives each test the default store without events or tasks, a saved calendar and an empty
// clipboard. The tests of this program share that store, so what one saves is still there for the
// next; that is why the clean-up stands at the start and not at the end. Calendars are not
// removed, so each SetUp adds one more.
class ItemClipboard : public ::testing::Test {
protected:
    void SetUp() override
    {
        store = calstore::defaultModelStore();
        ASSERT_NE(store, nullptr);
        for (const QString& cls : {QStringLiteral("KRCalEvent"), QStringLiteral("KRCalTask")})
            store->deleteObjects(store->objectsForFetchRequest(store->fetchRequestForAllObjectsOfType(cls, true)));
        calendar = store->insertNewObjectOfType<KRCalCalendar>();
        calendar->setTitle(QStringLiteral("Work"));
        // One save writes the deletions together with the new calendar, so a test that looks at
        // hasChanges starts from a store with nothing pending.
        ASSERT_FALSE(store->saveChanges().isError());
        QGuiApplication::clipboard()->clear();
    }

    // Inserts without saving. The tests save before they copy, so that the items are built from
    // stored objects.
    std::shared_ptr<KRCalEvent> event(const QString& title, platform::TimeValue start, platform::TimeValue end)
    {
        auto e = store->insertNewObjectOfType<KRCalEvent>();
        e->setCalendar(calendar);
        e->setTitle(title);
        e->setStartTime(start);
        e->setEndTime(end);
        return e;
    }
    // The flag is the reverse of the model's: dueHasTime false makes an all-day task. noDateTime
    // stands for a missing start or due date, and no calendar is set.
    std::shared_ptr<KRCalTask> task(const QString& title, platform::TimeValue start, platform::TimeValue due, bool dueHasTime)
    {
        auto t = store->insertNewObjectOfType<KRCalTask>();
        t->setTitle(title);
        t->setIsAllDay(!dueHasTime);
        t->setStartTime(start);
        t->setDueTime(due);
        return t;
    }
    // Fetches the whole class and filters by exact title in memory. No order is asked for, so
    // callers take out the source object before they look at a copy.
    template <class T> QList<std::shared_ptr<T>> titled(const QString& title) const
    {
        QList<std::shared_ptr<T>> out;
        for (const auto& o : store->objectsForFetchRequest(store->fetchRequestForAllObjectsOfType(objectstore::ClassRegistry::className<T>())))
            if (auto t = std::dynamic_pointer_cast<T>(o); t && t->title() == title)
                out << t;
        return out;
    }
    static CorvaneIDPtr id(const objectstore::ObjectPtr& o) { return CorvaneID::CorvaneIDFromObject(o); }

    KRModelStore* store = nullptr;
    std::shared_ptr<KRCalCalendar> calendar;
};

} // namespace

TEST_F(ItemClipboard, RowsAreCopiedAsItemsAndMenusAskByKind)
{
    // No rows: an empty clipboard.
    VQMenuController::copyItemRows({});
    EXPECT_FALSE(VQMenuController::canPasteType(VQMenuController::PasteKind::Any));

    auto meeting = event(QStringLiteral("Meeting"), berlin(2026, 12, 14, 9), berlin(2026, 12, 14, 10));
    auto pay = task(QStringLiteral("Pay"), platform::noDateTime, berlin(2026, 12, 18), false);
    auto gone = task(QStringLiteral("Gone"), platform::noDateTime, platform::noDateTime, false);
    ASSERT_FALSE(store->saveChanges().isError());
    // Taken while the task still exists. After the deletion and the save the id leads to no
    // object, which makes it a stale row for the copy below.
    const CorvaneIDPtr goneID = id(gone);
    store->deleteObject(gone);
    ASSERT_FALSE(store->saveChanges().isError());

    VQMenuController::copyItemRows({id(meeting), goneID, id(pay)});
    const auto items = vqpasteboard::itemsFromMimeData(*QGuiApplication::clipboard()->mimeData());
    // Three ids go in and two items come out: the stale one in the middle is left out without
    // ending the copy, and the others keep the order of the rows.
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0]->calendarItemTitle(), QStringLiteral("Meeting"));
    EXPECT_EQ(items[1]->calendarItemTitle(), QStringLiteral("Pay"));

    // Only tasks on the clipboard.
    VQMenuController::copyVQItems({items[1]});
    EXPECT_FALSE(VQMenuController::canPasteType(VQMenuController::PasteKind::Event));
    EXPECT_TRUE(VQMenuController::canPasteType(VQMenuController::PasteKind::Task));
    EXPECT_TRUE(VQMenuController::canPasteType(VQMenuController::PasteKind::Any));
}

TEST_F(ItemClipboard, OverdueRowsCarryTheOverdueColourOfTheSettings)
{
    // Three days back is 3 * 86400 = 259200 seconds, so the task is overdue whatever the time of
    // day when the test runs.
    auto late = task(QStringLiteral("Late"), platform::noDateTime, platform::currentTime() - 3 * 86400, true);
    ASSERT_FALSE(store->saveChanges().isError());
    // Copies again on each call, so the colour follows the setting of that moment. If the
    // clipboard does not hold exactly one item the result is an invalid colour, which the first
    // assertion catches.
    const auto copiedColor = [&] {
        VQMenuController::copyItemRows({id(late)});
        const auto items = vqpasteboard::itemsFromMimeData(*QGuiApplication::clipboard()->mimeData());
        return items.size() == 1 ? items[0]->calendarItemColor() : QColor();
    };
    const QColor own = copiedColor();
    ASSERT_TRUE(own.isValid());
    // The setting is a list of red, green, blue and alpha from 0 to 1, so this is opaque red.
    KRDefaultKeys::sharedGroupDefaults().setObject(QVariantList{1.0, 0.0, 0.0, 1.0}, KRDefaultKeys::KRColorTaskOverdue);
    EXPECT_EQ(copiedColor(), QColor::fromRgbF(1, 0, 0, 1));
    // A null value takes the setting away and the colour falls back to the first one. It also
    // keeps the red from reaching later tests, as the defaults are shared in the process.
    KRDefaultKeys::sharedGroupDefaults().setObject(QVariant(), KRDefaultKeys::KRColorTaskOverdue);
    EXPECT_EQ(copiedColor(), own);
}

TEST_F(ItemClipboard, PastedEventsLandOnTheChosenDayOnceEach)
{
    auto standup = event(QStringLiteral("Standup"), berlin(2026, 12, 14, 9, 30), berlin(2026, 12, 14, 10, 15));
    ASSERT_FALSE(store->saveChanges().isError());
    const auto item = VQCalendarItem::calendarEventForCoreDataEvent(standup);
    ASSERT_TRUE(item);

    // The same item twice: one copy, on Thursday at the same time, and one save.
    VQMenuController::copyVQItems({item, item});
    // Only the day of the chosen time counts: Thursday 15:00 moves the event to the 17th, while it
    // keeps its 9:30 start and its 45 minutes, so it ends at 10:15.
    VQMenuController::pasteVQItemsWithSelectedTime(berlin(2026, 12, 17, 15));
    // Pasting saves by itself; nothing is left pending for the caller.
    EXPECT_FALSE(store->hasChanges());
    auto copies = titled<KRCalEvent>(QStringLiteral("Standup"));
    ASSERT_EQ(copies.size(), 2);
    // A fetch returns the same object for a stored event that the test already holds, so comparing
    // pointers is enough to take out the source.
    copies.removeIf([&](const auto& e) { return e == standup; });
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(copies[0]->startTime(), berlin(2026, 12, 17, 9, 30));
    EXPECT_EQ(copies[0]->endTime(), berlin(2026, 12, 17, 10, 15));

    // Without a time: an exact duplicate.
    VQMenuController::pasteVQItemsWithSelectedTime(platform::noDateTime);
    // The clipboard still holds the items of the first paste. The three are the source, the
    // Thursday copy and the new duplicate.
    const auto all = titled<KRCalEvent>(QStringLiteral("Standup"));
    ASSERT_EQ(all.size(), 3);
    // The source and its duplicate both start on Monday at 9:30; the Thursday copy does not count.
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [&](const auto& e) { return e->startTime() == berlin(2026, 12, 14, 9, 30); }), 2);

    // Text on the clipboard pastes nothing.
    auto* text = new QMimeData;
    text->setText(QStringLiteral("Standup"));
    QGuiApplication::clipboard()->setMimeData(text);
    VQMenuController::pasteVQItemsWithSelectedTime(berlin(2026, 12, 17, 15));
    EXPECT_EQ(titled<KRCalEvent>(QStringLiteral("Standup")).size(), 3);
}

TEST_F(ItemClipboard, PastedTasksFollowTheirDueAndStartRules)
{
    // Wednesday 14:00, a time from the day grid. The task model keeps its own rules for dates
    // without a time of day, so those are checked by their day.
    const platform::TimeValue wednesday = berlin(2026, 12, 16, 14);
    const auto sameDay = [](platform::TimeValue a, platform::TimeValue b) { return isSameDayInDefaultTimeZone(a, b); };

    // Due Friday 17:00 with a time: Wednesday 17:00, the start as far before it as it was.
    auto timed = task(QStringLiteral("timed"), berlin(2026, 12, 18, 15), berlin(2026, 12, 18, 17), true);
    // Only a start: only the start moves, to Wednesday.
    auto startOnly = task(QStringLiteral("start only"), berlin(2026, 12, 18, 8), platform::noDateTime, true);
    // No dates: due on Wednesday.
    auto undated = task(QStringLiteral("no dates"), platform::noDateTime, platform::noDateTime, true);
    ASSERT_FALSE(store->saveChanges().isError());
    // Two hours as entered, 17:00 less 15:00. It is read back from the saved task, so the
    // comparison holds even if the model adjusts the dates it is given.
    const double lead = timed->dueTime() - timed->startTime();

    VQMenuController::copyItemRows({id(timed), id(startOnly), id(undated)});
    VQMenuController::pasteVQItemsWithSelectedTime(wednesday);
    // Gives null unless there is exactly one copy, so a task pasted twice fails the assertion just
    // as a missing one does.
    const auto copyOf = [&](const std::shared_ptr<KRCalTask>& source) {
        auto copies = titled<KRCalTask>(source->title());
        copies.removeIf([&](const auto& t) { return t == source; });
        return copies.size() == 1 ? copies[0] : nullptr;
    };
    const auto timedCopy = copyOf(timed);
    ASSERT_TRUE(timedCopy);
    // The due date takes the Wednesday but keeps its own 17:00; the 14:00 of the chosen time is
    // not used.
    EXPECT_EQ(timedCopy->dueTime(), berlin(2026, 12, 16, 17));
    EXPECT_EQ(timedCopy->dueTime() - timedCopy->startTime(), lead);

    const auto startCopy = copyOf(startOnly);
    ASSERT_TRUE(startCopy);
    EXPECT_TRUE(sameDay(startCopy->startTime(), wednesday));
    // A missing due date stays missing as long as the task has a start to move.
    EXPECT_TRUE(platform::isNoDate(startCopy->dueTime()));

    const auto undatedCopy = copyOf(undated);
    ASSERT_TRUE(undatedCopy);
    EXPECT_TRUE(sameDay(undatedCopy->dueTime(), wednesday));
}

TEST(MenuController, LoadsItsMenuByNameOnceAndRetriesAnUnknownOne)
{
    struct Counting : VQMenuController {
        using VQMenuController::VQMenuController;
        void menuDidLoad() override { ++loads; }
        int loads = 0;
    };
    // The builder is handed the controller that is loading, so one registration can serve several
    // controllers and each menu's action calls its own owner.
    VQMenuController::registerMenu(QStringLiteral("TestMenu"), [](VQMenuController& owner) {
        auto* menu = new QMenu;
        menu->addAction(QStringLiteral("Paste"), &owner, &VQMenuController::paste);
        return menu;
    });
    Counting known(QStringLiteral("TestMenu"));
    QMenu* menu = known.menu();
    ASSERT_NE(menu, nullptr);
    // The second call returns the kept menu and does not run menuDidLoad again, hence one load.
    EXPECT_EQ(known.menu(), menu);
    EXPECT_EQ(known.loads, 1);
    EXPECT_EQ(menu->actions().size(), 1);

    Counting unknown(QStringLiteral("NoSuchMenu"));
    EXPECT_EQ(unknown.menu(), nullptr);
    EXPECT_EQ(unknown.menu(), nullptr);
    // A failed load is not remembered: both calls try again, and menuDidLoad runs each time
    // although there is no menu.
    EXPECT_EQ(unknown.loads, 2);
}

TEST(MenuController, TheFormsCompiledInLoadByNameAndTheirActionsReachTheHooks)
{
    // Replaces the hooks with ones that only note their name. None calls the base class, so
    // triggering the actions changes neither the clipboard nor the store.
    struct Recording : VQMenuController {
        using VQMenuController::VQMenuController;
        void cut() override { calls << QStringLiteral("cut"); }
        void copy() override { calls << QStringLiteral("copy"); }
        void paste() override { calls << QStringLiteral("paste"); }
        void duplicate() override { calls << QStringLiteral("duplicate"); }
        bool deleteItems() override
        {
            calls << QStringLiteral("delete");
            return true;
        }
        QStringList calls;
    };
    // The order counts, as the texts are compared as a list with the menu from top to bottom.
    const QStringList rowActions{QStringLiteral("Cut"), QStringLiteral("Copy"), QStringLiteral("Paste"), QStringLiteral("Duplicate"),
                                 QStringLiteral("Delete")};
    const struct {
        const char* form;
        QStringList actions;
    } rows[] = {
        {"EventRowMenu", rowActions},
        {"TaskRowMenu", rowActions},
        {"EmptyMenu", {QStringLiteral("Paste")}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.form);
        // A new controller for each form, so the recorded calls start empty.
        Recording controller(QString::fromLatin1(row.form));
        QMenu* menu = controller.menu();
        ASSERT_NE(menu, nullptr);
        QStringList texts;
        for (QAction* action : menu->actions())
            if (!action->isSeparator()) {
                texts << action->text();
                // trigger calls the connected hook before it returns, so the calls are recorded in
                // menu order.
                action->trigger();
            }
        EXPECT_EQ(texts, row.actions);
        // The expected calls are the action texts in lower case, "Cut" giving "cut". This is why
        // deleteItems records "delete" and not its own name.
        QStringList expected;
        for (const QString& text : row.actions)
            expected << text.toLower();
        EXPECT_EQ(controller.calls, expected);
    }
}
