#pragma once
// Colours that stay readable whatever palette the desktop gives: contrast ratios as the web's
// accessibility guidelines define them, and text colours nudged until they reach one.
#include <QColor>

class QTextDocument;

namespace KRContrast {
// WCAG 2 contrast ratio of two opaque colours, 1 to 21.
double ratio(const QColor& a, const QColor& b);
// The colour painted over the background at its own alpha, made opaque.
QColor over(const QColor& top, const QColor& background);
// The wanted colour when it reads on the background with at least the ratio, else that colour
// moved toward black or white (whichever the background lies farther from) until it does; the
// wanted hue stays as far as the ratio allows.
QColor readableOn(const QColor& wanted, const QColor& background, double minimumRatio = 4.5);
// Every text colour the document sets, made readable on the background it is shown on; text
// without a colour of its own keeps the view's.
void makeReadable(QTextDocument& document, const QColor& background, double minimumRatio = 4.5);
} // namespace KRContrast
