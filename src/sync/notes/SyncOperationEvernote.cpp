/*
 * Syncs notebooks, tags and notes between the local store and the note service as a table of
 * asynchronous steps, each ending with syncStepDidComplete. The framing steps sign in and compare
 * positions, which settles m_shouldFetch, m_performingENFullSync and m_runStartUSN for the fetch
 * steps. A fetch step takes one chunk, applies it in a store block, downloads its resource files
 * and repeats while m_moreChunks holds; a send step handles one record per iteration and repeats
 * until none is left. m_fetchFailed and m_fetchPassClean help decide at the end whether the
 * service's position is stored.
 */
#include "sync/notes/SyncOperationEvernote.h"
#include "platform/StaticInit.h"

#include "common/logging/KRLog.h"
#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalNote.h"
#include "model/KRItemRowRules.h"
#include "model/KRProject.h"
#include "model/KRSyncAccount.h"
#include "model/KRTag.h"
#include "objectstore/DeleteRows.h"
#include "objectstore/FetchRows.h"
#include "objectstore/predicate/Predicate.h"
#include "objectstore/ReadsOnWriter.h"
#include "objectstore/RowWriteBatch.h"
#include "platform/http/HttpTypes.h"
#include "platform/strings/LocalizedStrings.h"
#include "platform/time/Clock.h"
#include "store/KRCalCalendarStore.h"
#include "sync/notes/ENMLHandler.h"
#include "sync/notes/EvernoteNoteStore.h"
#include "sync/notes/KREvernoteService.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

using edam::EDAMError;

namespace {

const QString kNoteClass = QStringLiteral("KRCalNote");
const QString kProjectClass = QStringLiteral("KRProject");
const QString kTagClass = QStringLiteral("KRTag");
const QString kAlertTitle = QStringLiteral("Evernote");
const QString kAuthExpiredText = QStringLiteral("Authentication for Evernote Service expired. Please login again.");
const QString kRateExceeded = QStringLiteral("Evernote Rate Exceeded Error");

const char* kindName(ENDataType kind) { return kind == ENDataType::Notes ? "Notes" : "Notebook"; }
// Index into m_seenGUIDs and m_fetchPassClean: 1 for the notes pass, 0 for the notebook pass,
// whose seen set also takes the tag GUIDs.
int slot(ENDataType kind) { return kind == ENDataType::Notes ? 1 : 0; }

// The service's MD5 body hash as the resource file's name part.
QString hashDigits(const QByteArray& bodyHash) { return QString::fromLatin1(bodyHash.toHex()); }

} // namespace

// ---- Construction ----

SyncOperationEvernote::SyncOperationEvernote() = default;

SyncOperationEvernote::~SyncOperationEvernote()
{
    // Calls still open are cancelled here; a reply that comes in anyway finds its weak pointer
    // expired and returns without touching the operation.
    if (m_noteStore)
        m_noteStore->cancelAll();
}

std::shared_ptr<SyncOperationEvernote> SyncOperationEvernote::make(const std::shared_ptr<KRSyncAccountEvernote>& account, const QString& type,
                                                                   std::weak_ptr<SyncOperationDelegate> delegate)
{
    // The session's settings are registered before the first call.
    KREvernoteService::sharedInstance();
    auto op = SyncOperation::make<SyncOperationEvernote>(account, type);
    op->setDelegate(std::move(delegate));
    return op;
}

void SyncOperationEvernote::setAccountSpecificDataForAccount(const std::shared_ptr<KRSyncAccount>& account, QVariantMap& snapshot)
{
    (void)snapshot;
    // Copies the account's settings into members, so that the steps can use plain values outside a
    // store block. An account of another type changes nothing here.
    auto* notes = dynamic_cast<KRSyncAccountEvernote*>(account.get());
    if (!notes)
        return;
    m_syncTags = notes->syncTags();
    m_syncAccountNoteBooksToSync = notes->notebooksToSync();
    m_syncAccountServerState = notes->serverState();
    m_syncAccountClientDateStates = notes->clientDateStates();
    m_resourceDirectory = notes->resourcesDirectory();
    m_hasDefaultFolder = notes->defaultFolder() != nullptr;
}

// The order carries the logic: notebooks are sent before notes because a note whose notebook has
// no GUID is passed over, and notes are fetched before they are sent so that adoptUnansweredCreate
// can find a created note before it would be created twice. The upload and notebook tables leave
// out fullSyncCompletion, so neither of them stores the service's position.
SyncOperation::StepTable SyncOperationEvernote::defineSyncSteps()
{
    auto step = [this](const char* name, void (SyncOperationEvernote::*fn)()) {
        return makeStep(QString::fromLatin1(name), [this, fn] { (this->*fn)(); });
    };
    auto reset = makeStep(QStringLiteral("resetPendingObjects"), [this] { resetPendingObjects(); });
    std::vector<SyncStep> start{reset,
                                step("authenticate", &SyncOperationEvernote::authenticate),
                                step("checkServerStateForSyncPosition", &SyncOperationEvernote::checkServerStateForSyncPosition),
                                step("checkForDefaultNoteBook", &SyncOperationEvernote::checkForDefaultNoteBook),
                                step("checkForUpgrade", &SyncOperationEvernote::checkForUpgrade)};
    const auto sendNotebooks = step("sendNotebooksToEvernote", &SyncOperationEvernote::sendNotebooksToEvernote);
    const auto fetchNotebooks = step("fetchNoteBooks", &SyncOperationEvernote::fetchNoteBooks);
    const auto fetchNotes = step("fetchNotes", &SyncOperationEvernote::fetchNotes);
    const auto sendNotes = step("sendNotesToEvernote", &SyncOperationEvernote::sendNotesToEvernote);
    const auto sendDeleted = step("sendDeletedNotesToEvernote", &SyncOperationEvernote::sendDeletedNotesToEvernote);
    const auto completion = step("fullSyncCompletion", &SyncOperationEvernote::fullSyncCompletion);

    auto full = start;
    full.insert(full.end(), {sendNotebooks, fetchNotebooks, fetchNotes, sendNotes, sendDeleted, completion});
    auto upload = start;
    upload.insert(upload.end(), {sendNotebooks, sendNotes, sendDeleted});
    auto notebooks = start;
    notebooks.push_back(fetchNotebooks);
    return {{kSyncTypeFullTwoWay, full}, {kSyncTypeUploadOnly, upload}, {kSyncTypeFetchNotebooks, notebooks}};
}

// Makes the client on first need and keeps it for the rest of the operation. Signed out, it
// returns null, and the next call asks the service again.
std::shared_ptr<EvernoteNoteStore> SyncOperationEvernote::noteStore()
{
    if (!m_noteStore) {
        m_noteStore = KREvernoteService::sharedInstance().primaryNoteStore();
        if (m_noteStore) {
            // The operation owns the client, so the client's callbacks hold the operation weakly;
            // strong pointers would keep both alive in a circle. A block that arrives after the
            // operation has gone is dropped.
            std::weak_ptr<SyncOperation> weak = weak_from_this();
            m_noteStore->setResponseDispatcher([weak](std::function<void()> block) {
                if (auto self = weak.lock())
                    self->dispatchToSyncQueue(std::move(block));
            });
            // Whichever call meets it, the service's wait reaches the results the scheduler reads.
            m_noteStore->setBusyObserver([weak](qint64 seconds) {
                if (auto self = std::static_pointer_cast<SyncOperationEvernote>(weak.lock()))
                    self->noteServiceBusy(seconds);
            });
        }
    }
    if (m_noteStore) {
        // Set again at every call that has a client, not just when it is made, so that a step
        // which asks for the client also has a cancel handler that reaches it.
        std::weak_ptr<EvernoteNoteStore> weakStore = m_noteStore;
        setStepCancelHandler([weakStore] {
            if (auto s = weakStore.lock())
                s->cancelAll();
        });
    }
    return m_noteStore;
}

bool SyncOperationEvernote::isNotebookGUIDSyncable(const QString& guid) const
{
    // An empty list means that no choice was made and every notebook is synced. With the list {A},
    // A passes while B is refused and logged.
    if (m_syncAccountNoteBooksToSync.isEmpty() || m_syncAccountNoteBooksToSync.contains(guid))
        return true;
    KR_LOG_INFO(QStringLiteral("Not synching notebook GUID %1 because its not in our notebooks to sync").arg(guid));
    return false;
}

// ---- Errors ----

