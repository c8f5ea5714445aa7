// The label: the three vertical placements, measuring, line cutting and attributed text.
#include "views/week/widgets/Label.h"

#include "support/Screenshots.h"

#include <QApplication>
#include <QFontMetricsF>

#include <gtest/gtest.h>

namespace {
// The first row of the image with a dark pixel, or -1.
int firstInkRow(const QImage& image)
{
    // Rows are scanned from the top, so the first hit is the highest ink. The limit of 128 skips
    // the pale pixels of smoothed glyph edges; a blank image gives -1.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 128)
                return y;
    return -1;
}
} // namespace

TEST(Label, VerticalPlacements)
{
    VQLabel label;
    label.resize(200, 40);
    label.setText(QStringLiteral("All-day"));
    label.show();
    // Taken from the label's own font, so the expected tops follow whatever font is loaded. With a
    // spacing of 16, middle would be (40 - 16) * 0.5 = 12 and bottom 24.
    const double block = QFontMetricsF(label.labelFont()).lineSpacing();
    struct Case {
        unsigned alignment;
        double top;
        const char* shot;
    };
    int inkTop = -1;
    // The top case has to come first, because the others are measured against its ink row.
    // Alignment 7 matches none of the named values and is placed at the top.
    for (const Case& c : {Case{vqlabel::kTop, 0, "label-top"}, Case{vqlabel::kMiddle, (40 - block) * 0.5, "label-middle"},
                          Case{vqlabel::kBottom, 40 - block, "label-bottom"}, Case{7, 0, "label-other"}}) {
        label.setVerticalAlignment(c.alignment);
        EXPECT_DOUBLE_EQ(label.textRect().top(), c.top) << c.shot;
        const int ink = firstInkRow(kr::test::grabAndSave(&label, QString::fromLatin1(c.shot)));
        // Ink starts somewhat below the text rectangle's top. Comparing distances between two
        // images cancels that gap, and the tolerance of 1 covers a fractional middle position.
        if (c.alignment == vqlabel::kTop)
            inkTop = ink;
        else
            EXPECT_NEAR(ink - inkTop, c.top, 1.0) << c.shot;
    }
    // A block taller than the bounds moves up.
    label.resize(200, 4);
    // With a spacing of 16 the top would be 4 - 16 = -12: the bottom stays aligned and the first
    // rows are cut off.
    label.setVerticalAlignment(vqlabel::kBottom);
    EXPECT_DOUBLE_EQ(label.textRect().top(), 4 - block);
}

TEST(Label, MeasuringCuttingAndColours)
{
    VQLabel label;
    // Without text the size is zero even though 100 by 100 is offered.
    EXPECT_EQ(label.sizeThatFits(QSizeF(100, 100)), QSizeF(0, 0));
    label.sizeToFit();
    EXPECT_EQ(label.size(), QSize(0, 0));
    const QFontMetricsF fm(label.labelFont());
    label.setText(QStringLiteral("one\ntwo three"));
    EXPECT_EQ(label.accessibleName(), QStringLiteral("one\ntwo three"));
    // The line break makes two lines, and the wider one, "two three", sets the width.
    const QSizeF natural = label.sizeThatFits(QSizeF(vqlabel::kNoLimit, vqlabel::kNoLimit));
    EXPECT_DOUBLE_EQ(natural.height(), 2 * fm.lineSpacing());
    EXPECT_DOUBLE_EQ(natural.width(), fm.horizontalAdvance(QStringLiteral("two three"))); // not rounded
    // Truncating the tail: one line per paragraph, cut with an ellipsis.
    label.setText(QString(10000, QLatin1Char('w')));
    EXPECT_EQ(label.sizeThatFits(QSizeF(80, 100)).height(), fm.lineSpacing());
    EXPECT_LE(label.sizeThatFits(QSizeF(80, 100)).width(), 80);
    label.setLineBreakMode(vqlabel::kWordWrap);
    label.setText(QStringLiteral("alpha beta gamma delta"));
    // The width holds "alpha beta" with 1 to spare, so the remaining words must wrap and the
    // height exceeds one line.
    EXPECT_GT(label.sizeThatFits(QSizeF(fm.horizontalAdvance(QStringLiteral("alpha beta")) + 1, 1000)).height(),
              fm.lineSpacing());

    label.setTextColor(QColor(10, 20, 30));
    // An invalid colour is ignored and the previous one stays.
    label.setTextColor(QColor());
    EXPECT_EQ(label.textColor(), QColor(10, 20, 30));

    label.setAttributedText(QStringLiteral("<b>Week 11</b>"));
    EXPECT_TRUE(label.hasAttributedText());
    const QSizeF rich = label.sizeThatFits(QSizeF(500, 500));
    label.setLabelFont(QFont(label.labelFont().family(), 40));
    EXPECT_EQ(label.sizeThatFits(QSizeF(500, 500)), rich); // the plain attributes have no effect
    // A null string ends the attributed state.
    label.setAttributedText(QString());
    EXPECT_FALSE(label.hasAttributedText());
}
