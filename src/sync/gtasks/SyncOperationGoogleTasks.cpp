/*
 * Runs the sync of task lists and tasks with Google Tasks as a chain of named steps. A sync type
 * selects an ordered list of step names, and each name is bound to a method of the operation.
 * Steps send requests through wrappers that drop answers once the run is cancelled and sort batch
 * answers into successes and failures by request ID. A batch step then writes its results to the
 * store and reports itself complete, which lets the run go on. The rules for retrying, error
 * texts, excluded lists, nesting depth and moved tasks are kept here as well.
 */
#include "sync/gtasks/SyncOperationGoogleTasks.h"
#include "platform/StaticInit.h"
#include "sync/gtasks/GoogleTasksText.h"

#include "common/date/NSDateExtensions.h"
#include "common/logging/KRLog.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalTask.h"
#include "model/KRSyncAccount.h"
#include "platform/strings/LocalizedStrings.h"
#include "platform/time/Clock.h"
#include "store/KRCalCalendarStore.h"
#include "sync/oauth2/GoogleOAuth2Settings.h"
#include "sync/oauth2/OAuth2KeychainStore.h"
#include "sync/oauth2/OAuth2TokenService.h"
#include "sync/scheduler/ApplicationSyncController.h"
#include "sync/scheduler/SyncOperationQueue.h"


using platform::http::HttpClient;

namespace GoogleTasksSettings {
void registerDefaults()
{
    KRDefaultKeys::sharedGroupDefaults().registerDefaults({
        {kAPIURLKey, QStringLiteral("https://tasks.googleapis.com/tasks/v1/")},
    });
}
// Registers the defaults before reading, so the address is found even when an operation is built
// before registerEngine has run.
QUrl apiURL()
{
    registerDefaults();
    return QUrl(KRDefaultKeys::sharedGroupDefaults().stringForKey(kAPIURLKey));
}
} // namespace GoogleTasksSettings

using namespace GoogleTasksText;

namespace {

} // namespace

// ---- Registration and set-up ----

void SyncOperationGoogleTasks::registerEngine()
{
    GoogleOAuth2Settings::registerDefaults();
    GoogleTasksSettings::registerDefaults();
    // The factory finishes set-up itself: setUpClient runs on the complete object before anyone
    // receives it, so operations should be created through this path and not with a bare make.
    SyncOperation::registerEngine(kAccountEntity, [](const std::shared_ptr<KRSyncAccount>& account, const QString& type) {
        auto op = SyncOperation::make<SyncOperationGoogleTasks>(account, type);
        op->setUpClient();
        return std::shared_ptr<SyncOperation>(op);
    });
}

// Goes through the general factory, so the account decides which engine is built. If that is not
// this class, the cast gives null, nothing is queued and the caller gets null.
std::shared_ptr<SyncOperationGoogleTasks> SyncOperationGoogleTasks::fetchTasklistsForAccount(const std::shared_ptr<KRSyncAccount>& account,
                                                                                            CompletionBlock completion)
{
    auto op = std::dynamic_pointer_cast<SyncOperationGoogleTasks>(
        SyncOperation::createSyncOperationWithAccount(account, kFetchTasklists, std::move(completion)));
    if (op)
        ApplicationSyncController::shared()->syncOperationQueue().addOperation(op);
    return op;
}

// The service address is read while the operation is being built, so a later change of the setting
// takes effect with the next operation.
SyncOperationGoogleTasks::SyncOperationGoogleTasks()
    : SyncOperationGoogle({GTasksSyncErrorDomain, kErrorRequestTimedOut, kErrorNoAuthToken,
                           {kErrorRequestTimedOut, kErrorNoAuthToken, kErrorTasklistsNotFetched, KRURLErrorCannotFindHost,
                            KRURLErrorDataNotAllowed}},
                          GoogleTasksSettings::apiURL()),
      m_transformer(this)
{
}

void SyncOperationGoogleTasks::log(const QString& method, const QString& text) const
{
    // All three values go into a single arg call, so a "%1" inside the logged text is left as it
    // is and not taken for a placeholder.
    conditionalLog(QStringLiteral("[%1 %2]  %3").arg(GoogleTasksText::kEngineClass, method, text));
}

// ---- Step tables ----

