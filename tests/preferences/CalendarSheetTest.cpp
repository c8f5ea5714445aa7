#include "preferences/KRDEditCalendarController.h"

#include "editors/fields/EditorAlerts.h"
#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalCalendar.h"
#include "model/KRSyncAccount.h"
#include "objectstore/Sqlite.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class SheetAlerts {
public:
    SheetAlerts()
    {
        EditorAlerts::setRunner([this](const EditorAlert& a) {
            shown << a;
            return EditorAlerts::kFirstButtonReturn;
        });
    }
    ~SheetAlerts() { EditorAlerts::setRunner({}); }
    QList<EditorAlert> shown;
};

class CalendarSheet : public ::testing::Test {
protected:
    void SetUp() override
    {
        store = KRCalCalendarStore::defaultCalendarStore();
        ASSERT_NE(store, nullptr);
        for (auto& a : store->fetchObjects<KRSyncAccount>({}, {}, true))
            store->deleteObject(a);
        save();
    }
    void save() { ASSERT_FALSE(store->saveChanges().isError()); }
    std::shared_ptr<KRCalCalendar> calendarTitled(const QString& title)
    {
        auto c = store->insertNewObjectOfType<KRCalCalendar>();
        c->setTitle(title);
        return c;
    }
    std::shared_ptr<KRCalCalendar> fetch(const CorvaneIDPtr& id)
    {
        return std::dynamic_pointer_cast<KRCalCalendar>(store->fetchObjectWithID(id));
    }
    KRCalCalendarStore* store = nullptr;
};

} // namespace

TEST_F(CalendarSheet, ANewCalendarTakesTheControlsAsTheyStandAndEndsWithOne)
{
    KRDEditCalendarController sheet;
    sheet.windowDidLoad();
    EXPECT_EQ(sheet.titleField()->placeholderText(), QStringLiteral("enter a calendar title"));
    EXPECT_FALSE(sheet.refreshButton()->isVisible());
    sheet.titleField()->setText(QStringLiteral("Garden"));
    sheet.colorWell()->setColor(QColor(10, 120, 30));
    sheet.readOnlySwitch()->setChecked(true);
    sheet.save();

    EXPECT_EQ(sheet.result(), 1);
    auto made = fetch(sheet.calendarID());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->title(), QStringLiteral("Garden"));
    EXPECT_EQ(made->color().rgb(), QColor(10, 120, 30).rgb());
    EXPECT_TRUE(made->icon().isEmpty());
    EXPECT_TRUE(made->readOnly());
    EXPECT_TRUE(made->timeZone().isEmpty());
    EXPECT_TRUE(made->syncAccounts().empty());
}

TEST_F(CalendarSheet, EditsTitleIconAndZoneAndCloseWritesNothing)
{
    auto calendar = calendarTitled(QStringLiteral("Trips"));
    calendar->setIcon(QStringLiteral("✈️"));
    calendar->setTimeZone(QStringLiteral("Europe/Paris"));
    save();
    {
        KRDEditCalendarController sheet;
        sheet.setupEditorWithCalendar(calendar);
        sheet.windowDidLoad();
        EXPECT_EQ(sheet.iconButton()->text(), QStringLiteral("✈️"));
        ASSERT_GT(sheet.timezoneCombo()->currentIndex(), 0);
        EXPECT_TRUE(sheet.timezoneCombo()->currentText().startsWith(QStringLiteral("Europe/Paris")));
        sheet.titleField()->setText(QStringLiteral("Holidays"));
        sheet.closeSheet();
        EXPECT_EQ(sheet.result(), 0);
    }
    EXPECT_EQ(calendar->title(), QStringLiteral("Trips"));
    EXPECT_FALSE(store->hasChanges());

    KRDEditCalendarController sheet;
    sheet.setupEditorWithCalendar(calendar);
    sheet.windowDidLoad();
    sheet.iconButton()->emojiKeyBoardViewDidPressBackSpace();
    sheet.timezoneCombo()->setCurrentIndex(0); // the automatic entry
    QTest::qWait(10);
    EXPECT_EQ(sheet.timezoneCombo()->currentIndex(), -1);
    sheet.save();
    auto saved = fetch(sheet.calendarID());
    EXPECT_TRUE(saved->icon().isEmpty());
    EXPECT_TRUE(saved->timeZone().isEmpty());
}

// Completion ignores case and reads blanks as underscores; the completed text maps back.
TEST_F(CalendarSheet, ZoneCompletionIgnoresCaseAndBlanks)
{
    KRDEditCalendarController sheet;
    sheet.windowDidLoad();
    for (const char* typed : {"america/new y", "AMERICA/NEW_Y", "America/New York"}) {
        const QString completed = sheet.completedString(QString::fromUtf8(typed));
        ASSERT_TRUE(completed.startsWith(QStringLiteral("America/New York\t"))) << typed << " -> " << completed.toStdString();
        const int index = sheet.indexOfItemWithStringValue(completed);
        ASSERT_GT(index, 0);
        EXPECT_EQ(sheet.rowTextForRegionIndex(index), completed);
    }
    EXPECT_TRUE(sheet.completedString(QStringLiteral("Nowhere/At all")).isEmpty());
    EXPECT_EQ(sheet.indexOfItemWithStringValue(QStringLiteral("Nowhere")), -1);
}

