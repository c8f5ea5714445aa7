#pragma once
// Events: single events, the roots of repeating series, their cached occurrence rows, changed or
// deleted occurrences, templates and events mirrored from the system calendar.
//
// Every event keeps three local dates (start, occurrence, end) and a stored copy of each (the
// fields ending in "Internal"). For a timed event the copy is the same instant; for an all-day
// event the local dates are whole days of the display zone and the copy is shifted so that GMT
// shows the same wall clock, which keeps all-day events on their calendar days wherever the user
// is. The local dates are derived again from the copies whenever the object is read.
#include "model/KRCalItem.h"
#include "model/KRTravelAssistHelper.h"

#include "platform/time/TimeValue.h"

#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class KRCalAlarm;
class KRCalAttendee;
class KRCalEventBusinessLogic;
class KRCalOrganizer;
class KRCalRecurrenceRule;
class KRAlarmNotification;
class KRLocation;
struct KRSystemEvent;
struct EKEvent;

// Layout profile keys (values equal their names).
extern const QString kStartTimeKey;
extern const QString kEndTimeKey;
extern const QString kContinuesBeforeKey;
extern const QString kContinuesAfterKey;

class KRCalEvent : public KRCalCalendarItemProtocol {
public:
    using Ptr = std::shared_ptr<KRCalEvent>;

    // Availability (busyStatusInteger).
    enum BusyStatus { BusyStatusBusy = 0, BusyStatusFree = 1, BusyStatusTentative = 2, BusyStatusUnavailable = 3 };
    // Status (eventStatusInteger).
    enum EventStatus { EventStatusNone = 0, EventStatusTentative = 1, EventStatusCancelled = 2 };

    KRCalEvent();
    ~KRCalEvent() override;

    // ---- Stored fields ----
    QString meetingUID() const { return stringForKey(QStringLiteral("meetingUID")); }
    void setMeetingUID(const QString& uid) { setValue(uid.isNull() ? QVariant() : QVariant(uid), QStringLiteral("meetingUID")); }
    qint64 meetingSequence() const { return integerForKey(QStringLiteral("meetingSequence")); }
    void setMeetingSequence(qint64 s) { setValue(s, QStringLiteral("meetingSequence")); }
    QString feedDigest() const { return stringForKey(QStringLiteral("feedDigest")); }
    void setFeedDigest(const QString& digest) { setValue(digest, QStringLiteral("feedDigest")); }
    int busyStatus() const { return int(integerForKey(QStringLiteral("busyStatusInteger"))); }
    void setBusyStatus(int status) { setValue(qint64(status), QStringLiteral("busyStatusInteger")); }
    int eventStatus() const { return int(integerForKey(QStringLiteral("eventStatusInteger"))); }
    void setEventStatus(int status) { setValue(qint64(status), QStringLiteral("eventStatusInteger")); }
    bool shouldSendEventNotifications() const { return boolForKey(QStringLiteral("shouldSendEventNotificationsInteger")); }
    void setShouldSendEventNotifications(bool b) { setValue(b, QStringLiteral("shouldSendEventNotificationsInteger")); }
    // 0 to 3 are stored unchanged; any other value stores 0.
    void setSensitivity(qint64 sensitivity);
    void setUrl(const QString& u) { setValue(u.isNull() ? QVariant() : QVariant(u), QStringLiteral("url")); }
    void setExternalIdentifier(const QString& id) { setValue(id.isNull() ? QVariant() : QVariant(id), QStringLiteral("externalIdentifier")); }
    bool hideETA() const { return boolForKey(QStringLiteral("hideETA")); }
    void setHideETA(bool b) { setValue(b, QStringLiteral("hideETA")); }
    // Zones in which the start and end were given, as zone identifiers; empty for none.
    QString startDateTimeZone() const { return valueForKey(QStringLiteral("startDateTimeZone")).toString(); }
    void setStartDateTimeZone(const QString& zoneId);
    QString endDateTimeZone() const { return valueForKey(QStringLiteral("endDateTimeZone")).toString(); }
    void setEndDateTimeZone(const QString& zoneId);
    platform::TimeValue occurrenceCacheStartTime() const { return dateForKey(QStringLiteral("occurrenceCacheStartDate")); }
    platform::TimeValue occurrenceCacheEndTime() const { return dateForKey(QStringLiteral("occurrenceCacheEndDate")); }
    void setOccurrenceCacheWindow(platform::TimeValue start, platform::TimeValue end);
    void setTags(const std::vector<std::shared_ptr<KRTag>>& tags);

