/*
 * Installs a handler on the test server that answers Toodledo calls from tasks held in memory, so
 * that a test can run sync operations and compare both sides. A request enters answer(), which
 * takes the next queued fault for its path, and goes on to apply(), which checks the access token
 * and picks the call. Adding, editing and deleting change the shared task map and move the stamps
 * that account/get.php reports. A test uses seed(), editOnWeb() and addFault() to set the scene
 * before it starts an operation, and task() or tasksTitled() to see the outcome.
 */
#pragma once
// A stateful Toodledo API v3 on the loopback server, written from the service's public
// documents: account/get with its edit stamps, folders/contexts as lists, tasks/get paged by
// start/num with its summary element, tasks/add|edit|delete in batches with "ref" echoed,
// tasks/deleted, notes answered empty, the token endpoint with HTTP Basic client credentials,
// error objects. Every answer carries "Date" from the server's clock, which runs `skew` seconds
// from the program's clock.
//
// Faults are queued per path and taken by the next request to that path: an answer in place of
// the real one (status, body), or the real one applied and then lost (the connection reset
// after part of the body, or the body cut short).
//
// Thread rules: the handler runs on the server's thread; tests read and seed under `lock`.
#include "ToodledoFixture.h"

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

#include <map>

namespace toodledo_test {

class ToodledoStandIn {
public:
    // Answer leaves the stored tasks untouched. The other two change them first, so the server has
    // done the work while the client misses the full answer.
    enum class FaultKind { Answer, ResetAfterApplying, TruncatedAfterApplying };
    struct Fault {
        FaultKind kind = FaultKind::Answer;
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
    };

    // Documented codes the stand-in answers with.
    static constexpr int kErrorInvalidToken = 2;
    static constexpr int kErrorOffline = 4;
    static constexpr int kErrorTaskRefused = 611;
    // An add is refused when this text stands anywhere in its title; edits are not checked for it.
    static const inline QByteArray kRefusedTitleMark = "[refused]";

    // The handler keeps `this`, so the object must live as long as the server may still pass
    // requests to it.
    explicit ToodledoStandIn(HttpServer& server)
    {
        server.setHandler([this](const kr::test::HttpRequest& r) -> std::optional<HttpReply> { return answer(r); });
    }

    // ---- Seeding and reading (any thread) ----
    std::mutex lock;
    // With 120 the server is two minutes ahead of the program, with -120 two minutes behind.
    std::atomic<double> skew{0};          // server clock minus the program's, seconds
    std::atomic<bool> refuseRefresh{false};
    std::atomic<bool> refuseTitles{true}; // adds of a title with kRefusedTitleMark are refused
    // guarded by lock
    QString accessToken = QStringLiteral("AT-1");
    // These two values match what ToodledoFixture::SetUp stores, so the first call is accepted
    // without a refresh.
    QString refreshToken = QStringLiteral("RT-1");
    // The map is ordered by id, which keeps the order of the pages in getTasks() the same from one
    // request to the next.
    std::map<qint64, QVariantMap> tasks;   // by id
    QList<QByteArray> tokenAuthorizations; // "Authorization" of each token request

