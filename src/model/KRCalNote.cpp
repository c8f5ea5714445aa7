/*
 * Implements notes: their defaults, copying, deletion, sort orders and the alarm that belongs to a
 * pin date. A pin date counts as a reminder only while the note's calendar syncs with a
 * note-service account, and isDateToPinForTask stores that result. The save and insert hooks bring
 * this flag up to date first and then let _processLocalNotifications match the alarms and their
 * notification rows to it.
 */
#include "model/KRCalNote.h"

#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalAlarm.h"
#include "model/KRCalAttachmentInfo.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalCalendarItemCommonMethods.h"
#include "model/KRModelStore.h"
#include "model/KRModelSupport.h"
#include "model/KRProject.h"
#include "model/KRSyncAccount.h"
#include "model/KRTag.h"

#include "platform/time/TimeValue.h"

#include <algorithm>

using namespace objectstore;

std::shared_ptr<KRProject> KRCalNote::project() const { return objectForKey<KRProject>(QStringLiteral("project")); }

void KRCalNote::setProject(const std::shared_ptr<KRProject>& p) { setObject(p, QStringLiteral("project")); }

std::vector<std::shared_ptr<KRCalAlarm>> KRCalNote::alarms() const { return objectsForKey<KRCalAlarm>(QStringLiteral("alarms")); }

std::vector<std::shared_ptr<KRAlarmNotification>> KRCalNote::notifications() const
{
    return objectsForKey<KRAlarmNotification>(QStringLiteral("notifications"));
}

QColor KRCalNote::color() const
{
    return krmodel::itemDisplayColor(*this);
}

// One read-only flag on the note, its project or its calendar is enough to block editing. A
// missing project or calendar blocks nothing.
bool KRCalNote::isEditable() const
{
    auto p = project();
    auto c = calendar();
    return !(readOnly() || (p && p->readOnly()) || (c && c->readOnly()));
}

// Leaves the calendar out, unlike isEditable: a writable note in a read-only calendar is not
// editable, yet answers false here.
bool KRCalNote::isNoteReadOnly() const
{
    if (auto p = project())
        if (p->readOnly())
            return true;
    return readOnly();
}

// Read by shouldUpdateSyncInfoRecordsOnSave. The icon string is listed because willSave recomputes
// it from other fields, so its change alone is no reason to sync. The set is built once, which
// keeps the returned reference valid.
const QSet<QString>& KRCalNote::setOfFieldsToIgnoreSync() const
{
    static const QSet<QString> fields{QStringLiteral("notifications"), QStringLiteral("syncInfo"), QStringLiteral("occurrences"),
                                      QStringLiteral("extraDictionary"), QStringLiteral("contactActions"), QStringLiteral("iconString")};
    return fields;
}

std::vector<std::shared_ptr<KRSyncAccount>> KRCalNote::syncAccountsToCreateRecordsForOnInsert() const
{
    auto c = calendar();
    return c ? c->syncAccounts() : std::vector<std::shared_ptr<KRSyncAccount>>{};
}

namespace {

// Returns the first matching account, or null; callers use null as the sign that the calendar has
// no note service.
std::shared_ptr<KRSyncAccountEvernote> noteServiceAccountOf(const std::shared_ptr<KRCalCalendar>& calendar)
{
    if (!calendar)
        return nullptr;
    // Every account is looked at, not just one: a calendar synced with several accounts still
    // finds its note-service account.
    for (auto& account : calendar->syncAccounts())
        if (auto evernote = std::dynamic_pointer_cast<KRSyncAccountEvernote>(account))
            return evernote;
    return nullptr;
}

} // namespace

void KRCalNote::willSave()
{
    if (isDeleted() || KRModelStore::MigrationIsInProgress())
        return;
    // An empty title is filled in before saving, so a stored note has something to show. A second
    // pass finds the title set and leaves it alone.
    if (title().isEmpty()) {
        const QString defaultTitle = krmodel::localized(QStringLiteral("New Note"));
        setValue(defaultTitle, QStringLiteral("title"));
    }
    // These three fields feed the joined icon string, so it is rebuilt only when one of them
    // changed.
    if (keyChanged(QStringLiteral("icon")) || keyChanged(QStringLiteral("tags")) || keyChanged(QStringLiteral("calendar")))
        updateIconString();
}

void KRCalNote::calendarStoreWillSave(KRModelStore* store)
{
    if (isDeleted() || !store || KRModelStore::MigrationIsInProgress())
        return;
    // An account syncing both calendars keeps the note's records.
    if (keyChanged(QStringLiteral("calendar")))
        KRCalCalendarItemCommonMethods::moveSyncRecordsAfterCalendarChange(store, this);
    // Both conditions must hold: a pin date in a calendar without a note-service account is only a
    // date, not a reminder.
    const bool pinIsReminder = !platform::isNoDate(dateToPinOnCalendar()) && noteServiceAccountOf(calendar()) != nullptr;
    // The flag is compared before writing to avoid a needless change, and settled before the
    // alarms are processed, because _processLocalNotifications reads it.
    if (pinIsReminder != isDateToPinForTask())
        setValue(pinIsReminder, QStringLiteral("isDateToPinForTask"));
    if (keyChanged(QStringLiteral("dateToPinOnCalendar")))
        _processLocalNotifications();
}

