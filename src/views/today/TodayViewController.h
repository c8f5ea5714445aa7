#pragma once
// The status item's popover: a month title with previous, today and next, the mini month, a
// quick-entry field whose preview pushes the month down while the user types, and below them the
// picked day's agenda. The calendar filter opens as a sheet from the list's Events header; its
// state is kept under "KRCorvaneMenuState" between openings.
//
// Quick entry: more than 2 characters preview the sentence as an event on the picked day (a task
// after a task mark); Return saves it and closes the popover 1.0 s later; picking another day
// re-reads the preview.
//
// Thread rules: main thread only.
#include "shell/TodayView.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/time/TimeValue.h"
#include "views/focus/CalendarFilter.h"

#include <QPointer>
#include <QVariantMap>

#include <memory>

class KRDCalendarFocusDayItemsController;
class KRDCalendarFocusDayViewTimelineController;
class KRDMiniMonthView;
class KRStyledTextDocument;
class NLParserAttributedStringGenerator;
#include "common/widgets/ElidingLabel.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTextEdit;

// The saved filter state: a versioned map of CorvaneID string lists written by this program.
// The reader takes only that: another version, other value kinds, entries that are no identifier
// and lists longer than kMaxEntries are ignored, so imported settings can't feed it objects.
namespace todaymenustate {
extern const QString kSettingsKey;
extern const QString kVersionKey;
inline constexpr int kVersion = 1;
inline constexpr int kMaxEntries = 10000;
extern const QString kEventFilterKey;
extern const QString kTaskFilterKey;
extern const QString kSavedStateKey;

struct State {
    CalendarFilterList eventFilter;
    CalendarFilterList taskFilter;
    std::optional<QVariantMap> savedState; // string lists only
    bool isEmpty() const { return !eventFilter && !taskFilter && !savedState; }
};
QVariantMap write(const State& state);
State read(const QVariant& stored);
} // namespace todaymenustate

class KRMenuItemTodayViewController final : public KRTodayPopoverContent {
    Q_OBJECT
public:
    static constexpr int kPreviewMinimumCharacters = 3;
    static constexpr int kCloseAfterSaveMs = 1000;
    static constexpr int kMiniMonthWidth = 220;
    static constexpr int kMiniMonthHeight = 170;

    explicit KRMenuItemTodayViewController(QWidget* parent = nullptr);
    ~KRMenuItemTodayViewController() override;

    void reset() override;

    // ---- month navigation ----
    void prevMonth();
    void nextMonth();
    void gotoToday();
    void miniMonthChanged();
    void updateMonthTitle();
    void openCorvane();
    // Starts the main application; tests replace it.
    static void setLauncher(std::function<bool()> launcher);

    // ---- quick entry ----
    void controlTextDidChange();
    void doParse();
    // Return in the field: saves when the text is long enough, always leaves entry mode.
    void saveNLP();
    void doSave();
    bool isInNLP() const { return m_isInNLP; }
    bool isTask() const { return m_isTask; }
    QString parsedText() const { return m_parsedText; }
    // Where the month container's top sits: 0, or the container's height while previewing.
    int monthContainerTopConstant() const { return m_topConstant; }

    // ---- the picked day as a one-day timeline instead of the agenda (made on first use) ----
    void setShowsTimeline(bool on);
    bool showsTimeline() const { return m_showsTimeline; }
    KRDCalendarFocusDayViewTimelineController* timelineController() const { return m_timeline.get(); }
    QPushButton* timelineButton() const { return m_timelineButton; }

    // ---- filter state ----
    void saveState();
    void restoreState();

    KRDMiniMonthView* miniMonthView() const { return m_miniMonth; }
    KRDCalendarFocusDayItemsController* focusDayItemsController() const { return m_list; }
    KRDCalendarFilterController* filterController() const { return m_filter; }
    QLabel* monthLabel() const { return m_monthLabel; }
    QLineEdit* nlpTextField() const { return m_nlpField; }
    QTextEdit* resultsTextField() const { return m_results; }
    QWidget* monthViewContainer() const { return m_monthContainer; }
    QPushButton* filterButton() const { return m_filterButton; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildInterface();
    void changeMonthBy(int months);
    void updateDisplayToToday();
    void nlpBegins();
    void nlpEnds();
    void setTopConstant(int value);
    // The list, and the timeline while it shows, go to the day.
    void showPickedDay(platform::TimeValue day);

    KRDMiniMonthView* m_miniMonth = nullptr;
    KRDCalendarFocusDayItemsController* m_list = nullptr; // child QObject
    QPointer<KRDCalendarFilterController> m_filter;
    KRElidingLabel* m_monthLabel = nullptr;
    QLineEdit* m_nlpField = nullptr;
    QTextEdit* m_results = nullptr;
    QWidget* m_monthContainer = nullptr;
    QWidget* m_previewSpace = nullptr;
    QPushButton* m_filterButton = nullptr;
    QPushButton* m_timelineButton = nullptr;
    QStackedWidget* m_dayStack = nullptr;
    std::unique_ptr<KRDCalendarFocusDayViewTimelineController> m_timeline;
    bool m_showsTimeline = false;
    std::unique_ptr<NLParserAttributedStringGenerator> m_generator;
    std::unique_ptr<KRStyledTextDocument> m_preview;
    bool m_isTask = false;
    QString m_parsedText;
    bool m_isInNLP = false;
    int m_savedConstant = 0;
    int m_topConstant = 0;
    platform::NotificationCenter::Token m_dayChangeObserver = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
