#pragma once
// The sheet that makes or changes a project: title, type, colour (or none), due date, default task
// template, completing itself with its last task, sync account or system reminder list, and
// closing or reopening it. Same life as the other edit sheets: the project object only until the
// controls are filled, then its CorvaneID; 1 after a save, 0 after cancel; a project deleted
// meanwhile or a refused save is reported and the sheet stays open.
//
// The template list arrives from a background fetch. Until it is there the sheet keeps the
// project's present template whatever the pop-up shows, so an early save loses nothing.
//
// Main thread.
#include "platform/time/TimeValue.h"
#include "preferences/SheetControls.h"
#include "store/CorvaneID.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class KRCalTaskTemplate;
class KRProject;
class KRSyncAccount;
class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;

class KRDEditProjectController : public QDialog {
    Q_OBJECT
public:
    enum FilterType { TaskProjects = 0, NoteFolders = 1 };
    // Account pop-up: none, the reminder list, a separator, then the accounts.
    static constexpr int kNoAccountIndex = 0;
    static constexpr int kReminderListIndex = 1;
    static constexpr int kFirstAccountIndex = 3;
    // Template pop-up: none, a separator, then the templates.
    static constexpr int kFirstTemplateIndex = 2;

    explicit KRDEditProjectController(QWidget* parent = nullptr);
    ~KRDEditProjectController() override;

    // Opens the sheet over `window` for the project (null: a new project); the sheet deletes
    // itself when it ends and hands `ended` its result (1 saved, 0 cancelled). What a host calls.
    static KRDEditProjectController* beginSheetForProject(QWidget* window, const std::shared_ptr<KRProject>& project,
                                                          std::function<void(int result)> ended = {});

    // Before the window shows; without it the sheet makes a new project.
    void setupEditorForProject(const std::shared_ptr<KRProject>& project);
    void setFilterType(FilterType type) { m_filterType = type; }
    // Fills the controls (once, on the first show or by hand).
    void windowDidLoad();

    CorvaneIDPtr projectID() const { return m_projectID; }
    bool showEKCalendarOption() const { return m_showEKCalendarOption; }
    bool isEKCalendar() const { return m_isEKCalendar; }
    // The offered templates once the list arrived.
    const std::vector<std::shared_ptr<KRCalTaskTemplate>>& templateArray() const { return m_templateArray; }
    bool templatesLoaded() const { return m_templatesLoaded; }

    std::optional<platform::TimeValue> dueDate() const { return m_dueDate; }
    void setDueDate(std::optional<platform::TimeValue> date);
    QColor itemColor() const { return m_itemColor; }
    // Runs the colour rules: a reminder list always has a colour (black for none).
    void setItemColor(const QColor& color);
    void addColor();
    void removeColor() { setItemColor(QColor()); }

    QLineEdit* titleField() const { return m_title; }
    KRColorWell* colorWell() const { return m_color; }
    QPushButton* removeColorButton() const { return m_remove; }
    QLabel* noColorText() const { return m_noColor; }
    QComboBox* syncAccountButton() const { return m_accounts; }
    QCheckBox* dueDateSwitch() const { return m_hasDue; }
    QDateTimeEdit* dueDatePicker() const { return m_dueDatePicker; }
    QComboBox* defaultTemplateButton() const { return m_templates; }
    // Item index = project type (0 parallel, 1 sequential, 2 single action).
    QComboBox* nextActionHandling() const { return m_type; }
    QCheckBox* autoCompleteProjectSwitch() const { return m_autoComplete; }
    QPushButton* closeProjectButton() const { return m_close; }

    void save();
    void cancel();
    // Reopens a closed project, or closes an open one (asking first when tasks are still open);
    // either way the sheet saves and ends.
    void toggleCompleteProject();
    void syncAccountChanged();

signals:
    // The background template fetch has filled the pop-up.
    void templatesArrived();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void setupDefaultTemplateButtonWithProject(const std::shared_ptr<KRProject>& project);
    void templatesFetched(const objectstore::ObjectList& objects, objectstore::ObjectID presentTemplate);
    void setupSelectSyncAccountButtonWithProject(const std::shared_ptr<KRProject>& project);
    void applySyncAccountToProject(const std::shared_ptr<KRProject>& project, int index);
    void completeProject(const std::shared_ptr<KRProject>& project);
    void showHideFieldsForType();
    void showHideColorItems();
    void showDueDate();

    CorvaneIDPtr m_projectID;
    std::shared_ptr<KRProject> m_temporaryProject;
    FilterType m_filterType = TaskProjects;
    bool m_showEKCalendarOption = false;
    bool m_isEKCalendar = false;
    std::vector<std::shared_ptr<KRSyncAccount>> m_selectableSyncAccounts;
    std::vector<std::shared_ptr<KRCalTaskTemplate>> m_templateArray;
    bool m_templatesLoaded = false;
    QString m_templateFetch; // token of the running template fetch
    std::optional<platform::TimeValue> m_dueDate;
    QColor m_itemColor;
    bool m_loaded = false;
    bool m_saveFailed = false; // the store holds this sheet's unsaved changes

    QLineEdit* m_title;
    KRColorWell* m_color;
    QPushButton* m_add;
    QPushButton* m_remove;
    QLabel* m_noColor;
    QComboBox* m_accounts;
    QCheckBox* m_hasDue;
    QDateTimeEdit* m_dueDatePicker;
    QComboBox* m_templates;
    QComboBox* m_type;
    QCheckBox* m_autoComplete;
    QPushButton* m_close;
};
