/*
 * Turns bundle identifiers into D-Bus service names, object paths and interface names. Names and
 * paths share one cleaning step and differ only in the separator, so both change together for an
 * identifier. Nothing is cached; each call works the result out again.
 */
#include "shell/LinkNames.h"

#include "helper/BundleIdentifiers.h"
#include "platform/bundle/Bundle.h"

#include <QStringList>

namespace KRLinkNames {

namespace {
QStringList validElements(const QString& identifier)
{
    QStringList out;
    // Empty parts are dropped, so "a..b" gives two elements and e.at(0) below has a character to
    // read.
    for (const QString& part : identifier.split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
        QString e;
        // Qt counts accented letters as letters, hence the ASCII test.
        for (QChar c : part)
            e += (c.isLetterOrNumber() && c.unicode() < 128) || c == QLatin1Char('_') ? c : QLatin1Char('_');
        // "7-up" has become "7_up" by now and ends as "_7_up".
        if (e.at(0).isDigit())
            e.prepend(QLatin1Char('_'));
        out << e;
    }
    return out;
}
} // namespace

QString busNameFor(const QString& bundleIdentifier) { return validElements(bundleIdentifier).join(QLatin1Char('.')); }

QString objectPathFor(const QString& bundleIdentifier)
{
    // An empty identifier gives "/".
    return QLatin1Char('/') + validElements(bundleIdentifier).join(QLatin1Char('/'));
}

QString helperService() { return busNameFor(platform::bundle::mainBundleIdentifier()); }
QString helperPath() { return objectPathFor(platform::bundle::mainBundleIdentifier()); }
QString mainService() { return busNameFor(KRBundleIdentifiers::getCorvaneMainBundleID()); }
QString mainPath() { return objectPathFor(KRBundleIdentifiers::getCorvaneMainBundleID()); }
QString basicInterface() { return mainService() + QStringLiteral(".CorvaneBasicXPCProtocol"); }
QString helperInterface() { return mainService() + QStringLiteral(".CorvaneHelperXPCProtocol"); }
QString mainInterface() { return mainService() + QStringLiteral(".CorvaneMainXPCProtocol"); }

} // namespace KRLinkNames
