#include "platform/icu/SystemTimeZones.h"

#include "platform/icu/IcuSupport.h"

#include <QFile>
#include <QtGlobal>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <unicode/basictz.h>
#include <unicode/dtrule.h>
#include <unicode/rbtz.h>
#include <unicode/tzrule.h>
#include <unicode/tztrans.h>

namespace platform::icu_support {

namespace {

constexpr qint64 kMaxZoneFileBytes = 1 << 20;
constexpr int32_t kMillis = 1000;
// zic writes a "big bang" transition far before any history; such times only name the first type.
constexpr int64_t kEarliestTransition = -(int64_t(1) << 40);

// ---- TZif files ----

struct LocalTimeType {
    int32_t utoff = 0; // seconds east of GMT
    bool isdst = false;
    QString abbr;
};

struct ZoneFile {
    std::vector<int64_t> times; // transition instants, seconds since 1970 GMT
    std::vector<uint8_t> typeOf; // the local-time type each transition starts
    std::vector<LocalTimeType> types;
    QByteArray footer; // the POSIX TZ string for times after the last transition; may be empty
};

// Big-endian reads that fail (and stay failed) past the end of the data.
class Reader {
public:
    explicit Reader(const QByteArray& data, qsizetype pos = 0) : m_data(data), m_pos(pos) {}
    bool ok() const { return m_ok; }
    qsizetype pos() const { return m_pos; }
    bool skip(qint64 n)
    {
        if (!m_ok || n < 0 || n > m_data.size() - m_pos)
            return m_ok = false;
        m_pos += n;
        return true;
    }
    uint64_t read(int bytes)
    {
        const qsizetype at = m_pos;
        if (!skip(bytes))
            return 0;
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v = (v << 8) | static_cast<uint8_t>(m_data[at + i]);
        return v;
    }

private:
    const QByteArray& m_data;
    qsizetype m_pos;
    bool m_ok = true;
};

struct Counts {
    uint32_t isut = 0, isstd = 0, leap = 0, time = 0, type = 0, chars = 0;
};

bool readHeader(Reader& r, const QByteArray& data, char* version, Counts* c)
{
    const qsizetype at = r.pos();
    if (!r.skip(44) || data.mid(at, 4) != "TZif")
        return false;
    *version = data[at + 4];
    Reader counts(data, at + 20);
    c->isut = uint32_t(counts.read(4));
    c->isstd = uint32_t(counts.read(4));
    c->leap = uint32_t(counts.read(4));
    c->time = uint32_t(counts.read(4));
    c->type = uint32_t(counts.read(4));
    c->chars = uint32_t(counts.read(4));
    return counts.ok() && c->type > 0 && c->type <= 256 && c->time < 100000 && c->chars < 100000;
}

// Reads one data block with `timeBytes`-wide times (4 in the first block, 8 in the second).
bool readBlock(Reader& r, const QByteArray& data, const Counts& c, int timeBytes, ZoneFile* z)
{
    z->times.resize(c.time);
    for (auto& t : z->times)
        t = timeBytes == 4 ? int64_t(int32_t(uint32_t(r.read(4)))) : int64_t(r.read(8));
    z->typeOf.resize(c.time);
    for (auto& i : z->typeOf) {
        i = uint8_t(r.read(1));
        if (i >= c.type)
            return false;
    }
    struct RawType {
        int32_t utoff;
        bool isdst;
        uint8_t abbrIndex;
    };
    std::vector<RawType> raw(c.type);
    for (auto& t : raw) {
        t.utoff = int32_t(uint32_t(r.read(4)));
        t.isdst = r.read(1) != 0;
        t.abbrIndex = uint8_t(r.read(1));
    }
    const qsizetype charsAt = r.pos();
    if (!r.skip(c.chars) || !r.skip(qint64(c.leap) * (timeBytes + 4)) || !r.skip(c.isstd) || !r.skip(c.isut))
        return false;
    z->types.clear();
    for (const RawType& t : raw) {
        if (t.abbrIndex >= c.chars || std::abs(t.utoff) > 26 * 3600)
            return false;
        const QByteArray chars = data.mid(charsAt + t.abbrIndex, c.chars - t.abbrIndex);
        z->types.push_back({t.utoff, t.isdst, QString::fromLatin1(chars.left(chars.indexOf('\0')))});
    }
    for (size_t i = 1; i < z->times.size(); ++i)
        if (z->times[i] <= z->times[i - 1])
            return false;
    return r.ok();
}

bool parseZoneFile(const QByteArray& data, ZoneFile* z)
{
    Reader r(data);
    char version = 0;
    Counts c;
    if (!readHeader(r, data, &version, &c))
        return false;
    if (version == 0) // the first version has 32-bit times and no footer
        return readBlock(r, data, c, 4, z);
    // Later versions repeat the data with 64-bit times, then a footer line.
    const qint64 firstBlock = qint64(c.time) * 5 + qint64(c.type) * 6 + c.chars + qint64(c.leap) * 8 + c.isstd
                              + c.isut;
    if (!r.skip(firstBlock) || !readHeader(r, data, &version, &c) || !readBlock(r, data, c, 8, z))
        return false;
    const qsizetype at = r.pos();
    if (at < data.size() && data[at] == '\n') {
        const qsizetype end = data.indexOf('\n', at + 1);
        if (end < 0)
            return false;
        z->footer = data.mid(at + 1, end - at - 1);
    }
    return true;
}

// ---- POSIX TZ strings (the footer) ----

struct RuleDate {
    enum class Kind { JulianNoLeap, ZeroBased, MonthWeekDay } kind = Kind::MonthWeekDay;
    int month = 0, week = 0, weekday = 0, day = 0;
    int32_t seconds = 2 * 3600; // local wall time of the change; may be negative or past 24h
};

struct PosixZone {
    QString stdName, dstName;
    int32_t stdOffset = 0, dstOffset = 0; // seconds east of GMT
    bool hasDst = false;
    RuleDate start, end; // start and end of daylight time
};

class PosixParser {
public:
    explicit PosixParser(const QByteArray& s) : m_s(s) {}

