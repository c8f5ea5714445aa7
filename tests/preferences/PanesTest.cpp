/*
 * Drives the work hours sheet, the single preference panes and the window that holds them, then
 * checks what reached the settings, the calendar store or the host. Most tests follow one path:
 * put a value in place, build the pane so that it reads it, act through its controls and read the
 * result back, often with onDisk(). Alerts never open for real, because Answer replaces the runner
 * and supplies the button. resetCounts() goes right before the action whose relays are counted.
 */
#include "PreferencesFixture.h"

#include "preferences/KRPreferencesWindow.h"
#include "preferences/PreferencePanes.h"
#include "preferences/WorkHoursPreferencesController.h"

#include "editors/fields/EditorAlerts.h"
#include "model/KRCalCalendar.h"
#include "store/CorvaneID.h"
#include "store/KRCalCalendarStore.h"
#include "support/Screenshots.h"

#include <QDateTimeEdit>
#include <QKeySequenceEdit>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>

using prefstest::SettingsFixture;

namespace {
// Work hours are stored as date-times; only the local time of day counts here, whatever date they
// carry.
QTime timeOf(const QVariant& v)
{
    return v.toDateTime().toLocalTime().time();
}

// A host that counts requests for the release notes and ignores everything else; the window and
// the updates pane only need something to call.
class ReleaseNotesHost : public KRPreferencesHost {
public:
    void openPreferences() override {}
    KRPreferencesWindow* preferencesWindowController() override { return nullptr; }
    void releaseNotes() override { ++releaseNotesShown; }
    QString helperBundlerID() override { return {}; }
    void stopHelper() override {}
    void makeSureHelperIsRunning() override {}
    void initializeData() override {}
    int releaseNotesShown = 0;
};

// Answers each alert with a fixed button for as long as it lives and keeps the alerts in shown.
// The runner holds a pointer to this object, so the destructor must remove it. It installs an
// empty runner, not the previous one, so two of these must not overlap.
class Answer {
public:
    explicit Answer(int answer)
    {
        EditorAlerts::setRunner([this, answer](const EditorAlert& a) {
            shown << a;
            return answer;
        });
    }
    ~Answer() { EditorAlerts::setRunner({}); }
    QList<EditorAlert> shown;
};
} // namespace

// Work hours live in two dictionaries, start and end, both keyed by the day number as a string;
// both are cleared after each test.
class Panes : public SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        touched << KRDefaultKeys::KRWorkHoursStartTimeDictionary << KRDefaultKeys::KRWorkHoursEndTimeDictionary;
    }
};

// Days 0 and 6 show midnight to midnight, the sampled days between them 8:00 to 17:00. Then day 6
// is set to 10:00:45 to 14:00 and must be stored as 10:00:00 to 14:00:00.
TEST_F(Panes, WorkHoursShowTheDefaultsAndDoneStoresTheNewDayWithoutSeconds)
{
    WorkHoursPreferencesController sheet;
    const QTime startOfDay(0, 0);
    const struct {
        int segment;
        QTime start, end;
    } shown[] = {{0, startOfDay, startOfDay}, {1, QTime(8, 0), QTime(17, 0)}, {3, QTime(8, 0), QTime(17, 0)},
                 {5, QTime(8, 0), QTime(17, 0)}, {6, startOfDay, startOfDay}};
    for (const auto& c : shown) {
        sheet.changeDay(c.segment);
        EXPECT_EQ(sheet.keyForDayOfWeek(), QString::number(c.segment));
        EXPECT_EQ(sheet.startDatePicker()->time(), c.start) << c.segment;
        EXPECT_EQ(sheet.endDatePicker()->time(), c.end) << c.segment;
    }
    kr::test::grabAndSave(&sheet, QStringLiteral("work-hours-sheet"));

    const QVariantMap startBefore = settings().dictionaryForKey(KRDefaultKeys::KRWorkHoursStartTimeDictionary);
    // This time the day is changed by a real click, which must lead to the same key as
    // changeDay(6).
    QTest::mouseClick(sheet.dayNameSegment(), Qt::LeftButton, {}, sheet.dayNameSegment()->tabRect(6).center());
    ASSERT_EQ(sheet.keyForDayOfWeek(), QStringLiteral("6"));
    const QDate today = QDate::currentDate();
    // The 45 seconds are there to be dropped at the save.
    sheet.startDatePicker()->setDateTime(QDateTime(today, QTime(10, 0, 45)));
    sheet.endDatePicker()->setDateTime(QDateTime(today, QTime(14, 0)));
    EXPECT_EQ(settings().dictionaryForKey(KRDefaultKeys::KRWorkHoursStartTimeDictionary), startBefore) << "nothing before done";
    resetCounts();
    sheet.doneEditing();

    EXPECT_EQ(sheet.result(), 1);
    const QVariantMap start = settings().dictionaryForKey(KRDefaultKeys::KRWorkHoursStartTimeDictionary);
    const QVariantMap end = settings().dictionaryForKey(KRDefaultKeys::KRWorkHoursEndTimeDictionary);
    EXPECT_EQ(timeOf(start.value(QStringLiteral("6"))), QTime(10, 0, 0));
    EXPECT_EQ(timeOf(end.value(QStringLiteral("6"))), QTime(14, 0, 0));
    // The whole dictionary is written back, so the other days must survive next to the new one.
    EXPECT_EQ(timeOf(start.value(QStringLiteral("1"))), QTime(8, 0));
    EXPECT_EQ(start.size(), 6);
    EXPECT_FALSE(onDisk(KRDefaultKeys::KRWorkHoursEndTimeDictionary).toMap().isEmpty());
    // One relay for each of the two dictionaries.
    EXPECT_EQ(relayed.size(), 2);
}

