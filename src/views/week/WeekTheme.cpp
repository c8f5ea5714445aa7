/*
 * Holds the values a week page is drawn from, keeps them in step with the shared settings and
 * works out which days a page covers. The constructor sets fixed design values and palette
 * colours, then start() reads the settings and registers for their change notification. A
 * notification queues one update on the main queue, which compares the stored settings with the
 * held ones, takes over the differences and sends the changed names to the handlers in a single
 * call. The page functions at the end turn the represented date and the page length into date
 * ranges.
 */
#include "views/week/WeekTheme.h"
#include "platform/StaticInit.h"

#include "common/date/DateFunctions.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/time/Clock.h"

#include "common/colors/Contrast.h"
#include <QDateTime>
#include <QGuiApplication>
#include <QPalette>

#include <algorithm>
#include <mutex>

using platform::TimeValue;
namespace wt = weektheme;

QSet<QString> weektheme::allChangeKeys()
{
    // A theme starts with this whole set as its m_changeKeys, and a setting whose name is not in
    // that set is not followed. A new setting therefore needs its name here as well as a follow
    // call in updateBasedOnPrefsChanged.
    return {wt::numberOfDaysInWeek, wt::numberOfAllDayEventsShown, wt::numberOfHoursShown, wt::dayStartsAtHour,
            wt::showsISOWeekNumbers,  wt::showsTasks,               wt::defaultItemDuration, wt::firstDayOfWeek,
            wt::taskStyle,           wt::showOverdueTasksOnToday,   wt::showCompletedTasks,  wt::useMacEvents,
            wt::useMacReminders,     wt::startWorkHours,            wt::endWorkHours,        wt::weekendBackgroundColor,
            wt::overdueBackgroundColor, wt::workHourColor,          wt::representedDate,     wt::baseFontSize};
}

unsigned VQWeekThemeValues::effectiveNumberOfDaysInWeek() const
{
    // The stored number is kept as it is; the limits apply at each reading, so an out-of-range
    // setting still gives a usable page length.
    return unsigned(std::clamp(numberOfDaysInWeek, wt::kMinDaysInWeekPage, wt::kMaxDaysInWeekPage));
}

// The stored weekday counts from 1 for Sunday to 7 for Saturday, and 0 means that no weekday is
// fixed. A stored 2 gives 2 (Monday) on a 7-day page but 0 on a 5-day page; a stored 9 gives 0 on
// both.
int VQWeekThemeValues::effectiveFirstDayOfWeek() const
{
    // Other page lengths start on today's weekday; the stored weekday is kept for 7-day pages.
    if (effectiveNumberOfDaysInWeek() != 7 || firstDayOfWeek < 1 || firstDayOfWeek > 7)
        return 0;
    return int(firstDayOfWeek);
}

VQWeekPageSnapshot::VQWeekPageSnapshot(unsigned days, int firstDay, TimeValue represented)
    : m_days(days), m_firstDay(firstDay), m_represented(represented)
{
}

void VQCalendarWeekThemeChangeHandlerObject::sendHandlerForKeys(const QSet<QString>& keys) const
{
    // Callers hold tokens that may outlive the theme, so the theme is referenced weakly and a
    // handler is not run once the theme has gone.
    if (keys.isEmpty() || !m_handler || m_theme.expired())
        return;
    m_handler(keys);
}

// ---- settings ----

namespace {

// Only weekday keys "0"-"6" holding dates count; anything else the main application wrote is dropped.
QVariantMap workHoursFromSetting(const QVariant& stored)
{
    // Initial reading and later comparison both go through this filter, so a change among the
    // dropped entries is not reported as a change of work hours.
    QVariantMap result;
    const QVariantMap map = stored.toMap();
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        bool ok = false;
        const int weekday = it.key().toInt(&ok);
        // Comparing the key with the number's own text refuses spellings that toInt accepts: "03"
        // parses as 3 but differs from "3". Without this, two keys could stand for one weekday.
        if (!ok || weekday < 0 || weekday > 6 || it.key() != QString::number(weekday))
            continue;
        // The type is tested first because toDateTime would also convert a string that looks like
        // a date.
        if (it.value().typeId() != QMetaType::QDateTime || !it.value().toDateTime().isValid())
            continue;
        result.insert(it.key(), it.value());
    }
    return result;
}

