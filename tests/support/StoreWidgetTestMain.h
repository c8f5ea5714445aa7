#pragma once
// The whole main of a widget test program over the default store that runs the data server's
// threads: Berlin as TZ and display zone, the offscreen platform, the store in a temporary
// folder, `setUp` (if any) after the store start, and the end of EndTestProgram.h, whose result main returns.
#include "support/EndTestProgram.h"
#include "support/StoreTestProgram.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <functional>

namespace kr::test {

[[nodiscard]] inline int runStoreWidgetTestProgram(int argc, char** argv, const std::function<void()>& setUp = {})
{
    qputenv("TZ", "Europe/Berlin");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    QTemporaryDir storeFolder;
    startStoreTestProgram(storeFolder);
    if (setUp)
        setUp();
    const int rc = RUN_ALL_TESTS();
    return endTestProgram(rc, storeFolder);
}

} // namespace kr::test
