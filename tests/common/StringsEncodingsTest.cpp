/*
 * Pins down helpers for text, paths, CSV, Base64, AES, JSON and compression by feeding them
 * literal inputs and comparing exact results. The helpers report failure in different ways, and
 * callers depend on which: an empty optional, a null string, false, or the input handed back
 * unchanged. Many checks therefore tell null from empty and empty from failed. Encoders are mostly
 * checked together with their decoders, and damaged or cut-off input is tried beside the good. The
 * tests share no variables and can run in any order.
 */
#include "platform/time/Clock.h"
#include "support/TestData.h"
#include "common/encoding/Encodings.h"
#include "common/json/JsonHelpers.h"
#include "common/strings/StringHelpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>

using namespace HalvardNSStringAdditions;

namespace {
// Exists only for its name. It sits in an unnamed namespace, so the class name helper must drop
// the qualifier to give the bare name.
struct KRCalTask {};
} // namespace

TEST(StringHelpers, OffsetsSizesAndNames)
{
    EXPECT_EQ(relativeOffsetString(0), QStringLiteral("On Date"));
    // 90061 is 86400 + 3600 + 60 + 1: a day, an hour, a minute, and one second that is dropped.
    // Every part ends in a space, the last one too.
    EXPECT_EQ(relativeOffsetString(90061), QStringLiteral("1 day 1 hour 1 minute "));
    // The sign is ignored, so the text alone doesn't tell before from after.
    EXPECT_EQ(relativeOffsetString(-90061), QStringLiteral("1 day 1 hour 1 minute "));
    EXPECT_EQ(relativeOffsetString(7200), QStringLiteral("2 hours "));
    // Less than a minute leaves no part to show, which gives an empty text and not the wording
    // used for zero.
    EXPECT_EQ(relativeOffsetString(45), QStringLiteral(""));

    EXPECT_EQ(stringWithFileSizeInBytes(1023), QStringLiteral("1023 b"));
    EXPECT_EQ(stringWithFileSizeInBytes(1024), QStringLiteral("1.00 KB"));
    EXPECT_EQ(stringWithFileSizeInBytes(1048576), QStringLiteral("1.00 MB"));
    // Units stop at MB: from 1024 * 1024 * 1024 on, the plain number comes back without a unit.
    EXPECT_EQ(stringWithFileSizeInBytes(1073741824), QStringLiteral("1073741824"));

    EXPECT_EQ(cachedClassName<KRCalTask>(), QStringLiteral("KRCalTask"));
    // Asked twice on purpose, so that a repeated call is checked as well as the first.
    EXPECT_EQ(cachedClassName<KRCalTask>(), QStringLiteral("KRCalTask"));
}

TEST(StringHelpers, HtmlDetectionAndStripping)
{
    EXPECT_TRUE(hasHTML(QStringLiteral("x<BR>y")));
    // A "<" followed by a space doesn't open a tag, so comparisons in plain text aren't taken for
    // HTML.
    EXPECT_FALSE(hasHTML(QStringLiteral("a < b > c")));
    // Paragraphs are set apart by an empty line, div and li elements by a single line break, and
    // no break is left at the end.
    EXPECT_EQ(stringWithStrippedHTMLPreserveLineBreaks(QStringLiteral("<p>One</p><p>Two</p>"), true), QStringLiteral("One\n\nTwo"));
    EXPECT_EQ(stringWithStrippedHTML(QStringLiteral("<p>One</p><p>Two</p>")), QStringLiteral("OneTwo"));
    EXPECT_EQ(stringWithStrippedHTMLPreserveLineBreaks(QStringLiteral("<div>a</div><div>b</div>"), true), QStringLiteral("a\nb"));
    EXPECT_EQ(stringWithStrippedHTMLPreserveLineBreaks(QStringLiteral("<ul><li>x</li><li>y</li></ul>"), true), QStringLiteral("x\ny"));
    // The entity becomes a real no-break space, U+00A0, which doesn't compare equal to an ordinary
    // space.
    EXPECT_EQ(stringWithStrippedHTML(QStringLiteral("A &amp; B&nbsp;C")), QStringLiteral("A & B\u00a0C"));
    // External entities and network look-ups never happen; unknown entities stay text.
    QFile secret(kr::test::dataPath(QStringLiteral("../SettingsStoreTest.cpp")));
    // The entity points at a real source file that contains the word "include". If the parser
    // loaded it, that word would appear in the result.
    const QString stripped = stringWithStrippedHTML(
        QStringLiteral("<!DOCTYPE x [<!ENTITY e SYSTEM \"%1\">]>t&e;").arg(QFileInfo(secret).absoluteFilePath()));
    EXPECT_TRUE(stripped.endsWith(QStringLiteral("t&e;")));
    EXPECT_FALSE(stripped.contains(QStringLiteral("include")));

    // Feeds the collector by hand: a line break before any text is dropped, one after text is
    // kept.
    NSString_stripHtml_XMLParsee collector;
    collector.parserFoundCharacters(QStringLiteral("\n"));
    collector.parserFoundCharacters(QStringLiteral("a"));
    collector.parserFoundCharacters(QStringLiteral("\n"));
    EXPECT_EQ(collector.getCharsFound(), QStringLiteral("a\n"));
}