// The colour as stored, before it is resolved to a KRColor, so that updates can compare it cheaply
// with the last one. A missing setting or one of another type gives an empty list.
QVariantList rawColorArray(const KRSharedUserDefaultsController& settings, const QString& key)
{
    const QVariant v = settings.objectForKey(key);
    return v.typeId() == QMetaType::QVariantList ? v.toList() : QVariantList{};
}

} // namespace

KRColor VQCalendarWeekViewTheme::defaultsColorForKey(const QString& key) { return KRDefaultKeys::colorForKey(key); }

void VQCalendarWeekViewTheme::readAllSettings(const KRSharedUserDefaultsController& s)
{
    // Overwrites the held values without comparing them or telling handlers, which suits a theme
    // that is just being started. Each value must be read here in the same form as in
    // updateBasedOnPrefsChanged, or the first notification would report a change that did not
    // happen.
    m_v.numberOfDaysInWeek = s.integerForKey(KRDefaultKeys::KRDNumberOfDaysToShowInWeekView);
    m_v.firstDayOfWeek = s.integerForKey(KRDefaultKeys::KRFirstDayOfWeekView);
    m_v.numberOfAllDayEventsShown = s.integerForKey(KRDefaultKeys::KRDayViewNumberOfAllDayEventsShown);
    m_v.numberOfHoursShown = s.integerForKey(KRDefaultKeys::KRNumberOfHoursToShowInDaysView);
    m_v.dayStartsAtHour = s.integerForKey(KRDefaultKeys::KRDayStartsAtHourInDaysView);
    m_v.showsISOWeekNumbers = s.boolForKey(KRDefaultKeys::KRShowISOWeekNumbers);
    m_v.baseFontSize = s.integerForKey(KRDefaultKeys::KRDayViewFontSize);
    m_v.showsTasks = s.boolForKey(KRDefaultKeys::KRTasksShowInDay);
    m_v.defaultItemDuration = double(s.integerForKey(KRDefaultKeys::KRDefaultNewEventDuration));
    m_v.taskStyle = s.integerForKey(KRDefaultKeys::KRTasksShowInCalendarStyle);
    m_v.showOverdueTasksOnToday = s.boolForKey(KRDefaultKeys::KRTasksCalendarShowOverdueOnToday);
    m_v.showCompletedTasks = s.boolForKey(KRDefaultKeys::KRTasksCalendarShowCompletedTasks);
    m_v.useMacEvents = s.boolForKey(KRDefaultKeys::KREventKitSupportOn);
    m_v.useMacReminders = s.boolForKey(KRDefaultKeys::KREKReminderSupportOn);
    m_v.startWorkHours = workHoursFromSetting(s.objectForKey(KRDefaultKeys::KRWorkHoursStartTimeDictionary));
    m_v.endWorkHours = workHoursFromSetting(s.objectForKey(KRDefaultKeys::KRWorkHoursEndTimeDictionary));
    // The raw arrays and the resolved colours below belong together: an update resolves a colour
    // again only when its array differs.
    m_v.weekendColorArray = rawColorArray(s, KRDefaultKeys::KRColorWeekends);
    m_v.workhourColorArray = rawColorArray(s, KRDefaultKeys::KRColorWorkHours);
    m_v.overdueColorArray = rawColorArray(s, KRDefaultKeys::KRColorTaskOverdue);
    m_v.weekendBackgroundColor = defaultsColorForKey(KRDefaultKeys::KRColorWeekends);
    m_v.workHourColor = defaultsColorForKey(KRDefaultKeys::KRColorWorkHours);
    m_v.overdueBackgroundColor = defaultsColorForKey(KRDefaultKeys::KRColorTaskOverdue);
}

// ---- creation ----

