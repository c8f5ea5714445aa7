#pragma once
// The set-up of a test folder that runs the browser engine: offscreen, without its sandbox (tests
// may run as root), GL contexts shared as the engine needs, then `prepare` (the folder's own
// set-up). Its program also carries WebEngineAsanOptions.cpp.
#include "support/TestMain.h"

#include <QCoreApplication>

namespace kr::test {

inline FolderSetup webEngineSetup(std::function<void(TestProcess&)> prepare)
{
    return {
        .application = Application::Widgets,
        .beforeApplication =
            [](TestProcess&) {
                qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
                qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
                QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
            },
        .setUp =
            [prepare = std::move(prepare)](TestProcess& p) {
                prepare(p);
                return QString();
            },
    };
}

} // namespace kr::test
