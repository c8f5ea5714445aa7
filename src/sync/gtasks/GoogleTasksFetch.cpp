// Tasks: the fetch, list by list and page by page, asking for changes since the last run's mark,
// and the local re-ordering of the projects whose Google positions changed.
//
// The change mark is Google's clock at the moment the run asked for its first task page, so a
// change made on Google while the run went through its lists is asked for again next time (its
// etag keeps it from being applied twice).
#include "sync/gtasks/SyncOperationGoogleTasks.h"
#include "sync/gtasks/GoogleTasksText.h"

#include "common/date/NSDateExtensions.h"
#include "common/logging/KRLog.h"
#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalTask.h"
#include "model/KRProject.h"
#include "model/KRSyncAccount.h"
#include "platform/strings/LocalizedStrings.h"
#include "store/KRCalCalendarStore.h"

#include <QJsonArray>

#include <algorithm>

using namespace GoogleTasksKeys;

using namespace GoogleTasksText;

namespace {
const QString kNoPosition = QStringLiteral("zzzzz");
} // namespace

void SyncOperationGoogleTasks::fetchTasksFromGoogle()
{
    // 1. The work list.
    if (!m_tasklistsForTaskFetch)
        m_tasklistsForTaskFetch = m_tasklistDict ? m_tasklistDict->values() : QList<QJsonObject>();
    if (m_tasklistsForTaskFetch->isEmpty()) {
        log(QStringLiteral("fetchTasksFromGoogle"), QStringLiteral("No Tasklists found to fetch Tasks for.  Skipping."));
        syncStepDidComplete();
        return;
    }
    setRepeatSyncStep(true);
    if (!m_nextLastTaskModDate)
        m_nextLastTaskModDate = platform::currentTime() + m_serverTimeDifferential;

    // 2.-4. The list in progress and its lower bound.
    const QJsonObject list = m_tasklistsForTaskFetch->last();
    const QString listID = list.value(QStringLiteral("id")).toString();
    const QVariantMap snapshot = syncAccountDictionary();
    const auto mark = dateFromVariant(snapshot.value(QStringLiteral("clientDateStates")).toMap().value(listID));
    if (mark && *mark == NSDateExtensions::distantPast) {
        m_updatedMin.reset();
    } else {
        const auto last = dateFromVariant(snapshot.value(QStringLiteral("serverState")).toMap().value(kLastEditTask));
        m_updatedMin = last && *last != NSDateExtensions::distantPast ? last : std::nullopt;
    }

    // 5. The query.
    GoogleClient::Query q;
    q.pathSegments = {QStringLiteral("lists"), listID, QStringLiteral("tasks")};
    const auto fullSync = lastFullSyncDate();
    if (m_updatedMin && fullSync && *fullSync != NSDateExtensions::distantPast) {
        q.query.addQueryItem(QStringLiteral("updatedMin"), GoogleTasksObjectTransformer::timeToGoogle(*m_updatedMin));
        q.query.addQueryItem(QStringLiteral("showDeleted"), QStringLiteral("true"));
    }
    q.query.addQueryItem(QStringLiteral("maxResults"), QString::number(kTaskPageSize));
    if (!m_pageToken.isEmpty())
        q.query.addQueryItem(QStringLiteral("pageToken"), m_pageToken);
    m_pageToken.clear();
    q.query.addQueryItem(QStringLiteral("fields"),
                         QStringLiteral("nextPageToken,items(etag,id,updated,title,parent,position,notes,status,due,completed,deleted)"));
    runQuery(q, [this, list](const Result& r) {
        if (r.failure) {
            logSyncAlert(platform::strings::localizedString(QStringLiteral("Failed Retrieving Tasks")), serverErrorText(*r.failure),
                         GTasksSyncErrorDomain, r.failure->code, true, nullptr);
            syncStepDidComplete();
            return;
        }
        applyTaskPage(r, list);
        syncStepDidComplete();
    });
}