VQCalendarWeekViewTheme::VQCalendarWeekViewTheme()
{
    // Settings and the observer wait for start(), because weak_from_this() gives nothing until a
    // shared_ptr owns the object.
    m_v.representedDate = platform::currentTime();
    m_v.currentTimeBubbleColor = KRColor::rgb(0.0, 0.587, 0.857, 1.0, KRColorSpace::CalibratedRGB);
    m_v.tintColor = KRColor::rgb(1.0, 0.231, 0.188, 1.0); // the system red
    m_v.headerDayLabelFont = baseFontOfSize(16);
    m_v.headerTodayLabelFont = boldFontOfSize(16);
    m_v.activeHeaderDayLabelColor = KRColor::white(0.15);
    m_v.inactiveHeaderDayLabelColor = KRColor::white(0.45);
    m_v.selectedHeaderDayLabelColor = KRColor::whiteColor();
    m_v.yearAndMonthHeaderLabelFont = baseFontOfSize(31);
    m_v.headerHourLabelFont = baseFontOfSize(12);
    m_v.headerHourLabelColor = KRColor::white(0.5);
    m_v.activeSeparatorColor = KRColor::white(0.7);
    m_v.inactiveSeparatorColor = KRColor::white(0.75);
    // Must be set before followPalette runs: with a light palette this white stays, and the label
    // colours are adjusted against it.
    m_v.activeBackgroundColor = KRColor::white(1.0);
    m_v.headerBackgroundColor = KRColor::rgb(0.4, 0.4, 0.4, 1.0, KRColorSpace::CalibratedRGB);
    // Programs without a GUI (layout workers' tests) have no palette to follow.
    if (QCoreApplication::instance() && QCoreApplication::instance()->inherits("QGuiApplication"))
        followPalette(QGuiApplication::palette());
    m_changeKeys = wt::allChangeKeys();
}

void VQCalendarWeekViewTheme::followPalette(const QPalette& palette)
{
    // A dark desktop theme: the page, its labels and lines take the palette's colours. A light one
    // keeps the design's.
    const QColor base = palette.color(QPalette::Base);
    // QColor lightness runs from 0 to 255, so 128 is the middle. A base of grey 32 takes the
    // palette's colours; a white base, 255, keeps the design's.
    if (base.lightness() < 128) {
        m_v.activeBackgroundColor = KRColor::fromQColor(base);
        m_v.activeHeaderDayLabelColor = KRColor::fromQColor(palette.color(QPalette::Text));
        m_v.inactiveHeaderDayLabelColor = KRColor::fromQColor(palette.color(QPalette::PlaceholderText));
        m_v.headerHourLabelColor = KRColor::fromQColor(palette.color(QPalette::PlaceholderText));
        m_v.activeSeparatorColor = KRColor::fromQColor(palette.color(QPalette::Mid));
        m_v.inactiveSeparatorColor = KRColor::fromQColor(palette.color(QPalette::Midlight));
    }
    // Every text colour reads on the page.
    const QColor page = m_v.activeBackgroundColor.toQColor();
    // Runs for light and dark pages alike, and after the branch above because that may have
    // replaced the page colour. The label of the selected day is left out of this adjustment.
    for (KRColor* text : {&m_v.activeHeaderDayLabelColor, &m_v.inactiveHeaderDayLabelColor, &m_v.headerHourLabelColor})
        *text = KRColor::fromQColor(KRContrast::readableOn(text->toQColor(), page));
}

QColor VQCalendarWeekViewTheme::tintOnPage(const KRColor& tint) const
{
    // The settings' tints (weekends, work hours) are made for a light page: faint on a dark one.
    QColor c = tint.toQColor();
    // Scales the tint's own opacity instead of replacing it, so a tint of alpha 0.8 becomes 0.12
    // and one already faint gets fainter still. An invalid colour is returned unchanged.
    if (c.isValid() && m_v.activeBackgroundColor.toQColor().lightness() < 128)
        c.setAlphaF(float(c.alphaF() * 0.15));
    return c;
}

void VQCalendarWeekViewTheme::start()
{
    // Second stage of creation, called by the create functions once a shared_ptr holds the theme;
    // prefsDidChange also relies on that ownership.
    KRSharedUserDefaultsController& settings = KRDefaultKeys::sharedGroupDefaults();
    readAllSettings(settings);
    // A strong pointer in the observer's block would let the theme's own registration keep it
    // alive for good.
    std::weak_ptr<VQCalendarWeekViewTheme> weak = weak_from_this();
    m_settingsObservation = platform::ObserverToken(
        platform::NotificationCenter::defaultCenter(),
        platform::NotificationCenter::defaultCenter().addObserver(NSUserDefaultsDidChangeNotification, &settings,
                                                                  [weak](const platform::Notification&) {
                                                                      if (auto self = weak.lock())
                                                                          self->prefsDidChange();
                                                                  }));
}

