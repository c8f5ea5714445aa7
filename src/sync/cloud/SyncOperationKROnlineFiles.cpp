// Attachments going to the cloud service: the payload first (a picture or recording uploaded to
// an address the service hands out, its answer kept in the sync record's remoteKey), then the
// attachment record with the record steps' batch machinery.
//
// A local file only goes to an https address (plain http to a loopback host) and only when it
// lies inside the documents folder. An attachment whose payload did not go up in this run sends
// no record and keeps its mark for the next sync.
#include "sync/cloud/SyncOperationKROnline.h"

#include "common/logging/KRLog.h"
#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalAttachmentInfo.h"
#include "model/KRModelSupport.h"
#include "model/KRSyncAccount.h"
#include "platform/strings/LocalizedStrings.h"
#include "store/KRCalCalendarStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUuid>

using objectstore::ObjectPtr;

namespace kroFiles {

const QString kFailedSendingData = QStringLiteral("Failed Sending Data");
// Applies to both directions: uploadFile and downloadFile use it in place of the request's
// default.
constexpr double kUploadTimeoutSeconds = 240;
constexpr qint64 kFileDoesNotExist = -1100;

QString tr(const QString& key) { return platform::strings::localizedString(key); }

// The file's real path when it lies inside the documents folder (links resolved), else empty.
QString pathInsideDocuments(const QString& path)
{
    // canonicalFilePath() resolves links and ".." and returns an empty string for a file that does
    // not exist, so a missing file is refused as well. The slash added before the comparison
    // matters: without it a folder "/docs" would also accept "/docs-old/a.jpg".
    const QString folder = QFileInfo(krmodel::corvaneDocumentsDirectory()).canonicalFilePath();
    const QString file = QFileInfo(path).canonicalFilePath();
    if (folder.isEmpty() || file.isEmpty() || !file.startsWith(folder + QLatin1Char('/')))
        return {};
    return file;
}

// Checked twice for an upload: by uploadBinaryFilesToKRO before the record is marked in flight,
// and by uploadFile before the file is opened. Both parse the address in strict mode, so a
// malformed one counts as invalid instead of being repaired.
bool isUploadAddress(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    return url.scheme() == QStringLiteral("https") ||
           (url.scheme() == QStringLiteral("http") && platform::http::HttpClient::isLoopbackHost(url.host()));
}

// The one safe file name a download may take from the service's "fileName": its last path
// component; empty for ".", ".." and nothing.
QString safeFileName(const QString& fileName)
{
    // Both kinds of slash separate, whatever the platform: "a/b\c.png" gives "c.png", and
    // "pictures/" gives an empty name. fetchBinaryFilesFromKRO skips an entry whose name comes
    // back empty.
    const QString name = fileName.section(QRegularExpression(QStringLiteral("[/\\\\]")), -1);
    if (name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral("..") || name.contains(QChar(0)))
        return {};
    return name;
}

} // namespace kroFiles

// Only the text after the last dot counts, and it is compared case-sensitively: "a.png" gives
// image/png, while "a.PNG" falls through to application/octet-stream, as does a file without an
// extension.
QByteArray SyncOperationKROnline::mimeTypeForUpload(const QString& path)
{
    static const std::pair<const char*, const char*> types[] = {
        {"jpg", "image/jpeg"}, {"png", "image/png"},  {"gif", "image/gif"},    {"wav", "audio/vnd.wave"},
        {"mp4", "audio/mp4"},  {"aiff", "audio/aiff"}, {"caf", "audio/x-caf"},
    };
    const QString extension = QFileInfo(path).suffix();
    for (const auto& [ext, type] : types)
        if (extension == QLatin1String(ext))
            return type;
    return "application/octet-stream";
}

