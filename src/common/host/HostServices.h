#pragma once
// What the layers below the shell need of the host application: alerts, the overlay for short
// messages, the relay to the main application and facts about the host. The shell's wiring fills
// them in at start-up (app/Wiring.cpp) and empties them at teardown; tests install their own.
// Until a member is filled in it answers as a helper without a shell: alerts and overlay texts
// are only logged, nothing reaches the main application and no setup assistant runs.
//
// Thread rules: install and reset on the main thread while no lower layer calls in (start-up,
// teardown, between tests). The host:: calls may come from any thread; the installed functions
// say where their work runs (the shell shows alerts and the overlay on the main thread only).
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>

struct HostServices {
    // A desktop alert with a title and a text.
    std::function<void(const QString& title, const QString& text)> showAlert;
    // A short message in the overlay. untilHidden keeps it up until hideOverlay; otherwise it goes
    // by itself after a few seconds, and a new message restarts the wait.
    std::function<void(const QString& text, bool untilHidden)> showOverlay;
    // Hides the overlay after the delay.
    std::function<void(int delayMs)> hideOverlay;
    // A call to the main application: member and arguments of its link protocols. mayLaunch
    // starts the application when it isn't connected; otherwise such a call is dropped.
    std::function<void(bool mayLaunch, const QString& member, const QVariantList& arguments)> relayToMainApplication;
    // The first-run assistant is showing: nothing syncs or asks for access meanwhile.
    std::function<bool()> setupAssistantIsActive;
    // The paths of the log files of this program and the main application, newest first.
    std::function<QStringList()> logFilePaths;

    // The services in force.
    static std::shared_ptr<const HostServices> current();
    static void install(HostServices services);
    static void reset() { install({}); }
};

// The calls lower layers make; each falls back as the header says.
namespace host {
void showAlert(const QString& title, const QString& text);
void showOverlay(const QString& text, bool untilHidden = false);
void hideOverlay(int delayMs = 0);
void relayToMainApplication(bool mayLaunch, const QString& member, const QVariantList& arguments = {});
bool setupAssistantIsActive();
QStringList logFilePaths();

// Facts about the host, the same with or without a shell.
// The operating system's readable version text.
QString systemVersion();
// The host's name; "Mac" without one.
QString deviceName();
QString deviceNameForHostName(const QString& hostName);
// "2.1 (345)": short version and build number.
QString displayableVersionString();
} // namespace host
