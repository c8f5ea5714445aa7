// The service's call format: structures survive a round trip, and damaged or hostile bytes give
// an error instead of a value.
#include "sync/notes/EDAMTypes.h"

#include <gtest/gtest.h>

using namespace edam;

// Checks the encoding of service calls from both sides. One test fills a sync chunk with nested
// structures, sends it through encodeMessage and decodeMessage, and compares the fields that come
// back, including those left unset. The other feeds damaged input to the decoders and expects a
// refusal with an error text.
TEST(Wire, StructuresRoundTrip)
{
    Note note;
    note.guid = QStringLiteral("n-1");
    note.title = QStringLiteral("Grüße");
    note.content = QStringLiteral("<en-note/>");
    note.created = 1'700'000'000'123LL;
    note.active = false;
    note.notebookGuid = QStringLiteral("nb-1");
    note.tagGuids = QStringList{QStringLiteral("t1"), QStringLiteral("t2")};
    // Two different numbers, so that swapped neighbours show: reminderTime must come back as 6,
    // not 5.
    note.attributes = NoteAttributes{5, 6, QStringLiteral("class")};
    Resource resource{QStringLiteral("r-1"), QStringLiteral("n-1"), ResourceData{QByteArray(16, '\x01'), 3, std::nullopt},
                      QStringLiteral("image/png")};
    note.resources = std::vector<Resource>{resource};

    SyncChunk chunk;
    chunk.chunkHighUSN = 7;
    chunk.updateCount = 9;
    chunk.notes = std::vector<Note>{note};
    // One restriction is left unset and must come back without a value, not as false.
    chunk.notebooks = std::vector<Notebook>{{QStringLiteral("nb-1"), QStringLiteral("Work"), 3, true, QStringLiteral("Stack"),
                                             NotebookRestrictions{true, std::nullopt, false}}};
    chunk.expungedNotes = QStringList{QStringLiteral("gone")};

    // Field 0 carries the call's result; the exception further down arrives in field 2.
    const Message sent{QStringLiteral("getFilteredSyncChunk"), MessageType::Reply, 42, {{0, Value::structure(chunk.toStruct())}}};
    QString error;
    const auto got = decodeMessage(encodeMessage(sent), &error);
    // Stops the test here, because the lines below dereference the decoded message.
    ASSERT_TRUE(got) << error.toStdString();
    EXPECT_EQ(got->name, sent.name);
    EXPECT_EQ(got->type, MessageType::Reply);
    EXPECT_EQ(got->sequenceId, 42);
    const SyncChunk back = SyncChunk::fromStruct(got->body.at(0).structure());
    EXPECT_EQ(back.chunkHighUSN, 7);
    EXPECT_EQ(back.updateCount, 9);
    // Tags were never set, so they have to be absent rather than an empty list.
    EXPECT_FALSE(back.tags.has_value());
    EXPECT_EQ(back.expungedNotes, QStringList{QStringLiteral("gone")});
    ASSERT_EQ(back.notes->size(), 1u);
    const Note& n = back.notes->front();
    EXPECT_EQ(n.title, note.title);
    EXPECT_EQ(n.created, note.created);
    EXPECT_EQ(n.active, false);
    EXPECT_EQ(n.tagGuids, note.tagGuids);
    EXPECT_EQ(n.attributes->contentClass, QStringLiteral("class"));
    EXPECT_EQ(n.attributes->reminderTime, 6);
    EXPECT_EQ(n.resources->front().data->bodyHash, QByteArray(16, '\x01'));
    EXPECT_EQ(n.resources->front().mime, QStringLiteral("image/png"));
    const Notebook& nb = back.notebooks->front();
    EXPECT_EQ(nb.stack, QStringLiteral("Stack"));
    EXPECT_EQ(nb.restrictions->noCreateNotes, true);
    EXPECT_FALSE(nb.restrictions->noUpdateNotes.has_value());

    const auto exception = errorFromResult({{2, Value::structure(systemException(EDAMRateLimitReached, QStringLiteral("slow"), 30))}});
    EXPECT_EQ(exception.kind, EDAMError::Kind::System);
    // Pins the number behind EDAMRateLimitReached, since the number is what travels.
    EXPECT_EQ(exception.errorCode, 19);
    EXPECT_EQ(exception.rateLimitDuration, 30);
}

TEST(Wire, DamagedBytesAreRefused)
{
    const QByteArray good = encodeMessage({QStringLiteral("getSyncState"), MessageType::Reply, 1,
                                           {{0, Value::structure(SyncState{1, 2, 3}.toStruct())}}});
    QByteArray deep;
    // 200 headers of 3 bytes give 600 bytes that open 200 nested structs and close none.
    for (int i = 0; i < 200; ++i)
        deep += QByteArray("\x0c\x00\x01", 3); // a struct field holding a struct...
    // The explicit lengths here and below are needed because the data contains zero bytes, where a
    // plain C string would end. The list claims 0x7fffffff, or 2147483647, elements and none
    // follow.
    QByteArray hugeList("\x0f\x00\x01\x0b\x7f\xff\xff\xff", 8);
    // The last four bytes are the length, which is -1 as a signed 32-bit number.
    QByteArray negativeString("\x0b\x00\x01\xff\xff\xff\xff", 7);
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"truncated", good.left(good.size() - 3)},
        {"not a message", QByteArray("\x00\x00\x00\x05hello", 9)},
        {"too deep", deep},
        {"list longer than the bytes", hugeList},
        {"negative length", negativeString},
    };
    for (const Case& c : cases) {
        QString error;
        // These two cases are whole messages, the others bare struct bodies, and each kind has its
        // own decoder. The choice goes by name, so renaming a case in the table means renaming it
        // here.
        const bool isMessage = QByteArray(c.name) == "truncated" || QByteArray(c.name) == "not a message";
        if (isMessage)
            EXPECT_FALSE(decodeMessage(c.bytes, &error)) << c.name;
        else
            EXPECT_FALSE(decodeStruct(c.bytes, &error)) << c.name;
        EXPECT_FALSE(error.isEmpty()) << c.name;
    }
}
