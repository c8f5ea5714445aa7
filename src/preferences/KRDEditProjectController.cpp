/*
 * Edits one project, or makes one, in a dialog that can also close or reopen it. Loading copies
 * the project into the controls and into separate state for the due date, the colour and whether
 * it is a reminder list; that last flag decides which fields can be used and which of them a save
 * writes. Templates arrive later from a background fetch, and until then a save leaves the default
 * template alone. Saving, closing and reopening all end in the same save, which fetches the
 * project again by ID, moves its account and tasks, and ends the sheet only when the store accepts
 * the changes.
 */
#include "preferences/KRDEditProjectController.h"

#include "common/helpers/SharedHelpers.h"
#include "common/settings/KRDefaultKeys.h"
#include "editors/fields/EditorAlerts.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalCalendarItemCommonMethods.h"
#include "model/KRCalTask.h"
#include "model/KRProject.h"
#include "model/KRReminderBridge.h"
#include "model/KRSyncAccount.h"
#include "preferences/TaskPreferencesViewController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The first entry or null. It lets a list of accounts be treated as a single account, with null
// for none.
template <class T> std::shared_ptr<T> anyOf(const std::vector<std::shared_ptr<T>>& list)
{
    return list.empty() ? nullptr : list.front();
}

std::vector<std::shared_ptr<KRSyncAccount>> accountsOf(const KRProject& project)
{
    return project.objectsForKey<KRSyncAccount>(QStringLiteral("syncAccounts"));
}

// A combo box has no call to disable one row, so this goes through its standard item model.
// Another kind of model or a missing row leaves things as they are.
void setItemEnabled(QComboBox* box, int index, bool enabled)
{
    if (auto* model = qobject_cast<QStandardItemModel*>(box->model()))
        if (QStandardItem* item = model->item(index))
            item->setEnabled(enabled);
}

// The button names what a click will do, not the present state, so a completed project gets the
// reopen text.
QString closeTitle(bool completed)
{
    return completed ? QObject::tr("Reopen Project") : QObject::tr("Close Project");
}

} // namespace

