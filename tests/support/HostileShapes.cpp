/*
 * Builds oversized iCalendar texts from short templates. The builders wrap a repeat notation in a
 * calendar, most with an event around it, and expand() writes it out: it repeats lines and blocks,
 * while appendLine() handles the runs inside a line. Reaching the size cap gives a cut text, not
 * an error.
 */
#include "support/HostileShapes.h"

#include <QList>

#include <algorithm>

namespace kr::test::hostile {

namespace {

// The calendar around a body of compact lines.
QByteArray calendar(const QByteArray& body)
{
    return expand("BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//hostile//shapes//EN\nX-WR-CALNAME:Hostile\n" + body + "END:VCALENDAR\n");
}

QByteArray event(const QByteArray& inside)
{
    // The inside must be empty or end in a newline, or END:VEVENT would join its last line.
    return "BEGIN:VEVENT\nUID:hostile-1\nDTSTAMP:20260101T000000Z\nDTSTART:20260102T100000Z\nSUMMARY:Hostile\n" + inside + "END:VEVENT\n";
}

// One line with its {N:TEXT} runs written out, appended to `out` up to the cap.
bool appendLine(QByteArray& out, const QByteArray& line)
{
    qsizetype at = 0;
    while (at < line.size()) {
        // A missing mark gives -1, which carries through to close. For "a{3:b}c" the marks are at
        // 1, 3 and 5, and the line becomes "abbbc".
        const qsizetype open = line.indexOf('{', at);
        const qsizetype colon = open < 0 ? -1 : line.indexOf(':', open);
        const qsizetype close = colon < 0 ? -1 : line.indexOf('}', colon);
        bool counted = false;
        const qint64 count = close < 0 ? 0 : line.mid(open + 1, colon - open - 1).toLongLong(&counted);
        if (close < 0 || !counted || count < 0) {
            out += line.mid(at);
            break;
        }
        out += line.mid(at, open - at);
        const QByteArray run = line.mid(colon + 1, close - colon - 1);
        if (!run.isEmpty()) {
            // Room is the number of whole runs that still fit; one more is enough to pass the cap,
            // so a huge count can't allocate much beyond it. With 10 bytes left and a run of 4,
            // room is 2 and at most 3 copies are made.
            const qint64 room = (kMaxExpandedBytes - out.size()) / run.size();
            out += run.repeated(qsizetype(std::min(count, room + 1)));
            if (out.size() > kMaxExpandedBytes)
                return false;
        }
        at = close + 1;
    }
    out += "\r\n";
    return out.size() <= kMaxExpandedBytes;
}

} // namespace

QByteArray expand(const QByteArray& compact)
{
    QByteArray out;
    QList<QByteArray> lines = compact.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QByteArray& line : lines)
        if (line.endsWith('\r'))
            line.chop(1);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        qint64 times = 1;
        QList<QByteArray> block;
        bool counted = false;
        if (line.startsWith("@@") && line.size() > 2 && (times = line.mid(2).toLongLong(&counted), counted && times >= 0)) {
            // Ends with i on the closing "@@", which the outer loop steps over. Without a closing
            // mark the block takes the rest of the text.
            while (++i < lines.size() && lines[i] != "@@")
                block << lines[i];
        } else {
            const qsizetype space = line.indexOf(' ');
            // "@3 ABC" gives "ABC" three times; "@x ABC" has no valid count and stays as it is,
            // once.
            const qint64 n = line.startsWith('@') && space > 0 ? line.mid(1, space - 1).toLongLong(&counted) : 0;
            times = counted && n >= 0 ? n : 1;
            block << (counted && n >= 0 ? line.mid(space + 1) : line);
        }
        for (qint64 t = 0; t < times; ++t)
            for (const QByteArray& each : std::as_const(block))
                if (!appendLine(out, each))
                    return out.left(kMaxExpandedBytes);
    }
    return out;
}

QByteArray deepCalendar(int levels)
{
    const QByteArray n = QByteArray::number(levels);
    // All the BEGIN lines come before the first END, which is what nests them.
    return calendar(event("@" + n + " BEGIN:X-A\n@" + n + " END:X-A\n"));
}

QByteArray wideEvent(int attendees)
{
    return calendar(event("@" + QByteArray::number(attendees) + " ATTENDEE;CN=Guest;PARTSTAT=NEEDS-ACTION:mailto:guest@example.com\n"));
}

QByteArray longLineCalendar(qsizetype bytes)
{
    return calendar(event("DESCRIPTION:{" + QByteArray::number(bytes) + ":a}\n"));
}

QByteArray manyEvents(int events)
{
    return calendar("@@" + QByteArray::number(events) +
                    "\nBEGIN:VEVENT\nUID:same\nDTSTART:20260102T100000Z\nBEGIN:VALARM\nACTION:DISPLAY\nTRIGGER:-PT5M\nEND:VALARM\nEND:VEVENT\n@@\n");
}

} // namespace kr::test::hostile
