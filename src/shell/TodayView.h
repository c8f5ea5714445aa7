#pragma once
// What the status item's popup shows: any view that keeps its popup and can be reset when the
// popup opens. The views folder installs the real today view through AppDelegate's factory; until
// then (and in shell-only programs) KRLeastTodayView stands in: the day's date and an entry field.
// Main thread.
#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;

class KRTodayPopoverContent : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    // Kept weakly: the popup that shows this view.
    void setParentPopover(QWidget* popover) { m_parentPopover = popover; }
    QWidget* parentPopover() const { return m_parentPopover; }
    // Called after the popup is shown: ends a half-typed entry, focus to the entry field.
    virtual void reset() = 0;

private:
    QPointer<QWidget> m_parentPopover;
};

class KRLeastTodayView final : public KRTodayPopoverContent {
    Q_OBJECT
public:
    explicit KRLeastTodayView(QWidget* parent = nullptr);
    void reset() override;
    QLineEdit* entryField() const { return m_entry; }

private:
    QLabel* m_date = nullptr;
    QLineEdit* m_entry = nullptr;
};
