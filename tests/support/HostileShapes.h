#pragma once
// iCalendar texts of the shapes a hostile feed takes (deep nesting, one very wide component, very
// long lines, a flood of components), written in a compact notation that the fuzzer's seeds share
// so that a seed of a few bytes reaches a shape of megabytes:
//   "@N TEXT"      on a line of its own: the line TEXT, N times;
//   "@@N" ... "@@" the lines between, N times (blocks don't nest);
//   "{N:TEXT}"     inside a line: TEXT repeated N times on that line.
// Lines end in CRLF once expanded. Expansion stops at kMaxExpandedBytes (the rest is cut), so no
// seed can ask for more memory than that.
#include <QByteArray>

namespace kr::test::hostile {

constexpr qsizetype kMaxExpandedBytes = qsizetype(80) * 1024 * 1024;

QByteArray expand(const QByteArray& compact);

// A calendar whose one event holds `levels` components nested one in the other.
QByteArray deepCalendar(int levels);
// A calendar with one event of `attendees` ATTENDEE lines.
QByteArray wideEvent(int attendees);
// A calendar with one event whose DESCRIPTION is one unfolded line of `bytes` bytes.
QByteArray longLineCalendar(qsizetype bytes);
// A calendar of `events` events side by side, each with an alarm.
QByteArray manyEvents(int events);

} // namespace kr::test::hostile