KRDEditProjectController::KRDEditProjectController(QWidget* parent)
    : QDialog(parent), m_title(new QLineEdit(this)), m_color(new KRColorWell(this)), m_add(new QPushButton(tr("Add Colour"), this)),
      m_remove(new QPushButton(tr("Remove Colour"), this)), m_noColor(new QLabel(tr("No colour"), this)), m_accounts(new QComboBox(this)),
      m_hasDue(new QCheckBox(tr("Due"), this)), m_dueDatePicker(new QDateTimeEdit(this)), m_templates(new QComboBox(this)),
      m_type(new QComboBox(this)), m_autoComplete(new QCheckBox(tr("Complete the project with its last task"), this)),
      m_close(new QPushButton(closeTitle(false), this))
{
    setObjectName(QStringLiteral("KRDEditProjectController"));
    setWindowTitle(tr("Project"));
    m_title->setAccessibleName(tr("Title"));
    m_add->setAccessibleName(tr("Add Colour"));
    m_remove->setAccessibleName(tr("Remove Colour"));
    m_accounts->setAccessibleName(tr("Account"));
    m_accounts->addItems({tr("None"), tr("Reminders")});
    // A separator counts as a row, so it takes the place just before the first account. The sums
    // that turn rows into accounts rely on this.
    m_accounts->insertSeparator(kFirstAccountIndex - 1);
    m_hasDue->setAccessibleName(tr("Has a due date"));
    m_dueDatePicker->setAccessibleName(tr("Due date"));
    m_dueDatePicker->setCalendarPopup(true);
    m_templates->setAccessibleName(tr("Default template"));
    m_templates->addItem(tr("None"));
    m_templates->insertSeparator(kFirstTemplateIndex - 1);
    m_type->setAccessibleName(tr("Project type"));
    // The row number is the stored type: loading and saving pass it through unchanged, so these
    // rows must not be reordered or have one put between them.
    m_type->addItems({tr("Parallel"), tr("Sequential"), tr("Single Action")});
    m_autoComplete->setAccessibleName(tr("Complete the project with its last task"));
    m_close->setAccessibleName(tr("Close or reopen the project"));

    auto* colorRow = new QHBoxLayout;
    for (QWidget* w : {static_cast<QWidget*>(m_color), static_cast<QWidget*>(m_noColor), static_cast<QWidget*>(m_add),
                       static_cast<QWidget*>(m_remove)})
        colorRow->addWidget(w);
    auto* dueRow = new QHBoxLayout;
    dueRow->addWidget(m_hasDue);
    dueRow->addWidget(m_dueDatePicker, 1);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(tr("Save"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    buttons->addButton(m_close, QDialogButtonBox::ActionRole);
    auto* form = new QFormLayout;
    form->addRow(tr("Title:"), m_title);
    form->addRow(tr("Colour:"), colorRow);
    form->addRow(tr("Type:"), m_type);
    form->addRow(tr("Due date:"), dueRow);
    form->addRow(tr("Template:"), m_templates);
    form->addRow(QString(), m_autoComplete);
    form->addRow(tr("Account:"), m_accounts);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);

    // A colour the sheet already holds is ignored, so a well that reports the colour it was just
    // given does not start another round.
    connect(m_color, &KRColorWell::colorChanged, this, [this](const QColor& c) {
        if (c != m_itemColor)
            setItemColor(c);
    });
    connect(m_add, &QPushButton::clicked, this, &KRDEditProjectController::addColor);
    connect(m_remove, &QPushButton::clicked, this, &KRDEditProjectController::removeColor);
    // Switching on takes the date the picker shows at that moment; switching off empties the due
    // date but leaves the picker's date for the next switch on.
    connect(m_hasDue, &QCheckBox::toggled, this, [this](bool on) {
        setDueDate(on ? std::optional(platform::fromQDateTime(m_dueDatePicker->dateTime())) : std::nullopt);
    });
    // Only a user's edit reaches the due date; showing a date never rounds the stored one.
    connect(m_dueDatePicker, &QDateTimeEdit::dateTimeChanged, this, [this](const QDateTime& at) {
        if (m_hasDue->isChecked())
            m_dueDate = platform::fromQDateTime(at);
    });
    // The activated signal comes from a user's choice and not from setCurrentIndex, so selecting a
    // row while loading leaves the reminder flag alone.
    connect(m_accounts, &QComboBox::activated, this, &KRDEditProjectController::syncAccountChanged);
    connect(m_close, &QPushButton::clicked, this, &KRDEditProjectController::toggleCompleteProject);
    connect(buttons, &QDialogButtonBox::accepted, this, &KRDEditProjectController::save);
    connect(buttons, &QDialogButtonBox::rejected, this, &KRDEditProjectController::cancel);
    showDueDate();
}

// The handle is cleared when the templates arrive, so one that is still set means the fetch is
// pending and has to be cancelled.
KRDEditProjectController::~KRDEditProjectController()
{
    if (!m_templateFetch.isEmpty())
        if (KRCalCalendarStore* store = KRCalCalendarStore::defaultCalendarStore())
            store->cancelFetchRequest(m_templateFetch);
}

// Returns at once, while the sheet is still open, and the result arrives through the ended
// function. The sheet deletes itself on closing, so the caller must not use the returned pointer
// after that. Without a window the sheet blocks the whole application, not just one window.
KRDEditProjectController* KRDEditProjectController::beginSheetForProject(QWidget* window, const std::shared_ptr<KRProject>& project,
                                                                         std::function<void(int)> ended)
{
    auto* sheet = new KRDEditProjectController(window);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    if (project)
        sheet->setupEditorForProject(project);
    if (ended)
        connect(sheet, &QDialog::finished, sheet, [ended = std::move(ended)](int result) { ended(result); });
    sheet->open();
    return sheet;
}

// Call it before the first show, since the controls are filled once. With no project the ID stays
// null, which save takes as a request to make one and which keeps the close button disabled.
void KRDEditProjectController::setupEditorForProject(const std::shared_ptr<KRProject>& project)
{
    m_temporaryProject = project;
    m_projectID = project ? CorvaneID::CorvaneIDFromProject(project, project->syncCalendar()) : nullptr;
}

void KRDEditProjectController::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    windowDidLoad();
}

