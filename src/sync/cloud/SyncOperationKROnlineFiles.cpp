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
#include "platform/strings/LocalizedStrings.h"
#include "store/KRCalCalendarStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QUuid>

using objectstore::ObjectPtr;

namespace kroFiles {

const QString kFailedSendingData = QStringLiteral("Failed Sending Data");
constexpr double kUploadTimeoutSeconds = 240;
constexpr qint64 kFileDoesNotExist = -1100;

QString tr(const QString& key) { return platform::strings::localizedString(key); }

// The file's real path when it lies inside the documents folder (links resolved), else empty.
QString pathInsideDocuments(const QString& path)
{
    const QString folder = QFileInfo(krmodel::corvaneDocumentsDirectory()).canonicalFilePath();
    const QString file = QFileInfo(path).canonicalFilePath();
    if (folder.isEmpty() || file.isEmpty() || !file.startsWith(folder + QLatin1Char('/')))
        return {};
    return file;
}

bool isUploadAddress(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    return url.scheme() == QStringLiteral("https") ||
           (url.scheme() == QStringLiteral("http") && platform::http::HttpClient::isLoopbackHost(url.host()));
}

} // namespace kroFiles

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
    const QByteArray boundary = "Boundary-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1();
    QString fileName = QFileInfo(path).fileName();
    fileName.replace(u'"', u'_');
    QByteArray body;
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"file\"; filename=\"" + fileName.toUtf8() + "\"\r\n";
    body += "Content-Type: " + mimeTypeForUpload(path) + "\r\n\r\n";
    body += file.readAll();
    body += "\r\n--" + boundary + "--\r\n";

    auto request = std::make_shared<PendingRequest>();
    request->absoluteUrl = url;
    request->method = "POST";
    request->body = body;
    request->contentType = "multipart/form-data; boundary=" + boundary;
    request->timeoutSeconds = kroFiles::kUploadTimeoutSeconds;
    request->completion = std::move(completion);
    request->firstSent = platform::Clock::now();
    send(request);
}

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
            if (!record->remoteKey().isEmpty()) {
                s.attachmentsToSend << uri;
            } else if (type == KRCalAttachmentInfo::Contact) {
                s.contactsToSend << uri;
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
    if (s.binaryFilesToSend.size() > 1)
        setRepeatSyncStep(true);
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
        path = kroFiles::pathInsideDocuments(attachment->relationshipPath());
        if (path.isEmpty())
            return;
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
                record->setRemoteKey(QString::fromUtf8(QJsonDocument::fromVariant(blob).toJson(QJsonDocument::Compact)));
                if (store->saveChanges().isError())
                    logError(where, QStringLiteral("Could not keep the upload's answer"));
            }
        });
        syncStepDidComplete();
    });
}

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
        s.sendPosition = KROnlineSendKinds::kAttachmentEditPosition;
        s.kind = KROnlineSendKinds::attachmentEditKind();
        s.prefetched = ready;
        s.isMoreOfThisKind = true;
    } else if (s.sendPosition != KROnlineSendKinds::kAttachmentEditPosition) {
        syncStepDidComplete();
        return;
    }
    sendObjectsToKRO();
}
