/*
 * Builds colours, converts them between spaces and to text, hex and array forms, and derives
 * lighter, darker and contrasting ones. A colour is a space tag, a component count and five slots
 * with alpha in the last used one, so the code must check the space or count before it reads a
 * slot by number. Most channel reads go through toDeviceRGB, which yields an invalid colour for
 * patterns, and its channels then read as 0. The hue functions at the end work on plain floats and
 * don't use the class.
 */
#include "common/colors/KRColor.h"

#include "common/settings/ValueConversions.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdlib>

KRColor KRColor::rgb(double r, double g, double b, double a, KRColorSpace space)
{
    KRColor c;
    c.m_space = space;
    c.m_count = 4;
    // Values are stored unclamped. Unused slots are set to zero because the defaulted operator==
    // compares all five.
    c.m_c = {r, g, b, a, 0};
    return c;
}

KRColor KRColor::white(double w, double a, KRColorSpace space)
{
    KRColor c;
    c.m_space = space;
    c.m_count = 2;
    c.m_c = {w, a, 0, 0, 0};
    return c;
}

KRColor KRColor::cmyk(double cy, double m, double y, double k, double a)
{
    KRColor c;
    c.m_space = KRColorSpace::DeviceCMYK;
    c.m_count = 5;
    c.m_c = {cy, m, y, k, a};
    return c;
}

// The component count stays 0, so component() gives 0 for any index while alphaComponent() gives
// 1.
KRColor KRColor::pattern()
{
    KRColor c;
    c.m_space = KRColorSpace::Pattern;
    return c;
}

KRColor KRColor::fromQColor(const QColor& q)
{
    if (!q.isValid())
        return {};
    if (q == q.toCmyk()) // equal only when q already holds CMYK components
        return cmyk(q.cyanF(), q.magentaF(), q.yellowF(), q.blackF(), q.alphaF());
    // Extended RGB keeps channels outside 0 to 1, which plain RGB would cut off.
    const QColor e = q.toExtendedRgb();
    return rgb(e.redF(), e.greenF(), e.blueF(), e.alphaF());
}

KRColor KRColor::toDeviceRGB() const
{
    switch (m_space) {
    case KRColorSpace::DeviceRGB:
        return *this;
    case KRColorSpace::CalibratedRGB:
        // Only the space tag changes; the numbers are not adjusted for calibration.
        return rgb(m_c[0], m_c[1], m_c[2], m_c[3]);
    case KRColorSpace::DeviceGray:
    case KRColorSpace::CalibratedGray:
        return rgb(m_c[0], m_c[0], m_c[0], m_c[1]);
    case KRColorSpace::DeviceCMYK:
        // Each ink and black both take light away: magenta 1, yellow 1 and black 0.5 give red (1 -
        // 0) * (1 - 0.5) = 0.5, with green and blue 0.
        return rgb((1 - m_c[0]) * (1 - m_c[3]), (1 - m_c[1]) * (1 - m_c[3]), (1 - m_c[2]) * (1 - m_c[3]), m_c[4]);
    default:
        return {};
    }
}

QColor KRColor::toQColor() const
{
    const KRColor d = toDeviceRGB();
    if (!d.isValid())
        return {};
    QColor q;
    // QColor rejects an alpha outside 0 to 1, so alpha is clamped; red, green and blue may go
    // beyond that range and make an extended RGB colour.
    q.setRgbF(float(d.m_c[0]), float(d.m_c[1]), float(d.m_c[2]), float(std::clamp(d.m_c[3], 0.0, 1.0)));
    return q;
}

