#include "sync/core/SyncRecordRows.h"

#include "objectstore/FetchRows.h"
#include "store/KRCalCalendarStore.h"

namespace synccore {

bool readRecordRows(KRCalCalendarStore* store, const objectstore::ObjectPtr& account, const QString& className, const QStringList& uids,
                    QHash<QString, RecordRow>* out, objectstore::Error* error)
{
    if (uids.isEmpty())
        return true;
    const auto request = store->syncInfoFetchRequestForObjectsOfType(className, account);
    request->setPredicate(objectstore::Predicate::andPredicate(
        {request->predicate(), objectstore::Predicate::fromFormat(QStringLiteral("uid IN %@"), {QVariant(QVariantList(uids.begin(), uids.end()))})}));
    enum Column { UID, Self, Source, LastModified, Token, NeedsSync, XProperties };
    std::vector<objectstore::PropertyToFetch> properties;
    for (const char* key : {"uid", "self", "sourceObject", "lastModified", "syncToken", "needsSync", "xProperties"})
        properties.emplace_back(QString::fromLatin1(key));
    request->setPropertiesToFetch(properties);
    return objectstore::fetchRows(*store->managedObjectContext(), *request, [&](const objectstore::FetchedRow& row) {
        const QString uid = row.value(UID).toString();
        if (uid.isEmpty())
            return;
        RecordRow r;
        r.record = row.objectID(Self);
        r.source = row.objectID(Source);
        r.etag = row.value(Token).toString();
        if (const QVariant date = row.value(LastModified); !date.isNull())
            r.lastModified = date.toDouble();
        r.needsSync = row.int64(NeedsSync) != 0;
        r.xProperties = row.value(XProperties).toMap();
        out->insert(uid, std::move(r));
    }, error);
}

objectstore::FetchRequest rowsWithIDs(const QString& entity, const QList<objectstore::ObjectID>& ids)
{
    objectstore::FetchRequest request(entity);
    QVariantList values;
    values.reserve(ids.size());
    for (const objectstore::ObjectID& id : ids)
        values << QVariant::fromValue(id);
    request.setPredicate(objectstore::Predicate::fromFormat(QStringLiteral("self IN %@"), {QVariant(values)}));
    return request;
}

} // namespace synccore