// Reads the file, wraps it in a multipart form and queues it like other requests. A refused
// address or an unreadable file is reported through the same completion, which then runs before
// this method returns; callers must have their state in order before calling.
void SyncOperationKROnline::uploadFile(const QString& path, const QString& urlString, RequestCompletion completion)
{
    const QUrl url(urlString, QUrl::StrictMode);
    if (!kroFiles::isUploadAddress(url)) {
        completion({}, {}, HttpError{platform::http::kURLErrorDomain, platform::http::URLErrorBadURL,
                                     QStringLiteral("The upload address is not a secure web address"), {}});
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        completion({}, {}, HttpError{platform::http::kURLErrorDomain, kroFiles::kFileDoesNotExist,
                                     QStringLiteral("The file could not be read"), {}});
        return;
    }
    // The boundary must not occur inside the file's bytes, or the receiver would cut the part
    // short there; a fresh UUID makes that practically impossible.
    const QByteArray boundary = "Boundary-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1();
    QString fileName = QFileInfo(path).fileName();
    // A quote would end the filename parameter of the header early, so a file named my "best".jpg
    // is announced as my _best_.jpg.
    fileName.replace(u'"', u'_');
    QByteArray body;
    // Line ends and dashes follow the multipart format: two dashes open the part, an empty line
    // parts its headers from the bytes, and the closing boundary has two more dashes at its end.
    // The whole file is held in memory while it is sent.
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"file\"; filename=\"" + fileName.toUtf8() + "\"\r\n";
    body += "Content-Type: " + mimeTypeForUpload(path) + "\r\n\r\n";
    body += file.readAll();
    body += "\r\n--" + boundary + "--\r\n";

    auto request = std::make_shared<PendingRequest>();
    // A full address, because the service may name another host for uploads than the one m_baseUrl
    // points to.
    request->absoluteUrl = url;
    request->method = "POST";
    request->body = body;
    request->contentType = "multipart/form-data; boundary=" + boundary;
    request->timeoutSeconds = kroFiles::kUploadTimeoutSeconds;
    request->completion = std::move(completion);
    request->firstSent = platform::Clock::now();
    send(request);
}

// Sorts the changed attachments into the lists that the later sending steps work through, so it
// has to run before them. URIs are kept instead of objects because the lists outlive the store
// block.
void SyncOperationKROnline::prefetchAttachmentsToSend()
{
    const QString where = QStringLiteral("prefetchAttachmentsToSend");
    KROnlineSendState& s = m_sendState;
    if (!m_shouldSyncAttachments) {
        syncStepDidComplete();
        return;
    }
    s.attachmentsToSend.clear();
    s.contactsToSend.clear();
    s.binaryFilesToSend.clear();
    performBlockAndWait([&](KRCalCalendarStore* store) {
        store->setName(QStringLiteral("Corvane Sync: fetch attachments to send"));
        const auto account = syncAccountWithStore(store);
        if (!account)
            return;
        const auto request = store->syncInfoFetchRequestForChangedObjectsOfTypes({QStringLiteral("KRCalAttachmentInfo")}, account);
        for (const auto& object : store->objectsForFetchRequest(request)) {
            auto record = std::dynamic_pointer_cast<KRCalAttachmentSyncInfo>(object);
            auto attachment = record ? std::dynamic_pointer_cast<KRCalAttachmentInfo>(record->sourceObject()) : nullptr;
            if (!attachment)
                continue;
            const QString uri = object->uriRepresentation().toString();
            const int type = attachment->attachmentType();
            // A filled remoteKey means the service already has the payload, for instance after a
            // rename or when an earlier run uploaded the file but did not get its record through.
            // Only the attachment record has to go then, whatever the type.
            if (!record->remoteKey().isEmpty()) {
                s.attachmentsToSend << uri;
            } else if (type == KRCalAttachmentInfo::Contact) {
                s.contactsToSend << uri;
                // Listed here as well, in advance: the record follows its payload in the same
                // sync, and sendAttachmentsToKRO drops it if no remoteKey has been set by then.
                s.attachmentsToSend << uri;
            } else if (type == KRCalAttachmentInfo::Picture || type == KRCalAttachmentInfo::Audio) {
                s.binaryFilesToSend << uri;
                s.attachmentsToSend << uri;
            } else {
                KR_LOG_WARN(QStringLiteral("[SyncOperationKROnline %1]  Skipping unsupported attachment type %2").arg(where).arg(type));
            }
        }
    });
    syncStepDidComplete();
}

