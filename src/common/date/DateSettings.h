#pragma once
// The one place the date functions read settings from.
#include <QString>
#include <QVariant>

// The stored (or registered default) value of a settings key; an invalid QVariant when absent.
QVariant dateSetting(const QString& key);
