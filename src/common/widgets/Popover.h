#pragma once
// A popover: a frameless popup window anchored at a rectangle of a view, closed by a click
// outside it or by Escape. It shows the view of its content controller at its content size.
#include "common/widgets/ViewController.h"

#include <QPointer>
#include <QWidget>

class KRPopover : public QWidget {
    Q_OBJECT
public:
    enum class Behavior { ApplicationDefined = 0, Transient = 1, Semitransient = 2 };

    explicit KRPopover(QWidget* parent = nullptr);
    ~KRPopover() override;

    void setContentViewController(QTViewController* controller) { m_content = controller; }
    QTViewController* contentViewController() const { return m_content; }
    void setContentSize(QSize size) { m_contentSize = size; }
    QSize contentSize() const { return m_contentSize; }
    void setBehavior(Behavior behavior) { m_behavior = behavior; }
    Behavior behavior() const { return m_behavior; }

    // Opens next to `rect` (in `view`'s coordinates) on the preferred edge, or on the opposite
    // edge when the screen has no room there.
    void showRelativeToRect(const QRect& rect, QWidget* view, Qt::Edge preferredEdge);
    bool isShown() const { return m_shown; }
    // Closes the popover; didClose follows.
    void performClose();

signals:
    void didClose();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void finishClosing();

    QPointer<QTViewController> m_content;
    QSize m_contentSize{200, 200};
    Behavior m_behavior = Behavior::Transient;
    bool m_shown = false;
};
