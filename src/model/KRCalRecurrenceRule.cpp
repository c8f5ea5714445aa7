/*
 * Keeps the repeat pattern, end and time zone of a series as a stored object, and compares,
 * copies, adjusts and converts it. The end lives in two forms: a transient working value that
 * callers read and set, and a stored date and count. Waking from the store builds the first from
 * the second, and willSave() writes it back when a flag says it is due. Saving also drops the
 * imported rule text or zone rules once a change has made them stale. Conversions to and from
 * other rule formats are passed on to krrecurrence.
 */
#include "model/KRCalRecurrenceRule.h"

#include "model/KRModelStore.h"
#include "objectstore/ManagedObjectContext.h"
#include "objectstore/PersistentStoreCoordinator.h"

#include "recurrence/RecurrenceConversions.h"
#include "recurrence/ZoneClock.h"

#include "common/date/DateFunctions.h"
#include "common/date/NSDateExtensions.h"
#include "common/logging/KRLog.h"
#include "icalendar/ICRecurrence.h"

#include <QVariantMap>

#include <unicode/timezone.h>

using namespace objectstore;
using platform::TimeValue;

namespace {

// These keys name stored properties: the entity definition, the migration and the accessors share
// them, so a renamed key means a changed store model.
const QString kType = QStringLiteral("recurrenceTypeInteger");
const QString kInterval = QStringLiteral("recurrenceInterval");
const QString kFirstDay = QStringLiteral("firstDayOfTheWeek");
const QString kDaysOfTheWeek = QStringLiteral("daysOfTheWeek");
const QString kDaysOfTheMonth = QStringLiteral("daysOfTheMonth");
const QString kMonthsOfTheYear = QStringLiteral("monthsOfTheYear");
const QString kEndDate = QStringLiteral("endDate");
const QString kOccurrenceCount = QStringLiteral("occurrenceCount");
const QString kCreationTimeZone = QStringLiteral("creationTimeZone");
// Transient: what survives a save is kEndDate and kOccurrenceCount, from which this value is
// rebuilt.
const QString kRecurrenceEnd = QStringLiteral("recurrenceEnd");
const QString kNthWeekDays = QStringLiteral("nthWeekDaysOfTheMonth");
const QString kStartWallClock = QStringLiteral("startWallClock");
const QString kImportedRules = QStringLiteral("importedRecurrenceRules");
const QString kCreationZoneRules = QStringLiteral("creationZoneRules");
// The pattern's stored keys: a change of one drops the imported rule text.
const QString kPatternKeys[] = {kType, kInterval, kFirstDay, kDaysOfTheWeek, kDaysOfTheMonth, kMonthsOfTheYear, kNthWeekDays};

// The working end as a transient value: a map compares both fields exactly, so caching an end is
// seen as a change.
QVariant endToVariant(const KRRecurrenceEndOpt& end)
{
    // No end becomes an invalid variant, which endFromVariant() reads back as an empty map and so
    // as no end again.
    if (!end)
        return {};
    return QVariantMap{{QStringLiteral("endTime"), end->endTime()}, {QStringLiteral("count"), end->occurrenceCount()}};
}

KRRecurrenceEndOpt endFromVariant(const QVariant& value)
{
    // The inverse of endToVariant(). Date ends and count ends take the same path: both fields are
    // put back as they were stored, so the kind of end does not have to be recorded separately.
    const QVariantMap m = value.toMap();
    if (m.isEmpty())
        return std::nullopt;
    KRCalRecurrenceEnd end = KRCalRecurrenceEnd::recurrenceEndWithOccurrenceCount(m.value(QStringLiteral("count")).toLongLong());
    end.setEndTime(m.value(QStringLiteral("endTime")).toDouble());
    return end;
}

QString displayZoneId()
{
    // QString copies the characters here, so the result does not depend on the local ICU string.
    // The cast works because both sides hold UTF-16 units.
    icu::UnicodeString id;
    defaultTimeZone().getID(id);
    return QString(reinterpret_cast<const QChar*>(id.getBuffer()), id.length());
}

QList<int> intList(const QVariantList& list)
{
    // Keeps order and duplicates; an entry that cannot be read as a number becomes 0, as
    // QVariant::toInt() gives it.
    QList<int> out;
    for (const QVariant& v : list)
        out << v.toInt();
    return out;
}

} // namespace

KRCalRecurrenceRule::KRCalRecurrenceRule() = default;

// ---- Entity ----

