#include "views/focus/SummaryViewController.h"

#include "common/colors/Contrast.h"
#include "common/widgets/Popover.h"
#include "views/focus/SummaryIcons.h"

#include <QAbstractTextDocumentLayout>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {
// Link colour of the summary's text view.
const QColor kLinkColor = QColor::fromRgbF(0.052f, 0.175f, 0.332f, 1.0f);
constexpr int kMargin = 5;
} // namespace

// ---- the text view ----

NoQuickLookTextView::NoQuickLookTextView(ItemSummary& summary, QWidget* parent) : QTextBrowser(parent), m_summary(summary)
{
    // Links are the summary's to act on: the browser itself neither follows nor opens any.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setReadOnly(true);
    setFrameShape(QFrame::NoFrame);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; }"));
    QPalette pal = palette();
    pal.setColor(QPalette::Link, KRContrast::readableOn(kLinkColor, background()));
    setPalette(pal);
    setAccessibleName(tr("Item summary"));
}

QColor NoQuickLookTextView::background() const
{
    // The view is clear: the text lies on the popover's panel, of the window colour.
    return palette().color(QPalette::Window);
}

int NoQuickLookTextView::positionAt(const QPoint& viewportPoint) const
{
    const QPointF docPoint = QPointF(viewportPoint) + QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value());
    return document()->documentLayout()->hitTest(docPoint, Qt::ExactHit);
}

void NoQuickLookTextView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space) {
        m_summary.keyPressed(Qt::Key_Space);
        if (auto* popover = qobject_cast<KRPopover*>(window()))
            popover->performClose();
        else
            window()->close();
        event->accept();
        return;
    }
    // Every other key is ignored; the text cannot be edited or navigated by keys.
    event->accept();
}

void NoQuickLookTextView::mousePressEvent(QMouseEvent* event)
{
    m_pressedAt = event->button() == Qt::LeftButton ? positionAt(event->position().toPoint()) : -1;
    QTextBrowser::mousePressEvent(event);
}

void NoQuickLookTextView::mouseReleaseEvent(QMouseEvent* event)
{
    const int at = event->button() == Qt::LeftButton ? positionAt(event->position().toPoint()) : -1;
    const int pressed = std::exchange(m_pressedAt, -1);
    // Only a press and release on the same character is a click (not a selection drag).
    if (at >= 0 && at == pressed) {
        const auto result = m_summary.clickAt(at);
        if (result != ItemSummary::LinkResult::NotOurs) {
            event->accept();
            emit summaryLinkHandled(result);
            return;
        }
    }
    QTextBrowser::mouseReleaseEvent(event);
}

void NoQuickLookTextView::contextMenuEvent(QContextMenuEvent* event)
{
    const int at = positionAt(event->pos());
    if (at >= 0 && !m_summary.allowsContextMenuAt(at)) {
        event->accept(); // no menu over icons and links
        return;
    }
    QTextBrowser::contextMenuEvent(event);
}

// ---- the controller ----

KRDisplaySummaryViewController* KRDisplaySummaryViewController::displaySummaryViewController(CorvaneIDPtr id, QObject* parent)
{
    return new KRDisplaySummaryViewController(std::move(id), parent);
}

KRDisplaySummaryViewController::KRDisplaySummaryViewController(CorvaneIDPtr id, QObject* parent)
    : QTViewController(parent), m_summary(std::make_unique<ItemSummary>(std::move(id)))
{
}

KRDisplaySummaryViewController::~KRDisplaySummaryViewController()
{
    // The view may outlive the controller inside a popover; it must not keep the summary's document.
    if (m_textView)
        m_textView->setDocument(nullptr);
}

void KRDisplaySummaryViewController::viewDidLoad()
{
    createTextView();
}

void KRDisplaySummaryViewController::createTextView()
{
    QWidget* root = view();
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    m_textView = new NoQuickLookTextView(*m_summary, root);
    m_textView->setDocument(&m_summary->textDocument());
    // The text lies on the popover's panel, not on a field's base.
    m_summary->setTextColor(m_textView->palette().color(QPalette::WindowText));
    layout->addWidget(m_textView);
    connect(m_textView, &NoQuickLookTextView::summaryLinkHandled, this, [this] { setText(); });
}

bool KRDisplaySummaryViewController::prepareLabelData()
{
    const bool built = m_summary->prepareLabelData();
    if (built)
        setText();
    return built;
}

void KRDisplaySummaryViewController::viewWillAppear(bool animated)
{
    QTViewController::viewWillAppear(animated);
    view(); // the text view exists before the first build
    prepareLabelData();
}

void KRDisplaySummaryViewController::viewWillDisappear(bool animated)
{
    QTViewController::viewWillDisappear(animated);
    m_summary->close();
}

void KRDisplaySummaryViewController::setText()
{
    SummaryIcons::addImages(m_summary->textDocument());
    // The summary's own colours (grey details, brown alarms, tag and project colours) are chosen
    // for a light panel: on a dark one they are lightened until they read.
    if (m_textView)
        KRContrast::makeReadable(m_summary->textDocument(), m_textView->background());
    const QSizeF size = m_summary->preferredContentSize();
    const QSize newSize(int(std::ceil(size.width())), int(std::ceil(size.height())));
    if (m_textView)
        m_textView->verticalScrollBar()->setValue(0); // long summaries read from the top
    if (newSize != m_preferredSize) {
        m_preferredSize = newSize;
        emit preferredContentSizeChanged(newSize);
    }
}

KRPopover* KRDisplaySummaryViewController::showInPopover(const QRect& rect, QWidget* anchorView, Qt::Edge preferredEdge)
{
    viewWillAppear(false);
    auto* popover = new KRPopover(anchorView ? anchorView->window() : nullptr);
    popover->setAttribute(Qt::WA_DeleteOnClose);
    popover->setContentViewController(this);
    popover->setContentSize(m_preferredSize);
    connect(this, &KRDisplaySummaryViewController::preferredContentSizeChanged, popover, [popover](QSize size) {
        popover->setContentSize(size);
        popover->resize(size + QSize(2, 2));
    });
    connect(popover, &KRPopover::didClose, this, [this, popover] {
        viewWillDisappear(false);
        popover->deleteLater();
    });
    popover->showRelativeToRect(rect, anchorView, preferredEdge);
    m_textView->setFocus();
    return popover;
}
