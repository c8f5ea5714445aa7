/*
 * Converts the note service's records between typed structs with optional members and the generic
 * field-id maps (Struct) of the wire layer. A toStruct leaves out members without a value, apart
 * from the plain flags of SyncChunkFilter, and the matching fromStruct turns a missing field back
 * into nullopt. Nested records convert recursively, so a chunk carries its notes and these their
 * resources and attributes. The ids are bare numbers repeated in both directions, so a changed id
 * has to change in both methods of a type. Fields with no member here are dropped on reading and
 * so are missing when the record is written again.
 */
#include "sync/notes/EDAMTypes.h"

namespace edam {

namespace {

// Puts a field only when it has a value.
void put(Struct& s, qint16 id, const std::optional<QString>& v)
{
    if (v)
        s[id] = Value::string(*v);
}
void put(Struct& s, qint16 id, const std::optional<bool>& v)
{
    if (v)
        s[id] = Value::boolean(*v);
}
// The width is in the name because the wire type depends on it: an i32 goes out here and an i64 in
// put64, while reading goes through integerField for both.
void put32(Struct& s, qint16 id, const std::optional<qint32>& v)
{
    if (v)
        s[id] = Value::i32(*v);
}
void put64(Struct& s, qint16 id, const std::optional<qint64>& v)
{
    if (v)
        s[id] = Value::i64(*v);
}
// A list that is present but empty is still written; only nullopt leaves the field out.
void put(Struct& s, qint16 id, const std::optional<QStringList>& v)
{
    if (v)
        s[id] = Value::stringList(*v);
}

// Narrows by cast without a range check: 4294967297 would come back as 1. Use it only for fields
// that are 32 bits wide on the wire.
std::optional<qint32> get32(const Struct& s, qint16 id)
{
    const auto v = integerField(s, id);
    return v ? std::optional<qint32>(qint32(*v)) : std::nullopt;
}

template <class T>
void putList(Struct& s, qint16 id, const std::optional<std::vector<T>>& v)
{
    if (!v)
        return;
    std::vector<Value> items;
    items.reserve(v->size());
    for (const T& item : *v)
        items.push_back(Value::structure(item.toStruct()));
    // The element type is passed explicitly, so an empty vector still goes out as a list of
    // structures.
    s[id] = Value::list(WireType::Struct, std::move(items));
}

template <class T>
std::optional<std::vector<T>> getList(const Struct& s, qint16 id)
{
    // A null pointer means there is no list to read and gives nullopt; a list without items gives
    // an empty vector. Callers can thus tell "not sent" from "sent empty".
    const auto* items = listField(s, id, WireType::Struct);
    if (!items)
        return std::nullopt;
    std::vector<T> out;
    out.reserve(items->size());
    for (const Value& v : *items)
        out.push_back(T::fromStruct(v.structure()));
    return out;
}

QString orNone(const std::optional<QString>& s) { return s ? *s : QStringLiteral("(none)"); }

} // namespace

Struct NoteAttributes::toStruct() const
{
    Struct s;
    put64(s, 19, reminderDoneTime);
    put64(s, 20, reminderTime);
    put(s, 22, contentClass);
    return s;
}

NoteAttributes NoteAttributes::fromStruct(const Struct& s)
{
    // The values are matched by position to the member order in the header. The two times have the
    // same type, so swapping them there would compile and silently exchange them here.
    return {integerField(s, 19), integerField(s, 20), stringField(s, 22)};
}

Struct Resource::toStruct() const
{
    Struct s;
    put(s, 1, guid);
    put(s, 2, noteGuid);
    // The body's hash, size and bytes form a structure of their own under field 3. It is written
    // whenever data is set, even if its three members are all empty, and then reads back as a
    // ResourceData without values rather than as nullopt.
    if (data) {
        Struct d;
        if (data->bodyHash)
            d[1] = Value::binary(*data->bodyHash);
        put32(d, 2, data->size);
        if (data->body)
            d[3] = Value::binary(*data->body);
        s[3] = Value::structure(std::move(d));
    }
    put(s, 4, mime);
    return s;
}

Resource Resource::fromStruct(const Struct& s)
{
    // data starts as nullopt to hold its place in the positional initialisation, and is filled
    // only when field 3 is there.
    Resource r{stringField(s, 1), stringField(s, 2), std::nullopt, stringField(s, 4)};
    if (const Struct* d = structField(s, 3))
        r.data = ResourceData{binaryField(*d, 1), get32(*d, 2), binaryField(*d, 3)};
    return r;
}

Struct Note::toStruct() const
{
    Struct s;
    put(s, 1, guid);
    put(s, 2, title);
    put(s, 3, content);
    put32(s, 5, contentLength);
    put64(s, 6, created);
    put64(s, 7, updated);
    put64(s, 8, deleted);
    put(s, 9, active);
    put32(s, 10, updateSequenceNum);
    put(s, 11, notebookGuid);
    put(s, 12, tagGuids);
    putList(s, 13, resources);
    // Attributes that are set but hold no values still write an empty structure.
    if (attributes)
        s[14] = Value::structure(attributes->toStruct());
    return s;
}

Note Note::fromStruct(const Struct& s)
{
    Note n;
    n.guid = stringField(s, 1);
    n.title = stringField(s, 2);
    n.content = stringField(s, 3);
    n.contentLength = get32(s, 5);
    n.created = integerField(s, 6);
    n.updated = integerField(s, 7);
    n.deleted = integerField(s, 8);
    n.active = boolField(s, 9);
    n.updateSequenceNum = get32(s, 10);
    n.notebookGuid = stringField(s, 11);
    n.tagGuids = stringListField(s, 12);
    n.resources = getList<Resource>(s, 13);
    if (const Struct* a = structField(s, 14))
        n.attributes = NoteAttributes::fromStruct(*a);
    return n;
}

QString Note::description() const
{
    // The first call fills %1 and %2 together, and each later one takes the lowest number left.
    // The character count is the length of the content held here, not contentLength, so a note
    // read without its content shows 0 whatever its real length. A missing update number also
    // shows as 0.
    return QStringLiteral("Note(guid %1, notebook %2, usn %3, %4 characters, %5 resources)")
        .arg(orNone(guid), orNone(notebookGuid))
        .arg(updateSequenceNum.value_or(0))
        .arg(content ? content->size() : 0)
        .arg(resources ? resources->size() : 0);
}

Struct Notebook::toStruct() const
{
    Struct s;
    put(s, 1, guid);
    put(s, 2, name);
    put32(s, 5, updateSequenceNum);
    put(s, 6, defaultNotebook);
    put(s, 12, stack);
    // The restrictions have their own numbering inside field 17, unrelated to the notebook's ids:
    // 2 here is noCreateNotes, while 2 outside is the name.
    if (restrictions) {
        Struct r;
        put(r, 2, restrictions->noCreateNotes);
        put(r, 3, restrictions->noUpdateNotes);
        put(r, 8, restrictions->noUpdateNotebook);
        s[17] = Value::structure(std::move(r));
    }
    return s;
}

Notebook Notebook::fromStruct(const Struct& s)
{
    Notebook n{stringField(s, 1), stringField(s, 2), get32(s, 5), boolField(s, 6), stringField(s, 12), std::nullopt};
    if (const Struct* r = structField(s, 17))
        n.restrictions = NotebookRestrictions{boolField(*r, 2), boolField(*r, 3), boolField(*r, 8)};
    return n;
}

QString Notebook::description() const
{
    return QStringLiteral("Notebook(guid %1, usn %2)").arg(orNone(guid)).arg(updateSequenceNum.value_or(0));
}

Struct Tag::toStruct() const
{
    Struct s;
    put(s, 1, guid);
    put(s, 2, name);
    put32(s, 4, updateSequenceNum);
    return s;
}

Tag Tag::fromStruct(const Struct& s) { return {stringField(s, 1), stringField(s, 2), get32(s, 4)}; }

Struct SyncState::toStruct() const
{
    Struct s;
    put64(s, 1, currentTime);
    put64(s, 2, fullSyncBefore);
    put32(s, 3, updateCount);
    return s;
}

SyncState SyncState::fromStruct(const Struct& s) { return {integerField(s, 1), integerField(s, 2), get32(s, 3)}; }

Struct SyncChunkFilter::toStruct() const
{
    Struct s;
    // Flags are plain bools, so false is written too and all twelve go out each time. Id 11 is
    // skipped: the eleventh flag has id 12 and the twelfth id 13.
    const std::pair<qint16, bool> fields[] = {{1, includeNotes},
                                              {2, includeNoteResources},
                                              {3, includeNoteAttributes},
                                              {4, includeNotebooks},
                                              {5, includeTags},
                                              {6, includeSearches},
                                              {7, includeResources},
                                              {8, includeLinkedNotebooks},
                                              {9, includeExpunged},
                                              {10, includeNoteApplicationDataFullMap},
                                              {12, includeResourceApplicationDataFullMap},
                                              {13, includeNoteResourceApplicationDataFullMap}};
    for (const auto& [id, on] : fields)
        s[id] = Value::boolean(on);
    return s;
}

SyncChunkFilter SyncChunkFilter::fromStruct(const Struct& s)
{
    // A missing flag reads as false, so here, unlike in the other types, "not sent" and "sent as
    // false" are the same.
    auto b = [&](qint16 id) { return boolField(s, id).value_or(false); };
    return {b(1), b(2), b(3), b(4), b(5), b(6), b(7), b(8), b(9), b(10), b(12), b(13)};
}

Struct SyncChunk::toStruct() const
{
    Struct s;
    put64(s, 1, currentTime);
    put32(s, 2, chunkHighUSN);
    put32(s, 3, updateCount);
    putList(s, 4, notes);
    putList(s, 5, notebooks);
    putList(s, 6, tags);
    put(s, 9, expungedNotes);
    put(s, 10, expungedNotebooks);
    put(s, 11, expungedTags);
    return s;
}

SyncChunk SyncChunk::fromStruct(const Struct& s)
{
    // Lists missing from the chunk stay nullopt, so a caller has to test each one before going
    // through it.
    SyncChunk c;
    c.currentTime = integerField(s, 1);
    c.chunkHighUSN = get32(s, 2);
    c.updateCount = get32(s, 3);
    c.notes = getList<Note>(s, 4);
    c.notebooks = getList<Notebook>(s, 5);
    c.tags = getList<Tag>(s, 6);
    c.expungedNotes = stringListField(s, 9);
    c.expungedNotebooks = stringListField(s, 10);
    c.expungedTags = stringListField(s, 11);
    return c;
}

QString EDAMError::description() const
{
    switch (kind) {
    case Kind::None: return QStringLiteral("no error");
    case Kind::User: return QStringLiteral("EDAMUserException(errorCode %1, parameter %2)").arg(errorCode).arg(message);
    case Kind::System:
        return QStringLiteral("EDAMSystemException(errorCode %1, message %2, rateLimitDuration %3)")
            .arg(errorCode)
            .arg(message)
            .arg(rateLimitDuration.value_or(0));
    case Kind::NotFound: return QStringLiteral("EDAMNotFoundException(identifier %1)").arg(message);
    case Kind::Transport: return QStringLiteral("transport error %1: %2").arg(transportCode).arg(message);
    }
    // Reached only by a value outside the enumeration. Without a default case, compilers can warn
    // when a new kind is not handled above.
    return {};
}

// The first exception present decides, in the order user, system, not found. With none of them the
// kind stays None and isError() is false. Transport is never set here, since such a fault leaves
// no result structure to read.
EDAMError errorFromResult(const Struct& result)
{
    EDAMError e;
    if (const Struct* u = structField(result, 1)) {
        e.kind = EDAMError::Kind::User;
        // An exception without a code becomes EDAMUnknown (1), because 0 stands for errors that
        // have no service code.
        e.errorCode = qint32(integerField(*u, 1).value_or(EDAMUnknown));
        e.message = stringField(*u, 2).value_or(QString());
    } else if (const Struct* sys = structField(result, 2)) {
        e.kind = EDAMError::Kind::System;
        e.errorCode = qint32(integerField(*sys, 1).value_or(EDAMUnknown));
        e.message = stringField(*sys, 2).value_or(QString());
        // Stays nullopt when the service gives no waiting time, which differs from a wait of 0
        // seconds.
        if (const auto d = integerField(*sys, 3))
            e.rateLimitDuration = qint32(*d);
    } else if (const Struct* nf = structField(result, 3)) {
        e.kind = EDAMError::Kind::NotFound;
        e.message = stringField(*nf, 1).value_or(QString());
    }
    return e;
}

// Builds only the inner structure; errorFromResult finds it when the caller puts it under field 1
// of the result. Code 9 with parameter "x" placed there reads back as kind User, errorCode 9,
// message "x".
Struct userException(qint32 code, const QString& parameter)
{
    return {{1, Value::i32(code)}, {2, Value::string(parameter)}};
}

// Belongs under field 2 of the result. The duration is written only when given, so reading it back
// keeps its absence.
Struct systemException(qint32 code, const QString& message, std::optional<qint32> rateLimitDuration)
{
    Struct s{{1, Value::i32(code)}, {2, Value::string(message)}};
    if (rateLimitDuration)
        s[3] = Value::i32(*rateLimitDuration);
    return s;
}

// Belongs under field 3 of the result. errorFromResult takes only the identifier from it; the key
// is written but not kept in EDAMError.
Struct notFoundException(const QString& identifier, const QString& key)
{
    return {{1, Value::string(identifier)}, {2, Value::string(key)}};
}

} // namespace edam