void KRCalRecurrenceRule::defineEntities(ModelBuilder& b)
{
    AttributeOptions endDateOptions;
    endDateOptions.indexed = true;
    // The three lists have no default, so a rule that was never given one reads as null, which
    // listForKey() reports as no list rather than as an empty one.
    b.entity(QStringLiteral("KRCalRecurrenceRule"))
        .factory<KRCalRecurrenceRule>()
        .attribute(kType, AttributeType::Integer64, krmodel::withDefault(0))
        .attribute(kInterval, AttributeType::Integer64, krmodel::withDefault(1))
        .attribute(kFirstDay, AttributeType::Integer64, krmodel::withDefault(0))
        .attribute(kDaysOfTheWeek, AttributeType::Transformable)
        .attribute(kDaysOfTheMonth, AttributeType::Transformable)
        .attribute(kMonthsOfTheYear, AttributeType::Transformable)
        .attribute(kEndDate, AttributeType::Date, endDateOptions)
        // -1 (no count) unless a count end is saved: a rule fetched without a stored count has no end.
        .attribute(kOccurrenceCount, AttributeType::Integer64, krmodel::withDefault(-1))
        .attribute(kCreationTimeZone, AttributeType::String)
        .attribute(kStartWallClock, AttributeType::String)
        // RRULE values (one a line) read from a file whose rule the fields above hold only nearly.
        .attribute(kImportedRules, AttributeType::String)
        // The VTIMEZONE text of the file's own zone the series steps in (creationZoneRules()).
        .attribute(kCreationZoneRules, AttributeType::String)
        .attribute(QStringLiteral("calculatedEndDate"), AttributeType::Date)
        .attribute(kRecurrenceEnd, AttributeType::Transformable, krmodel::transientAttribute())
        // The ordinal weekdays belong to their rule.
        .toMany(kNthWeekDays, QStringLiteral("KRCalNthWeekDay"), QStringLiteral("recurrenceRule"), DeleteRule::Cascade)
        // Users outlive the rule; their hooks delete the rule once none is left.
        .toMany(QStringLiteral("events"), QStringLiteral("KRCalEvent"), QStringLiteral("recurrenceRule"), DeleteRule::Nullify)
        .toMany(QStringLiteral("tasks"), QStringLiteral("KRCalTask"), QStringLiteral("recurrenceRule"), DeleteRule::Nullify);
}

void KRCalNthWeekDay::defineEntities(ModelBuilder& b)
{
    // The counterpart of the rule's cascade: deleting one ordinal weekday merely takes it out of
    // its rule, while deleting the rule takes its ordinal weekdays along.
    b.entity(QStringLiteral("KRCalNthWeekDay"))
        .factory<KRCalNthWeekDay>()
        .attribute(QStringLiteral("dayOfTheWeek"), AttributeType::Integer64, krmodel::withDefault(1))
        .attribute(QStringLiteral("weekNumber"), AttributeType::Integer64, krmodel::withDefault(0))
        .toOne(QStringLiteral("recurrenceRule"), QStringLiteral("KRCalRecurrenceRule"), kNthWeekDays, DeleteRule::Nullify);
}

// Works in two passes. The first copies type and interval and gives each row the "no end" state,
// count -1 and a null date; the second overwrites that for rows with an archived end. The results
// follow the convention rebuildEndFromStoredFields() reads: an old end date gives count -1 with a
// date, an old count of 10 gives count 10 with the cached date if there was one. A failed
// statement stops the migration with false.
bool KRCalRecurrenceRule::migrateEndsIntoStoredFields(MigrationContext& m, Error* error)
{
    const QString entity = QStringLiteral("KRCalRecurrenceRule");
    const QString table = m.tableForEntity(entity);
    const QString typeColumn = m.columnForProperty(entity, kType);
    const QString intervalColumn = m.columnForProperty(entity, kInterval);
    const QString endColumn = m.columnForProperty(entity, kEndDate);
    const QString countColumn = m.columnForProperty(entity, kOccurrenceCount);
    // The earlier form kept type and interval under shorter names and the end as one archive.
    if (!m.execute(QStringLiteral("UPDATE %1 SET %2 = ZRECURRENCETYPE, %3 = ZINTERVAL, %4 = -1, %5 = NULL")
                       .arg(table, typeColumn, intervalColumn, countColumn, endColumn),
                   {}, error))
        return false;
    const auto rows = m.query(QStringLiteral("SELECT Z_PK, ZRECURRENCEEND FROM %1 WHERE ZRECURRENCEEND IS NOT NULL").arg(table), {}, error);
    if (error && error->isError())
        return false;
    const auto archive = ValueTransformer::transformer(QString());
    for (const auto& row : rows) {
        // An end date wins over a count. An archive with neither, or with a count of 0, leaves the
        // count at -1 and the date null, so the rule has no end.
        const QVariantMap old = archive->decode(row.value(1).toByteArray()).toMap();
        QVariant endDate;
        qint64 count = -1;
        if (old.contains(QStringLiteral("endDate"))) {
            // The old date is moved to the end of its day in the default zone, so occurrences
            // later on that last day still fall within the end, and then to the GMT form that
            // reading undoes with adjustedFromGMT().
            endDate = NSDateExtensions::adjustedToGMT(endOfDayForTime(defaultTimeZone(), old.value(QStringLiteral("endDate")).toDouble()));
        } else if (old.value(QStringLiteral("occurrenceCount")).toLongLong() > 0) {
            count = old.value(QStringLiteral("occurrenceCount")).toLongLong();
            if (old.contains(QStringLiteral("cachedEndDate")))
                endDate = NSDateExtensions::adjustedToGMT(endOfDayForTime(defaultTimeZone(), old.value(QStringLiteral("cachedEndDate")).toDouble()));
        }
        if (!m.execute(QStringLiteral("UPDATE %1 SET %2 = ?, %3 = ? WHERE Z_PK = ?").arg(table, endColumn, countColumn), {endDate, count, row.value(0)},
                       error))
            return false;
    }
    return true;
}

// ---- Store hooks ----