// Runs once. The order matters: the colour is shown before the reminder flag is set, the account
// setup may change that flag for a new project, and the fields are enabled last, when the flag is
// settled.
void KRDEditProjectController::windowDidLoad()
{
    if (m_loaded)
        return;
    m_loaded = true;
    const auto project = m_temporaryProject;
    // A reminder list among task projects makes its row in the pop-up available and locks the
    // pop-up, so the user cannot move the list to an account.
    if (std::dynamic_pointer_cast<KRProjectEK>(project) && m_filterType == TaskProjects) {
        m_showEKCalendarOption = true;
        m_accounts->setEnabled(false);
    }
    m_title->setPlaceholderText(tr("enter a project title"));
    if (project) {
        m_title->setText(project->title());
        m_autoComplete->setChecked(project->automaticallyCompleteProjectWithLastTask());
        // A type outside the three rows, such as 5, selects no row. The save then sees index -1
        // and keeps the stored type instead of replacing it.
        m_type->setCurrentIndex(project->type() >= 0 && project->type() < m_type->count() ? int(project->type()) : -1);
        setDueDate(platform::isNoDate(project->dueTime()) ? std::nullopt : std::optional(project->dueTime()));
        // The colour rules run before the reminder-list flag is known, as a list's own colour
        // keeps its remove button.
        setItemColor(project->itemColor());
        m_close->setText(closeTitle(project->isCompleted()));
        m_isEKCalendar = std::dynamic_pointer_cast<KRProjectEK>(project) != nullptr;
        setupDefaultTemplateButtonWithProject(project);
        setupSelectSyncAccountButtonWithProject(project);
    } else {
        // The setting is forced into the range of rows: 7 gives row 2 and -1 gives row 0.
        m_type->setCurrentIndex(int(std::clamp<qint64>(KRDefaultKeys::sharedGroupDefaults().integerForKey(KRDefaultKeys::KRTaskDefaultProjectType), 0, 2)));
        m_close->setText(closeTitle(false));
        setupSelectSyncAccountButtonWithProject(nullptr);
        // Has to follow the account setup, which can mark a new project as a reminder list from
        // the default calendar. A missing colour is then shown as black.
        showHideColorItems();
    }
    showHideFieldsForType();
    m_temporaryProject.reset();
}

// ---- templates ----

void KRDEditProjectController::setupDefaultTemplateButtonWithProject(const std::shared_ptr<KRProject>& project)
{
    KRCalCalendarStore* store = KRCalCalendarStore::defaultCalendarStore();
    if (!store)
        return;
    // Only the template's ID goes into the callback, so the fetch does not keep the project alive
    // after loading has let it go.
    const auto present = project->objectForKey(QStringLiteral("defaultTemplate"));
    const objectstore::ObjectID presentID = present ? present->objectID() : objectstore::ObjectID();
    // The answer may come when the sheet is already gone. The QPointer is null by then, where a
    // plain this would dangle.
    QPointer<KRDEditProjectController> self(this);
    m_templateFetch = store->fetchObjectsInBackgroundForFetchRequest(store->fetchRequestForAllObjectsOfType(QStringLiteral("KRCalTaskTemplate")),
                                                                     [self, presentID](const objectstore::ObjectList& objects) {
                                                                         if (self)
                                                                             self->templatesFetched(objects, presentID);
                                                                     });
}

// Fills the pop-up and m_templateArray in the same order, so that the save can find the template
// from its row. Templates with a parent task are left out of both. If the present template is not
// among the rest, the selection does not move.
void KRDEditProjectController::templatesFetched(const objectstore::ObjectList& objects, objectstore::ObjectID presentTemplate)
{
    m_templateFetch.clear();
    m_templateArray.clear();
    for (const auto& object : objects)
        if (auto t = std::dynamic_pointer_cast<KRCalTaskTemplate>(object); t && !t->parentTask())
            m_templateArray.push_back(t);
    // The stable sort leaves templates with equal titles in the order the store gave them.
    std::stable_sort(m_templateArray.begin(), m_templateArray.end(),
                     [](const auto& a, const auto& b) { return KRCompareItemsByTitle(a.get(), b.get()) < 0; });
    for (const auto& t : m_templateArray) {
        m_templates->addItem(t->effectiveTitle());
        if (!presentTemplate.isNull() && t->objectID() == presentTemplate)
            m_templates->setCurrentIndex(m_templates->count() - 1);
    }
    // From here on the save takes the pop-up's row as the user's choice, so this must come after
    // the present template has been selected.
    m_templatesLoaded = true;
    emit templatesArrived();
}

// ---- accounts ----

