#pragma once
// Ready-made date formatters by type number, one set per thread (formatters are never shared
// between threads), created on a thread's first request and reused afterwards.
#include "platform/time/TimeValue.h"

#include <QString>
#include <QVariant>

#include <memory>
#include <optional>
#include <unordered_map>

#include <unicode/datefmt.h>

namespace platform {
struct Notification;
}

// One ICU date format. An unconfigured formatter (no styles, no pattern) formats every date as "".
class DateFormatter {
public:
    DateFormatter() = default;
    DateFormatter(std::unique_ptr<icu::DateFormat> format, bool relative);
    ~DateFormatter();
    DateFormatter(const DateFormatter&) = delete;
    DateFormatter& operator=(const DateFormatter&) = delete;

    QString stringFromTime(platform::TimeValue t) const;
    // The ICU pattern; "" when unconfigured.
    QString pattern() const;
    bool doesRelativeDateFormatting() const { return m_relative; }
    bool isConfigured() const { return m_format != nullptr; }
    const icu::DateFormat* icuFormat() const { return m_format.get(); }

private:
    std::unique_ptr<icu::DateFormat> m_format;
    bool m_relative = false;
};

class KRDateFormatterCacheController {
public:
    static KRDateFormatterCacheController& sharedController();

    // Replaces the calling thread's storage; other threads keep theirs.
    void resetStorage();
    using Storage = std::unordered_map<uint32_t, std::unique_ptr<DateFormatter>>;
    // The calling thread's storage, made on first use. Keys: the type for the first kind, type + 1000
    // for the second, type + 1500 for the second with relative day names.
    Storage& dateFormatterStorage();

    // The thread's formatter for types 1-22 (see the table in the .cpp); 12, 13, 21 and unknown
    // types give an unconfigured formatter. Owned by the thread's storage: never null, never to
    // be changed by the caller, valid until the thread's storage is reset.
    const DateFormatter* formatterForType(uint32_t type);
    // The same styles for the other kind; null when ICU could not create it.
    const DateFormatter* CFFormatterForType(uint32_t type);
    const DateFormatter* CFFormatterForType(uint32_t type, bool usingRelativeDates);

    // Locale patterns of types 15 to 18.
    static QString EEE_MMM_d();
    static QString EEE_MM_d();
    static QString timeString();
    static QString dayMonthString();

    // Handlers for whoever wants a reset on a locale or zone change; reset the delivering thread's storage.
    void localeChanged(const platform::Notification& n);
    void timeZoneChanged(const platform::Notification& n);
    // Cache-eviction hook.
    void cacheWillEvictObject();

private:
    KRDateFormatterCacheController();
};

// A formatter with relative day names (today, yesterday, tomorrow), for forms that show dates.
// Like every formatter, used by one thread only.
class MyPrettyDateFormatter {
public:
    MyPrettyDateFormatter(icu::DateFormat::EStyle dateStyle = icu::DateFormat::kMedium,
                          icu::DateFormat::EStyle timeStyle = icu::DateFormat::kNone);
    ~MyPrettyDateFormatter();
    // Text for a date (a QDateTime); nothing for any other value.
    std::optional<QString> stringForObjectValue(const QVariant& value) const;

private:
    icu::DateFormat::EStyle m_dateStyle;
    icu::DateFormat::EStyle m_timeStyle;
    mutable std::unique_ptr<DateFormatter> m_formatter;
};
