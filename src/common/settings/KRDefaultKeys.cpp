#include "platform/time/Clock.h"
#include "common/settings/KRDefaultKeys.h"

#include "common/helpers/MainBundle.h"
#include "common/settings/ValueConversions.h"
#include "platform/container/Containers.h"
#include "platform/icu/LocaleData.h"

#include <QDate>
#include <QTime>
#include <QTimeZone>

#include <memory>
#include <mutex>

namespace {

// The signing team's prefix of the application-group identifier; both applications use it.
const QString kTeamPrefix = QStringLiteral("T4RVMN8CQ2");

QVariant integer(qint64 v) { return QVariant(qlonglong(v)); }

QVariantList todaySections()
{
    const std::pair<QString, bool> sections[] = {
        {KRDefaultKeys::KRTodayShowWeather, true},       {KRDefaultKeys::KRTodayShowEvents, true},
        {KRDefaultKeys::KRTodayShowDueTasks, true},      {KRDefaultKeys::KRTodayShowOverdueTasks, true},
        {KRDefaultKeys::KRTodayShowInProgress, false},   {KRDefaultKeys::KRTodayShowTaskStarting, false},
        {KRDefaultKeys::KRTodayShowNextActions, false},  {KRDefaultKeys::KRTodayShowStarredTasks, false},
        {KRDefaultKeys::KRTodayShowCompletedTasks, false}, {KRDefaultKeys::KRTodayShowMeetings, true},
        {KRDefaultKeys::KRTodayShowNotes, false},        {KRDefaultKeys::KRTodayShowAlarms, false},
    };
    QVariantList list;
    for (const auto& [id, enabled] : sections) {
        list.append(QVariantMap{
            {KRDefaultKeys::KRTodayViewSectionIDKey, id},
            {KRDefaultKeys::KRTodayViewSectionTypeKey, KRDefaultKeys::KRTodayViewSectionTypeStandard},
            {KRDefaultKeys::KRTodayViewSectionEnabledKey, enabled},
        });
    }
    return list;
}

// Components of a colour as the colour helpers store them (a grey gives white, white, white, alpha).
QVariantList rgba(double r, double g, double b, double a) { return KRDefaultKeys::arrayForRedGreenBlueAlpha(r, g, b, a); }
QVariantList grey(double w, double a) { return expanded::arrayFromRGBAComponents(KRColor::white(w, a)); }

} // namespace

KRSharedUserDefaultsController& KRDefaultKeys::sharedGroupDefaults()
{
    static KRSharedUserDefaultsController* store = new KRSharedUserDefaultsController(); // lives for the process
    return *store;
}

QString KRDefaultKeys::appContainerName()
{
    static const QString name = kTeamPrefix + QLatin1Char('.') + getCorvaneMainBundleID();
    return name;
}

QString KRDefaultKeys::appContainerPath() { return platform::containers::groupContainerPath(appContainerName()); }

QDateTime KRDefaultKeys::distantPast() { return QDateTime(QDate(1, 1, 1), QTime(0, 0), QTimeZone::utc()); }

QVariantList KRDefaultKeys::arrayForRedGreenBlueAlpha(double red, double green, double blue, double alpha)
{
    return QVariantList{red, green, blue, alpha};
}

void KRDefaultKeys::setColorDefaultsInDictionary(QVariantMap& d)
{
    d.insert(KRColorWorkHours, rgba(0.882, 0.949, 0.956, 0.5));
    d.insert(KRColorToday, rgba(0.975, 0.975, 0.975, 1.0));
    d.insert(KRColorWeekends, rgba(0.935, 0.964, 1.0, 1.0));
    d.insert(KRColorWeekdays, rgba(1.0, 1.0, 1.0, 1.0));
    d.insert(KRMonthColorWeekends, rgba(0.935, 0.964, 1.0, 1.0));
    d.insert(KRMonthColorWeekdays, rgba(1.0, 1.0, 1.0, 1.0));
    d.insert(KRMonthColorOther, rgba(0.933, 0.937, 0.937, 1.0));
    d.insert(KRYearOddColor, rgba(0.975, 0.975, 0.975, 1.0));
    d.insert(KRYearEvenColor, rgba(1.0, 1.0, 1.0, 1.0));
}

