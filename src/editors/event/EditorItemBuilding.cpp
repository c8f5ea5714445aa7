/*
 * Carries alarms, tags, recurrence and location between a calendar item editor and the model
 * objects, and tells whether the two sides still agree. The comparing functions only read, and
 * return true when the stored objects match what the editor holds. The generating and applying
 * functions read the editor's properties by name and write them into objects of a store, while the
 * setup and entry functions turn stored objects back into editor values. A missing list or end is
 * kept apart from an empty one in both directions, and the comparisons depend on it. Moving an
 * item to another day uses both directions: editor to scratch rule, then rule back to editor.
 */
#include "editors/event/EditorItemBuilding.h"

#include "editors/core/EditorTypes.h"
#include "editors/core/KRDCalendarItemEditorController.h"
#include "editors/fields/TagChooserController.h"

#include "common/date/DateFunctions.h"
#include "common/logging/KRLog.h"
#include "common/widgets/SubDatePicker.h"
#include "model/KRCalItem.h"
#include "model/KRCalRecurrenceRule.h"
#include "model/KRModelStore.h"
#include "recurrence/KRCalRecurrenceRuleBusinessLogic.h"
#include "recurrence/KRRecurrenceRuleValue.h"
#include "store/CorvaneID.h"
#include "store/KRCalTemporaryCalendarStore.h"

#include <QSet>

