#pragma once
// The week and day view's theme: fonts, colours, page length, first weekday, visible hours and
// task options. Built-in values are fixed here; the rest comes from the shared settings store and
// follows its changes.
//
// Threads: a theme is made, changed and read on the main thread. Settings writes may come from any
// thread; they are moved to the main queue, where the theme re-reads the settings and calls every
// handler once with the whole set of changed property names. Work off the main thread reads a
// `VQWeekPageSnapshot` captured on the main thread, never the theme itself.
#include "common/colors/KRColor.h"
#include "common/date/VQCalendarDateRange.h"
#include "common/date/VQCalendarWeekTheme.h"
#include "platform/notifications/NotificationCenter.h"

#include <QSet>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class KRSharedUserDefaultsController;
class VQCalendarWeekViewTheme;
class VQMutableCalendarWeekTheme;

// A font as the theme names it; the views make the platform font from it.
struct VQThemeFont {
    enum Weight { Light, Medium, Semibold, UltraLight };
    double size = 0;
    Weight weight = Light;
    bool operator==(const VQThemeFont&) const = default;
};

// Property names handed to change handlers (and the settings-driven properties a theme follows).
namespace weektheme {
extern const QString numberOfDaysInWeek;
extern const QString numberOfAllDayEventsShown;
extern const QString numberOfHoursShown;
extern const QString dayStartsAtHour;
extern const QString showsISOWeekNumbers;
extern const QString showsTasks;
extern const QString defaultItemDuration;
extern const QString firstDayOfWeek;
extern const QString taskStyle;
extern const QString showOverdueTasksOnToday;
extern const QString showCompletedTasks;
extern const QString useMacEvents;
extern const QString useMacReminders;
extern const QString startWorkHours;
extern const QString endWorkHours;
extern const QString weekendBackgroundColor;
extern const QString overdueBackgroundColor;
extern const QString workHourColor;
extern const QString representedDate;
extern const QString baseFontSize;

// The 20 names a new theme follows.
QSet<QString> allChangeKeys();

// Page lengths outside this read as its nearest end (a stored 0 or -3 is one day, a stored
// 10,000 a month of days).
constexpr int64_t kMinDaysInWeekPage = 1;
constexpr int64_t kMaxDaysInWeekPage = 31;
} // namespace weektheme

// Every value of a theme. Copies of a theme copy this whole.
struct VQWeekThemeValues {
    platform::TimeValue representedDate = 0;
    KRColor currentTimeBubbleColor;
    KRColor tintColor;
    VQThemeFont headerDayLabelFont;
    VQThemeFont headerTodayLabelFont;
    unsigned headerDayLabelAlignment = 2;
    KRColor activeHeaderDayLabelColor;
    KRColor inactiveHeaderDayLabelColor;
    KRColor selectedHeaderDayLabelColor;
    VQThemeFont yearAndMonthHeaderLabelFont;
    unsigned yearAndMonthHeaderLabelAlignment = 0;
    VQThemeFont headerHourLabelFont;
    KRColor headerHourLabelColor;
    unsigned headerHourLabelAlignment = 1;
    KRColor activeSeparatorColor;
    KRColor inactiveSeparatorColor;
    KRColor activeBackgroundColor;
    KRColor headerBackgroundColor;
    // Invalid when the stored array is not four numbers.
    KRColor weekendBackgroundColor;
    KRColor workHourColor;
    KRColor overdueBackgroundColor;
    // The raw stored arrays, kept to recognise a change of the setting.
    QVariantList weekendColorArray;
    QVariantList workhourColorArray;
    QVariantList overdueColorArray;
    // As stored; the theme's getters read it through the page rules.
    int64_t numberOfDaysInWeek = 7;
    // As stored: 0 (today's weekday) or 1 (Sunday) to 7 (Saturday); see firstDayOfWeek().
    int64_t firstDayOfWeek = 0;
    int64_t numberOfAllDayEventsShown = 12;
    int64_t numberOfHoursShown = 12;
    int64_t dayStartsAtHour = -1;
    // "0" (Sunday) to "6" (Saturday) -> a date whose time of day starts or ends work; other
    // entries of the setting are dropped.
    QVariantMap startWorkHours;
    QVariantMap endWorkHours;
    bool showsISOWeekNumbers = false;
    int64_t baseFontSize = 12;
    bool showsTasks = true;
    double defaultItemDuration = 3600;
    bool showsIcons = false;
    int64_t taskStyle = 1;
    bool showOverdueTasksOnToday = true;
    bool showCompletedTasks = true;
    bool useMacEvents = true;
    bool useMacReminders = true;