QVariantMap KRDefaultKeys::defaultDictionary()
{
    QVariantMap d;
    const QVariant yes(true), no(false);
    const QVariant empty{QString("")};
    const QVariant emptyArray{QVariantList{}};
    const QVariant emptyDict{QVariantMap{}};
    const QVariant never(distantPast());

    // Start-up, identity and maintenance
    d.insert(uniqueIdentifier, empty);
    d.insert(KRForceSettingsSyncKey, empty);
    d.insert(KRLogging, integer(0));
    d.insert(KRDShowMenuStatusItem, yes);
    d.insert(KRDateDatabaseWasLastAnalyzed, never);
    d.insert(KRFSCKCalendarOnLaunch, integer(0));
    d.insert(KRLastStoreCheckDate, never);
    d.insert(KRMessageCheck, never);
    d.insert(KRMessageLastMessageID, integer(0));
    d.insert(KRNetworkSyncErrorFlag, integer(0));
    d.insert(KRSetupAssistantHasRun, no);
    d.insert(KRProductTourHasRun, no);
    d.insert(KRCrashCount, integer(0));
    d.insert(KRSelectedDesktopTab, integer(0));
    d.insert(KRAskForRating, emptyDict);
    d.insert(KRSoftwareUpdateIncludeBeta, no);
    d.insert(KRWatchCorvaneEnabled, no);
    d.insert(KRTessalySubscribed, no);
    d.insert(PushNotificationTokenData, QVariant(QByteArray("")));
    d.insert(KRBadgeNotificationArchiveArray, emptyArray);

    // Owner and access lock
    d.insert(KROwnerContactID, empty);
    d.insert(KROwnerName, empty);
    d.insert(KROwnerEmail, empty);
    d.insert(KRLaunchPassword, empty);
    d.insert(KRLaunchPasswordOption, integer(0));
    d.insert(KRLaunchPasswordLastSuccessful, QVariant(0.0));
    d.insert(KRPasswordIsTouchID, no);

    // Backups and sync
    d.insert(KRAutomaticBackup, QVariant(1440.0));
    d.insert(KRAutomaticBackupLastBackupDate, never);
    d.insert(KRAutomaticBackupLastFullBackupDate, never);
    d.insert(KRAutomaticSyncInterval, integer(15));
    d.insert(KRSubscribedCalendarMaxBytes, integer(kDefaultSubscribedCalendarMaxBytes));
    d.insert(KRPublicCalendarDirectoryURL, empty);
    d.insert(KRSystemChangesBusAddress, empty);
    d.insert(KRAutomaticSyncTimeCheck, never);
    d.insert(KRWeeklySubscribedCalendarSync, never);

    // New items and entry
    d.insert(KRDefaultNewEventDuration, integer(3600));
    d.insert(KRDefaultAlarm, integer(-1));
    d.insert(KRTaskDefaultAlarm, integer(-1));
    d.insert(KRDefaultTagsEvent, emptyArray);
    d.insert(KRDefaultTagsTasks, emptyArray);
    d.insert(KRTaskDefaultStartDate2, integer(1));
    d.insert(KRTaskDefaultDates, integer(1));
    d.insert(KRTaskDefaultImportance, integer(0));
    d.insert(KRTaskDefaultProjectType, integer(0));
    d.insert(KRLastLocationChosen, emptyDict);
    d.insert(KRLocationRadiusDefault, QVariant(1600.0));
    d.insert(KRAudioVolumeDefault, QVariant(1.0));
    d.insert(KRMinutesToShowOnTimePicker, integer(1));
    d.insert(KRTaskEditorFeatureMask, integer(4094));
    d.insert(KRTaskEditorFeatureMask_sequence, emptyDict);
    d.insert(KRTaskEditorTaskTypeLast, integer(0));
    d.insert(KREventEditorFeatureMask, integer(0));
    d.insert(KRDEditorTaskFields, emptyArray);
    d.insert(KRDEditorEventFields, emptyArray);
    d.insert(KRNLPEnabledNewTask, no);
    d.insert(KRNLPEnabledExistingTask, no);
    d.insert(KRNLPEnabledNewEvent, no);
    d.insert(KRNLPEnabledExistingEvent, no);
    d.insert(KRLocationAutoCompleteEnabled, yes);
    d.insert(KRAutoTitleCompleteEnabled, yes);
    d.insert(KRConflictCheckingEnabled, yes);
    d.insert(KRTextExpanderMode, no);
    d.insert(KRTextCapitalizeWords, no);

    // Dates, time zones and work hours
    d.insert(KRTimeZoneSupport, empty);
    d.insert(KRTimeZoneMRU, emptyArray);
    {
        const QDate today = platform::currentLocalDate();
        QVariantMap start, end;
        for (int n = 1; n <= 5; ++n) {
            start.insert(QString::number(n), QDateTime(today, QTime(8, 0, 0), QTimeZone::systemTimeZone()));
            end.insert(QString::number(n), QDateTime(today, QTime(17, 0, 0), QTimeZone::systemTimeZone()));
        }
        d.insert(KRWorkHoursStartTimeDictionary, start);
        d.insert(KRWorkHoursEndTimeDictionary, end);
    }
    d.insert(KRShowISOWeekNumbers, no);

    // Week and day view
    d.insert(KRWeekViewSetup, integer(0));
    d.insert(KRFirstDayOfWeekView, integer(sharedGroupDefaults().integerForKey(KRWeekViewSetup) == 1 ? 2 : 0));
    d.insert(KRDNumberOfDaysToShowInWeekView, integer(7));
    d.insert(KRNumberOfHoursToShowInDaysView, integer(12));
    d.insert(KRDayStartsAtHourInDaysView, integer(-1));
    d.insert(KRWeekViewOrientation, integer(0));
    d.insert(KRWeekViewUseFullScreenDetail, no);
    d.insert(KRWeekViewUseLandscapeColumns, no);
    d.insert(KRWeekCellStyle, integer(1));
    d.insert(KRAgendaShowsTimeBars, no);
    d.insert(KRWeekShowsTimeBars, no);
    d.insert(KRDayViewFontSize, integer(12));
    d.insert(KRDayViewTimeLineHeight, integer(870));
    d.insert(KRDayViewNumberOfAllDayEventsShown, integer(12));
    d.insert(KRShowFullScreen, no);

    // Month, list and navigation
    const int firstWeekday = platform::icu_support::localeFirstWeekday() + 1;
    d.insert(KRFirstDayOfMonthView, integer(firstWeekday));
    d.insert(KRFirstDayOfLandscapeView, integer(firstWeekday));
    d.insert(KRSideBarStyleTodayView, integer(3));
    d.insert(KRSideBarStyleMonthView, integer(0));
    d.insert(KRMonthFutureShading, integer(0));
    d.insert(KRMonthViewStyle, integer(0));
    d.insert(KRMonthCellStyle, integer(5));
    d.insert(KRMonthCellFontSize, integer(12));
    d.insert(KREventCellPriorityDisplay, integer(0));
    d.insert(KRNumberOfDaysInMonthWeekRow, integer(7));
    d.insert(KRMonthViewNumberOfRowsToDisplay, integer(5));
    d.insert(KRCalendarEventsTimesOnRight, yes);
    d.insert(KRListViewShowsEmptyDays, no);
    d.insert(DefaultViewIdentifier, integer(110));
    d.insert(CalendarViewNavigationControllerSegment, integer(5));
    d.insert(TasksViewNavigationControllerDictIndexPath, emptyDict);
    d.insert(NotesViewNavigationControllerDictIndexPath, emptyDict);
    d.insert(ContactsViewNavigationControllerDictIndexPath, emptyDict);
    d.insert(SettingsViewNavigationControllerIndexPath, emptyDict);
    d.insert(KRLastTasksViewToolbarScope, integer(0));
    d.insert(KRLastNotesViewToolbarScope, integer(0));
    d.insert(KRLastContactsViewToolbarScope, integer(0));

    // Tasks and notes in calendar views
    d.insert(KRTasksShowInAgenda, yes);
    d.insert(KRTasksShowInWeek, yes);
    d.insert(KRTasksShowInMonth, yes);
    d.insert(KRTasksShowInDay, yes);
    d.insert(KRNotesShowInCalendarView, yes);
    d.insert(KRTasksShowInCalendarStyle, integer(1));
    d.insert(KRTasksCalendarShowOverdueOnToday, yes);
    d.insert(KRTasksCalendarShowCompletedTasks, yes);
    d.insert(KRTasksFadedIfStartDateIsFuture, no);

    // Task, note and contact lists
    d.insert(KRTaskGroupings, QVariantMap{{QStringLiteral("Completed"), integer(-5)}, {QStringLiteral("All Active"), integer(9)}});
    d.insert(KRTaskShowCompletedTasks, emptyDict);
    d.insert(KRGroupManagerTasksOptions, emptyDict);
    d.insert(KRGroupManagerNotesOptions, emptyDict);
    d.insert(KRDSidebarTaskViewLastState, emptyDict);
    d.insert(KRTaskHierarchyMode, integer(1));
    d.insert(KRPreserveTaskHierarchyWhenFiltered, no);
    d.insert(KRTasksProjectsShowStats, yes);
    d.insert(KRTaskShowSubtasks, yes);
    d.insert(KRTaskViewCollapseExpand, emptyDict);
    d.insert(KRTaskFilterDictionary, emptyDict);
    d.insert(KRFilterDictionary, emptyDict);
    d.insert(KRSearchViewOptions, QVariantMap{
                                      {QStringLiteral("Events"), true},
                                      {QStringLiteral("Tasks"), true},
                                      {QStringLiteral("CompletedTasks"), false},
                                      {QStringLiteral("Contacts"), false},
                                      {QStringLiteral("Notes"), false},
                                      {QStringLiteral("Comments"), false},
                                      {QStringLiteral("DateRange"), integer(3)},
                                  });
    d.insert(KRExpandedTaskGroupTags, emptyArray);
    d.insert(KRExpandedNoteGroupTags, emptyArray);
    d.insert(KRExpandedContactGroupTags, emptyArray);
    d.insert(KRNoteGroupings, emptyDict);
    d.insert(KRContactGroupings, emptyDict);
    d.insert(KRTableCellCustomization, emptyDict);

    // Today view
    d.insert(KRTodayViewSections, todaySections());
    d.insert(KRTodaySidebarViewSections, todaySections());
    d.insert(KRTodayShowWeather, yes);
    d.insert(KRTodayShowETA, yes);
    d.insert(KRTodayCorvaneShowTasks, yes);
    d.insert(KRTodayCorvaneShowAllDayEvents, no);
    d.insert(KRTodayCorvaneShowWeather, no);
    d.insert(KRTodayCorvaneShowOverdueTasks, no);
    d.insert(KRTodayCorvaneShowPreviousEvents, no);

    // Weather
    d.insert(KRCalendarWeatherShowing, yes);
    d.insert(KRWeatherLastRequestTime, integer(0));
    d.insert(KRWeatherPlacemark, empty);
    d.insert(KRWeatherCustomQueryName, empty);
    d.insert(KRWeatherDisplayOverride, integer(0));

    // System calendars and reminders
    d.insert(KREventKitSupportOn, yes);
    d.insert(KREKReminderSupportOn, yes);
    d.insert(KREventKitCalendarsToRead, emptyArray);
    d.insert(KREventKitCalendarsToIgnore, emptyArray);
    d.insert(KREventKitReminderListsToRead, emptyArray);
    d.insert(KREventKitReminderListsToIgnore, emptyArray);
    d.insert(KREKReminderConvertToKRSyncAccount, empty);
    d.insert(KREKReminderConvertFromReminderList, empty);
    d.insert(KREventKitUseKREditorForCreating, yes);
    d.insert(KREventKitUseKREditorForEditing, yes);
    d.insert(KREventKitUseKRAlarms, no);
    d.insert(KREventKitAddressBookUsed, yes);

    // Alarms, notifications, badges and location
    d.insert(KRNotificationsEvents, yes);
    d.insert(KRNotificationsTasks, yes);
    d.insert(KRNotificationsNotes, yes);
    d.insert(KRNotificationsInformational, no);
    d.insert(KRAlarmNotificationNotificationSoundDefault, QStringLiteral("Temple.aif"));
    d.insert(KRAlarmNotificationNotificationSoundTaskDefault, QStringLiteral("Temple.aif"));
    d.insert(KRAlarmNotificationNotificationRepeat, no);
    d.insert(KRAlarmNotificationNotificationTaskRepeat, no);
    d.insert(KRAlarmNotificationNotificationTimeZone, integer(0));
    d.insert(KRAlarmNotificationNotificationNeedsToBeReset, no);
    d.insert(KRLastPushAlarmCheck, never);
    d.insert(KRTaskBadgeMode, integer(1));
    d.insert(KRNotesBadgeMode, integer(0));
    d.insert(KRSpringBoardBadgeMode, integer(1));
    d.insert(KRAppIconShowsDate, yes);
    d.insert(KRSignificantLocationChangeMonitoring, yes);
    d.insert(KRSignificantLocationChangeLastLocation, QVariant(QByteArray("")));
    d.insert(KRBeaconIdentifierMajor, integer(0));
    d.insert(KRBeaconIdentifierMinor, integer(0));
    d.insert(KRBeaconIsBeacon, no);
    d.insert(KRNotesVoiceSupportsBluetoothAudio, no);
    d.insert(KRNoteLastHTML, no);
    d.insert(KRNoteEditorTextSize, integer(17));

    // Appearance
    d.insert(KRThemeStyle, integer(1005));
    d.insert(KRFontSize, integer(5));
    d.insert(KRDetailViewFontSize, integer(5));
    d.insert(KRCalendarItemDisplayLength, integer(1));
    d.insert(KRPastDueStyle, integer(3));
    d.insert(KRCalendarColorDisplay, integer(1));
    d.insert(KRCalendarColorTaskDisplay, integer(1));
    d.insert(KRCalendarColorShowEventMeetingStatusColor, yes);
    d.insert(KRShadeCalendarWithTrips, no);
    d.insert(KRTaskBuiltInCalendarColor, expanded::stringFromColor(KRColor::blackColor()));

    // Colours
    d.insert(KRColorTaskOverdue, rgba(1.0, 0.0, 0.0, 1.0));
    d.insert(KRCalPriorityColor_1_background, rgba(1.0, 0.0, 0.0, 1.0));
    d.insert(KRCalPriorityColor_5_background, rgba(1.0, 0.5, 0.0, 1.0));
    d.insert(KRCalPriorityColor_10_background, rgba(0.0, 1.0, 0.0, 1.0));
    d.insert(KRCalPriorityColor_15_background, rgba(0.0, 1.0, 1.0, 1.0));
    d.insert(KRCalPriorityColor_0_background, grey(0.25, 1.0));
    d.insert(KRCalPriorityColor_Busy, rgba(0.0, 0.0, 1.0, 1.0));
    d.insert(KRCalPriorityColor_Free, grey(2.0 / 3.0, 1.0));
    d.insert(KRCalPriorityColor_OutOfOffice, rgba(double(0.028f), double(0.783f), double(0.363f), double(1.0f)));
    d.insert(KRCalPriorityColor_Tentative, rgba(double(0.0f), double(0.9f), double(1.0f), double(1.0f)));

    setColorDefaultsInDictionary(d);
    return d;
}

KRColor KRDefaultKeys::colorForKey(const QString& key)
{
    const QVariant v = sharedGroupDefaults().objectForKey(key);
    if (v.typeId() != QMetaType::QVariantList)
        return {};
    const QVariantList list = v.toList();
    if (list.size() != 4)
        return {};
    auto f = [](const QVariant& e) { return double(KRValue::floatValue(e)); };
    return KRColor::rgb(f(list[0]), f(list[1]), f(list[2]), f(list[3]), KRColorSpace::DeviceRGB);
}
