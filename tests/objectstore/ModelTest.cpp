// The model read at run time, class registration, object IDs with their URIs, and the archive of
// transformable values.
#include "TestModel.h"
#include "objectstore/FetchRows.h"

#include <QDataStream>
#include <QDateTime>
#include <QIODevice>

#include <limits>

namespace objectstore::test {
namespace {

// Builds one model and looks at it from several sides: inheritance, relationships, attribute slots
// and the classes behind the entities. Descriptions are compared as pointers, so a subentity must
// share the very property objects of its superentity and not hold copies.
TEST(ModelTest, HierarchyPropertiesAndClasses)
{
    auto m = makeTestModel();
    const EntityDescription* item = m->entity("Item");
    const EntityDescription* event = m->entity("Event");
    ASSERT_TRUE(item && event);
    EXPECT_TRUE(item->isAbstract());
    EXPECT_EQ(event->superentity(), item);
    EXPECT_EQ(event->rootEntity(), item);
    EXPECT_TRUE(event->isKindOfEntity(item));
    EXPECT_FALSE(item->isKindOfEntity(event));
    EXPECT_EQ(item->subentities().size(), 2u);
    // Inherited properties keep their position.
    EXPECT_EQ(event->property("title"), item->property("title"));
    // Equal indexes let code that knows only Item address the title of an Event in the same place.
    EXPECT_EQ(event->attribute("title")->index(), item->attribute("title")->index());
    EXPECT_TRUE(event->attribute("location"));
    EXPECT_FALSE(item->attribute("location"));
    EXPECT_EQ(item->attribute("priority")->type(), AttributeType::Integer16);
    EXPECT_EQ(item->attribute("priority")->defaultValue().toLongLong(), 0);
    EXPECT_TRUE(item->attribute("scratch")->isTransient());
    const RelationshipDescription* root = item->relationship("root");
    // A root may be an object of any entity, so there is no single place where an inverse could be
    // kept.
    EXPECT_TRUE(root->isAnyEntity());
    EXPECT_FALSE(root->inverseRelationship());
    const RelationshipDescription* tags = item->relationship("tags");
    EXPECT_TRUE(tags->isToMany() && tags->isManyToMany());
    // The inverse is a property of the other side, so its entity is Tag and not Item.
    EXPECT_EQ(tags->inverseRelationship()->entity(), m->entity("Tag"));
    const RelationshipDescription* children = m->entity("Calendar")->relationship("children");
    EXPECT_TRUE(children->isOrdered());
    EXPECT_EQ(children->destinationEntity(), m->entity("Calendar"));
    EXPECT_EQ(event->keysDependingOn("start"), QStringList({"duration"}));
    // Attribute slots number the attributes alone, inherited ones first, so an object's values
    // hold no place for relationships.
    std::vector<int> slotsSeen;
    // Walks the properties in their order and gathers only attribute slots. They must come out as
    // 0, 1, 2 and so on without gaps, though relationships may stand between the attributes.
    for (const PropertyDescription* p : event->properties())
        if (p->isAttribute())
            slotsSeen.push_back(static_cast<const AttributeDescription*>(p)->slot());
    ASSERT_EQ(static_cast<int>(slotsSeen.size()), event->attributeCount());
    for (size_t k = 0; k < slotsSeen.size(); ++k)
        EXPECT_EQ(slotsSeen[k], static_cast<int>(k));
    // Event has relationships too, so there must be fewer slots than properties. Equal numbers
    // would mean that relationships take up slots.
    EXPECT_LT(event->attributeCount(), static_cast<int>(event->properties().size()));
    EXPECT_EQ(event->attribute("title")->slot(), item->attribute("title")->slot());
    // An attribute that only Event declares comes after all inherited ones, so it never shares a
    // slot with an attribute of Item.
    EXPECT_GE(event->attribute("location")->slot(), item->attributeCount());

    // Entity name = class name, both ways.
    EXPECT_EQ(ClassRegistry::className<TestEvent>(), "Event");
    EXPECT_EQ(m->entityForClass<TestEvent>(), event);
    auto instance = event->makeInstance();
    EXPECT_TRUE(std::dynamic_pointer_cast<TestEvent>(instance));
    EXPECT_TRUE(std::dynamic_pointer_cast<TestEvent>(ClassRegistry::factory("Event")()));
    // The counterpart to the casts above: an instance of another entity must not be of the event's
    // class.
    EXPECT_FALSE(std::dynamic_pointer_cast<TestEvent>(m->entity("Tag")->makeInstance()));
}

// Lookups by name pass through a small cache keyed by the key's address: every key, literal or
// copied to the heap, asked again and again among many others, finds its own property.
TEST(ModelTest, PropertiesByNameAmongManyKeys)
{
    auto m = makeTestModel();
    const EntityDescription* event = m->entity("Event");
    ASSERT_TRUE(event);
    // Later rounds ask for names the cache may still hold or may have dropped for others, and the
    // answers must not differ.
    for (int round = 0; round < 3; ++round) {
        for (const PropertyDescription* p : event->properties()) {
            EXPECT_EQ(event->property(p->name()), p) << p->name().toStdString();
            // The copy has the same text at another address, so an entry made for the original key
            // can't be found by address alone.
            const QString copy(p->name().constData(), p->name().size()); // a heap key
            EXPECT_EQ(event->property(copy), p) << p->name().toStdString();
        }
        // Each of these keys is freed before the next is made, so one address can carry different
        // names in turn. An address match without a look at the text could then return a wrong
        // property. All 600 names must give null.
        for (int k = 0; k < 600; ++k)
            EXPECT_EQ(event->property(QStringLiteral("missing%1").arg(k)), nullptr);
    }
}

// Each case defines a model with a single defect. The build must return nothing and report an
// incompatible schema, so that no half-usable model comes out.
TEST(ModelTest, InconsistentModelsAreRefused)
{
    struct Case {
        const char* name;
        std::function<void(ModelBuilder&)> define;
    };
    const std::vector<Case> cases = {
        {"unknown destination", [](ModelBuilder& b) { b.entity("A").toOne("b", "Nowhere", ""); }},
        {"missing inverse", [](ModelBuilder& b) { b.entity("A").toOne("b", "B", "a"); b.entity("B"); }},
        {"inverse not pointing back",
         [](ModelBuilder& b) {
             // A.b names B.a as its inverse, but B.a names A.c, so the pair doesn't close even
             // though every name exists.
             b.entity("A").toOne("b", "B", "a").toOne("c", "B", "");
             b.entity("B").toMany("a", "A", "c");
         }},
        {"unknown super-entity", [](ModelBuilder& b) { b.entity("A", "Nothing"); }},
        {"duplicate property", [](ModelBuilder& b) { b.entity("A").attribute("x", AttributeType::String).attribute("x", AttributeType::Double); }},
        {"index of unknown attribute", [](ModelBuilder& b) { b.entity("A").index({"nope"}); }},
        {"more to-ones than an object keeps bits for",
         [](ModelBuilder& b) {
             // 65 to-ones, one more than a 64-bit word has bits. All of them lead back to A
             // without an inverse, so the number is the only thing wrong.
             auto& a = b.entity("A");
             for (int i = 0; i < 65; ++i)
                 a.toOne(QStringLiteral("o%1").arg(i), "A", "");
         }},
    };
    for (const auto& c : cases) {
        ModelBuilder b(1);
        c.define(b);
        Error e;
        EXPECT_FALSE(b.build(&e)) << c.name;
        EXPECT_EQ(e.code, PersistentStoreIncompatibleSchemaError) << c.name;
    }
}

// Permanent IDs carry a store, an entity and a row number, temporary ones an entity and a UUID.
// Each must come back equal from its URI, and malformed text must give a null ID.
TEST(ObjectIDTest, UriFormsRoundTrip)
{
    const ObjectID perm = ObjectID::permanent("0f4c7e0a-1111-2222-3333-444455556666", "Event", 42);
    EXPECT_EQ(perm.uriString(), "x-coredata://0f4c7e0a-1111-2222-3333-444455556666/Event/p42");
    EXPECT_EQ(perm.uriRepresentation().toString(), perm.uriString());
    EXPECT_EQ(ObjectID::fromURI(perm.uriRepresentation()), perm);
    // Upper-casing changes the whole text, and the two replacements restore the scheme, the entity
    // and the letter p. Only the store's UUID stays in capitals, as 0F4C7E0A, and it must still
    // give the same ID.
    EXPECT_EQ(ObjectID::fromURIString(perm.uriString().toUpper().replace("X-COREDATA", "x-coredata").replace("EVENT/P", "Event/p")), perm);
    // IDs that compare equal must hash alike, or a hash container would miss them.
    EXPECT_EQ(qHash(perm), qHash(ObjectID::permanent("0f4c7e0a-1111-2222-3333-444455556666", "Event", 42)));

    const ObjectID temp = ObjectID::temporary("Event");
    EXPECT_TRUE(temp.isTemporaryID());
    // Each call gives a new ID, even for the same entity.
    EXPECT_NE(temp, ObjectID::temporary("Event"));
    // A temporary ID belongs to no store, so the part between the second and third slash is empty.
    EXPECT_TRUE(temp.uriString().startsWith("x-coredata:///Event/t"));
    EXPECT_EQ(ObjectID::fromURIString(temp.uriString()), temp);
    EXPECT_FALSE(temp.uriString().contains(":::"));
    EXPECT_NE(temp, perm);

    // Among the refused forms are a permanent ID without a store, a temporary one with a store,
    // row number 0, a number that isn't one, a foreign scheme and a missing entity.
    for (const char* bad : {"", "x-coredata://", "x-coredata:///Event/p1", "x-coredata://abc/Event/t1", "x-coredata://abc/Event/p0",
                            "x-coredata://abc/Event/pxyz", "x-coredata:::abc/Event/p1", "http://abc/Event/p1", "x-coredata://abc/p1",
                            "x-coredata:///Event/tnot-a-uuid"})
        EXPECT_TRUE(ObjectID::fromURIString(bad).isNull()) << bad;

    // A temporary ID of another process keeps its whole UUID.
    const QString foreign = "x-coredata:///Event/t00000000-0000-0001-0000-000000000001";
    const ObjectID theirs = ObjectID::fromURIString(foreign);
    EXPECT_TRUE(theirs.isTemporaryID());
    EXPECT_EQ(theirs.uriString(), foreign);
    EXPECT_EQ(ObjectID::fromURIString(foreign), theirs);
    EXPECT_NE(theirs, temp);

    // The lookups use IDs parsed anew from their text, so they succeed only if hash and equality
    // both go by value, for all three kinds of ID.
    std::unordered_map<ObjectID, int> byID{{perm, 1}, {temp, 2}, {theirs, 3}};
    EXPECT_EQ(byID.at(ObjectID::fromURI(perm.uriRepresentation())), 1);
    EXPECT_EQ(byID.at(ObjectID::fromURIString(temp.uriString())), 2);
    EXPECT_EQ(byID.at(ObjectID::fromURIString(foreign)), 3);
}

// The archive reads its common values without the stream: what it gives must be what the stream
// gives, for those values, for the ones it leaves to the stream, and for broken data.
TEST(ArchiveTest, ReadsWhatTheStreamReads)
{
    const auto archive = ValueTransformer::transformer(kArchiveTransformerName);
    // The yardstick: a plain stream reads the version byte and then the value. Another version or
    // a stream error gives an invalid variant, which is what decode must give too.
    auto streamed = [](const QByteArray& data) {
        QDataStream s(data);
        // The byte form of a variant depends on the stream's version, so it is pinned here as well
        // as in the reference for writing.
        s.setVersion(QDataStream::Qt_6_0);
        quint8 version = 0;
        QVariant value;
        s >> version >> value;
        return version == 1 && s.status() == QDataStream::Ok ? value : QVariant();
    };
    const QVariantMap record{{"lastGoogleTaskPosition", QStringLiteral("00000000000000000042")},
                             {"lastLocalTaskSequence", qlonglong(43)},
                             {"parent", QStringLiteral("x-coredata://a/Task/p7")}};
    // The list pairs null with empty strings and byte arrays, nests lists and maps, and ends with
    // types outside the common ones, such as dates and an unsigned number.
    const QVariantList values{
        QVariant(), true, 7, qlonglong(-5000000000), 2.5, QStringLiteral("Grüße \u2013 \U0001F600"), QString(), QStringLiteral(""),
        QByteArray("\x00\xff", 2), QByteArray(), QByteArray(""), QStringList{"a", "", "c"}, record,
        QVariantList{record, QVariantList{1, "x"}, QVariantMap{}}, QVariantMap{{"when", QDateTime::fromSecsSinceEpoch(1, Qt::UTC)}},
        QVariant(QMetaType::fromType<QString>()), 3u, QDate(2026, 1, 2)};
    for (const QVariant& value : values) {
        const QByteArray data = archive->encode(value);
        const QVariant read = archive->decode(data);
        EXPECT_EQ(read, streamed(data)) << value.typeName();
        // Comparing variants can convert between number types, so an int 7 equals a 64-bit 7. The
        // type is therefore checked on its own.
        EXPECT_EQ(read.metaType(), value.metaType()) << value.typeName();
        EXPECT_EQ(read.isNull(), value.isNull()) << value.typeName();
        // A null string equals an empty one in Qt, so the comparison above would not notice if one
        // turned into the other.
        if (value.metaType() == QMetaType::fromType<QString>())
            EXPECT_EQ(read.toString().isNull(), value.toString().isNull());
        // Cut anywhere, it reads as nothing.
        for (qsizetype cut : {qsizetype(1), data.size() / 2, data.size() - 1})
            if (cut > 0 && cut < data.size())
                EXPECT_FALSE(archive->decode(data.left(cut)).isValid()) << value.typeName() << " cut at " << cut;
    }
    // Counts beyond the data (the stream would first reserve room for them), another version.
    for (const QVariant& value : {QVariant(QVariantList{1}), QVariant(QStringList{"a"}), QVariant(record)}) {
        QByteArray huge = archive->encode(value);
        // Byte 0 is the version, bytes 1 to 4 the type, byte 5 the null flag, and the count starts
        // at byte 6 with its highest byte. A count of 1 becomes 0x7F000001, over two billion
        // entries in a few bytes of data.
        huge[6] = char(0x7f);
        EXPECT_FALSE(archive->decode(huge).isValid()) << value.typeName();
    }
    QByteArray other = archive->encode(record);
    // The first byte is the version. With 2 in place of 1 the whole archive is refused, although
    // the rest is unchanged.
    other[0] = char(2);
    EXPECT_FALSE(archive->decode(other).isValid());
}

// The archive writes its common values without the stream: the bytes must be the stream's, for
// those values and for the ones it leaves to the stream (nested ones included).
TEST(ArchiveTest, WritesWhatTheStreamWrites)
{
    const auto archive = ValueTransformer::transformer(kArchiveTransformerName);
    // The same yardstick for writing: version byte 1, then the variant as the stream writes it.
    auto streamed = [](const QVariant& value) {
        QByteArray out;
        QDataStream s(&out, QIODevice::WriteOnly);
        s.setVersion(QDataStream::Qt_6_0);
        s << quint8(1) << value;
        return out;
    };
    // The number 1 inside twenty lists, each holding the next, tests nesting far deeper than the
    // other values have.
    QVariant deep = 1;
    for (int i = 0; i < 20; ++i)
        deep = QVariantList{deep};
    const QVariantMap record{{"lastGoogleTaskPosition", QStringLiteral("00000000000000000042")},
                             {"lastLocalTaskSequence", qlonglong(43)},
                             {"a", false},
                             {"rate", -0.125},
                             {"parent", QStringLiteral("x-coredata://a/Task/p7")}};
    // Bytes are compared here, not values. That makes NaN usable, which never equals itself, and
    // it tells null strings from empty ones without an extra check.
    const QVariantList values{
        QVariant(), true, 7, qlonglong(-5000000000), 2.5, std::numeric_limits<double>::quiet_NaN(), QStringLiteral("Grüße \u2013 \U0001F600"),
        QString(), QStringLiteral(""), QByteArray("\x00\xff", 2), QByteArray(), QByteArray(""), QStringList{"a", "", QString()}, record,
        QVariantList{record, QVariantList{1, "x"}, QVariantMap{}, QVariant()}, QVariantMap{{"when", QDateTime::fromSecsSinceEpoch(1, Qt::UTC)}},
        QVariantMap{{"b", QVariantList{1, QDate(2026, 1, 2)}}}, QVariant(QMetaType::fromType<QString>()), 3u, QDate(2026, 1, 2), deep};
    for (const QVariant& value : values)
        EXPECT_EQ(archive->encode(value), streamed(value)) << value.typeName();
}

// Some keys of an archived map read alone give what the decoded map holds for them; what the
// reader leaves to the stream, or broken data, is refused rather than guessed.
TEST(ArchiveTest, MapValuesReadAloneMatchTheDecodedMap)
{
    const auto archive = ValueTransformer::transformer(kArchiveTransformerName);
    // Two keys the record holds and one it lacks. The answers must come in the order of these
    // keys.
    const QStringList keys{"lastGoogleTaskPosition", "lastLocalTaskSequence", "missing"};
    // The nested map repeats one of the keys with the value 9. The reader has to step over it and
    // give the outer 43.
    const QVariantMap record{{"lastGoogleTaskPosition", QStringLiteral("00000000000000000042")},
                             {"lastLocalTaskSequence", qlonglong(43)},
                             {"lastLocalTaskParent", QStringLiteral("x-coredata://a/Task/p7")},
                             {"nested", QVariantList{1, QVariantMap{{"lastLocalTaskSequence", 9}}}}};
    const struct {
        const char* name;
        QVariant value;
        // Whether the reader answers at all. A date makes it refuse the whole map even when it
        // sits under a key nobody asked for.
        bool readAlone;
    } cases[] = {
        {"a record's map", record, true},
        {"an empty map", QVariantMap{}, true},
        {"a key longer than any asked", QVariantMap{{"lastGoogleTaskPositionX", 1}}, true},
        {"a value left to the stream", QVariantMap{{"lastLocalTaskSequence", 1}, {"when", QDate(2026, 1, 2)}}, false},
        {"no map", QVariantList{record}, false},
        {"nothing", QVariant(), false},
    };
    for (const auto& c : cases) {
        const QByteArray data = archive->encode(c.value);
        const auto alone = archivedMapValues(data, keys);
        ASSERT_EQ(alone.has_value(), c.readAlone) << c.name;
        if (!alone)
            continue;
        // A missing key gives an invalid variant from the decoded map, so the reader must give the
        // same and not a zero or an empty string.
        const QVariantMap decoded = archive->decode(data).toMap();
        for (qsizetype k = 0; k < keys.size(); ++k) {
            EXPECT_EQ(alone->at(k), decoded.value(keys[k])) << c.name << " " << keys[k].toStdString();
            EXPECT_EQ(alone->at(k).metaType(), decoded.value(keys[k]).metaType()) << c.name;
        }
    }
    // Data that ends early must be refused as a whole, even if the keys asked for come before the
    // cut.
    const QByteArray data = archive->encode(record);
    for (qsizetype cut : {qsizetype(1), data.size() / 2, data.size() - 1})
        EXPECT_FALSE(archivedMapValues(data.left(cut), keys)) << "cut at " << cut;
}

// Setting one number of an archived map in its bytes gives what decoding, setting and encoding
// again gives: the same bytes for what an encode wrote, the same map for entries out of order or
// repeated (a read keeps the last); what the reader leaves to the stream is refused.
TEST(ArchiveTest, NumberSetInTheBytesMatchesAFullEncode)
{
    const auto archive = ValueTransformer::transformer(kArchiveTransformerName);
    const QString key = QStringLiteral("lastLocalTaskSequence");
    // A map written entry by entry as given, keys unsorted or repeated.
    auto written = [](const std::vector<std::pair<QString, QVariant>>& entries) {
        QByteArray out;
        QDataStream s(&out, QIODevice::WriteOnly);
        s.setVersion(QDataStream::Qt_6_0);
        // The header of an archived map: version, type, a null flag of 0 and the number of
        // entries. Repeated keys count each time, as each is written.
        s << quint8(1) << quint32(QMetaType::QVariantMap) << qint8(0) << quint32(entries.size());
        for (const auto& [k, v] : entries)
            s << k << v;
        return out;
    };
    const QVariantList nested{1, QVariantMap{{key, 9}}};
    // The cases put the key first, last and in between. Between means after "lastLocalTask", which
    // is a prefix of the key, and before the key with an X appended, so the place depends on
    // comparing whole names. Values held as an int or a string also change size when replaced by a
    // 64-bit number.
    const struct {
        const char* name;
        QByteArray data;
        bool edited;
    } cases[] = {
        {"the key held", archive->encode(QVariantMap{{"lastGoogleTaskPosition", "00000000000000000042"}, {key, qlonglong(43)}, {"z", nested}}), true},
        {"held as an int", archive->encode(QVariantMap{{key, 43}, {"nested", QVariantMap{{key, 1}}}}), true},
        {"held as a string", archive->encode(QVariantMap{{key, "43"}}), true},
        {"missing, inserted first", archive->encode(QVariantMap{{"m", 1}, {"z", 2}}), true},
        {"missing, inserted between", archive->encode(QVariantMap{{"a", 1}, {"lastLocalTask", 2}, {key + "X", 3}, {"z", 4}}), true},
        {"missing, inserted last", archive->encode(QVariantMap{{"a", 1}, {"lastGoogleTaskPosition", "7"}}), true},
        {"an empty map", archive->encode(QVariantMap{}), true},
        {"keys out of order", written({{"z", 1}, {key, qlonglong(5)}, {"a", 2}}), true},
        {"missing, keys out of order", written({{"z", 1}, {"a", 2}}), true},
        {"the key repeated", written({{key, qlonglong(5)}, {"a", 2}, {key, 6}}), true},
        {"a value left to the stream", archive->encode(QVariantMap{{key, 1}, {"when", QDate(2026, 1, 2)}}), false},
        {"no map", archive->encode(QVariantList{QVariantMap{{key, 1}}}), false},
        {"nothing", QByteArray(), false},
    };
    for (const auto& c : cases) {
        // Zero, a small number, a negative one and the largest 64-bit value.
        for (const qint64 number : {qint64(0), qint64(7), qint64(-3), std::numeric_limits<qint64>::max()}) {
            const auto edited = archivedMapWithLongLong(c.data, key, number);
            ASSERT_EQ(edited.has_value(), c.edited) << c.name;
            if (!edited)
                continue;
            // The long way round serves as the reference: decode, set the number, encode. For a
            // repeated key the decoded map keeps the last entry, here 6, before it is replaced.
            QVariantMap map = archive->decode(c.data).toMap();
            map.insert(key, qlonglong(number));
            const QByteArray full = archive->encode(map);
            const QVariant read = archive->decode(*edited);
            EXPECT_EQ(read, QVariant(map)) << c.name << " " << number;
            // The result is always a 64-bit number, even where the map held the key as an int or
            // as the string "43".
            EXPECT_EQ(read.toMap().value(key).metaType(), QMetaType::fromType<qlonglong>()) << c.name;
            // Bytes can match only if the input is what an encode writes. A map with "z" before
            // "a" comes out sorted from a full encode, so for such data the equal maps above have
            // to do.
            if (c.data == archive->encode(archive->decode(c.data)))
                EXPECT_EQ(*edited, full) << c.name << " " << number;
        }
    }
    // As with reading, an archive cut short is refused and not edited as far as it goes.
    const QByteArray data = archive->encode(QVariantMap{{key, qlonglong(1)}, {"a", "b"}});
    for (qsizetype cut : {qsizetype(1), data.size() / 2, data.size() - 1})
        EXPECT_FALSE(archivedMapWithLongLong(data.left(cut), key, 2)) << "cut at " << cut;
}

} // namespace
} // namespace objectstore::test
