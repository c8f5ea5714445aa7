#pragma once
// The store's fetch request: a plain request plus the event window, search text and dictionary
// settings the store's event fetches read.
#include "objectstore/ObjectStore.h"
#include "platform/time/TimeValue.h"

#include <QStringList>

#include <memory>

class KRFetchRequest : public objectstore::FetchRequest {
public:
    KRFetchRequest() = default;
    explicit KRFetchRequest(const QString& entityName) : objectstore::FetchRequest(entityName) {}

    platform::TimeValue eventPredicateStartDate = platform::noDateTime;
    platform::TimeValue eventPredicateEndDate = platform::noDateTime;
    QString searchString;
    bool searchComments = false;
    bool processEventsFetchesDirectlyFromEK = false;
    QStringList propertiesForDictionary;
};

using KRFetchRequestPtr = std::shared_ptr<KRFetchRequest>;
