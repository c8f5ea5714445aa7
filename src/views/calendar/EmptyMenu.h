#pragma once
// The context menu of empty calendar space: paste, new event, new task, colour this day and
// remove the day's colour. The controller carries the time and point of the click and hands each
// command to its delegate, which acts on them. What can be chosen is decided each time the menu
// is about to show: with no time only paste can be on, "Remove Color" shows only for a coloured
// day, and commands the delegate does not answer are off.
//
// A host keeps one controller, makes itself the delegate (it outlives the controller, which it
// owns), sets selectedTime and menuPoint, and pops the menu up at the click.
//
// Thread rules: main thread.
#include "platform/time/TimeValue.h"
#include "viewobjects/menus/VQMenuController.h"

#include <QPoint>

class EmptyMenuController;
class QAction;

enum class EmptyMenuCommand { Paste, CreateNewEvent, CreateNewTask, ColorDay, RemoveColorDay };

class EmptyMenuControllerDelegate {
public:
    virtual ~EmptyMenuControllerDelegate() = default;
    // Whether the delegate answers a command; the menu offers only those.
    virtual bool emptyMenuAnswers(EmptyMenuCommand command) const = 0;
    virtual void paste(EmptyMenuController& sender) { Q_UNUSED(sender) }
    virtual void createNewEvent(EmptyMenuController& sender) { Q_UNUSED(sender) }
    virtual void createNewTask(EmptyMenuController& sender) { Q_UNUSED(sender) }
    virtual void colorDay(EmptyMenuController& sender) { Q_UNUSED(sender) }
    virtual void removeColorDay(EmptyMenuController& sender) { Q_UNUSED(sender) }
};

class EmptyMenuController final : public VQMenuController {
    Q_OBJECT
public:
    static const QString kNibName;
    // Object names of the menu's actions.
    static const QString kPasteAction;
    static const QString kNewEventAction;
    static const QString kNewTaskAction;
    static const QString kColorThisDayAction;
    static const QString kRemoveColorAction;

    explicit EmptyMenuController(QObject* parent = nullptr);

    EmptyMenuControllerDelegate* delegate() const { return m_delegate; }
    void setDelegate(EmptyMenuControllerDelegate* delegate) { m_delegate = delegate; }
    platform::TimeValue selectedTime() const { return m_selectedTime; }
    void setSelectedTime(platform::TimeValue t) { m_selectedTime = t; }
    QPoint menuPoint() const { return m_menuPoint; }
    void setMenuPoint(QPoint p) { m_menuPoint = p; }

    // Actions; each forwards to the delegate when it answers the command.
    void paste() override;
    void newEvent();
    void newTask();
    void colorThisDay();
    void removeColor();

    // Whether the action may be chosen; hides "Remove Color" on a day without colour.
    bool validateMenuItem(QAction* action);
    // Validates every action of the menu (run when the menu is about to show).
    void validateMenu();
    QAction* action(const QString& objectName);

    void menuDidLoad() override;

private:
    void forward(EmptyMenuCommand command, void (EmptyMenuControllerDelegate::*operation)(EmptyMenuController&));

    EmptyMenuControllerDelegate* m_delegate = nullptr;
    platform::TimeValue m_selectedTime = platform::noDateTime;
    QPoint m_menuPoint;
};
