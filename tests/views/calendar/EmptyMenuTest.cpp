// The empty-space menu: which commands can be chosen for the delegate, the time and the clipboard,
// decided as the menu opens; commands reach the delegate with the click's time and point.
#include "../focus/FocusFixture.h"

#include "common/caches/KRCache.h"
#include "viewobjects/menus/VQMenuController.h"
#include "views/calendar/DayColors.h"
#include "views/calendar/EmptyMenu.h"

#include "support/Screenshots.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QTest>

using namespace focustest;

namespace {

// Answers just the commands listed in answers, which a test may change between steps, and logs
// each call with the time the controller holds at that moment. Comparing that time shows that the
// command arrived with the click's day.
struct Delegate : EmptyMenuControllerDelegate {
    QList<EmptyMenuCommand> answers;
    QList<std::pair<EmptyMenuCommand, platform::TimeValue>> calls;
    bool emptyMenuAnswers(EmptyMenuCommand c) const override { return answers.contains(c); }
    void paste(EmptyMenuController& s) override { calls.append({EmptyMenuCommand::Paste, s.selectedTime()}); }
    void createNewEvent(EmptyMenuController& s) override { calls.append({EmptyMenuCommand::CreateNewEvent, s.selectedTime()}); }
    void createNewTask(EmptyMenuController& s) override { calls.append({EmptyMenuCommand::CreateNewTask, s.selectedTime()}); }
    void colorDay(EmptyMenuController& s) override { calls.append({EmptyMenuCommand::ColorDay, s.selectedTime()}); }
    void removeColorDay(EmptyMenuController& s) override { calls.append({EmptyMenuCommand::RemoveColorDay, s.selectedTime()}); }
};

const QList<EmptyMenuCommand> kAll{EmptyMenuCommand::Paste, EmptyMenuCommand::CreateNewEvent, EmptyMenuCommand::CreateNewTask,
                                   EmptyMenuCommand::ColorDay, EmptyMenuCommand::RemoveColorDay};

class EmptyMenu : public FocusFixture {
protected:
    void SetUp() override
    {
        FocusFixture::SetUp();
        controller.setDelegate(&delegate);
        day = local(2026, 12, 14, 10);
        KRCache::sharedCache().removeObjectForKey(KRDColorHandler::colorKeyForTime(day));
        // The clipboard and the colour cache outlive a test, so both are emptied before and after
        // it.
        QGuiApplication::clipboard()->clear();
    }
    void TearDown() override
    {
        QGuiApplication::clipboard()->clear();
        KRCache::sharedCache().removeObjectForKey(KRDColorHandler::colorKeyForTime(day));
        FocusFixture::TearDown();
    }
    // Opens the menu as a host does and reads each command's state: "on", "off" or "hidden".
    QStringList openAndRead(platform::TimeValue t, const QString& shot = {})
    {
        // Time and point come before the popup because the states are decided as the menu opens; a
        // time set later would not count for this opening.
        controller.setSelectedTime(t);
        controller.setMenuPoint(QPoint(30, 40));
        QMenu* menu = controller.menu();
        menu->popup(QPoint(100, 100));
        // An EXPECT, since GoogleTest's ASSERT macros return without a value and cannot stand in a
        // function that returns a list.
        EXPECT_TRUE(kr::test::waitFor([&] { return menu->isVisible(); }, 2000));
        if (!shot.isEmpty())
            kr::test::grabAndSave(menu, shot);
        QStringList states;
        // The order here is the order of the states column in the test table: paste, new event,
        // new task, colour, remove colour.
        for (const QString& name : {EmptyMenuController::kPasteAction, EmptyMenuController::kNewEventAction, EmptyMenuController::kNewTaskAction,
                                    EmptyMenuController::kColorThisDayAction, EmptyMenuController::kRemoveColorAction}) {
            QAction* a = controller.action(name);
            // Visibility is asked before the enabled state, so a hidden command reads as hidden
            // whether or not it is enabled. No test expects "missing", so an action that cannot be
            // found by its name fails the comparison.
            states << (!a ? QStringLiteral("missing") : !a->isVisible() ? QStringLiteral("hidden") : a->isEnabled() ? QStringLiteral("on") : QStringLiteral("off"));
        }
        // Hidden again so that the next call opens the menu afresh and the states are decided
        // anew.
        menu->hide();
        return states;
    }
    void copyAnEvent()
    {
        auto e = event(QStringLiteral("Copied"), day, day + 3600);
        // The copy works from the event's ID and not from the object, so the event is saved first.
        save();
        VQMenuController::copyItemRows({CorvaneID::CorvaneIDFromObject(e)});
    }

