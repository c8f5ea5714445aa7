/*
 * Checks the transformers that translate between a stored preference value and what a control
 * shows. Most of the work is driven by kTables, which repeats each mapping independently of the
 * code under test, so a changed mapping has to be changed here too. The remaining tests cover what
 * a table cannot express: the type of the written value, the one-way cases, colours, and the
 * lookup by name through the binder.
 */
#include "editors/fields/PreferencesBindingTransformers.h"

#include "common/widgets/ValueBinding.h"

#include <QColor>
#include <QDateTime>

#include <gtest/gtest.h>

namespace {

// The position in the vector is the pop-up index. In DefaultAlarmTransformer 900 stands at
// position 3, so 900 must read as 3 and 3 must write 900.
struct Table {
    const char* name;
    std::vector<double> storedByIndex; // the stored value of each pop-up index, in order
};

// Every table, as stored value per pop-up index.
const Table kTables[] = {
    {"PastAppointmentStyleTransformer", {0, 3, 1}},
    {"TaskColorDisplayTransformer", {0, 1, 2}},
    {"DefaultAlarmTransformer", {-1, 300, 600, 900, 1800, 3600, 7200, 86400, 172800}},
    {"DefaultEventDurationTransformer", {0, 300, 900, 1800, 2700, 3600, 5400, 7200, 9000, 10800, 12600, 14400}},
    {"FirstDayOfWeekViewTransformer", {0, 1, 2, 3, 4, 5, 6, 7}},
    {"FirstDayOfMonthViewTransformer", {1, 2, 3, 4, 5, 6, 7}},
    {"TaskMethodTransformer", {1, 0}},
    {"TaskModeTransformer", {1, 0, 2}},
    {"DefaultTaskDateTransformer", {0, 1, 2, 8, 9, 10, 11, 12, 3, 4, 5, 6, 7}},
    {"DefaultPriorityTransformer", {0, 15, 10, 5, 1}},
    {"DefaultProjectTypeTransformer", {0, 1, 2}},
    {"AutomaticBackupPreferencesTransformer", {0, 1440, 2880, 4320, 5760, 7200, 8640, 10080}},
    {"LoggingOptionsTransformer", {0, 2, 4, 16, 8, 32, 62}},
    {"BusyStatusTransformer", {0, 1, 2, 3}},
    {"SensitivityTransformer", {0, 1, 2, 3}},
    {"TaskActionTransformer", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
    {"TaskPriorityTransformer", {0, 1, 5, 10, 15}},
};

} // namespace

TEST(Transformers, EveryTableMapsBothWaysAndOnlyItsOwnValues)
{
    for (const Table& table : kTables) {
        // Adds the table's name to any failure inside the loop, where the line number alone would
        // not tell which table was at fault.
        SCOPED_TRACE(table.name);
        auto t = preferenceTransformerNamed(QString::fromLatin1(table.name));
        ASSERT_TRUE(t);
        for (size_t index = 0; index < table.storedByIndex.size(); ++index) {
            // The order need not be ascending: in PastAppointmentStyleTransformer a stored 3 is
            // index 1 and a stored 1 is index 2, so mixing up value and index shows.
            const double stored = table.storedByIndex[index];
            // Integer and floating-point forms of a stored value find the same item.
            EXPECT_EQ(t->transformedValue(QVariant(qint64(stored))), QVariant(int(index)));
            EXPECT_EQ(t->transformedValue(QVariant(stored)).toInt(), int(index));
            // Compared as a double because the type written back differs between entries; the
            // types have their own test below.
            EXPECT_EQ(t->reverseTransformedValue(QVariant(int(index))).toDouble(), stored);
        }
        EXPECT_FALSE(t->transformedValue(QVariant(123456)).isValid());
        // The size is the first index past the end: a table of three entries must refuse index 3.
        EXPECT_FALSE(t->reverseTransformedValue(QVariant(int(table.storedByIndex.size()))).isValid());
        // No number, no value.
        EXPECT_FALSE(t->transformedValue(QVariant(QStringLiteral("1"))).isValid());
        // Rejection goes by type and not by convertibility, since QVariant could turn the string
        // "1" above into a number.
        EXPECT_FALSE(t->reverseTransformedValue(QVariant(QDateTime::currentDateTime())).isValid());
        EXPECT_FALSE(t->transformedValue(QVariant()).isValid());
    }
}

// The type belongs to the single entry, not to the whole table: the alarm's index 0 writes the
// integer -1, while index 7 writes the double 86400. Code that stored every entry in one type
// would still pass the table test above.
TEST(Transformers, WrittenValuesKeepTheStoredKind)
{
    const auto alarm = preferenceTransformerNamed(QStringLiteral("DefaultAlarmTransformer"));
    EXPECT_EQ(alarm->reverseTransformedValue(7).typeId(), QMetaType::Double);
    EXPECT_EQ(alarm->reverseTransformedValue(7).toDouble(), 86400.0);
    EXPECT_EQ(alarm->reverseTransformedValue(0).typeId(), QMetaType::Int);
    EXPECT_EQ(alarm->reverseTransformedValue(0).toInt(), -1);
    EXPECT_FALSE(alarm->transformedValue(120).isValid()); // not in the table: no item selected

    const auto backup = preferenceTransformerNamed(QStringLiteral("AutomaticBackupPreferencesTransformer"));
    EXPECT_EQ(backup->reverseTransformedValue(1).typeId(), QMetaType::Double);
    EXPECT_EQ(backup->reverseTransformedValue(1).toDouble(), 1440.0);
    EXPECT_EQ(backup->reverseTransformedValue(0).typeId(), QMetaType::Int);

    const auto logging = preferenceTransformerNamed(QStringLiteral("LoggingOptionsTransformer"));
    EXPECT_EQ(logging->reverseTransformedValue(6).typeId(), QMetaType::UInt);
    // 6 is a valid index here, as the line above shows, but not a stored value, so the forward
    // direction must refuse it.
    EXPECT_FALSE(logging->transformedValue(6).isValid());
}

// The rule is not simply a multiple of seven: 1 to 6 give false, 7 and 14 give true, and 0 and 21
// give no value at all.
TEST(Transformers, WeekViewDayCountTellsWhetherTheFirstDayCanChange)
{
    const auto t = preferenceTransformerNamed(QStringLiteral("CanChangeFirstDayOfWeekViewTransformer"));
    for (int days = 1; days <= 6; ++days)
        EXPECT_EQ(t->transformedValue(days), QVariant(false)) << days;
    EXPECT_EQ(t->transformedValue(7), QVariant(true));
    EXPECT_EQ(t->transformedValue(14), QVariant(true));
    EXPECT_FALSE(t->transformedValue(0).isValid());
    EXPECT_FALSE(t->transformedValue(21).isValid());
}

// Without a table, numbers pass through unchanged on the way in, but nothing can be written back.
TEST(Transformers, BaseWithoutTablePassesNumbersForwardOnly)
{
    const PreferencesBindingTransformers base;
    EXPECT_EQ(base.transformedValue(42), QVariant(42));
    EXPECT_FALSE(base.transformedValue(QStringLiteral("42")).isValid());
    EXPECT_FALSE(base.reverseTransformedValue(42).isValid());
}

TEST(Transformers, ColourArrays)
{
    const KRColorArrayTransformer t;
    // The array holds red, green, blue and alpha in that order. QColor keeps the components as
    // 16-bit integers, so 0.5 comes back only approximately and needs the tolerance.
    const QColor colour = t.transformedValue(QVariantList{1.0, 0.5, 0.0, 0.25}).value<QColor>();
    EXPECT_NEAR(colour.redF(), 1.0, 1e-3);
    EXPECT_NEAR(colour.greenF(), 0.5, 1e-3);
    EXPECT_NEAR(colour.alphaF(), 0.25, 1e-3);
    EXPECT_FALSE(t.transformedValue(QVariantList{1.0, 0.5, 0.0}).isValid());
    // One element that is not a number makes the whole array invalid; it is not read as zero.
    EXPECT_FALSE(t.transformedValue(QVariantList{1.0, QStringLiteral("x"), 0.0, 1.0}).isValid());
    EXPECT_FALSE(t.transformedValue(QVariant()).isValid());

    // A grey must still be written as four numbers, with its level repeated for red, green and
    // blue.
    const QVariantList grey = t.reverseTransformedValue(QColor::fromRgbF(0.4f, 0.4f, 0.4f, 1.0f)).toList();
    ASSERT_EQ(grey.size(), 4);
    EXPECT_EQ(grey[0], grey[1]);
    EXPECT_EQ(grey[1], grey[2]);
    // Refused although QColor could convert CMYK to RGB, so a caller has to convert it beforehand.
    EXPECT_FALSE(t.reverseTransformedValue(QColor::fromCmykF(0.1f, 0.2f, 0.3f, 0.4f)).isValid());
    EXPECT_FALSE(t.reverseTransformedValue(QStringLiteral("red")).isValid());
}

TEST(Transformers, RegisteredWithTheBinderUnderTheirClassNames)
{
    registerPreferenceTransformers();
    // The 19 names include the 17 tables above. Registering another transformer means raising this
    // number.
    EXPECT_EQ(preferenceTransformerNames().size(), 19);
    for (const QString& name : preferenceTransformerNames())
        EXPECT_TRUE(valueTransformerForName(name)) << name.toStdString();
    const auto alarm = valueTransformerForName(QStringLiteral("DefaultAlarmTransformer"));
    EXPECT_EQ(alarm->transformedValue(86400), QVariant(7));
}
