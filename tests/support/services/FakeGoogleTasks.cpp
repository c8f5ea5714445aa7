/*
 * Serves an in-memory task service over the loopback HTTP server, so that a client can be driven
 * against lists and tasks that a test sets up and inspects. A request passes the token check, then
 * a possible fault, and ends in one routine that routes by path and method; a batch sends its
 * parts through that same routine. The accessors used by tests and the request routing share the
 * lists, tasks, logs and one serial counter under a single mutex. That mutex is taken per access
 * or per request part, so helpers that don't lock expect the caller to hold it. Writes that
 * succeed give the changed item a new etag and time, and those that place a task renumber its
 * siblings.
 */
#include "support/services/FakeGoogleTasks.h"

#include "support/services/GoogleServiceParts.h"

#include "platform/time/Clock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QUrlQuery>

using kr::test::HttpReply;
using kr::test::HttpRequest;

namespace {
const QString kApi = QStringLiteral("/tasks/v1/");

using googleservice::json;
using googleservice::stamp;

HttpReply refusal(int status, const QString& message) { return googleservice::error(status, QStringLiteral("invalid"), message); }

QJsonObject listJson(const FakeGoogleTasks::List& l)
{
    return {{QStringLiteral("kind"), QStringLiteral("tasks#taskList")}, {QStringLiteral("id"), l.id}, {QStringLiteral("title"), l.title}, {QStringLiteral("etag"), l.etag}, {QStringLiteral("updated"), stamp(l.updated)}};
}

// Empty optional fields are left out rather than sent as empty strings, and "deleted" and "hidden"
// appear only when true. A task without a status is reported as "needsAction".
QJsonObject taskJson(const FakeGoogleTasks::Task& t)
{
    QJsonObject o{{QStringLiteral("kind"), QStringLiteral("tasks#task")}, {QStringLiteral("id"), t.id}, {QStringLiteral("title"), t.title}, {QStringLiteral("etag"), t.etag},
                  {QStringLiteral("updated"), stamp(t.updated)}, {QStringLiteral("position"), t.position},
                  {QStringLiteral("status"), t.status.isEmpty() ? QStringLiteral("needsAction") : t.status}};
    if (!t.notes.isEmpty())
        o.insert(QStringLiteral("notes"), t.notes);
    if (!t.due.isEmpty())
        o.insert(QStringLiteral("due"), t.due);
    if (!t.completed.isEmpty())
        o.insert(QStringLiteral("completed"), t.completed);
    if (!t.parent.isEmpty())
        o.insert(QStringLiteral("parent"), t.parent);
    if (t.deleted)
        o.insert(QStringLiteral("deleted"), true);
    if (t.hidden)
        o.insert(QStringLiteral("hidden"), true);
    return o;
}

// Only keys present in the body change the task, which gives PATCH its partial update. A key
// holding null reads as an empty string, so {"due": null} clears the due date and taskJson then
// omits it. Parent and position are not taken from the body; insert and move read the placement
// from the query.
void applyTaskFields(FakeGoogleTasks::Task& t, const QJsonObject& body)
{
    if (body.contains(QStringLiteral("title")))
        t.title = body.value(QStringLiteral("title")).toString();
    if (body.contains(QStringLiteral("notes")))
        t.notes = body.value(QStringLiteral("notes")).toString();
    if (body.contains(QStringLiteral("due")))
        t.due = body.value(QStringLiteral("due")).toString();
    if (body.contains(QStringLiteral("status")))
        t.status = body.value(QStringLiteral("status")).toString();
    if (body.contains(QStringLiteral("completed")))
        t.completed = body.value(QStringLiteral("completed")).toString();
}
} // namespace

FakeGoogleTasks::FakeGoogleTasks(kr::test::HttpServer& server)
{
    // The default list must exist before the handler is installed, since requests can arrive on
    // the server's thread from then on. Its id is kept because DELETE refuses that list.
    defaultListID = addList(QStringLiteral("My Tasks"));
    server.setHandler([this](const HttpRequest& r) -> std::optional<HttpReply> { return handle(r); });
}

// Takes no lock, so the caller must hold the mutex. Ids and etags draw on the same counter: with
// the serial at 4, a new task becomes T5 and its etag is "etag-6". No number is therefore used
// twice.
QString FakeGoogleTasks::newEtag() { return QStringLiteral("\"etag-%1\"").arg(++m_serial); }

QString FakeGoogleTasks::addList(const QString& title)
{
    QMutexLocker lock(&m_mutex);
    List l;
    l.id = QStringLiteral("L%1").arg(++m_serial);
    l.title = title;
    l.etag = newEtag();
    l.updated = serverNow();
    m_lists.push_back(l);
    return l.id;
}

