// Log capture and libical parsing of snippets for the iCalendar tests.
#include "TestSupport.h"

#include <QMutex>

namespace {
QMutex g_logMutex;
// Non-null while a LogCapture lives; g_logMutex guards it, as messages may come from other
// threads.
QStringList* g_lines = nullptr;
QtMessageHandler g_previous = nullptr;

void handler(QtMsgType type, const QMessageLogContext& ctx, const QString& msg)
{
    {
        // The lock ends with this block, before the message is passed on, so a previous handler
        // that logs does not wait on a mutex its own thread holds.
        QMutexLocker l(&g_logMutex);
        if (g_lines) {
            g_lines->append(msg);
            return;
        }
    }
    if (g_previous)
        g_previous(type, ctx, msg);
}
} // namespace

namespace ictest {

void installLogCapture()
{
    // A second call would store handler as its own predecessor, and a message outside a capture
    // would then recurse without end.
    g_previous = qInstallMessageHandler(handler);
}

LogCapture::LogCapture()
{
    QMutexLocker l(&g_logMutex);
    // There is one list for the process, so captures must not overlap.
    g_lines = new QStringList;
}

LogCapture::~LogCapture()
{
    QMutexLocker l(&g_logMutex);
    delete g_lines;
    g_lines = nullptr;
}

const QStringList& LogCapture::lines() const
{
    // Returned without the lock and valid only while the capture lives.
    return *g_lines;
}

bool LogCapture::contains(const QString& fragment) const
{
    return count(fragment) > 0;
}

int LogCapture::count(const QString& fragment) const
{
    QMutexLocker l(&g_logMutex);
    int n = 0;
    for (const QString& s : *g_lines)
        if (s.contains(fragment))
            ++n;
    return n;
}

ical::ComponentPtr parse(const QString& text)
{
    QString t = text;
    // Going to LF first keeps an existing CRLF from becoming "\r\r\n".
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return ical::ComponentPtr(icalparser_parse_string(t.toUtf8().constData()));
}

icalproperty* first(icalcomponent* c, icalproperty_kind kind)
{
    return c ? icalcomponent_get_first_property(c, kind) : nullptr;
}

QString render(icalproperty* p)
{
    // Takes ownership at once, so the property is freed on every return, after its text has been
    // copied.
    ical::PropertyPtr owned(p);
    if (!p)
        return {};
    return QString::fromUtf8(icalproperty_as_ical_string(p)).remove(QStringLiteral("\r\n "))
        .trimmed();
}

QString render(icalcomponent* c)
{
    ical::ComponentPtr owned(c);
    if (!c)
        return {};
    return QString::fromUtf8(icalcomponent_as_ical_string(c)).remove(QStringLiteral("\r\n "));
}

QString calendarText(const QString& body)
{
    return QStringLiteral("BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Test//EN\n") + body + QStringLiteral("\nEND:VCALENDAR\n");
}

} // namespace ictest
