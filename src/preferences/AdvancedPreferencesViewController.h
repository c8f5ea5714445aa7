#pragma once
// The "Advanced" pane: the store's backups (automatic ones first, then those in the database
// folder, each group newest first) made, restored, removed and revealed; the occurrence cache
// reset; the local data erased; the helper switched off and on; the automatic-backup interval.
// Backups are shared by mail through the desktop portal (the archives handed over as open files)
// and revealed in the file manager; the running helper's program is revealed the same way.
//
// Backups and restores refuse to start while a sync, a store save or a system calendar cache
// update runs. A restore requested then waits in 3 s steps, counted per request, and says so when
// it gives up. Restores only ever take paths from the pane's own list.
//
// Thread rules: main thread; the delayed restore attempts run on the main queue.
#include "platform/time/TimeValue.h"
#include "preferences/PreferencePane.h"

#include <QDBusConnection>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QComboBox;
class QMenu;
class QPushButton;
class QTableWidget;

class AdvancedPreferencesViewController : public QWidget, public KRPreferencePane {
    Q_OBJECT
public:
    // One row of the backup list.
    struct BackupRow {
        QString path;
        QString name;
        qint64 size = 0;                              // 0 when the file's attributes can't be read
        platform::TimeValue date = platform::noDateTime; // from the file name
        QString dateString;
        bool isAutomaticBackup = true;
    };
    static constexpr int kMaximumListedBackups = 7;
    static constexpr int kRestoreRetryMs = 3000;
    static constexpr int kRestoreMaximumTries = 20;

    explicit AdvancedPreferencesViewController(KRPreferencesHost* host, QWidget* parent = nullptr);

    QString paneIdentifier() const override { return QStringLiteral("AdvancedPreferences"); }
    QIcon toolbarItemImage() const override;
    QString toolbarItemLabel() const override { return tr("Advanced"); }
    QWidget* paneView() override { return this; }

    const QList<BackupRow>& backups() const { return m_backups; }
    QTableWidget* backupTable() const { return m_table; }
    QComboBox* backupIntervalPopUp() const { return m_interval; }
    // Selects the rows (indexes into backups()).
    void selectRows(const QList<int>& rows);
    QList<int> selectedRows() const;

    static BackupRow dictionaryForFilePath(const QString& path);
    // True while backups and restores must not start.
    static bool storeIsBusy();

    void loadFileList();
    void addBackup();
    void restoreBackup();
    void removeBackup();
    void showInFinder();
    // The ways to share backups; each stands for one entry of the share menu.
    enum class SharingService { Email };
    // The share menu of the backup list, filled anew before it opens.
    QMenu* backupMenu() const { return m_backupMenu; }
    void menuNeedsUpdate();
    // Shares the selected backups (nothing without a selection); a refusal is reported.
    void shareAction(SharingService service);
    void shareBackup() { shareAction(SharingService::Email); }
    // Reveals the program of the running helper; nothing when none runs.
    void showHelperLocationInFinder();
    void resetCache();
    void eraseLocalDatabase();
    void turnHelperOff();

    // Runs `work` after `ms` on the main queue (tests replace it to skip the waits).
    using Scheduler = std::function<void(int ms, std::function<void()> work)>;
    void setScheduler(Scheduler scheduler);
    // Whether an application with the identifier runs (default: its name is owned on the session bus).
    using HelperProbe = std::function<bool(const QString& identifier)>;
    void setHelperProbe(HelperProbe probe);
    // The session bus the pane talks to (the file manager, the portal, the helper's name).
    void setBus(const QDBusConnection& bus);

signals:
    // After a restore request ended: carried out or not.
    void restoreFinished(bool restored);

private:
    void showRows();
    QStringList selectedPaths() const;
    // Asks the file manager to show the files; a failure is reported.
    void revealFiles(const QStringList& paths);
    void reportBusFailure(const QString& what, const QString& error);
    void attemptRestore(const QString& path, int tries);

    KRPreferencesHost* m_host;
    QTableWidget* m_table;
    QComboBox* m_interval;
    QList<BackupRow> m_backups;
    Scheduler m_scheduler;
    HelperProbe m_helperProbe;
    QDBusConnection m_bus;
    QMenu* m_backupMenu;
};
