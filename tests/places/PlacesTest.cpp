// Location texts as the system calendar writes them, postal addresses, and pins on a map view.
#include "places/KRMapUtilities.h"

#include "model/KRLocation.h"

#include <gtest/gtest.h>

namespace {

// Flat copy of the map the parser returns, so a test can compare plain fields. The optional keeps
// apart two results that would both read as empty text: "Home [1,2]" has the description key with
// an empty value, "Home" lacks the key.
struct Parsed {
    bool empty = false;
    QString title;
    std::optional<QString> description; // none: title-only result
    KRMapCoordinate coordinate;
};

Parsed parse(const QString& text)
{
    const QVariantMap m = KRMapUtilities::locationProperties(text);
    Parsed p;
    p.empty = m.isEmpty();
    p.title = m.value(KRLocationPropertyTitle).toString();
    if (m.contains(KRLocationPropertyLocationDescription))
        p.description = m.value(KRLocationPropertyLocationDescription).toString();
    // An absent key yields a default-constructed value, so rows expecting 0, 0 don't tell a
    // missing coordinate from a stored zero one.
    p.coordinate = m.value(KRLocationPropertyCoordinates).value<KRMapCoordinate>();
    return p;
}

} // namespace

TEST(LocationText, Forms)
{
    struct Case {
        const char* text;
        const char* title;
        const char* description; // nullptr: title-only
        double latitude, longitude;
    };
    // "Home{x}" stays whole because no blank comes before the brace, and a second brace group also
    // leaves the text unsplit. With line breaks, a usable pair on the last line becomes the
    // coordinate and the second line the description. Without such a pair, the last of three lines
    // is the description, so "Springfield" wins over "12 Main St". An unusable pair is dropped
    // from "Home [91,2]" but kept as description text in the three-line form, where even [0,0]
    // counts as text.
    const Case cases[] = {
        {"Home {12 Main St} [51.5,-0.12]", "Home", "12 Main St", 51.5, -0.12},
        {"Home [1,2]", "Home", "", 1, 2},
        {"Home {Office}", "Home", "Office", 0, 0},
        {"Big Office {Floor 2}", "Big Office", "Floor 2", 0, 0},
        {"Home", "Home", nullptr, 0, 0},
        {"Home{x}", "Home{x}", nullptr, 0, 0},
        {"Home {a} {b}", "Home {a} {b}", nullptr, 0, 0},
        {"Two words", "Two words", nullptr, 0, 0},
        {"Office\n12 Main St\n[40.7,-74.0]", "Office", "12 Main St", 40.7, -74.0},
        {"Office\n12 Main St\nSpringfield", "Office", "Springfield", 0, 0},
        {"Office\n12 Main St\n[0,0]", "Office", "[0,0]", 0, 0},
        {"Office\nignored\n12 Main St\n[40.7,-74.0]", "Office", "ignored", 40.7, -74.0},
        {"Office\r\n12 Main St\r\n[40.7,-74.0]", "Office", "12 Main St", 40.7, -74.0},
        // two lines: title and description, or title and coordinates
        {"Office\n12 Main St", "Office", "12 Main St", 0, 0},
        {"Office\n[40.7,-74.0]", "Office", "", 40.7, -74.0},
        // synced texts with impossible places give no place
        {"Home [91,2]", "Home", "", 0, 0},
        {"Home [45,181]", "Home", "", 0, 0},
        {"Office\n12 Main St\n[1e400,5]", "Office", "[1e400,5]", 0, 0},
        {"Office\n12 Main St\n[abc,def]", "Office", "[abc,def]", 0, 0},
    };
    for (const auto& c : cases) {
        const Parsed p = parse(QString::fromUtf8(c.text));
        SCOPED_TRACE(c.text);
        EXPECT_EQ(p.title, QString::fromUtf8(c.title));
        if (c.description) {
            // Fatal, because dereferencing an empty optional below would be undefined. It ends the
            // whole test, so rows after a failing one go unchecked.
            ASSERT_TRUE(p.description.has_value());
            EXPECT_EQ(*p.description, QString::fromUtf8(c.description));
            EXPECT_DOUBLE_EQ(p.coordinate.latitude, c.latitude);
            EXPECT_DOUBLE_EQ(p.coordinate.longitude, c.longitude);
        } else {
            // Title-only rows check just the absent key; their latitude and longitude in the table
            // have no effect.
            EXPECT_FALSE(p.description.has_value());
        }
    }
    EXPECT_TRUE(parse(QString()).empty);
    // The argument is a QVariant, which could turn 42 into text, yet a number is no match, and
    // neither is a null string.
    EXPECT_FALSE(KRMapUtilities::locationMatch(QVariant(42)));
    EXPECT_FALSE(KRMapUtilities::locationMatch(QString()));
}

