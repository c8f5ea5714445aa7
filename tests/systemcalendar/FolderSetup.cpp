// The system calendar's tests over the data server on the program's bus. Started again with one of
// the arguments below, the program acts as another program changing the data server.
#include "support/EndTestProgram.h"
#include "support/StoreTestProgram.h"
#include "support/eds/EdsSession.h"

#include "common/settings/KRDefaultKeys.h"
#include "systemcalendar/EventKitController.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstring>

namespace {

constexpr const char* kMirrorNothing = "--mirror-nothing";
constexpr int kNoAgentExit = 0, kAgentStartedExit = 5;
// Long enough for the controller's first passes after start-up.
constexpr int kMirrorNothingRunMs = 3000;

// "--mirror-nothing": the bridge's controller starts with neither calendars nor reminders
// mirrored and runs its first passes; exits 0 when no calendar agent was started, 5 when one was.
int runMirroringNothing(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    auto& settings = KRDefaultKeys::sharedGroupDefaults();
    settings.setBool(false, KRDefaultKeys::KREventKitSupportOn);
    settings.setBool(false, KRDefaultKeys::KREKReminderSupportOn);
    auto& controller = systemcalendar::EventKitController::defaultController();
    QTimer::singleShot(kMirrorNothingRunMs, &app, &QCoreApplication::quit);
    QCoreApplication::exec();
    const bool started = controller.eventKitStore().agentProcessId() != 0 || controller.eventKitReminderStore().agentProcessId() != 0;
    // The controller's queues finish and the service threads are joined before static teardown.
    return kr::test::endProgram(started ? kAgentStartedExit : kNoAgentExit);
}

// "--mirror-nothing" (below), "--change-source UID TITLE COLOR", "--remove-source UID", "--add-event UID", "--publish UID
// ICS" (the VEVENTs of a VCALENDAR text) or "--remove-event UID EVENT-UID": this program, started
// again, acts as another program changing the data server.
int runAsOtherProgram(int argc, char** argv)
{
    using namespace kr::test;
    if (std::strcmp(argv[1], kMirrorNothing) == 0)
        return runMirroringNothing(argc, argv);
    EdsSession& eds = EdsSession::shared();
    if (!eds.error().isEmpty())
        return 2;
    ESource* source = eds.refSource(QString::fromUtf8(argv[2]));
    if (!source)
        return 3;
    EdsDeadline deadline;
    GError* error = nullptr;
    bool ok;
    if ((std::strcmp(argv[1], "--publish") == 0 || std::strcmp(argv[1], "--remove-event") == 0) && argc >= 4) {
        // Task lists take their to-dos the same way.
        const auto type = e_source_has_extension(source, E_SOURCE_EXTENSION_TASK_LIST) ? E_CAL_CLIENT_SOURCE_TYPE_TASKS
                                                                                      : E_CAL_CLIENT_SOURCE_TYPE_EVENTS;
        EClient* client = e_cal_client_connect_sync(source, type, kEdsDontWaitForConnected,
                                                    deadline.cancellable(), &error);
        ok = client != nullptr;
        if (client && std::strcmp(argv[1], "--publish") == 0) {
            ICalComponent* calendar = i_cal_component_new_from_string(argv[3]);
            ok = calendar && e_cal_client_receive_objects_sync(E_CAL_CLIENT(client), calendar, E_CAL_OPERATION_FLAG_NONE,
                                                               deadline.cancellable(), &error);
            if (calendar)
                g_object_unref(calendar);
        } else if (client) {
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

bool startedAsOtherProgram(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], kMirrorNothing) == 0)
        return true;
    return argc >= 3 && (std::strcmp(argv[1], "--change-source") == 0 || std::strcmp(argv[1], "--remove-source") == 0 ||
                         std::strcmp(argv[1], "--add-event") == 0 || std::strcmp(argv[1], "--publish") == 0 ||
                         std::strcmp(argv[1], "--remove-event") == 0);
}

} // namespace

// Tests compare the program's clock with the data server's modification times: it starts at the
// real time. The bridge's threads run until the end.
KR_TEST_FOLDER_SETUP(
    .clock = kr::test::TestClockStart::RealTime,
    .setUp = kr::test::useStoreFile,
    .isChild = startedAsOtherProgram,
    .runChild = runAsOtherProgram,
    .childStage = kr::test::ChildStage::BeforeApplication,
    .tearDown = kr::test::waitForQueuesAndCloseStore);
