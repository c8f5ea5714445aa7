// The web windows' plug-in: the window code and the browser engine it links. Whatever else the
// window calls (the log) comes from the helper, which exports it.
#include "WebWindowsPlugin.h"
#include "common/logging/KRLog.h"
#include "shell/web/KRWebViewController.h"

#include <QOpenGLContext>

#include <memory>
#include <type_traits>

// Qt's process-wide share context (QtGui exports these; no public header declares them).
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();

namespace {
// The engine draws through a GL context shared with the process-wide one, which a program that
// links it gets before its application object exists. Loaded later, the engine finds none and
// crashes on its first page; made here, before the first page, it is the same context the helper
// would have carried from start. The engine still warns once that it was loaded as a plug-in.
// False when the platform gives no GL context: the engine would crash on it.
bool makeShareContext()
{
    if (qt_gl_global_share_context())
        return true;
    auto context = std::make_unique<QOpenGLContext>();
    if (!context->create())
        return false;
    qt_gl_set_global_share_context(context.release()); // lives as long as the process, like the engine
    return true;
}
} // namespace

extern "C" Q_DECL_EXPORT bool kr_openWebWindow(const QUrl& url)
{
    if (!makeShareContext()) {
        KR_LOG_ERROR(QStringLiteral("No GL context for web pages; %1 not opened").arg(url.toString()));
        return false;
    }
    return KRWebViewController::showWebViewWindowWithRequest(url) != nullptr;
}
static_assert(std::is_same_v<decltype(&kr_openWebWindow), webwindows::OpenWebWindowFunction>);
