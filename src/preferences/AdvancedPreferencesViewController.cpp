/*
 * Builds a settings pane that lists backup archives and makes, restores, deletes, reveals or mails
 * them; it also resets the occurrence cache, erases the store and switches the helper process.
 * m_backups is the list behind the table, and table row i stands for entry i, so a change to it
 * must be followed by showRows(). A restore or an erase reads the folders again through
 * loadFileList(), while adding and removing edit the list in place. Requests to the file manager
 * and the mail portal go over D-Bus without waiting, and their failures come back as an alert.
 */
#include "preferences/AdvancedPreferencesViewController.h"

#include "common/helpers/SharedHelpers.h"
#include "common/settings/KRDefaultKeys.h"
#include "editors/fields/EditorAlerts.h"
#include "preferences/KRUserDefaultsController.h"
#include "store/KRCalCalendarStore.h"
#include "store/StoreNeighbours.h"

#include <QComboBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace {
// A backup in the database folder is named with the store's three-letter base name and the
// 15-character date and time ("pim20240102_030405"); other archives there are the user's.
constexpr int kDatabaseFolderBackupNameLength = 18;

// The order matches the header labels set in the constructor. ColumnCount stays last, so it equals
// the number of columns before it, 3.
enum Column { NameColumn, DateColumn, SizeColumn, ColumnCount };

void alert(EditorAlert::Style style, const QString& message, const QString& informative)
{
    EditorAlert a;
    a.style = style;
    a.messageText = message;
    a.informativeText = informative;
    a.buttons = {QObject::tr("OK")};
    EditorAlerts::runModal(a);
}
} // namespace

// loadFileList() has to come last, because it fills the table through showRows().
AdvancedPreferencesViewController::AdvancedPreferencesViewController(KRPreferencesHost* host, QWidget* parent)
    : QWidget(parent), m_host(host), m_table(new QTableWidget(this)), m_interval(new QComboBox(this)),
      m_bus(QDBusConnection::sessionBus()), m_backupMenu(new QMenu(this))
{
    setObjectName(QStringLiteral("AdvancedPreferences"));
    setAccessibleName(tr("Advanced preferences"));
    // attemptRestore() waits through this. The pane is the timer's context object, so a retry
    // still waiting when the pane is destroyed is dropped.
    m_scheduler = [this](int ms, std::function<void()> work) { QTimer::singleShot(ms, this, std::move(work)); };
    // The helper counts as running when its identifier is a registered name on the bus. m_bus is
    // read at each call, so a later setBus() is followed; without a bus interface the answer is
    // no.
    m_helperProbe = [this](const QString& identifier) {
        QDBusConnectionInterface* bus = m_bus.interface();
        return bus && bus->isServiceRegistered(identifier).value();
    };

    m_table->setColumnCount(ColumnCount);
    m_table->setHorizontalHeaderLabels({tr("Backup"), tr("Date"), tr("Size")});
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->verticalHeader()->setVisible(false);
    // selectedRows() depends on whole-row selection: the selection model reports a row there only
    // when all its columns are selected.
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setAccessibleName(tr("Backups"));

    // The binding below goes by position in this list: Never is 0, Daily 1 and Weekly 7. A title
    // inserted or moved would shift the positions of the others.
    for (const char* title : {"Never", "Daily", "Every 2 Days", "Every 3 Days", "Every 4 Days", "Every 5 Days", "Every 6 Days", "Weekly"})
        m_interval->addItem(tr(title));
    m_interval->setAccessibleName(tr("Automatic backup"));
    KRBindingOptions intervalOptions;
    intervalOptions.valueTransformerName = QStringLiteral("AutomaticBackupPreferencesTransformer");
    KRUserDefaultsController::sharedUserDefaultsController().bindPopUpIndex(
        m_interval, QStringLiteral("values.") + KRDefaultKeys::KRAutomaticBackup, intervalOptions);

    // Makes a button whose text is also its accessible name and whose click runs the given method
    // of this pane.
    auto button = [this](const QString& title, void (AdvancedPreferencesViewController::*action)()) {
        auto* b = new QPushButton(title, this);
        b->setAccessibleName(title);
        connect(b, &QPushButton::clicked, this, action);
        return b;
    };
    auto* backupButtons = new QHBoxLayout;
    backupButtons->addWidget(button(tr("Make Backup Now"), &AdvancedPreferencesViewController::addBackup));
    backupButtons->addWidget(button(tr("Restore"), &AdvancedPreferencesViewController::restoreBackup));
    backupButtons->addWidget(button(tr("Remove"), &AdvancedPreferencesViewController::removeBackup));
    backupButtons->addWidget(button(tr("Show in File Manager"), &AdvancedPreferencesViewController::showInFinder));
    backupButtons->addWidget(button(tr("Share by Email"), &AdvancedPreferencesViewController::shareBackup));
    backupButtons->addStretch(1);
    auto* dataButtons = new QHBoxLayout;
    dataButtons->addWidget(button(tr("Reset Cache"), &AdvancedPreferencesViewController::resetCache));
    dataButtons->addWidget(button(tr("Erase Corvane Data"), &AdvancedPreferencesViewController::eraseLocalDatabase));
    dataButtons->addWidget(button(tr("Turn Helper Off or On"), &AdvancedPreferencesViewController::turnHelperOff));
    dataButtons->addWidget(button(tr("Show Helper in File Manager"), &AdvancedPreferencesViewController::showHelperLocationInFinder));
    dataButtons->addStretch(1);

    auto* form = new QFormLayout;
    form->addRow(tr("Automatic backup:"), m_interval);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_table, 1);
    layout->addLayout(backupButtons);
    layout->addLayout(dataButtons);

    // The list's own menu: reveal, and a share submenu filled as it opens.
    m_backupMenu->setAccessibleName(tr("Backup actions"));
    m_backupMenu->addAction(tr("Show in File Manager"), this, &AdvancedPreferencesViewController::showInFinder);
    QMenu* share = m_backupMenu->addMenu(tr("Share"));
    share->setObjectName(QStringLiteral("share"));
    connect(m_backupMenu, &QMenu::aboutToShow, this, &AdvancedPreferencesViewController::menuNeedsUpdate);
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    // The position arrives in the coordinates of the viewport, not of the whole table, so it is
    // mapped through the viewport; otherwise the menu would open off by the height of the header.
    connect(m_table, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { m_backupMenu->popup(m_table->viewport()->mapToGlobal(at)); });

    loadFileList();
}