void SyncOperationEvernote::handleEvernoteError(const EDAMError& error, bool stopOnError, const QString& object)
{
    // A value without an error stands for a missing session: checkServerStateForSyncPosition
    // passes {} when it has no client. It is reported as an expired sign-in and leaves
    // m_shouldFetch as it is.
    if (!error.isError()) {
        logSyncAlert(kAlertTitle, kAuthExpiredText, KREvernoteService::kErrorDomain, KREvernoteService::kErrorAuthExpired, true,
                     KRSyncAlertNotification, nullptr);
        return;
    }
    const bool transport = error.kind == EDAMError::Kind::Transport;
    // Transport failures are the network's: the base mutes them like any other.
    const QString domain = transport && error.transportCode < 0 ? platform::http::kURLErrorDomain : kErrorDomain;
    // A transport failure is reported with its own code, any other with the service's. Transport
    // code -5 goes out in the URL error domain, transport code 503 in kErrorDomain.
    const qint64 code = transport ? error.transportCode : error.errorCode;
    // stopOnError is a request, not a decision: a data conflict or an unknown error is still
    // logged, but it raises no alert and leaves m_shouldFetch alone.
    bool reportable = stopOnError && code != edam::EDAMDataConflict && code != edam::EDAMUnknown;
    // A token the service refused has to be dropped, because authenticate signs in only when none
    // is held; the next run would otherwise go on with the refused one.
    if (!transport && (error.errorCode == edam::EDAMAuthExpired || error.errorCode == edam::EDAMInvalidAuth))
        KREvernoteService::sharedInstance().signOut();
    if (!transport && error.errorCode == edam::EDAMRateLimitReached) {
        // Its wait went to the results through the note store's busy observer.
        KR_LOG_ERROR(kRateExceeded);
        // The alert is raised whatever stopOnError says, for example for a deletion, which passes
        // false. m_shouldFetch is not changed here; a fetch that meets the limit marks itself as
        // failed.
        logSyncAlert(kAlertTitle, platform::strings::localizedString(kRateExceeded), domain, code, true, KRSyncAlertNotification, nullptr);
        reportable = false;
    } else if (!transport && error.errorCode == edam::EDAMPermissionDenied) {
        KR_LOG_ERROR(QStringLiteral("EN: Not permitted to perform action: %1 but not stopping").arg(error.description()));
    } else if (reportable) {
        // Later fetch steps return at once after this. The send steps do not read the flag, so
        // local changes still go up.
        m_shouldFetch = false;
        logSyncAlert(kAlertTitle, error.description(), domain, code, true, KRSyncAlertNotification, nullptr);
    }
    KR_LOG_ERROR(QStringLiteral("EN Sync: Sync Error - %1").arg(error.description()));
    if (!object.isEmpty())
        KR_LOG_ERROR(QStringLiteral("EN Sync: Object of error: %1").arg(object));
}

// ---- Framing steps ----

void SyncOperationEvernote::authenticate()
{
    std::weak_ptr<SyncOperation> weak = weak_from_this();
    // Which thread the sign-in answers on is up to the installed handler, so the reply moves to
    // the sync queue before it works on the operation's state.
    KREvernoteService::sharedInstance().authenticate([weak](const QString& error) {
        auto self = std::static_pointer_cast<SyncOperationEvernote>(weak.lock());
        if (!self)
            return;
        self->dispatchToSyncQueue([self, error] {
            if (!error.isEmpty())
                KR_LOG_ERROR(QStringLiteral("EN Sync: sign-in failed: %1").arg(error));
            // A held token alone is not enough, as a client must also come out of it. The step
            // completes with or without a session, and the steps after it test for a client
            // themselves.
            if (!KREvernoteService::sharedInstance().isAuthenticated() || !self->noteStore())
                self->logSyncAlert(kAlertTitle, kAuthExpiredText, KREvernoteService::kErrorDomain, KREvernoteService::kErrorAuthExpired, true,
                                   KRSyncAlertNotification, nullptr);
            self->syncStepDidComplete();
        });
    });
}

void SyncOperationEvernote::checkServerStateForSyncPosition()
{
    // 1.-3. The stored position; values of another type are ignored.
    const QVariantMap& state = m_syncAccountServerState;
    // Leaves the field alone when the value is missing or does not fit. Strings are shut out by
    // type, since QVariant would otherwise turn the text "12" into 12.
    auto number = [&](const QString& key, auto& field) {
        const QVariant v = state.value(key);
        if (v.isValid() && v.canConvert<qint64>() && v.typeId() != QMetaType::QString)
            field = static_cast<std::remove_reference_t<decltype(field)>>(v.toLongLong());
    };
    number(kEvernoteServerFullSyncKey, m_lastServerSyncTime);
    number(kEvernoteUpdateCountUSNKey, m_lastServerUpdateCountUSN);
    // Taken from the stored state first; checkForDefaultNoteBook replaces it later when the
    // account has no default folder and the service names one.
    if (state.value(EvernoteObjectTransformer::kDefaultNotebookGUIDKey).typeId() == QMetaType::QString)
        m_guidDefaultNotebook = state.value(EvernoteObjectTransformer::kDefaultNotebookGUIDKey).toString();
    if (state.value(kEvernoteRedownloadTagsKey).typeId() == QMetaType::Bool)
        m_redownloadTags = state.value(kEvernoteRedownloadTagsKey).toBool();
    m_serverSyncTime = 0;
    m_serverUpdateCountUSN = 0;
    conditionalLog(QStringLiteral("Getting with evernote account state with lastServerSyncTime %1 and lastUpdateCountUSN %2")
                       .arg(m_lastServerSyncTime)
                       .arg(m_lastServerUpdateCountUSN));
    auto store = noteStore();
    if (!store) {
        handleEvernoteError({}, true);
        return syncStepDidComplete();
    }
    std::weak_ptr<SyncOperation> weak = weak_from_this();
    store->getSyncState([weak](const edam::SyncState& sync, const EDAMError& error) {
        auto self = std::static_pointer_cast<SyncOperationEvernote>(weak.lock());
        if (!self)
            return;
        if (error.isError()) {
            self->handleEvernoteError(error, true);
            // Set here because handleEvernoteError leaves the flag alone for a rate limit or a
            // data conflict, and without the service's state the fetch has no start position.
            self->m_shouldFetch = false;
            return self->syncStepDidComplete();
        }
        // sendPass reads this before it creates a marked note a second time; when the call fails,
        // the flag stays unset and such notes wait.
        self->m_syncStateRead = true;
        if (sync.currentTime)
            self->m_serverClockOffset = edam::timeFromTimestamp(*sync.currentTime) - platform::Clock::now();
        // A missing field becomes 0, which the choice below takes as unknown: 0 for the time leads
        // to a full sync, and 0 for the count keeps the run from concluding that nothing changed.
        self->m_serverSyncTime = sync.fullSyncBefore.value_or(0);
        self->m_serverUpdateCountUSN = sync.updateCount.value_or(0);
        self->conditionalLog(QStringLiteral("Server Sync State: fullSyncBefore %1 updateCount %2").arg(self->m_serverSyncTime).arg(self->m_serverUpdateCountUSN));
        // 6. Full, nothing, or incremental.
        if (self->m_serverSyncTime == 0 || self->m_serverSyncTime > self->m_lastServerSyncTime || self->m_lastServerUpdateCountUSN == 0) {
            // Reached when the service gives no full-sync time, gives a later one than the stored
            // time, or no count is stored. With time 500 and count 40 stored, an answer of 600 and
            // 45 means a full sync, 500 and 45 an incremental one from 40, and 500 and 40 nothing
            // to fetch.
            self->conditionalLog(QStringLiteral("Evernote requires a expunge sync %1 %2 %3")
                                     .arg(self->m_serverSyncTime)
                                     .arg(self->m_lastServerSyncTime)
                                     .arg(self->m_lastServerUpdateCountUSN));
            self->m_performingENFullSync = true;
        } else if (self->m_serverUpdateCountUSN != 0 && self->m_serverUpdateCountUSN <= self->m_lastServerUpdateCountUSN) {
            self->conditionalLog(QStringLiteral("There are no evernote changes so we are done!"));
            self->m_shouldFetch = false;
        }
        // A full sync reads everything the service has, so that what it no longer has can go.
        self->m_runStartUSN = self->m_performingENFullSync ? 0 : self->m_lastServerUpdateCountUSN;
        self->syncStepDidComplete();
    });
}

// The service is asked only when the account has no default folder. A failure is logged without an
// alert, the GUID read from the stored state stays, and the sync goes on.
void SyncOperationEvernote::checkForDefaultNoteBook()
{
    auto store = noteStore();
    if (m_hasDefaultFolder || !store)
        return syncStepDidComplete();
    std::weak_ptr<SyncOperation> weak = weak_from_this();
    store->getDefaultNotebook([weak](const edam::Notebook& notebook, const EDAMError& error) {
        auto self = std::static_pointer_cast<SyncOperationEvernote>(weak.lock());
        if (!self)
            return;
        if (error.isError()) {
            KR_LOG_ERROR(QStringLiteral("Failed to get the defaulte notebook with error: %1").arg(error.description()));
        } else {
            self->conditionalLog(QStringLiteral("Got the Default Notebook: %1").arg(notebook.description()));
            self->m_guidDefaultNotebook = notebook.guid.value_or(QString());
        }
        self->syncStepDidComplete();
    });
}

// Does its work in a full sync whose stored state asks for the tags again. serverStateWithPosition
// writes that flag back as false, so the request ends with the next state that is stored.
void SyncOperationEvernote::checkForUpgrade()
{
    auto store = noteStore();
    if (!(m_performingENFullSync && m_redownloadTags) || !store)
        return syncStepDidComplete();
    conditionalLog(QStringLiteral("Downloading All Tags"));
    std::weak_ptr<SyncOperation> weak = weak_from_this();
    store->listTags([weak](const std::vector<edam::Tag>& tags, const EDAMError& error) {
        auto self = std::static_pointer_cast<SyncOperationEvernote>(weak.lock());
        if (!self)
            return;
        if (error.isError()) {
            self->handleEvernoteError(error, false);
            return self->syncStepDidComplete();
        }
        // The block runs to its end before this call returns, so it may capture the reply's tags
        // by reference.
        self->performBlockAndWait([&](KRCalCalendarStore* s) {
            s->setName(QStringLiteral("checkForUpgrade()"));
            self->updateLocalTags(tags, s);
            s->saveChangesWaitingUntilMergeComplete();
        });
        self->syncStepDidComplete();
    });
}