namespace expanded {

int colorSpaceModel(const KRColor& c)
{
    switch (c.space()) {
    case KRColorSpace::DeviceGray:
    case KRColorSpace::CalibratedGray:
        return 0;
    case KRColorSpace::DeviceRGB:
    case KRColorSpace::CalibratedRGB:
        return 1;
    case KRColorSpace::DeviceCMYK:
        return 2;
    case KRColorSpace::Pattern:
        return 6;
    default:
        return -1;
    }
}

// Models 3 to 5 have names here although colorSpaceModel never returns them.
QString colorSpaceString(int model)
{
    switch (model) {
    case 0:
        return QStringLiteral("kCGColorSpaceModelMonochrome");
    case 1:
        return QStringLiteral("kCGColorSpaceModelRGB");
    case 2:
        return QStringLiteral("kCGColorSpaceModelCMYK");
    case 3:
        return QStringLiteral("kCGColorSpaceModelLab");
    case 4:
        return QStringLiteral("kCGColorSpaceModelDeviceN");
    case 5:
        return QStringLiteral("kCGColorSpaceModelIndexed");
    case 6:
        return QStringLiteral("kCGColorSpaceModelPattern");
    case -1:
        return QStringLiteral("kCGColorSpaceModelUnknown");
    default:
        return QStringLiteral("Not a valid color space");
    }
}

QString colorSpaceString(const KRColor& c) { return colorSpaceString(colorSpaceModel(c)); }

// CMYK is refused even though toDeviceRGB can convert it, so the text and hex forms of a CMYK
// colour are empty.
bool canProvideRGBComponents(const KRColor& c)
{
    const int m = colorSpaceModel(c);
    return m == 0 || m == 1;
}

double red(const KRColor& c) { return c.toDeviceRGB().component(0); }
double green(const KRColor& c) { return c.toDeviceRGB().component(1); }
double blue(const KRColor& c) { return c.toDeviceRGB().component(2); }
// Alpha is read from the colour itself, not from its RGB conversion, so a pattern or an invalid
// colour reports 1.
double alpha(const KRColor& c) { return c.alphaComponent(); }

QString stringFromColor(const KRColor& c)
{
    if (!canProvideRGBComponents(c))
        return QString();
    // Three decimals lose precision: the dark grey of 1/3 is written as {0.333, 0.333, 0.333,
    // 1.000} and reads back as 0.333 in device RGB.
    return QString::asprintf("{%0.3f, %0.3f, %0.3f, %0.3f}", red(c), green(c), blue(c), alpha(c));
}

KRColor colorWithString(const QString& text)
{
    const QString t = text.trimmed();
    if (!t.startsWith(QLatin1Char('{')) || !t.endsWith(QLatin1Char('}')) || t.size() < 2)
        return KRColor::clearColor();
    // The separator is a comma and one space exactly. "{1,0,0,1}" stays a single part and so gives
    // the clear colour.
    const QStringList parts = t.mid(1, t.size() - 2).split(QStringLiteral(", "));
    if (parts.size() != 4)
        return KRColor::clearColor();
    return KRColor::rgb(KRValue::floatValue(parts[0]), KRValue::floatValue(parts[1]), KRValue::floatValue(parts[2]),
                        KRValue::floatValue(parts[3]));
}

QString hexStringFromColor(const KRColor& c)
{
    if (!canProvideRGBComponents(c))
        return QString();
    // The cast truncates, so 0.5 becomes 127 and is written 7F. Alpha is not written at all.
    auto byte = [](double v) { return int(std::clamp(v, 0.0, 1.0) * 255.0); };
    return QString::asprintf("#%02X%02X%02X", byte(red(c)), byte(green(c)), byte(blue(c)));
}

KRColor colorWithKRHexString(const QString& text)
{
    QString t = text.trimmed().toUpper();
    // The length is tested again once the prefix is gone: "0x1234" passes here, shrinks to four
    // digits and ends up black.
    if (t.size() < 6)
        return KRColor::blackColor();
    if (t.startsWith(QLatin1String("0X")))
        t = t.mid(2);
    if (t.startsWith(QLatin1Char('#')))
        t = t.mid(1);
    if (t.size() != 6)
        return KRColor::blackColor();
    auto pair = [&](int at) {
        bool ok = false;
        const int v = t.mid(at, 2).toInt(&ok, 16);
        // A pair that isn't hexadecimal counts as 0 without spoiling the others: "12ZZ00" gives
        // red 18/255 and no green or blue.
        return ok ? float(v) / 255.0f : 0.0f;
    };
    return KRColor::rgb(pair(0), pair(2), pair(4), 1.0);
}

QVariantList arrayFromRGBAComponents(const KRColor& c)
{
    switch (colorSpaceModel(c)) {
    case 1:
        return {c.component(0), c.component(1), c.component(2), c.component(3)};
    case 0:
        return {c.component(0), c.component(0), c.component(0), c.component(1)};
    default:
        return {};
    }
}

KRColor colorWithArray(const QVariantList& array)
{
    if (array.size() != 4)
        return {};
    return KRColor::rgb(KRValue::floatValue(array[0]), KRValue::floatValue(array[1]), KRValue::floatValue(array[2]),
                        KRValue::floatValue(array[3]));
}

KRColor randomColor()
{
    // The divisor is 2^31 - 1, the largest number random() returns, so each channel lies in 0 to 1
    // with both ends possible.
    return KRColor::rgb(double(::random()) / 2147483647.0, double(::random()) / 2147483647.0,
                        double(::random()) / 2147483647.0, 1.0);
}

// Compares to five decimals within one space: a grey and an RGB colour of the same shade differ.
// Two invalid colours are unequal here, though operator== finds them equal, and two patterns are
// equal.
bool isEqualToColor(const KRColor& a, const KRColor& b)
{
    if (!a.isValid() || !b.isValid() || a.space() != b.space())
        return false;
    auto round5 = [](double v) { return std::round(float(v * 100000.0)) / 100000.0; };
    return round5(red(a)) == round5(red(b)) && round5(green(a)) == round5(green(b)) && round5(blue(a)) == round5(blue(b))
        && round5(alpha(a)) == round5(alpha(b));
}

bool isNearColor(const KRColor& a, const KRColor& b)
{
    // Channels may differ by one step of 255 after truncation: 0.5 and 0.504 become 127 and 128
    // and count as near, while 0.51 becomes 130 and doesn't. Space and alpha play no part.
    auto near = [](double x, double y) { return std::abs(int(x * 255) - int(y * 255)) <= 1; };
    return near(red(a), red(b)) && near(green(a), green(b)) && near(blue(a), blue(b));
}

namespace {

// Hue, saturation and brightness all run from 0 to 1 for channels in that range. Greys have no hue
// and get 0.
void rgbToHsb(double r, double g, double b, double& h, double& s, double& v)
{
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
    v = mx;
    s = mx > 0 ? (mx - mn) / mx : 0;
    if (mx == mn) {
        h = 0;
        return;
    }
    const double d = mx - mn;
    if (mx == r)
        h = (g - b) / d;
    else if (mx == g)
        h = 2 + (b - r) / d;
    else
        h = 4 + (r - g) / d;
    h /= 6;
    // Reds that lean to blue come out negative and wrap round: (1, 0, 0.5) gives -0.5 / 6, which
    // becomes about 0.917.
    if (h < 0)
        h += 1;
}

void hsbToRgb(double h, double s, double v, double& r, double& g, double& b)
{
    if (s <= 0) {
        r = g = b = v;
        return;
    }
    // The whole part picks one of six hue sectors and the fraction blends inside it. Hue 0.5 gives
    // sector 3 with fraction 0, which at full saturation and brightness is (0, 1, 1). fmod folds
    // hue 1 back to 0.
    const double hh = std::fmod(h, 1.0) * 6;
    const int i = int(std::floor(hh));
    const double f = hh - i, p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    switch (i % 6) {
    case 0: r = v; g = t; b = p; break;
    case 1: r = q; g = v; b = p; break;
    case 2: r = p; g = v; b = t; break;
    case 3: r = p; g = q; b = v; break;
    case 4: r = t; g = p; b = v; break;
    default: r = v; g = p; b = q; break;
    }
}

} // namespace

// The result is in calibrated RGB with alpha 0.4, whatever alpha came in. A colour without an RGB
// form is returned unchanged.
KRColor colorByBrightening(const KRColor& c)
{
    KRColor base = c;
    if (c.space() != KRColorSpace::CalibratedRGB && c.space() != KRColorSpace::DeviceRGB) {
        const KRColor d = c.toDeviceRGB();
        if (!d.isValid())
            return c;
        base = KRColor::rgb(d.component(0), d.component(1), d.component(2), d.component(3), KRColorSpace::CalibratedRGB);
    }
    double h, s, v;
    rgbToHsb(base.component(0), base.component(1), base.component(2), h, s, v);
    // The step is skipped, not capped, near the top: 0.85 rises to 0.95, but 0.95 stays as it is.
    if (v + 0.1 < 1.0)
        v += 0.1;
    double r, g, b;
    hsbToRgb(h, s, v, r, g, b);
    return KRColor::rgb(r, g, b, 0.4, KRColorSpace::CalibratedRGB);
}

// The factor multiplies the channels, so 0.8 keeps 80 percent of each, and alpha is kept. Grey and
// calibrated RGB input both come back as device RGB, and nothing is clamped.
KRColor colorByDarkeningColorBy(const KRColor& c, double factor)
{
    if (c.numberOfComponents() == 2)
        return KRColor::rgb(c.component(0) * factor, c.component(0) * factor, c.component(0) * factor, c.component(1));
    if (c.numberOfComponents() == 4)
        return KRColor::rgb(c.component(0) * factor, c.component(1) * factor, c.component(2) * factor, c.component(3));
    // CMYK and patterns have no defined darkening: the colour stays as it is.
    return c;
}

} // namespace expanded

