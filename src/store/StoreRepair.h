#pragma once
// The store's check and repair: finds rows whose relationships point at rows that are gone,
// cuts or deletes the broken part object by object, rebuilds the occurrence cache, clears the
// check request and saves. A backup is taken first.
//
// Thread: one repair works on one store, on that store's thread; not waiting, it runs as a
// background block of the default store with the follow-ups on the main queue. No lock: it keeps
// no state beyond the store it was given.
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class KRCalCalendarStore;
namespace objectstore {
class ManagedObject;
}

class StoreRepair {
public:
    // The check of KRCalCalendarStore::fsckWithUpgradeHandler, on `store` (the default store
    // when not waiting); the handler runs on the main queue afterwards.
    static void check(KRCalCalendarStore& store, const std::function<void()>& handler, bool waitUntilComplete);

private:
    using ObjectPtr = std::shared_ptr<objectstore::ManagedObject>;
    using ObjectList = std::vector<ObjectPtr>;

    explicit StoreRepair(KRCalCalendarStore& store) : m_store(store) {}
    void run();
    ObjectList all(const QString& className) const;
    void removeBrokenRecurrenceRules();
    void fixTaskProjects(const ObjectList& tasks);
    // Deletes each object whose read fails, after cutting the named relationships so that the
    // deletion never touches the vanished rows; how many went.
    int deleteBroken(const ObjectList& objects, const QStringList& cut, const std::function<void(const ObjectPtr&)>& read);
    void removeBrokenParts();
    void rebuildAndSave();

    KRCalCalendarStore& m_store;
};
