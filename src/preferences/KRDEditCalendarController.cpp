/*
 * Runs a dialog that edits one calendar, from its title to its sync account.
 * setupEditorWithCalendar() must come before the first show, because the fields are filled once,
 * at that point. The object is then let go, and saving or refreshing fetches it again by its ID. A
 * row of the zone list has the same index as its entry in m_regions, and the account list is
 * offset by kFirstAccountIndex; save() relies on both pairings. Saving writes changed fields,
 * moves the calendar between accounts if needed, hands system calendars to EventKitController and
 * then saves the store.
 */
#include "preferences/KRDEditCalendarController.h"

#include "editors/fields/EditorAlerts.h"
#include "objectstore/ManagedObjectContext.h"
#include "systemcalendar/EventKitController.h"

#include "common/date/TimeZoneManager.h"
#include "model/KRCalCalendar.h"
#include "model/KRSyncAccount.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace {
constexpr int kOverlayHideDelayMs = 1000;

// An index out of range, such as -1 for no selection, gives an empty map, so lookups in it yield
// empty strings.
QVariantMap region(const QVariantList& regions, int index)
{
    return index >= 0 && index < regions.size() ? regions[index].toMap() : QVariantMap();
}

// Null stands for a calendar without an account, which save() compares with the chosen one.
std::shared_ptr<KRSyncAccount> firstAccount(const KRCalCalendar& calendar)
{
    const auto accounts = calendar.syncAccounts();
    return accounts.empty() ? nullptr : accounts.front();
}
} // namespace

KRDEditCalendarController::KRDEditCalendarController(QWidget* parent)
    : QDialog(parent), m_title(new QLineEdit(this)), m_color(new KRColorWell(this)), m_icon(new KRIconButton(this)),
      m_readOnly(new QCheckBox(tr("Read only"), this)), m_refresh(new QPushButton(tr("Refresh"), this)),
      m_zones(new QComboBox(this)), m_accounts(new QComboBox(this)), m_overlay(new QLabel(this))
{
    setObjectName(QStringLiteral("KRDEditCalendarController"));
    setWindowTitle(tr("Calendar"));
    m_title->setAccessibleName(tr("Title"));
    m_readOnly->setAccessibleName(tr("Read only"));
    m_refresh->setAccessibleName(tr("Refresh"));
    m_refresh->setVisible(false);
    m_zones->setEditable(true);
    // Typed text must not become a new item, or the rows would no longer line up with m_regions.
    m_zones->setInsertPolicy(QComboBox::NoInsert);
    m_zones->setAccessibleName(tr("Time zone"));
    m_accounts->setAccessibleName(tr("Account"));
    // Fixed entries come first; save() reads an index below kFirstAccountIndex as no account.
    m_accounts->addItems({tr("None"), tr("On this computer only")});
    m_overlay->setVisible(false);
    m_overlay->setWordWrap(true);

    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(tr("Save"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    auto* form = new QFormLayout;
    form->addRow(tr("Title:"), m_title);
    form->addRow(tr("Colour:"), m_color);
    form->addRow(tr("Icon:"), m_icon);
    form->addRow(QString(), m_readOnly);
    form->addRow(tr("Time zone:"), m_zones);
    form->addRow(tr("Account:"), m_accounts);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_overlay);
    layout->addWidget(m_refresh);
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &KRDEditCalendarController::save);
    connect(buttons, &QDialogButtonBox::rejected, this, &KRDEditCalendarController::closeSheet);
    connect(m_refresh, &QPushButton::clicked, this, &KRDEditCalendarController::refreshCalendar);
    // The reset waits for the next turn of the event loop, so the combo box finishes its change to
    // 0 before it is changed again. The second signal carries -1 and is ignored here.
    connect(m_zones, &QComboBox::currentIndexChanged, this, [this](int index) {
        // The automatic entry means "no zone of its own": stored as no selection.
        if (index == 0)
            QTimer::singleShot(0, m_zones, [this] { m_zones->setCurrentIndex(-1); });
    });
    // textEdited reports typing but not setText(), so the completion does not trigger itself. The
    // added tail is selected, so that further typing replaces it: "Europe/B" completed to
    // "Europe/Berlin", a tab and "CET" selects 9 characters from position 8.
    connect(m_zones->lineEdit(), &QLineEdit::textEdited, this, [this](const QString& typed) {
        const QString completion = completedString(typed);
        if (completion.isEmpty())
            return;
        m_zones->lineEdit()->setText(completion);
        m_zones->lineEdit()->setSelection(int(typed.size()), int(completion.size() - typed.size()));
    });
    // save() reads the index and not the text, so typed text is turned into an index here. Text
    // without a match gives -1 and changes nothing here.
    connect(m_zones->lineEdit(), &QLineEdit::editingFinished, this, [this] {
        const int index = indexOfItemWithStringValue(m_zones->lineEdit()->text());
        if (index > 0)
            m_zones->setCurrentIndex(index);
    });
}

