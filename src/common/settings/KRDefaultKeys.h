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
    static const QString uniqueIdentifier;
    static const QString KRForceSettingsSyncKey;
    static const QString KRLogging;
    static const QString KRDShowMenuStatusItem;
    static const QString KRDateDatabaseWasLastAnalyzed;
    static const QString KRFSCKCalendarOnLaunch;
    static const QString KRLastStoreCheckDate;
    static const QString KRMessageCheck;
    static const QString KRMessageLastMessageID;
    static const QString KRNetworkSyncErrorFlag;
    static const QString KRSetupAssistantHasRun;
    static const QString KRProductTourHasRun;
    static const QString KRCrashCount;
    static const QString KRSelectedDesktopTab;
    static const QString KRAskForRating;
    static const QString KRSoftwareUpdateIncludeBeta;
    static const QString KRWatchCorvaneEnabled;
    static const QString KRTessalySubscribed;
    static const QString PushNotificationTokenData;
    static const QString KRBadgeNotificationArchiveArray;
    static const QString KROwnerContactID;
    static const QString KROwnerName;
    static const QString KROwnerEmail;
    static const QString KRLaunchPassword;
    static const QString KRLaunchPasswordOption;
    static const QString KRLaunchPasswordLastSuccessful;
    static const QString KRPasswordIsTouchID;
    static const QString KRAutomaticBackup;
    static const QString KRAutomaticBackupLastBackupDate;
    static const QString KRAutomaticBackupLastFullBackupDate;
    static const QString KRAutomaticSyncInterval;
    // Subscribed calendars: feeds larger than this are an error; the directory page (none built in).
    static const QString KRSubscribedCalendarMaxBytes;
    static constexpr qint64 kDefaultSubscribedCalendarMaxBytes = 50LL * 1024 * 1024;
    static const QString KRPublicCalendarDirectoryURL;
    // The bus whose login1 and timedate1 are watched; empty: the system bus.
    static const QString KRSystemChangesBusAddress;
    static const QString KRAutomaticSyncTimeCheck;
    static const QString KRWeeklySubscribedCalendarSync;
    static const QString KRDefaultNewEventDuration;
    static const QString KRDefaultAlarm;
    static const QString KRTaskDefaultAlarm;
    static const QString KRDefaultTagsEvent;
    static const QString KRDefaultTagsTasks;
    static const QString KRTaskDefaultStartDate2;
    static const QString KRTaskDefaultDates;
    static const QString KRTaskDefaultImportance;
    static const QString KRTaskDefaultProjectType;
    static const QString KRTaskMode2;
    // Where new items go, as object URIs ("reminders://" for a task: the system reminder list).
    static const QString KRDefaultCalendarID_URL;
    static const QString KRDefaultTaskCalendarID_URL;
    static const QString KRDefaultNotesCalendarID_URL;
    static const QString KRDefaultProjectTasks;
    static const QString KRDefaultEventKitCalendarIdentifier;
    static const QString KRLastLocationChosen;
    static const QString KRLocationRadiusDefault;
    static const QString KRAudioVolumeDefault;
    static const QString KRMinutesToShowOnTimePicker;
    static const QString KRTaskEditorFeatureMask;
    static const QString KRTaskEditorFeatureMask_sequence;
    static const QString KRTaskEditorTaskTypeLast;
    static const QString KREventEditorFeatureMask;
    static const QString KRDEditorTaskFields;
    static const QString KRDEditorEventFields;
    static const QString KRNLPEnabledNewTask;
    static const QString KRNLPEnabledExistingTask;
    static const QString KRNLPEnabledNewEvent;
    static const QString KRNLPEnabledExistingEvent;
    static const QString KRLocationAutoCompleteEnabled;
    static const QString KRAutoTitleCompleteEnabled;
    static const QString KRConflictCheckingEnabled;
    static const QString KRTextExpanderMode;
    static const QString KRTextCapitalizeWords;
    static const QString KRTimeZoneSupport;
    static const QString KRTimeZoneMRU;
    static const QString KRWorkHoursStartTimeDictionary;
    static const QString KRWorkHoursEndTimeDictionary;
    static const QString KRShowISOWeekNumbers;
    static const QString KRWeekViewSetup;
    static const QString KRFirstDayOfWeekView;
    static const QString KRDNumberOfDaysToShowInWeekView;
    static const QString KRNumberOfHoursToShowInDaysView;
    static const QString KRDayStartsAtHourInDaysView;
    static const QString KRWeekViewOrientation;
    static const QString KRWeekViewUseFullScreenDetail;
    static const QString KRWeekViewUseLandscapeColumns;
    static const QString KRWeekCellStyle;
    static const QString KRAgendaShowsTimeBars;
    static const QString KRWeekShowsTimeBars;
    static const QString KRDayViewFontSize;
    static const QString KRDayViewTimeLineHeight;
    static const QString KRDayViewNumberOfAllDayEventsShown;
    static const QString KRShowFullScreen;
    static const QString KRFirstDayOfMonthView;
    static const QString KRFirstDayOfLandscapeView;
    static const QString KRSideBarStyleTodayView;
    static const QString KRSideBarStyleMonthView;
    static const QString KRMonthFutureShading;
    static const QString KRMonthViewStyle;
    static const QString KRMonthCellStyle;
    static const QString KRMonthCellFontSize;
    static const QString KREventCellPriorityDisplay;
    static const QString KRNumberOfDaysInMonthWeekRow;
    static const QString KRMonthViewNumberOfRowsToDisplay;
    static const QString KRCalendarEventsTimesOnRight;
    static const QString KRListViewShowsEmptyDays;
    static const QString DefaultViewIdentifier;
    static const QString CalendarViewNavigationControllerSegment;
    static const QString TasksViewNavigationControllerDictIndexPath;
    static const QString NotesViewNavigationControllerDictIndexPath;
    static const QString ContactsViewNavigationControllerDictIndexPath;
    static const QString SettingsViewNavigationControllerIndexPath;
    static const QString KRLastTasksViewToolbarScope;
    static const QString KRLastNotesViewToolbarScope;
    static const QString KRLastContactsViewToolbarScope;
    static const QString KRTasksShowInAgenda;
    static const QString KRTasksShowInWeek;
    static const QString KRTasksShowInMonth;
    static const QString KRTasksShowInDay;
    static const QString KRNotesShowInCalendarView;
    static const QString KRTasksShowInCalendarStyle;
    static const QString KRTasksCalendarShowOverdueOnToday;
    static const QString KRTasksCalendarShowCompletedTasks;
    static const QString KRTasksFadedIfStartDateIsFuture;
    static const QString KRTaskGroupings;
    static const QString KRTaskShowCompletedTasks;
    static const QString KRGroupManagerTasksOptions;
    static const QString KRGroupManagerNotesOptions;
    static const QString KRDSidebarTaskViewLastState;
    static const QString KRTaskHierarchyMode;
    static const QString KRPreserveTaskHierarchyWhenFiltered;
    static const QString KRTasksProjectsShowStats;
    static const QString KRTaskShowSubtasks;
    static const QString KRTaskViewCollapseExpand;
    static const QString KRTaskFilterDictionary;
    static const QString KRFilterDictionary;
    static const QString KRSearchViewOptions;
    static const QString KRExpandedTaskGroupTags;
    static const QString KRExpandedNoteGroupTags;
    static const QString KRExpandedContactGroupTags;
    static const QString KRNoteGroupings;
    static const QString KRContactGroupings;
    static const QString KRTableCellCustomization;
    static const QString KRTodayViewSections;
    static const QString KRTodaySidebarViewSections;
    static const QString KRTodayShowWeather;
    static const QString KRTodayShowETA;
    static const QString KRTodayCorvaneShowTasks;
    static const QString KRTodayCorvaneShowAllDayEvents;
    static const QString KRTodayCorvaneShowWeather;
    static const QString KRTodayCorvaneShowOverdueTasks;
    static const QString KRTodayCorvaneShowPreviousEvents;
    static const QString KRCalendarWeatherShowing;
    static const QString KRWeatherLastRequestTime;
    static const QString KRWeatherPlacemark;
    static const QString KRWeatherCustomQueryName;
    static const QString KRWeatherDisplayOverride;
    static const QString KREventKitSupportOn;
    static const QString KREKReminderSupportOn;
    static const QString KREventKitCalendarsToRead;
    static const QString KREventKitCalendarsToIgnore;
    static const QString KREventKitReminderListsToRead;
    static const QString KREventKitReminderListsToIgnore;
    static const QString KREKReminderConvertToKRSyncAccount;
    static const QString KREKReminderConvertFromReminderList;
    static const QString KREventKitUseKREditorForCreating;
    static const QString KREventKitUseKREditorForEditing;
    static const QString KREventKitUseKRAlarms;
    static const QString KREventKitAddressBookUsed;
    static const QString KRNotificationsEvents;
    static const QString KRNotificationsTasks;
    static const QString KRNotificationsNotes;
    static const QString KRNotificationsInformational;
    static const QString KRAlarmNotificationNotificationSoundDefault;
    static const QString KRAlarmNotificationNotificationSoundTaskDefault;
    static const QString KRAlarmNotificationNotificationRepeat;
    static const QString KRAlarmNotificationNotificationTaskRepeat;
    static const QString KRAlarmNotificationNotificationTimeZone;
    static const QString KRAlarmNotificationNotificationNeedsToBeReset;
    static const QString KRLastPushAlarmCheck;
    static const QString KRTaskBadgeMode;
    static const QString KRNotesBadgeMode;
    static const QString KRSpringBoardBadgeMode;
    static const QString KRAppIconShowsDate;
    static const QString KRSignificantLocationChangeMonitoring;
    static const QString KRSignificantLocationChangeLastLocation;
    static const QString KRBeaconIdentifierMajor;
    static const QString KRBeaconIdentifierMinor;
    static const QString KRBeaconIsBeacon;
    static const QString KRNotesVoiceSupportsBluetoothAudio;
    static const QString KRNoteLastHTML;
    static const QString KRNoteEditorTextSize;
    static const QString KRThemeStyle;
    static const QString KRFontSize;
    static const QString KRDetailViewFontSize;
    static const QString KRCalendarItemDisplayLength;
    static const QString KRPastDueStyle;
    static const QString KRCalendarColorDisplay;
    static const QString KRCalendarColorTaskDisplay;
    static const QString KRCalendarColorShowEventMeetingStatusColor;
    static const QString KRShadeCalendarWithTrips;
    static const QString KRTaskBuiltInCalendarColor;
    static const QString KRColorTaskOverdue;
    static const QString KRColorWorkHours;
    static const QString KRColorToday;
    static const QString KRColorWeekends;
    static const QString KRColorWeekdays;
    static const QString KRMonthColorWeekends;
    static const QString KRMonthColorWeekdays;
    static const QString KRMonthColorOther;
    static const QString KRYearOddColor;
    static const QString KRYearEvenColor;
    static const QString KRCalPriorityColor_1_background;
    static const QString KRCalPriorityColor_5_background;
    static const QString KRCalPriorityColor_10_background;
    static const QString KRCalPriorityColor_15_background;
    static const QString KRCalPriorityColor_0_background;
    static const QString KRCalPriorityColor_Busy;
    static const QString KRCalPriorityColor_Free;
    static const QString KRCalPriorityColor_OutOfOffice;
    static const QString KRCalPriorityColor_Tentative;
    static const QString KRMonthColorMonthHeader;
    static const QString KRWeekViewFontSize;
    static const QString KRDayViewAllDayCellFontSize;
    static const QString KRCalPriorityColor_0_text;
    static const QString KRCalPriorityColor_1_text;
    static const QString KRCalPriorityColor_5_text;
    static const QString KRCalPriorityColor_10_text;
    static const QString KRCalPriorityColor_15_text;
    static const QString KRTabOrder;
    static const QString KRTabsAvailable;
    static const QString KRDaysTimeLineCount;
    static const QString DefaultEncTest;
    static const QString KRTodayShowEvents;
    static const QString KRTodayShowDueTasks;
    static const QString KRTodayShowOverdueTasks;
    static const QString KRTodayShowInProgress;
    static const QString KRTodayShowTaskStarting;
    static const QString KRTodayShowNextActions;
    static const QString KRTodayShowStarredTasks;
    static const QString KRTodayShowCompletedTasks;
    static const QString KRTodayShowMeetings;
    static const QString KRTodayShowNotes;
    static const QString KRTodayShowAlarms;
    static const QString KRTodayViewSectionIDKey;
    static const QString KRTodayViewSectionTypeKey;
    static const QString KRTodayViewSectionEnabledKey;
    static const QString KRTodayViewSectionTypeStandard;

    // Posted (no object) to make the registry reload the store's copy and the log-area word.
    static const QString KRReloadSettings;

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
    static const QString kIdentifierService;
    static const QString kIdentifierAccount;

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
