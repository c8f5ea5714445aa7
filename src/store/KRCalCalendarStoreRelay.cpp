// The cross-process relay: store changes as object-URI dictionaries to and from the main
// application. The receiving side's pending dictionary and timer belong to the default store and
// are touched only on the main thread.

#include "common/logging/KRLog.h"
#include "common/timers/Timers.h"
#include "model/KRCalEvent.h"
#include "objectstore/ManagedObjectContext.h"
#include "platform/bundle/Bundle.h"
#include "store/KRCalCalendarStoreImpl.h"

#include <QDebug>
#include <QUrl>

using namespace objectstore;

namespace {
// Names the sender in an outgoing dictionary. The receiver skips it when merging, since its value
// is no list of URIs.
const QString kBundleIDKey = QStringLiteral("bundleID");
// In the order they are counted when sending and applied when receiving.
const QString kSendOrder[] = {NSDeletedObjectsKey, NSInsertedObjectsKey, NSUpdatedObjectsKey};
const QString kReceiveOrder[] = {NSUpdatedObjectsKey, NSInsertedObjectsKey, NSDeletedObjectsKey};

struct RelayState {
    // URI lists by change key, or the reload flag, gathered until the timer fires.
    QVariantMap pending;
    // Set while a batch waits; reset when the block runs.
    std::shared_ptr<HalvardBlockTimer> timer;
};
RelayState& relayState()
{
    static RelayState state; // main thread only
    return state;
}

QString relayDescription(const QVariantMap& map)
{
    QString out;
    // The temporary QDebug flushes into the string when it is destroyed at the end of this
    // statement, so the text is complete before the return.
    QDebug(&out).nospace().noquote() << map;
    return out;
}

// Tests the exact type, because toStringList() would also turn a single string into a list. A
// missing key yields an invalid variant and fails too.
bool isStringList(const QVariant& v) { return v.userType() == QMetaType::QStringList; }

// A flag that is present but false or 0 does not ask for a reload.
bool asksForReload(const QVariantMap& d)
{
    const QVariant v = d.value(ReloadAllOfType);
    return v.isValid() && (v.userType() == QMetaType::Bool || v.canConvert<double>()) && v.toBool();
}

QVariantMap reloadOnly() { return {{ReloadAllOfType, true}}; }
} // namespace

QVariantMap KRCalCalendarStore::crossProcessCalendarStoreChangeDictionaryForNotification(const QVariantMap& userInfo)
{
    QVariantMap result;
    // Runs across all three keys, not per key. Exactly kRelayMaxObjects objects still travel as
    // lists; one more turns the whole message into a reload request.
    int counted = 0;
    bool reload = false;
    for (const QString& key : kSendOrder) {
        if (reload)
            break;
        if (!userInfo.contains(key))
            continue;
        QStringList uris;
        for (const auto& o : objectsForKey(userInfo, key)) {
            if (std::dynamic_pointer_cast<KRCalEventEK>(o))
                continue; // system-calendar mirrors are the bridge's business
            uris << o->objectID().uriString();
            if (++counted > kRelayMaxObjects) {
                reload = true;
                // Leaves only the inner loop; the flag stops the outer one, and the partial lists
                // are replaced below.
                break;
            }
        }
        if (!uris.isEmpty())
            result.insert(key, uris);
    }
    if (reload)
        result = reloadOnly();
    // An empty result stays empty, without the sender's name, so it still shows that there is
    // nothing to relay.
    if (!result.isEmpty())
        result.insert(kBundleIDKey, platform::bundle::mainBundleIdentifier());
    KR_LOG_AREA(KRLoggingDebugOnly | KRLoggingEK, KRLogLevel::Verbose,
                QStringLiteral("crossProcessCalendarStoreChangeDictionaryForNotification: %1").arg(relayDescription(result)));
    return result;
}

