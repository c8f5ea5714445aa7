#pragma once
// The view object of one event, task or note. Two sets of values, filled by different roads and
// never converted into each other:
//  - the copied properties (title, calendar, colours, dates, flags) and the lazily loaded related
//    copies (recurrence rule, notes, alarms, locations, tags), filled by the base's copy roads;
//    VQEvent and VQTask build on them;
//  - the item dictionary (VQCalendarItemDictionary.h): the display values the views, menus and
//    the pasteboard read through the calendarItem… accessors.
// Items are equal and hash by CorvaneID.
#include "viewobjects/VQIntermediaryObject.h"

#include "platform/time/TimeValue.h"

#include <QColor>
#include <QList>
#include <QSet>
#include <QVariantMap>

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

class VQAlarm;
class VQCalendar;
class VQCalendarDateRange;
class VQMutableCalendarItem;
class VQLocation;
class VQRecurrenceRule;
class VQTag;

Q_DECLARE_METATYPE(CorvaneIDPtr)

// Keys of the item dictionary.
namespace vqkeys {
extern const QString corvaneID;
extern const QString objectType;
extern const QString propertyObjectIsEK;
extern const QString title;
extern const QString titleAndIconString;
extern const QString location;
extern const QString locationCountInternal;
extern const QString itemColor;
extern const QString isAllDay;
extern const QString isAllDayOrMultiDay;
extern const QString isRootEvent;
extern const QString startDateInternal;
extern const QString endDateInternal;
extern const QString hasRecurrenceInternal;
extern const QString isRecuring;
extern const QString isReadOnly;
extern const QString calendarObjectID;
extern const QString calendarTitle;
extern const QString calendarEffectiveTimeZone;
extern const QString calendarTimeZone;
extern const QString startDateTimeZone;
extern const QString dueDateIncludesTime;
extern const QString startDateIncludesTimeInteger;
extern const QString completedDate;
// Archive key of the dictionary.
extern const QString eventDictionary;
} // namespace vqkeys

// An item dictionary: its entries in key order (as a QVariantMap orders them) in one flat array,
// so building one costs one allocation rather than a node per entry, and reading walks no tree.
// Entries added in key order go at the end; any other order stays correct through insert.
class VQItemDictionary {
public:
    VQItemDictionary() = default;
    explicit VQItemDictionary(const QVariantMap& map);

    // Null when the key is missing.
    const QVariant* find(const QString& key) const;
    QVariant value(const QString& key) const
    {
        const QVariant* v = find(key);
        return v ? *v : QVariant();
    }
    bool contains(const QString& key) const { return find(key) != nullptr; }
    void insert(const QString& key, QVariant value);
    // For builders that add their entries in key order (checked in debug builds): no search.
    void append(const QString& key, QVariant value)
    {
        Q_ASSERT(m_entries.empty() || m_entries.back().first < key);
        m_entries.emplace_back(key, std::move(value));
    }
    void reserve(size_t n) { m_entries.reserve(n); }
    size_t size() const { return m_entries.size(); }
    // Drops the entries and keeps the array, for a builder to refill.
    void clear() { m_entries.clear(); }
    QVariantMap toMap() const&;
    // Moves the entries into the map: no copy of each key and value.
    QVariantMap toMap() &&;

private:
    std::vector<std::pair<QString, QVariant>> m_entries; // sorted by key, keys unique
};

extern const QString kKRCalEventClass;
extern const QString kKRCalTaskClass;
extern const QString kKRCalNoteClass;

