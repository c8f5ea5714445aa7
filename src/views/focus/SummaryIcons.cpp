/*
 * Paints the small pictures shown inline in a text document, at a requested pixel height. image()
 * tests the name against prefixes and exact names in order, and hands the match to one of the
 * painters, which all start from the same transparent canvas. A name that no rule matches is tried
 * as a bundled PNG, and ends as an empty square if that fails. addImages() walks a document's
 * fragments and registers a picture under each name it finds. Nothing is cached here, so every
 * call paints or loads again.
 */
#include "views/focus/SummaryIcons.h"

#include <QFile>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextImageFormat>
#include <QVariant>

#include <cmath>

namespace SummaryIcons {
namespace {

const QString kProgressPrefix = QStringLiteral("progress:");
const QString kDotPrefix = QStringLiteral("calendar_dot:");

QImage blank(int w, int h)
{
    // Sizes are kept at 1 or more because a zero-sized QImage is null and cannot be painted on.
    QImage img(std::max(1, w), std::max(1, h), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so it is cleared before anything is drawn.
    img.fill(Qt::transparent);
    return img;
}

QImage star(int h, const QColor& fill)
{
    QImage img = blank(h, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    const QPointF c(h / 2.0, h / 2.0);
    // Ten points 36 degrees apart, starting straight up, alternate between tip and notch: for h =
    // 20 the radii are 9.6 and 4.
    for (int i = 0; i < 10; ++i) {
        const double r = (i % 2 ? 0.2 : 0.48) * h;
        const double a = -M_PI / 2 + i * M_PI / 5;
        const QPointF pt = c + QPointF(r * std::cos(a), r * std::sin(a));
        i ? path.lineTo(pt) : path.moveTo(pt);
    }
    path.closeSubpath();
    p.setPen(QPen(fill.darker(130), 1));
    p.setBrush(fill);
    p.drawPath(path);
    return img;
}

QImage button(int h, bool round, bool checked)
{
    QImage img = blank(h, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(h * 0.15, h * 0.15, h * 0.7, h * 0.7);
    p.setPen(QPen(QColor(110, 110, 110), 1.2));
    p.setBrush(Qt::NoBrush);
    round ? p.drawEllipse(r) : p.drawRoundedRect(r, 2, 2);
    if (checked) {
        QPainterPath tick;
        tick.moveTo(r.left() + r.width() * 0.2, r.center().y());
        tick.lineTo(r.left() + r.width() * 0.45, r.bottom() - r.height() * 0.2);
        tick.lineTo(r.right() - r.width() * 0.15, r.top() + r.height() * 0.2);
        p.setPen(QPen(QColor(40, 140, 60), 1.8));
        p.drawPath(tick);
    }
    return img;
}

QImage folder(int h, const QColor& color)
{
    QImage img = blank(h, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color.darker(140), 1));
    p.setBrush(color);
    p.drawRoundedRect(QRectF(h * 0.1, h * 0.3, h * 0.8, h * 0.55), 1.5, 1.5);
    p.drawRect(QRectF(h * 0.1, h * 0.2, h * 0.35, h * 0.12));
    return img;
}

// The completion arc: a pie in green from 0 to the given degrees, 50 wide.
QImage progress(int h, double degrees)
{
    QImage img = blank(50, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 160, 60));
    // The radius fits both the height and the fixed width of 50: h = 16 gives 8, h = 80 stops at
    // 25.
    const double r = std::min(25.0, h / 2.0);
    const QRectF box(25 - r, h / 2.0 - r, 2 * r, 2 * r);
    // Qt counts pie angles in sixteenths of a degree, so 90 becomes 1440; clamping limits the arc
    // to one full turn.
    p.drawPie(box, 0, int(std::lround(std::clamp(degrees, 0.0, 360.0) * 16)));
    return img;
}

QImage dot(int h, const QColor& color)
{
    QImage img = blank(h, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color.isValid() ? color : QColor(Qt::gray));
    p.drawEllipse(QRectF(h * 0.2, h * 0.2, h * 0.6, h * 0.6));
    return img;
}

} // namespace

QImage image(const QString& name, int height)
{
    const int h = std::max(1, height);
    // Text after the prefix that is not a number converts to 0, which gives an empty arc.
    if (name.startsWith(kProgressPrefix))
        return progress(h, name.mid(kProgressPrefix.size()).toDouble());
    if (name.startsWith(kDotPrefix))
        return dot(h, QColor(name.mid(kDotPrefix.size())));
    if (name == QLatin1String("star_yellow"))
        return star(h, QColor(250, 200, 30));
    if (name == QLatin1String("star_grey"))
        return star(h, QColor(200, 200, 200));
    // The underscore in the suffix matters: "_unchecked" also ends in "checked", but not in
    // "_checked".
    if (name.startsWith(QLatin1String("completionButton_")) || name.startsWith(QLatin1String("checklist_")))
        return button(h, name.startsWith(QLatin1String("completion")), name.endsWith(QLatin1String("_checked")));
    if (name.startsWith(QLatin1String("Folders")) || name == QLatin1String("inbox"))
        return folder(h, name == QLatin1String("inbox") ? QColor(120, 160, 220) : QColor(140, 180, 230));
    const QString bundled = QStringLiteral(":/widgets/icons/%1.png").arg(name);
    if (QFile::exists(bundled)) {
        const QImage img(bundled);
        // A file that exists but cannot be decoded loads as null and falls through to the blank
        // square.
        if (!img.isNull())
            return img.scaledToHeight(h, Qt::SmoothTransformation);
    }
    return blank(h, h);
}

void addImages(QTextDocument& document)
{
    for (QTextBlock b = document.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            if (!f.isImageFormat())
                continue;
            const QTextImageFormat img = f.toImageFormat();
            // The resource URL is built from the same name the fragment carries, which is how the
            // document finds it; a fractional height is rounded up, 15.2 to 16.
            document.addResource(QTextDocument::ImageResource, QUrl(img.name()),
                                 QVariant(image(img.name(), int(std::ceil(img.height())))));
        }
}

} // namespace SummaryIcons
