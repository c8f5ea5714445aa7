/*
 * Builds the program's default settings as one map from key text to QVariant, and gives access to
 * the shared settings store and the group container. defaultDictionary fills the map section by
 * section with the helpers above it, then lets setColorDefaultsInDictionary add the calendar
 * colours. The map is only returned; nothing here writes it into the store. colorForKey goes the
 * other way and turns a stored four-number list back into a colour. The key constants are defined
 * at the end, and the map and the store are both addressed with their texts, so both depend on the
 * same spelling.
 */
#include "platform/time/Clock.h"
#include "platform/StaticInit.h"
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

// Widens each whole number to qlonglong before wrapping it, so 0, -1 and 4094 all become variants
// of type LongLong. A bare int literal would give an Int variant, and code that checks typeId
// would then see two kinds of whole number among the defaults.
QVariant integer(qint64 v) { return QVariant(qlonglong(v)); }

// Builds the list of sections for a Today view as twelve small maps, each with an id, a type and
// an enabled flag. The id is the text of one of the KRTodayShow constants, so a reader finds a
// section by comparing against those constants. A new list is built on each call, so the two
// settings that use it start out equal but don't share a list that one could change for the other.
QVariantList todaySections()
{
    // The list keeps the order of this array, so moving a row moves the section in the default
    // order. Five rows start enabled (weather, events, due tasks, overdue tasks, meetings) and
    // seven disabled; a disabled section still gets an entry and is not left out.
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
// Has four elements like rgba, so the result passes the size check in colorForKey: grey(0.25, 1.0)
// gives 0.25, 0.25, 0.25 with alpha 1.0.
QVariantList grey(double w, double a) { return expanded::arrayFromRGBAComponents(KRColor::white(w, a)); }

} // namespace

// Hands out the one settings store of the process, made on the first call. Initialisation of a
// function static runs once even when several threads arrive together; the others wait for it. The
// object is never deleted, so the reference stays usable while other statics are destroyed at
// exit, and callers must not delete it. The constructor must not come back here, for instance
// through defaultDictionary, because re-entering an unfinished static initialisation is undefined.
KRSharedUserDefaultsController& KRDefaultKeys::sharedGroupDefaults()
{
    static KRSharedUserDefaultsController* store = new KRSharedUserDefaultsController(); // lives for the process
    return *store;
}

// Joins the team prefix, a dot and the main bundle identifier. With a prefix ABC and a bundle
// identifier x.y the result is ABC.x.y. Both applications must arrive at the same text, or each
// would look in a container of its own.
QString KRDefaultKeys::appContainerName()
{
    // Worked out once and then kept, so a bundle identifier that changed later would not be
    // noticed. The prefix is a file-level object, so the first call belongs after this file's
    // statics have been set up.
    static const QString name = kTeamPrefix + QLatin1Char('.') + getCorvaneMainBundleID();
    return name;
}

QString KRDefaultKeys::appContainerPath() { return platform::containers::groupContainerPath(appContainerName()); }

// Midnight UTC on 1 January of year 1. It is a valid date rather than a null one, so a "last done"
// setting that starts here can go through ordinary comparison and counts as older than any
// present-day date. Fixing it to UTC makes it the same instant whatever zone the machine is in.
QDateTime KRDefaultKeys::distantPast() { return QDateTime(QDate(1, 1, 1), QTime(0, 0), QTimeZone::utc()); }

// Fixes the stored form of a colour: four doubles in the order red, green, blue, alpha.
// colorForKey reads the same positions and rejects other lengths, so order and count must change
// in both places together. Values are stored as given, without clamping to 0 to 1.
QVariantList KRDefaultKeys::arrayForRedGreenBlueAlpha(double red, double green, double blue, double alpha)
{
    return QVariantList{red, green, blue, alpha};
}

