#include "model/KRSyncAccount.h"

#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalAttachmentInfo.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalNote.h"
#include "model/KRModelStore.h"
#include "model/KRProject.h"

#include "platform/time/TimeValue.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtDebug>

using namespace objectstore;

std::vector<std::shared_ptr<KRCalCalendar>> KRSyncAccount::calendarsToSync() const
{
    return objectsForKey<KRCalCalendar>(QStringLiteral("calendarsToSync"));
}

std::vector<std::shared_ptr<KRProject>> KRSyncAccount::projects() const
{
    return objectsForKey<KRProject>(QStringLiteral("projects"));
}

std::vector<std::shared_ptr<KRAbstractSyncInfo>> KRSyncAccount::syncInfo() const
{
    return objectsForKey<KRAbstractSyncInfo>(QStringLiteral("syncInfo"));
}

bool KRSyncAccount::canAddCalendar(const KRCalCalendar* calendar) const
{
    return calendar && supportsClass(QStringLiteral("KRCalCalendar"));
}

QString KRSyncAccount::titleWithAccountName() const
{
    if (!title().isEmpty())
        return QStringLiteral("%1: %2").arg(shortTitle(), title());
    return QStringLiteral("%1 (%2)").arg(shortTitle(), username());
}

std::shared_ptr<KRAbstractSyncInfo> KRSyncAccount::addSyncInfoForObject(const KRObjectPtr& object, int needsSync)
{
    if (!object)
        return nullptr;
    for (auto& record : krmodel::syncInfoOf(object.get())) {
        auto owner = record->account();
        if (owner && (owner.get() == this || owner->isObjectIDEqualTo(this))) {
            if (needsSync == 0)
                record->setNeedsSync(false);
            else if (needsSync == 1)
                record->setNeedsSync(true);
            return record;
        }
    }
    const QString recordClass = KRAbstractSyncInfo::syncInfoClassForObject(object.get());
    KRModelStore* store = KRModelStore::storeReferenceForContext(managedObjectContext());
    if (recordClass.isEmpty() || !store)
        return nullptr;
    auto record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(store->insertNewObjectOfType(recordClass));
    if (!record)
        return nullptr;
    record->setLastModified(platform::currentTime());
    record->setNeedsSync(true);
    // The source first: a cloud record takes the object's own uid when it has one.
    record->setSourceObject(object);
    record->setAccount(std::static_pointer_cast<KRSyncAccount>(shared_from_this()));
    record->setObjectType(object->entityName());
    if (needsSync == 0)
        record->setNeedsSync(false);
    if (object->entity().relationship(QStringLiteral("syncAccounts")) && !object->containsObject(shared_from_this(), QStringLiteral("syncAccounts")))
        object->addObject(shared_from_this(), QStringLiteral("syncAccounts"));
    return record;
}

ObjectList KRSyncAccount::childrenOf(const KRObjectPtr& item)
{
    ObjectList out;
    static const char* const keys[] = {"alarms", "locations", "attendees", "exceptions", "attachments"};
    for (const char* key : keys) {
        const QString k = QString::fromLatin1(key);
        if (item->entity().relationship(k))
            for (auto& child : item->objectsForKey(k))
                out.push_back(child);
    }
    return out;
}

void KRSyncAccount::addSyncInfoForCalendarItemsAndTheirChildren(const ObjectList& items)
{
    for (const auto& item : items) {
        if (!item)
            continue;
        if (supportsClass(item->entityName()))
            addSyncInfoForObject(item, 1);
        for (auto& child : childrenOf(item))
            if (supportsClass(child->entityName()))
                addSyncInfoForObject(child, 1);
    }
}

void KRSyncAccount::removeSyncInfoForCalendarItemsAndTheirChildren(const ObjectList& items, bool createDeleteItems)
{
    KRModelStore* store = KRModelStore::storeReferenceForContext(managedObjectContext());
    if (!store)
        return;
    auto removeFor = [&](const KRObjectPtr& object) {
        for (auto& record : krmodel::syncInfoOf(object.get())) {
            auto account = record->account();
            if (!account || !account->isObjectIDEqualTo(this))
                continue;
            if (createDeleteItems && !record->uid().isEmpty())
                KRDeletedItem::insertForRecord(store, *record, object->entityName(), true);
            store->deleteObject(record);
        }
    };
    for (const auto& item : items) {
        if (!item)
            continue;
        removeFor(item);
        for (auto& child : childrenOf(item))
            removeFor(child);
    }
}