TEST(LocationText, LongHostileTextEndsWithoutAPlace)
{
    // Many blanks and no closing part make the pattern backtrack; the time limit ends it.
    const QString hostile = QStringLiteral("a") + QString(20000, QLatin1Char(' ')) + QStringLiteral("[1,");
    const Parsed p = parse(hostile);
    // A search cut short gives the same result as a text that doesn't match: all 20004 characters
    // become the title, and no description key is set.
    EXPECT_EQ(p.title, hostile);
    EXPECT_FALSE(p.description.has_value());
}

TEST(LocationText, TheModelReadsThroughTheInstalledParser)
{
    KRMapUtilities::installLocationParser();
    const QVariantMap m = KRLocation::locationProperties(QStringLiteral("Home {12 Main St} [51.5,-0.12]"));
    // Taken out straight after the call because the installed parser is shared state that would
    // otherwise reach later callers of KRLocation.
    KRMapUtilities::uninstallLocationParser();
    EXPECT_EQ(m.value("title"), "Home");
    EXPECT_EQ(m.value("locationDescription"), "12 Main St");
    // The model hands out its own KRCoordinate, while the map parser called directly gives a
    // KRMapCoordinate. If the stored type didn't fit, value() would return a default-constructed
    // coordinate and the comparison would fail.
    EXPECT_EQ(m.value("coordinates").value<KRCoordinate>(), (KRCoordinate{51.5, -0.12}));
    // "Home{x}" is a plain title for the one parser, whatever the stand-in made of it.
    KRMapUtilities::installLocationParser();
    const QVariantMap plain = KRLocation::locationProperties(QStringLiteral("Home{x}"));
    KRMapUtilities::uninstallLocationParser();
    // Comparing the whole map also proves that no description or coordinate key was added.
    EXPECT_EQ(plain, (QVariantMap{{"title", "Home{x}"}}));
}

TEST(LocationText, AddressDictionary)
{
    // The address is found inside a sentence: the leading "Meet at" must not end up in the street.
    const QVariantMap a = KRMapUtilities::addressDictionaryFromAddressString(QStringLiteral("Meet at 12 Main St, Springfield, IL 62701"));
    EXPECT_EQ(a.value("Street"), "12 Main St");
    EXPECT_EQ(a.value("City"), "Springfield");
    EXPECT_EQ(a.value("State"), "IL");
    EXPECT_EQ(a.value("ZIP"), "62701");
    // A part the text doesn't name has no key at all, rather than an empty value.
    EXPECT_FALSE(a.contains("CountryCode"));
    EXPECT_TRUE(KRMapUtilities::addressDictionaryFromAddressString(QStringLiteral("the usual place")).isEmpty());
}

