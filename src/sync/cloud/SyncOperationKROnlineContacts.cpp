// Contacts and the cloud service: contact attachments go up as vCards under a cloud uid that the
// person keeps in a URL entry labelled "Corvane"; fetched contact attachments are linked to the
// person holding their uid, and only the others are downloaded into the address book.
//
// Address-book work runs on the sync queue outside store blocks: the book's client is per thread,
// and its changes are saved on the thread that made them. vCards from the service are only ever
// parsed by the address book.
#include "sync/cloud/SyncOperationKROnline.h"

#include "common/logging/KRLog.h"
#include "contacts/ABStandin.h"
#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalAttachmentInfo.h"
#include "model/KRCalEvent.h"
#include "model/KRCalNote.h"
#include "model/KRCalTask.h"
#include "platform/strings/LocalizedStrings.h"
#include "store/KRCalCalendarStore.h"

#include <QJsonDocument>
#include <QStringDecoder>

using objectstore::ObjectPtr;

namespace kroContacts {

// The label alone decides which URL entry is read as a person's cloud uid, both when sending and
// when matching. Changing the text would cut off the uids already written into address books:
// those persons would get a new uid on sending and would no longer match fetched contacts.
const QString kCorvaneLabel = QStringLiteral("Corvane");
const QString kPersonPrefix = QStringLiteral("abPerson:");
const QString kUnableToSend = QStringLiteral("Unable to Send Attachment");
const QString kUnableToSendContacts = QStringLiteral("Unable to Send Contacts Error");
const QString kFailedSendingData = QStringLiteral("Failed Sending Data");
// Counted in raw vCard bytes, before the cards are escaped into the JSON body, so the request
// itself comes out larger.
constexpr qsizetype kMaxBatchBytes = 500000;

QString tr(const QString& key) { return platform::strings::localizedString(key); }

// The address-book id an attachment's path names: the text after the last "abPerson:".
QString personIDOfPath(const QString& path)
{
    // "abPerson:42" gives "42": the prefix is found at 0 and its nine characters are skipped. A
    // path without the prefix comes back whole, and an empty path stays empty, which
    // sendContactsToKRO takes as no person.
    const qsizetype at = path.lastIndexOf(kPersonPrefix);
    return at < 0 ? path : path.mid(at + kPersonPrefix.size());
}

// What the sync thread needs of one listed contact attachment.
struct ContactEntry {
    // Kept as a URI because the entry is used after the store block that filled it has ended. It
    // is also the key by which the contact leaves contactsToSend.
    QString uri;
    QString personID;
    QString errorText; // the alert text should the contact fail
    // Stays false when the record or its attachment can no longer be found; such an entry is
    // dropped without an alert.
    bool resolved = false;
};

} // namespace kroContacts

// The kind of calendar item that owns the attachment picks the localized text, and the item's
// title is put into it. With no owner, or an owner of another kind, the result is empty, and
// sendContactsToKRO then logs a wording of its own. The owner is reached through model objects, so
// sendContactsToKRO calls this inside its store block and carries only the text out.
QString SyncOperationKROnline::errorMessageForOutgoingAttachment(const KRCalAttachmentInfo& attachment)
{
    const auto owner = attachment.calendarItem();
    QString key;
    QString title;
    if (auto event = std::dynamic_pointer_cast<KRCalEvent>(owner)) {
        key = QStringLiteral("Outgoing Event Attachment Error");
        title = event->title();
    } else if (auto task = std::dynamic_pointer_cast<KRCalTask>(owner)) {
        key = QStringLiteral("Outgoing Task Attachment Error");
        title = task->title();
    } else if (auto note = std::dynamic_pointer_cast<KRCalNote>(owner)) {
        key = QStringLiteral("Outgoing Note Attachment Error");
        title = note->title();
    } else {
        return {};
    }
    QString format = kroContacts::tr(key);
    // With the title "Trip", a translation "Cannot send %@" becomes "Cannot send Trip", while one
    // without the placeholder, "Cannot send", becomes "Cannot send: Trip". The title is therefore
    // shown even if a translation leaves the placeholder out.
    if (format.contains(QStringLiteral("%@")))
        return format.replace(QStringLiteral("%@"), title);
    return format + QStringLiteral(": ") + title;
}

