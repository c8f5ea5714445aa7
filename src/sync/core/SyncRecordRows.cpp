/*
 * Turns a page's uids or object IDs into one fetch each and copies the chosen columns into the
 * caller's hash, which is not cleared first. Both record readers build their request through
 * recordsRequest(), which narrows the store's own request for the class and account to the uids.
 * The row callbacks read columns by position, so the order of the keys asked for and the indexes
 * used must agree.
 */
#include "sync/core/SyncRecordRows.h"

#include "objectstore/FetchRows.h"
#include "objectstore/ManagedObject.h"
#include "objectstore/ManagedObjectContext.h"
#include "store/KRCalCalendarStore.h"

namespace synccore {

namespace {

// The account's records of items of `className` with one of `uids`; `keys` fetched, the uid first.
KRFetchRequestPtr recordsRequest(KRCalCalendarStore* store, const objectstore::ObjectPtr& account, const QString& className, const QStringList& uids,
                                 std::initializer_list<const char*> keys)
{
    const auto request = store->syncInfoFetchRequestForObjectsOfType(className, account);
    // Joined to the predicate the request already carries: setting the uid test alone would drop
    // the store's own restriction. The uids go in as one list, filling the single placeholder.
    request->setPredicate(objectstore::Predicate::andPredicate(
        {request->predicate(), objectstore::Predicate::fromFormat(QStringLiteral("uid IN %@"), {QVariant(QVariantList(uids.begin(), uids.end()))})}));
    std::vector<objectstore::PropertyToFetch> properties;
    for (const char* key : keys)
        properties.emplace_back(QString::fromLatin1(key));
    request->setPropertiesToFetch(properties);
    return request;
}

} // namespace

bool readRecordSources(KRCalCalendarStore* store, const objectstore::ObjectPtr& account, const QString& className, const QStringList& uids,
                       QHash<QString, objectstore::ObjectID>* out, objectstore::Error* error)
{
    // No uids means success without a query, with `out` left as it was.
    if (uids.isEmpty())
        return true;
    const auto request = recordsRequest(store, account, className, uids, {"uid", "sourceObject"});
    return objectstore::fetchRows(*store->managedObjectContext(), *request, [&](const objectstore::FetchedRow& row) {
        // Column 0 is the uid and column 1 the item, as asked for above. If two records share a
        // uid, the row read last replaces the earlier one.
        if (const QString uid = row.value(0).toString(); !uid.isEmpty())
            out->insert(uid, row.objectID(1));
    }, error);
}

bool readRecordRows(KRCalCalendarStore* store, const objectstore::ObjectPtr& account, const QString& className, const QStringList& uids,
                    QHash<QString, RecordRow>* out, objectstore::Error* error)
{
    if (uids.isEmpty())
        return true;
    // Must follow the key list below one for one: Token is 4 because syncToken is the fifth key. A
    // key added in the middle needs its enumerator at the same place.
    enum Column { UID, Self, Source, LastModified, Token, NeedsSync, XProperties };
    const auto request =
        recordsRequest(store, account, className, uids, {"uid", "self", "sourceObject", "lastModified", "syncToken", "needsSync", "xProperties"});
    return objectstore::fetchRows(*store->managedObjectContext(), *request, [&](const objectstore::FetchedRow& row) {
        const QString uid = row.value(UID).toString();
        if (uid.isEmpty())
            return;
        RecordRow r;
        r.record = row.objectID(Self);
        r.source = row.objectID(Source);
        r.etag = row.value(Token).toString();
        // A null date would convert to 0, a time like any other, so the field keeps noDateTime
        // instead.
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
    // The whole list is wrapped as one argument: three IDs still fill one placeholder, not three.
    request.setPredicate(objectstore::Predicate::fromFormat(QStringLiteral("self IN %@"), {QVariant(values)}));
    return request;
}

bool readNotesTexts(objectstore::ManagedObjectContext& context, const QList<objectstore::ObjectID>& ids,
                    QHash<objectstore::ObjectID, std::pair<QString, bool>>* out, objectstore::Error* error)
{
    if (ids.isEmpty())
        return true;
    objectstore::FetchRequest containers = rowsWithIDs(QStringLiteral("NotesContainer"), ids);
    containers.setPropertiesToFetch({objectstore::PropertyToFetch(QStringLiteral("self")), objectstore::PropertyToFetch(QStringLiteral("notes")),
                                     objectstore::PropertyToFetch(QStringLiteral("isHTMLInternal"))});
    // Column 2 is the HTML mark, read as an integer where anything but 0 counts as true.
    return objectstore::fetchRows(context, containers, [out](const objectstore::FetchedRow& row) {
        out->insert(row.objectID(0), {row.value(1).toString(), row.int64(2) != 0});
    }, error);
}

} // namespace synccore
