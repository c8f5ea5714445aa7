// Sync now, the syncing mark, the refresh after syncs and store changes, the reset of a sync with
// its questions, and the objects-to-sync sheet.
#include "preferences/accounts/AccountPreferencesViewController.h"

#include "common/settings/KRDefaultKeys.h"
#include "editors/fields/EditorAlerts.h"
#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalTask.h"
#include "model/KRSyncAccount.h"
#include "model/KRSyncAccountCapabilities.h"
#include "objectstore/ManagedObjectContext.h"
#include "platform/dispatch/Dispatch.h"
#include "store/KRCalCalendarStore.h"
#include "sync/core/AccountEngines.h"
#include "sync/scheduler/ApplicationSyncController.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

using AccountText::loc;

namespace {
// Written to the shared group defaults by askSimpleTaskQuestionThenSync when the user agrees to
// simple tasks.
inline const QString kTaskMode2Key = QStringLiteral("KRTaskMode2");
// Compared with KRCalTask::taskMode() to decide whether the question is needed, and stored as the
// answer to it.
constexpr int kSimpleTaskMode = 2;
} // namespace

// Must run before performResetSync or chooseResetSyncRow, which use the sheet and its list without
// a null check. The choices are not added here, because they depend on the account.
void AccountPreferencesViewController::buildResetSyncSheet()
{
    m_resetSyncSheet = new QDialog(this);
    m_resetSyncSheet->setWindowModality(Qt::WindowModal);
    m_resetSyncSheet->setWindowTitle(loc(QStringLiteral("Reset Sync")));
    auto* layout = new QVBoxLayout(m_resetSyncSheet);
    m_resetSyncTable = new QListWidget(m_resetSyncSheet);
    m_resetSyncTable->setAccessibleName(loc(QStringLiteral("Reset choices")));
    m_resetSyncTable->setWordWrap(true);
    // A choice runs when it is activated (click or Return), never merely by moving the cursor.
    connect(m_resetSyncTable, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) { chooseResetSyncRow(m_resetSyncTable->row(item)); });
    // Where the platform activates on a single click, one click emits both signals.
    // chooseResetSyncRow allows for that by emptying m_resetRows on the first.
    connect(m_resetSyncTable, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { chooseResetSyncRow(m_resetSyncTable->row(item)); });
    layout->addWidget(m_resetSyncTable);
    auto* cancel = new QPushButton(loc(QStringLiteral("Cancel")), m_resetSyncSheet);
    cancel->setAccessibleName(loc(QStringLiteral("Cancel")));
    // Cancel closes the sheet and starts no reset. The rows left in m_resetRows are replaced at
    // the next opening.
    connect(cancel, &QPushButton::clicked, m_resetSyncSheet, &QDialog::reject);
    layout->addWidget(cancel);
}

void AccountPreferencesViewController::buildObjectsToSyncSheet()
{
    m_objectsSheet = new QDialog(this);
    m_objectsSheet->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(m_objectsSheet);
    m_objectsTitle = new QLabel(m_objectsSheet);
    layout->addWidget(m_objectsTitle);
    m_objectsList = new QListWidget(m_objectsSheet);
    m_objectsList->setAccessibleName(loc(QStringLiteral("Objects to sync")));
    // Copies a changed tick into m_objectsRows by position, so the list and m_objectsRows must
    // keep the same order. The range test also covers the fetching state, when the list has one
    // item and m_objectsRows none: row 0 is not below size 0, so nothing is written.
    connect(m_objectsList, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        const int row = m_objectsList->row(item);
        if (row >= 0 && row < m_objectsRows.size())
            m_objectsRows[row].insert(QStringLiteral("selected"), item->checkState() == Qt::Checked);
    });
    layout->addWidget(m_objectsList);
    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton(loc(QStringLiteral("Cancel")), m_objectsSheet);
    auto* ok = new QPushButton(loc(QStringLiteral("OK")), m_objectsSheet);
    cancel->setAccessibleName(loc(QStringLiteral("Cancel")));
    ok->setAccessibleName(loc(QStringLiteral("Save choice")));
    ok->setDefault(true);
    connect(cancel, &QPushButton::clicked, this, [this] { dismissObjectsToSync(); });
    // OK and Cancel both end in dismissObjectsToSync; OK goes through saveObjectsToSync first.
    connect(ok, &QPushButton::clicked, this, [this] { saveObjectsToSync(); });
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
}

