#include "shell/web/KRWebViewController.h"

#include "common/logging/KRLog.h"

#include <QAction>
#include <QCloseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QToolBar>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

// Counts every request of the window's page as a started resource.
class KRWebRequestCounter : public QWebEngineUrlRequestInterceptor {
public:
    explicit KRWebRequestCounter(KRWebViewController* owner) : QWebEngineUrlRequestInterceptor(owner), m_owner(owner) {}
    void interceptRequest(QWebEngineUrlRequestInfo&) override
    {
        // Called on the engine's thread.
        QPointer<KRWebViewController> owner = m_owner;
        QMetaObject::invokeMethod(m_owner, [owner] { if (owner) owner->resourceStarted(); }, Qt::QueuedConnection);
    }

private:
    KRWebViewController* m_owner;
};

namespace {
QList<KRWebViewController*>& shared()
{
    static QList<KRWebViewController*> list;
    return list;
}
bool isWebAddress(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}
} // namespace

KRWebViewController* KRWebViewController::showWebViewWindowWithRequest(const QUrl& url)
{
    if (!isWebAddress(url)) {
        KR_LOG_WARN(QStringLiteral("Web window not opened for %1: only http and https pages open").arg(url.toString()));
        return nullptr;
    }
    auto* controller = new KRWebViewController(url);
    controller->show();
    controller->activateWindow();
    controller->m_webView->setFocus();
    return controller;
}

QList<KRWebViewController*> KRWebViewController::controllers() { return shared(); }

KRWebViewController::KRWebViewController(const QUrl& url) : m_request(url)
{
    setAttribute(Qt::WA_DeleteOnClose);
    shared().append(this);
    auto* toolbar = addToolBar(tr("Navigation"));
    m_webView = new QWebEngineView(this);
    m_goBack = toolbar->addAction(tr("Back"), m_webView, &QWebEngineView::back);
    m_goForward = toolbar->addAction(tr("Forward"), m_webView, &QWebEngineView::forward);
    m_goBack->setEnabled(false);
    m_goForward->setEnabled(false);
    m_progressIndicator = new QProgressBar(this);
    m_progressIndicator->setMaximumWidth(160);
    // A widget in a tool bar is shown and hidden through its action: the bar's layout shows the
    // widget itself again whenever it lays out.
    m_progressAction = toolbar->addWidget(m_progressIndicator);
    setCentralWidget(m_webView);
    resize(1024, 768);

    // The page's own profile, so the counter sees only this window's requests.
    auto* profile = new QWebEngineProfile(this);
    m_counter = new KRWebRequestCounter(this);
    profile->setUrlRequestInterceptor(m_counter);
    auto* page = new QWebEnginePage(profile, m_webView);
    m_webView->setPage(page);
    connect(page, &QWebEnginePage::loadStarted, this, &KRWebViewController::mainFrameStarted);
    connect(page, &QWebEnginePage::loadFinished, this, &KRWebViewController::mainFrameFinished);
    page->load(m_request);
}

KRWebViewController::~KRWebViewController()
{
    shared().removeAll(this);
    // The page goes before its profile.
    delete m_webView;
    m_webView = nullptr;
}

void KRWebViewController::closeEvent(QCloseEvent* event)
{
    if (m_webView && m_webView->page())
        m_webView->page()->triggerAction(QWebEnginePage::Stop);
    QMainWindow::closeEvent(event);
}

void KRWebViewController::resourceStarted()
{
    ++m_progress.resourceCount;
    updateResourceStatus();
}

void KRWebViewController::mainFrameStarted()
{
    // The request that started this load was counted before the reset.
    m_progress.reset();
    m_finished = false;
    m_progressAction->setVisible(true);
    updateResourceStatus();
}

void KRWebViewController::mainFrameFinished(bool ok)
{
    // The engine reports the page as a whole: what started finished, or the page failed.
    if (ok)
        m_progress.resourceCompletedCount = qMax(1, m_progress.resourceCount - m_progress.resourceFailedCount);
    else
        ++m_progress.resourceFailedCount;
    updateResourceStatus();
    m_goBack->setEnabled(m_webView->history()->canGoBack());
    m_goForward->setEnabled(m_webView->history()->canGoForward());
    m_progressAction->setVisible(false);
    m_finished = true;
}

void KRWebViewController::updateResourceStatus()
{
    if (m_progress.isDeterminate()) {
        m_progressIndicator->setRange(0, 100);
        m_progressIndicator->setValue(int(m_progress.percent()));
    } else {
        m_progressIndicator->setRange(0, 0); // indeterminate
    }
}
