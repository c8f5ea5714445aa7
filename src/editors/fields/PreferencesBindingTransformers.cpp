/*
 * Turns stored setting numbers into pop-up indexes and back, and four-number colour lists into
 * QColor and back. Each table class supplies a list of pairs, which the two base methods search
 * from the front, comparing as doubles, so that integer and floating-point settings meet the same
 * entry. Registration walks a map from class name to factory, wraps each new transformer in a
 * KRValueTransformer and hands it to the binder. The colour transformer does not derive from the
 * base, so it is registered on its own and shares only the number check.
 */
#include "editors/fields/PreferencesBindingTransformers.h"

#include "common/codes/TaskCodes.h"
#include "common/colors/KRColor.h"
#include "common/widgets/ValueBinding.h"

#include <QColor>

#include <functional>
#include <map>

bool PreferencesBindingTransformers::isNumber(const QVariant& value)
{
    // Looks at the type held, not at what could be converted, so the string "300" is refused. Bool
    // counts because CanChangeFirstDayOfWeekViewTransformer uses false and true as its indexes.
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Bool:
        return true;
    default:
        return false;
    }
}

bool PreferencesBindingTransformers::numericallyEqual(const QVariant& a, const QVariant& b)
{
    return a.toDouble() == b.toDouble();
}

QVariant PreferencesBindingTransformers::transformedValue(const QVariant& value) const
{
    if (!isNumber(value))
        return {};
    const auto mapping = preferenceToSelectedIndexMapping();
    if (!mapping)
        return value;
    for (const auto& [stored, index] : *mapping)
        if (numericallyEqual(stored, value))
            return index;
    return {};
}

QVariant PreferencesBindingTransformers::reverseTransformedValue(const QVariant& value) const
{
    if (!isNumber(value))
        return {};
    const auto mapping = preferenceToSelectedIndexMapping();
    if (!mapping)
        return {};
    // Indexes may repeat, and then the first entry decides: in
    // CanChangeFirstDayOfWeekViewTransformer false leads back to 1 and true to 7, never to 14.
    for (const auto& [stored, index] : *mapping)
        if (numericallyEqual(index, value))
            return stored;
    return {};
}

namespace {

using Mapping = PreferencesBindingTransformers::Mapping;

// Integer keys to their position in the list.
Mapping positional(std::initializer_list<int> keys)
{
    Mapping m;
    int index = 0;
    // The order of the list is the order of the menu, so moving a key changes the item it selects.
    // {0, 3, 1} gives 0 -> 0, 3 -> 1 and 1 -> 2.
    for (int key : keys)
        m.emplace_back(QVariant(key), QVariant(index++));
    return m;
}

Mapping identity(int last)
{
    Mapping m;
    // The bound is inclusive: identity(3) has four entries, 0 to 3.
    for (int n = 0; n <= last; ++n)
        m.emplace_back(QVariant(n), QVariant(n));
    return m;
}

} // namespace

std::optional<Mapping> PastAppointmentStyleTransformer::preferenceToSelectedIndexMapping() const { return positional({0, 3, 1}); }
std::optional<Mapping> TaskColorDisplayTransformer::preferenceToSelectedIndexMapping() const { return positional({0, 1, 2}); }

std::optional<Mapping> DefaultAlarmTransformer::preferenceToSelectedIndexMapping() const
{
    // These seven keys take indexes 0 to 6, and the entries added by hand below carry on at 7. A
    // key inserted here means renumbering those.
    Mapping m = positional({-1, 300, 600, 900, 1800, 3600, 7200});
    // A floating-point key: choosing index 7 stores the double 86400.0, while index 1 stores the
    // int 300.
    m.emplace_back(QVariant(86400.0), QVariant(7));
    m.emplace_back(QVariant(172800.0), QVariant(8));
    return m;
}

std::optional<Mapping> DefaultEventDurationTransformer::preferenceToSelectedIndexMapping() const
{
    // The steps are uneven, so the index cannot be calculated from the value: 900 is index 2 and
    // 5400 is index 6.
    return positional({0, 300, 900, 1800, 2700, 3600, 5400, 7200, 9000, 10800, 12600, 14400});
}

std::optional<Mapping> FirstDayOfWeekViewTransformer::preferenceToSelectedIndexMapping() const { return identity(7); }