void KRCalRecurrenceRule::attachBusinessLogic()
{
    // An existing object is kept, so references handed out by businessLogic() stay valid when the
    // rule is refreshed.
    if (!m_businessLogic)
        m_businessLogic = std::make_unique<KRCalRecurrenceRuleBusinessLogic>(this);
}

void KRCalRecurrenceRule::fillCreationTimeZone()
{
    // Fills a gap but never replaces a zone already there. Insert, fetch and save all call it, so
    // a rule stored without a zone takes the display zone at that moment.
    if (stringForKey(kCreationTimeZone).isEmpty())
        setPrimitiveValue(displayZoneId(), kCreationTimeZone);
}

// A new rule starts with no pending end: until setRecurrenceEnd() or setCachedRecurrenceEndTime()
// is called, willSave() leaves the stored end fields alone.
void KRCalRecurrenceRule::awakeFromInsert()
{
    KRCalStoreObject::awakeFromInsert();
    attachBusinessLogic();
    fillCreationTimeZone();
    m_recurrenceEndChanged = false;
    m_updateRecurrenceEndFieldsOnSave = false;
}

void KRCalRecurrenceRule::awakeFromFetch()
{
    KRCalStoreObject::awakeFromFetch();
    attachBusinessLogic();
    rebuildEndFromStoredFields();
    fillCreationTimeZone();
}

// The working end is transient: every read of the row (fetch, refresh, merge, rollback) rebuilds
// it from the stored fields, or a refreshed rule would lose its end.
void KRCalRecurrenceRule::rebuildEndFromStoredFields()
{
    // The stored count decides the kind of end. With -1 the date, if present, is the end itself;
    // with 1 or more the count is the end and the date just its cached last day. So -1 and a date
    // give a date end, 10 and a date give a count end of 10 with that date cached, and -1 without
    // a date gives no end.
    const qint64 count = qint32(integerForKey(kOccurrenceCount));
    const QVariant stored = primitiveValueForKey(kEndDate);
    const TimeValue t = stored.isNull() ? platform::noDateTime : NSDateExtensions::adjustedFromGMT(stored.toDouble());
    KRRecurrenceEndOpt end;
    if (count == -1) {
        if (!platform::isNoDate(t))
            end = KRCalRecurrenceEnd::recurrenceEndWithEndDate(t);
    } else if (count < 1) {
        // A count end of none would hide every occurrence: read it as no end.
        KR_LOG_WARN(QStringLiteral("KRCalRecurrenceRule: stored occurrence count %1 read as no end").arg(count));
    } else {
        end = KRCalRecurrenceEnd::recurrenceEndWithOccurrenceCount(count, t);
    }
    setPrimitiveValue(endToVariant(end), kRecurrenceEnd);
    // The working value now equals the stored fields, so nothing is left to write. A flag still
    // set here would make the next save rewrite the fields.
    m_recurrenceEndChanged = false;
    m_updateRecurrenceEndFieldsOnSave = false;
}

void KRCalRecurrenceRule::awakeFromSnapshotEvents(unsigned flags)
{
    KRCalStoreObject::awakeFromSnapshotEvents(flags);
    attachBusinessLogic();
    // A rollback or refresh of a rule with unsaved end changes keeps them only if they survived.
    if (!m_updateRecurrenceEndFieldsOnSave || !isUpdated())
        rebuildEndFromStoredFields();
}

// Turns the working end into stored fields, then decides which imported texts still hold. The
// flags are cleared last, since they describe changes since the previous save. A deleted rule is
// left as it is.
void KRCalRecurrenceRule::willSave()
{
    KRCalStoreObject::willSave();
    if (isDeleted())
        return;
    bool endChanged = false;
    // Set by either end setter. Without it the stored date and count are already right, or were
    // set directly through setEndTime(), and must not be overwritten.
    if (m_updateRecurrenceEndFieldsOnSave) {
        const KRRecurrenceEndOpt end = recurrenceEnd();
        QVariant endDate;
        qint64 count = -1;
        // The date of a date end is the end itself, so the count stays -1. For a count end the
        // date is just the cache and may be missing.
        if (end && end->usesEndDate()) {
            if (!platform::isNoDate(end->endTime()))
                endDate = NSDateExtensions::adjustedToGMT(end->endTime());
        } else if (end) {
            if (end->hasCachedEndDate())
                endDate = NSDateExtensions::adjustedToGMT(end->cachedEndTime());
            count = end->occurrenceCount();
        }
        // A cached end of a count is no change of the rule.
        const qint64 storedCount = integerForKey(kOccurrenceCount);
        // Has to be worked out before the two writes below, which replace the values it compares
        // with. For a count end only the count matters: going from 10 to 10 with a new cached date
        // is no change, 10 to 12 is one, and so is a date end whose date moved.
        endChanged = m_recurrenceEndChanged && (storedCount != count || (count == -1 && primitiveValueForKey(kEndDate) != endDate));
        setPrimitiveValue(endDate, kEndDate);
        setPrimitiveValue(count, kOccurrenceCount);
    }
    // The end is passed in as a result because it is not among kPatternKeys, which cover the
    // pattern alone.
    dropImportedRulesOnChange(endChanged);
    dropZoneRulesOnZoneChange();
    fillCreationTimeZone();
    m_recurrenceEndChanged = false;
    m_updateRecurrenceEndFieldsOnSave = false;
}

