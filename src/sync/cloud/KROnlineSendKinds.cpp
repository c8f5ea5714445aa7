#include "sync/cloud/KROnlineSendKinds.h"

#include "sync/cloud/KROnlineOutgoingRecords.h"

namespace kroKinds {

using namespace KROnlineOutgoingRecords;

const QString kNotVoiceNote = QStringLiteral("objectInfo == nil OR objectInfo != 'isVoiceNote'");
const QString kVoiceNote = QStringLiteral("objectInfo == 'isVoiceNote'");

struct Row {
    const char* name;
    QStringList classes;
    const char* editKey;
    const char* deleteKey;
    bool critical;
    KROnlineKind::Transform transform;
    QString tombstoneFilter;
};

// Kind k (from 1) sits at positions 2k-1 (deletions) and 2k (changes).
const std::vector<Row>& rows()
{
    static const std::vector<Row> table = {
        {"calendars", {QStringLiteral("KRCalCalendar"), QStringLiteral("KRInternalCalendar")}, "lastCalendarEdit", "lastCalendarDelete", true, basicRecord, {}},
        {"contexts", {QStringLiteral("KRContext")}, "lastContextEdit", "lastContextDelete", false, basicRecord, {}},
        {"beacons", {QStringLiteral("KRBeacon")}, "lastBeaconEdit", "lastBeaconDelete", false, basicRecord, {}},
        {"tags", {QStringLiteral("KRTag")}, "lastTagEdit", "lastTagDelete", false, basicRecord, {}},
        {"folders", {QStringLiteral("KRProject")}, "lastFolderEdit", "lastFolderDelete", false, basicRecord, {}},
        {"smartGroups", {QStringLiteral("KRSmartGroup")}, "lastSmartGroupEdit", "lastSmartGroupDelete", false, basicRecord, {}},
        {"tasks", {QStringLiteral("KRCalTask")}, "lastTaskEdit", "lastTaskDelete", true, itemRecord, {}},
        {"events", {QStringLiteral("KRCalEvent")}, "lastEventEdit", "lastEventDelete", true, itemRecord, {}},
        {"notes", {QStringLiteral("KRCalNote")}, "lastNoteEdit", "lastNoteDelete", false, itemRecord, kNotVoiceNote},
        {"voiceNotes", {QStringLiteral("KRCalNote")}, "lastVoiceNoteEdit", "lastVoiceNoteDelete", false, itemRecord, kVoiceNote},
        {"taskTemplates", {QStringLiteral("KRCalTaskTemplate")}, "lastTaskTemplateEdit", "lastTaskTemplateDelete", true, basicRecord, {}},
        {"eventTemplates", {QStringLiteral("KRCalEventTemplate")}, "lastEventTemplateEdit", "lastEventTemplateDelete", true, basicRecord, {}},
        {"exceptions", {QStringLiteral("KRCalEventException")}, "lastExceptionEdit", "lastExceptionDelete", true, basicRecord, {}},
        {"alarms", {QStringLiteral("KRCalAlarm")}, "lastAlarmEdit", "lastAlarmDelete", false, basicRecord, {}},
        {"attendees", {QStringLiteral("KRCalAttendee"), QStringLiteral("KRCalOrganizer")}, "lastAttendeeEdit", "lastAttendeeDelete", false, basicRecord, {}},
        {"delegates", {QStringLiteral("KRCalDelegatedPerson")}, "lastDelegateEdit", "lastDelegateDelete", false, basicRecord, {}},
        {"locations", {QStringLiteral("KRLocation"), QStringLiteral("KRLocationBookmark")}, "lastLocationEdit", "lastLocationDelete", false, basicRecord, {}},
        {"attachments", {QStringLiteral("KRCalAttachmentInfo")}, "lastAttachmentEdit", "lastAttachmentDelete", false, attachmentRecord, {}},
    };
    return table;
}

struct Kinds {
    std::vector<KROnlineKind> edits;   // index k-1
    std::vector<KROnlineKind> deletes; // index k-1
};

const Kinds& kinds()
{
    static const Kinds all = [] {
        Kinds k;
        int index = 1;
        for (const Row& row : rows()) {
            const QString name = QString::fromLatin1(row.name);
            k.deletes.push_back({2 * index - 1, name, row.classes, QString::fromLatin1(row.deleteKey), false, nullptr, row.tombstoneFilter});
            k.edits.push_back({2 * index, name, row.classes, QString::fromLatin1(row.editKey), row.critical, row.transform, {}});
            ++index;
        }
        return k;
    }();
    return all;
}

} // namespace kroKinds

namespace KROnlineSendKinds {

const KROnlineKind* editKindAtPosition(int position)
{
    if (position < 2 || position >= kAttachmentEditPosition || position % 2 != 0)
        return nullptr;
    return &kroKinds::kinds().edits[size_t(position / 2 - 1)];
}

const KROnlineKind* deleteKindAtPosition(int position)
{
    if (position < 1 || position > kLastPosition || position % 2 == 0)
        return nullptr;
    return &kroKinds::kinds().deletes[size_t((position + 1) / 2 - 1)];
}

const KROnlineKind* attachmentEditKind() { return &kroKinds::kinds().edits.back(); }

int nextEditPosition(int position)
{
    for (int p = position + 1; p <= kLastPosition; ++p)
        if (editKindAtPosition(p))
            return p;
    return kLastPosition + 1;
}

int nextDeletePosition(int position)
{
    for (int p = position + 1; p <= kLastPosition; ++p)
        if (deleteKindAtPosition(p))
            return p;
    return kLastPosition + 1;
}

const KROnlineKind* deleteKindNamed(const QString& name)
{
    for (const KROnlineKind& k : kroKinds::kinds().deletes)
        if (k.name == name)
            return &k;
    return nullptr;
}

} // namespace KROnlineSendKinds