// Builds the complete state, so that callers choose nothing but the two position values. The tag
// request is written as done, and the default notebook is the one this run knows.
QVariantMap SyncOperationEvernote::serverStateWithPosition(qint64 fullSyncBefore, qint32 updateCount) const
{
    return {{EvernoteObjectTransformer::kDefaultNotebookGUIDKey, m_guidDefaultNotebook},
            {kEvernoteRedownloadTagsKey, false},
            {kEvernoteStacksAreSyncedKey, true},
            {kEvernoteServerFullSyncKey, qint64(fullSyncBefore)},
            {kEvernoteUpdateCountUSNKey, qint32(updateCount)}};
}

// Two clean passes are needed where there was something to fetch: a clean notes pass alone would
// move the count past notebooks that did not arrive. If the notes pass ends clean and the notebook
// pass does not, the position is therefore not taken.
void SyncOperationEvernote::fullSyncCompletion()
{
    conditionalLog(QStringLiteral("Finished Evernote Sync"));
    // The service's position is taken only when everything up to it arrived; otherwise the
    // stored one stays, so the next run asks again for what was missed.
    const bool complete = !m_fetchFailed && ((m_fetchPassClean[0] && m_fetchPassClean[1]) || !m_shouldFetch);
    performBlockAndWait([&](KRCalCalendarStore* store) {
        store->setName(QStringLiteral("fullSyncCompletion()"));
        auto account = syncAccountWithStore(store);
        if (!account)
            return;
        // The date is set in both cases; just the position depends on complete.
        account->setLastFullSyncDate(platform::Clock::now());
        if (complete) {
            account->setServerState(serverStateWithPosition(m_serverSyncTime, m_serverUpdateCountUSN));
        } else {
            // Read again from the account, because a notes chunk of this run may have stored a
            // later count than the run began with. A run that started at 40 and stopped after
            // storing a chunk that ended at 140 keeps 140, not 40.
            const QVariantMap stored = account->serverState();
            account->setServerState(serverStateWithPosition(stored.value(kEvernoteServerFullSyncKey).toLongLong(),
                                                            qint32(stored.value(kEvernoteUpdateCountUSNKey).toLongLong())));
            KR_LOG_WARN(QStringLiteral("EN Sync: the fetch did not finish; the stored sync position stays"));
        }
        store->saveChangesWaitingUntilMergeComplete();
        conditionalLog(QStringLiteral("serverState successfullSync saving: %1 / %2")
                           .arg(account->serverState().value(kEvernoteServerFullSyncKey).toLongLong())
                           .arg(account->serverState().value(kEvernoteUpdateCountUSNKey).toLongLong()));
    });
    syncStepDidComplete();
}

// ---- Fetch ----

void SyncOperationEvernote::fetchItems(ENDataType kind)
{
    // Returning here leaves m_fetchPassClean unset for this pass, which is why fullSyncCompletion
    // also accepts a cleared m_shouldFetch.
    if (!m_shouldFetch) {
        conditionalLog(QStringLiteral("fetchItems did not run because _shouldFetch is false"));
        return syncStepDidComplete();
    }
    // Both passes start where the run starts; each chunk moves its own pass on.
    if (syncStepIteration() == 1)
        m_fetchUSN = m_runStartUSN;
    auto store = noteStore();
    if (!store) {
        // A missing client counts as a failed fetch, so that fullSyncCompletion does not take a
        // position whose changes were not read.
        m_fetchFailed = true;
        return syncStepDidComplete();
    }
    conditionalLog(QStringLiteral("Fetching items of type %1 with USN: %2").arg(QLatin1String(kindName(kind))).arg(m_fetchUSN));
    const bool notes = kind == ENDataType::Notes;
    // The filter splits the service's changes between the passes: notes with their attributes in
    // one, and notebooks, linked notebooks and, if the account syncs them, tags in the other. Both
    // passes walk the same range of counts, so the second cannot go on from where the first one
    // ended.
    edam::SyncChunkFilter filter;
    filter.includeNotes = notes;
    filter.includeNoteAttributes = notes;
    filter.includeNotebooks = !notes;
    filter.includeTags = !notes && m_syncTags;
    filter.includeLinkedNotebooks = !notes;
    // A full sync finds deletions by what it did not see, in removeObjectsNotSeen; an incremental
    // one sees just the changes and has to be told what was expunged.
    filter.includeExpunged = !m_performingENFullSync;
    filter.includeNoteApplicationDataFullMap = notes;
    std::weak_ptr<SyncOperation> weak = weak_from_this();
    store->getFilteredSyncChunk(m_fetchUSN, kEvernoteMaxSyncChunk, filter, [weak, kind](const edam::SyncChunk& chunk, const EDAMError& error) {
        auto self = std::static_pointer_cast<SyncOperationEvernote>(weak.lock());
        if (!self)
            return;
        if (error.isError()) {
            // Keeps the pass from becoming clean even for errors that leave m_shouldFetch set.
            // Nothing of the chunk is applied, so m_fetchUSN stays where the last chunk left it.
            self->m_fetchFailed = true;
            self->handleEvernoteError(error, true);
            return self->syncStepDidComplete();
        }
        // Copied because the reply's reference is not relied on after this callback, while the
        // body requests for the chunk go on long after it has returned.
        auto shared = std::make_shared<edam::SyncChunk>(chunk);
        if (kind == ENDataType::Notes)
            self->fetchContents(kind, shared, 0);
        else
            self->applyChunk(kind, shared);
    });
}

// Chunks carry notes without their bodies: each body is asked for, one note after the other.
void SyncOperationEvernote::fetchContents(ENDataType kind, std::shared_ptr<edam::SyncChunk> chunk, size_t index)
{
    // Handles one note per call: index moves to the next note that needs a body, and the reply
    // calls in again with index + 1. The chunk is shared and changed in place, so applyChunk
    // receives it with the bodies filled in.
    auto& notes = chunk->notes;
    while (notes && index < notes->size()) {
        // A note is passed by when it is in the trash, already has a body, lacks a GUID or a
        // notebook, or belongs to a notebook that is not synced. No request is spent on it;
        // updateLocalNotes decides what becomes of it.
        const edam::Note& n = (*notes)[index];
        if (n.guid && n.active.value_or(true) && n.notebookGuid && !n.content && isNotebookGUIDSyncable(*n.notebookGuid))
            break;
        ++index;
    }
    // A chunk without any notes also comes through here, as its expunged lists and its position
    // still have to be applied.
    if (!notes || index >= notes->size())
        return applyChunk(kind, chunk);
    auto store = noteStore();
    std::weak_ptr<SyncOperation> weak = weak_from_this();
    store->getNoteContent(*(*notes)[index].guid, [weak, kind, chunk, index](const QString& content, const EDAMError& error) {
        auto self = std::static_pointer_cast<SyncOperationEvernote>(weak.lock());
        if (!self)
            return;
        edam::Note& note = (*chunk->notes)[index];
        // Turning it into a note in the trash makes updateLocalNotes delete the local copy, and
        // the rest of the chunk goes on as usual.
        if (error.kind == EDAMError::Kind::NotFound) {
            // Gone since the chunk was made: the next chunk or run says so.
            note.active = false;
        } else if (error.isError()) {
            // The whole chunk is given up, with the bodies already read: applying it would move
            // the position past the note whose body is missing.
            self->m_fetchFailed = true;
            self->handleEvernoteError(error, true, note.description());
            return self->syncStepDidComplete();
        } else if (content.size() > kMaxNoteContentBytes) {
            KR_LOG_ERROR(QStringLiteral("EN Sync: skipped an oversized note: %1").arg(note.description()));
            note.content = QString();
            // Without a GUID the note is passed over by writeNotesAsRows and updateLocalNotes,
            // while the other notes of the chunk are applied.
            note.guid.reset();
        } else {
            note.content = content;
        }
        self->fetchContents(kind, chunk, index + 1);
    });
}

void SyncOperationEvernote::applyChunk(ENDataType kind, const std::shared_ptr<edam::SyncChunk>& chunk)
{
    // Resources are collected inside the store block and downloaded after it, so the store is not
    // held during network calls. The list is shared because the downloads outlive this call.
    auto resources = std::make_shared<std::vector<edam::Resource>>();
    objectstore::Error saved;
    performBlockAndWait([&](KRCalCalendarStore* store) { saved = handleEvernoteChunk(kind, *chunk, store, *resources); });
    if (saved.isError()) {
        // The store rolled the chunk back with the position it stored: the fetch ends as a failed
        // one, so no later chunk's save moves the position past it and the next run asks again.
        m_fetchFailed = true;
        m_shouldFetch = false;
        // handleEvernoteChunk may have set this, and moved m_fetchUSN, before its save failed.
        // Left true, the step would repeat and ask for the chunk after the lost one.
        m_moreChunks = false;
        resources->clear(); // their notes are gone
        KR_LOG_ERROR(QStringLiteral("EN Sync: saving a sync chunk failed: %1").arg(saved.description()));
        logSyncAlert(kAlertTitle, saved.description(), saved.domain, saved.code, true, KRSyncAlertNotification, nullptr);
    }
    // Set here, not in the store block: the base's lock is never taken inside one.
    setRepeatSyncStep(m_moreChunks);
    downloadResources(kind, resources, 0);
}