void KRCalRecurrenceRule::dropImportedRulesOnChange(bool endChanged)
{
    // The import itself sets the text with the pattern; any later change of the pattern is the
    // user's (or a peer's), and what the file said no longer stands.
    if (isInserted() || isChangedKey(kImportedRules) || stringForKey(kImportedRules).isEmpty())
        return;
    bool changed = endChanged;
    for (const QString& key : kPatternKeys)
        changed = changed || isChangedKey(key);
    // Once the text is gone, iCRecurrenceRulesForExport() builds its rule from the fields, so the
    // export shows the edit and not the file's old wording.
    if (changed)
        setValue(QVariant(), kImportedRules);
}

void KRCalRecurrenceRule::dropZoneRulesOnZoneChange()
{
    // Another zone chosen for the series (in an editor, by a peer) replaces the file's.
    if (!isInserted() && isChangedKey(kCreationTimeZone) && !isChangedKey(kCreationZoneRules) && !stringForKey(kCreationZoneRules).isEmpty())
        setValue(QVariant(), kCreationZoneRules);
}

// ---- Values ----

qint64 KRCalRecurrenceRule::recurrenceType() const { return qint32(integerForKey(kType)); }
// This and the other pattern setters write through setValue() under a key in kPatternKeys, which
// is what dropImportedRulesOnChange() checks at save.
void KRCalRecurrenceRule::setRecurrenceType(qint64 type) { setValue(type, kType); }
qint64 KRCalRecurrenceRule::interval() const { return integerForKey(kInterval); }
void KRCalRecurrenceRule::setInterval(qint64 interval) { setValue(interval, kInterval); }
qint64 KRCalRecurrenceRule::fdow() const { return integerForKey(kFirstDay); }
void KRCalRecurrenceRule::setFdow(qint64 fdow) { setValue(fdow, kFirstDay); }

KRRuleList KRCalRecurrenceRule::listForKey(const QString& key) const
{
    // No list and an empty list are different results. hasSameRecurrencePatternAs() compares them
    // as unequal, whereas the pattern operations below use value_or() to treat both as empty.
    const QVariant v = valueForKey(key);
    if (v.isNull() || !v.isValid())
        return std::nullopt;
    return intList(v.toList());
}

void KRCalRecurrenceRule::setListForKey(const KRRuleList& list, const QString& key)
{
    // Stores null rather than an empty list, so that listForKey() gives back no list.
    if (!list) {
        setValue(QVariant(), key);
        return;
    }
    QVariantList values;
    for (int v : *list)
        values << v;
    setValue(values, key);
}

KRRuleList KRCalRecurrenceRule::daysOfTheWeek() const { return listForKey(kDaysOfTheWeek); }
void KRCalRecurrenceRule::setDaysOfTheWeek(const KRRuleList& days) { setListForKey(days, kDaysOfTheWeek); }
void KRCalRecurrenceRule::setDaysOfTheWeek(const QVariantList& days) { setListForKey(intList(days), kDaysOfTheWeek); }
KRRuleList KRCalRecurrenceRule::daysOfTheMonth() const { return listForKey(kDaysOfTheMonth); }
void KRCalRecurrenceRule::setDaysOfTheMonth(const KRRuleList& days) { setListForKey(days, kDaysOfTheMonth); }
KRRuleList KRCalRecurrenceRule::monthsOfTheYear() const { return listForKey(kMonthsOfTheYear); }
void KRCalRecurrenceRule::setMonthsOfTheYear(const KRRuleList& months) { setListForKey(months, kMonthsOfTheYear); }

QString KRCalRecurrenceRule::creationTimeZone() const
{
    // The result is not empty even if the stored zone is: callers get the display zone, without it
    // being written to the rule.
    const QString zone = stringForKey(kCreationTimeZone);
    return zone.isEmpty() ? displayZoneId() : zone;
}

void KRCalRecurrenceRule::setCreationTimeZone(const QString& zoneId) { setValue(zoneId.isEmpty() ? displayZoneId() : zoneId, kCreationTimeZone); }

QString KRCalRecurrenceRule::startWallClock() const { return stringForKey(kStartWallClock); }
QString KRCalRecurrenceRule::creationZoneRules() const { return stringForKey(kCreationZoneRules); }
void KRCalRecurrenceRule::setCreationZoneRules(const QString& zoneRules)
{
    // Empty text is stored as null, as it is for the wall clock and the imported rules, so "none"
    // has one stored form.
    setValue(zoneRules.isEmpty() ? QVariant() : QVariant(zoneRules), kCreationZoneRules);
}
void KRCalRecurrenceRule::setStartWallClock(const QString& wallClock) { setValue(wallClock.isEmpty() ? QVariant() : QVariant(wallClock), kStartWallClock); }

std::vector<ICRecurrenceRulePtr> KRCalRecurrenceRule::importedICRecurrenceRules() const
{
    // Parsed from the stored text on each call; the rules returned are not tied to this object,
    // and changing them has no effect until setImportedICRecurrenceRules() is called.
    return ICRecurrenceRule::rulesWithValueText(stringForKey(kImportedRules));
}