    bool parse(PosixZone* z)
    {
        if (!name(&z->stdName) || !offset(&z->stdOffset))
            return false;
        z->stdOffset = -z->stdOffset; // POSIX offsets count west
        if (atEnd())
            return true;
        if (!name(&z->dstName))
            return false;
        z->hasDst = true;
        z->dstOffset = z->stdOffset + 3600;
        if (peek() != ',') {
            if (!offset(&z->dstOffset))
                return false;
            z->dstOffset = -z->dstOffset;
        }
        // A zone with daylight time but no rule would need the POSIX default rules; zic always writes them.
        return take(',') && ruleDate(&z->start) && take(',') && ruleDate(&z->end) && atEnd();
    }

private:
    bool atEnd() const { return m_pos >= m_s.size(); }
    char peek() const { return atEnd() ? '\0' : m_s[m_pos]; }
    bool take(char c)
    {
        if (peek() != c)
            return false;
        ++m_pos;
        return true;
    }
    bool number(int maxDigits, int* out)
    {
        int n = 0, digits = 0;
        while (digits < maxDigits && peek() >= '0' && peek() <= '9') {
            n = n * 10 + (m_s[m_pos++] - '0');
            ++digits;
        }
        *out = n;
        return digits > 0;
    }
    bool name(QString* out)
    {
        const qsizetype from = m_pos;
        if (take('<')) {
            const qsizetype close = m_s.indexOf('>', m_pos);
            if (close < 0)
                return false;
            *out = QString::fromLatin1(m_s.mid(m_pos, close - m_pos));
            m_pos = close + 1;
            return !out->isEmpty();
        }
        while (std::isalpha(static_cast<unsigned char>(peek())))
            ++m_pos;
        *out = QString::fromLatin1(m_s.mid(from, m_pos - from));
        return out->size() >= 3;
    }
    // [+-]hh[:mm[:ss]] with up to `hourDigits` hour digits.
    bool clock(int hourDigits, int32_t* seconds)
    {
        const int sign = take('-') ? -1 : (take('+'), 1);
        int h = 0, m = 0, s = 0;
        if (!number(hourDigits, &h))
            return false;
        if (take(':') && (!number(2, &m) || (take(':') && !number(2, &s))))
            return false;
        *seconds = sign * (h * 3600 + m * 60 + s);
        return true;
    }
    bool offset(int32_t* seconds) { return clock(2, seconds); }
    bool ruleDate(RuleDate* d)
    {
        if (take('M')) {
            d->kind = RuleDate::Kind::MonthWeekDay;
            if (!number(2, &d->month) || !take('.') || !number(1, &d->week) || !take('.') || !number(1, &d->weekday))
                return false;
            if (d->month < 1 || d->month > 12 || d->week < 1 || d->week > 5 || d->weekday > 6)
                return false;
        } else {
            d->kind = take('J') ? RuleDate::Kind::JulianNoLeap : RuleDate::Kind::ZeroBased;
            if (!number(3, &d->day) || d->day > 365)
                return false;
        }
        if (take('/'))
            return clock(3, &d->seconds);
        return true;
    }

