#pragma once
// A store for scratch objects: system calendar items fetched through the bridge, and objects a
// fetch or an editor needs for a while. Its context shares the one coordinator but is never
// written to the store file: a save announces the changes made through it by hand. A save after
// the store was invalidated does nothing.
//
// It counts the background fetches still delivering into it and, with automatic invalidation
// on (the default), ends its own use when the last one finishes. Used on the thread that made
// it; the count may be lowered from the main queue.
#include "store/KRCalCalendarStore.h"

#include <atomic>

class KRCalTemporaryCalendarStore : public KRCalCalendarStore {
public:
    // Over a new context on the shared coordinator, named "Temp Store", flagging no sync
    // records. Null when the store file can't be opened.
    static std::shared_ptr<KRCalTemporaryCalendarStore> TemporaryStore();

    explicit KRCalTemporaryCalendarStore(std::shared_ptr<objectstore::ManagedObjectContext> context,
                                         const QSet<objectstore::ObjectID>& syncAccountsToIgnore = {});
    ~KRCalTemporaryCalendarStore() override;

    void increaseActiveFetchCount();
    // Below 1 it is logged and left; at 0 with automatic invalidation on, the store ends.
    void decreaseActiveFetchCount();
    int activeFetchCount() const { return m_activeFetchCount.load(); }
    bool automaticallyInvalidateStore() const { return m_automaticallyInvalidateStore.load(); }
    void setAutomaticallyInvalidateStore(bool on) { m_automaticallyInvalidateStore.store(on); }
    // While fetches are active, only turns automatic invalidation on: the last one ends it.
    void invalidateStoreReference() override;

    // Deletes a mirrored system event from the system calendar (for the span) and from this
    // store; anything else is left alone.
    void deleteEvent(const objectstore::ObjectPtr& event, int span);

    // Never writes the context: announces what was inserted, changed and deleted through this
    // store and forgets it. The context keeps its pending changes. Always succeeds.
    objectstore::Error saveChangesForcingSave(bool force) override;
    void fakeSave();

private:
    std::atomic<int> m_activeFetchCount{0};
    std::atomic<bool> m_automaticallyInvalidateStore{true};
    objectstore::ObjectList m_tempEKObjectsForDeleteNotification;
    objectstore::ObjectList m_tempEKObjectsForUpdateNotification;
};
