/*
 * Converts notes and notebooks between the service's structures and the store's objects, in both
 * directions. An incoming note can go two ways: newNoteRows() and updatedNoteRows() work out plain
 * row values, and return nullopt where the note needs real objects, which is the work of
 * updateLocalNote(). Both ways share noteTargets() and notebookFor() and must decide alike, so a
 * rule changed in one has to change in the other. Row values are matched to their columns by
 * position in the key lists. The operation supplies the account, the GUID lookups and the
 * conversion of service time.
 */
#include "sync/notes/EvernoteObjectTransformer.h"
#include "platform/StaticInit.h"

#include "common/logging/KRLog.h"
#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalNote.h"
#include "model/KRItemRowRules.h"
#include "model/KRItemText.h"
#include "model/KRProject.h"
#include "model/KRSyncAccount.h"
#include "model/KRTag.h"
#include "model/NotesContainer.h"
#include "store/KRCalCalendarStore.h"
#include "sync/notes/SyncOperationEvernote.h"
#include "sync/notes/ENMLHandler.h"
#include "sync/scheduler/SyncSchedulerSupport.h"

namespace {

// Type names for the GUID lookups; kNote is also written as the objectType of a new sync record.
const QString kNote = QStringLiteral("KRCalNote");
const QString kProject = QStringLiteral("KRProject");
const QString kTag = QStringLiteral("KRTag");

// Keeps attributes that were never set out of the outgoing note.
bool hasValue(const objectstore::ManagedObject& o, const QString& key) { return !o.valueForKey(key).isNull(); }

} // namespace

// Replaces character for character, so the length stays the same: a carriage return plus line feed
// becomes two spaces. Used for titles and notebook names on their way out.
QString EvernoteObjectTransformer::singleLine(const QString& text)
{
    QString out = text;
    for (QChar& c : out)
        if (c == u'\n' || c == u'\r' || c == QChar(0x0B) || c == QChar(0x0C) || c == QChar(0x85) || c == QChar(0x2028) || c == QChar(0x2029))
            c = u' ';
    return out;
}

// These values don't depend on the note, so a caller with many notes can fetch them once. Without
// an account the calendar stays null and the GUID empty.
EvernoteObjectTransformer::NoteTargets EvernoteObjectTransformer::noteTargets(KRCalCalendarStore* store) const
{
    NoteTargets targets;
    targets.account = m_operation->syncAccountWithStore(store);
    if (targets.account) {
        targets.calendar = targets.account->defaultNotesCalendar();
        targets.defaultNotebookGUID = targets.account->serverState().value(kDefaultNotebookGUIDKey).toString();
    }
    return targets;
}

// Tries the note's own notebook, then the account's default. A GUID that is unknown or belongs to
// another type counts as not found. On null, updateLocalNote() leaves the notebook as it was and
// newNoteRows() gives up.
std::shared_ptr<KRProject> EvernoteObjectTransformer::notebookFor(const edam::Note& remote, const NoteTargets& targets, KRCalCalendarStore* store) const
{
    std::shared_ptr<KRProject> project;
    if (remote.notebookGuid)
        project = std::dynamic_pointer_cast<KRProject>(m_operation->objectForGUID(*remote.notebookGuid, kProject, store));
    if (!project && !targets.defaultNotebookGUID.isEmpty())
        project = std::dynamic_pointer_cast<KRProject>(m_operation->objectForGUID(targets.defaultNotebookGUID, kProject, store));
    return project;
}

// True when the note has no tags, no content class and no reminder, so the row paths may write
// false for read-only and pinned. An empty content class counts as none. A reminderDoneTime alone
// doesn't matter, because updateLocalNote() reads it only beside a reminderTime.
bool EvernoteObjectTransformer::hasPlainAttributes(const edam::Note& remote)
{
    if (remote.tagGuids && !remote.tagGuids->isEmpty())
        return false;
    const auto& a = remote.attributes;
    return !a || ((!a->contentClass || a->contentClass->isEmpty()) && !a->reminderTime);
}

// For a single note; it looks the targets up on each call.
std::shared_ptr<KRCalNote> EvernoteObjectTransformer::updateLocalNote(const edam::Note& remote, KRCalCalendarStore* store) const
{
    return updateLocalNote(remote, noteTargets(store), store);
}

