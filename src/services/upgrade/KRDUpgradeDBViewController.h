#pragma once
// "Upgrading database" with a spinning indicator. While the view is shown in a window, every menu
// command and control of that window is disabled; they come back when the view is hidden. The
// owner shows the view, calls updateDatabase() and removes the view afterwards.
//
// Thread rules: main thread; updateDatabase() blocks until the store is open and migrated.
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QWidget>

#include <vector>

class KRDUpgradeDBViewController : public QWidget {
    Q_OBJECT
public:
    explicit KRDUpgradeDBViewController(QWidget* parent = nullptr);

    QLabel* headerView() const { return m_header; }
    QProgressBar* progressIndicator() const { return m_progress; }

    // Opens the default store, which migrates it.
    void updateDatabase();
    // Every menu command and control is refused while the upgrade runs.
    static bool validateUserInterfaceItem(const QObject*) { return false; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QLabel* m_header;
    QProgressBar* m_progress;
    // What showing the view disabled, enabled again on hiding.
    std::vector<QPointer<QObject>> m_disabled;
};
