// The gallery under the offscreen platform: one 1920x1080 screen (logical), the Fusion style with
// the installed DejaVu Sans, Berlin as the display zone, and the palette and scale factor named by
// KR_GALLERY_PALETTE ("light", "dark") and KR_GALLERY_SCALE ("1", "2").
#include "GalleryFixture.h"

#include "support/StoreTestProgram.h"
#include "support/WeatherFixtureServer.h"

#include "common/widgets/Animation.h"
#include "language/NLLanguageParsers.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QStyle>
#include <QStyleFactory>

namespace {

// Where a desktop in a dark theme puts its colours; roles left out keep Fusion's derivation.
QPalette darkPalette()
{
    QPalette p;
    const QColor window(0x35, 0x35, 0x35), base(0x2d, 0x2d, 0x2d), text(0xee, 0xee, 0xec);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(0x3a, 0x3a, 0x3a));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0x40, 0x40, 0x40));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Light, QColor(0x50, 0x50, 0x50));
    p.setColor(QPalette::Midlight, QColor(0x45, 0x45, 0x45));
    p.setColor(QPalette::Mid, QColor(0x5a, 0x5a, 0x5a));
    p.setColor(QPalette::Dark, QColor(0x20, 0x20, 0x20));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Highlight, QColor(0x15, 0x53, 0x9e));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x8a, 0xb4, 0xf8));
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(0xa0, 0xa0, 0x9c));
    // The two-argument setColor calls above fill every colour group, so the disabled greys have to
    // come after them or they would be overwritten.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor(0x8a, 0x8a, 0x86));
    return p;
}

// The screen's size in a configuration file of the offscreen platform, before the application.
void describeScreen(kr::test::TestProcess& p)
{
    // Environment changes go here because Qt reads the platform and scale variables while the
    // application is constructed; setting them later has no effect.
    qputenv("TZ", "Europe/Berlin");
    const int scale = gallery::scaleFactor();
    const QString config = p.folder().filePath(QStringLiteral("screen.json"));
    QFile f(config);
    if (!f.open(QIODevice::WriteOnly))
        qFatal("gallery: can't write %s", qPrintable(config));
    // The size is in device pixels, which QT_SCALE_FACTOR divides again: at scale 2 the file says
    // 3840x2160 and widgets still see 1920x1080. The text reaches the disk when f is destroyed on
    // return, before the application opens it.
    f.write(QStringLiteral(R"({"screens": [{"name": "gallery", "x": 0, "y": 0, "width": %1, "height": %2, "logicalDpi": 96}]})")
                .arg(1920 * scale)
                .arg(1080 * scale)
                .toUtf8());
    qputenv("QT_QPA_PLATFORM", QStringLiteral("offscreen:configfile=%1").arg(config).toLocal8Bit());
    qputenv("QT_SCALE_FACTOR", QByteArray::number(scale));
}

// Needs a live application. Returns a message if the font can't be loaded, otherwise whatever
// starting the weather server returns.
QString styleAndServices(kr::test::TestProcess& p)
{
    // Comes before the palette, since the light one is taken from the style in force. The
    // application owns the style object.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    const int id = QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    if (id < 0)
        return QStringLiteral("DejaVu Sans is missing (Debian package fonts-dejavu-core)");
    // The family name is read from the loaded file. Ten points at the screen's 96 dpi come to
    // about 13 logical pixels, and text widths in the fit checks depend on it.
    QApplication::setFont(QFont(QFontDatabase::applicationFontFamilies(id).value(0), 10));
    if (gallery::paletteName() == QLatin1String("dark"))
        QApplication::setPalette(darkPalette());
    else
        QApplication::setPalette(QApplication::style()->standardPalette());
    KRAnimations::setEnabled(false);
    kr::test::useBerlinDisplayZone();
    kr::test::useStoreFileIn(p.folder());
    nllanguage::installLanguageParsers();
    return kr::test::serveWeatherFixture(p.keep<kr::test::HttpServer>());
}

} // namespace

// The two hooks sit on either side of the application's construction: the first sets up its
// environment, the second uses fonts and styles that need it to exist.
KR_TEST_FOLDER_SETUP(.application = kr::test::Application::Widgets, .beforeApplication = describeScreen, .setUp = styleAndServices);
