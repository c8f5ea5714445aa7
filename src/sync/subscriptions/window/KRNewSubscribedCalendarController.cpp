/*
 * Lets the user give the address of a calendar on the web and starts its refresh. The address
 * comes from typing, from showNewSubscription or from a webcal link clicked in the directory page,
 * and in each case lands in the one text field, whose text decides in controlTextDidChange whether
 * Save is enabled. save normalizes the address, shows the overlay and hands the address to
 * m_subscribe; the completion is queued to the main thread and ends the dialog through
 * refreshEnded. While m_fetching is set, Save stays disabled and showNewSubscription leaves the
 * field alone.
 */
#include "sync/subscriptions/window/KRNewSubscribedCalendarController.h"

#include "common/logging/KRLog.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "common/host/HostServices.h"
#include "platform/strings/LocalizedStrings.h"
#include "sync/subscriptions/SyncOperationICSCalendarSubscription.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

using Subscription = SyncOperationICSCalendarSubscription;

// ---- The directory page ----

bool KRSubscriptionDirectoryPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame)
{
    // The navigation type plays no part: a clicked link and a redirect go through the same scheme
    // test.
    Q_UNUSED(type);
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("webcal") || scheme == QLatin1String("webcals")) {
        // Returning false after the signal keeps the directory page where it is. isMainFrame is
        // not tested here, so a webcal link inside a frame fills the field too.
        emit webcalLinkClicked(url);
        return false;
    }
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return true;
    // The whole address is compared, so any other about: address falls through to the refusal
    // below.
    if (url == QUrl(QStringLiteral("about:blank")))
        return true;
    KR_LOG_WARN(QStringLiteral("Directory page: navigation to a %1 address refused%2").arg(scheme, isMainFrame ? QString() : QStringLiteral(" (frame)")));
    return false;
}

// ---- The window ----

namespace {
// The QPointer turns null by itself when the dialog is deleted, so showNewSubscription can test it
// after the window has closed and make a new one.
QPointer<KRNewSubscribedCalendarController>& openWindow()
{
    static QPointer<KRNewSubscribedCalendarController> window;
    return window;
}
} // namespace

