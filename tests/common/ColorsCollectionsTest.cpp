/*
 * Checks the colour helpers and the collection helpers against small literal inputs. The colour
 * tests pass text, arrays and component values through the parsers, writers and conversions, and
 * pin down what comes back for malformed input or for colours with no RGB reading. The collection
 * tests use small stored objects that match by ID, plain string lists and variant maps. Each test
 * builds its own data, so no state passes between them and they can run in any order.
 */
#include "common/collections/CollectionHelpers.h"
#include "common/colors/KRColor.h"

#include <QList>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace expanded;

TEST(Colors, BraceForm)
{
    // The space before the brace and the newline after it are trimmed before parsing.
    const KRColor orange = colorWithString(QStringLiteral(" {1, 0.5, 0, 1}\n"));
    EXPECT_DOUBLE_EQ(red(orange), 1.0);
    EXPECT_DOUBLE_EQ(green(orange), 0.5);
    EXPECT_DOUBLE_EQ(blue(orange), 0.0);
    // The first entry has four good numbers but no space after its commas, so the separator is
    // comma plus space. Any string of the wrong form gives the clear colour, not an invalid one.
    for (const char* bad : {"{1,0.5,0,1}", "{1, 0, 0}", "1, 0, 0, 1", "", "{}"})
        EXPECT_TRUE(isEqualToColor(colorWithString(QString::fromLatin1(bad)), KRColor::clearColor())) << bad;
    // A component that isn't a number comes back as 0 in red.
    EXPECT_DOUBLE_EQ(red(colorWithString(QStringLiteral("{x, 1, 1, 1}"))), 0.0);
    // A grey colour is written as three equal components plus alpha, each with three decimals.
    EXPECT_EQ(stringFromColor(KRColor::white(1.0, 1.0)), QStringLiteral("{1.000, 1.000, 1.000, 1.000}"));
    EXPECT_EQ(stringFromColor(KRColor::cmyk(0, 0, 0, 1)), QString());
    // Writing rounds to three decimals, so 0.1234 becomes 0.123; parsing and writing that text
    // again changes nothing more.
    EXPECT_EQ(stringFromColor(colorWithString(stringFromColor(KRColor::rgb(0.1234, 0.5, 0.9, 0.25)))),
              QStringLiteral("{0.123, 0.500, 0.900, 0.250}"));
}

TEST(Colors, HexForm)
{
    // Surrounding spaces, a "#" and "0x" in either case are optional; the digits may be in either
    // case too.
    for (const char* text : {" #ff8000 ", "0XFF8000", "ff8000"}) {
        const KRColor c = colorWithKRHexString(QString::fromLatin1(text));
        EXPECT_DOUBLE_EQ(red(c), 1.0) << text;
        // 0x80 is 128, divided as float and then widened. A double division differs by about 3e-8,
        // which is far more than EXPECT_DOUBLE_EQ allows.
        EXPECT_DOUBLE_EQ(green(c), double(128.0f / 255.0f)) << text;
        EXPECT_DOUBLE_EQ(blue(c), 0.0) << text;
    }
    // Three digits are not expanded to six, and seven are not cut. Both give black, where the
    // brace form falls back to clear.
    EXPECT_TRUE(isEqualToColor(colorWithKRHexString(QStringLiteral("#FFF")), KRColor::blackColor()));
    EXPECT_TRUE(isEqualToColor(colorWithKRHexString(QStringLiteral("#FF80001")), KRColor::blackColor()));
    EXPECT_DOUBLE_EQ(red(colorWithKRHexString(QStringLiteral("#GG0000"))), 0.0);
    // Components are clamped to 0..1 first, then scaled and truncated: 0.5 * 255 = 127.5 becomes
    // 127, which is 7F.
    EXPECT_EQ(hexStringFromColor(KRColor::rgb(1.5, 0.5, -1)), QStringLiteral("#FF7F00"));
    EXPECT_EQ(hexStringFromColor(KRColor::pattern()), QString());
}

