#pragma once
// Notes: titled texts with tags, attachments, a notebook (a project) and an optional date at
// which they are pinned to the calendar; a pinned note of a note-service account keeps one
// alarm at that date.
#include "model/KRCalItem.h"

class KRProject;
class KRCalAlarm;
class KRAlarmNotification;

class KRCalNote final : public KRCoreCalCalendarItemProtocol {
public:
    std::shared_ptr<KRProject> project() const;
    void setProject(const std::shared_ptr<KRProject>& p);
    bool flagged() const { return boolForKey(QStringLiteral("flaggedInteger")); }
    void setFlagged(bool f) { setValue(f, QStringLiteral("flaggedInteger")); }
    bool isVoiceNote() const { return boolForKey(QStringLiteral("isVoiceNote")); }
    void setIsVoiceNote(bool b) { setValue(b, QStringLiteral("isVoiceNote")); }
    platform::TimeValue dateToPinOnCalendar() const { return dateForKey(QStringLiteral("dateToPinOnCalendar")); }
    void setDateToPinOnCalendar(platform::TimeValue t) { setDate(t, QStringLiteral("dateToPinOnCalendar")); }
    bool isDateToPinForTask() const { return boolForKey(QStringLiteral("isDateToPinForTask")); }
    std::vector<std::shared_ptr<KRCalAlarm>> alarms() const;
    std::vector<std::shared_ptr<KRAlarmNotification>> notifications() const;

    QColor color() const override;
    bool isEditable() const override;
    // The project's readOnly when it has one, else the note's own (the calendar is not asked).
    bool isNoteReadOnly() const;
    bool hasAlarm() const { return !isDeleted() && countForKey(QStringLiteral("alarms")) > 0; }

    const QSet<QString>& setOfFieldsToIgnoreSync() const override;
    std::vector<std::shared_ptr<KRSyncAccount>> syncAccountsToCreateRecordsForOnInsert() const override;
    void calendarStoreWillSave(KRModelStore* store) override;
    void calendarStoreWillInsert(KRModelStore* store) override;

    // Keeps at most one alarm, at the pin date, when the pin date is a reminder.
    void _processLocalNotifications();
    // Copies the other note's attribute values (createdDate now), its calendar, project and
    // tags, and copies of its attachments.
    void copyNoteDataFromNote(const KRCalNote& other);

    // A new note in the default store, in its default notes calendar; not saved.
    static std::shared_ptr<KRCalNote> noteWithDefaults();
    // The same in a given store.
    static std::shared_ptr<KRCalNote> noteWithDefaultsUsingStore(KRModelStore* store);

    static void defineEntities(objectstore::ModelBuilder& b);

protected:
    void willSave() override;
    void prepareForDeletion() override;
};

// Note orderings: by pin date (none last) or creation date, then title; reversed by the
// descending context.
int KRCompareNotesByPinDate(const objectstore::ManagedObject* a, const objectstore::ManagedObject* b, const void* context);
int KRCompareNotesByCreatedDate(const objectstore::ManagedObject* a, const objectstore::ManagedObject* b, const void* context);
int KRCompareNoteValuesByCreatedDate(const QVariantMap& a, const QVariantMap& b, const void* context);
