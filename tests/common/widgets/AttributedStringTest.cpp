/*
 * Turns HTML, links, styled strings and image attachments into text documents and checks what ends
 * up in them. Most cases read the result back through a text cursor, whose character format is
 * that of the character before its position, so the positions are picked to fall inside the run
 * being tested. The attachment case goes from size arithmetic alone to decoding an encoded image,
 * and then to sampling pixels of a rendered text view.
 */
#include "support/TestData.h"
#include "common/widgets/AttributedString.h"

#include "TestImages.h"

#include <QBuffer>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextFragment>
#include <gtest/gtest.h>

TEST(AttributedString, HtmlRoundTripKeepsTextAndStyle)
{
    // A null string yields no document at all rather than an empty one, so the pointer has to be
    // tested before use.
    EXPECT_EQ(HalvardHTML::attributedStringForHTML(QString()), nullptr);
    auto doc = HalvardHTML::attributedStringForHTML(QStringLiteral("<p>Bring <b>the slides</b> &amp; coffee</p>"));
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->toPlainText(), QStringLiteral("Bring the slides & coffee"));
    const QString html = HalvardHTML::htmlFragment(*doc);
    EXPECT_TRUE(html.contains(QStringLiteral("<!DOCTYPE HTML")));
    auto back = HalvardHTML::attributedStringForHTML(html);
    EXPECT_EQ(back->toPlainText(), doc->toPlainText());
    // "the slides" is still bold.
    QTextCursor c(back.get());
    // "Bring " takes six characters, so position 8 lies behind "th" and the format read is that of
    // the "h" in the bold run.
    c.setPosition(8);
    EXPECT_GE(c.charFormat().fontWeight(), QFont::Bold);

    // Plain ASCII text is read as text.
    EXPECT_EQ(HalvardHTML::attributedStringForHTML(QStringLiteral("just text"))->toPlainText(), QStringLiteral("just text"));
}

TEST(AttributedString, NamedResourcesAreNeverFetched)
{
    const QString path = kr::test::dataPath(QStringLiteral("../TestImages.h"));
    auto doc = HalvardHTML::attributedStringForHTML(
        QStringLiteral("<img src=\"https://example.invalid/track.png\"><img src=\"file://%1\">"
                       "<link rel=\"stylesheet\" href=\"https://example.invalid/a.css\">x")
            .arg(path));
    // QTextDocument asks its loader for a resource it does not hold yet, so each of these queries
    // is itself an attempt to load. An invalid variant means nothing was loaded or cached.
    EXPECT_FALSE(doc->resource(QTextDocument::ImageResource, QUrl(QStringLiteral("https://example.invalid/track.png"))).isValid());
    EXPECT_FALSE(doc->resource(QTextDocument::ImageResource, QUrl::fromLocalFile(path)).isValid());
    EXPECT_FALSE(doc->resource(QTextDocument::StyleSheetResource, QUrl(QStringLiteral("https://example.invalid/a.css"))).isValid());
    // Laying it out is safe and shows the text.
    doc->setTextWidth(200);
    // Layout needs the image sizes, so this also takes the path on which a document looks up its
    // images.
    EXPECT_GT(doc->size().height(), 0);
}

TEST(AttributedString, HyperlinkAndGuardedAppend)
{
    auto doc = Hyperlink::hyperlinkFromString(QStringLiteral("Agenda"), QUrl(QStringLiteral("https://example.com/a b")));
    QTextCursor c(doc.get());
    c.setPosition(3);
    EXPECT_TRUE(c.charFormat().isAnchor());
    // The space in the address comes back percent-encoded, because the anchor holds the encoded
    // form of the URL.
    EXPECT_EQ(c.charFormat().anchorHref(), QStringLiteral("https://example.com/a%20b"));
    EXPECT_FALSE(c.charFormat().hasProperty(QTextFormat::FontWeight));

    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    VQExtensions::appendString(*doc, QStringLiteral(" 10:00"), bold);
    VQExtensions::appendString(*doc, QStringLiteral(" lost"), std::nullopt);
    VQExtensions::appendString(*doc, QString(), bold);
    // Only the first append leaves text: a missing format drops its string altogether, and an
    // empty string adds nothing even with a format.
    EXPECT_EQ(doc->toPlainText(), QStringLiteral("Agenda 10:00"));
    c.movePosition(QTextCursor::End);
    EXPECT_EQ(c.charFormat().fontWeight(), QFont::Bold);
    // The appended text takes just the format passed in; it does not inherit the link that ends
    // right before it.
    EXPECT_FALSE(c.charFormat().isAnchor());
}

TEST(AttributedString, AttachmentsStayInsideTheLine)
{
    OSTextAttachment wide;
    wide.setImage(QImage(1000, 400, QImage::Format_ARGB32));
    // The image may take nine tenths of the line: 500 gives 450, and the height shrinks by the
    // same factor, from 400 to 180.
    EXPECT_EQ(wide.attachmentBoundsForLineFragment(QRectF(0, 0, 500, 20)), QRectF(0, 0, 450, 180));
    OSTextAttachment narrow;
    narrow.setImage(QImage(300, 100, QImage::Format_ARGB32));
    EXPECT_EQ(narrow.scaleImageSizeToWidth(500), QRectF(0, 0, 300, 100));
    // With no image to take proportions from, the result is a square as wide as the width passed
    // in.
    EXPECT_EQ(OSTextAttachment().scaleImageSizeToWidth(200), QRectF(0, 0, 200, 200));

    QImage red(1000, 500, QImage::Format_RGB32);
    red.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    red.save(&buffer, "PNG");
    OSTextAttachment fromData(png, QStringLiteral("png"));
    EXPECT_EQ(fromData.image().size(), QSize(1000, 500));

    // Shown in a text view 200 wide, the image is laid out 180 wide.
    QTextBrowser view;
    view.resize(220, 200);
    // Without the margin the image starts at the viewport's left edge, so the sample points below
    // can be given in image coordinates.
    view.document()->setDocumentMargin(0);
    QTextCursor cursor(view.document());
    fromData.insertAtCursor(cursor, 200, QStringLiteral("attachment:1"));
    view.show();
    const QImage img = testimages::renderAndSave(&view, QStringLiteral("text_attachment"));
    // At 180 wide the 1000 by 500 image is 90 high, so (90, 40) falls inside it, while x = 190 is
    // ten pixels past its right edge.
    const QPoint inside = view.viewport()->mapTo(&view, QPoint(90, 40));
    EXPECT_EQ(QColor(img.pixel(inside)), QColor(Qt::red));
    const QPoint beyond = view.viewport()->mapTo(&view, QPoint(190, 40));
    EXPECT_NE(QColor(img.pixel(beyond)), QColor(Qt::red));
}
