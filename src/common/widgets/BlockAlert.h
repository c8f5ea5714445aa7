#pragma once
// An alert shown as a window-modal sheet whose buttons report to blocks. Every alert keeps its
// own blocks, so several open alerts each report to their own.
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

namespace Blocks {

enum class AlertStyle { Warning = 0, Informational = 1, Critical = 2 };

// The other buttons come first, in order, then the cancel button when there is a title for it.
// Choosing the cancel button (or Escape) runs onCancel; choosing another button runs onDismiss
// with its index (0 for the first of the other buttons).
QMessageBox* showSheetModalForWindow(QWidget* window, const QString& message, const QString& informativeText,
                                     AlertStyle style, const std::optional<QString>& cancelButtonTitle,
                                     const QStringList& otherButtonTitles, std::function<void(int)> onDismiss,
                                     std::function<void()> onCancel);

// An application-modal alert that waits for its answer: the buttons in order, the first the
// default. With a suppression title it shows a check box under the text; `suppressed` gets its
// state whichever button ended the alert. Answers the index of the pressed button, -1 when the
// alert was closed another way.
int runModal(const QString& message, const QString& informativeText, AlertStyle style,
             const QStringList& buttonTitles, const QString& suppressionTitle = {}, bool* suppressed = nullptr);

// The buttons of an alert made above, in order (for callers and tests that press them).
QList<QAbstractButton*> alertButtons(const QMessageBox* alert);

} // namespace Blocks
