#pragma once
// Value transformers between stored setting values and pop-up indexes. Bound pop-ups select by
// item index, but the stored numbers are seconds, minutes, bit sets or codes in no menu order; each
// subclass holds one table from stored value to index and the base turns it into both directions.
// Interface files and bindings name a transformer by its class name, so the names are fixed;
// registerPreferenceTransformers() makes them known to the binder under those names.
//
// Forward (stored -> index): no number gives nothing; no table passes the number through; a value
// outside the table gives nothing, so the pop-up selects no item and writes nothing back.
// Reverse (index -> stored): the key of the first entry whose index is numerically equal, handed
// back as the table holds it (some tables keep floating-point keys, and the binding stores the key
// object as it is). Nothing for anything else.
//
// Thread rules: stateless, any thread.
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

class PreferencesBindingTransformers {
public:
    // Stored value (key) -> pop-up index (value); entries in pop-up order.
    using Mapping = std::vector<std::pair<QVariant, QVariant>>;

    virtual ~PreferencesBindingTransformers() = default;
    static bool allowsReverseTransformation() { return true; }

    QVariant transformedValue(const QVariant& value) const;
    QVariant reverseTransformedValue(const QVariant& value) const;
    // Nothing in the base.
    virtual std::optional<Mapping> preferenceToSelectedIndexMapping() const { return std::nullopt; }

    // True for the number kinds a stored setting can hold (integers, floating point, booleans).
    static bool isNumber(const QVariant& value);
    static bool numericallyEqual(const QVariant& a, const QVariant& b);
};

#define KR_PREFERENCE_TRANSFORMER(Name)                                                                               \
    class Name final : public PreferencesBindingTransformers {                                                       \
    public:                                                                                                          \
        std::optional<Mapping> preferenceToSelectedIndexMapping() const override;                                   \
    };

KR_PREFERENCE_TRANSFORMER(PastAppointmentStyleTransformer)
KR_PREFERENCE_TRANSFORMER(TaskColorDisplayTransformer)
KR_PREFERENCE_TRANSFORMER(DefaultAlarmTransformer)
KR_PREFERENCE_TRANSFORMER(DefaultEventDurationTransformer)
KR_PREFERENCE_TRANSFORMER(FirstDayOfWeekViewTransformer)
KR_PREFERENCE_TRANSFORMER(CanChangeFirstDayOfWeekViewTransformer)
KR_PREFERENCE_TRANSFORMER(FirstDayOfMonthViewTransformer)
KR_PREFERENCE_TRANSFORMER(TaskMethodTransformer)
KR_PREFERENCE_TRANSFORMER(TaskModeTransformer)
KR_PREFERENCE_TRANSFORMER(DefaultTaskDateTransformer)
KR_PREFERENCE_TRANSFORMER(DefaultPriorityTransformer)
KR_PREFERENCE_TRANSFORMER(DefaultProjectTypeTransformer)
KR_PREFERENCE_TRANSFORMER(AutomaticBackupPreferencesTransformer)
KR_PREFERENCE_TRANSFORMER(LoggingOptionsTransformer)
KR_PREFERENCE_TRANSFORMER(BusyStatusTransformer)
KR_PREFERENCE_TRANSFORMER(SensitivityTransformer)
KR_PREFERENCE_TRANSFORMER(TaskActionTransformer)
KR_PREFERENCE_TRANSFORMER(TaskPriorityTransformer)

#undef KR_PREFERENCE_TRANSFORMER

// A colour setting stored as [red, green, blue, alpha] (each 0...1) to a QColor and back. Forward:
// exactly four numbers give a colour, anything else nothing. Reverse: an RGB colour gives its four
// components, a grey one its level three times and alpha; other colour models and non-colours nothing.
class KRColorArrayTransformer {
public:
    static bool allowsReverseTransformation() { return true; }
    QVariant transformedValue(const QVariant& value) const;
    QVariant reverseTransformedValue(const QVariant& value) const;
};

// The class names above with a transformer each (the 18 tables and KRColorArrayTransformer).
QStringList preferenceTransformerNames();
// The transformer of a class name; null for an unknown name.
std::shared_ptr<const PreferencesBindingTransformers> preferenceTransformerNamed(const QString& name);
// Registers every transformer with the binder (registerValueTransformer) under its class name.
void registerPreferenceTransformers();
