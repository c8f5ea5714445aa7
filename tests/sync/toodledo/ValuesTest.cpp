// The value conversions and the note markup: form escaping, loose readers, priorities, icons,
// repeat texts and HTML both ways.
#include "sync/toodledo/ToodledoHTMLConversion.h"
#include "sync/toodledo/ToodledoValues.h"

#include "common/date/NSDateExtensions.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSize>

#include <gtest/gtest.h>

using namespace ToodledoValues;

// Compares whole encoded strings, so the upper-case hex digits and "%20" for a space count too;
// "é" shows that UTF-8 bytes are what gets encoded.
TEST(ToodledoValues, FormValuesAreEscapedForTheBody)
{
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {QStringLiteral("a+b;c:d&e/f"), QStringLiteral("a%2Bb%3Bc%3Ad%26e%2Ff")},
        // Only letters, digits and "-_.~" go bare.
        {QStringLiteral("x=y?z,a@b!*'()$"), QStringLiteral("x%3Dy%3Fz%2Ca%40b%21%2A%27%28%29%24")},
        {QStringLiteral("Az09-_.~"), QStringLiteral("Az09-_.~")},
        {QStringLiteral("a b#%"), QStringLiteral("a%20b%23%25")},
        {QStringLiteral("é"), QStringLiteral("%C3%A9")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(urlEncodeStringForToodledo(c.in), c.out) << c.in.toStdString();

    // The map is sorted by key, which fixes the order of the expected text. A date becomes its
    // seconds, a list becomes JSON that is then escaped, and a value with no text form, here the
    // QSize, is left out with its key. The "&" in the title arrives as %26 and so can't end the
    // field.
    const QVariantMap data{{QStringLiteral("after"), QDateTime::fromSecsSinceEpoch(10, Qt::UTC)},
                           {QStringLiteral("num"), 50},
                           {QStringLiteral("tasks"), QVariantList{QVariantMap{{QStringLiteral("title"), QStringLiteral("a&b")}}}},
                           {QStringLiteral("bad"), QVariant::fromValue(QSize(1, 1))}};
    EXPECT_EQ(queryStringFromDict(data), QStringLiteral("after=10&num=50&tasks=%5B%7B%22title%22%3A%22a%26b%22%7D%5D"));
    EXPECT_EQ(queryStringFromDict({}), QString());
}

// The second argument is the fallback. The readers don't agree on when to use it, and these lines
// pin down the differences.
TEST(ToodledoValues, LooseReadersFallBackToTheirDefaults)
{
    const QVariant null = QVariant::fromValue(nullptr);
    EXPECT_EQ(jsonToNumber(null, 7), 7);
    // An empty string counts as 0 for jsonToNumber but as missing for jsonToInteger, which gives
    // the 7 below.
    EXPECT_EQ(jsonToNumber(QStringLiteral(""), 7), 0);
    // The leading digits count and the rest is ignored.
    EXPECT_EQ(jsonToNumber(QStringLiteral("12ab"), 7), 12);
    EXPECT_EQ(jsonToNumber(QVariantList{}, 7), 7);
    EXPECT_EQ(jsonToInteger(QStringLiteral(""), 7), 7);
    EXPECT_EQ(jsonToInteger(3.9, 7), 3);
    // A whole number held as a double is written without a decimal part; ids depend on this, as
    // with 123456789.0 below.
    EXPECT_EQ(jsonToString(42.0), QStringLiteral("42"));
    EXPECT_EQ(jsonToString(QStringLiteral(""), QStringLiteral("d")), QStringLiteral("d"));
    EXPECT_EQ(jsonToString(QVariantMap{}, QStringLiteral("d")), QStringLiteral("d"));
    // Id 0, as text or number, means there is no id and must not turn into the string "0".
    EXPECT_TRUE(jsonToUID(QStringLiteral("0")).isNull());
    EXPECT_TRUE(jsonToUID(0.0).isNull());
    EXPECT_EQ(jsonToUID(123456789.0), QStringLiteral("123456789"));
    // Broken JSON and valid JSON that is no object both give no value, not an empty map.
    EXPECT_FALSE(jsonToDictionary(QStringLiteral("{not json")));
    EXPECT_FALSE(jsonToDictionary(QStringLiteral("[1]")));
    EXPECT_EQ(jsonToDictionary(QStringLiteral("{\"a\":1}"))->value(QStringLiteral("a")).toInt(), 1);
    // Zero and negative seconds stand for no date, so the fallback is returned.
    EXPECT_FALSE(jsonToDate(QStringLiteral("0"), false, std::nullopt));
    EXPECT_FALSE(jsonToDate(-5.0, false, std::nullopt));
    EXPECT_EQ(jsonToDate(QStringLiteral("100"), false, std::nullopt), platform::fromUnixSeconds(100)) << "seconds since 1970";
    // A local id that isn't a number is sent as 0, the value jsonToUID() reads as no id.
    EXPECT_EQ(uidToJson(QStringLiteral("abc")), 0);
    EXPECT_EQ(uidToJson(QStringLiteral("987")), 987);
}

namespace {
// A variant with its type at every level, so that 1 and 1.0 differ.
QString typed(const QVariant& v)
{
    // Maps and lists are walked recursively, and QVariantMap is sorted by key, so equal content
    // gives equal text.
    if (v.typeId() == QMetaType::QVariantMap) {
        QStringList parts;
        const QVariantMap map = v.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            parts << it.key() + "=" + typed(it.value());
        return "{" + parts.join(',') + "}";
    }
    if (v.typeId() == QMetaType::QVariantList) {
        QStringList parts;
        for (const QVariant& x : v.toList())
            parts << typed(x);
        return "[" + parts.join(',') + "]";
    }
    // The type name does the work here: 1 and 1.0 both print as "1", but become "int:1" and
    // "double:1".
    return QString::fromLatin1(v.typeName() ? v.typeName() : "invalid") + ":" + v.toString();
}
} // namespace

// "meta" texts read as the JSON document reads them: every kind of value, escapes, numbers at
// the edges, nesting; texts that are no object give nothing.
TEST(ToodledoValues, MetaTextsReadAsTheDocumentReadsThem)
{
    const QString texts[] = {
        R"({"alarms":[{"offset":900,"action":0,"seq":0}],"color":"#3366CC","icon":"xF0x9Fx93xA6","percent":40,"sensitivity":0,"type":0})",
        R"({})",
        R"(  { "a" : 1 , "b" : [ ] , "c" : { } }  )",
        R"({"n":[0,-0,-5,1.0,40.5,1e3,2E-2,-1.5e+2,123456789012345678,9223372036854775807,9223372036854775808,-9223372036854775808]})",
        R"({"n":1e400})",
        R"({"s":"q\"b\\s\/n\nr\rt\tb\bf\f","u":"\u00e9\ud83d\ude00","raw":"é😀 x"})",
        R"({"t":true,"f":false,"z":null,"l":[null,true,"x",[1,[2,{"d":3}]]]})",
        R"({"dup":1,"dup":2})",
        R"({"parent":"123","rType":1,"repeatWithParent":1,"completed":1767268800,"locations":[{"title":"Home","lat":1.25}]})",
        R"({not json)", R"([1])", R"({"a":1,})", R"({"a":01})", R"({"a":1} x)", R"({"a":.5})", R"({"a":1.})", R"({"a":"x)",
        R"({"a":tru})", R"({"a":"tab	in text"})", R"({"a":"\x"})", "{\"a\":\"nul\0\"}", R"("text")",
        QStringLiteral("{\"lone\":\"a") + QChar(0xD800) + QStringLiteral("b\"}"),
    };
    // The expected result is worked out by QJsonDocument for each text, so a new case needs only a
    // new string in the list above.
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
        const auto read = jsonToDictionary(text);
        // Covers syntax errors as well as valid documents whose top level is a list.
        if (error.error != QJsonParseError::NoError || !doc.isObject()) {
            EXPECT_FALSE(read);
            continue;
        }
        // Must hold before *read is used below; an empty result ends the test here.
        ASSERT_TRUE(read);
        // Compared through typed(), since plain equality of variants could let an integer pass for
        // a double.
        EXPECT_EQ(typed(*read).toStdString(), typed(doc.object().toVariantMap()).toStdString());
    }
}

