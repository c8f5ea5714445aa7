/*
 * Prints tokens, applies calendar lengths to a time and keeps each token's range within its text.
 * The constructor and append both go through setRange, which does the clamping. The value holds
 * one alternative at a time, so date() and components() cannot both answer for one token, and
 * description() relies on that.
 */
#include "language/NLToken.h"

#include "common/date/DateFunctions.h"
#include "platform/icu/IcuSupport.h"

#include <QStringList>

platform::TimeValue NLDateComponents::addedTo(platform::TimeValue t) const
{
    icu::Calendar& cal = calendarForTimeZone(defaultTimeZone());
    UErrorCode status = U_ZERO_ERROR;
    cal.setTime(platform::toUDate(t), status);
    // Larger units go first, because adding a month pins the day to the new month's length. In a
    // non-leap year 30 January plus one month and one day becomes 28 February, then 1 March; day
    // first would end on 28 February.
    const std::pair<const std::optional<int>*, UCalendarDateFields> fields[] = {
        {&year, UCAL_YEAR}, {&month, UCAL_MONTH}, {&weekOfMonth, UCAL_WEEK_OF_MONTH}, {&day, UCAL_DATE},
        {&hour, UCAL_HOUR_OF_DAY}, {&minute, UCAL_MINUTE}, {&second, UCAL_SECOND}};
    for (const auto& [value, field] : fields)
        if (*value && **value != 0)
            cal.add(field == UCAL_WEEK_OF_MONTH ? UCAL_WEEK_OF_YEAR : field, **value, status);
    const UDate result = cal.getTime(status);
    // ICU calls do nothing once status holds an error, so one check at the end covers them all. On
    // failure the time comes back unchanged.
    return U_SUCCESS(status) ? platform::fromUDate(result) : t;
}

QString NLDateComponents::description() const
{
    QStringList parts;
    const std::pair<const std::optional<int>*, const char*> fields[] = {
        {&year, "year"}, {&month, "month"}, {&weekOfMonth, "weekOfMonth"}, {&day, "day"},
        {&hour, "hour"}, {&minute, "minute"}, {&second, "second"}};
    // A field set to 0 is printed here, although addedTo skips it.
    for (const auto& [value, name] : fields)
        if (*value)
            parts << QStringLiteral("%1: %2").arg(QLatin1String(name)).arg(**value);
    return QStringLiteral("{%1}").arg(parts.join(QStringLiteral(", ")));
}

NLToken::NLToken(QString string, qsizetype start, qsizetype length, int type, Value value)
    : m_string(std::move(string)), m_type(type), m_value(std::move(value))
{
    // Needs m_string already set, since the range is clamped against its size.
    setRange(start, length);
}

NLToken::Ptr NLToken::tokenWithString(const QString& string, qsizetype start, qsizetype length, int type, Value value)
{
    return std::make_shared<NLToken>(string, start, length, type, std::move(value));
}

void NLToken::setRange(qsizetype start, qsizetype length)
{
    // A range never reaches outside the text.
    m_start = std::clamp<qsizetype>(start, 0, m_string.size());
    // Uses the start just clamped: in a text of 10, start 8 and length 5 give length 2.
    m_length = std::clamp<qsizetype>(length, 0, m_string.size() - m_start);
}

NLToken& NLToken::append(const NLToken& other)
{
    // Both tokens must hold the same text, as other.end() is an offset into it. An end before this
    // start gives length 0.
    setRange(m_start, other.end() - m_start);
    return *this;
}

bool NLToken::hasTime() const
{
    const auto* d = std::get_if<NLDateValue>(&m_value);
    return d && d->hasTime;
}

std::optional<platform::TimeValue> NLToken::date() const
{
    if (const auto* d = std::get_if<NLDateValue>(&m_value))
        return d->time;
    return std::nullopt;
}

std::optional<NLDateComponents> NLToken::components() const
{
    if (const auto* c = std::get_if<NLDateComponents>(&m_value))
        return *c;
    return std::nullopt;
}

QString NLToken::description() const
{
    QString value = QStringLiteral("(null)");
    if (const auto d = date())
        value = platform::icu_support::formatTime(*d, QStringLiteral("yyyy-MM-dd HH:mm:ss ZZZZZ"), QStringLiteral("en_US_POSIX"));
    else if (const auto c = components())
        value = c->description();
    return QStringLiteral("%1 (tokenType=%2, tokenObject=%3)").arg(text()).arg(m_type).arg(value);
}
