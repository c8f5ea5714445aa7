#pragma once
// Colours as the stored forms know them: a colour space (device or calibrated RGB, grey, CMYK,
// pattern) and its components, alpha last. Views paint with toQColor().
#include <QColor>
#include <QString>
#include <QVariantList>

#include <array>

enum class KRColorSpace { Invalid, DeviceRGB, CalibratedRGB, DeviceGray, CalibratedGray, DeviceCMYK, Pattern };

class KRColor {
public:
    KRColor() = default; // invalid: "no colour"
    static KRColor rgb(double red, double green, double blue, double alpha = 1.0, KRColorSpace space = KRColorSpace::DeviceRGB);
    static KRColor white(double white, double alpha = 1.0, KRColorSpace space = KRColorSpace::CalibratedGray);
    static KRColor cmyk(double c, double m, double y, double k, double alpha = 1.0);
    static KRColor pattern();
    static KRColor fromQColor(const QColor& color); // RGB kinds -> device RGB, CMYK -> device CMYK

    static KRColor clearColor() { return white(0.0, 0.0); }
    static KRColor blackColor() { return white(0.0, 1.0); }
    static KRColor whiteColor() { return white(1.0, 1.0); }
    static KRColor darkGrayColor() { return white(1.0 / 3.0, 1.0); }

    bool isValid() const { return m_space != KRColorSpace::Invalid; }
    KRColorSpace space() const { return m_space; }
    // Components with alpha last: 2 for grey, 4 for RGB, 5 for CMYK, 0 for a pattern.
    int numberOfComponents() const { return m_count; }
    double component(int i) const { return (i >= 0 && i < m_count) ? m_c[size_t(i)] : 0.0; }
    double alphaComponent() const { return m_count > 0 ? m_c[size_t(m_count - 1)] : 1.0; }

    // The colour in device RGB (grey and CMYK converted); invalid for a pattern or no colour.
    KRColor toDeviceRGB() const;
    QColor toQColor() const;

    bool operator==(const KRColor& o) const = default;

private:
    KRColorSpace m_space = KRColorSpace::Invalid;
    int m_count = 0;
    std::array<double, 5> m_c{};
};

// The colour operations of the product, on KRColor (a category of the platform colour becomes
// free functions taking the colour first).
namespace expanded {

QString stringFromColor(const KRColor& color);              // "{%0.3f, %0.3f, %0.3f, %0.3f}"; "" without RGB
KRColor colorWithString(const QString& text);               // brace form; clear colour when malformed
QString hexStringFromColor(const KRColor& color);           // "#RRGGBB"; "" without RGB
KRColor colorWithKRHexString(const QString& text);          // black when malformed
QVariantList arrayFromRGBAComponents(const KRColor& color); // empty for models other than RGB and grey
KRColor colorWithArray(const QVariantList& array);          // invalid unless exactly four elements
KRColor randomColor();

int colorSpaceModel(const KRColor& color); // 0 monochrome, 1 RGB, 2 CMYK, 6 pattern, -1 unknown
QString colorSpaceString(const KRColor& color);
QString colorSpaceString(int model);
bool canProvideRGBComponents(const KRColor& color);
double red(const KRColor& color);
double green(const KRColor& color);
double blue(const KRColor& color);
double alpha(const KRColor& color);
bool isEqualToColor(const KRColor& a, const KRColor& b);
bool isNearColor(const KRColor& a, const KRColor& b);
KRColor colorByBrightening(const KRColor& color);
KRColor colorByDarkeningColorBy(const KRColor& color, double factor);

} // namespace expanded

bool colorIsLight(const KRColor& color);
KRColor contrastingTextColor(const KRColor& color);
KRColor createDeviceRGBColor(double red, double green, double blue, double alpha);
float minOfThree(float a, float b, float c);
float maxOfThree(float a, float b, float c);
void RGBToHSL(float red, float green, float blue, float* hue, float* saturation, float* lightness);
void RGBToHSV(float red, float green, float blue, float* hue, float* saturation, float* value);
