#pragma once
// The registry of every setting of the product: the key names, their defaults, the start-up
// registration and repairs, and four process-wide values (the shared settings store, the
// application-group name, the per-installation identifier and the log-area word).
#include "common/settings/KRSharedUserDefaultsController.h"
#include "platform/keychain/Keychain.h"

#include "common/colors/KRColor.h"
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <array>

class KRDefaultKeys {
public:
    // ---- settings keys (the text of each is its name) ----
    static inline const QString uniqueIdentifier = QStringLiteral("uniqueIdentifier");
    static inline const QString KRForceSettingsSyncKey = QStringLiteral("KRForceSettingsSyncKey");
    static inline const QString KRLogging = QStringLiteral("KRLogging");
    static inline const QString KRDShowMenuStatusItem = QStringLiteral("KRDShowMenuStatusItem");
    static inline const QString KRDateDatabaseWasLastAnalyzed = QStringLiteral("KRDateDatabaseWasLastAnalyzed");
    static inline const QString KRFSCKCalendarOnLaunch = QStringLiteral("KRFSCKCalendarOnLaunch");
    static inline const QString KRLastStoreCheckDate = QStringLiteral("KRLastStoreCheckDate");
    static inline const QString KRMessageCheck = QStringLiteral("KRMessageCheck");
    static inline const QString KRMessageLastMessageID = QStringLiteral("KRMessageLastMessageID");
    static inline const QString KRNetworkSyncErrorFlag = QStringLiteral("KRNetworkSyncErrorFlag");
    static inline const QString KRSetupAssistantHasRun = QStringLiteral("KRSetupAssistantHasRun");
    static inline const QString KRProductTourHasRun = QStringLiteral("KRProductTourHasRun");
    static inline const QString KRCrashCount = QStringLiteral("KRCrashCount");
    static inline const QString KRSelectedDesktopTab = QStringLiteral("KRSelectedDesktopTab");
    static inline const QString KRAskForRating = QStringLiteral("KRAskForRating");
    static inline const QString KRSoftwareUpdateIncludeBeta = QStringLiteral("KRSoftwareUpdateIncludeBeta");
    static inline const QString KRWatchCorvaneEnabled = QStringLiteral("KRWatchCorvaneEnabled");
    static inline const QString KRTessalySubscribed = QStringLiteral("KRTessalySubscribed");
    static inline const QString PushNotificationTokenData = QStringLiteral("PushNotificationTokenData");
    static inline const QString KRBadgeNotificationArchiveArray = QStringLiteral("KRBadgeNotificationArchiveArray");
    static inline const QString KROwnerContactID = QStringLiteral("KROwnerContactID");
    static inline const QString KROwnerName = QStringLiteral("KROwnerName");
    static inline const QString KROwnerEmail = QStringLiteral("KROwnerEmail");
    static inline const QString KRLaunchPassword = QStringLiteral("KRLaunchPassword");
    static inline const QString KRLaunchPasswordOption = QStringLiteral("KRLaunchPasswordOption");
    static inline const QString KRLaunchPasswordLastSuccessful = QStringLiteral("KRLaunchPasswordLastSuccessful");
    static inline const QString KRPasswordIsTouchID = QStringLiteral("KRPasswordIsTouchID");
    static inline const QString KRAutomaticBackup = QStringLiteral("KRAutomaticBackup");
    static inline const QString KRAutomaticBackupLastBackupDate = QStringLiteral("KRAutomaticBackupLastBackupDate");
    static inline const QString KRAutomaticBackupLastFullBackupDate = QStringLiteral("KRAutomaticBackupLastFullBackupDate");
    static inline const QString KRAutomaticSyncInterval = QStringLiteral("KRAutomaticSyncInterval");
    // Subscribed calendars: feeds larger than this are an error; the directory page (none built in).
    static inline const QString KRSubscribedCalendarMaxBytes = QStringLiteral("KRSubscribedCalendarMaxBytes");
    static constexpr qint64 kDefaultSubscribedCalendarMaxBytes = 50LL * 1024 * 1024;
    static inline const QString KRPublicCalendarDirectoryURL = QStringLiteral("KRPublicCalendarDirectoryURL");
    // The bus whose login1 and timedate1 are watched; empty: the system bus.
    static inline const QString KRSystemChangesBusAddress = QStringLiteral("KRSystemChangesBusAddress");
    static inline const QString KRAutomaticSyncTimeCheck = QStringLiteral("KRAutomaticSyncTimeCheck");
    static inline const QString KRWeeklySubscribedCalendarSync = QStringLiteral("KRWeeklySubscribedCalendarSync");
    static inline const QString KRDefaultNewEventDuration = QStringLiteral("KRDefaultNewEventDuration");
    static inline const QString KRDefaultAlarm = QStringLiteral("KRDefaultAlarm");
    static inline const QString KRTaskDefaultAlarm = QStringLiteral("KRTaskDefaultAlarm");
    static inline const QString KRDefaultTagsEvent = QStringLiteral("KRDefaultTagsEvent");
    static inline const QString KRDefaultTagsTasks = QStringLiteral("KRDefaultTagsTasks");
    static inline const QString KRTaskDefaultStartDate2 = QStringLiteral("KRTaskDefaultStartDate2");
    static inline const QString KRTaskDefaultDates = QStringLiteral("KRTaskDefaultDates");
    static inline const QString KRTaskDefaultImportance = QStringLiteral("KRTaskDefaultImportance");
    static inline const QString KRTaskDefaultProjectType = QStringLiteral("KRTaskDefaultProjectType");
    static inline const QString KRTaskMode2 = QStringLiteral("KRTaskMode2");
    // Where new items go, as object URIs ("reminders://" for a task: the system reminder list).
    static inline const QString KRDefaultCalendarID_URL = QStringLiteral("KRDefaultCalendarID_URL");
    static inline const QString KRDefaultTaskCalendarID_URL = QStringLiteral("KRDefaultTaskCalendarID_URL");
    static inline const QString KRDefaultNotesCalendarID_URL = QStringLiteral("KRDefaultNotesCalendarID_URL");
    static inline const QString KRDefaultProjectTasks = QStringLiteral("KRDefaultProjectTasks");
    static inline const QString KRDefaultEventKitCalendarIdentifier = QStringLiteral("KRDefaultEventKitCalendarIdentifier");
    static inline const QString KRLastLocationChosen = QStringLiteral("KRLastLocationChosen");
    static inline const QString KRLocationRadiusDefault = QStringLiteral("KRLocationRadiusDefault");
    static inline const QString KRAudioVolumeDefault = QStringLiteral("KRAudioVolumeDefault");
    static inline const QString KRMinutesToShowOnTimePicker = QStringLiteral("KRMinutesToShowOnTimePicker");
    static inline const QString KRTaskEditorFeatureMask = QStringLiteral("KRTaskEditorFeatureMask");
    static inline const QString KRTaskEditorFeatureMask_sequence = QStringLiteral("KRTaskEditorFeatureMask_sequence");
    static inline const QString KRTaskEditorTaskTypeLast = QStringLiteral("KRTaskEditorTaskTypeLast");
    static inline const QString KREventEditorFeatureMask = QStringLiteral("KREventEditorFeatureMask");
    static inline const QString KRDEditorTaskFields = QStringLiteral("KRDEditorTaskFields");
    static inline const QString KRDEditorEventFields = QStringLiteral("KRDEditorEventFields");
    static inline const QString KRNLPEnabledNewTask = QStringLiteral("KRNLPEnabledNewTask");
    static inline const QString KRNLPEnabledExistingTask = QStringLiteral("KRNLPEnabledExistingTask");
    static inline const QString KRNLPEnabledNewEvent = QStringLiteral("KRNLPEnabledNewEvent");
    static inline const QString KRNLPEnabledExistingEvent = QStringLiteral("KRNLPEnabledExistingEvent");
    static inline const QString KRLocationAutoCompleteEnabled = QStringLiteral("KRLocationAutoCompleteEnabled");
    static inline const QString KRAutoTitleCompleteEnabled = QStringLiteral("KRAutoTitleCompleteEnabled");
    static inline const QString KRConflictCheckingEnabled = QStringLiteral("KRConflictCheckingEnabled");
    static inline const QString KRTextExpanderMode = QStringLiteral("KRTextExpanderMode");
    static inline const QString KRTextCapitalizeWords = QStringLiteral("KRTextCapitalizeWords");
    static inline const QString KRTimeZoneSupport = QStringLiteral("KRTimeZoneSupport");
    static inline const QString KRTimeZoneMRU = QStringLiteral("KRTimeZoneMRU");
    static inline const QString KRWorkHoursStartTimeDictionary = QStringLiteral("KRWorkHoursStartTimeDictionary");
    static inline const QString KRWorkHoursEndTimeDictionary = QStringLiteral("KRWorkHoursEndTimeDictionary");
    static inline const QString KRShowISOWeekNumbers = QStringLiteral("KRShowISOWeekNumbers");
    static inline const QString KRWeekViewSetup = QStringLiteral("KRWeekViewSetup");
    static inline const QString KRFirstDayOfWeekView = QStringLiteral("KRFirstDayOfWeekView");
    static inline const QString KRDNumberOfDaysToShowInWeekView = QStringLiteral("KRDNumberOfDaysToShowInWeekView");
    static inline const QString KRNumberOfHoursToShowInDaysView = QStringLiteral("KRNumberOfHoursToShowInDaysView");
    static inline const QString KRDayStartsAtHourInDaysView = QStringLiteral("KRDayStartsAtHourInDaysView");
    static inline const QString KRWeekViewOrientation = QStringLiteral("KRWeekViewOrientation");
    static inline const QString KRWeekViewUseFullScreenDetail = QStringLiteral("KRWeekViewUseFullScreenDetail");
    static inline const QString KRWeekViewUseLandscapeColumns = QStringLiteral("KRWeekViewUseLandscapeColumns");
    static inline const QString KRWeekCellStyle = QStringLiteral("KRWeekCellStyle");
    static inline const QString KRAgendaShowsTimeBars = QStringLiteral("KRAgendaShowsTimeBars");
    static inline const QString KRWeekShowsTimeBars = QStringLiteral("KRWeekShowsTimeBars");
    static inline const QString KRDayViewFontSize = QStringLiteral("KRDayViewFontSize");
    static inline const QString KRDayViewTimeLineHeight = QStringLiteral("KRDayViewTimeLineHeight");
    static inline const QString KRDayViewNumberOfAllDayEventsShown = QStringLiteral("KRDayViewNumberOfAllDayEventsShown");
    static inline const QString KRShowFullScreen = QStringLiteral("KRShowFullScreen");
    static inline const QString KRFirstDayOfMonthView = QStringLiteral("KRFirstDayOfMonthView");
    static inline const QString KRFirstDayOfLandscapeView = QStringLiteral("KRFirstDayOfLandscapeView");
    static inline const QString KRSideBarStyleTodayView = QStringLiteral("KRSideBarStyleTodayView");
    static inline const QString KRSideBarStyleMonthView = QStringLiteral("KRSideBarStyleMonthView");
    static inline const QString KRMonthFutureShading = QStringLiteral("KRMonthFutureShading");
    static inline const QString KRMonthViewStyle = QStringLiteral("KRMonthViewStyle");
    static inline const QString KRMonthCellStyle = QStringLiteral("KRMonthCellStyle");
    static inline const QString KRMonthCellFontSize = QStringLiteral("KRMonthCellFontSize");
    static inline const QString KREventCellPriorityDisplay = QStringLiteral("KREventCellPriorityDisplay");
    static inline const QString KRNumberOfDaysInMonthWeekRow = QStringLiteral("KRNumberOfDaysInMonthWeekRow");
    static inline const QString KRMonthViewNumberOfRowsToDisplay = QStringLiteral("KRMonthViewNumberOfRowsToDisplay");
    static inline const QString KRCalendarEventsTimesOnRight = QStringLiteral("KRCalendarEventsTimesOnRight");
    static inline const QString KRListViewShowsEmptyDays = QStringLiteral("KRListViewShowsEmptyDays");
    static inline const QString DefaultViewIdentifier = QStringLiteral("DefaultViewIdentifier");
    static inline const QString CalendarViewNavigationControllerSegment = QStringLiteral("CalendarViewNavigationControllerSegment");
    static inline const QString TasksViewNavigationControllerDictIndexPath = QStringLiteral("TasksViewNavigationControllerDictIndexPath");
    static inline const QString NotesViewNavigationControllerDictIndexPath = QStringLiteral("NotesViewNavigationControllerDictIndexPath");
    static inline const QString ContactsViewNavigationControllerDictIndexPath = QStringLiteral("ContactsViewNavigationControllerDictIndexPath");
    static inline const QString SettingsViewNavigationControllerIndexPath = QStringLiteral("SettingsViewNavigationControllerIndexPath");
    static inline const QString KRLastTasksViewToolbarScope = QStringLiteral("KRLastTasksViewToolbarScope");
    static inline const QString KRLastNotesViewToolbarScope = QStringLiteral("KRLastNotesViewToolbarScope");
    static inline const QString KRLastContactsViewToolbarScope = QStringLiteral("KRLastContactsViewToolbarScope");
    static inline const QString KRTasksShowInAgenda = QStringLiteral("KRTasksShowInAgenda");
    static inline const QString KRTasksShowInWeek = QStringLiteral("KRTasksShowInWeek");
    static inline const QString KRTasksShowInMonth = QStringLiteral("KRTasksShowInMonth");
    static inline const QString KRTasksShowInDay = QStringLiteral("KRTasksShowInDay");
    static inline const QString KRNotesShowInCalendarView = QStringLiteral("KRNotesShowInCalendarView");
    static inline const QString KRTasksShowInCalendarStyle = QStringLiteral("KRTasksShowInCalendarStyle");
    static inline const QString KRTasksCalendarShowOverdueOnToday = QStringLiteral("KRTasksCalendarShowOverdueOnToday");
    static inline const QString KRTasksCalendarShowCompletedTasks = QStringLiteral("KRTasksCalendarShowCompletedTasks");
    static inline const QString KRTasksFadedIfStartDateIsFuture = QStringLiteral("KRTasksFadedIfStartDateIsFuture");
    static inline const QString KRTaskGroupings = QStringLiteral("KRTaskGroupings");
    static inline const QString KRTaskShowCompletedTasks = QStringLiteral("KRTaskShowCompletedTasks");
    static inline const QString KRGroupManagerTasksOptions = QStringLiteral("KRGroupManagerTasksOptions");
    static inline const QString KRGroupManagerNotesOptions = QStringLiteral("KRGroupManagerNotesOptions");
    static inline const QString KRDSidebarTaskViewLastState = QStringLiteral("KRDSidebarTaskViewLastState");
    static inline const QString KRTaskHierarchyMode = QStringLiteral("KRTaskHierarchyMode");
    static inline const QString KRPreserveTaskHierarchyWhenFiltered = QStringLiteral("KRPreserveTaskHierarchyWhenFiltered");
    static inline const QString KRTasksProjectsShowStats = QStringLiteral("KRTasksProjectsShowStats");
    static inline const QString KRTaskShowSubtasks = QStringLiteral("KRTaskShowSubtasks");
    static inline const QString KRTaskViewCollapseExpand = QStringLiteral("KRTaskViewCollapseExpand");
    static inline const QString KRTaskFilterDictionary = QStringLiteral("KRTaskFilterDictionary");
    static inline const QString KRFilterDictionary = QStringLiteral("KRFilterDictionary");
    static inline const QString KRSearchViewOptions = QStringLiteral("KRSearchViewOptions");
    static inline const QString KRExpandedTaskGroupTags = QStringLiteral("KRExpandedTaskGroupTags");
    static inline const QString KRExpandedNoteGroupTags = QStringLiteral("KRExpandedNoteGroupTags");
    static inline const QString KRExpandedContactGroupTags = QStringLiteral("KRExpandedContactGroupTags");
    static inline const QString KRNoteGroupings = QStringLiteral("KRNoteGroupings");
    static inline const QString KRContactGroupings = QStringLiteral("KRContactGroupings");
    static inline const QString KRTableCellCustomization = QStringLiteral("KRTableCellCustomization");
    static inline const QString KRTodayViewSections = QStringLiteral("KRTodayViewSections");
    static inline const QString KRTodaySidebarViewSections = QStringLiteral("KRTodaySidebarViewSections");
    static inline const QString KRTodayShowWeather = QStringLiteral("KRTodayShowWeather");
    static inline const QString KRTodayShowETA = QStringLiteral("KRTodayShowETA");
    static inline const QString KRTodayCorvaneShowTasks = QStringLiteral("KRTodayCorvaneShowTasks");
    static inline const QString KRTodayCorvaneShowAllDayEvents = QStringLiteral("KRTodayCorvaneShowAllDayEvents");
    static inline const QString KRTodayCorvaneShowWeather = QStringLiteral("KRTodayCorvaneShowWeather");
    static inline const QString KRTodayCorvaneShowOverdueTasks = QStringLiteral("KRTodayCorvaneShowOverdueTasks");
    static inline const QString KRTodayCorvaneShowPreviousEvents = QStringLiteral("KRTodayCorvaneShowPreviousEvents");
    static inline const QString KRCalendarWeatherShowing = QStringLiteral("KRCalendarWeatherShowing");
    static inline const QString KRWeatherLastRequestTime = QStringLiteral("KRWeatherLastRequestTime");
    static inline const QString KRWeatherPlacemark = QStringLiteral("KRWeatherPlacemark");
    static inline const QString KRWeatherCustomQueryName = QStringLiteral("KRWeatherCustomQueryName");
    static inline const QString KRWeatherDisplayOverride = QStringLiteral("KRWeatherDisplayOverride");
    static inline const QString KREventKitSupportOn = QStringLiteral("KREventKitSupportOn");
    static inline const QString KREKReminderSupportOn = QStringLiteral("KREKReminderSupportOn");
    static inline const QString KREventKitCalendarsToRead = QStringLiteral("KREventKitCalendarsToRead");
    static inline const QString KREventKitCalendarsToIgnore = QStringLiteral("KREventKitCalendarsToIgnore");
    static inline const QString KREventKitReminderListsToRead = QStringLiteral("KREventKitReminderListsToRead");
    static inline const QString KREventKitReminderListsToIgnore = QStringLiteral("KREventKitReminderListsToIgnore");
    static inline const QString KREKReminderConvertToKRSyncAccount = QStringLiteral("KREKReminderConvertToKRSyncAccount");
    static inline const QString KREKReminderConvertFromReminderList = QStringLiteral("KREKReminderConvertFromReminderList");
    static inline const QString KREventKitUseKREditorForCreating = QStringLiteral("KREventKitUseKREditorForCreating");
    static inline const QString KREventKitUseKREditorForEditing = QStringLiteral("KREventKitUseKREditorForEditing");
    static inline const QString KREventKitUseKRAlarms = QStringLiteral("KREventKitUseKRAlarms");
    static inline const QString KREventKitAddressBookUsed = QStringLiteral("KREventKitAddressBookUsed");
    static inline const QString KRNotificationsEvents = QStringLiteral("KRNotificationsEvents");
    static inline const QString KRNotificationsTasks = QStringLiteral("KRNotificationsTasks");
    static inline const QString KRNotificationsNotes = QStringLiteral("KRNotificationsNotes");
    static inline const QString KRNotificationsInformational = QStringLiteral("KRNotificationsInformational");
    static inline const QString KRAlarmNotificationNotificationSoundDefault = QStringLiteral("KRAlarmNotificationNotificationSoundDefault");
    static inline const QString KRAlarmNotificationNotificationSoundTaskDefault = QStringLiteral("KRAlarmNotificationNotificationSoundTaskDefault");
    static inline const QString KRAlarmNotificationNotificationRepeat = QStringLiteral("KRAlarmNotificationNotificationRepeat");
    static inline const QString KRAlarmNotificationNotificationTaskRepeat = QStringLiteral("KRAlarmNotificationNotificationTaskRepeat");
    static inline const QString KRAlarmNotificationNotificationTimeZone = QStringLiteral("KRAlarmNotificationNotificationTimeZone");
    static inline const QString KRAlarmNotificationNotificationNeedsToBeReset = QStringLiteral("KRAlarmNotificationNotificationNeedsToBeReset");
    static inline const QString KRLastPushAlarmCheck = QStringLiteral("KRLastPushAlarmCheck");
    static inline const QString KRTaskBadgeMode = QStringLiteral("KRTaskBadgeMode");
    static inline const QString KRNotesBadgeMode = QStringLiteral("KRNotesBadgeMode");
    static inline const QString KRSpringBoardBadgeMode = QStringLiteral("KRSpringBoardBadgeMode");
    static inline const QString KRAppIconShowsDate = QStringLiteral("KRAppIconShowsDate");
    static inline const QString KRSignificantLocationChangeMonitoring = QStringLiteral("KRSignificantLocationChangeMonitoring");
    static inline const QString KRSignificantLocationChangeLastLocation = QStringLiteral("KRSignificantLocationChangeLastLocation");
    static inline const QString KRBeaconIdentifierMajor = QStringLiteral("KRBeaconIdentifierMajor");
    static inline const QString KRBeaconIdentifierMinor = QStringLiteral("KRBeaconIdentifierMinor");
    static inline const QString KRBeaconIsBeacon = QStringLiteral("KRBeaconIsBeacon");
    static inline const QString KRNotesVoiceSupportsBluetoothAudio = QStringLiteral("KRNotesVoiceSupportsBluetoothAudio");
    static inline const QString KRNoteLastHTML = QStringLiteral("KRNoteLastHTML");
    static inline const QString KRNoteEditorTextSize = QStringLiteral("KRNoteEditorTextSize");
    static inline const QString KRThemeStyle = QStringLiteral("KRThemeStyle");
    static inline const QString KRFontSize = QStringLiteral("KRFontSize");
    static inline const QString KRDetailViewFontSize = QStringLiteral("KRDetailViewFontSize");
    static inline const QString KRCalendarItemDisplayLength = QStringLiteral("KRCalendarItemDisplayLength");
    static inline const QString KRPastDueStyle = QStringLiteral("KRPastDueStyle");
    static inline const QString KRCalendarColorDisplay = QStringLiteral("KRCalendarColorDisplay");
    static inline const QString KRCalendarColorTaskDisplay = QStringLiteral("KRCalendarColorTaskDisplay");
    static inline const QString KRCalendarColorShowEventMeetingStatusColor = QStringLiteral("KRCalendarColorShowEventMeetingStatusColor");
    static inline const QString KRShadeCalendarWithTrips = QStringLiteral("KRShadeCalendarWithTrips");
    static inline const QString KRTaskBuiltInCalendarColor = QStringLiteral("KRTaskBuiltInCalendarColor");
    static inline const QString KRColorTaskOverdue = QStringLiteral("KRColorTaskOverdue");
    static inline const QString KRColorWorkHours = QStringLiteral("KRColorWorkHours");
    static inline const QString KRColorToday = QStringLiteral("KRColorToday");
    static inline const QString KRColorWeekends = QStringLiteral("KRColorWeekends");
    static inline const QString KRColorWeekdays = QStringLiteral("KRColorWeekdays");
    static inline const QString KRMonthColorWeekends = QStringLiteral("KRMonthColorWeekends");
    static inline const QString KRMonthColorWeekdays = QStringLiteral("KRMonthColorWeekdays");
    static inline const QString KRMonthColorOther = QStringLiteral("KRMonthColorOther");
    static inline const QString KRYearOddColor = QStringLiteral("KRYearOddColor");
    static inline const QString KRYearEvenColor = QStringLiteral("KRYearEvenColor");
    static inline const QString KRCalPriorityColor_1_background = QStringLiteral("KRCalPriorityColor_1_background");
    static inline const QString KRCalPriorityColor_5_background = QStringLiteral("KRCalPriorityColor_5_background");
    static inline const QString KRCalPriorityColor_10_background = QStringLiteral("KRCalPriorityColor_10_background");
    static inline const QString KRCalPriorityColor_15_background = QStringLiteral("KRCalPriorityColor_15_background");
    static inline const QString KRCalPriorityColor_0_background = QStringLiteral("KRCalPriorityColor_0_background");
    static inline const QString KRCalPriorityColor_Busy = QStringLiteral("KRCalPriorityColor_Busy");
    static inline const QString KRCalPriorityColor_Free = QStringLiteral("KRCalPriorityColor_Free");
    static inline const QString KRCalPriorityColor_OutOfOffice = QStringLiteral("KRCalPriorityColor_OutOfOffice");
    static inline const QString KRCalPriorityColor_Tentative = QStringLiteral("KRCalPriorityColor_Tentative");
    static inline const QString KRMonthColorMonthHeader = QStringLiteral("KRMonthColorMonthHeader");
    static inline const QString KRWeekViewFontSize = QStringLiteral("KRWeekViewFontSize");
    static inline const QString KRDayViewAllDayCellFontSize = QStringLiteral("KRDayViewAllDayCellFontSize");
    static inline const QString KRCalPriorityColor_0_text = QStringLiteral("KRCalPriorityColor_0_text");
    static inline const QString KRCalPriorityColor_1_text = QStringLiteral("KRCalPriorityColor_1_text");
    static inline const QString KRCalPriorityColor_5_text = QStringLiteral("KRCalPriorityColor_5_text");
    static inline const QString KRCalPriorityColor_10_text = QStringLiteral("KRCalPriorityColor_10_text");
    static inline const QString KRCalPriorityColor_15_text = QStringLiteral("KRCalPriorityColor_15_text");
    static inline const QString KRTabOrder = QStringLiteral("KRTabOrder");
    static inline const QString KRTabsAvailable = QStringLiteral("KRTabsAvailable");
    static inline const QString KRDaysTimeLineCount = QStringLiteral("KRDaysTimeLineCount");
    static inline const QString DefaultEncTest = QStringLiteral("DefaultEncTest");
    static inline const QString KRTodayShowEvents = QStringLiteral("KRTodayShowEvents");
    static inline const QString KRTodayShowDueTasks = QStringLiteral("KRTodayShowDueTasks");
    static inline const QString KRTodayShowOverdueTasks = QStringLiteral("KRTodayShowOverdueTasks");
    static inline const QString KRTodayShowInProgress = QStringLiteral("KRTodayShowInProgress");
    static inline const QString KRTodayShowTaskStarting = QStringLiteral("KRTodayShowTaskStarting");
    static inline const QString KRTodayShowNextActions = QStringLiteral("KRTodayShowNextActions");
    static inline const QString KRTodayShowStarredTasks = QStringLiteral("KRTodayShowStarredTasks");
    static inline const QString KRTodayShowCompletedTasks = QStringLiteral("KRTodayShowCompletedTasks");
    static inline const QString KRTodayShowMeetings = QStringLiteral("KRTodayShowMeetings");
    static inline const QString KRTodayShowNotes = QStringLiteral("KRTodayShowNotes");
    static inline const QString KRTodayShowAlarms = QStringLiteral("KRTodayShowAlarms");
    static inline const QString KRTodayViewSectionIDKey = QStringLiteral("KRTodayViewSectionIDKey");
    static inline const QString KRTodayViewSectionTypeKey = QStringLiteral("KRTodayViewSectionTypeKey");
    static inline const QString KRTodayViewSectionEnabledKey = QStringLiteral("KRTodayViewSectionEnabledKey");
    static inline const QString KRTodayViewSectionTypeStandard = QStringLiteral("KRTodayViewSectionTypeStandard");

