#pragma once
// The task editor's own panes: project context and action ("Project & Context"), priority and
// percent complete ("Action, Priority & Percent Complete"), the template title pane of every
// template editor, and the pop-up that shows a group menu. Each pane carries the properties the
// editor ties to by name. registerTaskEditorPanes() installs them and the time panes in the pane
// factory; call it at start-up. Main thread only.
#include "editors/core/SubEditorViewController.h"

#include "views/groups/GroupMenuItemController.h"

#include <QComboBox>
#include <QPointer>
#include <QVariant>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QSlider;

// A pop-up button over a group menu: its entries are the menu's items (section titles shown but
// not choosable), its choice goes to the menu controller as a menu choice would.
class GroupMenuPopUp : public QObject {
    Q_OBJECT
public:
    GroupMenuPopUp(QComboBox* popUp, KRGroupMenuItemController* controller, QObject* parent = nullptr);
    // Rebuilds the entries from the controller's menu and shows the item of `tag`.
    void reload();
    void selectTag(qint64 tag);
    qint64 selectedTag() const;
    QComboBox* popUp() const { return m_popUp; }

private:
    QPointer<QComboBox> m_popUp;
    KRGroupMenuItemController* m_controller;
};

// The eleven task actions, in code order: "None" and the ten named actions with their images.
namespace TaskActionList {
QStringList titles();
} // namespace TaskActionList

class ContextActionChooser : public SubEditorViewController, public KRGroupSelectorDelegate {
    Q_OBJECT
    Q_PROPERTY(QString context READ context WRITE setContext NOTIFY contextChanged)
    Q_PROPERTY(QString projectCalendarID READ projectCalendarID WRITE setProjectCalendarID NOTIFY projectCalendarIDChanged)
    Q_PROPERTY(qint64 taskAction READ taskAction WRITE setTaskAction NOTIFY taskActionChanged)
public:
    explicit ContextActionChooser(QObject* parent = nullptr);
    ~ContextActionChooser() override;

    // Empties the menu and adds the eleven actions (tag = code); 1 to 10 with images 18 high.
    static void FillMenuWithActionList(QMenu* menu);

    // The context's identifier; empty for none.
    QString context() const { return m_context; }
    void setContext(const QString& id);
    // The task calendar's object address.
    QString projectCalendarID() const { return m_projectCalendarID; }
    void setProjectCalendarID(const QString& id);
    qint64 taskAction() const { return m_taskAction; }
    void setTaskAction(qint64 action);

    void viewWillAppear(bool animated) override;
    void viewWillBecomeActive() override;
    void groupMenuItemControllerDidSelect(KRGroupMenuItemController& controller, const CorvaneIDPtr& id,
                                          const objectstore::ObjectID& calendarID) override;

    QComboBox* contextPopup() const { return m_contextPopup; }
    QComboBox* actionPopup() const { return m_actionPopup; }
    KRGroupMenuItemController* contextMenuItemController() const { return m_contextController; }
    // Builds the context menu now (the first showing does it otherwise).
    void loadContextMenu();

signals:
    void contextChanged();
    void projectCalendarIDChanged();
    void taskActionChanged();

protected:
    void buildInterface(QWidget* view) override;

private:
    void applyReminderRule();

    QString m_context;
    QString m_projectCalendarID;
    qint64 m_taskAction = 0;
    QComboBox* m_contextPopup = nullptr;
    QComboBox* m_actionPopup = nullptr;
    QMenu* m_contextMenu = nullptr;
    QMenu* m_actionMenu = nullptr;
    KRGroupMenuItemController* m_contextController = nullptr;
    GroupMenuPopUp* m_contextPopUpMirror = nullptr;
};

class PriorityPercentEditor : public SubEditorViewController {
    Q_OBJECT
    Q_PROPERTY(qint64 taskPriority READ taskPriority WRITE setTaskPriority NOTIFY taskPriorityChanged)
    Q_PROPERTY(qint64 percentComplete READ percentComplete WRITE setPercentComplete NOTIFY percentCompleteChanged)
    Q_PROPERTY(qint64 accountType READ accountType WRITE setAccountTypeValue NOTIFY accountTypeChanged)
    Q_PROPERTY(bool accountTypeIsReminder READ accountTypeIsReminder NOTIFY accountTypeChanged)
public:
    explicit PriorityPercentEditor(QObject* parent = nullptr);

    qint64 taskPriority() const { return m_priority; }
    void setTaskPriority(qint64 priority);
    qint64 percentComplete() const { return m_percent; }
    void setPercentComplete(qint64 percent);
    void setAccountTypeValue(qint64 type);
    bool accountTypeIsReminder() const;

    QComboBox* priorityPopup() const { return m_priorityPopup; }
    QSlider* percentSlider() const { return m_slider; }
    QLabel* percentLabel() const { return m_label; }

signals:
    void taskPriorityChanged();
    void percentCompleteChanged();
    void accountTypeChanged();

protected:
    void buildInterface(QWidget* view) override;

private:
    void applyReminderRule();

    qint64 m_priority = 0;
    qint64 m_percent = 0;
    QComboBox* m_priorityPopup = nullptr;
    QSlider* m_slider = nullptr;
    QLabel* m_label = nullptr;
};

// The label beside the percent slider: "%CompletedInteger" filled with the number, then ":";
// nothing for anything that is not a number.
class KRCompletePercentStringTransformer {
public:
    static bool allowsReverseTransformation() { return false; }
    QVariant transformedValue(const QVariant& value) const;
};

class TemplateTitleController : public SubEditorViewController {
    Q_OBJECT
    Q_PROPERTY(QString templateName READ templateName WRITE setTemplateName NOTIFY templateNameChanged)
    Q_PROPERTY(bool showTemplateInMenu READ showTemplateInMenu WRITE setShowTemplateInMenu NOTIFY showTemplateInMenuChanged)
public:
    explicit TemplateTitleController(QObject* parent = nullptr);
    QString templateName() const { return m_name; }
    void setTemplateName(const QString& name);
    bool showTemplateInMenu() const { return m_showInMenu; }
    void setShowTemplateInMenu(bool show);
    void viewBecameActive() override;
    QLineEdit* templateNameField() const { return m_field; }
    QCheckBox* showInMenuBox() const { return m_box; }

signals:
    void templateNameChanged();
    void showTemplateInMenuChanged();

protected:
    void buildInterface(QWidget* view) override;

private:
    QString m_name;
    bool m_showInMenu = false;
    QLineEdit* m_field = nullptr;
    QCheckBox* m_box = nullptr;
};

// The reminder calendar's object address in the default store (made when missing).
QString reminderCalendarAddress();

void registerTaskEditorPanes();