// Keeps the object just until the fields are filled. A null calendar leaves the ID null, and the
// dialog then opens with empty fields.
void KRDEditCalendarController::setupEditorWithCalendar(const std::shared_ptr<KRCalCalendar>& calendar)
{
    m_temporaryCalendar = calendar;
    m_calendarID = calendar ? CorvaneID::CorvaneIDFromObject(calendar) : nullptr;
}

void KRDEditCalendarController::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    windowDidLoad();
}

// Showing the dialog again comes through here too; the flag keeps a second pass from overwriting
// what the user has typed.
void KRDEditCalendarController::windowDidLoad()
{
    if (m_loaded)
        return;
    m_loaded = true;
    // Comes first because the zone lookup below needs both m_regions and the filled list.
    fillTimeZones();
    setupSyncAccountsForCalendar(m_temporaryCalendar);
    m_title->setPlaceholderText(tr("enter a calendar title"));
    if (const auto calendar = m_temporaryCalendar) {
        m_title->setText(calendar->title());
        m_icon->setText(calendar->icon());
        m_color->setColor(calendar->color());
        m_refresh->setVisible(isCalendarRefreshable(calendar));
        const bool subscription = calendar->type() == KRCalCalendarTypeSubscription;
        const bool system = std::dynamic_pointer_cast<KRCalCalendarEK>(calendar) != nullptr;
        // save() leaves out zone and account for the same two kinds, so the two tests must stay in
        // step. The read-only box is disabled too and thus keeps the value loaded below.
        if (subscription || system)
            for (QWidget* w : {static_cast<QWidget*>(m_zones), static_cast<QWidget*>(m_readOnly), static_cast<QWidget*>(m_accounts)})
                w->setEnabled(false);
        if (!subscription && !system && !calendar->timeZone().isEmpty()) {
            // Searches from the end and skips the automatic entry at 0. If entries 3 and 7 share
            // the zone name, 7 is selected; save() compares the name, so the stored zone stays
            // unchanged.
            for (int i = int(m_regions.size()) - 1; i > 0; --i)
                if (region(m_regions, i).value(QStringLiteral("timeZoneName")).toString() == calendar->timeZone()) {
                    m_zones->setCurrentIndex(i);
                    break;
                }
        }
        m_readOnly->setChecked(calendar->readOnly());
    }
    // From here on the calendar is reached through m_calendarID.
    m_temporaryCalendar.reset();
}

void KRDEditCalendarController::fillTimeZones()
{
    TimeZoneManager::prepareTimeZones();
    const auto regions = TimeZoneManager::getRegionsArray();
    m_regions = regions ? *regions : QVariantList();
    // Adding the first row to an empty combo box selects index 0 and emits currentIndexChanged.
    // Unblocked, that would queue a reset to -1, which would run after windowDidLoad() and drop
    // the zone it had just selected.
    const QSignalBlocker quiet(m_zones);
    m_zones->clear();
    for (int i = 0; i < m_regions.size(); ++i)
        m_zones->addItem(rowTextForRegionIndex(i));
    m_zones->setCurrentIndex(-1);
}

// Row 0 is the bare name. Others join name and abbreviation with a tab: "America/New_York" with
// "EST" becomes "America/New York", a tab and "EST". indexOfItemWithStringValue() relies on this
// form.
QString KRDEditCalendarController::rowTextForRegionIndex(int index) const
{
    const QVariantMap entry = region(m_regions, index);
    if (index == 0)
        return entry.value(QStringLiteral("name")).toString();
    return entry.value(QStringLiteral("name")).toString().replace(QLatin1Char('_'), QLatin1Char(' ')) + QLatin1Char('\t') +
           entry.value(QStringLiteral("abbrevName")).toString();
}

// Reverses rowTextForRegionIndex(): spaces and the tab become underscores, so the New York row
// turns into "America/New_York_EST", which starts with the name and ends with the abbreviation.
// The name alone fails the second test. Case matters, and the first fitting entry wins.
int KRDEditCalendarController::indexOfItemWithStringValue(const QString& text) const
{
    QString typed = text;
    typed.replace(QLatin1Char(' '), QLatin1Char('_')).replace(QLatin1Char('\t'), QLatin1Char('_'));
    for (int i = 1; i < m_regions.size(); ++i) {
        const QVariantMap entry = region(m_regions, i);
        if (typed.startsWith(entry.value(QStringLiteral("name")).toString()) && typed.endsWith(entry.value(QStringLiteral("abbrevName")).toString()))
            return i;
    }
    return -1;
}