// A floating date keeps its clock reading and not its instant. In a zone two hours ahead of GMT,
// local noon comes 7200 seconds before noon GMT, yet both stand for 12:00 on 10 March. The test
// builds both from the same date and time, so it holds in whatever zone it runs.
TEST(ToodledoValues, FloatingDatesKeepTheWallClockReading)
{
    // 2026-03-10 12:00 read as GMT (seconds since 1970) is noon of that day here, and back.
    const double noonGMT = double(QDateTime(QDate(2026, 3, 10), QTime(12, 0), Qt::UTC).toSecsSinceEpoch());
    const platform::TimeValue localNoon = platform::fromQDateTime(QDateTime(QDate(2026, 3, 10), QTime(12, 0)));
    EXPECT_EQ(jsonToDate(noonGMT, true, std::nullopt), localNoon);
    // The result lies 43200 seconds, twelve hours, before local noon, which is the start of that
    // day.
    EXPECT_EQ(jsonWithNoonDate(noonGMT, std::nullopt), localNoon - 43200);
    EXPECT_EQ(dateToJson(localNoon), noonGMT);
    // Five hours before noon is 07:00 on the same day, and that moves to noon.
    EXPECT_EQ(dateAtNoon(localNoon - 5 * 3600), localNoon);
    // The marker for "no date" must give an empty value, not a number.
    EXPECT_FALSE(dateToJson(platform::noDateTime));
}