QIcon AdvancedPreferencesViewController::toolbarItemImage() const
{
    return QIcon::fromTheme(QStringLiteral("preferences-other"));
}

// The scheduler gets a delay in milliseconds and the work to run after it. attemptRestore() calls
// it unchecked, so it must not be empty.
void AdvancedPreferencesViewController::setScheduler(Scheduler scheduler)
{
    m_scheduler = std::move(scheduler);
}

// showHelperLocationInFinder() and turnHelperOff() ask this probe without checking it, so it must
// not be empty either.
void AdvancedPreferencesViewController::setHelperProbe(HelperProbe probe)
{
    m_helperProbe = std::move(probe);
}

// Later requests use this bus, and so does the default helper probe.
void AdvancedPreferencesViewController::setBus(const QDBusConnection& bus)
{
    m_bus = bus;
}

// One of the three is enough to count as busy. addBackup() then refuses at once, while
// attemptRestore() tries again later.
bool AdvancedPreferencesViewController::storeIsBusy()
{
    const StoreNeighbours& n = StoreNeighbours::get();
    return n.isSynching() || KRCalCalendarStore::IsSaving() || n.cacheIsBeingUpdated();
}

AdvancedPreferencesViewController::BackupRow AdvancedPreferencesViewController::dictionaryForFilePath(const QString& path)
{
    BackupRow row;
    const QFileInfo info(path);
    row.path = path;
    row.name = info.fileName();
    row.size = info.exists() ? info.size() : 0;
    // The date is looked up by file name; the file's own time stamps are not used.
    row.date = KRCalCalendarStore::fileDateForBackupFileName(row.name);
    // noDateTime marks a name that yields no date. A real date is held in GMT and shown in local
    // time.
    row.dateString = row.date == platform::noDateTime
                         ? tr("No Date")
                         : QLocale().toString(platform::toQDateTime(row.date).toLocalTime(), QLocale::ShortFormat);
    row.isAutomaticBackup = true;
    return row;
}

