#pragma once
// The view-side copy of an event's or task's recurrence rule. It answers the rule protocols, so
// the expander, the descriptions and the rule builders work on it as on the stored rule; a copy
// of a system rule is filled by those same builders (krrecurrence::applyEKRule), so a system
// event's rule reads alike here and in the store. Ordinal weekdays are copied at once; the rule
// has no relationships to load.
#include "viewobjects/VQIntermediaryObject.h"

#include "recurrence/KRRecurrenceRuleValue.h"

class VQRecurrenceRule final : public VQIntermediaryObject, public KRRecurrenceRuleValue {
public:
    VQRecurrenceRule();
    static std::shared_ptr<VQRecurrenceRule> initWithKRCalRecurrenceRule(const objectstore::ObjectPtr& rule)
    {
        return initWithManagedObject<VQRecurrenceRule>(rule);
    }

    QString className() const override { return QStringLiteral("VQRecurrenceRule"); }
    QString CoreDataClass() const override { return QStringLiteral("KRCalRecurrenceRule"); }
    bool acceptsManagedObject(const objectstore::ManagedObject& object) const override;
    bool acceptsSystemObject(const VQSystemObject& object) const override;

protected:
    void _initializeWithPropertiesFromManagedObject(const objectstore::ObjectPtr& object) override;
    void _initializeWithPropertiesFromEKObject(const VQSystemObject& object) override;
};