// Applies a notes chunk without any network work: the resources it names are collected and
// dropped, and the save's error goes back to the caller. The step's repeat flag is not touched,
// but m_fetchUSN and m_moreChunks are.
objectstore::Error SyncOperationEvernote::applyNotesChunk(const edam::SyncChunk& chunk, KRCalCalendarStore* store)
{
    std::vector<edam::Resource> resources;
    return handleEvernoteChunk(ENDataType::Notes, chunk, store, resources);
}

objectstore::Error SyncOperationEvernote::handleEvernoteChunk(ENDataType kind, const edam::SyncChunk& chunk, KRCalCalendarStore* store,
                                                std::vector<edam::Resource>& resources)
{
    store->setName(QStringLiteral("handleEvernoteChunk"));
    // The chunk reads the pages its save then writes: on the writer they are read once, through
    // its mapping and into the cache its save uses, instead of by a reader and then again.
    objectstore::ReadsOnWriter onWriter(*store->managedObjectContext());
    // Tags, notebooks, notes, then the expunged lists: a note may name what arrived with it.
    if (chunk.tags)
        updateLocalTags(*chunk.tags, store);
    if (chunk.notebooks)
        updateLocalNotebooks(*chunk.notebooks, store);
    if (chunk.notes)
        updateLocalNotes(*chunk.notes, store, resources);
    // The expunged lists follow the updates, so an object that one chunk both updates and expunges
    // ends up deleted.
    if (chunk.expungedTags)
        unsetLocalTag(*chunk.expungedTags, store);
    if (chunk.expungedNotes)
        deleteLocalObjects(*chunk.expungedNotes, kNoteClass, store);
    if (chunk.expungedNotebooks)
        deleteLocalObjects(*chunk.expungedNotebooks, kProjectClass, store);

    // Decided anew for each chunk. One without chunkHighUSN leaves this false and ends the pass
    // without counting as a failure.
    m_moreChunks = false;
    if (chunk.chunkHighUSN) {
        m_fetchUSN = *chunk.chunkHighUSN;
        if (!chunk.updateCount) {
            // Without the service's count the loop cannot tell where it ends.
            KR_LOG_ERROR(QStringLiteral("EN Sync: a sync chunk without update count ends the fetch"));
            m_fetchFailed = true;
        } else if (*chunk.chunkHighUSN > 0 && *chunk.chunkHighUSN < *chunk.updateCount) {
            conditionalLog(QStringLiteral("we have more data to sync the next chunk; IF have more chunk -> Recursive Loop: %1/%2")
                               .arg(*chunk.chunkHighUSN)
                               .arg(*chunk.updateCount));
            // Set while the chunk ends below the service's count: 100 of 250 asks for another
            // chunk from 100, and 250 of 250 ends the pass.
            m_moreChunks = true;
            // Only the notes pass keeps its position: the notebook pass runs first, so storing its
            // count would skip the notes below it if the run ended early.
            if (kind == ENDataType::Notes) {
                // The old full-sync time goes with the new count. A full sync begun because the
                // service's time was later is then judged full again if this run ends early, so a
                // partly read account does not pass for a finished one.
                if (auto account = syncAccountWithStore(store))
                    account->setServerState(serverStateWithPosition(m_lastServerSyncTime, m_fetchUSN));
            }
        }
    }
    // The position set above goes into the same save as the objects the chunk changed, so a failed
    // save does not leave the new position behind without them.
    return store->saveChangesWaitingUntilMergeComplete();
}

void SyncOperationEvernote::updateLocalTags(const std::vector<edam::Tag>& tags, KRCalCalendarStore* store)
{
    for (const edam::Tag& tag : tags) {
        // Both are needed: the GUID links the tag to the service's, and the name finds or titles
        // the local one.
        if (!tag.name || tag.name->isEmpty() || !tag.guid || tag.guid->isEmpty())
            continue;
        m_seenGUIDs[0].insert(*tag.guid);
        // By GUID first, so a renamed tag stays the same tag; then by title.
        auto local = std::dynamic_pointer_cast<KRTag>(sourceObjectForUID(*tag.guid, kTagClass, store));
        if (local) {
            // Written only when the title differs, so that an unchanged tag does not become a
            // changed object in the save.
            if (local->title() != *tag.name)
                local->setValue(*tag.name, QStringLiteral("title"));
        } else {
            // A tag found by its title gets the service's GUID below, so a tag that was made on
            // both sides becomes one. A null result is passed over.
            local = KRTag::tagNamed(*tag.name, store);
        }
        if (local)
            setUID(*tag.guid, local, store);
    }
}

void SyncOperationEvernote::updateLocalNotebooks(const std::vector<edam::Notebook>& notebooks, KRCalCalendarStore* store)
{
    for (const edam::Notebook& notebook : notebooks) {
        if (!notebook.guid)
            continue;
        // Noted as seen before the notebook list is asked, because the service does have this
        // notebook whether or not it is synced here.
        m_seenGUIDs[0].insert(*notebook.guid);
        if (isNotebookGUIDSyncable(*notebook.guid))
            m_transformer.updateLocalProject(notebook, store);
    }
}

// While a chunk is applied its lookups answer first. A GUID they know gets their answer even when
// that is null, so a note new to this account costs no query of its own; other GUIDs go to the
// store.
objectstore::ObjectPtr SyncOperationEvernote::objectForGUID(const QString& guid, const QString& className, KRCalCalendarStore* store) const
{
    if (className == kNoteClass && m_chunkNotes.knows(guid))
        return m_chunkNotes.note(guid);
    return m_chunkRecords.knows(guid, className) ? m_chunkRecords.source(guid, className) : sourceObjectForUID(guid, className, store);
}

// Gives the object the service's GUID and keeps the chunk's lookups in step, so that a later
// objectForGUID in the same chunk finds it. account may be null and is then read from the store
// where it is needed.
void SyncOperationEvernote::setGUID(const QString& guid, const objectstore::ObjectPtr& object, KRCalCalendarStore* store,
                                    KRSyncAccount* account)
{
    // For a note GUID known to have no record there is nothing to search for: load has already
    // shown that, so a record is added directly, with no change waiting to be sent.
    if (object && object->entityName() == kNoteClass && m_chunkNotes.knows(guid)) {
        // A GUID whose record lost its note keeps the store's rule (the record found by GUID).
        if (m_chunkNotes.hasRecord(guid)) {
            setUID(guid, object, store);
        } else if (auto* owner = account ? account : syncAccountWithStore(store).get()) {
            if (auto record = owner->addSyncInfoForObject(object, KRNeedsSyncClear))
                record->setUid(guid);
        }
        m_chunkNotes.remember(guid, object);
        return;
    }
    // A GUID known to the other lookup is attached through it. An unknown one goes through setUID,
    // and the record that comes back is remembered for the rest of the chunk.
    if (object && m_chunkRecords.knows(guid, object->entityName()))
        m_chunkRecords.attach(guid, object, account ? account : syncAccountWithStore(store).get());
    else if (auto record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(setUID(guid, object, store)))
        m_chunkRecords.remember(guid, object->entityName(), record);
}

// m_serverClockOffset is the service's clock minus this one. With 1000 s on the service and 990 s
// here the offset is 10, so a note stamped 1005 there counts as changed at 995 here and can be
// compared with local dates.
platform::TimeValue SyncOperationEvernote::serviceTimeHere(qint64 serviceTimestamp) const
{
    return edam::timeFromTimestamp(serviceTimestamp) - m_serverClockOffset;
}

// nullopt stands for no object, no record, or a record without a date, and the caller cannot tell
// these apart. While a chunk is applied the date of a note comes from the chunk's lookup, which
// spares a query per note.
std::optional<platform::TimeValue> SyncOperationEvernote::lastSyncedForGUID(const QString& guid, const objectstore::ObjectPtr& object,
                                                                             KRCalCalendarStore* store) const
{
    if (!object)
        return std::nullopt;
    if (object->entityName() == kNoteClass && m_chunkNotes.knows(guid))
        return m_chunkNotes.lastSynced(guid);
    auto account = syncAccountWithStore(store);
    auto record = account ? store->syncInfoForItem(object, account) : nullptr;
    if (!record || record->valueForKey(QStringLiteral("lastModified")).isNull())
        return std::nullopt;
    return record->lastModified();
}

