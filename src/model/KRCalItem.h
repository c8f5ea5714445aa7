#pragma once
// The item protocols shared by events, tasks and notes: their common stored fields (title,
// calendar, tags, colour, icon, attachments, notes container, dates of creation) and the
// operations every kind answers the same way. Each kind is a class derived from these.
#include "model/KRCalStoreObject.h"

#include "platform/time/TimeValue.h"

class KRCalAttachmentInfo;
class KRCalCalendar;
class KRTag;
class NotesContainer;

// Fields and operations shared by events, tasks and notes.
class KRCoreCalCalendarItemProtocol : public KRCalStoreObject, public KRSyncableObjectProtocol {
public:
    QString title() const { return stringForKey(QStringLiteral("title")); }
    void setTitle(const QString& t) { setValue(t, QStringLiteral("title")); }
    std::shared_ptr<KRCalCalendar> calendar() const;
    virtual void setCalendar(const std::shared_ptr<KRCalCalendar>& calendar);
    std::vector<std::shared_ptr<KRTag>> tags() const;
    QColor itemColor() const { return colorForKey(QStringLiteral("itemColor")); }
    void setItemColor(const QColor& c) { setColor(c, QStringLiteral("itemColor")); }
    QString icon() const { return stringForKey(QStringLiteral("icon")); }
    void setIcon(const QString& icon) { setValue(icon, QStringLiteral("icon")); }
    QString iconString() const { return stringForKey(QStringLiteral("iconString")); }
    bool readOnly() const { return boolForKey(QStringLiteral("readOnly")); }
    void setReadOnly(bool b) { setValue(b, QStringLiteral("readOnly")); }
    qint64 sequence() const { return integerForKey(QStringLiteral("sequence")); }
    void setSequence(qint64 s) { setValue(s, QStringLiteral("sequence")); }
    std::vector<std::shared_ptr<KRCalAttachmentInfo>> attachments() const;
    std::shared_ptr<NotesContainer> notesInfo() const;
    platform::TimeValue createdTime() const { return dateForKey(QStringLiteral("createdDate")); }
    void setCreatedTime(platform::TimeValue t) { setDate(t, QStringLiteral("createdDate")); }
    platform::TimeValue lastModifiedTime() const { return dateForKey(QStringLiteral("lastModifiedDate")); }

    // The item's own colour, else its first tag's when that one is visible; invalid for neither.
    QColor ownOrTagColor() const;
    // The colour the item is shown in, and whether the user may edit it: each kind's rule.
    virtual QColor color() const = 0;
    virtual bool isEditable() const = 0;

    // Notes: the text of the container; setting it swaps the container (the old one is deleted).
    QString notes() const;
    void setNotes(const QString& text);
    bool hasHTMLNotes() const;
    virtual bool hasNotes() const;

    // Icon string: calendar icon, tag icons and own icon joined.
    QString _fullIconString() const;
    void updateIconString();
    QString titleAndIconString() const { return titleStringWithIconInFront(true); }
    QString titleStringWithIconInFront(bool iconInFront) const;
    std::vector<std::shared_ptr<KRCalAttachmentInfo>> orderedAttachments() const;

    // Field names whose changes alone leave the sync records alone.
    virtual const QSet<QString>& setOfFieldsToIgnoreSync() const = 0;
    bool shouldUpdateSyncInfoRecordsOnSave() const override;
    void createDeletedItemRecordsIgnoringSyncAccounts(const QSet<objectstore::ObjectID>& accountIDs);
    void deleteAllAttachmentFiles();

    // Builds the shared stored fields on an entity. `ownerKey` is the item's name on the other
    // side ("event", "task", "calNote"), `collectionKey` its collection there ("events", "tasks",
    // "calNotes").
    static void defineCoreItemFields(objectstore::EntityBuilder& e, const QString& ownerKey, const QString& collectionKey);

protected:
    void awakeFromInsert() override;
};

// Dated items (events and tasks): dates, recurrence, alarms, locations, extra options.
class KRCalCalendarItemProtocol : public KRCoreCalCalendarItemProtocol {
public:
    // Kinds with floating all-day copies (events) answer their local dates.
    virtual platform::TimeValue startTime() const { return dateForKey(QStringLiteral("startDateInternal")); }
    virtual platform::TimeValue endTime() const { return dateForKey(QStringLiteral("endDateInternal")); }
    bool isAllDay() const { return boolForKey(QStringLiteral("isAllDay")); }
    void setIsAllDay(bool b) { setValue(b, QStringLiteral("isAllDay")); }
    qint64 sensitivity() const { return integerForKey(QStringLiteral("sensitivity")); }
    void setSensitivity(qint64 s) { setValue(s, QStringLiteral("sensitivity")); }
    QString url() const { return stringForKey(QStringLiteral("url")); }
    QString externalIdentifier() const { return stringForKey(QStringLiteral("externalIdentifier")); }

    bool hasAlarm() const;
    bool hasRecurrence() const;
    bool hasLocation() const;
    bool hasNotes() const override;

    // The time the item's alarms count from (an event's occurrence, a task's due).
    virtual platform::TimeValue alarmReferenceTime() const = 0;
    // Firings of the item's alarms within the next 30 days (KRCalCalendarItemCommonMethods).
    virtual void _createLocalNotificationsInStore(KRModelStore* store);

    static QString stringForSensitivity(int code);

    // Extra option values (ExtraDictionaryContainer).
    QVariant optionValueForKey(const QString& key) const;
    void setOptionValue(const QVariant& value, const QString& key);

    // The fields of dated items on top of the core ones.
    static void defineDatedItemFields(objectstore::EntityBuilder& e, const QString& ownerKey, const QString& collectionKey);
};

// Event and task templates.
class KRCalTemplateProtocol {
public:
    virtual ~KRCalTemplateProtocol() = default;
    virtual QString templateTitle() const = 0;
    virtual bool showInMenu() const = 0;
    virtual QString effectiveTitle() const = 0;
};
