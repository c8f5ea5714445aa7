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

// The least quick-entry controller until the quick-entry window exists: it takes the key text of
// the shortcut that opened it and logs it.
class QuickEntryViewController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void handleEvent(const QString& text);
    QString lastText() const { return m_text; }
    // How many controllers took a key text in this process (each press makes a new one).
    static int handledCount();
    static QString lastHandledText();

private:
    QString m_text;
};