// Puts the nine background colours of the calendar views into an existing map. insert replaces a
// value already under the key, so a map with changed colours gets these nine back to the defaults
// while its other entries, such as the priority colours, stay as they were. defaultDictionary uses
// it as its last step.
void KRDefaultKeys::setColorDefaultsInDictionary(QVariantMap& d)
{
    // Alpha 0.5 makes this one half transparent; the other eight colours set here are opaque.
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

// Builds the map of defaults anew on each call. Most entries are constants, but a few depend on
// the moment and the machine: today's date and the system time zone in the work hours, the
// locale's first weekday, and the stored KRWeekViewSetup. Two calls can therefore give different
// maps, so a saved copy should not be compared with a new one to find what the user changed. Some
// key constants have no entry here, and a reader of those gets no default from this map.
QVariantMap KRDefaultKeys::defaultDictionary()
{
    QVariantMap d;
    // Shared values for the many entries that start the same. insert stores a copy of the variant
    // and Qt's containers detach on write, so changing one entry in the returned map leaves the
    // others alone.
    const QVariant yes(true), no(false);
    const QVariant empty{QString("")};
    const QVariant emptyArray{QVariantList{}};
    const QVariant emptyDict{QVariantMap{}};
    // Stands for "has not happened yet" in the date settings. Those entries start out as a
    // QDateTime, so with the defaults in place readers need no separate case for a missing date.
    const QVariant never(distantPast());

    // Start-up, identity and maintenance
    d.insert(uniqueIdentifier, empty);
    d.insert(KRForceSettingsSyncKey, empty);
    d.insert(KRLogging, integer(0));
    d.insert(KRDShowMenuStatusItem, yes);
    d.insert(KRDateDatabaseWasLastAnalyzed, never);
    // A number, not a flag: this and KRNetworkSyncErrorFlag are stored as whole numbers, unlike
    // the yes/no entries around them. Keep the type when changing a default, since a reader may
    // test the variant's type, as colorForKey does.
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
    // Gets a QByteArray rather than the shared text value, so the variant has the type for bytes
    // from the start. The same holds for KRSignificantLocationChangeLastLocation further down.
    d.insert(PushNotificationTokenData, QVariant(QByteArray("")));
    d.insert(KRBadgeNotificationArchiveArray, emptyArray);

    // Owner and access lock
    d.insert(KROwnerContactID, empty);
    d.insert(KROwnerName, empty);
    d.insert(KROwnerEmail, empty);
    d.insert(KRLaunchPassword, empty);
    d.insert(KRLaunchPasswordOption, integer(0));
    // Unlike KRLastStoreCheckDate, which starts as a date, this one is a floating-point number
    // starting at 0.0. Code that reads it has to treat it as a number; toDateTime on a double
    // variant gives an invalid date.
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
    // The -1 here and for KRTaskDefaultAlarm means these settings need a signed type; read as
    // unsigned, -1 would turn into a huge number.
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
    // Bit mask: 4094 is 2 + 4 + 8 and so on up to 2048, so bits 1 to 11 are set and bit 0 is
    // clear. By default a test such as mask & 1 is false and mask & 2 is true. The event mask
    // below starts at 0, with no bit set.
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
        // Read once so that all ten times carry the same date even when midnight passes during the
        // loop. The date is only that of the moment the map was built; with the fixed hours, the
        // time of day is the part that stays the same between builds.
        const QDate today = platform::currentLocalDate();
        QVariantMap start, end;
        // Keys are the texts "1" to "5", not numbers. There are no entries for other numbers, so
        // looking up "6" gives an invalid variant, and a reader has to handle an absent day.
        for (int n = 1; n <= 5; ++n) {
            // For n = 1 the start map gets today at 08:00 and the end map today at 17:00, nine
            // hours apart on a day without a clock change. The times are in the system time zone
            // at the time of the call, so they name a different instant on a machine in another
            // zone.
            start.insert(QString::number(n), QDateTime(today, QTime(8, 0, 0), QTimeZone::systemTimeZone()));
            end.insert(QString::number(n), QDateTime(today, QTime(17, 0, 0), QTimeZone::systemTimeZone()));
        }
        d.insert(KRWorkHoursStartTimeDictionary, start);
        d.insert(KRWorkHoursEndTimeDictionary, end);
    }
    d.insert(KRShowISOWeekNumbers, no);

    // Week and day view
    d.insert(KRWeekViewSetup, integer(0));
    // Asks the store, not the map being built: the 0 just inserted for KRWeekViewSetup plays no
    // part. A stored 1 gives 2 here; any other result gives 0. The default thus depends on a
    // setting saved earlier and is fixed at the moment the map is built, so a later change of
    // KRWeekViewSetup has no effect on an existing map.
    d.insert(KRFirstDayOfWeekView, integer(sharedGroupDefaults().integerForKey(KRWeekViewSetup) == 1 ? 2 : 0));
    d.insert(KRDNumberOfDaysToShowInWeekView, integer(7));
    d.insert(KRNumberOfHoursToShowInDaysView, integer(12));
    // The value -1 lies outside the hours 0 to 23, so it can't be mistaken for a real starting
    // hour; readers must check for it before using the number as an hour.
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
    // The locale helper's number is raised by one before it is stored, so a result of 0 becomes 1
    // and 6 becomes 7. KRFirstDayOfWeekView above is not derived from the locale and uses 0 or 2,
    // so don't copy one default into the other.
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
    // One nested map with mixed types: six on/off switches and the whole number DateRange. A
    // reader has to pick the type by field, and a change to one switch means reading, changing and
    // writing back the map as a whole, because it is filed under a single key.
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
    // The same text is also the id of the first section in the two lists above. This flag and the
    // enabled field in the lists are separate values, both true at first; switching one leaves the
    // other as it is.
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
    // Sound settings hold a file name with its extension, not a path. The general key and the task
    // key are separate but start with the same name, so a new default sound has to be changed in
    // both lines.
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
    // Stored through stringFromColor, not as the four-number list used for the other colours.
    // colorForKey accepts only a list, so for a string stored here it would return a
    // default-constructed colour; this key needs a conversion from text instead.
    d.insert(KRTaskBuiltInCalendarColor, expanded::stringFromColor(KRColor::blackColor()));

    // Colours
    d.insert(KRColorTaskOverdue, rgba(1.0, 0.0, 0.0, 1.0));
    // Key texts carry the priority number, and the colours run from red (1) over orange (5) and
    // green (10) to cyan (15). Code that builds a key from a priority finds a background entry
    // just for 0, 1, 5, 10 and 15; other numbers have no key here.
    d.insert(KRCalPriorityColor_1_background, rgba(1.0, 0.0, 0.0, 1.0));
    d.insert(KRCalPriorityColor_5_background, rgba(1.0, 0.5, 0.0, 1.0));
    d.insert(KRCalPriorityColor_10_background, rgba(0.0, 1.0, 0.0, 1.0));
    d.insert(KRCalPriorityColor_15_background, rgba(0.0, 1.0, 1.0, 1.0));
    d.insert(KRCalPriorityColor_0_background, grey(0.25, 1.0));
    d.insert(KRCalPriorityColor_Busy, rgba(0.0, 0.0, 1.0, 1.0));
    // Written with decimal points because 2 / 3 in whole numbers is 0, which would turn this light
    // grey into black. The result is about 0.667 for each component.
    d.insert(KRCalPriorityColor_Free, grey(2.0 / 3.0, 1.0));
    // Float literals widened to double keep the rounding of float: 0.9f becomes about 0.89999998,
    // not 0.9. Writing plain double literals here would change the stored numbers slightly, which
    // matters to code that compares a saved colour with the default for equality.
    d.insert(KRCalPriorityColor_OutOfOffice, rgba(double(0.028f), double(0.783f), double(0.363f), double(1.0f)));
    d.insert(KRCalPriorityColor_Tentative, rgba(double(0.0f), double(0.9f), double(1.0f), double(1.0f)));

    // Runs after the inserts above, so for a key set in both places its value would win. None of
    // its nine keys is set earlier in this method.
    setColorDefaultsInDictionary(d);
    return d;
}

// Reads a colour from the store and checks its shape before using it. A value that isn't a list or
// hasn't four elements gives a default-constructed KRColor, without a message, so callers must be
// ready for that result. With the default of KRColorWorkHours stored, the list 0.882, 0.949,
// 0.956, 0.5 becomes red, green, blue and alpha in that order.
KRColor KRDefaultKeys::colorForKey(const QString& key)
{
    // Reads only the store. defaultDictionary isn't consulted here, so a default is seen only if
    // the store itself delivers it for a key without a saved value.
    const QVariant v = sharedGroupDefaults().objectForKey(key);
    // An exact type test: a QStringList also converts to a list but is turned away here, as are a
    // text and an invalid variant. It comes before toList, which would give an empty list for
    // types it can't convert.
    if (v.typeId() != QMetaType::QVariantList)
        return {};
    const QVariantList list = v.toList();
    // Guards the fixed positions 0 to 3 below, since reading past the end of a QList is undefined.
    // A two-number grey (white, alpha) is rejected too; greys have to be stored with all four
    // components, as the grey helper does.
    if (list.size() != 4)
        return {};
    auto f = [](const QVariant& e) { return double(KRValue::floatValue(e)); };
    return KRColor::rgb(f(list[0]), f(list[1]), f(list[2]), f(list[3]), KRColorSpace::DeviceRGB);
}