TEST_F(CalendarSheet, SubscriptionsRefreshButKeepZoneReadOnlyAndAccount)
{
    auto feed = calendarTitled(QStringLiteral("Holidays feed"));
    feed->setValue(KRCalCalendarTypeSubscription, QStringLiteral("type"));
    feed->setValue(QStringLiteral("https://ann:secret@feeds.example.org/cal.ics?token=abc"), QStringLiteral("notes"));
    save();
    KRDEditCalendarController sheet;
    sheet.setupEditorWithCalendar(feed);
    sheet.windowDidLoad();
    EXPECT_FALSE(sheet.refreshButton()->isHidden());
    EXPECT_FALSE(sheet.timezoneCombo()->isEnabled());
    EXPECT_FALSE(sheet.readOnlySwitch()->isEnabled());
    EXPECT_FALSE(sheet.syncAccountButton()->isEnabled());

    int refreshes = 0;
    sheet.setRefresher([&](const std::shared_ptr<KRCalCalendar>& c, std::function<void()> done) {
        EXPECT_EQ(c->title(), QStringLiteral("Holidays feed"));
        ++refreshes;
        done();
    });
    sheet.refreshCalendar();
    EXPECT_EQ(refreshes, 1);
    EXPECT_TRUE(sheet.refreshOverlay()->text().contains(QStringLiteral("https://feeds.example.org/cal.ics")));
    EXPECT_FALSE(sheet.refreshOverlay()->text().contains(QStringLiteral("secret")));
    EXPECT_FALSE(sheet.refreshOverlay()->text().contains(QStringLiteral("token")));
    EXPECT_NE(sheet.result(), 1) << "the sheet stays open";

    auto local = calendarTitled(QStringLiteral("Plain"));
    save();
    KRDEditCalendarController plain;
    plain.setupEditorWithCalendar(local);
    plain.windowDidLoad();
    EXPECT_TRUE(plain.refreshButton()->isHidden());
}

TEST_F(CalendarSheet, ACalendarLeavingGoogleBecomesLocalAndIsNoLongerSynced)
{
    auto google = store->insertNewObjectOfType<KRSyncAccountGoogleCalendar>();
    auto calendar = calendarTitled(QStringLiteral("Team"));
    calendar->setObjects({google}, QStringLiteral("syncAccounts"));
    save();
    google->addSyncInfoForCalendarsAndTheirChildren({calendar}, true);
    auto info = store->syncInfoForItem(calendar, google);
    ASSERT_NE(info, nullptr);
    info->setUid(QStringLiteral("team@group.calendar"));
    save();

    KRDEditCalendarController sheet;
    sheet.setupEditorWithCalendar(calendar);
    sheet.windowDidLoad();
    ASSERT_EQ(sheet.syncAccountButton()->count(), 3) << "only its own account is offered";
    EXPECT_EQ(sheet.syncAccountButton()->currentIndex(), 2);
    sheet.syncAccountButton()->setCurrentIndex(0);
    sheet.save();
    EXPECT_EQ(sheet.result(), 1);

    auto saved = fetch(sheet.calendarID());
    EXPECT_EQ(saved->title(), QStringLiteral("Team (local)"));
    EXPECT_TRUE(saved->syncAccounts().empty());
    EXPECT_TRUE(google->excludedCalendars().contains(QStringLiteral("team@group.calendar")));
    EXPECT_EQ(store->syncInfoForItem(saved, google), nullptr);
}

// A calendar deleted while its sheet was open, or a save the store refuses, is reported; the
// sheet stays open with what the user typed.
TEST_F(CalendarSheet, ADeletedCalendarOrAFailedSaveKeepsTheSheetOpen)
{
    auto calendar = calendarTitled(QStringLiteral("Doomed"));
    save();
    SheetAlerts alerts;
    {
        KRDEditCalendarController sheet;
        sheet.setupEditorWithCalendar(calendar);
        sheet.windowDidLoad();
        store->deleteObject(calendar);
        save();
        sheet.save();
        EXPECT_NE(sheet.result(), 1);
        EXPECT_EQ(alerts.shown.size(), 1);
    }

    auto other = calendarTitled(QStringLiteral("Stubborn"));
    save();
    KRDEditCalendarController sheet;
    sheet.setupEditorWithCalendar(other);
    sheet.windowDidLoad();
    sheet.titleField()->setText(QStringLiteral("Renamed"));
    objectstore::sql::failure::TEST_failNextCommit();
    sheet.save();
    objectstore::sql::failure::TEST_failNextCommit(false);
    EXPECT_NE(sheet.result(), 1);
    EXPECT_EQ(alerts.shown.size(), 2);
    EXPECT_EQ(sheet.titleField()->text(), QStringLiteral("Renamed"));
    sheet.closeSheet();
    EXPECT_EQ(sheet.result(), 0);
    EXPECT_FALSE(store->hasChanges()) << "closing drops what the refused save left behind";
    EXPECT_EQ(other->title(), QStringLiteral("Stubborn"));
}
