/*
 * Runs the project editing sheet against a real calendar store and checks what it writes, which
 * questions it asks and with which result it ends. A test usually saves its objects first, opens a
 * sheet over one of them with open(), changes controls and calls the sheet's save(), cancel() or
 * toggleCompleteProject(). Result 1 means the sheet was accepted. The alert runner reads answer at
 * each question, so a test sets it before acting, and the texts collect in asked.
 */
#include "PreferencesFixture.h"

#include "preferences/KRDEditProjectController.h"

#include "editors/fields/EditorAlerts.h"
#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalTask.h"
#include "model/KRProject.h"
#include "model/KRReminderBridge.h"
#include "model/KRSyncAccount.h"
#include "objectstore/Sqlite.h"
#include "support/Wait.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>

namespace {

// Clears accounts and deletion records before each test, because the tests count the entries of
// the account pop-up and the tombstones. The helpers only insert objects; nothing is stored until
// save().
class ProjectSheet : public prefstest::SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        store = KRCalCalendarStore::defaultCalendarStore();
        ASSERT_NE(store, nullptr);
        for (auto& a : store->fetchObjects<KRSyncAccount>({}, {}, true))
            store->deleteObject(a);
        // Runs after the accounts are marked as deleted, and one save then covers both steps.
        for (auto& d : store->fetchObjects<KRDeletedItem>())
            store->deleteObject(d);
        save();
        EditorAlerts::setRunner([this](const EditorAlert& a) {
            asked << a.messageText;
            // Read when the alert comes up, so changing answer halfway through a test affects the
            // next question.
            return EditorAlerts::kFirstButtonReturn + answer;
        });
    }
    void TearDown() override
    {
        // The runner captures this fixture and must be gone before the fixture is.
        EditorAlerts::setRunner({});
        // A test that stopped early may leave unsaved objects in the store, which is the default
        // store the next test uses as well.
        store->rollbackChanges();
        SettingsFixture::TearDown();
    }
    // A failed save fails the test but returns only from this helper.
    void save() { ASSERT_FALSE(store->saveChanges().isError()); }
    std::shared_ptr<KRProject> project(const QString& title)
    {
        auto p = store->insertNewObjectOfType<KRProject>();
        p->setTitle(title);
        return p;
    }
    std::shared_ptr<KRCalTask> task(const std::shared_ptr<KRProject>& in, const QString& title)
    {
        auto t = store->insertNewObjectOfType<KRCalTask>();
        t->setTitle(title);
        t->setProject(in);
        return t;
    }
    // Null both when the ID finds nothing and when it finds an object that is no project.
    std::shared_ptr<KRProject> fetch(const CorvaneIDPtr& id) { return std::dynamic_pointer_cast<KRProject>(store->fetchObjectWithID(id)); }
    // A sheet over the project with its template list arrived.
    void open(KRDEditProjectController& sheet, const std::shared_ptr<KRProject>& p)
    {
        // The project has to be set before windowDidLoad(). Templates arrive later, so the helper
        // waits for them, but only for an existing project; with null it returns at once.
        sheet.setupEditorForProject(p);
        sheet.windowDidLoad();
        if (p)
            ASSERT_TRUE(kr::test::waitFor([&] { return sheet.templatesLoaded(); }));
    }
    // Without a parent task, so the sheet offers it; a test that needs a step sets the parent
    // itself.
    std::shared_ptr<KRCalTaskTemplate> taskTemplate(const QString& title)
    {
        auto t = store->insertNewObjectOfType<KRCalTaskTemplate>();
        t->setTitle(title);
        return t;
    }

    KRCalCalendarStore* store = nullptr;
    QStringList asked;
    int answer = 0; // 0 the first button, 1 the second
};

} // namespace