TEST(Colors, ArraysTestsAndConversions)
{
    // Three components without alpha are refused with an invalid colour, which callers can test
    // for.
    EXPECT_FALSE(colorWithArray(QVariantList{1, 0, 0}).isValid());
    EXPECT_EQ(arrayFromRGBAComponents(KRColor::white(0.25, 1)), (QVariantList{0.25, 0.25, 0.25, 1.0}));
    EXPECT_TRUE(arrayFromRGBAComponents(KRColor::cmyk(0, 0, 0, 0)).isEmpty());

    EXPECT_TRUE(colorIsLight(KRColor::whiteColor()));
    EXPECT_TRUE(colorIsLight(KRColor::rgb(1, 1, 0)));
    EXPECT_FALSE(colorIsLight(KRColor::rgb(0, 0, 1)));
    // An invalid colour counts as not light.
    EXPECT_FALSE(colorIsLight(KRColor()));
    // Half-transparent white still counts as light, so it gets dark text.
    EXPECT_TRUE(isEqualToColor(contrastingTextColor(KRColor::rgb(1, 1, 1, 0.5)), KRColor::darkGrayColor()));
    EXPECT_TRUE(isEqualToColor(contrastingTextColor(KRColor::rgb(0, 0, 1)), KRColor::whiteColor()));

    // Equal components in different colour spaces are not equal colours.
    EXPECT_FALSE(isEqualToColor(KRColor::rgb(1, 0, 0, 1, KRColorSpace::DeviceRGB), KRColor::rgb(1, 0, 0, 1, KRColorSpace::CalibratedRGB)));
    // Equality forgives a difference of 0.000001. The looser isNearColor forgives 0.002 but not
    // 0.02.
    EXPECT_TRUE(isEqualToColor(KRColor::rgb(0.3, 0, 0), KRColor::rgb(0.300001, 0, 0)));
    EXPECT_TRUE(isNearColor(KRColor::rgb(0.5, 0.5, 0.5), KRColor::rgb(0.502, 0.5, 0.5)));
    EXPECT_FALSE(isNearColor(KRColor::rgb(0.5, 0.5, 0.5), KRColor::rgb(0.52, 0.5, 0.5)));

    // Brightening adds 0.1, as 0.5 to 0.6 below shows. From 0.95 that would pass 1.0, so the
    // components stay and alpha drops to 0.4 instead.
    const KRColor bright = colorByBrightening(KRColor::rgb(0.95, 0.95, 0.95, 1));
    EXPECT_NEAR(red(bright), 0.95, 1e-9);
    EXPECT_DOUBLE_EQ(alpha(bright), 0.4);
    EXPECT_NEAR(red(colorByBrightening(KRColor::rgb(0.5, 0.5, 0.5))), 0.6, 1e-9);
    // Darkening scales rather than subtracts: 0.8 by 0.5 gives 0.4, not 0.3, and alpha is kept.
    const KRColor dark = colorByDarkeningColorBy(KRColor::white(0.8, 0.7), 0.5);
    EXPECT_DOUBLE_EQ(red(dark), 0.4);
    EXPECT_DOUBLE_EQ(alpha(dark), 0.7);
    EXPECT_EQ(colorSpaceString(KRColor::cmyk(0, 0, 0, 0)), QStringLiteral("kCGColorSpaceModelCMYK"));
    EXPECT_EQ(colorSpaceString(9), QStringLiteral("Not a valid color space"));

    float h, s, l;
    RGBToHSL(1, 0, 0, &h, &s, &l);
    EXPECT_FLOAT_EQ(h, 0);
    EXPECT_FLOAT_EQ(s, 1);
    EXPECT_FLOAT_EQ(l, 0.5f);
    RGBToHSL(0.2f, 0.3f, 0.1f, &h, &s, &l); // lightness 0.2 is below 0.4: (max-min)/(max+min)
    // Max 0.3 and min 0.1 give 0.2 / 0.4 = 0.5.
    EXPECT_FLOAT_EQ(s, 0.5f);
    float v;
    RGBToHSV(0, 0, 1, &h, &s, &v);
    // Hue is a fraction of the full circle: blue sits at 240 of 360 degrees, so 4/6.
    EXPECT_FLOAT_EQ(h, 4.0f / 6.0f);
    RGBToHSV(0.5f, 0.5f, 0.5f, &h, &s, &v);
    // Grey has no hue of its own, so only saturation and value are checked.
    EXPECT_FLOAT_EQ(s, 0);
    EXPECT_FLOAT_EQ(v, 0.5f);
}

namespace {

// A stand-in stored object: its identity is its object ID, not its address.
struct Stored {
    // The default ID lets StoredTask, which declares no constructor, be made without arguments.
    explicit Stored(int i = 0) : id(i) {}
    int id;
    int objectID() const { return id; }
    // A virtual member makes the type polymorphic, which run-time class checks through a Stored
    // pointer need.
    virtual ~Stored() = default;
};
struct StoredTask : Stored {};
using Ptr = std::shared_ptr<Stored>;

// Each call makes a new object, so two results with one ID differ in address.
Ptr make(int id) { return std::make_shared<Stored>(id); }

} // namespace

TEST(Collections, StoredObjectsCompareByIdentifier)
{
    const QList<Ptr> fetched{make(1), make(2)};
    const Ptr otherCopy = make(2);
    EXPECT_TRUE(HalvardNSArrayAdditions::containsManagedObject(fetched, otherCopy));
    EXPECT_FALSE(HalvardNSArrayAdditions::containsManagedObject(fetched, Ptr()));
    EXPECT_EQ(HalvardNSArrayAdditions::indexOfManagedObject(fetched, otherCopy), 1);
    EXPECT_EQ(HalvardNSArrayAdditions::indexOfManagedObject(fetched, make(9)), KRCollections::NotFound);
    QList<Ptr> list = fetched;
    // The argument is a fresh object; the list entry goes because its ID is 1.
    HalvardNSArrayAdditions::removeManagedObject(list, make(1));
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0]->id, 2);
    EXPECT_TRUE(HalvardNSSetAdditions::containsManagedObjectWithID(fetched, 1));

    std::vector<Ptr> mixed{std::make_shared<StoredTask>(), make(3)};
    // filterByClass also accepts subclasses, so asking for Stored finds both objects, while
    // filterByExactClass leaves the StoredTask out.
    EXPECT_EQ(HalvardBlockAdditions::filterByClass<StoredTask>(mixed).size(), 1u);
    EXPECT_EQ(HalvardBlockAdditions::filterByClass<Stored>(mixed).size(), 2u);
    EXPECT_EQ(HalvardBlockAdditions::filterByExactClass<Stored>(mixed).size(), 1u);
}