QString KRSyncAccount::storageUIDFor(const KRAbstractSyncInfo& record) const
{
    if (!storageUIDRequired())
        return QStringLiteral("-/-");
    const KRObjectPtr object = record.sourceObject();
    if (!object)
        return {};
    const bool hasCalendar = object->entity().relationship(QStringLiteral("calendar")) != nullptr;
    QString container;
    if (hasCalendar) {
        container = record.modifiedValues().value(QStringLiteral("previousCalendarUID")).toString();
        if (container.isEmpty()) {
            KRModelStore* store = KRModelStore::storeReferenceForContext(managedObjectContext());
            auto calendar = object->objectForKey(QStringLiteral("calendar"));
            if (store && calendar)
                container = store->UIDForItem(calendar, std::const_pointer_cast<ManagedObject>(shared_from_this()));
        }
    }
    if (!container.isEmpty())
        return container;
    // An event, task or note lives in its calendar: when the account knows no identifier for it,
    // there is no container to name (and so no tombstone, which would name the wrong one). A task
    // list is a container itself, and tags, contexts, smart groups, calendars and the children of
    // items live in none: they name themselves.
    const bool livesInCalendar = hasCalendar && !dynamic_cast<const KRProject*>(object.get());
    return livesInCalendar ? QString() : record.uid();
}