void KRCalRecurrenceRule::setImportedICRecurrenceRules(const std::vector<ICRecurrenceRulePtr>& rules)
{
    const QString text = ICRecurrenceRule::valueTextOfRules(rules);
    setValue(text.isEmpty() ? QVariant() : QVariant(text), kImportedRules);
}

KRRecurrenceEndOpt KRCalRecurrenceRule::recurrenceEnd() const { return endFromVariant(valueForKey(kRecurrenceEnd)); }

// Sets the working end only; the stored date and count follow in willSave(). The two flags differ:
// one says the fields must be written, the other that the rule itself may have changed, which can
// cost it its imported text.
void KRCalRecurrenceRule::setRecurrenceEnd(const KRRecurrenceEndOpt& end)
{
    setValue(endToVariant(end), kRecurrenceEnd);
    m_recurrenceEndChanged = true;
    m_updateRecurrenceEndFieldsOnSave = true;
}

void KRCalRecurrenceRule::setCachedRecurrenceEndTime(TimeValue t)
{
    // Records the computed last day of a count end without making it look like an edit.
    // setRecurrenceEnd() raises both flags, so the change flag is saved before and put back after
    // it. A count of 10 that gets its cached date is thus written at the next save, but keeps the
    // imported text.
    const KRRecurrenceEndOpt end = recurrenceEnd();
    const bool changed = m_recurrenceEndChanged;
    const qint64 count = end ? end->occurrenceCount() : -1;
    setRecurrenceEnd(KRCalRecurrenceEnd::recurrenceEndWithOccurrenceCount(count, t));
    m_recurrenceEndChanged = changed;
    m_updateRecurrenceEndFieldsOnSave = true;
}

TimeValue KRCalRecurrenceRule::endTime() const
{
    // Reads the stored field, not the working end: the value is in the GMT form willSave() writes,
    // and an end just set with setRecurrenceEnd() does not show here until the save. No date reads
    // as 0.
    const QVariant v = valueForKey(kEndDate);
    return v.isNull() ? 0 : v.toDouble();
}

// Bypasses the working end and its flags. If an end set through setRecurrenceEnd() is still
// waiting to be saved, willSave() overwrites this date.
void KRCalRecurrenceRule::setEndTime(TimeValue t) { setValue(platform::isNoDate(t) ? QVariant() : QVariant(t), kEndDate); }

// Gives plain values, so callers do not hold the stored objects; those deleted but still listed
// are skipped.
QList<KRNthWeekDay> KRCalRecurrenceRule::nthWeekDaysOfTheMonth() const
{
    QList<KRNthWeekDay> out;
    for (auto& day : objectsForKey<KRCalNthWeekDay>(kNthWeekDays))
        if (day && !day->isDeleted())
            out << day->value();
    return out;
}

void KRCalRecurrenceRule::setNthWeekDaysOfTheMonth(const QList<KRNthWeekDay>& days)
{
    // The old objects are noted before the relationship is replaced, because afterwards they could
    // no longer be reached from the rule.
    const ObjectList old = objectsForKey(kNthWeekDays);
    ObjectList made;
    for (const auto& d : days)
        if (auto day = generateNthWeekDayWithDayOfWeek(d.dow, d.weekNum))
            made.push_back(day);
    // Setting nothing over nothing would still touch a pattern key, and a changed pattern key
    // drops the imported text at save.
    if (old.empty() && made.empty())
        return;
    setObjects(made, kNthWeekDays);
    // The replaced ordinal weekdays would belong to no rule.
    if (KRModelStore* s = store())
        s->deleteObjects(old);
    else if (auto* c = managedObjectContext())
        for (auto& o : old)
            c->deleteObject(o);
}

// Returns an object not yet tied to the rule; setNthWeekDaysOfTheMonth() does that. Objects are
// made through the store if there is one, else directly in the context, and with neither the
// result is null.
std::shared_ptr<KRCalNthWeekDay> KRCalRecurrenceRule::generateNthWeekDayWithDayOfWeek(qint64 day, qint64 week)
{
    std::shared_ptr<KRCalNthWeekDay> made;
    if (KRModelStore* s = store())
        made = s->insertNewObjectOfType<KRCalNthWeekDay>();
    else if (auto* c = managedObjectContext())
        made = c->insertNewObject<KRCalNthWeekDay>();
    if (made) {
        made->setDow(day);
        made->setWeekNum(week);
    }
    return made;
}

KRCalRecurrenceRuleBusinessLogic& KRCalRecurrenceRule::businessLogic()
{
    attachBusinessLogic();
    return *m_businessLogic;
}

ObjectList KRCalRecurrenceRule::calendarItems() const
{
    // Tasks and events are not mixed: if the rule has a task, its events are left out. The list is
    // not filtered for deleted items, unlike hasLiveUserOtherThan().
    ObjectList tasks = objectsForKey(QStringLiteral("tasks"));
    return tasks.empty() ? objectsForKey(QStringLiteral("events")) : tasks;
}

bool KRCalRecurrenceRule::hasLiveUserOtherThan(const ManagedObject* except) const
{
    // The exception is matched by pointer, so passing null excludes nobody. Users marked deleted
    // do not count, even while the relationship still lists them.
    for (const char* key : {"events", "tasks"})
        for (auto& user : objectsForKey(QString::fromLatin1(key)))
            if (user.get() != except && !user->isDeleted())
                return true;
    return false;
}

