#pragma once
// The frame every received cloud record goes through: find the local object it stands for (by
// the account's record uid, a built-in calendar's fixed uid, an object's own uid, a tag's title or
// an exception's original date) or make it, keep a local edit that is newer than the service's
// copy, hand the record to its kind's attribute updater and clear the record's sync marks; and
// what the updaters share (built-in calendars, the default event calendar, attribute defaults,
// the occurrence cache) and the application of the service's preferences.
//
// Threads: inside the engine's store blocks, with the store given; transformIncomingPreferences
// writes the shared cache from the sync queue and posts KRReloadSettings on the main thread.
#include "objectstore/Error.h"
#include "objectstore/Forward.h"
#include "sync/cloud/KROnlineRecordKinds.h"
#include "sync/cloud/KROnlineTaskRows.h"

#include <QHash>
#include <QTimeZone>
#include <QVariantMap>

#include <vector>

class KRAbstractSyncInfo;
class KRCalCalendar;
class KRCalCalendarStore;
class KRSyncAccount;
class KROnlineObjectTransformer;
namespace objectstore {
class AttributeDescription;
}

class KROnlineIncomingMerge {
public:
    explicit KROnlineIncomingMerge(const KROnlineObjectTransformer& transformer) : m_t(transformer) {}

    // Reads the account's records of all the page's uids at once; the frame then looks its
    // records up there instead of asking the store once per record. Without it, per record.
    void prefetchRecords(const QVariantList& page, KRCalCalendarStore* store);

    // A fetched page of `kind` (`className` the class of its new objects) applied as the fetch
    // applies it: prefetched, then each record through transformIncomingObject, the page's reads
    // made on the store's writer. Entries that are no record are passed over, and records whose
    // JSON text is longer than `maxRecordBytes` skipped and logged. Answers how many records made
    // or changed an object. Unsaved: with the task rows on, a tasks page's plain records wait as
    // rows for savePage.
    int applyPage(const QVariantList& page, const QString& kind, const QString& className, const KROnlineRecordKinds::AttributeUpdater& updater,
                  KRCalCalendarStore* store, qsizetype maxRecordBytes);
    // Saves the store's changes with the page's pending rows in one transaction (the rows alone
    // in a batch when no object changed). Should the rows alone fail, their records go through
    // the objects and the store is saved again. `waitForMerge` as the store's save of that name.
    // The save's error, if any, or that of a save made while applying the page: a failed save
    // leaves nothing of the page (the store rolls its objects back and the rows are dropped), so
    // the caller must not count the page as applied.
    objectstore::Error savePage(KRCalCalendarStore* store, bool waitForMerge);
    // Whether a tasks page's plain records are written as rows (KROnlineTaskRows.h) rather than
    // through the objects; writesTaskRowsByDefault() is the engine's choice.
    void setWritesTaskRows(bool on) { m_writesTaskRows = on; }
    static bool writesTaskRowsByDefault();
    // The records applyPage left as rows for savePage.
    int pendingTaskRows() const { return m_taskRows.pendingCount(); }
    // Whether `record`'s compact JSON text is longer than `limit` bytes. The text is written only
    // when a bound from the values' sizes (each character as its longest form) is over the limit.
    static bool isLongerThan(const QVariantMap& record, qsizetype limit);

    // The local object the record was applied to, or none (skipped, refused or older).
    objectstore::ObjectPtr transformIncomingObject(const QVariantMap& json, const QString& className,
                                                   const KROnlineRecordKinds::AttributeUpdater& updater, KRCalCalendarStore* store) const;

    // The first object of the class (sub-entities and unsaved ones included) whose own uid is this.
    static objectstore::ObjectPtr universallySyncedObjectForUID(const QString& uid, const QString& className, KRCalCalendarStore* store);
    // The account's default task (notes) calendar, made when it has none.
    std::shared_ptr<KRCalCalendar> internalTaskCalendar(KRCalCalendarStore* store) const;
    std::shared_ptr<KRCalCalendar> internalNotesCalendar(KRCalCalendarStore* store) const;
    // The store's default event calendar when this account syncs it, else the account's first
    // local calendar, else none.
    std::shared_ptr<KRCalCalendar> defaultEventCalendar(KRCalCalendarStore* store) const;
    // The attribute's model default; the empty text for a text attribute without one; else none.
    static QVariant defaultValueForAttribute(const QString& name, const objectstore::EntityDescription* entity);
    static QVariant defaultValueOf(const objectstore::AttributeDescription* attribute);
    // What a record's number (already given its fallback) sets on an integer or boolean attribute.
    static QVariant integerCell(const objectstore::AttributeDescription* attribute, const QVariant& value);
    // Drops the cached occurrences of a repeating root event (of class KRCalEvent itself).
    static void dumpRecurrenceCacheIfObjectIsARecurringRootEvent(const objectstore::ObjectPtr& object);
    // {"KRCacheSharedCache": {key: value}} into the shared cache with its change announcements
    // off ("UIColor…" keys read as colours), then KRReloadSettings on the main thread.
    static void transformIncomingPreferences(const QVariantMap& preferences);
    // The display zone as a QTimeZone.
    static QTimeZone displayTimeZone();

private:
    // The exception of the record's event for its original date; none without the event (a
    // local reason) or with a date that never applies (`neverApplies`, listed as bad).
    objectstore::ObjectPtr matchException(const QVariantMap& json, KRCalCalendarStore* store, bool* neverApplies) const;
    std::shared_ptr<KRCalCalendar> internalCalendar(KRCalCalendarStore* store, bool notes) const;
    std::shared_ptr<KRAbstractSyncInfo> recordForUid(const QString& uid, KRCalCalendarStore* store) const;
    // Adds the placeholder records the transformer made since the last call to m_outsideRecords.
    void indexOutsideRecords() const;
    std::shared_ptr<KRAbstractSyncInfo> registerUid(const QString& uid, const objectstore::ObjectPtr& object, KRCalCalendarStore* store) const;

    const KROnlineObjectTransformer& m_t;
    // The page's records by uid once prefetched (records made for the page are added).
    mutable std::optional<QHash<QString, std::shared_ptr<KRAbstractSyncInfo>>> m_pageRecords;
    // The account the page's records were read for, with them.
    std::shared_ptr<KRSyncAccount> m_pageAccount;
    // The placeholder records made since a prefetch, by the uid they were given, in the order made.
    mutable QHash<QString, std::vector<std::shared_ptr<KRAbstractSyncInfo>>> m_outsideRecords;
    bool m_writesTaskRows = writesTaskRowsByDefault();
    kronline::TaskPageRows m_taskRows;
    // What the pending rows' records take should the rows not be written.
    QString m_rowsClassName;
    KROnlineRecordKinds::AttributeUpdater m_rowsUpdater;
};
