/*
 * Builds the small panes of the task and template editors: context with action, priority with
 * percent complete, and the template name with its menu box. A pane's values live in its members,
 * because setters can run before any widget exists; the widgets take the values up when they are
 * built or shown. Setters return early on an equal value, which ends the loop between a widget's
 * signal and the property behind it. The context pop-up copies a controller's menu: a choice goes
 * to the controller and comes back through the delegate call. Reminder tasks are recognised by
 * calendar address in the context pane and by account type in the percent pane.
 */
#include "editors/task/TaskPanes.h"

#include "editors/core/SubEditorFactory.h"
#include "editors/fields/PreferencesBindingTransformers.h"
#include "editors/task/TaskTimeChooser.h"

#include "common/widgets/DrawingHelpers.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalTask.h"
#include "model/KRModelStore.h"
#include "platform/strings/LocalizedStrings.h"
#include "store/DefaultStore.h"
#include "views/groups/KRGroupManager.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QSlider>
#include <QStandardItemModel>
#include <QVBoxLayout>

using platform::strings::localizedString;

namespace {

constexpr int kActionImageHeight = 18;
// The account type for which percent complete is limited to 0 or 100.
constexpr qint64 kReminderAccount = 1;

QString notAvailableForReminders() { return localizedString(QStringLiteral("Not available for Reminders")); }

// The new row belongs to the main layout once added, so callers only fill it and never delete it.
QHBoxLayout* paneRow(QVBoxLayout* main)
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(4);
    main->addLayout(row);
    return row;
}

} // namespace

// Gives an empty string when there is no store or no calendar. Callers must rule out an empty
// identifier of their own before comparing, or a task without a calendar would match.
QString reminderCalendarAddress()
{
    KRModelStore* store = calstore::defaultModelStore();
    const auto calendar = store ? KRCalCalendar::KRBuiltInReminderCalendarUsingStore(store) : nullptr;
    return calendar ? calendar->objectID().uriRepresentation().toString() : QString();
}

// ---- group menu pop-up ----

GroupMenuPopUp::GroupMenuPopUp(QComboBox* popUp, KRGroupMenuItemController* controller, QObject* parent)
    : QObject(parent), m_popUp(popUp), m_controller(controller)
{
    // QComboBox emits activated for user choices only, so the selectTag call at the end does not
    // come back here. That call shows what the controller now holds, so an entry without a tag, or
    // a choice the controller did not take, does not stay on display.
    connect(popUp, &QComboBox::activated, this, [this](int index) {
        const QVariant tag = m_popUp->itemData(index);
        QAction* item = tag.isValid() ? m_controller->actionForTag(tag.toLongLong()) : nullptr;
        if (item)
            m_controller->menuItemSelected(item);
        selectTag(m_controller->tagOfSelectedItem());
    });
}

void GroupMenuPopUp::reload()
{
    if (!m_popUp)
        return;
    m_popUp->clear();
    QMenu* menu = m_controller->objectMenu();
    if (!menu)
        return;
    auto* model = qobject_cast<QStandardItemModel*>(m_popUp->model());
    for (QAction* action : menu->actions()) {
        // Plain separators are dropped, so rows here do not line up with the menu's action
        // positions. Entries must be found by tag, not by row.
        if (action->isSeparator() && action->text().isEmpty())
            continue;
        const bool choosable = action->isEnabled() && !action->isSeparator() && action->data().isValid();
        // An entry that can't be chosen gets an invalid tag as well as no item flags. The flags
        // block the user, and the missing tag keeps findData and the activated handler from
        // treating a section title as a group.
        m_popUp->addItem(action->icon(), action->text(), choosable ? action->data() : QVariant());
        if (!choosable && model)
            model->item(m_popUp->count() - 1)->setFlags(Qt::NoItemFlags);
    }
    selectTag(m_controller->tagOfSelectedItem());
}

void GroupMenuPopUp::selectTag(qint64 tag)
{
    if (!m_popUp)
        return;
    // An unknown tag gives index -1, which leaves the pop-up with no current entry instead of a
    // wrong one.
    const int index = m_popUp->findData(tag);
    m_popUp->setCurrentIndex(index);
}

