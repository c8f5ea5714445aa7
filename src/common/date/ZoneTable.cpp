#include "common/date/ZoneTable.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <mutex>

#include <unicode/basictz.h>
#include <unicode/simpletz.h>
#include <unicode/vtzone.h>
#include <unicode/tztrans.h>

namespace date_detail {

namespace {

constexpr double kFirstMillis = -2208988800000.0; // 1900-01-01T00:00Z
constexpr double kEndMillis = 7258118400000.0;    // 2200-01-01T00:00Z
// Local readings this close to the range's ends go to the calendar: no offset is larger.
constexpr double kMarginMillis = 2 * 86400000.0;

int32_t totalOffset(const icu::TimeZone& zone, double utcMillis, bool* ok)
{
    int32_t raw = 0, dst = 0;
    UErrorCode ec = U_ZERO_ERROR;
    zone.getOffset(utcMillis, false, raw, dst, ec);
    *ok = *ok && U_SUCCESS(ec);
    return raw + dst;
}

} // namespace

const ZoneTable* ZoneTable::forDisplayZone(const icu::TimeZone& zone)
{
    // Display zones are never freed, so their address names them for good.
    thread_local const icu::TimeZone* lastZone = nullptr;
    thread_local const ZoneTable* lastTable = nullptr;
    if (lastZone == &zone)
        return lastTable;
    static std::mutex mutex;
    static auto* tables = new std::map<const icu::TimeZone*, std::unique_ptr<ZoneTable>>; // guarded by mutex
    std::lock_guard lock(mutex);
    auto& slot = (*tables)[&zone];
    if (!slot)
        slot = std::make_unique<ZoneTable>(zone);
    lastZone = &zone;
    lastTable = slot->m_valid ? slot.get() : nullptr;
    return lastTable;
}

const ZoneTable* ZoneTable::forNamedZone(const icu::TimeZone& zone)
{
    const UClassID kind = zone.getDynamicClassID();
    if (kind == icu::VTimeZone::getStaticClassID() || kind == icu::SimpleTimeZone::getStaticClassID())
        return nullptr;
    icu::UnicodeString name;
    zone.getID(name);
    // A few zones per thread are in use at a time (an item's, the display zone's, a rule's).
    struct Entry {
        UClassID kind = nullptr;
        icu::UnicodeString name;
        const ZoneTable* table = nullptr;
    };
    thread_local std::array<Entry, 4> recent;
    thread_local size_t next = 0;
    for (const Entry& e : recent)
        if (e.kind == kind && e.name == name)
            return e.table;
    static std::mutex mutex;
    static auto* tables = new std::map<std::pair<UClassID, icu::UnicodeString>, std::unique_ptr<ZoneTable>>; // guarded by mutex
    const ZoneTable* found = nullptr;
    {
        std::lock_guard lock(mutex);
        auto& slot = (*tables)[{kind, name}];
        if (!slot)
            slot = std::make_unique<ZoneTable>(zone);
        found = slot->m_valid ? slot.get() : nullptr;
    }
    recent[next] = {kind, name, found};
    next = (next + 1) % recent.size();
    return found;
}

ZoneTable::ZoneTable(const icu::TimeZone& zone)
{
    const auto* basic = dynamic_cast<const icu::BasicTimeZone*>(&zone);
    if (!basic)
        return;
    bool ok = true;
    m_offsets.push_back(totalOffset(zone, kFirstMillis, &ok));
    icu::TimeZoneTransition transition;
    double from = kFirstMillis;
    while (ok && basic->getNextTransition(from, false, transition) && transition.getTime() < kEndMillis) {
        from = transition.getTime();
        // Read the offset the way calendars do; a change of name or split alone is no change.
        const int32_t offset = totalOffset(zone, from, &ok);
        if (offset == m_offsets.back())
            continue;
        m_changes.push_back(from);
        m_offsets.push_back(offset);
    }
    m_valid = ok;
    m_low = kFirstMillis + kMarginMillis;
    m_high = kEndMillis - kMarginMillis;
}

size_t ZoneTable::periodAt(double utcMillis) const
{
    return static_cast<size_t>(std::upper_bound(m_changes.begin(), m_changes.end(), utcMillis) - m_changes.begin());
}

bool ZoneTable::instantOfLocal(double localMillis, Pick skipped, Pick repeated, double* utcMillis) const
{
    if (!covers(localMillis))
        return false;
    // The reading belongs to period p when it shows p's offset there; only periods next to the one
    // the reading falls in as an instant can qualify (changes are days apart, offsets under a day).
    const size_t guess = periodAt(localMillis - m_offsets[periodAt(localMillis)]);
    const size_t first = guess >= 2 ? guess - 2 : 0;
    const size_t last = std::min(guess + 2, m_offsets.size() - 1);
    auto holds = [&](size_t p) {
        const double instant = localMillis - m_offsets[p];
        return (p == 0 || m_changes[p - 1] <= instant) && (p == m_changes.size() || instant < m_changes[p]);
    };
    size_t matches[2] = {0, 0};
    int count = 0;
    for (size_t p = first; p <= last; ++p) {
        if (!holds(p))
            continue;
        if (count == 2)
            return false;
        matches[count++] = p;
    }
    if (count == 1) {
        *utcMillis = localMillis - m_offsets[matches[0]];
        return true;
    }
    if (count == 2) { // repeated: the former period's instant is the earlier one
        *utcMillis = localMillis - m_offsets[repeated == Pick::former ? matches[0] : matches[1]];
        return true;
    }
    // Skipped: the change whose before-offset puts the reading after it and after-offset before it.
    for (size_t p = std::max<size_t>(first, 1); p <= last; ++p) {
        const double change = m_changes[p - 1];
        if (localMillis - m_offsets[p - 1] >= change && localMillis - m_offsets[p] < change) {
            *utcMillis = localMillis - m_offsets[skipped == Pick::former ? p - 1 : p];
            return true;
        }
    }
    return false;
}

} // namespace date_detail