// Works in the order the data needs: load the lookups, adopt creates whose answer was lost, write
// plain notes as rows, and take what is left through objects one by one. Notes without a GUID are
// passed over at each of these stages.
void SyncOperationEvernote::updateLocalNotes(const std::vector<edam::Note>& notes, KRCalCalendarStore* store, std::vector<edam::Resource>& resources)
{
    // One read for the whole chunk: the records of the notebooks it names (and the default one),
    // the records of its notes, and those notes with what applying one reads of it. Reading all
    // notebook records would walk every record of the account.
    QStringList guids;
    guids.reserve(qsizetype(notes.size()));
    QSet<QString> notebookGUIDs;
    for (const edam::Note& note : notes) {
        if (note.guid)
            guids << *note.guid;
        if (note.notebookGuid)
            notebookGUIDs.insert(*note.notebookGuid);
    }
    // The account, its notes calendar and default notebook, once for the chunk.
    const EvernoteObjectTransformer::NoteTargets targets = m_transformer.noteTargets(store);
    const auto& account = targets.account;
    if (!targets.defaultNotebookGUID.isEmpty())
        notebookGUIDs.insert(targets.defaultNotebookGUID);
    // Emptied before loading, so that an answer left from an earlier chunk cannot be taken for one
    // of this chunk.
    m_chunkRecords.clear();
    m_chunkRecords.loadUIDs(store, account, kProjectClass, QStringList(notebookGUIDs.begin(), notebookGUIDs.end()));
    // The notes' records as values, then only the notes as objects (with text and tags).
    m_chunkNotes.load(store, account, guids);
    // The lookups hold objects and answers that are right for this chunk alone. The destructor
    // clears them on every way out of the method, so later steps ask the store again.
    struct EndLookup {
        SyncOperationEvernote& op;
        ~EndLookup()
        {
            op.m_chunkRecords.clear();
            op.m_chunkNotes.clear();
        }
    } endLookup{*this};

    // Adoption has to come before the row writes: a note whose create went unanswered has no
    // record under its GUID and would otherwise be written as a second, new note.
    QSet<QString> adopted;
    for (const edam::Note& note : notes)
        if (note.guid && adoptUnansweredCreate(note, store))
            adopted.insert(*note.guid);
    const QSet<QString> written = writeNotesAsRows(notes, targets, store, adopted);
    for (const edam::Note& note : notes) {
        // An adopted note is finished already: the local version is kept and goes up as a change,
        // so the service's text is not applied over it.
        if (!note.guid || adopted.contains(*note.guid))
            continue;
        if (written.contains(*note.guid)) {
            m_seenGUIDs[1].insert(*note.guid);
            // Notes written as rows skip the object path below, so their GUIDs and resources are
            // noted here. Stored notes that were found unchanged are among them, as one of their
            // files may still be missing.
            if (note.resources)
                resources.insert(resources.end(), note.resources->begin(), note.resources->end());
            continue;
        }
        // Looked up at this note's turn and not in advance, so a GUID the chunk names twice can
        // find the note that its first mention made.
        auto local = std::dynamic_pointer_cast<KRCalNote>(objectForGUID(*note.guid, kNoteClass, store));
        // A note in the service's trash is deleted here.
        if (!note.active.value_or(true)) {
            if (local) {
                conditionalLog(QStringLiteral("Deleted the note %1 because it is in the trash").arg(*note.guid));
                store->deleteObject(local);
            }
            continue;
        }
        m_seenGUIDs[1].insert(*note.guid);
        if (note.notebookGuid && isNotebookGUIDSyncable(*note.notebookGuid)) {
            // A result that tests false leaves the resources out, and no files are downloaded for
            // the note.
            if (m_transformer.updateLocalNote(note, targets, store) && note.resources)
                resources.insert(resources.end(), note.resources->begin(), note.resources->end());
        } else if (local) {
            // Reached when a note known here was moved to a notebook that is not synced, or
            // arrives without a notebook GUID. The same note unknown here needs nothing.
            conditionalLog(QStringLiteral("Deleted the note %1 because its not in the notebook to sync").arg(local->objectID().uriRepresentation().toString()));
            store->deleteObject(local);
        }
    }
}

namespace {

// A chunk's notes that are written as rows, in chunk order: a new note, or a stored note's changes.
struct ChunkNoteRows {
    std::vector<EvernoteObjectTransformer::NewNoteRows> added;
    std::vector<EvernoteObjectTransformer::UpdatedNoteRows> changed;
    std::vector<int> containerOwners; // for each new container: >= 0 an added note, < 0 the changed note -1 - i
    QStringList guids;
    // Can be true while guids is filled: a stored note found unchanged gets no rows but still
    // counts as handled.
    bool empty() const { return added.empty() && changed.empty(); }
};

} // namespace

// A chunk's notes that need no model logic (EvernoteObjectTransformer::newNoteRows and
// updatedNoteRows) become rows in one transaction before any object of the chunk changes (row
// writes need a context without unsaved changes): new notes with their notes containers and
// records, stored notes' changed columns with a new container replacing the old one. No objects
// change, no save processing runs. A GUID the chunk names twice goes through objects, as does a
// stored note whose record holds a local change waiting to be sent, or in a store whose save
// could mark another account's record. The GUIDs written (or left unchanged, as objects would
// leave them) are returned; when the write fails nothing is written and every note goes through
// objects.
QSet<QString> SyncOperationEvernote::writeNotesAsRows(const std::vector<edam::Note>& notes, const EvernoteObjectTransformer::NoteTargets& targets,
                                                      KRCalCalendarStore* store, const QSet<QString>& leftOut)
{
    QSet<QString> written;
    m_notesWrittenAsRows = 0;
    objectstore::ManagedObjectContext* context = store->managedObjectContext();
    // One condition rules out the whole chunk at once: if a tag, a notebook or an adopted note has
    // left unsaved changes in the context, all notes of the chunk go through objects.
    if (!m_notesAsRows || !context || context->hasChanges() || !targets.calendar)
        return written;
    // A calendar account the store does not ignore would get a record of each new note.
    for (const auto& calendarAccount : targets.calendar->syncAccounts())
        if (!store->ignoresAccount(calendarAccount.get()))
            return written;
    // Counts the mentions of each GUID. A second mention has to be applied on top of the first,
    // but the rows are all planned against the state before the chunk.
    QHash<QString, int> named;
    for (const edam::Note& note : notes)
        if (note.guid)
            ++named[*note.guid];

    // Phase 1: the rows, so that keys are taken only for notes written as rows.
    ChunkNoteRows plain;
    std::optional<bool> mayMark; // asked once, for the first stored note
    for (const edam::Note& note : notes) {
        // value_or gives a temporary, and binding it to a const reference keeps it alive for this
        // pass of the loop. A missing GUID becomes an empty one and is passed over next.
        const QString& guid = note.guid.value_or(QString());
        // What fails a test here is left for the object path, which deals with trash and with
        // notebooks not synced. A failed load of the lookup also ends here, because knows() is
        // then false for every GUID.
        if (guid.isEmpty() || leftOut.contains(guid) || named.value(guid) != 1 || !note.active.value_or(true) || !m_chunkNotes.knows(guid) || !note.notebookGuid ||
            !isNotebookGUIDSyncable(*note.notebookGuid))
            continue;
        if (!m_chunkNotes.hasRecord(guid)) {
            if (auto rows = m_transformer.newNoteRows(note, targets, store)) {
                // The index is taken before the push, so it is the place the note is about to get
                // in plain.added.
                plain.containerOwners.push_back(int(plain.added.size()));
                plain.added.push_back(std::move(*rows));
                plain.guids << guid;
            }
            continue;
        }
        auto local = std::dynamic_pointer_cast<KRCalNote>(m_chunkNotes.note(guid));
        // local is null when the record outlived its note or the note has been deleted; rows could
        // not update it, so it is left to the object path.
        if (!local || m_chunkNotes.needsSync(guid))
            continue;
        if (!mayMark)
            mayMark = krmodel::mayHoldMarkableRecords(*store->managedObjectContext(), *store);
        if (*mayMark)
            continue;
        if (auto rows = m_transformer.updatedNoteRows(note, *local, targets, m_chunkNotes.lastSynced(guid), store)) {
            // A changed note is kept as -1 - index so that 0 stays free for added notes: index 0
            // becomes -1, index 2 becomes -3, and -1 - (-3) gives 2 back. This relies on a note
            // with a new body also being flagged as changed, because the push below is what fills
            // that index.
            if (rows->newBody)
                plain.containerOwners.push_back(-1 - int(plain.changed.size()));
            if (rows->changed)
                plain.changed.push_back(std::move(*rows));
            plain.guids << guid;
        }
    }
    if (plain.guids.isEmpty())
        return written;
    if (plain.empty()) {
        // Every chosen note is unchanged, so no transaction is opened. The GUIDs are still
        // returned to make the caller skip the object path for them.
        written = QSet<QString>(plain.guids.begin(), plain.guids.end());
        return written;
    }

    // Phase 2: keys for the new rows, new containers in chunk order (as objects would take them).
    objectstore::RowWriteBatch batch(*context);
    objectstore::Error error;
    const int added = int(plain.added.size());
    const int containers = int(plain.containerOwners.size());
    const QString containerClass = QStringLiteral("NotesContainer");
    // Derived from the note entity in the model, so the keys are reserved for the same record
    // class that the model gives to notes.
    const QString recordClass = KRAbstractSyncInfo::syncInfoClassForEntity(*context->persistentStoreCoordinator()->model()->entity(kNoteClass));
    std::vector<objectstore::ObjectID> noteIDs, containerIDs, recordIDs;
    if (batch.begin(&error)) {
        noteIDs = batch.reserveIDs(kNoteClass, added, &error);
        containerIDs = batch.reserveIDs(containerClass, containers, &error);
        recordIDs = batch.reserveIDs(recordClass, added, &error);
    }
    // A list shorter than asked for means that a reservation failed. No row has been inserted or
    // updated at this point, and the empty result sends the notes through objects.
    if (int(noteIDs.size()) != added || int(containerIDs.size()) != containers || int(recordIDs.size()) != added) {
        KR_LOG_ERROR(QStringLiteral("EN Sync: notes go through objects: %1").arg(error.description()));
        return written;
    }
    // Every new note has a new container: its IDs are set with the container's.
    std::vector<QVariantList> noteRows, containerRows, recordRows;
    for (int c = 0; c < containers; ++c) {
        const int owner = plain.containerOwners[size_t(c)];
        const objectstore::ObjectID& id = containerIDs[size_t(c)];
        if (owner >= 0) {
            auto& rows = plain.added[size_t(owner)];
            // Has to come before the container row is moved out on the next line, and before the
            // note and record rows are moved out in the loop below, since the rows carry these
            // IDs.
            rows.setIDs(noteIDs[size_t(owner)], id);
            containerRows.push_back(std::move(rows.container));
        } else {
            auto& rows = plain.changed[size_t(-1 - owner)];
            rows.setContainer(id);
            // The values have to follow the order of kContainerRowKeys: the body, a flag, and last
            // the note that owns the container.
            containerRows.push_back({*rows.newBody, true, QVariant::fromValue(rows.id)});
        }
    }
    for (auto& rows : plain.added) {
        // The rows stay in the order of plain.added, which is also the order in which noteIDs and
        // recordIDs were handed out, so row i belongs to ID i.
        noteRows.push_back(std::move(rows.note));
        recordRows.push_back(std::move(rows.record));
    }
    std::vector<objectstore::ObjectID> oldContainers;
    objectstore::ManagedObjectContext::RowUpdates noteUpdates{kNoteClass, EvernoteObjectTransformer::kUpdatedNoteRowKeys, {}};
    objectstore::ManagedObjectContext::RowUpdates unlinked{containerClass, {QStringLiteral("calNote")}, {}};
    for (auto& rows : plain.changed) {
        // A null ID means there is no old container to replace; then nothing is unlinked or
        // deleted and just the note's own columns are updated.
        if (!rows.oldContainer.isNull()) {
            // Unlinked first, as the object path unlinks it before deleting it: no note loses its new container.
            unlinked.rows.push_back({rows.oldContainer, {QVariant()}});
            oldContainers.push_back(rows.oldContainer);
        }
        noteUpdates.rows.push_back({rows.id, std::move(rows.note)});
    }

    // Phase 3: the writes, in one transaction.
    const bool ok = (unlinked.rows.empty() || context->updateRows({unlinked}, &error)) &&
                    (oldContainers.empty() || objectstore::deleteRows(*context, oldContainers, nullptr, &error)) &&
                    (containerIDs.empty() || batch.insertRows(containerClass, EvernoteObjectTransformer::kContainerRowKeys, containerIDs, containerRows, &error)) &&
                    (noteUpdates.rows.empty() || context->updateRows({noteUpdates}, &error)) &&
                    (noteIDs.empty() || batch.insertRows(kNoteClass, EvernoteObjectTransformer::kNoteRowKeys, noteIDs, noteRows, &error)) &&
                    (recordIDs.empty() || batch.insertRows(recordClass, EvernoteObjectTransformer::kRecordRowKeys, recordIDs, recordRows, &error)) &&
                    batch.commit(&error);
    // The chain stops at its first failure and commit is its last link, so a failed write is not
    // followed by a commit.
    if (!ok) {
        KR_LOG_ERROR(QStringLiteral("EN Sync: writing %1 notes failed, they go through objects: %2").arg(plain.guids.size()).arg(error.description()));
        return written;
    }
    written = QSet<QString>(plain.guids.begin(), plain.guids.end());
    // Counts the notes handled, so stored notes that were found unchanged are included when at
    // least one other note was written.
    m_notesWrittenAsRows = size_t(plain.guids.size());
    return written;
}