QStringList SyncOperationGoogleTasks::stepNamesForType(const QString& type)
{
    // Order matters: lists are handled before the tasks that live in them, and tasks are fetched
    // and resequenced before local changes and positions are sent. fullSyncCompletion stays last,
    // so the date of the last full sync is set only by a run that got through the steps before it.
    if (type == kSyncTypeFullTwoWay)
        return {QStringLiteral("resetPendingObjects"),   QStringLiteral("authenticate"),
                QStringLiteral("sendNewTasklistsToGoogle"), QStringLiteral("fetchTasklistsFromGoogle"),
                QStringLiteral("sendUpdatedTasklistsToGoogle"), QStringLiteral("sendDeletedTasklistsToGoogle"),
                QStringLiteral("fetchTasksFromGoogle"),  QStringLiteral("resequenceTasksLocally"),
                QStringLiteral("sortNewTasksToSendToGoogle"), QStringLiteral("sendNewTasksToGoogle"),
                QStringLiteral("sendUpdatedTasksToGoogle"), QStringLiteral("sendUpdatedTaskPositioningToGoogle"),
                QStringLiteral("sendDeletedTasksToGoogle"), QStringLiteral("fullSyncCompletion")};
    // The full sequence without the two fetches, the resequencing and fullSyncCompletion, so an
    // upload leaves the date of the last full sync alone.
    if (type == kSyncTypeUploadOnly)
        return {QStringLiteral("resetPendingObjects"),       QStringLiteral("authenticate"),
                QStringLiteral("sendNewTasklistsToGoogle"),  QStringLiteral("sendUpdatedTasklistsToGoogle"),
                QStringLiteral("sendDeletedTasklistsToGoogle"), QStringLiteral("sortNewTasksToSendToGoogle"),
                QStringLiteral("sendNewTasksToGoogle"),      QStringLiteral("sendUpdatedTasksToGoogle"),
                QStringLiteral("sendUpdatedTaskPositioningToGoogle"), QStringLiteral("sendDeletedTasksToGoogle")};
    if (type == kFetchTasklists)
        return {QStringLiteral("authenticate"), QStringLiteral("fetchTasklistsFromGoogle")};
    // The IDs have to be collected first, as the delete step works on what the server holds and
    // not on the local lists.
    if (type == kResetServer)
        return {QStringLiteral("authenticate"), QStringLiteral("fetchAllTasklistIDsFromGoogle"), QStringLiteral("sendDeleteAllTasklistsToGoogle")};
    return {};
}

// Turns a step name into a callable step. Each name from stepNamesForType, apart from
// resetPendingObjects, needs an entry in this map: a missing one yields a null method pointer,
// which is not noticed here but only when the step runs.
void SyncOperationGoogleTasks::addStep(std::vector<SyncStep>& steps, const QString& name)
{
    using S = SyncOperationGoogleTasks;
    static const QMap<QString, void (S::*)()> methods{
        {QStringLiteral("authenticate"), &S::authenticate},
        {QStringLiteral("fullSyncCompletion"), &S::fullSyncCompletion},
        {QStringLiteral("fetchTasklistsFromGoogle"), &S::fetchTasklistsFromGoogle},
        {QStringLiteral("sendNewTasklistsToGoogle"), &S::sendNewTasklistsToGoogle},
        {QStringLiteral("sendUpdatedTasklistsToGoogle"), &S::sendUpdatedTasklistsToGoogle},
        {QStringLiteral("sendDeletedTasklistsToGoogle"), &S::sendDeletedTasklistsToGoogle},
        {QStringLiteral("fetchAllTasklistIDsFromGoogle"), &S::fetchAllTasklistIDsFromGoogle},
        {QStringLiteral("sendDeleteAllTasklistsToGoogle"), &S::sendDeleteAllTasklistsToGoogle},
        {QStringLiteral("fetchTasksFromGoogle"), &S::fetchTasksFromGoogle},
        {QStringLiteral("resequenceTasksLocally"), &S::resequenceTasksLocally},
        {QStringLiteral("sortNewTasksToSendToGoogle"), &S::sortNewTasksToSendToGoogle},
        {QStringLiteral("sendNewTasksToGoogle"), &S::sendNewTasksToGoogle},
        {QStringLiteral("sendUpdatedTasksToGoogle"), &S::sendUpdatedTasksToGoogle},
        {QStringLiteral("sendUpdatedTaskPositioningToGoogle"), &S::sendUpdatedTaskPositioningToGoogle},
        {QStringLiteral("sendDeletedTasksToGoogle"), &S::sendDeletedTasksToGoogle},
    };
    // The steps keep a plain pointer to the operation, so they must not outlive it.
    S* self = this;
    if (name == QLatin1String("resetPendingObjects")) {
        steps.push_back(makeStep(name, [self] { self->resetPendingObjects(); }));
        return;
    }
    const auto method = methods.value(name);
    steps.push_back(makeStep(name, [self, method] { (self->*method)(); }));
}

SyncOperation::StepTable SyncOperationGoogleTasks::defineSyncSteps()
{
    StepTable table;
    // A new sync type must be added here as well as in stepNamesForType, or it gets no entry in
    // the table.
    for (const QString& type : {kSyncTypeFullTwoWay, kSyncTypeUploadOnly, kFetchTasklists, kResetServer}) {
        std::vector<SyncStep> steps;
        for (const QString& name : stepNamesForType(type))
            addStep(steps, name);
        table[type] = std::move(steps);
    }
    return table;
}