// The builders of item dictionaries; none for an object without a context (and an event without
// a calendar). Values: strings, flags (bool), dates (TimeValue doubles), colours (QColor), zone
// identifiers (strings) and CorvaneIDPtr. Missing values leave their keys out.
std::optional<QVariantMap> VQItemDictionaryForEvent(const objectstore::ObjectPtr& event);
// With an overdue colour, an overdue task takes it.
std::optional<QVariantMap> VQItemDictionaryForTask(const objectstore::ObjectPtr& task, const std::optional<QColor>& overdueColor = std::nullopt);
std::optional<QVariantMap> VQItemDictionaryForNote(const objectstore::ObjectPtr& note);
// The same dictionaries kept flat, for holders that read them by key and never need a map: no
// node per entry to make or free.
std::optional<VQItemDictionary> VQFlatItemDictionaryForEvent(const objectstore::ObjectPtr& event);
std::optional<VQItemDictionary> VQFlatItemDictionaryForTask(const objectstore::ObjectPtr& task, const std::optional<QColor>& overdueColor = std::nullopt);
std::optional<VQItemDictionary> VQFlatItemDictionaryForNote(const objectstore::ObjectPtr& note);

class VQCalendarItem : public VQIntermediaryObject {
public:
    VQCalendarItem() = default;

    QString className() const override { return QStringLiteral("VQCalendarItem"); }

    // ==== dictionary items ====
    // An event item with a new identity (the dictionary's "corvaneID" and the property agree).
    static std::shared_ptr<VQCalendarItem> init();
    // Keeps its own copy of the dictionary; identity from its "corvaneID". Such items never load
    // relationships.
    template <class T = VQCalendarItem> static std::shared_ptr<T> initWithItemDictionary(const QVariantMap& dictionary)
    {
        return initWithItemDictionary<T>(VQItemDictionary(dictionary));
    }
    template <class T = VQCalendarItem> static std::shared_ptr<T> initWithItemDictionary(VQItemDictionary dictionary)
    {
        auto item = std::make_shared<T>();
        item->adoptDictionary(std::move(dictionary));
        return item;
    }
    // Items for the views. Without a context: with `safe` a bare item of kind and identity, else
    // none; events without a calendar give none.
    static std::shared_ptr<VQCalendarItem> calendarEventForCoreDataEvent(const objectstore::ObjectPtr& event, bool safe = false);
    static QList<std::shared_ptr<VQCalendarItem>> calendarEventsForCoreDataEvents(const objectstore::ObjectList& events);
    static std::shared_ptr<VQCalendarItem> calendarTaskForCoreDataTask(const objectstore::ObjectPtr& task, bool safe = false);
    static QList<std::shared_ptr<VQCalendarItem>> calendarTasksForCoreDataTasks(const objectstore::ObjectList& tasks);
    // Events (not deleted exceptions, not templates) and plain tasks, in order; the rest left out.
    static QList<std::shared_ptr<VQCalendarItem>> calendarItemsFromCoreDataItems(const objectstore::ObjectList& items, bool safe);
    // Bare items for deleted objects, equal to the items the views show for them.
    static QList<std::shared_ptr<VQCalendarItem>> calendarItemWrappersFromManagedObjectIDs(const QList<objectstore::ObjectID>& ids);

    QVariantMap eventDictionary() const { return m_eventDictionary.toMap(); }
    // A new identity from a fresh UUID (the dictionary keeps the old one): for an item that must
    // outlive the stored event it was made from.
    void makeCorvaneIDUUIDBased();
    // A new item of the same class from this one's dictionary, with this one's identity and view.
    std::shared_ptr<VQCalendarItem> copy() const;
    std::shared_ptr<VQMutableCalendarItem> mutableCopy() const;
    // The archive holds the dictionary under "eventDictionary" and nothing else; identifiers are
    // archived by their own coding. A read of something else gives none.
    QVariantMap encodeWithCoder() const;
    static std::shared_ptr<VQCalendarItem> initWithCoder(const QVariantMap& archive);
    // The view that draws the item in the week view; copies refer to the same one.
    std::weak_ptr<void> evenView() const { return m_evenView; }
    void setEvenView(const std::weak_ptr<void>& view) { m_evenView = view; }