void AdvancedPreferencesViewController::loadFileList()
{
    QStringList paths = KRCalCalendarStore::sortedDatabaseFileNamesInFolder(KRCalCalendarStore::automaticBackupDirectory());
    // The base name drops the last suffix. Three letters, eight digits of date, an underscore and
    // six of time make 18 and are listed; a file named with the three letters alone has 3 and is
    // left out.
    for (const QString& path : KRCalCalendarStore::sortedDatabaseFileNamesInFolder(KRCalCalendarStore::databaseDirectory()))
        if (QFileInfo(path).completeBaseName().size() == kDatabaseFolderBackupNameLength)
            paths << path;
    m_backups.clear();
    for (const QString& path : paths)
        m_backups << dictionaryForFilePath(path);
    showRows();
}

// Rebuilds the table from m_backups. The selection is dropped because a row number may now stand
// for another backup. Keep the table unsorted: selected row numbers are used directly as indexes
// into m_backups.
void AdvancedPreferencesViewController::showRows()
{
    m_table->clearSelection();
    m_table->setRowCount(int(m_backups.size()));
    for (int i = 0; i < m_backups.size(); ++i) {
        const BackupRow& row = m_backups[i];
        // The table owns its items, and setItem() deletes the one it replaces, so repeated redraws
        // don't pile them up.
        m_table->setItem(i, NameColumn, new QTableWidgetItem(row.name));
        m_table->setItem(i, DateColumn, new QTableWidgetItem(row.dateString));
        m_table->setItem(i, SizeColumn, new QTableWidgetItem(QLocale().formattedDataSize(row.size)));
    }
}

