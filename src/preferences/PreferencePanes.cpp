/*
 * Builds the panes as forms whose rows tie themselves to settings, so most panes need no code to
 * load or save values. The shared base installs a form layout, and its row helpers put each
 * control under a "values." key path and hand it to the process-wide settings controller, which
 * shows the stored value and writes changes back. The calendar pane also talks to the calendar
 * store: it reads the default calendar whenever it is shown and writes a new pick when its
 * selector calls back. Buttons cover the actions that are no setting.
 */
#include "preferences/PreferencePanes.h"

#include "common/settings/KRDefaultKeys.h"
#include "editors/fields/EditorAlerts.h"
#include "model/KRCalCalendar.h"
#include "preferences/KRUserDefaultsController.h"
#include "preferences/WorkHoursPreferencesController.h"
#include "store/KRCalCalendarStore.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QKeySequenceEdit>
#include <QMenu>
#include <QPushButton>

namespace {
QString valuesPath(const QString& key)
{
    // A key such as "IDGlobalShortcutForNewTask" becomes "values.IDGlobalShortcutForNewTask", the
    // only form of key path the settings controller accepts.
    return QStringLiteral("values.") + key;
}
} // namespace

KRBasicPreferencePane::KRBasicPreferencePane(const QString& identifier, const QString& label, const QString& iconName, QWidget* parent)
    : QWidget(parent), m_identifier(identifier), m_label(label), m_iconName(iconName)
{
    setObjectName(identifier);
    setAccessibleName(label);
    // The layout installs itself on the pane. The row helpers cast layout() to QFormLayout without
    // a check, so a subclass must not put another layout in its place.
    new QFormLayout(this);
}

void KRBasicPreferencePane::addRow(const QString& title, QWidget* field)
{
    // A name the caller has already set wins; otherwise the row's title, colon included, is what
    // assistive tools read out.
    if (field->accessibleName().isEmpty())
        field->setAccessibleName(title);
    static_cast<QFormLayout*>(layout())->addRow(title, field);
}

void KRBasicPreferencePane::addBoundCheckBox(const QString& title, const QString& key)
{
    auto* box = new QCheckBox(title, this);
    box->setAccessibleName(title);
    KRUserDefaultsController::sharedUserDefaultsController().bindCheckBox(box, valuesPath(key));
    // The box carries its own title, so it is added without a label and spans both columns.
    static_cast<QFormLayout*>(layout())->addRow(box);
}

void KRBasicPreferencePane::addBoundPopUp(const QString& title, const QString& key, const QStringList& items, const QString& transformer)
{
    auto* popUp = new QComboBox(this);
    // The items go in before the binding because binding shows the stored value at once, and an
    // empty pop-up has no row to select. Their order is part of the meaning: the transformer
    // converts between the stored value and the row number, so items must not be reordered without
    // it.
    popUp->addItems(items);
    KRBindingOptions options;
    // With no transformer named, the setting itself is taken as the row number.
    if (!transformer.isEmpty())
        options.valueTransformerName = transformer;
    KRUserDefaultsController::sharedUserDefaultsController().bindPopUpIndex(popUp, valuesPath(key), options);
    addRow(title, popUp);
}

// ---- General ----

GeneralPreferencesViewController::GeneralPreferencesViewController(QWidget* parent)
    : KRBasicPreferencePane(QStringLiteral("GeneralPreferences"), tr("General"), QStringLiteral("preferences-system"), parent),
      m_task(new QKeySequenceEdit(this)), m_event(new QKeySequenceEdit(this))
{
    // The keys the helper's global shortcuts follow.
    auto& controller = KRUserDefaultsController::sharedUserDefaultsController();
    controller.bindKeySequence(m_task, valuesPath(QStringLiteral("IDGlobalShortcutForNewTask")));
    controller.bindKeySequence(m_event, valuesPath(QStringLiteral("IDGlobalShortcutForNewEvent")));
    // The recorders have no accessible name of their own, so addRow gives them the row titles.
    addRow(tr("New task shortcut:"), m_task);
    addRow(tr("New event shortcut:"), m_event);
    addBoundCheckBox(tr("Show in the status area"), KRDefaultKeys::KRDShowMenuStatusItem);
}

