#pragma once
// Structured location texts ("Home {12 Main St} [51.5,-0.12]" and the three-line form), postal
// addresses in a text, and the pins of a map view.
//
// Thread rules: the text operations are pure and run on any thread (the pattern is compiled once,
// matched with a time limit); the map operations run on the main thread with the map view.
#include "places/KRMapView.h"

#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <optional>

// Keys of locationProperties().
extern const QString KRLocationPropertyTitle;
extern const QString KRLocationPropertyLocationDescription;
extern const QString KRLocationPropertyCoordinates;

// The parts of a one-line location text the pattern found.
struct KRLocationMatch {
    QString title;
    std::optional<QString> description;
    std::optional<QString> latitude;
    std::optional<QString> longitude;
};

class KRMapUtilities {
public:
    // A one-line location text's match; none for an empty text, no match or more than one.
    static std::optional<KRLocationMatch> locationMatch(const QVariant& text);
    // Title, description ("" when none) and coordinates (a KRMapCoordinate; (0, 0) when none or
    // out of range) of a structured text; the title alone for other text; empty for "".
    static QVariantMap locationProperties(const QString& text);
    // The first postal address of the text as an address dictionary (ABContact's keys); empty
    // when there is none.
    static QVariantMap addressDictionaryFromAddressString(const QString& text);
    // Makes the model read location texts with locationProperties(); uninstall puts its
    // stand-in back.
    static void installLocationParser();
    static void uninstallLocationParser();

    KRMapView* mapView() const { return m_mapView; }
    void setMapView(KRMapView* view) { m_mapView = view; }
    QString locationString() const { return m_locationString; }
    void setLocationString(const QString& s) { m_locationString = s; }

    // Adds the pin, centres a 0.2-degree region on it (not for (0, 0) or a pole) and selects it.
    void addAnnotation(const KRAnnotationPtr& annotation);
    void removeAnnotations();
    // The region that shows every pin but the user's own place.
    KRMapRegion fitAnnotations(const std::vector<KRAnnotationPtr>& annotations) const;

    static constexpr double kPinSpan = 0.2;
    static constexpr double kSinglePinSpan = double(0.006f);

private:
    QPointer<KRMapView> m_mapView;
    QString m_locationString;
};

// The words "Current Location" in the user's first preferred language ("en" when it has none).
class LocalizedCurrentLocation {
public:
    static QString currentLocationStringForCurrentLanguage();
    static QString currentLocationStringForLanguage(const QString& languageCode);
};

Q_DECLARE_METATYPE(KRMapCoordinate)