// ---- Requests ----

void SyncOperationGoogleTasks::runQuery(const GoogleClient::Query& query, std::function<void(const Result&)> done)
{
    // After a cancel, done is not called at all, so callers must not rely on it for clean-up. The
    // callback holds a plain this, so the operation has to exist until the answer arrives.
    executeQuery(query, [this, done = std::move(done)](const Result& result) {
        if (isCancelled())
            return;
        done(result);
    });
}

// Sends the queries as one batch and sorts the answers by request ID. IDs must be unique within a
// batch: two queries with the same ID would share one entry in the result.
void SyncOperationGoogleTasks::executeBatch(const std::vector<BatchQuery>& queries, std::function<void(const BatchResult&)> done)
{
    QList<GoogleClient::BatchPart> parts;
    QSet<QString> asked;
    for (const BatchQuery& q : queries) {
        GoogleClient::Query query;
        query.method = q.method;
        query.pathSegments = q.pathSegments;
        query.query = q.query;
        query.body = q.body;
        parts.append({q.requestID, query});
        asked.insert(q.requestID);
    }
    SyncOperationGoogle::executeBatch(parts, [this, asked, done = std::move(done)](const GoogleClient::BatchResult& result) {
        if (isCancelled())
            return; // the run is over and its first error stands
        BatchResult out;
        // When the batch as a whole fails, successes and failures both stay empty, so done has to
        // check failure first.
        if (result.failure) {
            out.failure = result.failure;
            done(out);
            return;
        }
        // Walks the IDs that were asked for, not the answers received, so each one ends up in
        // exactly one of the two maps.
        for (const QString& id : asked) {
            const auto it = result.answers.find(id);
            if (it == result.answers.end()) {
                // A query without an answer is recorded as 503, which isPassingFailure counts as
                // passing, so it is not mistaken for a refusal.
                out.failures.insert(id, FailedQuery{kGoogleHTTPStatusDomain, 503, QStringLiteral("No answer in the batch")});
            } else if (it->second.status >= 300 || it->second.status < 100) {
                // The error may be an object with a message or a plain string. If it is missing or
                // of another kind, the text is empty and the status alone describes the failure.
                const QJsonValue error = it->second.json.value(QStringLiteral("error"));
                const QString message = error.isObject() ? error.toObject().value(QStringLiteral("message")).toString() : error.toString();
                out.failures.insert(id, FailedQuery{kGoogleHTTPStatusDomain, it->second.status, message});
            } else {
                out.successes.insert(id, it->second.json);
            }
        }
        done(out);
    });
}

// Tells failures that may go away by themselves from real refusals. For example, 503 and 429 pass
// and 404 does not.
bool SyncOperationGoogleTasks::isPassingFailure(const FailedQuery& f)
{
    if (f.domain != kGoogleHTTPStatusDomain)
        return true; // the network, not Google's answer
    if (f.code >= 500 || f.code == 429)
        return true;
    // A 403 is normally a refusal, so its text decides: "User Rate Limit Exceeded" passes,
    // "Forbidden" does not.
    return f.code == 403 && (f.detail.contains(QLatin1String("Rate Limit"), Qt::CaseInsensitive) || f.detail.contains(QLatin1String("rateLimit")));
}

QString SyncOperationGoogleTasks::errorMessageFromFailedQueryError(const FailedQuery& f)
{
    // The calendar engine's table without its network-offline, backend and 405 rows.
    constexpr qint64 kBackendError = -32099;
    // These codes get the raw form, whatever their domain: a 405 reads "{domain = ...; code = 405;
    // error = ...}".
    if (f.code == KRURLErrorNotConnectedToInternet || f.code == kBackendError || f.code == 405)
        return QStringLiteral("{domain = %1; code = %2; error = %3}").arg(f.domain).arg(f.code).arg(f.detail);
    return errorMessageFromFailedQuery(f);
}

QString SyncOperationGoogleTasks::serverErrorText(const FailedQuery& f)
{
    return localizedFormat(QStringLiteral("Google Server Error"), errorMessageFromFailedQueryError(f));
}

// Ends a batch step. It calls syncStepDidComplete itself on both paths, so callers must not call
// it again. Only a failure of the whole batch raises an alert here; failures of single queries are
// left to apply, which has to look at them in the answer it was built with.
void SyncOperationGoogleTasks::completeBatch(const BatchResult& answer, const QString& failureTitle,
                                             const std::function<void(KRCalCalendarStore*)>& apply)
{
    if (answer.failure) {
        logSyncAlert(tr(failureTitle), serverErrorText(*answer.failure), GTasksSyncErrorDomain, answer.failure->code, true, nullptr);
    } else {
        // Capturing by reference relies on the call waiting until the block has run. The save
        // comes after apply, so one save covers the whole batch.
        performBlockAndWait([&](KRCalCalendarStore* store) {
            apply(store);
            store->saveChangesWaitingUntilMergeComplete();
        });
    }
    syncStepDidComplete();
}

