/*
 * Gives access to the default store and window, schedules delayed blocks and cuts strings by
 * user-perceived characters. The store and window come from provider functions that share one
 * mutex and must be installed first. The KRCharacters functions and characterCount work on the
 * list that clusters builds, so their positions are not QString indexes.
 */
#include "common/helpers/SharedHelpers.h"

#include "common/logging/KRLog.h"
#include "platform/strings/LocalizedStrings.h"

#include <QTextBoundaryFinder>

#include <cmath>
#include <mutex>

namespace {

std::mutex g_providerMutex;
std::function<KRCalCalendarStore*()> g_storeProvider;
std::function<QWidget*()> g_windowProvider;

// "e" followed by a combining accent and then "x" gives two entries, the first two code units
// long. An empty string gives an empty list.
QStringList clusters(const QString& s)
{
    QStringList out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    qsizetype start = 0;
    while (finder.toNextBoundary() >= 0) {
        const qsizetype pos = finder.position();
        if (pos > start)
            out.append(s.mid(start, pos - start));
        start = pos;
    }
    return out;
}

} // namespace

KRCalCalendarStore* defaultStore()
{
    // The provider is copied under the lock and called after its release, so it may itself use
    // these functions without blocking on the non-recursive mutex.
    std::function<KRCalCalendarStore*()> provider;
    {
        std::lock_guard lock(g_providerMutex);
        provider = g_storeProvider;
    }
    return provider ? provider() : nullptr;
}

void setDefaultStoreProvider(std::function<KRCalCalendarStore*()> provider)
{
    std::lock_guard lock(g_providerMutex);
    g_storeProvider = std::move(provider);
}

QWidget* defaultWindow()
{
    std::function<QWidget*()> provider;
    {
        std::lock_guard lock(g_providerMutex);
        provider = g_windowProvider;
    }
    return provider ? provider() : nullptr;
}

void setDefaultWindowProvider(std::function<QWidget*()> provider)
{
    std::lock_guard lock(g_providerMutex);
    g_windowProvider = std::move(provider);
}

// The limit sits just below 2^63 (about 9.22e18), so roughly 9.2e9 seconds is the longest delay.
// Negative values pass the test and are raised to 0 before scheduling.
bool delay(double seconds, platform::dispatch::Queue& queue, platform::dispatch::Block block)
{
    // The delay in nanoseconds must fit a signed 64-bit integer.
    if (std::isnan(seconds) || seconds * 1e9 >= 9.2e18) {
        KR_LOG_ERROR(QStringLiteral("delay refused: %1 seconds is not a usable delay").arg(seconds));
        return false;
    }
    queue.after(std::max(0.0, seconds), std::move(block));
    return true;
}

QString localized(const QString& key) { return platform::strings::localizedString(key); }

qsizetype characterCount(const QString& s) { return clusters(s).size(); }

namespace KRCharacters {

QString reversed(const QString& s)
{
    // Reversing whole clusters keeps each combining mark behind its base character.
    QStringList c = clusters(s);
    std::reverse(c.begin(), c.end());
    return c.join(QString());
}

QString first(const QString& s)
{
    const QStringList c = clusters(s);
    return c.isEmpty() ? QStringLiteral("") : c.first();
}

QString last(const QString& s)
{
    const QStringList c = clusters(s);
    return c.isEmpty() ? QStringLiteral("") : c.last();
}

QString droppingFirst(const QString& s) { return clusters(s).mid(1).join(QString()); }

QString droppingLast(const QString& s)
{
    QStringList c = clusters(s);
    if (!c.isEmpty())
        c.removeLast();
    return c.join(QString());
}

QString at(const QString& s, qsizetype position)
{
    const QStringList c = clusters(s);
    return (position >= 0 && position < c.size()) ? c.at(position) : QStringLiteral("");
}

QString substring(const QString& s, qsizetype start, qsizetype end)
{
    const QStringList c = clusters(s);
    // start is clamped first because it is the lower bound for end: on "abc", (1, 9) becomes (1,
    // 3) and gives "bc", while (2, 1) becomes (2, 2) and gives an empty string.
    start = std::clamp<qsizetype>(start, 0, c.size());
    end = std::clamp<qsizetype>(end, start, c.size());
    return c.mid(start, end - start).join(QString());
}

} // namespace KRCharacters

QVariant LocalizationValueTransformer::transformedValue(const QVariant& value) const
{
    if (value.typeId() != QMetaType::QString)
        return {};
    return localized(value.toString());
}
