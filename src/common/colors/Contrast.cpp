/*
 * Measures the contrast of two colours and shifts text colours until they read on a background.
 * Contrast comes from relative luminance; readableOn first flattens a translucent colour onto the
 * background, then blends it toward black or white and measures each blend. makeReadable applies
 * that to the coloured text of a whole document, in two passes.
 */
#include "common/colors/Contrast.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <vector>
#include <cmath>

namespace KRContrast {

namespace {

// The three weights add up to 1, so black gives 0 and white gives 1.
double luminance(const QColor& c)
{
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

QColor mix(const QColor& a, const QColor& b, double t)
{
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t));
}

} // namespace

double ratio(const QColor& a, const QColor& b)
{
    const double la = luminance(a), lb = luminance(b);
    // Taking the larger luminance first makes the argument order irrelevant. The 0.05 keeps the
    // divisor above zero and sets the top of the scale: white on black is 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The background's own alpha is ignored. Black at alpha 0.5 over white gives a mid grey of 0.5; at
// alpha 0 the background itself comes back.
QColor over(const QColor& top, const QColor& background)
{
    const QColor base = QColor::fromRgbF(background.redF(), background.greenF(), background.blueF());
    return mix(base, QColor::fromRgbF(top.redF(), top.greenF(), top.blueF()), top.alphaF());
}

QColor readableOn(const QColor& wanted, const QColor& background, double minimumRatio)
{
    const QColor opaque = over(wanted, background);
    if (ratio(opaque, background) >= minimumRatio)
        return opaque;
    // Black reaches 21:1 on white and white on black: the farther end always gets there.
    const QColor end = ratio(Qt::black, background) >= ratio(Qt::white, background) ? QColor(Qt::black) : QColor(Qt::white);
    // The ratio first falls on the way when the colour must cross the background's luminance:
    // walk from the wanted colour and take the first step that reads.
    constexpr int kSteps = 64;
    for (int i = 1; i < kSteps; ++i) {
        const QColor c = mix(opaque, end, double(i) / kSteps);
        if (ratio(c, background) >= minimumRatio)
            return c;
    }
    // The black and white ratios multiply to 21, so the better one is at least about 4.58 and
    // meets the default of 4.5 on any background. A higher minimum may be out of reach, and the
    // end is then returned as the best there is.
    return end;
}

void makeReadable(QTextDocument& document, const QColor& background, double minimumRatio)
{
    // Collected first: changing a format merges and splits the fragments being walked.
    struct Change {
        int position, length;
        QColor color;
    };
    std::vector<Change> changes;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid() || !fragment.charFormat().hasProperty(QTextFormat::ForegroundBrush))
                continue;
            const QColor wanted = fragment.charFormat().foreground().color();
            const QColor readable = readableOn(wanted, background, minimumRatio);
            // A translucent colour counts as changed too, because readableOn returns it opaque.
            if (readable != wanted)
                changes.push_back({fragment.position(), fragment.length(), readable});
        }
    for (const Change& c : changes) {
        QTextCursor cursor(&document);
        cursor.setPosition(c.position);
        cursor.setPosition(c.position + c.length, QTextCursor::KeepAnchor);
        // Only the foreground is set, so the merge keeps the font and other properties. The text
        // length doesn't change either, so the positions collected earlier stay valid.
        QTextCharFormat changed;
        changed.setForeground(c.color);
        cursor.mergeCharFormat(changed);
    }
}

} // namespace KRContrast
