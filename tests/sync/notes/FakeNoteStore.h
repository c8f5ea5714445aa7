#pragma once
// The note service for tests: its note store as an in-memory account (update counter,
// fullSyncBefore, default notebook, trash, expunged lists, resource data) answering the binary
// calls on the loopback web server. Chunks carry notes without bodies or resource data, as the
// service sends them. Errors are injected per call name; every call is recorded. The sync state
// and chunks carry the service's clock, which runs `skewSeconds` from the program's.
//
// Threads: the server answers on its own thread; m_mutex guards everything below.
#include "support/HttpServer.h"
#include "sync/notes/EDAMTypes.h"

#include <QMutex>

#include <atomic>

#include <deque>
#include <map>

namespace kr::test {

class FakeNoteStore {
public:
    struct Call {
        QString name;
        edam::Struct arguments;
    };
    // What an injected failure answers.
    struct Failure {
        // None: answered as usual (a later failure in the queue meets a later call); Truncated:
        // the call is applied and its answer cut short.
        enum class Kind { User, System, NotFound, HttpStatus, Truncated, None } kind = Kind::User;
        qint32 code = 0;
        std::optional<qint32> rateLimitDuration;
        int status = 0;
        QByteArray retryAfter;
    };

    static const QByteArray kPath;
    static const QString kToken;

    [[nodiscard]] QString start();
    QUrl url() const { return m_server.url(QString::fromLatin1(kPath)); }
    HttpServer& server() { return m_server; }

    // ---- The account ----
    QString addNotebook(const QString& name, bool isDefault = false, std::optional<edam::NotebookRestrictions> r = std::nullopt);
    QString addTag(const QString& name);
    QString addNote(const QString& title, const QString& notebookGuid, const QString& content = QStringLiteral("<en-note>body</en-note>"),
                    std::vector<std::pair<QByteArray, QString>> resources = {}); // (data, mime)
    void updateNote(const QString& guid, const std::function<void(edam::Note&)>& change);
    // An edit made in the service's own client: "updated" is the service's now.
    void editOnWeb(const QString& guid, const std::function<void(edam::Note&)>& change);
    // The service's clock, in its milliseconds since 1970: the program's moved by `skewSeconds`.
    qint64 serverNow() const;
    std::atomic<double> skewSeconds{0};
    void trashNote(const QString& guid);
    void renameTag(const QString& guid, const QString& name);
    // The first resource's bytes replaced, its hash left as it was.
    void corruptResource(const QString& noteGuid);
    void expungeNote(const QString& guid);
    void setFullSyncBefore(qint64 t);
    qint32 updateCount() const;
    qint64 fullSyncBefore() const;
    std::optional<edam::Note> note(const QString& guid) const;
    std::optional<edam::Notebook> notebook(const QString& guid) const;
    int noteCount() const;

    // The next `times` calls of that name fail.
    void failNext(const QString& call, const Failure& failure, int times = 1);
    QList<Call> calls() const;
    int callCount(const QString& name) const;
    void clearCalls();

private:
    HttpReply answer(const HttpRequest& request);
    edam::Struct handle(const QString& name, const edam::Struct& args, bool* ok);
    edam::SyncChunk chunk(qint32 after, qint32 max, const edam::SyncChunkFilter& filter) const;
    qint32 nextUSN() { return ++m_updateCount; }

    HttpServer m_server;
    mutable QMutex m_mutex;
    qint32 m_updateCount = 0;
    qint64 m_fullSyncBefore = 0;
    QString m_defaultNotebook;
    std::map<QString, edam::Notebook> m_notebooks;
    std::map<QString, edam::Tag> m_tags;
    std::map<QString, edam::Note> m_notes; // with content and resource data
    std::map<QString, QByteArray> m_resourceData;
    std::vector<std::pair<qint32, QString>> m_expungedNotes;
    std::map<QString, std::deque<Failure>> m_failures;
    QList<Call> m_calls;
    int m_guidCounter = 0;
};

} // namespace kr::test
