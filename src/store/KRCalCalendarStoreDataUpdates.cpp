// Data updates by version: when a store last opened by an older build opens, the steps whose
// build threshold lies above that build run in order, on a private store that flags no sync
// records, after a backup. A step that meets a vanished row runs the check once and starts
// again; a second failure keeps the store, records the version and tells the user where the
// backup is.
//
// Threads: the opening thread, synchronously, before the open returns; nothing else uses the
// private store.

#include "common/caches/KRCache.h"
#include "common/logging/KRLog.h"
#include "common/settings/KRDefaultKeys.h"
#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalAttachmentInfo.h"
#include "model/KRCalEvent.h"
#include "model/KRCalNote.h"
#include "model/KRCalTask.h"
#include "model/KRDerivedColumns.h"
#include "model/KRLocation.h"
#include "model/KRModelSupport.h"
#include "model/KRProject.h"
#include "model/KRSmartGroup.h"
#include "model/KRSyncAccount.h"
#include "model/KRSyncAccountCapabilities.h"
#include "model/NotesContainer.h"
#include "objectstore/ManagedObjectContext.h"
#include "objectstore/PersistentStoreCoordinator.h"
#include "platform/time/Clock.h"
#include "store/KRCalCalendarStoreImpl.h"
#include "store/NSPredicateExtensions.h"
#include "store/StoreNeighbours.h"

#include <QRegularExpression>
#include <QUrl>

#include <atomic>

using namespace objectstore;

