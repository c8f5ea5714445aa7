// Feeds arbitrary bytes to the calendar reader and writes back whatever it read. Inputs that
// crash it belong in tests/icalendar/data/fuzz/, where the test suite replays them.
#include "icalendar/ICalendar.h"

#include <QtGlobal>

#include <cstddef>
#include <cstdint>

namespace {
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool installed = (qInstallMessageHandler(quiet), true);
    (void)installed;
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    if (auto cal = ICCalendar::calendarWithUTF8(text)) {
        for (const auto& e : cal->events)
            if (e->dateTimeStart)
                (void)e->dateTimeStart->date();
        (void)cal->iCalString();
    }
    if (auto tz = ICTimeZone::timezoneWithString(QString::fromUtf8(text)))
        (void)tz->iCalString();
    return 0;
}