    const QByteArray& m_s;
    qsizetype m_pos = 0;
};

icu::DateTimeRule* icuRuleDate(const RuleDate& d)
{
    const int32_t millis = d.seconds * kMillis;
    if (d.kind == RuleDate::Kind::MonthWeekDay)
        return new icu::DateTimeRule(d.month - 1, d.week == 5 ? -1 : d.week, d.weekday + 1, millis,
                                     icu::DateTimeRule::WALL_TIME);
    // Day of a non-leap year ("Jn" counts 1-365 and never Feb 29; "n" counts 0-365, taken the same
    // way one day on: no zone in the database uses it).
    static constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int day = d.kind == RuleDate::Kind::JulianNoLeap ? d.day : d.day + 1;
    int month = 0;
    while (month < 11 && day > kMonthDays[month])
        day -= kMonthDays[month++];
    return new icu::DateTimeRule(month, qBound(1, day, kMonthDays[month]), millis, icu::DateTimeRule::WALL_TIME);
}

// ---- offsets as ICU wants them: a standard (raw) part and a daylight part ----

struct Period {
    int32_t raw = 0, dst = 0; // seconds
    QString name;
    bool operator<(const Period& o) const
    {
        return std::tie(raw, dst, name) < std::tie(o.raw, o.dst, o.name);
    }
};

// Splits each period's total offset. A daylight period counts from the closest standard offset
// below it among the standard periods just before and after; where "daylight" is below standard
// (negative saving, as in winter in Dublin), the lower offset is taken as standard so both parts
// stay non-negative and the totals stay exact.
std::vector<Period> splitOffsets(const std::vector<const LocalTimeType*>& seq)
{
    const size_t n = seq.size();
    std::vector<int> prevStd(n, -1), nextStd(n, -1);
    for (size_t i = 0, last = size_t(-1); i < n; ++i) {
        prevStd[i] = last == size_t(-1) ? -1 : int(last);
        if (!seq[i]->isdst)
            last = i;
    }
    for (size_t k = n, next = size_t(-1); k-- > 0;) {
        nextStd[k] = next == size_t(-1) ? -1 : int(next);
        if (!seq[k]->isdst)
            next = k;
    }
    std::vector<Period> out(n);
    for (size_t i = 0; i < n; ++i) {
        const LocalTimeType& t = *seq[i];
        Period& p = out[i];
        p.name = t.abbr;
        p.raw = t.utoff;
        if (t.isdst) {
            // Of the standard periods before and after, the one just below this offset: where a
            // zone moved across the date line between them (Apia, 2011), the other is a day away.
            for (int s : {prevStd[i], nextStd[i]})
                if (s >= 0 && seq[s]->utoff < t.utoff && (p.raw == t.utoff || seq[s]->utoff > p.raw))
                    p.raw = seq[s]->utoff;
        } else {
            for (size_t j : {i - 1, i + 1}) {
                if (j < n && seq[j]->isdst && seq[j]->utoff < t.utoff)
                    p.raw = std::min(p.raw, seq[j]->utoff);
            }
        }
        p.dst = t.utoff - p.raw;
    }
    return out;
}

int yearOfUnixTime(int64_t secs)
{
    // Civil year, to within the day; used only to start the final rules no later than needed.
    return 1970 + int(std::floor(double(secs) / (365.2425 * 86400.0)));
}

// ---- building the ICU zone ----

std::unique_ptr<icu::TimeZone> buildZone(const QString& id, const ZoneFile& z)
{
    // The type in force before each period boundary, oldest first; the first is before any transition.
    std::vector<const LocalTimeType*> seq{&z.types[0]};
    std::vector<int64_t> starts;
    for (size_t i = 0; i < z.times.size(); ++i) {
        const LocalTimeType* t = &z.types[z.typeOf[i]];
        if (z.times[i] < kEarliestTransition) {
            seq[0] = t;
            continue;
        }
        seq.push_back(t);
        starts.push_back(z.times[i]);
    }
    PosixZone posix;
    const bool haveFooter = !z.footer.isEmpty() && PosixParser(z.footer).parse(&posix);
    if (!z.footer.isEmpty() && !haveFooter)
        return nullptr;

    const std::vector<Period> periods = splitOffsets(seq);
    auto* initial = new icu::InitialTimeZoneRule(toUnicode(periods[0].name), periods[0].raw * kMillis,
                                                 periods[0].dst * kMillis);
    auto zone = std::make_unique<icu::RuleBasedTimeZone>(toUnicode(id), initial);
    UErrorCode ec = U_ZERO_ERROR;

    // One rule per distinct period, holding every instant that period starts.
    std::map<Period, std::vector<UDate>> startsOf;
    for (size_t i = 0; i < starts.size(); ++i)
        startsOf[periods[i + 1]].push_back(double(starts[i]) * kMillis);
    for (const auto& [p, times] : startsOf)
        zone->addTransitionRule(new icu::TimeArrayTimeZoneRule(toUnicode(p.name), p.raw * kMillis, p.dst * kMillis,
                                                               times.data(), int32_t(times.size()),
                                                               icu::DateTimeRule::UTC_TIME),
                                ec);

    if (haveFooter && posix.hasDst) {
        // ICU applies the final rules only after the last listed transition.
        const int startYear = starts.empty() ? 1900 : yearOfUnixTime(starts.back()) - 1;
        const int32_t raw = std::min(posix.stdOffset, posix.dstOffset);
        zone->addTransitionRule(new icu::AnnualTimeZoneRule(toUnicode(posix.dstName), raw * kMillis,
                                                            (posix.dstOffset - raw) * kMillis,
                                                            icuRuleDate(posix.start), startYear,
                                                            icu::AnnualTimeZoneRule::MAX_YEAR),
                                ec);
        zone->addTransitionRule(new icu::AnnualTimeZoneRule(toUnicode(posix.stdName), raw * kMillis,
                                                            (posix.stdOffset - raw) * kMillis,
                                                            icuRuleDate(posix.end), startYear,
                                                            icu::AnnualTimeZoneRule::MAX_YEAR),
                                ec);
    }
    zone->complete(ec);
    if (U_FAILURE(ec))
        return nullptr;
    return zone;
}

// ---- ICU's own zone where it agrees ----

// Whether the two zones give the same GMT offset at every change either of them makes up to 2100,
// just before it, and at points of the far future where only their annual rules speak.
bool sameOffsets(const icu::BasicTimeZone& a, const icu::BasicTimeZone& b)
{
    constexpr UDate kUntil = 4102444800000.0; // 2100-01-01
    auto total = [](const icu::TimeZone& z, UDate t) {
        int32_t raw = 0, dst = 0;
        UErrorCode ec = U_ZERO_ERROR;
        z.getOffset(t, false, raw, dst, ec);
        return U_SUCCESS(ec) ? raw + dst : INT32_MIN;
    };
    auto agreeAt = [&](UDate t) { return total(a, t) == total(b, t) && total(a, t) != INT32_MIN; };
    for (const icu::BasicTimeZone* z : {&a, &b}) {
        icu::TimeZoneTransition change;
        UDate base = -1.0e16; // before any history (about 315,000 BC)
        while (z->getNextTransition(base, false, change) && change.getTime() < kUntil) {
            base = change.getTime();
            if (!agreeAt(base) || !agreeAt(base - 1))
                return false;
        }
    }
    for (UDate t : {4733510400000.0, 4749148800000.0, 7983878400000.0, 7999603200000.0}) // winter and summer of 2120 and 2223
        if (!agreeAt(t))
            return false;
    return agreeAt(-1.0e16);
}

// A calendar or formatter copies its zone often (ICU's formatters do for every date), and ICU's
// own zones copy at almost no cost while a rule-based one rebuilds its transitions each time. So
// where ICU's zone of that name gives exactly the system's offsets, that zone serves.
std::unique_ptr<icu::TimeZone> preferIcuZoneWhereSame(const QString& id, std::unique_ptr<icu::TimeZone> system)
{
    std::unique_ptr<icu::TimeZone> own(icu::TimeZone::createTimeZone(toUnicode(id)));
    const auto* ownBasic = dynamic_cast<const icu::BasicTimeZone*>(own.get());
    const auto* systemBasic = dynamic_cast<const icu::BasicTimeZone*>(system.get());
    if (!ownBasic || !systemBasic || *own == icu::TimeZone::getUnknown())
        return system;
    return sameOffsets(*systemBasic, *ownBasic) ? std::move(own) : std::move(system);
}

// Names like "America/Argentina/Buenos_Aires": parts of letters, digits, '_', '+' and '-' between
// single slashes. Checked by hand: a regular expression here, made on every start, brought in the
// expression compiler and its JIT (about 0.5 MB resident) for nothing else.
bool isZoneName(const QString& id)
{
    if (id.isEmpty() || id.size() >= 128)
        return false;
    bool partEmpty = true;
    for (const QChar c : id) {
        if (c == QLatin1Char('/')) {
            if (partEmpty)
                return false;
            partEmpty = true;
            continue;
        }
        const char16_t u = c.unicode();
        const bool allowed = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '+' || u == '-';
        if (!allowed)
            return false;
        partEmpty = false;
    }
    return !partEmpty;
}

std::unique_ptr<icu::TimeZone> loadZone(const QString& id)
{
    if (!isZoneName(id))
        return nullptr;
    QFile file(systemZoneFolder() + QLatin1Char('/') + id);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxZoneFileBytes)
        return nullptr;
    ZoneFile z;
    if (!parseZoneFile(file.read(kMaxZoneFileBytes), &z))
        return nullptr;
    auto zone = buildZone(id, z);
    return zone ? preferIcuZoneWhereSame(id, std::move(zone)) : nullptr;
}

struct ZoneCache {
    std::mutex mutex; // guards `zones`
    std::unordered_map<QString, std::shared_ptr<const icu::TimeZone>> zones; // null: no such system zone
};

ZoneCache& zoneCache()
{
    static auto* c = new ZoneCache; // never destroyed: zones may be asked for during static teardown
    return *c;
}

} // namespace

QString systemZoneFolder()
{
    const QString dir = qEnvironmentVariable("TZDIR");
    return dir.isEmpty() ? QStringLiteral("/usr/share/zoneinfo") : dir;
}

std::unique_ptr<icu::TimeZone> createSystemTimeZone(const QString& zoneId)
{
    ZoneCache& c = zoneCache();
    std::shared_ptr<const icu::TimeZone> zone;
    {
        std::lock_guard lock(c.mutex);
        auto it = c.zones.find(zoneId);
        if (it != c.zones.end())
            zone = it->second;
        else
            zone = c.zones[zoneId] = loadZone(zoneId); // built under the lock: each zone once
    }
    return zone ? std::unique_ptr<icu::TimeZone>(zone->clone()) : nullptr;
}

} // namespace platform::icu_support