namespace EditorItemBuilding {
namespace {

// The property is looked up by its text, so a misspelt name is no compile error: it gives an
// invalid QVariant, which then reads as false, 0 or an empty list.
QVariant value(const KRDCalendarItemEditorController& editor, const char* key) { return editor.property(key); }

// Two missing texts are equal; a missing text differs from any present one, the empty one too.
bool sameText(const QString& a, const QString& b) { return a.isNull() == b.isNull() && (a.isNull() || a == b); }

// A list on one side only differs; no list on either side passes.
bool sameList(const KRRuleList& stored, const QVariant& editorList)
{
    // An empty list in the editor still counts as a list here, so it differs from a stored rule
    // that has none.
    const bool editorHas = editorList.isValid() && !editorList.isNull();
    if (!stored && !editorHas)
        return true;
    if (!stored || !editorHas)
        return false;
    return *stored == EditorValues::numbersOf(editorList);
}

// Reads the ordinal weekdays from the editor's maps. A missing key reads as 0, and an unset
// property gives an empty list, which callers take as "no ordinal weekdays".
QList<KRNthWeekDay> editorNthWeekDays(const KRDCalendarItemEditorController& editor)
{
    QList<KRNthWeekDay> days;
    for (const QVariant& entry : value(editor, "nthWeekDaysOfTheMonth").toList()) {
        const QVariantMap map = entry.toMap();
        days << KRNthWeekDay{map.value(EditorKeys::dayOfTheWeek).toLongLong(), map.value(EditorKeys::weekNumber).toLongLong()};
    }
    return days;
}

KRRecurrenceEndOpt editorRecurrenceEnd(const KRDCalendarItemEditorController& editor)
{
    const QVariant end = value(editor, "recurrenceEnd");
    // The exact type is required besides convertibility, so a value that merely converts to an end
    // isn't taken for one. Whatever else the property holds means repeating without end.
    if (end.canConvert<KRCalRecurrenceEnd>() && end.metaType() == QMetaType::fromType<KRCalRecurrenceEnd>())
        return end.value<KRCalRecurrenceEnd>();
    return std::nullopt;
}

// Tells a missing list from an empty one. An empty list counts as present, so
// applyRecurrencePattern passes it on instead of calling the overload without a list.
bool hasList(const QVariant& list) { return list.isValid() && !list.isNull(); }

struct LocationView {
    QString title, address;
};

// How the editor shows a single stored location: a title holding an address is split.
LocationView shownLocation(const KRLocation& location)
{
    // A stored description wins and leaves the title whole; the title is parsed only when there is
    // no description.
    if (!location.locationDescription().isEmpty())
        return {location.title(), location.locationDescription()};
    if (location.canParseAddress())
        return {location.parsedTitleFromLocationTitle(), location.parsedAddressFromLocationTitle()};
    // The description is empty at this point but is passed on as it is, because sameText tells a
    // null text from an empty one.
    return {location.title(), location.locationDescription()};
}

// Title and description alone decide. Coordinates without either text count as no location, and
// applyLocation then takes the stored one out of the list.
bool editorHasLocation(const KRDCalendarItemEditorController& editor)
{
    return !editor.locationTitle().isEmpty() || !editor.locationDescription().isEmpty();
}

bool sameCoordinates(const KRDCalendarItemEditorController& editor, const KRLocation& location)
{
    // The point holds latitude in x and longitude in y, the order applyLocation writes them in.
    // The comparison is exact, without tolerance.
    const QPointF c = value(editor, "locationCoordinates").toPointF();
    const KRCoordinate stored = location.locationCoordinates();
    return stored.latitude == c.x() && stored.longitude == c.y();
}

} // namespace

QString locationObjectIDString(const KRLocation& location) { return location.objectID().uriRepresentation().toString(); }

// Compares without regard to order, pairing each alarm with a row of its own. With stored offsets
// -900 and -900 against rows -900 and -300, the first alarm takes row 0, the second finds that row
// taken and row 1 different, and the result is false.
bool alarmsAreSame(const KRDCalendarItemEditorController& editor, const std::vector<std::shared_ptr<KRCalAlarm>>& alarms)
{
    const QVariantList rows = value(editor, "alarms").toList();
    if (rows.size() != qsizetype(alarms.size()))
        return false;
    QList<bool> matched(rows.size(), false);
    for (const auto& alarm : alarms) {
        bool found = false;
        for (qsizetype i = 0; i < rows.size() && !found; ++i) {
            if (matched[i])
                continue;
            const QVariantMap row = rows[i].toMap();
            // The kind is compared first: an absolute row never stands for a relative alarm.
            const bool rowIsAbsolute = row.contains(EditorKeys::absoluteTriggerDate);
            if (alarm->usesRelativeTrigger()) {
                found = !rowIsAbsolute && row.value(EditorKeys::relativeTrigger).toDouble() == double(alarm->relativeTrigger());
            } else {
                // A row whose date can't be read as a time matches no alarm, so the lists then
                // count as different.
                const auto t = timeValueFromVariant(row.value(EditorKeys::absoluteTriggerDate));
                found = rowIsAbsolute && t && *t == alarm->absoluteTriggerTime();
            }
            if (found)
                matched[i] = true;
        }
        if (!found)
            return false;
    }
    return true;
}

// Tags are compared by identifier, in any order; a changed title alone isn't noticed here.
bool tagsAreSame(const KRDCalendarItemEditorController& editor, const std::vector<std::shared_ptr<KRTag>>& tags)
{
    const QVariantList entries = value(editor, "tags").toList();
    if (entries.size() != qsizetype(tags.size()))
        return false;
    QSet<QString> ids;
    for (const QVariant& entry : entries)
        ids.insert(entry.toMap().value(QStringLiteral("corvaneID")).toString());
    for (const auto& tag : tags) {
        const auto id = CorvaneID::CorvaneIDFromObject(tag);
        // A stored tag without an identifier can't be matched, so the answer is "different".
        if (!id || !ids.contains(id->stringValue()))
            return false;
    }
    return true;
}

// Compares type, interval and day and month lists, but not the end of the repetition: two rules
// that differ only in their end give true. A null rule stands for an item that doesn't repeat.
bool recurrencePatternIsSame(const KRDCalendarItemEditorController& editor, const RecurrenceRuleReadOnlyPropertiesProcotol* rule)
{
    const bool repeats = value(editor, "hasRecurrence").toBool();
    if (!rule)
        return !repeats;
    if (!repeats)
        return false;
    if (rule->recurrenceType() != value(editor, "recurrenceType").toLongLong()
        || rule->interval() != value(editor, "recurrenceInterval").toLongLong())
        return false;
    const QVariant daysOfTheWeek = value(editor, "recurrenceDaysOfTheWeek");
    const QList<KRNthWeekDay> nth = editorNthWeekDays(editor);
    // The first day of the week counts only when the editor has weekdays, plain or ordinal. A
    // daily rule with a different first day still counts as the same.
    if ((hasList(daysOfTheWeek) || !nth.isEmpty()) && rule->fdow() != value(editor, "recurrenceFirstDayOfTheWeek").toLongLong())
        return false;
    if (!sameList(rule->daysOfTheMonth(), value(editor, "recurrenceDaysOfTheMonth")) || !sameList(rule->daysOfTheWeek(), daysOfTheWeek)
        || !sameList(rule->monthsOfTheYear(), value(editor, "recurrenceMonthsOfTheYear")))
        return false;
    // The ordinal weekdays may be in a different order on the two sides; equal size and membership
    // are enough.
    const QList<KRNthWeekDay> stored = rule->nthWeekDaysOfTheMonth();
    if (stored.isEmpty() && nth.isEmpty())
        return true;
    if (stored.size() != nth.size())
        return false;
    for (const KRNthWeekDay& day : nth)
        if (!stored.contains(day))
            return false;
    return true;
}

// With one stored location the editor's object ID isn't consulted and the texts are compared as
// the editor shows them, after splitting. With several, the ID picks the location and its texts
// are compared unsplit.
bool locationIsSame(const KRDCalendarItemEditorController& editor, const std::vector<std::shared_ptr<KRLocation>>& locations)
{
    const bool has = editorHasLocation(editor);
    if (locations.empty())
        return !has;
    if (!has)
        return false;
    if (locations.size() == 1) {
        const LocationView shown = shownLocation(*locations.front());
        return sameText(shown.title, editor.locationTitle()) && sameText(shown.address, editor.locationDescription())
            && sameCoordinates(editor, *locations.front());
    }
    const QString wanted = value(editor, "locationObjectID").toString();
    for (const auto& location : locations)
        if (locationObjectIDString(*location) == wanted)
            return sameText(location->title(), editor.locationTitle())
                && sameText(location->locationDescription(), editor.locationDescription()) && sameCoordinates(editor, *location);
    // The editor has a location, but its ID fits none of the stored ones, which counts as a
    // change.
    return false;
}

// Writes the editor's pattern and end into any rule object, stored or scratch. Returns false for
// an unknown type, before any pattern is set, so a caller can try the values on a scratch rule
// first.
bool applyRecurrencePattern(const KRDCalendarItemEditorController& editor, RecurrenceRuleBusinessLogicProtocol& rule)
{
    const qint64 type = value(editor, "recurrenceType").toLongLong();
    const qint64 interval = qint64(value(editor, "recurrenceInterval").toULongLong());
    const KRRecurrenceEndOpt end = editorRecurrenceEnd(editor);
    const QVariant daysOfTheWeek = value(editor, "recurrenceDaysOfTheWeek");
    const QVariant daysOfTheMonth = value(editor, "recurrenceDaysOfTheMonth");
    const QVariant months = value(editor, "recurrenceMonthsOfTheYear");
    const QList<KRNthWeekDay> nth = editorNthWeekDays(editor);
    KRCalRecurrenceRuleBusinessLogic logic;
    // The logic object works on the caller's rule, so the calls below change `rule` itself and
    // there is nothing to copy back.
    logic.setRepresentedRule(&rule);
    switch (type) {
    case KRRecurrenceDaily:
        logic.setDailyRecurrenceWithInterval(interval, end);
        // Daily rules leave here, so neither the ordinal weekdays nor the first day of the week
        // below are written for them.
        return true;
    case KRRecurrenceWeekly:
        if (hasList(daysOfTheWeek))
            logic.setWeeklyRecurrenceWithInterval(interval, EditorValues::numbersOf(daysOfTheWeek), end);
        else
            logic.setWeeklyRecurrenceWithInterval(interval, end);
        break;
    case KRRecurrenceMonthly:
        // Ordinal weekdays take precedence over days of the month, which are then not passed on.
        // The call takes a single ordinal, so the first one goes in here and the full list follows
        // after the switch. For weekday 2 in week 1 and weekday 6 in week 3, this passes 2 and 1,
        // and both pairs are set below.
        if (!nth.isEmpty())
            logic.setMonthlyRecurrenceWithInterval(interval, int(nth.first().dow), nth.first().weekNum, end);
        else if (hasList(daysOfTheMonth))
            logic.setMonthlyRecurrenceWithInterval(interval, EditorValues::numbersOf(daysOfTheMonth), end);
        else
            logic.setMonthlyRecurrenceWithInterval(interval, end);
        break;
    case KRRecurrenceYearly:
        // The months go along with the ordinal weekday even when the editor has no month list.
        // Days of the month play no part in a yearly rule.
        if (!nth.isEmpty())
            logic.setYearlyRecurrenceWithInterval(interval, int(nth.first().dow), nth.first().weekNum,
                                                  EditorValues::numbersOf(months), end);
        else if (hasList(months))
            logic.setYearlyRecurrenceWithInterval(interval, EditorValues::numbersOf(months), end);
        else
            logic.setYearlyRecurrenceWithInterval(interval, end);
        break;
    default:
        KR_LOG_ERROR(QStringLiteral("Invalid rule type passed to %1: <%2>").arg(QStringLiteral("applyRecurrencePattern")).arg(type));
        return false;
    }
    // Each ordinal weekday keeps its own week: first Monday and third Friday stay two weeks.
    if (nth.size() > 1)
        rule.setNthWeekDaysOfTheMonth(nth);
    rule.setFdow(value(editor, "recurrenceFirstDayOfTheWeek").toLongLong());
    return true;
}

// Returns null when the item doesn't repeat, when there is no store, when the type is unknown or
// when the insertion fails; the caller can't tell these apart from the result.
std::shared_ptr<KRCalRecurrenceRule> generateRecurrenceRule(const KRDCalendarItemEditorController& editor, KRModelStore* store)
{
    if (!value(editor, "hasRecurrence").toBool() || !store)
        return nullptr;
    // The pattern is checked on a value first, so no stray rule is left in the store.
    KRRecurrenceRuleValue scratch;
    if (!applyRecurrencePattern(editor, scratch))
        return nullptr;
    auto rule = store->insertNewObjectOfType<KRCalRecurrenceRule>();
    // The result needs no check: the same editor values have just passed on the scratch rule.
    if (rule)
        applyRecurrencePattern(editor, *rule);
    return rule;
}

// Inserts a new alarm for each row and reuses none, so a second call adds a second set to the
// store. The store must not be null.
std::vector<std::shared_ptr<KRCalAlarm>> generateAlarms(const KRDCalendarItemEditorController& editor, KRModelStore* store)
{
    std::vector<std::shared_ptr<KRCalAlarm>> alarms;
    for (const QVariant& entry : value(editor, "alarms").toList()) {
        const QVariantMap row = entry.toMap();
        auto alarm = store->insertNewObjectOfType<KRCalAlarm>();
        // A failed insertion drops only this alarm, so the result can be shorter than the editor's
        // list.
        if (!alarm)
            continue;
        // The presence of the date key decides the kind, as in alarmsAreSame. An unreadable date
        // is stored as noDateTime, and a relative offset loses its fraction towards zero: -90.5
        // becomes -90.
        if (row.contains(EditorKeys::absoluteTriggerDate))
            alarm->setAbsoluteTriggerTime(timeValueFromVariant(row.value(EditorKeys::absoluteTriggerDate)).value_or(platform::noDateTime));
        else
            alarm->setRelativeTrigger(qint64(row.value(EditorKeys::relativeTrigger).toDouble()));
        alarms.push_back(alarm);
    }
    return alarms;
}

// Resolves the editor's entries to tag objects in their order. An entry with an identifier is
// looked up by it alone and is dropped if no tag is found, without falling back to its title; the
// title is used only where there is no identifier.
std::vector<std::shared_ptr<KRTag>> tagSet(const KRDCalendarItemEditorController& editor, KRCalCalendarStore* store)
{
    std::vector<std::shared_ptr<KRTag>> tags;
    // Skips null results and repeats, so two entries that lead to the same tag object give it
    // once. Objects are compared by pointer.
    auto add = [&](const KRTag::Ptr& tag) {
        if (tag && std::find(tags.begin(), tags.end(), tag) == tags.end())
            tags.push_back(tag);
    };
    for (const QVariant& entry : value(editor, "tags").toList()) {
        const QVariantMap map = entry.toMap();
        const QString idText = map.value(QStringLiteral("corvaneID")).toString();
        const QString title = map.value(QStringLiteral("title")).toString();
        if (!idText.isEmpty()) {
            if (const auto id = CorvaneID::CorvaneIDFromString(idText))
                add(std::dynamic_pointer_cast<KRTag>(store->fetchObjectWithID(id)));
        } else if (!title.isEmpty()) {
            add(KRTag::tagNamed(title, true, store));
        }
    }
    return tags;
}

// Updates, adds or removes one location and hands the whole resulting list to `setLocations`. The
// list is taken by value, so the caller's own isn't touched. On the early returns `setLocations`
// isn't called.
void applyLocation(const KRDCalendarItemEditorController& editor, KRCalCalendarItemProtocol& item,
                   std::vector<std::shared_ptr<KRLocation>> locations, KRModelStore* store,
                   const std::function<void(const std::vector<std::shared_ptr<KRLocation>>&)>& setLocations)
{
    Q_UNUSED(item)
    const bool has = editorHasLocation(editor);
    std::shared_ptr<KRLocation> chosen;
    if (locations.empty()) {
        if (!has) {
            KR_LOG_WARN(QStringLiteral("_applyEditorLocationToCalendarItem didn't detect a location change - neither the item nor "
                                       "editor had a location.  No biggie, we won't take any action."));
            return;
        }
    } else if (locations.size() == 1) {
        // A single stored location is the one to edit, whatever object ID the editor holds.
        chosen = locations.front();
    } else {
        const QString wanted = value(editor, "locationObjectID").toString();
        for (const auto& location : locations)
            if (locationObjectIDString(*location) == wanted)
                chosen = location;
        // With several locations and no match, an empty editor gives nothing to update or remove.
        // If the editor does have a location, it goes on and is added as a new one.
        if (!chosen && !has) {
            KR_LOG_WARN(QStringLiteral("_applyEditorLocationToCalendarItem couldn't find a location to update"));
            return;
        }
    }
    // The editor is sure to have a location here, since both cases without one have returned
    // above. So no object is inserted only to be taken out again below.
    if (!chosen) {
        chosen = store->insertNewObjectOfType<KRLocation>();
        if (!chosen)
            return;
        locations.push_back(chosen);
    }
    if (!has) {
        // Clearing the editor's texts removes just the chosen location: with A and B stored and B
        // chosen, `setLocations` gets A alone. The object is taken out of the list, not deleted
        // here.
        std::erase(locations, chosen);
    } else {
        chosen->setTitle(editor.locationTitle());
        chosen->setLocationDescription(editor.locationDescription());
        const QPointF c = value(editor, "locationCoordinates").toPointF();
        chosen->setLocationCoordinates({c.x(), c.y()});
    }
    setLocations(locations);
}

// The way back from applyRecurrencePattern: fills the editor's recurrence properties from a rule.
// It doesn't touch hasRecurrence, which remains the caller's concern.
void setupRecurrenceFields(KRDCalendarItemEditorController& editor, const RecurrenceRuleReadOnlyPropertiesProcotol& rule)
{
    // A missing list becomes an invalid QVariant and not an empty list, so that hasList and
    // sameList still see it as missing.
    auto list = [](const KRRuleList& l) { return l ? EditorValues::numberList(*l) : QVariant(); };
    editor.setProperty("recurrenceType", rule.recurrenceType());
    // The lower bound is applied before the cast to unsigned: a stored 0 or -1 becomes 1, where -1
    // would otherwise turn into a huge interval.
    editor.setProperty("recurrenceInterval", qulonglong(qMax<qint64>(rule.interval(), 1)));
    editor.setProperty("recurrenceFirstDayOfTheWeek", int(rule.fdow()));
    editor.setProperty("recurrenceDaysOfTheWeek", list(rule.daysOfTheWeek()));
    editor.setProperty("recurrenceDaysOfTheMonth", list(rule.daysOfTheMonth()));
    editor.setProperty("recurrenceMonthsOfTheYear", list(rule.monthsOfTheYear()));
    const KRRecurrenceEndOpt end = rule.recurrenceEnd();
    editor.setProperty("recurrenceEnd", end ? EditorValues::recurrenceEndVariant(*end) : QVariant());
    QVariantList nth;
    for (const KRNthWeekDay& day : rule.nthWeekDaysOfTheMonth())
        nth << EditorValues::nthWeekDay(int(day.dow), int(day.weekNum));
    editor.setProperty("nthWeekDaysOfTheMonth", nth.isEmpty() ? QVariant() : QVariant(nth));
}

// Shifts the editor's pattern when the item moves to another day. Both times go to the rule, which
// adapts itself, and the fields are then read back from it.
void updateRecurrenceToMatchNewDate(KRDCalendarItemEditorController& editor, platform::TimeValue newDate,
                                    platform::TimeValue originalDate)
{
    // New items are left alone, and so are moves within one day of the default time zone: from
    // 9:00 to 15:00 changes nothing, from 23:00 to 1:00 the next day goes on.
    if (!value(editor, "hasRecurrence").toBool() || editor.isNewItem() || isSameDayInDefaultTimeZone(originalDate, newDate))
        return;
    // A store that is never saved holds the scratch rule, which goes with it.
    auto scratchStore = KRCalTemporaryCalendarStore::TemporaryStore();
    if (!scratchStore)
        return;
    scratchStore->setAutomaticallyInvalidateStore(false);
    // Without a rule, for instance for an unknown type, the editor keeps its fields as they are.
    if (auto rule = generateRecurrenceRule(editor, scratchStore.get())) {
        rule->updateRuleFromOriginalTime(originalDate, newDate);
        // The fields must be read before the rollback below, while the scratch rule is still in
        // its store.
        setupRecurrenceFields(editor, *rule);
    }
    scratchStore->rollbackChanges();
    scratchStore->invalidateStoreReference();
}

// The reverse of generateAlarms. Each entry has just one of the two keys, and that key tells its
// kind, so an entry must not be given both.
QVariantList alarmEntries(const std::vector<std::shared_ptr<KRCalAlarm>>& alarms)
{
    QVariantList entries;
    for (const auto& alarm : alarms) {
        if (alarm->usesRelativeTrigger())
            entries << QVariantMap{{EditorKeys::relativeTrigger, double(alarm->relativeTrigger())}};
        else
            entries << QVariantMap{{EditorKeys::absoluteTriggerDate, variantFromTimeValue(alarm->absoluteTriggerTime())}};
    }
    return entries;
}

// Gives one entry for each tag in the same order, in the form the tag chooser makes.
QVariantList tagEntries(const std::vector<std::shared_ptr<KRTag>>& tags)
{
    QVariantList entries;
    for (const auto& tag : tags)
        entries << TagChooserController::DictionaryForTag(tag);
    return entries;
}

} // namespace EditorItemBuilding