    // Posted (no object) to make the registry reload the store's copy and the log-area word.
    static inline const QString KRReloadSettings = QStringLiteral("KRReloadSettings");

    // ---- process-wide values ----
    // The one settings store of the process, made on first call (any thread).
    static KRSharedUserDefaultsController& sharedGroupDefaults();
    // The application-group identifier: the team prefix, ".", the main application's identifier.
    static QString appContainerName();
    // The application-group container folder (created when missing; empty when it can't be made).
    static QString appContainerPath();
    // The per-installation identifier (a UUID string), kept in the keychain; made once per process.
    static QString appSpecificIdentifier();
    // Every setting fit for a file that leaves the installation (backups, support archives): the
    // key of the encrypted account credentials ("uniqueIdentifier") is left out.
    static QVariantMap settingsForExport();
    // What appSpecificIdentifier() does on its first call, over any keychain: the stored item, else
    // the settings copy, else a new UUID; then stored and read back (the private file takes it when
    // the keychain doesn't keep it). A keychain that fails to read is not overwritten.
    static QString resolveAppSpecificIdentifier(platform::keychain::Keychain& keychain, const QString& settingsCopy,
                                                platform::keychain::Keychain* fileFallback);
    static inline const QString kIdentifierService = QStringLiteral("DesktopCorvane");
    static inline const QString kIdentifierAccount = QStringLiteral("uniqueIdentifier");

