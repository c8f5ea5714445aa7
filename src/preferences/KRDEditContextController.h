#pragma once
// The sheet that makes or changes a task context: title, the location alarm of its places, its
// sync account, and a map of its places (a pin for each place with a position; the map at half
// opacity while the alarm is off). Same life as the other edit sheets: the context object only until the controls are filled,
// 1 after a save, 0 after cancel, a deleted context or a refused save reported with the sheet kept
// open. Main thread.
#include "places/KRMapUtilities.h"
#include "preferences/SheetControls.h"
#include "store/CorvaneID.h"

#include <QDialog>

#include <memory>
#include <vector>

class KRContext;
class KRSyncAccount;
class QCheckBox;
class QComboBox;
class QLineEdit;

class KRDEditContextController : public QDialog {
    Q_OBJECT
public:
    static constexpr int kFirstAccountIndex = 2;
    // When the setting holds no usable radius.
    static constexpr double kFallbackRadiusMeters = 1600.0;
    static constexpr qint64 kProximityArriving = 1;

    explicit KRDEditContextController(QWidget* parent = nullptr);

    void setupEditorForContext(const std::shared_ptr<KRContext>& context);
    void windowDidLoad();

    CorvaneIDPtr contextID() const { return m_contextID; }
    QLineEdit* titleField() const { return m_title; }
    QCheckBox* locationAlarmsSwitch() const { return m_alarms; }
    QComboBox* syncAccountButton() const { return m_accounts; }
    KRMapView* mapView() const { return m_map; }

    void save();
    void cancel();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void setupSelectSyncAccountButtonWithContext(const std::shared_ptr<KRContext>& context);
    void applySyncAccountToContext(const std::shared_ptr<KRContext>& context, int index);
    void setupMapWithContext(const std::shared_ptr<KRContext>& context);
    void showAlarmState();

    CorvaneIDPtr m_contextID;
    std::shared_ptr<KRContext> m_temporaryContext;
    std::vector<std::shared_ptr<KRSyncAccount>> m_selectableSyncAccounts;
    bool m_loaded = false;
    bool m_saveFailed = false;

    QLineEdit* m_title;
    QCheckBox* m_alarms;
    QComboBox* m_accounts;
    KRMapView* m_map;
    KRMapUtilities m_mapUtilities;
};
