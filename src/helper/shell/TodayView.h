#pragma once
// The least today view of the status item's popup until the focus lists exist: the day's date and
// a quick-entry field. Main thread.
#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;

class KRMenuItemTodayViewController : public QWidget {
    Q_OBJECT
public:
    explicit KRMenuItemTodayViewController(QWidget* parent = nullptr);
    // Kept weakly: the popup that shows this view.
    void setParentPopover(QWidget* popover) { m_parentPopover = popover; }
    QWidget* parentPopover() const { return m_parentPopover; }
    // Ends a half-typed entry and puts the focus in the entry field on the next turn of the loop.
    void reset();
    QLineEdit* entryField() const { return m_entry; }

private:
    QPointer<QWidget> m_parentPopover;
    QLabel* m_date = nullptr;
    QLineEdit* m_entry = nullptr;
};