// ---- Sync now and its notices ----

void AccountPreferencesViewController::performSync()
{
    // Saves nothing itself. The reset paths store the account's changes before they call this.
    if (auto account = selectedSyncAccount())
        services().syncAccount(account, kFullSyncOptions);
}

void AccountPreferencesViewController::syncStarted(const platform::Notification& notification)
{
    // Rows are matched by the text form of the account's object URI. A notice without one cannot
    // be matched and is ignored.
    const QString uri = notification.userInfo.value(QStringLiteral("objectURI")).toUrl().toString();
    if (uri.isEmpty())
        return;
    for (size_t i = 0; i < m_userRows.size(); ++i) {
        if (m_userRows[i].accountObjectID != uri)
            continue;
        m_userRows[i].isSyncing = true;
        // The position is kept beside the mark because the notice that ends a sync names no
        // account, and syncEnded has to find the row again.
        m_syncingRow = int(i);
        m_syncingObjectID = uri;
    }
    fillUserAccountTable();
}

void AccountPreferencesViewController::syncEnded()
{
    // The end names no account: the one row marked is cleared.
    if (m_syncingRow >= 0 && m_syncingRow < int(m_userRows.size()))
        m_userRows[size_t(m_syncingRow)].isSyncing = false;
    // -1 means that no row is marked. The bounds test above is needed because the table may have
    // fewer rows than when the sync started.
    m_syncingRow = -1;
    m_syncingObjectID.clear();
    fillUserAccountTable();
    // exchange reads the flag and clears it in one step, so one request to save leads to one save.
    // The save is queued, so it runs after this handler has finished, and the pointer is tested
    // again in case the pane has gone by then.
    if (std::exchange(m_saveAfterSync, false)) {
        QPointer<AccountPreferencesViewController> self(this);
        platform::dispatch::mainQueue().async([self] {
            if (self)
                self->saveAccountChangesToDatabase();
        });
    }
    // The account is read again after the sync. The detail view is left alone while the list of
    // available accounts is showing, as it would otherwise replace that list.
    readInSelectedSyncAccount();
    if (!isAvailableAccountsViewShowing())
        showSelectedUserAccountSpecificDetail();
}

void AccountPreferencesViewController::databaseChanged(const platform::Notification& notification)
{
    // A local copy keeps the account usable to the end of the method, even after the selection is
    // cleared below.
    auto account = m_selectedSyncAccount;
    if (!account)
        return;
    // Store notices that changed no object of this account's kind are dropped here, before the
    // account is read again. Notices with another name skip this filter.
    if (notification.name == KRCalendarStoreChangedNotification) {
        const QStringList kinds{account->entityName()};
        if (KRCalCalendarStore::ObjectTypesModifiedInNotification(notification, &kinds).isEmpty())
            return;
    }
    // The account counts as gone if it is marked deleted itself or if the notice lists its ID
    // among the deleted ones.
    bool gone = account->isDeleted();
    for (const QVariant& id : notification.userInfo.value(KRDeletedObjectIDsKey).toList())
        gone = gone || id.value<objectstore::ObjectID>() == account->objectID();
    if (!gone) {
        // Another writer (the main application, a sync) may have deleted the row without this
        // notice naming it. The account is read again, the pane's unsaved edits kept on top; a
        // row that is gone takes it out of the context.
        if (auto* context = m_store ? m_store->managedObjectContext() : nullptr)
            context->refreshObject(account, true);
        // An account without a context no longer belongs to the store. The test runs even when
        // there was no context to refresh it with.
        gone = !account->managedObjectContext();
    }
    if (gone) {
        // Cleared before addAccount so that the pane no longer holds the deleted account as its
        // selection.
        m_selectedSyncAccount = nullptr;
        addAccount();
        return;
    }
    readInSelectedSyncAccount();
    if (!isAvailableAccountsViewShowing())
        showSelectedUserAccountSpecificDetail();
}

// ---- Resets ----