// Days are numbered 1 for Sunday to 7 for Saturday, the same numbers the weekday lists hold.
QSet<int> KRCalRecurrenceRule::Weekdays() { return {2, 3, 4, 5, 6}; }
QSet<int> KRCalRecurrenceRule::Weekends() { return {1, 7}; }
QSet<int> KRCalRecurrenceRule::EveryDayOfTheWeek() { return {1, 2, 3, 4, 5, 6, 7}; }

// ---- Pattern operations ----

void KRCalRecurrenceRule::updateRuleFromOriginalTime(TimeValue oldTime, TimeValue newTime)
{
    // Follows an item dragged to another day. A daily rule names no day, and a move within one day
    // changes no part of the pattern, so both return early, as does a missing new time.
    const qint64 type = recurrenceType();
    if (platform::isNoDate(newTime) || type == KRRecurrenceDaily || isSameDayInDefaultTimeZone(oldTime, newTime))
        return;
    const QList<KRNthWeekDay> nth = nthWeekDaysOfTheMonth();

    // The ordinal weekday of the new day: its week, or the last week when it is the month's last
    // such weekday and the rule counted from the end.
    auto replaceOrdinals = [&] {
        // Example: the rule says the last Friday. Moved to the fourth Friday of a month with four,
        // the week becomes "last" again; in a month with five it becomes 4. Reads nth.first(), so
        // it may be called only when the rule has ordinals. All ordinals are replaced by this
        // single one.
        qint64 week = weekdayOrdinalInMonth(defaultTimeZone(), newTime);
        if (week == occurrencesOfWeekdayInMonthInTimeZone(defaultTimeZone(), newTime) && nth.first().weekNum == kLastWeekOfTheMonth)
            week = kLastWeekOfTheMonth;
        setNthWeekDaysOfTheMonth({KRNthWeekDay{weekdayForTime(newTime), week}});
    };
    // The list without its first entry equal to the old value, with the new value appended.
    auto moved = [](QList<int> list, int oldValue, int newValue) -> KRRuleList {
        // Weekly on {2, 4}, moved from Monday (2) to Friday (6), becomes {4, 6}. Moved to
        // Wednesday (4) the list stays as it is, since that day is already in it. An empty list
        // stays empty: the day then comes from the start.
        if (list.isEmpty() || list.contains(newValue))
            return std::nullopt;
        list.removeOne(oldValue);
        list.append(newValue);
        return list;
    };

    switch (type) {
    case KRRecurrenceWeekly: {
        const KRRuleList made = moved(daysOfTheWeek().value_or(QList<int>()), weekdayForTime(oldTime), weekdayForTime(newTime));
        if (made)
            setDaysOfTheWeek(made);
        break;
    }
    case KRRecurrenceMonthly: {
        // Days of the month and ordinals are alternatives here: the ordinals are replaced only if
        // the day list did not change.
        const KRRuleList made =
            moved(daysOfTheMonth().value_or(QList<int>()), NSDateExtensions::dayOfMonth(oldTime), NSDateExtensions::dayOfMonth(newTime));
        if (made)
            setDaysOfTheMonth(made);
        else if (!nth.isEmpty())
            replaceOrdinals();
        break;
    }
    case KRRecurrenceYearly: {
        // Here months and ordinals combine, so both may change. "Second Tuesday of March" moved to
        // the third Thursday of April gets month 4 and the ordinal week 3, day 5.
        const KRRuleList made = moved(monthsOfTheYear().value_or(QList<int>()), NSDateExtensions::month(oldTime), NSDateExtensions::month(newTime));
        if (!nth.isEmpty())
            replaceOrdinals();
        if (made)
            setMonthsOfTheYear(made);
        break;
    }
    default:
        break;
    }
}

// Writes down the day a rule otherwise takes silently from its start, so the pattern stands
// without it. Lists already filled are not touched, and ordinals keep a monthly or yearly rule
// from getting a day or month.
void KRCalRecurrenceRule::makeRuleExplicitForTime(TimeValue t, const QString& zoneId)
{
    if (platform::isNoDate(t))
        return;
    const bool noOrdinals = countForKey(kNthWeekDays) == 0;
    // The day the series steps from, in the zone it steps in (the display zone when none).
    const krrecurrence::ZoneClock& clock = !zoneId.isEmpty() && zoneId == stringForKey(kCreationTimeZone)
                                               ? krrecurrence::clockOfRule(*this)
                                               : krrecurrence::ZoneClock::forZoneId(zoneId);
    // The zone can decide the result: 23:30 UTC on 31 January is already 1 February two hours
    // further east, so a yearly rule there gets month 2, not 1.
    const int64_t day = clock.toLocal(t).day;
    const krrecurrence::Civil civil = krrecurrence::civilFromDays(day);
    switch (recurrenceType()) {
    case KRRecurrenceWeekly:
        if (daysOfTheWeek().value_or(QList<int>()).isEmpty())
            setDaysOfTheWeek(KRRuleList(QList<int>{krrecurrence::weekdayOfDay(day)}));
        break;
    case KRRecurrenceMonthly:
        if (daysOfTheMonth().value_or(QList<int>()).isEmpty() && noOrdinals)
            setDaysOfTheMonth(QList<int>{civil.day});
        break;
    case KRRecurrenceYearly:
        if (monthsOfTheYear().value_or(QList<int>()).isEmpty() && noOrdinals)
            setMonthsOfTheYear(QList<int>{civil.month});
        break;
    default:
        break;
    }
}