void SyncOperationGoogleTasks::applyTaskPage(const Result& r, const QJsonObject& list)
{
    const QString listID = list.value(QStringLiteral("id")).toString();
    const QJsonArray items = r.json.value(QStringLiteral("items")).toArray();
    performBlockAndWait([&](KRCalCalendarStore* store) {
        auto project = std::dynamic_pointer_cast<KRProject>(sourceObjectForUID(listID, QStringLiteral("KRProject"), store));
        const auto listUpdated = GoogleTasksObjectTransformer::timeFromGoogle(list.value(QStringLiteral("updated")).toString());
        if (m_updatedMin && listUpdated && *m_updatedMin < *listUpdated && items.isEmpty()) {
            KR_LOG_WARN(QStringLiteral("[%1 fetchTasksCompletionBlock]  We expected results back here but got none, setting "
                                       "keepOldLastTaskModDate = YES")
                            .arg(GoogleTasksText::kEngineClass));
            m_keepOldLastTaskModDate = true;
        }
        beginTaskPage(store, items);
        for (const QJsonValue& v : items) {
            m_transformer.transformIncomingTask(v.toObject(), project, store);
            if (syncError()) {
                endTaskPage();
                return; // nothing of this page is saved
            }
        }
        endTaskPage();
        m_pageToken = r.json.value(QStringLiteral("nextPageToken")).toString();
        if (m_pageToken.isEmpty()) {
            auto account = std::dynamic_pointer_cast<KRSyncAccountGoogleTask>(syncAccountWithStore(store));
            if (account) {
                QVariantMap states = account->clientDateStates();
                if (states.remove(listID) > 0)
                    account->setClientDateStates(states);
            }
            m_tasklistsForTaskFetch->removeLast();
            if (m_tasklistsForTaskFetch->isEmpty()) {
                setRepeatSyncStep(false);
                if (account && !m_keepOldLastTaskModDate && m_nextLastTaskModDate)
                    account->setServerState({{kLastEditTask, *m_nextLastTaskModDate}});
            }
        }
        store->saveChangesWaitingUntilMergeComplete();
    });
}

void SyncOperationGoogleTasks::beginTaskPage(KRCalCalendarStore* store, const QJsonArray& items)
{
    static const QString kTaskClass = QStringLiteral("KRCalTask");
    QStringList uids;
    uids.reserve(items.size());
    for (const QJsonValue& v : items) {
        const QJsonObject task = v.toObject();
        uids << task.value(QStringLiteral("id")).toString();
        if (const QString parent = task.value(QStringLiteral("parent")).toString(); !parent.isEmpty())
            uids << parent;
    }
    beginPage(store, {kTaskClass}, uids);
    prefetchPageItems(store, uids, kTaskClass, {});
}

void SyncOperationGoogleTasks::resequenceTasksLocally()
{
    setRepeatSyncStep(true);
    bool finished = false;
    performBlockAndWait([&](KRCalCalendarStore* store) {
        finished = resequenceMarkedProjects(store);
        store->saveChangesWaitingUntilMergeComplete();
    });
    // Outside the store block: the base's lock is never taken inside one.
    if (finished)
        setRepeatSyncStep(false);
    syncStepDidComplete();
}