QString FakeGoogleTasks::addTask(const QString& listID, const QString& title, const QString& parent, const QString& notes)
{
    QMutexLocker lock(&m_mutex);
    List* l = findList(listID);
    if (!l)
        return {};
    Task t;
    t.id = QStringLiteral("T%1").arg(++m_serial);
    t.title = title;
    t.notes = notes;
    t.parent = parent;
    t.etag = newEtag();
    t.updated = serverNow();
    // A provisional position that sorts after the renumbered siblings, so the new task lands last;
    // renumber then turns it into the next number in sequence.
    t.position = QStringLiteral("%1").arg(99999999, 20, 10, QLatin1Char('0'));
    l->tasks.push_back(t);
    renumber(*l, parent);
    return t.id;
}

std::vector<FakeGoogleTasks::List> FakeGoogleTasks::lists() const
{
    QMutexLocker lock(&m_mutex);
    // Returns a copy, so the caller can read it without the lock while requests go on changing the
    // state.
    return m_lists;
}

std::optional<FakeGoogleTasks::Task> FakeGoogleTasks::task(const QString& listID, const QString& taskID) const
{
    QMutexLocker lock(&m_mutex);
    // Tasks marked deleted are found too, which lets a test check the mark after a DELETE.
    for (const List& l : m_lists)
        if (l.id == listID)
            for (const Task& t : l.tasks)
                if (t.id == taskID)
                    return t;
    return std::nullopt;
}

void FakeGoogleTasks::editTask(const QString& listID, const QString& taskID, const std::function<void(Task&)>& edit)
{
    QMutexLocker lock(&m_mutex);
    if (List* l = findList(listID))
        for (Task& t : l->tasks)
            if (t.id == taskID) {
                // The callback runs with the mutex held, so it must not call an accessor that
                // locks. The etag and time are set afterwards and override whatever the callback
                // put there.
                edit(t);
                t.etag = newEtag();
                t.updated = serverNow();
            }
}

void FakeGoogleTasks::setRefusal(const QString& taskID, int status)
{
    QMutexLocker lock(&m_mutex);
    m_refusals.insert(taskID, status);
}

QStringList FakeGoogleTasks::taskQueries() const
{
    QMutexLocker lock(&m_mutex);
    return m_taskQueries;
}

QStringList FakeGoogleTasks::insertLog() const
{
    QMutexLocker lock(&m_mutex);
    return m_inserts;
}

QStringList FakeGoogleTasks::moveLog() const
{
    QMutexLocker lock(&m_mutex);
    return m_moves;
}

int FakeGoogleTasks::batchCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_batches;
}

void FakeGoogleTasks::setUndeletable(const QStringList& ids)
{
    QMutexLocker lock(&m_mutex);
    m_undeletable = ids;
}

FakeGoogleTasks::List* FakeGoogleTasks::findList(const QString& id)
{
    for (List& l : m_lists)
        if (l.id == id)
            return &l;
    return nullptr;
}

// Siblings keep their order; positions become 1, 2, 3 ... in 20 digits.
void FakeGoogleTasks::renumber(List& list, const QString& parent)
{
    // The pointers lead into list.tasks, so that vector must not grow or shrink while they are in
    // use. Deleted tasks are passed over and keep their old position.
    std::vector<Task*> siblings;
    for (Task& t : list.tasks)
        if (!t.deleted && t.parent == parent)
            siblings.push_back(&t);
    // Comparing as text works because positions are zero-padded to equal width, and a position
    // with an extra digit appended falls between two neighbours.
    std::stable_sort(siblings.begin(), siblings.end(), [](const Task* a, const Task* b) { return a->position < b->position; });
    int n = 0;
    for (Task* t : siblings)
        t->position = QStringLiteral("%1").arg(++n, 20, 10, QLatin1Char('0'));
}

HttpReply FakeGoogleTasks::handle(const HttpRequest& request)
{
    // Checked before a fault is looked up, so a request with a wrong token does not use one up.
    // For a batch, only the outer request's header is checked here.
    if (request.header("Authorization") != "Bearer " + validToken.toUtf8())
        return refusal(401, QStringLiteral("Invalid Credentials"));
    // Kept as a callable so that underFault can decide whether and when the request is applied,
    // for instance to change the state and still lose the answer.
    const auto answer = [&] {
        if (request.path != "/batch/tasks/v1")
            return single(request.method, QString::fromUtf8(request.path), request.query, request.body);
        {
            // The inner scope releases the mutex before the parts are answered. single() locks it
            // again for each part, and holding it here would deadlock.
            QMutexLocker lock(&m_mutex);
            ++m_batches;
        }
        return googleservice::answerBatch(request, [this](const googleservice::BatchPart& part) { return single(part.method, part.path, part.query, part.body); });
    };
    // Faults are matched against the outer request only; the parts of a batch go straight to
    // single().
    const auto fault = takeFault(request);
    HttpReply reply = fault ? googleservice::underFault(*fault, answer) : answer();
    if (sendDate)
        reply = googleservice::withDate(reply, serverNow());
    return reply;
}

