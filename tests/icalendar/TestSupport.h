#pragma once
// Shared helpers of the iCalendar tests: log capture and libical parsing of snippets.
#include "icalendar/ICalendar.h"

#include <QStringList>

#include <ostream>

#include "support/QStringPrinting.h"

namespace ictest {

// Routes Qt's log lines through the capture; once per process, before the tests.
void installLogCapture();

// Collects the Qt log lines written while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    const QStringList& lines() const;
    bool contains(const QString& fragment) const;
    int count(const QString& fragment) const;
};

// Parses one component (BEGIN..END, CRLF added where missing); owned by the handle.
ical::ComponentPtr parse(const QString& text);
// The first property of a kind in a parsed component.
icalproperty* first(icalcomponent* c, icalproperty_kind kind);
// The text of a new property, without the line end; the property is freed.
QString render(icalproperty* p);
QString render(icalcomponent* c);
// A whole VCALENDAR around the given body lines.
QString calendarText(const QString& body);

} // namespace ictest
