#pragma once
// The sheet that makes or changes a calendar: title, colour, icon, read-only flag, time zone and
// sync account, and a refresh for subscribed calendars. It keeps the calendar object only until
// its controls are filled, then only its CorvaneID, and reads the calendar again to save. It ends
// with 1 after a save and 0 when closed; a calendar deleted meanwhile or a failed save is
// reported and the sheet stays open. Main thread.
#include "preferences/SheetControls.h"
#include "store/CorvaneID.h"

#include <QDialog>
#include <QVariantList>

#include <functional>
#include <memory>
#include <vector>

class KRCalCalendar;
class KRSyncAccount;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

class KRDEditCalendarController : public QDialog {
    Q_OBJECT
public:
    // Refreshes a subscribed calendar and calls `done` on the main thread when it ends.
    using Refresher = std::function<void(const std::shared_ptr<KRCalCalendar>& calendar, std::function<void()> done)>;
    // Account pop-up items before the accounts; both mean none.
    static constexpr int kFirstAccountIndex = 2;

    explicit KRDEditCalendarController(QWidget* parent = nullptr);

    // Before the window shows; without it the sheet makes a new calendar.
    void setupEditorWithCalendar(const std::shared_ptr<KRCalCalendar>& calendar);
    // Fills the controls (called once, on the first show or by hand).
    void windowDidLoad();

    CorvaneIDPtr calendarID() const { return m_calendarID; }
    QLineEdit* titleField() const { return m_title; }
    KRColorWell* colorWell() const { return m_color; }
    KRIconButton* iconButton() const { return m_icon; }
    QCheckBox* readOnlySwitch() const { return m_readOnly; }
    QPushButton* refreshButton() const { return m_refresh; }
    QComboBox* timezoneCombo() const { return m_zones; }
    QComboBox* syncAccountButton() const { return m_accounts; }
    QLabel* refreshOverlay() const { return m_overlay; }

    void save();
    void closeSheet();
    void refreshCalendar();
    void setRefresher(Refresher refresher) { m_refresher = std::move(refresher); }

    static bool isCalendarRefreshable(const std::shared_ptr<KRCalCalendar>& calendar);
    // The zone list's index for typed text (blanks read as underscores), -1 for none.
    int indexOfItemWithStringValue(const QString& text) const;
    // The row text of the first zone whose name begins with the text, ignoring case; empty for none.
    QString completedString(const QString& text) const;
    // The row text of a zone entry: name with blanks, a tab, the abbreviation.
    QString rowTextForRegionIndex(int index) const;
    // A subscription address as the overlay shows it: no user info, no query.
    static QString addressForDisplay(const QString& address);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void setupSyncAccountsForCalendar(const std::shared_ptr<KRCalCalendar>& calendar);
    void fillTimeZones();
    void moveToAccount(const std::shared_ptr<KRCalCalendar>& calendar, const std::shared_ptr<KRSyncAccount>& chosen);

    CorvaneIDPtr m_calendarID;
    std::shared_ptr<KRCalCalendar> m_temporaryCalendar;
    std::vector<std::shared_ptr<KRSyncAccount>> m_selectableSyncAccounts;
    QVariantList m_regions;
    bool m_loaded = false;
    bool m_saveFailed = false; // the store holds this sheet's unsaved changes
    Refresher m_refresher;

    QLineEdit* m_title;
    KRColorWell* m_color;
    KRIconButton* m_icon;
    QCheckBox* m_readOnly;
    QPushButton* m_refresh;
    QComboBox* m_zones;
    QComboBox* m_accounts;
    QLabel* m_overlay;
};
