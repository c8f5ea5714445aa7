#pragma once
// Calendars: the containers of events, tasks and notes, the built-in calendars the program
// makes for itself, the stored mirrors of system calendars and the values kept for those.
#include "model/KRCalStoreObject.h"

#include "platform/time/TimeValue.h"

#include <QVariantMap>

#include <functional>
#include <map>

class KRCalEvent;
class KRCalTask;
class KRCalNote;

extern const QString KRCalCalendarTypeLocal;
extern const QString KRCalCalendarTypeSubscription;
extern const QString KRCalCalendarTypeInternal;
extern const QString KRCalCalendarTypeInternalForReminders;
extern const QString KRCalCalendarTypeInternalForSyncAccount;
extern const QString KRCalCalendarTypeBirthday;
extern const QString KRCalCalendarTypeCalDAV;
extern const QString KRCalCalendarTypeIMAP;

class KRCalCalendar : public KRCalStoreObject, public KRSyncableObjectProtocol {
public:
    using Ptr = std::shared_ptr<KRCalCalendar>;
    using List = std::vector<Ptr>;

    QString title() const { return stringForKey(QStringLiteral("title")); }
    void setTitle(const QString& t) { setValue(t, QStringLiteral("title")); }
    QString type() const { return stringForKey(QStringLiteral("type")); }
    void setType(const QString& t) { setValue(t, QStringLiteral("type")); }
    QColor color() const { return colorForKey(QStringLiteral("color")); }
    void setColor(const QColor& c) { KRCalStoreObject::setColor(c, QStringLiteral("color")); }
    QString icon() const { return stringForKey(QStringLiteral("icon")); }
    void setIcon(const QString& i) { setValue(i, QStringLiteral("icon")); }
    bool readOnly() const { return boolForKey(QStringLiteral("readOnly")); }
    void setReadOnly(bool b) { setValue(b, QStringLiteral("readOnly")); }
    bool hidden() const { return boolForKey(QStringLiteral("hidden")); }
    QString notes() const { return stringForKey(QStringLiteral("notes")); }
    // The zone's identifier; empty means the display time zone.
    QString timeZone() const { return valueForKey(QStringLiteral("timeZone")).toString(); }
    void setTimeZone(const QString& zoneId) { setValue(zoneId.isEmpty() ? QVariant() : QVariant(zoneId), QStringLiteral("timeZone")); }
    QString effectiveTimeZone() const;
    // A missing value counts as NO.
    bool generateAlarmsForThisDevice() const { return boolForKey(QStringLiteral("generateAlarmsForThisDevice")); }
    void setGenerateAlarmsForThisDevice(bool b) { setValue(b, QStringLiteral("generateAlarmsForThisDevice")); }
    bool allowConflictChecking() const { return boolForKey(QStringLiteral("allowConflictChecking")); }

    std::vector<std::shared_ptr<KRSyncAccount>> syncAccounts() const;
    // The union of tasks, events and notes.
    objectstore::ObjectList calendarItems() const;
    virtual bool isTravelCalendar() const { return false; }

    std::vector<std::shared_ptr<KRSyncAccount>> syncAccountsToCreateRecordsForOnInsert() const override { return syncAccounts(); }
    bool shouldUpdateSyncInfoRecordsOnSave() const override;
    void calendarStoreWillSave(KRModelStore* store) override;

