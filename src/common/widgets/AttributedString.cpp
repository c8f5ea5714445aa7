/*
 * Builds styled documents from HTML or from one link, appends formatted text, and places images
 * scaled to the line. The documents made here answer loadResource with an empty value, so
 * insertAtCursor first adds its image to the document's resources and then inserts a reference to
 * it by name.
 */
#include "common/widgets/AttributedString.h"

#include <QTextBlock>
#include <QTextImageFormat>

QVariant KRStyledTextDocument::loadResource(int, const QUrl&)
{
    // Notes come from outside: what they name is never fetched or read.
    return {};
}

namespace HalvardHTML {

std::unique_ptr<KRStyledTextDocument> attributedStringForHTML(const QString& html)
{
    // An empty text that is not null still gives a document, just one without content.
    if (html.isNull())
        return nullptr;
    auto doc = std::make_unique<KRStyledTextDocument>();
    doc->setHtml(html);
    return doc;
}

QString htmlFragment(const QTextDocument& document) { return document.toHtml(); }

} // namespace HalvardHTML

namespace Hyperlink {

std::unique_ptr<KRStyledTextDocument> hyperlinkFromString(const QString& text, const QUrl& url)
{
    auto doc = std::make_unique<KRStyledTextDocument>();
    QTextCursor cursor(doc.get());
    QTextCharFormat link;
    link.setAnchor(true);
    link.setAnchorHref(url.toString(QUrl::FullyEncoded));
    cursor.insertText(text, link);
    return doc;
}

} // namespace Hyperlink

namespace VQExtensions {

void appendString(QTextDocument& document, const QString& text, const std::optional<QTextCharFormat>& attributes)
{
    // A default QTextCharFormat counts as given; an empty optional is what stops the append.
    if (text.isNull() || !attributes)
        return;
    QTextCursor cursor(&document);
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text, *attributes);
}

} // namespace VQExtensions

OSTextAttachment::OSTextAttachment(const QByteArray& data, const QString& type)
{
    if (data.isEmpty())
        return;
    m_image = QImage::fromData(data, type.isEmpty() ? nullptr : type.toLatin1().constData());
    // A type that leads to no image is not final: the second try lets the format be probed from
    // the data.
    if (m_image.isNull() && !type.isEmpty())
        m_image = QImage::fromData(data);
}

QRectF OSTextAttachment::attachmentBoundsForLineFragment(const QRectF& proposedLineFragment) const
{
    return scaleImageSizeToWidth(proposedLineFragment.width());
}

QRectF OSTextAttachment::scaleImageSizeToWidth(double width) const
{
    // Without an image the result is a square as wide as the line.
    if (m_image.isNull())
        return {0, 0, width, width};
    const QSizeF size = m_image.deviceIndependentSize();
    // An image 1000 x 500 on a line of 400 gets the factor 400 * 0.9 / 1000 = 0.36 and becomes 360
    // x 180. One exactly 400 wide keeps its size. The device pixel ratio is already divided out,
    // so 800 pixels at ratio 2 count as 400.
    const double factor = size.width() > width ? width * 0.9 / size.width() : 1.0;
    return {0, 0, size.width() * factor, size.height() * factor};
}

void OSTextAttachment::insertAtCursor(QTextCursor& cursor, double lineWidth, const QString& resourceName) const
{
    if (!cursor.document() || m_image.isNull())
        return;
    const QUrl name(resourceName);
    // The name is the key of the image within the document: adding another image under the same
    // name replaces the first, so different images need different names.
    cursor.document()->addResource(QTextDocument::ImageResource, name, m_image);
    const QRectF bounds = scaleImageSizeToWidth(lineWidth);
    QTextImageFormat format;
    format.setName(resourceName);
    format.setWidth(bounds.width());
    format.setHeight(bounds.height());
    cursor.insertImage(format);
}
