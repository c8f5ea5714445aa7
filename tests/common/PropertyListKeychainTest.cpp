/*
 * Checks that property lists and keychain items come back as they were stored and that bad input
 * or a failing store is reported as such. Property lists make a round trip through XML, and binary
 * ones are put together byte by byte, so that cycles, cut-off data and unusual integer widths can
 * be made at will. The keychain tests keep their items in a file inside a temporary folder. The
 * last one puts a keychain that fails at everything in front of such a file and changes how it
 * describes its failure.
 */
#include "platform/keychain/Keychain.h"
#include "platform/plist/PropertyList.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QSize>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace platform;

TEST(PropertyList, XmlRoundTripKeepsEveryKind)
{
    // The string needs escaping in XML and has a letter outside ASCII. The bytes contain a zero,
    // which is why their length is given: without it QByteArray would stop at the first zero.
    const QVariantMap value{
        {QStringLiteral("s"), QStringLiteral("a <b> & \"c\" ü")},
        {QStringLiteral("i"), qlonglong(-42)},
        {QStringLiteral("r"), 0.1},
        {QStringLiteral("t"), true},
        {QStringLiteral("f"), false},
        {QStringLiteral("d"), QDateTime(QDate(1, 1, 1), QTime(0, 0), QTimeZone::utc())},
        {QStringLiteral("b"), QByteArray("\x00\x01\xff", 3)},
        {QStringLiteral("a"), QVariantList{1, QStringLiteral("x"), QVariantMap{{QStringLiteral("n"), QVariantList{}}}}},
        {QStringLiteral("e"), QStringLiteral("")},
    };
    QString error;
    const QByteArray xml = plist::writeXml(value, &error);
    ASSERT_FALSE(xml.isEmpty()) << error.toStdString();
    const auto back = plist::read(xml);
    ASSERT_TRUE(back.ok) << back.error.toStdString();
    const QVariantMap m = back.value.toMap();
    EXPECT_EQ(m.value(QStringLiteral("s")).toString(), value.value(QStringLiteral("s")).toString());
    EXPECT_EQ(m.value(QStringLiteral("i")).toLongLong(), -42);
    EXPECT_DOUBLE_EQ(m.value(QStringLiteral("r")).toDouble(), 0.1);
    // The type is compared as well, because a true that came back as the number 1 would still pass
    // toBool().
    EXPECT_EQ(m.value(QStringLiteral("t")).typeId(), QMetaType::Bool);
    EXPECT_FALSE(m.value(QStringLiteral("f")).toBool());
    EXPECT_EQ(m.value(QStringLiteral("d")).toDateTime(), value.value(QStringLiteral("d")).toDateTime());
    EXPECT_EQ(m.value(QStringLiteral("b")).toByteArray(), QByteArray("\x00\x01\xff", 3));
    EXPECT_EQ(m.value(QStringLiteral("a")).toList().size(), 3);
    EXPECT_TRUE(m.value(QStringLiteral("e")).isValid());
}

TEST(PropertyList, RefusesWhatIsNotAPropertyList)
{
    // A QSize fits in a QVariant but has no property list form, and the writer answers with an
    // empty result.
    EXPECT_TRUE(plist::writeXml(QVariantMap{{QStringLiteral("p"), QVariant::fromValue(QSize(1, 2))}}).isEmpty());
    // Among these are a key without a value, a value without a key, a number with a letter behind
    // it, and an entity that points to a file, which must make the read fail and not bring in the
    // file's text.
    const char* bad[] = {
        "",
        "<plist><dict><key>a</key></dict></plist>",
        "<plist><dict><string>x</string></dict></plist>",
        "<plist><integer>12x</integer></plist>",
        "<?xml version=\"1.0\"?><!DOCTYPE p [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><plist><string>&x;</string></plist>",
    };
    for (const char* b : bad)
        EXPECT_FALSE(plist::read(QByteArray(b)).ok) << b;
}

