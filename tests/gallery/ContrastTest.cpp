// Text colours moved until they read: the ratio as the accessibility guidelines define it, and
// colours kept when they already read.
#include "common/colors/Contrast.h"

#include <gtest/gtest.h>

TEST(Contrast, RatiosAndReadableColours)
{
    EXPECT_NEAR(KRContrast::ratio(Qt::black, Qt::white), 21.0, 0.01);
    EXPECT_NEAR(KRContrast::ratio(QColor(0x76, 0x76, 0x76), Qt::white), 4.54, 0.01);
    EXPECT_NEAR(KRContrast::ratio(Qt::white, Qt::white), 1.0, 1e-9);
    const struct {
        const char* what;
        QColor wanted, background;
        bool kept;
    } cases[] = {
        {"dark grey on white reads", QColor(0x55, 0x55, 0x55), Qt::white, true},
        {"mid grey on white is darkened", QColor(0x80, 0x80, 0x80), Qt::white, false},
        {"dark grey on a dark base is lightened", QColor(0x55, 0x55, 0x55), QColor(0x2d, 0x2d, 0x2d), false},
        {"white on orange crosses its luminance", Qt::white, QColor(203, 107, 50), false},
        {"on mid grey either end", QColor(0x77, 0x77, 0x77), QColor(0x77, 0x77, 0x77), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QColor got = KRContrast::readableOn(c.wanted, c.background);
        EXPECT_GE(KRContrast::ratio(got, c.background), 4.5);
        EXPECT_EQ(got == c.wanted, c.kept);
    }
    // A translucent colour counts as painted over the background.
    EXPECT_EQ(KRContrast::over(QColor(0, 0, 0, 0), Qt::white), QColor(Qt::white));
    EXPECT_EQ(KRContrast::over(QColor(0, 0, 0, 255), Qt::white), QColor(Qt::black));
}
