/*
 * Checks the task preferences pane against real settings and a real store: which project its popup
 * shows for given stored values, what a pick writes back, and how the task calendar's icon is
 * saved. The fixture saves a calendar and projects, then builds the menu entries that the pane
 * gets through a callback. Tests write settings first and create the pane afterwards, because the
 * popup is expected to reflect what was stored when the pane appeared.
 */
#include "PreferencesFixture.h"

#include "preferences/SheetControls.h"
#include "preferences/TaskPreferencesViewController.h"

#include "model/KRCalCalendar.h"
#include "model/KRProject.h"

#include <QComboBox>

using prefstest::SettingsFixture;
using Entry = TaskPreferencesViewController::ProjectMenuEntry;

class TaskPane : public SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        touched << KRDefaultProjectTasks << KRDefaultTaskCalendarID_URL;
        store = KRCalCalendarStore::defaultCalendarStore();
        calendar = store->insertNewObjectOfType<KRCalCalendar>();
        calendar->setTitle(QStringLiteral("Work tasks"));
        project = store->insertNewObjectOfType<KRProject>();
        project->setTitle(QStringLiteral("Launch"));
        reminders = store->insertNewObjectOfType<KRProjectEK>();
        reminders->setTitle(QStringLiteral("Groceries"));
        ASSERT_FALSE(store->saveChanges().isError());
        taskCalendar = KRCalCalendar::KRBuiltInTaskCalendarUsingStore(store);
        ASSERT_NE(taskCalendar, nullptr);
        inbox = KRProject::InboxUsingCalendarStore(store);
        ASSERT_NE(inbox, nullptr);
        // The order matters, as pick() takes an index into this list. Launch appears twice, at 1
        // under its calendar and at 2 without one, so the same project can be chosen with and
        // without a calendar.
        entries = {
            {QStringLiteral("Inbox"), CorvaneID::CorvaneIDFromProject(inbox, taskCalendar), taskCalendar->objectID()},
            {QStringLiteral("Launch"), CorvaneID::CorvaneIDFromProject(project, calendar), calendar->objectID()},
            {QStringLiteral("Launch (no calendar)"), CorvaneID::initWithObject(project), {}},
            {QStringLiteral("Groceries"), CorvaneID::initWithObject(reminders), {}},
        };
    }
    std::unique_ptr<TaskPreferencesViewController> pane()
    {
        // The callback reads the fixture's entries through this, so the pane must not outlive the
        // fixture.
        auto p = std::make_unique<TaskPreferencesViewController>([this] { return entries; });
        p->viewWillAppear();
        return p;
    }
    // Changing the index from code does not make a QComboBox send activated, which it keeps for a
    // user's choice, so the signal is sent by hand.
    void pick(TaskPreferencesViewController& p, int index)
    {
        p.defaultProjectPopup()->setCurrentIndex(index);
        emit p.defaultProjectPopup()->activated(index);
    }

    KRCalCalendarStore* store = nullptr;
    std::shared_ptr<KRCalCalendar> calendar, taskCalendar;
    std::shared_ptr<KRProject> project, inbox;
    std::shared_ptr<KRProjectEK> reminders;
    QList<Entry> entries;
};

TEST_F(TaskPane, StoredProjectsShowAndPicksWriteOnlyWhatChanged)
{
    settings().setObject(project->uriRepresentation().toString(), KRDefaultProjectTasks);
    settings().setObject(calendar->objectID().uriRepresentation().toString(), KRDefaultTaskCalendarID_URL);
    auto p = pane();
    EXPECT_EQ(p->defaultProjectPopup()->currentText(), QStringLiteral("Launch"));
    // Showing the pane comes before the reset, so the checks below concern the picks alone.
    resetCounts();

    pick(*p, 1); // the one shown
    EXPECT_TRUE(relayed.isEmpty());

    // Entries 1 and 2 name the same project, so the project setting keeps its value while the
    // calendar setting is removed from disk.
    pick(*p, 2); // a project under no calendar
    EXPECT_EQ(onDisk(KRDefaultProjectTasks), QVariant(project->uriRepresentation().toString()));
    EXPECT_FALSE(onDisk(KRDefaultTaskCalendarID_URL).isValid());
}

TEST_F(TaskPane, StaleSettingsShowTheInboxWithoutWriting)
{
    // The cases are addresses that lead to no object, no values at all, and values of the wrong
    // type (a number and a list).
    const struct {
        QVariant projectURI;
        QVariant calendarURI;
    } cases[] = {
        {QStringLiteral("x-coredata://gone/KRProject/p999"), QStringLiteral("x-coredata://gone/KRCalCalendar/p999")},
        {QVariant(), QVariant()},
        {42, QVariantList{1}},
    };
    for (const auto& c : cases) {
        settings().setObject(c.projectURI, KRDefaultProjectTasks);
        settings().setObject(c.calendarURI, KRDefaultTaskCalendarID_URL);
        // The test's own two writes must not count as the pane's, so the reset follows them and
        // comes before the pane is made.
        resetCounts();
        auto p = pane();
        EXPECT_EQ(p->defaultProjectPopup()->currentText(), QStringLiteral("Inbox")) << c.projectURI.toString().toStdString();
        EXPECT_TRUE(relayed.isEmpty());
    }
}

TEST_F(TaskPane, TheTaskCalendarIconIsSavedOnlyWhenItChanges)
{
    auto p = pane();
    // An empty icon uses font size 12 and a chosen emoji 16.
    p->setIcon(QString());
    EXPECT_EQ(p->iconFontSize(), 12);
    p->iconButton()->emojiKeyDidUseEmoji(QStringLiteral("✅"));
    EXPECT_EQ(p->iconFontSize(), 16);
    // No changes pending means the pane has saved the icon itself; the calendar is then looked up
    // again to read the icon from the store's object.
    EXPECT_FALSE(store->hasChanges());
    EXPECT_EQ(KRCalCalendar::KRBuiltInTaskCalendarUsingStore(store)->icon(), QStringLiteral("✅"));
    p->iconButton()->emojiKeyBoardViewDidPressBackSpace();
    EXPECT_TRUE(KRCalCalendar::KRBuiltInTaskCalendarUsingStore(store)->icon().isEmpty());
    EXPECT_FALSE(store->hasChanges());
}