// ---- Appearance ----

AppearancePreferencesViewController::AppearancePreferencesViewController(QWidget* parent)
    : KRBasicPreferencePane(QStringLiteral("AppearancePreferences"), tr("Appearance"), QStringLiteral("preferences-desktop-color"), parent)
{
    addBoundPopUp(tr("Past-due items:"), KRDefaultKeys::KRPastDueStyle, {tr("Normal"), tr("Dimmed"), tr("Crossed Out")},
                  QStringLiteral("PastAppointmentStyleTransformer"));
    auto* reset = new QPushButton(tr("Reset Appearance"), this);
    reset->setAccessibleName(tr("Reset Appearance"));
    connect(reset, &QPushButton::clicked, this, &AppearancePreferencesViewController::resetAppearance);
    static_cast<QFormLayout*>(layout())->addRow(reset);
}

// The alert is modal, so the answer is known when runModal returns. The result counts buttons in
// the order of the list: "Reset" comes first and is the one answer that changes anything. Swapping
// the two entries would make "Cancel" do the reset.
void AppearancePreferencesViewController::resetAppearance()
{
    EditorAlert question;
    question.style = EditorAlert::Style::Warning;
    question.messageText = tr("Reset Appearance");
    question.buttons = {tr("Reset"), tr("Cancel")};
    if (EditorAlerts::runModal(question) == EditorAlerts::kFirstButtonReturn)
        KRDefaultKeys::resetAppearance();
}

// ---- Calendar ----

CalendarPreferencesViewController::CalendarPreferencesViewController(QWidget* parent)
    : KRBasicPreferencePane(QStringLiteral("CalendarPreferences"), tr("Calendar"), QStringLiteral("office-calendar"), parent),
      m_calendarPopup(new QPushButton(this))
{
    // The menu stays empty until the pane is first shown; viewWillAppear then hands it to the
    // selector, which fills it.
    m_calendarPopup->setMenu(new QMenu(m_calendarPopup));
    addRow(tr("Default calendar:"), m_calendarPopup);
    // The row number is what the transformer works on: row 0 is "None", row 3 is "30 minutes" and
    // row 5 is "1 hour". A new duration needs a matching change in the transformer.
    addBoundPopUp(tr("Default event duration:"), KRDefaultKeys::KRDefaultNewEventDuration,
                  {tr("None"), tr("5 minutes"), tr("15 minutes"), tr("30 minutes"), tr("45 minutes"), tr("1 hour"), tr("90 minutes"),
                   tr("2 hours"), tr("2.5 hours"), tr("3 hours"), tr("3.5 hours"), tr("4 hours")},
                  QStringLiteral("DefaultEventDurationTransformer"));
    auto* hours = new QPushButton(tr("Work Hours…"), this);
    hours->setAccessibleName(tr("Work Hours"));
    connect(hours, &QPushButton::clicked, this, &CalendarPreferencesViewController::editHours);
    static_cast<QFormLayout*>(layout())->addRow(hours);
}

CalendarPreferencesViewController::~CalendarPreferencesViewController()
{
    // The selector isn't deleted here and can still exist while the base classes are torn down.
    // Clearing the delegate keeps a late callback from reaching an override that is already
    // destroyed.
    if (m_selector)
        m_selector->setDelegate(nullptr);
}

// Qt also sends show events when a minimized window is restored, so viewWillAppear runs many times
// in a pane's life and has to be repeatable.
void CalendarPreferencesViewController::showEvent(QShowEvent* event)
{
    KRBasicPreferencePane::showEvent(event);
    viewWillAppear();
}