    // Page length and first weekday as pages use them: a length of 1 to 31; a first weekday of 0
    // unless pages are 7 days long and the stored one is 1 to 7.
    unsigned effectiveNumberOfDaysInWeek() const;
    int effectiveFirstDayOfWeek() const;
};

// What page arithmetic and item placement need of a theme, by value: captured on the main thread
// and read on any.
class VQWeekPageSnapshot final : public VQCalendarWeekTheme {
public:
    VQWeekPageSnapshot() = default;
    VQWeekPageSnapshot(unsigned days, int firstDay, platform::TimeValue represented);

    int firstDayOfWeek() const override { return m_firstDay; }
    unsigned numberOfDaysInWeek() const override { return m_days; }
    platform::TimeValue representedDate() const override { return m_represented; }

private:
    unsigned m_days = 7;
    int m_firstDay = 0;
    platform::TimeValue m_represented = 0;
};

// Page arithmetic on any theme, floored so that pages before the represented one hold their dates.
namespace weekpages {
// Page `index` counted from the represented date's page: the start of its first day to the end of
// its last.
VQCalendarDateRange rangeOfPageAtIndex(const VQCalendarWeekTheme& theme, int64_t index);
// The page holding the date.
VQCalendarDateRange rangeOfPageContainingDate(const VQCalendarWeekTheme& theme, platform::TimeValue date);
} // namespace weekpages

class VQCalendarWeekThemeChangeHandlerObject {
public:
    using Handler = std::function<void(const QSet<QString>& changedKeys)>;
    VQCalendarWeekThemeChangeHandlerObject(std::weak_ptr<VQCalendarWeekViewTheme> theme, Handler handler)
        : m_theme(std::move(theme)), m_handler(std::move(handler))
    {
    }
    std::weak_ptr<VQCalendarWeekViewTheme> theme() const { return m_theme; }
    const Handler& handler() const { return m_handler; }
    // Only while the theme lives, with a handler and a non-empty set.
    void sendHandlerForKeys(const QSet<QString>& keys) const;

private:
    std::weak_ptr<VQCalendarWeekViewTheme> m_theme;
    Handler m_handler;
};
using VQThemeHandlerToken = std::shared_ptr<VQCalendarWeekThemeChangeHandlerObject>;

class VQCalendarWeekViewTheme : public VQCalendarWeekTheme, public std::enable_shared_from_this<VQCalendarWeekViewTheme> {
public:
    // Reads the settings and follows their changes. Main thread.
    static std::shared_ptr<VQCalendarWeekViewTheme> create();
    // The process's shared theme, made on first use.
    static std::shared_ptr<VQCalendarWeekViewTheme> defaultTheme();
    ~VQCalendarWeekViewTheme() override;
    VQCalendarWeekViewTheme(const VQCalendarWeekViewTheme&) = delete;
    VQCalendarWeekViewTheme& operator=(const VQCalendarWeekViewTheme&) = delete;

    // Copies take every value of the source (change keys included), start with no handlers and
    // follow the settings from then on.
    std::shared_ptr<VQCalendarWeekViewTheme> copy() const;
    std::shared_ptr<VQMutableCalendarWeekTheme> mutableCopy() const;