// Asks for as many addresses as there are files, so it belongs between prefetchAttachmentsToSend
// and uploadBinaryFilesToKRO, which uses up one address per file. A failed request does not stop
// the sync; the step completes and the upload step checks for itself whether it has addresses.
void SyncOperationKROnline::requestUploadURLs()
{
    const QString where = QStringLiteral("requestUploadURLs");
    KROnlineSendState& s = m_sendState;
    if (!m_shouldSyncAttachments || s.binaryFilesToSend.isEmpty()) {
        syncStepDidComplete();
        return;
    }
    const QString userID = m_userAuthResponse.value(QStringLiteral("id")).toString();
    sendRequest(QStringLiteral("users/getUploadURLs?userid=%1&count=%2").arg(encodeQuery(userID)).arg(s.binaryFilesToSend.size()), "GET", {},
                [this, where](const Response&, const QVariant& answer, const HttpError& error) {
                    if (error) {
                        logError(where, QStringLiteral("Error: %1").arg(sanitizedErrorText(error.message)));
                        logSyncAlert(kroFiles::tr(kroFiles::kFailedSendingData), errorMessageFromFailedRequestError(error), error.domain,
                                     error.code, false, nullptr);
                    } else if (!handleErrorResponse(answer, kroFiles::tr(kroFiles::kFailedSendingData), false)) {
                        // Emptied only for an answer without error, so the new addresses are not
                        // mixed with those of an earlier request.
                        m_sendState.uploadURLs.clear();
                        for (const QVariant& url : answer.toMap().value(QStringLiteral("uploadURLs")).toList())
                            if (url.typeId() == QMetaType::QString)
                                m_sendState.uploadURLs << url.toString();
                        if (m_sendState.uploadURLs.isEmpty())
                            KR_LOG_WARN(QStringLiteral("[SyncOperationKROnline %1]  The answer holds no upload addresses").arg(where));
                    }
                    syncStepDidComplete();
                });
}

// Uploads one file per run: takes a file and an address, marks the record in flight, sends the
// file and keeps the answer in remoteKey. The checks that can refuse a file come before the marks,
// so a refused file stays marked as changed.
void SyncOperationKROnline::uploadBinaryFilesToKRO()
{
    const QString where = QStringLiteral("uploadBinaryFilesToKRO");
    KROnlineSendState& s = m_sendState;
    if (!m_shouldSyncAttachments || s.binaryFilesToSend.isEmpty()) {
        syncStepDidComplete();
        return;
    }
    if (s.uploadURLs.isEmpty()) {
        logError(where, QStringLiteral("No upload URL found, unable to upload binary file"));
        syncStepDidComplete();
        return;
    }
    // Tested before the file is taken: with two files left the step asks to be repeated, with one
    // left it does not ask again.
    if (s.binaryFilesToSend.size() > 1)
        setRepeatSyncStep(true);
    // File and address are both used up by the attempt, whatever its outcome. A failing file
    // therefore cannot hold up those behind it, and an address is not offered to a second file.
    const QString uri = s.binaryFilesToSend.takeFirst();
    const QString url = s.uploadURLs.takeFirst();
    if (!kroFiles::isUploadAddress(QUrl(url, QUrl::StrictMode))) {
        // The service's address is refused; the file waits for the next sync.
        logError(where, QStringLiteral("The upload address is not a secure web address, skipping the file"));
        syncStepDidComplete();
        return;
    }
    QString path;
    performBlockAndWait([&](KRCalCalendarStore* store) {
        store->setName(QStringLiteral("Corvane Sync: upload binary files"));
        auto record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(store->objectWithURI(uri));
        auto attachment = record ? std::dynamic_pointer_cast<KRCalAttachmentInfo>(record->sourceObject()) : nullptr;
        if (!attachment)
            return;
        // The path is resolved before the marks are set. If the file is missing or lies elsewhere,
        // the block ends with the record unchanged, and the empty path makes the step skip the
        // upload below.
        path = kroFiles::pathInsideDocuments(attachment->relationshipPath());
        if (path.isEmpty())
            return;
        // Set before the upload, and the handler leaves needsSync alone, so a change marked while
        // the file is on its way remains marked.
        record->setNeedsSync(false);
        record->setPendingSync(true);
        if (store->saveChanges().isError())
            logError(where, QStringLiteral("Could not mark the attachment in flight"));
    });
    if (path.isEmpty()) {
        logError(where, QStringLiteral("Unable to determine the local filepath for Attachment syncInfo: %1").arg(uri));
        syncStepDidComplete();
        return;
    }
    // Only the URI is captured; the handler looks the record up again in a store block of its own,
    // and does nothing if it has been deleted in the meantime.
    uploadFile(path, url, [this, where, uri](const Response&, const QVariant& answer, const HttpError& error) {
        if (error) {
            logError(where, QStringLiteral("Error: %1").arg(sanitizedErrorText(error.message)));
            logSyncAlert(kroFiles::tr(kroFiles::kFailedSendingData), errorMessageFromFailedRequestError(error), error.domain, error.code, false,
                         nullptr);
            syncStepDidComplete();
            return;
        }
        if (handleErrorResponse(answer, kroFiles::tr(kroFiles::kFailedSendingData), false)) {
            syncStepDidComplete();
            return;
        }
        const QVariantMap blob = answer.toMap();
        // Such an answer must not be stored: remoteKey would no longer be empty, and
        // sendAttachmentsToKRO would send a record for a file that cannot be fetched.
        if (blob.value(QStringLiteral("blobKey")).toString().isEmpty()) {
            KR_LOG_WARN(QStringLiteral("[SyncOperationKROnline %1]  The upload's answer names no blob, the file waits for the next sync").arg(where));
            syncStepDidComplete();
            return;
        }
        if (KRLogging::isEnabled(KRLoggingSync))
            updateSyncObjectCountForKey(QStringLiteral("Sent binary files"), 1);
        performBlockAndWait([&](KRCalCalendarStore* store) {
            store->setName(QStringLiteral("Corvane Sync: finished uploading binary files"));
            if (auto record = std::dynamic_pointer_cast<KRCalAttachmentSyncInfo>(store->objectWithURI(uri))) {
                // The answer is kept whole, as compact JSON, and not just its blobKey.
                // prefetchUnresolvedAttachments parses remoteKey in this form, and
                // fetchBinaryFilesFromKRO takes blobKey, fileName and size from it. For a contact
                // the same field holds a bare uid.
                record->setRemoteKey(QString::fromUtf8(QJsonDocument::fromVariant(blob).toJson(QJsonDocument::Compact)));
                if (store->saveChanges().isError())
                    logError(where, QStringLiteral("Could not keep the upload's answer"));
            }
        });
        syncStepDidComplete();
    });
}

