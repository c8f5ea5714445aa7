// The calendar sheet over a calendar of the data server on the program's own bus.
#include "support/SystemCalendarRows.h"
#include "preferences/KRDEditCalendarController.h"

#include "support/Wait.h"
#include "support/eds/EdsSession.h"

#include "common/settings/KRDefaultKeys.h"
#include "editors/fields/EditorAlerts.h"
#include "model/KRCalCalendar.h"
#include "systemcalendar/EventKitController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include <gtest/gtest.h>

using kr::test::EdsDeadline;
using kr::test::EdsSession;
using kr::test::waitFor;

namespace {
// For steps that wait on the data server, which answers from another process.
constexpr int kSlowWaitMs = 30000;
}

// Gives each test a fresh calendar on the data server together with the store's row for it. SetUp
// goes from server to controller to store, and each step needs the one before.
class SystemCalendarSheet : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        EdsSession::shared();
        systemcalendar::installSystemCalendarBridge();
    }
    void SetUp() override
    {
        // An empty error means that the session came up; otherwise the test stops here.
        ASSERT_EQ(EdsSession::shared().error(), QString());
        store = KRCalCalendarStore::defaultCalendarStore();
        controller = &systemcalendar::EventKitController::defaultController();
        KRDefaultKeys::sharedGroupDefaults().setBool(true, KRDefaultKeys::KREventKitSupportOn);
        // An update already running has to finish before the new calendar is created, so the waits
        // below concern that calendar.
        ASSERT_TRUE(waitFor([&] { return !controller->cacheIsBeingUpdated(); }, kSlowWaitMs));
        ASSERT_EQ(EdsSession::shared().createSource(EdsSession::Kind::Calendar, QStringLiteral("Shared"), &uid), QString());
        // The server creates the calendar first and the controller hears of it later; updating the
        // rows sooner could miss it.
        ASSERT_TRUE(waitFor([&] { return controller->eventKitStore().calendarWithIdentifier(uid).has_value(); }, kSlowWaitMs));
        ASSERT_TRUE(kr::test::updateSystemCalendarRows(*controller, store));
        auto rows = store->fetchObjects<KRCalCalendarEK>(QStringLiteral("externalIdentifier == %@"), {uid});
        ASSERT_FALSE(rows.empty());
        row = rows.front();
    }
    void TearDown() override
    {
        EditorAlerts::setRunner({});
        EdsSession::shared().removeSources({uid});
    }

    KRCalCalendarStore* store = nullptr;
    systemcalendar::EventKitController* controller = nullptr;
    // Filled in by createSource; SetUp finds the row by it and TearDown removes the calendar by
    // it.
    QString uid;
    std::shared_ptr<KRCalCalendarEK> row;
};

// Title, colour and icon of a system calendar reach the system (the icon its extra data) and
// stay after the rows are read again; zone, read-only and account can't be changed.
TEST_F(SystemCalendarSheet, EditsOfASystemCalendarReachTheSystem)
{
    KRDEditCalendarController sheet;
    sheet.setupEditorWithCalendar(row);
    sheet.windowDidLoad();
    EXPECT_FALSE(sheet.timezoneCombo()->isEnabled());
    EXPECT_FALSE(sheet.readOnlySwitch()->isEnabled());
    EXPECT_FALSE(sheet.syncAccountButton()->isEnabled());
    EXPECT_TRUE(sheet.titleField()->isEnabled());

    sheet.titleField()->setText(QStringLiteral("Team"));
    sheet.colorWell()->setColor(QColor(0x20, 0x80, 0x40));
    sheet.iconButton()->setText(QStringLiteral("🎸"));
    sheet.save();
    EXPECT_EQ(sheet.result(), 1);

    // Read again from the system by identifier, so the check doesn't rest on what the sheet or the
    // row holds.
    const auto system = controller->eventKitStore().calendarWithIdentifier(uid);
    ASSERT_TRUE(system.has_value());
    EXPECT_EQ(system->title, QStringLiteral("Team"));
    // rgb() leaves out transparency, so only red, green and blue are compared.
    EXPECT_EQ(platform::eventstore::calendarColor(*system).rgb(), QColor(0x20, 0x80, 0x40).rgb());

    // This update takes its values from the system, so an edit that had stayed only in the row
    // would be lost here.
    ASSERT_TRUE(kr::test::updateSystemCalendarRows(*controller, store));
    auto rows = store->fetchObjects<KRCalCalendarEK>(QStringLiteral("externalIdentifier == %@"), {uid});
    // The update must refresh the existing row, not add a second one for the same identifier.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front()->title(), QStringLiteral("Team")) << "the next row update keeps the new title";
    EXPECT_EQ(rows.front()->icon(), QStringLiteral("🎸"));
    EXPECT_FALSE(store->hasChanges());
}