std::optional<Mapping> CanChangeFirstDayOfWeekViewTransformer::preferenceToSelectedIndexMapping() const
{
    // Built once: it is asked on every layout of the pane.
    static const Mapping table = [] {
        // The result is a yes or no instead of a position. A number outside the table, such as 8,
        // gives nothing, not false.
        Mapping m;
        for (int days = 1; days <= 6; ++days)
            m.emplace_back(QVariant(days), QVariant(false));
        m.emplace_back(QVariant(7), QVariant(true));
        m.emplace_back(QVariant(14), QVariant(true));
        return m;
    }();
    return table;
}

std::optional<Mapping> FirstDayOfMonthViewTransformer::preferenceToSelectedIndexMapping() const
{
    Mapping m;
    // Stored days count from 1 and indexes from 0, so day 7 is index 6 and a stored 0 gives
    // nothing.
    for (int day = 1; day <= 7; ++day)
        m.emplace_back(QVariant(day), QVariant(day - 1));
    return m;
}

std::optional<Mapping> TaskMethodTransformer::preferenceToSelectedIndexMapping() const { return positional({1, 0}); }
std::optional<Mapping> TaskModeTransformer::preferenceToSelectedIndexMapping() const { return positional({1, 0, 2}); }

std::optional<Mapping> DefaultTaskDateTransformer::preferenceToSelectedIndexMapping() const
{
    // Codes 8 to 12 sit between 2 and 3 in the menu: 8 is index 3, 12 is index 7, 3 is index 8 and
    // 7 is index 12.
    return positional({0, 1, 2, 8, 9, 10, 11, 12, 3, 4, 5, 6, 7});
}

std::optional<Mapping> DefaultPriorityTransformer::preferenceToSelectedIndexMapping() const { return positional({0, 15, 10, 5, 1}); }
std::optional<Mapping> DefaultProjectTypeTransformer::preferenceToSelectedIndexMapping() const { return positional({0, 1, 2}); }

std::optional<Mapping> AutomaticBackupPreferencesTransformer::preferenceToSelectedIndexMapping() const
{
    Mapping m{{QVariant(0), QVariant(0)}};
    int index = 1;
    // One to seven times 1440, continuing after the 0 entry: 4320.0 is index 3 and 10080.0 is
    // index 7.
    for (double minutes : {1440.0, 2880.0, 4320.0, 5760.0, 7200.0, 8640.0, 10080.0})
        m.emplace_back(QVariant(minutes), QVariant(index++));
    return m;
}

std::optional<Mapping> LoggingOptionsTransformer::preferenceToSelectedIndexMapping() const
{
    Mapping m;
    int index = 0;
    // Values are matched whole, not bit by bit. 62 is 2 + 4 + 8 + 16 + 32, but an unlisted sum
    // such as 6 gives nothing. 16 stands before 8, at indexes 3 and 4.
    for (uint bits : {0u, 2u, 4u, 16u, 8u, 32u, 62u})
        m.emplace_back(QVariant(bits), QVariant(index++));
    return m;
}

std::optional<Mapping> BusyStatusTransformer::preferenceToSelectedIndexMapping() const { return identity(3); }

std::optional<Mapping> SensitivityTransformer::preferenceToSelectedIndexMapping() const
{
    Mapping m;
    // The keys are unsigned, so the way back hands out a uint where identity(3) would give an int.
    for (uint n = 0; n <= 3; ++n)
        m.emplace_back(QVariant(n), QVariant(int(n)));
    return m;
}

// The table ends at Reference, so a higher code needs a new bound before it can select an item.
std::optional<Mapping> TaskActionTransformer::preferenceToSelectedIndexMapping() const { return identity(KRTaskAction::Reference); }
std::optional<Mapping> TaskPriorityTransformer::preferenceToSelectedIndexMapping() const
{
    using namespace KRTaskPriority;
    return positional({None, Top, High, Normal, Low});
}