// Returns kNotFound when the pop-up is gone, nothing is selected, or the current entry carries no
// tag.
qint64 GroupMenuPopUp::selectedTag() const
{
    const QVariant tag = m_popUp ? m_popUp->currentData() : QVariant();
    return tag.isValid() ? tag.toLongLong() : KRGroupMenuItemController::kNotFound;
}

// ---- actions ----

QStringList TaskActionList::titles()
{
    // Literal on purpose: the same titles in every language.
    return {QStringLiteral("None"),     QStringLiteral("Next Action"), QStringLiteral("Active"),
            QStringLiteral("Planning"), QStringLiteral("Delegated"),   QStringLiteral("Waiting"),
            QStringLiteral("Hold"),     QStringLiteral("Postponed"),   QStringLiteral("Someday"),
            QStringLiteral("Cancelled"), QStringLiteral("Reference")};
}

// The action code is the title's index in TaskActionList::titles(), so reordering that list would
// change the meaning of stored codes. "Next Action", second in the list, gets code 1. Existing
// items are cleared first, so filling a menu twice does not double them.
void ContextActionChooser::FillMenuWithActionList(QMenu* menu)
{
    if (!menu)
        return;
    menu->clear();
    const QStringList titles = TaskActionList::titles();
    for (int code = 0; code < titles.size(); ++code) {
        QAction* item = menu->addAction(titles[code]);
        item->setData(code);
        if (code == KRTaskAction::None)
            continue;
        // The image is looked up by code, and a missing one leaves the item with its title alone.
        const QImage image(QStringLiteral(":/widgets/icons/%1.png").arg(KRCalTask::iconNameForAction(code)));
        if (!image.isNull())
            item->setIcon(QIcon(QPixmap::fromImage(HalvardExtensions::sizeToFitHeight(image, kActionImageHeight))));
    }
}

ContextActionChooser::ContextActionChooser(QObject* parent) : SubEditorViewController(60, parent) {}

// Both menus are created without a parent, so nothing else would delete them. They are still null
// if the pane was never built or shown, and deleting null does nothing.
ContextActionChooser::~ContextActionChooser()
{
    delete m_contextMenu;
    delete m_actionMenu;
}

void ContextActionChooser::buildInterface(QWidget* view)
{
    auto* main = new QVBoxLayout(view);
    main->setContentsMargins(0, 4, 0, 4);
    QHBoxLayout* contextRow = paneRow(main);
    contextRow->addWidget(new QLabel(localizedString(QStringLiteral("Context:")), view));
    m_contextPopup = new QComboBox(view);
    m_contextPopup->setAccessibleName(localizedString(QStringLiteral("Context")));
    contextRow->addWidget(m_contextPopup, 1);
    QHBoxLayout* actionRow = paneRow(main);
    actionRow->addWidget(new QLabel(localizedString(QStringLiteral("Action:")), view));
    m_actionPopup = new QComboBox(view);
    m_actionPopup->setAccessibleName(localizedString(QStringLiteral("Action")));
    actionRow->addWidget(m_actionPopup, 1);

    // The action pop-up's position is the action code.
    m_actionMenu = new QMenu;
    FillMenuWithActionList(m_actionMenu);
    for (QAction* item : m_actionMenu->actions())
        m_actionPopup->addItem(item->icon(), item->text(), item->data());
    // The action may have been set before the view was built, so the stored value is shown now.
    m_actionPopup->setCurrentIndex(int(m_taskAction));
    connect(m_actionPopup, &QComboBox::activated, this, [this](int index) { setTaskAction(index); });
}

void ContextActionChooser::setTaskAction(qint64 action)
{
    if (action == m_taskAction)
        return;
    m_taskAction = action;
    // A code outside the list shows row 0, "None", but m_taskAction keeps the code. With eleven
    // rows, 12 is displayed as "None" and still read back as 12.
    if (m_actionPopup)
        m_actionPopup->setCurrentIndex(action >= 0 && action < m_actionPopup->count() ? int(action) : 0);
    emit taskActionChanged();
}

