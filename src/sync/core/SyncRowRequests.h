#pragma once
// Fetch requests the engines' row readers share: a page writer reads a page's records and items
// as rows (objectstore::fetchRows), without objects.
//
// Threads: the store's.
#include "objectstore/FetchRequest.h"
#include "objectstore/ObjectID.h"
#include "store/KRCalCalendarStore.h"

#include <QList>
#include <QStringList>
#include <QVariantList>

namespace synccore {

// The account's records of items of `className` whose uid is one of `uids`.
inline KRFetchRequestPtr recordsWithUIDs(KRCalCalendarStore* store, const objectstore::ObjectPtr& account, const QString& className,
                                         const QStringList& uids)
{
    const auto request = store->syncInfoFetchRequestForObjectsOfType(className, account);
    request->setPredicate(objectstore::Predicate::andPredicate(
        {request->predicate(), objectstore::Predicate::fromFormat(QStringLiteral("uid IN %@"), {QVariant(QVariantList(uids.begin(), uids.end()))})}));
    return request;
}

// The rows of `entity` (and its sub-entities) with one of `ids`.
inline objectstore::FetchRequest rowsWithIDs(const QString& entity, const QList<objectstore::ObjectID>& ids)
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