// A tag is deleted only when this account holds a record of it. Without an account, or for a GUID
// that has no tag here, nothing happens.
void SyncOperationEvernote::unsetLocalTag(const QStringList& guids, KRCalCalendarStore* store)
{
    auto account = syncAccountWithStore(store);
    for (const QString& guid : guids) {
        auto tag = sourceObjectForUID(guid, kTagClass, store);
        if (tag && account && store->syncInfoForItem(tag, account))
            store->deleteObject(tag);
    }
}

// A GUID without a local object is passed over: the service can also list things that did not come
// here or were already deleted.
void SyncOperationEvernote::deleteLocalObjects(const QStringList& guids, const QString& className, KRCalCalendarStore* store)
{
    for (const QString& guid : guids)
        if (auto object = sourceObjectForUID(guid, className, store))
            store->deleteObject(object);
}

// After a full pass: this account's objects whose GUID the service did not send are gone there.
void SyncOperationEvernote::removeObjectsNotSeen(ENDataType kind)
{
    // Called by endFetchStep after the last chunk of a full pass without failures. With a chunk
    // missing, the seen set would be short and objects the service still has would be deleted
    // here.
    const QString className = kind == ENDataType::Notes ? kNoteClass : kProjectClass;
    const QSet<QString>& seen = m_seenGUIDs[slot(kind)];
    performBlockAndWait([&](KRCalCalendarStore* store) {
        auto account = syncAccountWithStore(store);
        if (!account)
            return;
        int removed = 0;
        for (const auto& o : store->objectsForFetchRequest(store->syncInfoFetchRequestForObjectsOfType(className, account))) {
            auto record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(o);
            // Absence from the seen set is not enough by itself: a record without a GUID has not
            // been given one by the service yet, and one with needsSync holds a change that would
            // be lost with its object.
            if (!record || record->uid().isEmpty() || seen.contains(record->uid()) || record->needsSync())
                continue;
            auto object = record->sourceObject();
            // Notebooks outside the ones to sync were never sent and are kept.
            if (!object || (kind == ENDataType::Notebook && !m_syncAccountNoteBooksToSync.isEmpty() &&
                            !m_syncAccountNoteBooksToSync.contains(record->uid())))
                continue;
            store->deleteObject(object);
            ++removed;
        }
        if (removed) {
            conditionalLog(QStringLiteral("Removed %1 objects of type %2 the service no longer has").arg(removed).arg(className));
            store->saveChangesWaitingUntilMergeComplete();
        }
    });
}

// Resource files: missing ones are downloaded one after the other before the step ends.
void SyncOperationEvernote::downloadResources(ENDataType kind, std::shared_ptr<std::vector<edam::Resource>> resources, size_t index)
{
    // Passes over what needs no download and stops at the first resource that does. The reply
    // calls in again with index + 1, so at most one file of the chunk is requested at a time.
    for (; index < resources->size(); ++index) {
        const edam::Resource& r = (*resources)[index];
        if (!r.data)
            continue;
        // An MD5 hash has 16 bytes. One of another length could not equal the hash computed from
        // the data, so the download would be wasted.
        if (!r.data->bodyHash || r.data->bodyHash->size() != 16 || !r.guid) {
            KR_LOG_ERROR(QStringLiteral("EN Sync: skipped a resource without a usable body hash"));
            continue;
        }
        const QString extension = ENMLHandler::fileExtensionForMimeType(ENMLHandler::fixMimeTypes(r.mime.value_or(QString())));
        if (extension.isEmpty() || m_resourceDirectory.isEmpty())
            continue;
        // The name comes from the hash of the content: 16 bytes give 32 hex digits, followed by a
        // dot and the extension. A file that exists under that name is taken to hold the same
        // content and is not loaded again.
        const QString path = QDir(m_resourceDirectory).filePath(hashDigits(*r.data->bodyHash) + u'.' + extension);
        if (QFileInfo::exists(path))
            continue;
        break;
    }
    // An empty list comes straight here, so a chunk without resources ends its step on the same
    // path as one whose files are all in place.
    if (index >= resources->size())
        return endFetchStep(kind);
    const edam::Resource r = (*resources)[index];
    auto store = noteStore();
    std::weak_ptr<SyncOperation> weak = weak_from_this();
    store->getResourceData(*r.guid, [weak, kind, resources, index, r](const QByteArray& data, const EDAMError& error) {
        auto self = std::static_pointer_cast<SyncOperationEvernote>(weak.lock());
        if (!self)
            return;
        if (error.isError()) {
            // stopOnError is false and m_fetchFailed is not set, so a file that could not be
            // loaded does not keep the pass from ending clean.
            self->handleEvernoteError(error, false);
        } else if (QCryptographicHash::hash(data, QCryptographicHash::Md5) != *r.data->bodyHash) {
            KR_LOG_ERROR(QStringLiteral("EN Sync: a resource's data does not match its hash; not written"));
        } else {
            const QString extension = ENMLHandler::fileExtensionForMimeType(ENMLHandler::fixMimeTypes(r.mime.value_or(QString())));
            // Written whole or not at all: a temporary file renamed into place.
            QSaveFile file(QDir(self->m_resourceDirectory).filePath(hashDigits(*r.data->bodyHash) + u'.' + extension));
            // The tests run in order, so a failed open or a short write ends them before commit
            // and the unfinished file is not put in place.
            if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit())
                KR_LOG_ERROR(QStringLiteral("EN Sync: could not write a resource file: %1").arg(file.errorString()));
        }
        self->downloadResources(kind, resources, index + 1);
    });
}

void SyncOperationEvernote::endFetchStep(ENDataType kind)
{
    // Both the clean mark and the removal need a pass that saw everything. m_fetchFailed is
    // shared, so a failure among the notebooks also keeps the notes pass from counting as clean
    // and from removing notes.
    if (!m_moreChunks && !m_fetchFailed) {
        m_fetchPassClean[slot(kind)] = true;
        if (m_performingENFullSync)
            removeObjectsNotSeen(kind);
    }
    syncStepDidComplete();
}

// ---- Send ----

void SyncOperationEvernote::sendNotebooksToEvernote()
{
    conditionalLog(QStringLiteral("SendNotebooksToEvernote Starting"));
    // One record is sent per iteration, so repeating is the default; sendPass turns it off when it
    // finds nothing more to send or has no client.
    setRepeatSyncStep(true);
    sendPass(Pass::Notebooks);
}

