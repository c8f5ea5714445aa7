#pragma once
// The main of a test program that runs the browser engine: offscreen, without its sandbox (tests may
// run as root), GL contexts shared as the engine needs. Include from the program's main.cpp only.
#include "support/TestClock.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <functional>

// The engine's own prebuilt code frees some objects through a base of another size; that is no
// fault of ours, and the sanitizer would stop the program on it.
extern "C" const char* __asan_default_options()
{
    return "new_delete_type_mismatch=0";
}

namespace kr::test {
// Sets up the engine and the application, runs `prepare` (the program's own set-up), then the tests.
inline int runWebEngineTests(int argc, char** argv, const std::function<void()>& prepare)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    startTestClock();
    prepare();
    return RUN_ALL_TESTS();
}
} // namespace kr::test