    // ---- Dates (noDateTime stands for no date) ----
    platform::TimeValue startTime() const override;
    platform::TimeValue endTime() const override;
    platform::TimeValue occurrenceTime() const;
    platform::TimeValue startDateInternal() const { return dateForKey(QStringLiteral("startDateInternal")); }
    platform::TimeValue endDateInternal() const { return dateForKey(QStringLiteral("endDateInternal")); }
    platform::TimeValue occurrenceDateInternal() const { return dateForKey(QStringLiteral("occurrenceDateInternal")); }
    void setStartTime(platform::TimeValue t);
    void setEndTime(platform::TimeValue t);
    void setOccurrenceTime(platform::TimeValue t);
    // Aliases under the date names of the stored model.
    platform::TimeValue startDate() const { return startTime(); }
    platform::TimeValue endDate() const { return endTime(); }
    platform::TimeValue occurrenceDate() const { return occurrenceTime(); }
    void setStartDate(platform::TimeValue t) { setStartTime(t); }
    void setEndDate(platform::TimeValue t) { setEndTime(t); }
    void setOccurrenceDate(platform::TimeValue t) { setOccurrenceTime(t); }
    // End minus occurrence start, in seconds.
    double duration() const;
    // Moves the end; nothing when the value equals the current duration.
    void setDuration(double seconds);
    platform::TimeValue rootStartDate() const;
    virtual platform::TimeValue effectiveOccurrenceDate() const { return occurrenceTime(); }
    platform::TimeValue alarmReferenceTime() const override { return occurrenceTime(); }
    // Derives the local dates of an all-day event again (after a change of the display zone).
    void updateTransientDateFields();
    void didDiscardChanges();

    // ---- Recurrence ----
    std::shared_ptr<KRCalRecurrenceRule> recurrenceRule() const;
    // Empties the occurrence cache, makes the rule explicit for the start when asked, stores it.
    // A rule given drops the RRULEs kept under kUnheldRecurrenceRulesOption.
    void setRecurrenceRule(const std::shared_ptr<KRCalRecurrenceRule>& rule, bool fixRule);
    // The option under which an event read from a file keeps RRULEs no stored rule can hold at
    // all (sub-daily ones): it shows as a single event and is written back with them.
    static const QString kUnheldRecurrenceRulesOption;
    virtual void dumpOccurrenceCache();
    // The rule when the event repeats, else null; never throws.
    std::shared_ptr<KRCalRecurrenceRule> safeRecurrenceRule() const;
    std::shared_ptr<KRCalEvent> rootItem() const { return objectForKey<KRCalEvent>(QStringLiteral("rootItem")); }
    void setRootItem(const std::shared_ptr<KRCalEvent>& root) { setObject(root, QStringLiteral("rootItem")); }
    bool isRootEvent() const;
    virtual bool isDetached() const { return false; }
    std::vector<std::shared_ptr<KRCalEvent>> exceptions() const;
    std::vector<std::shared_ptr<KRCalEvent>> occurrences() const;
    bool occursBetweenDates(platform::TimeValue start, platform::TimeValue end, bool includingRepeatingEvents = true) const;
    bool occursBetweenTimes(platform::TimeValue start, platform::TimeValue end, bool includingRepeatingEvents) const
    {
        return occursBetweenDates(start, end, includingRepeatingEvents);
    }
    // For a root whose rule ends after a count and has no cached end, the store caches the last
    // occurrence.
    virtual void cacheEndDateIfNecessary();