// Works the other way from makeRuleExplicitForTime(): a list that merely repeats the day of t, or
// is empty, is removed. For a Wednesday, weekly {4} loses its list, while {2, 4} keeps it because
// Monday would be lost.
void KRCalRecurrenceRule::simplifyForTime(TimeValue t)
{
    const bool noOrdinals = countForKey(kNthWeekDays) == 0;
    auto redundant = [](const KRRuleList& list, int value) { return list && (list->isEmpty() || *list == QList<int>{value}); };
    switch (recurrenceType()) {
    case KRRecurrenceWeekly:
        if (redundant(daysOfTheWeek(), weekdayForTime(t)))
            setDaysOfTheWeek(KRRuleList());
        break;
    case KRRecurrenceMonthly:
        // With ordinals present the list is left alone, since the day then does not come from the
        // start alone.
        if (noOrdinals && redundant(daysOfTheMonth(), NSDateExtensions::dayOfMonth(t)))
            setDaysOfTheMonth(KRRuleList());
        break;
    case KRRecurrenceYearly:
        if (noOrdinals && redundant(monthsOfTheYear(), NSDateExtensions::month(t)))
            setMonthsOfTheYear(KRRuleList());
        break;
    default:
        break;
    }
}

// Compares the pattern without the end. Lists must match in order as well as content, while
// ordinals may come in another order.
bool KRCalRecurrenceRule::hasSameRecurrencePatternAs(const RecurrenceRuleReadOnlyPropertiesProcotol& other) const
{
    if (recurrenceType() != other.recurrenceType() || interval() != other.interval())
        return false;
    const QList<KRNthWeekDay> nth = nthWeekDaysOfTheMonth();
    // The first day of the week is compared only if this rule names weekdays, directly or as
    // ordinals; otherwise a difference in it is ignored.
    if ((daysOfTheWeek() || !nth.isEmpty()) && fdow() != other.fdow())
        return false;
    if (daysOfTheMonth() != other.daysOfTheMonth() || daysOfTheWeek() != other.daysOfTheWeek() || monthsOfTheYear() != other.monthsOfTheYear())
        return false;
    const QList<KRNthWeekDay> otherNth = other.nthWeekDaysOfTheMonth();
    if (nth.size() != otherNth.size())
        return false;
    for (const auto& d : nth)
        if (!otherNth.contains(d))
            return false;
    return true;
}

bool KRCalRecurrenceRule::isEqualToRecurrenceRule(const RecurrenceRuleReadOnlyPropertiesProcotol& other) const
{
    if (!hasSameRecurrencePatternAs(other))
        return false;
    const KRRecurrenceEndOpt a = recurrenceEnd();
    const KRRecurrenceEndOpt b = other.recurrenceEnd();
    // No end counts as 0, so a rule without an end differs from one ending after 10 times. The
    // cached date of a count end is not compared, as it follows from the rest of the rule.
    if ((a ? a->occurrenceCount() : 0) != (b ? b->occurrenceCount() : 0))
        return false;
    const bool aDate = a && a->usesEndDate();
    const bool bDate = b && b->usesEndDate();
    if (aDate != bDate)
        return false;
    return !aDate || timesAreEqual(a->endTime(), b->endTime());
}

std::shared_ptr<KRCalRecurrenceRule> KRCalRecurrenceRule::copy() const
{
    // The copy is made in the same store or context as this rule and is not saved here. Without
    // either, the result is null.
    std::shared_ptr<KRCalRecurrenceRule> made;
    if (KRModelStore* s = store())
        made = s->insertNewObjectOfType<KRCalRecurrenceRule>();
    else if (auto* c = managedObjectContext())
        made = c->insertNewObject<KRCalRecurrenceRule>();
    if (made)
        made->copyDataFromRecurrenceRule(*this);
    return made;
}

void KRCalRecurrenceRule::copyDataFromRecurrenceRule(const KRCalRecurrenceRule& other)
{
    // A copy starts a rule of its own (a split series, a duplicate): it is not what the file said.
    for (const auto* attribute : other.entity().attributes())
        if (!attribute->isTransient() && attribute->name() != kImportedRules)
            setValue(other.valueForKey(attribute->name()), attribute->name());
    // The loop skips transient attributes and sees no relationships, so end and ordinals are
    // carried over separately. Setting the end raises the flags, so willSave() writes the stored
    // fields from it. The ordinals are made anew, because each belongs to one rule.
    const KRRecurrenceEndOpt end = other.recurrenceEnd();
    setRecurrenceEnd(end ? KRRecurrenceEndOpt(end->copy()) : std::nullopt);
    setNthWeekDaysOfTheMonth(other.nthWeekDaysOfTheMonth());
}

// ---- Conversions ----

std::optional<EKRecurrenceRule> KRCalRecurrenceRule::ekRule() const { return krrecurrence::ekRule(*this); }

bool KRCalRecurrenceRule::isEqualToEkRecurrenceRule(const EKRecurrenceRule* rule) const { return krrecurrence::isEqualToEkRecurrenceRule(*this, rule); }