TEST_F(ProjectSheet, ANewProjectTakesTheDefaultTypeAndIsAReminderListUnderTheRemindersSetting)
{
    touched << KRDefaultKeys::KRTaskDefaultProjectType << QStringLiteral("KRDefaultTaskCalendarID_URL");
    settings().setObject(1, KRDefaultKeys::KRTaskDefaultProjectType);
    {
        KRDEditProjectController sheet;
        open(sheet, nullptr);
        EXPECT_EQ(sheet.nextActionHandling()->currentIndex(), 1);
        EXPECT_FALSE(sheet.isEKCalendar());
        EXPECT_FALSE(sheet.closeProjectButton()->isEnabled()) << "nothing to close yet";
        EXPECT_EQ(sheet.syncAccountButton()->currentIndex(), 0) << "no account offered";
        EXPECT_TRUE(sheet.colorWell()->isHidden());
        sheet.titleField()->setText(QStringLiteral("Garden"));
        sheet.save();
        EXPECT_EQ(sheet.result(), 1);
        // Found through the ID the sheet reports, since no project was passed in that could be
        // looked at.
        auto saved = fetch(sheet.projectID());
        ASSERT_NE(saved, nullptr);
        EXPECT_EQ(saved->title(), QStringLiteral("Garden"));
        EXPECT_EQ(saved->type(), 1);
        EXPECT_TRUE(saved->objectsForKey<KRSyncAccount>(QStringLiteral("syncAccounts")).empty());
        EXPECT_FALSE(saved->itemColor().isValid());
    }

    settings().setObject(QStringLiteral("reminders://"), QStringLiteral("KRDefaultTaskCalendarID_URL"));
    QList<KRCalTask*> written;
    // Stands in for the system's reminders: written collects what would be handed over. The
    // handler refers to this local list, so it is removed once the save is done.
    EventKitController::setReminderHandlers([&](KRCalTask* t) { written << t; }, {});
    KRDEditProjectController sheet;
    open(sheet, nullptr);
    EXPECT_TRUE(sheet.isEKCalendar());
    EXPECT_EQ(sheet.itemColor(), QColor(Qt::black)) << "a reminder list always has a colour";
    EXPECT_TRUE(sheet.removeColorButton()->isHidden());
    // The three buttons have different classes; the casts give the braced list a single element
    // type.
    for (QWidget* w : {static_cast<QWidget*>(sheet.defaultTemplateButton()), static_cast<QWidget*>(sheet.nextActionHandling()),
                       static_cast<QWidget*>(sheet.autoCompleteProjectSwitch())}) {
        EXPECT_FALSE(w->isEnabled());
        EXPECT_EQ(w->toolTip(), QStringLiteral("Not available for Reminders"));
    }
    sheet.titleField()->setText(QStringLiteral("Errands"));
    sheet.save();
    EventKitController::setReminderHandlers({}, {});
    EXPECT_EQ(sheet.result(), 1);
    const auto lists = store->fetchObjects<KRProjectEK>(QStringLiteral("title == %@"), {QStringLiteral("Errands")});
    EXPECT_EQ(lists.size(), 1u);
    EXPECT_EQ(written.size(), 1) << "the new list goes to the system at the save";
}

// "Complete" closes the project with its open tasks; "Cancel" changes nothing; reopening leaves
// the tasks completed.
TEST_F(ProjectSheet, ClosingAskForOpenTasksAndReopeningKeepsThemCompleted)
{
    auto p = project(QStringLiteral("Move"));
    auto boxes = task(p, QStringLiteral("Boxes"));
    auto van = task(p, QStringLiteral("Van"));
    save();

    // Picks the second button, "Cancel". Project, task and store must then be as they were, with
    // no pending change left behind.
    answer = 1;
    {
        KRDEditProjectController sheet;
        open(sheet, p);
        EXPECT_EQ(sheet.closeProjectButton()->text(), QStringLiteral("Close Project"));
        sheet.toggleCompleteProject();
        EXPECT_EQ(asked, QStringList{QStringLiteral("Uncompleted Task Items")});
        EXPECT_NE(sheet.result(), 1) << "the sheet stays open";
        EXPECT_FALSE(p->isCompleted());
        EXPECT_FALSE(boxes->isCompleted());
        EXPECT_FALSE(store->hasChanges());
    }

    answer = 0;
    {
        KRDEditProjectController sheet;
        open(sheet, p);
        // An edit made before closing, to see that closing also saves the fields.
        sheet.titleField()->setText(QStringLiteral("Moved"));
        sheet.toggleCompleteProject();
        EXPECT_EQ(sheet.result(), 1);
        EXPECT_TRUE(p->isCompleted());
        EXPECT_TRUE(boxes->isCompleted());
        // Both open tasks have to be completed, not only the first one found.
        EXPECT_TRUE(van->isCompleted());
        EXPECT_EQ(p->title(), QStringLiteral("Moved")) << "the sheet's other edits are saved too";
        EXPECT_FALSE(store->hasChanges());
    }

    // asked still holds the questions of the two sheets above; emptied, it shows that reopening
    // asks nothing.
    asked.clear();
    KRDEditProjectController sheet;
    open(sheet, p);
    EXPECT_EQ(sheet.closeProjectButton()->text(), QStringLiteral("Reopen Project"));
    sheet.toggleCompleteProject();
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_EQ(sheet.result(), 1);
    EXPECT_FALSE(p->isCompleted());
    EXPECT_TRUE(boxes->isCompleted());
}