    // ---- Derived values ----
    bool isAllDayOrMultiDay() const;
    bool hasAttendee() const;
    bool isEditable() const override;
    bool isTravelEvent() const;
    bool isFaceBookEvent() const;
    QColor color() const override;
    // The same rules with the calendar's values given, for lists of events that read them once
    // per calendar: `start` and `end` are the occurrence's, `calendarZone` the calendar's own zone
    // (empty for the display zone), `calendarColor` the calendar's colour.
    static bool isAllDayOrMultiDay(bool allDay, platform::TimeValue start, platform::TimeValue end, const QString& calendarZone);
    bool isEditableInCalendar(bool calendarReadOnly) const { return !readOnly() && !calendarReadOnly; }
    static QColor colorFromCalendarColor(const QColor& ownOrTagColor, const QColor& calendarColor);

    // ---- Relationships ----
    std::vector<std::shared_ptr<KRCalAlarm>> alarms() const;
    void setAlarms(const std::vector<std::shared_ptr<KRCalAlarm>>& alarms);
    void addAlarm(const std::shared_ptr<KRCalAlarm>& alarm);
    void removeAlarm(const std::shared_ptr<KRCalAlarm>& alarm);
    std::vector<std::shared_ptr<KRAlarmNotification>> notifications() const;
    std::vector<std::shared_ptr<KRLocation>> locations() const;
    void setLocations(const std::vector<std::shared_ptr<KRLocation>>& locations);
    std::vector<std::shared_ptr<KRCalAttendee>> attendees() const;
    void setAttendees(const std::vector<std::shared_ptr<KRCalAttendee>>& attendees);
    std::shared_ptr<KRCalOrganizer> organizer() const;
    void setOrganizer(const std::shared_ptr<KRCalOrganizer>& organizer);

    // ---- Business logic ----
    KRCalEventBusinessLogic& businessLogic();
    void setBusinessLogic(std::unique_ptr<KRCalEventBusinessLogic> logic);

    // ---- Save, deletion and sync hooks ----
    const QSet<QString>& setOfFieldsToIgnoreSync() const override;
    std::vector<std::shared_ptr<KRSyncAccount>> syncAccountsToCreateRecordsForOnInsert() const override;
    bool shouldUpdateSyncInfoRecordsOnSave() const override;
    void calendarStoreWillInsert(KRModelStore* store) override;
    void calendarStoreWillSave(KRModelStore* store) override;
    // Marks the event changed for the next save without changing a value.
    void setDirtyForSync();
    void cascadeDeleteRecurrenceRule(KRModelStore* store);
    // Fills the attendee, location and notes caches of events stored before the caches existed.
    void setCountFieldsAddedInVersion3();

    // ---- Alarms and alarm rows ----
    void _rewriteAlarmSortfields();
    // Makes the rows of each alarm firing within 30 days, moves existing ones, drops stale ones.
    virtual void _processLocalNotifications();
    // Deletes the event's alarms that no live event still uses.
    void cancelAndRemoveAlarms();
    std::vector<std::shared_ptr<KRCalAlarm>> orderedAlarms() const;
    // The next firing time of the event's rows; noDateTime when none.
    platform::TimeValue nextAlarmDate() const;

    // ---- Presentation and ordering ----
    QString locationAbbreviation() const;
    QString locationsFullDescription() const;
    // Date style: 0 none, 1 short, 2 medium, 3 long, 4 full.
    QString presentableEventDateString(int dateStyle, KRModelStore* store) const;
    QVariantMap allDayItemProfileStartEndTimes(const QVariantMap& settings = {}) const;
    // Empty when the event does not touch the display day.
    QVariantMap itemProfileStartEndTimes(const QVariantMap& settings, int minDurationMinutes, platform::TimeValue displayDay) const;
    int compare(const KRCalEvent& other) const;