void ContextActionChooser::setContext(const QString& id)
{
    if (id == m_context)
        return;
    m_context = id;
    // Before the menu is loaded the identifier is only stored, and loadContextMenu passes it to
    // the new controller. Afterwards the controller selects the item first, because
    // applyReminderRule reads the controller's selected tag to update the pop-up.
    if (m_contextController) {
        m_contextController->selectItemWithCorvaneID(id.isEmpty() ? nullptr : CorvaneID::CorvaneIDFromString(id), {});
        applyReminderRule();
    }
    emit contextChanged();
}

void ContextActionChooser::setProjectCalendarID(const QString& id)
{
    if (id == m_projectCalendarID)
        return;
    m_projectCalendarID = id;
    emit projectCalendarIDChanged();
    applyReminderRule();
}

// Runs its body once; the controller pointer marks that it has been done. The two showing hooks
// and outside callers can therefore call it in any order.
void ContextActionChooser::loadContextMenu()
{
    if (m_contextController)
        return;
    // Called for its effect: the pop-up has to exist before the mirror is made over it.
    view();
    m_contextMenu = new QMenu;
    m_contextController = new KRGroupMenuItemController(
        m_contextMenu, m_context.isEmpty() ? nullptr : CorvaneID::CorvaneIDFromString(m_context), {}, this);
    // Groups, delegate and identifier are set before updateMenu, and the mirror copies the items
    // only after that. Reloading it earlier would copy a menu that is not filled yet.
    m_contextController->groupList = KRGroupManager::sharedManager().contextGroups();
    m_contextController->delegate = this;
    m_contextController->identifier = QStringLiteral("kContextPopupKey");
    m_contextController->updateMenu();
    m_contextPopUpMirror = new GroupMenuPopUp(m_contextPopup, m_contextController, this);
    m_contextPopUpMirror->reload();
}

void ContextActionChooser::viewWillAppear(bool animated)
{
    SubEditorViewController::viewWillAppear(animated);
    loadContextMenu();
    applyReminderRule();
}

// Repeats the work of viewWillAppear, so the pane is ready whichever hook comes first. The rule is
// applied again because a calendar set before the pop-up existed had no effect on it.
void ContextActionChooser::viewWillBecomeActive()
{
    SubEditorViewController::viewWillBecomeActive();
    loadContextMenu();
    applyReminderRule();
}

void ContextActionChooser::applyReminderRule()
{
    if (!m_contextPopup)
        return;
    // The empty check comes first because reminderCalendarAddress() can be empty too, and two
    // empty strings would make a task without a calendar count as a reminder.
    const bool reminder = !m_projectCalendarID.isEmpty() && m_projectCalendarID == reminderCalendarAddress();
    m_contextPopup->setEnabled(!reminder);
    m_contextPopup->setToolTip(reminder ? notAvailableForReminders() : QString());
    // A reminder has no context: "None" is shown while the value itself stays.
    if (m_contextPopUpMirror)
        m_contextPopUpMirror->selectTag(reminder ? KRGroupMenuItemController::tagOfNoneItem()
                                                 : m_contextController->tagOfSelectedItem());
}

// The controller's answer to a choice. The identifier check ignores other menus that report to the
// same delegate. The pop-up is not touched here, since GroupMenuPopUp selects the entry again
// after the choice, and choosing the current context emits nothing.
void ContextActionChooser::groupMenuItemControllerDidSelect(KRGroupMenuItemController& controller, const CorvaneIDPtr& id,
                                                            const objectstore::ObjectID&)
{
    if (controller.identifier != QLatin1String("kContextPopupKey"))
        return;
    const QString chosen = id ? id->stringValue() : QString();
    if (chosen != m_context) {
        m_context = chosen;
        emit contextChanged();
    }
}

// ---- priority and percent ----

PriorityPercentEditor::PriorityPercentEditor(QObject* parent) : SubEditorViewController(60, parent) {}

