/*
 * Turns an account's two stored window indexes into bounds and localized texts, and writes new
 * choices back. The constructor reads both numbers once and the getters use those copies, so a
 * later change made directly on the account doesn't show here. The span table and both text tables
 * share one index order and must be changed together. Dates are worked out from the current time
 * on each call, so the window moves along with the clock.
 */
#include "sync/core/SyncDate.h"

#include "common/logging/KRLog.h"
#include "model/KRSyncAccount.h"
#include "platform/strings/LocalizedStrings.h"

#include <array>

namespace {

const QString kMinKey = QStringLiteral("syncMinDate");
const QString kMaxKey = QStringLiteral("syncMaxDate");

// In days these are 365, 186, 93, 31, 15 and 7 for indexes 1 to 6. The leading 0 only keeps the
// positions aligned; spanForIndex() never returns it.
constexpr std::array<double, SyncDate::kChoiceCount> kSpans{0, 31536000, 16070400, 8035200, 2678400, 1296000, 604800};

quint64 storedIndex(const KRSyncAccount* account, const QString& key)
{
    // A null account or an entity without the attribute reads as 0, which means unbounded.
    if (!account || !account->entity().attribute(key))
        return 0;
    const qint64 v = account->integerForKey(key);
    if (v < 0 || quint64(v) >= SyncDate::kChoiceCount)
        KR_LOG_WARN(QStringLiteral("SyncDate: the stored %1 index %2 is not a choice").arg(key).arg(v));
    // Negative numbers become 0 while large ones are kept: a stored -1 gives 0, a stored 9 stays
    // 9.
    return v < 0 ? 0 : quint64(v);
}

QStringList localized(const char* const (&keys)[SyncDate::kChoiceCount])
{
    QStringList out;
    for (const char* k : keys)
        out << platform::strings::localizedString(QString::fromLatin1(k));
    return out;
}

} // namespace

SyncDate::SyncDate(std::shared_ptr<KRSyncAccount> account) : m_account(std::move(account))
{
    m_syncMin = storedIndex(m_account.get(), kMinKey);
    m_syncMax = storedIndex(m_account.get(), kMaxKey);
}

void SyncDate::setChoice(quint64 index, quint64 fallback, quint64& field, const QString& key)
{
    // The fallback is applied before the comparison: setSyncMin(9) becomes 5 and setSyncMax(9)
    // becomes 0, and if the field already holds that value the account isn't touched.
    const quint64 value = index < kChoiceCount ? index : fallback;
    const bool changed = value != field;
    field = value;
    if (changed && m_account)
        m_account->setValue(qint64(value), key);
}

void SyncDate::setSyncMin(quint64 index) { setChoice(index, kMinFallback, m_syncMin, kMinKey); }
void SyncDate::setSyncMax(quint64 index) { setChoice(index, kMaxFallback, m_syncMax, kMaxKey); }

QStringList SyncDate::syncMinStringsArray()
{
    static const char* const keys[kChoiceCount] = {"Sync All Previous",      "Sync Last One Year", "Sync Last Six Months",
                                                   "Sync Last Three Months", "Sync Last Month",    "Sync Last Two Weeks",
                                                   "Sync Last Week"};
    return localized(keys);
}

QStringList SyncDate::syncMaxStringsArray()
{
    static const char* const keys[kChoiceCount] = {"Sync All Forward",      "Sync Next One Year", "Sync Next Six Months",
                                                   "Sync Next Three Months", "Sync Next Month",    "Sync Next Two Weeks",
                                                   "Sync Next Week"};
    return localized(keys);
}

// A stored index can still be 7 or more here. For 9 the text is that of choice 5, "Sync Last Two
// Weeks", although syncMinDate() gives no bound.
QString SyncDate::syncMinString() const { return syncMinStringsArray().value(int(m_syncMin < kChoiceCount ? m_syncMin : kMinFallback)); }
QString SyncDate::syncMaxString() const { return syncMaxStringsArray().value(int(m_syncMax < kChoiceCount ? m_syncMax : kMaxFallback)); }

std::optional<double> SyncDate::spanForIndex(quint64 index)
{
    if (index == 0 || index >= kChoiceCount)
        return std::nullopt;
    return kSpans[index];
}

std::optional<platform::TimeValue> SyncDate::syncMinDate() const
{
    const auto span = spanForIndex(m_syncMin);
    // Index 6 gives the moment 604800 seconds ago; an empty span passes through as no bound.
    return span ? std::optional(platform::currentTime() - *span) : std::nullopt;
}

std::optional<platform::TimeValue> SyncDate::syncMaxDate() const
{
    const auto span = spanForIndex(m_syncMax);
    return span ? std::optional(platform::currentTime() + *span) : std::nullopt;
}