std::shared_ptr<VQCalendarWeekViewTheme> VQCalendarWeekViewTheme::create()
{
    // The shared_ptr has to exist before start() is called, so these two steps can't be merged
    // into the constructor.
    std::shared_ptr<VQCalendarWeekViewTheme> theme(new VQCalendarWeekViewTheme());
    theme->start();
    return theme;
}

std::shared_ptr<VQMutableCalendarWeekTheme> VQMutableCalendarWeekTheme::create()
{
    // The base class's create() would make a plain theme, so the mutable type repeats the two
    // steps with its own constructor.
    std::shared_ptr<VQMutableCalendarWeekTheme> theme(new VQMutableCalendarWeekTheme());
    theme->start();
    return theme;
}

std::shared_ptr<VQCalendarWeekViewTheme> VQCalendarWeekViewTheme::defaultTheme()
{
    // Threads that arrive during the first call wait for call_once. The pointer is on the heap and
    // is not deleted, so no destructor of the shared theme runs at exit while other code may still
    // use it.
    static std::once_flag once;
    static std::shared_ptr<VQCalendarWeekViewTheme>* shared = nullptr; // lives for the process
    std::call_once(once, [] { shared = new std::shared_ptr<VQCalendarWeekViewTheme>(create()); });
    return *shared;
}

VQCalendarWeekViewTheme::~VQCalendarWeekViewTheme() = default;

void VQCalendarWeekViewTheme::adoptValuesOf(const VQCalendarWeekViewTheme& source)
{
    // Takes over values and followed keys but neither handlers nor the settings observation: those
    // stay with the theme they were registered for.
    m_v = source.m_v;
    m_changeKeys = source.m_changeKeys;
}

std::shared_ptr<VQCalendarWeekViewTheme> VQCalendarWeekViewTheme::copy() const
{
    // create() gives the copy its own observer, and its freshly read values are then replaced by
    // this theme's. The copy follows the settings by itself from there: at the next settings
    // notification, a followed value that differs from the stored setting is overwritten by it.
    auto theme = create();
    theme->adoptValuesOf(*this);
    return theme;
}

std::shared_ptr<VQMutableCalendarWeekTheme> VQCalendarWeekViewTheme::mutableCopy() const
{
    auto theme = VQMutableCalendarWeekTheme::create();
    theme->adoptValuesOf(*this);
    return theme;
}