void KRCalCalendarStore::handleCalendarStoreNotification(const QVariantMap& d)
{
    KR_LOG_AREA(KRLoggingDebugOnly | KRLoggingEK, KRLogLevel::Verbose,
                QStringLiteral("handleCalendarStoreNotification: %1").arg(relayDescription(d)));
    RelayState& state = relayState();
    // Each notification restarts the wait, so a burst ends in one processing pass.
    if (state.timer)
        state.timer->invalidate();

    QVariantMap pending = state.pending;
    if (asksForReload(d)) {
        // A reload covers every object, so the lists gathered so far are dropped. Lists arriving
        // later may sit beside the flag, but processing tests the flag first.
        pending = reloadOnly();
    } else {
        qsizetype total = 0;
        for (auto it = d.constBegin(); it != d.constEnd(); ++it) {
            if (it.key() == ReloadAllOfType || it.key() == kBundleIDKey)
                continue;
            if (!isStringList(it.value())) {
                KR_LOG_WARN(QStringLiteral("handleCalendarStoreNotification: ignored \"%1\", not a list of strings").arg(it.key()));
                continue;
            }
            QStringList merged = isStringList(pending.value(it.key())) ? pending.value(it.key()).toStringList() : QStringList();
            merged += it.value().toStringList();
            pending.insert(it.key(), merged);
            // Counts the merged list, earlier URIs and repeats included: 3 pending and 2 new under
            // one key add 5.
            total += merged.size();
        }
        if (total > kRelayMaxObjects)
            pending = reloadOnly();
    }
    state.pending = pending;
    state.timer = HalvardBlockTimer::blockTimerWithTimeout(kRelayCoalesceSeconds, [this] {
        RelayState& s = relayState();
        // The batch is taken and cleared before it is processed, so a notification handled from
        // here on starts a new batch instead of joining this one.
        const QVariantMap taken = s.pending;
        s.pending.clear();
        s.timer.reset();
        Internals::processCrossCalendarStoreChangeDictionary(*this, taken);
    });
}

void KRCalCalendarStore::Internals::processCrossCalendarStoreChangeDictionary(KRCalCalendarStore& self, const QVariantMap& d)
{
    KR_LOG_AREA(KRLoggingDebugOnly | KRLoggingEK, KRLogLevel::Verbose,
                QStringLiteral("processCrossCalendarStoreChangeDictionary: %1").arg(relayDescription(d)));
    ManagedObjectContext* ctx = self.managedObjectContext();
    if (!ctx)
        return;
    if (asksForReload(d)) {
        ctx->refreshAllObjects();
        platform::NotificationCenter::defaultCenter().post(DatabaseRefreshedNotification, &self, reloadOnly());
        return;
    }

    // The current action moves from merging through posting to saving, skipping steps that don't
    // apply, and must be back at Idle on leaving.
    Internals::_relaySetCurrentAction(self, MergingBackgroundSave);
    QVariantMap info;
    QVariantList deletedIDs;
    // Rows the main application inserted reach no merge of ours: loaded lists that can hold them
    // are unloaded as a merge of them would.
    SaveNotification written;
    for (const QString& key : kReceiveOrder) {
        const QStringList uris = d.value(key).toStringList();
        if (!isStringList(d.value(key)) || uris.isEmpty())
            continue;
        ObjectList objects;
        for (const QString& uri : uris) {
            const ObjectID id = self.managedObjectIDForURIRepresentation(QUrl(uri));
            if (id.isNull()) {
                KR_LOG_INFO(QStringLiteral("processCrossCalendarStoreChangeDictionary: %1 names nothing here").arg(uri));
                continue;
            }
            ObjectPtr o;
            if (key == NSUpdatedObjectsKey) {
                // An object the context already holds is refreshed in place; otherwise it is
                // looked up by ID below, as inserted and deleted ones are.
                o = ctx->objectRegisteredForID(id);
                if (o)
                    ctx->refreshObject(o, false);
            }
            if (!o)
                o = ctx->existingObjectWithID(id);
            // Merged batches can name one object twice; listeners get it once.
            if (o && std::find(objects.begin(), objects.end(), o) == objects.end())
                objects.push_back(o);
            // The ID is kept even when no object was found, so listeners can still tell which row
            // went.
            if (key == NSDeletedObjectsKey)
                deletedIDs << QVariant::fromValue(id);
            else if (key == NSInsertedObjectsKey)
                written.insertedIDs.push_back(id);
        }
        // Set even when no URI led to an object, so the notification below is still posted, with
        // an empty list.
        info.insert(key, objectVariantList(objects));
        if (key == NSDeletedObjectsKey)
            info.insert(KRDeletedObjectIDsKey, deletedIDs);
    }
    if (!written.isEmpty())
        ctx->mergeChangesFromContextDidSave(written);
    // Read before posting, because listeners may change objects. Edits already pending at this
    // point are thus not saved by the relay, while changes made by listeners in a clean context
    // are.
    const bool saveAfter = !ctx->hasChanges();
    if (!info.isEmpty()) {
        Internals::_relaySetCurrentAction(self, PostingMerge);
        platform::NotificationCenter::defaultCenter().post(KRCalendarStoreChangedNotification, &self, info);
    }
    if (saveAfter) {
        Internals::_relaySetCurrentAction(self, SavingAfterMerge);
        self.saveChanges();
    }
    Internals::_relaySetCurrentAction(self, Idle);
}
