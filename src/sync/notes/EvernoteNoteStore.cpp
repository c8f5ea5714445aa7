/*
 * Posts binary Thrift calls to the note service and hands each decoded answer to its completion. A
 * public method gives the call's name and numbered arguments; call() adds the token and registers
 * a Call in m_calls, send() posts it, and every ending goes through finish(). A busy answer leads
 * back to send() through a timer, with the same body. Membership in m_calls decides who may still
 * answer: finish() and cancelAll() both take the call out under m_mutex, and whichever comes
 * second finds nothing to do.
 */
#include "sync/notes/EvernoteNoteStore.h"

#include "common/logging/KRLog.h"
#include "platform/http/HttpClient.h"
#include "platform/http/RetryAfter.h"
#include "platform/time/Clock.h"
#include "sync/core/SyncOperation.h"
#include "sync/core/SyncTimer.h"

#include <algorithm>
#include <limits>

using edam::EDAMError;
using edam::Struct;
using edam::Value;
using edam::WireType;
using platform::http::HttpClient;
using platform::http::RetryAfter;

// One request with all its resends, shared by m_calls, the transfer's handler and the retry timer.
// The encoded body is kept so that a resend posts the same bytes, sequence number included.
struct EvernoteNoteStore::Call {
    QString name;
    QByteArray body;
    ValueCompletion done;
    std::shared_ptr<platform::http::Transfer> transfer;
    std::shared_ptr<SyncTimer> timer;
    int busyWaits = 0;
    // Set once in call() and not by a resend, so the time spent waiting counts against the step's
    // limit.
    double firstSent = 0;
};

namespace {

// The code is the HTTP client's own error code, an HTTP status or the code of a Thrift exception;
// 0 marks a reply that arrived but can't be used.
EDAMError transportError(qint64 code, const QString& message)
{
    EDAMError e;
    e.kind = EDAMError::Kind::Transport;
    e.transportCode = code;
    e.message = message;
    return e;
}

// A result of type T from the reply's field 0; a reply without one is a fault of the call.
template <class T, class Convert>
EvernoteNoteStore::ValueCompletion typed(EvernoteNoteStore::Completion<T> done, Convert convert)
{
    // On an error the caller gets a default-constructed T beside it; convert runs only on a result
    // that exists, so converters need no null check.
    return [done = std::move(done), convert](const Value* result, const EDAMError& error) {
        if (error.isError())
            return done(T{}, error);
        if (!result)
            return done(T{}, transportError(0, QStringLiteral("the reply has no result")));
        done(convert(*result), error);
    };
}

// Adapts a type's fromStruct, which takes a Struct, to the Value that typed() hands its converter.
auto structOf = [](auto fromStruct) { return [fromStruct](const Value& v) { return fromStruct(v.structure()); }; };
qint32 int32Of(const Value& v) { return qint32(v.integer); }

} // namespace

// The constructor is private, out of reach of std::make_shared. Shared ownership is required
// because send() calls weak_from_this().
std::shared_ptr<EvernoteNoteStore> EvernoteNoteStore::make(const QUrl& url, const QString& token)
{
    return std::shared_ptr<EvernoteNoteStore>(new EvernoteNoteStore(url, token));
}

EvernoteNoteStore::EvernoteNoteStore(const QUrl& url, const QString& token) : m_url(url), m_token(token)
{
    m_thread = std::make_unique<QThread>();
    m_thread->setObjectName(QStringLiteral("Note store HTTP"));
    m_thread->start();
    // A QObject moved to the new thread makes the lambda run there, so the client and its network
    // objects belong to that thread. The blocking call means m_client is set before the
    // constructor returns.
    auto* context = new QObject;
    context->moveToThread(m_thread.get());
    QMetaObject::invokeMethod(
        context,
        [this] {
            m_client = std::make_unique<HttpClient>();
            m_client->setTimeoutSeconds(kRequestTimeoutSeconds);
            m_client->setMaxBodyBytes(kMaxReplyBytes);
        },
        Qt::BlockingQueuedConnection);
    // The object now lives on the other thread, so that thread's event loop has to delete it.
    context->deleteLater();
}

