/*
 * Shows message boxes in two ways: as a sheet that returns at once and reports to blocks later, or
 * as a modal call that returns the index of the pressed button. Both collect their buttons in the
 * order they were added and keep that list in a dynamic property of the box, where alertButtons
 * finds it. The indices come from this list, because the order on screen depends on the platform's
 * button layout.
 */
#include "common/widgets/BlockAlert.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QPushButton>

namespace Blocks {

static const char* const kButtonsProperty = "krAlertButtons";

QMessageBox* showSheetModalForWindow(QWidget* window, const QString& message, const QString& informativeText,
                                     AlertStyle style, const std::optional<QString>& cancelButtonTitle,
                                     const QStringList& otherButtonTitles, std::function<void(int)> onDismiss,
                                     std::function<void()> onCancel)
{
    auto* alert = new QMessageBox(window);
    // The sheet outlives this call and deletes itself on closing, so the returned pointer is good
    // only until then.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    // Window-modal needs a window to block; without one the whole application is blocked.
    alert->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    alert->setText(message);
    alert->setInformativeText(informativeText);
    switch (style) {
    case AlertStyle::Warning:
        alert->setIcon(QMessageBox::Warning);
        break;
    case AlertStyle::Informational:
        alert->setIcon(QMessageBox::Information);
        break;
    case AlertStyle::Critical:
        alert->setIcon(QMessageBox::Critical);
        break;
    }

    QList<QAbstractButton*> buttons;
    for (const QString& title : otherButtonTitles) {
        QPushButton* b = alert->addButton(title, QMessageBox::ActionRole);
        buttons.append(b);
    }
    QAbstractButton* cancel = nullptr;
    if (cancelButtonTitle) {
        cancel = alert->addButton(*cancelButtonTitle, QMessageBox::RejectRole);
        // Escape and the close box now count as a click on this button and arrive in buttonClicked
        // like one. Without a cancel title Qt chooses by its own rules, taking for example a lone
        // button.
        alert->setEscapeButton(cancel);
        buttons.append(cancel);
    }
    // Tests the other titles and not the list, whose first entry would be the cancel button if
    // there were no others.
    if (!otherButtonTitles.isEmpty())
        alert->setDefaultButton(qobject_cast<QPushButton*>(buttons.first()));
    // Stored as QObject pointers, the type alertButtons asks the variants for.
    QVariantList stored;
    for (QAbstractButton* b : buttons)
        stored.append(QVariant::fromValue(static_cast<QObject*>(b)));
    alert->setProperty(kButtonsProperty, stored);

    // The blocks belong to this alert alone.
    QObject::connect(alert, &QMessageBox::buttonClicked, alert,
                     [buttons, cancel, onDismiss = std::move(onDismiss), onCancel = std::move(onCancel)](
                         QAbstractButton* clicked) {
                         // Cancel is in the list too, so it must be told apart before the index is
                         // looked up. With two other buttons and a cancel button the indices are
                         // 0, 1 and 2, and the 2 would otherwise go to onDismiss.
                         if (cancel && clicked == cancel) {
                             if (onCancel)
                                 onCancel();
                             return;
                         }
                         const int index = int(buttons.indexOf(clicked));
                         if (index >= 0 && onDismiss)
                             onDismiss(index);
                     });
    // open() does not wait: the blocks run later, from the event loop.
    alert->open();
    return alert;
}

static QMessageBox::Icon iconForStyle(AlertStyle style)
{
    switch (style) {
    case AlertStyle::Warning:
        return QMessageBox::Warning;
    case AlertStyle::Informational:
        return QMessageBox::Information;
    case AlertStyle::Critical:
        return QMessageBox::Critical;
    }
    // Reached only by a value cast from outside the enum.
    return QMessageBox::NoIcon;
}

int runModal(const QString& message, const QString& informativeText, AlertStyle style, const QStringList& buttonTitles,
             const QString& suppressionTitle, bool* suppressed)
{
    QMessageBox alert;
    alert.setWindowModality(Qt::ApplicationModal);
    alert.setText(message);
    alert.setInformativeText(informativeText);
    alert.setIcon(iconForStyle(style));
    QList<QAbstractButton*> buttons;
    for (const QString& title : buttonTitles)
        buttons.append(alert.addButton(title, QMessageBox::ActionRole));
    if (!buttons.isEmpty())
        alert.setDefaultButton(qobject_cast<QPushButton*>(buttons.first()));
    QVariantList stored;
    for (QAbstractButton* b : buttons)
        stored.append(QVariant::fromValue(static_cast<QObject*>(b)));
    alert.setProperty(kButtonsProperty, stored);
    QCheckBox* box = nullptr;
    if (!suppressionTitle.isEmpty()) {
        // setCheckBox hands the box over to the alert, which deletes it.
        box = new QCheckBox(suppressionTitle);
        alert.setCheckBox(box);
    }
    alert.exec();
    // Written on each call that passes a pointer; without a check box it becomes false.
    if (suppressed)
        *suppressed = box && box->isChecked();
    // clickedButton() is null when no button ended the alert, and indexOf then gives -1.
    return int(buttons.indexOf(alert.clickedButton()));
}

QList<QAbstractButton*> alertButtons(const QMessageBox* alert)
{
    QList<QAbstractButton*> out;
    if (!alert)
        return out;
    // A box without the property yields an invalid variant, which converts to an empty list.
    for (const QVariant& v : alert->property(kButtonsProperty).toList())
        if (auto* b = qobject_cast<QAbstractButton*>(v.value<QObject*>()))
            out.append(b);
    return out;
}

} // namespace Blocks
