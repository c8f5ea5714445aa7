/*
 * Builds the context menu of a calendar day, decides which of its items are usable and passes the
 * chosen one to a delegate. The builder is registered at static initialisation under the name that
 * the constructor hands to the base class. Each time the menu is about to show, validateMenu sets
 * the items from the delegate's answers, the selected time, the clipboard and the day's stored
 * colour. A chosen action calls the controller method bound to it, which goes through forward to
 * the delegate.
 */
#include "views/calendar/EmptyMenu.h"
#include "platform/StaticInit.h"

#include "views/calendar/DayColors.h"

#include <QAction>
#include <QMenu>

namespace {

// The menu's form: its actions reach the controller's actions of the same names.
QMenu* buildEmptyMenu(VQMenuController& owner)
{
    // Valid only because this builder is registered under kNibName, the name EmptyMenuController
    // passes; another kind of controller must not use that name.
    auto& controller = static_cast<EmptyMenuController&>(owner);
    auto* menu = new QMenu;
    menu->setTitle(QObject::tr("Calendar"));
    menu->setAccessibleName(QObject::tr("Calendar day"));
    auto add = [&](const QString& name, const QString& text, void (EmptyMenuController::*act)()) {
        QAction* action = menu->addAction(text);
        // The object name is the item's identity: action() finds it by this name and
        // validateMenuItem chooses its rule by it, so the translated text can change freely.
        action->setObjectName(name);
        // The controller is also the connection's context object, so the connection ends with it
        // and the captured reference is not used afterwards.
        QObject::connect(action, &QAction::triggered, &controller, [&controller, act] { (controller.*act)(); });
    };
    add(EmptyMenuController::kPasteAction, QObject::tr("&Paste"), &EmptyMenuController::paste);
    menu->addSeparator();
    add(EmptyMenuController::kNewEventAction, QObject::tr("New &Event"), &EmptyMenuController::newEvent);
    add(EmptyMenuController::kNewTaskAction, QObject::tr("New &Task"), &EmptyMenuController::newTask);
    menu->addSeparator();
    add(EmptyMenuController::kColorThisDayAction, QObject::tr("&Color This Day…"), &EmptyMenuController::colorThisDay);
    add(EmptyMenuController::kRemoveColorAction, QObject::tr("&Remove Color"), &EmptyMenuController::removeColor);
    return menu;
}

const bool kRegistered = [] {
    VQMenuController::registerMenu(EmptyMenuController::kNibName, &buildEmptyMenu);
    return true;
}();

} // namespace

EmptyMenuController::EmptyMenuController(QObject* parent) : VQMenuController(kNibName, parent)
{
    // A static library drops unreferenced objects: name the registration so it is linked in.
    (void)kRegistered;
}

// Hooks validation to aboutToShow, so the items are judged afresh at every opening instead of once
// at load.
void EmptyMenuController::menuDidLoad()
{
    if (QMenu* m = menu())
        connect(m, &QMenu::aboutToShow, this, &EmptyMenuController::validateMenu);
}

QAction* EmptyMenuController::action(const QString& objectName)
{
    QMenu* m = menu();
    return m ? m->findChild<QAction*>(objectName) : nullptr;
}

// Asks the delegate again at the time of the action, since it may have been replaced or changed
// its answer after the menu was validated. Without a delegate the command is dropped.
void EmptyMenuController::forward(EmptyMenuCommand command, void (EmptyMenuControllerDelegate::*operation)(EmptyMenuController&))
{
    if (m_delegate && m_delegate->emptyMenuAnswers(command))
        (m_delegate->*operation)(*this);
}

void EmptyMenuController::paste() { forward(EmptyMenuCommand::Paste, &EmptyMenuControllerDelegate::paste); }
void EmptyMenuController::newEvent() { forward(EmptyMenuCommand::CreateNewEvent, &EmptyMenuControllerDelegate::createNewEvent); }
void EmptyMenuController::newTask() { forward(EmptyMenuCommand::CreateNewTask, &EmptyMenuControllerDelegate::createNewTask); }
void EmptyMenuController::colorThisDay() { forward(EmptyMenuCommand::ColorDay, &EmptyMenuControllerDelegate::colorDay); }
void EmptyMenuController::removeColor() { forward(EmptyMenuCommand::RemoveColorDay, &EmptyMenuControllerDelegate::removeColorDay); }

// Returns whether the item should be enabled. For the remove-colour item it also sets the
// visibility, so a call is not a pure query. Paste is settled before the date check and therefore
// does not depend on a selected time.
bool EmptyMenuController::validateMenuItem(QAction* action)
{
    if (!action)
        return false;
    const QString name = action->objectName();
    const auto answers = [this](EmptyMenuCommand c) { return m_delegate && m_delegate->emptyMenuAnswers(c); };
    // Items of either kind that can be read back: a clipboard that only claims the format (foreign
    // or damaged contents) offers nothing to paste.
    if (name == kPasteAction)
        return answers(EmptyMenuCommand::Paste) && (canPasteType(PasteKind::Event) || canPasteType(PasteKind::Task));
    // Items this class does not know stay enabled.
    if (name != kNewEventAction && name != kNewTaskAction && name != kColorThisDayAction && name != kRemoveColorAction)
        return true;
    // The remaining four commands need a day: without one they are disabled, and the removal is
    // hidden as well.
    if (platform::isNoDate(m_selectedTime)) {
        if (name == kRemoveColorAction)
            action->setVisible(false);
        return false;
    }
    if (name == kNewEventAction)
        return answers(EmptyMenuCommand::CreateNewEvent);
    if (name == kNewTaskAction)
        return answers(EmptyMenuCommand::CreateNewTask);
    if (name == kColorThisDayAction)
        return answers(EmptyMenuCommand::ColorDay);
    // Only the remove-colour item gets this far; the others have returned above.
    if (!answers(EmptyMenuCommand::RemoveColorDay)) {
        action->setVisible(false);
        return false;
    }
    const bool coloured = KRDColorHandler::colorForTime(m_selectedTime).has_value();
    // Sets both states, because an item hidden at an earlier opening has to reappear once the
    // selected day has a colour.
    action->setVisible(coloured);
    return coloured;
}

void EmptyMenuController::validateMenu()
{
    QMenu* m = menu();
    if (!m)
        return;
    for (QAction* a : m->actions())
        if (!a->isSeparator())
            a->setEnabled(validateMenuItem(a));
}

const QString EmptyMenuController::kNibName KR_CONSTANT_LEVEL(0) = QStringLiteral("EmptyMenuController");
const QString EmptyMenuController::kPasteAction KR_CONSTANT_LEVEL(0) = QStringLiteral("actionPaste");
const QString EmptyMenuController::kNewEventAction KR_CONSTANT_LEVEL(0) = QStringLiteral("actionNewEvent");
const QString EmptyMenuController::kNewTaskAction KR_CONSTANT_LEVEL(0) = QStringLiteral("actionNewTask");
const QString EmptyMenuController::kColorThisDayAction KR_CONSTANT_LEVEL(0) = QStringLiteral("actionColorThisDay");
const QString EmptyMenuController::kRemoveColorAction KR_CONSTANT_LEVEL(0) = QStringLiteral("actionRemoveColor");