    EmptyMenuController controller;
    Delegate delegate;
    platform::TimeValue day = 0;
};

} // namespace

TEST_F(EmptyMenu, StatesByDelegateTimeColourAndClipboard)
{
    // Four commands stay visible and go off when they cannot be chosen, while removing a colour is
    // hidden. It shows when three things hold together: the delegate answers it, there is a time,
    // and the day has a colour. Paste needs no time, but it does need an answering delegate and a
    // copied item.
    const struct {
        const char* what;
        QList<EmptyMenuCommand> answers;
        bool noDate;
        bool coloured;
        bool clipboard;
        QStringList states; // paste, new event, new task, colour, remove colour
    } cases[] = {
        {"everything, plain day", kAll, false, false, false, {"off", "on", "on", "on", "hidden"}},
        {"everything, coloured day", kAll, false, true, true, {"on", "on", "on", "on", "on"}},
        {"no date: only paste", kAll, true, true, true, {"on", "off", "off", "off", "hidden"}},
        {"only new event", {EmptyMenuCommand::CreateNewEvent}, false, true, true, {"off", "on", "off", "off", "hidden"}},
        {"cannot paste", {EmptyMenuCommand::CreateNewTask, EmptyMenuCommand::RemoveColorDay}, false, true, true, {"off", "off", "on", "off", "on"}},
    };
    for (const auto& c : cases) {
        delegate.answers = c.answers;
        KRCache& cache = KRCache::sharedCache();
        const QString key = KRDColorHandler::colorKeyForTime(day);
        // The colour is stored for the fixture's day even in the row without a date, so there the
        // missing time hides the remove command and not a missing colour. Colour and clipboard are
        // set either way in each row because the last row's state would otherwise remain.
        if (c.coloured)
            cache.setObject(QVariant::fromValue(QColor(Qt::yellow)), key);
        else
            cache.removeObjectForKey(key);
        if (c.clipboard)
            copyAnEvent();
        else
            QGuiApplication::clipboard()->clear();
        // The distance of c from the start of the array is its row number, so the pictures are
        // named empty_menu_0 to empty_menu_4.
        EXPECT_EQ(openAndRead(c.noDate ? platform::noDateTime : day, QStringLiteral("empty_menu_%1").arg(&c - cases)), c.states) << c.what;
    }
}

TEST_F(EmptyMenu, ForeignClipboardContentsCannotBePasted)
{
    delegate.answers = kAll;
    auto* data = new QMimeData;
    data->setText(QStringLiteral("just text"));
    // The data bears an event format's name, but its bytes cannot be read as an archive. A
    // matching format name is not enough to turn paste on.
    data->setData(QStringLiteral("com.corvane.calendar.week.event"), QByteArray("not an archive"));
    // The clipboard takes ownership of the data, so it is not deleted here.
    QGuiApplication::clipboard()->setMimeData(data);
    EXPECT_EQ(openAndRead(day).value(0), QStringLiteral("off"));
}

TEST_F(EmptyMenu, CommandsReachTheDelegateByKeyboard)
{
    delegate.answers = kAll;
    controller.setSelectedTime(day);
    QMenu* menu = controller.menu();
    menu->popup(QPoint(100, 100));
    ASSERT_TRUE(kr::test::waitFor([&] { return menu->isVisible(); }, 2000));
    QTest::keyClick(menu, Qt::Key_E); // "New &Event"
    // Asserted before the first call is read by index.
    ASSERT_EQ(delegate.calls.size(), 1);
    EXPECT_EQ(delegate.calls[0].first, EmptyMenuCommand::CreateNewEvent);
    EXPECT_EQ(delegate.calls[0].second, day);

    // A command the delegate does not answer does nothing, even when triggered directly.
    delegate.answers = {EmptyMenuCommand::CreateNewEvent};
    // These calls go past the menu, whose states were decided while the delegate still answered
    // everything. The controller has to ask the delegate again at the time of the command, so the
    // log stays at one call.
    controller.newTask();
    controller.colorThisDay();
    EXPECT_EQ(delegate.calls.size(), 1);
    for (QAction* a : menu->actions())
        EXPECT_TRUE(a->isSeparator() || !a->text().isEmpty());
}