std::vector<qint64> SyncOperationGoogleTasks::resequencedNumbers(const std::vector<qint64>& held)
{
    // Rows i < j can both keep their numbers when the rows between fit in the gap:
    // held[j] - held[i] >= j - i, i.e. held[i] - i <= held[j] - j. The longest chain with that
    // measure never falling (and room below the first: held[i] >= i + 1) is the most rows kept.
    const size_t n = held.size();
    std::vector<qint64> slack(n);
    std::vector<size_t> tails; // tails[k]: the row ending the best chain of length k + 1 so far
    std::vector<ptrdiff_t> before(n, -1);
    for (size_t i = 0; i < n; ++i) {
        slack[i] = held[i] - qint64(i + 1);
        if (held[i] <= 0 || slack[i] < 0)
            continue;
        const auto at = std::upper_bound(tails.begin(), tails.end(), slack[i], [&](qint64 value, size_t row) { return value < slack[row]; });
        if (at != tails.begin())
            before[i] = ptrdiff_t(*(at - 1));
        if (at == tails.end())
            tails.push_back(i);
        else
            *at = i;
    }
    std::vector<bool> kept(n, false);
    for (ptrdiff_t row = tails.empty() ? -1 : ptrdiff_t(tails.back()); row >= 0; row = before[size_t(row)])
        kept[size_t(row)] = true;
    // The others take the next free number after the row before them.
    std::vector<qint64> numbers(n);
    qint64 last = 0;
    for (size_t i = 0; i < n; ++i)
        last = numbers[i] = kept[i] ? held[i] : last + 1;
    return numbers;
}

bool SyncOperationGoogleTasks::resequenceMarkedProjects(KRCalCalendarStore* store)
{
    auto account = syncAccountWithStore(store);
    int processed = 0;
    QStringList done;
    for (const QString& uri : QStringList(m_projectsForResequencing.begin(), m_projectsForResequencing.end())) {
        done << uri;
        auto project = std::dynamic_pointer_cast<KRProject>(store->objectWithURI(uri));
        if (!project || !account)
            continue;
        struct Row {
            QString key;
            std::shared_ptr<KRCalTask> task;
            std::shared_ptr<KRAbstractSyncInfo> record;
            qint64 recorded; // the number last given, when the task still holds it; else 0
        };
        std::vector<Row> rows;
        // 1. The project's tasks with this account's records (read once rather than once per
        //    task and parent), keyed by the parent's position followed by their own.
        QHash<objectstore::ObjectID, std::shared_ptr<KRAbstractSyncInfo>> recordOf;
        for (const auto& object : store->objectsForFetchRequest(store->syncInfoFetchRequestForObjectsOfType(QStringLiteral("KRCalTask"), account)))
            if (auto record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(object); record && !record->isDeleted())
                recordOf.insert(record->objectIDForKey(QStringLiteral("sourceObject")), record);
        for (auto& task : store->fetchObjects<KRCalTask>(QStringLiteral("project == %@"), {objectstore::objectVariant(project)}, true)) {
            auto record = recordOf.value(task->objectID());
            if (!record)
                continue; // keeps its sequence
            const QVariantMap x = record->xProperties();
            QString own = x.value(kLastGoogleTaskPosition).toString();
            if (own.isEmpty())
                own = kNoPosition;
            QString parentPosition;
            if (auto parent = task->parentTask())
                if (auto parentRecord = recordOf.value(parent->objectID()))
                    parentPosition = parentRecord->xProperties().value(kLastGoogleTaskPosition).toString();
            const QVariant recorded = x.value(kLastLocalTaskSequence);
            const bool inStep = recorded.isValid() && recorded.toLongLong() == task->sequence();
            rows.push_back({parentPosition + own, task, record, inStep ? task->sequence() : 0});
            ++processed;
        }
        std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.key < b.key; });

        // 2. Numbers rising in that order; a task whose number is in step and still fits keeps it,
        //    so a page that moves a few tasks writes those and their near neighbours, not the list.
        std::vector<qint64> held;
        held.reserve(rows.size());
        for (const Row& row : rows)
            held.push_back(row.recorded);
        const std::vector<qint64> numbers = resequencedNumbers(held);

        // 3. Only the changed numbers are written.
        for (size_t i = 0; i < rows.size(); ++i) {
            if (numbers[i] == rows[i].recorded)
                continue;
            if (rows[i].task->sequence() != numbers[i])
                rows[i].task->setSequence(numbers[i]);
            rows[i].record->setXProperty(numbers[i], kLastLocalTaskSequence);
        }
        if (processed > kResequenceTaskLimit)
            break;
    }
    for (const QString& uri : done)
        m_projectsForResequencing.remove(uri);
    return m_projectsForResequencing.isEmpty();
}
