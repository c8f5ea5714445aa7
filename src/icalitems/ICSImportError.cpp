/*
 * Builds import errors from localised title and description keys, and fills "%@" formats such as
 * the description of a cancelled occurrence.
 */
#include "icalitems/ICSImportError.h"
#include "platform/StaticInit.h"

#include "common/helpers/SharedHelpers.h"

ICSImportError ICSImportError::make(int code, const QString& titleKey, const QString& descriptionKey)
{
    return ICSImportError{code, localized(titleKey), localized(descriptionKey)};
}

QString fillFormat(const QString& format, const QStringList& args)
{
    QString text = format;
    QStringList rest;
    qsizetype from = 0;
    for (const QString& a : args) {
        const qsizetype at = text.indexOf(QLatin1String("%@"), from);
        if (at < 0) {
            rest << a;
            continue;
        }
        text.replace(at, 2, a);
        // The search goes on after the inserted text, so a "%@" inside an argument is not taken
        // for a place.
        from = at + a.size();
    }
    return rest.isEmpty() ? text : text + QStringLiteral(": ") + rest.join(QStringLiteral(", "));
}

const QString ICSImportError::kDomain KR_CONSTANT_LEVEL(0) = QStringLiteral("ICSImport");
