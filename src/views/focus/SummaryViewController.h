#pragma once
// The item summary on screen: a controller whose view is a read-only text view showing one
// ItemSummary, sized to the summary's preferred size, acting on the summary's own links and
// closing with the space bar. The text is rebuilt from the store each time the view appears.
//
// Thread rules: main thread only.
#include "common/widgets/ViewController.h"
#include "views/focus/ItemSummary.h"

#include <QTextBrowser>

#include <memory>

class KRPopover;

// The summary's text view: no Quick Look panel, the space bar closes its window, other keys do
// nothing, clicks on the summary's pieces go to the summary, and no context menu over icons or
// links.
class NoQuickLookTextView final : public QTextBrowser {
    Q_OBJECT
public:
    explicit NoQuickLookTextView(ItemSummary& summary, QWidget* parent = nullptr);

    // The character position under a point of the viewport, -1 outside the text.
    int positionAt(const QPoint& viewportPoint) const;
    // The colour the text is read on.
    QColor background() const;

signals:
    // A click that the summary handled (it may have rebuilt its text).
    void summaryLinkHandled(ItemSummary::LinkResult result);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    ItemSummary& m_summary;
    int m_pressedAt = -1;
};

class KRDisplaySummaryViewController final : public QTViewController {
    Q_OBJECT
public:
    static KRDisplaySummaryViewController* displaySummaryViewController(CorvaneIDPtr id, QObject* parent = nullptr);
    explicit KRDisplaySummaryViewController(CorvaneIDPtr id, QObject* parent = nullptr);
    ~KRDisplaySummaryViewController() override;

    ItemSummary& summary() { return *m_summary; }
    NoQuickLookTextView* textView() const { return m_textView; }
    // 480 x 200 until a text was built.
    QSize preferredContentSize() const { return m_preferredSize; }

    // Loads the item and rebuilds the text; false when nothing was built (the text stays).
    bool prepareLabelData();

    // Shows the summary in a popover next to `rect` of `view`; the popover is deleted when closed.
    KRPopover* showInPopover(const QRect& rect, QWidget* view, Qt::Edge preferredEdge = Qt::RightEdge);

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

signals:
    void preferredContentSizeChanged(QSize size);

private:
    void createTextView();
    // Puts the built text on screen: icons drawn, size taken over, scrolled to the top.
    void setText();

    std::unique_ptr<ItemSummary> m_summary;
    NoQuickLookTextView* m_textView = nullptr;
    QSize m_preferredSize{480, 200};
};