bool AccountPreferencesViewController::hasSyncRecords(const std::shared_ptr<KRSyncAccount>& account) const
{
    // Looks for event, task and note records tied to the account and stops at the first kind that
    // has one. The count names KRModelStore explicitly, which calls that class's version even if
    // m_store's own class overrides it.
    const QVariantList args{objectstore::objectVariant(account)};
    for (const char* entity : {"KRCalEventSyncInfo", "KRCalTaskSyncInfo", "KRCalNoteSyncInfo"})
        if (m_store->KRModelStore::countOfObjectsForFetchRequest(m_store->makeRequest(QString::fromLatin1(entity), QStringLiteral("account == %@"), args, false, 0)) > 0)
            return true;
    return false;
}

void AccountPreferencesViewController::performResetSync()
{
    // Takes one of two routes. With sync records present, the user picks a kind of reset in the
    // sheet and chooseResetSyncRow goes on from there; without them, there is nothing to reset and
    // a first sync starts, perhaps after a question.
    auto account = selectedSyncAccount();
    if (!account)
        return;
    if (hasSyncRecords(account)) {
        // While this is set, chooseResetSyncRow ignores signals from the list, so filling and
        // clearing it cannot start a reset. open() returns at once, so the flag is lifted as soon
        // as the sheet is up.
        m_ignoreTableViewSelectionChange = true;
        // The list gets its items in this order, and the clicked row is later used as an index
        // into m_resetRows.
        m_resetRows = ResetSyncSheetRow::rowsForAccount(*account);
        m_resetSyncTable->clear();
        for (const ResetSyncSheetRow& row : m_resetRows) {
            auto* item = new QListWidgetItem(row.heading + QLatin1Char('\n') + row.resetSyncTypeDescription, m_resetSyncTable);
            // Screen readers get the heading alone, not the heading and description joined by the
            // line break.
            item->setData(Qt::AccessibleTextRole, row.heading);
        }
        m_resetSyncTable->clearSelection();
        m_resetSyncSheet->open();
        m_ignoreTableViewSelectionChange = false;
        return;
    }
    // Nothing was synced yet: a first sync, after the kind's question.
    account->setForceNextSyncType(0);
    ApplicationSyncController::setFirstSync(true, account, m_store);
    // At most one question is asked, with completed tasks first. Both question methods save and
    // sync themselves, so this is done here just for the last branch. An account limited to simple
    // tasks gets no question if that mode is already on.
    if (KRSyncCapabilities::has(*account, KRSyncCapabilities::FirstSyncAsksForCompletedTasks)) {
        askToodledoCompletedTasksQuestionThenSync(account);
    } else if (KRSyncCapabilities::has(*account, KRSyncCapabilities::SimpleTasksOnly) && KRCalTask::taskMode() != kSimpleTaskMode) {
        askSimpleTaskQuestionThenSync();
    } else {
        saveAccountChangesToDatabase();
        performSync();
    }
}

void AccountPreferencesViewController::askSimpleTaskQuestionThenSync()
{
    // The values follow the order of the buttons: Simple is the first button's return value, No is
    // one more and Cancel two more. Reordering the buttons means reordering this list.
    enum { Simple = EditorAlerts::kFirstButtonReturn, No, Cancel };
    EditorAlert alert{EditorAlert::Style::Informational, loc(QStringLiteral("SimpleTaskGTaskQuestion")), QString(),
                      {loc(QStringLiteral("Simple")), loc(QStringLiteral("No")), loc(QStringLiteral("Cancel"))}};
    const int answer = EditorAlerts::runModal(alert);
    // Cancel, or another way of closing the alert, ends here with nothing saved and no sync
    // started.
    if (answer != Simple && answer != No)
        return;
    // "No" leaves the task mode as it is and still goes on to the sync.
    if (answer == Simple)
        KRDefaultKeys::sharedGroupDefaults().setObject(kSimpleTaskMode, kTaskMode2Key);
    saveAccountChangesToDatabase();
    performSync();
}