KRNewSubscribedCalendarController* KRNewSubscribedCalendarController::showNewSubscription(const QUrl& address)
{
    auto& window = openWindow();
    if (!window) {
        window = new KRNewSubscribedCalendarController();
        // QDialog::done honours this attribute as well, so both Close and the end of a refresh
        // delete the window. Callers must not keep the returned pointer beyond that.
        window->setAttribute(Qt::WA_DeleteOnClose);
    }
    // During a fetch the field keeps the address being fetched, and the call just brings the
    // window to the front.
    if (!address.isEmpty() && !window->isFetching()) {
        // Addresses from links never show credentials.
        window->m_icsURLTextField->setText(address.adjusted(QUrl::RemoveUserInfo).toString());
        window->controlTextDidChange();
    }
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

KRNewSubscribedCalendarController::KRNewSubscribedCalendarController(QWidget* parent, const QUrl& directoryPage)
    : QDialog(parent), m_directoryPage(directoryPage)
{
    // Without a directory page (the setting is empty by default) the disclosure is hidden.
    if (m_directoryPage.isEmpty())
        m_directoryPage = QUrl(KRDefaultKeys::sharedGroupDefaults().stringForKey(KRDefaultKeys::KRPublicCalendarDirectoryURL));
    setWindowTitle(tr("New Subscribed Calendar"));
    setObjectName(QStringLiteral("KRNewSubscribedCalendarController"));
    // The default for m_subscribe, replaced through setSubscribe. It drops the result map, so the
    // window learns that the refresh has ended but not how.
    m_subscribe = [](const QUrl& address, std::function<void()> done) {
        Subscription::refreshICSCalendarFromURL(address, [done = std::move(done)](const QVariantMap&) { done(); });
    };

    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(tr("Calendar address:"), this));
    m_icsURLTextField = new QLineEdit(this);
    m_icsURLTextField->setPlaceholderText(QStringLiteral("webcal://"));
    m_icsURLTextField->setMinimumWidth(360);
    row->addWidget(m_icsURLTextField, 1);
    layout->addLayout(row);

    auto* directoryRow = new QHBoxLayout;
    m_disclosureButton = new QToolButton(this);
    m_disclosureButton->setCheckable(true);
    m_disclosureButton->setArrowType(Qt::RightArrow);
    m_publicCalendarSearchLabel = new QLabel(tr("Find public calendars"), this);
    directoryRow->addWidget(m_disclosureButton);
    directoryRow->addWidget(m_publicCalendarSearchLabel, 1);
    layout->addLayout(directoryRow);

    auto* page = new KRSubscriptionDirectoryPage(new QWebEngineProfile(this), this);
    QWebEngineSettings* settings = page->settings();
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    connect(page->profile(), &QWebEngineProfile::downloadRequested, this, [](QWebEngineDownloadRequest* download) {
        KR_LOG_WARN(QStringLiteral("Directory page: download refused"));
        download->cancel();
    });
    connect(page, &KRSubscriptionDirectoryPage::webcalLinkClicked, this, &KRNewSubscribedCalendarController::linkClicked);
    m_webView = new QWebEngineView(this);
    m_webView->setPage(page);
    layout->addWidget(m_webView, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_closeButton = new QPushButton(tr("Close"), this);
    m_saveButton = new QPushButton(tr("Save"), this);
    // As the default button, Save also answers the Return key in the address field.
    m_saveButton->setDefault(true);
    buttons->addWidget(m_closeButton);
    buttons->addWidget(m_saveButton);
    layout->addLayout(buttons);

    connect(m_icsURLTextField, &QLineEdit::textChanged, this, &KRNewSubscribedCalendarController::controlTextDidChange);
    connect(m_disclosureButton, &QToolButton::toggled, this, &KRNewSubscribedCalendarController::showCloseWeb);
    connect(m_saveButton, &QPushButton::clicked, this, &KRNewSubscribedCalendarController::save);
    connect(m_closeButton, &QPushButton::clicked, this, &KRNewSubscribedCalendarController::close);
    windowDidLoad();
}

KRNewSubscribedCalendarController::~KRNewSubscribedCalendarController()
{
    // The page goes before its profile.
    delete m_webView;
    m_webView = nullptr;
}

// Folds the window and measures it. The web view must be hidden before adjustSize, because
// m_originalSize is the folded size that showCloseWeb multiplies.
void KRNewSubscribedCalendarController::windowDidLoad()
{
    m_disclosureButton->setChecked(false);
    m_webView->hide();
    // The directory address has to pass the same check as a feed address; if it fails, the button
    // and its label both go and the user can't unfold the page.
    const bool hasDirectory = Subscription::normalizedFeedAddress(m_directoryPage.toString()).isValid();
    m_disclosureButton->setVisible(hasDirectory);
    m_publicCalendarSearchLabel->setVisible(hasDirectory);
    adjustSize();
    m_originalSize = QRect(QPoint(0, 0), size());
    controlTextDidChange();
}

void KRNewSubscribedCalendarController::controlTextDidChange()
{
    const QString text = m_icsURLTextField->text();
    // m_fetching is part of the test, so typing during a fetch does not enable Save again.
    m_saveButton->setEnabled(!m_fetching && !text.isEmpty() && Subscription::normalizedFeedAddress(text).isValid());
}

void KRNewSubscribedCalendarController::showCloseWeb(bool unfold)
{
    QRect target = m_originalSize;
    if (unfold) {
        // The directory is loaded at the first unfolding, not with the window. Later unfoldings
        // find an address in the view and keep the page the user had reached.
        if (m_webView->url().isEmpty())
            m_webView->load(m_directoryPage);
        // An original size of 450 by 120 unfolds to 900 by 600, and folding returns to 450 by 120.
        target.setSize(QSize(kUnfoldedWidthFactor * m_originalSize.width(), kUnfoldedHeightFactor * m_originalSize.height()));
    }
    m_disclosureButton->setArrowType(unfold ? Qt::DownArrow : Qt::RightArrow);
    m_webView->setVisible(unfold);
    m_publicCalendarSearchLabel->setVisible(!unfold);
    // From the original size every time, so unfolding twice never grows the window further.
    setMinimumSize(0, 0);
    resize(target.size());
}

// Only fills the field: the user still has to press Save to subscribe.
void KRNewSubscribedCalendarController::linkClicked(const QUrl& url)
{
    m_icsURLTextField->setText(url.adjusted(QUrl::RemoveUserInfo).toString());
    controlTextDidChange();
}

void KRNewSubscribedCalendarController::save()
{
    const QString text = m_icsURLTextField->text();
    // Tested again although Save is disabled in these cases, because save is public and can be
    // called without the button.
    if (text.isEmpty() || m_fetching)
        return;
    const QUrl address = Subscription::normalizedFeedAddress(text);
    if (!address.isValid())
        return;
    // Set before m_subscribe runs, so that a second save returns early, and before
    // controlTextDidChange, which reads it to disable Save.
    m_fetching = true;
    controlTextDidChange();
    host::showOverlay(platform::strings::localizedString(QStringLiteral("Fetching…")) + QLatin1Char('\n') + Subscription::displayAddress(address), true);
    QPointer<KRNewSubscribedCalendarController> self = this;
    m_subscribe(address, [self] {
        // The completion may arrive on any thread, so the window is tested and used inside the
        // queued call, on the main thread where it is also deleted.
        QMetaObject::invokeMethod(qApp, [self] {
            if (self)
                self->refreshEnded();
        }, Qt::QueuedConnection);
    });
}

void KRNewSubscribedCalendarController::refreshEnded()
{
    m_fetching = false;
    host::hideOverlay(kOverlayHideDelayMs);
    done(1);
}

void KRNewSubscribedCalendarController::close() { done(0); }