std::shared_ptr<ICRecurrenceRule> KRCalRecurrenceRule::iCRecurrenceRuleWithStartDate(TimeValue start, bool isDateOnly) const
{
    return krrecurrence::iCRecurrenceRuleWithStartDate(*this, start, isDateOnly);
}

QString KRCalRecurrenceRule::iCalFormatWithStartDate(TimeValue start, bool isDateOnly) const
{
    return krrecurrence::iCalFormatWithStartDate(*this, start, isDateOnly);
}

std::vector<ICRecurrenceRulePtr> KRCalRecurrenceRule::iCRecurrenceRulesForExport(TimeValue start, bool isDateOnly) const
{
    // Imported rules go out as the file gave them, possibly several, since the fields may hold
    // them only nearly. The start matters only when a rule is built from the fields.
    std::vector<ICRecurrenceRulePtr> rules = importedICRecurrenceRules();
    if (rules.empty())
        rules.push_back(iCRecurrenceRuleWithStartDate(start, isDateOnly));
    return rules;
}

std::shared_ptr<KRCalRecurrenceRule> KRCalRecurrenceRule::recurrenceRuleFromEKRecurrenceRule(const EKRecurrenceRule* rule, KRModelStore* store)
{
    // Frequencies outside daily to yearly have no matching type here and give null before anything
    // is inserted.
    if (!rule || !store || rule->frequency < KRRecurrenceDaily || rule->frequency > KRRecurrenceYearly)
        return nullptr;
    auto made = store->insertNewObjectOfType<KRCalRecurrenceRule>();
    if (made && !krrecurrence::applyEKRule(*rule, *made)) {
        // A rule that could not be taken over is removed again, so that no half-filled one is left
        // in the store; the caller gets null.
        store->deleteObject(made);
        return nullptr;
    }
    return made;
}

std::shared_ptr<KRCalRecurrenceRule> KRCalRecurrenceRule::recurrenceRuleFromiCal(const ICRecurrenceRule* rule, KRModelStore* store, const ICTimeZoneList*)
{
    if (!rule || !store)
        return nullptr;
    // Insertion comes first because applyICalRule() fills an existing object; on failure it is
    // deleted, as for an EK rule.
    auto made = store->insertNewObjectOfType<KRCalRecurrenceRule>();
    if (made && !krrecurrence::applyICalRule(*rule, *made)) {
        store->deleteObject(made);
        return nullptr;
    }
    return made;
}

// ---- Ordinal weekdays ----

qint64 KRCalNthWeekDay::dow() const { return integerForKey(QStringLiteral("dayOfTheWeek")); }
void KRCalNthWeekDay::setDow(qint64 day) { setValue(day, QStringLiteral("dayOfTheWeek")); }
void KRCalNthWeekDay::setWeekNum(qint64 week) { setValue(week, QStringLiteral("weekNumber")); }

qint64 KRCalNthWeekDay::weekNumber() const
{
    // -2 … -5 count from the month's end, as files from other programs say them ("-2MO").
    const qint64 week = integerForKey(QStringLiteral("weekNumber"));
    // Values from -5 to 5 pass through, including the default 0. Anything else, such as 7, is read
    // as the last week, but the stored value is not corrected.
    if (week < -5 || week > 5) {
        KR_LOG_VERBOSE(QStringLiteral("Unexpected week number for KRCalNthWeekDay (%1).  Returning -1 instead").arg(week));
        return kLastWeekOfTheMonth;
    }
    return week;
}

bool KRCalNthWeekDay::isEqualToKRCalNthWeekDay(const KRCalNthWeekDay& other) const
{
    // Compares stored numbers, not what weekNumber() returns: stored weeks 7 and 9 both read as
    // the last week, yet are not equal here.
    return integerForKey(QStringLiteral("dayOfTheWeek")) == other.integerForKey(QStringLiteral("dayOfTheWeek"))
        && integerForKey(QStringLiteral("weekNumber")) == other.integerForKey(QStringLiteral("weekNumber"));
}

// Takes the frequency codes of a parser: 0 to 3 for daily to yearly with the given interval, and
// two special codes for weekly rules on fixed days. These two ignore the interval and repeat each
// week. None of them passes an end.
void KRCalRecurrenceRule::setFromParsedFrequency(int frequency, int interval)
{
    constexpr int kEveryWeekday = -57;
    constexpr int kEveryWeekendDay = -27;
    switch (frequency) {
    case 0: setDailyRecurrenceWithInterval(interval, std::nullopt); break;
    case 1: setWeeklyRecurrenceWithInterval(interval, std::nullopt); break;
    case 2: setMonthlyRecurrenceWithInterval(interval, std::nullopt); break;
    case 3: setYearlyRecurrenceWithInterval(interval, std::nullopt); break;
    case kEveryWeekday:
        setWeeklyRecurrenceWithInterval(1, std::nullopt);
        setDaysOfTheWeek({2, 3, 4, 5, 6});
        break;
    case kEveryWeekendDay:
        setWeeklyRecurrenceWithInterval(1, std::nullopt);
        setDaysOfTheWeek({1, 7});
        break;
    default: break; // an unknown kind keeps the rule's initial values
    }
}
