#pragma once
// The names the calendar store announces and reads: its notifications and their user-info keys,
// its metadata keys, the store file's name and its queues' labels. Apart from the store's header
// so that code that only observes the store, or reads a change, need not include the store.
#include <QString>

// Announced on the main thread with the default store as object.
inline const QString KRCalendarStoreChangedNotification = QStringLiteral("KRCalendarStoreChangedNotification");
// User-info keys: lists of managed objects (objectVariantList) and, always present, the deleted
// objects' IDs (a QVariantList of ObjectID values).
inline const QString NSInsertedObjectsKey = QStringLiteral("inserted");
inline const QString NSUpdatedObjectsKey = QStringLiteral("updated");
inline const QString NSDeletedObjectsKey = QStringLiteral("deleted");
inline const QString KRDeletedObjectIDsKey = QStringLiteral("KRDeletedObjectIDsKey");
inline const QString DatabaseRefreshedNotification = QStringLiteral("DatabaseRefreshedNotification");
inline const QString ReloadAllOfType = QStringLiteral("ReloadAllOfType");
inline const QString KRSyncStatusEndedNotification = QStringLiteral("KRSyncStatusEndedNotification");
inline const QString KRDSignificantCalendarChangeNotification = QStringLiteral("KRDSignificantCalendarChangeNotification");
inline const QString DateTimeTimeZoneChanged = QStringLiteral("DateTimeTimeZoneChanged");

// Store metadata keys.
inline const QString CorvaneMDLastVersion = QStringLiteral("CorvaneMDLastVersion");
inline const QString CorvaneMDLastSystemVersion = QStringLiteral("CorvaneMDLastSystemVersion");
inline const QString CorvaneMDMinEKCacheDate = QStringLiteral("CorvaneMDMinEKCacheDate");
inline const QString CorvaneMDEKCacheDate = QStringLiteral("CorvaneMDEKCacheDate");

inline const QString kStoreFileName = QStringLiteral("pim.corvanedata");
inline const QString kBackgroundCalStoreQueueLabel = QStringLiteral("com.trelmont.corvane.backgroundcalstore");
inline const QString kConcurrentBlockQueueLabel = QStringLiteral("com.trelmont.corvane.backgroundcalstore.concurrent");
inline const QString kCoreDataFetchQueueLabel = QStringLiteral("com.trelmont.corvane.coredatafetch");
inline const QString kFetchQueueLabel = QStringLiteral("com.trelmont.corvane.fetchqueue");
inline const QString kCreateOccurrenceQueueLabel = QStringLiteral("com.trelmont.corvane.createrecurrencequeue");
inline const QString kFetchResultsCoordinationQueueLabel = QStringLiteral("com.trelmont.corvane.fetchResultsCoordinationQueue");
inline const QString kLegacyContainerIdentifier = QStringLiteral("group.halvard.corvane");
