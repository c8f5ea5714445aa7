#pragma once
// The stored recurrence rule shared by the events of a series (or owned by a task), with its
// ordinal weekdays. Its end lives in two forms: the working value `recurrenceEnd` (transient,
// rebuilt on every fetch) that all code reads and writes, and the stored `endDate` (the end's
// wall clock written as GMT) and `occurrenceCount` (-1 for an end by date and for none) that
// fetches filter on; awakeFromFetch and willSave convert between them. Builders, texts,
// conversions and stepping come from the recurrence library and work on the rule's protocol.
//
// Thread rule: a rule and its ordinal weekdays belong to their context's thread.
#include "model/KRCalStoreObject.h"
#include "objectstore/Forward.h"

#include "icalendar/ICRecurrence.h"
#include "recurrence/KRCalRecurrenceRuleBusinessLogic.h"
#include "recurrence/RecurrenceRuleProtocols.h"

#include "platform/systemcalendar/EKRecurrenceRule.h"
#include "platform/time/TimeValue.h"

#include <QSet>
#include <QVariantList>

#include <memory>

class KRModelStore;
class KRCalNthWeekDay;

class KRCalRecurrenceRule final : public KRCalStoreObject, public RecurrenceRuleBusinessLogicProtocol {
public:
    KRCalRecurrenceRule();

    // ---- Protocol values ----
    qint64 recurrenceType() const override;
    void setRecurrenceType(qint64 type) override;
    qint64 interval() const override;
    void setInterval(qint64 interval) override;
    qint64 fdow() const override;
    void setFdow(qint64 fdow) override;
    KRRuleList daysOfTheWeek() const override;
    void setDaysOfTheWeek(const KRRuleList& days) override;
    void setDaysOfTheWeek(const QVariantList& days);
    void setDaysOfTheWeek(std::initializer_list<int> days) { setDaysOfTheWeek(KRRuleList(QList<int>(days))); }
    KRRuleList daysOfTheMonth() const override;
    void setDaysOfTheMonth(const KRRuleList& days) override;
    KRRuleList monthsOfTheYear() const override;
    void setMonthsOfTheYear(const KRRuleList& months) override;
    KRRecurrenceEndOpt recurrenceEnd() const override;
    // Replaces the working end: the change is announced, recurrenceEndChanged is set and the
    // next save rewrites the stored end fields.
    void setRecurrenceEnd(const KRRecurrenceEndOpt& end) override;
    QList<KRNthWeekDay> nthWeekDaysOfTheMonth() const override;
    void setNthWeekDaysOfTheMonth(const QList<KRNthWeekDay>& days) override;
    QString creationTimeZone() const override;
    void setCreationTimeZone(const QString& zoneId) override;
    QString detailedDescription() const override { return RecurrenceRuleBusinessLogicProtocol::detailedDescription(); }
    QString startWallClock() const override;
    void setStartWallClock(const QString& wallClock);
    QString creationZoneRules() const override;
    // Set with the zone it belongs to: a save that changes creationTimeZone without it drops it.
    void setCreationZoneRules(const QString& zoneRules);

    // ---- A rule read from a file ----
    // The file's RRULEs, kept when the pattern holds them only nearly (BYYEARDAY, several
    // ordinals, ...), so an unchanged series is written back as it was read. A save that changes
    // the pattern or the end drops them; copies don't carry them.
    std::vector<ICRecurrenceRulePtr> importedICRecurrenceRules() const;
    void setImportedICRecurrenceRules(const std::vector<ICRecurrenceRulePtr>& rules);

    // ---- The end ----
    // Caches the end of a count end; no change of the rule (recurrenceEndChanged keeps its value).
    void setCachedRecurrenceEndTime(platform::TimeValue t);
    bool recurrenceEndChanged() const { return m_recurrenceEndChanged; }
    void setRecurrenceEndChanged(bool changed) { m_recurrenceEndChanged = changed; }
    // The stored endDate as a time value, unshifted (0 when absent).
    platform::TimeValue endTime() const;
    void setEndTime(platform::TimeValue t);

