#pragma once
// The text of the calendars shared by the reading and import benchmarks: 10,000 events, and the
// same shape at the sizes the scaling benchmarks take.
#include <QByteArray>
#include <QString>

#include <benchmark/benchmark.h>

namespace {

// The import and the parses it is compared with measure alike: one untimed run first (zones,
// caches, the store's first objects: a first import in a fresh process costs more on every side),
// then the same number of timed runs. CPU time is the whole process's: the reader parses pieces
// on threads of its own and frees the parsed calendar on another.
constexpr int kTimedRuns = 5;

void measuredAlike(benchmark::internal::Benchmark* b)
{
    b->Unit(benchmark::kMillisecond)->Iterations(kTimedRuns)->MeasureProcessCPUTime();
}

// Twenty weekly series starting in the year 3000 in a zone only the file defines: reading them
// costs what the file's size says, not what libical's expansion of the zone up to 3000 costs.
[[maybe_unused]] const QByteArray& farFutureZoneFeed()
{
    static const QByteArray text = [] {
        QByteArray out = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Bench//EN\r\n"
                         "BEGIN:VTIMEZONE\r\nTZID:Custom Eastern\r\n"
                         "BEGIN:STANDARD\r\nDTSTART:19701101T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=1SU\r\n"
                         "TZOFFSETFROM:-0400\r\nTZOFFSETTO:-0500\r\nEND:STANDARD\r\n"
                         "BEGIN:DAYLIGHT\r\nDTSTART:19700308T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=2SU\r\n"
                         "TZOFFSETFROM:-0500\r\nTZOFFSETTO:-0400\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n";
        for (int i = 0; i < 20; ++i)
            out += QStringLiteral("BEGIN:VEVENT\r\nUID:far-%1@bench\r\nDTSTAMP:20240101T000000Z\r\n"
                                  "DTSTART;TZID=Custom Eastern:3000%2T090000\r\nDTEND;TZID=Custom Eastern:3000%2T100000\r\n"
                                  "RRULE:FREQ=WEEKLY\r\nSUMMARY:Far %1\r\nEND:VEVENT\r\n")
                       .arg(i)
                       .arg(QString::asprintf("%02d%02d", 1 + i % 12, 1 + i))
                       .toUtf8();
        out += "END:VCALENDAR\r\n";
        return out;
    }();
    return text;
}

// The sizes of the scaling benchmarks: linear work takes ten times as long at each step. Their
// runs are fewer (the largest import takes seconds), and their untimed first run is of the
// smallest size: it warms what a first run warms, whatever the size.
void scaledSizes(benchmark::internal::Benchmark* b) { b->Arg(1000)->Arg(10000)->Arg(100000); }
void scaledRuns(benchmark::internal::Benchmark* b)
{
    b->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();
}

// `events` events: a quarter timed in a named zone, a quarter in UTC, a quarter yearly all-day
// series and a quarter weekly series with an exception date; a third with an alarm.
QByteArray benchCalendar(int events)
{
    QByteArray out = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Bench//EN\r\nX-WR-CALNAME:Bench\r\n";
    out.reserve(qsizetype(events) * 480);
    for (int i = 0; i < events; ++i) {
        const int day = 1 + i % 28;
        const int month = 1 + (i / 28) % 12;
        QByteArray e = "BEGIN:VEVENT\r\n";
        e += "UID:event-" + QByteArray::number(i) + "@bench\r\n";
        e += "DTSTAMP:20200101T000000Z\r\n";
        e += "SUMMARY:Meeting number " + QByteArray::number(i) + "\r\n";
        switch (i % 4) {
        case 0:
            e += QStringLiteral("DTSTART;TZID=Europe/Berlin:2020%1%2T090000\r\n").arg(month, 2, 10, QLatin1Char('0')).arg(day, 2, 10, QLatin1Char('0')).toLatin1();
            e += "DURATION:PT1H\r\n";
            break;
        case 1:
            e += QStringLiteral("DTSTART:2020%1%2T140000Z\r\n").arg(month, 2, 10, QLatin1Char('0')).arg(day, 2, 10, QLatin1Char('0')).toLatin1();
            e += QStringLiteral("DTEND:2020%1%2T150000Z\r\n").arg(month, 2, 10, QLatin1Char('0')).arg(day, 2, 10, QLatin1Char('0')).toLatin1();
            break;
        case 2:
            e += QStringLiteral("DTSTART;VALUE=DATE:2020%1%2\r\n").arg(month, 2, 10, QLatin1Char('0')).arg(day, 2, 10, QLatin1Char('0')).toLatin1();
            e += "RRULE:FREQ=YEARLY\r\n";
            break;
        default:
            e += QStringLiteral("DTSTART:2020%1%2T080000\r\n").arg(month, 2, 10, QLatin1Char('0')).arg(day, 2, 10, QLatin1Char('0')).toLatin1();
            e += "RRULE:FREQ=WEEKLY;COUNT=10;BYDAY=MO,WE\r\nEXDATE:20200608T080000\r\n";
            break;
        }
        e += "LOCATION:Room " + QByteArray::number(i % 17) + "\r\n";
        e += "DESCRIPTION:Agenda for the meeting\\, with notes.\r\n";
        e += "ORGANIZER;CN=Boss:mailto:boss@example.com\r\n";
        e += "ATTENDEE;CN=\"Ann: Team\";PARTSTAT=ACCEPTED:mailto:ann@example.com\r\n";
        if (i % 3 == 0)
            e += "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nDESCRIPTION:Reminder\r\nEND:VALARM\r\n";
        e += "END:VEVENT\r\n";
        out += e;
    }
    out += "END:VCALENDAR\r\n";
    return out;
}

const QByteArray& calendar10k()
{
    static const QByteArray text = benchCalendar(10000);
    return text;
}

} // namespace
