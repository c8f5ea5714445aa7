#pragma once
// A one-line label that shows as much of its text as fits and ends the rest with an ellipsis,
// instead of asking its layout for the whole text's width. The full text stays its accessible name
// and, while cut, its tool tip. Main thread.
#include <QLabel>

class KRElidingLabel : public QLabel {
    Q_OBJECT
public:
    explicit KRElidingLabel(QWidget* parent = nullptr);

    void setFullText(const QString& text);
    const QString& fullText() const { return m_full; }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void elide();

    QString m_full;
};
