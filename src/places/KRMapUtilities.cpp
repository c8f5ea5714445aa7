/*
 * Reads places out of free text and manages the pins of a map view. A location text goes either
 * through the one-line pattern or, when it has line breaks, through a split into lines, and both
 * ways end in the same property map. Bad coordinates become the default (0, 0), which the rest of
 * the code treats as no place. Once installed, the parser hands these results to KRLocation under
 * its own keys. The pin methods act on a view they don't own and do nothing to it when it is gone.
 */
#include "places/KRMapUtilities.h"
#include "platform/StaticInit.h"

#include "contacts/ABContact.h"

#include "common/logging/KRLog.h"
#include "language/NLRegex.h"
#include "model/KRLocation.h"

#include <QLocale>
#include <QRegularExpression>

#include <cmath>

namespace {

// Group 1 is the title, 3 the text within braces, 5 and 6 the latitude and longitude. "Home {12
// Main St} [51.5,-0.12]" gives "Home", "12 Main St", "51.5" and "-0.12". The space after the title
// is required, so the single word "Home" doesn't match at all.
const QString kOneLinePattern = QStringLiteral(
    "^([^{]+) (\\{([^}]*)\\})?\\s*(\\[([-+]?[0-9]*\\.?[0-9]+),([-+]?[0-9]*\\.?[0-9]+)\\])?$");

// Compiled once; a pattern that fails to compile is logged once and matches nothing.
const NLRegex* oneLinePattern()
{
    // The static initializer runs once even with several threads calling, which is also what keeps
    // the error to a single log entry.
    static const NLRegex* pattern = [] {
        const NLRegex& p = NLRegex::cached(kOneLinePattern, NLRegex::CaseInsensitive);
        if (!p.isValid()) {
            KR_LOG_ERROR(QStringLiteral("NSRegularExpression locationMatch error: %1").arg(kOneLinePattern));
            return static_cast<const NLRegex*>(nullptr);
        }
        return &p;
    }();
    return pattern;
}

// The decimal number the text begins with (after blanks); 0 when there is none.
double leadingNumber(const QString& text)
{
    // Text after the number is ignored: "12.5 km" gives 12.5. The closing bracket of a coordinate
    // pair is skipped the same way.
    static const QRegularExpression number(QStringLiteral("^\\s*[-+]?(?:[0-9]+\\.?[0-9]*|\\.[0-9]+)(?:[eE][-+]?[0-9]+)?"));
    const auto m = number.match(text);
    return m.hasMatch() ? m.captured(0).trimmed().toDouble() : 0.0;
}

// Coordinates from a synced text: anything not a finite in-range pair is no place.
KRMapCoordinate checkedCoordinate(double latitude, double longitude)
{
    // The limits themselves are allowed, so latitude 90 and longitude 180 pass while 90.1 doesn't.
    // The finite test is needed because comparisons with NaN are false and would let it through.
    if (!std::isfinite(latitude) || !std::isfinite(longitude) || std::abs(latitude) > 90 || std::abs(longitude) > 180)
        return {};
    return {latitude, longitude};
}

// "[lat,lon]": latitude up to the first comma, longitude after it; none unless bracketed.
std::optional<KRMapCoordinate> bracketedCoordinate(const QString& line)
{
    const QString t = line.trimmed();
    // Nothing returned means the line isn't a coordinate line. A bracketed line with bad numbers
    // still returns a value, the default coordinate, so it isn't mistaken for a description.
    if (!t.startsWith(QLatin1Char('[')) || !t.endsWith(QLatin1Char(']')) || !t.contains(QLatin1Char(',')))
        return std::nullopt;
    const qsizetype comma = t.indexOf(QLatin1Char(','));
    // For "[51.5,-0.12]" the comma is at index 5, so mid(1, 4) is "51.5" and mid(6) is "-0.12]".
    return checkedCoordinate(leadingNumber(t.mid(1, comma - 1)), leadingNumber(t.mid(comma + 1)));
}

// Sets all three keys, with an empty description or a default coordinate where the text had none.
QVariantMap result(const QString& title, const QString& description, KRMapCoordinate c)
{
    return {{KRLocationPropertyTitle, title},
            {KRLocationPropertyLocationDescription, description},
            {KRLocationPropertyCoordinates, QVariant::fromValue(c)}};
}

bool isOrigin(KRMapCoordinate c) { return c.latitude == 0 && c.longitude == 0; }

} // namespace

std::optional<KRLocationMatch> KRMapUtilities::locationMatch(const QVariant& value)
{
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    const QString text = value.toString();
    const NLRegex* pattern = oneLinePattern();
    if (text.isEmpty() || !pattern)
        return std::nullopt;
    const auto matches = pattern->allMatches(text);
    // The pattern is anchored at both ends, so a usable text gives exactly one match.
    if (matches.size() != 1 || !matches.front().group(1).found())
        return std::nullopt;
    const NLMatch& m = matches.front();
    KRLocationMatch out;
    out.title = m.text(text, 1);
    // Optional parts stay unset when their group took no part in the match, so empty braces (an
    // empty description) differ from no braces.
    if (m.group(3).found())
        out.description = m.text(text, 3);
    if (m.group(5).found())
        out.latitude = m.text(text, 5);
    if (m.group(6).found())
        out.longitude = m.text(text, 6);
    return out;
}

