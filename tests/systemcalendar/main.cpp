/*
 * Runs the GoogleTest suite, or, when started with one of five command flags, makes a single
 * change on the data server and exits. The tests start this same program again for that, so a
 * change reaches them from another process, as it would from another calendar program. main
 * chooses the role before it creates the application object or the temporary store, so the second
 * role touches neither. The exit code carries the outcome back to the test that started it.
 */
#include "support/EndTestProgram.h"
#include "support/TestClock.h"
#include "support/eds/EdsSession.h"
#include "store/KRCalCalendarStore.h"
#include "systemcalendar/EventKitController.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// "--change-source UID TITLE COLOR", "--remove-source UID", "--add-event UID", "--publish UID
// ICS" (the VEVENTs of a VCALENDAR text) or "--remove-event UID EVENT-UID": this program, started
// again, acts as another program changing the data server.
int runAsOtherProgram(int argc, char** argv)
{
    using namespace kr::test;
    // Exit codes: 0 for success, 1 when the operation failed, 2 without a session, 3 for an
    // unknown source and 4 for missing arguments.
    EdsSession& eds = EdsSession::shared();
    if (!eds.error().isEmpty())
        return 2;
    // Gives a reference that this function owns and releases after the operation.
    ESource* source = eds.refSource(QString::fromUtf8(argv[2]));
    if (!source)
        return 3;
    // Connecting and the operation after it share this one deadline, so a slow connection leaves
    // less time for the change itself.
    EdsDeadline deadline;
    GError* error = nullptr;
    bool ok;
    // Both flags read argv[3]. With fewer arguments they fall through to the last branch, which
    // ends with 4.
    if ((std::strcmp(argv[1], "--publish") == 0 || std::strcmp(argv[1], "--remove-event") == 0) && argc >= 4) {
        // Task lists take their to-dos the same way.
        const auto type = e_source_has_extension(source, E_SOURCE_EXTENSION_TASK_LIST) ? E_CAL_CLIENT_SOURCE_TYPE_TASKS
                                                                                      : E_CAL_CLIENT_SOURCE_TYPE_EVENTS;
        EClient* client = e_cal_client_connect_sync(source, type, kEdsDontWaitForConnected,
                                                    deadline.cancellable(), &error);
        ok = client != nullptr;
        if (client && std::strcmp(argv[1], "--publish") == 0) {
            // Text that can't be parsed gives null, and the run then fails without sending
            // anything.
            ICalComponent* calendar = i_cal_component_new_from_string(argv[3]);
            ok = calendar && e_cal_client_receive_objects_sync(E_CAL_CLIENT(client), calendar, E_CAL_OPERATION_FLAG_NONE,
                                                               deadline.cancellable(), &error);
            if (calendar)
                g_object_unref(calendar);
        } else if (client) {
            // No recurrence ID together with E_CAL_OBJ_MOD_ALL removes a whole series, not one
            // occurrence.
            ok = e_cal_client_remove_object_sync(E_CAL_CLIENT(client), argv[3], nullptr, E_CAL_OBJ_MOD_ALL, E_CAL_OPERATION_FLAG_NONE,
                                                 deadline.cancellable(), &error);
        }
        if (client)
            g_object_unref(client);
    } else if (std::strcmp(argv[1], "--add-event") == 0) {
        // Task lists take their to-dos the same way.
        const auto type = e_source_has_extension(source, E_SOURCE_EXTENSION_TASK_LIST) ? E_CAL_CLIENT_SOURCE_TYPE_TASKS
                                                                                      : E_CAL_CLIENT_SOURCE_TYPE_EVENTS;
        EClient* client = e_cal_client_connect_sync(source, type, kEdsDontWaitForConnected,
                                                    deadline.cancellable(), &error);
        ok = client != nullptr;
        if (client) {
            ICalComponent* event = i_cal_component_new_from_string(
                "BEGIN:VEVENT\r\nUID:from-another-program\r\nDTSTART:20260105T100000Z\r\n"
                "DTEND:20260105T110000Z\r\nSUMMARY:Planning\r\nEND:VEVENT\r\n");
            ok = e_cal_client_create_object_sync(E_CAL_CLIENT(client), event, E_CAL_OPERATION_FLAG_NONE, nullptr,
                                                 deadline.cancellable(), &error);
            g_object_unref(event);
            g_object_unref(client);
        }
    } else if (std::strcmp(argv[1], "--remove-source") == 0) {
        ok = e_source_remove_sync(source, deadline.cancellable(), &error);
    } else {
        // Needs the flag, UID, title and colour, so five arguments with the program name.
        if (argc < 5)
            return 4;
        e_source_set_display_name(source, argv[3]);
        auto* cal = static_cast<ESourceSelectable*>(e_source_get_extension(source, E_SOURCE_EXTENSION_CALENDAR));
        e_source_selectable_set_color(cal, argv[4]);
        ok = e_source_write_sync(source, deadline.cancellable(), &error);
    }
    g_object_unref(source);
    if (!ok)
        fprintf(stderr, "%s\n", qPrintable(takeErrorMessage(error)));
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    // The argument count is checked first, so argv[1] and the source UID in argv[2] exist when
    // they are read.
    if (argc >= 3 && (std::strcmp(argv[1], "--change-source") == 0 || std::strcmp(argv[1], "--remove-source") == 0 ||
                      std::strcmp(argv[1], "--add-event") == 0 || std::strcmp(argv[1], "--publish") == 0 ||
                      std::strcmp(argv[1], "--remove-event") == 0))
        return runAsOtherProgram(argc, argv);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    kr::test::startTestClock(kr::test::TestClockStart::RealTime);
    QTemporaryDir dir;
    // The path has to be set before the tests run, so that stores opened by them land in the
    // temporary directory.
    KRCalCalendarStore::setStorePathOverride(QDir(dir.path()).filePath(QStringLiteral("pim.corvanedata")));
    const int rc = RUN_ALL_TESTS();
    return kr::test::endTestProgram(rc, dir);
}