// The picker holds 6:15 when the sheet is cancelled; that value must be dropped without any write,
// so nothing may be relayed either.
TEST_F(Panes, CancellingTheWorkHoursSheetKeepsBothSettings)
{
    const QVariant start = settings().objectForKey(KRDefaultKeys::KRWorkHoursStartTimeDictionary);
    const QVariant end = settings().objectForKey(KRDefaultKeys::KRWorkHoursEndTimeDictionary);
    WorkHoursPreferencesController sheet;
    sheet.changeDay(2);
    sheet.startDatePicker()->setTime(QTime(6, 15));
    resetCounts();
    sheet.cancelEditing();
    EXPECT_EQ(sheet.result(), 0);
    EXPECT_EQ(settings().objectForKey(KRDefaultKeys::KRWorkHoursStartTimeDictionary), start);
    EXPECT_EQ(settings().objectForKey(KRDefaultKeys::KRWorkHoursEndTimeDictionary), end);
    EXPECT_TRUE(relayed.isEmpty());
}

// Rounds towards the earlier minute, also below zero: 125 gives 120, and -1 gives -60 where
// cutting off the fraction of a minute would give 0.
TEST_F(Panes, DateWithZeroSecondsRoundsDownToTheMinute)
{
    const std::pair<double, double> cases[] = {{125.0, 120.0}, {120.0, 120.0}, {-1.0, -60.0}, {59.999, 0.0}};
    for (const auto& [in, out] : cases)
        EXPECT_EQ(WorkHoursPreferencesController::dateWithZeroSeconds(in), out) << in;
}

// Shortcuts are stored as portable text such as "Ctrl+Alt+N", and the recorder writes when editing
// is finished, not at each key.
TEST_F(Panes, ShortcutRecordersStoreTheFormTheGlobalShortcutsRead)
{
    touched << QStringLiteral("IDGlobalShortcutForNewTask") << QStringLiteral("IDGlobalShortcutForNewEvent");
    // Stored before the pane is built, so the pane must pick it up by itself.
    settings().setObject(QStringLiteral("Ctrl+Shift+E"), QStringLiteral("IDGlobalShortcutForNewEvent"));
    GeneralPreferencesViewController pane;
    EXPECT_EQ(pane.shortcutViewForEvent()->keySequence(), QKeySequence(QStringLiteral("Ctrl+Shift+E")));
    resetCounts();

    QSignalSpy finished(pane.shortcutViewForTask(), &QKeySequenceEdit::editingFinished);
    pane.shortcutViewForTask()->setFocus();
    QTest::keyClick(pane.shortcutViewForTask(), Qt::Key_N, Qt::ControlModifier | Qt::AltModifier);
    // QKeySequenceEdit waits a moment for further keys before it reports the end of editing, hence
    // the wait before reading the file.
    ASSERT_TRUE(finished.wait(3000));
    EXPECT_EQ(onDisk(QStringLiteral("IDGlobalShortcutForNewTask")), QVariant(QStringLiteral("Ctrl+Alt+N")));
    // (Other keys may be relayed meanwhile by main-queue work of the store.)
    EXPECT_EQ(relayed.count(QStringLiteral("IDGlobalShortcutForNewTask")), 1);

    pane.shortcutViewForEvent()->clear();
    // clear() does not emit editingFinished, so the signal is sent by hand. An empty sequence then
    // removes the setting instead of storing an empty string.
    emit pane.shortcutViewForEvent()->editingFinished();
    EXPECT_FALSE(onDisk(QStringLiteral("IDGlobalShortcutForNewEvent")).isValid());
}

