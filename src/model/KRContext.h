#pragma once
// Contexts: named labels of tasks, synced with the accounts that support them, with places whose
// location alarm the context switches on and off at once.
#include "model/KRCalStoreObject.h"

class KRLocation;

class KRContext final : public KRCalStoreObject, public KRSyncableObjectProtocol {
public:
    QString title() const { return stringForKey(QStringLiteral("title")); }
    void setTitle(const QString& t) { setValue(t, QStringLiteral("title")); }
    QString icon() const { return stringForKey(QStringLiteral("icon")); }
    bool hidden() const { return boolForKey(QStringLiteral("hidden")); }
    std::vector<std::shared_ptr<KRLocation>> locations() const;
    std::vector<std::shared_ptr<KRSyncAccount>> syncAccounts() const;

    // The first context with exactly this title (case included); made (not saved) when asked to.
    static std::shared_ptr<KRContext> contextWithTitle(const QString& title, bool createIfNotFound, KRModelStore* store);
    static std::shared_ptr<KRContext> contextWithTitle(const QString& title, KRModelStore* store)
    {
        return contextWithTitle(title, false, store);
    }
    static QString userTitleForClassType();
    // Rows for the account pane: "title", "objectID", and with a record "selected" and "uid".
    static QList<QVariantMap> eligibleContextsToSyncWithAccount(const std::shared_ptr<KRSyncAccount>& account, KRModelStore* store);

    // Whether any one place's location alarm is active; NO without places.
    bool locationAlarmIsActive() const;
    // YES gives every place the radius 1600 when the alarm was off (negative radius); NO gives
    // every place -1.
    void setLocationAlarmIsActive(bool active);

    std::vector<std::shared_ptr<KRSyncAccount>> syncAccountsToCreateRecordsForOnInsert() const override { return syncAccounts(); }
    bool shouldUpdateSyncInfoRecordsOnSave() const override;

    static void defineEntities(objectstore::ModelBuilder& b);

protected:
    void prepareForDeletion() override;
};