QString VQCalendarWeekViewTheme::debugNameForDayOfWeek(int64_t day)
{
    static const char* const names[] = {"Current", "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    // The range test comes before the index, so other numbers give "Unknown". Index 0 matches the
    // 0 that effectiveFirstDayOfWeek returns.
    return day >= 0 && day <= 7 ? QString::fromLatin1(names[day]) : QStringLiteral("Unknown");
}

VQWeekPageSnapshot VQCalendarWeekViewTheme::pageSnapshot() const
{
    // The numbers are passed by value, so later changes of the theme don't reach a snapshot
    // already taken.
    return VQWeekPageSnapshot(numberOfDaysInWeek(), firstDayOfWeek(), representedDate());
}

// ---- represented date and handlers ----

void VQCalendarWeekViewTheme::setRepresentedDate(TimeValue date, bool sendChangeHandlers)
{
    // Setting the same date again calls no handler, which also ends the loop when a handler sets
    // the date it has just been told of.
    if (date == m_v.representedDate)
        return;
    // Stored before the handlers run, so they read the new date from the theme. They run within
    // this call, whether or not m_changeKeys holds the name.
    m_v.representedDate = date;
    if (sendChangeHandlers)
        sendChangeHandlersForKeys({wt::representedDate});
}

VQThemeHandlerToken VQCalendarWeekViewTheme::addChangedHandler(VQCalendarWeekThemeChangeHandlerObject::Handler handler)
{
    // The list shares ownership of the token, so dropping the returned one does not unregister the
    // handler; removeChangeHandler does. A handler that captures the theme strongly would keep it
    // alive through this list.
    auto token = std::make_shared<VQCalendarWeekThemeChangeHandlerObject>(weak_from_this(), std::move(handler));
    m_changeHandlers.push_back(token);
    return token;
}

void VQCalendarWeekViewTheme::removeChangeHandler(const VQThemeHandlerToken& token)
{
    // Compares tokens by identity; one that is not in the list changes nothing.
    std::erase(m_changeHandlers, token);
}

void VQCalendarWeekViewTheme::sendChangeHandlersForKeys(const QSet<QString>& keys)
{
    if (keys.isEmpty())
        return;
    // Handlers may add or remove handlers while they run.
    const std::vector<VQThemeHandlerToken> handlers = m_changeHandlers;
    // Works on the copy, so a handler removed by an earlier one is still called in this round, and
    // one added meanwhile is first called in the next.
    for (const auto& h : handlers)
        h->sendHandlerForKeys(keys);
}

int VQCalendarWeekViewTheme::levelOfDetailForHourDisplayHeight(double height)
{
    // Each limit belongs to the level above it: 49.9 gives 0, 50 gives 1, 100 gives 2 and 200
    // gives 3.
    if (height < 50)
        return 0;
    if (height < 100)
        return 1;
    if (height < 200)
        return 2;
    return 3;
}

// ---- settings changes ----

void VQCalendarWeekViewTheme::prefsDidChange()
{
    // Folds a burst of notifications into one update: the first sets the flag and queues the
    // block, and the others return here until that block has started.
    if (m_updatePending->exchange(true))
        return;
    // The strong pointer keeps the theme alive until the queued block has run.
    std::shared_ptr<VQCalendarWeekViewTheme> self = shared_from_this();
    platform::dispatch::mainQueue().async([self] {
        // Cleared before the settings are read, so a change arriving during the update queues
        // another one. Cleared afterwards, that change could be lost.
        self->m_updatePending->store(false);
        self->updateBasedOnPrefsChanged();
    });
}

void VQCalendarWeekViewTheme::updateBasedOnPrefsChanged()
{
    const KRSharedUserDefaultsController& s = KRDefaultKeys::sharedGroupDefaults();
    QSet<QString> changed;
    // Takes over one setting and notes its name, returning true only if the value changed. A name
    // outside m_changeKeys is skipped entirely: its value stays as it was, and is not merely left
    // unreported.
    auto follow = [&](const QString& name, auto& property, const auto& stored) {
        if (!m_changeKeys.contains(name) || property == stored)
            return false;
        property = stored;
        changed.insert(name);
        return true;
    };
    // Compares the stored arrays and resolves the colour only after a difference, so array and
    // colour change together.
    auto followColor = [&](const QString& name, QVariantList& array, KRColor& color, const QString& key) {
        if (follow(name, array, rawColorArray(s, key)))
            color = defaultsColorForKey(key);
    };

    follow(wt::startWorkHours, m_v.startWorkHours, workHoursFromSetting(s.objectForKey(KRDefaultKeys::KRWorkHoursStartTimeDictionary)));
    follow(wt::endWorkHours, m_v.endWorkHours, workHoursFromSetting(s.objectForKey(KRDefaultKeys::KRWorkHoursEndTimeDictionary)));
    followColor(wt::weekendBackgroundColor, m_v.weekendColorArray, m_v.weekendBackgroundColor, KRDefaultKeys::KRColorWeekends);
    followColor(wt::workHourColor, m_v.workhourColorArray, m_v.workHourColor, KRDefaultKeys::KRColorWorkHours);
    followColor(wt::overdueBackgroundColor, m_v.overdueColorArray, m_v.overdueBackgroundColor, KRDefaultKeys::KRColorTaskOverdue);
    follow(wt::baseFontSize, m_v.baseFontSize, s.integerForKey(KRDefaultKeys::KRDayViewFontSize));
    follow(wt::dayStartsAtHour, m_v.dayStartsAtHour, s.integerForKey(KRDefaultKeys::KRDayStartsAtHourInDaysView));
    follow(wt::numberOfHoursShown, m_v.numberOfHoursShown, s.integerForKey(KRDefaultKeys::KRNumberOfHoursToShowInDaysView));
    follow(wt::numberOfAllDayEventsShown, m_v.numberOfAllDayEventsShown,
           s.integerForKey(KRDefaultKeys::KRDayViewNumberOfAllDayEventsShown));
    follow(wt::showsISOWeekNumbers, m_v.showsISOWeekNumbers, s.boolForKey(KRDefaultKeys::KRShowISOWeekNumbers));
    follow(wt::showsTasks, m_v.showsTasks, s.boolForKey(KRDefaultKeys::KRTasksShowInDay));
    follow(wt::defaultItemDuration, m_v.defaultItemDuration, double(s.integerForKey(KRDefaultKeys::KRDefaultNewEventDuration)));
    // The page length decides which first weekday pages use, so a new length also reports the
    // first weekday. The stored weekday is kept whatever the length: the user's choice must
    // survive a spell of pages that are not 7 days long.
    const bool daysChanged = follow(wt::numberOfDaysInWeek, m_v.numberOfDaysInWeek,
                                    s.integerForKey(KRDefaultKeys::KRDNumberOfDaysToShowInWeekView));
    // Kept as a statement of its own: inside the condition below, || would skip this call whenever
    // the page length had changed, and a new weekday would not be taken over.
    const bool firstDayChanged = follow(wt::firstDayOfWeek, m_v.firstDayOfWeek, s.integerForKey(KRDefaultKeys::KRFirstDayOfWeekView));
    // Going from 7 to 5 days thus reports both numberOfDaysInWeek and firstDayOfWeek, even though
    // the stored weekday is the same.
    if (daysChanged || firstDayChanged)
        changed.insert(wt::firstDayOfWeek);
    follow(wt::taskStyle, m_v.taskStyle, s.integerForKey(KRDefaultKeys::KRTasksShowInCalendarStyle));
    follow(wt::showOverdueTasksOnToday, m_v.showOverdueTasksOnToday, s.boolForKey(KRDefaultKeys::KRTasksCalendarShowOverdueOnToday));
    follow(wt::showCompletedTasks, m_v.showCompletedTasks, s.boolForKey(KRDefaultKeys::KRTasksCalendarShowCompletedTasks));
    follow(wt::useMacEvents, m_v.useMacEvents, s.boolForKey(KRDefaultKeys::KREventKitSupportOn));
    follow(wt::useMacReminders, m_v.useMacReminders, s.boolForKey(KRDefaultKeys::KREKReminderSupportOn));

    // Sent once, after all values are in place, so no handler sees a mix of old and new settings.
    // An empty set calls nobody.
    sendChangeHandlersForKeys(changed);
}

// ---- page arithmetic ----

int64_t VQCalendarWeekViewTheme::offsetInWeekPageOfRepresentedDate() const
{
    const icu::TimeZone& zone = defaultTimeZone();
    // Counts from midday because a clock change can shift or remove a midnight, while an hour more
    // or less at midday stays within the same day.
    const TimeValue midday = middayForTime(zone, representedDate());
    return daysBetweenTimes(zone, midday, dateBasedOnRepresentedDateForStartOfWeekPageContainingDate(midday));
}

VQCalendarDateRange VQCalendarWeekViewTheme::dateRangeBasedOnRepresentedDateOfWeekPageAtIndex(int64_t index) const
{
    return weekpages::rangeOfPageAtIndex(*this, index);
}

namespace {
// The page that lies pagesAhead pages from the one starting on firstDay; a negative number goes
// back. With 7 days, a firstDay of Monday the 6th and pagesAhead 1, it runs from the start of
// Monday the 13th to the end of Sunday the 19th.
VQCalendarDateRange pageFrom(const VQCalendarWeekTheme& theme, TimeValue firstDay, int64_t pagesAhead)
{
    const icu::TimeZone& zone = defaultTimeZone();
    // A theme reporting no days is treated as having one-day pages; with 0, the last day would
    // fall before the first.
    const int64_t n = theme.numberOfDaysInWeek() > 0 ? theme.numberOfDaysInWeek() : 1;
    // Days are added to midday and the result is taken back to the start of its day, so clock
    // changes on the way don't move it to a neighbouring day. The product is narrowed to int and
    // has to fit one.
    const TimeValue first = startOfDayForTime(zone, timeByAddingDays(middayForTime(zone, firstDay), int(pagesAhead * n)));
    // The last day is inclusive, hence n - 1: a one-day page ends on the day it starts.
    const TimeValue last = endOfDayForTime(zone, timeByAddingDays(middayForTime(zone, first), int(n - 1)));
    return VQCalendarDateRange::calendarDateRangeFromDate(first, last);
}
} // namespace

VQCalendarDateRange weekpages::rangeOfPageAtIndex(const VQCalendarWeekTheme& theme, int64_t index)
{
    // Index 0 is the page holding the represented date, so the same index means other days once
    // that date moves.
    return pageFrom(theme, theme.dateBasedOnRepresentedDateForStartOfWeekPageContainingDate(theme.representedDate()), index);
}

VQCalendarDateRange weekpages::rangeOfPageContainingDate(const VQCalendarWeekTheme& theme, TimeValue date)
{
    return pageFrom(theme, theme.dateBasedOnRepresentedDateForStartOfWeekPageContainingDate(date), 0);
}

void VQMutableCalendarWeekTheme::addChangeHandlerKey(const QString& key)
{
    // A null key is ignored. Adding a key does not read its setting at once; the value catches up
    // at the next settings notification.
    if (!key.isNull())
        m_changeKeys.insert(key);
}

void VQMutableCalendarWeekTheme::removeChangeHandlerKey(const QString& key)
{
    // Without its key, a property keeps its present value when the setting changes. This is how a
    // mutable theme can hold a value of its own against the settings.
    if (!key.isNull())
        m_changeKeys.remove(key);
}

namespace weektheme {
// These texts are what m_changeKeys holds and what handlers receive. Sets compare them by content,
// so two equal texts would merge two settings into one.
const QString numberOfDaysInWeek KR_CONSTANT_LEVEL(0) = QStringLiteral("numberOfDaysInWeek");
const QString numberOfAllDayEventsShown KR_CONSTANT_LEVEL(0) = QStringLiteral("numberOfAllDayEventsShown");
const QString numberOfHoursShown KR_CONSTANT_LEVEL(0) = QStringLiteral("numberOfHoursShown");
const QString dayStartsAtHour KR_CONSTANT_LEVEL(0) = QStringLiteral("dayStartsAtHour");
const QString showsISOWeekNumbers KR_CONSTANT_LEVEL(0) = QStringLiteral("showsISOWeekNumbers");
const QString showsTasks KR_CONSTANT_LEVEL(0) = QStringLiteral("showsTasks");
const QString defaultItemDuration KR_CONSTANT_LEVEL(0) = QStringLiteral("defaultItemDuration");
const QString firstDayOfWeek KR_CONSTANT_LEVEL(0) = QStringLiteral("firstDayOfWeek");
const QString taskStyle KR_CONSTANT_LEVEL(0) = QStringLiteral("taskStyle");
const QString showOverdueTasksOnToday KR_CONSTANT_LEVEL(0) = QStringLiteral("showOverdueTasksOnToday");
const QString showCompletedTasks KR_CONSTANT_LEVEL(0) = QStringLiteral("showCompletedTasks");
const QString useMacEvents KR_CONSTANT_LEVEL(0) = QStringLiteral("useMacEvents");
const QString useMacReminders KR_CONSTANT_LEVEL(0) = QStringLiteral("useMacReminders");
const QString startWorkHours KR_CONSTANT_LEVEL(0) = QStringLiteral("startWorkHours");
const QString endWorkHours KR_CONSTANT_LEVEL(0) = QStringLiteral("endWorkHours");
const QString weekendBackgroundColor KR_CONSTANT_LEVEL(0) = QStringLiteral("weekendBackgroundColor");
const QString overdueBackgroundColor KR_CONSTANT_LEVEL(0) = QStringLiteral("overdueBackgroundColor");
const QString workHourColor KR_CONSTANT_LEVEL(0) = QStringLiteral("workHourColor");
// Unlike the other names, this one has no setting behind it: setRepresentedDate reports it.
const QString representedDate KR_CONSTANT_LEVEL(0) = QStringLiteral("representedDate");
const QString baseFontSize KR_CONSTANT_LEVEL(0) = QStringLiteral("baseFontSize");
} // namespace weektheme
