#pragma once
// Application-modal questions of the editors. Each question is a value (style, texts, button
// titles in order) run by one runner that answers 1000 + the index of the pressed button, so tests
// and hosts without a screen can answer in place of a user. The default runner shows a QMessageBox.
//
// Thread rules: main thread.
#include <QString>
#include <QStringList>

#include <functional>

struct EditorAlert {
    enum class Style { Warning = 0, Informational = 1, Critical = 2 };
    Style style = Style::Informational;
    QString messageText;
    QString informativeText;
    QStringList buttons; // in order; the first is the default
};

namespace EditorAlerts {

inline constexpr int kFirstButtonReturn = 1000;

using Runner = std::function<int(const EditorAlert&)>;
// Shows the alert and waits; answers 1000 + k for the k-th button, anything else for none.
int runModal(const EditorAlert& alert);
// A warning with the message and one "OK" button.
void showError(const QString& message);
// Replaces the runner; an empty function puts back the default one.
void setRunner(Runner runner);

} // namespace EditorAlerts