std::optional<FakeGoogleTasks::Fault> FakeGoogleTasks::takeFault(const HttpRequest& request)
{
    QMutexLocker lock(&m_mutex);
    return googleservice::takeFault(m_faults, request.method, QString::fromUtf8(request.path));
}

double FakeGoogleTasks::serverNow() const { return platform::currentTime() + dateSkewSeconds; }

void FakeGoogleTasks::addFault(const Fault& fault)
{
    QMutexLocker lock(&m_mutex);
    m_faults.push_back(fault);
}

HttpReply FakeGoogleTasks::single(const QByteArray& method, const QString& fullPath, const QByteArray& rawQuery, const QByteArray& body)
{
    QMutexLocker lock(&m_mutex);
    if (!fullPath.startsWith(kApi))
        return refusal(404, QStringLiteral("Not Found"));
    // For example, "/tasks/v1/lists/L1/tasks/T5/move" splits into lists, L1, tasks, T5, move: five
    // pieces. Reading with value() gives an empty string for a missing piece, so a short path ends
    // in a 404 instead of an out-of-range access.
    const QStringList path = fullPath.mid(kApi.size()).split(QLatin1Char('/'));
    const QUrlQuery query{QString::fromUtf8(rawQuery)};
    // A body that is empty or not valid JSON becomes an empty object, so a PATCH with it changes
    // no fields but still gives a new etag.
    const QJsonObject in = QJsonDocument::fromJson(body).object();
    // The page token is simply the offset of the next item. With 250 items and the default size of
    // 100, the answers carry tokens "100" and "200", and the third has none because 200 + 100 is
    // not below 250. A missing token reads as 0, the first page.
    const auto page = [&](const QJsonArray& all) {
        const int max = query.hasQueryItem(QStringLiteral("maxResults")) ? query.queryItemValue(QStringLiteral("maxResults")).toInt() : 100;
        const int from = query.queryItemValue(QStringLiteral("pageToken")).toInt();
        QJsonObject out{{QStringLiteral("items"), QJsonArray::fromVariantList(all.toVariantList().mid(from, max))}};
        if (from + max < all.size())
            out.insert(QStringLiteral("nextPageToken"), QString::number(from + max));
        return out;
    };

    // users/@me/lists[/id]
    if (path.value(0) == QLatin1String("users")) {
        if (path.size() == 3 && method == "GET") {
            QJsonArray all;
            for (const List& l : m_lists)
                all.append(listJson(l));
            QJsonObject out = page(all);
            out.insert(QStringLiteral("kind"), QStringLiteral("tasks#taskLists"));
            return json(200, googleservice::withFields(out, query.queryItemValue(QStringLiteral("fields"), QUrl::FullyDecoded)));
        }
        if (path.size() == 3 && method == "POST") {
            List l;
            l.id = QStringLiteral("L%1").arg(++m_serial);
            l.title = in.value(QStringLiteral("title")).toString();
            l.etag = newEtag();
            l.updated = serverNow();
            m_lists.push_back(l);
            return json(200, listJson(l));
        }
        List* l = findList(path.value(3));
        if (!l)
            return refusal(404, QStringLiteral("Not Found"));
        if (method == "PATCH") {
            // The current title is the fallback when the body has no title string.
            l->title = in.value(QStringLiteral("title")).toString(l->title);
            l->etag = newEtag();
            l->updated = serverNow();
            return json(200, listJson(*l));
        }
        if (method == "DELETE") {
            if (l->id == defaultListID || m_undeletable.contains(l->id))
                return refusal(400, QStringLiteral("Invalid Value"));
            // findList returned a pointer into the vector's storage, so subtracting data() gives
            // the index to erase. The pointer must not be used after this.
            m_lists.erase(m_lists.begin() + (l - m_lists.data()));
            return json(204, {});
        }
        return refusal(405, QStringLiteral("Method Not Allowed"));
    }

    // lists/id/tasks[/id[/move]]
    List* l = findList(path.value(1));
    if (path.value(0) != QLatin1String("lists") || path.value(2) != QLatin1String("tasks") || !l)
        return refusal(404, QStringLiteral("Not Found"));
    if (path.size() == 3 && method == "GET") {
        m_taskQueries << QString::fromUtf8(rawQuery);
        // Deleted and hidden tasks (completed in another client, or cleared) only when asked for.
        const bool showDeleted = query.queryItemValue(QStringLiteral("showDeleted")) == QLatin1String("true");
        const bool showHidden = query.queryItemValue(QStringLiteral("showHidden")) == QLatin1String("true");
        // Decoded fully because the colons of a timestamp may arrive percent-encoded. The bound is
        // inclusive: a task updated exactly at that time is listed.
        const QString min = query.queryItemValue(QStringLiteral("updatedMin"), QUrl::FullyDecoded);
        const QDateTime minTime = QDateTime::fromString(min, Qt::ISODateWithMs);
        QJsonArray all;
        for (const Task& t : l->tasks)
            if ((showDeleted || !t.deleted) && (showHidden || !t.hidden) && (min.isEmpty() || platform::toQDateTime(t.updated) >= minTime))
                all.append(taskJson(t));
        // Runs before paging, so a changed order spans all pages. It is called under the mutex and
        // must not use the locking accessors. Without it, tasks come in the order they were
        // stored, and "position" carries the order among siblings.
        if (listOrder)
            listOrder(all);
        QJsonObject out = page(all);
        out.insert(QStringLiteral("kind"), QStringLiteral("tasks#tasks"));
        return json(200, googleservice::withFields(out, query.queryItemValue(QStringLiteral("fields"), QUrl::FullyDecoded)));
    }
    if (path.size() == 3 && method == "POST") {
        Task t;
        t.id = QStringLiteral("T%1").arg(++m_serial);
        applyTaskFields(t, in);
        t.etag = newEtag();
        t.updated = serverNow();
        // "parent" and "previous" place it; without "previous" it goes first among its siblings.
        t.parent = query.queryItemValue(QStringLiteral("parent"));
        // Zero sorts before the renumbered siblings, which start at 1. It stays in place when
        // "previous" is absent or names no task in this list.
        t.position = QStringLiteral("%1").arg(0, 20, 10, QLatin1Char('0'));
        const QString previous = query.queryItemValue(QStringLiteral("previous"));
        for (const Task& s : l->tasks)
            if (s.id == previous)
                t.position = s.position + QLatin1Char('5');
        m_inserts << QStringLiteral("%1 parent=%2 previous=%3").arg(t.title, t.parent, previous);
        l->tasks.push_back(t);
        l->updated = t.updated;
        renumber(*l, t.parent);
        return json(200, QJsonObject{{QStringLiteral("id"), t.id}, {QStringLiteral("etag"), t.etag}});
    }
    // A deleted task counts as unknown here, so a second DELETE of the same task gets 404.
    Task* t = nullptr;
    for (Task& candidate : l->tasks)
        if (candidate.id == path.value(3) && !candidate.deleted)
            t = &candidate;
    if (!t)
        return refusal(404, QStringLiteral("Not Found"));
    // Tested before anything is touched, so a refused write leaves the task, its etag and its time
    // as they were. A move is a POST and is not refused this way.
    if (m_refusals.contains(t->id) && (method == "PATCH" || method == "DELETE"))
        return refusal(m_refusals.value(t->id), QStringLiteral("Backend Error"));
    t->updated = serverNow();
    l->updated = t->updated;
    if (path.size() == 5 && path[4] == QLatin1String("move") && method == "POST") {
        const QString parent = query.queryItemValue(QStringLiteral("parent"));
        const QString previous = query.queryItemValue(QStringLiteral("previous"));
        m_moves << QStringLiteral("%1 parent=%2 previous=%3").arg(t->id, parent, previous);
        // Remembered because both sibling groups need new numbers: the old one closes its gap, the
        // new one makes room. When the parent stays the same, the second pass changes nothing.
        const QString oldParent = t->parent;
        t->parent = parent;
        QString position = QStringLiteral("%1").arg(0, 20, 10, QLatin1Char('0'));
        for (const Task& s : l->tasks)
            if (s.id == previous)
                position = s.position + QLatin1Char('5'); // just after it
        t->position = position;
        t->etag = newEtag();
        const QString movedID = t->id;
        renumber(*l, oldParent);
        renumber(*l, parent);
        (void)movedID;
        return json(200, QJsonObject{{QStringLiteral("id"), t->id}, {QStringLiteral("etag"), t->etag}});
    }
    if (method == "PATCH") {
        applyTaskFields(*t, in);
        t->etag = newEtag();
        return json(200, QJsonObject{{QStringLiteral("id"), t->id}, {QStringLiteral("etag"), t->etag}});
    }
    if (method == "DELETE") {
        // The task stays in the vector as a marked entry, so a later listing with showDeleted can
        // still report the deletion.
        t->deleted = true;
        t->etag = newEtag();
        return json(204, {});
    }
    return refusal(405, QStringLiteral("Method Not Allowed"));
}
