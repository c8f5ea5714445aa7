#pragma once
// The sync-window choices of an account: an index 0-6 in its syncMinDate / syncMaxDate numbers,
// turned into a text and a date (a fixed span of seconds from now; index 0 is unbounded).
//
// Thread rules: the account's context thread.
#include "platform/time/TimeValue.h"

#include <QStringList>

#include <memory>
#include <optional>

class KRSyncAccount;

class SyncDate {
public:
    static constexpr quint64 kChoiceCount = 7;
    // The earlier (later) bound's replacement for an index of 7 or more.
    static constexpr quint64 kMinFallback = 5;
    static constexpr quint64 kMaxFallback = 0;

    // An index stored outside 0-6 is taken over as it is (logged); its dates are none and its text
    // is that of the fallback choice.
    explicit SyncDate(std::shared_ptr<KRSyncAccount> account);

    quint64 syncMin() const { return m_syncMin; }
    quint64 syncMax() const { return m_syncMax; }
    // Writes into the account only when the index changes; the caller saves.
    void setSyncMin(quint64 index);
    void setSyncMax(quint64 index);
    QString syncMinString() const;
    QString syncMaxString() const;
    static QStringList syncMinStringsArray();
    static QStringList syncMaxStringsArray();
    std::optional<platform::TimeValue> syncMinDate() const;
    std::optional<platform::TimeValue> syncMaxDate() const;
    // Seconds of a choice; none for 0 and indices outside 1-6.
    static std::optional<double> spanForIndex(quint64 index);

private:
    void setChoice(quint64 index, quint64 fallback, quint64& field, const QString& key);

    std::shared_ptr<KRSyncAccount> m_account;
    quint64 m_syncMin = 0;
    quint64 m_syncMax = 0;
};
