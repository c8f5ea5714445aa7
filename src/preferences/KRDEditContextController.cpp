/*
 * Edits one task context, or makes one, in a dialog. The first show copies the context's values
 * into the controls and lets the object go, so saving must fetch it again by ID or insert a new
 * one. The save writes the title and alarm where they differ, moves the context between sync
 * accounts and closes the sheet once the store has taken the changes. The account list built at
 * load is read again at save to turn the chosen row into an account, so it must keep the order of
 * the pop-up's rows.
 */
#include "preferences/KRDEditContextController.h"

#include "common/settings/KRDefaultKeys.h"
#include "model/KRContext.h"
#include "model/KRLocation.h"
#include "model/KRSyncAccount.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGraphicsOpacityEffect>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {
constexpr double kAlarmOffOpacity = 0.5;
}

KRDEditContextController::KRDEditContextController(QWidget* parent)
    : QDialog(parent), m_title(new QLineEdit(this)), m_alarms(new QCheckBox(tr("Location alarms"), this)),
      m_accounts(new QComboBox(this)), m_map(new KRMapView(this))
{
    setObjectName(QStringLiteral("KRDEditContextController"));
    setWindowTitle(tr("Context"));
    m_title->setAccessibleName(tr("Title"));
    m_alarms->setAccessibleName(tr("Location alarms"));
    m_accounts->setAccessibleName(tr("Account"));
    // Two fixed rows come first, so account i sits at row kFirstAccountIndex + i. Another fixed
    // row needs that constant raised with it.
    m_accounts->addItems({tr("None"), tr("On this computer only")});
    m_map->setAccessibleName(tr("Map of the context's places"));
    m_map->setMinimumSize(300, 180);
    // showAlarmState casts this effect without a check, so it must be set before the first toggle
    // and stay on the map.
    m_map->setGraphicsEffect(new QGraphicsOpacityEffect(m_map));
    m_mapUtilities.setMapView(m_map);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(tr("Save"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    auto* form = new QFormLayout;
    form->addRow(tr("Title:"), m_title);
    form->addRow(QString(), m_alarms);
    form->addRow(tr("Account:"), m_accounts);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_map, 1);
    layout->addWidget(buttons);
    connect(m_alarms, &QCheckBox::toggled, this, &KRDEditContextController::showAlarmState);
    connect(buttons, &QDialogButtonBox::accepted, this, &KRDEditContextController::save);
    connect(buttons, &QDialogButtonBox::rejected, this, &KRDEditContextController::cancel);
}

// Call it before the first show, as the controls are filled once. A null context leaves the ID
// null, which makes save ask for a new one.
void KRDEditContextController::setupEditorForContext(const std::shared_ptr<KRContext>& context)
{
    m_temporaryContext = context;
    m_contextID = context ? CorvaneID::CorvaneIDFromObject(context) : nullptr;
}

void KRDEditContextController::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    windowDidLoad();
}

void KRDEditContextController::windowDidLoad()
{
    // A second show must not load again: the accounts would be appended to the pop-up twice.
    if (m_loaded)
        return;
    m_loaded = true;
    m_title->setPlaceholderText(tr("enter a context title"));
    setupSelectSyncAccountButtonWithContext(m_temporaryContext);
    if (m_temporaryContext) {
        m_title->setText(m_temporaryContext->title());
        m_alarms->setChecked(m_temporaryContext->locationAlarmIsActive());
        setupMapWithContext(m_temporaryContext);
    }
    // Needed even after setChecked: a box that stays off sends no toggled signal, and the map
    // would keep the effect's own default opacity.
    showAlarmState();
    m_temporaryContext.reset();
}

void KRDEditContextController::setupMapWithContext(const std::shared_ptr<KRContext>& context)
{
    m_mapUtilities.removeAnnotations();
    std::vector<KRAnnotationPtr> pins;
    for (const auto& place : context->locations()) {
        const KRCoordinate at = place->locationCoordinates();
        // A zero latitude or longitude is an unset position, not a place on the equator.
        if (at.latitude == 0.0 || at.longitude == 0.0)
            continue;
        auto pin = KRBasicAnnotation::initWithCoordinate({at.latitude, at.longitude});
        pin->mTitle = place->title();
        pin->mSubTitle = place->locationDescription();
        m_map->addAnnotation(pin);
        pins.push_back(pin);
    }
    // Without pins there is nothing to fit, so the map keeps its region.
    if (!pins.empty())
        m_map->setRegion(m_map->regionThatFits(m_mapUtilities.fitAnnotations(pins)));
}