TEST_F(Panes, ResetAppearanceAsksFirstAndCancelChangesNothing)
{
    touched << KRDefaultKeys::KRPastDueStyle;
    settings().setObject(3, KRDefaultKeys::KRPastDueStyle);
    AppearancePreferencesViewController pane;
    {
        // Buttons count up from kFirstButtonReturn, so +1 is the second one, "Cancel".
        Answer cancel(EditorAlerts::kFirstButtonReturn + 1);
        pane.resetAppearance();
        ASSERT_EQ(cancel.shown.size(), 1);
        EXPECT_EQ(cancel.shown[0].messageText, QStringLiteral("Reset Appearance"));
        EXPECT_EQ(cancel.shown[0].buttons, (QStringList{"Reset", "Cancel"}));
    }
    EXPECT_EQ(onDisk(KRDefaultKeys::KRPastDueStyle), QVariant(3));
    {
        Answer reset(EditorAlerts::kFirstButtonReturn);
        pane.resetAppearance();
    }
    // After the reset the file has no value of its own for the key; an invalid variant means
    // absent, not zero.
    EXPECT_FALSE(onDisk(KRDefaultKeys::KRPastDueStyle).isValid());
}

// The choice goes from the pop-up's menu into the store's default event calendar, and the button
// text has to follow it.
TEST_F(Panes, TheDefaultCalendarIsPickedFromTheGroupedMenu)
{
    KRCalCalendarStore* store = KRCalCalendarStore::defaultCalendarStore();
    auto home = store->insertNewObjectOfType<KRCalCalendar>();
    home->setTitle(QStringLiteral("Home pane"));
    auto work = store->insertNewObjectOfType<KRCalCalendar>();
    work->setTitle(QStringLiteral("Work pane"));
    ASSERT_FALSE(store->saveChanges().isError());
    store->setDefaultEventCalendar(home);

    CalendarPreferencesViewController pane;
    pane.viewWillAppear();
    EXPECT_EQ(pane.defaultCalendarPopup()->text(), QStringLiteral("Home pane"));

    // Searched by title among all the actions, since the menu is grouped and may hold other
    // entries.
    QAction* workItem = nullptr;
    for (QAction* a : pane.defaultCalendarPopup()->menu()->actions())
        if (a->text() == QStringLiteral("Work pane"))
            workItem = a;
    ASSERT_NE(workItem, nullptr);
    workItem->trigger();
    EXPECT_EQ(store->defaultEventCalendar(), work);
    EXPECT_EQ(pane.defaultCalendarPopup()->text(), QStringLiteral("Work pane"));

    // A calendar deleted meanwhile is ignored: the default stays.
    const CorvaneIDPtr homeID = CorvaneID::CorvaneIDFromObject(home);
    // homeID was taken while the calendar still existed; passing it on after the delete plays a
    // selector that answers too late.
    store->deleteObject(home);
    ASSERT_FALSE(store->saveChanges().isError());
    pane.calendarSelectorDidSelectCalendarWithID(pane.calendarSelector(), homeID);
    EXPECT_EQ(store->defaultEventCalendar(), work);
}

TEST_F(Panes, TheWindowListsThePanesAndUpdatesAsksTheHostForReleaseNotes)
{
    // Declared before the window and so destroyed after it; the window and the updates pane both
    // hold a pointer to the host.
    ReleaseNotesHost host;
    KRPreferencesWindow window(&host);
    window.addPane(std::make_unique<GeneralPreferencesViewController>());
    window.addPane(std::make_unique<AppearancePreferencesViewController>());
    window.addPane(std::make_unique<CalendarPreferencesViewController>());
    window.addPane(std::make_unique<NotePreferencesViewController>());
    window.addPane(std::make_unique<UpdatesPreferencesController>(&host));
    QStringList ids;
    for (int i = 0; i < window.paneCount(); ++i)
        ids << window.paneAtIndex(i)->paneIdentifier();
    EXPECT_EQ(ids, (QStringList{"GeneralPreferences", "AppearancePreferences", "CalendarPreferences", "NotePreferences", "UpdatePreferences"}));
    // Index 4 is the pane added last. The cast below relies on that order too.
    window.selectPaneAtIndex(4);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Updates"));
    static_cast<UpdatesPreferencesController*>(window.paneAtIndex(4))->showReleaseNotes();
    EXPECT_EQ(host.releaseNotesShown, 1);
    // Every control of every pane has a name for assistive technology.
    for (int i = 0; i < window.paneCount(); ++i)
        for (QWidget* w : window.paneAtIndex(i)->paneView()->findChildren<QWidget*>())
            if (w->focusPolicy() != Qt::NoFocus && !qobject_cast<QLineEdit*>(w) && w->parentWidget() == window.paneAtIndex(i)->paneView())
                EXPECT_FALSE(w->accessibleName().isEmpty()) << ids[i].toStdString() << " " << w->metaObject()->className();
}
