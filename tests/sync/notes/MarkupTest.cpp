// Note bodies between HTML and the service's markup: what is kept, what goes, resources, the
// body cut of incoming markup and what incoming markup may never bring along.
#include "sync/notes/ENMLHandler.h"

#include "support/QStringPrinting.h"

#include <gtest/gtest.h>

namespace {

// Thirty-two lower-case hex digits, a form `isBodyHash` accepts. The cases name resources as this
// hash plus an extension, such as `.png` or `.pdf`, and expect the same hash back in the markup.
const QString kHash = QStringLiteral("0a1b2c3d4e5f60718293a4b5c6d7e8f9");

// Checks for the document header and returns what follows it, so the cases can state the root
// element alone. The check is not fatal: the same number of characters is cut even when the header
// is missing, and the caller's comparison then fails as well.
QString body(const QString& enml)
{
    const QString header = ENMLHandler::enmlHeader();
    EXPECT_TRUE(enml.startsWith(header)) << enml.toStdString();
    return enml.mid(header.size());
}

} // namespace

TEST(Markup, EmptyInputGivesTheEmptyDocument)
{
    // Null input still yields a complete document with header and root, whereas the opposite
    // direction below yields an empty string. Qt compares null and empty strings as equal, so that
    // last check accepts either.
    EXPECT_EQ(ENMLHandler::ENMLFromHTML(QString()), ENMLHandler::emptyENML());
    EXPECT_EQ(ENMLHandler::emptyENML(), ENMLHandler::enmlHeader() + QStringLiteral("<en-note></en-note>"));
    // Only the two ends of the header are pinned; the host part of the DTD address between them is
    // left open.
    EXPECT_TRUE(ENMLHandler::enmlHeader().startsWith(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE en-note SYSTEM \"")));
    EXPECT_TRUE(ENMLHandler::enmlHeader().endsWith(QStringLiteral("/pub/enml2.dtd\">\n")));
    EXPECT_EQ(ENMLHandler::HTMLFromENML(QString()), QString(""));
}

TEST(Markup, HtmlToEnml)
{
    struct Case {
        const char* name;
        QString html;
        QString enNote; // the body after the header
    };
    // A resource is recognised by its file name: the stem must be a hash, and the extension gives
    // the type, so `<hash>.png` becomes an `en-media` with that hash and `image/png`. An `img`
    // keeps its width and height, an `object` loses them. The path ending in `passwd.png` has no
    // hash as its stem, so the whole image goes and the paragraph is left as `<p/>`.
    const Case cases[] = {
        {"bold in a paragraph", "<p>one <b>two</b></p>", "<en-note><p>one <b>two</b></p></en-note>"},
        {"stripped attributes", "<div id=\"x\" class=\"c\" style=\"color:red\">t</div>", "<en-note><div style=\"color:red\">t</div></en-note>"},
        {"element outside the list keeps its text", "<p><blink>hi</blink> there</p>", "<en-note><p>hi there</p></en-note>"},
        {"data-detector link", "<p><a href=\"x-apple-data-detectors://1\" x-apple-data-detectors=\"true\">today</a>!</p>",
         "<en-note><p>today!</p></en-note>"},
        {"image with sizes", QStringLiteral("<img src=\"%1.png\" width=\"20\" height=\"10\">").arg(kHash),
         QStringLiteral("<en-note><en-media hash=\"%1\" type=\"image/png\" width=\"20\" height=\"10\"/></en-note>").arg(kHash)},
        {"object without sizes", QStringLiteral("<object src=\"%1.pdf\" width=\"5\"></object>").arg(kHash),
         QStringLiteral("<en-note><en-media hash=\"%1\" type=\"application/pdf\"/></en-note>").arg(kHash)},
        {"image without source", "<p>a<img width=\"3\">b</p>", "<en-note><p>ab</p></en-note>"},
        {"image naming a path", "<p><img src=\"../../etc/passwd.png\"></p>", "<en-note><p/></en-note>"},
        {"script contents and handlers", "<script>alert(1)</script><p onclick=\"x()\">t</p>", "<en-note><p>t</p></en-note>"},
        {"escaped text and attributes", "<p title='a\"b'>1 &lt; 2 &amp; 3</p>", "<en-note><p title=\"a&quot;b\">1 &lt; 2 &amp; 3</p></en-note>"},
        {"check box passes, input goes", "<div><en-todo checked=\"true\"></en-todo><input type=\"checkbox\">x</div>",
         "<en-note><div><en-todo checked=\"true\"/>x</div></en-note>"},
        {"comment", "<p>a<!-- note --></p>", "<en-note><p>a<!-- note --></p></en-note>"},
        // A dropped element inside a kept one must not swallow the kept one's end tag.
        {"dropped element nested in kept ones", "<div><span><blink><b>x</b></blink></span>y</div><p>z</p>",
         "<en-note><div><span><b>x</b></span>y</div><p>z</p></en-note>"},
        {"unclosed elements", "<div><p>open", "<en-note><div><p>open</p></div></en-note>"},
    };
    // The checks are not fatal and carry the case name, so one run reports every case that fails.
    for (const Case& c : cases)
        EXPECT_EQ(body(ENMLHandler::ENMLFromHTML(c.html)), c.enNote) << c.name;
}

