/*
 * Plays the remote note store against an in-memory account, so that sync code can be run over real
 * HTTP. Tests change the account through the public methods while the server passes requests to
 * answer(), which decodes a call, records it, checks its token, plays any queued failure and
 * otherwise lets handle() read or change the same maps. Changes that a sync must notice take a
 * fresh number from the one update counter, and chunk() uses those numbers to list what changed
 * after a given point. One mutex covers both sides: public methods and answer() lock it, while
 * handle() and chunk() expect it to be held already.
 */
#include "FakeNoteStore.h"
#include "platform/StaticInit.h"

#include "platform/time/Clock.h"

#include <QCryptographicHash>

using namespace edam;

namespace kr::test {

// The route is added before the server starts, so the first request already finds it. The handler
// keeps a pointer to this object, which therefore must not move or go away while the server is
// answering.
QString FakeNoteStore::start()
{
    HttpRoute route;
    route.method = "POST";
    route.path = kPath;
    route.respond = [this](const HttpRequest& request) { return answer(request); };
    m_server.addRoute(route);
    return m_server.start();
}

QString FakeNoteStore::addNotebook(const QString& name, bool isDefault, std::optional<NotebookRestrictions> r)
{
    QMutexLocker g(&m_mutex);
    Notebook nb;
    // One counter numbers all kinds of object, so a notebook, a tag and a note added in turn
    // become nb-1, tag-2 and note-3.
    nb.guid = QStringLiteral("nb-%1").arg(++m_guidCounter);
    nb.name = name;
    nb.updateSequenceNum = nextUSN();
    nb.defaultNotebook = isDefault;
    // The last notebook added as default is the one getDefaultNotebook answers with.
    nb.restrictions = r;
    if (isDefault)
        m_defaultNotebook = *nb.guid;
    m_notebooks[*nb.guid] = nb;
    return *nb.guid;
}

QString FakeNoteStore::addTag(const QString& name)
{
    QMutexLocker g(&m_mutex);
    Tag t{QStringLiteral("tag-%1").arg(++m_guidCounter), name, nextUSN()};
    m_tags[*t.guid] = t;
    return *t.guid;
}

// The note and its resources share a single update number, but each resource takes its own guid
// after the note's: note-5 with two resources gets res-6 and res-7.
QString FakeNoteStore::addNote(const QString& title, const QString& notebookGuid, const QString& content,
                               std::vector<std::pair<QByteArray, QString>> resources)
{
    QMutexLocker g(&m_mutex);
    Note n;
    n.guid = QStringLiteral("note-%1").arg(++m_guidCounter);
    n.title = title;
    n.notebookGuid = notebookGuid;
    n.content = content;
    // Fixed times, independent of the clock and of skewSeconds, so an untouched note looks the
    // same in each run.
    n.created = 1'600'000'000'000LL;
    n.updated = 1'600'000'000'000LL;
    n.active = true;
    n.updateSequenceNum = nextUSN();
    if (!resources.empty()) {
        n.resources = std::vector<Resource>{};
        for (const auto& [data, mime] : resources) {
            Resource r;
            r.guid = QStringLiteral("res-%1").arg(++m_guidCounter);
            r.noteGuid = n.guid;
            r.mime = mime;
            // The note holds only the hash and size; the bytes go to m_resourceData under the
            // resource's guid, where getResourceData finds them.
            r.data = ResourceData{QCryptographicHash::hash(data, QCryptographicHash::Md5), qint32(data.size()), std::nullopt};
            m_resourceData[*r.guid] = data;
            n.resources->push_back(r);
        }
    }
    m_notes[*n.guid] = n;
    return *n.guid;
}

// An unknown guid throws std::out_of_range. The callback runs with the mutex held, and the mutex
// is not recursive, so calling a locking method such as note() from it would deadlock. The update
// number is set after the callback and replaces whatever it wrote there.
void FakeNoteStore::updateNote(const QString& guid, const std::function<void(Note&)>& change)
{
    QMutexLocker g(&m_mutex);
    Note& n = m_notes.at(guid);
    change(n);
    n.updateSequenceNum = nextUSN();
}

// The time is set after the caller's change, so an "updated" value written by that change does not
// survive. updateNote() alone leaves "updated" as the callback left it.
void FakeNoteStore::editOnWeb(const QString& guid, const std::function<void(Note&)>& change)
{
    updateNote(guid, [&](Note& n) {
        change(n);
        n.updated = serverNow();
    });
}

// Takes no lock, because it is called with the mutex already held, from editOnWeb's callback,
// handle() and chunk(). skewSeconds is atomic for that reason. A skew of 60 puts the service one
// minute ahead of the program.
qint64 FakeNoteStore::serverNow() const { return edam::timestampFromTime(platform::Clock::now() + skewSeconds); }

void FakeNoteStore::trashNote(const QString& guid)
{
    // The note stays in m_notes with a new update number, so it still counts in noteCount() and
    // reaches clients as a changed note, not as an expunged one.
    updateNote(guid, [](Note& n) { n.active = false; });
}

void FakeNoteStore::renameTag(const QString& guid, const QString& name)
{
    QMutexLocker g(&m_mutex);
    Tag& t = m_tags.at(guid);
    t.name = name;
    t.updateSequenceNum = nextUSN();
}

// The note must exist and have at least one resource. No update number is taken, so a sync chunk
// does not report the change; it shows only when the bytes are fetched and compared with the hash.
void FakeNoteStore::corruptResource(const QString& noteGuid)
{
    QMutexLocker g(&m_mutex);
    m_resourceData[*m_notes.at(noteGuid).resources->front().guid] = "not the bytes the hash names";
}

void FakeNoteStore::expungeNote(const QString& guid)
{
    QMutexLocker g(&m_mutex);
    m_notes.erase(guid);
    // The removal takes its own update number, which lets chunk() place it in order among the
    // other changes.
    m_expungedNotes.emplace_back(nextUSN(), guid);
}

void FakeNoteStore::setFullSyncBefore(qint64 t)
{
    QMutexLocker g(&m_mutex);
    m_fullSyncBefore = t;
}

qint32 FakeNoteStore::updateCount() const
{
    QMutexLocker g(&m_mutex);
    return m_updateCount;
}

qint64 FakeNoteStore::fullSyncBefore() const
{
    QMutexLocker g(&m_mutex);
    return m_fullSyncBefore;
}

// Returns a copy taken under the lock, so the caller can inspect it while the server thread goes
// on changing the account.
std::optional<Note> FakeNoteStore::note(const QString& guid) const
{
    QMutexLocker g(&m_mutex);
    auto it = m_notes.find(guid);
    return it == m_notes.end() ? std::nullopt : std::optional<Note>(it->second);
}

std::optional<Notebook> FakeNoteStore::notebook(const QString& guid) const
{
    QMutexLocker g(&m_mutex);
    auto it = m_notebooks.find(guid);
    return it == m_notebooks.end() ? std::nullopt : std::optional<Notebook>(it->second);
}

int FakeNoteStore::noteCount() const
{
    QMutexLocker g(&m_mutex);
    return int(m_notes.size());
}

// Failures queue up per call name and are used in the order added. Queueing None once and then
// User once lets the first such call through and fails the second.
void FakeNoteStore::failNext(const QString& call, const Failure& failure, int times)
{
    QMutexLocker g(&m_mutex);
    for (int i = 0; i < times; ++i)
        m_failures[call].push_back(failure);
}

QList<FakeNoteStore::Call> FakeNoteStore::calls() const
{
    QMutexLocker g(&m_mutex);
    return m_calls;
}

// Counts calls since the last clearCalls(), including those refused for their token or answered
// with an injected failure.
int FakeNoteStore::callCount(const QString& name) const
{
    QMutexLocker g(&m_mutex);
    int n = 0;
    for (const Call& c : m_calls)
        n += c.name == name;
    return n;
}

void FakeNoteStore::clearCalls()
{
    QMutexLocker g(&m_mutex);
    m_calls.clear();
}

// A body that cannot be decoded gets status 400 and is not recorded. Errors at the call level
// travel inside a status 200 reply, in the result struct: field 1 for a user exception, 2 for a
// system exception, 3 for not found.
HttpReply FakeNoteStore::answer(const HttpRequest& request)
{
    QString error;
    const auto message = decodeMessage(request.body, &error);
    if (!message)
        return HttpReply{400, {}, error.toUtf8()};
    QMutexLocker g(&m_mutex);
    m_calls.append({message->name, message->body});
    Message reply{message->name, MessageType::Reply, message->sequenceId, {}};
    // A missing token is refused like a wrong one. This comes before the failure queue, so a
    // refused call does not use up a queued failure.
    if (stringField(message->body, 1) != kToken) {
        reply.body[1] = Value::structure(userException(EDAMAuthExpired, QStringLiteral("authenticationToken")));
        return HttpReply{200, {{"Content-Type", "application/x-thrift"}}, encodeMessage(reply)};
    }
    auto& queue = m_failures[message->name];
    if (!queue.empty()) {
        // Copied before pop_front(), which destroys the queued element.
        const Failure f = queue.front();
        queue.pop_front();
        switch (f.kind) {
        case Failure::Kind::None: {
            bool ok = true;
            reply.body = handle(message->name, message->body, &ok);
            return HttpReply{200, {{"Content-Type", "application/x-thrift"}}, encodeMessage(reply)};
        }
        // The User, System and NotFound kinds never reach handle(), so the account stays as it
        // was.
        case Failure::Kind::User: reply.body[1] = Value::structure(userException(f.code, QStringLiteral("p"))); break;
        case Failure::Kind::System: reply.body[2] = Value::structure(systemException(f.code, QStringLiteral("m"), f.rateLimitDuration)); break;
        case Failure::Kind::NotFound: reply.body[3] = Value::structure(notFoundException(QStringLiteral("Note.guid"), QString())); break;
        case Failure::Kind::HttpStatus: {
            HttpReply r{f.status, {}, "busy"};
            if (!f.retryAfter.isEmpty())
                r.headers.append({"Retry-After", f.retryAfter});
            return r;
        }
        case Failure::Kind::Truncated: {
            bool ok = true;
            // The call takes effect first, so a createNote leaves its note stored although the
            // client cannot read the answer. This is the case where a blind retry would make a
            // duplicate. A 101-byte reply is cut to 50 bytes.
            reply.body = handle(message->name, message->body, &ok);
            QByteArray bytes = encodeMessage(reply);
            return HttpReply{200, {{"Content-Type", "application/x-thrift"}}, bytes.left(bytes.size() / 2)};
        }
        }
        return HttpReply{200, {{"Content-Type", "application/x-thrift"}}, encodeMessage(reply)};
    }
    bool ok = true;
    reply.body = handle(message->name, message->body, &ok);
    if (!ok) {
        // An unknown name is answered with Thrift's application exception, a message type of its
        // own, not with a result struct.
        Message exception{message->name, MessageType::Exception, message->sequenceId,
                          {{1, Value::string(QStringLiteral("unknown call"))}, {2, Value::i32(1)}}};
        return HttpReply{200, {{"Content-Type", "application/x-thrift"}}, encodeMessage(exception)};
    }
    return HttpReply{200, {{"Content-Type", "application/x-thrift"}}, encodeMessage(reply)};
}

// The caller holds the mutex. With objects numbered 4, 6 and 7, after = 3 and max = 2 give 4 and 6
// with chunkHighUSN 6; asking again with after = 6 gives 7. Gaps are normal, since an object keeps
// only its latest number.
SyncChunk FakeNoteStore::chunk(qint32 after, qint32 max, const SyncChunkFilter& filter) const
{
    // Every object above `after`, in update order; the chunk ends at its last entry's number.
    struct Entry {
        qint32 usn;
        int kind; // 0 tag, 1 notebook, 2 note, 3 expunged note
        QString guid;
    };
    std::vector<Entry> entries;
    if (filter.includeTags)
        for (const auto& [g, t] : m_tags)
            if (*t.updateSequenceNum > after)
                entries.push_back({*t.updateSequenceNum, 0, g});
    if (filter.includeNotebooks)
        for (const auto& [g, nb] : m_notebooks)
            if (*nb.updateSequenceNum > after)
                entries.push_back({*nb.updateSequenceNum, 1, g});
    if (filter.includeNotes)
        for (const auto& [g, n] : m_notes)
            if (*n.updateSequenceNum > after)
                entries.push_back({*n.updateSequenceNum, 2, g});
    if (filter.includeExpunged)
        for (const auto& [usn, g] : m_expungedNotes)
            if (usn > after)
                entries.push_back({usn, 3, g});
    // The maps are ordered by guid and the kinds were gathered one after another. Sorting must
    // come before the cut below, or the chunk could skip a low number that the client, continuing
    // from chunkHighUSN, would never see.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.usn < b.usn; });
    if (qint32(entries.size()) > max)
        entries.resize(size_t(max));
    SyncChunk c;
    c.currentTime = serverNow();
    c.updateCount = m_updateCount;
    // With no entries chunkHighUSN stays unset, while updateCount still gives the account's
    // current number.
    if (!entries.empty())
        c.chunkHighUSN = entries.back().usn;
    for (const Entry& e : entries) {
        switch (e.kind) {
        case 0:
            // Each list is created at its first entry, so a kind with nothing to report is absent
            // from the chunk and not an empty list.
            if (!c.tags) c.tags = std::vector<Tag>{};
            c.tags->push_back(m_tags.at(e.guid));
            break;
        case 1:
            if (!c.notebooks) c.notebooks = std::vector<Notebook>{};
            c.notebooks->push_back(m_notebooks.at(e.guid));
            break;
        case 2: {
            if (!c.notes) c.notes = std::vector<Note>{};
            // A copy, so removing the content and attributes leaves the stored note whole.
            Note n = m_notes.at(e.guid);
            n.content.reset(); // chunks never carry bodies
            if (!filter.includeNoteAttributes)
                n.attributes.reset();
            c.notes->push_back(n);
            break;
        }
        case 3:
            if (!c.expungedNotes) c.expungedNotes = QStringList{};
            c.expungedNotes->append(e.guid);
            break;
        }
    }
    return c;
}

// Runs one call with the mutex held. Arguments are read by Thrift field number, with 1 being the
// token already checked by answer(). The result goes in field 0 and a missing object in field 3.
// ok is written only for an unknown name, so the caller must set it to true first.
Struct FakeNoteStore::handle(const QString& name, const Struct& args, bool* ok)
{
    auto result = [](Value v) { return Struct{{0, std::move(v)}}; };
    auto notFound = [] { return Struct{{3, Value::structure(notFoundException(QStringLiteral("guid"), QString()))}}; };
    if (name == QLatin1String("getSyncState"))
        return result(Value::structure(SyncState{serverNow(), m_fullSyncBefore, m_updateCount}.toStruct()));
    if (name == QLatin1String("getFilteredSyncChunk")) {
        const Struct* filter = structField(args, 4);
        return result(Value::structure(chunk(qint32(integerField(args, 2).value_or(0)), qint32(integerField(args, 3).value_or(0)),
                                             SyncChunkFilter::fromStruct(filter ? *filter : Struct()))
                                           .toStruct()));
    }
    if (name == QLatin1String("getDefaultNotebook")) {
        // Only addNotebook() sets this guid; a notebook made through createNotebook does not
        // become the default here.
        auto it = m_notebooks.find(m_defaultNotebook);
        return it == m_notebooks.end() ? notFound() : result(Value::structure(it->second.toStruct()));
    }
    if (name == QLatin1String("listTags")) {
        std::vector<Value> tags;
        for (const auto& [g, t] : m_tags)
            tags.push_back(Value::structure(t.toStruct()));
        return result(Value::list(WireType::Struct, std::move(tags)));
    }
    if (name == QLatin1String("getNoteContent")) {
        auto it = m_notes.find(stringField(args, 2).value_or(QString()));
        // A note stored without content answers with an empty string; only an unknown guid is not
        // found.
        return it == m_notes.end() ? notFound() : result(Value::string(it->second.content.value_or(QString())));
    }
    if (name == QLatin1String("getResourceData")) {
        auto it = m_resourceData.find(stringField(args, 2).value_or(QString()));
        return it == m_resourceData.end() ? notFound() : result(Value::binary(it->second));
    }
    // Creating ignores any guid the client sent and assigns a new one; updating needs a known
    // guid. Either way the stored notebook is replaced whole by what was sent. Create answers with
    // the notebook, update with just its new number.
    if (name == QLatin1String("createNotebook") || name == QLatin1String("updateNotebook")) {
        Notebook nb = Notebook::fromStruct(structField(args, 2) ? *structField(args, 2) : Struct());
        if (name == QLatin1String("createNotebook"))
            nb.guid = QStringLiteral("nb-%1").arg(++m_guidCounter);
        else if (!nb.guid || !m_notebooks.count(*nb.guid))
            return notFound();
        nb.updateSequenceNum = nextUSN();
        m_notebooks[*nb.guid] = nb;
        return name == QLatin1String("createNotebook") ? result(Value::structure(nb.toStruct())) : result(Value::i32(*nb.updateSequenceNum));
    }
    if (name == QLatin1String("createNote") || name == QLatin1String("updateNote")) {
        Note n = Note::fromStruct(structField(args, 2) ? *structField(args, 2) : Struct());
        if (name == QLatin1String("createNote"))
            n.guid = QStringLiteral("note-%1").arg(++m_guidCounter);
        else if (!n.guid || !m_notes.count(*n.guid))
            return notFound();
        // Set for updates too, so updating a trashed note brings it back out of the trash.
        n.active = true;
        n.updateSequenceNum = nextUSN();
        m_notes[*n.guid] = n;
        // The content is dropped from this copy only; the stored note keeps it for getNoteContent.
        Note answer = n;
        answer.content.reset();
        return result(Value::structure(answer.toStruct()));
    }
    if (name == QLatin1String("deleteNote")) {
        auto it = m_notes.find(stringField(args, 2).value_or(QString()));
        if (it == m_notes.end())
            return notFound();
        it->second.active = false;
        it->second.updateSequenceNum = nextUSN();
        // The counter equals the note's new number here, because the mutex is held and nothing
        // else can have advanced it.
        return result(Value::i32(m_updateCount));
    }
    *ok = false;
    return {};
}

} // namespace kr::test

namespace kr::test {
// Both start() and url() use this constant, so the route and the address given to clients agree.
const QByteArray FakeNoteStore::kPath KR_CONSTANT_LEVEL(0) = "/shard/s1/notestore";
const QString FakeNoteStore::kToken KR_CONSTANT_LEVEL(0) = QStringLiteral("S=s1:U=1:E=abc:C=def:P=1:A=test:V=2:H=0123456789abcdef");
} // namespace kr::test