void AccountPreferencesViewController::askToodledoCompletedTasksQuestionThenSync(const std::shared_ptr<KRSyncAccount>& account)
{
    // "No" is the first button and "Yes" the second, so the test for Yes below compares with the
    // first button's value plus one.
    EditorAlert alert{EditorAlert::Style::Informational, loc(QStringLiteral("ToodledoResetSyncQuestion")), QString(),
                      {loc(QStringLiteral("No")), loc(QStringLiteral("Yes"))}};
    const int answer = EditorAlerts::runModal(alert);
    // The alert has no cancel: anything but "Yes" keeps completed tasks out.
    const bool fresh = answer == EditorAlerts::kFirstButtonReturn + 1;
    // The answer is handed to the engine before the sync that uses it. Without an engine it is
    // dropped, but the save and the sync still run.
    if (const auto engine = synccore::accountEngineFor(*account))
        engine->setFirstSyncTakesCompletedTasks(*account, fresh);
    saveAccountChangesToDatabase();
    performSync();
}

void AccountPreferencesViewController::chooseResetSyncRow(int row)
{
    if (m_ignoreTableViewSelectionChange)
        return;
    auto account = selectedSyncAccount();
    // Also stops the second signal of a click: m_resetRows is empty by then, so even row 0 is out
    // of range.
    if (!account || row < 0 || row >= int(m_resetRows.size()))
        return;
    const unsigned type = m_resetRows[size_t(row)].resetSyncType;
    // One choice per opening: a click followed by an activation must not reset twice.
    m_resetRows.clear();
    // For kinds that upload instead of merging, the Merge row falls through to the last branch,
    // setAllDataAsUnsynched.
    const bool canMerge = !KRSyncCapabilities::has(*account, KRSyncCapabilities::ResetUploadsInsteadOfMerge);
    QPointer<AccountPreferencesViewController> self(this);
    // Handed to whichever reset is chosen. The pane may be closed before the reset ends, so the
    // pointer is tested when the outcome arrives and again in the queued step.
    auto finished = [self](ResetOutcome outcome) {
        // A refused reset (a sync runs, the backup failed) changes nothing and syncs nothing.
        if (outcome != ResetOutcome::Done || !self)
            return;
        platform::dispatch::mainQueue().async([self] {
            if (self)
                self->afterReset();
        });
    };
    auto scheduler = ApplicationSyncController::shared();
    // The sheet closes before the reset starts, so a question asked afterwards does not appear on
    // top of it.
    m_resetSyncSheet->accept();
    if (type == ResetSyncSheetRow::EraseLocal)
        scheduler->eraseLocalAndSync(account, finished);
    else if (type == ResetSyncSheetRow::Merge && canMerge)
        // Merging keeps the service's identifiers, so nothing is sent twice.
        scheduler->mergeSync(account, finished);
    else
        // Upload as new (the cloud's second row uploads too): identifiers go, except the cloud's.
        scheduler->setAllDataAsUnsynched(account, finished);
}

void AccountPreferencesViewController::afterReset()
{
    // Runs after a reset that succeeded. The data is then treated as never synced, so the account
    // is marked for a first sync before it is saved. Unlike performResetSync, this path does not
    // ask about simple tasks.
    auto account = selectedSyncAccount();
    if (!account)
        return;
    ApplicationSyncController::setFirstSync(true, account, m_store);
    if (KRSyncCapabilities::has(*account, KRSyncCapabilities::FirstSyncAsksForCompletedTasks)) {
        askToodledoCompletedTasksQuestionThenSync(account);
        return;
    }
    saveAccountChangesToDatabase();
    performSync();
}

// ---- Objects to sync ----