QVariant KRColorArrayTransformer::transformedValue(const QVariant& value) const
{
    if (value.typeId() != QMetaType::QVariantList)
        return {};
    const QVariantList list = value.toList();
    if (list.size() != 4)
        return {};
    // Checked one by one so that text components are refused before colorWithArray gets the list.
    for (const QVariant& component : list)
        if (!PreferencesBindingTransformers::isNumber(component))
            return {};
    const KRColor color = expanded::colorWithArray(list);
    if (!color.isValid())
        return {};
    return QVariant::fromValue(color.toQColor());
}

QVariant KRColorArrayTransformer::reverseTransformedValue(const QVariant& value) const
{
    if (value.typeId() != QMetaType::QColor)
        return {};
    const QColor color = value.value<QColor>();
    // Only colours made from red, green and blue are stored; others (HSV, CMYK, invalid) are not.
    // A colour equals its own conversion only when it already is in that model.
    const bool madeOfRgb = color.isValid() && (color == color.toRgb() || color == color.toExtendedRgb());
    if (!madeOfRgb)
        return {};
    // The components are floating-point numbers, which isNumber accepts, so this list can go back
    // through transformedValue.
    return QVariantList{color.redF(), color.greenF(), color.blueF(), color.alphaF()};
}

namespace {

using Factory = std::function<std::shared_ptr<const PreferencesBindingTransformers>()>;

const std::map<QString, Factory>& tableTransformers()
{
// The key is made from the class name itself, so renaming a class also changes the name that
// bindings must use.
#define KR_ENTRY(Name) {QStringLiteral(#Name), [] { return std::make_shared<const Name>(); }}
    static const std::map<QString, Factory> table{
        KR_ENTRY(PastAppointmentStyleTransformer),   KR_ENTRY(TaskColorDisplayTransformer),
        KR_ENTRY(DefaultAlarmTransformer),           KR_ENTRY(DefaultEventDurationTransformer),
        KR_ENTRY(FirstDayOfWeekViewTransformer),     KR_ENTRY(CanChangeFirstDayOfWeekViewTransformer),
        KR_ENTRY(FirstDayOfMonthViewTransformer),    KR_ENTRY(TaskMethodTransformer),
        KR_ENTRY(TaskModeTransformer),               KR_ENTRY(DefaultTaskDateTransformer),
        KR_ENTRY(DefaultPriorityTransformer),        KR_ENTRY(DefaultProjectTypeTransformer),
        KR_ENTRY(AutomaticBackupPreferencesTransformer), KR_ENTRY(LoggingOptionsTransformer),
        KR_ENTRY(BusyStatusTransformer),             KR_ENTRY(SensitivityTransformer),
        KR_ENTRY(TaskActionTransformer),             KR_ENTRY(TaskPriorityTransformer),
    };
#undef KR_ENTRY
    return table;
}

const QString kColorArrayTransformerName = QStringLiteral("KRColorArrayTransformer");

} // namespace

QStringList preferenceTransformerNames()
{
    QStringList names;
    // The map is ordered by key, so the table names come out sorted, with the colour transformer
    // last.
    for (const auto& entry : tableTransformers())
        names << entry.first;
    names << kColorArrayTransformerName;
    return names;
}

std::shared_ptr<const PreferencesBindingTransformers> preferenceTransformerNamed(const QString& name)
{
    // KRColorArrayTransformer gives null here, as it is not in the table and is not of the
    // returned type.
    const auto it = tableTransformers().find(name);
    return it == tableTransformers().end() ? nullptr : it->second();
}

void registerPreferenceTransformers()
{
    for (const auto& [name, make] : tableTransformers()) {
        auto transformer = make();
        auto binding = std::make_shared<KRValueTransformer>();
        // Both lambdas hold the shared pointer by value, which keeps the transformer alive as long
        // as the binding that calls it.
        binding->transformedValue = [transformer](const QVariant& v) { return transformer->transformedValue(v); };
        binding->reverseTransformedValue = [transformer](const QVariant& v) { return transformer->reverseTransformedValue(v); };
        registerValueTransformer(name, binding);
    }
    auto colour = std::make_shared<KRColorArrayTransformer>();
    auto binding = std::make_shared<KRValueTransformer>();
    binding->transformedValue = [colour](const QVariant& v) { return colour->transformedValue(v); };
    binding->reverseTransformedValue = [colour](const QVariant& v) { return colour->reverseTransformedValue(v); };
    registerValueTransformer(kColorArrayTransformerName, binding);
}
