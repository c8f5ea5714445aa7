// Draws the symbolic images of the editor sections and the task groups: one dark glyph on a
// transparent ground, 20 x 20 points at twice the resolution; the views tint them for the palette.
// Build and run: g++ -std=c++20 -fPIC symbolic-images.cpp $(pkg-config --cflags --libs Qt6Gui) -o gen &&
// QT_QPA_PLATFORM=offscreen ./gen resources   (then list new files in the folders' .qrc)
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <functional>
#include <map>

using Draw = std::function<void(QPainter&)>;

namespace {
// Shared by pen and fill, so strokes and solid parts of a glyph have the same colour.
const QColor kInk(0x2e, 0x34, 0x36);
// Widths are in points of the 20 x 20 grid: the painter's scale of 2 makes the default 1.6 a line
// of 3.2 pixels. Round caps and joins reach half the width past the end points, so shapes need a
// margin at the edges.
QPen pen(double w = 1.6) { QPen p(kInk, w); p.setCapStyle(Qt::RoundCap); p.setJoinStyle(Qt::RoundJoin); return p; }
void stroke(QPainter& p, const QPainterPath& path, double w = 1.6) { p.strokePath(path, pen(w)); }
void fill(QPainter& p, const QPainterPath& path) { p.fillPath(path, kInk); }
// Builds a five-pointed star from ten corners 36 degrees apart, taking the outer radius r on even
// steps and inner on odd ones. The start at -90 degrees puts a tip on top, as y grows downwards:
// centre (10, 10.5) with r = 7.5 begins at (10, 3).
QPainterPath star(QPointF c, double r, double inner)
{
    QPainterPath s;
    for (int i = 0; i < 10; ++i) {
        const double a = -M_PI / 2 + i * M_PI / 5, rr = i % 2 ? inner : r;
        const QPointF pt(c.x() + rr * std::cos(a), c.y() + rr * std::sin(a));
        i ? s.lineTo(pt) : s.moveTo(pt);
    }
    s.closeSubpath();
    return s;
}
// The rectangle is x, y, width and height, not two corners: {3, 4.5, 14, 12.5} ends at (17, 17). A
// radius of half the height gives fully round ends, as in the two overlapping links of url_field.
QPainterPath rounded(QRectF r, double rad) { QPainterPath p; p.addRoundedRect(r, rad, rad); return p; }
QPainterPath ellipse(QPointF c, double rx, double ry) { QPainterPath p; p.addEllipse(c, rx, ry); return p; }
// Joins the points in order with straight lines. close adds the edge back to the first point, with
// a proper join there instead of two line ends.
QPainterPath poly(std::initializer_list<QPointF> pts, bool close = false)
{
    QPainterPath p;
    bool first = true;
    for (QPointF pt : pts) { first ? p.moveTo(pt) : p.lineTo(pt); first = false; }
    if (close) p.closeSubpath();
    return p;
}
// Draws the shared calendar sheet: the frame, a header line at y = 8.5 and two rings that cross
// the top edge. The glyphs built on it put their own mark below the header, between y = 8.5 and y
// = 17.
void calendar(QPainter& p)
{
    stroke(p, rounded({3, 4.5, 14, 12.5}, 2));
    stroke(p, poly({{3, 8.5}, {17, 8.5}}));
    stroke(p, poly({{7, 3}, {7, 6}}));
    stroke(p, poly({{13, 3}, {13, 6}}));
}
void checkmark(QPainter& p, double w = 1.8) { stroke(p, poly({{5, 10.5}, {8.5, 14}, {15.5, 6}}), w); }
void tag(QPainter& p)
{
    stroke(p, poly({{3, 3}, {10, 3}, {17, 10}, {10, 17}, {3, 10}}, true));
    fill(p, ellipse({6.8, 6.8}, 1.3, 1.3));
}
void atSign(QPainter& p)
{
    stroke(p, ellipse({10, 10}, 2.8, 2.8));
    QPainterPath outer;
    // The stem starts at the right edge of the inner circle (10 + 2.8 = 12.8), runs down and hooks
    // out to (17, 10). From there the curve goes over the top, down the left side and along the
    // bottom, and stays open after a short tail.
    outer.moveTo(12.8, 7.2);
    outer.lineTo(12.8, 11.5);
    outer.cubicTo(12.8, 14.5, 17, 14.5, 17, 10);
    outer.cubicTo(17, 6, 14, 3, 10, 3);
    outer.cubicTo(6, 3, 3, 6, 3, 10);
    outer.cubicTo(3, 14, 6, 17, 10, 17);
    outer.lineTo(13, 17);
    stroke(p, outer);
}
void folder(QPainter& p) { stroke(p, poly({{3, 5}, {8, 5}, {10, 7}, {17, 7}, {17, 16}, {3, 16}}, true)); }
void list(QPainter& p)
{
    for (double y : {5.5, 10.0, 14.5}) {
        fill(p, ellipse({4.5, y}, 1.2, 1.2));
        stroke(p, poly({{8, y}, {16.5, y}}));
    }
}
void note(QPainter& p)
{
    stroke(p, poly({{4, 3}, {12, 3}, {16, 7}, {16, 17}, {4, 17}}, true));
    stroke(p, poly({{12, 3}, {12, 7}, {16, 7}}));
    stroke(p, poly({{7, 11}, {13, 11}}));
    stroke(p, poly({{7, 14}, {11, 14}}));
}
} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    // Each key is the output path below the target folder, without its extension, and must be
    // unique, as the map keeps one entry per key. Some glyphs rely on arithmetic: the priority
    // bars start at y = 14, 9.5 and 5 with heights 3, 7.5 and 12, so they share the base line y =
    // 17. In Progress starts its arc at 90 degrees, the top, and sweeps -180, which is clockwise,
    // so the right half is filled.
    const std::map<QString, Draw> images = {
        // Editor sections.
        {"editors/icon_field", [](QPainter& p) { stroke(p, ellipse({10, 10}, 7, 7)); fill(p, ellipse({7.5, 8}, 1.1, 1.1)); fill(p, ellipse({12.5, 8}, 1.1, 1.1));
                                  QPainterPath s; s.moveTo(6.5, 11.5); s.quadTo(10, 15.5, 13.5, 11.5); stroke(p, s); }},
        {"editors/tags_field", tag},
        {"editors/attendees_field", [](QPainter& p) { stroke(p, ellipse({8, 7}, 2.8, 2.8)); QPainterPath b; b.moveTo(2.5, 16.5); b.cubicTo(2.5, 11, 13.5, 11, 13.5, 16.5); stroke(p, b);
                                       stroke(p, ellipse({14, 6}, 2.2, 2.2)); QPainterPath c; c.moveTo(14.5, 10); c.cubicTo(17, 10, 18, 12, 18, 14.5); stroke(p, c); }},
        {"editors/comments_field", [](QPainter& p) { stroke(p, poly({{3, 4}, {17, 4}, {17, 13}, {9, 13}, {5.5, 16.5}, {5.5, 13}, {3, 13}}, true)); }},
        {"editors/url_field", [](QPainter& p) { stroke(p, rounded({2.5, 7.5, 9, 5}, 2.5)); stroke(p, rounded({8.5, 7.5, 9, 5}, 2.5)); }},
        {"editors/attachments_field", [](QPainter& p) { QPainterPath c; c.moveTo(13, 6); c.lineTo(13, 14); c.cubicTo(13, 18, 7, 18, 7, 14); c.lineTo(7, 5.5);
                                         c.cubicTo(7, 2.5, 11, 2.5, 11, 5.5); c.lineTo(11, 13); c.cubicTo(11, 14.5, 9, 14.5, 9, 13); c.lineTo(9, 7); stroke(p, c, 1.4); }},
        {"editors/photos_field", [](QPainter& p) { stroke(p, rounded({2.5, 4, 15, 12}, 2)); stroke(p, poly({{4, 14}, {8, 9.5}, {11, 12.5}, {13, 10.5}, {16, 14}})); fill(p, ellipse({13.5, 7.5}, 1.3, 1.3)); }},
        {"editors/context", atSign},
        {"editors/priority_field", [](QPainter& p) { for (int i = 0; i < 3; ++i) fill(p, rounded({3.0 + i * 5.0, 14.0 - i * 4.5, 3.6, 3.0 + i * 4.5}, 1)); }},
        {"editors/subtask_field", [](QPainter& p) { stroke(p, poly({{5, 3}, {5, 14}, {9, 14}})); stroke(p, poly({{5, 7}, {9, 7}})); stroke(p, rounded({10, 5, 7, 4}, 1.2)); stroke(p, rounded({10, 12, 7, 4}, 1.2)); }},
        // Task and note groups.
        {"groups/icons/inbox", [](QPainter& p) { stroke(p, poly({{3, 11}, {6, 4}, {14, 4}, {17, 11}, {17, 16}, {3, 16}}, true)); stroke(p, poly({{3, 11}, {7, 11}, {8, 13}, {12, 13}, {13, 11}, {17, 11}})); }},
        {"groups/icons/project_TaskGroup", folder},
        {"groups/icons/Folders", folder},
        {"groups/icons/context", atSign},
        {"groups/icons/context_single", atSign},
        {"groups/icons/tag_TaskGroup", tag},
        {"groups/icons/star_TaskGroup", [](QPainter& p) { stroke(p, star({10, 10.5}, 7.5, 3.2)); }},
        {"groups/icons/NextAction_TaskGroup", [](QPainter& p) { stroke(p, ellipse({10, 10}, 7, 7)); stroke(p, poly({{7, 10}, {13, 10}})); stroke(p, poly({{10.5, 7}, {13.5, 10}, {10.5, 13}})); }},
        {"groups/icons/All Tasks", list},
        {"groups/icons/In Progress", [](QPainter& p) { stroke(p, ellipse({10, 10}, 7, 7)); QPainterPath h; h.moveTo(10, 10); h.arcTo(QRectF(4.5, 4.5, 11, 11), 90, -180); h.closeSubpath(); fill(p, h); }},
        {"groups/icons/Overdue", [](QPainter& p) { stroke(p, ellipse({10, 10}, 7, 7)); stroke(p, poly({{10, 5.5}, {10, 11}}), 2); fill(p, ellipse({10, 14}, 1.2, 1.2)); }},
        {"groups/icons/Due Today", [](QPainter& p) { calendar(p); fill(p, rounded({8, 10.5, 4, 4}, 1)); }},
        {"groups/icons/Undated", [](QPainter& p) { calendar(p); stroke(p, poly({{6, 15.5}, {14, 10}})); }},
        {"groups/icons/CompletedToday", [](QPainter& p) { calendar(p); stroke(p, poly({{7, 12.5}, {9, 14.5}, {13, 10.5}})); }},
        {"groups/icons/Completed", [](QPainter& p) { stroke(p, ellipse({10, 10}, 7, 7)); stroke(p, poly({{6.5, 10}, {9, 12.5}, {13.5, 7.5}})); }},
        {"groups/icons/tasksWithComments", [](QPainter& p) { stroke(p, poly({{3, 4}, {17, 4}, {17, 13}, {9, 13}, {5.5, 16.5}, {5.5, 13}, {3, 13}}, true)); stroke(p, poly({{6.5, 8.5}, {13.5, 8.5}})); }},
        {"groups/icons/Folders_Evernote", [](QPainter& p) { folder(p); stroke(p, poly({{8, 11.5}, {12, 11.5}})); }},
        {"groups/icons/AllNotes", note},
        {"groups/icons/todayTab", [](QPainter& p) { note(p); }},
        {"groups/icons/Default_Smart_Filter_Icon", [](QPainter& p) { stroke(p, poly({{3, 4}, {17, 4}, {11.5, 10.5}, {11.5, 16}, {8.5, 14.5}, {8.5, 10.5}}, true)); }},
    };
    for (const auto& [name, draw] : images) {
        // 40 pixels are 20 points at twice the resolution. A new QImage holds undefined pixels, so
        // it is cleared before anything is drawn.
        QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(2, 2);
        draw(p);
        p.end();
        // Set after painting on purpose: a painter opened on an image with ratio 2 scales by 2
        // itself, and together with scale(2, 2) the glyph would be drawn four times as large and
        // cut off.
        image.setDevicePixelRatio(2);
        const QString file = QDir(dir).filePath(name + QStringLiteral(".png"));
        // Saving doesn't create folders. For the target "resources" and the name
        // "editors/tags_field" this makes resources/editors, and it does no harm where the folder
        // exists.
        QDir().mkpath(QFileInfo(file).absolutePath());
        // The first image that can't be written ends the run with exit code 1; those saved before
        // it stay on disk.
        if (!image.save(file))
            return 1;
    }
    return 0;
}
// The application icon (resources/desktop/com.trelmont.corvane.helper.png, 128 x 128) is drawn
// the same way: a light page with a blue header and a blue check mark.
