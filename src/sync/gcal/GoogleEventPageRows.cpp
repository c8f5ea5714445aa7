#include "sync/gcal/GoogleEventPageRows.h"

#include "common/logging/KRLog.h"
#include "model/KRAbstractSyncInfo.h"
#include "objectstore/ManagedObjectContext.h"
#include "objectstore/RowWriteBatch.h"
#include "objectstore/SaveStep.h"
#include "store/KRCalCalendarStore.h"

namespace {
const QString kRecordEntity = QStringLiteral("KRAbstractSyncInfo");
const QString kXProperties = QStringLiteral("xProperties");
const QStringList kStampKeys{QStringLiteral("syncToken"), QStringLiteral("lastModified"), kXProperties};

void setOn(KRAbstractSyncInfo& record, const GoogleEventPageRows::RecordStamp& stamp)
{
    record.setSyncToken(stamp.etag);
    record.setLastModified(stamp.lastModified);
    record.setValue(stamp.xProperties, kXProperties);
}
} // namespace

bool GoogleEventPageRows::takes(const KRAbstractSyncInfo& record) const
{
    return m_open && !record.objectID().isTemporaryID() && !record.hasChanges() && !record.needsSync();
}

void GoogleEventPageRows::keep(RecordStamp stamp)
{
    const auto known = m_index.constFind(stamp.record);
    if (known != m_index.cend()) {
        m_pending[*known] = std::move(stamp);
        return;
    }
    m_index.insert(stamp.record, m_pending.size());
    m_pending.push_back(std::move(stamp));
}

void GoogleEventPageRows::giveBack(KRAbstractSyncInfo& record)
{
    const auto known = m_index.find(record.objectID());
    if (known == m_index.end())
        return;
    RecordStamp& stamp = m_pending[*known];
    setOn(record, stamp);
    // A record given back writes nothing as a row: its ID no longer names one.
    stamp.record = objectstore::ObjectID();
    m_index.erase(known);
}

bool GoogleEventPageRows::write(KRCalCalendarStore* store, objectstore::Error* error) const
{
    objectstore::ManagedObjectContext::RowUpdates stamps{kRecordEntity, kStampKeys, {}};
    stamps.rows.reserve(m_pending.size());
    for (const RecordStamp& s : m_pending)
        if (!s.record.isNull())
            stamps.rows.push_back({s.record, {s.etag, s.lastModified, s.xProperties}});
    return stamps.rows.empty() || store->managedObjectContext()->updateRows({stamps}, error);
}

void GoogleEventPageRows::giveBackAll(KRCalCalendarStore* store)
{
    for (const RecordStamp& s : m_pending)
        if (!s.record.isNull())
            if (auto record = std::dynamic_pointer_cast<KRAbstractSyncInfo>(store->objectWithID(s.record)))
                setOn(*record, s);
    m_pending.clear();
    m_index.clear();
}

objectstore::Error GoogleEventPageRows::save(KRCalCalendarStore* store, bool waitForMerge)
{
    const auto saveObjects = [&] { return waitForMerge ? store->saveChangesWaitingUntilMergeComplete() : store->saveChanges(); };
    m_open = false;
    if (m_pending.empty())
        return saveObjects();
    auto* context = store->managedObjectContext();
    bool written = false;
    objectstore::Error error;
    if (context->hasChanges()) {
        {
            // The step's batch joins the save's transaction, so the rows land with the objects.
            objectstore::SaveStep step(*context, [&](objectstore::Error* e) {
                objectstore::RowWriteBatch batch(*context);
                return written = write(store, e);
            });
            error = saveObjects();
        }
        written = written && !error.isError() && !context->hasChanges();
    } else {
        objectstore::RowWriteBatch batch(*context);
        written = batch.begin(&error) && write(store, &error) && batch.commit(&error);
    }
    if (written) {
        m_pending.clear();
        m_index.clear();
        return error;
    }
    KR_LOG_ERROR(QStringLiteral("[GoogleEventPageRows save]  Writing the page's records as rows failed: %1").arg(error.description()));
    giveBackAll(store);
    return saveObjects();
}
