/*
 * Lets the user choose the project and calendar that new tasks go to, the task calendar's icon and
 * the default priority. Each time the pane is shown it reads the stored pair of project and
 * calendar, rebuilds the menu from the source and selects the matching row. A pick travels back
 * through the same list of entries, by row number, and is written to the settings as object URIs.
 * The icon is kept in the calendar store instead, and the priority is an ordinary bound setting.
 */
#include "preferences/TaskPreferencesViewController.h"
#include "platform/StaticInit.h"

#include "common/settings/KRDefaultKeys.h"
#include "model/KRCalCalendar.h"
#include "model/KRProject.h"
#include "preferences/SheetControls.h"

#include <QComboBox>
#include <QFormLayout>
#include <QUrl>

namespace {
// Compares by value, since the same object can be described by two separate ID instances. Two
// nulls are equal; a null and an ID are not.
bool sameID(const CorvaneIDPtr& a, const CorvaneIDPtr& b)
{
    return (!a && !b) || (a && b && a->isEqual(*b));
}
objectstore::ObjectID idOf(const objectstore::ObjectPtr& object)
{
    return object ? object->objectID() : objectstore::ObjectID();
}
} // namespace

TaskPreferencesViewController::TaskPreferencesViewController(ProjectMenuSource source, QWidget* parent)
    : KRBasicPreferencePane(QStringLiteral("TaskPreferences"), tr("Task"), QStringLiteral("view-task"), parent),
      m_source(source ? std::move(source) : ProjectMenuSource(&projectsOfDefaultStore)), m_popup(new QComboBox(this)),
      m_iconButton(new KRIconButton(this))
{
    addRow(tr("Default project:"), m_popup);
    addRow(tr("Task calendar icon:"), m_iconButton);
    addBoundPopUp(tr("Default priority:"), KRDefaultKeys::KRTaskDefaultImportance, {tr("None"), tr("Low"), tr("Medium"), tr("High")},
                  QStringLiteral("DefaultPriorityTransformer"));
    // The activated signal comes from the user's picks, not from setCurrentIndex, so filling the
    // menu writes nothing. The row number indexes m_entries, which must therefore stay in step
    // with the pop-up's rows.
    connect(m_popup, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < m_entries.size())
            didSelectItem(m_entries[index].projectID, m_entries[index].calendarID);
    });
    if (auto calendar = KRCalCalendar::KRBuiltInTaskCalendar())
        m_icon = calendar->icon();
    m_iconButton->setText(m_icon);
    connect(m_iconButton, &KRIconButton::iconPicked, this, &TaskPreferencesViewController::setIcon);
}

// The Inbox comes first, paired with the built-in task calendar, and is skipped in the loop so
// that it isn't listed twice. Completed projects are left out. A project without a calendar gets a
// plain object ID and a null calendar ID; getDefaultProjectAndSyncAccount builds its IDs by the
// same rule, and the two must agree or the stored choice won't be found in the menu.
QList<TaskPreferencesViewController::ProjectMenuEntry> TaskPreferencesViewController::projectsOfDefaultStore()
{
    QList<ProjectMenuEntry> entries;
    KRCalCalendarStore* store = KRCalCalendarStore::defaultCalendarStore();
    if (!store)
        return entries;
    const auto taskCalendar = KRCalCalendar::KRBuiltInTaskCalendarUsingStore(store);
    if (auto inbox = KRProject::InboxUsingCalendarStore(store))
        entries.push_back({inbox->title(), CorvaneID::CorvaneIDFromProject(inbox, taskCalendar), idOf(taskCalendar)});
    for (const auto& project : store->fetchObjects<KRProject>({}, {}, true)) {
        if (project->isCompleted() || project == KRProject::InboxUsingCalendarStore(store))
            continue;
        const auto calendar = project->calendar();
        entries.push_back({project->title(),
                           calendar ? CorvaneID::CorvaneIDFromProject(project, calendar) : CorvaneID::initWithObject(project),
                           idOf(calendar)});
    }
    return entries;
}

void TaskPreferencesViewController::showEvent(QShowEvent* event)
{
    KRBasicPreferencePane::showEvent(event);
    viewWillAppear();
}

