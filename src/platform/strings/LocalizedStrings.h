#pragma once
// Localised texts: tables of English key -> translation, looked up for the current UI language.
// A key with no translation is returned as it stands.
#include <QString>

namespace platform::strings {

extern const QString kCommonTable;

QString localizedString(const QString& key, const QString& table = kCommonTable);

// Tables are JSON objects at <root>/<language>/<table>.json; the built-in root is ":/strings".
void setTableRoot(const QString& root);
// Language used for look-ups (default: the system's UI language, "en" for none).
void setLanguage(const QString& language);

} // namespace platform::strings