TEST(StringHelpers, SmallTools)
{
    // The slash and the question mark are removed without a substitute, while the colon stays.
    EXPECT_EQ(FilenameExtensionsHalvard::sanitizeFileNameString(QStringLiteral("a/b:c?d")), QStringLiteral("ab:cd"));
    // "=" is left alone but "&" is escaped, so a single name=value pair can be passed whole;
    // joined pairs would lose their separator.
    EXPECT_EQ(encodeQueryString(QStringLiteral("a+b&c=d/e")), QStringLiteral("a%2Bb%26c=d%2Fe"));
    EXPECT_EQ(encodeQueryString(QStringLiteral("x y#z;ü")), QStringLiteral("x%20y%23z%3B%C3%BC"));
    // The range would end at 9 in a text of 6. It isn't cut to fit; the text comes back whole.
    EXPECT_EQ(stringByDeletingRange(QStringLiteral("abcdef"), {4, 5}), QStringLiteral("abcdef"));
    EXPECT_EQ(stringByDeletingRange(QStringLiteral("abcdef"), {0, 2}), QStringLiteral("cdef"));
    EXPECT_EQ(stringByDeletingRange(QStringLiteral("abcdef"), {2, 2}), QStringLiteral("abef"));
    // Ends past the type's limit leave the text alone (and must not overflow on the way).
    constexpr qsizetype kMax = std::numeric_limits<qsizetype>::max();
    // Adding location and length would overflow for the first three, so the bounds check must not
    // depend on that sum. Location 7 lies past the end even with length 0.
    for (KRStringRange r : {KRStringRange{kMax - 1, 5}, KRStringRange{2, kMax}, KRStringRange{kMax, kMax},
                            KRStringRange{7, 0}, KRStringRange{-1, 2}})
        EXPECT_EQ(stringByDeletingRange(QStringLiteral("abcdef"), r), QStringLiteral("abcdef")) << r.location;
    // Position 6 is just behind the last character and still valid, but there is nothing to
    // delete.
    EXPECT_EQ(stringByDeletingRange(QStringLiteral("abcdef"), {6, 0}), QStringLiteral("abcdef"));
    // Each line end character becomes its own space, so "\r\n" gives two.
    EXPECT_EQ(stringAsOneLine(QStringLiteral("a\r\nb\nc")), QStringLiteral("a  b c"));
    // The accent is a separate combining character. It has to stay behind its "e"; reversing unit
    // by unit would move it onto another letter.
    EXPECT_EQ(stringByReversingSelf(QStringLiteral("ae\u0301b")), QStringLiteral("be\u0301a"));
    EXPECT_EQ(sqlitSafeString(QStringLiteral("it's")), QStringLiteral("it''s"));
    EXPECT_EQ(lastWord(QStringLiteral("meet Ann tomorrow.")), QStringLiteral("tomorrow"));
    EXPECT_TRUE(lastWord(QStringLiteral(" ... ")).isNull());
    // With no word found, the range is empty and lies at the end of the text, here 2.
    EXPECT_EQ(rangeOfLastWord(QStringLiteral("  ")), (KRStringRange{2, 0}));
    EXPECT_EQ(reverseCompare(QStringLiteral("a"), QStringLiteral("b")), 1);
    // Bytes not valid in the named encoding give nothing, also when cut off at the end.
    const std::pair<QByteArray, QStringConverter::Encoding> invalid[] = {
        {QByteArray("\xff\xfe\xfd"), QStringConverter::Utf8},
        {QByteArray("abc\xE2\x82"), QStringConverter::Utf8},
        {QByteArray("a\0b", 3), QStringConverter::Utf16LE},
        {QByteArray("\0a\xD8", 3), QStringConverter::Utf16BE},
        {QByteArray("\x3D\xD8", 2), QStringConverter::Utf16LE}, // a lone high surrogate
    };
    // Sizes are given explicitly in the table because the UTF-16 samples contain zero bytes. E2 82
    // is the start of the three-byte euro sign that is accepted in full below.
    for (const auto& [bytes, encoding] : invalid) {
        EXPECT_FALSE(stringWithData(bytes, encoding).has_value()) << bytes.toHex().constData();
        EXPECT_FALSE(stringWithBytes(bytes.constData(), bytes.size(), encoding).has_value());
    }
    EXPECT_EQ(stringWithData(QByteArray("abc\xE2\x82\xAC"), QStringConverter::Utf8), QStringLiteral("abc\u20AC"));
    EXPECT_EQ(stringWithData(QByteArray("a\0b\0", 4), QStringConverter::Utf16LE), QStringLiteral("ab"));
    QString s = QStringLiteral("x");
    safeAppendString(s, QString());
    EXPECT_EQ(s, QStringLiteral("x"));
    // The ampersands that escaping adds must not be escaped again, or "&lt;" would turn into
    // "&amp;lt;".
    EXPECT_EQ(XMLAdditions::stringByEscapingCriticalXMLEntities(QStringLiteral("<a href='x'>&\"")),
              QStringLiteral("&lt;a href=&#x27;x&#x27;&gt;&amp;&quot;"));
    EXPECT_EQ(XMLAdditions::stringByUnescapingCrititcalXMLEntities(QStringLiteral("&lt;b&gt; &quot;x&#x27;")), QStringLiteral("<b> \"x'"));
}