void AdvancedPreferencesViewController::selectRows(const QList<int>& rows)
{
    m_table->clearSelection();
    // These flags add to the selection, so each row joins the earlier ones; that is why the old
    // selection is cleared first.
    for (int row : rows)
        m_table->selectionModel()->select(m_table->model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

QList<int> AdvancedPreferencesViewController::selectedRows() const
{
    QList<int> rows;
    for (const QModelIndex& index : m_table->selectionModel()->selectedRows())
        rows << index.row();
    // The selection model promises no order. restoreBackup() takes the first row as the topmost,
    // and removeBackup() needs ascending rows to delete from the end.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void AdvancedPreferencesViewController::addBackup()
{
    if (storeIsBusy()) {
        alert(EditorAlert::Style::Critical, tr("Make Backup Now"), localized(QStringLiteral("BackupRestoreDisabledWhileSyncing")));
        return;
    }
    // The leading false keeps the current store in place; eraseLocalDatabase() passes true there.
    const QString path = KRCalCalendarStore::archiveDatabaseDeletingOriginal(false, true, true);
    if (path.isEmpty())
        return; // another backup runs, or it failed: the store has logged why
    m_backups << dictionaryForFilePath(path);
    // The earliest date goes. A row without a date holds noDateTime, 63113904000, which lies
    // thousands of years ahead, so dated rows go before it: of 100, 50 and no date, the row with
    // 50 is dropped.
    if (m_backups.size() > kMaximumListedBackups) {
        // Only the list: the store prunes the files itself.
        const auto oldest = std::min_element(m_backups.cbegin(), m_backups.cend(),
                                             [](const BackupRow& a, const BackupRow& b) { return a.date < b.date; });
        m_backups.removeAt(oldest - m_backups.cbegin());
    }
    showRows();
}

// With several rows selected, the topmost one is restored.
void AdvancedPreferencesViewController::restoreBackup()
{
    const QList<int> rows = selectedRows();
    if (rows.isEmpty())
        return;
    // The path comes from our own list, never from outside; the store checks the archive itself.
    attemptRestore(m_backups[rows.first()].path, 0);
}

// Restores now if the store is idle, or else tries again after a delay. Each way out that
// schedules no retry emits restoreFinished once. On the first attempt path refers into m_backups,
// which loadFileList() empties, so it must not be used after that call.
void AdvancedPreferencesViewController::attemptRestore(const QString& path, int tries)
{
    if (storeIsBusy()) {
        // tries counts the retries so far and starts at 0, so a store that stays busy is looked at
        // kRestoreMaximumTries + 1 times before the pane gives up.
        if (tries >= kRestoreMaximumTries) {
            alert(EditorAlert::Style::Warning, tr("Restore Backup"),
                  tr("The backup was not restored because a sync or a save kept running. Try again later."));
            emit restoreFinished(false);
            return;
        }
        // The lambda holds its own copy of path, because the list may be rebuilt before the retry
        // runs.
        m_scheduler(kRestoreRetryMs, [this, path, tries] { attemptRestore(path, tries + 1); });
        return;
    }
    const bool restored = !KRCalCalendarStore::restoreDatabase(path).isError();
    if (!restored)
        alert(EditorAlert::Style::Warning, tr("Restore Backup"),
              tr("\"%1\" could not be restored. It may not be a backup of this program, or it is damaged.").arg(QFileInfo(path).fileName()));
    loadFileList(); // a restore backs up the current store first
    emit restoreFinished(restored);
}

// Deletes the files first and edits the list afterwards, so the row numbers stay valid throughout
// the first loop.
void AdvancedPreferencesViewController::removeBackup()
{
    const QList<int> rows = selectedRows();
    QStringList failures;
    QList<int> removed;
    for (int row : rows) {
        QFile file(m_backups[row].path);
        // A file that is already gone counts as removed, so its row disappears as well.
        if (file.exists() && !file.remove()) {
            failures << QStringLiteral("%1: %2").arg(m_backups[row].name, file.errorString());
            continue; // the file is still there: keep its row
        }
        removed << row;
    }
    // Goes from the last row to the first, so a removal doesn't shift the rows still to come: with
    // 1 and 3, taking 1 first would move the old row 3 to 2.
    for (auto it = removed.crbegin(); it != removed.crend(); ++it)
        m_backups.removeAt(*it);
    showRows();
    // One alert names all the failures, shown once the table is up to date.
    if (!failures.isEmpty())
        alert(EditorAlert::Style::Warning, tr("Remove Backup"), tr("These backups could not be removed:\n%1").arg(failures.join(QLatin1Char('\n'))));
}

QStringList AdvancedPreferencesViewController::selectedPaths() const
{
    QStringList paths;
    for (int row : selectedRows())
        paths << m_backups[row].path;
    return paths;
}

void AdvancedPreferencesViewController::showInFinder()
{
    revealFiles(selectedPaths());
}

void AdvancedPreferencesViewController::reportBusFailure(const QString& what, const QString& error)
{
    alert(EditorAlert::Style::Warning, what, tr("The desktop did not answer: %1").arg(error));
}

// Asks the desktop's file manager to open the folders with these files marked. The interface takes
// URIs, not paths, so a space in a name becomes %20. An empty list sends nothing.
void AdvancedPreferencesViewController::revealFiles(const QStringList& paths)
{
    QStringList uris;
    for (const QString& path : paths)
        uris << QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    if (uris.isEmpty())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << uris << QString();
    // The call doesn't block the window while a file manager starts. The watcher belongs to the
    // pane, so no answer arrives after the pane is gone; otherwise it is deleted once it has
    // reported.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        if (w->isError())
            reportBusFailure(tr("Show in File Manager"), w->error().message());
    });
}

void AdvancedPreferencesViewController::menuNeedsUpdate()
{
    // Found by the object name the constructor gave it, so the two strings must stay the same.
    QMenu* share = m_backupMenu->findChild<QMenu*>(QStringLiteral("share"));
    if (!share)
        return;
    // The submenu is filled each time the menu opens; without this, every opening would add
    // another Email entry.
    share->clear();
    // The desktop offers one way to share files: a new mail with them attached.
    share->addAction(QIcon::fromTheme(QStringLiteral("mail-message-new")), tr("Email"), this,
                     [this] { shareAction(SharingService::Email); });
    // Follows the selection at the moment the menu opens.
    share->setEnabled(!selectedRows().isEmpty());
}

// Opens a new mail with the selected archives attached, through the desktop portal. It is all or
// nothing: the first file that can't be opened ends it with an alert, before any request is sent.
void AdvancedPreferencesViewController::shareAction(SharingService service)
{
    const QStringList paths = selectedPaths();
    if (paths.isEmpty() || service != SharingService::Email)
        return;
    // Attachments travel as file descriptors, which a bus connection may not support, so this is
    // checked before a file is opened.
    if (!(m_bus.connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing)) {
        reportBusFailure(tr("Share Backup"), tr("files can't be handed over on this connection"));
        return;
    }
    // The portal takes the archives as open files, so it reads exactly what the pane listed.
    qDBusRegisterMetaType<QList<QDBusUnixFileDescriptor>>();
    QList<QDBusUnixFileDescriptor> attachments;
    QStringList names;
    for (const QString& path : paths) {
        // The file closes its own descriptor at the end of each turn; the duplicate kept in
        // attachments stays open for the message.
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            alert(EditorAlert::Style::Warning, tr("Share Backup"), tr("%1 can't be read: %2").arg(QFileInfo(path).fileName(), file.errorString()));
            return;
        }
        attachments << QDBusUnixFileDescriptor(file.handle()); // a copy of the descriptor
        names << QFileInfo(path).fileName();
    }
    // The keys are the portal's own option names. attachment_fds has to go out as an array of
    // descriptors, which QtDBus can write only because the list type was registered above.
    const QVariantMap options{
        {QStringLiteral("subject"), tr("Corvane backup")},
        {QStringLiteral("body"), tr("Attached: %1").arg(names.join(QStringLiteral(", ")))},
        {QStringLiteral("attachment_fds"), QVariant::fromValue(attachments)},
    };
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
                                                       QStringLiteral("org.freedesktop.portal.Email"), QStringLiteral("ComposeEmail"));
    call << QString() << options;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    // This reports a request the portal refused or didn't answer. A good reply means the request
    // was accepted, not that the user sent the mail.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        if (w->isError())
            reportBusFailure(tr("Share Backup"), w->error().message());
    });
}