TEST(MapPins, AddingCentresOnThePinUnlessItIsNoPlace)
{
    KRMapView view;
    view.resize(400, 200);
    KRMapUtilities map;
    map.setMapView(&view);
    // Its deltas of 5 and 10 already have the 2:1 shape of the 400 by 200 view, so setting it
    // needs no widening and region() can be compared with it exactly below.
    const KRMapRegion start{{10, 10}, 5, 10};
    view.setRegion(start);

    auto home = KRBasicAnnotation::initWithCoordinate({51.5, -0.12});
    home->mTitle = "Home";
    EXPECT_EQ(home->mPinColor, 1u);
    map.addAnnotation(home);
    EXPECT_EQ(view.region().center, (KRMapCoordinate{51.5, -0.12}));
    EXPECT_DOUBLE_EQ(view.region().latitudeDelta, 0.2);
    EXPECT_DOUBLE_EQ(view.region().longitudeDelta, 0.4); // widened to the view's shape
    ASSERT_EQ(view.selectedAnnotations().size(), 1u);
    EXPECT_EQ(view.selectedAnnotations()[0], home);

    view.setRegion(start);
    // Zero/zero, both poles and the 180th meridian are within the valid ranges but count as no
    // place for centring. Such a pin is still added and becomes the selected one; just the region
    // stays put.
    for (KRMapCoordinate c : {KRMapCoordinate{0, 0}, KRMapCoordinate{90, 5}, KRMapCoordinate{-90, 5}, KRMapCoordinate{5, 180}}) {
        auto pin = KRBasicAnnotation::initWithCoordinate(c);
        map.addAnnotation(pin);
        EXPECT_EQ(view.region(), start);
        EXPECT_EQ(view.selectedAnnotations()[0], pin);
    }
    // The home pin and the four from the loop: a new pin takes over the selection but doesn't
    // replace the earlier pins.
    EXPECT_EQ(view.annotations().size(), 5u);
    map.removeAnnotations();
    EXPECT_TRUE(view.annotations().empty());
    EXPECT_TRUE(view.selectedAnnotations().empty());

    KRMapUtilities noView;
    noView.addAnnotation(home); // nothing to move, nothing breaks
}

TEST(MapPins, Fitting)
{
    KRMapView view;
    KRMapUtilities map;
    map.setMapView(&view);
    auto a = KRBasicAnnotation::initWithCoordinate({10, 20});
    auto b = KRBasicAnnotation::initWithCoordinate({20, 40});
    auto me = KRBasicAnnotation::initWithCoordinate({-40, -100});
    view.setUserLocation(me);

    // The user's own location is left out of the fit. The other two span 10 by 20 degrees around
    // 15, 30, and a tenth is added to each span: 11 by 22. Counting the user too would move the
    // centre latitude to -10.
    const KRMapRegion two = map.fitAnnotations({a, b, me});
    EXPECT_EQ(two.center, (KRMapCoordinate{15, 30}));
    EXPECT_DOUBLE_EQ(two.latitudeDelta, 11.0);
    EXPECT_DOUBLE_EQ(two.longitudeDelta, 22.0);

    // With the user left out, one point remains and its span is zero, so a fixed small delta is
    // used instead. An empty list gets the same delta around 0, 0.
    const KRMapRegion one = map.fitAnnotations({a, me});
    EXPECT_EQ(one.center, (KRMapCoordinate{10, 20}));
    EXPECT_EQ(one.latitudeDelta, 0.006000000052154064);
    const KRMapRegion none = map.fitAnnotations({});
    EXPECT_EQ(none.center, (KRMapCoordinate{0, 0}));
    EXPECT_EQ(none.longitudeDelta, 0.006000000052154064);
}

TEST(CurrentLocationWords, ByPreferredLanguage)
{
    EXPECT_EQ(LocalizedCurrentLocation::currentLocationStringForLanguage("fr"), "Lieu actuel");
    // A regional tag doesn't fall back to its base language: "fr" has a text of its own, "fr-CA"
    // gets the English one.
    EXPECT_EQ(LocalizedCurrentLocation::currentLocationStringForLanguage("fr-CA"), "Current Location");
    EXPECT_EQ(LocalizedCurrentLocation::currentLocationStringForLanguage("en-US"), "Current Location");
    EXPECT_EQ(LocalizedCurrentLocation::currentLocationStringForLanguage("pt-PT"), QString::fromUtf8("Localização actual"));
    // The result depends on the language of the machine running the test, so it can only be
    // checked for not being empty.
    EXPECT_FALSE(LocalizedCurrentLocation::currentLocationStringForCurrentLanguage().isEmpty());
}
