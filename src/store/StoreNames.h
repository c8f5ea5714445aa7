#pragma once
// The names the calendar store announces and reads: its notifications and their user-info keys,
// its metadata keys, the store file's name and its queues' labels. Apart from the store's header
// so that code that only observes the store, or reads a change, need not include the store.
#include <QString>

// Announced on the main thread with the default store as object.
extern const QString KRCalendarStoreChangedNotification;
// User-info keys: lists of managed objects (objectVariantList) and, always present, the deleted
// objects' IDs (a QVariantList of ObjectID values).
extern const QString NSInsertedObjectsKey;
extern const QString NSUpdatedObjectsKey;
extern const QString NSDeletedObjectsKey;
extern const QString KRDeletedObjectIDsKey;
extern const QString DatabaseRefreshedNotification;
extern const QString ReloadAllOfType;
extern const QString KRSyncStatusEndedNotification;
extern const QString KRDSignificantCalendarChangeNotification;
extern const QString DateTimeTimeZoneChanged;

// Store metadata keys.
extern const QString CorvaneMDLastVersion;
extern const QString CorvaneMDLastSystemVersion;
extern const QString CorvaneMDMinEKCacheDate;
extern const QString CorvaneMDEKCacheDate;

extern const QString kStoreFileName;
extern const QString kBackgroundCalStoreQueueLabel;
extern const QString kConcurrentBlockQueueLabel;
extern const QString kCoreDataFetchQueueLabel;
extern const QString kFetchQueueLabel;
extern const QString kCreateOccurrenceQueueLabel;
extern const QString kFetchResultsCoordinationQueueLabel;
extern const QString kLegacyContainerIdentifier;
