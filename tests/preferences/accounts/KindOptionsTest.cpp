// The options of the Google Calendar, Google Tasks and Toodledo detail views, the emoji picker
// and the lists of the objects-to-sync sheet.
#include "AccountPaneFixture.h"

#include "model/KRCalCalendar.h"
#include "model/KRContext.h"
#include "platform/time/Clock.h"
#include "sync/core/SyncDate.h"
#include "sync/scheduler/KRSyncAccountSetup.h"
#include "support/TestClock.h"

#include <cmath>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QPushButton>

using namespace accountstest;

namespace {
const QString kNextSyncMaxDate = QStringLiteral("NextSyncMaxDate");
const QString kAged = QStringLiteral("AgedEventsLastCleanupDate");
} // namespace

TEST_F(AccountPaneTest, GoogleAlarmTypeShowsTheStoredValueAndStoresOnlyAChange)
{
    struct Case {
        qint64 stored;
        int shown;
    };
    // The menu has five entries, so the stored value 7 shows the last one, index 4. The values 2
    // and 0 are valid indexes and show as they are.
    for (const Case c : {Case{7, 4}, Case{2, 2}, Case{0, 0}}) {
        SCOPED_TRACE(c.stored);
        wipe();
        auto gcal = account<KRSyncAccountGoogleCalendar>(QStringLiteral("G"), QStringLiteral("ann@example.com"), QStringLiteral("OAuth"));
        gcal->setAlarmType(c.stored);
        save();
        AccountPreferencesViewController pane;
        select(pane, gcal);
        EXPECT_EQ(pane.gCalAlarmSettingPopUp()->count(), 5);
        EXPECT_EQ(pane.gCalAlarmSettingPopUp()->currentIndex(), c.shown);
    }
    // This is the account of the last pass, whose alarm type is 0, so index 0 below is the value
    // already shown.
    auto gcal = store->fetchObjects<KRSyncAccountGoogleCalendar>().front();
    AccountPreferencesViewController pane;
    select(pane, gcal);
    EXPECT_EQ(pane.gCalAlarmSettingPopUp()->itemText(2), QStringLiteral("Email"));
    // An unsaved object that has nothing to do with the option serves as a marker. Any save of the
    // store takes it along, so hasChanges() tells whether the pane has saved.
    auto pending = store->insertNewObjectOfType<KRCalCalendar>();
    pending->setTitle(QStringLiteral("T: pending"));
    pane.gCalAlarmSettingSelected(0);
    EXPECT_TRUE(store->hasChanges()) << "the value shown saves nothing";
    // A real change from 0 to 2 saves the store, marker included. That is why the marker has to be
    // deleted, and the deletion saved, at the end.
    pane.gCalAlarmSettingSelected(2);
    EXPECT_EQ(gcal->alarmType(), 2);
    EXPECT_FALSE(store->hasChanges());
    store->deleteObject(pending);
    save();
}

TEST_F(AccountPaneTest, PastWindowChangesLeaveTheSyncItsDateStates)
{
    // Restores the clock when the test ends, since the time set below is shared by the process.
    kr::test::ClockRestorer clock;
    // Stops the time on a whole second, so dates worked out at different moments of the test can
    // be compared exactly.
    platform::Clock::set(std::floor(platform::Clock::now()));
    auto gcal = account<KRSyncAccountGoogleCalendar>(QStringLiteral("G"), QStringLiteral("ann@example.com"), QStringLiteral("OAuth"));
    save();
    SyncDate(gcal).setSyncMin(4); // "Sync Last Month"
    gcal->setServerDateStates({{kAged, 100.0}, {QStringLiteral("cal-1"), 5.0}});
    save();
    // Read before any change, because the expected values below count from the start of the old
    // window.
    const double start = *SyncDate(gcal).syncMinDate();
    AccountPreferencesViewController pane;
    select(pane, gcal);
    EXPECT_EQ(pane.gCalSyncPreviousPopUp()->currentIndex(), 4);

    // Longer: the next sync fetches up to a day past the old start; again keeps the first date.
    pane.gCalSyncPreviousSelected(1);
    EXPECT_DOUBLE_EQ(gcal->serverDateStates().value(kNextSyncMaxDate).toDouble(), start + 86400);
    pane.gCalSyncPreviousSelected(0);
    EXPECT_DOUBLE_EQ(gcal->serverDateStates().value(kNextSyncMaxDate).toDouble(), start + 86400);
    EXPECT_EQ(SyncDate(gcal).syncMin(), 0u);

    // Shorter: the cleanup date goes, the rest stays.
    pane.gCalSyncPreviousSelected(6);
    // Only the cleanup date is removed. The state of "cal-1" is still 5.0, so that calendar does
    // not lose its place.
    const QVariantMap states = gcal->serverDateStates();
    EXPECT_FALSE(states.contains(kAged));
    EXPECT_EQ(states.value(QStringLiteral("cal-1")).toDouble(), 5.0);
    EXPECT_EQ(SyncDate(gcal).syncMin(), 6u);
    EXPECT_FALSE(store->hasChanges());

    // Without any states nothing is made up.
    gcal->setValue(QVariant(), QStringLiteral("serverDateStates"));
    save();
    select(pane, gcal);
    pane.gCalSyncPreviousSelected(2);
    EXPECT_TRUE(gcal->valueForKey(QStringLiteral("serverDateStates")).isNull());
}