    // Whole seconds, rounded down after the skew is added: 1000.9 with a skew of -2 gives 998.
    qint64 serverNow() const { return qint64(std::floor(platform::toUnixSeconds(platform::Clock::now()) + skew)); }
    // Stores the task under its "id" and replaces any "modified" it came with.
    void seed(QVariantMap task)
    {
        std::lock_guard g(lock);
        const qint64 id = task.value(QStringLiteral("id")).toLongLong();
        task.insert(QStringLiteral("modified"), serverNow());
        tasks[id] = task;
        // Keeps later adds clear of seeded ids: seeding 5000 makes the next add 5001, while
        // seeding 7 leaves the counter at 1000.
        m_nextID = std::max(m_nextID, id + 1);
        m_lastEditTask = serverNow();
    }
    // A change made on the web: the task's fields and its "modified" at the server's now.
    void editOnWeb(qint64 id, const QVariantMap& fields)
    {
        // The id must belong to a task already stored, since only the given fields and "modified"
        // are written. Moving the edit stamp as well is what makes the change visible in
        // account/get.php.
        std::lock_guard g(lock);
        for (auto it = fields.cbegin(); it != fields.cend(); ++it)
            tasks[id].insert(it.key(), it.value());
        tasks[id].insert(QStringLiteral("modified"), serverNow());
        m_lastEditTask = serverNow();
    }
    QVariantMap task(qint64 id)
    {
        std::lock_guard g(lock);
        return tasks[id];
    }
    // Returns copies of all matches, so a test can count the duplicates left by an add that was
    // sent twice.
    QList<QVariantMap> tasksTitled(const QString& title)
    {
        std::lock_guard g(lock);
        QList<QVariantMap> out;
        for (const auto& [id, t] : tasks)
            if (t.value(QStringLiteral("title")).toString() == title)
                out << t;
        return out;
    }
    // Faults for one path are used in the order they were added, one per request. The path is
    // given without "/3/", as in "tasks/add.php".
    void addFault(const QString& path, const Fault& fault)
    {
        std::lock_guard g(lock);
        m_faults[path].append(fault);
    }
    // The fault taken by the n-th request to the path from now (1 = the next one).
    void addFaultAt(const QString& path, int nth, const Fault& fault)
    {
        // Empty entries fill the places before the fault, and each lets one request through
        // unharmed: on an empty queue nth = 3 adds two of them and then the fault. If the queue
        // already holds nth or more entries the fault goes to its end, so add faults for a path in
        // rising order of nth.
        std::lock_guard g(lock);
        auto& queue = m_faults[path];
        while (queue.size() < nth - 1)
            queue.append(std::nullopt);
        queue.append(fault);
    }

    static Fault status(int code, const QByteArray& body, const QByteArray& type = "application/json") { return {FaultKind::Answer, code, body, type}; }

private:
    // Unlike field() in the fixture, a repeated name keeps its last value. Pairs without "=" or
    // with an empty name are dropped.
    static QMap<QString, QString> formOf(const QByteArray& body)
    {
        QMap<QString, QString> out;
        for (const QByteArray& pair : body.split('&')) {
            const qsizetype eq = pair.indexOf('=');
            if (eq > 0)
                out.insert(QString::fromUtf8(pair.left(eq)), QUrl::fromPercentEncoding(pair.mid(eq + 1)));
        }
        return out;
    }
    // Text that isn't JSON gives a value whose toList() is empty, so the calls below then do
    // nothing to any task.
    static QVariant jsonField(const QString& text) { return QJsonDocument::fromJson(text.toUtf8()).toVariant(); }
    static QVariantMap error(int code, const QString& text) { return {{QStringLiteral("errorCode"), code}, {QStringLiteral("errorDesc"), text}}; }