// The template list comes late: a save before it keeps the project's template; afterwards the
// pop-up's fixed items mean none, and templates with a parent task are not offered.
TEST_F(ProjectSheet, TheDefaultTemplateSurvivesAnEarlySaveAndFixedItemsMeanNone)
{
    // Three templates, but "A step" gets a parent below, so only two may appear in the pop-up.
    auto weekly = taskTemplate(QStringLiteral("weekly review"));
    auto annual = taskTemplate(QStringLiteral("Annual"));
    auto child = taskTemplate(QStringLiteral("A step"));
    child->setParentTask(weekly);
    auto p = project(QStringLiteral("Office"));
    p->setObject(weekly, QStringLiteral("defaultTemplate"));
    save();

    {
        KRDEditProjectController early;
        // open() is not used here because it waits for the templates, and this sheet must be saved
        // before they arrive.
        early.setupEditorForProject(p);
        early.windowDidLoad();
        // If the list were already there, the rest of the block would prove nothing about an early
        // save.
        ASSERT_FALSE(early.templatesLoaded());
        early.save();
        EXPECT_EQ(early.result(), 1);
        EXPECT_EQ(p->objectForKey(QStringLiteral("defaultTemplate")), weekly);
    }

    KRDEditProjectController sheet;
    open(sheet, p);
    ASSERT_EQ(sheet.templateArray().size(), 2u);
    EXPECT_EQ(sheet.templateArray()[0], annual) << "by title, case ignored";
    // Two fixed items take 0 and 1, so templateArray()[i] sits at i + 2: "Annual" at 2 and "weekly
    // review" at 3.
    EXPECT_EQ(sheet.defaultTemplateButton()->currentIndex(), 3) << "weekly review, after the two fixed items and Annual";
    // One of the two fixed items. Now that the list is loaded, choosing it has to clear the
    // template, unlike the early save.
    sheet.defaultTemplateButton()->setCurrentIndex(1);
    sheet.save();
    EXPECT_EQ(sheet.result(), 1);
    EXPECT_EQ(p->objectForKey(QStringLiteral("defaultTemplate")), nullptr);
}