// Absent title, notebook, dates and body keep their local values. Read-only state, reminder pin
// and tags are different: they are reset first, so their absence clears them. Returns null without
// a GUID or an account, or when the insert fails.
std::shared_ptr<KRCalNote> EvernoteObjectTransformer::updateLocalNote(const edam::Note& remote, const NoteTargets& targets,
                                                                      KRCalCalendarStore* store) const
{
    // 1.-2. The note the account knows under the GUID, else a new one.
    if (!remote.guid || remote.guid->isEmpty()) {
        KR_LOG_ERROR(QStringLiteral("ENSync: Could not update the local Note via %1").arg(remote.description()));
        return nullptr;
    }
    if (!targets.account)
        return nullptr;
    auto note = std::dynamic_pointer_cast<KRCalNote>(m_operation->objectForGUID(*remote.guid, kNote, store));
    const bool isNew = !note;
    if (isNew) {
        note = store->insertNewObjectOfType<KRCalNote>();
        if (!note)
            return nullptr;
        // Ties the new note to its GUID, so that a later change to the same remote note can find
        // it instead of inserting another.
        m_operation->setGUID(*remote.guid, note, store, targets.account.get());
    }
    // 3.-5. Title, read-only state and reminder.
    if (remote.title)
        note->setTitle(*remote.title);
    // Cleared before the attributes are read, so a content class or reminder removed on the
    // service also disappears here.
    note->setReadOnly(false);
    note->setValue(false, QStringLiteral("isDateToPinForTask"));
    note->setValue(QVariant(), QStringLiteral("dateToPinOnCalendar"));
    if (const auto& a = remote.attributes) {
        if (a->contentClass && !a->contentClass->isEmpty())
            note->setReadOnly(true);
        if (a->reminderTime) {
            note->setDateToPinOnCalendar(edam::timeFromTimestamp(*a->reminderTime));
            note->setValue(true, QStringLiteral("isDateToPinForTask"));
            if (a->reminderDoneTime)
                note->setDate(edam::timeFromTimestamp(*a->reminderDoneTime), QStringLiteral("dateMarkedCompleteForEvernote"));
        }
    }
    // 6. Notebook, else the service's default notebook, else as it was.
    const std::shared_ptr<KRProject> project = notebookFor(remote, targets, store);
    if (project)
        note->setProject(project);
    // 7. Tags in the service's order; unknown GUIDs dropped.
    objectstore::ObjectList tags;
    // A missing list is treated as an empty one, and the list built here replaces all the note's
    // tags.
    for (const QString& guid : remote.tagGuids.value_or(QStringList())) {
        auto tag = std::dynamic_pointer_cast<KRTag>(m_operation->sourceObjectForUID(guid, kTag, store));
        if (!tag)
            continue;
        // A tag in use by a note has to be visible again; only a hidden one is written.
        if (tag->hidden())
            tag->setValue(false, QStringLiteral("hidden"));
        tags.push_back(tag);
    }
    note->setObjects(tags, QStringLiteral("tags"));
    // 8. Dates.
    if (remote.updated)
        note->setDate(edam::timeFromTimestamp(*remote.updated), QStringLiteral("lastModifiedDate"));
    if (remote.created)
        note->setDate(edam::timeFromTimestamp(*remote.created), QStringLiteral("createdDate"));
    // 9. The body, unless this side's record changed no earlier than the service's copy.
    if (remote.content) {
        bool keepLocal = false;
        // Only the body is held back; title, tags and dates above are already taken. With both
        // times in local terms, a record synced at 12:00:05 keeps its body against an update of
        // 12:00:05, but not against one of 12:00:06. A new note, or a copy without an update time,
        // takes the remote body.
        if (!isNew && remote.updated) {
            const auto lastSynced = m_operation->lastSyncedForGUID(*remote.guid, note, store);
            if (lastSynced && *lastSynced >= m_operation->serviceTimeHere(*remote.updated)) {
                keepLocal = true;
                if (syncscheduler::syncLogging()) // a line per note of a chunk: not built unless written
                    m_operation->log(QStringLiteral("Did not update local note %1 because the date on the server was older than ours: EDAM: %2 Ours: %3")
                                                    .arg(note->objectID().uriString())
                                                    .arg(*remote.updated)
                                                    .arg(edam::timestampFromTime(*lastSynced)));
            }
        }
        if (!keepLocal) {
            // A converted body is HTML by construction: no search of it for markup.
            krmodel::setNotesOfKind(*note, ENMLHandler::HTMLFromENML(*remote.content), true);
        }
    }
    // 10. The account's notes calendar.
    if (targets.calendar)
        note->setCalendar(targets.calendar);
    return note;
}

