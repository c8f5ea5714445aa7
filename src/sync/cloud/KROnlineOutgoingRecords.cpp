#include "sync/cloud/KROnlineOutgoingRecords.h"

#include "model/KRAbstractSyncInfo.h"
#include "model/KRSyncAccount.h"
#include "store/KRCalCalendarStore.h"
#include "sync/cloud/KROnlineObjectTransformer.h"

using objectstore::ObjectPtr;

namespace kroOutgoing {
const QStringList kTextKeys = {QStringLiteral("title"), QStringLiteral("url"), QStringLiteral("notes")};
} // namespace kroOutgoing

namespace KROnlineOutgoingRecords {

QVariantMap basicRecord(const ObjectPtr& object, const KRAbstractSyncInfo& record, const KRSyncAccount&, KRCalCalendarStore*)
{
    if (!object || record.uid().isEmpty())
        return {};
    QVariantMap out;
    out.insert(QStringLiteral("uid"), record.uid());
    const QString lastUpdated = KROnlineObjectTransformer::dateToJson(record.lastModified());
    if (!lastUpdated.isEmpty())
        out.insert(QStringLiteral("lastUpdated"), lastUpdated);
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

} // namespace KROnlineOutgoingRecords