TEST(StringHelpers, CsvRows)
{
    // The empty line yields no row, the blank before 2 is trimmed, and a doubled quote inside
    // quotes stands for one.
    const auto rows = ParsingExtensions::csvRows(QStringLiteral("plain,\"with, comma\",\"say \"\"hi\"\"\"\n\n1, 2\na,,b\nlast,\n"));
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[0], (QStringList{QStringLiteral("plain"), QStringLiteral("with, comma"), QStringLiteral("say \"hi\"")}));
    EXPECT_EQ(rows[1], (QStringList{QStringLiteral("1"), QStringLiteral("2")}));
    EXPECT_EQ(rows[2], (QStringList{QStringLiteral("a"), QStringLiteral(""), QStringLiteral("b")}));
    // A comma at the end of a line adds no empty field, unlike the empty field between two commas
    // in the row before.
    EXPECT_EQ(rows[3], (QStringList{QStringLiteral("last")}));
    // A line break inside quotes belongs to the field. value(0) gives an empty result instead of
    // asserting if there are no rows.
    EXPECT_EQ(ParsingExtensions::csvRows(QStringLiteral("\"multi\nline\",x")).value(0).value(0), QStringLiteral("multi\nline"));
}

TEST(StringHelpers, PathsStayInsideTheirBase)
{
    using namespace RelativePath;
    EXPECT_TRUE(absolutePathFromBaseDirPath(QStringLiteral("../x"), QStringLiteral("/")).isNull());
    // Going up is fine as long as the path stays below the base: "a/.." cancels out and leaves b.
    EXPECT_EQ(absolutePathFromBaseDirPath(QStringLiteral("./a/../b"), QStringLiteral("/u/v")), QStringLiteral("/u/v/b"));
    EXPECT_EQ(absolutePathFromBaseDirPath(QStringLiteral("a/b.txt"), QStringLiteral("/u/v")), QStringLiteral("/u/v/a/b.txt"));
    // A leading slash doesn't escape the base; the path is placed beneath it.
    EXPECT_EQ(absolutePathFromBaseDirPath(QStringLiteral("/etc/x"), QStringLiteral("/u/v")), QStringLiteral("/u/v/etc/x"));
    EXPECT_TRUE(absolutePathFromBaseDirPath(QStringLiteral("./../w"), QStringLiteral("/u/v")).isNull());
    // One level down and two up ends above the base, so the result is null.
    EXPECT_TRUE(absolutePathFromBaseDirPath(QStringLiteral("a/../../w"), QStringLiteral("/u/v")).isNull());
    EXPECT_TRUE(absolutePathFromBaseDirPath(QStringLiteral("~/.ssh/id"), QStringLiteral("/u/v")).isNull());
    // The tilde is expanded in both arguments, and the path is accepted because the expanded file
    // lies in the expanded base.
    EXPECT_EQ(absolutePathFromBaseDirPath(QStringLiteral("~/docs/a"), QStringLiteral("~/docs")), QDir::homePath() + QStringLiteral("/docs/a"));

    EXPECT_EQ(relativePathFromBaseDirPath(QStringLiteral("/u/v/a/b"), QStringLiteral("/u/v")), QStringLiteral("a/b"));
    // The common part is /u, so the way leads up over w and v and then down to x.
    EXPECT_EQ(relativePathFromBaseDirPath(QStringLiteral("/u/x"), QStringLiteral("/u/v/w")), QStringLiteral("../../x"));
    EXPECT_EQ(relativePathFromBaseDirPath(QStringLiteral("/u/v"), QStringLiteral("/u/v")), QStringLiteral("/"));
}