    // ---- Attendees and participation ----
    // {"name", "email"} of the current user for this event.
    QVariantMap userInfo() const;
    std::shared_ptr<KRCalAttendee> attendeeForParticipationStatus() const;
    // The user's status; an invalid QVariant when the user is not an attendee.
    QVariant participationStatus() const;
    void setParticipationStatus(const QVariant& status);
    bool currentUserHasOrganizerPrivileges() const;

    // ---- Creation and copying ----
    // A new event of the receiver's class with the user's defaults; the receiver class matters
    // (templates come from KRCalEventTemplate). Inserted, not saved. Null without a store.
    template <class T = KRCalEvent>
    static std::shared_ptr<T> eventWithDefaults(const std::shared_ptr<KRCalCalendar>& calendar, platform::TimeValue referenceTime,
                                                bool useExactTime, KRModelStore* store)
    {
        return std::dynamic_pointer_cast<T>(
            eventWithDefaultsOfClass(objectstore::ClassRegistry::className<T>(), calendar, referenceTime, useExactTime, store));
    }
    static Ptr eventWithDefaultsOfClass(const QString& className, const std::shared_ptr<KRCalCalendar>& calendar,
                                        platform::TimeValue referenceTime, bool useExactTime, KRModelStore* store);
    // A new event in `store` (the default store when null) from an English sentence. With a
    // reference time the sentence is read on that day (times without a date land on it) and the
    // defaults start from it; without one it is read against now.
    static Ptr eventFromNLPString(const QString& text, platform::TimeValue referenceTime, KRModelStore* store = nullptr);
    static Ptr eventFromNLPString(const QString& text, KRModelStore* store = nullptr);
    static Ptr eventFromEKEvent(const KRSystemEvent& systemEvent, KRModelStore* store);
    static QString DefaultTitle();
    // Makes the receiver a copy of the source's data.
    void copyEventDataFromEvent(const KRCalEvent& source, bool skipCalendar = false);

    // ---- Templates ----
    // A new template in `store` copied from this event, announced to the user.
    std::shared_ptr<class KRCalEventTemplate> insertNewTemplateObject(KRModelStore* store = nullptr);

    static void defineEntities(objectstore::ModelBuilder& b);

protected:
    void awakeFromInsert() override;
    void awakeFromFetch() override;
    void awakeFromSnapshotEvents(unsigned flags) override;
    // The local dates of a fetched event, from their stored copies when first used.
    QVariant derivedTransientValue(const QString& key) const override;
    void willTurnIntoFault() override;
    void willSave() override;
    void prepareForDeletion() override;
    void didChangeValueForKey(const QString& key, const QVariant& oldValue, const QVariant& newValue) override;

    // The kind's own rules on save and on deletion; subclasses replace them.
    virtual void _myWillSave();
    virtual void _myPrepareForDeletion(KRModelStore* store);
    virtual void _setInitialRootItem();
    virtual void _setupTransientDateFields();
    virtual void _clearCachedRecurrenceEndDate();
    virtual void _fixRecurrenceRule(const std::shared_ptr<KRCalRecurrenceRule>& rule);
    virtual bool _alarmsAreReusedOnMultipleEvents() const { return true; }
    virtual bool _allowKVOCountUpdates() const { return true; }
    void _createLocalNotificationsInStore(KRModelStore* store) override;

    void _attachBusinessLogicProperty();
    void _addKeyPathObservers() { m_observing = true; }
    void _removeAlarmObserver() { m_observing = false; }
    bool isRowOfSeries() const;

private:
    static Ptr eventFromNLPText(const QString& text, platform::TimeValue referenceTime,
                                std::optional<platform::TimeValue> preferredDate, KRModelStore* store);
    platform::TimeValue localDate(const QString& key, const QString& internalKey) const;
    void storeDatePair(const QString& key, const QString& internalKey, platform::TimeValue local, bool allDay);
    void observeAlarmsChange(const QVariant& oldValue, const QVariant& newValue);
    bool observerGuardsPass() const;
    bool isInsertedOrUpdated() const { return isInserted() || isUpdated(); }

    std::unique_ptr<KRCalEventBusinessLogic> m_businessLogic;
    bool m_observing = false;
};