// The first run prepares the shared sending state; later runs only go on with it. It has to come
// after the contact and upload steps, because it judges by the remoteKeys that they fill in.
void SyncOperationKROnline::sendAttachmentsToKRO()
{
    KROnlineSendState& s = m_sendState;
    if (!m_shouldSyncAttachments || s.attachmentsToSend.isEmpty()) {
        syncStepDidComplete();
        return;
    }
    if (syncStepIteration() == 1) {
        // Only attachments whose payload is up: the others keep their mark for the next sync
        // rather than being taken for sent.
        QStringList ready;
        performBlockAndWait([&](KRCalCalendarStore* store) {
            store->setName(QStringLiteral("Corvane Sync: sending attachments"));
            for (const QString& uri : std::as_const(s.attachmentsToSend))
                if (auto record = std::dynamic_pointer_cast<KRCalAttachmentSyncInfo>(store->objectWithURI(uri)); record && !record->remoteKey().isEmpty())
                    ready << uri;
        });
        // Position, kind, prefetched URIs and the more-of-this-kind flag belong together:
        // sendObjectsToKRO works from this state, which the steps for other records share. Setting
        // only some of them would mix attachment records with what an earlier step left behind.
        s.sendPosition = KROnlineSendKinds::kAttachmentEditPosition;
        s.kind = KROnlineSendKinds::attachmentEditKind();
        s.prefetched = ready;
        s.isMoreOfThisKind = true;
    } else if (s.sendPosition != KROnlineSendKinds::kAttachmentEditPosition) {
        // In a later run a changed position means that the batch machinery has moved past the
        // attachment edits, so this step is finished.
        syncStepDidComplete();
        return;
    }
    sendObjectsToKRO();
}

// ---- Files of fetched attachments ----