namespace {

// A small binary property list: {"k": [1, "hé"], "t": true}, objects written by hand.
QByteArray binaryPlist(bool cyclic)
{
    // The signature takes eight bytes, so object 0 starts at offset 8.
    QByteArray b("bplist00");
    QList<int> offsets;
    // Notes where an object starts before appending it. Its place in offsets is the number by
    // which the dictionary and array refer to it, so the order of the add calls must not change.
    auto add = [&](const QByteArray& obj) {
        offsets.append(int(b.size()));
        b.append(obj);
    };
    // The upper half of a marker byte is the kind and the lower half the count: D2 is a dictionary
    // of two pairs, A2 an array of two, and 62 a UTF-16 string of two units. The keys' numbers
    // come before those of the values.
    add(QByteArray("\xD2\x01\x02\x03\x04", 5));       // 0: dict, keys 1,2, values 3,4
    add(QByteArray("\x51k", 2));                      // 1: "k"
    add(QByteArray("\x51t", 2));                      // 2: "t"
    // In the cyclic form the second element is object 0, the dictionary that holds this array.
    // Otherwise it is the string, object 6.
    add(cyclic ? QByteArray("\xA2\x05\x00", 3) : QByteArray("\xA2\x05\x06", 3)); // 3: array
    add(QByteArray("\x09", 1));                       // 4: true
    add(QByteArray("\x10\x01", 2));                   // 5: 1
    add(QByteArray("\x62\x00h\x00\xE9", 5));          // 6: UTF-16 "hé"
    // The objects take 20 bytes after the signature, so the table starts at 28. Each offset fits
    // in one byte, as the trailer declares; objects that pushed an offset beyond 255 would need a
    // wider entry.
    const int table = int(b.size());
    for (int o : offsets)
        b.append(char(o));
    // The trailer ends with three big-endian numbers of eight bytes each: object count, top object
    // and table offset. Values below 256 need only the last byte of each, at 15, 23 and 31, here
    // 7, 0 and 28.
    QByteArray trailer(32, '\0');
    trailer[6] = 1;  // offset size
    trailer[7] = 1;  // reference size
    trailer[15] = char(offsets.size());
    trailer[23] = 0; // top object
    trailer[31] = char(table);
    b.append(trailer);
    return b;
}

} // namespace

TEST(PropertyList, ReadsBinaryAndRejectsCycles)
{
    const auto ok = plist::read(binaryPlist(false));
    ASSERT_TRUE(ok.ok) << ok.error.toStdString();
    const QVariantMap m = ok.value.toMap();
    EXPECT_TRUE(m.value(QStringLiteral("t")).toBool());
    EXPECT_EQ(m.value(QStringLiteral("k")).toList().value(0).toLongLong(), 1);
    EXPECT_EQ(m.value(QStringLiteral("k")).toList().value(1).toString(), QStringLiteral("hé"));

    // The reader has to notice that the array leads back to its own dictionary; following the
    // references blindly would never end.
    EXPECT_FALSE(plist::read(binaryPlist(true)).ok);
    QByteArray truncated = binaryPlist(false);
    // The trailer is found by counting back from the end, so five missing bytes shift every field
    // in it.
    truncated.chop(5);
    EXPECT_FALSE(plist::read(truncated).ok);
}

TEST(PropertyList, BinaryIntegersKeepTheirValue)
{
    // One integer object: marker 0x1n with 2^n bytes, big-endian.
    auto single = [](const QByteArray& object) {
        QByteArray b("bplist00");
        b.append(object);
        b.append(char(8)); // offset table: the object at 8
        QByteArray trailer(32, '\0');
        trailer[6] = 1;
        trailer[7] = 1;
        trailer[15] = 1;
        // The offset table follows the single object directly. For a marker with eight bytes
        // behind it that is 8 + 9 = 17.
        trailer[31] = char(8 + object.size());
        return b + trailer;
    };
    const QByteArray ones(8, '\xff'), zeros(8, '\0');
    struct Case {
        QByteArray object;
        QVariant value;
    };
    // Eight and sixteen bytes are read as signed, so all ones give -1, while the single byte FF
    // gives 255. A sixteen-byte value above the signed 64-bit maximum comes back as unsigned, and
    // a small one such as 5 as an ordinary signed number.
    const Case cases[] = {
        {QByteArray("\x14") + zeros + ones, QVariant(qulonglong(18446744073709551615ULL))},
        {QByteArray("\x14") + zeros + QByteArray("\x80\0\0\0\0\0\0\0", 8), QVariant(qulonglong(1) << 63)},
        {QByteArray("\x14") + ones + ones, QVariant(qlonglong(-1))},
        {QByteArray("\x13") + ones, QVariant(qlonglong(-1))},
        {QByteArray("\x14") + zeros + QByteArray("\0\0\0\0\0\0\0\x05", 8), QVariant(qlonglong(5))},
        {QByteArray("\x10\xff", 2), QVariant(qlonglong(255))},
    };
    for (const Case& c : cases) {
        const auto r = plist::read(single(c.object));
        ASSERT_TRUE(r.ok) << c.object.toHex().constData() << ' ' << r.error.toStdString();
        EXPECT_EQ(r.value, c.value) << c.object.toHex().constData();
        // And the XML form keeps it too.
        EXPECT_EQ(plist::read(plist::writeXml(QVariantMap{{QStringLiteral("n"), r.value}})).value.toMap().value(QStringLiteral("n")),
                  c.value);
    }
    // More than 64 bits: no value to keep.
    EXPECT_FALSE(plist::read(single(QByteArray("\x14") + QByteArray("\0\0\0\0\0\0\0\x01", 8) + zeros)).ok);
}

