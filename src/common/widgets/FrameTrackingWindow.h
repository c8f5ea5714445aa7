#pragma once
// A window that can follow another one: once told to track a window, it keeps the offset between
// the two windows' top-left corners whenever the tracked window moves. Moving this window itself
// through setFrameTopLeftPoint makes its new place the offset followed from then on. Main thread.
#include <QPointer>
#include <QWidget>

class FrameTrackingWindow : public QWidget {
    Q_OBJECT
public:
    explicit FrameTrackingWindow(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    // A borderless window over the content rectangle (screen coordinates) with a clear
    // background; the date-picker arguments are for subclasses and ignored here.
    FrameTrackingWindow(const QRect& contentRect, unsigned datePickerElements, bool showingNoDate,
                        QWidget* parent = nullptr);
    ~FrameTrackingWindow() override;

    bool canBecomeKeyWindow() const { return true; }
    bool canBecomeMainWindow() const { return false; }

    // Records the current offset to `window` and follows its moves from now on, instead of any
    // window followed before. Without a window nothing is followed.
    void automaticallyTrackFrameWithWindow(QWidget* window);
    QWidget* trackedWindow() const { return m_tracked; }
    QPoint trackingOffset() const { return m_offset; }

    // Moves the window's top-left corner (screen coordinates) and records the offset anew.
    void setFrameTopLeftPoint(const QPoint& topLeft);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateTrackingOffset();

    QPointer<QWidget> m_tracked;
    QPoint m_offset;
};