TEST_F(AccountPaneTest, ToodledoSwitchesSaveOnlyChangesAndTheEmojiPickerEditsTheIcon)
{
    auto toodledo = account<KRSyncAccountToodledo>(QStringLiteral("T"), QStringLiteral("ann@example.org"), QStringLiteral("OAuth"));
    KRSyncAccountSetup::addDefaultTaskCalendar(*toodledo);
    KRSyncAccountSetup::addDefaultNotesCalendar(*toodledo);
    // Notes start switched on and alarms off, so both positions of a switch are seen when the
    // account is selected.
    toodledo->setValue(true, QStringLiteral("syncNotes"));
    save();
    toodledo->defaultTaskCalendar()->setIcon(QStringLiteral("✅"));
    save();
    AccountPreferencesViewController pane;
    select(pane, toodledo);
    EXPECT_TRUE(pane.toodledoSyncNotesSwitch()->isChecked());
    EXPECT_FALSE(pane.toodledoSyncAlarmsSwitch()->isChecked());

    // The same marker as in the alarm type test: it stays unsaved until the pane saves the store.
    auto pending = store->insertNewObjectOfType<KRCalCalendar>();
    pending->setTitle(QStringLiteral("T: pending"));
    // Both calls repeat the stored values, notes on and alarms off, so the marker must still be
    // unsaved afterwards.
    pane.toodledoSyncNotesChanged(true);
    pane.toodledoSyncAlarmsChanged(false);
    EXPECT_TRUE(store->hasChanges()) << "a switch set to its value saves nothing";
    pane.toodledoSyncNotesChanged(false);
    EXPECT_FALSE(store->hasChanges());
    EXPECT_FALSE(toodledo->boolForKey(QStringLiteral("syncNotes")));
    store->deleteObject(pending);
    save();

    // The picker: one at a time; back-space clears the button and the calendar's icon.
    auto* button = pane.findChild<QPushButton*>();
    ASSERT_NE(button, nullptr);
    auto calendar = toodledo->defaultTaskCalendar();
    pane.openEmojiPickerForSender(button, calendar);
    ASSERT_TRUE(pane.isEmojiPickerOpen());
    // The picker is already open for the task calendar, so this second request is ignored. The
    // emoji must therefore reach the task calendar and not the notes calendar.
    pane.openEmojiPickerForSender(button, toodledo->defaultNotesCalendar());
    pane.emojiKeyDidUseEmoji(QStringLiteral("🐝"));
    EXPECT_EQ(calendar->icon(), QStringLiteral("🐝"));
    EXPECT_EQ(button->text(), QStringLiteral("🐝"));
    // Clears the icon and the button but does not close the picker; that takes the separate close
    // call below.
    pane.emojiKeyBoardViewDidPressBackSpace();
    EXPECT_TRUE(calendar->icon().isEmpty());
    EXPECT_TRUE(button->text().isEmpty());
    pane.emojiKeyDidClose();
    EXPECT_FALSE(pane.isEmojiPickerOpen());
    save();
}