// newNoteRows() fills its values in exactly this order, and kNoteContainerPlace points at
// notesInfo. Inserting or moving a key means changing both.
const QStringList EvernoteObjectTransformer::kNoteRowKeys{
    QStringLiteral("title"),      QStringLiteral("readOnly"), QStringLiteral("isDateToPinForTask"), QStringLiteral("project"),
    QStringLiteral("createdDate"), QStringLiteral("lastModifiedDate"), QStringLiteral("calendar"), QStringLiteral("notesInfo"),
    QStringLiteral("iconString")};
// Same order as rows.container in newNoteRows(); setIDs() fills calNote by its place.
const QStringList EvernoteObjectTransformer::kContainerRowKeys{QStringLiteral("notes"), QStringLiteral("isHTMLInternal"),
                                                               QStringLiteral("calNote")};
// Same order as rows.record in newNoteRows(); setIDs() fills sourceObject by its place.
const QStringList EvernoteObjectTransformer::kRecordRowKeys{QStringLiteral("sourceObject"), QStringLiteral("account"),
                                                            QStringLiteral("objectType"),   QStringLiteral("uid"),
                                                            QStringLiteral("needsSync"),    QStringLiteral("lastModified")};

// notesInfo must stay last: updatedNoteRows() compares the places before it one by one and treats
// the container separately.
const QStringList EvernoteObjectTransformer::kUpdatedNoteRowKeys{QStringLiteral("title"),       QStringLiteral("readOnly"),
                                                                 QStringLiteral("isDateToPinForTask"), QStringLiteral("createdDate"),
                                                                 QStringLiteral("lastModifiedDate"), QStringLiteral("notesInfo")};

namespace {
// These places are counted from 0 and are not checked against the lists, so they must be kept in
// step by hand.
constexpr qsizetype kUpdatedContainerPlace = 5; // notesInfo in kUpdatedNoteRowKeys
constexpr qsizetype kNoteContainerPlace = 7; // notesInfo in kNoteRowKeys
constexpr qsizetype kRecordSourcePlace = 0;  // sourceObject in kRecordRowKeys
constexpr qsizetype kContainerNotePlace = 2; // calNote in kContainerRowKeys
} // namespace

// The note points to its container, and the container and the sync record point to the note. These
// IDs aren't known when the rows are built, so this must run before the rows are written; until
// then the three places are empty.
void EvernoteObjectTransformer::NewNoteRows::setIDs(const objectstore::ObjectID& newNote, const objectstore::ObjectID& notesContainer)
{
    note[kNoteContainerPlace] = QVariant::fromValue(notesContainer);
    record[kRecordSourcePlace] = QVariant::fromValue(newNote);
    container[kContainerNotePlace] = QVariant::fromValue(newNote);
}