    // ---- Built-in calendars ----
    static Ptr createKRBuiltInCalendarUsingStore(KRModelStore* store, const QString& titleKey, int internalID,
                                                 const QString& defaultColorKey);
    static List internalTaskCalendarsUsingStore(KRModelStore* store);
    static List internalNotesCalendarsUsingStore(KRModelStore* store);
    static List internalTravelCalendarsUsingStore(KRModelStore* store);
    static List internalSampleCalendarsUsingStore(KRModelStore* store);
    static Ptr KRBuiltInTaskCalendarUsingStore(KRModelStore* store);
    static Ptr KRBuiltInNotesCalendarUsingStore(KRModelStore* store);
    static Ptr KRBuiltInTravelCalendarUsingStore(KRModelStore* store);
    static Ptr KRBuiltInReminderCalendarUsingStore(KRModelStore* store);
    // Cached forms on the default store (main thread).
    static Ptr KRBuiltInTaskCalendar();
    static Ptr KRBuiltInNotesCalendar();
    static Ptr KRSampleDataCalendar();
    static List internalTaskCalendars();
    static List internalNotesCalendars();
    static List internalSampleCalendars();
    static List cachedCalendarsForKey(const QString& key);
    static void setCachedCalendars(const List& calendars, const QString& key);
    static void resetCachedCalendarKey(const QString& key);
    static void resetAllCachedCalendarKeys();

    static int countOfInternalSyncAccountCalendarsWithInternalID(int internalID, KRModelStore* store);
    // Group title -> calendars, for menus and the account pane.
    static std::map<QString, List> AllCalendarsGroupedBySyncAccountUsingStore(KRModelStore* store);
    static std::map<QString, List> AllCalendarsGroupedBySyncAccount();
    // Rows for the account pane: "title", "objectID", and with a record "uid" and "selected".
    static QList<QVariantMap> eligibleCalendarsToSyncWithAccount(const std::shared_ptr<KRSyncAccount>& account, KRModelStore* store);

    static void defineEntities(objectstore::ModelBuilder& b);

protected:
    void willSave() override;
    void prepareForDeletion() override;
};

class KRInternalCalendar final : public KRCalCalendar {
public:
    qint64 internalID() const { return integerForKey(QStringLiteral("internalID")); }
    void setInternalID(qint64 id) { setValue(id, QStringLiteral("internalID")); }
    bool isTravelCalendar() const override { return internalID() == 2; }
    void calendarStoreWillInsert(KRModelStore* store) override;

protected:
    void awakeFromInsert() override;
    void prepareForDeletion() override;

private:
    void dropCacheKey() const;
};

// The stored mirror of a system calendar.
class KRCalCalendarEK final : public KRCalCalendar {
public:
    QString externalIdentifier() const { return stringForKey(QStringLiteral("externalIdentifier")); }
    void setExternalIdentifier(const QString& id) { setValue(id, QStringLiteral("externalIdentifier")); }
    // The title of the system calendar's source, given by the system calendar bridge.
    QString sourceTitle() const { return m_sourceTitle; }
    void setSourceTitle(const QString& t) { m_sourceTitle = t; }
    class KRCalCalendarBusinessLogic& businessLogic();

private:
    QString m_sourceTitle;
    std::unique_ptr<KRCalCalendarBusinessLogic> m_logic;
};

// Values of a system calendar that the system calendar cannot hold, kept in the extra-data cache
// under the calendar's external identifier: "colorArray", "iconString", "hideETA".
class KRCalCalendarBusinessLogic {
public:
    const KRCalCalendarEK* representedCalendar() const { return m_calendar; }
    void setRepresentedCalendar(const KRCalCalendarEK* calendar) { m_calendar = calendar; }
    // Serves a view-side copy instead of a stored row: the function gives the copy's external
    // identifier (it must not hold the copy strongly).
    void setRepresentedCopy(std::function<QString()> externalIdentifier) { m_copyIdentifier = std::move(externalIdentifier); }
    QVariant extraDictionaryValueForKey(const QString& key) const;
    void setExtraDictionaryValue(const QVariant& value, const QString& key);
    // The cached colour, else the system calendar's own, else black.
    QColor colorFromEKCalendar(const QColor& systemColor) const;
    // The cached icon, else the birthday cake for the system's birthday calendar (type 4).
    QString iconFromEKCalendar(int systemCalendarType) const;

private:
    QString externalIdentifier() const;
    const KRCalCalendarEK* m_calendar = nullptr; // not owned
    std::function<QString()> m_copyIdentifier;
};

// Saved filters that refer to calendars and places; carried by the store, used by no rule here.
class SavedFilter final : public KRCalStoreObject {};
