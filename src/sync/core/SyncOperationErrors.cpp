// Error reports of a sync operation: which report ends the run, which the user sees as a row and
// a notification, which stay muted, the per-run counts of error kinds and the removal of rows
// after a successful run.
#include "sync/core/SyncOperation.h"

#include "common/logging/KRLog.h"
#include "common/logging/KRLoggingSetup.h"
#include "model/KRUserMessage.h"
#include "platform/notifications/UserNotificationCenter.h"
#include "platform/strings/LocalizedStrings.h"
#include "store/KRCalCalendarStore.h"

#include <QRegularExpression>
#include <QUrl>
#include <QUuid>

using namespace objectstore;
namespace dispatch = platform::dispatch;

namespace {

// Muted network errors in a row, for the whole process.
std::atomic<qint64> g_muteCounter{0};

// Looked for as a case-sensitive substring of the report's text after classification, not as the
// whole text.
const QString kHTMLContentType = QStringLiteral("unacceptable content-type: text/html");

// The verdict on one report: options says where the user sees it, recorded whether it becomes the
// operation's error, which leaves only final steps to run, and intoResults is handed on to
// setSyncError.
struct Classified {
    unsigned options = KRSyncAlertRow;
    bool recorded = false;
    bool intoResults = false;
};

// The report table: the first case that applies wins.
Classified classify(const QString& domain, qint64 code, bool terminal, unsigned callerOptions, QString* title, QString* text)
{
    Classified c;
    if (domain == kOAuth2ErrorDomain) { // A: the sign-in was refused
        *title = platform::strings::localizedString(QStringLiteral("Failed User Authorization"));
        *text = platform::strings::localizedString(QStringLiteral("OAuth2 Authorization Failed Error"));
        return {KRSyncAlertRow, true, true};
    }
    // These fetcher codes are muted without regard to kMuteLimit, yet they still raise the counter
    // that limits the second group.
    static const QList<qint64> fetcherNetworkCodes{700, -1003, -6, -1019, -1009};
    const bool b1 = domain == kGTMSessionFetcherErrorDomain && fetcherNetworkCodes.contains(code);
    // The limit is tested before the increment: at 99 a report is still muted and brings the
    // counter to 100, and the next one falls through to the cases below.
    const bool b2 = !b1 && g_muteCounter.load() < SyncOperation::kMuteLimit &&
                    (code == KRURLErrorNotConnectedToInternet || domain == NSURLErrorDomain ||
                     (domain == KRSyncErrorDomain && code == KRSyncErrorTimedOut));
    if (b1 || b2) {
        ++g_muteCounter;
        KR_LOG_ERROR(QStringLiteral("We are not displaying the network error."));
        return {KRSyncAlertNone, true, false};
    }
    // This case leaves the counter at its limit, so further errors of this kind keep using the
    // caller's options until a report reaches the last case.
    if (domain == NSURLErrorDomain && code >= KRURLErrorSecureConnectionFailed) // C: past the limit
        return {callerOptions, true, true};
    // Reaching this case breaks the row of network errors, so muting starts again from zero. The
    // caller's options are not used here, and a report that is not terminal shows a row without
    // recording an error.
    g_muteCounter = 0; // D
    return {KRSyncAlertRow, terminal, terminal};
}

} // namespace

qint64 SyncOperation::muteCounter() { return g_muteCounter.load(); }
void SyncOperation::setMuteCounter(qint64 value) { g_muteCounter = value; }

// With the argument "Work", the text "Failed: %@" gives "Failed: Work", and a bare "Failed" gives
// the same through the appended form.
QString SyncOperation::localizedFormat(const QString& key, const QString& argument)
{
    QString format = platform::strings::localizedString(key);
    if (format.contains(QLatin1String("%@")))
        return format.replace(QLatin1String("%@"), argument);
    return format.contains(QLatin1String("%1")) ? format.arg(argument) : format + QStringLiteral(": ") + argument;
}

