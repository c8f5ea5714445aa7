#pragma once
// The eighteen cloud record kinds, both ways, as one table: for each kind its entities, an outgoing
// function that turns one local object into its record and an incoming function that applies one
// received record to one local object; and the recurrence dictionary of events, tasks and their
// templates.
//
// Outgoing blocks never write null: texts only when not empty, other values only when set, a
// reference only when the other object has a uid for the account; an object that cannot be sent
// (no uid, no calendar, owner or root with a uid) gives none with a warning naming its method.
// Attribute updaters set every attribute of their table whether or not the key is there (a missing
// or malformed value gives the attribute's default) and answer NO, changing nothing, when the
// record cannot apply (no default task calendar, no owner, an unreadable filter ...).
//
// Threads: blocks run inside the engine's store blocks, on that store's queue, and never save.
#include "objectstore/Forward.h"
#include "sync/cloud/KROnlineRecord.h"

#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class KRAbstractSyncInfo;
class KRCalCalendarStore;
class KRCalRecurrenceRule;
class KRSyncAccount;
class KROnlineObjectTransformer;
struct KRNthWeekDay;
struct KROnlineIncoming;   // what an incoming function reads with (KROnlineRecordKinds.cpp)
struct KROnlineInboxCache; // the Inbox of one page's records

struct KROnlineRecordKind {
    using Outgoing = std::optional<KROnlineRecord> (*)(const objectstore::ObjectPtr& object, const std::shared_ptr<KRSyncAccount>& account,
                                                       KRCalCalendarStore* store);
    using Incoming = bool (*)(const objectstore::ObjectPtr& object, const QVariantMap& json, KROnlineIncoming& in);

    QString name;              // the path name and the key of the list in pages ("tasks")
    QString receivingClass;    // what the fetch applies records as
    QStringList sendingClasses; // objects sent under this kind (exact classes)
    QString deleteDateKey;     // "lastTaskDelete"
    QString editDateKey;       // "lastTaskEdit"
    Outgoing outgoing = nullptr;
    Incoming incoming = nullptr;
};

class KROnlineRecordKinds {
public:
    using AttributeUpdater = std::function<bool(const objectstore::ObjectPtr& object, const std::shared_ptr<KRAbstractSyncInfo>& record,
                                                const QVariantMap& json, KRCalCalendarStore* store)>;
    using OutgoingBlock = std::function<std::optional<KROnlineRecord>(const objectstore::ObjectPtr& object,
                                                                      const std::shared_ptr<KRSyncAccount>& account, KRCalCalendarStore* store)>;

    // The kinds in their fixed order: containers before their contents.
    static const std::vector<KROnlineRecordKind>& kinds();
    static const KROnlineRecordKind* kindNamed(const QString& name);

    explicit KROnlineRecordKinds(const KROnlineObjectTransformer& transformer);
    // Empty for an unknown kind. Updaters may outlive this object, not the transformer.
    AttributeUpdater attributeUpdater(const QString& kind) const;
    // The record of one object of the kind, as the send step posts it; none for an unknown kind.
    static OutgoingBlock outgoingBlock(const QString& kind);

    // ---- Recurrence dictionary ----
    static QVariantMap recurrenceAsDict(const KRCalRecurrenceRule& rule);
    static QVariantList nthWeekDaysAsArrayOfDict(const QList<KRNthWeekDay>& days);
    // Replaces the item's rule with a new one read from the value; no dictionary, or an empty
    // one, removes the rule.
    void transformRecurrenceForItem(const objectstore::ObjectPtr& item, const QVariant& json, KRCalCalendarStore* store) const;

private:
    const KROnlineObjectTransformer& m_t;
    // Shared by the updaters this instance made (one page).
    std::shared_ptr<KROnlineInboxCache> m_inboxCache;
};