TEST(ToodledoValues, PriorityTablesBothWays)
{
    // A missing or null priority reads as 15, the same as 0, and not as the fallback passed in.
    // The unknown 7 gives 0, which is that fallback.
    const std::pair<QVariant, qint64> received[] = {{-1, 0}, {0, 15}, {QVariant(), 15}, {QVariant::fromValue(nullptr), 15},
                                                    {1, 10}, {2, 5}, {3, 1}, {7, 0}};
    for (const auto& [in, out] : received)
        EXPECT_EQ(jsonToPriority(in, 0), out) << in.toString().toStdString();
    // The reverse of the five known pairs above. A local value outside them gives no value, so
    // nothing is made up for it.
    const std::pair<qint64, std::optional<qint64>> sent[] = {{0, -1}, {15, 0}, {10, 1}, {5, 2}, {1, 3}, {7, std::nullopt}};
    for (const auto& [in, out] : sent)
        EXPECT_EQ(priorityToJson(in), out) << in;
}

// The sent form uses "x" where percent-encoding has "%", so the four UTF-8 bytes of the emoji
// become "xF0x9Fx98x80". An "x" in the icon itself could be taken for the start of such a byte,
// which is why "box" and "x%y" have to come back unchanged.
TEST(ToodledoValues, IconsSurviveTheTripIncludingALiteralX)
{
    for (const QString& icon : {QStringLiteral("😀"), QStringLiteral("box"), QStringLiteral("x%y"), QStringLiteral("plain")}) {
        const QString sent = iconToJson(icon);
        EXPECT_FALSE(sent.contains(u'%')) << sent.toStdString();
        EXPECT_EQ(jsonToIcon(sent), icon) << sent.toStdString();
    }
    EXPECT_EQ(iconToJson(QStringLiteral("😀")), QStringLiteral("xF0x9Fx98x80"));
    // Two upper-case hex digits per channel: 255, 0 and 16 give FF, 00 and 10.
    EXPECT_EQ(colorToJson(QColor(255, 0, 16)), QStringLiteral("#FF0010"));
    EXPECT_EQ(jsonToColor(QStringLiteral("#FF0010")), QColor(255, 0, 16));
    // QColor knows colour names, but the reader takes only the "#" form. Lower-case digits are
    // accepted, as the next case shows.
    EXPECT_FALSE(jsonToColor(QStringLiteral("red")).isValid());
    EXPECT_EQ(jsonToColor(QStringLiteral("#3366cc")), QColor(0x33, 0x66, 0xCC));
    // Too short, too long, without "#", or with a character that is no hex digit: each gives an
    // invalid colour.
    for (const QString& bad : QStringList{u"#FF001"_qs, u"#FF00100"_qs, u"FF0010x"_qs, u"#FF00G0"_qs, u"#FF00\uFF10"_qs})
        EXPECT_FALSE(jsonToColor(bad).isValid()) << bad.toStdString();
}

// Toodledo keeps the flags in the same text as the rule. Reading takes them out and puts "RRULE:"
// in front; writing does the reverse.
TEST(ToodledoValues, RepeatTextsSplitIntoRuleAndFlags)
{
    const auto both = jsonToRecurrence(QStringLiteral("FREQ=WEEKLY;INTERVAL=2;FROMCOMP;FASTFORWARD"));
    ASSERT_TRUE(both);
    EXPECT_TRUE(both->fromCompletion);
    EXPECT_TRUE(both->fastForward);
    EXPECT_EQ(both->rrule, QStringLiteral("RRULE:FREQ=WEEKLY;INTERVAL=2"));
    // The word PARENT inside a sentence is enough to set the flag.
    EXPECT_TRUE(jsonToRecurrence(QStringLiteral("Every PARENT task"))->withParent);
    // An empty text and a value that is no string both mean no repeat.
    EXPECT_FALSE(jsonToRecurrence(QStringLiteral("")));
    EXPECT_FALSE(jsonToRecurrence(5));
    // The prefix and the trailing line end are removed, then the flags are added, FROMCOMP first.
    EXPECT_EQ(recurrenceToJson(QStringLiteral("RRULE:FREQ=DAILY\r\n"), true, true), QStringLiteral("FREQ=DAILY;FROMCOMP;FASTFORWARD"));
    // Without a rule nothing is sent, even though the from-completion flag is set.
    EXPECT_EQ(recurrenceToJson(QString(), true, false), QString());
}