    // ---- Pattern operations ----
    KRCalRecurrenceRuleBusinessLogic& businessLogic();
    // A new ordinal weekday in this rule's store, related to no rule yet.
    std::shared_ptr<KRCalNthWeekDay> generateNthWeekDayWithDayOfWeek(qint64 day, qint64 week);
    objectstore::ObjectList calendarItems() const;
    // Makes the pattern follow an item moved from one day to another.
    void updateRuleFromOriginalTime(platform::TimeValue oldTime, platform::TimeValue newTime);
    // Fills an empty pattern list from the time in the zone the item steps in (display zone when
    // none given).
    void makeRuleExplicitForTime(platform::TimeValue t, const QString& zoneId = QString());
    // Empties a pattern list that says no more than the time.
    void simplifyForTime(platform::TimeValue t);
    bool hasSameRecurrencePatternAs(const RecurrenceRuleReadOnlyPropertiesProcotol& other) const;
    bool isEqualToRecurrenceRule(const RecurrenceRuleReadOnlyPropertiesProcotol& other) const;
    // A new rule in this rule's store with every value copied.
    std::shared_ptr<KRCalRecurrenceRule> copy() const;
    void copyDataFromRecurrenceRule(const KRCalRecurrenceRule& other);
    QString humanReadableDescription() { return businessLogic().humanReadableDescription(); }

    // ---- Builders (forwarded to the business logic) ----
    // The rule of a parsed sentence's "repeatFrequency": 0 to 3 daily to yearly every interval,
    // -57 every weekday, -27 every weekend day; any other value leaves the rule as it is.
    void setFromParsedFrequency(int frequency, int interval);
    void setDailyRecurrenceWithInterval(qint64 interval, const KRRecurrenceEndOpt& end) { businessLogic().setDailyRecurrenceWithInterval(interval, end); }
    void setWeeklyRecurrenceWithInterval(qint64 interval, const KRRecurrenceEndOpt& end) { businessLogic().setWeeklyRecurrenceWithInterval(interval, end); }
    void setWeeklyRecurrenceWithInterval(qint64 interval, const QList<int>& days, const KRRecurrenceEndOpt& end)
    {
        businessLogic().setWeeklyRecurrenceWithInterval(interval, days, end);
    }
    void setMonthlyRecurrenceWithInterval(qint64 interval, const KRRecurrenceEndOpt& end) { businessLogic().setMonthlyRecurrenceWithInterval(interval, end); }
    void setMonthlyRecurrenceWithInterval(qint64 interval, const QList<int>& daysOfTheMonth, const KRRecurrenceEndOpt& end)
    {
        businessLogic().setMonthlyRecurrenceWithInterval(interval, daysOfTheMonth, end);
    }
    void setMonthlyRecurrenceWithInterval(qint64 interval, int day, qint64 week, const KRRecurrenceEndOpt& end)
    {
        businessLogic().setMonthlyRecurrenceWithInterval(interval, day, week, end);
    }
    void setMonthlyRecurrenceWithInterval(qint64 interval, const QList<int>& days, qint64 week, const KRRecurrenceEndOpt& end)
    {
        businessLogic().setMonthlyRecurrenceWithInterval(interval, days, week, end);
    }
    void setYearlyRecurrenceWithInterval(qint64 interval, const KRRecurrenceEndOpt& end) { businessLogic().setYearlyRecurrenceWithInterval(interval, end); }
    void setYearlyRecurrenceWithInterval(qint64 interval, const QList<int>& months, const KRRecurrenceEndOpt& end)
    {
        businessLogic().setYearlyRecurrenceWithInterval(interval, months, end);
    }
    void setYearlyRecurrenceWithInterval(qint64 interval, int day, qint64 week, const QList<int>& months, const KRRecurrenceEndOpt& end)
    {
        businessLogic().setYearlyRecurrenceWithInterval(interval, day, week, months, end);
    }
    void setYearlyRecurrenceWithInterval(qint64 interval, const QList<int>& days, qint64 week, const QList<int>& months, const KRRecurrenceEndOpt& end)
    {
        businessLogic().setYearlyRecurrenceWithInterval(interval, days, week, months, end);
    }