    HttpReply reply(const QVariant& value, int status = 200) const
    {
        HttpReply r = json(value, status);
        const QDateTime at = QDateTime::fromSecsSinceEpoch(serverNow(), QTimeZone::utc());
        // The C locale keeps day and month names English on every machine; second 0 reads "Thu, 01
        // Jan 1970 00:00:00 GMT".
        r.headers.append({"Date", QLocale::c().toString(at, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'")).toLatin1()});
        return r;
    }

    std::optional<HttpReply> answer(const kr::test::HttpRequest& request)
    {
        // Held for the whole request. The helpers called from here must not lock again, nor call
        // seed(), task() or the other public functions that do, because std::mutex is not
        // recursive.
        std::lock_guard g(lock);
        QString path = QString::fromUtf8(request.path);
        if (!path.startsWith(QStringLiteral("/3/")))
            return std::nullopt;
        // Cuts the "/3/" off, so "/3/tasks/get.php" becomes "tasks/get.php", the form used in
        // apply() and in the fault queues.
        path = path.mid(3);
        std::optional<Fault> fault;
        // Padding entries are taken here as well, which is how addFaultAt() counts requests.
        if (auto it = m_faults.find(path); it != m_faults.end() && !it->second.isEmpty())
            fault = it->second.takeFirst();
        // Returned before the token check and before any change to the tasks. It is not built by
        // reply(), so no "Date" is added to it here.
        if (fault && fault->kind == FaultKind::Answer) {
            HttpReply r;
            r.status = fault->status;
            r.headers = {{"Content-Type", fault->contentType}};
            r.body = fault->body;
            return r;
        }
        // The change is made before the answer is cut. A client that simply repeats a lost add
        // therefore creates a second task.
        HttpReply r = apply(path, formOf(request.body), request);
        // A reset sends none of the body; a truncated answer breaks off at half its size, so 101
        // bytes give 50.
        if (fault && fault->kind == FaultKind::ResetAfterApplying)
            r.resetAfterBytes = 0;
        else if (fault && fault->kind == FaultKind::TruncatedAfterApplying)
            r.resetAfterBytes = r.body.size() / 2;
        return r;
    }

    HttpReply apply(const QString& path, const QMap<QString, QString>& form, const kr::test::HttpRequest& request)
    {
        // Comes before the access token check, because a client asks for a new token when its old
        // one is no longer good.
        if (path == QStringLiteral("account/token.php"))
            return token(form, request);
        if (form.value(QStringLiteral("access_token")) != accessToken)
            return reply(error(kErrorInvalidToken, QStringLiteral("Invalid token")), 401);
        // The folder, context and note stamps stay at 1 to match their empty lists; only the two
        // task stamps move.
        if (path == QStringLiteral("account/get.php"))
            return reply(QVariantMap{{QStringLiteral("userid"), QStringLiteral("u1")},
                                     {QStringLiteral("email"), QStringLiteral("user@example.org")},
                                     {QStringLiteral("pro"), 1},
                                     {QStringLiteral("lastedit_folder"), 1},
                                     {QStringLiteral("lastedit_context"), 1},
                                     {QStringLiteral("lastedit_task"), m_lastEditTask},
                                     {QStringLiteral("lastdelete_task"), m_lastDeleteTask},
                                     {QStringLiteral("lastedit_note"), 1},
                                     {QStringLiteral("lastdelete_note"), 1}});
        if (path == QStringLiteral("folders/get.php") || path == QStringLiteral("contexts/get.php"))
            return reply(QVariantList{});
        if (path == QStringLiteral("notes/get.php"))
            return reply(QVariantList{QVariantMap{{QStringLiteral("num"), 0}, {QStringLiteral("total"), 0}}});
        if (path == QStringLiteral("notes/deleted.php"))
            return reply(QVariantList{QVariantMap{{QStringLiteral("num"), 0}}});
        if (path == QStringLiteral("tasks/get.php"))
            return getTasks(form);
        if (path == QStringLiteral("tasks/add.php") || path == QStringLiteral("tasks/edit.php"))
            return changeTasks(jsonField(form.value(QStringLiteral("tasks"))).toList(), path == QStringLiteral("tasks/add.php"));
        if (path == QStringLiteral("tasks/delete.php")) {
            QVariantList out;
            for (const QVariant& id : jsonField(form.value(QStringLiteral("tasks"))).toList()) {
                // Erasing an unknown id does nothing, yet the id is still recorded as deleted and
                // echoed.
                tasks.erase(id.toLongLong());
                m_deleted.append({id.toLongLong(), serverNow()});
                out << QVariantMap{{QStringLiteral("id"), id.toLongLong()}};
            }
            m_lastDeleteTask = serverNow();
            return reply(out);
        }
        if (path == QStringLiteral("tasks/deleted.php")) {
            // The first element holds the place of the summary, whose count is known only after
            // the loop.
            QVariantList out{QVariantMap{{QStringLiteral("num"), 0}}};
            const qint64 after = form.value(QStringLiteral("after")).toLongLong();
            // Strictly later than "after": a deletion stamped 100 is sent for 99 but not for 100.
            for (const auto& [id, stamp] : std::as_const(m_deleted))
                if (stamp > after)
                    out << QVariantMap{{QStringLiteral("id"), id}, {QStringLiteral("stamp"), stamp}};
            out[0] = QVariantMap{{QStringLiteral("num"), out.size() - 1}};
            return reply(out);
        }
        return reply(error(1, QStringLiteral("Unknown call")), 404);
    }

    HttpReply token(const QMap<QString, QString>& form, const kr::test::HttpRequest& request)
    {
        // Recorded before the refresh token is judged, so refused requests are in the list too.
        tokenAuthorizations << request.header("Authorization");
        if (refuseRefresh || form.value(QStringLiteral("refresh_token")) != refreshToken)
            return reply(QVariantMap{{QStringLiteral("error"), QStringLiteral("invalid_grant")}}, 400);
        // The first refresh gives "AT-2" and the second "AT-3". The previous access token stops
        // working at once, while the refresh token stays the same.
        accessToken = QStringLiteral("AT-%1").arg(++m_tokenCount + 1);
        return reply(QVariantMap{{QStringLiteral("access_token"), accessToken},
                                 {QStringLiteral("expires_in"), 7200},
                                 {QStringLiteral("token_type"), QStringLiteral("Bearer")},
                                 {QStringLiteral("refresh_token"), refreshToken}});
    }

    // Without "after" every task with a positive "modified" matches. Without "comp" both kinds
    // match; 1 picks completed tasks and 0 open ones.
    HttpReply getTasks(const QMap<QString, QString>& form)
    {
        const qint64 after = form.value(QStringLiteral("after")).toLongLong();
        const int comp = form.contains(QStringLiteral("comp")) ? form.value(QStringLiteral("comp")).toInt() : -1;
        const int start = form.value(QStringLiteral("start")).toInt();
        // A page holds at most 1000 tasks, whatever the client asks for.
        const int num = std::min(1000, form.contains(QStringLiteral("num")) ? form.value(QStringLiteral("num")).toInt() : 1000);
        QVariantList matching;
        for (const auto& [id, t] : tasks) {
            const bool completed = t.value(QStringLiteral("completed")).toLongLong() != 0;
            if (t.value(QStringLiteral("modified")).toLongLong() > after && (comp == -1 || (comp == 1) == completed))
                matching << t;
        }
        QVariantList out{QVariantMap{{QStringLiteral("num"), 0}, {QStringLiteral("total"), matching.size()}}};
        // With 120 matches, start 50 and num 50 send items 50 to 99, and start 100 sends the last
        // 20. A start past the end sends the summary alone.
        for (qsizetype i = start; i < matching.size() && i < start + num; ++i)
            out << matching[i];
        // "num" counts this page and "total" all matches, so the client can tell whether to ask
        // for more.
        out[0] = QVariantMap{{QStringLiteral("num"), out.size() - 1}, {QStringLiteral("total"), matching.size()}};
        return reply(out);
    }

    // Each task is judged by itself: a refused one puts an error object in its place in the
    // answer, and the rest of the batch is still carried out.
    HttpReply changeTasks(const QVariantList& sent, bool add)
    {
        QVariantList out;
        for (const QVariant& v : sent) {
            QVariantMap fields = v.toMap();
            // Taken out of the fields so that it isn't stored with the task; it returns only in
            // the answer.
            const QVariant ref = fields.take(QStringLiteral("ref"));
            if (add && refuseTitles && fields.value(QStringLiteral("title")).toString().contains(QString::fromLatin1(kRefusedTitleMark))) {
                QVariantMap e = error(kErrorTaskRefused, QStringLiteral("Refused"));
                e.insert(QStringLiteral("ref"), ref);
                out << e;
                continue;
            }
            // The id is drawn after the refusal check, so refused adds use up none; the first add
            // gets 1000.
            const qint64 id = add ? m_nextID++ : fields.value(QStringLiteral("id")).toLongLong();
            // This must come before tasks[id] below, which would create the missing task.
            if (!add && !tasks.count(id)) {
                out << error(605, QStringLiteral("Invalid task id"));
                continue;
            }
            QVariantMap& t = tasks[id];
            // Fields that were not sent keep their old values. The date step that follows turns
            // 100000 into 86400 + 43200 = 129600 and leaves 0, meaning no date, as it is.
            for (auto it = fields.cbegin(); it != fields.cend(); ++it)
                t.insert(it.key(), it.value());
            // Dates without a time are kept as noon GMT of their GMT day, whatever time came.
            for (const char* key : {"duedate", "startdate", "completed"})
                if (const qint64 v = t.value(QString::fromLatin1(key)).toLongLong(); v > 0)
                    t.insert(QString::fromLatin1(key), v - v % 86400 + 43200);
            // Set after the merge, so the server's id and time win over whatever the client sent.
            t.insert(QStringLiteral("id"), id);
            t.insert(QStringLiteral("modified"), serverNow());
            if (add)
                t.insert(QStringLiteral("added"), serverNow());
            // A copy, so that "ref" goes into the answer and not into the stored task.
            QVariantMap echo = t;
            if (ref.isValid())
                echo.insert(QStringLiteral("ref"), ref);
            out << echo;
        }
        // Moves once per call, even if no task in the batch was accepted.
        m_lastEditTask = serverNow();
        return reply(out);
    }

    // guarded by lock
    std::map<QString, QList<std::optional<Fault>>> m_faults;
    qint64 m_nextID = 1000;
    qint64 m_lastEditTask = 1;
    qint64 m_lastDeleteTask = 1;
    int m_tokenCount = 0;
    // Id and time of each deletion, in the order they were made.
    QList<QPair<qint64, qint64>> m_deleted;
};

} // namespace toodledo_test