void KRDEditProjectController::setupSelectSyncAccountButtonWithProject(const std::shared_ptr<KRProject>& project)
{
    KRCalCalendarStore* store = KRCalCalendarStore::defaultCalendarStore();
    m_selectableSyncAccounts.clear();
    const QString itemClass = m_filterType == TaskProjects ? QStringLiteral("KRCalTask") : m_filterType == NoteFolders ? QStringLiteral("KRCalNote") : QString();
    if (store && !itemClass.isEmpty())
        for (const auto& account : store->fetchObjects<KRSyncAccount>({}, {}, true))
            if (account->supportsClass(QStringLiteral("KRProject")) && account->supportsClass(itemClass))
                m_selectableSyncAccounts.push_back(account);
    // Titles are compared first, without regard to case, and user names decide between accounts of
    // the same title.
    std::stable_sort(m_selectableSyncAccounts.begin(), m_selectableSyncAccounts.end(), [](const auto& a, const auto& b) {
        if (const int c = QString::localeAwareCompare(a->title().toLower(), b->title().toLower()); c != 0)
            return c < 0;
        return QString::localeAwareCompare(a->username().toLower(), b->username().toLower()) < 0;
    });
    setItemEnabled(m_accounts, kReminderListIndex, m_showEKCalendarOption && EventKitController::enabledReminders());
    // Rows are taken off the end down to the fixed ones, so a repeated call does not add the
    // accounts twice.
    while (m_accounts->count() > kFirstAccountIndex)
        m_accounts->removeItem(m_accounts->count() - 1);
    for (const auto& account : m_selectableSyncAccounts)
        m_accounts->addItem(account->titleWithAccountName());

    // The account to show: the project's, or for a new project the default task calendar's.
    std::shared_ptr<KRSyncAccount> shown;
    if (project) {
        shown = anyOf(accountsOf(*project));
    } else {
        // The setting holds either the marker for Reminders or the address of a calendar in the
        // store. In the second case the calendar's first account is suggested, and an address that
        // leads to no calendar suggests none.
        const QString setting = KRDefaultKeys::sharedGroupDefaults().stringForKey(KRDefaultTaskCalendarID_URL);
        if (setting == KRRemindersCalendarURL)
            m_isEKCalendar = true;
        else if (store && !setting.isEmpty())
            if (auto calendar = std::dynamic_pointer_cast<KRCalCalendar>(store->objectWithURI(QUrl(setting))))
                shown = anyOf(calendar->syncAccounts());
    }
    int index = kNoAccountIndex;
    // The reminder row comes before any account, but it is chosen only when that row is on offer.
    if (m_isEKCalendar && m_showEKCalendarOption) {
        index = kReminderListIndex;
    } else if (shown && !m_selectableSyncAccounts.empty()) {
        const auto at = std::find(m_selectableSyncAccounts.begin(), m_selectableSyncAccounts.end(), shown);
        index = kFirstAccountIndex + (at == m_selectableSyncAccounts.end() ? 0 : int(at - m_selectableSyncAccounts.begin()));
    }
    m_accounts->setCurrentIndex(index);
}

// For a new project the flag set here also decides what kind of object the save will insert.
void KRDEditProjectController::syncAccountChanged()
{
    m_isEKCalendar = m_showEKCalendarOption && m_accounts->currentIndex() == kReminderListIndex;
    showHideFieldsForType();
}

// Makes the chosen account the project's only one and, if that is a change, moves sync records and
// tasks along. The fixed rows lie before the first account and give a negative offset, so they
// mean no account. The account list must still be the one the pop-up was filled from.
void KRDEditProjectController::applySyncAccountToProject(const std::shared_ptr<KRProject>& project, int index)
{
    KRCalCalendarStore* store = KRCalCalendarStore::defaultCalendarStore();
    const auto present = anyOf(accountsOf(*project));
    const int offered = index - kFirstAccountIndex;
    const auto chosen = offered >= 0 && offered < int(m_selectableSyncAccounts.size()) ? m_selectableSyncAccounts[size_t(offered)] : nullptr;
    objectstore::ObjectList list;
    if (chosen)
        list.push_back(chosen);
    // Done even when the account stays the same, so a project that had several is left with the
    // chosen one. The work after the next test is for a real move.
    project->setObjects(list, QStringLiteral("syncAccounts"));
    if (chosen == present)
        return;

    const objectstore::ObjectList self{project};
    if (auto tasksAccount = std::dynamic_pointer_cast<KRSyncAccountGoogleTask>(present)) {
        // The service keeps its list; it is only no longer synced.
        tasksAccount->excludeProjects({project});
        tasksAccount->removeSyncInfoForProjectsAndTheirChildren(self, false);
    } else if (present) {
        // Deletion records only for a project the service may already hold.
        present->removeSyncInfoForObjects(self, !project->isInserted());
        present->flagTasksForResyncWithRelateObjects(self);
    }
    if (chosen) {
        chosen->addSyncInfoForObject(project, KRNeedsSyncSet);
        chosen->flagTasksForResyncWithRelateObjects(self);
    }
    // The tasks follow the project to the new account's default task calendar. Without an account,
    // or when it has no such calendar, they go to the built-in one.
    auto calendar = chosen ? chosen->defaultTaskCalendar() : nullptr;
    if (!calendar && store)
        calendar = KRCalCalendar::KRBuiltInTaskCalendarUsingStore(store);
    if (calendar)
        for (const auto& task : project->tasks())
            if (task->calendar() != calendar)
                task->setCalendar(calendar);
}

