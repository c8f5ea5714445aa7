/*
 * Defines the texts behind the store's shared names once, so that everything including the header
 * uses the same strings. Some of them outlive a run of the program: the metadata keys, the store
 * file's name and the legacy folder's name have to match what is already on disk.
 */
#include "store/StoreNames.h"
#include "platform/StaticInit.h"

const QString KRCalendarStoreChangedNotification KR_CONSTANT_LEVEL(0) = QStringLiteral("KRCalendarStoreChangedNotification");
// The texts of these three keys differ from their names, so a lookup spelled after the constant's
// name finds nothing.
const QString NSInsertedObjectsKey KR_CONSTANT_LEVEL(0) = QStringLiteral("inserted");
const QString NSUpdatedObjectsKey KR_CONSTANT_LEVEL(0) = QStringLiteral("updated");
const QString NSDeletedObjectsKey KR_CONSTANT_LEVEL(0) = QStringLiteral("deleted");
const QString KRDeletedObjectIDsKey KR_CONSTANT_LEVEL(0) = QStringLiteral("KRDeletedObjectIDsKey");
const QString DatabaseRefreshedNotification KR_CONSTANT_LEVEL(0) = QStringLiteral("DatabaseRefreshedNotification");
const QString ReloadAllOfType KR_CONSTANT_LEVEL(0) = QStringLiteral("ReloadAllOfType");
const QString KRSyncStatusEndedNotification KR_CONSTANT_LEVEL(0) = QStringLiteral("KRSyncStatusEndedNotification");
const QString KRDSignificantCalendarChangeNotification KR_CONSTANT_LEVEL(0) = QStringLiteral("KRDSignificantCalendarChangeNotification");
const QString DateTimeTimeZoneChanged KR_CONSTANT_LEVEL(0) = QStringLiteral("DateTimeTimeZoneChanged");
// Metadata is kept with the store, so changing one of these four texts would leave values in
// existing stores unread.
const QString CorvaneMDLastVersion KR_CONSTANT_LEVEL(0) = QStringLiteral("CorvaneMDLastVersion");
const QString CorvaneMDLastSystemVersion KR_CONSTANT_LEVEL(0) = QStringLiteral("CorvaneMDLastSystemVersion");
const QString CorvaneMDMinEKCacheDate KR_CONSTANT_LEVEL(0) = QStringLiteral("CorvaneMDMinEKCacheDate");
const QString CorvaneMDEKCacheDate KR_CONSTANT_LEVEL(0) = QStringLiteral("CorvaneMDEKCacheDate");
// StoreOpener puts its set-aside stamp between the base name and the extension, so a file set
// aside keeps the extension given here.
const QString kStoreFileName KR_CONSTANT_LEVEL(0) = QStringLiteral("pim.corvanedata");
const QString kBackgroundCalStoreQueueLabel KR_CONSTANT_LEVEL(0) = QStringLiteral("com.trelmont.corvane.backgroundcalstore");
const QString kConcurrentBlockQueueLabel KR_CONSTANT_LEVEL(0) = QStringLiteral("com.trelmont.corvane.backgroundcalstore.concurrent");
const QString kCoreDataFetchQueueLabel KR_CONSTANT_LEVEL(0) = QStringLiteral("com.trelmont.corvane.coredatafetch");
const QString kFetchQueueLabel KR_CONSTANT_LEVEL(0) = QStringLiteral("com.trelmont.corvane.fetchqueue");
const QString kCreateOccurrenceQueueLabel KR_CONSTANT_LEVEL(0) = QStringLiteral("com.trelmont.corvane.createrecurrencequeue");
const QString kFetchResultsCoordinationQueueLabel KR_CONSTANT_LEVEL(0) = QStringLiteral("com.trelmont.corvane.fetchResultsCoordinationQueue");
// StoreOpener looks for a folder of this name under the generic data location and moves its
// entries into the store's folder; with another text, old data there would stay behind.
const QString kLegacyContainerIdentifier KR_CONSTANT_LEVEL(0) = QStringLiteral("group.halvard.corvane");