    // ---- accessors of the dictionary ----
    QString calendarItemClass() const; // empty when "objectType" names no known class
    CorvaneIDPtr calendarItemIdentifier() const;
    QString calendarItemTitle() const;
    QString calendarItemLocation() const;
    QString calendarItemIconAndTitle() const;
    QColor calendarItemColor() const;
    // noDateTime when missing.
    platform::TimeValue calendarItemStartTime() const;
    platform::TimeValue calendarItemEndTime() const;
    platform::TimeValue calendarItemCompletedTime() const;
    bool calendarItemIsReadOnly() const;
    bool calendarItemIsAllDayOrMultiDay() const;
    bool calendarItemEndDateIncludesTime() const;
    bool calendarItemStartDateIncludesTime() const;
    bool calendarItemIsRecuring() const;
    // "calendar.timeZone", else the display zone.
    QString calendarTimeZone() const;
    bool calendarItemIsTask() const;
    bool calendarItemIsEvent() const;
    bool calendarItemIsAllDay() const;
    VQCalendarDateRange calendarItemDateRange() const;
    // End minus start in whole seconds.
    qint64 calendarItemDuration() const;
    bool calendarItemIsTravelEvent() const { return false; }
    bool isCompleted() const;
    bool calendarItemIsOverdue() const;
    bool canMoveTask() const;
    bool isEqualByComparingEventDateInfoWithEvent(const VQCalendarItem& other) const;
    void setTaskAsAllDay(bool allDay);
    QString description() const;
    // "yyyy/MM/dd HH:mm" in the display zone.
    static QString stringFromDate(platform::TimeValue t);

    // ---- layout profiles (week and day view) ----
    // The all-day span, or none when the item is not drawn there.
    std::optional<QVariantMap> allDayItemProfileStartEndTimesWithSettings(int settings) const;
    // The span in the timed grid of the display day, or none.
    std::optional<QVariantMap> timedItemProfileStartEndTimesWithSettings(int settings, int minDurationMinutes,
                                                                        platform::TimeValue displayDate) const;
    // Bits 1 … 512 of the task display conditions.
    int _taskBaseDisplayConditions() const;

    // ---- copied properties (plain: filled on the building thread, then read) ----
    platform::TimeValue createdDate() const { return m_createdDate; }
    void setCreatedDate(platform::TimeValue t) { m_createdDate = t; }
    // The item's own calendar copy. Items built under one VQSharedCalendarCopies hold one copy
    // per calendar between them until asked: each then makes its own.
    VQPtr<VQCalendar> calendar() const;
    void setCalendar(const VQPtr<VQCalendar>& c);
    // Whether both items still hold the one calendar copy of their batch (neither asked yet).
    bool sharesCalendarCopyWith(const VQCalendarItem& other) const;
    QString title() const { return m_title; }
    void setTitle(const QString& t) { m_title = t; }
    QColor itemColor() const { return m_itemColor; }
    void setItemColor(const QColor& c) { m_itemColor = c; }
    QString icon() const { return m_icon; }
    void setIcon(const QString& i) { m_icon = i; }
    QString iconString() const { return m_iconString; }
    void setIconString(const QString& i) { m_iconString = i; }
    bool readOnly() const { return m_readOnly; }
    void setReadOnly(bool b) { m_readOnly = b; }
    qint64 sequence() const { return m_sequence; }
    void setSequence(qint64 s) { m_sequence = s; }
    bool isAllDay() const { return m_isAllDay; }
    void setIsAllDay(bool b) { m_isAllDay = b; }
    platform::TimeValue startDate() const { return m_startDate; }
    void setStartDate(platform::TimeValue t) { m_startDate = t; }
    platform::TimeValue endDate() const { return m_endDate; }
    void setEndDate(platform::TimeValue t) { m_endDate = t; }
    // The dates as times; the no-date value when missing.
    platform::TimeValue startTime() const { return m_startDate; }
    platform::TimeValue endTime() const { return m_endDate; }
    double duration() const { return m_duration; }
    void setDuration(double d) { m_duration = d; }
    qint64 sensitivity() const { return m_sensitivity; }
    void setSensitivity(qint64 s) { m_sensitivity = s; }
    QString url() const { return m_url; }
    void setUrl(const QString& u) { m_url = u; }
    qint64 alarmCount() const { return m_alarmCount; }
    void setAlarmCount(qint64 c) { m_alarmCount = c; }
    bool hasRecurrence() const { return m_hasRecurrence; }
    void setHasRecurrence(bool b) { m_hasRecurrence = b; }
    bool hasNotes() const { return m_hasNotes; }
    void setHasNotes(bool b) { m_hasNotes = b; }
    bool hasHTMLNotes() const { return m_hasHTMLNotes; }
    void setHasHTMLNotes(bool b) { m_hasHTMLNotes = b; }
    bool hasAlarm() const { return m_hasAlarm; }
    void setHasAlarm(bool b) { m_hasAlarm = b; }
    bool hasLocation() const { return m_hasLocation; }
    void setHasLocation(bool b) { m_hasLocation = b; }
    QString locationAbbreviation() const { return m_locationAbbreviation; }
    void setLocationAbbreviation(const QString& s) { m_locationAbbreviation = s; }
    QString locationsFullDescription() const { return m_locationsFullDescription; }
    void setLocationsFullDescription(const QString& s) { m_locationsFullDescription = s; }
    QColor color() const { return m_color; }
    void setColor(const QColor& c) { m_color = c; }
    // Set by its users; the item never reads it.
    QVariantMap extraDictionary() const { return m_extraDictionary; }
    void setExtraDictionary(const QVariantMap& d) { m_extraDictionary = d; }

