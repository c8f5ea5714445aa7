#pragma once
// Error domains, codes and keys of the sync core, and the error value recorded as an operation's
// syncError and put into its results.
#include <QMetaType>
#include <QString>
#include <QVariantMap>

inline const QString KRSyncErrorDomain = QStringLiteral("KRSyncErrorDomain");
inline const QString KROSyncErrorDomain = QStringLiteral("KROSyncErrorDomain");
inline const QString GCalSyncErrorDomain = QStringLiteral("GCalSyncErrorDomain");
inline const QString GTasksSyncErrorDomain = QStringLiteral("GTasksSyncErrorDomain");
inline const QString ToodledoSyncErrorDomain = QStringLiteral("ToodledoSyncErrorDomain");
inline const QString ICSCalendarSubscriptionErrorDomain = QStringLiteral("ICSCalendarSubscriptionErrorDomain");
inline const QString kHTTPStatusErrorDomain = QStringLiteral("net.halvard.HTTPStatus");
// The URL-loading domain, the OAuth2 client's domain and the Google API fetcher's own domain.
inline const QString NSURLErrorDomain = QStringLiteral("NSURLErrorDomain");
inline const QString kOAuth2ErrorDomain = QStringLiteral("com.google.HTTPStatus.OAuth2");
inline const QString kGTMSessionFetcherErrorDomain = QStringLiteral("com.google.GTMSessionFetcher");

enum KRSyncErrorCode : qint64 {
    KRSyncErrorCancelled = 1,
    KRSyncErrorTimedOut = 600,
};

// URL-loading codes the report table looks at.
enum KRURLErrorCode : qint64 {
    KRURLErrorTimedOut = -1001,
    KRURLErrorCannotFindHost = -1003,
    KRURLErrorNotConnectedToInternet = -1009,
    KRURLErrorDataNotAllowed = -1019,
    KRURLErrorSecureConnectionFailed = -1200,
    KRURLErrorServerCertificateUntrusted = -1202,
};

// Presentation options of a report.
enum KRSyncAlertPresentation : unsigned {
    KRSyncAlertNone = 0,
    KRSyncAlertRow = 1,          // a KRUserMessage row
    KRSyncAlertNotification = 2, // a user notification
};

struct SyncError {
    QString domain;
    qint64 code = 0;
    QVariantMap userInfo; // {"error": text}

    bool isNull() const { return domain.isEmpty() && code == 0; }
    QString message() const { return userInfo.value(QStringLiteral("error")).toString(); }
};
Q_DECLARE_METATYPE(SyncError)

// Keys of an operation's results.
inline const QString kSyncResultOperationType = QStringLiteral("syncOperationType");
inline const QString kSyncResultError = QStringLiteral("syncError");
inline const QString kSyncResultObjectID = QStringLiteral("objectID");
// A busy service's Retry-After as a time value: no run of the account starts before it.
inline const QString kSyncResultRetryNotBefore = QStringLiteral("retryNotBefore");

// Operation types the base gives a meaning.
inline const QString kSyncTypeFullTwoWay = QStringLiteral("Full-two-way");
inline const QString kSyncTypeUploadOnly = QStringLiteral("Upload-only");

inline const QString KRSyncStatusStartedNotification = QStringLiteral("KRSyncStatusStartedNotification");
// KRSyncStatusEndedNotification is the store's constant (store/KRCalCalendarStore.h).
inline const QString kSyncUserMessageKey1 = QStringLiteral("SyncError");
inline const QString kSyncAlertIdentifierPrefix = QStringLiteral("Alert-");