namespace {

// Brings old stores up to date through a table that pairs a build threshold with a function. The
// entry point reads the version from the store's metadata, builds a temporary store on its own
// context and hands both to _performDataUpdatesStartingAtVersion, which walks the table. Steps
// fetch rows, change them and save through the helpers fetchEntity and save, which turn store
// errors into exceptions, so that one catch block can roll back and choose between a retry and a
// warning. The predicate rewriter at the end serves the smart-group step.
constexpr double kLastDataUpdateVersion = 49901.0;
constexpr int kOrphanBatch = 7500;
// Size of one page in countFieldsInPages, and so the number of rows changed between two saves.
constexpr int kCountFieldsPage = 1500;
// Both bits that removeMirroredRows tests are set: 1 for KRCalCalendarEK rows and 2 for
// KRProjectEK rows.
constexpr int kRemoveEventAndReminderMirrors = 3;
// Written into notes and later searched for character by character. With a changed text, notes
// that already carry the old marker would get their attachments added a second time.
const QString kAttachmentMarker = QStringLiteral("<!--This Note has been altered to add KRCalAttachmentInfo -->");

// Set once per process by the first failure that runs the check.
std::atomic<bool> g_checkAlreadyTried{false};

using Step = void (*)(KRCalCalendarStore*);

template <class T> std::vector<std::shared_ptr<T>> fetchAll(KRCalCalendarStore* s, const QString& format = {}, const QVariantList& args = {},
                                                            bool sub = true, int limit = 0)
{
    return s->fetchObjects<T>(format, args, sub, limit);
}

// A failed fetch throws instead of returning an empty list. That matters to the loops below, which
// take an empty list as the sign that all rows are done.
ObjectList fetchEntity(KRCalCalendarStore* s, const QString& entity, const QString& format, const QVariantList& args, bool sub, int limit = 0,
                       int offset = 0)
{
    auto request = s->makeRequest(entity, format, args, sub, limit);
    request.setFetchOffset(offset);
    Error err;
    ObjectList out = s->managedObjectContext()->executeFetchRequest(request, &err);
    if (err)
        throw std::runtime_error(err.description().toStdString());
    return out;
}

// Throwing on a failed save ends the running step and the whole table walk; the catch block in
// _performDataUpdatesStartingAtVersion takes over.
void save(KRCalCalendarStore* s)
{
    if (auto err = s->saveChanges())
        throw std::runtime_error(err.description().toStdString());
}

// ---- 25115: smart-group predicates ----
void smartGroupPredicates(KRCalCalendarStore* s)
{
    // The list of ignored accounts is read before anything changes and put back after the save, so
    // this step leaves that setting as it found it.
    const auto ignored = s->syncAccountsToIgnoreObjectIds();
    s->setTracksChangesForSync(false);
    for (const auto& group : fetchAll<KRSmartGroup>(s)) {
        const PredicatePtr p = group->predicate();
        if (!p)
            continue;
        if (NSPredicateExtensions::containsNilKeyPath(p)) {
            if (calstore::debugLoggingEnabled())
                KR_LOG_VERBOSE(QStringLiteral("_performDataUpdatesStartingAtVersion: found smart group predicate with nil keyPath.  Removing predicate"));
            group->setPredicate(nullptr);
        }
        // Tests p, the predicate as it was fetched, so a group whose predicate was just removed
        // for a nil key path still has its sync records flagged.
        if (NSPredicateExtensions::containsKeyPath(p, QStringLiteral("actionInteger"))
            || NSPredicateExtensions::containsKeyPath(p, QStringLiteral("createdDate"))) {
            KR_LOG_VERBOSE(QStringLiteral("_performDataUpdatesStartingAtVersion: setting needs sync on SG with actionInteger / createdDate"));
            for (const auto& record : group->objectsForKey(QStringLiteral("syncInfo"))) {
                // Only the services that sync the filters themselves hear of it.
                auto account = std::dynamic_pointer_cast<KRSyncAccount>(record->objectForKey(QStringLiteral("account")));
                if (!account || !account->supportsClass(QStringLiteral("KRSmartGroup")))
                    continue;
                record->setValue(true, QStringLiteral("needsSync"));
                record->setDate(platform::currentTime(), QStringLiteral("lastModified"));
            }
        }
        // Asks the group rather than p: if the predicate was removed above, rewriting p here would
        // bring it back.
        if (group->predicate())
            group->setPredicate(KRCalCalendarStore::Internals::_predicateByReplacingStringValueWithNumberForKeyPath(*s, QStringLiteral("percentComplete"), p));
    }
    save(s);
    s->setSyncAccountsToIgnoreObjectIds(ignored);
}

// ---- 25210: orphans, in batches ----
void removeOrphans(KRCalCalendarStore* s)
{
    struct Kind {
        const char* entity;
        const char* predicate;
        const char* log;
    };
    // A row is an orphan only when every relationship named in its predicate is nil. A location
    // that has lost its event but still belongs to a context stays.
    static const Kind kinds[] = {
        {"KRLocation", "event == nil AND task == nil AND context == nil", "Data Fix: Found %1 orphaned locations.  Deleting records."},
        {"KRCalAttendee", "event == nil", "Data Fix: Found %1 orphaned attendees.  Deleting records."},
        {"KRCalOrganizer", "event == nil AND organizerEvent == nil", "Data Fix: Found %1 orphaned organizers.  Deleting records."},
    };
    for (const Kind& k : kinds) {
        // Each round fetches from the start, because the save has removed the previous batch from
        // the matches. With 16000 orphans the rounds delete 7500, 7500 and 1000 rows, and a
        // fourth, empty fetch ends the loop. Saving inside the loop is what lets it finish and
        // limits the pending deletions to one batch.
        for (;;) {
            const ObjectList batch = fetchEntity(s, QLatin1String(k.entity), QLatin1String(k.predicate), {}, false, kOrphanBatch);
            if (batch.empty())
                break;
            KR_LOG_VERBOSE(QString::fromLatin1(k.log).arg(batch.size()));
            s->deleteObjects(batch);
            save(s);
        }
        s->reset();
    }
    calstore::MarkDatabaseAsNeedingAnalyze();
}

// Declared ahead because removeMirrors falls back on it, while the body stands after the version
// table.
void removeMirroredRows(int kinds, KRCalCalendarStore* s);

void removeMirrors(KRCalCalendarStore* s)
{
    // An installed bridge takes over the removal completely; the local function runs only when
    // there is none. Both take the same kind bits and store.
    const auto& bridge = StoreNeighbours::get().removeAllCacheObjectsInKRCacheForEntityType;
    (bridge ? bridge : removeMirroredRows)(kRemoveEventAndReminderMirrors, s);
}

// ---- 30000: version 3.0 ----
void countFieldsInPages(KRCalCalendarStore* s, const QString& entity, const QString& logText)
{
    // These rows stay in the store, so the offset has to move on, unlike in removeOrphans. With
    // 3200 events the fetches start at 0, 1500, 3000 and 3200, and the last one is empty and ends
    // the loop. The offset grows by the rows received, not by the page size, and the log line
    // appears for the empty fetch too.
    for (int offset = 0;;) {
        KR_LOG_WARN(logText.arg(offset));
        const ObjectList page = fetchEntity(s, entity, {}, {}, true, kCountFieldsPage, offset);
        if (page.empty())
            break;
        for (const auto& o : page) {
            if (auto e = std::dynamic_pointer_cast<KRCalEvent>(o))
                e->setCountFieldsAddedInVersion3();
            else if (auto t = std::dynamic_pointer_cast<KRCalTask>(o))
                t->setCountFieldsAddedInVersion3();
        }
        offset += int(page.size());
        save(s);
    }
}

void version30(KRCalCalendarStore* s)
{
    s->resetOccurrenceCache();
    removeMirrors(s);
    KR_LOG_WARN(QStringLiteral("KRCalCalendarStore: Version 3.0 Data Update - updating Smart Filter icons"));
    for (const auto& group : fetchAll<KRSmartGroup>(s)) {
        group->setValue(QStringLiteral("Default_Smart_Filter_Icon.png"), QStringLiteral("icon"));
        group->setGroupEntityName(QStringLiteral("KRCalTask"));
    }
    save(s);
    KR_LOG_WARN(QStringLiteral("KRCalCalendarStore: Version 3.0 Data Update - setting project type"));
    const qint64 mode = KRDefaultKeys::sharedGroupDefaults().integerForKey(QStringLiteral("KRTaskMode"));
    // Maps the app-wide task mode to one type for all existing projects: mode 1 gives type 1, mode
    // 2 gives type 0, and any other value, 0 included, gives type 2.
    const qint64 type = mode == 1 ? 1 : mode == 2 ? 0 : 2;
    for (const auto& project : fetchAll<KRProject>(s))
        project->setType(type);
    save(s);
    KR_LOG_WARN(QStringLiteral("KRCalCalendarStore: Version 3.0 Data Update - Updating various count fields for the 3.0 upgrade"));
    countFieldsInPages(s, QStringLiteral("KRCalEvent"), QStringLiteral("KRCalCalendarStore: Version 3.0 Data Update - Event Count Fields Update (fetchPosition: %1)"));
    countFieldsInPages(s, QStringLiteral("KRCalTask"), QStringLiteral("KRCalCalendarStore: Version 3.0 Data Update - Task Count Fields Update (fetchPosition: %1)"));
}

// ---- 30108: version 3.01 ----
void version301(KRCalCalendarStore* s)
{
    // Read-only notes that contain to-do markup become editable, unless they also contain a table;
    // those keep the flag.
    for (const auto& note : fetchAll<KRCalNote>(s, QStringLiteral("readOnly == TRUE"))) {
        const QString text = note->notes();
        if (text.contains(QLatin1String("en-todo")) && !text.contains(QLatin1String("<table")))
            note->setValue(false, QStringLiteral("readOnly"));
    }
    save(s);
    KR_LOG_WARN(QStringLiteral("KRCalCalendarStore: Fixed ReadOnly notes for en-todo"));

    for (const auto& note : fetchAll<KRCalNote>(s, QStringLiteral("attachments.@count > 0"))) {
        QString text = note->notes();
        // The marker makes this step repeatable: a note saved in an earlier run is skipped, so its
        // attachments aren't inserted twice.
        if (text.contains(kAttachmentMarker))
            continue;
        // Insertion starts just before the closing body tag, or at the end of the text when there
        // is none. The position moves past each inserted piece, so the pieces stand in the order
        // they were added. In \"abc</body>\" the rule and marker go in at 3, and the first
        // attachment follows directly after them.
        qsizetype at = text.indexOf(QLatin1String("</body>"));
        if (at < 0)
            at = text.size();
        auto insert = [&](const QString& piece) {
            text.insert(at, piece);
            at += piece.size();
        };
        insert(QStringLiteral("<HR>") + kAttachmentMarker);
        for (const auto& a : note->objectsForKey<KRCalAttachmentInfo>(QStringLiteral("attachments"))) {
            // An image is referred to by its file name alone, the part after the last slash:
            // \"a/b/pic.png\" gives \"pic.png\".
            if (a->attachmentType() == 1)
                insert(QStringLiteral("<img src=\"%1\">").arg(a->relativePath().section(QLatin1Char('/'), -1)));
            else if (a->attachmentType() == 3)
                insert(a->relationshipPath());
        }
        note->setNotes(text);
    }
    save(s);
    KR_LOG_WARN(QStringLiteral("KRCalCalendarStore: Added note attachment images"));

    bool anyFailed = false;
    for (const auto& container : fetchAll<NotesContainer>(s)) {
        // The try block is inside the loop so that one vanished row costs only its own container;
        // the others are still processed, and the outer retry isn't triggered.
        try {
            bool engineMarksHTML = false;
            if (auto task = container->objectForKey<KRCalTask>(QStringLiteral("task")))
                if (auto calendar = task->objectForKey<KRCalCalendar>(QStringLiteral("calendar")))
                    for (const auto& account : calendar->syncAccounts())
                        engineMarksHTML = engineMarksHTML || KRSyncCapabilities::has(*account, KRSyncCapabilities::ConvertsNoteMarkup);
            // The flag is worked out from the text unless an account of the task's calendar has
            // the ConvertsNoteMarkup capability. One such account is enough to leave the flag
            // alone. A container without a task or calendar has no account to ask, so it is always
            // recomputed.
            if (!engineMarksHTML)
                container->setIsHTML(krmodel::hasHTML(container->notes()));
        } catch (const ObjectInaccessibleException&) {
            anyFailed = true;
        }
    }
    // Raises the launch-check counter by one, however many containers failed. While that setting
    // isn't zero, the entry point below returns before running any step.
    if (anyFailed) {
        auto& settings = KRDefaultKeys::sharedGroupDefaults();
        settings.setInteger(settings.integerForKey(KRDefaultKeys::KRFSCKCalendarOnLaunch) + 1, KRDefaultKeys::KRFSCKCalendarOnLaunch);
    }
    save(s);
    KR_LOG_WARN(QStringLiteral("KRCalCalendarStore: fix isHTML for notes that aren't"));
}

void version310(KRCalCalendarStore* s)
{
    for (const auto& account : fetchAll<KRSyncAccountEvernote>(s))
        account->setValue(true, QStringLiteral("syncTags"));
    save(s);
}

void version320(KRCalCalendarStore* s)
{
    // Child tasks of type 1 must not recur, so an existing rule is deleted as an object of its own
    // and the task's recurrence is then cleared.
    for (const auto& task : fetchAll<KRCalTask>(s, QStringLiteral("typeInteger = %@ AND parentTask != nil AND hasRecurrenceInternal = 1"), {1})) {
        if (auto rule = task->objectForKey(QStringLiteral("recurrenceRule")))
            s->deleteObject(rule);
        task->setRecurrenceRule(nullptr, false);
    }
    KR_LOG_WARN(QStringLiteral("KRCalCalendarStore: fixed all checklist items with inccorect hasRecurrenceInternal flag"));
    // These subtasks claim to recur but have no rule. The stored flag is derived again from the
    // task instead of being set to a fixed value.
    for (const auto& task : fetchAll<KRCalTask>(s, QStringLiteral("parentTask != nil AND hasRecurrenceInternal = 1 AND recurrenceRule == nil")))
        krmodel::storeDerived(*task, krmodel::Derived::HasRecurrence);
    KR_LOG_WARN(QStringLiteral("KRCalCalendarStore: fixed all subtasks with inccorect hasRecurrenceInternal flag"));
    save(s);
}

// 3.21 re-encrypted credentials that one earlier build had written with a faulty cipher; it runs
// only when the settings' test value equals that build's encryption of its test text. No store
// this program opens was written by that build, so the test value never matches.
void version321(KRCalCalendarStore* s) { save(s); }

// ---- 33016: Google Calendar identifiers ----
QString lastComponent(const QString& text, bool* converted)
{
    // Text that isn't a web address is returned unchanged and leaves converted alone. Otherwise
    // the part after the last slash is percent-decoded, so an address ending in \"/team%20x\"
    // gives \"team x\". One ending in a slash has no last part and gives an empty string, which
    // version330 treats as no usable name.
    if (!text.startsWith(QLatin1String("http")) || !text.contains(QLatin1Char('/')))
        return text;
    if (text.endsWith(QLatin1Char('/')))
        return {};
    *converted = true;
    return QUrl::fromPercentEncoding(text.section(QLatin1Char('/'), -1).toUtf8());
}

QString eventIdentifier(const QString& text)
{
    // Picks out the path segment that contains %40 and the last segment, with at least two slashes
    // between them. A path ending in \"/a%40b/private/full/e1\" becomes \"a@b/e1\". Text without
    // this shape is returned as it is, and a path ending in a slash gives an empty string.
    static const QRegularExpression re(QStringLiteral("(.*/)([^/]*%40[^/]*)(/.*/)([^/]*)$"), QRegularExpression::CaseInsensitiveOption);
    const auto m = re.match(text);
    if (!m.hasMatch())
        return text;
    if (m.captured(2).isEmpty() || m.captured(4).isEmpty())
        return {};
    return QUrl::fromPercentEncoding((m.captured(2) + QLatin1Char('/') + m.captured(4)).toUtf8());
}

void version330(KRCalCalendarStore* s)
{
    for (const auto& account : fetchAll<KRSyncAccountGoogleCalendar>(s)) {
        bool converted = false;
        for (const auto& record : account->syncInfo()) {
            const QString uid = record->valueForKey(QStringLiteral("uid")).toString();
            if (uid.isEmpty())
                continue;
            // Event records need the calendar and the event part together, other records only the
            // last part. Only lastComponent can set converted, so rewriting event identifiers
            // doesn't count as a conversion of the account.
            const QString next = record->entity().name() == QLatin1String("KRCalEventSyncInfo") ? eventIdentifier(uid) : lastComponent(uid, &converted);
            // An empty result keeps the old uid, whereas the excluded calendars and date states
            // below drop an entry that yields no name.
            if (!next.isEmpty())
                record->setValue(next, QStringLiteral("uid"));
        }
        QVariantList excluded;
        for (const QVariant& v : account->valueForKey(QStringLiteral("excludedCalendars")).toList()) {
            const QString next = v.toString().isEmpty() ? QString() : lastComponent(v.toString(), &converted);
            if (!next.isEmpty())
                excluded << next;
        }
        account->setValue(excluded, QStringLiteral("excludedCalendars"));
        account->setValue(QVariant(), QStringLiteral("serverCalendars"));
        const QVariantMap states = account->valueForKey(QStringLiteral("serverDateStates")).toMap();
        QVariantMap renamed;
        for (auto it = states.cbegin(); it != states.cend(); ++it) {
            const QString key = lastComponent(it.key(), &converted);
            // Keys that shorten to the same name fall together, and the value inserted last wins.
            if (!key.isEmpty())
                renamed.insert(key, it.value());
        }
        account->setValue(renamed, QStringLiteral("serverDateStates"));
        // The alarm type is renumbered only if an address was converted in this run. After a saved
        // run the identifiers are short names, so a repeat normally finds nothing to convert and
        // doesn't renumber twice. That matters because the mapping isn't stable: old type 0
        // becomes 1, and a second pass would turn that into 2.
        if (converted) {
            static const int renumber[] = {1, 2, 2, 1, 3, 0, 4}; // old alarm type -> new
            const qint64 old = account->integerForKey(QStringLiteral("alarmType"));
            // Guards the array index; a value outside 0 to 6 stays as it is.
            if (old >= 0 && old < 7)
                account->setValue(qint64(renumber[old]), QStringLiteral("alarmType"));
        }
    }
    save(s);
}

void version3303(KRCalCalendarStore* s)
{
    ObjectList collected;
    for (const auto& o : fetchEntity(s, QStringLiteral("KRCalCalendarEK"), {}, {}, false)) {
        const QString id = o->stringForKey(QStringLiteral("externalIdentifier"));
        if (id.isEmpty())
            continue;
        const ObjectList rows = fetchEntity(s, QStringLiteral("ExtraDictionaryContainer"), QStringLiteral("externalIdentifier == %@"), {id}, false);
        if (rows.empty())
            continue;
        // When several rows share the identifier, the last one fetched supplies the cached
        // dictionary, and all of them are collected for deletion. The cache is filled before the
        // rows are deleted, so a failed save leaves the source rows in the store.
        KRCache::eventKitExtraDataCache().setObject(rows.back()->valueForKey(QStringLiteral("extraDictionary")), id);
        collected.insert(collected.end(), rows.begin(), rows.end());
    }
    s->deleteObjects(collected);
    save(s);
}

void version351(KRCalCalendarStore* s)
{
    for (const auto& account : fetchAll<KRSyncAccountGoogleCalendar>(s)) {
        ObjectList calendars;
        for (const auto& c : account->calendarsToSync())
            calendars.push_back(c);
        // Events and exceptions come from two separate requests, so both lists are joined before
        // the sequence numbers are compared.
        ObjectList items = s->objectsForFetchRequest(s->eventFetchRequestWithEventsInCalendars(&calendars));
        const ObjectList exceptions = s->objectsForFetchRequest(s->eventExceptionFetchRequestForEventsInCalendars(&calendars));
        items.insert(items.end(), exceptions.begin(), exceptions.end());
        for (const auto& o : items) {
            auto e = std::dynamic_pointer_cast<KRCalEvent>(o);
            const qint64 sequence = o->integerForKey(QStringLiteral("sequence"));
            // Only raises the meeting sequence: 1 with a sequence of 3 becomes 3, while 5 with a
            // sequence of 3 stays 5. Running it again changes nothing.
            if (e && e->meetingSequence() < sequence)
                e->setMeetingSequence(sequence);
        }
    }
    save(s);
}

// ---- 40030: version 4.0 ----
const QStringList& dateStateKeys()
{
    // Built once, on first use. Each of the 17 kinds gives two keys, such as lastTaskEdit and
    // lastTaskDelete, and the preferences key brings the list to 35.
    static const QStringList keys = [] {
        QStringList k;
        for (const char* kind : {"Calendar", "Context", "Tag", "SmartGroup", "Folder", "Task", "Event", "Note", "VoiceNote", "TaskTemplate",
                                 "EventTemplate", "Exception", "Alarm", "Attendee", "Delegate", "Location", "Attachment"}) {
            k << QStringLiteral("last%1Edit").arg(QLatin1String(kind)) << QStringLiteral("last%1Delete").arg(QLatin1String(kind));
        }
        k << QStringLiteral("lastPreferencesEdit");
        return k;
    }();
    return keys;
}

void version40(KRCalCalendarStore* s)
{
    const ObjectList locations = fetchEntity(
        s, QStringLiteral("KRLocation"),
        QStringLiteral("task != nil AND proximity == 0 AND locationNotificationRadius >= 0 AND latitude != 0 AND longitude != 0"), {}, false,
        kOrphanBatch);
    for (const auto& l : locations) {
        auto task = l->objectForKey<KRCalTask>(QStringLiteral("task"));
        // Locations whose task is gone, is a system reminder, is completed or is a template are
        // left alone.
        if (!task || task->isEKReminder() || task->boolForKey(QStringLiteral("completed")) || std::dynamic_pointer_cast<KRCalTaskTemplate>(task))
            continue;
        // The fetch also returns rows with a radius of 0, but the test here requires more than 0.
        // A row with a radius of 250 gets proximity 1 and a radius of 100; one with a radius of 0
        // isn't touched.
        if (l->doubleForKey(QStringLiteral("latitude")) != 0 && l->doubleForKey(QStringLiteral("longitude")) != 0
            && l->doubleForKey(QStringLiteral("locationNotificationRadius")) > 0) {
            l->setValue(qint64(1), QStringLiteral("proximity"));
            l->setValue(100.0, QStringLiteral("locationNotificationRadius"));
        }
    }
    save(s);
    // The [c] makes the prefix test ignore case, so a tag titled \"ios_home\" is deleted as well.
    s->deleteObjects(fetchEntity(s, QStringLiteral("KRTag"), QStringLiteral("title BEGINSWITH[c] %@"), {QStringLiteral("iOS_")}, true));
    for (const auto& account : fetchAll<KRSyncAccountCloud>(s)) {
        // Accounts that have never completed a full sync have no date to start from and are
        // skipped.
        const platform::TimeValue last = account->dateForKey(QStringLiteral("lastFullSyncDate"));
        if (platform::isNoDate(last) || last <= platform::fromQDateTime(KRDefaultKeys::distantPast()))
            continue;
        // Existing date states are more precise than the single sync date and must not be
        // overwritten. This check also makes a repeat harmless: once filled, the map isn't empty.
        if (!account->valueForKey(QStringLiteral("serverDateStates")).toMap().isEmpty())
            continue;
        QVariantMap states;
        for (const QString& key : dateStateKeys())
            states.insert(key, platform::toQDateTime(last));
        account->setValue(states, QStringLiteral("serverDateStates"));
    }
    save(s);
}

void version450(KRCalCalendarStore* s)
{
    // Repairs all-day events that end before they begin by moving the end to the occurrence date.
    for (const auto& e : fetchAll<KRCalEvent>(s, QStringLiteral("isAllDay == 1 AND endDateInternal < occurrenceDateInternal"))) {
        const QString cls = e->entity().name();
        // Exact entity names are compared, so rows of any other event entity that the fetch
        // returns are left unchanged.
        if (cls == QLatin1String("KRCalEvent") || cls == QLatin1String("KRCalEventOccurrence") || cls == QLatin1String("KRCalEventException"))
            e->setEndDate(e->occurrenceDate());
    }
    save(s);
    // Under each recurring top-level task, the children that don't recur yet get recurrence type
    // 3. Children that already recur keep their own setting.
    for (const auto& parent : fetchAll<KRCalTask>(s, QStringLiteral("childCountInternal > 0 AND parentTask == nil AND hasRecurrenceInternal == 1"), {}, false))
        for (const auto& child : fetchAll<KRCalTask>(s, QStringLiteral("parentTask == %@"), {QVariant::fromValue(ObjectPtr(parent))}))
            if (!child->boolForKey(QStringLiteral("hasRecurrenceInternal")))
                child->setRecurrenceType(3);
    save(s);
}

// ---- 49901: parent/child loops ----
void breakLoops(KRCalCalendarStore* s)
{
    // Only a task that has both children and a parent can be part of a loop, so the fetch leaves
    // out the rest.
    for (const auto& task : fetchAll<KRCalTask>(s, QStringLiteral("childCountInternal > 0 && parentTask != nil"))) {
        // The walk up remembers where it has been: a loop above the task that doesn't hold the
        // task ends the walk instead of running for ever.
        QSet<ObjectID> visited;
        bool inLoop = false;
        for (auto p = task->parentTask(); p; p = p->parentTask()) {
            if (p->objectID() == task->objectID()) {
                inLoop = true;
                break;
            }
            if (visited.contains(p->objectID()))
                break;
            visited.insert(p->objectID());
        }
        if (!inLoop)
            continue;
        // Looks for a link to cut that detaches no side branch. Each member of the loop has at
        // least one child in the loop, so if it has exactly one child, that child is the loop
        // member and losing its parent opens the loop. If A and B are each other's parent and B is
        // A's only child, B loses its parent and A stays under B.
        for (auto current = task;;) {
            const auto children = fetchAll<KRCalTask>(s, QStringLiteral("parentTask == %@"), {QVariant::fromValue(ObjectPtr(current))});
            if (children.size() == 1) {
                children.front()->setValue(QVariant(), QStringLiteral("parentTask"));
                KR_LOG_VERBOSE(QStringLiteral("Breaking Parent/Child Task Loop on Task: %1").arg(children.front()->stringForKey(QStringLiteral("title"))));
                break;
            }
            current = current->parentTask();
            // Back at the start, or out of parents, without finding a member with a single child:
            // the task's own parent link is cut instead, so the search ends in every case.
            if (!current || current->objectID() == task->objectID()) {
                task->setValue(QVariant(), QStringLiteral("parentTask"));
                KR_LOG_VERBOSE(QStringLiteral("Unexpected case hit when breaking loop on Parent/Child task loop! Choosing to break it here: %1")
                                   .arg(task->stringForKey(QStringLiteral("title"))));
                break;
            }
        }
    }
    save(s);
}

struct VersionStep {
    // The step runs for versions strictly below this value. A store at 33016 skips the step with
    // that threshold and starts with the one for 33030.
    double threshold;
    const char* begin; // null: no begin line
    QStringList endLines;
    Step run;
};

// Steps run in the order of this list, so thresholds must rise from top to bottom. The highest one
// must match kLastDataUpdateVersion: a store at or above that constant never gets here, so a new
// step with a higher threshold also needs the constant raised.
const QList<VersionStep>& versionTable()
{
    static const QList<VersionStep> table = {
        {25115, "KRCalCalendarStore: Performing data fixes for version 25115.0", {QStringLiteral("KRCalCalendarStore: Done with data fixes for version 25115.0")}, smartGroupPredicates},
        {25210, nullptr, {QStringLiteral("KRCalCalendarStore: Done with data fixes for version 25210.0")}, removeOrphans},
        {25307, nullptr, {QStringLiteral("KRCalCalendarStore: Done with data fixes for version 25307.0")}, [](KRCalCalendarStore* s) { s->resetOccurrenceCache(); }},
        {26113, nullptr,
         {QStringLiteral("KRCalCalendarStore: Deleted EventKit Event Cache"), QStringLiteral("KRCalCalendarStore: Deleted EventKit Reminder Cache"),
          QStringLiteral("KRCalCalendarStore: Done with data fixes for version 26016.0")},
         removeMirrors},
        {30000, "KRCalCalendarStore: Beginning 3.0 data updates", {QStringLiteral("KRCalCalendarStore: Done with data updates for version 3.0")}, version30},
        {30108, "KRCalCalendarStore: Beginning 3.01 data updates", {QStringLiteral("KRCalCalendarStore: Done with data updates for version 3.01")}, version301},
        {31003, "KRCalCalendarStore: Beginning 3.10 data updates", {QStringLiteral("KRCalCalendarStore: Finished 3.10 data updates")}, version310},
        {32027, "KRCalCalendarStore: Beginning 3.20 data updates", {QStringLiteral("KRCalCalendarStore: Finished 3.20 data updates")}, version320},
        {32103, "KRCalCalendarStore: Beginning 3.21 data updates", {QStringLiteral("KRCalCalendarStore: Finished 3.21 data updates")}, version321},
        {33016, "KRCalCalendarStore: Beginning 3.30 data updates", {QStringLiteral("KRCalCalendarStore: Finished 3.30 Google Calendar updates")}, version330},
        {33030, "KRCalCalendarStore: Starting the  3.30.30 and above Extra Dictionary updates", {QStringLiteral("KRCalCalendarStore: Finished 3.30 data updates")}, version3303},
        {35149, "KRCalCalendarStore: Beginning 3.51 data updates", {QStringLiteral("KRCalCalendarStore: Finished 3.51 data updates")}, version351},
        {40030, "KRCalCalendarStore: Beginning 4.0 data updates", {QStringLiteral("KRCalCalendarStore: Finished 4.0 data updates")}, version40},
        {40162, "KRCalCalendarStore: Beginning 4.01 data updates", {QStringLiteral("KRCalCalendarStore: Finished 4.01 data updates")}, [](KRCalCalendarStore* s) { s->resetOccurrenceCache(); }},
        {41023, "KRCalCalendarStore: Beginning 4.50 (formerly known as 4.10) data updates",
         {QStringLiteral("KRCalCalendarStore: Finished 4.50 (formerly known as 4.10) data updates")}, version450},
        {49901, "KRCalCalendarStore: Beginning 4.99.01 data updates", {QStringLiteral("KRCalCalendarStore: Finished 4.99.01 data updates")}, breakLoops},
    };
    return table;
}

// Starting from 40030, the steps for 40162, 41023 and 49901 run. Progress isn't noted between
// steps, so a retry begins again at the same version and meets rows that earlier steps have
// already saved. A new step must therefore tolerate running twice.
void runVersionTable(KRCalCalendarStore* s, double version)
{
    for (const VersionStep& step : versionTable()) {
        if (!(version < step.threshold))
            continue;
        if (step.begin)
            KR_LOG_WARN(QLatin1String(step.begin));
        step.run(s);
        for (const QString& line : step.endLines)
            KR_LOG_WARN(line);
    }
}

// Deletes mirrored system rows through the store when no bridge is installed.
void removeMirroredRows(int kinds, KRCalCalendarStore* s)
{
    if (kinds & 1)
        s->deleteObjects(fetchEntity(s, QStringLiteral("KRCalCalendarEK"), {}, {}, false));
    if (kinds & 2)
        s->deleteObjects(fetchEntity(s, QStringLiteral("KRProjectEK"), {}, {}, false));
    save(s);
}

} // namespace

