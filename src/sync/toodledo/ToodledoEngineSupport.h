#pragma once
// Small helpers the engine's source files share: reply shapes and record look-ups.
#include "model/KRAbstractSyncInfo.h"
#include "store/KRCalCalendarStore.h"
#include "sync/toodledo/ToodledoValues.h"

#include <QUrl>
#include <QVariant>

namespace ToodledoEngine {

extern const QString kErrorCodeKey;
extern const QString kErrorDescKey;

inline bool isMap(const QVariant& v) { return v.typeId() == QMetaType::QVariantMap; }
inline bool isList(const QVariant& v) { return v.typeId() == QMetaType::QVariantList; }
// The record's "errorCode"; 0 for none or for anything that is not a dictionary.
inline qint64 errorCodeOf(const QVariant& record)
{
    return isMap(record) ? ToodledoValues::jsonToInteger(record.toMap().value(kErrorCodeKey), 0) : 0;
}

inline std::shared_ptr<KRAbstractSyncInfo> recordAt(KRCalCalendarStore* store, const QString& uri)
{
    return uri.isEmpty() ? nullptr : std::dynamic_pointer_cast<KRAbstractSyncInfo>(store->objectWithURI(QUrl(uri)));
}

// The first `limit` objects of a request; none for a request the store refused.
inline objectstore::ObjectList firstObjects(KRCalCalendarStore* store, const KRFetchRequestPtr& request, int limit)
{
    if (!request)
        return {};
    request->setFetchLimit(limit);
    return store->objectsForFetchRequest(request);
}

inline QString uriString(const objectstore::ObjectPtr& object) { return object ? object->uriRepresentation().toString() : QString(); }

} // namespace ToodledoEngine
