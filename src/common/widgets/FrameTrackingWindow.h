#pragma once
// A window that can follow another one: once told to track a window, it keeps the offset between
// the two windows' top-left corners whenever the tracked window moves.
#include <QPointer>
#include <QWidget>

class FrameTrackingWindow : public QWidget {
    Q_OBJECT
public:
    explicit FrameTrackingWindow(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~FrameTrackingWindow() override;

    // Records the current offset to `window` and follows its moves from now on, instead of any
    // window followed before.
    void automaticallyTrackFrameWithWindow(QWidget* window);
    QWidget* trackedWindow() const { return m_tracked; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_tracked;
    QPoint m_offset;
};