// ---- fields and colour ----

void KRDEditProjectController::showHideFieldsForType()
{
    const QString tip = m_isEKCalendar ? tr("Not available for Reminders") : QString();
    for (QWidget* w : {static_cast<QWidget*>(m_hasDue), static_cast<QWidget*>(m_dueDatePicker), static_cast<QWidget*>(m_templates),
                       static_cast<QWidget*>(m_type), static_cast<QWidget*>(m_autoComplete)}) {
        w->setEnabled(!m_isEKCalendar);
        w->setToolTip(tip);
    }
    m_close->setToolTip(tip);
    // Closing works on a stored project found by its ID, so a project not yet saved cannot be
    // closed.
    m_close->setEnabled(m_projectID && !m_isEKCalendar);
    // Must come after the loop, which enables the date picker even when there is no due date; this
    // call disables it again.
    showDueDate();
}

void KRDEditProjectController::setDueDate(std::optional<platform::TimeValue> date)
{
    m_dueDate = date;
    showDueDate();
}

// Both controls are silenced while they are filled. Otherwise ticking the box for a new date would
// run the toggled handler, which would put the picker's old date in place of the new one before it
// was shown.
void KRDEditProjectController::showDueDate()
{
    const QSignalBlocker quietSwitch(m_hasDue);
    const QSignalBlocker quietPicker(m_dueDatePicker);
    m_hasDue->setChecked(m_dueDate.has_value());
    if (m_dueDate)
        m_dueDatePicker->setDateTime(platform::toQDateTime(*m_dueDate));
    m_dueDatePicker->setEnabled(m_dueDate.has_value() && !m_isEKCalendar);
}

// Every invalid colour becomes the same empty QColor, so that no colour has one form when colours
// are compared.
void KRDEditProjectController::setItemColor(const QColor& color)
{
    m_itemColor = color.isValid() ? color : QColor();
    showHideColorItems();
}

void KRDEditProjectController::showHideColorItems()
{
    // A reminder list is never left without a colour here. The member is set directly because
    // setItemColor would call this method again.
    if (m_isEKCalendar && !m_itemColor.isValid())
        m_itemColor = QColor(Qt::black);
    KRColorItems{m_color, m_add, m_remove, m_noColor}.show(m_itemColor, !m_isEKCalendar);
}

void KRDEditProjectController::addColor()
{
    // A colour already there is kept; a random one is used only to give the well something to
    // start from.
    if (!m_itemColor.isValid())
        setItemColor(EditSheets::randomOpaqueColor());
    m_color->click();
}

// ---- saving ----