TEST(Markup, EnmlToHtml)
{
    const QString header = ENMLHandler::enmlHeader();
    struct Case {
        const char* name;
        QString enml;
        QString html;
    };
    // Some results depend on the order of the steps. In "closing media removed", taking out
    // `</en-media>` joins `<` and `script>` into a new script element, which must still be removed
    // to leave `ab`. The cut comes at the first end tag, even one before any start, so `y` is lost
    // in "end before any start". A body start drops the text before it, here the `h`, yet a root
    // after it is still renamed, giving two body tags. The rename matches a prefix: `en-notes`
    // becomes `bodys`.
    const Case cases[] = {
        {"header cut, root renamed", header + "<en-note><p>a&nbsp;b</p></en-note>", "<body><p>a b</p></body>"},
        {"text after the body cut", "<en-note>x</en-note> trailing", "<body>x</body>"},
        {"no body start", "<p>x</p>", "<body><p>x</p></body>"},
        {"body start kept", "<body style=\"a\"><p>x</p></body>", "<body style=\"a\"><p>x</p></body>"},
        {"jpeg image", QStringLiteral("<en-note><en-media hash=\"%1\" type=\"image/jpeg\"/></en-note>").arg(kHash),
         QStringLiteral("<body><img src=\"%1.jpg\" /></body>").arg(kHash)},
        {"type before hash", QStringLiteral("<en-note><en-media type='image/png' hash='%1'></en-media></en-note>").arg(kHash),
         QStringLiteral("<body><img src=\"%1.png\" /></body>").arg(kHash)},
        {"pdf placeholder", QStringLiteral("<en-note><en-media style=\"x\" hash=\"%1\" type=\"application/pdf\" /></en-note>").arg(kHash),
         QStringLiteral("<body><object width=38 height=32 src=\"%1.pdf\" /></body>").arg(kHash)},
        {"hash that is no hash", "<en-note><en-media hash=\"../../x\" type=\"image/png\"/>t</en-note>", "<body>t</body>"},
        {"script, handlers and script links", "<en-note><script>alert(1)</script><p onmouseover=\"x()\">t</p><a href=\" JavaScript:evil()\">l</a></en-note>",
         "<body><p>t</p><a>l</a></body>"},
        {"upper case, tabs and unquoted values", QStringLiteral("<en-note><SCRIPT type=x>a</SCRIPT><p\tONLOAD='y()'>t</p><img src=VBScript:z>"
                                                                "<EN-MEDIA HASH=\"%1\" TYPE=\"image/png\"/></en-note>").arg(kHash),
         QStringLiteral("<body><p>t</p><img><img src=\"%1.png\" /></body>").arg(kHash)},
        // The long s matches "s" in a caseless pattern.
        {"script link with a long s", QStringLiteral("<en-note><a href=\"vb\u017Fcript:x\">l</a></en-note>"), "<body><a>l</a></body>"},
        {"check box stays", "<en-note><en-todo checked=\"true\"/>x</en-note>", "<body><en-todo checked=\"true\"/>x</body>"},
        // The root's tags, "&nbsp;" and a body's own tags, in the orders a body may hold them.
        {"no end", "<en-note>a&nbsp;&nbsp;b", "<body>a  b</body>"},
        {"neither start nor end", "a &amp; b&nbsp", "<body>a &amp; b&nbsp</body>"},
        {"end before any start", "x&nbsp;</en-note><en-note>y", "<body>x </body>"},
        {"a body's end before the root's", "<en-note>a</body>b</en-note>", "<body>a</body>"},
        {"a body's start before the root's", "h<body class=x><en-note>a</en-note>", "<body class=x><body>a</body>"},
        {"longer names are renamed too", "<en-notes>a</en-note>", "<bodys>a</body>"},
        {"closing media removed", "<en-note>a</en-media>b<</en-media>script>c</script></en-note>", "<body>ab</body>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ENMLHandler::HTMLFromENML(c.enml), c.html) << c.name;
}

TEST(Markup, RoundTripKeepsStructureAndResources)
{
    // The image carries sizes on purpose: they survive the way into the service's markup but not
    // the way back, so the expected text differs from the input only by the missing width and
    // height. Headings, lists, links and tables must return unchanged.
    const QString html = QStringLiteral("<body><h1>T</h1><ul><li>one</li><li><a href=\"https://example.org/\">two</a></li></ul>"
                                        "<table><tr><td>c</td></tr></table><img src=\"%1.png\" width=\"4\" height=\"2\" /></body>")
                             .arg(kHash);
    // The inner call adds the header and turns the body into the root element; the outer call must
    // undo both, leaving a single body element.
    const QString back = ENMLHandler::HTMLFromENML(ENMLHandler::ENMLFromHTML(html));
    EXPECT_EQ(back, QStringLiteral("<body><h1>T</h1><ul><li>one</li><li><a href=\"https://example.org/\">two</a></li></ul>"
                                   "<table><tr><td>c</td></tr></table><img src=\"%1.png\" /></body>")
                        .arg(kHash));
}

TEST(Markup, MimeTypesAndExtensions)
{
    // A value that holds two types is reduced to the plain `audio/mp4`; an ordinary type passes
    // through unchanged.
    EXPECT_EQ(ENMLHandler::fixMimeTypes(QStringLiteral("audio/mp4a-latm; audio/mp4")), QStringLiteral("audio/mp4"));
    EXPECT_EQ(ENMLHandler::fixMimeTypes(QStringLiteral("image/png")), QStringLiteral("image/png"));
    EXPECT_EQ(ENMLHandler::fileExtensionForMimeType(QStringLiteral("image/jpeg")), QStringLiteral("jpg"));
    // Unknown values are handled differently each way: an unknown type has an empty extension,
    // while an unknown extension falls back to the general binary type.
    EXPECT_EQ(ENMLHandler::fileExtensionForMimeType(QStringLiteral("application/x-no-such-type")), QString());
    EXPECT_EQ(ENMLHandler::mimeTypeForFileExtension(QStringLiteral("zzqq")), QStringLiteral("application/octet-stream"));
    EXPECT_TRUE(ENMLHandler::isBodyHash(kHash));
    // The length stays at 32 and only the last character is no hex digit, so this fails on the
    // character and not on the length.
    EXPECT_FALSE(ENMLHandler::isBodyHash(kHash.left(31) + u'g'));
}

TEST(Markup, StyleSheetRulesBecomeTheElementsOwnStyles)
{
    // A class rule would be lost with the class attribute; the styled pass keeps its effect.
    const QString html = QStringLiteral("<html><head><style>.loud { font-weight: bold; } </style></head>"
                                        "<body><p class=\"loud\">Hello &amp; bye</p></body></html>");
    const QString enml = body(ENMLHandler::ENMLFromHTML(html));
    // The sheet says `bold`, but the styled pass writes the weight as a number. The checks look
    // for fragments because that pass may write further styles of its own around them.
    EXPECT_TRUE(enml.contains(QStringLiteral("font-weight:700"))) << enml.toStdString();
    EXPECT_TRUE(enml.contains(QStringLiteral("Hello &amp; bye"))) << enml.toStdString();
    EXPECT_FALSE(enml.contains(QStringLiteral(".loud"))) << enml.toStdString();
    EXPECT_FALSE(enml.contains(QStringLiteral("class="))) << enml.toStdString();

    // Neither pass writes a style sheet, a script or a handler into the note.
    const QString active = body(ENMLHandler::ENMLFromHTML(QStringLiteral("<style>p{}</style><script>alert(1)</script><p onclick=\"x()\">t</p>")));
    // The sheet's text and the script's text are looked for as well as their tags, since dropping
    // only the tags would leave `p{}` or `alert(1)` as visible text in the note.
    for (const char* gone : {"p{}", "alert", "onclick", "<style", "<script"})
        EXPECT_FALSE(active.contains(QLatin1String(gone))) << gone << " in " << active.toStdString();
    // The opening tag is left open here, as the styled pass may give the paragraph attributes.
    EXPECT_TRUE(active.contains(QStringLiteral(">t</p>"))) << active.toStdString();

    // Without a style sheet the HTML goes to the parser as it is.
    const QString plain = QStringLiteral("<p class=\"loud\">Hi</p>");
    // The class is still there after this step; it is the later conversion that drops it, as the
    // "stripped attributes" case shows.
    EXPECT_EQ(ENMLHandler::applyStyleSheets(plain), plain);
}