    // ---- defaults and start-up ----
    // Every registered default, built afresh (date-, locale- and setting-dependent values are those
    // of the moment of the call).
    static QVariantMap defaultDictionary();
    // Start-up registration; main thread, once at launch after logging is set up.
    static void initializeDefaults();
    // Re-reads the whole suite into the store's copy, then the log-area word.
    static void settingsChanged();
    static void _loadLoggingLevels();
    // Fills KRAlarmActionNumbers; only the first call does anything.
    static void load();
    // Records the running version in the version trail.
    static void checkVersionTrackAndMigrateSettingsIfNecessary();
    // The versions recorded so far, oldest first.
    static QStringList versionTrail();
    // Key-value observation entry of the shared instance: a key path ending in KRLogging reloads.
    static void observeValueForKeyPath(const QString& keyPath);

    // ---- colours ----
    // A colour from the array of four numbers stored under the key (single-precision components);
    // invalid when the value is not an array of exactly four elements.
    static KRColor colorForKey(const QString& key);
    static QVariantList arrayForRedGreenBlueAlpha(double red, double green, double blue, double alpha);
    static void setColorDefaultsInDictionary(QVariantMap& dictionary);

    // The platform's distant past (0001-01-01 00:00:00 GMT), the default of "never" dates.
    static QDateTime distantPast();

    // ---- settings import, export keys and reset ----
    static QStringList PrefKeysForArray(const QVariantList& array, bool syncableOnly);
    static QStringList PrefKeysForSettings();
    // The settings description resource (a property-list array); the built-in one unless replaced.
    static QVariantList settingsDescription();
    static void setSettingsDescriptionPath(const QString& path); // empty: the built-in resource
    static bool importSettingsFile(const QString& path);
    static bool importSettingsFile(const QString& path, bool conditionally);
    static void notifyAppChangesForSettingsImport();
    static void resetAppearance();
    // Key prefixes an import never writes.
    static const QStringList& importSkippedKeyPrefixes();
    // The 16 keys every settings export carries beside those of the description resource.
    static const QStringList& fixedExportKeys();
    // The 29 keys the appearance reset clears, in order.
    static const QStringList& appearanceKeys();

    KRDefaultKeys() = delete;
};

// Seven shared action codes 0 to 6 of alarms, filled once by KRDefaultKeys::load().
const std::array<QVariant, 7>& KRAlarmActionNumbers();