QString SyncOperation::sanitizedErrorText(const QString& text)
{
    if (text.isEmpty())
        return text;
    // Whole URLs keep their scheme, host and path: queries, fragments and user info may carry tokens.
    static const QRegularExpression url(QStringLiteral(R"(\b[a-zA-Z][a-zA-Z0-9+.-]*://[^\s"'<>]+)"));
    QString out;
    // Index just past the last URL copied. With a URL at positions 4 to 19 of a longer text, the
    // loop copies 0 to 3, adds the reduced URL and sets this to 20, where the final copy resumes.
    qsizetype last = 0;
    for (auto it = url.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        out += text.mid(last, m.capturedStart() - last);
        const QUrl u(m.captured());
        // What QUrl cannot parse cannot be stripped part by part, so a placeholder replaces the
        // whole match.
        out += u.isValid() ? u.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString() : QStringLiteral("<url>");
        last = m.capturedEnd();
    }
    out += text.mid(last);
    // Runs on the joined text, so registered secrets in a URL's path or outside URLs are replaced
    // too.
    return KRLogging::withoutSecrets(out);
}

void SyncOperation::logSyncAlert(const QString& titleIn, const QString& textIn, const QString& domainIn, qint64 code, bool terminal,
                                 unsigned presentationOptions, KRCalCalendarStore* store)
{
    // Cleaned before anything else, because the row, the recorded error, the log line and the
    // notification below all take these two strings.
    QString title = sanitizedErrorText(titleIn);
    QString text = sanitizedErrorText(textIn);
    // Call this once per report: it moves the process-wide mute counter and may replace both
    // texts.
    Classified c = classify(domainIn, code, terminal, presentationOptions, &title, &text);
    // Overrides the verdict only; whatever classify did to the mute counter stands. The error is
    // still recorded, so the run ends without a row or a summary entry.
    if (text.contains(kHTMLContentType)) // a web page instead of data: end the run quietly
        c = {KRSyncAlertNone, true, false};
    if (c.options != KRSyncAlertNone)
        updateSummaryWithErrorDomain(domainIn, code);
    // deleteSyncErrorsOnSuccessfulSync finds rows by this same snapshot title, so the two must go
    // on reading the same key.
    const QString accountTitle = syncAccountDictionary().value(QStringLiteral("title")).toString();
    if (c.options & KRSyncAlertRow) {
        if (store)
            KRUserMessage::logMessageWithKey1(kSyncUserMessageKey1, accountTitle, title, text, code, 0, store);
        else
            KRUserMessage::logMessageWithKey1(kSyncUserMessageKey1, accountTitle, title, text, code, 0);
    }
    // An empty domain gets its default only here; classification and the summary saw it empty, and
    // the summary skips such reports.
    if (c.recorded)
        setSyncError({domainIn.isEmpty() ? KRSyncErrorDomain : domainIn, code, {{QStringLiteral("error"), text}}}, c.intoResults);
    KR_LOG_ERROR(QStringLiteral("logSyncErrorWithTitle: %1, text: %2, presentationOptions: %3").arg(title, text).arg(c.options));
    // Only the case that passes the caller's options through can bring this flag here.
    if (c.options & KRSyncAlertNotification) {
        const QString shownTitle = title.isEmpty() ? platform::strings::localizedString(QStringLiteral("Warning")) : title;
        // The strings are captured by value because the block may run after this call, and even
        // the operation, is gone. The fresh UUID keeps one notification from replacing another.
        dispatch::mainQueue().async([shownTitle, text] {
            platform::UserNotification n;
            n.identifier = kSyncAlertIdentifierPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
            n.title = shownTitle;
            n.informativeText = text;
            platform::UserNotificationCenter::defaultCenter().deliverNotification(n);
        });
    }
}

// Keeps one entry per pair of domain and code: the same pair reported three times is one entry
// with count 3, while another code in that domain starts its own at 1.
void SyncOperation::updateSummaryWithErrorDomain(const QString& domain, qint64 code)
{
    if (domain.isEmpty())
        return;
    std::lock_guard lock(m_dataMutex);
    for (QVariant& entry : m_syncErrorSummary) {
        // toMap() returns a copy, so the raised count has to be assigned back to the entry.
        QVariantMap map = entry.toMap();
        if (map.value(QStringLiteral("errorCode")).toLongLong() == code && map.value(QStringLiteral("errorDomain")).toString() == domain) {
            map.insert(QStringLiteral("count"), map.value(QStringLiteral("count")).toInt() + 1);
            entry = map;
            return;
        }
    }
    m_syncErrorSummary << QVariantMap{{QStringLiteral("errorDomain"), domain}, {QStringLiteral("errorCode"), code}, {QStringLiteral("count"), 1}};
}

void SyncOperation::deleteSyncErrorsOnSuccessfulSync()
{
    const QString accountTitle = syncAccountDictionary().value(QStringLiteral("title")).toString();
    QVariantList codes;
    for (qint64 code : syncErrorsToClearOnSuccessfulSync())
        codes << code;
    // The block captures locals by reference, which holds only because this call waits for it to
    // finish.
    KRCalCalendarStore::defaultCalendarStore()->performBlockAndWait([&](KRCalCalendarStore* store) {
        initializeStoreForSync(store);
        store->setName(QStringLiteral("Corvane Sync: delete sync errors"));
        // Rows of this account whose code was not registered for clearing stay, as do the rows of
        // accounts with other titles.
        const auto rows = store->fetchObjects<KRUserMessage>(QStringLiteral("key1 == %@ AND key2 == %@ AND code IN %@"),
                                                             {kSyncUserMessageKey1, accountTitle, QVariant(codes)});
        conditionalLog(QStringLiteral("[SyncOperation deleteSyncErrorsOnSuccessfulSync]  Sync errors found to delete: %1").arg(rows.size()));
        for (const auto& row : rows)
            store->deleteObject(row);
        store->saveChangesWaitingUntilMergeComplete();
    });
}

// Counts the sync rows of every account, since the predicate tests key1 alone.
int SyncOperation::countOfSyncErrors()
{
    KRCalCalendarStore* store = KRCalCalendarStore::defaultCalendarStore();
    return store->KRModelStore::countOfObjectsForFetchRequest(
        store->makeRequest(QStringLiteral("KRUserMessage"), QStringLiteral("key1 = %@"), {kSyncUserMessageKey1}, false, 0));
}

// Delivers on the calling thread and writes no row, whereas logSyncAlert posts its notification to
// the main queue.
void SyncOperation::showAlertBoxWithMessage(const QString& message, const QString& title)
{
    platform::UserNotification n;
    n.identifier = kSyncAlertIdentifierPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    n.title = title;
    n.informativeText = message;
    n.actionButtonTitle = platform::strings::localizedString(QStringLiteral("Show"));
    platform::UserNotificationCenter::defaultCenter().deliverNotification(n);
}

void SyncOperation::showLoginForAccount()
{
    // The address is copied out first, so the posted block does not depend on the operation still
    // existing.
    const QString uri = syncAccountDictionary().value(QStringLiteral("objectURI")).toUrl().toString();
    dispatch::mainQueue().async([uri] { synccore::mainApplicationLink()->openSyncAccountLogin(uri); });
}