// Doesn't check whether the GUID already has a local note; the caller must know that it has none.
// nullopt means that the note needs updateLocalNote(), not that it is invalid.
std::optional<EvernoteObjectTransformer::NewNoteRows> EvernoteObjectTransformer::newNoteRows(const edam::Note& remote, const NoteTargets& targets,
                                                                                           KRCalCalendarStore* store) const
{
    // What updateLocalNote and the note's save hooks would decide beyond plain values needs the object.
    if (!remote.guid || remote.guid->isEmpty() || !remote.title || remote.title->isEmpty() || !remote.content || !targets.account ||
        !targets.calendar || targets.calendar->objectID().isTemporaryID())
        return std::nullopt;
    if (!hasPlainAttributes(remote))
        return std::nullopt;
    const std::shared_ptr<KRProject> project = notebookFor(remote, targets, store);
    // A row refers to its notebook by ID, and a temporary ID would not outlast the save.
    if (!project || project->objectID().isTemporaryID())
        return std::nullopt;
    const QString html = ENMLHandler::HTMLFromENML(*remote.content);
    if (html.isEmpty())
        return std::nullopt;
    // A missing date becomes an empty value. That is how lastModifiedDate stays unset, while
    // createdDate falls back to the current time.
    const auto date = [](const std::optional<qint64>& ms) { return ms ? QVariant(edam::timeFromTimestamp(*ms)) : QVariant(); };
    // A new item's creation date is the time it is made unless the service gives one.
    const QVariant created = remote.created ? date(remote.created) : QVariant(platform::currentTime());
    // The note's icons: its calendar's (a new note has no tags and no icon of its own).
    const QString icons = krmodel::itemIconString(targets.calendar->icon(), {}, QString());
    NewNoteRows rows;
    // In the order of kNoteRowKeys; the two false values are readOnly and isDateToPinForTask,
    // settled by hasPlainAttributes().
    rows.note = {*remote.title,
                 false,
                 false,
                 QVariant::fromValue(project->objectID()),
                 created,
                 date(remote.updated),
                 QVariant::fromValue(targets.calendar->objectID()),
                 QVariant(), // the container, by setIDs
                 icons.isNull() ? QVariant() : QVariant(icons)};
    rows.container = {html, true, QVariant()}; // the note, by setIDs
    // needsSync is false because the note has just come from the service and there is nothing to
    // send back.
    rows.record = {QVariant(), QVariant::fromValue(targets.account->objectID()), kNote, *remote.guid, false,
                   QVariant(platform::currentTime())};
    return rows;
}

// Needed when newBody is set: the row holds the old container's ID until the new one is known.
void EvernoteObjectTransformer::UpdatedNoteRows::setContainer(const objectstore::ObjectID& notesContainer)
{
    note[kUpdatedContainerPlace] = QVariant::fromValue(notesContainer);
}

namespace {

// Whether setting the attribute to the value would change the object, as its setter decides:
// the coerced value against the held one by validity, type, then value.
bool differs(const objectstore::ManagedObject& o, const QString& key, const QVariant& value)
{
    // A key that is no attribute of the entity is compared without coercion.
    const auto* attribute = o.entity().attribute(key);
    const QVariant wanted = attribute ? attribute->coerce(value) : value;
    const QVariant current = o.valueForKey(key);
    if (wanted.isValid() != current.isValid())
        return true;
    // The types are compared first because QVariant can call values of different types equal, such
    // as an int 1 and a double 1.0. Two empty values count as the same.
    return wanted.isValid() && (wanted.metaType() != current.metaType() || wanted != current);
}

} // namespace

