/*
 * Checks how the helper's and the main application's identifiers are derived from each other by
 * plain string rules, then that the process-wide state is one object whichever thread asks for it.
 */
#include "helper/BundleIdentifiers.h"
#include "helper/CorvaneState.h"

#include <gtest/gtest.h>

#include <thread>

TEST(BundleIdentifiers, MainAndOppositeFollowTheHelperComponent)
{
    struct Case {
        const char* own;
        const char* main;
        const char* opposite;
    };
    // A trailing ".helper" is dropped to get the main identifier; without it the main one is the
    // input itself and the opposite gains the suffix. A bare "helper" has nothing before it, so
    // both results are empty.
    const Case cases[] = {
        {"a.b.c.helper", "a.b.c", "a.b.c"},
        {"a.b.c", "a.b.c", "a.b.c.helper"},
        // Case-sensitive: "Helper" is not the helper component.
        {"a.b.c.Helper", "a.b.c.Helper", "a.b.c.Helper.helper"},
        {"helper", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KRBundleIdentifiers::mainBundleIDFor(QString::fromLatin1(c.own)), QString::fromLatin1(c.main)) << c.own;
        EXPECT_EQ(KRBundleIdentifiers::oppositeBundleIDFor(QString::fromLatin1(c.own)), QString::fromLatin1(c.opposite)) << c.own;
    }
    // The running helper's own identifier comes from the build configuration.
    EXPECT_EQ(KRBundleIdentifiers::getCorvaneMainBundleID(), QStringLiteral("com.trelmont.corvane"));
    EXPECT_EQ(KRBundleIdentifiers::getOppositeBundleID(), QStringLiteral("com.trelmont.corvane"));
}

TEST(CorvaneState, OneInstanceAcrossThreadsWithLoggersInstalledOnce)
{
    // Each thread writes only its own slot, and the joins come before the reads, so no lock is
    // needed.
    CorvaneState* seen[2] = {nullptr, nullptr};
    std::thread a([&] { seen[0] = &CorvaneState::defaultState(); });
    std::thread b([&] { seen[1] = &CorvaneState::defaultState(); });
    a.join();
    b.join();
    EXPECT_EQ(seen[0], seen[1]);
    // The count also covers the folder set-up's earlier defaultState() call.
    EXPECT_EQ(CorvaneState::loggerInstallCount(), 1);
    EXPECT_TRUE(seen[0]->fileLogger());
    EXPECT_TRUE(seen[0]->logFileManager());
    // An empty host name falls back to "Mac".
    EXPECT_EQ(CorvaneState::deviceNameForHostName(QString()), QStringLiteral("Mac"));
    EXPECT_EQ(seen[0]->deviceModel(), QStringLiteral("Mac"));
    EXPECT_TRUE(seen[0]->displayableVersionString().contains(QLatin1Char('(')));
}
