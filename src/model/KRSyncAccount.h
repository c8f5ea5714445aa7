#pragma once
// Sync accounts: the least form the data model needs until the sync engine fills it in: the
// stored fields and relationships of every kind, the classes each kind syncs, and the record
// operations (find or make a record, add and remove records of items and their children).
#include "model/KRCalStoreObject.h"

#include <QVariantMap>

class KRAbstractSyncInfo;
class KRCalCalendar;
class KRProject;

class KRSyncAccount : public KRCalStoreObject {
public:
    QString title() const { return stringForKey(QStringLiteral("title")); }
    void setTitle(const QString& t) { setValue(t, QStringLiteral("title")); }
    // The user name at the service. Stored as given until the credential encryption lands.
    QString username() const { return stringForKey(QStringLiteral("usernameEncrypted")); }
    void setUsername(const QString& u) { setValue(u, QStringLiteral("usernameEncrypted")); }
    QVariantMap serverState() const { return valueForKey(QStringLiteral("serverState")).toMap(); }
    void setServerState(const QVariantMap& s) { setValue(s, QStringLiteral("serverState")); }

    std::vector<std::shared_ptr<KRCalCalendar>> calendarsToSync() const;
    std::vector<std::shared_ptr<KRProject>> projects() const;
    std::vector<std::shared_ptr<KRAbstractSyncInfo>> syncInfo() const;
    // The project of the Google Tasks and note-service kinds; null elsewhere.
    virtual std::shared_ptr<KRProject> defaultFolder() const { return nullptr; }

    // Names of the entity classes the kind syncs; empty for the base kind.
    virtual QStringList supportedClassType() const { return {}; }
    bool supportsClass(const QString& className) const { return supportedClassType().contains(className); }
    virtual bool supportsNilProject() const { return false; }
    virtual bool canAddCalendar(const KRCalCalendar* calendar) const;
    virtual QString shortTitle() const { return QStringLiteral("UNKNOWN ACCOUNT TYPE"); }
    QString titleWithAccountName() const;
    // Kinds that need no container identifier in their tombstones.
    virtual bool storageUIDRequired() const { return true; }

    // The object's record for this account, found or made (lastModified now, needsSync YES, the
    // account, the source object and its class name); flag 0 clears needsSync, 1 sets it, other
    // values leave it. Null when the object's kind carries no records.
    std::shared_ptr<KRAbstractSyncInfo> addSyncInfoForObject(const KRObjectPtr& object, int needsSync);
    // Records, marked as needing sync, for the items and their children this account syncs.
    void addSyncInfoForCalendarItemsAndTheirChildren(const objectstore::ObjectList& items);
    // Deletes this account's records of the items and their children; with createDeleteItems a
    // tombstone for every record that had a uid.
    void removeSyncInfoForCalendarItemsAndTheirChildren(const objectstore::ObjectList& items, bool createDeleteItems);

    // The container identifier of a tombstone for the record's object: "-/-" for kinds that need
    // none; empty when an item's container has no identifier for this account.
    virtual QString storageUIDFor(const KRAbstractSyncInfo& record) const;
    // Extra text of a tombstone for the service; null for none.
    virtual QString objectInfoFor(const KRAbstractSyncInfo& record) const { (void)record; return {}; }

    static void defineEntities(objectstore::ModelBuilder& b);

protected:
    // The item's children that carry records of their own.
    static objectstore::ObjectList childrenOf(const KRObjectPtr& item);
};

class KRSyncAccountCloud final : public KRSyncAccount {
public:
    QStringList supportedClassType() const override;
    bool supportsNilProject() const override { return true; }
    QString shortTitle() const override { return QStringLiteral("Cloud"); }
    bool storageUIDRequired() const override { return false; }
    QString objectInfoFor(const KRAbstractSyncInfo& record) const override;
};

class KRSyncAccountGoogleCalendar final : public KRSyncAccount {
public:
    QStringList supportedClassType() const override;
    QString shortTitle() const override { return QStringLiteral("Google"); }
    QString objectInfoFor(const KRAbstractSyncInfo& record) const override;
};

class KRSyncAccountGoogleTask final : public KRSyncAccount {
public:
    QStringList supportedClassType() const override;
    std::shared_ptr<KRProject> defaultFolder() const override;
    QString shortTitle() const override { return QStringLiteral("Google Tasks"); }
    QString storageUIDFor(const KRAbstractSyncInfo& record) const override;
};

class KRSyncAccountToodledo final : public KRSyncAccount {
public:
    QStringList supportedClassType() const override;
    bool supportsNilProject() const override { return true; }
    QString shortTitle() const override { return QStringLiteral("Toodledo"); }
    bool storageUIDRequired() const override { return false; }
};

class KRSyncAccountEvernote final : public KRSyncAccount {
public:
    QStringList supportedClassType() const override;
    std::shared_ptr<KRProject> defaultFolder() const override;
    QString shortTitle() const override { return QStringLiteral("Evernote"); }
};

// A kind this program never creates; stores may still hold one.
class KRSyncAccountCalDAViCloud final : public KRSyncAccount {};