// Leaving a Google Tasks account excludes the list there and drops its records without
// tombstones; the tasks go to the built-in task calendar. Leaving any other account leaves a
// tombstone of the project there.
TEST_F(ProjectSheet, MovingBetweenAccountsKeepsTheRecordsRight)
{
    // The titles "G" and "T" settle the order in the pop-up, and with it the indexes used below.
    auto gtasks = store->insertNewObjectOfType<KRSyncAccountGoogleTask>();
    gtasks->setTitle(QStringLiteral("G"));
    auto toodledo = store->insertNewObjectOfType<KRSyncAccountToodledo>();
    toodledo->setTitle(QStringLiteral("T"));
    auto p = project(QStringLiteral("Shared"));
    auto t = task(p, QStringLiteral("Call"));
    p->setObjects({gtasks}, QStringLiteral("syncAccounts"));
    save();
    // Project and task both get a record in the account, each with a uid, as if they had been
    // synced. They are marked as needing no sync, so a later change of that mark can be seen.
    gtasks->addSyncInfoForObject(p, KRNeedsSyncClear)->setUid(QStringLiteral("list-1"));
    gtasks->addSyncInfoForObject(t, KRNeedsSyncClear)->setUid(QStringLiteral("task-1"));
    save();

    {
        KRDEditProjectController sheet;
        open(sheet, p);
        // Five entries with the two accounts last: G at 3, T at 4. Index 0 stands for no account.
        ASSERT_EQ(sheet.syncAccountButton()->count(), 5);
        EXPECT_EQ(sheet.syncAccountButton()->currentIndex(), 3) << "G before T";
        sheet.syncAccountButton()->setCurrentIndex(0);
        sheet.save();
        EXPECT_EQ(sheet.result(), 1);
    }
    EXPECT_TRUE(p->objectsForKey<KRSyncAccount>(QStringLiteral("syncAccounts")).empty());
    EXPECT_EQ(store->syncInfoForItem(p, gtasks), nullptr);
    EXPECT_EQ(store->syncInfoForItem(t, gtasks), nullptr);
    // No tombstone may be written here, neither for the project nor for its task, although both
    // records are gone.
    EXPECT_TRUE(store->fetchObjects<KRDeletedItem>().empty());
    EXPECT_EQ(t->calendar(), KRCalCalendar::KRBuiltInTaskCalendarUsingStore(store));

    // Second half: the same project now belongs to the other account, set directly in the store
    // and not through a sheet.
    p->setObjects({toodledo}, QStringLiteral("syncAccounts"));
    save();
    toodledo->addSyncInfoForObject(p, KRNeedsSyncClear)->setUid(QStringLiteral("folder-9"));
    save();
    KRDEditProjectController sheet;
    open(sheet, p);
    EXPECT_EQ(sheet.syncAccountButton()->currentIndex(), 4);
    // Moves the project from T to G in one save, so leaving one account and joining the other are
    // checked together.
    sheet.syncAccountButton()->setCurrentIndex(3);
    sheet.save();
    EXPECT_EQ(p->objectsForKey<KRSyncAccount>(QStringLiteral("syncAccounts")), std::vector<std::shared_ptr<KRSyncAccount>>{gtasks});
    const auto tombstones = store->fetchObjects<KRDeletedItem>();
    ASSERT_EQ(tombstones.size(), 1u);
    // The uid outlives the record it came from: the tombstone has to carry "folder-9", the
    // project's name on the account it left.
    EXPECT_EQ(tombstones[0]->uid(), QStringLiteral("folder-9"));
    ASSERT_NE(store->syncInfoForItem(p, gtasks), nullptr);
    // The new record must ask for a sync, or the project would not be taken to the account it just
    // joined.
    EXPECT_TRUE(store->syncInfoForItem(p, gtasks)->needsSync());
}

// First sheet: the red colour is removed and a due date set, while type 2 is left alone and must
// stay 2. Second sheet: a colour is added and the due date taken away again.
TEST_F(ProjectSheet, ColourDueDateAndTypeAreWrittenOnlyWhenChanged)
{
    auto p = project(QStringLiteral("Paint"));
    p->setItemColor(QColor(Qt::red));
    p->setType(2);
    save();

    KRDEditProjectController sheet;
    open(sheet, p);
    EXPECT_FALSE(sheet.removeColorButton()->isHidden());
    EXPECT_TRUE(sheet.noColorText()->isHidden());
    // The colour well and the text for no colour take turns: exactly one of them is visible before
    // and after.
    sheet.removeColor();
    EXPECT_TRUE(sheet.colorWell()->isHidden());
    EXPECT_FALSE(sheet.noColorText()->isHidden());
    EXPECT_EQ(sheet.nextActionHandling()->currentIndex(), 2);
    sheet.setDueDate(1000.0);
    sheet.save();
    EXPECT_EQ(sheet.result(), 1);
    EXPECT_FALSE(p->itemColor().isValid());
    EXPECT_FALSE(platform::isNoDate(p->dueTime()));
    EXPECT_EQ(p->type(), 2);

    KRDEditProjectController again;
    open(again, p);
    // The colour picker opens on the random colour; closing it keeps that colour.
    QTimer::singleShot(0, [] {
        if (QWidget* picker = QApplication::activeModalWidget())
            picker->close();
    });
    again.addColor();
    EXPECT_TRUE(again.itemColor().isValid()) << "a random colour";
    // nullopt clears the date, and the project then holds the no-date value that isNoDate()
    // recognises.
    again.setDueDate(std::nullopt);
    again.save();
    // Names are compared, so only red, green and blue count, not how the colour is represented
    // inside.
    EXPECT_EQ(p->itemColor().name(), again.itemColor().name());
    EXPECT_TRUE(platform::isNoDate(p->dueTime()));
}