void SyncOperationEvernote::sendNotesToEvernote()
{
    conditionalLog(QStringLiteral("sendNotesToEvernote Starting"));
    setRepeatSyncStep(true);
    sendPass(Pass::Notes);
}

void SyncOperationEvernote::skipRecord(const objectstore::ObjectID& recordID, const QString& why)
{
    // Left as it is for the next run; this run goes on with the next record.
    KR_LOG_WARN(QStringLiteral("EN Sync: passed over a record for this run: %1").arg(why));
    // Held in memory for this run, where the search for the next record passes it over. Without
    // the entry the same record could be chosen again in each iteration and the step would not
    // end.
    m_skippedRecords.insert(recordID);
}

// Chooses and marks one record in a store block, sends it after the block, and finishes in the
// reply. Plain values and object IDs cross from one block to the next, not objects, because the
// store can change while the call is open.
void SyncOperationEvernote::sendPass(Pass pass)
{
    const bool notebooks = pass == Pass::Notebooks;
    const QString className = notebooks ? kProjectClass : kNoteClass;
    // A reference to the member, so the switch from new to changed records lasts across iterations
    // and new ones are not searched for again in this run.
    bool& changedPhase = notebooks ? m_isSendingUpdatedNotebooks : m_isSendingUpdatedNotes;
    enum class Action { None, Create, Update, Skip, Done } action = Action::None;
    objectstore::ObjectID recordID, objectID;
    edam::Notebook notebook;
    edam::Note note;
    QString skipWhy;

    // 1.-3. One record: new ones first, then changed ones; records passed over stay out.
    performBlockAndWait([&](KRCalCalendarStore* store) {
        store->setName(notebooks ? QStringLiteral("sendNotebooksToEvernote()1") : QStringLiteral("sendNotesToEvernote()"));
        auto account = syncAccountWithStore(store);
        if (!account) {
            action = Action::Done;
            return;
        }
        // Takes the first record that was not passed over. The query runs again in each iteration,
        // since the records sent before have changed their state in the meantime.
        auto pick = [&](const KRFetchRequestPtr& request) -> std::shared_ptr<KRAbstractSyncInfo> {
            for (const auto& o : store->objectsForFetchRequest(request))
                if (auto r = std::dynamic_pointer_cast<KRAbstractSyncInfo>(o); r && !m_skippedRecords.contains(r->objectID()))
                    return r;
            return nullptr;
        };
        std::shared_ptr<KRAbstractSyncInfo> record;
        if (!changedPhase) {
            record = pick(store->syncInfoFetchRequestForNewObjectsOfType(className, account));
            if (!record)
                changedPhase = true;
        }
        // Follows in the same iteration: when no new record is left, the search goes on with the
        // changed ones without ending the step first.
        if (!record) {
            conditionalLog(notebooks ? QStringLiteral("SendNotebooksToEvernote looking for updated folders to send")
                                     : QStringLiteral("SendNotesToEvernote looking for updated notes to send"));
            record = pick(store->syncInfoFetchRequestForChangedObjectsOfType(className, account));
        }
        if (!record) {
            conditionalLog(notebooks ? QStringLiteral("SendNotebooksToEvernote - no more notebooks to send")
                                     : QStringLiteral("SendNotesToEvernote - no more notes to send"));
            action = Action::Done;
            return;
        }
        conditionalLog(notebooks ? QStringLiteral("SendNotebooksToEvernote Folders to send: 1") : QStringLiteral("SendNotesToEvernote notes to send: 1"));
        // Kept for the reply, which finds the record and its object again by ID in a store block
        // of its own.
        recordID = record->objectID();
        const auto object = record->sourceObject();
        objectID = object ? object->objectID() : objectstore::ObjectID();
        // An empty uid means that the service has not given this object a GUID yet, so it is
        // created there; with a uid it is updated.
        const bool create = record->uid().isEmpty();
        if (notebooks) {
            auto project = std::dynamic_pointer_cast<KRProject>(object);
            if (!project) {
                action = Action::Skip;
                skipWhy = QStringLiteral("a notebook record without its project");
                return;
            }
            notebook = m_transformer.evernoteNotebookFromLocalProject(*project, store);
        } else {
            auto local = std::dynamic_pointer_cast<KRCalNote>(object);
            if (!local) {
                action = Action::Skip;
                skipWhy = QStringLiteral("a note record without its note");
                return;
            }
            note = m_transformer.evernoteNoteFromLocalNote(*local, store);
            // This can be a note whose notebook failed to be created in the step before. Sending
            // it without one would leave its place to the service, so it waits for a later run.
            if (!note.notebookGuid || note.notebookGuid->isEmpty()) {
                action = Action::Skip;
                skipWhy = QStringLiteral("a note without a notebook on the service");
                return;
            }
            if (!isNotebookGUIDSyncable(*note.notebookGuid)) {
                action = Action::Skip;
                skipWhy = QStringLiteral("a note of a notebook not synced");
                return;
            }
        }
        // Sent: pending until the service answers; a run that ends first sends it again, unless
        // a created note may be on the service already: only a run that read the service's
        // changes (and did not find it there) creates it again.
        if (create && !notebooks) {
            // Say run 1 saves the mark and ends before the answer, and in run 2 getSyncState
            // fails: the note is passed over, because run 2 could not learn whether the service
            // already has it.
            if (record->syncToken() == kSentAsNewMark && !m_syncStateRead) {
                action = Action::Skip;
                skipWhy = QStringLiteral("a created note whose answer was lost, until a run reads the service");
                return;
            }
            record->setSyncToken(kSentAsNewMark);
        }
        // Saved before the call goes out. If the object is edited while the call is open,
        // needsSync can be set anew, and the confirmation, which clears pendingSync and not
        // needsSync, does not hide that change.
        record->setNeedsSync(false);
        record->setPendingSync(true);
        store->saveChangesWaitingUntilMergeComplete();
        action = create ? Action::Create : Action::Update;
    });

    auto store = noteStore();
    // None is what remains if the store block came to no decision, and it ends the step like Done.
    // So does a missing client, since no further record could be sent.
    if (action == Action::None || action == Action::Done || !store) {
        setRepeatSyncStep(false);
        return syncStepDidComplete();
    }
    if (action == Action::Skip) {
        skipRecord(recordID, skipWhy);
        // The repeat flag is still set, so the next iteration looks for another record.
        return syncStepDidComplete();
    }

    std::weak_ptr<SyncOperation> weak = weak_from_this();
    // The common end of the four calls below when they fail. The record stays pending in the
    // store, because the reply clears that state only after a success.
    auto failed = [weak, recordID](const EDAMError& error, bool stop, const QString& object) {
        auto self = std::static_pointer_cast<SyncOperationEvernote>(weak.lock());
        if (!self)
            return;
        self->handleEvernoteError(error, stop, object);
        // Tried once in this run; a failure the policy only logs must not resend it at once.
        self->m_skippedRecords.insert(recordID);
        self->syncStepDidComplete();
    };
    if (notebooks && action == Action::Update) {
        store->updateNotebook(notebook, [weak, recordID, failed, notebook](qint32 usn, const EDAMError& error) {
            auto self = std::static_pointer_cast<SyncOperationEvernote>(weak.lock());
            if (!self)
                return;
            if (error.isError())
                return failed(error, true, notebook.description());
            self->conditionalLog(QStringLiteral("Successful updating of notebook %1 with code %2").arg(notebook.description()).arg(usn));
            self->confirmRecord(recordID);
            self->syncStepDidComplete();
        });
    } else if (notebooks) {
        store->createNotebook(notebook, [weak, recordID, objectID, failed, notebook](const edam::Notebook& created, const EDAMError& error) {
            auto self = std::static_pointer_cast<SyncOperationEvernote>(weak.lock());
            if (!self)
                return;
            if (error.isError())
                return failed(error, true, notebook.description());
            // Without a GUID nothing would link the local notebook to the one just created, so the
            // record is not confirmed and is passed over for this run.
            if (!created.guid || created.guid->isEmpty()) {
                KR_LOG_ERROR(QStringLiteral("Notebook does not have GUID: %1").arg(created.description()));
                self->skipRecord(recordID, QStringLiteral("a created notebook without GUID"));
                return self->syncStepDidComplete();
            }
            self->conditionalLog(QStringLiteral("Added Notebook: %1").arg(created.description()));
            self->recordCreatedGUID(Pass::Notebooks, objectID, recordID, *created.guid);
            self->syncStepDidComplete();
        });
    } else if (action == Action::Update) {
        conditionalLog(QStringLiteral("Updating note on server: %1").arg(note.description()));
        store->updateNote(note, [weak, recordID, failed](const edam::Note& updated, const EDAMError& error) {
            auto self = std::static_pointer_cast<SyncOperationEvernote>(weak.lock());
            if (!self)
                return;
            if (error.isError())
                return failed(error, true, QString());
            self->conditionalLog(QStringLiteral("Successfully edited note: %1").arg(updated.description()));
            self->confirmRecord(recordID);
            self->syncStepDidComplete();
        });
    } else {
        conditionalLog(QStringLiteral("Creating note on server: %1").arg(note.description()));
        store->createNote(note, [weak, recordID, objectID, failed, note](const edam::Note& created, const EDAMError& error) {
            auto self = std::static_pointer_cast<SyncOperationEvernote>(weak.lock());
            if (!self)
                return;
            if (error.isError())
                return failed(error, true, note.description());
            // The record keeps its sent-as-new mark, so a later fetch can still recognise the note
            // by its title in adoptUnansweredCreate.
            if (!created.guid || created.guid->isEmpty()) {
                KR_LOG_ERROR(QStringLiteral("Note does not have GUID: %1").arg(created.description()));
                self->skipRecord(recordID, QStringLiteral("a created note without GUID"));
                return self->syncStepDidComplete();
            }
            self->recordCreatedGUID(Pass::Notes, objectID, recordID, *created.guid);
            self->syncStepDidComplete();
        });
    }
}

