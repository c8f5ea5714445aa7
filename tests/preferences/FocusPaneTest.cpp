/*
 * Checks the pane that switches sections of two lists on and off, each list being stored as an
 * array of row maps. The tests write rows into the settings, build the pane, click checkboxes and
 * compare the stored array afterwards. The order of the array matters, since a toggle moves the
 * section's row to the end. The fixture supplies two smart groups with known titles, and the relay
 * and announcement counters come from SettingsFixture.
 */
#include "PreferencesFixture.h"

#include "model/KRModelStore.h"
#include "preferences/FocusPreferencesViewController.h"

#include "model/KRSmartGroup.h"
#include "store/CorvaneID.h"
#include "store/DefaultStore.h"
#include "support/Screenshots.h"

#include <QCheckBox>
#include <QLabel>
#include <QTabBar>
#include <QTableWidget>
#include <QTest>

using prefstest::SettingsFixture;

namespace {
// One section in its stored form. Tests compare whole maps, so a row with an extra or missing
// entry would not be equal.
QVariantMap row(const QString& key, const QString& type, bool enabled)
{
    return {{KRDefaultKeys::KRTodayViewSectionIDKey, key},
            {KRDefaultKeys::KRTodayViewSectionTypeKey, type},
            {KRDefaultKeys::KRTodayViewSectionEnabledKey, enabled}};
}
const QString& kStandard = KRDefaultKeys::KRTodayViewSectionTypeStandard;

// Reduces stored rows to their IDs, for checks where only order and duplicates matter.
QStringList keysOf(const QVariantList& rows)
{
    QStringList keys;
    for (const QVariant& r : rows)
        keys << r.toMap().value(KRDefaultKeys::KRTodayViewSectionIDKey).toString();
    return keys;
}
} // namespace

// Starts each test with exactly two smart groups, "Errands" and "Waiting", and keeps their ID
// strings in groupKeys, because stored rows refer to a group by ID and not by title.
class FocusPane : public SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        // TearDown clears both lists again, so rows written by one test do not reach the next.
        touched << KRDefaultKeys::KRTodayViewSections << KRDefaultKeys::KRTodaySidebarViewSections;
        store = calstore::defaultModelStore();
        ASSERT_NE(store, nullptr);
        // Groups left in the store by an earlier test would add rows to the pane and break the
        // expected titles.
        for (auto& o : store->objectsForFetchRequest(store->fetchRequestForAllObjectsOfType(QStringLiteral("KRSmartGroup"))))
            store->deleteObject(o);
        for (const QString& title : {QStringLiteral("Errands"), QStringLiteral("Waiting")}) {
            auto group = store->insertNewObjectOfType<KRSmartGroup>();
            group->setTitle(title);
        }
        ASSERT_FALSE(store->saveChanges().isError());
        // The groups are fetched anew after the save, so groupKeys holds the IDs of the saved
        // objects.
        for (auto& o : store->objectsForFetchRequest(store->fetchRequestForAllObjectsOfType(QStringLiteral("KRSmartGroup"))))
            groupKeys[std::dynamic_pointer_cast<KRSmartGroup>(o)->title()] = CorvaneID::CorvaneIDFromObject(o)->stringValue();
    }
    // An index in sections() is also the table row, which is why the result can go straight to
    // cellAtRow(). The first match wins; -1 means no such title.
    int rowTitled(FocusPreferencesViewController& pane, const QString& title)
    {
        for (int i = 0; i < pane.sections().size(); ++i)
            if (pane.sections()[i]->title() == title)
                return i;
        return -1;
    }
    // The ASSERT leaves only this helper: an unknown title fails the test, but the caller carries
    // on with its next line.
    void click(FocusPreferencesViewController& pane, const QString& title)
    {
        const int i = rowTitled(pane, title);
        ASSERT_GE(i, 0) << title.toStdString();
        QTest::mouseClick(pane.cellAtRow(i)->checkbox, Qt::LeftButton);
    }

    KRModelStore* store = nullptr;
    QMap<QString, QString> groupKeys;
};

