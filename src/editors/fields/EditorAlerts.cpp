/*
 * Runs the editors' modal questions through one replaceable runner, with a message box as the
 * fallback. Callers reach both through runModal(), showError() included.
 */
#include "editors/fields/EditorAlerts.h"

#include "platform/strings/LocalizedStrings.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace {

int runMessageBox(const EditorAlert& alert)
{
    QMessageBox box;
    box.setWindowModality(Qt::ApplicationModal);
    box.setIcon(alert.style == EditorAlert::Style::Critical ? QMessageBox::Critical
                : alert.style == EditorAlert::Style::Warning ? QMessageBox::Warning
                                                             : QMessageBox::Information);
    box.setText(alert.messageText);
    box.setInformativeText(alert.informativeText);
    QList<QAbstractButton*> buttons;
    // Only the first button accepts. With exactly two, the other is the sole reject button, so Qt
    // lets Escape press it.
    for (const QString& title : alert.buttons)
        buttons << box.addButton(title, buttons.isEmpty() ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
    if (!buttons.isEmpty())
        box.setDefaultButton(qobject_cast<QPushButton*>(buttons.first()));
    box.exec();
    const qsizetype index = buttons.indexOf(box.clickedButton());
    // The second of two buttons has index 1 and answers 1001. No listed button clicked gives index
    // -1 and answers 0.
    return index < 0 ? 0 : EditorAlerts::kFirstButtonReturn + int(index);
}

EditorAlerts::Runner& runner()
{
    // Built on first use, so it exists even if a runner is set during static initialisation.
    static EditorAlerts::Runner r;
    return r;
}

} // namespace

namespace EditorAlerts {

int runModal(const EditorAlert& alert) { return runner() ? runner()(alert) : runMessageBox(alert); }

void showError(const QString& message)
{
    EditorAlert alert;
    alert.style = EditorAlert::Style::Warning;
    alert.messageText = message;
    alert.buttons = {platform::strings::localizedString(QStringLiteral("OK"))};
    runModal(alert);
}

void setRunner(Runner r) { runner() = std::move(r); }

} // namespace EditorAlerts
