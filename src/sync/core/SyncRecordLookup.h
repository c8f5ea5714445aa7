#pragma once
// An account's sync records of some kinds, read once and looked up by uid in memory: for applying
// a page of fetched items, where one store lookup per item would walk the page's unsaved changes
// each time. Records made while the page is applied are added with remember().
//
// Thread rules: the store's queue (inside the operation's store block); one page at a time.
#include "objectstore/ObjectStore.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>

class KRAbstractSyncInfo;
class KRCalCalendarStore;
class KRSyncAccount;

class SyncRecordLookup {
public:
    // Reads the account's records of each class (by the class their item has).
    void load(KRCalCalendarStore* store, const objectstore::ObjectPtr& account, const QStringList& classNames);
    void clear() { m_records.clear(); }
    bool covers(const QString& className) const { return m_records.contains(className); }

    // The record with the uid, null when none or deleted. Only for a covered class.
    std::shared_ptr<KRAbstractSyncInfo> record(const QString& uid, const QString& className) const;
    // The record's item, null when none or deleted.
    objectstore::ObjectPtr source(const QString& uid, const QString& className) const;
    void remember(const QString& uid, const QString& className, const std::shared_ptr<KRAbstractSyncInfo>& record);
    // An item made from the service gets the record with the uid: the one known, else a new one of
    // the account (SyncOperation::setUID without its store lookup). Only for a covered class.
    std::shared_ptr<KRAbstractSyncInfo> attach(const QString& uid, const objectstore::ObjectPtr& object, KRSyncAccount* account);

private:
    QHash<QString, QHash<QString, std::shared_ptr<KRAbstractSyncInfo>>> m_records; // class -> uid -> record
};