void KRCalNote::calendarStoreWillInsert(KRModelStore* store)
{
    // A note made with a pin date in a note-service calendar gets its reminder alarm in the
    // save that stores it, not only after its next change.
    if (!store || KRModelStore::MigrationIsInProgress() || platform::isNoDate(dateToPinOnCalendar()))
        return;
    // The early return has ruled out a missing pin date, so the account alone decides here.
    const bool pinIsReminder = noteServiceAccountOf(calendar()) != nullptr;
    if (pinIsReminder != isDateToPinForTask())
        setValue(pinIsReminder, QStringLiteral("isDateToPinForTask"));
    _processLocalNotifications();
}

// Leaves a pinned reminder with a single alarm at the pin date, and any other note with none. With
// alarms at 9:00 and 10:00 and a pin at 10:00, the first is deleted with its rows and the second
// is kept; with only the 9:00 alarm, a new one is made for 10:00.
void KRCalNote::_processLocalNotifications()
{
    KRModelStore* s = store();
    if (!s)
        return;
    const auto alarmList = alarms();
    // Compares object IDs, not pointers. A row without a parent alarm counts as foreign too, so it
    // is deleted in the loop below.
    auto isOwnAlarm = [&](const std::shared_ptr<KRCalAlarm>& a) {
        return a && std::any_of(alarmList.begin(), alarmList.end(), [&](const auto& own) { return own->isObjectIDEqualTo(a.get()); });
    };
    for (auto& row : notifications())
        if (!isOwnAlarm(row->parentAlarm()))
            s->deleteObject(row);

    const platform::TimeValue pin = dateToPinOnCalendar();
    if (!isDateToPinForTask() || platform::isNoDate(pin)) {
        for (auto& alarm : alarmList)
            s->deleteObject(alarm);
        return;
    }
    bool retained = false;
    std::vector<std::shared_ptr<KRCalAlarm>> toDelete;
    for (auto& alarm : alarmList) {
        // Only an absolute alarm at exactly the pin time qualifies, and only the first one: a
        // duplicate at the same time falls through and is deleted.
        if (!retained && !alarm->usesRelativeTrigger() && alarm->absoluteTriggerTime() == pin) {
            retained = true;
            continue;
        }
        // notifications() returns its own list, so unlinking rows inside the loop does not disturb
        // the iteration. The scheduled notification is withdrawn while its row still exists,
        // before the row is unlinked and deleted.
        for (auto& row : notifications()) {
            auto parent = row->parentAlarm();
            if (parent && parent->isObjectIDEqualTo(alarm.get())) {
                row->removeScheduledNotification();
                removeObject(row, QStringLiteral("notifications"));
                s->deleteObject(row);
            }
        }
        toDelete.push_back(alarm);
    }
    for (auto& alarm : toDelete)
        s->deleteObject(alarm);
    // The kept alarm already stands at the pin time, so neither it nor its rows are touched.
    if (retained)
        return;
    auto alarm = s->insertNewObjectOfType<KRCalAlarm>();
    auto row = s->insertNewObjectOfType<KRAlarmNotification>();
    if (!alarm || !row)
        return;
    alarm->setAbsoluteTriggerTime(pin);
    // Alarm and row are both linked to the note under "note", the key defineEntities names as the
    // other side. The row also needs its parent alarm, or the next run would delete it as foreign.
    alarm->setObject(self(), QStringLiteral("note"));
    row->setParentAlarm(alarm);
    row->setTimeToFire(pin);
    row->setObject(self(), QStringLiteral("note"));
}

// Plain fields come first, then the creation time, so the copy carries its own time whatever the
// bulk copy wrote. Tags, calendar and project are shared with the source, but attachments belong
// to one note and are duplicated; one that cannot be copied is left out.
void KRCalNote::copyNoteDataFromNote(const KRCalNote& other)
{
    copyPropertiesFromObject(other);
    setCreatedTime(platform::currentTime());
    setCalendar(other.calendar());
    setProject(other.project());
    ObjectList tagList;
    for (auto& t : other.tags())
        tagList.push_back(t);
    setObjects(tagList, QStringLiteral("tags"));
    ObjectList copies;
    KRModelStore* s = store();
    for (auto& attachment : other.attachments())
        if (auto copy = attachment->copyIntoStore(s))
            copies.push_back(copy);
    setObjects(copies, QStringLiteral("attachments"));
}

std::shared_ptr<KRCalNote> KRCalNote::noteWithDefaults() { return noteWithDefaultsUsingStore(KRModelStore::defaultCalendarStore()); }