bool colorIsLight(const KRColor& c)
{
    if (!c.isValid())
        return false;
    double value;
    if (expanded::colorSpaceModel(c) == 1)
        value = (c.component(0) * 299 + c.component(1) * 587 + c.component(2) * 114) / 1000;
    else
        value = c.component(0);
    return value >= 0.53;
}

KRColor contrastingTextColor(const KRColor& c)
{
    // A colour at most half opaque lets much of what lies beneath show through, so its own
    // lightness isn't consulted. An invalid colour has alpha 1 and isn't light, so it gets white.
    if (expanded::alpha(c) <= 0.5)
        return KRColor::darkGrayColor();
    return colorIsLight(c) ? KRColor::blackColor() : KRColor::whiteColor();
}

KRColor createDeviceRGBColor(double r, double g, double b, double a) { return KRColor::rgb(r, g, b, a, KRColorSpace::DeviceRGB); }

float minOfThree(float a, float b, float c) { return std::min({a, b, c}); }
float maxOfThree(float a, float b, float c) { return std::max({a, b, c}); }

namespace {

// The caller must ensure mn != mx, or the divisions are by zero. For (0, 1, 0.5) the distances
// from the maximum are 1, 0 and 0.5, so the hue is (2 + 1 - 0.5) / 6, about 0.417.
float hueOf(float r, float g, float b, float mn, float mx)
{
    const float rc = (mx - r) / (mx - mn), gc = (mx - g) / (mx - mn), bc = (mx - b) / (mx - mn);
    float h;
    if (r == mx)
        h = bc - gc;
    else if (g == mx)
        h = 2 + rc - bc;
    else
        h = 4 + gc - rc;
    h /= 6;
    while (h < 0)
        h += 1;
    while (h > 1)
        h -= 1;
    return h;
}

} // namespace

void RGBToHSL(float r, float g, float b, float* hue, float* saturation, float* lightness)
{
    const float mn = minOfThree(r, g, b), mx = maxOfThree(r, g, b);
    const float l = (mn + mx) / 2;
    float h = 0, s = 0;
    if (mn != mx) {
        s = l < 0.4f ? (mx - mn) / (mx + mn) : (mx - mn) / (2 - mx - mn);
        h = hueOf(r, g, b, mn, mx);
    }
    // Each output pointer may be null when the caller doesn't need that value.
    if (hue) *hue = h;
    if (saturation) *saturation = s;
    if (lightness) *lightness = l;
}

void RGBToHSV(float r, float g, float b, float* hue, float* saturation, float* value)
{
    const float mn = minOfThree(r, g, b), mx = maxOfThree(r, g, b);
    float h = 0, s = 0;
    // Greys skip this block and keep hue and saturation 0, which also keeps hueOf from dividing by
    // zero.
    if (mn != mx) {
        s = mx == 0 ? 0 : (mx - mn) / mx;
        h = hueOf(r, g, b, mn, mx);
    }
    if (hue) *hue = h;
    if (saturation) *saturation = s;
    if (value) *value = mx;
}