TEST(StringHelpers, AppendToFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    EXPECT_TRUE(MCFileAppend::appendToFile(QStringLiteral("one "), path, QStringConverter::Utf8));
    EXPECT_TRUE(MCFileAppend::appendToFile(QStringLiteral("two"), path, QStringConverter::Utf8));
    // Latin-1 has no euro sign. The call must fail before it writes, as the unchanged content
    // below confirms.
    EXPECT_FALSE(MCFileAppend::appendToFile(QStringLiteral("\u20ac"), path, QStringConverter::Latin1));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("one two"));
}

TEST(Encodings, Base64Forms)
{
    using namespace HalvardBase64Extension;
    EXPECT_EQ(initDataKRWithBase64String(QStringLiteral("QQ==")), QByteArray("A"));
    // This decoder takes no line breaks, no incomplete padding, no padding in the middle and no
    // foreign characters.
    EXPECT_FALSE(initDataKRWithBase64String(QStringLiteral("QUJD\nREVG")).has_value());
    EXPECT_FALSE(initDataKRWithBase64String(QStringLiteral("QQ=")).has_value());
    EXPECT_FALSE(initDataKRWithBase64String(QStringLiteral("Q=QQ")).has_value());
    EXPECT_FALSE(initDataKRWithBase64String(QStringLiteral("QU*D")).has_value());
    EXPECT_EQ(kr_base64EncodedString(QByteArray("hello")), QStringLiteral("aGVsbG8="));

    EXPECT_FALSE(base64DecodeString(QStringLiteral("abc")).has_value());
    // Empty input is a success with an empty result, not a failure.
    EXPECT_EQ(base64DecodeString(QStringLiteral("")), QByteArray(""));
    EXPECT_EQ(base64DecodeString(QStringLiteral("QQ==")), QByteArray("A"));
    EXPECT_EQ(base64DecodeString(base64EncodeData(QByteArray("\xfb\xff", 2))), QByteArray("\xfb\xff", 2));
    // The bytes FB FF give "+/8=" in the standard alphabet, so this pair covers both characters
    // that the URL form replaces, and shows that it keeps the padding.
    EXPECT_EQ(base64URLEncodeData(QByteArray("\xfb\xff", 2)), QStringLiteral("-_8="));
    EXPECT_EQ(base64URLDecodeString(QStringLiteral("-_8=")), QByteArray("\xfb\xff", 2));
    EXPECT_TRUE(base64EncodeData(QByteArray()).isNull());
    EXPECT_FALSE(base64DecodeString(QStringLiteral("ü===")).has_value());

    // Unlike the decoders above, this one accepts line breaks, and it reports bad input as empty
    // data instead of an empty optional.
    EXPECT_EQ(Base64::decodeBase64(QStringLiteral("aGVs\nbG8=\n")), QByteArray("hello"));
    EXPECT_EQ(Base64::decodeBase64WithNewlines(QStringLiteral("aGVsbG8="), false), QByteArray("hello"));
    EXPECT_TRUE(Base64::decodeBase64(QStringLiteral("%%%%")).isEmpty());
}