    // ---- relationships (load on first read) ----
    // Absent (nullopt) when not loaded from anything: a set that was never made.
    std::optional<QSet<VQPtr<VQAlarm>>> alarms() const;
    void setAlarms(const std::optional<QSet<VQPtr<VQAlarm>>>& a) { m_alarms = a; }
    VQPtr<VQRecurrenceRule> recurrenceRule() const;
    void setRecurrenceRule(const VQPtr<VQRecurrenceRule>& r) { m_recurrenceRule = r; }
    std::optional<QSet<VQPtr<VQLocation>>> locations() const;
    void setLocations(const std::optional<QSet<VQPtr<VQLocation>>>& l) { m_locations = l; }
    // In the stored order; an item without tags has an empty list once loaded.
    std::optional<QList<VQPtr<VQTag>>> tags() const;
    void setTags(const std::optional<QList<VQPtr<VQTag>>>& t) { m_tags = t; }
    QString notes() const;
    void setNotes(const QString& n) { m_notes = n; }

protected:
    // Copies the values shared by stored events and tasks.
    void _initializeWithPropertiesFromManagedObject(const objectstore::ObjectPtr& object) override;
    // Copies the values shared by system events and reminders.
    void _initializeWithPropertiesFromEKObject(const VQSystemObject& object) override;
    void _doFireRelationshipFaultWithStore(KRCalCalendarStore* store, const objectstore::ObjectPtr& object) override;
    void _doFireRelationshipFaultWithEKObject(const VQSystemObject& object) override;

    void adoptDictionary(VQItemDictionary dictionary);
    // With the identity the dictionary holds under "corvaneID", known to its builder.
    void adoptDictionary(VQItemDictionary dictionary, const CorvaneIDPtr& id);
    VQItemDictionary& mutableDictionary() { return m_eventDictionary; }
    bool flag(const QString& key) const
    {
        const QVariant* v = m_eventDictionary.find(key);
        return v && v->toBool();
    }
    platform::TimeValue date(const QString& key) const;

private:
    platform::TimeValue m_createdDate = platform::noDateTime;
    mutable std::mutex m_calendarMutex;
    mutable VQPtr<VQCalendar> m_calendar; // guarded by m_calendarMutex
    mutable bool m_calendarShared = false; // guarded by m_calendarMutex: m_calendar is still the scope's copy
    QString m_title;
    QColor m_itemColor;
    QString m_icon;
    QString m_iconString;
    bool m_readOnly = false;
    qint64 m_sequence = 0;
    bool m_isAllDay = false;
    platform::TimeValue m_startDate = platform::noDateTime;
    platform::TimeValue m_endDate = platform::noDateTime;
    double m_duration = 0;
    qint64 m_sensitivity = 0;
    QString m_url;
    qint64 m_alarmCount = 0;
    bool m_hasRecurrence = false;
    bool m_hasNotes = false;
    bool m_hasHTMLNotes = false;
    bool m_hasAlarm = false;
    bool m_hasLocation = false;
    std::optional<QSet<VQPtr<VQAlarm>>> m_alarms;
    VQPtr<VQRecurrenceRule> m_recurrenceRule;
    std::optional<QSet<VQPtr<VQLocation>>> m_locations;
    std::optional<QList<VQPtr<VQTag>>> m_tags;
    QString m_notes;
    QString m_locationAbbreviation;
    QString m_locationsFullDescription;
    QColor m_color;
    QVariantMap m_extraDictionary;
    VQItemDictionary m_eventDictionary;
    std::weak_ptr<void> m_evenView;
};

