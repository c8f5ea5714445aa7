#pragma once
// The sync engine of a Google Tasks account: task lists are the account's projects, Google tasks
// the tasks in them. This file is the frame: set-up, the step tables, the request layer with its
// 300 s watchdog, sign-in, error texts and the small rules the steps share. The task-list steps
// are in GoogleTasksLists.cpp, the task fetch and local re-ordering in GoogleTasksFetch.cpp, the
// sends and moves in GoogleTasksSends.cpp; the field mapping is GoogleTasksObjectTransformer.
//
// Requests go through the Google engines' frame (SyncOperationGoogle: the signed client, one query
// at a time under the 300 s watchdog, sign-in and re-sign-in). Batches go to Google's batch
// endpoint, at most 25 inserts, patches or moves or 50 deletions each.
//
// Threads: steps and every answer on the operation's sync queue; every field here is touched there
// only (store blocks run synchronously from it, so the transformer reads them there too).
#include "sync/gcal/SyncOperationGoogle.h"
#include "sync/gtasks/GoogleTasksObjectTransformer.h"
#include "sync/gtasks/GoogleTasksPageRows.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QThread>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class KRAbstractSyncInfo;
class KRCalTask;
class KRDeletedItem;
class KRProject;

namespace GoogleTasksSettings {
extern const QString kAPIURLKey;
void registerDefaults();
QUrl apiURL();
} // namespace GoogleTasksSettings

class SyncOperationGoogleTasks : public SyncOperationGoogle {
public:
    using FailedQuery = GoogleRequests::FailedQuery;
    using Result = GoogleClient::Result;

    static const QString kAccountEntity;
    static const QString kFetchTasklists;
    static const QString kResetServer;
    // Results entry of "Fetch-tasklists": rows {"title", "uid"} of the excluded lists.
    static const QString kExcludedTasklistsResult;
    // serverState key of the change mark.
    static const QString kLastEditTask;

    enum ErrorCode : qint64 {
        kErrorRequestTimedOut = 800,
        kErrorNoAuthToken = 801,
        kErrorNoDefaultTaskCalendar = 802,
        kErrorTasklistsNotFetched = 803,
    };
    static constexpr int kRequestTimeoutSeconds = 300;
    static constexpr int kTasklistPageSize = 100;
    static constexpr int kTaskPageSize = 50;
    static constexpr int kSendBatchSize = 25;
    static constexpr int kDeleteBatchSize = 50;
    static constexpr int kResequenceTaskLimit = 49;
    // The recorded sequence of a task that has none.
    static constexpr qint64 kUnrecordedSequence = 32267;

    // Registers the engine with the factory and the endpoints' setting defaults.
    static void registerEngine();
    // The step names of an operation type, in order; empty for an unknown type.
    static QStringList stepNamesForType(const QString& type);
    // Makes a "Fetch-tasklists" operation and queues it on the scheduler's queue.
    static std::shared_ptr<SyncOperationGoogleTasks> fetchTasklistsForAccount(const std::shared_ptr<KRSyncAccount>& account,
                                                                              CompletionBlock completion);

    // ---- Requests (sync queue) ----
    struct BatchQuery {
        QString requestID; // the record's object URI
        QByteArray method;
        QStringList pathSegments; // below the API root
        QUrlQuery query;
        std::optional<QJsonObject> body;
    };
    struct BatchResult {
        std::optional<FailedQuery> failure; // the whole batch failed
        QMap<QString, QJsonObject> successes;
        QMap<QString, FailedQuery> failures; // asked for and refused, or missing from the answer
    };
    // One batch through the shared client; a part missing from the answer counts as a passing failure.
    void executeBatch(const std::vector<BatchQuery>& queries, std::function<void(const BatchResult&)> done);
    // executeQuery, but the answer of a query stopped by a cancel (the step's watchdog, the user) is
    // dropped: the run is over and its first error stands.
    void runQuery(const GoogleClient::Query& query, std::function<void(const Result&)> done);
    // The message of a failed query; sets the re-sign-in mark for a refused sign-in.
    QString errorMessageFromFailedQueryError(const FailedQuery& failure);
    // The "Google Server Error" text around a failed query's message.
    QString serverErrorText(const FailedQuery& failure);
    // A failure a later run may get past (5xx, 429, 403 for a rate limit, network).
    static bool isPassingFailure(const FailedQuery& failure);

