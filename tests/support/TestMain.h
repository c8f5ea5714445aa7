#pragma once
// The one main of every test program. A program holds the tests of several folders (a layer);
// one process runs one folder's tests, set up the way that folder needs (application object,
// zone, store file, children), because those settings are process-wide and read once. CTest names
// the folder (`--kr-folder=store`, optionally `--kr-shard=2/3` for a share of its suites); the
// folder goes on in KR_TEST_FOLDER, so a child the tests start from this program gets the same
// set-up. A program of one folder needs neither. `--kr-folders` lists the folders and their
// numbers of tests.
//
// Each folder declares its set-up once, in a file of its own (FolderSetup.cpp), with the fields
// of FolderSetup or a ready-made set-up:
//
//     KR_TEST_FOLDER_SETUP(
//         .application = kr::test::Application::Widgets,
//         .setUp = [](kr::test::TestProcess& p) { kr::test::useStoreFileIn(p.folder()); return QString(); });
//     KR_TEST_FOLDER_SETUP(kr::test::storeWidgetSetup());
#include "support/TestClock.h"

#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kr::test {

enum class Application { Core, Gui, Widgets };

// Gui and widget programs run on the offscreen platform unless QT_QPA_PLATFORM names another;
// Xvfb starts an X display of their own first (the xcb platform; offscreen when it can't start,
// with the reason in g_displayError, so the tests fail saying why).
enum class Display { Offscreen, Xvfb };

// Where a child process, started again from this program by a test, takes its own path.
enum class ChildStage { BeforeApplication, AfterClock, AfterSetUp };

// What the running process owns until its tests end: a temporary folder and the objects the
// set-up keeps alive (servers, displays); they go before the application object does.
class TestProcess {
public:
    QTemporaryDir& folder() { return m_folder; }
    template <class T, class... Args>
    T& keep(Args&&... args)
    {
        auto owned = std::make_shared<T>(std::forward<Args>(args)...);
        m_kept.push_back(owned);
        return *owned;
    }
    void release() { m_kept.clear(); }

private:
    QTemporaryDir m_folder;
    std::vector<std::shared_ptr<void>> m_kept;
};

struct FolderSetup {
    Application application = Application::Core;
    Display display = Display::Offscreen;
    // nullopt: the tests read the system clock unchanged.
    std::optional<TestClockStart> clock = TestClockStart::Noon;
    // Before the application object exists: the environment it reads (TZ, XDG folders, platform).
    std::function<void(TestProcess&)> beforeApplication{};
    // After the application object and the clock: settings, store file, servers. A non-empty
    // result is why the program can't run; it ends with that line.
    std::function<QString(TestProcess&)> setUp{};
    // A process a test started again from this program (an argument or a variable says so):
    // `runChild` replaces the tests at `childStage`, and no X display is started for it.
    std::function<bool(int argc, char** argv)> isChild{};
    std::function<int(int argc, char** argv)> runChild{};
    ChildStage childStage = ChildStage::AfterSetUp;
    // After the tests, with their result; returns the program's (e.g. endTestProgram).
    std::function<int(int rc, TestProcess&)> tearDown{};
};

// Static registration of a folder's set-up, under the folder below tests/ that holds `file`.
struct FolderRegistration {
    FolderRegistration(const char* file, FolderSetup setup);
};

} // namespace kr::test

#define KR_TEST_FOLDER_SETUP(...)                                                                              \
    static const ::kr::test::FolderRegistration krTestFolderRegistration(__FILE__, ::kr::test::FolderSetup{__VA_ARGS__})
