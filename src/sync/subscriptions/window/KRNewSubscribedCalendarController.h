#pragma once
// The window in which the user subscribes to a calendar on the web: an address field (webcal or
// http), Save and Close, and a disclosure button that unfolds a public calendar directory page.
// Clicking a webcal link in that page fills the field instead of navigating. Save starts the
// refresh of a new subscription under the shared progress overlay ("Fetching…") and closes the
// window with 1 when the refresh has ended, whatever its outcome (errors reach the user as error
// rows and notifications); Close ends it with 0.
//
// The directory page is a web page and nothing more: only http(s) navigation, no downloads, no
// plug-ins, no access from it to local files; it runs in a private profile.
//
// Thread rules: main thread only; the refresh's completion is carried over to it.
#include <QDialog>
#include <QPointer>
#include <QRect>
#include <QUrl>
#include <QWebEnginePage>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QWebEngineView;

// The directory page: webcal links are handed to the window, http(s) pages load, anything else
// is refused.
class KRSubscriptionDirectoryPage : public QWebEnginePage {
    Q_OBJECT
public:
    using QWebEnginePage::QWebEnginePage;

signals:
    void webcalLinkClicked(const QUrl& url);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
};

class KRNewSubscribedCalendarController : public QDialog {
    Q_OBJECT
public:
    static constexpr int kUnfoldedWidthFactor = 2;
    static constexpr int kUnfoldedHeightFactor = 5;
    static constexpr int kOverlayHideDelayMs = 1000;

    // What Save runs: the new-subscription refresh; `done` is called on any thread when it ends.
    using Subscribe = std::function<void(const QUrl& address, std::function<void()> done)>;

    // Opens the window (one at a time), the field filled with `address` (without user info) when
    // given: the webcal link handler's way in.
    static KRNewSubscribedCalendarController* showNewSubscription(const QUrl& address = {});

    // directoryPage: empty reads the setting.
    explicit KRNewSubscribedCalendarController(QWidget* parent = nullptr, const QUrl& directoryPage = {});
    ~KRNewSubscribedCalendarController() override;

    void setSubscribe(Subscribe subscribe) { m_subscribe = std::move(subscribe); }

    QLineEdit* icsURLTextField() const { return m_icsURLTextField; }
    QPushButton* saveButton() const { return m_saveButton; }
    QToolButton* disclosureButton() const { return m_disclosureButton; }
    QWebEngineView* webView() const { return m_webView; }
    QLabel* publicCalendarSearchLabel() const { return m_publicCalendarSearchLabel; }
    QRect originalSize() const { return m_originalSize; }
    bool isFetching() const { return m_fetching; }

    void controlTextDidChange();
    void showCloseWeb(bool unfold);
    void save();
    void close();

private:
    void windowDidLoad();
    void linkClicked(const QUrl& url);
    void refreshEnded();

    QRect m_originalSize;
    QUrl m_directoryPage;
    QLineEdit* m_icsURLTextField = nullptr;
    QPushButton* m_saveButton = nullptr;
    QPushButton* m_closeButton = nullptr;
    QToolButton* m_disclosureButton = nullptr;
    QLabel* m_publicCalendarSearchLabel = nullptr;
    QWebEngineView* m_webView = nullptr;
    Subscribe m_subscribe;
    bool m_fetching = false;
};