TEST(Encodings, AesSchemes)
{
    const QString key40 = QStringLiteral("0123456789ABCDEF0123456789ABCDEF01234567");
    // Only the first 32 characters of a long key count; the other eight change nothing.
    EXPECT_EQ(AESCrypt::keyBytes(key40), AESCrypt::keyBytes(key40.left(32)));
    EXPECT_EQ(AESCrypt::keyBytes(QStringLiteral("Xsecret")), AESCrypt::keyBytes(QStringLiteral("Ysecret")));
    EXPECT_EQ(AESCrypt::keyBytes(QStringLiteral("k")).size(), 32);

    const QString empty = AESCrypt::AES256EncryptWithKey(QString(""), key40);
    // Even an empty text is padded to one full block: 16 bytes, which are 24 characters in Base64.
    EXPECT_EQ(empty.size(), 24);
    const QString cipher = AESCrypt::AES256EncryptWithKey(QStringLiteral("user@example.com"), key40);
    EXPECT_EQ(AESCrypt::AES256DecryptWithKey(cipher, key40), QStringLiteral("user@example.com"));
    // A wrong key may pass the padding check by chance, so the rule is only that it never gives
    // back the original text.
    EXPECT_FALSE(AESCrypt::AES256DecryptWithKey(cipher, QStringLiteral("another key")).has_value()
                 && AESCrypt::AES256DecryptWithKey(cipher, QStringLiteral("another key")) == QStringLiteral("user@example.com"));
    EXPECT_FALSE(AESCrypt::AES256DecryptWithKey(cipher.left(12) + QStringLiteral("\n") + cipher.mid(12), key40).has_value());
    EXPECT_FALSE(AESCrypt::AES256DecryptWithKey(QStringLiteral("QUJDREVG"), key40).has_value()); // 6 bytes: not a block
    // A wrong key that happens to pass the padding check must not yield garbage text.
    for (int i = 0; i < 2000; ++i) {
        // A random last byte of 1 passes as padding about once in 256 tries, so 2000 keys should
        // produce several such cases.
        const auto wrong = AESCrypt::AES256DecryptWithKey(cipher, QStringLiteral("wrong key %1").arg(i));
        if (wrong)
            EXPECT_EQ(*wrong, QString::fromUtf8(wrong->toUtf8())) << i;
        EXPECT_FALSE(wrong && wrong->contains(QChar::ReplacementCharacter)) << i;
    }

    // The earlier scheme: a short key keeps its first byte, a long one loses it as the old one did.
    EXPECT_NE(AESCrypt_Broken_Compatibility::keyBytes(QStringLiteral("Xsecret")), AESCrypt::keyBytes(QStringLiteral("Xsecret")));
    EXPECT_EQ(AESCrypt_Broken_Compatibility::keyBytes(key40), AESCrypt::keyBytes(key40));
    const QString longText(100, QLatin1Char('p'));
    const QString old = AESCrypt_Broken_Compatibility::Ex_Broken_AES256EncryptWithKey(longText, QStringLiteral("Xsecret"));
    // 100 characters are padded to 112 bytes, or 152 characters of Base64, enough for the earlier
    // scheme to break the line. Its decoder must accept those breaks, which the current one
    // refuses.
    EXPECT_TRUE(old.contains(QStringLiteral("\r\n")));
    EXPECT_EQ(AESCrypt_Broken_Compatibility::Ex_Broken_AES256DecryptWithKey(old, QStringLiteral("Xsecret")), longText);

    const QByteArray data("abcdef");
    EXPECT_TRUE(AESCrypt::hasPrefixBytes(data, "abc", 3));
    // A length of zero counts as no match, although an empty prefix would formally fit any data.
    EXPECT_FALSE(AESCrypt::hasPrefixBytes(data, "abc", 0));
    EXPECT_TRUE(AESCrypt::hasSuffixBytes(data, "def", 3));
    // Seven bytes are asked for and only six are there, so the length must be checked before
    // comparing.
    EXPECT_FALSE(AESCrypt::hasSuffixBytes(data, "abcdefg", 7));
}