// The stored form decides the state and the cell kind; the pane's order is always the built-in
// order followed by the smart groups.
TEST_F(FocusPane, ShowsBuiltInSectionsThenSmartGroupsFromTheStoredRows)
{
    // "Waiting" is a smart group stored with the standard type, so it must get the plain cell.
    // "Due Tasks" is stored on and then off, so it shows whether the first row decides.
    settings().setObject(QVariantList{row(KRDefaultKeys::KRTodayShowDueTasks, kStandard, true),
                                      row(groupKeys[QStringLiteral("Waiting")], kStandard, true), // stored as built-in
                                      row(KRDefaultKeys::KRTodayShowDueTasks, kStandard, false),
                                      row(KRDefaultKeys::KRTodayShowWeather, kStandard, true)},
                         KRDefaultKeys::KRTodayViewSections);
    FocusPreferencesViewController pane;

    QStringList titles;
    for (const auto& s : pane.sections())
        titles << s->title();
    QStringList expected{"Weather", "Show Events", "Due Tasks", "Overdue Tasks", "Starred Tasks", "In Progress Tasks",
                         "Tasks Starting", "Next Actions", "Tasks Completed", "Attendees"};
    // Fatal on purpose: the split at position 10 below makes sense only if the built-in sections
    // fill 0 to 9.
    ASSERT_EQ(titles.mid(0, 10), expected);
    QStringList smart = titles.mid(10);
    // Sorted because the test does not fix an order among the smart groups themselves.
    smart.sort();
    EXPECT_EQ(smart, (QStringList{"Errands", "Waiting"}));

    struct Case {
        const char* title;
        bool checked;
        const char* cell;
    };
    const Case cases[] = {
        {"Weather", true, "FocusCell"},
        {"Show Events", false, "FocusCell"}, // not stored
        {"Due Tasks", true, "FocusCell"},    // the first of two rows
        {"Errands", false, "FocusSmartCell"},
        {"Waiting", true, "FocusCell"},
    };
    // Looked up by title, so the cases do not depend on where the two smart groups landed.
    for (const Case& c : cases) {
        FocusCell* cell = pane.cellAtRow(rowTitled(pane, QString::fromLatin1(c.title)));
        ASSERT_NE(cell, nullptr) << c.title;
        EXPECT_EQ(cell->checkbox->isChecked(), c.checked) << c.title;
        EXPECT_EQ(cell->objectName(), QString::fromLatin1(c.cell)) << c.title;
        EXPECT_EQ(cell->checkbox->accessibleName(), QString::fromLatin1(c.title));
    }
    EXPECT_EQ(pane.cellAtRow(rowTitled(pane, QStringLiteral("Errands")))->detailLabel->text(), QStringLiteral("Smart Filter"));
    EXPECT_EQ(pane.tableView()->selectionMode(), QAbstractItemView::NoSelection);
    pane.resize(360, 520);
    kr::test::grabAndSave(&pane, QStringLiteral("focus-pane"));
}