// Ignores case and takes the first region whose name starts with the text: "america/new y" is
// compared as "america/new_y" and finds "America/New_York". The result is the full row text, with
// the abbreviation.
QString KRDEditCalendarController::completedString(const QString& text) const
{
    if (text.isEmpty())
        return {};
    const QString typed = QString(text).replace(QLatin1Char(' '), QLatin1Char('_')).toLower();
    for (int i = 1; i < m_regions.size(); ++i)
        if (region(m_regions, i).value(QStringLiteral("name")).toString().toLower().startsWith(typed))
            return rowTextForRegionIndex(i);
    return {};
}

// The typeid test asks for the exact class, so a subclass object does not pass as a plain feed.
// Subscribed Google calendars are accepted earlier, whether or not they have an account.
bool KRDEditCalendarController::isCalendarRefreshable(const std::shared_ptr<KRCalCalendar>& calendar)
{
    if (!calendar)
        return false;
    if (KRSyncAccountGoogleCalendar::isSubscribedCalendar(*calendar))
        return true;
    // A feed the program subscribed to itself: a plain calendar of the subscription type with
    // its address in the notes and no account.
    return typeid(*calendar) == typeid(KRCalCalendar) && calendar->syncAccounts().empty() &&
           calendar->type() == KRCalCalendarTypeSubscription && !calendar->notes().isEmpty();
}

void KRDEditCalendarController::setupSyncAccountsForCalendar(const std::shared_ptr<KRCalCalendar>& calendar)
{
    m_selectableSyncAccounts.clear();
    const auto present = calendar ? calendar->syncAccounts() : std::vector<std::shared_ptr<KRSyncAccount>>();
    // A calendar that already has accounts is offered just those; one without is offered the
    // accounts that accept it.
    if (!present.empty()) {
        m_selectableSyncAccounts = present;
    } else if (KRCalCalendarStore* store = KRCalCalendarStore::defaultCalendarStore()) {
        auto accounts = store->fetchObjects<KRSyncAccount>({}, {}, true);
        // Accounts with equal titles keep the order in which they were fetched.
        std::stable_sort(accounts.begin(), accounts.end(), [](const auto& a, const auto& b) { return a->titleOrType() < b->titleOrType(); });
        for (const auto& account : accounts)
            if (account->canAddCalendar(calendar.get()))
                m_selectableSyncAccounts.push_back(account);
    }
    // Removes account entries from an earlier call and keeps the fixed ones. The entries added
    // next follow the order of m_selectableSyncAccounts, which save() indexes.
    while (m_accounts->count() > kFirstAccountIndex)
        m_accounts->removeItem(m_accounts->count() - 1);
    for (const auto& account : m_selectableSyncAccounts)
        m_accounts->addItem(account->titleWithAccountName());
    // Selects the account that firstAccount() returns, so saving with this box untouched moves
    // nothing.
    m_accounts->setCurrentIndex(present.empty() ? 0 : kFirstAccountIndex);
}

void KRDEditCalendarController::save()
{
    KRCalCalendarStore* store = KRCalCalendarStore::defaultCalendarStore();
    if (!store)
        return;
    // Without a calendar the dialog stays open and nothing is written.
    const auto calendar = EditSheets::fetchOrInsert<KRCalCalendar>(store, m_calendarID, tr("calendar"));
    if (!calendar)
        return;

    // Only differing values are written, so unchanged ones keep their stored objects.
    if (calendar->title() != m_title->text())
        calendar->setTitle(m_title->text());
    if (calendar->color() != m_color->color())
        calendar->setColor(m_color->color());
    const QString icon = m_icon->text();
    if (calendar->icon() != icon)
        calendar->setIcon(icon);
    if (calendar->readOnly() != m_readOnly->isChecked())
        calendar->setReadOnly(m_readOnly->isChecked());

    const bool system = std::dynamic_pointer_cast<KRCalCalendarEK>(calendar) != nullptr;
    const bool subscription = calendar->type() == KRCalCalendarTypeSubscription;
    if (!system && !subscription) {
        const int zone = m_zones->currentIndex();
        // Both -1 and the automatic entry 0 give an empty name, meaning no zone of its own.
        const QString zoneName = zone > 0 ? region(m_regions, zone).value(QStringLiteral("timeZoneName")).toString() : QString();
        if (calendar->timeZone() != zoneName)
            calendar->setTimeZone(zoneName);
        const int index = m_accounts->currentIndex();
        const auto chosen = index >= kFirstAccountIndex && index - kFirstAccountIndex < int(m_selectableSyncAccounts.size())
                                ? m_selectableSyncAccounts[size_t(index - kFirstAccountIndex)]
                                : nullptr;
        // Compares pointers, and two nulls are equal, so a calendar that stays without an account
        // is not moved. The title has been written by now, which lets moveToAccount() add its
        // suffix to the new title.
        if (chosen != firstAccount(*calendar))
            moveToAccount(calendar, chosen);
    }

    // A system calendar takes its title and colour at once; the row follows only once it has.
    if (auto systemCalendar = std::dynamic_pointer_cast<KRCalCalendarEK>(calendar); systemCalendar && systemCalendar->hasChanges()) {
        const objectstore::Error refused = systemcalendar::EventKitController::defaultController().updateCalendar(*systemCalendar);
        // A refusal returns before the store is saved and leaves the dialog open, so the user can
        // try again or cancel.
        if (refused.isError()) {
            EditorAlerts::showError(tr("The calendar could not be saved: %1").arg(refused.description()));
            // closeSheet() passes this on when the user gives up; a later successful save clears
            // it.
            m_saveFailed = true;
            return;
        }
    }
    // The calendar's context may belong to a store other than the default one; the default serves
    // when no owner is found.
    KRModelStore* owner = KRModelStore::storeReferenceForContext(calendar->managedObjectContext());
    m_saveFailed = !EditSheets::saveOrReport(owner ? owner : store, tr("calendar"));
    if (m_saveFailed)
        return;
    // A new calendar had no ID until now; with it, a later save or refresh finds the same
    // calendar.
    m_calendarID = CorvaneID::CorvaneIDFromObject(calendar);
    done(EditSheets::kSaved);
}