// ---- Steps ----

void SyncOperationGoogleTasks::fullSyncCompletion()
{
    setLastFullSyncDate(platform::currentTime());
    syncStepDidComplete();
}

// ---- Shared rules ----

std::optional<platform::TimeValue> SyncOperationGoogleTasks::dateFromVariant(const QVariant& value)
{
    // Accepts a date-time or anything that converts to a number: "12.5" gives 12.5, while "abc" or
    // a missing value gives no date.
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    if (value.typeId() == QMetaType::QDateTime)
        return platform::fromQDateTime(value.toDateTime());
    bool ok = false;
    const double t = value.toDouble(&ok);
    return ok ? std::optional(t) : std::nullopt;
}

// Returns the keys in clientDateStates whose value is a real date. An unreadable value or
// distantPast does not exclude a list, and without the dictionary the result is empty.
QStringList SyncOperationGoogleTasks::excludedTasklists() const
{
    QStringList out;
    const QVariantMap states = syncAccountDictionary().value(QStringLiteral("clientDateStates")).toMap();
    for (auto it = states.begin(); it != states.end(); ++it) {
        const auto date = dateFromVariant(it.value());
        if (date && *date != NSDateExtensions::distantPast)
            out << it.key();
    }
    return out;
}

// Counts the ancestors of a task: 0 at top level, 2 for a task under B when B is under A. The
// result is stored under the parent's URI, so siblings share it. Stored depths are not recomputed
// here, so they hold only while the ancestors stay the same.
int SyncOperationGoogleTasks::generationForTask(const KRCalTask& task)
{
    auto parent = task.parentTask();
    if (!parent)
        return 0;
    const QString key = parent->uriRepresentation().toString();
    if (const auto it = m_parentChildTaskGenerationMap.find(key); it != m_parentChildTaskGenerationMap.end())
        return *it;
    int generation = 0;
    QSet<objectstore::ObjectID> seen;
    // The set of visited IDs ends the walk if parent links form a loop.
    for (auto t = task.parentTask(); t && !seen.contains(t->objectID()); t = t->parentTask()) {
        seen.insert(t->objectID());
        ++generation;
    }
    m_parentChildTaskGenerationMap.insert(key, generation);
    return generation;
}

// Compares the task's place with the one noted in its sync record. Either difference is enough:
// with sequence 3 on both sides, a task moved from top level under a parent still counts as
// changed, because the recorded parent is empty.
bool SyncOperationGoogleTasks::taskPositionHasChanged(const KRCalTask& task, const KRAbstractSyncInfo& record)
{
    const qint64 sequence = task.sequence();
    const auto parent = task.parentTask();
    const QString parentURI = parent ? parent->uriRepresentation().toString() : QString();
    const QVariantMap x = record.xProperties();
    // A record without any properties gets the unrecorded marker, whereas one that has properties
    // but lacks this key reads as 0.
    const qint64 recordedSequence = x.isEmpty() ? kUnrecordedSequence : x.value(GoogleTasksKeys::kLastLocalTaskSequence).toLongLong();
    const QString recordedParent = x.value(GoogleTasksKeys::kLastLocalTaskParent).toString();
    return sequence != recordedSequence || parentURI != recordedParent;
}

namespace GoogleTasksSettings {
const QString kAPIURLKey KR_CONSTANT_LEVEL(0) = QStringLiteral("GoogleTasksAPIURL");
} // namespace GoogleTasksSettings
// registerEngine files the factory under this name, which is how an account is matched to this
// engine.
const QString SyncOperationGoogleTasks::kAccountEntity KR_CONSTANT_LEVEL(0) = QStringLiteral("KRSyncAccountGoogleTask");
// Serves both as the type requested by fetchTasklistsForAccount and as a key of the step table, so
// it must differ from the other sync types.
const QString SyncOperationGoogleTasks::kFetchTasklists KR_CONSTANT_LEVEL(0) = QStringLiteral("Fetch-tasklists");
const QString SyncOperationGoogleTasks::kResetServer KR_CONSTANT_LEVEL(0) = QStringLiteral("Reset-server");
const QString SyncOperationGoogleTasks::kExcludedTasklistsResult KR_CONSTANT_LEVEL(0) = QStringLiteral("excludedTasklists");
const QString SyncOperationGoogleTasks::kLastEditTask KR_CONSTANT_LEVEL(0) = QStringLiteral("lastedit_task");
const QString SyncOperationGoogleTasks::kSentAsNewMark KR_CONSTANT_LEVEL(0) = QStringLiteral("sent-as-new");
