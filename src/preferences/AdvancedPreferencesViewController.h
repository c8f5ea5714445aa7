#pragma once
// The "Advanced" pane: the store's backups (automatic ones first, then those in the database
// folder, each group newest first) made, restored, removed and revealed; the occurrence cache
// reset; the local data erased; the helper switched off and on; the automatic-backup interval.
//
// Backups and restores refuse to start while a sync, a store save or a system calendar cache
// update runs. A restore requested then waits in 3 s steps, counted per request, and says so when
// it gives up. Restores only ever take paths from the pane's own list.
//
// Thread rules: main thread; the delayed restore attempts run on the main queue.
#include "platform/time/TimeValue.h"
#include "preferences/PreferencePane.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QComboBox;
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
    void resetCache();
    void eraseLocalDatabase();
    void turnHelperOff();

    // Runs `work` after `ms` on the main queue (tests replace it to skip the waits).
    using Scheduler = std::function<void(int ms, std::function<void()> work)>;
    void setScheduler(Scheduler scheduler);
    // Whether an application with the identifier runs (default: its name is owned on the session bus).
    using HelperProbe = std::function<bool(const QString& identifier)>;
    void setHelperProbe(HelperProbe probe);

signals:
    // After a restore request ended: carried out or not.
    void restoreFinished(bool restored);

private:
    void showRows();
    void attemptRestore(const QString& path, int tries);

    KRPreferencesHost* m_host;
    QTableWidget* m_table;
    QComboBox* m_interval;
    QList<BackupRow> m_backups;
    Scheduler m_scheduler;
    HelperProbe m_helperProbe;
};
