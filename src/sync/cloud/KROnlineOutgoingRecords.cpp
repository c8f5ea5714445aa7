/*
 * Builds the small maps the send step posts for a sync record. recordHead starts each map with the
 * uid and date, basicRecord adds the texts, and itemRecord takes basicRecord's result and adds the
 * calendar. attachmentRecord goes its own way from recordHead, because it must have an owner and
 * an uploaded payload. In all three an empty map means there is nothing to send, so the required
 * parts are checked before the head is written.
 */
#include "sync/cloud/KROnlineOutgoingRecords.h"

#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalAttachmentInfo.h"
#include "model/KRSyncAccount.h"
#include "store/KRCalCalendarStore.h"
#include "sync/cloud/KROnlineObjectTransformer.h"

#include <QJsonDocument>
#include <QJsonObject>

using objectstore::ObjectPtr;

namespace kroOutgoing {
const QStringList kTextKeys = {QStringLiteral("title"), QStringLiteral("url"), QStringLiteral("notes")};

// "uid" and "lastUpdated", the start of every record.
QVariantMap recordHead(const KRAbstractSyncInfo& record)
{
    QVariantMap out;
    out.insert(QStringLiteral("uid"), record.uid());
    const QString lastUpdated = KROnlineObjectTransformer::dateToJson(record.lastModified());
    if (!lastUpdated.isEmpty())
        out.insert(QStringLiteral("lastUpdated"), lastUpdated);
    return out;
}
} // namespace kroOutgoing

namespace KROnlineOutgoingRecords {

QVariantMap basicRecord(const ObjectPtr& object, const KRAbstractSyncInfo& record, const KRSyncAccount&, KRCalCalendarStore*)
{
    if (!object || record.uid().isEmpty())
        return {};
    QVariantMap out = kroOutgoing::recordHead(record);
    // The entity is asked before the value is read, since not every kind has all three attributes.
    for (const QString& key : kroOutgoing::kTextKeys) {
        if (!object->entity().attribute(key))
            continue;
        const QString text = object->stringForKey(key);
        if (!text.isEmpty())
            out.insert(key, text);
    }
    return out;
}

QVariantMap itemRecord(const ObjectPtr& object, const KRAbstractSyncInfo& record, const KRSyncAccount& account, KRCalCalendarStore* store)
{
    QVariantMap out = basicRecord(object, record, account, store);
    // An empty basic record must stay empty: adding the calendar would turn "nothing to send" into
    // a record without a uid.
    if (out.isEmpty() || !store || !object->entity().relationship(QStringLiteral("calendar")))
        return out;
    const ObjectPtr calendar = object->objectForKey(QStringLiteral("calendar"));
    if (calendar) {
        const QString calendarUid = store->UIDForItem(calendar, record.account());
        if (!calendarUid.isEmpty())
            out.insert(QStringLiteral("calendar"), calendarUid);
    }
    return out;
}

QVariantMap attachmentRecord(const ObjectPtr& object, const KRAbstractSyncInfo& record, const KRSyncAccount&, KRCalCalendarStore* store)
{
    auto attachment = std::dynamic_pointer_cast<KRCalAttachmentInfo>(object);
    const auto* attachmentRecord = dynamic_cast<const KRCalAttachmentSyncInfo*>(&record);
    if (!attachment || !attachmentRecord || record.uid().isEmpty() || !store)
        return {};
    const QString remoteKey = attachmentRecord->remoteKey();
    const int type = attachment->attachmentType();
    // Types are compared by number, so one numbered above Audio is not sent.
    if (remoteKey.isEmpty() || type > KRCalAttachmentInfo::Audio)
        return {};
    const auto owner = attachment->calendarItem();
    const QString ownerUid = owner ? store->UIDForItem(owner, record.account()) : QString();
    if (ownerUid.isEmpty())
        return {};
    QVariantMap out = kroOutgoing::recordHead(record);
    out.insert(QStringLiteral("item"), ownerUid);
    out.insert(QStringLiteral("seq"), attachment->sequence());
    out.insert(QStringLiteral("type"), type);
    if (type == KRCalAttachmentInfo::Contact) {
        out.insert(QStringLiteral("contactUid"), remoteKey);
    } else {
        // For pictures and recordings the remote key is itself JSON text. It is parsed so that it
        // nests as an object rather than as a quoted text, and anything but an object drops the
        // whole record.
        const QJsonDocument blob = QJsonDocument::fromJson(remoteKey.toUtf8());
        if (!blob.isObject())
            return {};
        out.insert(QStringLiteral("blobInfo"), blob.object().toVariantMap());
    }
    return out;
}

} // namespace KROnlineOutgoingRecords