void KRSyncAccount::defineEntities(ModelBuilder& b)
{
    b.entity(QStringLiteral("KRSyncAccount"))
        .factory<KRSyncAccount>()
        .attribute(QStringLiteral("title"), AttributeType::String)
        .attribute(QStringLiteral("usernameEncrypted"), AttributeType::String)
        .attribute(QStringLiteral("passwordEncrypted"), AttributeType::String)
        .attribute(QStringLiteral("enabled"), AttributeType::Boolean, krmodel::withDefault(true))
        .attribute(QStringLiteral("automaticSyncEnabled"), AttributeType::Boolean, krmodel::withDefault(true))
        .attribute(QStringLiteral("firstTimeSync"), AttributeType::Boolean, krmodel::withDefault(false))
        .attribute(QStringLiteral("lastFullSyncDate"), AttributeType::Date)
        .attribute(QStringLiteral("lastSyncUserName"), AttributeType::String)
        .attribute(QStringLiteral("serverState"), AttributeType::Transformable)
        .attribute(QStringLiteral("serverDateStates"), AttributeType::Transformable)
        .attribute(QStringLiteral("clientDateStates"), AttributeType::Transformable)
        .attribute(QStringLiteral("syncMetaDataInNotes"), AttributeType::Boolean, krmodel::withDefault(false))
        .attribute(QStringLiteral("forceNextSyncTypeInteger"), AttributeType::Integer32)
        // Calendars, projects and contexts are shared with other accounts: only the link goes.
        .toMany(QStringLiteral("calendarsToSync"), QStringLiteral("KRCalCalendar"), QStringLiteral("syncAccounts"), DeleteRule::Nullify)
        .toOne(QStringLiteral("defaultTaskCalendar"), QStringLiteral("KRCalCalendar"), QStringLiteral("taskSyncAccount"), DeleteRule::Nullify)
        .toOne(QStringLiteral("defaultNotesCalendar"), QStringLiteral("KRCalCalendar"), QStringLiteral("notesSyncAccount"), DeleteRule::Nullify)
        .toMany(QStringLiteral("projects"), QStringLiteral("KRProject"), QStringLiteral("syncAccounts"), DeleteRule::Nullify)
        .toMany(QStringLiteral("contexts"), QStringLiteral("KRContext"), QStringLiteral("syncAccounts"), DeleteRule::Nullify)
        // Records and tombstones belong to their account alone.
        .toMany(QStringLiteral("syncInfo"), QStringLiteral("KRAbstractSyncInfo"), QStringLiteral("account"), DeleteRule::Cascade)
        .toMany(QStringLiteral("deletedItems"), QStringLiteral("KRDeletedItem"), QStringLiteral("account"), DeleteRule::Cascade);

    b.entity(QStringLiteral("KRSyncAccountGoogleCalendar"), QStringLiteral("KRSyncAccount"))
        .factory<KRSyncAccountGoogleCalendar>()
        .attribute(QStringLiteral("excludedCalendars"), AttributeType::Transformable)
        .attribute(QStringLiteral("serverCalendars"), AttributeType::Transformable)
        .attribute(QStringLiteral("syncMinDate"), AttributeType::Integer64)
        .attribute(QStringLiteral("syncMaxDate"), AttributeType::Integer64)
        .attribute(QStringLiteral("alarmType"), AttributeType::Integer64)
        .attribute(QStringLiteral("ignoreTentativeEventStatus"), AttributeType::Boolean);
    b.entity(QStringLiteral("KRSyncAccountGoogleTask"), QStringLiteral("KRSyncAccount"))
        .factory<KRSyncAccountGoogleTask>()
        .attribute(QStringLiteral("sequentialProjects"), AttributeType::Boolean)
        .toOne(QStringLiteral("defaultFolder"), QStringLiteral("KRProject"), QStringLiteral("googleTaskAccount"), DeleteRule::Nullify);
    b.entity(QStringLiteral("KRSyncAccountCloud"), QStringLiteral("KRSyncAccount"))
        .factory<KRSyncAccountCloud>()
        .attribute(QStringLiteral("syncAttachmentsViaWifiOnly"), AttributeType::Boolean)
        .attribute(QStringLiteral("syncSettings"), AttributeType::Boolean)
        .attribute(QStringLiteral("preferencesNeedSync"), AttributeType::Boolean)
        .attribute(QStringLiteral("plainTextNotesOnly"), AttributeType::Boolean)
        .attribute(QStringLiteral("lastWifiFullSyncDate"), AttributeType::Date)
        .attribute(QStringLiteral("taskMail"), AttributeType::String);
    b.entity(QStringLiteral("KRSyncAccountToodledo"), QStringLiteral("KRSyncAccount"))
        .factory<KRSyncAccountToodledo>()
        .attribute(QStringLiteral("syncAlarms"), AttributeType::Boolean)
        .attribute(QStringLiteral("syncNotes"), AttributeType::Boolean);
    b.entity(QStringLiteral("KRSyncAccountEvernote"), QStringLiteral("KRSyncAccount"))
        .factory<KRSyncAccountEvernote>()
        .attribute(QStringLiteral("syncImagesBool"), AttributeType::Boolean)
        .attribute(QStringLiteral("useEvernoteEditorBool"), AttributeType::Boolean)
        .attribute(QStringLiteral("syncMinDate"), AttributeType::Integer64)
        .attribute(QStringLiteral("syncMaxDate"), AttributeType::Integer64)
        .attribute(QStringLiteral("syncTags"), AttributeType::Boolean)
        .attribute(QStringLiteral("notebooksToSync"), AttributeType::Transformable)
        .toOne(QStringLiteral("defaultFolder"), QStringLiteral("KRProject"), QStringLiteral("evernoteAccount"), DeleteRule::Nullify);
    b.entity(QStringLiteral("KRSyncAccountCalDAViCloud"), QStringLiteral("KRSyncAccount"))
        .factory<KRSyncAccountCalDAViCloud>()
        .toMany(QStringLiteral("linkedProjects"), QStringLiteral("KRProject"), QStringLiteral("calDAViCloudAccount"), DeleteRule::Nullify);
}

// ---- Kinds ----

QStringList KRSyncAccountCloud::supportedClassType() const
{
    return {QStringLiteral("KRCalCalendar"), QStringLiteral("KRContext"), QStringLiteral("KRBeacon"), QStringLiteral("KRTag"),
            QStringLiteral("KRSmartGroup"), QStringLiteral("KRProject"), QStringLiteral("KRCalTask"), QStringLiteral("KRCalEvent"),
            QStringLiteral("KRCalNote"), QStringLiteral("KRCalTaskTemplate"), QStringLiteral("KRCalEventTemplate"),
            QStringLiteral("KRCalEventException"), QStringLiteral("KRCalAlarm"), QStringLiteral("KRCalAttendee"),
            QStringLiteral("KRLocation"), QStringLiteral("KRLocationBookmark"), QStringLiteral("KRCalAttachmentInfo")};
}