TEST(Keychain, FileItemsArePrivateAndReplaceable)
{
    QTemporaryDir dir;
    // The folder k doesn't exist yet: the first read must answer NotFound and not Error, and the
    // first write has to create the folder.
    const QString path = dir.filePath(QStringLiteral("k/items.json"));
    keychain::FileKeychain kc(path);
    EXPECT_EQ(kc.read(QStringLiteral("svc"), QStringLiteral("acct")).status, keychain::Status::NotFound);
    ASSERT_TRUE(kc.write(QStringLiteral("svc"), QStringLiteral("acct"), QStringLiteral("one")));
    ASSERT_TRUE(kc.write(QStringLiteral("svc"), QStringLiteral("acct"), QStringLiteral("two")));
    // A service name with slashes and a colon must stay a key of its own; it is read back after
    // the other item has been removed.
    ASSERT_TRUE(kc.write(QStringLiteral("x-coredata://A/B/p1"), QStringLiteral("OAuth"), QStringLiteral("tok")));
    EXPECT_EQ(kc.read(QStringLiteral("svc"), QStringLiteral("acct")).value, QStringLiteral("two"));
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // Masking with 0777 drops the file type bits. What remains must let the owner read and write
    // and give nobody else access.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(kc.remove(QStringLiteral("svc"), QStringLiteral("acct")));
    EXPECT_EQ(kc.read(QStringLiteral("svc"), QStringLiteral("acct")).status, keychain::Status::NotFound);
    EXPECT_EQ(kc.read(QStringLiteral("x-coredata://A/B/p1"), QStringLiteral("OAuth")).value, QStringLiteral("tok"));
}

namespace {
// A keychain in which every call fails. Reads return Error and pass on the unavailable flag, by
// which the fallback can tell a service that is not there from one that is there and fails.
struct BrokenKeychain : keychain::Keychain {
    bool unavailable = true;
    keychain::ReadResult read(const QString&, const QString&) override
    {
        keychain::ReadResult r;
        r.status = keychain::Status::Error;
        r.error = QStringLiteral("down");
        r.backendUnavailable = unavailable;
        return r;
    }
    bool write(const QString&, const QString&, const QString&, QString* e) override
    {
        if (e)
            *e = QStringLiteral("down");
        return false;
    }
    bool remove(const QString&, const QString&, QString*) override { return false; }
};
} // namespace

TEST(Keychain, FallsBackToTheFileWithoutSecretService)
{
    QTemporaryDir dir;
    auto primary = std::make_shared<BrokenKeychain>();
    auto file = std::make_shared<keychain::FileKeychain>(dir.filePath(QStringLiteral("items.json")));
    keychain::FallbackKeychain kc(primary, file);
    // The primary reports itself unavailable, so the answer of the file, NotFound, takes the place
    // of its error.
    EXPECT_EQ(kc.read(QStringLiteral("s"), QStringLiteral("a")).status, keychain::Status::NotFound);
    // The primary refuses the write, yet the call succeeds because the file takes the value.
    ASSERT_TRUE(kc.write(QStringLiteral("s"), QStringLiteral("a"), QStringLiteral("v")));
    EXPECT_EQ(kc.read(QStringLiteral("s"), QStringLiteral("a")).value, QStringLiteral("v"));
    // A Secret Service that exists but fails is reported, not taken for "no item".
    primary->unavailable = false;
    // The item is removed from the file directly, so the next read has no stored value to return
    // and must show what becomes of the primary's error.
    file->remove(QStringLiteral("s"), QStringLiteral("a"));
    EXPECT_EQ(kc.read(QStringLiteral("s"), QStringLiteral("a")).status, keychain::Status::Error);
}