QVariantMap KRMapUtilities::locationProperties(const QString& text)
{
    // "\r\n" stands first so that it counts as one break; otherwise a Windows line end would add
    // an empty line and change which of the forms below applies.
    static const QRegularExpression lineBreak(QStringLiteral("\\r\\n|[\\n\\r\\x{2028}\\x{2029}\\x{0085}\\v\\f]"));
    if (!text.contains(lineBreak)) {
        if (auto m = locationMatch(text)) {
            // Stays at its default when the text has no bracketed part.
            KRMapCoordinate c;
            if (m->latitude || m->longitude)
                c = checkedCoordinate(leadingNumber(m->latitude.value_or(QString())), leadingNumber(m->longitude.value_or(QString())));
            return result(m->title, m->description.value_or(QString()), c);
        }
        // Text without the structure, such as "Joe's Bar", becomes the title alone, with no
        // description or coordinate keys.
        return text.isEmpty() ? QVariantMap() : QVariantMap{{KRLocationPropertyTitle, text}};
    }
    // A break was found, so there are at least two lines and lines[1] exists.
    const QStringList lines = text.split(lineBreak);
    if (lines.size() == 2) {
        // Title with description, or title with bracketed coordinates.
        if (auto c = bracketedCoordinate(lines[1]))
            return result(lines[0], QString(), *c);
        return result(lines[0], lines[1], {});
    }
    const QString& last = lines.last();
    const KRMapCoordinate c = bracketedCoordinate(last).value_or(KRMapCoordinate{});
    // Three or more lines: with usable coordinates in the last line the second line is the
    // description, so "Home", "12 Main St", "[51.5,-0.12]" gives "12 Main St". Without them the
    // last line is the description.
    const QString description = !isOrigin(c) && lines[1] != last ? lines[1] : last;
    return result(lines[0], description, c);
}

QVariantMap KRMapUtilities::addressDictionaryFromAddressString(const QString& text)
{
    const QStringList found = KRLocation::postalAddresses(text);
    if (found.isEmpty())
        return {};
    // "12 Main St, Springfield, IL 62701": street, then town, then region and postcode.
    QStringList parts = found.first().split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (QString& p : parts)
        p = p.trimmed();
    QString zip;
    static const QRegularExpression postcode(QStringLiteral("\\s*\\b(\\d{4,5}(?:-\\d{4})?)$"));
    // A reference into the list: cutting the postcode off here also changes the part read below as
    // town or region.
    QString& tail = parts.last();
    // "IL 62701" splits into "IL" and "62701", and the match includes the blanks before the
    // digits. A text that is nothing but a postcode is left whole and becomes the street, since
    // cutting it would leave no parts with content.
    if (const auto m = postcode.match(tail); m.hasMatch() && (parts.size() > 1 || tail != m.captured(1))) {
        zip = m.captured(1);
        tail = tail.left(m.capturedStart()).trimmed();
    }
    // value() gives an empty string for a missing part, so "12 Main St, Springfield 62701" has a
    // street, a town and a postcode but an empty region.
    const QString street = parts.value(0);
    const QString city = parts.value(1);
    const QString state = parts.value(2);
    return ABContact::addressWithStreet(street, city, state, zip, QString(), QString());
}

void KRMapUtilities::installLocationParser()
{
    // Translates the keys and the coordinate type to those the model expects. Only keys that were
    // parsed are passed on, so plain text yields a title and nothing else.
    KRLocation::setLocationPropertiesParser([](const QString& text) {
        const QVariantMap parsed = locationProperties(text);
        QVariantMap out;
        if (parsed.contains(KRLocationPropertyTitle))
            out.insert(QStringLiteral("title"), parsed.value(KRLocationPropertyTitle));
        if (parsed.contains(KRLocationPropertyLocationDescription))
            out.insert(QStringLiteral("locationDescription"), parsed.value(KRLocationPropertyLocationDescription));
        if (parsed.contains(KRLocationPropertyCoordinates)) {
            const auto c = parsed.value(KRLocationPropertyCoordinates).value<KRMapCoordinate>();
            out.insert(QStringLiteral("coordinates"), QVariant::fromValue(KRCoordinate{c.latitude, c.longitude}));
        }
        return out;
    });
}

void KRMapUtilities::uninstallLocationParser() { KRLocation::setLocationPropertiesParser({}); }

// ---- map pins ----