// The text, not the C++ name, is what saved settings are filed under. Renaming a constant leaves
// saved data reachable, but changing its text cuts the program off from values saved under the old
// one. In this list text and name are the same except for the last two constants. Each definition
// also carries KR_CONSTANT_LEVEL(0), and a new one should have it too. Two settings must not get
// the same text, because they would share one value.
const QString KRDefaultKeys::uniqueIdentifier KR_CONSTANT_LEVEL(0) = QStringLiteral("uniqueIdentifier");
const QString KRDefaultKeys::KRForceSettingsSyncKey KR_CONSTANT_LEVEL(0) = QStringLiteral("KRForceSettingsSyncKey");
const QString KRDefaultKeys::KRLogging KR_CONSTANT_LEVEL(0) = QStringLiteral("KRLogging");
const QString KRDefaultKeys::KRDShowMenuStatusItem KR_CONSTANT_LEVEL(0) = QStringLiteral("KRDShowMenuStatusItem");
const QString KRDefaultKeys::KRDateDatabaseWasLastAnalyzed KR_CONSTANT_LEVEL(0) = QStringLiteral("KRDateDatabaseWasLastAnalyzed");
const QString KRDefaultKeys::KRFSCKCalendarOnLaunch KR_CONSTANT_LEVEL(0) = QStringLiteral("KRFSCKCalendarOnLaunch");
const QString KRDefaultKeys::KRLastStoreCheckDate KR_CONSTANT_LEVEL(0) = QStringLiteral("KRLastStoreCheckDate");
const QString KRDefaultKeys::KRMessageCheck KR_CONSTANT_LEVEL(0) = QStringLiteral("KRMessageCheck");
const QString KRDefaultKeys::KRMessageLastMessageID KR_CONSTANT_LEVEL(0) = QStringLiteral("KRMessageLastMessageID");
const QString KRDefaultKeys::KRNetworkSyncErrorFlag KR_CONSTANT_LEVEL(0) = QStringLiteral("KRNetworkSyncErrorFlag");
const QString KRDefaultKeys::KRSetupAssistantHasRun KR_CONSTANT_LEVEL(0) = QStringLiteral("KRSetupAssistantHasRun");
const QString KRDefaultKeys::KRProductTourHasRun KR_CONSTANT_LEVEL(0) = QStringLiteral("KRProductTourHasRun");
const QString KRDefaultKeys::KRCrashCount KR_CONSTANT_LEVEL(0) = QStringLiteral("KRCrashCount");
const QString KRDefaultKeys::KRSelectedDesktopTab KR_CONSTANT_LEVEL(0) = QStringLiteral("KRSelectedDesktopTab");
const QString KRDefaultKeys::KRAskForRating KR_CONSTANT_LEVEL(0) = QStringLiteral("KRAskForRating");
const QString KRDefaultKeys::KRSoftwareUpdateIncludeBeta KR_CONSTANT_LEVEL(0) = QStringLiteral("KRSoftwareUpdateIncludeBeta");
const QString KRDefaultKeys::KRWatchCorvaneEnabled KR_CONSTANT_LEVEL(0) = QStringLiteral("KRWatchCorvaneEnabled");
const QString KRDefaultKeys::KRTessalySubscribed KR_CONSTANT_LEVEL(0) = QStringLiteral("KRTessalySubscribed");
const QString KRDefaultKeys::PushNotificationTokenData KR_CONSTANT_LEVEL(0) = QStringLiteral("PushNotificationTokenData");
const QString KRDefaultKeys::KRBadgeNotificationArchiveArray KR_CONSTANT_LEVEL(0) = QStringLiteral("KRBadgeNotificationArchiveArray");
const QString KRDefaultKeys::KROwnerContactID KR_CONSTANT_LEVEL(0) = QStringLiteral("KROwnerContactID");
const QString KRDefaultKeys::KROwnerName KR_CONSTANT_LEVEL(0) = QStringLiteral("KROwnerName");
const QString KRDefaultKeys::KROwnerEmail KR_CONSTANT_LEVEL(0) = QStringLiteral("KROwnerEmail");
const QString KRDefaultKeys::KRLaunchPassword KR_CONSTANT_LEVEL(0) = QStringLiteral("KRLaunchPassword");
const QString KRDefaultKeys::KRLaunchPasswordOption KR_CONSTANT_LEVEL(0) = QStringLiteral("KRLaunchPasswordOption");
const QString KRDefaultKeys::KRLaunchPasswordLastSuccessful KR_CONSTANT_LEVEL(0) = QStringLiteral("KRLaunchPasswordLastSuccessful");
const QString KRDefaultKeys::KRPasswordIsTouchID KR_CONSTANT_LEVEL(0) = QStringLiteral("KRPasswordIsTouchID");
const QString KRDefaultKeys::KRAutomaticBackup KR_CONSTANT_LEVEL(0) = QStringLiteral("KRAutomaticBackup");
const QString KRDefaultKeys::KRAutomaticBackupLastBackupDate KR_CONSTANT_LEVEL(0) = QStringLiteral("KRAutomaticBackupLastBackupDate");
const QString KRDefaultKeys::KRAutomaticBackupLastFullBackupDate KR_CONSTANT_LEVEL(0) = QStringLiteral("KRAutomaticBackupLastFullBackupDate");
const QString KRDefaultKeys::KRAutomaticSyncInterval KR_CONSTANT_LEVEL(0) = QStringLiteral("KRAutomaticSyncInterval");
const QString KRDefaultKeys::KRSubscribedCalendarMaxBytes KR_CONSTANT_LEVEL(0) = QStringLiteral("KRSubscribedCalendarMaxBytes");
const QString KRDefaultKeys::KRPublicCalendarDirectoryURL KR_CONSTANT_LEVEL(0) = QStringLiteral("KRPublicCalendarDirectoryURL");
const QString KRDefaultKeys::KRSystemChangesBusAddress KR_CONSTANT_LEVEL(0) = QStringLiteral("KRSystemChangesBusAddress");
const QString KRDefaultKeys::KRAutomaticSyncTimeCheck KR_CONSTANT_LEVEL(0) = QStringLiteral("KRAutomaticSyncTimeCheck");
const QString KRDefaultKeys::KRWeeklySubscribedCalendarSync KR_CONSTANT_LEVEL(0) = QStringLiteral("KRWeeklySubscribedCalendarSync");
const QString KRDefaultKeys::KRDefaultNewEventDuration KR_CONSTANT_LEVEL(0) = QStringLiteral("KRDefaultNewEventDuration");
const QString KRDefaultKeys::KRDefaultAlarm KR_CONSTANT_LEVEL(0) = QStringLiteral("KRDefaultAlarm");
const QString KRDefaultKeys::KRTaskDefaultAlarm KR_CONSTANT_LEVEL(0) = QStringLiteral("KRTaskDefaultAlarm");
const QString KRDefaultKeys::KRDefaultTagsEvent KR_CONSTANT_LEVEL(0) = QStringLiteral("KRDefaultTagsEvent");
const QString KRDefaultKeys::KRDefaultTagsTasks KR_CONSTANT_LEVEL(0) = QStringLiteral("KRDefaultTagsTasks");
// The 2 belongs to the key text; without it, values saved under this key are no longer found.
const QString KRDefaultKeys::KRTaskDefaultStartDate2 KR_CONSTANT_LEVEL(0) = QStringLiteral("KRTaskDefaultStartDate2");
const QString KRDefaultKeys::KRTaskDefaultDates KR_CONSTANT_LEVEL(0) = QStringLiteral("KRTaskDefaultDates");
const QString KRDefaultKeys::KRTaskDefaultImportance KR_CONSTANT_LEVEL(0) = QStringLiteral("KRTaskDefaultImportance");
const QString KRDefaultKeys::KRTaskDefaultProjectType KR_CONSTANT_LEVEL(0) = QStringLiteral("KRTaskDefaultProjectType");
// From here to KRDefaultEventKitCalendarIdentifier the six keys have no entry in
// defaultDictionary. A reader can't count on a default from that map and has to handle a missing
// value itself.
const QString KRDefaultKeys::KRTaskMode2 KR_CONSTANT_LEVEL(0) = QStringLiteral("KRTaskMode2");
const QString KRDefaultKeys::KRDefaultCalendarID_URL KR_CONSTANT_LEVEL(0) = QStringLiteral("KRDefaultCalendarID_URL");
const QString KRDefaultKeys::KRDefaultTaskCalendarID_URL KR_CONSTANT_LEVEL(0) = QStringLiteral("KRDefaultTaskCalendarID_URL");
const QString KRDefaultKeys::KRDefaultNotesCalendarID_URL KR_CONSTANT_LEVEL(0) = QStringLiteral("KRDefaultNotesCalendarID_URL");
const QString KRDefaultKeys::KRDefaultProjectTasks KR_CONSTANT_LEVEL(0) = QStringLiteral("KRDefaultProjectTasks");
const QString KRDefaultKeys::KRDefaultEventKitCalendarIdentifier KR_CONSTANT_LEVEL(0) = QStringLiteral("KRDefaultEventKitCalendarIdentifier");
const QString KRDefaultKeys::KRLastLocationChosen KR_CONSTANT_LEVEL(0) = QStringLiteral("KRLastLocationChosen");
const QString KRDefaultKeys::KRLocationRadiusDefault KR_CONSTANT_LEVEL(0) = QStringLiteral("KRLocationRadiusDefault");
const QString KRDefaultKeys::KRAudioVolumeDefault KR_CONSTANT_LEVEL(0) = QStringLiteral("KRAudioVolumeDefault");
const QString KRDefaultKeys::KRMinutesToShowOnTimePicker KR_CONSTANT_LEVEL(0) = QStringLiteral("KRMinutesToShowOnTimePicker");
const QString KRDefaultKeys::KRTaskEditorFeatureMask KR_CONSTANT_LEVEL(0) = QStringLiteral("KRTaskEditorFeatureMask");
const QString KRDefaultKeys::KRTaskEditorFeatureMask_sequence KR_CONSTANT_LEVEL(0) = QStringLiteral("KRTaskEditorFeatureMask_sequence");
const QString KRDefaultKeys::KRTaskEditorTaskTypeLast KR_CONSTANT_LEVEL(0) = QStringLiteral("KRTaskEditorTaskTypeLast");
const QString KRDefaultKeys::KREventEditorFeatureMask KR_CONSTANT_LEVEL(0) = QStringLiteral("KREventEditorFeatureMask");
const QString KRDefaultKeys::KRDEditorTaskFields KR_CONSTANT_LEVEL(0) = QStringLiteral("KRDEditorTaskFields");
const QString KRDefaultKeys::KRDEditorEventFields KR_CONSTANT_LEVEL(0) = QStringLiteral("KRDEditorEventFields");
const QString KRDefaultKeys::KRNLPEnabledNewTask KR_CONSTANT_LEVEL(0) = QStringLiteral("KRNLPEnabledNewTask");
const QString KRDefaultKeys::KRNLPEnabledExistingTask KR_CONSTANT_LEVEL(0) = QStringLiteral("KRNLPEnabledExistingTask");
const QString KRDefaultKeys::KRNLPEnabledNewEvent KR_CONSTANT_LEVEL(0) = QStringLiteral("KRNLPEnabledNewEvent");
const QString KRDefaultKeys::KRNLPEnabledExistingEvent KR_CONSTANT_LEVEL(0) = QStringLiteral("KRNLPEnabledExistingEvent");
const QString KRDefaultKeys::KRLocationAutoCompleteEnabled KR_CONSTANT_LEVEL(0) = QStringLiteral("KRLocationAutoCompleteEnabled");
const QString KRDefaultKeys::KRAutoTitleCompleteEnabled KR_CONSTANT_LEVEL(0) = QStringLiteral("KRAutoTitleCompleteEnabled");
const QString KRDefaultKeys::KRConflictCheckingEnabled KR_CONSTANT_LEVEL(0) = QStringLiteral("KRConflictCheckingEnabled");
const QString KRDefaultKeys::KRTextExpanderMode KR_CONSTANT_LEVEL(0) = QStringLiteral("KRTextExpanderMode");
const QString KRDefaultKeys::KRTextCapitalizeWords KR_CONSTANT_LEVEL(0) = QStringLiteral("KRTextCapitalizeWords");
const QString KRDefaultKeys::KRTimeZoneSupport KR_CONSTANT_LEVEL(0) = QStringLiteral("KRTimeZoneSupport");
const QString KRDefaultKeys::KRTimeZoneMRU KR_CONSTANT_LEVEL(0) = QStringLiteral("KRTimeZoneMRU");
const QString KRDefaultKeys::KRWorkHoursStartTimeDictionary KR_CONSTANT_LEVEL(0) = QStringLiteral("KRWorkHoursStartTimeDictionary");
const QString KRDefaultKeys::KRWorkHoursEndTimeDictionary KR_CONSTANT_LEVEL(0) = QStringLiteral("KRWorkHoursEndTimeDictionary");
const QString KRDefaultKeys::KRShowISOWeekNumbers KR_CONSTANT_LEVEL(0) = QStringLiteral("KRShowISOWeekNumbers");
// Read by defaultDictionary while it builds the defaults, so this key has an effect on
// KRFirstDayOfWeekView as well as its own entry. A changed text here would make that read miss the
// saved choice.
const QString KRDefaultKeys::KRWeekViewSetup KR_CONSTANT_LEVEL(0) = QStringLiteral("KRWeekViewSetup");
const QString KRDefaultKeys::KRFirstDayOfWeekView KR_CONSTANT_LEVEL(0) = QStringLiteral("KRFirstDayOfWeekView");
const QString KRDefaultKeys::KRDNumberOfDaysToShowInWeekView KR_CONSTANT_LEVEL(0) = QStringLiteral("KRDNumberOfDaysToShowInWeekView");
const QString KRDefaultKeys::KRNumberOfHoursToShowInDaysView KR_CONSTANT_LEVEL(0) = QStringLiteral("KRNumberOfHoursToShowInDaysView");
const QString KRDefaultKeys::KRDayStartsAtHourInDaysView KR_CONSTANT_LEVEL(0) = QStringLiteral("KRDayStartsAtHourInDaysView");
const QString KRDefaultKeys::KRWeekViewOrientation KR_CONSTANT_LEVEL(0) = QStringLiteral("KRWeekViewOrientation");
const QString KRDefaultKeys::KRWeekViewUseFullScreenDetail KR_CONSTANT_LEVEL(0) = QStringLiteral("KRWeekViewUseFullScreenDetail");
const QString KRDefaultKeys::KRWeekViewUseLandscapeColumns KR_CONSTANT_LEVEL(0) = QStringLiteral("KRWeekViewUseLandscapeColumns");
const QString KRDefaultKeys::KRWeekCellStyle KR_CONSTANT_LEVEL(0) = QStringLiteral("KRWeekCellStyle");
const QString KRDefaultKeys::KRAgendaShowsTimeBars KR_CONSTANT_LEVEL(0) = QStringLiteral("KRAgendaShowsTimeBars");
const QString KRDefaultKeys::KRWeekShowsTimeBars KR_CONSTANT_LEVEL(0) = QStringLiteral("KRWeekShowsTimeBars");
const QString KRDefaultKeys::KRDayViewFontSize KR_CONSTANT_LEVEL(0) = QStringLiteral("KRDayViewFontSize");
const QString KRDefaultKeys::KRDayViewTimeLineHeight KR_CONSTANT_LEVEL(0) = QStringLiteral("KRDayViewTimeLineHeight");
const QString KRDefaultKeys::KRDayViewNumberOfAllDayEventsShown KR_CONSTANT_LEVEL(0) = QStringLiteral("KRDayViewNumberOfAllDayEventsShown");
const QString KRDefaultKeys::KRShowFullScreen KR_CONSTANT_LEVEL(0) = QStringLiteral("KRShowFullScreen");
const QString KRDefaultKeys::KRFirstDayOfMonthView KR_CONSTANT_LEVEL(0) = QStringLiteral("KRFirstDayOfMonthView");
const QString KRDefaultKeys::KRFirstDayOfLandscapeView KR_CONSTANT_LEVEL(0) = QStringLiteral("KRFirstDayOfLandscapeView");
const QString KRDefaultKeys::KRSideBarStyleTodayView KR_CONSTANT_LEVEL(0) = QStringLiteral("KRSideBarStyleTodayView");
const QString KRDefaultKeys::KRSideBarStyleMonthView KR_CONSTANT_LEVEL(0) = QStringLiteral("KRSideBarStyleMonthView");
const QString KRDefaultKeys::KRMonthFutureShading KR_CONSTANT_LEVEL(0) = QStringLiteral("KRMonthFutureShading");
const QString KRDefaultKeys::KRMonthViewStyle KR_CONSTANT_LEVEL(0) = QStringLiteral("KRMonthViewStyle");
const QString KRDefaultKeys::KRMonthCellStyle KR_CONSTANT_LEVEL(0) = QStringLiteral("KRMonthCellStyle");
const QString KRDefaultKeys::KRMonthCellFontSize KR_CONSTANT_LEVEL(0) = QStringLiteral("KRMonthCellFontSize");
const QString KRDefaultKeys::KREventCellPriorityDisplay KR_CONSTANT_LEVEL(0) = QStringLiteral("KREventCellPriorityDisplay");
const QString KRDefaultKeys::KRNumberOfDaysInMonthWeekRow KR_CONSTANT_LEVEL(0) = QStringLiteral("KRNumberOfDaysInMonthWeekRow");
const QString KRDefaultKeys::KRMonthViewNumberOfRowsToDisplay KR_CONSTANT_LEVEL(0) = QStringLiteral("KRMonthViewNumberOfRowsToDisplay");
const QString KRDefaultKeys::KRCalendarEventsTimesOnRight KR_CONSTANT_LEVEL(0) = QStringLiteral("KRCalendarEventsTimesOnRight");
const QString KRDefaultKeys::KRListViewShowsEmptyDays KR_CONSTANT_LEVEL(0) = QStringLiteral("KRListViewShowsEmptyDays");
const QString KRDefaultKeys::DefaultViewIdentifier KR_CONSTANT_LEVEL(0) = QStringLiteral("DefaultViewIdentifier");
const QString KRDefaultKeys::CalendarViewNavigationControllerSegment KR_CONSTANT_LEVEL(0) = QStringLiteral("CalendarViewNavigationControllerSegment");
const QString KRDefaultKeys::TasksViewNavigationControllerDictIndexPath KR_CONSTANT_LEVEL(0) = QStringLiteral("TasksViewNavigationControllerDictIndexPath");
const QString KRDefaultKeys::NotesViewNavigationControllerDictIndexPath KR_CONSTANT_LEVEL(0) = QStringLiteral("NotesViewNavigationControllerDictIndexPath");
const QString KRDefaultKeys::ContactsViewNavigationControllerDictIndexPath KR_CONSTANT_LEVEL(0) = QStringLiteral("ContactsViewNavigationControllerDictIndexPath");
const QString KRDefaultKeys::SettingsViewNavigationControllerIndexPath KR_CONSTANT_LEVEL(0) = QStringLiteral("SettingsViewNavigationControllerIndexPath");
const QString KRDefaultKeys::KRLastTasksViewToolbarScope KR_CONSTANT_LEVEL(0) = QStringLiteral("KRLastTasksViewToolbarScope");
const QString KRDefaultKeys::KRLastNotesViewToolbarScope KR_CONSTANT_LEVEL(0) = QStringLiteral("KRLastNotesViewToolbarScope");
const QString KRDefaultKeys::KRLastContactsViewToolbarScope KR_CONSTANT_LEVEL(0) = QStringLiteral("KRLastContactsViewToolbarScope");
const QString KRDefaultKeys::KRTasksShowInAgenda KR_CONSTANT_LEVEL(0) = QStringLiteral("KRTasksShowInAgenda");
const QString KRDefaultKeys::KRTasksShowInWeek KR_CONSTANT_LEVEL(0) = QStringLiteral("KRTasksShowInWeek");
const QString KRDefaultKeys::KRTasksShowInMonth KR_CONSTANT_LEVEL(0) = QStringLiteral("KRTasksShowInMonth");
const QString KRDefaultKeys::KRTasksShowInDay KR_CONSTANT_LEVEL(0) = QStringLiteral("KRTasksShowInDay");
const QString KRDefaultKeys::KRNotesShowInCalendarView KR_CONSTANT_LEVEL(0) = QStringLiteral("KRNotesShowInCalendarView");
const QString KRDefaultKeys::KRTasksShowInCalendarStyle KR_CONSTANT_LEVEL(0) = QStringLiteral("KRTasksShowInCalendarStyle");
const QString KRDefaultKeys::KRTasksCalendarShowOverdueOnToday KR_CONSTANT_LEVEL(0) = QStringLiteral("KRTasksCalendarShowOverdueOnToday");
const QString KRDefaultKeys::KRTasksCalendarShowCompletedTasks KR_CONSTANT_LEVEL(0) = QStringLiteral("KRTasksCalendarShowCompletedTasks");
const QString KRDefaultKeys::KRTasksFadedIfStartDateIsFuture KR_CONSTANT_LEVEL(0) = QStringLiteral("KRTasksFadedIfStartDateIsFuture");
const QString KRDefaultKeys::KRTaskGroupings KR_CONSTANT_LEVEL(0) = QStringLiteral("KRTaskGroupings");
const QString KRDefaultKeys::KRTaskShowCompletedTasks KR_CONSTANT_LEVEL(0) = QStringLiteral("KRTaskShowCompletedTasks");
const QString KRDefaultKeys::KRGroupManagerTasksOptions KR_CONSTANT_LEVEL(0) = QStringLiteral("KRGroupManagerTasksOptions");
const QString KRDefaultKeys::KRGroupManagerNotesOptions KR_CONSTANT_LEVEL(0) = QStringLiteral("KRGroupManagerNotesOptions");
const QString KRDefaultKeys::KRDSidebarTaskViewLastState KR_CONSTANT_LEVEL(0) = QStringLiteral("KRDSidebarTaskViewLastState");
const QString KRDefaultKeys::KRTaskHierarchyMode KR_CONSTANT_LEVEL(0) = QStringLiteral("KRTaskHierarchyMode");
const QString KRDefaultKeys::KRPreserveTaskHierarchyWhenFiltered KR_CONSTANT_LEVEL(0) = QStringLiteral("KRPreserveTaskHierarchyWhenFiltered");
const QString KRDefaultKeys::KRTasksProjectsShowStats KR_CONSTANT_LEVEL(0) = QStringLiteral("KRTasksProjectsShowStats");
const QString KRDefaultKeys::KRTaskShowSubtasks KR_CONSTANT_LEVEL(0) = QStringLiteral("KRTaskShowSubtasks");
const QString KRDefaultKeys::KRTaskViewCollapseExpand KR_CONSTANT_LEVEL(0) = QStringLiteral("KRTaskViewCollapseExpand");
const QString KRDefaultKeys::KRTaskFilterDictionary KR_CONSTANT_LEVEL(0) = QStringLiteral("KRTaskFilterDictionary");
const QString KRDefaultKeys::KRFilterDictionary KR_CONSTANT_LEVEL(0) = QStringLiteral("KRFilterDictionary");
const QString KRDefaultKeys::KRSearchViewOptions KR_CONSTANT_LEVEL(0) = QStringLiteral("KRSearchViewOptions");
const QString KRDefaultKeys::KRExpandedTaskGroupTags KR_CONSTANT_LEVEL(0) = QStringLiteral("KRExpandedTaskGroupTags");
const QString KRDefaultKeys::KRExpandedNoteGroupTags KR_CONSTANT_LEVEL(0) = QStringLiteral("KRExpandedNoteGroupTags");
const QString KRDefaultKeys::KRExpandedContactGroupTags KR_CONSTANT_LEVEL(0) = QStringLiteral("KRExpandedContactGroupTags");
const QString KRDefaultKeys::KRNoteGroupings KR_CONSTANT_LEVEL(0) = QStringLiteral("KRNoteGroupings");
const QString KRDefaultKeys::KRContactGroupings KR_CONSTANT_LEVEL(0) = QStringLiteral("KRContactGroupings");
const QString KRDefaultKeys::KRTableCellCustomization KR_CONSTANT_LEVEL(0) = QStringLiteral("KRTableCellCustomization");
// Holds a list of maps, not a flag. The fields of each map are named by the KRTodayViewSection
// constants further down.
const QString KRDefaultKeys::KRTodayViewSections KR_CONSTANT_LEVEL(0) = QStringLiteral("KRTodayViewSections");
const QString KRDefaultKeys::KRTodaySidebarViewSections KR_CONSTANT_LEVEL(0) = QStringLiteral("KRTodaySidebarViewSections");
// Serves twice: as a settings key with its own flag and as a section id inside the lists. Changing
// the text affects both uses, including ids already saved in the lists.
const QString KRDefaultKeys::KRTodayShowWeather KR_CONSTANT_LEVEL(0) = QStringLiteral("KRTodayShowWeather");
const QString KRDefaultKeys::KRTodayShowETA KR_CONSTANT_LEVEL(0) = QStringLiteral("KRTodayShowETA");
const QString KRDefaultKeys::KRTodayCorvaneShowTasks KR_CONSTANT_LEVEL(0) = QStringLiteral("KRTodayCorvaneShowTasks");
const QString KRDefaultKeys::KRTodayCorvaneShowAllDayEvents KR_CONSTANT_LEVEL(0) = QStringLiteral("KRTodayCorvaneShowAllDayEvents");
const QString KRDefaultKeys::KRTodayCorvaneShowWeather KR_CONSTANT_LEVEL(0) = QStringLiteral("KRTodayCorvaneShowWeather");
const QString KRDefaultKeys::KRTodayCorvaneShowOverdueTasks KR_CONSTANT_LEVEL(0) = QStringLiteral("KRTodayCorvaneShowOverdueTasks");
const QString KRDefaultKeys::KRTodayCorvaneShowPreviousEvents KR_CONSTANT_LEVEL(0) = QStringLiteral("KRTodayCorvaneShowPreviousEvents");
const QString KRDefaultKeys::KRCalendarWeatherShowing KR_CONSTANT_LEVEL(0) = QStringLiteral("KRCalendarWeatherShowing");
const QString KRDefaultKeys::KRWeatherLastRequestTime KR_CONSTANT_LEVEL(0) = QStringLiteral("KRWeatherLastRequestTime");
const QString KRDefaultKeys::KRWeatherPlacemark KR_CONSTANT_LEVEL(0) = QStringLiteral("KRWeatherPlacemark");
const QString KRDefaultKeys::KRWeatherCustomQueryName KR_CONSTANT_LEVEL(0) = QStringLiteral("KRWeatherCustomQueryName");
const QString KRDefaultKeys::KRWeatherDisplayOverride KR_CONSTANT_LEVEL(0) = QStringLiteral("KRWeatherDisplayOverride");
const QString KRDefaultKeys::KREventKitSupportOn KR_CONSTANT_LEVEL(0) = QStringLiteral("KREventKitSupportOn");
const QString KRDefaultKeys::KREKReminderSupportOn KR_CONSTANT_LEVEL(0) = QStringLiteral("KREKReminderSupportOn");
const QString KRDefaultKeys::KREventKitCalendarsToRead KR_CONSTANT_LEVEL(0) = QStringLiteral("KREventKitCalendarsToRead");
const QString KRDefaultKeys::KREventKitCalendarsToIgnore KR_CONSTANT_LEVEL(0) = QStringLiteral("KREventKitCalendarsToIgnore");
const QString KRDefaultKeys::KREventKitReminderListsToRead KR_CONSTANT_LEVEL(0) = QStringLiteral("KREventKitReminderListsToRead");
const QString KRDefaultKeys::KREventKitReminderListsToIgnore KR_CONSTANT_LEVEL(0) = QStringLiteral("KREventKitReminderListsToIgnore");
const QString KRDefaultKeys::KREKReminderConvertToKRSyncAccount KR_CONSTANT_LEVEL(0) = QStringLiteral("KREKReminderConvertToKRSyncAccount");
const QString KRDefaultKeys::KREKReminderConvertFromReminderList KR_CONSTANT_LEVEL(0) = QStringLiteral("KREKReminderConvertFromReminderList");
const QString KRDefaultKeys::KREventKitUseKREditorForCreating KR_CONSTANT_LEVEL(0) = QStringLiteral("KREventKitUseKREditorForCreating");
const QString KRDefaultKeys::KREventKitUseKREditorForEditing KR_CONSTANT_LEVEL(0) = QStringLiteral("KREventKitUseKREditorForEditing");
const QString KRDefaultKeys::KREventKitUseKRAlarms KR_CONSTANT_LEVEL(0) = QStringLiteral("KREventKitUseKRAlarms");
const QString KRDefaultKeys::KREventKitAddressBookUsed KR_CONSTANT_LEVEL(0) = QStringLiteral("KREventKitAddressBookUsed");
const QString KRDefaultKeys::KRNotificationsEvents KR_CONSTANT_LEVEL(0) = QStringLiteral("KRNotificationsEvents");
const QString KRDefaultKeys::KRNotificationsTasks KR_CONSTANT_LEVEL(0) = QStringLiteral("KRNotificationsTasks");
const QString KRDefaultKeys::KRNotificationsNotes KR_CONSTANT_LEVEL(0) = QStringLiteral("KRNotificationsNotes");
const QString KRDefaultKeys::KRNotificationsInformational KR_CONSTANT_LEVEL(0) = QStringLiteral("KRNotificationsInformational");
const QString KRDefaultKeys::KRAlarmNotificationNotificationSoundDefault KR_CONSTANT_LEVEL(0) = QStringLiteral("KRAlarmNotificationNotificationSoundDefault");
const QString KRDefaultKeys::KRAlarmNotificationNotificationSoundTaskDefault KR_CONSTANT_LEVEL(0) = QStringLiteral("KRAlarmNotificationNotificationSoundTaskDefault");
const QString KRDefaultKeys::KRAlarmNotificationNotificationRepeat KR_CONSTANT_LEVEL(0) = QStringLiteral("KRAlarmNotificationNotificationRepeat");
const QString KRDefaultKeys::KRAlarmNotificationNotificationTaskRepeat KR_CONSTANT_LEVEL(0) = QStringLiteral("KRAlarmNotificationNotificationTaskRepeat");
const QString KRDefaultKeys::KRAlarmNotificationNotificationTimeZone KR_CONSTANT_LEVEL(0) = QStringLiteral("KRAlarmNotificationNotificationTimeZone");
const QString KRDefaultKeys::KRAlarmNotificationNotificationNeedsToBeReset KR_CONSTANT_LEVEL(0) = QStringLiteral("KRAlarmNotificationNotificationNeedsToBeReset");
const QString KRDefaultKeys::KRLastPushAlarmCheck KR_CONSTANT_LEVEL(0) = QStringLiteral("KRLastPushAlarmCheck");
const QString KRDefaultKeys::KRTaskBadgeMode KR_CONSTANT_LEVEL(0) = QStringLiteral("KRTaskBadgeMode");
const QString KRDefaultKeys::KRNotesBadgeMode KR_CONSTANT_LEVEL(0) = QStringLiteral("KRNotesBadgeMode");
const QString KRDefaultKeys::KRSpringBoardBadgeMode KR_CONSTANT_LEVEL(0) = QStringLiteral("KRSpringBoardBadgeMode");
const QString KRDefaultKeys::KRAppIconShowsDate KR_CONSTANT_LEVEL(0) = QStringLiteral("KRAppIconShowsDate");
const QString KRDefaultKeys::KRSignificantLocationChangeMonitoring KR_CONSTANT_LEVEL(0) = QStringLiteral("KRSignificantLocationChangeMonitoring");
const QString KRDefaultKeys::KRSignificantLocationChangeLastLocation KR_CONSTANT_LEVEL(0) = QStringLiteral("KRSignificantLocationChangeLastLocation");
const QString KRDefaultKeys::KRBeaconIdentifierMajor KR_CONSTANT_LEVEL(0) = QStringLiteral("KRBeaconIdentifierMajor");
const QString KRDefaultKeys::KRBeaconIdentifierMinor KR_CONSTANT_LEVEL(0) = QStringLiteral("KRBeaconIdentifierMinor");
const QString KRDefaultKeys::KRBeaconIsBeacon KR_CONSTANT_LEVEL(0) = QStringLiteral("KRBeaconIsBeacon");
const QString KRDefaultKeys::KRNotesVoiceSupportsBluetoothAudio KR_CONSTANT_LEVEL(0) = QStringLiteral("KRNotesVoiceSupportsBluetoothAudio");
const QString KRDefaultKeys::KRNoteLastHTML KR_CONSTANT_LEVEL(0) = QStringLiteral("KRNoteLastHTML");
const QString KRDefaultKeys::KRNoteEditorTextSize KR_CONSTANT_LEVEL(0) = QStringLiteral("KRNoteEditorTextSize");
const QString KRDefaultKeys::KRThemeStyle KR_CONSTANT_LEVEL(0) = QStringLiteral("KRThemeStyle");
const QString KRDefaultKeys::KRFontSize KR_CONSTANT_LEVEL(0) = QStringLiteral("KRFontSize");
const QString KRDefaultKeys::KRDetailViewFontSize KR_CONSTANT_LEVEL(0) = QStringLiteral("KRDetailViewFontSize");
const QString KRDefaultKeys::KRCalendarItemDisplayLength KR_CONSTANT_LEVEL(0) = QStringLiteral("KRCalendarItemDisplayLength");
const QString KRDefaultKeys::KRPastDueStyle KR_CONSTANT_LEVEL(0) = QStringLiteral("KRPastDueStyle");
const QString KRDefaultKeys::KRCalendarColorDisplay KR_CONSTANT_LEVEL(0) = QStringLiteral("KRCalendarColorDisplay");
const QString KRDefaultKeys::KRCalendarColorTaskDisplay KR_CONSTANT_LEVEL(0) = QStringLiteral("KRCalendarColorTaskDisplay");
const QString KRDefaultKeys::KRCalendarColorShowEventMeetingStatusColor KR_CONSTANT_LEVEL(0) = QStringLiteral("KRCalendarColorShowEventMeetingStatusColor");
const QString KRDefaultKeys::KRShadeCalendarWithTrips KR_CONSTANT_LEVEL(0) = QStringLiteral("KRShadeCalendarWithTrips");
const QString KRDefaultKeys::KRTaskBuiltInCalendarColor KR_CONSTANT_LEVEL(0) = QStringLiteral("KRTaskBuiltInCalendarColor");
const QString KRDefaultKeys::KRColorTaskOverdue KR_CONSTANT_LEVEL(0) = QStringLiteral("KRColorTaskOverdue");
// The nine keys from here to KRYearEvenColor are those that setColorDefaultsInDictionary sets. A
// further calendar colour has to be added both to this list and to that method to be covered when
// the method is used on its own.
const QString KRDefaultKeys::KRColorWorkHours KR_CONSTANT_LEVEL(0) = QStringLiteral("KRColorWorkHours");
const QString KRDefaultKeys::KRColorToday KR_CONSTANT_LEVEL(0) = QStringLiteral("KRColorToday");
const QString KRDefaultKeys::KRColorWeekends KR_CONSTANT_LEVEL(0) = QStringLiteral("KRColorWeekends");
const QString KRDefaultKeys::KRColorWeekdays KR_CONSTANT_LEVEL(0) = QStringLiteral("KRColorWeekdays");
const QString KRDefaultKeys::KRMonthColorWeekends KR_CONSTANT_LEVEL(0) = QStringLiteral("KRMonthColorWeekends");
const QString KRDefaultKeys::KRMonthColorWeekdays KR_CONSTANT_LEVEL(0) = QStringLiteral("KRMonthColorWeekdays");
const QString KRDefaultKeys::KRMonthColorOther KR_CONSTANT_LEVEL(0) = QStringLiteral("KRMonthColorOther");
const QString KRDefaultKeys::KRYearOddColor KR_CONSTANT_LEVEL(0) = QStringLiteral("KRYearOddColor");
const QString KRDefaultKeys::KRYearEvenColor KR_CONSTANT_LEVEL(0) = QStringLiteral("KRYearEvenColor");
const QString KRDefaultKeys::KRCalPriorityColor_1_background KR_CONSTANT_LEVEL(0) = QStringLiteral("KRCalPriorityColor_1_background");
const QString KRDefaultKeys::KRCalPriorityColor_5_background KR_CONSTANT_LEVEL(0) = QStringLiteral("KRCalPriorityColor_5_background");
const QString KRDefaultKeys::KRCalPriorityColor_10_background KR_CONSTANT_LEVEL(0) = QStringLiteral("KRCalPriorityColor_10_background");
const QString KRDefaultKeys::KRCalPriorityColor_15_background KR_CONSTANT_LEVEL(0) = QStringLiteral("KRCalPriorityColor_15_background");
const QString KRDefaultKeys::KRCalPriorityColor_0_background KR_CONSTANT_LEVEL(0) = QStringLiteral("KRCalPriorityColor_0_background");
const QString KRDefaultKeys::KRCalPriorityColor_Busy KR_CONSTANT_LEVEL(0) = QStringLiteral("KRCalPriorityColor_Busy");
const QString KRDefaultKeys::KRCalPriorityColor_Free KR_CONSTANT_LEVEL(0) = QStringLiteral("KRCalPriorityColor_Free");
const QString KRDefaultKeys::KRCalPriorityColor_OutOfOffice KR_CONSTANT_LEVEL(0) = QStringLiteral("KRCalPriorityColor_OutOfOffice");
const QString KRDefaultKeys::KRCalPriorityColor_Tentative KR_CONSTANT_LEVEL(0) = QStringLiteral("KRCalPriorityColor_Tentative");
// The twelve keys from here to DefaultEncTest have no entry in defaultDictionary, so their readers
// have to handle a missing value. If the store has no list for one of the colour keys among them,
// colorForKey returns a default-constructed colour.
const QString KRDefaultKeys::KRMonthColorMonthHeader KR_CONSTANT_LEVEL(0) = QStringLiteral("KRMonthColorMonthHeader");
const QString KRDefaultKeys::KRWeekViewFontSize KR_CONSTANT_LEVEL(0) = QStringLiteral("KRWeekViewFontSize");
const QString KRDefaultKeys::KRDayViewAllDayCellFontSize KR_CONSTANT_LEVEL(0) = QStringLiteral("KRDayViewAllDayCellFontSize");
const QString KRDefaultKeys::KRCalPriorityColor_0_text KR_CONSTANT_LEVEL(0) = QStringLiteral("KRCalPriorityColor_0_text");
const QString KRDefaultKeys::KRCalPriorityColor_1_text KR_CONSTANT_LEVEL(0) = QStringLiteral("KRCalPriorityColor_1_text");
const QString KRDefaultKeys::KRCalPriorityColor_5_text KR_CONSTANT_LEVEL(0) = QStringLiteral("KRCalPriorityColor_5_text");
const QString KRDefaultKeys::KRCalPriorityColor_10_text KR_CONSTANT_LEVEL(0) = QStringLiteral("KRCalPriorityColor_10_text");
const QString KRDefaultKeys::KRCalPriorityColor_15_text KR_CONSTANT_LEVEL(0) = QStringLiteral("KRCalPriorityColor_15_text");
const QString KRDefaultKeys::KRTabOrder KR_CONSTANT_LEVEL(0) = QStringLiteral("KRTabOrder");
const QString KRDefaultKeys::KRTabsAvailable KR_CONSTANT_LEVEL(0) = QStringLiteral("KRTabsAvailable");
const QString KRDefaultKeys::KRDaysTimeLineCount KR_CONSTANT_LEVEL(0) = QStringLiteral("KRDaysTimeLineCount");
const QString KRDefaultKeys::DefaultEncTest KR_CONSTANT_LEVEL(0) = QStringLiteral("DefaultEncTest");
// The eleven names from here to KRTodayShowAlarms appear in the defaults as section ids, that is
// as values in the lists from todaySections, and not as keys of the map. Whether such a section is
// shown by default is therefore found in the enabled field of its entry, not by asking for a
// setting under this name.
const QString KRDefaultKeys::KRTodayShowEvents KR_CONSTANT_LEVEL(0) = QStringLiteral("KRTodayShowEvents");
const QString KRDefaultKeys::KRTodayShowDueTasks KR_CONSTANT_LEVEL(0) = QStringLiteral("KRTodayShowDueTasks");
const QString KRDefaultKeys::KRTodayShowOverdueTasks KR_CONSTANT_LEVEL(0) = QStringLiteral("KRTodayShowOverdueTasks");
const QString KRDefaultKeys::KRTodayShowInProgress KR_CONSTANT_LEVEL(0) = QStringLiteral("KRTodayShowInProgress");
const QString KRDefaultKeys::KRTodayShowTaskStarting KR_CONSTANT_LEVEL(0) = QStringLiteral("KRTodayShowTaskStarting");
const QString KRDefaultKeys::KRTodayShowNextActions KR_CONSTANT_LEVEL(0) = QStringLiteral("KRTodayShowNextActions");
const QString KRDefaultKeys::KRTodayShowStarredTasks KR_CONSTANT_LEVEL(0) = QStringLiteral("KRTodayShowStarredTasks");
const QString KRDefaultKeys::KRTodayShowCompletedTasks KR_CONSTANT_LEVEL(0) = QStringLiteral("KRTodayShowCompletedTasks");
const QString KRDefaultKeys::KRTodayShowMeetings KR_CONSTANT_LEVEL(0) = QStringLiteral("KRTodayShowMeetings");
const QString KRDefaultKeys::KRTodayShowNotes KR_CONSTANT_LEVEL(0) = QStringLiteral("KRTodayShowNotes");
const QString KRDefaultKeys::KRTodayShowAlarms KR_CONSTANT_LEVEL(0) = QStringLiteral("KRTodayShowAlarms");
// Field names inside a section's map. They are part of the lists themselves, so a changed text
// makes sections saved earlier look as if the field were missing.
const QString KRDefaultKeys::KRTodayViewSectionIDKey KR_CONSTANT_LEVEL(0) = QStringLiteral("KRTodayViewSectionIDKey");
const QString KRDefaultKeys::KRTodayViewSectionTypeKey KR_CONSTANT_LEVEL(0) = QStringLiteral("KRTodayViewSectionTypeKey");
const QString KRDefaultKeys::KRTodayViewSectionEnabledKey KR_CONSTANT_LEVEL(0) = QStringLiteral("KRTodayViewSectionEnabledKey");
const QString KRDefaultKeys::KRTodayViewSectionTypeStandard KR_CONSTANT_LEVEL(0) = QStringLiteral("KRTodayViewSectionTypeStandard");
const QString KRDefaultKeys::KRReloadSettings KR_CONSTANT_LEVEL(0) = QStringLiteral("KRReloadSettings");
// With the account below, this is a pair whose texts differ from the constants' names. Take care
// not to adapt them to the pattern above: code that looks something up under these texts would no
// longer find it.
const QString KRDefaultKeys::kIdentifierService KR_CONSTANT_LEVEL(0) = QStringLiteral("DesktopCorvane");
// Has the same text as the constant uniqueIdentifier but is a separate definition; a change to one
// does not carry over to the other.
const QString KRDefaultKeys::kIdentifierAccount KR_CONSTANT_LEVEL(0) = QStringLiteral("uniqueIdentifier");
