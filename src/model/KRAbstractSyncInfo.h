#pragma once
// Sync records (one per synchronised object and account) and deleted-item records (one per
// deleted synchronised object and account, kept until that account's next sync).
#include "model/KRCalStoreObject.h"

#include "platform/time/TimeValue.h"

#include <QVariantMap>

class KRAbstractSyncInfo : public KRCalStoreObject {
public:
    std::shared_ptr<KRSyncAccount> account() const;
    // Stores the account. A record of the cloud account gets a uid at once: the source object's
    // own uid when it has one of its own, else a new generateRecordUid.
    void setAccount(const std::shared_ptr<KRSyncAccount>& account);
    objectstore::ObjectPtr sourceObject() const { return objectForKey(QStringLiteral("sourceObject")); }
    void setSourceObject(const objectstore::ObjectPtr& object) { setObject(object, QStringLiteral("sourceObject")); }

    QString uid() const { return stringForKey(QStringLiteral("uid")); }
    void setUid(const QString& uid) { setValue(uid, QStringLiteral("uid")); }
    bool needsSync() const { return boolForKey(QStringLiteral("needsSync")); }
    void setNeedsSync(bool b) { setValue(b, QStringLiteral("needsSync")); }
    bool pendingSync() const { return boolForKey(QStringLiteral("pendingSync")); }
    void setPendingSync(bool b) { setValue(b, QStringLiteral("pendingSync")); }
    platform::TimeValue lastModified() const { return dateForKey(QStringLiteral("lastModified")); }
    void setLastModified(platform::TimeValue t) { setDate(t, QStringLiteral("lastModified")); }
    QString objectType() const { return stringForKey(QStringLiteral("objectType")); }
    void setObjectType(const QString& t) { setValue(t, QStringLiteral("objectType")); }
    QString syncToken() const { return stringForKey(QStringLiteral("syncToken")); }
    void setSyncToken(const QString& t) { setValue(t, QStringLiteral("syncToken")); }
    QVariantMap modifiedValues() const { return valueForKey(QStringLiteral("modifiedValues")).toMap(); }
    QVariantMap xProperties() const { return valueForKey(QStringLiteral("xProperties")).toMap(); }

    // Marks the record as changed now.
    void markNeedsSync();

    // Makes modifiedValues a dictionary; for a non-empty key sets the value, or removes the key
    // for a null value.
    void addModifiedValue(const QVariant& value, const QString& key);
    // For a non-empty key stores a copy of xProperties with the value set or the key removed.
    void setXProperty(const QVariant& value, const QString& key);

    // The device model without blanks ("Mac"), computed once per process.
    static QString deviceType();
    // "<device type>_<UUID in upper case>".
    static QString generateUuidString();
    // The same form for a cloud record's own uid, time-ordered: uids made together sort together.
    static QString generateRecordUid();
    // The same as its UTF-8 text (the uid is ASCII), for rows written without objects.
    static QByteArray generateRecordUidUtf8();
    // The record class for an object's class, or empty for a kind that carries no records.
    static QString syncInfoClassForObject(const objectstore::ManagedObject* object);
    static QString syncInfoClassForEntity(const objectstore::EntityDescription& entity);

    static void defineEntities(objectstore::ModelBuilder& b);
};

// The record subclasses; `sourceObject` names the object each belongs to.
class KRCalEventSyncInfo final : public KRAbstractSyncInfo {};
class KRCalTaskSyncInfo final : public KRAbstractSyncInfo {};
class KRCalNoteSyncInfo final : public KRAbstractSyncInfo {};
class KRCalendarSyncInfo final : public KRAbstractSyncInfo {};
class KRContextSyncInfo final : public KRAbstractSyncInfo {};
class KRBeaconSyncInfo final : public KRAbstractSyncInfo {};
class KRTagSyncInfo final : public KRAbstractSyncInfo {};
class KRSmartGroupSyncInfo final : public KRAbstractSyncInfo {};
class KRAlarmSyncInfo final : public KRAbstractSyncInfo {};
class KRAttendeeSyncInfo final : public KRAbstractSyncInfo {};
class KRLocationSyncInfo final : public KRAbstractSyncInfo {};
class KRCalAttachmentSyncInfo final : public KRAbstractSyncInfo {
public:
    QString remoteKey() const { return stringForKey(QStringLiteral("remoteKey")); }
    void setRemoteKey(const QString& k) { setValue(k, QStringLiteral("remoteKey")); }
};

// A tombstone: what an account needs to delete an object at its service.
class KRDeletedItem final : public KRCalStoreObject {
public:
    std::shared_ptr<KRSyncAccount> account() const;
    void setAccount(const std::shared_ptr<KRSyncAccount>& account);
    QString uid() const { return stringForKey(QStringLiteral("uid")); }
    QString storageUID() const { return stringForKey(QStringLiteral("storageUID")); }
    QString objectType() const { return stringForKey(QStringLiteral("objectType")); }
    QString objectInfo() const { return stringForKey(QStringLiteral("objectInfo")); }

    // Inserts a tombstone for a record through the store: account and uid from the record,
    // storageUID from the account, objectType the deleted object's class, objectInfo from the
    // account when asked for.
    static std::shared_ptr<KRDeletedItem> insertForRecord(KRModelStore* store, const KRAbstractSyncInfo& record,
                                                          const QString& objectType, bool withObjectInfo);

    static void defineEntities(objectstore::ModelBuilder& b);
};
