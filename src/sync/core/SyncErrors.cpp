/*
 * Defines the texts the sync code shares for error domains, sync results and types, a notification
 * and alert identifiers. There is no logic here. QString equality goes by content, so two domains
 * given the same text could no longer be told apart.
 */
#include "sync/core/SyncErrors.h"
#include "platform/StaticInit.h"

const QString KRSyncErrorDomain KR_CONSTANT_LEVEL(0) = QStringLiteral("KRSyncErrorDomain");
// One letter more than the domain above (KRO, not KR); the two are separate domains.
const QString KROSyncErrorDomain KR_CONSTANT_LEVEL(0) = QStringLiteral("KROSyncErrorDomain");
const QString GCalSyncErrorDomain KR_CONSTANT_LEVEL(0) = QStringLiteral("GCalSyncErrorDomain");
const QString GTasksSyncErrorDomain KR_CONSTANT_LEVEL(0) = QStringLiteral("GTasksSyncErrorDomain");
const QString ToodledoSyncErrorDomain KR_CONSTANT_LEVEL(0) = QStringLiteral("ToodledoSyncErrorDomain");
const QString ICSCalendarSubscriptionErrorDomain KR_CONSTANT_LEVEL(0) = QStringLiteral("ICSCalendarSubscriptionErrorDomain");
// The text differs from the constant's name, as it does for the OAuth2 and fetcher domains below,
// so a literal spelled like the name won't match.
const QString kHTTPStatusErrorDomain KR_CONSTANT_LEVEL(0) = QStringLiteral("net.halvard.HTTPStatus");
const QString NSURLErrorDomain KR_CONSTANT_LEVEL(0) = QStringLiteral("NSURLErrorDomain");
const QString kOAuth2ErrorDomain KR_CONSTANT_LEVEL(0) = QStringLiteral("com.google.HTTPStatus.OAuth2");
const QString kGTMSessionFetcherErrorDomain KR_CONSTANT_LEVEL(0) = QStringLiteral("com.google.GTMSessionFetcher");
const QString kSyncResultOperationType KR_CONSTANT_LEVEL(0) = QStringLiteral("syncOperationType");
const QString kSyncResultError KR_CONSTANT_LEVEL(0) = QStringLiteral("syncError");
const QString kSyncResultObjectID KR_CONSTANT_LEVEL(0) = QStringLiteral("objectID");
const QString kSyncResultRetryNotBefore KR_CONSTANT_LEVEL(0) = QStringLiteral("retryNotBefore");
const QString kSyncTypeFullTwoWay KR_CONSTANT_LEVEL(0) = QStringLiteral("Full-two-way");
const QString kSyncTypeUploadOnly KR_CONSTANT_LEVEL(0) = QStringLiteral("Upload-only");
const QString KRSyncStatusStartedNotification KR_CONSTANT_LEVEL(0) = QStringLiteral("KRSyncStatusStartedNotification");
// Capital S, unlike the "syncError" of kSyncResultError; QString comparison is case-sensitive by
// default, so the two keys are not interchangeable.
const QString kSyncUserMessageKey1 KR_CONSTANT_LEVEL(0) = QStringLiteral("SyncError");
const QString kSyncAlertIdentifierPrefix KR_CONSTANT_LEVEL(0) = QStringLiteral("Alert-");
