#pragma once
// Localized texts of the engine and the mapping (table "CorvaneCommon").
#include "platform/strings/LocalizedStrings.h"

namespace ToodledoText {

inline QString tr(const QString& key) { return platform::strings::localizedString(key); }

// A key used as a format with one text; an untranslated key shows the text after a colon.
inline QString trFormat(const QString& key, const QString& argument)
{
    QString format = tr(key);
    if (format.contains(QStringLiteral("%@")))
        return format.replace(QStringLiteral("%@"), argument);
    if (format.contains(QStringLiteral("%1")))
        return format.arg(argument);
    return format + QStringLiteral(": ") + argument;
}

// The title, or the localized "Untitled" when it is empty.
inline QString titleOrUntitled(const QString& title) { return title.isEmpty() ? tr(QStringLiteral("Untitled")) : title; }

} // namespace ToodledoText