    // ---- Conversions ----
    // None when the interval is below 1.
    std::optional<EKRecurrenceRule> ekRule() const;
    bool isEqualToEkRecurrenceRule(const EKRecurrenceRule* rule) const;
    std::shared_ptr<ICRecurrenceRule> iCRecurrenceRuleWithStartDate(platform::TimeValue start, bool isDateOnly) const;
    QString iCalFormatWithStartDate(platform::TimeValue start, bool isDateOnly) const;
    // What an export writes: the file's RRULEs while kept (importedICRecurrenceRules), else the one
    // the writer makes.
    std::vector<ICRecurrenceRulePtr> iCRecurrenceRulesForExport(platform::TimeValue start, bool isDateOnly) const;
    // New rules inserted into the store; null (and nothing left in the store) for a frequency
    // this system cannot hold.
    static std::shared_ptr<KRCalRecurrenceRule> recurrenceRuleFromEKRecurrenceRule(const EKRecurrenceRule* rule, KRModelStore* store);
    static std::shared_ptr<KRCalRecurrenceRule> recurrenceRuleFromiCal(const ICRecurrenceRule* rule, KRModelStore* store,
                                                                       const ICTimeZoneList* timeZoneList = nullptr);

    // ---- Class operations ----
    static QSet<int> Weekdays();
    static QSet<int> Weekends();
    static QSet<int> EveryDayOfTheWeek();
    static QList<int> AllDaysFromSet(const QList<KRNthWeekDay>& set) { return krrecurrence::allDaysFromSet(set); }

    // True when an event or task other than `except` uses the rule and is not deleted.
    bool hasLiveUserOtherThan(const objectstore::ManagedObject* except) const;

    static void defineEntities(objectstore::ModelBuilder& b);
    // The model version step that moved the end into the stored fields.
    static bool migrateEndsIntoStoredFields(objectstore::MigrationContext& m, objectstore::Error* error);

protected:
    void awakeFromInsert() override;
    void awakeFromFetch() override;
    void awakeFromSnapshotEvents(unsigned flags) override;
    void rebuildEndFromStoredFields();
    void willSave() override;

private:
    void attachBusinessLogic();
    void fillCreationTimeZone();
    void dropImportedRulesOnChange(bool endChanged);
    void dropZoneRulesOnZoneChange();
    KRRuleList listForKey(const QString& key) const;
    void setListForKey(const KRRuleList& list, const QString& key);

    std::unique_ptr<KRCalRecurrenceRuleBusinessLogic> m_businessLogic;
    // Set when the end is replaced; cleared on insert, fetch and save.
    bool m_recurrenceEndChanged = false;
    // Tells the next save to rewrite endDate and occurrenceCount.
    bool m_updateRecurrenceEndFieldsOnSave = false;
};

// One ordinal weekday of a rule: a weekday and the week of the month (1-5, -1 the last).
class KRCalNthWeekDay final : public KRCalStoreObject {
public:
    qint64 dow() const;
    void setDow(qint64 day);
    qint64 weekNum() const { return weekNumber(); }
    void setWeekNum(qint64 week);
    // The stored week number; a value outside -1 … 5 reads as -1.
    qint64 weekNumber() const;
    bool isEqualToKRCalNthWeekDay(const KRCalNthWeekDay& other) const;
    KRNthWeekDay value() const { return KRNthWeekDay{dow(), weekNum()}; }

    static void defineEntities(objectstore::ModelBuilder& b);
};
