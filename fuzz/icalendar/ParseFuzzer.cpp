// Feeds arbitrary bytes to the calendar reader and writes back whatever it read, then imports the
// same bytes as a calendar file into a scratch store (rolled back after each input). Inputs that
// crash it belong in tests/icalendar/data/fuzz/, where the test suite replays them.
//
// An input that starts with "#shape" is a compact shape (support/HostileShapes.h) expanded before
// it is read: the seeds in seeds/ reach nesting, widths and line lengths far past any length cap
// the fuzzer is run with (icalendar_fuzz -max_len=4096 corpus/ seeds/).
#include "icalendar/ICalendar.h"
#include "icalitems/ICSImportError.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalCalendarItemCommonMethods.h"
#include "objectstore/ManagedObjectContext.h"
#include "store/KRCalCalendarStoreImpl.h"
#include "support/HostileShapes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>

namespace {
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

QCoreApplication* g_app = nullptr;
QTemporaryDir* g_dir = nullptr;
std::shared_ptr<KRCalCalendar> g_calendar;

QString inputPath() { return QDir(g_dir->path()).filePath(QStringLiteral("input.ics")); }

void importAsFile(const QByteArray& bytes)
{
    QFile f(inputPath());
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        return;
    f.close();
    KRCalCalendarItemCommonMethods::calendarItemsFromICSFile(
        inputPath(), [](const objectstore::ObjectList&, const std::optional<ICSImportError>&) {}, [] { return g_calendar; });
    // Nothing an input makes outlives it.
    KRCalCalendarStore::defaultCalendarStore()->managedObjectContext()->rollback();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qInstallMessageHandler(quiet);
    g_app = new QCoreApplication(*argc, *argv);
    g_dir = new QTemporaryDir;
    calstore::TEST_setStorePathOverride(QDir(g_dir->path()).filePath(QStringLiteral("pim.corvanedata")));
    auto* store = KRCalCalendarStore::defaultCalendarStore();
    g_calendar = store->insertNewObjectOfType<KRCalCalendar>();
    g_calendar->setTitle(QStringLiteral("Fuzz"));
    (void)store->saveChanges();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QByteArray kShape = QByteArrayLiteral("#shape\n");
    QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    if (text.startsWith(kShape))
        text = kr::test::hostile::expand(text.mid(kShape.size()));
    if (auto cal = ICCalendar::calendarWithUTF8(text)) {
        for (const auto& e : cal->events)
            if (e->dateTimeStart)
                (void)e->dateTimeStart->date();
        (void)cal->iCalString();
    }
    if (auto tz = ICTimeZone::timezoneWithString(QString::fromUtf8(text)))
        (void)tz->iCalString();
    importAsFile(text);
    return 0;
}