void calstore::_createStoreAndPerformDataFixesWithPersistentStoreCoordinator(const std::shared_ptr<PersistentStoreCoordinator>& psc)
{
    if (!psc) {
        KR_LOG_ERROR(QStringLiteral("nil coordinator passed to _createStoreAndPerformDataFixesWithPersistentStoreCoordinator!"));
        return;
    }
    Error err;
    // An already open store supplies its own metadata; otherwise it is read from the store file
    // without opening it. Empty metadata means there is nothing to update.
    const QVariantMap md = psc->hasStore() ? psc->metadata() : PersistentStoreCoordinator::metadataForStore(KRCalCalendarStore::coreDataStoreURL(), &err);
    if (md.isEmpty())
        return;
    const double version = md.value(CorvaneMDLastVersion).toFloat();
    // A missing version reads as 0 and is treated as unknown, so no step runs. A pending launch
    // check also holds the updates back.
    if (!(version > 0 && version < kLastDataUpdateVersion)
        || KRDefaultKeys::sharedGroupDefaults().integerForKey(KRDefaultKeys::KRFSCKCalendarOnLaunch) != 0)
        return;
    auto context = std::make_shared<ManagedObjectContext>(psc);
    KRCalCalendarStore store(context);
    store.setTracksChangesForSync(false);
    store.setName(QStringLiteral("core data update"));
    KRCalCalendarStore::Internals::_performDataUpdatesStartingAtVersion(store, version);
    store.invalidateStoreReference();
}

