#include "WebWindows.h"

#include "WebWindowsPlugin.h"
#include "common/logging/KRLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>

#include <unistd.h>

namespace webwindows {

void applySandboxPolicy()
{
    if (geteuid() != 0 || qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        return;
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qWarning("Running as root: the web pages' sandbox is off");
}

bool available()
{
#ifdef KR_WEB_WINDOWS_PLUGIN
    return true;
#else
    return false;
#endif
}

bool open(const QUrl& url)
{
#ifdef KR_WEB_WINDOWS_PLUGIN
    // Loaded once and kept: its windows and the engine live until the process ends.
    static const OpenWebWindowFunction openWindow = []() -> OpenWebWindowFunction {
        QLibrary plugin(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(KR_WEB_WINDOWS_PLUGIN)));
        // Every symbol bound at load: one the helper fails to export is a logged error here, not
        // an abort when the window first calls it.
        plugin.setLoadHints(QLibrary::PreventUnloadHint | QLibrary::ResolveAllSymbolsHint);
        auto f = reinterpret_cast<OpenWebWindowFunction>(plugin.resolve(kOpenWebWindowSymbol));
        if (!f)
            KR_LOG_ERROR(QStringLiteral("The web windows can't be loaded: %1").arg(plugin.errorString()));
        return f;
    }();
    if (openWindow)
        return openWindow(url);
#endif
    KR_LOG_INFO(QStringLiteral("No web window to open %1").arg(url.toString()));
    return false;
}

} // namespace webwindows