void SyncOperationKROnline::downloadFile(const QString& blobKey, const QString& path, qint64 expectedSize,
                                         std::function<void(const Response& response, const QString& path, const HttpError& error)> completion)
{
    // Nothing to download counts as neither success nor failure: the completion gets an empty path
    // and no error. Callers must therefore look at the path as well before they use the file.
    if (blobKey.isEmpty() || path.isEmpty()) {
        completion({}, {}, {});
        return;
    }
    log(QStringLiteral("downloadFile:toFilePath:completionBlock:"), QStringLiteral("Downloading file with BLOB key: %1").arg(blobKey));
    // Trailing slashes are cut off so that the joined address has exactly one before "download".
    // The key is encoded first because it may hold characters with a meaning of their own in an
    // address.
    QString base = m_baseUrl.toString();
    while (base.endsWith(u'/'))
        base.chop(1);
    auto request = std::make_shared<PendingRequest>();
    request->absoluteUrl = QUrl(base + QStringLiteral("/download/") + encodeQuery(blobKey), QUrl::TolerantMode);
    request->method = "GET";
    request->timeoutSeconds = kroFiles::kUploadTimeoutSeconds;
    request->resendOnTimeout = false;
    // The file's bytes are taken from response.body, so the completion ignores the parsed answer
    // that other requests rely on.
    request->rawAnswer = true;
    request->firstSent = platform::Clock::now();
    // The completion runs after this method has returned, so the path and the size are copied and
    // the caller's function is moved into it.
    request->completion = [path, expectedSize, completion = std::move(completion)](const Response& response, const QVariant&,
                                                                                    const HttpError& error) {
        if (error) {
            completion(response, {}, error);
            return;
        }
        // Written beside its place and renamed only when whole, so a cut-off download never
        // leaves a short file under the attachment's name.
        if (expectedSize >= 0 && response.body.size() != expectedSize) {
            // With 2048 bytes expected and 2000 received, the caller gets an error and nothing is
            // written. A negative expected size means the length is unknown, and the comparison is
            // skipped.
            completion(response, {},
                       HttpError{KROSyncErrorDomain, KROErrorServerInternal,
                                 QStringLiteral("The file arrived with %1 of %2 bytes").arg(response.body.size()).arg(expectedSize), {}});
            return;
        }
        // Until commit() succeeds, a file that already has this name keeps its old content;
        // leaving the function earlier discards the temporary one. The conditions run in order, so
        // commit() is reached only after a complete write.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(response.body) != response.body.size() || !file.commit()) {
            completion(response, {},
                       HttpError{KROSyncErrorDomain, KROErrorInternal,
                                 QStringLiteral("The file could not be written: %1").arg(file.errorString()), {}});
            return;
        }
        completion(response, path, {});
    };
    send(request);
}

// Collects fetched attachments that do not yet point to a person or a file, and must run before
// the matching and fetching steps that empty the two lists.
void SyncOperationKROnline::prefetchUnresolvedAttachments()
{
    const QString where = QStringLiteral("prefetchUnresolvedAttachments");
    KROnlineSendState& s = m_sendState;
    if (!m_shouldSyncAttachments) {
        log(where, QStringLiteral("Not syncing Attachments"));
        syncStepDidComplete();
        return;
    }
    s.contactsToFetch.clear();
    s.binaryFilesToFetch.clear();
    performBlockAndWait([&](KRCalCalendarStore* store) {
        store->setName(QStringLiteral("Corvane Sync: unresolved attachments"));
        const auto account = syncAccountWithStore(store);
        if (!account)
            return;
        // Unresolved paths begin with a colon. Once linked, a path such as "abPerson:42" or
        // "photo.png" no longer fits the pattern, so a resolved attachment is not collected again.
        // The count leaves out attachments without any sync record.
        for (const auto& attachment : store->fetchObjects<KRCalAttachmentInfo>(QStringLiteral("relationshipPath LIKE ':*' AND syncInfo.@count > 0"))) {
            auto record = std::dynamic_pointer_cast<KRCalAttachmentSyncInfo>(store->syncInfoForItem(attachment, account));
            // The uid is needed to find the attachment again after the download, and remoteKey
            // says what to download; without either there is nothing to fetch for this account.
            if (!record || record->uid().isEmpty() || record->remoteKey().isEmpty())
                continue;
            const int type = attachment->attachmentType();
            if (type == KRCalAttachmentInfo::Contact) {
                s.contactsToFetch << QVariantMap{{QStringLiteral("attachmentUid"), record->uid()}, {QStringLiteral("contactUid"), record->remoteKey()}};
            } else if (type == KRCalAttachmentInfo::Picture || type == KRCalAttachmentInfo::Audio) {
                // Expects the JSON that uploadBinaryFilesToKRO stores. A remoteKey that does not
                // parse to an object is passed over, and the attachment stays unresolved.
                const QJsonDocument blob = QJsonDocument::fromJson(record->remoteKey().toUtf8());
                if (blob.isObject())
                    s.binaryFilesToFetch << QVariantMap{{QStringLiteral("attachmentUid"), record->uid()},
                                                        {QStringLiteral("blobInfo"), blob.object().toVariantMap()}};
            } else {
                KR_LOG_WARN(QStringLiteral("[SyncOperationKROnline %1]  Skipping unsupported attachment type: %2").arg(where).arg(type));
            }
        }
    });
    log(where, QStringLiteral("Total unresolved Contact Attachments: %1").arg(s.contactsToFetch.size()));
    log(where, QStringLiteral("Total unresolved Binary File Attachments: %1").arg(s.binaryFilesToFetch.size()));
    syncStepDidComplete();
}