TEST_F(AccountPaneTest, ContextRowsShowTheServiceImageWhenSyncedAndSaveWithoutAQuestion)
{
    auto toodledo = account<KRSyncAccountToodledo>(QStringLiteral("T"), QStringLiteral("ann@example.org"), QStringLiteral("OAuth"));
    save();
    // Inserted in the reverse of their sorted order, so the position check below cannot pass by
    // the order of insertion.
    for (const char* title : {"T: office", "T: Errands"}) {
        auto context = store->insertNewObjectOfType<KRContext>();
        context->setValue(QString::fromLatin1(title), QStringLiteral("title"));
    }
    save();
    AccountPreferencesViewController pane;
    select(pane, toodledo);
    pane.toodledoShowContextsToSync();
    ASSERT_TRUE(pane.objectsToSyncSheet()->isVisible());
    EXPECT_EQ(pane.objectsToSyncKind(), AccountPreferencesViewController::ObjectsContexts);
    EXPECT_FALSE(pane.objectsToSyncIsFetching());
    QStringList titles;
    for (const QVariantMap& row : pane.objectsToSyncRows()) {
        titles << row.value(QStringLiteral("title")).toString();
        const bool selected = row.value(QStringLiteral("selected")).toBool();
        // The image follows the row's own selection: the service's image when it is synced, the
        // application's when it is not.
        EXPECT_EQ(row.value(QStringLiteral("serviceImage")).toString(), selected ? QStringLiteral("toodledo") : QStringLiteral("AppIcon"));
    }
    EXPECT_LT(titles.indexOf(QStringLiteral("T: Errands")), titles.indexOf(QStringLiteral("T: office")));
    // The rows are changed in place through the reference, so saveObjectsToSync() sees all of them
    // as not selected. Even leaving out every context must raise no question.
    for (QVariantMap& row : pane.objectsToSyncRows())
        row.insert(QStringLiteral("selected"), false);
    alerts.clear();
    pane.saveObjectsToSync();
    EXPECT_TRUE(alerts.isEmpty());
    EXPECT_FALSE(pane.objectsToSyncSheet()->isVisible());
    for (auto& c : store->fetchObjects<KRContext>())
        store->deleteObject(c);
    save();
}

TEST_F(AccountPaneTest, GoogleCalendarsSheetIsEmptyWhileFetchingThenSortedIgnoringCase)
{
    auto gcal = account<KRSyncAccountGoogleCalendar>(QStringLiteral("G"), QStringLiteral("ann@example.com"), QStringLiteral("OAuth"));
    // The titles are given unsorted and in mixed case, and "g-2" is excluded below, so one list
    // covers both the sorting and the image of a calendar that is not synced.
    gcal->setServerCalendars({QVariantMap{{QStringLiteral("title"), QStringLiteral("zoo")}, {QStringLiteral("uid"), QStringLiteral("g-3")}},
                              QVariantMap{{QStringLiteral("title"), QStringLiteral("Birthdays")}, {QStringLiteral("uid"), QStringLiteral("g-1")}},
                              QVariantMap{{QStringLiteral("title"), QStringLiteral("art")}, {QStringLiteral("uid"), QStringLiteral("g-2")}}});
    gcal->setExcludedCalendars({QStringLiteral("g-2")});
    save();
    AccountPreferencesViewController pane;
    select(pane, gcal);
    pane.gCalShowCalendarsToSync();
    // The sheet starts without rows, even though the account already holds a list of calendars;
    // they appear when the fetch has ended.
    EXPECT_TRUE(pane.objectsToSyncIsFetching());
    EXPECT_TRUE(pane.objectsToSyncRows().isEmpty());
    ASSERT_TRUE(kr::test::waitFor([&] { return !pane.objectsToSyncIsFetching(); }, 30000));
    QStringList titles;
    QStringList images;
    for (const QVariantMap& row : pane.objectsToSyncRows()) {
        // Keeps only the calendars made by this test, so other rows in the sheet do not disturb
        // the comparison.
        if (row.value(QStringLiteral("uid")).toString().startsWith(QStringLiteral("g-"))) {
            titles << row.value(QStringLiteral("title")).toString();
            images << row.value(QStringLiteral("serviceImage")).toString();
        }
    }
    // A comparison by character code would put "Birthdays" first, as capitals come before small
    // letters. Ignoring case puts "art" first.
    EXPECT_EQ(titles, (QStringList{QStringLiteral("art"), QStringLiteral("Birthdays"), QStringLiteral("zoo")}));
    // The images are in the same order as the titles, so the first belongs to the excluded "art"
    // and the other two to synced calendars.
    EXPECT_EQ(images, (QStringList{QStringLiteral("GoogleIcon"), QStringLiteral("googkr"), QStringLiteral("googkr")}));
    pane.dismissObjectsToSync();
    // Dismissing drops the rows, so the sheet does not keep old ones for its next use.
    EXPECT_TRUE(pane.objectsToSyncRows().isEmpty());
}