QString KRSyncAccountCloud::objectInfoFor(const KRAbstractSyncInfo& record) const
{
    const KRObjectPtr object = record.sourceObject();
    if (auto note = std::dynamic_pointer_cast<KRCalNote>(object))
        return note->isVoiceNote() ? QStringLiteral("isVoiceNote") : QString();
    if (auto attachment = std::dynamic_pointer_cast<KRCalAttachmentInfo>(object)) {
        const int type = attachment->attachmentType();
        if (type != 1 && type != 2)
            return {};
        QString blobKey;
        if (auto* attachmentRecord = dynamic_cast<const KRCalAttachmentSyncInfo*>(&record)) {
            const QJsonObject remote = QJsonDocument::fromJson(attachmentRecord->remoteKey().toUtf8()).object();
            blobKey = remote.value(QStringLiteral("blobKey")).toString();
        }
        QJsonObject info;
        info.insert(QStringLiteral("blobKey"), blobKey);
        return QString::fromUtf8(QJsonDocument(info).toJson(QJsonDocument::Compact));
    }
    return {};
}

QStringList KRSyncAccountGoogleCalendar::supportedClassType() const
{
    return {QStringLiteral("KRCalCalendar"), QStringLiteral("KRCalEvent"), QStringLiteral("KRCalEventException")};
}

QString KRSyncAccountGoogleCalendar::objectInfoFor(const KRAbstractSyncInfo& record) const
{
    const KRObjectPtr object = record.sourceObject();
    if (!object || object->entityName() != QLatin1String("KRCalEventException"))
        return {};
    QJsonObject info;
    info.insert(QStringLiteral("originalOccurrenceDate"), object->dateForKey(QStringLiteral("originalOccurrenceDate")));
    KRModelStore* store = KRModelStore::storeReferenceForContext(managedObjectContext());
    auto root = object->objectForKey(QStringLiteral("exceptionRoot"));
    info.insert(QStringLiteral("rootEventUID"),
                store && root ? store->UIDForItem(root, std::const_pointer_cast<ManagedObject>(shared_from_this())) : QString());
    return QString::fromUtf8(QJsonDocument(info).toJson(QJsonDocument::Compact));
}

QStringList KRSyncAccountGoogleTask::supportedClassType() const
{
    return {QStringLiteral("KRCalTask"), QStringLiteral("KRProject")};
}

std::shared_ptr<KRProject> KRSyncAccountGoogleTask::defaultFolder() const
{
    return objectForKey<KRProject>(QStringLiteral("defaultFolder"));
}

QString KRSyncAccountGoogleTask::storageUIDFor(const KRAbstractSyncInfo& record) const
{
    const KRObjectPtr object = record.sourceObject();
    if (object && object->entityName() == QLatin1String("KRCalTask")) {
        QString list = record.modifiedValues().value(QStringLiteral("previousProjectUID")).toString();
        if (list.isEmpty()) {
            KRModelStore* store = KRModelStore::storeReferenceForContext(managedObjectContext());
            auto project = object->objectForKey(QStringLiteral("project"));
            if (store && project)
                list = store->UIDForItem(project, std::const_pointer_cast<ManagedObject>(shared_from_this()));
        }
        // A task lives in its list: without the list's identifier there is no container to name.
        return list;
    }
    return KRSyncAccount::storageUIDFor(record);
}

QStringList KRSyncAccountToodledo::supportedClassType() const
{
    return {QStringLiteral("KRCalTask"), QStringLiteral("KRCalNote"), QStringLiteral("KRProject"), QStringLiteral("KRContext")};
}

QStringList KRSyncAccountEvernote::supportedClassType() const
{
    return {QStringLiteral("KRCalNote"), QStringLiteral("KRCalAttachmentInfo"), QStringLiteral("KRTag"), QStringLiteral("KRProject")};
}

std::shared_ptr<KRProject> KRSyncAccountEvernote::defaultFolder() const
{
    return objectForKey<KRProject>(QStringLiteral("defaultFolder"));
}
