#pragma once
// Change detection and item building between an editor's plain values (alarm entries, tag
// dictionaries, recurrence fields, location texts) and the stored objects of an item.
//
// Comparisons answer true when nothing changed. Builders make new objects in the store they are
// given; nothing here saves a store. Main thread only, like the editors.
#include "model/KRCalAlarm.h"
#include "model/KRLocation.h"
#include "model/KRTag.h"
#include "recurrence/RecurrenceRuleProtocols.h"

#include <memory>
#include <vector>

class KRCalCalendarItemProtocol;
class KRCalCalendarStore;
class KRCalRecurrenceRule;
class KRDCalendarItemEditorController;
class KRModelStore;

namespace EditorItemBuilding {

// The text form of a stored location's identifier, as the editor's locationObjectID keeps it.
QString locationObjectIDString(const KRLocation& location);

// ---- comparisons ----
bool alarmsAreSame(const KRDCalendarItemEditorController& editor, const std::vector<std::shared_ptr<KRCalAlarm>>& alarms);
bool tagsAreSame(const KRDCalendarItemEditorController& editor, const std::vector<std::shared_ptr<KRTag>>& tags);
// `rule` null for an item that does not repeat.
bool recurrencePatternIsSame(const KRDCalendarItemEditorController& editor, const RecurrenceRuleReadOnlyPropertiesProcotol* rule);
bool locationIsSame(const KRDCalendarItemEditorController& editor, const std::vector<std::shared_ptr<KRLocation>>& locations);

// ---- builders ----
// Sets `rule` from the editor's recurrence fields; false (rule untouched) for an unknown type.
bool applyRecurrencePattern(const KRDCalendarItemEditorController& editor, RecurrenceRuleBusinessLogicProtocol& rule);
// A new rule inserted in `store`; null when the editor does not repeat or the type is unknown.
std::shared_ptr<KRCalRecurrenceRule> generateRecurrenceRule(const KRDCalendarItemEditorController& editor, KRModelStore* store);
std::vector<std::shared_ptr<KRCalAlarm>> generateAlarms(const KRDCalendarItemEditorController& editor, KRModelStore* store);
// The editor's tags as tags of `store`, in editor order, each once; typed names are created.
std::vector<std::shared_ptr<KRTag>> tagSet(const KRDCalendarItemEditorController& editor, KRCalCalendarStore* store);
// Changes the item's locations in place (a new location is inserted in `store`).
void applyLocation(const KRDCalendarItemEditorController& editor, KRCalCalendarItemProtocol& item,
                   std::vector<std::shared_ptr<KRLocation>> locations, KRModelStore* store,
                   const std::function<void(const std::vector<std::shared_ptr<KRLocation>>&)>& setLocations);

// ---- loading and shifting ----
// Fills the recurrence fields (not hasRecurrence) from a rule.
void setupRecurrenceFields(KRDCalendarItemEditorController& editor, const RecurrenceRuleReadOnlyPropertiesProcotol& rule);
// Makes the editor's pattern follow the item from `originalDate` to `newDate` (another day, an
// existing repeating item). The scratch rule lives in a store that is never saved.
void updateRecurrenceToMatchNewDate(KRDCalendarItemEditorController& editor, platform::TimeValue newDate,
                                    platform::TimeValue originalDate);

// The alarm entries and tag dictionaries the editor shows for stored objects.
QVariantList alarmEntries(const std::vector<std::shared_ptr<KRCalAlarm>>& alarms);
QVariantList tagEntries(const std::vector<std::shared_ptr<KRTag>>& tags);

} // namespace EditorItemBuilding
