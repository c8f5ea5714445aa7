#pragma once
// The store's fetch request: a plain request plus the event window, search text and dictionary
// settings the store's event fetches read.
#include "objectstore/FetchRequest.h"
#include "platform/time/TimeValue.h"

#include <QStringList>

#include <memory>

class KRCalTemporaryCalendarStore;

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
    // Kept busy (its active-fetch count raised) while a fetch of this request runs.
    std::shared_ptr<KRCalTemporaryCalendarStore> tempStore;
    // System calendar events matching it are added to the results of plain fetches.
    objectstore::PredicatePtr ekPredicate;
};

using KRFetchRequestPtr = std::shared_ptr<KRFetchRequest>;