TEST(ToodledoHTML, ToodledoTextBecomesABody)
{
    // Line ends next to list tags vanish, since the tags already break the line. Elsewhere "\r"
    // and "\n" each become a <BR>, so "\r\n" gives two. A javascript link keeps its tag but loses
    // its address, and an empty text stays empty and gets no <body>.
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {QStringLiteral("one\ntwo"), QStringLiteral("<body>one<BR>two</body>")},
        {QStringLiteral("<ul>\n<li>a</li>\n</ul>"), QStringLiteral("<body><ul><li>a</li></ul></body>")},
        {QStringLiteral("a\r\nb"), QStringLiteral("<body>a<BR><BR>b</body>")},
        // Text that only looks like markup stays text; the six tags stay tags.
        {QStringLiteral("1 < 2 & <b>bold</b> <script>"), QStringLiteral("<body>1 &lt; 2 &amp; <b>bold</b> &lt;script&gt;</body>")},
        // The text is plain: what looks like an entity is what the user typed.
        {QStringLiteral("fish &amp; chips &#38; &x"), QStringLiteral("<body>fish &amp;amp; chips &amp;#38; &amp;x</body>")},
        // No "<": still escaped, and a "%1" in the text is not a placeholder.
        {QStringLiteral("a > b \"q\" %1\n"), QStringLiteral("<body>a &gt; b &quot;q&quot; %1<BR></body>")},
        // A link keeps only a web or mail address.
        {QStringLiteral("<a href=\"https://e.org/?a=1&b=2\" onmouseover=\"x()\">l</a> <a href=javascript:x()>j</a>"),
         QStringLiteral("<body><a href=\"https://e.org/?a=1&amp;b=2\">l</a> <a>j</a></body>")},
        {QString(), QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToodledoHTMLConversion::toodledoToHTML(c.in), c.out) << c.in.toStdString();
}

TEST(ToodledoHTML, LocalHTMLIsReducedToTheSixTags)
{
    // Bold set by a style becomes a <B> tag, and two blocks are joined by one line end with none
    // after the last. Here a link with another kind of address loses its tag too, unlike in the
    // direction above. A tag left open is closed in the output.
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {QStringLiteral("<p>one</p><div>two</div>"), QStringLiteral("one\ntwo")},
        {QStringLiteral("<b>x</b> <span style=\"font-weight: bold\">y</span>"), QStringLiteral("<b>x</b> <B>y</B>")},
        // A link keeps its web or mail address as typed, nothing else; any other link is its text.
        {QStringLiteral("<a href=\"http://e.org/?a=1&amp;b=2\" onclick=\"x()\">link</a> and <b>more</b>"),
         QStringLiteral("<a href=\"http://e.org/?a=1&b=2\">link</a> and <b>more</b>")},
        {QStringLiteral("<a href='mailto:ann@example.com'><b>mail</b></a>"), QStringLiteral("<a href=\"mailto:ann@example.com\"><b>mail</b></a>")},
        {QStringLiteral("<a href=\"javascript:alert(1)\">js</a> <a name=\"x\">anchor</a>"), QStringLiteral("js anchor")},
        {QStringLiteral("<p>line\nbreak</p>"), QStringLiteral("line\nbreak")},
        {QStringLiteral("<ul><li>a</li></ul>"), QStringLiteral("<ul><li>a</li></ul>")},
        // The user's characters, not their escapes.
        {QStringLiteral("1 &lt; 2 &amp; 3 &gt; &quot;x&quot;"), QStringLiteral("1 < 2 & 3 > \"x\"")},
        {QStringLiteral("<b>unclosed"), QStringLiteral("<b>unclosed</b>")},
        {QString(), QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToodledoHTMLConversion::htmlToToodledo(c.in), c.out) << c.in.toStdString();
    // A note with a link comes back from local HTML as it went.
    const QString note = QStringLiteral("see <a href=\"https://e.org/?a=1&b=2\">this</a>\nnow");
    // Covers the parts that change on the way: the line end becomes <BR> and returns, and the "&"
    // in the address becomes "&amp;" and returns. A loss here would make an untouched note look
    // edited after a sync.
    EXPECT_EQ(ToodledoHTMLConversion::htmlToToodledo(ToodledoHTMLConversion::toodledoToHTML(note)), note);
}