void AccountPreferencesViewController::showObjectsToSync(ObjectsToSyncKind kind, QList<QVariantMap> rows, bool fetching)
{
    // Sorts the method's own copy of the rows by title, ignoring case: "Work", "home" becomes
    // "home", "Work". Rows with equal titles keep the order in which they came.
    std::stable_sort(rows.begin(), rows.end(), [](const QVariantMap& a, const QVariantMap& b) {
        return QString::localeAwareCompare(a.value(QStringLiteral("title")).toString().toLower(), b.value(QStringLiteral("title")).toString().toLower()) < 0;
    });
    // Stored after sorting, so each position matches the list item made for it below; the
    // itemChanged handler relies on that.
    m_objectsRows = rows;
    m_objectsKind = kind;
    m_objectsFetching = fetching;
    // Indexed by kind, so the order of the titles has to follow the values of ObjectsToSyncKind.
    static const char* const kTitles[] = {"", "Calendars to Sync", "Projects to Sync", "Contexts to Sync"};
    m_objectsTitle->setText(loc(QString::fromLatin1(kTitles[kind])));
    m_objectsList->setAccessibleDescription(m_objectsTitle->text());
    // Setting a tick on an item in the list emits itemChanged. Without the block, filling the list
    // would write back into m_objectsRows while the loop below reads it.
    const QSignalBlocker block(m_objectsList);
    m_objectsList->clear();
    // This item takes the first place in the list, so callers should pass no rows while fetching;
    // rows would otherwise sit one place away from their entries in m_objectsRows.
    if (fetching)
        new QListWidgetItem(loc(QStringLiteral("Fetching…")), m_objectsList);
    for (const QVariantMap& row : m_objectsRows) {
        auto* item = new QListWidgetItem(QIcon::fromTheme(row.value(QStringLiteral("serviceImage")).toString()),
                                         row.value(QStringLiteral("title")).toString(), m_objectsList);
        Qt::ItemFlags flags = Qt::ItemIsUserCheckable | Qt::ItemIsSelectable;
        // A disabled row still shows its tick, but the user cannot change it.
        if (!row.value(QStringLiteral("disabled")).toBool())
            flags |= Qt::ItemIsEnabled;
        item->setFlags(flags);
        item->setCheckState(row.value(QStringLiteral("selected")).toBool() ? Qt::Checked : Qt::Unchecked);
    }
    // When a fetch ends, the sheet is already open and just its contents are replaced.
    if (!m_objectsSheet->isVisible())
        m_objectsSheet->open();
}

void AccountPreferencesViewController::dismissObjectsToSync()
{
    // Resetting the kind as well as the rows makes a calendar list that arrives late fail the test
    // in gCalShowCalendarsToSync, so it cannot reopen the sheet.
    m_objectsRows.clear();
    m_objectsKind = ObjectsNone;
    m_objectsList->clear();
    m_objectsSheet->reject();
}

void AccountPreferencesViewController::saveObjectsToSync()
{
    auto account = selectedSyncAccount();
    QVariantList rows;
    for (const QVariantMap& row : m_objectsRows)
        rows << row;
    // While the list is still being fetched, OK closes the sheet and stores nothing; an empty list
    // would otherwise be saved as the user's choice.
    if (account && !m_objectsFetching) {
        switch (m_objectsKind) {
        case ObjectsCalendars: {
            objectstore::ObjectList deselected;
            for (const QVariantMap& row : m_objectsRows) {
                // Rows that stay ticked are passed over, and so are unticked rows without an
                // objectID, since they point to no stored calendar that could be deleted.
                if (row.value(QStringLiteral("selected")).toBool() || !row.contains(QStringLiteral("objectID")))
                    continue;
                const QVariant id = row.value(QStringLiteral("objectID"));
                const auto objectID = id.value<objectstore::ObjectID>();
                // A null ID, or one the store no longer finds, gives no calendar, and the row is
                // left out of the question.
                objectstore::ObjectPtr calendar = !objectID.isNull() ? m_store->objectWithID(objectID) : nullptr;
                if (calendar)
                    deselected.push_back(calendar);
            }
            bool deleteThem = false;
            // The question appears once for all unticked calendars that are stored here, and not
            // at all if there are none.
            if (!deselected.empty()) {
                EditorAlert alert{EditorAlert::Style::Warning, loc(QStringLiteral("Calendars To Sync")), loc(QStringLiteral("DeleteOrKeep")),
                                  {loc(QStringLiteral("Delete")), loc(QStringLiteral("Keep"))}};
                // Anything but "Delete" keeps the calendars. The choice of what to sync is saved
                // in both cases.
                deleteThem = EditorAlerts::runModal(alert) == EditorAlerts::kFirstButtonReturn;
            }
            // All rows are passed, ticked or not, and before the deletion, so the account has its
            // new choice by the time the unticked calendars go.
            account->saveCalendarsToSync(rows);
            if (deleteThem)
                m_store->deleteObjects(deselected);
            saveAccountChangesToDatabase();
            break;
        }
        case ObjectsProjects:
            account->saveProjectsToSync(rows);
            break;
        case ObjectsContexts:
            account->saveContextsToSync(rows);
            break;
        default:
            break;
        }
    }
    // Comes last because it empties m_objectsRows and resets m_objectsKind, both of which the
    // switch needs. It runs even when nothing was saved.
    dismissObjectsToSync();
}