// Reuses the uid the person already carries, so that sending the same contact again keeps its
// identity at the service, and otherwise generates one. A new uid is only set on the contact here;
// the caller must save the address book before the uid is sent anywhere.
QString SyncOperationKROnline::corvaneUidForContact(ABContact& contact)
{
    QVariantList urls = contact.urlDictionaries();
    for (const QVariant& entry : std::as_const(urls)) {
        const QVariantMap url = entry.toMap();
        if (url.value(QStringLiteral("label")).toString() == kroContacts::kCorvaneLabel) {
            const QString value = url.value(QStringLiteral("value")).toString();
            if (!value.isEmpty())
                return value;
            break;
        }
    }
    const QString uid = KRAbstractSyncInfo::generateUuidString();
    // The new entry joins the copy of the existing list, and the full list is written back, which
    // keeps the person's other URLs.
    urls << QVariantMap{{QStringLiteral("label"), kroContacts::kCorvaneLabel}, {QStringLiteral("value"), uid}};
    contact.setUrlDictionaries(urls);
    return uid;
}

// Sends one batch per run and asks to be repeated while contacts remain. Model objects are read in
// a first store block, the address book is used between the blocks, and the marks are written in a
// second block before the request goes out. Each path has to end in one call of
// syncStepDidComplete, either directly or in the answer's handler.
void SyncOperationKROnline::sendContactsToKRO()
{
    const QString where = QStringLiteral("sendContactsToKRO");
    KROnlineSendState& s = m_sendState;
    if (!m_shouldSyncAttachments || s.contactsToSend.isEmpty()) {
        syncStepDidComplete();
        return;
    }
    // Turned on before any work and turned off again once contactsToSend has run empty, so the
    // exits in between need not decide whether another run is due.
    setRepeatSyncStep(true);
    if (!ABStandin::authorizationGranted() || !ABStandin::currentAddressBook()) {
        logError(where, QStringLiteral("No address book, the contacts stay unsent"));
        logSyncAlert(kroContacts::tr(kroContacts::kUnableToSend), kroContacts::tr(kroContacts::kUnableToSendContacts), nullptr);
        // The contacts leave only this run's list. Their sync marks are not touched, so they still
        // count as changed.
        s.contactsToSend.clear();
        setRepeatSyncStep(false);
        syncStepDidComplete();
        return;
    }

    // 1. What the store knows of the next contacts (at most one batch).
    std::vector<kroContacts::ContactEntry> entries;
    performBlockAndWait([&](KRCalCalendarStore* store) {
        store->setName(QStringLiteral("Corvane Sync: sending contacts"));
        for (qsizetype i = 0; i < s.contactsToSend.size() && qsizetype(entries.size()) < KROnlineSendKinds::kBatchSize; ++i) {
            kroContacts::ContactEntry entry{s.contactsToSend[i], {}, {}, false};
            auto record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(store->objectWithURI(entry.uri));
            // The lookup can fail at two points: the URI may no longer lead to a record, or the
            // record's source object may be gone or be something other than an attachment. Either
            // way the entry is still added, unresolved, so that the loop below can take its URI
            // off the list.
            if (auto attachment = record ? std::dynamic_pointer_cast<KRCalAttachmentInfo>(record->sourceObject()) : nullptr) {
                entry.resolved = true;
                entry.personID = kroContacts::personIDOfPath(attachment->relationshipPath());
                entry.errorText = errorMessageForOutgoingAttachment(*attachment);
            }
            entries.push_back(entry);
        }
    });

    // 2. The batch, from the address book.
    QVariantList batch;
    QVariantList pending; // {"objectid", "uid"}
    QList<std::pair<QString, QString>> failed; // uri, alert text
    qsizetype bytes = 0;
    for (const auto& entry : entries) {
        if (!entry.resolved) {
            // Removing the URI matters here too: left in the list, it would be picked up again by
            // the next run and the list would never run empty.
            s.contactsToSend.removeOne(entry.uri);
            continue;
        }
        ABContact::Ptr person;
        // "0" is treated like a missing id, as it is in matchFetchedAttachmentsToExistingContacts.
        if (!entry.personID.isEmpty() && entry.personID != QStringLiteral("0"))
            person = ABContact::contactWithRecordIDString(entry.personID);
        // The uid is settled before the card is made, so the card is taken from the person with
        // the uid entry already in place.
        const QString uid = person ? corvaneUidForContact(*person) : QString();
        const QByteArray card = person ? person->vCardRepresentation() : QByteArray();
        QStringDecoder utf8(QStringDecoder::Utf8);
        const QString cardText = utf8(card);
        // hasError() means something only after the decoder has run, hence the order of the lines
        // above. Bytes that are not valid UTF-8 would otherwise go out as replacement characters
        // and alter the contact. A missing person ends up here as well, through the empty uid and
        // the empty card.
        if (uid.isEmpty() || card.isEmpty() || utf8.hasError()) {
            s.contactsToSend.removeOne(entry.uri);
            failed.append({entry.uri, entry.errorText});
            continue;
        }
        // One larger card goes alone; otherwise the batch stays under the limit.
        if (!batch.isEmpty() && bytes + card.size() > kroContacts::kMaxBatchBytes)
            break;
        // Done only after the size check, so a card that did not fit keeps its place in the list.
        s.contactsToSend.removeOne(entry.uri);
        bytes += card.size();
        batch << QVariantMap{{QStringLiteral("uid"), uid}, {QStringLiteral("vCard"), cardText}};
        pending << QVariantMap{{QStringLiteral("objectid"), entry.uri}, {QStringLiteral("uid"), uid}};
    }
    QString saveError;
    // One save covers the uids given out in the loop. It has to succeed before the request:
    // otherwise the service would hold contacts under uids that no saved person carries, and a
    // later fetch could not match them.
    if (!batch.isEmpty() && !ABStandin::save(&saveError)) {
        logError(where, QStringLiteral("Could not save the address book: %1").arg(saveError));
        logSyncAlert(kroContacts::tr(kroContacts::kUnableToSend), kroContacts::tr(kroContacts::kUnableToSendContacts), nullptr);
        // With both lists empty, the block below marks nothing in flight and the request is
        // skipped. The contacts have already left contactsToSend, so a failing save cannot make
        // the step repeat without end.
        batch.clear();
        pending.clear();
    }

    // 3. Marks before the request leaves; failed contacts wait for their next change.
    performBlockAndWait([&](KRCalCalendarStore* store) {
        store->setName(QStringLiteral("Corvane Sync: sending contacts"));
        for (const QVariant& p : std::as_const(pending))
            if (auto record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(store->objectWithURI(p.toMap().value(QStringLiteral("objectid")).toString()))) {
                // The handler of the answer does not touch needsSync, so a change that marks the
                // record again while the request is under way is not wiped out by the answer.
                record->setNeedsSync(false);
                record->setPendingSync(true);
            }
        for (const auto& [uri, text] : std::as_const(failed)) {
            logError(where, text.isEmpty() ? QStringLiteral("A contact attachment without owner cannot be sent") : text);
            logSyncAlert(kroContacts::tr(kroContacts::kUnableToSend), text, store);
            // The remoteKey of such a record is still empty, which also keeps sendAttachmentsToKRO
            // from sending its attachment record in this run.
            if (auto record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(store->objectWithURI(uri)))
                record->setNeedsSync(false);
        }
        if (store->saveChanges().isError())
            logError(where, QStringLiteral("Could not save the contacts' marks"));
    });
    if (KRLogging::isEnabled(KRLoggingSync) && !batch.isEmpty())
        updateSyncObjectCountForKey(QStringLiteral("Sent contacts"), batch.size());
    if (s.contactsToSend.isEmpty())
        setRepeatSyncStep(false);
    // Reached with contacts still waiting when this batch held only unresolved or failed ones; the
    // repeat flag is then still on and the next run takes the following batch.
    if (batch.isEmpty()) {
        syncStepDidComplete();
        return;
    }

    const QString sessionID = m_sessionStartResponse.value(QStringLiteral("sessionID")).toString();
    const QByteArray body = QJsonDocument::fromVariant(QVariantMap{{QStringLiteral("contacts"), batch}}).toJson(QJsonDocument::Compact);
    // The handler runs after this method has returned, so it captures copies of the pending list
    // and of the name used in the log.
    sendRequest(QStringLiteral("contacts?sessionID=%1").arg(encodeQuery(sessionID)), "POST", body,
                [this, where, pending](const Response&, const QVariant& answer, const HttpError& error) {
                    if (error) {
                        logError(where, QStringLiteral("Error: %1").arg(sanitizedErrorText(error.message)));
                        logSyncAlert(kroContacts::tr(kroContacts::kFailedSendingData), errorMessageFromFailedRequestError(error), error.domain,
                                     error.code, true, nullptr);
                        syncStepDidComplete();
                        return;
                    }
                    // A true result means the answer was an error and has been dealt with. The
                    // remoteKeys then stay empty, and sendAttachmentsToKRO leaves these
                    // attachments out.
                    if (handleErrorResponse(answer, kroContacts::tr(kroContacts::kFailedSendingData), false)) {
                        syncStepDidComplete();
                        return;
                    }
                    // The records stay in flight until their attachment records are confirmed.
                    performBlockAndWait([&](KRCalCalendarStore* store) {
                        store->setName(QStringLiteral("Corvane Sync: finished sending contacts"));
                        for (const QVariant& p : pending) {
                            const QVariantMap entry = p.toMap();
                            // The uid in remoteKey is what tells sendAttachmentsToKRO that the
                            // contact itself has arrived. On the fetching side,
                            // prefetchUnresolvedAttachments reads the same field back as the
                            // contactUid.
                            if (auto record = std::dynamic_pointer_cast<KRCalAttachmentSyncInfo>(
                                    store->objectWithURI(entry.value(QStringLiteral("objectid")).toString())))
                                record->setRemoteKey(entry.value(QStringLiteral("uid")).toString());
                        }
                        if (store->saveChanges().isError())
                            logError(where, QStringLiteral("Could not keep the contacts' uids"));
                    });
                    syncStepDidComplete();
                });
}

