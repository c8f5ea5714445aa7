/*
 * Splits the running program's identifier at its dots and drops a last "helper" part: "a.b.helper"
 * gives "a.b", while "a.b" stays unchanged.
 */
#include "common/helpers/MainBundle.h"

#include "platform/bundle/Bundle.h"

#include <QStringList>

QString getCorvaneMainBundleID()
{
    static const QString id = [] {
        QStringList parts = platform::bundle::mainBundleIdentifier().split(QLatin1Char('.'));
        if (!parts.isEmpty() && parts.last() == QLatin1String("helper"))
            parts.removeLast();
        return parts.join(QLatin1Char('.'));
    }();
    return id;
}
