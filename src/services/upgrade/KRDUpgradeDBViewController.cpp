/*
 * Shows a busy indicator and locks the rest of its window while it is visible. The show event
 * disables actions and controls and records them in m_disabled; the hide event enables exactly
 * those again and empties the list. The upgrade itself is a separate call that neither event
 * starts.
 */
#include "services/upgrade/KRDUpgradeDBViewController.h"

#include "common/helpers/SharedHelpers.h"
#include "store/KRCalCalendarStore.h"

#include <QAbstractButton>
#include <QAction>
#include <QVBoxLayout>

KRDUpgradeDBViewController::KRDUpgradeDBViewController(QWidget* parent)
    : QWidget(parent), m_header(new QLabel(this)), m_progress(new QProgressBar(this))
{
    m_header->setText(localized(QStringLiteral("Upgrading database")));
    m_header->setAlignment(Qt::AlignCenter);
    m_progress->setRange(0, 0); // busy: it spins until the owner removes the view
    m_progress->setTextVisible(false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_header);
    layout->addWidget(m_progress);
}

void KRDUpgradeDBViewController::updateDatabase() { KRCalCalendarStore::UpgradeModel(); }

void KRDUpgradeDBViewController::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    QWidget* root = window();
    for (QAction* action : root->findChildren<QAction*>())
        if (action->isEnabled()) {
            // Only enabled actions are recorded, so one that was already off stays off after
            // hiding.
            action->setEnabled(false);
            m_disabled.emplace_back(action);
        }
    for (QWidget* control : root->findChildren<QWidget*>()) {
        // Ancestors are skipped because disabling a parent would disable this view too. Children
        // of a container disabled earlier in the loop already read as disabled and return with it.
        if (control == this || isAncestorOf(control) || control->isAncestorOf(this) || !control->isEnabled())
            continue;
        if (qobject_cast<QAbstractButton*>(control) || control->focusPolicy() != Qt::NoFocus || control->inherits("QMenuBar")) {
            control->setEnabled(false);
            m_disabled.emplace_back(control);
        }
    }
}

void KRDUpgradeDBViewController::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    for (const QPointer<QObject>& object : m_disabled) {
        // An object destroyed meanwhile leaves a null pointer, which both casts pass over.
        if (auto* action = qobject_cast<QAction*>(object.data()))
            action->setEnabled(true);
        else if (auto* widget = qobject_cast<QWidget*>(object.data()))
            widget->setEnabled(true);
    }
    m_disabled.clear();
}