// Reveals the program file of the running helper. Without a host, or with the helper not running,
// it returns without a message.
void AdvancedPreferencesViewController::showHelperLocationInFinder()
{
    if (!m_host)
        return;
    const QString identifier = m_host->helperBundlerID();
    if (!m_helperProbe(identifier))
        return;
    QDBusConnectionInterface* bus = m_bus.interface();
    const QDBusReply<uint> pid = bus ? bus->servicePid(identifier) : QDBusReply<uint>();
    // /proc/<pid>/exe links to the program a process runs, so process 1234 is looked up at
    // /proc/1234/exe. No process id or an unreadable link leaves the path empty, which leads to
    // the alert.
    const QString program = pid.isValid() ? QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid.value())).symLinkTarget() : QString();
    if (program.isEmpty()) {
        alert(EditorAlert::Style::Warning, tr("Show Helper in File Manager"), tr("The helper's program could not be found."));
        return;
    }
    revealFiles({program});
}

void AdvancedPreferencesViewController::resetCache()
{
    // With no default store there is nothing to reset.
    if (KRCalCalendarStore* store = KRCalCalendarStore::defaultCalendarStore())
        store->resetOccurrenceCache();
}

// Erases in a fixed order: ask, archive the store while removing the original, let the host set up
// its data again, then list the folders anew so the archive just made can show.
void AdvancedPreferencesViewController::eraseLocalDatabase()
{
    EditorAlert question;
    question.style = EditorAlert::Style::Warning;
    question.messageText = tr("Erase Corvane Data");
    question.informativeText = localized(QStringLiteral("EraseLocalDataMessage"));
    question.buttons = {tr("OK"), tr("Cancel")};
    // The first button is OK; any other answer leaves the data alone.
    if (EditorAlerts::runModal(question) != EditorAlerts::kFirstButtonReturn)
        return;
    const QString archive = KRCalCalendarStore::archiveDatabaseDeletingOriginal(true, true, true);
    if (archive.isEmpty()) {
        // Without a backup the store stays as it is: nothing is lost.
        alert(EditorAlert::Style::Critical, tr("Erase Corvane Data"), tr("No backup could be made, so nothing was erased."));
        return;
    }
    if (m_host)
        m_host->initializeData();
    loadFileList();
}

// This is a switch, whatever its name says: a running helper is stopped, and one that isn't
// running is started. The probe decides, so with the default one a helper that has not yet
// registered its bus name counts as off.
void AdvancedPreferencesViewController::turnHelperOff()
{
    if (!m_host)
        return;
    if (m_helperProbe(m_host->helperBundlerID()))
        m_host->stopHelper();
    else
        m_host->makeSureHelperIsRunning();
}