// Display is driven by the change signals: each value has a lambda that is run once for the
// initial state and then connected, so setters need not know about the widgets.
void PriorityPercentEditor::buildInterface(QWidget* view)
{
    auto* main = new QVBoxLayout(view);
    main->setContentsMargins(0, 4, 0, 4);
    QHBoxLayout* priorityRow = paneRow(main);
    priorityRow->addWidget(new QLabel(localizedString(QStringLiteral("Priority:")), view));
    m_priorityPopup = new QComboBox(view);
    m_priorityPopup->setAccessibleName(localizedString(QStringLiteral("Priority")));
    for (qint64 code : KRTaskPriority::kMenuOrder)
        m_priorityPopup->addItem(KRTaskPriorityDisplayName(code));
    priorityRow->addWidget(m_priorityPopup, 1);
    QHBoxLayout* percentRow = paneRow(main);
    m_label = new QLabel(view);
    m_slider = new QSlider(Qt::Horizontal, view);
    m_slider->setRange(0, 100);
    m_slider->setAccessibleName(localizedString(QStringLiteral("Percent Complete")));
    percentRow->addWidget(m_label);
    percentRow->addWidget(m_slider, 1);

    const TaskPriorityTransformer transformer;
    auto showPriority = [this, transformer] {
        // The transformer turns a priority code into a menu row. A code it does not know shows row
        // 0, while m_priority stays unchanged.
        const QVariant index = transformer.transformedValue(m_priority);
        m_priorityPopup->setCurrentIndex(index.isValid() ? index.toInt() : 0);
    };
    showPriority();
    connect(this, &PriorityPercentEditor::taskPriorityChanged, this, showPriority);
    connect(m_priorityPopup, &QComboBox::activated, this, [this, transformer](int index) {
        const QVariant code = transformer.reverseTransformedValue(index);
        if (code.isValid())
            setTaskPriority(code.toLongLong());
    });
    auto showPercent = [this] {
        m_slider->setValue(int(m_percent));
        m_label->setText(KRCompletePercentStringTransformer().transformedValue(m_percent).toString());
    };
    showPercent();
    connect(this, &PriorityPercentEditor::percentCompleteChanged, this, showPercent);
    // valueChanged also fires when showPercent moves the slider. That round trip ends in
    // setPercentComplete, which finds the value already stored.
    connect(m_slider, &QSlider::valueChanged, this, [this](int value) { setPercentComplete(value); });
    // The account type may have been set before the slider existed, so its tool tip is brought up
    // to date here.
    applyReminderRule();
}

void PriorityPercentEditor::setTaskPriority(qint64 priority)
{
    if (priority == m_priority)
        return;
    m_priority = priority;
    emit taskPriorityChanged();
}

void PriorityPercentEditor::setPercentComplete(qint64 percent)
{
    // Clamping comes before the reminder rule and the comparison: 130 becomes 100 and -5 becomes
    // 0. For a reminder 99 then becomes 0, while 100 stays.
    percent = std::clamp<qint64>(percent, 0, 100);
    // A reminder is done or not.
    if (accountTypeIsReminder() && percent < 100)
        percent = 0;
    if (percent == m_percent)
        return;
    m_percent = percent;
    emit percentCompleteChanged();
}

// The account type is stored and announced before the rule runs, so listeners learn of the new
// type before any change of percent. A task at 50 percent drops to 0 on becoming a reminder, and
// changing the type back does not restore the 50.
void PriorityPercentEditor::setAccountTypeValue(qint64 type)
{
    if (type == accountType())
        return;
    setAccountType(type);
    emit accountTypeChanged();
    applyReminderRule();
}

bool PriorityPercentEditor::accountTypeIsReminder() const { return accountType() == kReminderAccount; }

void PriorityPercentEditor::applyReminderRule()
{
    // Writes the member directly and emits only if the value really changes; 0 and 100 are already
    // valid for a reminder.
    if (accountTypeIsReminder() && m_percent < 100 && m_percent != 0) {
        m_percent = 0;
        emit percentCompleteChanged();
    }
    if (m_slider)
        m_slider->setToolTip(accountTypeIsReminder() ? notAvailableForReminders() : QString());
}