void KRMapUtilities::addAnnotation(const KRAnnotationPtr& annotation)
{
    if (!annotation)
        return;
    if (m_mapView)
        m_mapView->addAnnotation(annotation);
    const KRMapCoordinate c = annotation->coordinate();
    // The limits are exclusive here, unlike in checkedCoordinate: a pin at a pole, on the 180th
    // meridian or at (0, 0) is added and selected, but the map doesn't move.
    if (std::abs(c.latitude) < 90 && std::abs(c.longitude) < 180 && !isOrigin(c)) {
        const KRMapRegion wanted{c, kPinSpan, kPinSpan};
        if (m_mapView)
            m_mapView->setRegion(m_mapView->regionThatFits(wanted));
    }
    // Selecting replaces the earlier selection, so the newest pin is the one shown with its title.
    if (m_mapView)
        m_mapView->selectAnnotation(annotation, false);
}

void KRMapUtilities::removeAnnotations()
{
    if (m_mapView)
        m_mapView->removeAnnotations(m_mapView->annotations());
}

KRMapRegion KRMapUtilities::fitAnnotations(const std::vector<KRAnnotationPtr>& annotations) const
{
    const KRAnnotationPtr own = m_mapView ? m_mapView->userLocation() : nullptr;
    // The bounds start inside out so that the first pin sets all four. With no pins the arithmetic
    // still gives the centre (0, 0): -90 + 180 * 0.5 and 180 - 360 * 0.5.
    double minLat = 90, maxLat = -90, minLon = 180, maxLon = -180;
    int n = 0;
    for (const auto& a : annotations) {
        if (!a || a == own)
            continue;
        ++n;
        const KRMapCoordinate c = a->coordinate();
        minLat = std::min(minLat, c.latitude);
        maxLat = std::max(maxLat, c.latitude);
        minLon = std::min(minLon, c.longitude);
        maxLon = std::max(maxLon, c.longitude);
    }
    KRMapRegion r;
    r.center = {maxLat - (maxLat - minLat) * 0.5, minLon + (maxLon - minLon) * 0.5};
    // The factor 1.1 leaves a margin around the outer pins: latitudes 50 and 52 give a centre of
    // 51 and a span of 2.2. A single pin has no extent, so it gets a fixed span.
    if (n >= 2) {
        r.latitudeDelta = std::abs(maxLat - minLat) * 1.1;
        r.longitudeDelta = std::abs(maxLon - minLon) * 1.1;
    } else {
        r.latitudeDelta = r.longitudeDelta = kSinglePinSpan;
    }
    return r;
}

// ---- "Current Location" ----

QString LocalizedCurrentLocation::currentLocationStringForLanguage(const QString& code)
{
    static const QHash<QString, QString> words = {
        {"nl", "Huidige locatie"},    {"en", "Current Location"},    {"fr", "Lieu actuel"},
        {"de", "Aktueller Ort"},      {"it", "Posizione attuale"},   {"ja", "現在地"},
        {"es", "Ubicación actual"},   {"ar", "الموقع الحالي"},       {"ca", "Ubicació actual"},
        {"cs", "Současná poloha"},    {"da", "Aktuel lokalitet"},    {"el", "Τρέχουσα τοποθεσία"},
        {"en-GB", "Current Location"}, {"fi", "Nykyinen sijainti"},  {"he", "מיקום נוכחי"},
        {"hr", "Trenutna lokacija"},  {"hu", "Jelenlegi helyszín"},  {"id", "Lokasi Sekarang"},
        {"ko", "현재 위치"},           {"ms", "Lokasi Semasa"},       {"no", "Nåværende plassering"},
        {"pl", "Bieżące położenie"},  {"pt", "Localização Atual"},   {"pt-PT", "Localização actual"},
        {"ro", "Loc actual"},         {"ru", "Текущее размещение"},  {"sk", "Aktuálna poloha"},
        {"sv", "Nuvarande plats"},    {"th", "ที่ตั้งปัจจุบัน"},        {"tr", "Şu Anki Yer"},
        {"uk", "Поточне місце"},      {"vi", "Vị trí Hiện tại"},     {"zh-CN", "当前位置"},
        {"zh-TW", "目前位置"},
    };
    // The code must equal a key exactly, region included; an unlisted code gets the English words.
    return words.value(code, words.value(QStringLiteral("en")));
}

QString LocalizedCurrentLocation::currentLocationStringForCurrentLanguage()
{
    const QStringList preferred = QLocale::system().uiLanguages();
    // Only the first preferred language counts; later ones aren't tried when it has no entry.
    return currentLocationStringForLanguage(preferred.isEmpty() ? QStringLiteral("en") : preferred.first());
}

// The extern declarations in the header give these constants external linkage; without them a
// const at this level would be private to this file.
const QString KRLocationPropertyTitle KR_CONSTANT_LEVEL(0) = QStringLiteral("KRLocationPropertyTitle");
const QString KRLocationPropertyLocationDescription KR_CONSTANT_LEVEL(0) = QStringLiteral("KRLocationPropertyLocationDescription");
const QString KRLocationPropertyCoordinates KR_CONSTANT_LEVEL(0) = QStringLiteral("KRLocationPropertyCoordinates");