// One cached occurrence row of a recurring root event. Rows are made by the occurrence expansion,
// hold a copy of the root's values at their own start, and may be thrown away and made again at
// any time: they create no sync records and no deleted-item records, and keep no default title.
class KRCalEventOccurrence final : public KRCalEvent {
public:
    std::vector<std::shared_ptr<KRSyncAccount>> syncAccountsToCreateRecordsForOnInsert() const override { return {}; }
    bool shouldUpdateSyncInfoRecordsOnSave() const override { return false; }
    std::shared_ptr<KRCalEvent> occurrenceRoot() const { return objectForKey<KRCalEvent>(QStringLiteral("occurrenceRoot")); }
    void dumpOccurrenceCache() override {}
    // The exceptions of a series belong to its root: a row refuses to change them (logged).
    void addExceptionsObject(const std::shared_ptr<KRCalEvent>& exception);
    void removeExceptionsObject(const std::shared_ptr<KRCalEvent>& exception);

protected:
    void _setInitialRootItem() override {}
    void _myWillSave() override {}
    void _myPrepareForDeletion(KRModelStore* store) override;
};

// A changed (detached) or deleted occurrence of a repeating event. It keeps the start of the
// occurrence it replaces (for an all-day root the day in the display zone, stored shifted to GMT
// so that it names the same calendar day after a zone change), and every insert or save of it
// deletes the root's cached rows at that date within the same save.
class KRCalEventException final : public KRCalEvent {
public:
    bool isDeletedException() const { return boolForKey(QStringLiteral("isDeletedException")); }
    void setIsDeletedException(bool b) { setValue(b, QStringLiteral("isDeletedException")); }
    platform::TimeValue originalOccurrenceDate() const { return dateForKey(QStringLiteral("originalOccurrenceDate")); }
    platform::TimeValue originalOccurrenceDateInternal() const { return dateForKey(QStringLiteral("originalOccurrenceDateInternal")); }
    // An all-day root: the start of the date's day in the display zone; else the date as it is.
    void setOriginalOccurrenceDate(platform::TimeValue t);
    // Seconds form of originalOccurrenceDate; 0 without a date.
    double originalOccurrenceTime() const;
    std::shared_ptr<KRCalEvent> exceptionRoot() const { return objectForKey<KRCalEvent>(QStringLiteral("exceptionRoot")); }
    void setExceptionRoot(const std::shared_ptr<KRCalEvent>& root) { setObject(root, QStringLiteral("exceptionRoot")); }
    bool isDetached() const override { return true; }
    platform::TimeValue effectiveOccurrenceDate() const override;
    void dumpOccurrenceCache() override {}

    // Fills this new, empty exception from the occurrence (a row or the root) being changed or
    // deleted, with the user's changes already applied; the original date is the occurrence's
    // start as last saved. Nothing is saved.
    void makeExceptionFromEvent(const KRCalEvent& occurrence);
    // A new, unsaved exception in the store with the data of `exception`, rooted at `newRoot`.
    static std::shared_ptr<KRCalEventException> ExceptionBasedOnException(const KRCalEventException& exception,
                                                                          const std::shared_ptr<KRCalEvent>& newRoot, KRModelStore* store);

    void calendarStoreWillInsert(KRModelStore* store) override;
    void calendarStoreWillSave(KRModelStore* store) override;

protected:
    void _setInitialRootItem() override {}
    void _setupTransientDateFields() override;
    QVariant derivedTransientValue(const QString& key) const override;

private:
    void _saveActionWithStore(KRModelStore* store);
};

// A stored event that is never shown: the pattern of new events.
class KRCalEventTemplate final : public KRCalEvent, public KRCalTemplateProtocol {
public:
    QString templateTitle() const override { return stringForKey(QStringLiteral("templateTitle")); }
    void setTemplateTitle(const QString& t) { setValue(t, QStringLiteral("templateTitle")); }
    bool showInMenu() const override { return boolForKey(QStringLiteral("showInMenu")); }
    void setShowInMenu(bool b) { setValue(b, QStringLiteral("showInMenu")); }
    // The name, else the title with icons, else "Unnamed Template".
    QString effectiveTitle() const override;