    // ---- Shared rules ----
    QStringList excludedTasklists() const;
    int generationForTask(const KRCalTask& task);
    static bool taskPositionHasChanged(const KRCalTask& task, const KRAbstractSyncInfo& record);
    double serverTimeDifferential() const { return m_serverTimeDifferential; }
    // Marks the project for re-ordering by its URI; the project marked last is known by its ID,
    // so a page of one list's tasks makes that text once.
    void markForResequencing(const objectstore::ObjectID& project)
    {
        if (project == m_lastMarkedProject && m_projectsForResequencing.contains(m_lastMarkedProjectURI))
            return;
        m_lastMarkedProject = project;
        m_lastMarkedProjectURI = project.uriString();
        m_projectsForResequencing.insert(m_lastMarkedProjectURI);
    }
    GoogleTasksObjectTransformer& transformer() { return m_transformer; }
    // A task whose Google parent is not here yet, by that parent's id, until the parent comes.
    // The task's nearest sibling before it here (same project and parent) that Google knows.
    std::shared_ptr<KRCalTask> previousSiblingOnGoogle(const KRCalTask& task, KRCalCalendarStore* store) const;
    void parkOrphanTask(const QString& parentID, const QString& taskID) { m_orphanTasks[parentID] << taskID; }
    // A task sent as new whose answer never came (the connection went with it): the record of one
    // titled so in that list, taken once; null when none. Google may hold it, and a received new
    // task of that title is it.
    std::shared_ptr<KRAbstractSyncInfo> takeUnansweredInsert(const QString& title, const std::shared_ptr<KRProject>& list,
                                                             KRCalCalendarStore* store);
    void readUnansweredInserts(KRCalCalendarStore* store);
    // The sync token of a record sent as new until its answer comes.
    static const QString kSentAsNewMark;
    // Puts parked tasks under the parents that have come (saved or on the page); with
    // `reportRest` the others are reported and forgotten. True when a task changed.
    bool adoptOrphanTasks(KRCalCalendarStore* store, bool reportRest);
    // A tasks page: this account's task records read once (the frame's page lookup), the page's
    // tasks and their parents read together.
    void beginTaskPage(KRCalCalendarStore* store, const QJsonArray& items);
    void endTaskPage()
    {
        endPage();
        m_pageRows.endPage();
    }
    // The page writer: a page's plain tasks written as rows with the page's save.
    gtasks::PageRows& pageRows() { return m_pageRows; }
    // The resequencing step's store work: numbers the tasks of the marked projects in Google's
    // order, a limited number of tasks at a time; true once no marked project is left. Unsaved
    // changes (a page) are saved first (waiting for the merge with `waitForMerge`), in one
    // transaction with the new numbers of the lists they leave saved.
    bool resequenceMarkedProjects(KRCalCalendarStore* store, bool waitForMerge = false);
    // Ends the run with an alert when a page's save failed (m_pageSaveError).
    void endRunOnFailedPageSave();
    // Numbers strictly rising from 1 for rows in their new order, given the number each row holds
    // in step with Google (0 for none): as many held numbers as fit are kept, the rest take the
    // next number after the row before them.
    static std::vector<qint64> resequencedNumbers(const std::vector<qint64>& held);
    // A list's order of two tasks by their parents' positions and their own ("" for none): the
    // parent's position followed by the task's own ("zzzzz" for none), as text. -1, 0 or 1.
    static int comparePlaces(const QString& parentA, const QString& ownA, const QString& parentB, const QString& ownB);
    // A date kept in the account's dictionaries; nullopt for none.
    static std::optional<platform::TimeValue> dateFromVariant(const QVariant& value);

    // ---- Steps ----
    void fullSyncCompletion();
    // GoogleTasksLists.cpp
    void fetchTasklistsFromGoogle();
    void sendNewTasklistsToGoogle();
    void sendUpdatedTasklistsToGoogle();
    void sendDeletedTasklistsToGoogle();
    void fetchAllTasklistIDsFromGoogle();
    void sendDeleteAllTasklistsToGoogle();
    // GoogleTasksFetch.cpp
    void fetchTasksFromGoogle();
    void resequenceTasksLocally();
    // GoogleTasksSends.cpp
    void sortNewTasksToSendToGoogle();
    void sendNewTasksToGoogle();
    void sendUpdatedTasksToGoogle();
    void sendUpdatedTaskPositioningToGoogle();
    void sendDeletedTasksToGoogle();

protected:
    SyncOperationGoogleTasks();
    StepTable defineSyncSteps() override;

private:
    friend class SyncOperation;
    void addStep(std::vector<SyncStep>& steps, const QString& name);
    void log(const QString& method, const QString& text) const;