// Turns the two stored texts back into the IDs that menu entries carry. The calendar is resolved
// first because the project's ID is built from both. If only the calendar resolves, the Inbox
// within that calendar is taken; if neither does, the project ID stays null and viewWillAppear
// falls back.
void TaskPreferencesViewController::getDefaultProjectAndSyncAccount()
{
    KRCalCalendarStore* store = KRCalCalendarStore::defaultCalendarStore();
    auto& settings = KRDefaultKeys::sharedGroupDefaults();
    const QString calendarSetting = settings.stringForKey(KRDefaultTaskCalendarID_URL);
    std::shared_ptr<KRCalCalendar> calendar;
    if (calendarSetting == KRRemindersCalendarURL)
        calendar = KRCalCalendar::KRBuiltInReminderCalendarUsingStore(store);
    else if (!calendarSetting.isEmpty())
        calendar = std::dynamic_pointer_cast<KRCalCalendar>(store->objectWithURI(QUrl(calendarSetting)));
    m_calendarID = idOf(calendar);
    const QString projectSetting = settings.stringForKey(KRDefaultProjectTasks);
    auto project = projectSetting.isEmpty() ? nullptr : std::dynamic_pointer_cast<KRProject>(store->objectWithURI(QUrl(projectSetting)));
    m_projectID = !project ? nullptr : calendar ? CorvaneID::CorvaneIDFromProject(project, calendar) : CorvaneID::initWithObject(project);
    if (!m_projectID && calendar)
        m_projectID = CorvaneID::CorvaneIDFromProject(KRProject::InboxUsingCalendarStore(store), calendar);
}

// Both parts must match, because one project may be listed under different calendars. A null
// project ID matches no row, not even an entry whose own ID is null.
int TaskPreferencesViewController::indexOf(const CorvaneIDPtr& projectID, const objectstore::ObjectID& calendarID) const
{
    if (!projectID)
        return -1;
    for (int i = 0; i < m_entries.size(); ++i)
        if (sameID(m_entries[i].projectID, projectID) && m_entries[i].calendarID == calendarID)
            return i;
    return -1;
}

void TaskPreferencesViewController::viewWillAppear()
{
    getDefaultProjectAndSyncAccount();
    m_entries = m_source();
    // Refilling moves the current index by itself: clear() sets it to -1 and the first addItem()
    // to 0. Blocking the signals hides these steps from listeners.
    const QSignalBlocker quiet(m_popup);
    m_popup->clear();
    for (const ProjectMenuEntry& e : m_entries)
        m_popup->addItem(e.title);
    int index = indexOf(m_projectID, m_calendarID);
    if (index < 0) {
        // A stored project or calendar that no longer resolves: show the Inbox, write nothing.
        KRCalCalendarStore* store = KRCalCalendarStore::defaultCalendarStore();
        const auto taskCalendar = KRCalCalendar::KRBuiltInTaskCalendarUsingStore(store);
        m_calendarID = idOf(taskCalendar);
        m_projectID = CorvaneID::CorvaneIDFromProject(KRProject::InboxUsingCalendarStore(store), taskCalendar);
        index = indexOf(m_projectID, m_calendarID);
    }
    // The index can still be -1 when the source lists no matching Inbox; the pop-up then shows no
    // selection.
    m_popup->setCurrentIndex(index);
}

void TaskPreferencesViewController::didSelectItem(const CorvaneIDPtr& projectID, const objectstore::ObjectID& calendarID)
{
    if (sameID(projectID, m_projectID) && calendarID == m_calendarID)
        return;
    m_projectID = projectID;
    m_calendarID = calendarID;
    KRCalCalendarStore* store = KRCalCalendarStore::defaultCalendarStore();
    auto& settings = KRDefaultKeys::sharedGroupDefaults();
    const objectstore::ObjectPtr project = projectID ? store->fetchObjectWithID(projectID) : nullptr;
    // With no project to store, the project setting is removed and the calendar setting stays as
    // it was.
    if (!project) {
        settings.setObject(QVariant(), KRDefaultProjectTasks);
        return;
    }
    // Declared ahead of both writes so that its scope spans them: project and calendar form one
    // choice.
    KRSettingsBatch batch(settings);
    settings.setObject(project->uriRepresentation().toString(), KRDefaultProjectTasks);
    // A project of this type is stored with the fixed reminders URL in place of a calendar URI. A
    // null calendar ID removes the setting, so the previous project's calendar can't stay paired
    // with the new project.
    if (std::dynamic_pointer_cast<KRProjectEK>(project))
        settings.setObject(KRRemindersCalendarURL, KRDefaultTaskCalendarID_URL);
    else if (!calendarID.isNull())
        settings.setObject(calendarID.uriRepresentation().toString(), KRDefaultTaskCalendarID_URL);
    else
        settings.setObject(QVariant(), KRDefaultTaskCalendarID_URL);
}

void TaskPreferencesViewController::setIcon(const QString& icon)
{
    // Picking the icon already in use causes no save.
    if (icon == m_icon)
        return;
    m_icon = icon;
    m_iconButton->setText(icon);
    KRCalCalendarStore* store = KRCalCalendarStore::defaultCalendarStore();
    if (auto calendar = KRCalCalendar::KRBuiltInTaskCalendarUsingStore(store)) {
        calendar->setIcon(icon);
        EditSheets::saveOrReport(store, tr("task calendar"));
    }
}

// This text is kept in the user's settings: didSelectItem writes it and
// getDefaultProjectAndSyncAccount compares against it. If it changed, values already stored would
// no longer be recognised and would be looked up as object URIs.
const QString KRRemindersCalendarURL KR_CONSTANT_LEVEL(0) = QStringLiteral("reminders://");