// A null account detaches the calendar. save() calls this after checking that the default store
// exists, which the Google branch depends on.
void KRDEditCalendarController::moveToAccount(const std::shared_ptr<KRCalCalendar>& calendar, const std::shared_ptr<KRSyncAccount>& chosen)
{
    KRCalCalendarStore* store = KRCalCalendarStore::defaultCalendarStore();
    // Read before setObjects() replaces the list, as the old account is needed for the clean-up
    // below.
    const auto present = firstAccount(*calendar);
    const objectstore::ObjectList calendars{calendar};
    objectstore::ObjectList accounts;
    if (chosen)
        accounts.push_back(chosen);
    calendar->setObjects(accounts, QStringLiteral("syncAccounts"));
    if (std::dynamic_pointer_cast<KRSyncAccountCloud>(present)) {
        present->removeSyncInfoForCalendarsAndTheirChildren(calendars, true);
    } else if (auto google = std::dynamic_pointer_cast<KRSyncAccountGoogleCalendar>(present)) {
        // Looked up before the sync info is removed, since both calls below need it. When it is
        // empty, nothing is excluded and the title stays as it is.
        const QString remoteID = store->UIDForItem(calendar, google);
        if (!remoteID.isEmpty()) {
            google->excludeCalendarFromSync(remoteID);
            google->removeDateStatesForCalendars({remoteID});
            // "Work" becomes "Work (local)", with the word translated, which tells the detached
            // copy from the remote calendar.
            calendar->setTitle(QStringLiteral("%1 (%2)").arg(calendar->title(), tr("local")));
        }
        google->removeSyncInfoForCalendarsAndTheirChildren(calendars, false);
    }
    // The new account's sync info is added after the old account's has been removed.
    if (chosen)
        chosen->addSyncInfoForCalendarsAndTheirChildren(calendars, true);
}

void KRDEditCalendarController::closeSheet()
{
    EditSheets::dropUnsavedChanges(m_saveFailed);
    done(EditSheets::kClosed);
}

// Cuts the user part, query and fragment, so a password or key carried there does not appear in
// the overlay. An empty or invalid address gives an empty string.
QString KRDEditCalendarController::addressForDisplay(const QString& address)
{
    QUrl url(address.trimmed());
    if (!url.isValid())
        return {};
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toDisplayString();
}

// Works on the stored calendar, not on unsaved edits in the fields. Without an ID, a store or a
// refresher it does nothing.
void KRDEditCalendarController::refreshCalendar()
{
    KRCalCalendarStore* store = KRCalCalendarStore::defaultCalendarStore();
    if (!m_calendarID || !store || !m_refresher)
        return;
    auto calendar = std::dynamic_pointer_cast<KRCalCalendar>(store->fetchObjectWithID(m_calendarID));
    if (!calendar)
        return;
    m_overlay->setText(tr("Fetching…") + QLatin1Char('\n') + addressForDisplay(calendar->notes()));
    m_overlay->setVisible(true);
    // The refresher may call back after the dialog and its label are gone. The guarded pointer is
    // null by then, and it is tested again when the timer fires.
    QPointer<QLabel> overlay = m_overlay;
    m_refresher(calendar, [overlay] {
        // Keeps the text up for another 1000 ms, so it can be read even when the fetch ends at
        // once.
        QTimer::singleShot(kOverlayHideDelayMs, overlay, [overlay] {
            if (overlay)
                overlay->setVisible(false);
        });
    });
}
