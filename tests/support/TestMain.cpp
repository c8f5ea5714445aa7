// The main of every test program (TestMain.h): picks the folder whose tests this process runs,
// sets the process up for it and narrows the tests to that folder (and shard).
#include "support/TestMain.h"

#include "platform/dispatch/ProgramEnd.h"

#include "support/XvfbDisplay.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

// Why the X display of a program that asked for one did not start (empty when it did).
QString g_displayError;

namespace kr::test {
namespace {

constexpr const char* kFolderVariable = "KR_TEST_FOLDER";
constexpr const char* kFolderOption = "--kr-folder=";
constexpr const char* kShardOption = "--kr-shard=";
constexpr const char* kListFoldersOption = "--kr-folders";

struct Folder {
    std::string name;
    FolderSetup setup;
};

std::vector<Folder>& registry()
{
    static std::vector<Folder> folders;
    return folders;
}

struct Options {
    std::string folder;
    int shard = 0; // 0-based
    int shards = 1;
    bool listFolders = false;
    bool listTests = false;
};

// Takes this program's own options out of argv, so neither Qt nor GoogleTest sees them.
std::optional<Options> takeOptions(int& argc, char** argv)
{
    Options o;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strncmp(a, kFolderOption, std::strlen(kFolderOption)) == 0) {
            o.folder = a + std::strlen(kFolderOption);
        } else if (std::strncmp(a, kShardOption, std::strlen(kShardOption)) == 0) {
            if (std::sscanf(a + std::strlen(kShardOption), "%d/%d", &o.shard, &o.shards) != 2 || o.shards < 1 || o.shard < 1 ||
                o.shard > o.shards) {
                std::fprintf(stderr, "%s takes I/N with 1 <= I <= N: %s\n", kShardOption, a);
                return std::nullopt;
            }
            --o.shard;
        } else if (std::strcmp(a, kListFoldersOption) == 0) {
            o.listFolders = true;
        } else {
            if (std::strcmp(a, "--gtest_list_tests") == 0)
                o.listTests = true;
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    argv[argc] = nullptr;
    if (o.folder.empty())
        o.folder = qEnvironmentVariable(kFolderVariable).toStdString();
    return o;
}

// A source path from the root: they are relative already (-ffile-prefix-map); an absolute one is
// cut at its last "/tests/". Empty when outside tests/.
std::string fromRoot(const char* file)
{
    std::string path = file ? file : "";
    if (path.rfind("tests/", 0) == 0)
        return path;
    const auto at = path.rfind("/tests/");
    return at == std::string::npos ? std::string() : path.substr(at + 1);
}

// The registered folder a test's source file lies in: the longest that holds it.
const Folder* folderOf(const char* file)
{
    const std::string path = fromRoot(file);
    const Folder* best = nullptr;
    for (const Folder& f : registry()) {
        const std::string prefix = "tests/" + f.name + "/";
        if (path.rfind(prefix, 0) == 0 && (!best || f.name.size() > best->name.size()))
            best = &f;
    }
    return best;
}

// GoogleTest's filter syntax: positive patterns, then optionally '-' and negative ones, each list
// separated by ':'; '*' and '?' are wildcards.
bool globMatches(const char* pattern, const char* name)
{
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name) {
        if (*pattern == '?' || (*pattern && *pattern != '*' && *pattern == *name)) {
            ++pattern;
            ++name;
        } else if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (star) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*')
        ++pattern;
    return !*pattern;
}

bool anyMatches(const std::string& patterns, const std::string& name)
{
    size_t start = 0;
    while (true) {
        const size_t end = patterns.find(':', start);
        const std::string one = patterns.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (globMatches(one.c_str(), name.c_str()))
            return true;
        if (end == std::string::npos)
            return false;
        start = end + 1;
    }
}

bool filterMatches(const std::string& filter, const std::string& name)
{
    const size_t dash = filter.find('-');
    std::string positive = filter.substr(0, dash);
    if (positive.empty())
        positive = "*";
    if (!anyMatches(positive, name))
        return false;
    return dash == std::string::npos || !anyMatches(filter.substr(dash + 1), name);
}

struct Suite {
    const ::testing::TestSuite* suite;
    std::vector<std::string> selected;
};

// The folder's suites that pass the given filter, then the share of them for this shard: whole
// suites (a suite's tests may share its set-up), the largest first to the least loaded shard.
std::vector<Suite> selectSuites(const Folder& folder, const std::string& filter, const Options& o)
{
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    std::vector<Suite> suites;
    for (int i = 0; i < unit.total_test_suite_count(); ++i) {
        Suite s{unit.GetTestSuite(i), {}};
        for (int j = 0; j < s.suite->total_test_count(); ++j) {
            const ::testing::TestInfo& t = *s.suite->GetTestInfo(j);
            const std::string name = std::string(t.test_suite_name()) + "." + t.name();
            if (folderOf(t.file()) == &folder && filterMatches(filter, name))
                s.selected.push_back(name);
        }
        if (!s.selected.empty())
            suites.push_back(std::move(s));
    }
    if (o.shards == 1)
        return suites;
    std::vector<size_t> order(suites.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return suites[a].selected.size() > suites[b].selected.size(); });
    std::vector<size_t> load(o.shards, 0);
    std::vector<bool> mine(suites.size(), false);
    for (size_t i : order) {
        const auto least = std::min_element(load.begin(), load.end()) - load.begin();
        load[least] += suites[i].selected.size();
        mine[i] = least == o.shard;
    }
    std::vector<Suite> share;
    for (size_t i = 0; i < suites.size(); ++i)
        if (mine[i])
            share.push_back(std::move(suites[i]));
    return share;
}

// A filter naming exactly the selected tests: a whole suite by its name, the rest one by one.
std::string filterFor(const std::vector<Suite>& suites)
{
    std::string filter;
    for (const Suite& s : suites) {
        std::vector<std::string> names;
        if (int(s.selected.size()) == s.suite->total_test_count())
            names.push_back(std::string(s.suite->name()) + ".*");
        else
            names = s.selected;
        for (const std::string& n : names)
            filter += (filter.empty() ? "" : ":") + n;
    }
    return filter.empty() ? "-*" : filter;
}

int listFolders()
{
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    std::map<std::string, int> counts;
    int unplaced = 0;
    for (int i = 0; i < unit.total_test_suite_count(); ++i) {
        const ::testing::TestSuite& s = *unit.GetTestSuite(i);
        for (int j = 0; j < s.total_test_count(); ++j) {
            const ::testing::TestInfo& t = *s.GetTestInfo(j);
            if (const Folder* f = folderOf(t.file())) {
                ++counts[f->name];
            } else {
                ++unplaced;
                std::printf("not in a folder: %s.%s (%s)\n", t.test_suite_name(), t.name(), t.file());
            }
        }
    }
    for (const Folder& f : registry())
        std::printf("%s %d\n", f.name.c_str(), counts[f.name]);
    return unplaced ? 1 : 0;
}

const Folder* chooseFolder(const Options& o)
{
    if (o.folder.empty() && registry().size() == 1)
        return &registry().front();
    for (const Folder& f : registry())
        if (f.name == o.folder)
            return &f;
    if (o.folder.empty())
        std::fprintf(stderr, "Name the folder whose tests to run with %sFOLDER. This program holds:\n", kFolderOption);
    else
        std::fprintf(stderr, "No folder %s in this program. It holds:\n", o.folder.c_str());
    for (const Folder& f : registry())
        std::fprintf(stderr, "  %s\n", f.name.c_str());
    return nullptr;
}

std::unique_ptr<QCoreApplication> makeApplication(Application kind, int& argc, char** argv)
{
    switch (kind) {
    case Application::Widgets:
        return std::make_unique<QApplication>(argc, argv);
    case Application::Gui:
        return std::make_unique<QGuiApplication>(argc, argv);
    case Application::Core:
        break;
    }
    return std::make_unique<QCoreApplication>(argc, argv);
}

// Releases what the set-up kept while the application object still exists.
struct ReleaseKept {
    TestProcess& process;
    ~ReleaseKept() { process.release(); }
};

int runFolder(const Folder& folder, const Options& o, int& argc, char** argv)
{
    const FolderSetup& s = folder.setup;
    TestProcess process;
    const bool child = s.isChild && s.runChild && s.isChild(argc, argv);
    if (s.beforeApplication)
        s.beforeApplication(process);
    if (child && s.childStage == ChildStage::BeforeApplication)
        return s.runChild(argc, argv);

    std::optional<XvfbDisplay> display;
    if (s.display == Display::Xvfb) {
        if (!child)
            g_displayError = display.emplace().start();
        qputenv("QT_QPA_PLATFORM", g_displayError.isEmpty() ? "xcb" : "offscreen");
    } else if (s.application != Application::Core && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    const auto app = makeApplication(s.application, argc, argv);
    ReleaseKept releaseKept{process};
    ::testing::InitGoogleTest(&argc, argv);
    if (s.clock)
        startTestClock(*s.clock);
    if (child && s.childStage == ChildStage::AfterClock)
        return s.runChild(argc, argv);
    if (s.setUp) {
        if (const QString failure = s.setUp(process); !failure.isEmpty()) {
            std::fprintf(stderr, "%s: %s\n", folder.name.c_str(), qPrintable(failure));
            return 1;
        }
    }
    if (child && s.childStage == ChildStage::AfterSetUp)
        return s.runChild(argc, argv);

    GTEST_FLAG_SET(filter, filterFor(selectSuites(folder, GTEST_FLAG_GET(filter), o)));
    int rc = RUN_ALL_TESTS();
    if (s.tearDown)
        rc = s.tearDown(rc, process);
    // Every folder's process ends with its service threads joined, store or not.
    platform::dispatch::endProgramThreads();
    return rc;
}

} // namespace

FolderRegistration::FolderRegistration(const char* file, FolderSetup setup)
{
    const std::string path = fromRoot(file);
    const std::string prefix = "tests/";
    const auto slash = path.rfind('/');
    const std::string folder = slash != std::string::npos && slash > prefix.size() ? path.substr(prefix.size(), slash - prefix.size()) : "";
    const bool taken = std::any_of(registry().begin(), registry().end(), [&](const Folder& f) { return f.name == folder; });
    if (folder.empty() || taken) {
        std::fprintf(stderr, "test folder set-up: %s is not the only set-up of a folder below tests/\n", file);
        std::abort();
    }
    registry().push_back({folder, std::move(setup)});
}

} // namespace kr::test

int main(int argc, char** argv)
{
    using namespace kr::test;
    const std::optional<Options> o = takeOptions(argc, argv);
    if (!o)
        return 2;
    if (o->listFolders || (o->listTests && o->folder.empty() && registry().size() > 1)) {
        // Listing needs no set-up; tests of every folder are listed.
        ::testing::InitGoogleTest(&argc, argv);
        return o->listFolders ? listFolders() : RUN_ALL_TESTS();
    }
    const Folder* folder = chooseFolder(*o);
    if (!folder)
        return 2;
    // A child a test starts from this program runs the same folder's set-up.
    qputenv(kFolderVariable, QByteArray::fromStdString(folder->name));
    return runFolder(*folder, *o, argc, argv);
}
