#include "sync/gcal/GoogleEventDates.h"

#include "common/logging/KRLog.h"

namespace GoogleEventDates {
namespace {
const QString kDate = QStringLiteral("date");
const QString kDateTime = QStringLiteral("dateTime");
const QString kTimeZone = QStringLiteral("timeZone");
const QString kDayFormat = QStringLiteral("yyyy-MM-dd");

std::optional<Incoming> read(const QJsonObject& member, int dayShift)
{
    Incoming out;
    const QString day = member.value(kDate).toString();
    if (!day.isEmpty()) {
        const QDate d = QDate::fromString(day, kDayFormat);
        if (!d.isValid()) {
            KR_LOG_WARN(QStringLiteral("[GoogleCalendarObjectTransformer]  Unreadable date: %1").arg(day));
            return std::nullopt;
        }
        out.isAllDay = true;
        out.date = platform::fromQDateTime(QDateTime(d.addDays(dayShift), QTime(0, 0), Qt::LocalTime));
        return out;
    }
    const QString text = member.value(kDateTime).toString();
    const QDateTime dt = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!dt.isValid()) {
        KR_LOG_WARN(QStringLiteral("[GoogleCalendarObjectTransformer]  Unreadable date-time: %1").arg(text));
        return std::nullopt;
    }
    out.date = platform::fromQDateTime(dt);
    const QString zone = member.value(kTimeZone).toString();
    if (!zone.isEmpty()) {
        out.zoneNamed = true;
        const QTimeZone tz(zone.toUtf8());
        if (tz.isValid())
            out.zone = tz;
        else
            KR_LOG_WARN(QStringLiteral("[GoogleCalendarObjectTransformer]  Unknown time zone: %1").arg(zone));
    }
    return out;
}
} // namespace

std::optional<Incoming> startFromGoogle(const QJsonObject& member) { return read(member, 0); }
std::optional<Incoming> endFromGoogle(const QJsonObject& member) { return read(member, -1); }

QJsonObject toGoogle(platform::TimeValue date, bool isAllDay, bool allDayEnd, const std::optional<QTimeZone>& zone)
{
    QJsonObject out;
    const QDateTime local = platform::toQDateTime(date).toLocalTime();
    if (isAllDay) {
        out.insert(kDate, local.date().addDays(allDayEnd ? 1 : 0).toString(kDayFormat));
        return out;
    }
    const QDateTime inZone = zone ? platform::toQDateTime(date).toTimeZone(*zone) : local;
    out.insert(kDateTime, inZone.toOffsetFromUtc(inZone.offsetFromUtc()).toString(Qt::ISODate));
    if (zone)
        out.insert(kTimeZone, QString::fromUtf8(zone->id()));
    return out;
}

} // namespace GoogleEventDates
