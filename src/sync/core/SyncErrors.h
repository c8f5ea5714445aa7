#pragma once
// Error domains, codes and keys of the sync core, and the error value recorded as an operation's
// syncError and put into its results.
#include <QMetaType>
#include <QString>
#include <QVariantMap>

extern const QString KRSyncErrorDomain;
extern const QString KROSyncErrorDomain;
extern const QString GCalSyncErrorDomain;
extern const QString GTasksSyncErrorDomain;
extern const QString ToodledoSyncErrorDomain;
extern const QString ICSCalendarSubscriptionErrorDomain;
extern const QString kHTTPStatusErrorDomain;
// The URL-loading domain, the OAuth2 client's domain and the Google API fetcher's own domain.
extern const QString NSURLErrorDomain;
extern const QString kOAuth2ErrorDomain;
extern const QString kGTMSessionFetcherErrorDomain;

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
extern const QString kSyncResultOperationType;
extern const QString kSyncResultError;
extern const QString kSyncResultObjectID;
// A busy service's Retry-After as a time value: no run of the account starts before it.
extern const QString kSyncResultRetryNotBefore;

// Operation types the base gives a meaning.
extern const QString kSyncTypeFullTwoWay;
extern const QString kSyncTypeUploadOnly;

extern const QString KRSyncStatusStartedNotification;
// KRSyncStatusEndedNotification is the store's constant (store/KRCalCalendarStore.h).
extern const QString kSyncUserMessageKey1;
extern const QString kSyncAlertIdentifierPrefix;