    // A new template with defaults in `store` (the default store when null).
    static std::shared_ptr<KRCalEventTemplate> eventTemplate(KRModelStore* store = nullptr);
    // A new event in `store` (the default store when null) copied from the template.
    Ptr eventFromTemplate(KRModelStore* store = nullptr) const;
    // Shows the "Template %@ Made…" text (the application shell installs it; else it is logged).
    static void setHUDHandler(std::function<void(const QString&)> handler);

    void cacheEndDateIfNecessary() override {}
    void dumpOccurrenceCache() override {}
    void calendarStoreWillInsert(KRModelStore*) override {}
    void _processLocalNotifications() override {}

protected:
    void _createLocalNotificationsInStore(KRModelStore*) override {}
    void _myWillSave() override;
};

// An event backed by a system calendar event: the system event stays the owner of the data; the
// system calendar bridge copies it in, finds it again and writes the object back.
class KRCalEventEK final : public KRCalEvent {
public:
    bool relatedPropertiesAreCached() const { return boolForKey(QStringLiteral("relatedPropertiesAreCached")); }
    void setRelatedPropertiesAreCached(bool b) { setValue(b, QStringLiteral("relatedPropertiesAreCached")); }
    // Copies organizer, attendees, rule, alarms and notes of the system event into rows (through
    // the bridge's handler); true when it copied. Without the bridge there is nothing to copy.
    bool cacheRelatedData();
    static void setRelatedDataHandler(std::function<bool(KRCalEventEK&)> handler);

    // The system event held by the bridge; dropped when the object turns into a fault.
    const std::shared_ptr<EKEvent>& heldEKEvent() const { return m_ekEvent; }
    void setHeldEKEvent(std::shared_ptr<EKEvent> event) { m_ekEvent = std::move(event); }
    // Descriptions of the related values as they were cached, by property name.
    QHash<QString, QString>& cachedDescriptionsOfRelatedProperties() { return m_cachedDescriptions; }

    // An occurrence of a series changed on its own.
    bool isDetached() const override { return meetingSequence() == 1; }
    std::vector<std::shared_ptr<KRSyncAccount>> syncAccountsToCreateRecordsForOnInsert() const override { return {}; }
    bool shouldUpdateSyncInfoRecordsOnSave() const override { return false; }
    // The system expands series itself: no stored occurrences.
    void cacheEndDateIfNecessary() override {}
    void dumpOccurrenceCache() override {}

protected:
    void awakeFromInsert() override;
    void willTurnIntoFault() override;
    bool _alarmsAreReusedOnMultipleEvents() const override { return false; }
    bool _allowKVOCountUpdates() const override { return relatedPropertiesAreCached(); }
    void _fixRecurrenceRule(const std::shared_ptr<KRCalRecurrenceRule>&) override {}
    void _clearCachedRecurrenceEndDate() override {}

private:
    std::shared_ptr<EKEvent> m_ekEvent;
    QHash<QString, QString> m_cachedDescriptions;
};

// Order of events in lists: all-day first, then by occurrence start; equal starts put the later
// end first, then titles (same calendar) or calendar titles. -1, 0 or 1; a strict weak ordering.
int KRCompareEvents(const KRCalEvent* a, const KRCalEvent* b);
int KRCompareEvents(const objectstore::ManagedObject* a, const objectstore::ManagedObject* b);
// The same with "all-day or multi-day" in place of "all-day" (the all-day rows of calendar views).
int KRCompareEventsMultiDayFirst(const KRCalEvent* a, const KRCalEvent* b);
// The same from fetched values: "isAllDayOrMultiDay", "startDateInternal", "endDateInternal",
// "calendar.objectID", "title", "calendar.title".
int KRCompareEventValues(const QVariantMap& a, const QVariantMap& b, const void* context = nullptr);