    static VQThemeFont baseFontOfSize(double size) { return {size, VQThemeFont::Light}; }
    static VQThemeFont boldFontOfSize(double size) { return {size, VQThemeFont::Medium}; }
    // The page, label and line colours for a desktop palette (called on construction).
    void followPalette(const QPalette& palette);
    // A settings tint as the page draws it.
    QColor tintOnPage(const KRColor& tint) const;
    static KRColor defaultsColorForKey(const QString& key);
    // "Current", "Sunday" … "Saturday", "Unknown".
    static QString debugNameForDayOfWeek(int64_t day);

    // ---- VQCalendarWeekTheme ----
    int firstDayOfWeek() const override { return m_v.effectiveFirstDayOfWeek(); }
    unsigned numberOfDaysInWeek() const override { return m_v.effectiveNumberOfDaysInWeek(); }
    platform::TimeValue representedDate() const override { return m_v.representedDate; }

    const VQWeekThemeValues& values() const { return m_v; }
    VQWeekPageSnapshot pageSnapshot() const;

    void setRepresentedDate(platform::TimeValue date, bool sendChangeHandlers = true);

    VQThemeHandlerToken addChangedHandler(VQCalendarWeekThemeChangeHandlerObject::Handler handler);
    void removeChangeHandler(const VQThemeHandlerToken& token);
    size_t changeHandlerCount() const { return m_changeHandlers.size(); }
    QSet<QString> changeHandlerKeys() const { return m_changeKeys; }

    // 0 below 50 points an hour, 1 below 100, 2 below 200, else 3.
    static int levelOfDetailForHourDisplayHeight(double height);

    // ---- page arithmetic (pages counted from the represented date's page, floored) ----
    // Days from the start of the represented date's page to it.
    int64_t offsetInWeekPageOfRepresentedDate() const;
    VQCalendarDateRange dateRangeBasedOnRepresentedDateOfWeekPageAtIndex(int64_t index) const;

    // Re-reads the settings now and calls the handlers with what changed. Main thread.
    void updateBasedOnPrefsChanged();

protected:
    VQCalendarWeekViewTheme();
    // Reads every settings-driven value and starts following the settings.
    void start();
    void sendChangeHandlersForKeys(const QSet<QString>& keys);
    void adoptValuesOf(const VQCalendarWeekViewTheme& source);

    VQWeekThemeValues m_v;
    QSet<QString> m_changeKeys;

private:
    void prefsDidChange();
    void readAllSettings(const KRSharedUserDefaultsController& settings);

    std::vector<VQThemeHandlerToken> m_changeHandlers; // registration order
    platform::ObserverToken m_settingsObservation;
    // Set while a settings block waits on the main queue, so a burst of writes makes one update.
    std::shared_ptr<std::atomic<bool>> m_updatePending = std::make_shared<std::atomic<bool>>(false);
};

// A theme whose values are set by hand: setters store and call no handler; removed change keys
// are no longer followed.
class VQMutableCalendarWeekTheme final : public VQCalendarWeekViewTheme {
public:
    static std::shared_ptr<VQMutableCalendarWeekTheme> create();

    VQWeekThemeValues& mutableValues() { return m_v; }
    void setNumberOfDaysInWeek(int64_t days) { m_v.numberOfDaysInWeek = days; }
    void setFirstDayOfWeek(int64_t day) { m_v.firstDayOfWeek = day; }
    void setShowsISOWeekNumbers(bool shows) { m_v.showsISOWeekNumbers = shows; }
    void setDayStartsAtHour(int64_t hour) { m_v.dayStartsAtHour = hour; }
    void setTaskStyle(int64_t style) { m_v.taskStyle = style; }
    void setShowOverdueTasksOnToday(bool on) { m_v.showOverdueTasksOnToday = on; }
    void setShowCompletedTasks(bool on) { m_v.showCompletedTasks = on; }
    void addChangeHandlerKey(const QString& key);
    void removeChangeHandlerKey(const QString& key);

private:
    friend class VQCalendarWeekViewTheme;
    VQMutableCalendarWeekTheme() = default;
};
