#pragma once
// The General, Appearance, Calendar, Notes and Updates panes. Most controls are bound to settings
// through KRUserDefaultsController; the code here does what bindings can't: the shortcut
// recorders, resetting the appearance, the default event calendar, the work-hours sheet and the
// release notes. Main thread.
#include "editors/fields/KRDCalendarSelector.h"
#include "preferences/PreferencePane.h"
#include "preferences/WorkHoursPreferencesController.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QKeySequenceEdit;
class QPushButton;

// Common base: identity and a vertical form.
class KRBasicPreferencePane : public QWidget, public KRPreferencePane {
    Q_OBJECT
public:
    KRBasicPreferencePane(const QString& identifier, const QString& label, const QString& iconName, QWidget* parent = nullptr);
    QString paneIdentifier() const override { return m_identifier; }
    QIcon toolbarItemImage() const override { return QIcon::fromTheme(m_iconName); }
    QString toolbarItemLabel() const override { return m_label; }
    QWidget* paneView() override { return this; }

protected:
    // Adds a check box bound to the setting.
    void addBoundCheckBox(const QString& title, const QString& key);
    // Adds a pop-up bound by index through the named transformer.
    void addBoundPopUp(const QString& title, const QString& key, const QStringList& items, const QString& transformer);
    void addRow(const QString& title, QWidget* field);

private:
    QString m_identifier;
    QString m_label;
    QString m_iconName;
};

class GeneralPreferencesViewController : public KRBasicPreferencePane {
    Q_OBJECT
public:
    explicit GeneralPreferencesViewController(QWidget* parent = nullptr);
    QKeySequenceEdit* shortcutViewForTask() const { return m_task; }
    QKeySequenceEdit* shortcutViewForEvent() const { return m_event; }

private:
    QKeySequenceEdit* m_task;
    QKeySequenceEdit* m_event;
};

class AppearancePreferencesViewController : public KRBasicPreferencePane {
    Q_OBJECT
public:
    explicit AppearancePreferencesViewController(QWidget* parent = nullptr);
    // Asks first; "Reset" puts every appearance setting back to its default.
    void resetAppearance();
};

class CalendarPreferencesViewController : public KRBasicPreferencePane, public CalendarSelectorDelegate {
    Q_OBJECT
public:
    explicit CalendarPreferencesViewController(QWidget* parent = nullptr);
    ~CalendarPreferencesViewController() override;

    QPushButton* defaultCalendarPopup() const { return m_calendarPopup; }
    KRDCalendarSelector* calendarSelector() const { return m_selector; }
    WorkHoursPreferencesController* workHoursController() const { return m_workHours; }

    // Fills the calendar menu and shows the store's default event calendar.
    void viewWillAppear();
    void calendarSelectorDidSelectCalendarWithID(KRDCalendarSelector* selector, const CorvaneIDPtr& calendarID) override;
    // Opens the work-hours sheet; it is released when it ends.
    void editHours();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showSelectedCalendar();

    QPushButton* m_calendarPopup;
    KRDCalendarSelector* m_selector = nullptr;
    QPointer<WorkHoursPreferencesController> m_workHours;
};

class NotePreferencesViewController : public KRBasicPreferencePane {
    Q_OBJECT
public:
    explicit NotePreferencesViewController(QWidget* parent = nullptr);
};

class UpdatesPreferencesController : public KRBasicPreferencePane {
    Q_OBJECT
public:
    explicit UpdatesPreferencesController(KRPreferencesHost* host, QWidget* parent = nullptr);
    void showReleaseNotes();

private:
    KRPreferencesHost* m_host;
};