TEST(Collections, ArrayOperations)
{
    using namespace HalvardNSArrayAdditions;
    const QStringList abc{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    // The result follows the order of the second list, so "c" comes before "a".
    EXPECT_EQ(objectsInCommonWithArray(abc, QStringList{QStringLiteral("c"), QStringLiteral("x"), QStringLiteral("a")}),
              (QStringList{QStringLiteral("c"), QStringLiteral("a")}));
    QStringList moved = abc;
    // The target index is the place in the finished list: "a" ends at index 2.
    moveObjectFromIndex(moved, 0, 2);
    EXPECT_EQ(moved, (QStringList{QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("a")}));
    const QStringList aba{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("a")};
    // One listed "a" takes out just the first "a".
    EXPECT_EQ(arrayByRemovingObjectsFromArray(aba, QStringList{QStringLiteral("a")}), (QStringList{QStringLiteral("b"), QStringLiteral("a")}));
    QStringList filtered = aba;
    // The predicate turns down "a" once and accepts it the second time, yet both disappear: a
    // rejected object is removed wherever an equal one stands.
    bool rejectedOnce = false;
    filterArray(filtered, [&](const QString& s) {
        if (s == QLatin1String("a") && !rejectedOnce) {
            rejectedOnce = true;
            return false;
        }
        return true;
    });
    EXPECT_EQ(filtered, QStringList{QStringLiteral("b")});
    EXPECT_EQ(arrayByAddingUniqueObjectsFromArray(abc, QStringList{QStringLiteral("c"), QStringLiteral("d")}).size(), 4);
    // Each sought object gives the index of its first match, so the second "a" at index 2 isn't
    // reported.
    EXPECT_EQ(indexesOfObjects(aba, QStringList{QStringLiteral("a"), QStringLiteral("b")}), (QList<qsizetype>{0, 1}));
    EXPECT_FALSE(objectOrNullAtIndex(abc, 3).has_value());
    EXPECT_TRUE(containsDuplicateOccurrencesOfObject(aba, QStringLiteral("a")));
    EXPECT_FALSE(containsAnyObjectInSet(abc, QSet<QString>{}));
    QStringList unique = abc;
    addObjectIfUnique(unique, QStringLiteral("a"));
    addUniqueObjectsFromArray(unique, QStringList{QStringLiteral("d"), QStringLiteral("a")});
    EXPECT_EQ(unique.size(), 4);

    EXPECT_EQ(HalvardExtensions::objectsJoinedByString(abc, QStringLiteral(", ")), QStringLiteral("a, b, c"));
    EXPECT_EQ(HalvardExtensions::objectsJoinedByString(QStringList{}, QStringLiteral(", ")), QStringLiteral(""));
    EXPECT_EQ(HalvardNSSetAdditions::objectsJoinedByString(QSet<QString>{}, QStringLiteral("-")), QStringLiteral(""));
}

TEST(Collections, DictionaryOperations)
{
    const QVariantMap d{{QStringLiteral("a"), QVariantMap{{QStringLiteral("b"), QStringLiteral("  x \n")}}},
                        {QStringLiteral("n"), 5}};
    // The dot steps into the nested map; the text found there is trimmed of spaces and newline.
    EXPECT_EQ(NSDictionaryExtensions::trimmedValueForKeyPath(d, QStringLiteral("a.b")), QStringLiteral("x"));
    // The value 5 is not a string, so there is nothing to trim and the result is null.
    EXPECT_TRUE(NSDictionaryExtensions::trimmedValueForKeyPath(d, QStringLiteral("n")).isNull());
    // Adding a null value takes the key out of the result instead of storing a null under it.
    EXPECT_FALSE(NSDictionaryExtensions::dictionaryByAddingObject(d, QVariant(), QStringLiteral("n")).contains(QStringLiteral("n")));
    QVariantMap m;
    NSMutableDictionaryAdditions::setObjectID(m, QStringLiteral("x-coredata://S/E/p1"), QStringLiteral("id"));
    EXPECT_EQ(NSMutableDictionaryAdditions::objectIDForKey<QString>(m, QStringLiteral("id")), QStringLiteral("x-coredata://S/E/p1"));
    EXPECT_FALSE(NSMutableDictionaryAdditions::objectIDForKey<QString>(m, QStringLiteral("none")).has_value());
}
