#pragma once
// A popover: a frameless window anchored at a rectangle of a view, showing the view of its
// content controller at its content size. It tells its owner before and after it shows and
// closes, and asks it (shouldClose) before any close it did not force.
//
// Behaviours: Transient and Semitransient close on a mouse press outside the popover, through the
// close question; a press inside a window the popover owns (a menu, a sheet) or while a modal
// window is up (its editor asking a question) leaves it open. ApplicationDefined closes only when
// told. Escape and Control+Period ask to close as a cancel (closingByCancelKey is true meanwhile).
//
// Thread rules: main thread.
#include "common/widgets/ViewController.h"

#include <QPointer>
#include <QWidget>

#include <functional>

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

    // Asked before a close that performClose, a click outside or a cancel key started; false
    // keeps the popover open. Empty: always close.
    void setShouldClose(std::function<bool()> shouldClose) { m_shouldClose = std::move(shouldClose); }

    // Opens next to `rect` (in `view`'s coordinates) on the preferred edge, or on the opposite
    // edge when the screen has no room there.
    void showRelativeToRect(const QRect& rect, QWidget* view, Qt::Edge preferredEdge);
    // The frame moved (and, when larger, shrunk) to lie wholly on the screen.
    static QRect keptOnScreen(QRect frame, const QRect& screen);
    bool isShown() const { return m_shown; }
    // Closes the popover when shouldClose agrees; willClose and didClose follow.
    void performClose();
    // Closes without asking; willClose and didClose follow.
    void closeNow();
    // True while a close started by Escape or Control+Period is being asked for.
    bool closingByCancelKey() const { return m_cancelKeyClose; }

signals:
    void willShow();
    void didShow();
    void willClose();
    void didClose();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void finishClosing();
    // A press in a window that is neither this popover nor one it owns.
    bool isOutsidePress(QObject* watched) const;

    QPointer<QTViewController> m_content;
    QSize m_contentSize{200, 200};
    Behavior m_behavior = Behavior::Transient;
    std::function<bool()> m_shouldClose;
    bool m_shown = false;
    bool m_willCloseSent = false;
    bool m_cancelKeyClose = false;
    quint64 m_lastOutsidePress = 0;
};