    // Task lists: the reconciliation after the last page.
    void reconcileTasklists(KRCalCalendarStore* store);
    // Moves the project's tasks that still hold unsent changes into the default folder, then
    // deletes the project and the rest of its tasks.
    void deleteProjectKeepingUnsentTasks(const std::shared_ptr<KRProject>& project, KRCalCalendarStore* store);
    // One page of the task lists (the page token kept between runs); a failure ends the run.
    void fetchTasklistPage(const QString& fields, std::function<void(const Result&)> onPage);
    void sendTasklists(bool newOnes);
    void applyTaskPage(const Result& result, const QJsonObject& list);
    // The page writer's pending tasks, whose rows could not be written, applied through the objects.
    void applyPageRowsThroughObjects(KRCalCalendarStore* store);
    // The pending tasks whose rows the page's objects touched since, applied through the objects.
    void settlePageRows(KRCalCalendarStore* store);
    void applyTasklistSendAnswers(const BatchResult& answer);
    // Tasks: the shared send completion and its parts.
    void sendNewAndUpdatedTasksCompletion(const BatchResult& answer, bool isSendNewTasksStep, bool isTaskPositioningStep);
    void markMove(const KRCalTask& task, const KRAbstractSyncInfo& record);
    std::optional<BatchQuery> nextMoveQuery(KRCalCalendarStore* store);
    // The list id of a task's project for this account, the default folder's for none.
    QString tasklistIDForTask(const KRCalTask& task, KRCalCalendarStore* store, std::shared_ptr<KRProject>* projectOut = nullptr);
    // The deletion steps: up to 50 tombstones of the class; `pathFor` gives the request path, or
    // nullopt for a tombstone that cannot be sent (it is dropped). Refusals with a code in
    // `alreadyGone` are warnings; others an alert (title key, format key with the message), and a
    // passing one keeps its tombstone for the next run.
    struct DeletionRules {
        QString className;
        std::function<std::optional<QStringList>(const KRDeletedItem&)> pathFor;
        QList<qint64> alreadyGone;
        QString alertTitle;
        QString alertFormat;
    };
    void sendDeletions(const DeletionRules& rules);
    // The batch step frame: report a whole-batch failure, else apply the answers in the store.
    void completeBatch(const BatchResult& answer, const QString& failureTitle, const std::function<void(KRCalCalendarStore*)>& apply);

    // ---- sync queue only ----
    GoogleTasksObjectTransformer m_transformer;
    gtasks::PageRows m_pageRows;
    objectstore::Error m_pageSaveError; // a page's failed save, until the run ends for it
    double m_serverTimeDifferential = 0;
    QString m_pageToken;
    std::optional<QMap<QString, QJsonObject>> m_tasklistDict; // id -> list, excluded ones left out
    QList<QString> m_allTasklists;                              // "Reset-server"
    int m_tasklistsFailedToDelete = 0;
    std::optional<QList<QJsonObject>> m_tasklistsForTaskFetch;  // consumed from the end
    std::optional<platform::TimeValue> m_updatedMin;
    // The server-clock time at which this run asked for its first task page (next run's mark).
    std::optional<platform::TimeValue> m_nextLastTaskModDate;
    bool m_keepOldLastTaskModDate = false;
    bool m_sawTask = false;
    QMap<QString, int> m_parentChildTaskGenerationMap;
    std::optional<std::vector<std::pair<int, QString>>> m_tasksToInsert; // (generation, task URI)
    size_t m_tasksToInsertIndex = 0;
    std::optional<QStringList> m_tasksToReposition;
    int m_tasksToRepositionIndex = 0;
    QSet<QString> m_tasklistsForRepositioning;
    QSet<QString> m_projectsForResequencing;
    QMap<QString, QStringList> m_orphanTasks; // parent's Google id -> its tasks' ids (sync queue)
    // Unanswered inserts by title -> record URIs, read at the first received new task (sync queue).
    std::optional<QMultiHash<QString, QString>> m_unansweredInserts;
    // Every list's tasks were read this run: an unanswered insert not found among them goes again.
    bool m_tasksFetched = false;
    objectstore::ObjectID m_lastMarkedProject; // and its URI, the last markForResequencing inserted
    QString m_lastMarkedProjectURI;
    QString m_previousRepositionedTask; // URI of the task of the last move built
    // Changed tasks left for the next run because their project has no list id yet.
    QSet<QString> m_updatesLeftForNextRun;
};