// Maps each uid found in the address book to the record id of its person, for
// matchFetchedAttachmentsToExistingContacts. It has to run after prefetchUnresolvedAttachments,
// because with contactsToFetch empty it skips reading the address book altogether.
void SyncOperationKROnline::buildContactUIDRecordIDCache()
{
    const QString where = QStringLiteral("buildContactUIDRecordIDCache");
    KROnlineSendState& s = m_sendState;
    if (s.contactsToFetch.isEmpty()) {
        log(where, QStringLiteral("No unresolved Contact Attachments: Skipping"));
        syncStepDidComplete();
        return;
    }
    const auto people = ABStandin::authorizationGranted() ? ABContactsHelper::contacts() : std::nullopt;
    if (!people) {
        logError(where, QStringLiteral("No address book, fetched contacts cannot be matched"));
        syncStepDidComplete();
        return;
    }
    // Built afresh, so that uids of persons who have since been deleted do not linger.
    s.contactUIDRecordIDCache.clear();
    for (const auto& person : *people)
        for (const QVariant& entry : person->urlDictionaries()) {
            const QVariantMap url = entry.toMap();
            // An empty value is left out; as a key it would match fetched entries that carry no
            // contactUid.
            if (url.value(QStringLiteral("label")).toString() == kroContacts::kCorvaneLabel && !url.value(QStringLiteral("value")).toString().isEmpty())
                s.contactUIDRecordIDCache.insert(url.value(QStringLiteral("value")).toString(), person->recordIDString());
        }
    syncStepDidComplete();
}

