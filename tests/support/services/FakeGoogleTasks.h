#pragma once
// A fake of the task web service's API on the loopback server, with state: task lists and tasks,
// paging, "updatedMin", "showDeleted" and "showHidden" (a task completed in another client is
// hidden), inserts and moves placed by "parent" and "previous" that rewrite the 20-digit
// "position" of the siblings, patches, deletions, the batch endpoint and injected faults. The default list refuses deletion
// (400); a request with another token than `validToken` gets 401; `dateSkewSeconds` moves the
// "Date" header and the service's stamps, `sendDate` false leaves it out.
//
// Thread rules: the handler runs on the server's thread; the test reads and sets state between
// runs, or through the accessors, which take the mutex.
#include "support/HttpServer.h"
#include "support/services/GoogleServiceParts.h"

#include <QJsonObject>
#include <QMap>
#include <QMutex>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class FakeGoogleTasks {
public:
    struct Task {
        QString id, title, notes, due, status, completed, parent, position, etag;
        double updated = 0; // time value
        bool deleted = false;
        bool hidden = false;
    };
    struct List {
        QString id, title, etag;
        double updated = 0;
        std::vector<Task> tasks; // in insertion order
    };

    explicit FakeGoogleTasks(kr::test::HttpServer& server);

    // ---- state (under the mutex) ----
    QString addList(const QString& title);
    QString addTask(const QString& listID, const QString& title, const QString& parent = {}, const QString& notes = {});
    std::vector<List> lists() const;
    std::optional<Task> task(const QString& listID, const QString& taskID) const;
    void editTask(const QString& listID, const QString& taskID, const std::function<void(Task&)>& edit);
    QStringList moveLog() const;   // "taskID parent=<p> previous=<q>" per move
    QStringList insertLog() const; // "title parent=<p> previous=<q>" per insert
    using Fault = googleservice::Fault;
    // The next matching requests get this reply instead of the state's answer (or after it was
    // applied, its answer lost).
    void addFault(const Fault& fault);
    // Set before a run: re-orders a task read's items (the order of tasks.list is not documented).
    std::function<void(QJsonArray& items)> listOrder;
    int batchCount() const;
    // Ids of lists that refuse deletion besides the default one.
    void setUndeletable(const QStringList& ids);
    // Tasks whose patch or deletion is answered with this status (503: a passing failure).
    void setRefusal(const QString& taskID, int status);
    // Query strings of the task-list reads, in order.
    QStringList taskQueries() const;

    // The service's clock: the program's moved by `dateSkewSeconds`, in "Date" and every stamp.
    double serverNow() const;

    QString validToken = QStringLiteral("access-1");
    QString defaultListID;
    double dateSkewSeconds = 0;
    bool sendDate = true;

private:
    kr::test::HttpReply handle(const kr::test::HttpRequest& request);
    kr::test::HttpReply single(const QByteArray& method, const QString& path, const QByteArray& query, const QByteArray& body);
    std::optional<Fault> takeFault(const kr::test::HttpRequest& request);
    List* findList(const QString& id);
    QString newEtag();
    void renumber(List& list, const QString& parent);

    mutable QMutex m_mutex;
    std::vector<List> m_lists;
    QStringList m_moves;
    QStringList m_inserts;
    std::vector<Fault> m_faults;
    QStringList m_undeletable;
    QMap<QString, int> m_refusals;
    QStringList m_taskQueries;
    int m_batches = 0;
    int m_serial = 0;
};