void KRDEditContextController::showAlarmState()
{
    static_cast<QGraphicsOpacityEffect*>(m_map->graphicsEffect())->setOpacity(m_alarms->isChecked() ? 1.0 : kAlarmOffOpacity);
}

// A context that has accounts is offered just those, so it can stay or leave but not move to
// another. One without any is offered each account that supports contexts.
void KRDEditContextController::setupSelectSyncAccountButtonWithContext(const std::shared_ptr<KRContext>& context)
{
    m_selectableSyncAccounts.clear();
    const auto present = context ? context->syncAccounts() : std::vector<std::shared_ptr<KRSyncAccount>>();
    if (!present.empty()) {
        m_selectableSyncAccounts = present;
    } else if (KRCalCalendarStore* store = KRCalCalendarStore::defaultCalendarStore()) {
        for (const auto& account : store->fetchObjects<KRSyncAccount>({}, {}, true))
            if (account->supportsClass(QStringLiteral("KRContext")))
                m_selectableSyncAccounts.push_back(account);
    }
    for (const auto& account : m_selectableSyncAccounts)
        m_accounts->addItem(account->titleWithAccountName());
    m_accounts->setCurrentIndex(present.empty() ? 0 : kFirstAccountIndex);
}

// Turns a row back into an account: row 3 gives offered 1, the second account, while rows 0 and 1
// give -2 and -1 and so null, meaning none.
void KRDEditContextController::applySyncAccountToContext(const std::shared_ptr<KRContext>& context, int index)
{
    const auto accounts = context->syncAccounts();
    const auto present = accounts.empty() ? nullptr : accounts.front();
    const int offered = index - kFirstAccountIndex;
    const auto chosen = offered >= 0 && offered < int(m_selectableSyncAccounts.size()) ? m_selectableSyncAccounts[size_t(offered)] : nullptr;
    // Compares the objects themselves. Leaving here keeps an unchanged context from being flagged
    // for another sync.
    if (chosen == present)
        return;
    objectstore::ObjectList list;
    if (chosen)
        list.push_back(chosen);
    context->setObjects(list, QStringLiteral("syncAccounts"));
    const objectstore::ObjectList self{context};
    if (present) {
        // Deletion records only for a context the service may already hold.
        present->removeSyncInfoForObjects(self, !context->isInserted());
        present->flagTasksForResyncWithRelateObjects(self);
    }
    if (chosen) {
        chosen->addSyncInfoForObject(context, KRNeedsSyncSet);
        chosen->flagTasksForResyncWithRelateObjects(self);
    }
}

void KRDEditContextController::save()
{
    KRCalCalendarStore* store = KRCalCalendarStore::defaultCalendarStore();
    if (!store)
        return;
    const auto context = EditSheets::fetchOrInsert<KRContext>(store, m_contextID, tr("context"));
    if (!context)
        return;
    if (context->title() != m_title->text())
        context->setTitle(m_title->text());
    // Places are touched only when the switch differs from the stored state, so an alarm that was
    // already on keeps the radius of each place.
    if (m_alarms->isChecked() != context->locationAlarmIsActive()) {
        if (m_alarms->isChecked()) {
            // Every place gets the default radius the user chose.
            double radius = KRDefaultKeys::sharedGroupDefaults().doubleForKey(KRDefaultKeys::KRLocationRadiusDefault);
            // Written as a negation so that NaN, like zero and negative values, falls back to 1600
            // metres.
            if (!(radius > 0.0))
                radius = kFallbackRadiusMeters;
            for (const auto& place : context->locations()) {
                place->setLocationNotificationRadius(radius);
                // A place without a direction would never fire: arriving is the usual one.
                if (place->proximity() == 0)
                    place->setProximity(kProximityArriving);
            }
        } else {
            context->setLocationAlarmIsActive(false);
        }
    }
    applySyncAccountToContext(context, m_accounts->currentIndex());
    // Kept for cancel, which has to tell a refused save, whose changes are still in the store,
    // from edits that never left the controls.
    m_saveFailed = !EditSheets::saveOrReport(store, tr("context"));
    if (m_saveFailed)
        return;
    // Set before done, so that a listener to the finished signal can already read the ID of a
    // context just made.
    m_contextID = CorvaneID::CorvaneIDFromObject(context);
    done(EditSheets::kSaved);
}

void KRDEditContextController::cancel()
{
    EditSheets::dropUnsavedChanges(m_saveFailed);
    done(EditSheets::kClosed);
}
