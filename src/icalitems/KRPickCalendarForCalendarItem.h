#pragma once
// The modal "Add to Corvane" window of the calendar file import: a menu of calendars (the
// default calendar for new events preselected, read-only ones listed but disabled), Import and
// Cancel. The completion gets the chosen calendar, or null for Cancel and for closing the window.
//
// Main thread only. The completion runs inside the modal session, before runModal returns, and
// exactly once.
#include <QDialog>

#include <functional>
#include <memory>

class KRCalCalendar;
class KRModelStore;
class QComboBox;
class QPushButton;

// Fills a combo box with the store's calendars, grouped by sync account with separators; each
// entry shows the title with a dot of the calendar's colour and carries its CorvaneID text. (The
// editors' menu-based calendar selector could serve here once the picker shows a pop-up menu.)
class KRImportCalendarMenu : public QObject {
    Q_OBJECT
public:
    KRImportCalendarMenu(QComboBox* menu, const QString& selectedCalendarID, KRModelStore* store, QObject* parent = nullptr);
    // The index of the selected calendar's entry; -1 when it is not listed.
    int selectedMenuItem() const;

signals:
    // The user picked an enabled entry.
    void didSelectCalendarWithID(const QString& calendarID);

private:
    void fill(KRModelStore* store);
    QComboBox* m_menu;
    QString m_selectedID;
};

class KRPickCalendarForCalendarItem : public QDialog {
    Q_OBJECT
public:
    using Completion = std::function<void(const std::shared_ptr<KRCalCalendar>&)>;

    explicit KRPickCalendarForCalendarItem(Completion completion, QWidget* parent = nullptr);
    ~KRPickCalendarForCalendarItem() override;

    // Stored; the menu lists every calendar with its own rules (read-only ones disabled).
    void setShowReadOnly(bool show) { m_showReadOnly = show; }
    bool showReadOnly() const { return m_showReadOnly; }

    // Runs the window modally; returns once Import, Cancel or the close button ended it.
    void runModal();

    QComboBox* calendarPopup() const { return m_popup; }
    QPushButton* importButton() const { return m_import; }
    QPushButton* cancelButton() const { return m_cancel; }
    std::shared_ptr<KRCalCalendar> selectedCalendar() const { return m_selected; }

    // The selector's choice: kept only when the store resolves it to a calendar.
    void calendarSelectorDidSelectCalendarWithID(const QString& calendarID);
    void importAction();
    void cancelAction();

protected:
    void showEvent(QShowEvent* e) override;
    void reject() override;

private:
    void finish(const std::shared_ptr<KRCalCalendar>& result);

    Completion m_completion;
    bool m_showReadOnly = false;
    bool m_answered = false;
    std::shared_ptr<KRCalCalendar> m_selected;
    QComboBox* m_popup = nullptr;
    QPushButton* m_import = nullptr;
    QPushButton* m_cancel = nullptr;
    KRImportCalendarMenu* m_selector = nullptr;
};
