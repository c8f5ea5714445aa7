#include "sync/gcal/GoogleRecurrence.h"

#include "common/date/NSDateExtensions.h"
#include "common/logging/KRLog.h"
#include "icalendar/ICDate.h"
#include "icalendar/ICRecurrence.h"
#include "model/KRCalRecurrenceRule.h"

namespace GoogleRecurrence {

Incoming fromGoogle(const QStringList& lines, KRModelStore* store)
{
    Incoming out;
    const auto parsed = icproperty::propertiesWithStrings(lines);
    if (!parsed) {
        KR_LOG_WARN(QStringLiteral("[GoogleCalendarObjectTransformer transformIncomingRecurrence:]  Recurrence lines do not parse: %1")
                        .arg(lines.join(QLatin1Char('|'))));
        return out;
    }
    for (const auto& property : *parsed) {
        if (const auto* rule = dynamic_cast<const ICRecurrenceRule*>(property.get())) {
            if (!out.rule)
                out.rule = KRCalRecurrenceRule::recurrenceRuleFromiCal(rule, store);
        } else if (const auto* exdate = dynamic_cast<const ICExceptionDate*>(property.get())) {
            if (!exdate->date || exdate->date->isNull())
                continue;
            const platform::TimeValue t = exdate->date->date();
            out.exceptionDates.push_back(exdate->date->isDateOnly() ? NSDateExtensions::dateUsingHour(t, 0, 0, 0) : t);
        }
    }
    return out;
}

QString toGoogle(const KRCalRecurrenceRule* rule, platform::TimeValue start, bool isDateOnly)
{
    return rule ? rule->iCalFormatWithStartDate(start, isDateOnly).trimmed() : QString();
}

} // namespace GoogleRecurrence