// Downloads one file per run into the account's resources folder and then points the attachment at
// it. The name comes from the service, so the target is worked out and checked completely before
// the request goes out.
void SyncOperationKROnline::fetchBinaryFilesFromKRO()
{
    const QString where = QStringLiteral("fetchBinaryFilesFromKRO");
    KROnlineSendState& s = m_sendState;
    log(where, QStringLiteral("Starting"));
    if (!m_shouldSyncAttachments) {
        log(where, QStringLiteral("Not syncing Attachments"));
        syncStepDidComplete();
        return;
    }
    if (s.binaryFilesToFetch.isEmpty()) {
        log(where, QStringLiteral("No unresolved binary file Attachments"));
        syncStepDidComplete();
        return;
    }
    setRepeatSyncStep(true);
    // Taken off the list before anything can fail, so each entry is tried once per sync and the
    // repeated step comes to an end.
    const QVariantMap entry = s.binaryFilesToFetch.takeFirst().toMap();
    const QVariantMap blob = entry.value(QStringLiteral("blobInfo")).toMap();
    const QString blobKey = blob.value(QStringLiteral("blobKey")).toString();
    const QString fileName = kroFiles::safeFileName(blob.value(QStringLiteral("fileName")).toString());
    // A missing or unusable size stays an invalid QVariant. It then turns off the length check,
    // through the -1 passed to downloadFile, and leaves the attachment's fileSize as it is.
    const QVariant size = KROnlineObjectTransformer::jsonToInteger(blob.value(QStringLiteral("size")), QVariant());
    QString path;
    if (!blobKey.isEmpty() && !fileName.isEmpty()) {
        performBlockAndWait([&](KRCalCalendarStore* store) {
            store->setName(QStringLiteral("Corvane Sync: fetch binary files"));
            auto account = std::dynamic_pointer_cast<KRSyncAccountCloud>(syncAccountWithStore(store));
            // canonicalFilePath() is empty when the folder does not exist, and so is the fallback
            // for an account that is not a cloud account. Both leave path empty, and the entry is
            // skipped.
            const QString folder = account ? QFileInfo(account->resourcesDirectory()).canonicalFilePath() : QString();
            const QString candidate = QDir::cleanPath(folder + QLatin1Char('/') + fileName);
            // The cleaned path must still lie below the folder. A symbolic link already standing
            // under that name is refused too, because writing through it could change a file
            // elsewhere.
            if (!folder.isEmpty() && candidate.startsWith(folder + QLatin1Char('/')) && !QFileInfo(candidate).isSymLink())
                path = candidate;
        });
    }
    if (path.isEmpty()) {
        KR_LOG_WARN(QStringLiteral("[SyncOperationKROnline %1]  Blob info without a usable key or file name, skipped").arg(where));
        syncStepDidComplete();
        return;
    }
    const QString attachmentUid = entry.value(QStringLiteral("attachmentUid")).toString();
    downloadFile(blobKey, path, size.isValid() ? size.toLongLong() : -1,
                 [this, where, attachmentUid, size](const Response&, const QString& written, const HttpError& error) {
                     if (error) {
                         logError(where, QStringLiteral("Error: %1").arg(sanitizedErrorText(error.message)));
                         logSyncAlert(kroFiles::tr(QStringLiteral("Failed Fetching Data")), errorMessageFromFailedRequestError(error), error.domain,
                                      error.code, false, nullptr);
                         syncStepDidComplete();
                         return;
                     }
                     if (KRLogging::isEnabled(KRLoggingSync))
                         updateSyncObjectCountForKey(QStringLiteral("Fetched binary files"), 1);
                     if (!written.isEmpty()) {
                         performBlockAndWait([&](KRCalCalendarStore* store) {
                             store->setName(QStringLiteral("Corvane Sync: fetch binary files"));
                             if (auto attachment = std::dynamic_pointer_cast<KRCalAttachmentInfo>(
                                     sourceObjectForUID(attachmentUid, QStringLiteral("KRCalAttachmentInfo"), store))) {
                                 // Only the bare name is stored, not the full path. It replaces
                                 // the path with the leading colon, which is what takes the
                                 // attachment out of the next search for unresolved ones.
                                 attachment->setRelationshipPath(QFileInfo(written).fileName());
                                 if (size.isValid())
                                     attachment->setValue(size.toLongLong(), QStringLiteral("fileSize"));
                                 if (store->saveChanges().isError())
                                     logError(where, QStringLiteral("Could not point the attachment at its file"));
                             }
                         });
                     }
                     syncStepDidComplete();
                 });
}