void SyncOperationEvernote::confirmRecord(const objectstore::ObjectID& recordID)
{
    performBlockAndWait([&](KRCalCalendarStore* store) {
        // The record may have gone while the call was open; the cast then gives null and there is
        // nothing to confirm.
        if (auto record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(store->objectWithID(recordID))) {
            record->setPendingSync(false);
            store->saveChanges();
        }
    });
}

void SyncOperationEvernote::recordCreatedGUID(Pass pass, const objectstore::ObjectID& objectID, const objectstore::ObjectID& recordID,
                                              const QString& guid)
{
    performBlockAndWait([&](KRCalCalendarStore* store) {
        store->setName(pass == Pass::Notebooks ? QStringLiteral("sendNotebooksToEvernote()2") : QStringLiteral("sendNotesToEvernote()2"));
        auto object = store->objectWithID(objectID);
        // The object may have been deleted while the create was under way. It then gets no GUID
        // here, but the record below is still released from its pending state.
        if (object && !object->isDeleted()) {
            setUID(guid, object, store);
            // A notebook made here is synced even when the user chose a list of notebooks.
            auto account = std::dynamic_pointer_cast<KRSyncAccountEvernote>(syncAccountWithStore(store));
            if (pass == Pass::Notebooks && account && !account->notebooksToSync().isEmpty())
                account->setNotebooksToSync(account->notebooksToSync() << guid);
        }
        if (auto record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(store->objectWithID(recordID))) {
            record->setPendingSync(false);
            // The mark is compared first, so that a token of any other kind stays on the record.
            if (record->syncToken() == kSentAsNewMark)
                record->setSyncToken(QString());
        }
        store->saveChanges();
    });
}

// Recognises by its title a note that an earlier send created without getting the answer. Say
// "Plan" was sent and the run ended before the reply: its record has the mark and no uid. When a
// chunk brings an unknown note titled "Plan", that record takes over its GUID and no second note
// is made. The caller has to make sure that note.guid is set.
bool SyncOperationEvernote::adoptUnansweredCreate(const edam::Note& note, KRCalCalendarStore* store)
{
    // Only a note no record names can be one: the account's records are read at the first.
    if (!note.title || !note.active.value_or(true) || objectForGUID(*note.guid, kNoteClass, store))
        return false;
    // Read at first need and kept for later chunks. Emplacing before the read makes an empty
    // result count as read too, so the query is not repeated for each unknown note.
    if (!m_unansweredCreates) {
        m_unansweredCreates.emplace();
        auto account = syncAccountWithStore(store);
        // Only the marked records: reading every record of the account cost more than the chunk.
        objectstore::ObjectList records;
        if (account) {
            const auto request = store->syncInfoFetchRequestForObjectsOfType(kNoteClass, account);
            request->setPredicate(objectstore::Predicate::andPredicate(
                {request->predicate(), objectstore::Predicate::fromFormat(QStringLiteral("syncToken == %@"), {kSentAsNewMark})}));
            records = store->objectsForFetchRequest(request);
        }
        // The query asks for the mark alone, so a record that already has a uid is left out here,
        // as is one whose note is gone.
        for (const auto& object : records)
            if (auto record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(object); record && record->uid().isEmpty() && record->syncToken() == kSentAsNewMark)
                if (auto local = record->sourceObject())
                    m_unansweredCreates->insert(local->stringForKey(QStringLiteral("title")), record->objectID().uriRepresentation().toString());
    }
    if (m_unansweredCreates->isEmpty())
        return false;
    const auto it = m_unansweredCreates->find(*note.title);
    if (it == m_unansweredCreates->end())
        return false;
    // Fetched again by its address, because the map may have been filled during an earlier chunk
    // and the record can have changed or gone since then.
    auto record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(store->objectWithURI(QUrl(it.value())));
    // Removed whether or not the record passes the test below, so that an entry is tried for one
    // note at most.
    m_unansweredCreates->erase(it);
    if (!record || !record->uid().isEmpty() || !record->sourceObject())
        return false;
    conditionalLog(QStringLiteral("A note created before, its answer lost, is %1 on the service").arg(*note.guid));
    // With a uid the record is an ordinary one: sendPass will choose an update for it and not
    // another create.
    record->setUid(*note.guid);
    record->setSyncToken(QString());
    record->setPendingSync(false);
    record->setNeedsSync(true); // this side's version goes up as a change
    // updateLocalNotes skips adopted notes before it notes their GUIDs, so that is done here for
    // removeObjectsNotSeen.
    m_seenGUIDs[1].insert(*note.guid);
    return true;
}

// Sends one deletion per iteration. The deletion records outlive the notes and carry their GUIDs;
// each is removed after the service has answered, so one without an answer can be sent by a later
// run.
void SyncOperationEvernote::sendDeletedNotesToEvernote()
{
    conditionalLog(QStringLiteral("sendDeletedNotesToEvernote Starting"));
    setRepeatSyncStep(true);
    objectstore::ObjectID recordID;
    QString guid;
    bool found = false;
    performBlockAndWait([&](KRCalCalendarStore* store) {
        store->setName(QStringLiteral("sendDeletedNotesToEvernote()"));
        auto account = syncAccountWithStore(store);
        if (!account)
            return;
        for (const auto& o : store->objectsForFetchRequest(store->syncInfoFetchRequestForDeletedObjectsOfType(kNoteClass, account))) {
            auto item = std::dynamic_pointer_cast<KRDeletedItem>(o);
            if (!item || m_skippedRecords.contains(item->objectID()))
                continue;
            found = true;
            recordID = item->objectID();
            guid = item->uid();
            break;
        }
        conditionalLog(QStringLiteral("Deleted Notes to send: %1").arg(found ? 1 : 0));
    });
    auto store = noteStore();
    if (!found || !store) {
        setRepeatSyncStep(false);
        return syncStepDidComplete();
    }
    // Without a GUID there is no way to name the note to the service. The record stays in the
    // store and is passed over for this run.
    if (guid.isEmpty()) {
        skipRecord(recordID, QStringLiteral("a deletion record without GUID"));
        return syncStepDidComplete();
    }
    std::weak_ptr<SyncOperation> weak = weak_from_this();
    store->deleteNote(guid, [weak, recordID, guid](qint32, const EDAMError& error) {
        auto self = std::static_pointer_cast<SyncOperationEvernote>(weak.lock());
        if (!self)
            return;
        // A note the service no longer has is as good as deleted.
        if (error.isError() && error.kind != EDAMError::Kind::NotFound) {
            // With stopOnError false a failed deletion raises no alert, apart from a rate limit.
            // The skip entry on the next line then lets the step move on to the next deletion.
            self->handleEvernoteError(error, false);
            self->m_skippedRecords.insert(recordID);
            return self->syncStepDidComplete();
        }
        self->conditionalLog(QStringLiteral("Deleting note with guid: %1").arg(guid));
        self->performBlockAndWait([&](KRCalCalendarStore* s) {
            s->setName(QStringLiteral("sendDeletedNotesToEvernote()2"));
            // Done only after the service has answered: removing the record before the call would
            // forget the deletion if the call failed.
            s->deleteObjectWithID(recordID);
            s->saveChanges();
        });
        self->syncStepDidComplete();
    });
}

// The name under which defineSyncSteps offers the shortest table, the framing steps followed by
// fetchNoteBooks.
const QString kSyncTypeFetchNotebooks KR_CONSTANT_LEVEL(0) = QStringLiteral("Fetch-notebooks");
// Stored in records as their sync token. With a changed text the marks already saved would no
// longer match, and notes whose answer was lost could be created twice.
const QString SyncOperationEvernote::kSentAsNewMark KR_CONSTANT_LEVEL(0) = QStringLiteral("sent-as-new");
// A key of the saved server state, like the three that follow. If the text of this one or of the
// count's key changed, the position stored by earlier runs would no longer be found.
const QString kEvernoteServerFullSyncKey KR_CONSTANT_LEVEL(0) = QStringLiteral("kEvernoteServerFullSync");
const QString kEvernoteUpdateCountUSNKey KR_CONSTANT_LEVEL(0) = QStringLiteral("kEvernoteUpdateCountUSN");
// Read at the start of a run and written back as false by serverStateWithPosition, so a true value
// has to be put there by something other than that method.
const QString kEvernoteRedownloadTagsKey KR_CONSTANT_LEVEL(0) = QStringLiteral("RedownloadTags");
const QString kEvernoteStacksAreSyncedKey KR_CONSTANT_LEVEL(0) = QStringLiteral("StacksAreSynced");
// The domain for the service's own errors and for transport codes of 0 and above. A missing or
// expired sign-in that handleEvernoteError reports without an error value uses
// KREvernoteService::kErrorDomain instead.
const QString SyncOperationEvernote::kErrorDomain KR_CONSTANT_LEVEL(0) = QStringLiteral("ENErrorDomain");