// Builds a note in the store's default notes calendar. Without a note-service account it gets no
// project. Otherwise the project is the account's default folder, else the one matching the
// server's default notebook, else the first writable one by title.
std::shared_ptr<KRCalNote> KRCalNote::noteWithDefaultsUsingStore(KRModelStore* store)
{
    if (!store)
        return nullptr;
    auto calendar = store->defaultNotesCalendar();
    auto note = store->insertNewObjectOfType<KRCalNote>();
    if (!note)
        return nullptr;
    note->setCalendar(calendar);
    auto account = noteServiceAccountOf(calendar);
    if (!account)
        return note;
    std::shared_ptr<KRProject> project = account->defaultFolder();
    if (!project) {
        const QString guid = account->serverState().value(QStringLiteral("DefaultNotebookGUID")).toString();
        if (!guid.isEmpty())
            project = std::dynamic_pointer_cast<KRProject>(store->sourceObjectForUID(guid, QStringLiteral("KRProject"), account));
    }
    if (!project) {
        auto projects = account->projects();
        // Sorts a local list by title, where upper case comes before lower case. With a read-only
        // "Archive" and writable "Ideas" and "Work", the loop picks "Ideas"; if all are read-only,
        // the note has no project.
        std::stable_sort(projects.begin(), projects.end(), [](const auto& a, const auto& b) { return a->title() < b->title(); });
        for (auto& p : projects)
            if (!p->readOnly()) {
                project = p;
                break;
            }
    }
    note->setProject(project);
    return note;
}

// Attachment files and deletion records are handled before the base class runs. Suspending the
// bookkeeping skips both, but the base call is still made.
void KRCalNote::prepareForDeletion()
{
    if (!deletionBookkeepingSuspended()) {
        KRCalCalendarItemCommonMethods::deleteAllAttachmentsForItem(this);
        if (KRModelStore* s = store())
            createDeletedItemRecordsIgnoringSyncAccounts(s->syncAccountsToIgnoreObjectIds());
    }
    KRCoreCalCalendarItemProtocol::prepareForDeletion();
}

// The title breaks ties between equal pin dates. The context is applied last, to the combined
// result, so it covers the tie-break as well.
int KRCompareNotesByPinDate(const ManagedObject* a, const ManagedObject* b, const void* context)
{
    int r = krmodel::compareValues(a->valueForKey(QStringLiteral("dateToPinOnCalendar")), b->valueForKey(QStringLiteral("dateToPinOnCalendar")));
    if (r == 0)
        r = krmodel::compareValues(a->valueForKey(QStringLiteral("title")), b->valueForKey(QStringLiteral("title")));
    return krmodel::applyContext(r, context);
}

int KRCompareNotesByCreatedDate(const ManagedObject* a, const ManagedObject* b, const void* context)
{
    int r = krmodel::compareValues(a->valueForKey(QStringLiteral("createdDate")), b->valueForKey(QStringLiteral("createdDate")));
    if (r == 0)
        r = krmodel::compareValues(a->valueForKey(QStringLiteral("title")), b->valueForKey(QStringLiteral("title")));
    return krmodel::applyContext(r, context);
}

// Applies the same order as KRCompareNotesByCreatedDate to plain value maps; the two must change
// together, or lists built from maps and from objects would sort differently.
int KRCompareNoteValuesByCreatedDate(const QVariantMap& a, const QVariantMap& b, const void* context)
{
    int r = krmodel::compareValues(a.value(QStringLiteral("createdDate")), b.value(QStringLiteral("createdDate")));
    if (r == 0)
        r = krmodel::compareValues(a.value(QStringLiteral("title")), b.value(QStringLiteral("title")));
    return krmodel::applyContext(r, context);
}

// The core fields use "calNote" and "calNotes" for their other sides, but alarms and notifications
// use "note"; _processLocalNotifications depends on that name. Deleting a note removes its alarms,
// notifications and sync records, while its project only loses the link.
void KRCalNote::defineEntities(ModelBuilder& b)
{
    auto& e = b.entity(QStringLiteral("KRCalNote")).factory<KRCalNote>();
    defineCoreItemFields(e, QStringLiteral("calNote"), QStringLiteral("calNotes"));
    e.attribute(QStringLiteral("flaggedInteger"), AttributeType::Boolean, krmodel::withDefault(false))
        .attribute(QStringLiteral("sensitivity"), AttributeType::Integer64, krmodel::withDefault(0))
        .attribute(QStringLiteral("isVoiceNote"), AttributeType::Boolean, krmodel::withDefault(false))
        .attribute(QStringLiteral("dateToPinOnCalendar"), AttributeType::Date, krmodel::indexedAttribute())
        .attribute(QStringLiteral("isDateToPinForTask"), AttributeType::Boolean, krmodel::withDefault(false))
        .attribute(QStringLiteral("dateMarkedCompleteForEvernote"), AttributeType::Date)
        .toOne(QStringLiteral("project"), QStringLiteral("KRProject"), QStringLiteral("calNotes"), DeleteRule::Nullify)
        // A note's alarms and their firings are its own.
        .toMany(QStringLiteral("alarms"), QStringLiteral("KRCalAlarm"), QStringLiteral("note"), DeleteRule::Cascade)
        .toMany(QStringLiteral("notifications"), QStringLiteral("KRAlarmNotification"), QStringLiteral("note"), DeleteRule::Cascade)
        .toMany(QStringLiteral("syncInfo"), QStringLiteral("KRCalNoteSyncInfo"), QStringLiteral("sourceObject"), DeleteRule::Cascade);
}