// Reads the default from the store again on each show, as it may have changed meanwhile. The ID is
// null when there is no store or no default calendar. The first call creates the selector and sets
// the delegate only afterwards, so nothing chosen during construction comes back as the user's
// pick. Later calls renew the menu before selecting, so that a calendar added since then can be
// found.
void CalendarPreferencesViewController::viewWillAppear()
{
    KRCalCalendarStore* store = KRCalCalendarStore::defaultCalendarStore();
    std::shared_ptr<KRCalCalendar> calendar = store ? store->defaultEventCalendar() : nullptr;
    CorvaneIDPtr id = calendar ? CorvaneID::CorvaneIDFromObject(calendar) : nullptr;
    if (!m_selector) {
        m_selector = new KRDCalendarSelector(m_calendarPopup->menu(), id, {}, this);
        m_selector->setDelegate(this);
    } else {
        m_selector->updateCalendarMenu();
        m_selector->selectCalendarWithCorvaneID(id);
    }
    showSelectedCalendar();
}

// A push button doesn't follow its menu's choice, so the title and icon of the chosen action are
// copied over. This must run after each change of the selection.
void CalendarPreferencesViewController::showSelectedCalendar()
{
    QAction* item = m_selector ? m_selector->selectedMenuItem() : nullptr;
    m_calendarPopup->setText(item ? item->text() : tr("None"));
    m_calendarPopup->setIcon(item ? item->icon() : QIcon());
}

void CalendarPreferencesViewController::calendarSelectorDidSelectCalendarWithID(KRDCalendarSelector*, const CorvaneIDPtr& calendarID)
{
    KRCalCalendarStore* store = KRCalCalendarStore::defaultCalendarStore();
    // An ID that no longer resolves is ignored; the menu keeps the user's choice.
    if (store && calendarID)
        if (auto calendar = std::dynamic_pointer_cast<KRCalCalendar>(store->fetchObjectWithID(calendarID)))
            store->setDefaultEventCalendar(calendar);
    showSelectedCalendar();
}

void CalendarPreferencesViewController::editHours()
{
    // A non-null pointer means the sheet is open, so a second click does nothing.
    if (m_workHours)
        return;
    m_workHours = new WorkHoursPreferencesController(this);
    m_workHours->setWindowModality(Qt::WindowModal);
    // The signal comes however the sheet ends. The dialog is still emitting it here, so deletion
    // waits for the event loop, while the pointer is cleared at once and the next click can open a
    // new sheet.
    connect(m_workHours, &QDialog::finished, this, [this] {
        if (m_workHours)
            m_workHours->deleteLater();
        m_workHours = nullptr;
    });
    m_workHours->open();
}

// ---- Notes ----

NotePreferencesViewController::NotePreferencesViewController(QWidget* parent)
    : KRBasicPreferencePane(QStringLiteral("NotePreferences"), tr("Notes"), QStringLiteral("knotes"), parent)
{
    addBoundCheckBox(tr("Show notes in the calendar views"), KRDefaultKeys::KRNotesShowInCalendarView);
    addBoundCheckBox(tr("Notify about notes"), KRDefaultKeys::KRNotificationsNotes);
}

// ---- Updates ----

UpdatesPreferencesController::UpdatesPreferencesController(KRPreferencesHost* host, QWidget* parent)
    : KRBasicPreferencePane(QStringLiteral("UpdatePreferences"), tr("Updates"), QStringLiteral("system-software-update"), parent), m_host(host)
{
    addBoundCheckBox(tr("Include beta versions"), KRDefaultKeys::KRSoftwareUpdateIncludeBeta);
    auto* notes = new QPushButton(tr("Release Notes"), this);
    notes->setAccessibleName(tr("Release Notes"));
    connect(notes, &QPushButton::clicked, this, &UpdatesPreferencesController::showReleaseNotes);
    static_cast<QFormLayout*>(layout())->addRow(notes);
}

// The host is a borrowed pointer and must outlive the pane; with a null host the button does
// nothing.
void UpdatesPreferencesController::showReleaseNotes()
{
    if (m_host)
        m_host->releaseNotes();
}