// nullopt sends the note to the object path. Rows with changed false mean that there is nothing to
// write, and rows with newBody also replace the text. lastSynced comes from the caller, as this
// method doesn't look up the sync record.
std::optional<EvernoteObjectTransformer::UpdatedNoteRows> EvernoteObjectTransformer::updatedNoteRows(
    const edam::Note& remote, const KRCalNote& local, const NoteTargets& targets, std::optional<platform::TimeValue> lastSynced,
    KRCalCalendarStore* store) const
{
    // What updateLocalNote, the note's save hooks and the save processing would decide beyond
    // plain values needs the object: tags, a reminder pin (alarms), a calendar change (records,
    // icons), a notebook move (the notebook's list of notes), an emptied body.
    if (!remote.guid || remote.guid->isEmpty() || !remote.title || remote.title->isEmpty() || !targets.account || !targets.calendar ||
        local.objectID().isTemporaryID())
        return std::nullopt;
    if (!hasPlainAttributes(remote))
        return std::nullopt;
    // The remote note has no tags or reminder at this point, so any held locally would have to be
    // removed, which plain values can't do.
    if (!local.tags().empty() || !local.valueForKey(QStringLiteral("dateToPinOnCalendar")).isNull() ||
        local.objectIDForKey(QStringLiteral("calendar")) != targets.calendar->objectID())
        return std::nullopt;
    const std::shared_ptr<KRProject> project = notebookFor(remote, targets, store);
    // Finding no notebook at all is no obstacle: the note then stays where it is, as in
    // updateLocalNote().
    if (project && local.objectIDForKey(QStringLiteral("project")) != project->objectID())
        return std::nullopt;

    UpdatedNoteRows rows;
    rows.id = local.objectID();
    const QString createdKey = QStringLiteral("createdDate"), modifiedKey = QStringLiteral("lastModifiedDate");
    // A date the service leaves out takes the local value, so the row is complete and the
    // comparison below sees no change in it.
    const QVariant created = remote.created ? QVariant(edam::timeFromTimestamp(*remote.created)) : local.valueForKey(createdKey);
    const QVariant modified = remote.updated ? QVariant(edam::timeFromTimestamp(*remote.updated)) : local.valueForKey(modifiedKey);
    const objectstore::ObjectID container = local.objectIDForKey(QStringLiteral("notesInfo"));
    rows.note = {*remote.title, false, false, created, modified, container.isNull() ? QVariant() : QVariant::fromValue(container)};
    // Compares places 0 to 4, from title to lastModifiedDate. Place 5, the container, changes only
    // with the body. If the title alone differs, changed is set at place 0 and the other
    // comparisons are skipped.
    for (qsizetype i = 0; i < kUpdatedContainerPlace; ++i)
        rows.changed = rows.changed || differs(local, kUpdatedNoteRowKeys[i], rows.note[i]);

    // The body, unless this side's record changed no earlier than the service's copy.
    if (!remote.content)
        return rows;
    // Title and date changes found above still go out with these rows; only the body is held back.
    if (remote.updated && lastSynced && *lastSynced >= m_operation->serviceTimeHere(*remote.updated))
        return syncscheduler::syncLogging() ? std::nullopt : std::optional<UpdatedNoteRows>(std::move(rows)); // the object path logs it
    const QString html = ENMLHandler::HTMLFromENML(*remote.content);
    if (html.isEmpty())
        return std::nullopt;
    // The same text already marked as HTML needs no new body. The same text marked as plain goes
    // to the object path, since its kind has to change. Other text, or no container yet, gives a
    // new body.
    auto previous = local.notesInfo();
    // The same text keeps its container (as krmodel::setNotesOfKind does).
    if (previous && previous->notes() == html)
        return previous->isHTML() ? std::optional<UpdatedNoteRows>(std::move(rows)) : std::nullopt;
    rows.newBody = html;
    // Null when the note had no container. changed is set by hand because the loop above doesn't
    // look at the body.
    rows.oldContainer = container;
    rows.changed = true;
    return rows;
}

// Name and stack are written only when the service sends them, while type and read-only state are
// set on each call. Returns null without a GUID or when the insert fails.
std::shared_ptr<KRProject> EvernoteObjectTransformer::updateLocalProject(const edam::Notebook& remote, KRCalCalendarStore* store) const
{
    if (!remote.guid || remote.guid->isEmpty()) {
        KR_LOG_ERROR(QStringLiteral("ENSync: Could not update the local Project via %1").arg(remote.description()));
        return nullptr;
    }
    auto project = std::dynamic_pointer_cast<KRProject>(m_operation->sourceObjectForUID(*remote.guid, kProject, store));
    if (!project) {
        project = store->insertNewObjectOfType<KRProject>();
        if (!project)
            return nullptr;
        m_operation->setUID(*remote.guid, project, store);
    }
    if (remote.name)
        project->setTitle(*remote.name);
    if (remote.stack)
        project->setValue(*remote.stack, QStringLiteral("stackTitle"));
    project->setType(kNotebookProjectType);
    const auto& r = remote.restrictions;
    // One restriction is enough: noUpdateNotes alone makes the notebook read-only. Missing flags
    // count as false, so lifting the restrictions makes it writable again.
    project->setReadOnly(r && (r->noCreateNotes.value_or(false) || r->noUpdateNotebook.value_or(false) || r->noUpdateNotes.value_or(false)));
    return project;
}