EvernoteNoteStore::~EvernoteNoteStore()
{
    cancelAll();
    // This happens because a response handler locks the weak pointer and can so become the last
    // owner. The blocking call below would then wait for its own thread for ever.
    if (QThread::currentThread() == m_thread.get()) {
        // The last owner let go inside one of the client's own answers: deleted now, its
        // network objects' queued events would reach freed objects. Deleted once the thread
        // ends, which runs its deferred deletions.
        m_client.release()->deleteLater();
        // A thread can't wait for its own end, so the QThread object is released here instead of
        // joined.
        m_thread->quit();
        m_thread.release()->deleteLater();
        return;
    }
    // The client must go while its thread still runs events; only then is the thread stopped and
    // joined.
    QMetaObject::invokeMethod(m_client.get(), [this] { m_client.reset(); }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
}

// finish() reads the dispatcher when a call ends, so a change also applies to calls already in
// flight.
void EvernoteNoteStore::setResponseDispatcher(Dispatcher dispatcher)
{
    std::lock_guard g(m_mutex);
    m_dispatcher = std::move(dispatcher);
}

void EvernoteNoteStore::setBusyObserver(std::function<void(qint64 seconds)> observer)
{
    std::lock_guard g(m_mutex);
    m_busyObserver = std::move(observer);
}

// Once the swap is done, finish() no longer finds these calls and drops their answers. Timers and
// transfers are stopped outside the lock. A completion already handed to the dispatcher is not
// recalled.
void EvernoteNoteStore::cancelAll()
{
    std::set<std::shared_ptr<Call>> calls;
    {
        std::lock_guard g(m_mutex);
        calls.swap(m_calls);
    }
    for (const auto& call : calls) {
        if (call->timer)
            call->timer->invalidate();
        if (call->transfer)
            call->transfer->cancel();
    }
}

void EvernoteNoteStore::call(const QString& name, Struct arguments, ValueCompletion done)
{
    // Field 1 is overwritten with the token, so callers number their own arguments from 2.
    arguments[1] = Value::string(m_token);
    edam::Message message{name, edam::MessageType::Call, ++m_sequence, std::move(arguments)};
    auto call = std::make_shared<Call>();
    call->name = name;
    call->body = edam::encodeMessage(message);
    call->done = std::move(done);
    call->firstSent = platform::Clock::now();
    {
        std::lock_guard g(m_mutex);
        // Must come before send(): a refused address finishes the call at once, and finish()
        // ignores a call that is not in the set.
        m_calls.insert(call);
    }
    send(call);
}

void EvernoteNoteStore::send(const std::shared_ptr<Call>& call)
{
    if (const auto refused = HttpClient::checkAddress(m_url, false)) {
        finish(call, nullptr, transportError(refused.code, refused.message));
        return;
    }
    platform::http::Request request;
    request.method = "POST";
    request.url = m_url;
    request.body = call->body;
    request.headers = {{"Content-Type", "application/x-thrift"}, {"Accept", "application/x-thrift"}};
    // A pending transfer or timer does not keep the store alive; an answer that arrives after the
    // store is gone is dropped.
    std::weak_ptr<EvernoteNoteStore> weak = weak_from_this();
    auto transfer = m_client->send(request, [weak, call](const platform::http::Response& response) {
        auto self = weak.lock();
        if (!self)
            return;
        if (response.error)
            return self->finish(call, nullptr, transportError(response.error.code, response.error.message));
        if (RetryAfter::isBusyStatus(response.status)) {
            // With 40 seconds gone since the first send, 40 fewer remain for waiting. An empty
            // wait means give up.
            const double secondsLeft = kDefaultSyncStepTimeout - (platform::Clock::now() - call->firstSent);
            const auto wait = RetryAfter::waitBeforeResend(response.status, response.retryAfterSeconds, call->busyWaits, secondsLeft);
            if (!wait) {
                const auto busy = RetryAfter::giveUpError(response.status, response.retryAfterSeconds, secondsLeft);
                EDAMError error = transportError(busy.code, busy.message);
                // Clamped to fit 32 bits: 90 stays 90, a negative value becomes 0. Setting it
                // makes finish() tell the busy observer.
                if (response.retryAfterSeconds)
                    error.rateLimitDuration = qint32(std::clamp<qint64>(*response.retryAfterSeconds, 0, std::numeric_limits<qint32>::max()));
                return self->finish(call, nullptr, error);
            }
            ++call->busyWaits;
            // Check and timer start share one lock. Either cancelAll() emptied the set before and
            // no timer starts, or it swaps afterwards and finds the timer to invalidate.
            std::lock_guard g(self->m_mutex);
            if (!self->m_calls.count(call))
                return;
            call->timer = SyncTimer::start(double(*wait), [weak, call] {
                if (auto again = weak.lock()) {
                    std::unique_lock g2(again->m_mutex);
                    if (again->m_calls.count(call)) {
                        // send() takes m_mutex itself and std::mutex is not recursive, so the lock
                        // must be released first.
                        g2.unlock();
                        again->send(call);
                    }
                }
            });
            return;
        }
        if (response.status != 200)
            return self->finish(call, nullptr, transportError(response.status, QStringLiteral("HTTP status %1").arg(response.status)));
        QString decodeError;
        const auto message = edam::decodeMessage(response.body, &decodeError);
        if (!message)
            return self->finish(call, nullptr, transportError(0, QStringLiteral("undecodable reply: %1").arg(decodeError)));
        // A Thrift application exception carries its text in field 1 and its code in field 2.
        if (message->type == edam::MessageType::Exception) {
            const QString text = edam::stringField(message->body, 1).value_or(QString());
            return self->finish(call, nullptr, transportError(edam::integerField(message->body, 2).value_or(0), text));
        }
        if (message->type != edam::MessageType::Reply || message->name != call->name)
            return self->finish(call, nullptr, transportError(0, QStringLiteral("reply to another call")));
        const EDAMError error = edam::errorFromResult(message->body);
        auto it = message->body.find(0);
        // The pointer leads into the local message, so it is valid only during this call; finish()
        // copies the value.
        self->finish(call, error.isError() || it == message->body.end() ? nullptr : &it->second, error);
    });
    std::lock_guard g(m_mutex);
    call->transfer = transfer;
}

void EvernoteNoteStore::finish(const std::shared_ptr<Call>& call, const Value* result, const EDAMError& error)
{
    Dispatcher dispatcher;
    std::function<void(qint64)> busyObserver;
    {
        std::lock_guard g(m_mutex);
        // A cancelled call never answers.
        if (!m_calls.erase(call))
            return;
        // Copied out so that the callbacks run without the lock; a completion may start another
        // call, which takes m_mutex.
        dispatcher = m_dispatcher;
        busyObserver = m_busyObserver;
    }
    // Runs directly on the current thread, not through the dispatcher.
    if (error.rateLimitDuration && busyObserver)
        busyObserver(*error.rateLimitDuration);
    // A dispatcher may run the completion after the reply has been freed, so the closure owns its
    // own copy.
    std::optional<Value> copy;
    if (result)
        copy = *result;
    auto run = [call, copy = std::move(copy), error] { call->done(copy ? &*copy : nullptr, error); };
    if (dispatcher)
        dispatcher(std::move(run));
    else
        run();
}

// ---- The calls ----

void EvernoteNoteStore::getSyncState(Completion<edam::SyncState> done)
{
    call(QStringLiteral("getSyncState"), {}, typed<edam::SyncState>(std::move(done), structOf(&edam::SyncState::fromStruct)));
}

void EvernoteNoteStore::getFilteredSyncChunk(qint32 afterUSN, qint32 maxEntries, const edam::SyncChunkFilter& filter,
                                             Completion<edam::SyncChunk> done)
{
    // The keys are Thrift argument numbers, which must match the service's definition; 1 is left
    // for the token.
    call(QStringLiteral("getFilteredSyncChunk"),
         {{2, Value::i32(afterUSN)}, {3, Value::i32(maxEntries)}, {4, Value::structure(filter.toStruct())}},
         typed<edam::SyncChunk>(std::move(done), structOf(&edam::SyncChunk::fromStruct)));
}

void EvernoteNoteStore::getDefaultNotebook(Completion<edam::Notebook> done)
{
    call(QStringLiteral("getDefaultNotebook"), {}, typed<edam::Notebook>(std::move(done), structOf(&edam::Notebook::fromStruct)));
}

void EvernoteNoteStore::listTags(Completion<std::vector<edam::Tag>> done)
{
    call(QStringLiteral("listTags"), {}, typed<std::vector<edam::Tag>>(std::move(done), [](const Value& v) {
             std::vector<edam::Tag> tags;
             for (const Value& item : v.items)
                 tags.push_back(edam::Tag::fromStruct(item.structure()));
             return tags;
         }));
}

void EvernoteNoteStore::getNoteContent(const QString& guid, Completion<QString> done)
{
    call(QStringLiteral("getNoteContent"), {{2, Value::string(guid)}}, typed<QString>(std::move(done), [](const Value& v) { return v.text(); }));
}

void EvernoteNoteStore::getResourceData(const QString& guid, Completion<QByteArray> done)
{
    // Takes the raw bytes, not text(), since resource data is binary.
    call(QStringLiteral("getResourceData"), {{2, Value::string(guid)}}, typed<QByteArray>(std::move(done), [](const Value& v) { return v.bytes; }));
}

void EvernoteNoteStore::createNotebook(const edam::Notebook& notebook, Completion<edam::Notebook> done)
{
    call(QStringLiteral("createNotebook"), {{2, Value::structure(notebook.toStruct())}},
         typed<edam::Notebook>(std::move(done), structOf(&edam::Notebook::fromStruct)));
}

void EvernoteNoteStore::updateNotebook(const edam::Notebook& notebook, Completion<qint32> done)
{
    call(QStringLiteral("updateNotebook"), {{2, Value::structure(notebook.toStruct())}}, typed<qint32>(std::move(done), int32Of));
}

void EvernoteNoteStore::createNote(const edam::Note& note, Completion<edam::Note> done)
{
    call(QStringLiteral("createNote"), {{2, Value::structure(note.toStruct())}}, typed<edam::Note>(std::move(done), structOf(&edam::Note::fromStruct)));
}

void EvernoteNoteStore::updateNote(const edam::Note& note, Completion<edam::Note> done)
{
    call(QStringLiteral("updateNote"), {{2, Value::structure(note.toStruct())}}, typed<edam::Note>(std::move(done), structOf(&edam::Note::fromStruct)));
}

void EvernoteNoteStore::deleteNote(const QString& guid, Completion<qint32> done)
{
    call(QStringLiteral("deleteNote"), {{2, Value::string(guid)}}, typed<qint32>(std::move(done), int32Of));
}