void KRDEditProjectController::save()
{
    KRCalCalendarStore* store = KRCalCalendarStore::defaultCalendarStore();
    if (!store)
        return;
    std::shared_ptr<KRProject> project;
    // A new reminder list has to be made as its own class from the start. A project that has an ID
    // keeps the class it was stored with.
    if (!m_projectID && m_isEKCalendar)
        project = store->insertNewObjectOfType<KRProjectEK>();
    else
        project = EditSheets::fetchOrInsert<KRProject>(store, m_projectID, tr("project"));
    if (!project)
        return;

    if (project->title() != m_title->text())
        project->setTitle(m_title->text());
    applySyncAccountToProject(project, m_accounts->currentIndex());
    // These are the fields the sheet disables for a reminder list, so their controls are not read
    // for one.
    if (!m_isEKCalendar) {
        if (project->automaticallyCompleteProjectWithLastTask() != m_autoComplete->isChecked())
            project->setAutomaticallyCompleteProjectWithLastTask(m_autoComplete->isChecked());
        // An empty due date is stored as the noDateTime value, the same one that loading turns
        // back into an empty date.
        const platform::TimeValue due = m_dueDate.value_or(platform::noDateTime);
        if (project->dueTime() != due)
            project->setDueTime(due);
        if (m_type->currentIndex() >= 0 && project->type() != m_type->currentIndex())
            project->setType(m_type->currentIndex());
        // Until the list is there the pop-up shows nothing of it: keep the present template.
        if (m_templatesLoaded) {
            // The row for none gives a negative offset and so a null template, which clears the
            // one the project had.
            const int offered = m_templates->currentIndex() - kFirstTemplateIndex;
            const objectstore::ObjectPtr chosen = offered >= 0 && offered < int(m_templateArray.size()) ? m_templateArray[size_t(offered)] : nullptr;
            if (project->objectForKey(QStringLiteral("defaultTemplate")) != chosen)
                project->setObject(chosen, QStringLiteral("defaultTemplate"));
        }
    }
    // A hidden well stands for no colour. isHidden is the right question, because isVisible is
    // also false when the sheet itself is not on screen, and a save made then would drop the
    // colour.
    const QColor color = m_color->isHidden() ? QColor() : m_color->color();
    if (project->itemColor() != color)
        project->setItemColor(color);

    // A reminder list reaches the system through the store's save.
    m_saveFailed = !EditSheets::saveOrReport(store, tr("project"));
    // The flag stays set while the sheet is open, so a later cancel knows that the store still
    // holds the refused changes.
    if (m_saveFailed)
        return;
    m_projectID = CorvaneID::CorvaneIDFromProject(project, project->syncCalendar());
    done(EditSheets::kSaved);
}

// Edits that were never saved live in the controls and vanish with the sheet. The store needs
// attention only after a refused save, which is what the flag tells it.
void KRDEditProjectController::cancel()
{
    EditSheets::dropUnsavedChanges(m_saveFailed);
    done(EditSheets::kClosed);
}

// Takes effect at once and does not wait for the Save button: it ends in save, which also writes
// the other controls and closes the sheet. Without an ID there is no stored project to act on, so
// nothing happens.
void KRDEditProjectController::toggleCompleteProject()
{
    KRCalCalendarStore* store = KRCalCalendarStore::defaultCalendarStore();
    if (!store || !m_projectID)
        return;
    auto project = std::dynamic_pointer_cast<KRProject>(store->fetchObjectWithID(m_projectID));
    // The project may have been deleted while the sheet was open. It then comes back as null or
    // marked as deleted; both are reported and the sheet stays.
    if (!project || project->isDeleted()) {
        EditSheets::reportDeleted(tr("project"));
        return;
    }
    if (project->isCompleted()) {
        // Its tasks keep their state.
        project->setIsCompleted(false);
        m_close->setText(closeTitle(false));
        save();
        return;
    }
    const auto open = store->objectsForFetchRequest(store->taskFetchRequestWithTasksInProject(project, false));
    if (!open.empty()) {
        EditorAlert question;
        question.style = EditorAlert::Style::Warning;
        question.messageText = tr("Uncompleted Task Items");
        question.informativeText = localized(QStringLiteral("MarkProjectCompleteMessage"));
        question.buttons = {tr("Complete"), tr("Cancel")};
        // Any answer but the first button, Complete, leaves the project and its tasks as they
        // were, and the sheet open.
        if (EditorAlerts::runModal(question) != EditorAlerts::kFirstButtonReturn)
            return;
    }
    completeProject(project);
}

// Completes the open tasks and then the project, and saves. A project that is already completed
// goes straight to the save, so its tasks are not touched.
void KRDEditProjectController::completeProject(const std::shared_ptr<KRProject>& project)
{
    KRCalCalendarStore* store = KRCalCalendarStore::defaultCalendarStore();
    if (!project->isCompleted()) {
        // The tasks are queried again here, since the question before it may have been open for a
        // while and the earlier list could be out of date.
        for (const auto& object : store->objectsForFetchRequest(store->taskFetchRequestWithTasksInProject(project, false)))
            if (auto task = std::dynamic_pointer_cast<KRCalTask>(object); task && !task->isCompleted())
                task->setIsCompleted(true);
        project->setIsCompleted(true);
        m_close->setText(closeTitle(true));
    }
    save();
}
