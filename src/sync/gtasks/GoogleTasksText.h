#pragma once
// The engine's user texts: "CorvaneCommon" keys, and formats whose "%@" take the arguments in order
// (a translation without them shows the arguments after the text).
#include "platform/strings/LocalizedStrings.h"

#include <QStringList>

namespace GoogleTasksText {
extern const QString kEngineClass;

inline QString tr(const QString& key) { return platform::strings::localizedString(key); }

inline QString formatted(const QString& key, const QStringList& args)
{
    QString text = tr(key);
    for (const QString& a : args) {
        const qsizetype at = text.indexOf(QLatin1String("%@"));
        if (at >= 0)
            text.replace(at, 2, a);
        else
            text += QStringLiteral(" ") + a;
    }
    return text;
}
} // namespace GoogleTasksText