void KRCalCalendarStore::Internals::_performDataUpdatesStartingAtVersion(KRCalCalendarStore& self, double version)
{
    if (version == 0)
        return;
    QString backup;
    // Taken before the first step changes anything. The path is kept in case the archive attempted
    // after a failure comes back empty.
    if (version < kLastDataUpdateVersion)
        backup = archiveDatabaseDeletingOriginal(false, false, false);
    try {
        runVersionTable(&self, version);
    } catch (const std::exception& e) {
        KR_LOG_ERROR(QStringLiteral("ERROR: KRCalCalendarStore hit an error attempting to perform data updates.  %1").arg(QString::fromUtf8(e.what())));
        // Drops the unsaved changes of the failed step before the check or a retry works on the
        // store. Steps that have already saved stay applied.
        self.rollbackChanges();
        const bool vanished = dynamic_cast<const ObjectInaccessibleException*>(&e) != nullptr;
        // Exchange returns the previous value, so only the first vanished row in the process gets
        // the check and the second attempt. The type is tested first, so other failures don't use
        // up that one chance. In the nested call the flag is already set, which limits the
        // recursion to one level.
        if (vanished && !g_checkAlreadyTried.exchange(true)) {
            Internals::performFSCK(self);
            Internals::_performDataUpdatesStartingAtVersion(self, version);
            return;
        }
        KR_LOG_ERROR(QStringLiteral("ERROR: KRCalCalendarStore hit multiple errors attempting to performDataUpdates.  FSCK didn't help.  "
                                    "Archiving database and warning user."));
        // The store stays: the user keeps the data, the opening code records &self version so
        // the steps aren't tried at every start, and the user hears where the backup lies.
        const QString archive = archiveDatabaseDeletingOriginal(false, false, false);
        // Prefers the copy just made, which includes the steps saved so far, and falls back on the
        // one from before the updates.
        const QString where = !archive.isEmpty() ? archive : backup;
        StoreNeighbours::get().alertUser(
            QStringLiteral("The calendar data could not be brought up to date"),
            where.isEmpty() ? QStringLiteral("Your data was kept as it was; no backup could be written.")
                            : QStringLiteral("Your data was kept as it was. A backup of it is in %1.").arg(where));
    }
}