QVariant KRCompletePercentStringTransformer::transformedValue(const QVariant& value) const
{
    if (!PreferencesBindingTransformers::isNumber(value))
        return {};
    const QString format = localizedString(QStringLiteral("%CompletedInteger"));
    QString text = format;
    // The table's format takes one integer, written "%d" or "%ld".
    static const QRegularExpression integer(QStringLiteral("%l{0,2}[di]|%@"));
    // Every placeholder found is replaced by the number, so with 40 a format "Done %d" gives "Done
    // 40:".
    text.replace(integer, QString::number(value.toLongLong()));
    // Unchanged text means the format had no placeholder. The number is then put in front, so a
    // format "Done" gives "40 Done:" and the value is not lost.
    if (text == format)
        text = QStringLiteral("%1 %2").arg(value.toLongLong()).arg(format);
    return QVariant(text + QLatin1Char(':'));
}

// ---- template title ----

TemplateTitleController::TemplateTitleController(QObject* parent) : SubEditorViewController(60, parent) {}

void TemplateTitleController::buildInterface(QWidget* view)
{
    auto* main = new QVBoxLayout(view);
    main->setContentsMargins(0, 4, 0, 4);
    QHBoxLayout* row = paneRow(main);
    m_field = new QLineEdit(view);
    m_field->setPlaceholderText(localizedString(QStringLiteral("Template Name")));
    m_field->setAccessibleName(localizedString(QStringLiteral("Template Name")));
    row->addWidget(m_field, 1);
    m_box = new QCheckBox(localizedString(QStringLiteral("Show in Menu")), view);
    m_box->setAccessibleName(localizedString(QStringLiteral("Show in Menu")));
    paneRow(main)->addWidget(m_box);
    // textEdited reports typing only, not setText, so a name set from code does not pass through
    // here a second time.
    connect(m_field, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_name = text;
        emit templateNameChanged();
    });
    // toggled also fires for setChecked. The setter stores the value before touching the box, so
    // the repeated call ends at its equality check.
    connect(m_box, &QCheckBox::toggled, this, [this](bool on) { setShowTemplateInMenu(on); });
}

void TemplateTitleController::setTemplateName(const QString& name)
{
    // Qt treats a null string and an empty one as equal, so nullness is compared as well. Going
    // from no name to an empty name therefore counts as a change and is announced.
    if (name == m_name && name.isNull() == m_name.isNull())
        return;
    m_name = name;
    // Writing the same text again would move the cursor and drop the undo history.
    if (m_field && m_field->text() != name)
        m_field->setText(name);
    emit templateNameChanged();
}

void TemplateTitleController::setShowTemplateInMenu(bool show)
{
    if (show == m_showInMenu)
        return;
    m_showInMenu = show;
    if (m_box)
        m_box->setChecked(show);
    emit showTemplateInMenuChanged();
}

// Puts the stored values into the widgets, which buildInterface leaves unfilled. view() runs first
// because the field and box are used without a null check, and focus comes last, once the name is
// in place.
void TemplateTitleController::viewBecameActive()
{
    SubEditorViewController::viewBecameActive();
    view();
    m_field->setText(m_name.isEmpty() ? QString() : m_name);
    m_box->setChecked(m_showInMenu);
    if (becomeFirstResponderWhenBecomingActive())
        m_field->setFocus(Qt::OtherFocusReason);
}

// ---- registration ----

void registerTaskEditorPanes()
{
    // Wraps a creating lambda so that each pane also receives the requested name as its object
    // name. Panes are made without a parent, so the receiver has to take ownership.
    auto maker = [](auto make) {
        return [make](const QString& name) -> SubEditorViewController* {
            SubEditorViewController* pane = make();
            pane->setObjectName(name);
            return pane;
        };
    };
    SubEditorFactory::registerPaneMaker(SubEditorKind::TaskTime, maker([] { return new TaskTimeChooser; }));
    SubEditorFactory::registerPaneMaker(SubEditorKind::TemplateTaskTime, maker([] { return new TemplateTaskTimeChooser; }));
    SubEditorFactory::registerPaneMaker(SubEditorKind::TemplateEventTime, maker([] { return new TemplateEventTimeChooser; }));
    SubEditorFactory::registerPaneMaker(SubEditorKind::TemplateOptions, maker([] { return new TemplateTitleController; }));
    SubEditorFactory::registerPaneMaker(SubEditorKind::ContextAction, maker([] { return new ContextActionChooser; }));
    SubEditorFactory::registerPaneMaker(SubEditorKind::PriorityPercent, maker([] { return new PriorityPercentEditor; }));
}
