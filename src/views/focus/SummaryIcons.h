#pragma once
// The inline images of the item summary, by the names its text uses: bundled icons, the star, the
// completion and checklist buttons, folder images, "progress:<degrees>" arcs and
// "calendar_dot:<#rrggbb>" dots. Every name gives an image; unknown names a blank one.
#include <QImage>
#include <QString>
#include <QTextDocument>

namespace SummaryIcons {

QImage image(const QString& name, int height);
// Adds an image resource for every image the document shows, so the view draws them.
void addImages(QTextDocument& document);

} // namespace SummaryIcons