TEST(JsonAndCompression, JsonRules)
{
    // Only an object or an array may stand at the top level.
    EXPECT_FALSE(JSONWriting::jsonRepresentation(QStringLiteral("bare")).has_value());
    EXPECT_FALSE(JSONWriting::jsonRepresentation(5).has_value());
    EXPECT_EQ(JSONWriting::jsonRepresentation(QVariantMap{}), QStringLiteral("{}"));
    // A date has no JSON form, and one such element makes the whole conversion fail.
    EXPECT_FALSE(JSONWriting::jsonRepresentation(QVariantList{platform::currentDateTimeLocal()}).has_value());
    EXPECT_EQ(JSONWriting::jsonRepresentation(QVariantList{1, QStringLiteral("a"), QVariant::fromValue(nullptr)}),
              QStringLiteral("[1,\"a\",null]"));

    EXPECT_FALSE(JSONParsing::jsonValue(QStringLiteral("<!DOCTYPE html><html></html>")).has_value());
    EXPECT_FALSE(JSONParsing::jsonValue(QStringLiteral("{\"a\": [1, 2")).has_value());
    auto v = JSONParsing::jsonValue(QByteArray("{\"a\": {\"b\": [1]}}"));
    ASSERT_TRUE(v.has_value());
    QVariantMap m = v->toMap();
    m.insert(QStringLiteral("c"), 2); // callers change what they get
    EXPECT_EQ(m.size(), 2);
}

TEST(JsonAndCompression, InflateAndDeflate)
{
    const QByteArray text = QByteArray("calendar ").repeated(1000);
    const auto z = Compression::zlibDeflate(text);
    const auto g = Compression::gzipDeflate(text);
    ASSERT_TRUE(z && g);
    EXPECT_EQ(Compression::zlibInflate(*z), text);
    EXPECT_EQ(Compression::gzipInflate(*g), text);
    EXPECT_EQ(Compression::gzipInflate(*z), text); // gzip inflate accepts zlib streams
    // The tolerance goes one way only: zlib inflate refuses a gzip stream.
    EXPECT_FALSE(Compression::zlibInflate(*g).has_value());
    EXPECT_EQ(Compression::zlibDeflate(QByteArray()), QByteArray());
    EXPECT_EQ(Compression::gzipInflate(QByteArray()), QByteArray());
    // A stream that ends early must fail as a whole and not hand back the part unpacked so far.
    EXPECT_FALSE(Compression::gzipInflate(g->left(g->size() / 2)).has_value());
    EXPECT_FALSE(Compression::zlibInflate(QByteArray("not compressed at all")).has_value());

    // A small input that unpacks to far more than allowed is refused.
    const auto bomb = Compression::gzipDeflate(QByteArray(8 * 1024 * 1024, '\0'));
    ASSERT_TRUE(bomb.has_value());
    // 8 MiB of zeros shrink by a factor of more than 400, so the size of the input says little
    // about the memory that unpacking needs.
    EXPECT_LT(bomb->size(), 20000);
    EXPECT_FALSE(Compression::gzipInflate(*bomb, 1024 * 1024).has_value());
    // The same data unpacks with the default limit, so the refusal above came from the 1 MiB limit
    // and not from the stream.
    EXPECT_EQ(Compression::gzipInflate(*bomb)->size(), 8 * 1024 * 1024);
}