// Fields without a local value are left unset. Without an account, neither the notebook, the tags
// nor the note itself gets a GUID. The note must be owned by a shared_ptr, as shared_from_this()
// needs one.
edam::Note EvernoteObjectTransformer::evernoteNoteFromLocalNote(const KRCalNote& note, KRCalCalendarStore* store) const
{
    edam::Note out;
    auto account = m_operation->syncAccountWithStore(store);
    // The record lookup below takes a non-const pointer; the note itself is not changed here.
    auto self = std::const_pointer_cast<objectstore::ManagedObject>(note.shared_from_this());
    if (!note.title().isEmpty())
        out.title = singleLine(note.title());
    if (auto project = note.project(); project && account) {
        const QString guid = store->UIDForItem(project, account);
        if (!guid.isEmpty())
            out.notebookGuid = guid;
    }
    QStringList tagGuids;
    for (const auto& tag : note.tags()) {
        const QString guid = account ? store->UIDForItem(tag, account) : QString();
        if (!guid.isEmpty())
            tagGuids.append(guid);
    }
    // Set even when empty, so a note that lost its last tag sends an empty list instead of none.
    // Tags without a GUID are left out.
    out.tagGuids = tagGuids;
    if (hasValue(note, QStringLiteral("createdDate")))
        out.created = edam::timestampFromTime(note.createdTime());
    // The sync record serves twice: its lastModified stands in when the note has no modification
    // date, and its uid becomes the GUID.
    auto record = account ? store->syncInfoForItem(self, account) : nullptr;
    if (hasValue(note, QStringLiteral("lastModifiedDate")))
        out.updated = edam::timestampFromTime(note.lastModifiedTime());
    else if (record && hasValue(*record, QStringLiteral("lastModified")))
        out.updated = edam::timestampFromTime(record->lastModified());
    // The length below is that of the whole ENML text, markup included. Counting in UCS-4 makes a
    // character outside the basic plane one, where QString::size() would give two.
    out.content = ENMLHandler::ENMLFromHTML(note.notes());
    // Characters as the user counts them: grapheme clusters are close enough to code points here.
    out.contentLength = qint32(out.content->toUcs4().size());
    edam::NoteAttributes attributes;
    if (hasValue(note, QStringLiteral("dateMarkedCompleteForEvernote")))
        attributes.reminderDoneTime = edam::timestampFromTime(note.dateForKey(QStringLiteral("dateMarkedCompleteForEvernote")));
    if (hasValue(note, QStringLiteral("dateToPinOnCalendar")))
        attributes.reminderTime = edam::timestampFromTime(note.dateToPinOnCalendar());
    // Set even when both reminder times are missing, so a note without a reminder still sends its
    // attributes.
    out.attributes = attributes;
    if (record && !record->uid().isEmpty())
        out.guid = record->uid();
    // Comes after the project lookup because it only fills a notebook GUID that is still missing.
    if (account)
        applyDefaultNotebook(out, *account);
    return out;
}

// An empty title or stack is left unset, and so is the GUID when there is no account or it holds
// none for this project.
edam::Notebook EvernoteObjectTransformer::evernoteNotebookFromLocalProject(const KRProject& project, KRCalCalendarStore* store) const
{
    edam::Notebook out;
    if (!project.title().isEmpty())
        out.name = singleLine(project.title());
    const QString stack = project.stringForKey(QStringLiteral("stackTitle"));
    if (!stack.isEmpty())
        out.stack = stack;
    if (auto account = m_operation->syncAccountWithStore(store)) {
        const QString guid = store->UIDForItem(std::const_pointer_cast<objectstore::ManagedObject>(project.shared_from_this()), account);
        if (!guid.isEmpty())
            out.guid = guid;
    }
    return out;
}

// A GUID already present wins. If the account has no default stored either, the note stays without
// a notebook.
void EvernoteObjectTransformer::applyDefaultNotebook(edam::Note& note, const KRSyncAccount& account)
{
    if (note.notebookGuid && !note.notebookGuid->isEmpty())
        return;
    const QString guid = account.serverState().value(kDefaultNotebookGUIDKey).toString();
    if (!guid.isEmpty())
        note.notebookGuid = guid;
}

// Key of the default notebook's GUID in the account's server state, read for incoming notes by
// noteTargets() and for outgoing ones by applyDefaultNotebook().
const QString EvernoteObjectTransformer::kDefaultNotebookGUIDKey KR_CONSTANT_LEVEL(0) = QStringLiteral("DefaultNotebookGUID");
