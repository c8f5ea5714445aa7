// Feeds arbitrary bytes as RRULE text through the reader, the stepping and the writers. Inputs
// that crash or hang it belong in tests/recurrence/data/fuzz/, where the test suite replays them.
#include "RRuleRoad.h"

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
    // Text ends at the first NUL, as it would in a calendar file.
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    (void)rruleroad::run(text.left(text.indexOf('\0') < 0 ? text.size() : text.indexOf('\0')));
    return 0;
}
