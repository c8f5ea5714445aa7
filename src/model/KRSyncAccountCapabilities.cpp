/*
 * Maps an account's class to the bit set of Capability flags that has() tests. The casts run from
 * top to bottom and the first match returns, so an account gets the flags of one branch and they
 * are never merged. dynamic_cast also matches derived classes, so a class derived from a listed
 * one must be tested before its base to get flags of its own.
 */
#include "model/KRSyncAccountCapabilities.h"

#include "model/KRSyncAccount.h"

namespace KRSyncCapabilities {

// The one place that tells the kinds apart for what they do.
quint32 of(const KRSyncAccount& account)
{
    if (dynamic_cast<const KRSyncAccountCloud*>(&account))
        return RecordsFollowMovedEvents | UserNameIsMailAddress | ResetUploadsInsteadOfMerge | SyncsPreferences | KeepsWifiSyncDate;
    if (dynamic_cast<const KRSyncAccountGoogleCalendar*>(&account))
        return SendsMoves | UserNameIsMailAddress | ConsumerMailDomain | ExcludesCalendars | TakesCalendarsWithEvents;
    if (dynamic_cast<const KRSyncAccountGoogleTask*>(&account))
        return SendsMoves | UserNameIsMailAddress | ConsumerMailDomain | TasksNeedFolder | ProjectsStayOnService | SimpleTasksOnly
               | KeepsClientDatesOnReset;
    if (dynamic_cast<const KRSyncAccountToodledo*>(&account))
        return FirstSyncAsksForCompletedTasks | SyncsFirst | ConvertsNoteMarkup;
    if (dynamic_cast<const KRSyncAccountEvernote*>(&account))
        return SessionSignIn | NoteReminders;
    if (dynamic_cast<const KRSyncAccountCalDAViCloud*>(&account))
        return ProjectsStayOnService;
    return 0;
}

} // namespace KRSyncCapabilities
