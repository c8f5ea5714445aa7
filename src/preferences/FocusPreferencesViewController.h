#pragma once
// The "Focus" pane: which sections the two focus lists show (the main application's today view
// and the status-item focus list). One check box per built-in section, then one per smart group
// of the store; a toggle rewrites that section's row in the chosen list's setting, moving it to
// the end. Rows the setting lacks exist only in the pane until first toggled. Main thread.
#include "preferences/PreferencePane.h"

#include <QList>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QTabBar;
class QTableWidget;

extern const QString KRTodayViewSectionTypeSmartFilter;

// One row of the pane over its stored form.
class FocusPrefsObject {
public:
    FocusPrefsObject(const QVariantMap& info, const QString& title) : m_info(info), m_title(title) {}
    const QVariantMap& infoDictionary() const { return m_info; }
    QString title() const { return m_title; }
    bool on() const;
    void setOn(bool on);
    QString key() const;
    bool isSmartFilter() const;

private:
    QVariantMap m_info;
    QString m_title;
};

// The cell of one row; its object name is the cell identifier ("FocusCell" or "FocusSmartCell").
class FocusCell : public QWidget {
    Q_OBJECT
public:
    FocusCell(const QString& identifier, QWidget* parent = nullptr);
    QLabel* textLabel = nullptr;
    QCheckBox* checkbox = nullptr;
    QLabel* detailLabel = nullptr; // smart cells only
    std::shared_ptr<FocusPrefsObject> representedObject;
};

class FocusPreferencesViewController : public QWidget, public KRPreferencePane {
    Q_OBJECT
public:
    struct SmartGroupRow {
        QString title;
        QString key; // the smart group's CorvaneID text
    };
    // The smart groups in the store's order; the default reads every smart group of the default store.
    using SmartGroupSource = std::function<QList<SmartGroupRow>()>;

    explicit FocusPreferencesViewController(SmartGroupSource source = {}, QWidget* parent = nullptr);

    QString paneIdentifier() const override { return QStringLiteral("FocusPreferences"); }
    QIcon toolbarItemImage() const override;
    QString toolbarItemLabel() const override { return tr("Focus"); }
    QWidget* paneView() override { return this; }

    QTableWidget* tableView() const { return m_table; }
    QTabBar* segmentControl() const { return m_segments; }
    QString syncKey() const { return m_syncKey; }
    const QList<std::shared_ptr<FocusPrefsObject>>& sections() const { return m_sections; }
    FocusCell* cellAtRow(int row) const;

    // Segment 0 edits the today view's sections, any other the status item's.
    void takeValueFromSegmentControl(int segment);
    // The row's check box changed to `on`.
    void takeValueFromButton(FocusCell* cell, bool on);

    static QList<SmartGroupRow> smartGroupsOfDefaultStore();

private:
    void loadSectionsBasedOnSyncKey();
    void addSection(const QString& title, const QString& key, bool isSmartFolder, const QVariantList& stored);
    void syncSection(const FocusPrefsObject& row);
    void reloadTable();

    SmartGroupSource m_source;
    QTabBar* m_segments;
    QTableWidget* m_table;
    QString m_syncKey;
    QList<std::shared_ptr<FocusPrefsObject>> m_sections;
};