// Follows the array through three clicks. From [due on, weather, due off], "Show Events" has no
// row and is appended as on. "Due Tasks" then loses its first row and gets a new off row at the
// end: [weather, due off, events on, due off]. The older off row stays, which is why the key
// appears twice.
TEST_F(FocusPane, ATogglePutsTheSectionsRowAtTheEndAndRemovesOnlyTheFirstOld)
{
    const QVariantMap dueOn = row(KRDefaultKeys::KRTodayShowDueTasks, kStandard, true);
    const QVariantMap dueOff = row(KRDefaultKeys::KRTodayShowDueTasks, kStandard, false);
    const QVariantMap weather = row(KRDefaultKeys::KRTodayShowWeather, kStandard, true);
    settings().setObject(QVariantList{dueOn, weather, dueOff}, KRDefaultKeys::KRTodayViewSections);
    FocusPreferencesViewController pane;
    // Drops what the setup write itself relayed, so the counts below belong to the clicks.
    resetCounts();

    click(pane, QStringLiteral("Show Events"));
    EXPECT_EQ(settings().arrayForKey(KRDefaultKeys::KRTodayViewSections),
              (QVariantList{dueOn, weather, dueOff, row(KRDefaultKeys::KRTodayShowEvents, kStandard, true)}));
    EXPECT_EQ(relayed, QStringList{KRDefaultKeys::KRTodayViewSections});

    click(pane, QStringLiteral("Due Tasks")); // was on through the first row: now off
    EXPECT_EQ(keysOf(settings().arrayForKey(KRDefaultKeys::KRTodayViewSections)),
              (QStringList{KRDefaultKeys::KRTodayShowWeather, KRDefaultKeys::KRTodayShowDueTasks,
                           KRDefaultKeys::KRTodayShowEvents, KRDefaultKeys::KRTodayShowDueTasks}));
    EXPECT_EQ(settings().arrayForKey(KRDefaultKeys::KRTodayViewSections).last(), QVariant(dueOff));

    // With no stored row the group counts as off, so the click adds an enabled row of the smart
    // filter type under the group's ID.
    click(pane, QStringLiteral("Errands"));
    EXPECT_EQ(settings().arrayForKey(KRDefaultKeys::KRTodayViewSections).last(),
              QVariant(row(groupKeys[QStringLiteral("Errands")], KRTodayViewSectionTypeSmartFilter, true)));
    EXPECT_EQ(onDisk(KRDefaultKeys::KRTodayViewSections), settings().objectForKey(KRDefaultKeys::KRTodayViewSections));
    // Three clicks, three writes: each toggle must send exactly one relay and one announcement.
    EXPECT_EQ(relayed.size(), 3);
    EXPECT_EQ(announcements, 3);
}

// Both lists hold Weather with opposite states, so the checkbox in row 0 tells which list the pane
// is showing.
TEST_F(FocusPane, TheSecondSegmentEditsTheStatusItemList)
{
    const QVariantList today{row(KRDefaultKeys::KRTodayShowWeather, kStandard, false)};
    settings().setObject(today, KRDefaultKeys::KRTodayViewSections);
    settings().setObject(QVariantList{row(KRDefaultKeys::KRTodayShowWeather, kStandard, true)}, KRDefaultKeys::KRTodaySidebarViewSections);
    FocusPreferencesViewController pane;
    EXPECT_FALSE(pane.cellAtRow(0)->checkbox->isChecked());

    // A tab bar picks the tab from the click position, so the click has to land inside the second
    // tab.
    QTest::mouseClick(pane.segmentControl(), Qt::LeftButton, {}, pane.segmentControl()->tabRect(1).center());
    EXPECT_EQ(pane.syncKey(), KRDefaultKeys::KRTodaySidebarViewSections);
    EXPECT_TRUE(pane.cellAtRow(0)->checkbox->isChecked());

    // The only row is removed and its flipped copy appended, so the list still has one entry.
    click(pane, QStringLiteral("Weather"));
    EXPECT_EQ(settings().arrayForKey(KRDefaultKeys::KRTodaySidebarViewSections),
              QVariantList{row(KRDefaultKeys::KRTodayShowWeather, kStandard, false)});
    EXPECT_EQ(settings().arrayForKey(KRDefaultKeys::KRTodayViewSections), today);

    // Clicking a row's text selects nothing and writes nothing.
    resetCounts();
    QTest::mouseClick(pane.cellAtRow(1)->textLabel, Qt::LeftButton);
    EXPECT_TRUE(pane.tableView()->selectedItems().isEmpty());
    EXPECT_TRUE(relayed.isEmpty());
}

// A stored value that is no list reads as none: every row shows off, and a toggle starts a list.
TEST_F(FocusPane, ASettingOfTheWrongTypeReadsAsNoRows)
{
    settings().setObject(QStringLiteral("garbage"), KRDefaultKeys::KRTodayViewSections);
    FocusPreferencesViewController pane;
    for (int i = 0; i < pane.sections().size(); ++i)
        EXPECT_FALSE(pane.cellAtRow(i)->checkbox->isChecked());
    // The toggle replaces the string with a list of one row. "Attendees" is the title shown for
    // the KRTodayShowMeetings key.
    click(pane, QStringLiteral("Attendees"));
    EXPECT_EQ(settings().arrayForKey(KRDefaultKeys::KRTodayViewSections),
              QVariantList{row(KRDefaultKeys::KRTodayShowMeetings, kStandard, true)});
}
