#pragma once
// The preference window: a toolbar of panes over the selected pane's view. The window owns the
// panes it is given. Main thread.
#include "preferences/PreferencePane.h"

#include <QWidget>

#include <memory>
#include <vector>

class QStackedWidget;
class QToolBar;
class QActionGroup;

class KRPreferencesWindow : public QWidget {
    Q_OBJECT
public:
    explicit KRPreferencesWindow(KRPreferencesHost* host = nullptr, QWidget* parent = nullptr);
    ~KRPreferencesWindow() override;

    KRPreferencesHost* host() const { return m_host; }
    // Appends a pane; the first one added is selected.
    void addPane(std::unique_ptr<KRPreferencePane> pane);
    int paneCount() const { return int(m_panes.size()); }
    KRPreferencePane* paneAtIndex(int index) const;
    KRPreferencePane* paneWithIdentifier(const QString& identifier) const;
    // Out-of-range indexes change nothing.
    void selectPaneAtIndex(int index);
    int selectedIndex() const { return m_selected; }
    QToolBar* toolbar() const { return m_toolbar; }

signals:
    void paneSelected(int index);

private:
    KRPreferencesHost* m_host;
    QToolBar* m_toolbar;
    QActionGroup* m_actions;
    QStackedWidget* m_stack;
    std::vector<std::unique_ptr<KRPreferencePane>> m_panes;
    int m_selected = -1;
};