void SyncOperationKROnline::matchFetchedAttachmentsToExistingContacts()
{
    KROnlineSendState& s = m_sendState;
    if (s.contactsToFetch.isEmpty()) {
        syncStepDidComplete();
        return;
    }
    performBlockAndWait([&](KRCalCalendarStore* store) {
        store->setName(QStringLiteral("Corvane Sync: matchFetchedAttachmentsToExistingContacts"));
        // Runs backwards because entries are removed on the way. With three entries and a match at
        // index 1, the old index 2 moves to 1, but it has been visited already and the loop goes
        // on with 0.
        for (qsizetype i = s.contactsToFetch.size() - 1; i >= 0; --i) {
            const QVariantMap entry = s.contactsToFetch[i].toMap();
            const QString personID = s.contactUIDRecordIDCache.value(entry.value(QStringLiteral("contactUid")).toString());
            if (personID.isEmpty() || personID == QStringLiteral("0"))
                continue;
            auto attachment = std::dynamic_pointer_cast<KRCalAttachmentInfo>(
                sourceObjectForUID(entry.value(QStringLiteral("attachmentUid")).toString(), QStringLiteral("KRCalAttachmentInfo"), store));
            if (attachment)
                attachment->setRelationshipPath(kroContacts::kPersonPrefix + personID);
            // The entry goes even if its attachment was not found: the contact is already in the
            // address book, and downloading it would add a second copy.
            s.contactsToFetch.removeAt(i);
        }
        if (store->saveChanges().isError())
            logError(QStringLiteral("matchFetchedAttachmentsToExistingContacts"), QStringLiteral("Could not save the linked attachments"));
    });
    syncStepDidComplete();
}

