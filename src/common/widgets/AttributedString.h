#pragma once
// Styled text: conversions between HTML and a text document, a link builder, a guarded append,
// and an image attachment that keeps images inside the text width. Documents made here never
// fetch a resource that the HTML names (remote or local): only images added to them are shown.
#include <QByteArray>
#include <QImage>
#include <QRectF>
#include <QString>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

#include <memory>
#include <optional>

// A text document that loads no resource from outside itself.
class KRStyledTextDocument : public QTextDocument {
    Q_OBJECT
public:
    using QTextDocument::QTextDocument;

protected:
    QVariant loadResource(int type, const QUrl& name) override;
};

namespace HalvardHTML {
// Styled text read from HTML; null for a missing (null) text.
std::unique_ptr<KRStyledTextDocument> attributedStringForHTML(const QString& html);
// The whole document written as an HTML document.
QString htmlFragment(const QTextDocument& document);
} // namespace HalvardHTML

namespace Hyperlink {
// The text with its whole range linking to the URL (its encoded absolute form); nothing else added.
std::unique_ptr<KRStyledTextDocument> hyperlinkFromString(const QString& text, const QUrl& url);
} // namespace Hyperlink

namespace VQExtensions {
// Appends the text with the attributes at the end of the document; nothing when either is missing.
void appendString(QTextDocument& document, const QString& text, const std::optional<QTextCharFormat>& attributes);
} // namespace VQExtensions

// An image attachment whose laid-out size stays inside the line: a wide image takes nine tenths of
// the line's width, keeping its aspect ratio; a narrow one keeps its size.
class OSTextAttachment {
public:
    OSTextAttachment() = default;
    // The image is read from the data; `type` names the format when the data does not tell.
    explicit OSTextAttachment(const QByteArray& data, const QString& type = {});

    QImage image() const { return m_image; }
    void setImage(const QImage& image) { m_image = image; }

    QRectF attachmentBoundsForLineFragment(const QRectF& proposedLineFragment) const;
    QRectF scaleImageSizeToWidth(double width) const;
    // Inserts the image at the cursor, at its bounds for a line of `lineWidth`.
    void insertAtCursor(QTextCursor& cursor, double lineWidth, const QString& resourceName) const;

private:
    QImage m_image;
};
