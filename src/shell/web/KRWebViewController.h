#pragma once
// A window with one web page, back and forward buttons and a progress indicator that follows
// how many of the page's resources have loaded. Only http and https pages open. Each window
// keeps itself alive in a shared list until it closes; close() only hides it.
//
// Thread rules: main thread only (the engine calls the resource counter from its own thread;
// the counts are carried over to the main thread).
#include "shell/WebResourceProgress.h"

#include <QMainWindow>
#include <QUrl>

class QAction;
class QProgressBar;
class QWebEngineView;
class KRWebRequestCounter;

class KRWebViewController : public QMainWindow {
    Q_OBJECT
public:
    // A new window for the page, shown; null (logged) for anything but an http(s) address.
    static KRWebViewController* showWebViewWindowWithRequest(const QUrl& url);
    // The windows alive now.
    static QList<KRWebViewController*> controllers();

    explicit KRWebViewController(const QUrl& url);
    ~KRWebViewController() override;

    QUrl request() const { return m_request; }
    const KRWebResourceProgress& progress() const { return m_progress; }
    QProgressBar* progressIndicator() const { return m_progressIndicator; }
    QAction* goBackButton() const { return m_goBack; }
    QAction* goForwardButton() const { return m_goForward; }
    QWebEngineView* webView() const { return m_webView; }
    bool hasFinishedLoading() const { return m_finished; }

    void updateResourceStatus();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void resourceStarted();
    void mainFrameStarted();
    void mainFrameFinished(bool ok);

    QUrl m_request;
    KRWebResourceProgress m_progress;
    QProgressBar* m_progressIndicator = nullptr;
    QAction* m_progressAction = nullptr; // shows and hides m_progressIndicator
    QAction* m_goBack = nullptr;
    QAction* m_goForward = nullptr;
    QWebEngineView* m_webView = nullptr;
    KRWebRequestCounter* m_counter = nullptr;
    bool m_finished = false;
    friend class KRWebRequestCounter;
};
