/*
 * Works out the main and the helper application's identifiers by splitting at dots and dropping or
 * adding a last component. The string functions take any identifier; the getters return values
 * cached on first use.
 */
#include "helper/BundleIdentifiers.h"

#include "common/helpers/MainBundle.h"
#include "platform/bundle/Bundle.h"

#include <QStringList>

#include <mutex>

namespace KRBundleIdentifiers {

namespace {
const QString kHelperComponent = QStringLiteral("helper");

QStringList componentsWithoutHelper(const QString& own, bool* hadHelper)
{
    QStringList parts = own.split(QLatin1Char('.'));
    // Case-sensitive on purpose: "Helper" is a different program.
    *hadHelper = !parts.isEmpty() && parts.last() == kHelperComponent;
    if (*hadHelper)
        parts.removeLast();
    return parts;
}
} // namespace

QString mainBundleIDFor(const QString& ownIdentifier)
{
    bool hadHelper = false;
    return componentsWithoutHelper(ownIdentifier, &hadHelper).join(QLatin1Char('.'));
}

// "a.b.helper" gives "a.b", and "a.b" gives "a.b.helper". An empty identifier splits into one
// empty part and so gives ".helper".
QString oppositeBundleIDFor(const QString& ownIdentifier)
{
    bool hadHelper = false;
    QStringList parts = componentsWithoutHelper(ownIdentifier, &hadHelper);
    if (!hadHelper)
        parts.append(kHelperComponent);
    return parts.join(QLatin1Char('.'));
}

namespace {
struct Computed {
    QString main;
    QString opposite;
};
const Computed& computed()
{
    static std::once_flag once;
    static Computed c;
    std::call_once(once, [] {
        const QString own = platform::bundle::mainBundleIdentifier();
        // The leading :: matters: without it the name means this namespace's getter, which would
        // enter computed() again while call_once is still running.
        c.main = ::getCorvaneMainBundleID();
        c.opposite = oppositeBundleIDFor(own);
    });
    return c;
}
} // namespace

QString getCorvaneMainBundleID() { return computed().main; }  // the same rule as the settings suite's
QString getOppositeBundleID() { return computed().opposite; }

} // namespace KRBundleIdentifiers