// Two ways a save can fail. The project can vanish under an open sheet, or the database can refuse
// the commit. In both the sheet must not end with 1, and the typed text must remain.
TEST_F(ProjectSheet, ADeletedProjectOrARefusedSaveKeepsTheSheetOpen)
{
    auto p = project(QStringLiteral("Doomed"));
    save();
    {
        KRDEditProjectController sheet;
        open(sheet, p);
        // Deleted and saved behind the sheet's back, while the sheet still refers to the project.
        store->deleteObject(p);
        save();
        sheet.save();
        EXPECT_NE(sheet.result(), 1);
        sheet.toggleCompleteProject();
        EXPECT_NE(sheet.result(), 1);
        // One alert for the save and one for the attempt to close the project.
        EXPECT_EQ(asked.size(), 2);
    }

    auto other = project(QStringLiteral("Stubborn"));
    save();
    KRDEditProjectController sheet;
    open(sheet, other);
    sheet.titleField()->setText(QStringLiteral("Renamed"));
    // Makes the next commit fail. It is switched off again right after the sheet's save, so that
    // it cannot hit a later one.
    objectstore::sql::failure::TEST_failNextCommit();
    sheet.save();
    objectstore::sql::failure::TEST_failNextCommit(false);
    EXPECT_NE(sheet.result(), 1);
    // The edit is still in the field, so the user could try again; only cancel() below discards it
    // and brings back the old title in the store.
    EXPECT_EQ(sheet.titleField()->text(), QStringLiteral("Renamed"));
    sheet.cancel();
    EXPECT_EQ(sheet.result(), 0);
    EXPECT_FALSE(store->hasChanges());
    EXPECT_EQ(other->title(), QStringLiteral("Stubborn"));
}

// What a host calls: the sheet opens over the window, tells how it ended and goes away by itself.
TEST_F(ProjectSheet, AHostOpensTheSheetAndHearsHowItEnded)
{
    auto p = project(QStringLiteral("Hosted"));
    save();
    QWidget window;
    window.show();
    QList<int> ended;
    // QPointer turns null when the sheet is destroyed, which is how the test sees it go without
    // owning it.
    QPointer<KRDEditProjectController> sheet = KRDEditProjectController::beginSheetForProject(&window, p, [&](int r) { ended << r; });
    ASSERT_FALSE(sheet.isNull());
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->titleField()->text(), QStringLiteral("Hosted"));
    sheet->titleField()->setText(QStringLiteral("Hosted here"));
    sheet->save();
    // Checked without waiting: the callback has to run before save() returns. The deletion may
    // come later, hence the wait below.
    EXPECT_EQ(ended, QList<int>{1});
    EXPECT_TRUE(kr::test::waitFor([&] { return sheet.isNull(); }));
    EXPECT_EQ(p->title(), QStringLiteral("Hosted here"));

    // A second sheet for a new project, reporting into the same list, so the 0 of the cancel
    // follows the 1 of the save.
    sheet = KRDEditProjectController::beginSheetForProject(&window, nullptr, [&](int r) { ended << r; });
    sheet->cancel();
    EXPECT_EQ(ended, (QList<int>{1, 0}));
    EXPECT_TRUE(kr::test::waitFor([&] { return sheet.isNull(); }));
}
