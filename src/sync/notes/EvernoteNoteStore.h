#pragma once
// The signed-in user's note store: the service's calls as binary messages posted over HTTP.
//
// Every call carries the user's token as its first argument; a reply holds either the result
// (field 0) or one of the service's exceptions. HTTP statuses other than 200, transport failures
// and undecodable replies become Transport errors; a 429 or 503 answer is waited out (its
// Retry-After, at most twice, never past the step's watchdog) and then given up as a network error.
//
// Addresses: https only; plain http only to loopback hosts (tests).
//
// Threads: calls from any thread. The HTTP client lives on a thread of its own; each completion
// runs exactly once through the response dispatcher (the sync operation's step queue), or on the
// client's thread when none is set. m_mutex guards m_calls, m_dispatcher and m_busyObserver.
#include "sync/notes/EDAMTypes.h"

#include <QThread>
#include <QUrl>

#include <functional>
#include <memory>
#include <mutex>
#include <set>

namespace platform::http {
class HttpClient;
class Transfer;
} // namespace platform::http
class SyncTimer;

class EvernoteNoteStore : public std::enable_shared_from_this<EvernoteNoteStore> {
public:
    using Dispatcher = std::function<void(std::function<void()>)>;
    template <class T>
    using Completion = std::function<void(const T& result, const edam::EDAMError& error)>;
    // The generic form: the result value (field 0) or an error.
    using ValueCompletion = std::function<void(const edam::Value* result, const edam::EDAMError& error)>;

    static constexpr double kRequestTimeoutSeconds = 120;
    static constexpr qint64 kMaxReplyBytes = 100LL * 1024 * 1024;

    static std::shared_ptr<EvernoteNoteStore> make(const QUrl& url, const QString& token);
    ~EvernoteNoteStore();

    void setResponseDispatcher(Dispatcher dispatcher);
    // Told the wait, in seconds, of every call the service turned away for a while (a 429 or 503
    // given up with its Retry-After, or the service's rate limit), before its completion runs.
    void setBusyObserver(std::function<void(qint64 seconds)> observer);
    // Stops every call in flight; their completions never run.
    void cancelAll();
    QUrl url() const { return m_url; }

    void call(const QString& name, edam::Struct arguments, ValueCompletion done);

    void getSyncState(Completion<edam::SyncState> done);
    void getFilteredSyncChunk(qint32 afterUSN, qint32 maxEntries, const edam::SyncChunkFilter& filter, Completion<edam::SyncChunk> done);
    void getDefaultNotebook(Completion<edam::Notebook> done);
    void listTags(Completion<std::vector<edam::Tag>> done);
    void getNoteContent(const QString& guid, Completion<QString> done);
    void getResourceData(const QString& guid, Completion<QByteArray> done);
    void createNotebook(const edam::Notebook& notebook, Completion<edam::Notebook> done);
    void updateNotebook(const edam::Notebook& notebook, Completion<qint32> done);
    void createNote(const edam::Note& note, Completion<edam::Note> done);
    void updateNote(const edam::Note& note, Completion<edam::Note> done);
    void deleteNote(const QString& guid, Completion<qint32> done);

private:
    struct Call;
    EvernoteNoteStore(const QUrl& url, const QString& token);
    void send(const std::shared_ptr<Call>& call);
    void finish(const std::shared_ptr<Call>& call, const edam::Value* result, const edam::EDAMError& error);

    const QUrl m_url;
    const QString m_token;
    std::unique_ptr<QThread> m_thread;
    std::unique_ptr<platform::http::HttpClient> m_client; // lives on m_thread
    std::atomic<qint32> m_sequence{0};

    std::mutex m_mutex;
    Dispatcher m_dispatcher;
    std::function<void(qint64)> m_busyObserver;
    std::set<std::shared_ptr<Call>> m_calls; // in flight or waiting out a busy answer
};