// Asks for one contact per run, the first in the list, and has itself repeated; a run that finds
// the list empty completes without asking for more. Access to the address book is checked before
// the request, since a downloaded card could not be stored without it.
void SyncOperationKROnline::fetchContactsFromKRO()
{
    const QString where = QStringLiteral("fetchContactsFromKRO");
    KROnlineSendState& s = m_sendState;
    log(where, QStringLiteral("Starting"));
    if (!m_shouldSyncAttachments) {
        log(where, QStringLiteral("Not syncing Attachments"));
        syncStepDidComplete();
        return;
    }
    if (s.contactsToFetch.isEmpty()) {
        log(where, QStringLiteral("No unresolved Contact Attachments"));
        syncStepDidComplete();
        return;
    }
    if (!ABStandin::authorizationGranted() || !ABStandin::currentAddressBook()) {
        log(where, QStringLiteral("No Address Book, no point in fetching Contacts from KRO"));
        logSyncAlert(kroContacts::tr(QStringLiteral("Failed Fetching Data")), kroContacts::tr(QStringLiteral("No Address Book Fetching Contacts Error")),
                     nullptr);
        syncStepDidComplete();
        return;
    }
    setRepeatSyncStep(true);
    const QString contactUid = s.contactsToFetch.first().toMap().value(QStringLiteral("contactUid")).toString();
    const QString sessionID = m_sessionStartResponse.value(QStringLiteral("sessionID")).toString();
    sendRequest(QStringLiteral("contacts?sessionID=%1&id=%2").arg(encodeQuery(sessionID), encodeQuery(contactUid)), "GET", {},
                [this, where](const Response&, const QVariant& answer, const HttpError& error) {
                    KROnlineSendState& st = m_sendState;
                    const QString title = kroContacts::tr(QStringLiteral("Failed Fetching Data"));
                    if (error) {
                        logError(where, QStringLiteral("Error: %1").arg(sanitizedErrorText(error.message)));
                        logSyncAlert(title, errorMessageFromFailedRequestError(error), error.domain, error.code, true, nullptr);
                        syncStepDidComplete();
                        return;
                    }
                    // Whatever the answer, the requested entry leaves the list: an answer for
                    // another contact must not make the step ask again for ever.
                    const QVariantMap requested = st.contactsToFetch.isEmpty() ? QVariantMap() : st.contactsToFetch.takeFirst().toMap();
                    if (handleErrorResponse(answer, title, false)) {
                        syncStepDidComplete();
                        return;
                    }
                    const QVariantList contacts = answer.toMap().value(QStringLiteral("contacts")).toList();
                    const QVariantMap contact = contacts.isEmpty() ? QVariantMap() : contacts.first().toMap();
                    const QString uid = contact.value(QStringLiteral("uid")).toString();
                    // This single test covers an empty list, a first element that is not an object
                    // and a contact without uid, because the lookups above fall back to empty
                    // values.
                    if (uid.isEmpty()) {
                        KR_LOG_WARN(QStringLiteral("[SyncOperationKROnline %1]  Contact not found in KRO").arg(where));
                        syncStepDidComplete();
                        return;
                    }
                    if (KRLogging::isEnabled(KRLoggingSync))
                        updateSyncObjectCountForKey(QStringLiteral("Fetched contacts"), 1);

                    // The address book alone reads the card.
                    QString personID;
                    const auto people = ABStandin::createPeopleWithVCardRepresentation(contact.value(QStringLiteral("vCard")).toString().toUtf8());
                    if (!people.empty() && people.front()) {
                        QString problem;
                        if (!people.front()->addContactToAddressBook(&problem))
                            logError(where, QStringLiteral("Failed adding Contact to the Address Book due to error: %1").arg(problem));
                        else if (!ABStandin::save(&problem))
                            logError(where, QStringLiteral("Failed saving Address Book changes due to error: %1").arg(problem));
                        else
                            personID = people.front()->recordIDString();
                    }

                    // Several attachments may show the same contact, and one download serves them
                    // all. With A1 and A3 waiting for c7 and A2 for c9, the request for c7 has
                    // already taken A1 out; the loop takes A3, A1 is added after it, and A2 stays
                    // for the next run. These entries leave the list even if the card could not be
                    // stored, so the same contact is not downloaded again for each of them.
                    QStringList resolvedUids;
                    for (qsizetype i = st.contactsToFetch.size() - 1; i >= 0; --i)
                        if (st.contactsToFetch[i].toMap().value(QStringLiteral("contactUid")).toString() == uid)
                            resolvedUids << st.contactsToFetch.takeAt(i).toMap().value(QStringLiteral("attachmentUid")).toString();
                    if (requested.value(QStringLiteral("contactUid")).toString() == uid)
                        resolvedUids << requested.value(QStringLiteral("attachmentUid")).toString();
                    // Without a person the attachments keep their unresolved path, which is what
                    // prefetchUnresolvedAttachments searches for.
                    if (!personID.isEmpty()) {
                        performBlockAndWait([&](KRCalCalendarStore* store) {
                            store->setName(QStringLiteral("Corvane Sync: fetch contacts"));
                            for (const QString& attachmentUid : std::as_const(resolvedUids))
                                if (auto attachment = std::dynamic_pointer_cast<KRCalAttachmentInfo>(
                                        sourceObjectForUID(attachmentUid, QStringLiteral("KRCalAttachmentInfo"), store))) {
                                    attachment->setRelationshipPath(kroContacts::kPersonPrefix + personID);
                                    log(where, QStringLiteral("Updated Attachment with UID: %1").arg(attachmentUid));
                                }
                            if (store->saveChanges().isError())
                                logError(where, QStringLiteral("Could not save the linked attachments"));
                        });
                    }
                    syncStepDidComplete();
                });
}