// Rebuilds a predicate tree so that comparisons on keyPath use a whole number: percentComplete ==
// \"50\" becomes percentComplete == 50. The input is left as it is and a new predicate is
// returned. Null means there was no input or the tree holds a kind that can't be rebuilt.
PredicatePtr KRCalCalendarStore::Internals::_predicateByReplacingStringValueWithNumberForKeyPath(const KRCalCalendarStore& self, const QString& keyPath, const PredicatePtr& p)
{
    if (!p)
        return nullptr;
    if (p->kind() == Predicate::Kind::Compound) {
        QList<PredicatePtr> subs;
        for (const auto& sub : p->subpredicates()) {
            // One part that can't be rebuilt makes the whole result null. Leaving out just that
            // part would change which objects the compound matches.
            auto rewritten = Internals::_predicateByReplacingStringValueWithNumberForKeyPath(self, keyPath, sub);
            if (!rewritten)
                return nullptr;
            subs << rewritten;
        }
        return Predicate::compound(p->compoundType(), subs);
    }
    if (p->kind() != Predicate::Kind::Comparison) {
        KR_LOG_VERBOSE(QStringLiteral("_predicateByReplacingStringValueWithNumberForKeyPath: Unexpected type of predicate!  %1").arg(p->format()));
        return nullptr;
    }
    auto isKeyPath = [&](const ExpressionPtr& e, const QString& name) {
        return e && e->type() == ExpressionType::KeyPath && e->keyPath() == name;
    };
    // Text that isn't a number becomes 0, and so does anything that isn't a constant, such as
    // another key path.
    auto asNumber = [](const ExpressionPtr& e) { return Expression::constant(QVariant(e && e->type() == ExpressionType::Constant ? e->constantValue().toInt() : 0)); };
    ExpressionPtr left = p->leftExpression();
    ExpressionPtr right = p->rightExpression();
    // The key path may stand on either side; the opposite side is the one converted. Comparisons
    // on other key paths keep both sides.
    if (isKeyPath(left, keyPath))
        right = asNumber(right);
    else if (isKeyPath(right, keyPath))
        left = asNumber(left);
    // Comparison options survive only where one side is the title key path. Every other comparison
    // in the tree loses them, not just those on keyPath.
    const int options = isKeyPath(left, QStringLiteral("title")) || isKeyPath(right, QStringLiteral("title")) ? p->options() : 0;
    if (p->operatorType() == Operator::CustomSelector)
        return Predicate::customSelector(left, right, p->customSelectorName());
    return Predicate::comparison(left, right, p->operatorType(), p->modifier(), options);
}

// The icon mapping of the earliest builds isn't known here: no icon changes; the mirrored
// system events are removed.
void KRCalCalendarStore::Internals::_performDesktopDataUpdates(KRCalCalendarStore& self)
{
    // Removes only event rows, unlike removeMirroredRows, which handles calendars and projects.
    // The save bypasses the helper, so a save error doesn't become an exception here, while a
    // failed fetch still throws.
    self.deleteObjects(fetchEntity(&self, QStringLiteral("KRCalEventEK"), {}, {}, false));
    (void)self.saveChanges();
}
