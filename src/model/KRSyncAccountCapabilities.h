#pragma once
// What a kind of sync account does. Code outside the engines asks these instead of testing an
// account's class, so that no layer above the model names a kind for a behaviour, and a kind says
// what it does in one place (KRSyncAccountCapabilities.cpp). What a kind syncs is
// KRSyncAccount::supportsClass.
//
// Thread rules: none; the answer depends on the account's class only.
#include <QtGlobal>

class KRSyncAccount;

namespace KRSyncCapabilities {

enum Capability : quint32 {
    // An event's records stay with it when it moves to another calendar; elsewhere they start afresh.
    RecordsFollowMovedEvents = 1u << 0,
    // The service moves items itself: the records of a moved item name the calendar or list it
    // left, and a task that leaves its parent is marked.
    SendsMoves = 1u << 1,
    // The user name is the user's mail address, the organizer of the account's events.
    UserNameIsMailAddress = 1u << 2,
    // A user name without a domain is an address at the service's consumer mail domain.
    ConsumerMailDomain = 1u << 3,
    // Every task lies in one of the service's lists: a new task without a project gets the
    // account's default folder, and that folder keeps its identifier when all is uploaded anew.
    TasksNeedFolder = 1u << 4,
    // The projects it syncs are the service's own lists, removed there, not here.
    ProjectsStayOnService = 1u << 5,
    // A reset has no merge: both sides are kept by uploading everything as new, with the
    // identifiers the service knows.
    ResetUploadsInsteadOfMerge = 1u << 6,
    // A first sync may leave the service's completed tasks behind: the user is asked.
    FirstSyncAsksForCompletedTasks = 1u << 7,
    // The service keeps simple tasks only: a first sync offers the simple task mode.
    SimpleTasksOnly = 1u << 8,
    // Its client dates remember the lists it stopped syncing: a first sync keeps them.
    KeepsClientDatesOnReset = 1u << 9,
    // Syncs the user's preferences: a changed setting is uploaded.
    SyncsPreferences = 1u << 10,
    // Signed in through a shared session, not its own credentials: a changed user name means no
    // first sync.
    SessionSignIn = 1u << 11,
    // Counted down before the others when syncs wait their turn.
    SyncsFirst = 1u << 12,
    // A calendar taken out of its sync is excluded on the service rather than deleted there.
    ExcludesCalendars = 1u << 13,
    // A new account takes over only the unsynced calendars that hold events.
    TakesCalendarsWithEvents = 1u << 14,
    // Keeps the date of its last full sync on Wi-Fi, cleared with the others for a first sync.
    KeepsWifiSyncDate = 1u << 15,
    // The engine converts notes between markup and plain text itself: the HTML mark of a note it
    // syncs is left as the engine set it.
    ConvertsNoteMarkup = 1u << 16,
    // Notes carry reminders of the service: the task lists show a group of them.
    NoteReminders = 1u << 17,
};

// The kind's capabilities; none for the base kind and kinds this program never creates.
quint32 of(const KRSyncAccount& account);
inline bool has(const KRSyncAccount& account, Capability capability) { return (of(account) & capability) != 0; }

} // namespace KRSyncCapabilities