// While one is open on a thread, the items built there from stored objects share one calendar copy
// per calendar: a batch of items (one fetch's) reads few calendars. What a caller sees is
// unchanged, since each item makes a copy of its own the first time its calendar is asked for.
// Scopes nest (the outermost one holds the copies); the calendars must not change while one is
// open, so open it around the building only.
class VQSharedCalendarCopies {
public:
    VQSharedCalendarCopies();
    ~VQSharedCalendarCopies();
    VQSharedCalendarCopies(const VQSharedCalendarCopies&) = delete;
    VQSharedCalendarCopies& operator=(const VQSharedCalendarCopies&) = delete;

    // The scope open on this thread, or null.
    static VQSharedCalendarCopies* current();
    // The one copy of the stored calendar in this scope; null for none.
    std::shared_ptr<VQCalendar> copyOf(const objectstore::ObjectPtr& calendar);

private:
    VQSharedCalendarCopies* m_outer;
    // The calendars are held, so no other object takes one's address while the scope lives.
    std::vector<std::pair<objectstore::ObjectPtr, std::shared_ptr<VQCalendar>>> m_copies;
};

// The dictionaries a view's full load replaces, handed to the builders of the new ones while the
// scope is open (on the thread that made it): each builder refills one in place (`take`), so an old
// dictionary's entries are released in the pass that writes the new ones, on memory that pass touches
// anyway, and no array is allocated or freed per item. Those left over go with the scope. Scopes
// nest: the innermost serves.
class VQRecycledItemDictionaries {
public:
    explicit VQRecycledItemDictionaries(std::vector<VQItemDictionary> dictionaries);
    ~VQRecycledItemDictionaries();
    VQRecycledItemDictionaries(const VQRecycledItemDictionaries&) = delete;
    VQRecycledItemDictionaries& operator=(const VQRecycledItemDictionaries&) = delete;

    // An emptied dictionary of the scope open on this thread, or a new one.
    static VQItemDictionary take();
    // What is left to take.
    size_t size() const { return m_dictionaries.size(); }

private:
    VQRecycledItemDictionaries* m_outer;
    std::vector<VQItemDictionary> m_dictionaries;
};

// The item the week view drags or resizes: its setters change only its dictionary and never
// leave a key empty.
class VQMutableCalendarItem final : public VQCalendarItem {
public:
    QString className() const override { return QStringLiteral("VQMutableCalendarItem"); }
    // None gives the system blue.
    void setCalendarItemColor(const std::optional<QColor>& color);
    void setCalendarItemTitle(const QString& title);
    // A null string records that no location was given and stores "".
    void setCalendarItemLocation(const QString& location);
    // noDateTime stores the current time.
    void setCalendarItemStartTime(platform::TimeValue t);
    void setCalendarItemEndTime(platform::TimeValue t);
    // YES widens start and end to whole days.
    void setCalendarItemIsAllDay(bool allDay);
    void setCalendarItemStartTime(platform::TimeValue t, bool keepDuration);
    void setCalendarItemEndTime(platform::TimeValue t, bool keepDuration);
    // All-day from the start of the date's day through the day the item's duration reaches.
    void setAllDayForDate(platform::TimeValue date);

private:
    void recomputeAllDayOrMultiDay();
};
