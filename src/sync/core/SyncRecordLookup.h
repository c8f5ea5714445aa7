#include "objectstore/Forward.h"

#pragma once
// An account's sync records of some kinds, read once and looked up by uid in memory: for applying
// a page of fetched items, where one store lookup per item would walk the page's unsaved changes
// each time. Records made while the page is applied are added with remember().
//
// Thread rules: the store's queue (inside the operation's store block); one page at a time.

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class KRAbstractSyncInfo;
class KRCalCalendarStore;
class KRSyncAccount;

class SyncRecordLookup {
public:
    // Reads the account's records of each class (by the class their item has).
    void load(KRCalCalendarStore* store, const objectstore::ObjectPtr& account, const QStringList& classNames);
    // Adds the account's records of the class with one of the uids (a page's, where reading all
    // of them would cost more than the page). Only these uids are known for the class then.
    void loadUIDs(KRCalCalendarStore* store, const objectstore::ObjectPtr& account, const QString& className, const QStringList& uids);
    // The same for several classes, in one read where their records share a table (an event and
    // its exceptions): a class with no record of the page costs no read of its own.
    void loadUIDs(KRCalCalendarStore* store, const objectstore::ObjectPtr& account, const QStringList& classNames, const QStringList& uids);
    void clear()
    {
        m_records.clear();
        m_knownUIDs.clear();
    }
    bool covers(const QString& className) const { return m_records.contains(className); }
    // Whether the lookup answers for the uid: its class was read whole, or the uid was asked for
    // or remembered. Else only the store knows.
    bool knows(const QString& uid, const QString& className) const;

    // The record with the uid, null when none or deleted. Only for a covered class.
    std::shared_ptr<KRAbstractSyncInfo> record(const QString& uid, const QString& className) const;
    // The record's item, null when none or deleted.
    objectstore::ObjectPtr source(const QString& uid, const QString& className) const;
    void remember(const QString& uid, const QString& className, const std::shared_ptr<KRAbstractSyncInfo>& record);
    // An item made from the service gets the record with the uid: the one known, else a new one of
    // the account (SyncOperation::setUID without its store lookup). Only for a covered class.
    std::shared_ptr<KRAbstractSyncInfo> attach(const QString& uid, const objectstore::ObjectPtr& object, KRSyncAccount* account);
    // Reads the items of the known uids among `uids` in a few queries, with their named
    // relationships, so that applying a page touches no row one by one. Only saves queries: an
    // item that can't be read here is read when used.
    void prefetchSources(KRCalCalendarStore* store, const QStringList& uids, const QString& className, const QStringList& relationships) const;

private:
    QHash<QString, QHash<QString, std::shared_ptr<KRAbstractSyncInfo>>> m_records; // class -> uid -> record
    QHash<QString, QSet<QString>> m_knownUIDs; // class -> uids, for classes read by uid only
};

// The account's records of `className` items whose sync token is `mark` and that have no uid (none
// or empty): an engine's sends whose answer was lost. Found through the record index by the missing
// uid, one query each: asking by the mark alone steps through every record of the account.
std::vector<std::shared_ptr<KRAbstractSyncInfo>> unnamedRecordsMarked(KRCalCalendarStore* store, const objectstore::ObjectPtr& account,
                                                                      const QString& className, const QString& mark);
