/*
 * Translates store objects into cloud records and back, one pair of functions per kind, bound
 * together in the table that kinds() builds. On the way out begin() or beginItem() opens an Out,
 * whose helpers add keys in call order; none means the object is not sent. On the way in
 * attributeUpdater() wraps object and JSON in a KROnlineIncoming and runs the kind's function;
 * false means the record was refused. Both directions spell out the same wire keys and attribute
 * names, so a change to one needs the same change in the other. The Inbox lookup is shared between
 * updaters made by one KROnlineRecordKinds.
 */
#include "sync/cloud/KROnlineRecordKinds.h"

#include "common/colors/KRColor.h"
#include "common/logging/KRLog.h"
#include "common/strings/StringHelpers.h"
#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalAlarm.h"
#include "model/KRCalAttachmentInfo.h"
#include "model/KRCalAttendee.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRCalFCPriority.h"
#include "model/KRCalNote.h"
#include "model/KRCalRecurrenceRule.h"
#include "model/KRCalTask.h"
#include "model/KRContext.h"
#include "model/KRLocation.h"
#include "model/KRProject.h"
#include "model/KRSmartGroup.h"
#include "model/KRSyncAccount.h"
#include "model/KRTag.h"
#include "platform/time/Clock.h"
#include "store/KRCalCalendarStore.h"
#include "sync/cloud/KROnlineIncomingMerge.h"
#include "sync/cloud/KROnlineObjectTransformer.h"
#include "sync/cloud/SyncOperationKROnline.h"

#include <QFileInfo>
#include <QJsonDocument>

using objectstore::ObjectPtr;
using objectstore::ManagedObject;
using T = KROnlineObjectTransformer;
using Merge = KROnlineIncomingMerge;

namespace {

// Only the method name goes through arg(); warn() and error() append the message afterwards, so a
// percent sign inside a logged record is not taken for a place marker.
const QString kMethodPrefix = QStringLiteral("[KROnlineObjectTransformer %1]  ");
// These three stand in for a file path until the payload is there; incomingAttachment() sets one
// only when the attachment has no stored path yet.
const QString kPlaceholderContact = QStringLiteral(":contact");
const QString kPlaceholderAudio = QStringLiteral(":audio");
const QString kPlaceholderPicture = QStringLiteral(":picture");
// Compared with a lower-cased suffix without its dot, so new entries must be written the same way.
// "mp4" counts as audio here.
const QStringList kAudioExtensions = {QStringLiteral("wav"), QStringLiteral("aac"), QStringLiteral("mp3"), QStringLiteral("m4a"),
                                      QStringLiteral("mp4"), QStringLiteral("caf"), QStringLiteral("aif"), QStringLiteral("aiff")};
// These numbers travel as the attachment's "type" and are compared with attachmentType(), so
// existing values must keep their meaning.
enum AttachmentKind { kAttachmentContact = 0, kAttachmentPicture = 1, kAttachmentAudio = 2 };

QString describeObject(const ObjectPtr& o) { return o ? o->entityName() + QLatin1Char(' ') + o->uriRepresentation().toString() : QStringLiteral("(none)"); }
QString describeRecord(const QVariantMap& json) { return QString::fromUtf8(QJsonDocument::fromVariant(json).toJson(QJsonDocument::Compact)); }

void warn(const QString& method, const QString& text) { KR_LOG_WARN(kMethodPrefix.arg(method) + text); }
void error(const QString& method, const QString& text) { KR_LOG_ERROR(kMethodPrefix.arg(method) + text); }

// Tells an attribute that was never given a value from one that holds 0 or false: the first leaves
// its key out of the record, the second is sent.
bool isSet(const ManagedObject& o, const QString& attr)
{
    const QVariant v = o.valueForKey(attr);
    return v.isValid() && !v.isNull();
}
// A date can be absent in two ways, as no value at all or as the store's no-date moment; both
// count as none, so that moment is never written as if it were a real date.
bool hasDate(const ManagedObject& o, const QString& attr) { return isSet(o, attr) && !platform::isNoDate(o.dateForKey(attr)); }

// ---- Writing ----
struct Out {
    // Borrowed from the caller, whose object must stay alive as long as this Out does.
    const ManagedObject& o;
    KRCalCalendarStore* store;
    std::shared_ptr<KRSyncAccount> account;
    KROnlineRecord rec;

    void text(const QString& key, const QString& attr) { textValue(key, o.stringForKey(attr)); }
    // An empty text leaves the key out instead of sending "". The reading side answers a missing
    // key with the attribute's default.
    void textValue(const QString& key, const QString& value)
    {
        if (!value.isEmpty())
            rec.insert(key, value);
    }
    // Writes a JSON number, where digits() below writes the same value as text: a stored 3 becomes
    // 3 here and "3" there. Which form a key uses belongs to the wire format; the incoming
    // functions read both through the same integer helpers.
    void number(const QString& key, const QString& attr)
    {
        if (isSet(o, attr))
            rec.insert(key, o.integerForKey(attr));
    }
    void digits(const QString& key, const QString& attr)
    {
        if (isSet(o, attr))
            rec.insert(key, QString::number(o.integerForKey(attr)));
    }
    void real(const QString& key, const QString& attr)
    {
        if (isSet(o, attr))
            rec.insert(key, o.doubleForKey(attr));
    }
    void date(const QString& key, const QString& attr)
    {
        if (hasDate(o, attr))
            rec.insert(key, T::dateToJson(o.dateForKey(attr)));
    }
    // The attribute holds a zone id, which goes out in the three-part "offset|name|abbreviation"
    // form; zone() on the reading side turns that back into an id.
    void zone(const QString& key, const QString& attr)
    {
        const QString id = o.valueForKey(attr).toString();
        if (!id.isEmpty())
            rec.insert(key, T::timeZoneToJson(QTimeZone(id.toUtf8())));
    }
    // Colours are read through KRCalStoreObject, so an object of another class, like one without a
    // valid colour, simply gets no key.
    void colour(const QString& key, const QString& attr)
    {
        const auto* so = dynamic_cast<const KRCalStoreObject*>(&o);
        const QColor c = so ? so->colorForKey(attr) : QColor();
        if (c.isValid())
            rec.insert(key, expanded::stringFromColor(KRColor::fromQColor(c)));
    }
    // A uid belongs to an object and an account together, so the lookup needs the account this
    // record is written for. A null target gives the empty text.
    QString uidOf(const ObjectPtr& target) const { return target ? store->UIDForItem(target, account) : QString(); }
    // Written when the other object has a uid; NO when it has none.
    bool reference(const QString& key, const ObjectPtr& target)
    {
        // A null target also ends as false here. Callers that require the reference test for null
        // beforehand, so that the log can tell a missing object from one without a uid.
        const QString uid = uidOf(target);
        if (!uid.isEmpty())
            rec.insert(key, uid);
        return !uid.isEmpty();
    }
    void referenceList(const QString& key, const QString& relationship)
    {
        // Objects without a uid drop out, so three tags of which one has none go out as a list of
        // two. When nothing remains the key is left out, which the reading side takes as an empty
        // list; removing the last tag therefore still reaches other devices.
        const QVariantList uids = T::uidArrayForOrderedSet(o.objectsForKey(relationship), account, store);
        if (!uids.isEmpty())
            rec.insert(key, uids);
    }
};

// The common start: "uid" and "lastUpdated", or none with the missing-uid warning.
std::optional<Out> begin(const QString& method, const ObjectPtr& object, const std::shared_ptr<KRSyncAccount>& account,
                         KRCalCalendarStore* store)
{
    // Missing arguments give none silently, while an object without a uid for the account is
    // logged. Callers just pass the none on.
    if (!object || !account || !store)
        return std::nullopt;
    auto record = store->syncInfoForItem(object, account);
    if (!record || record->uid().isEmpty()) {
        warn(method, QStringLiteral("Failed transforming object (missing UID): %1").arg(describeObject(object)));
        return std::nullopt;
    }
    Out out{*object, store, account, {}};
    out.rec.insert(QStringLiteral("uid"), record->uid());
    if (isSet(*record, QStringLiteral("lastModified")))
        out.rec.insert(QStringLiteral("lastUpdated"), T::dateToJson(record->lastModified()));
    return out;
}

} // namespace

// ---- Reading ----

// The Inbox of the store last asked: finding it reads the store's pending changes, once per page
// rather than once per task.
struct KROnlineInboxCache {
    KRCalCalendarStore* store = nullptr;
    std::shared_ptr<KRProject> inbox;
    std::shared_ptr<KRProject> inboxOf(KRCalCalendarStore* s)
    {
        // Looked up again for another store, after the Inbox was deleted, and when the last lookup
        // found nothing, so a failed lookup is not remembered.
        if (store != s || !inbox || inbox->isDeleted()) {
            inbox = KRProject::InboxUsingCalendarStore(s);
            store = s;
        }
        return inbox;
    }
};

// One received record applied to one object: its values read into the object's attributes, with
// what the kinds' incoming functions need besides.
struct KROnlineIncoming {
    // Object, JSON, transformer, record and kind name are references to what the caller holds, so
    // an instance serves one call and must not be kept. The account is held by its own shared
    // pointer.
    ManagedObject& o;
    const QVariantMap& j;
    KRCalCalendarStore* store;
    const T& t;
    const std::shared_ptr<KRAbstractSyncInfo>& record;
    const std::shared_ptr<KRSyncAccount> account;
    const QString& kind;
    KROnlineInboxCache& inbox;

    QVariant def(const QString& attr) const { return Merge::defaultValueForAttribute(attr, &o.entity()); }
    // A missing key gives an invalid QVariant, which the transformer's readers treat as "no
    // value".
    QVariant v(const QString& key) const { return j.value(key); }
    // The attribute's default is looked up only when the record gives no value.
    void text(const QString& key, const QString& attr)
    {
        // A missing key, JSON null and "" all end as the attribute's default. A record thus
        // describes the whole object: a text it leaves out is reset, not kept.
        QString value = T::jsonToString(v(key), QString());
        o.setValue(value.isEmpty() ? def(attr).toString() : std::move(value), attr);
    }
    // For callers that need the number itself before anything is stored. A missing value gives the
    // fallback, and a fallback that is itself invalid gives 0.
    qint64 integerValue(const QString& key, const QVariant& fallback) const { return T::jsonToInteger(v(key), fallback).toLongLong(); }
    // The attribute's default only when the record gives no value.
    qint64 integerOrDefault(const QString& key, const QString& attr) const
    {
        // The invalid fallback marks "nothing received". A received 0 is a valid value and is
        // kept, where testing the number alone would replace it with the default.
        const QVariant value = T::jsonToInteger(v(key), QVariant());
        return (value.isValid() ? value : def(attr)).toLongLong();
    }
    void integer(const QString& key, const QString& attr)
    {
        // One lookup of the attribute serves its default, its type and its value.
        const auto* a = o.entity().attribute(attr);
        const QVariant value = T::jsonToInteger(v(key), QVariant());
        setInteger(a, attr, value.isValid() ? value : Merge::defaultValueOf(a));
    }
    // Like integer(), but the caller chooses what a missing value becomes instead of the
    // attribute's own default.
    void integerWithDefault(const QString& key, const QString& attr, const QVariant& fallback)
    {
        setInteger(o.entity().attribute(attr), attr, T::jsonToInteger(v(key), fallback));
    }
    void setInteger(const objectstore::AttributeDescription* a, const QString& attr, const QVariant& value)
    {
        o.setValue(Merge::integerCell(a, value), attr);
    }
    void real(const QString& key, const QString& attr)
    {
        // With neither a received value nor a default the attribute is cleared, not set to 0.0.
        // For a latitude that matters, as 0.0 is a real place and Out::real() would send it.
        const QVariant value = T::jsonToDouble(v(key), def(attr));
        o.setValue(value.isValid() && !value.isNull() ? QVariant(value.toDouble()) : QVariant(), attr);
    }
    // Without a zone the text is read as GMT. With one, the same digits are taken as local time
    // there: "00:00:00Z" read in a zone two hours east of GMT is 22:00 GMT on the day before.
    T::Date dateValue(const QString& key, const std::optional<QTimeZone>& zone = std::nullopt) const { return T::jsonToDate(v(key), zone); }
    // A missing or unreadable date stores the no-date moment, so a record without the key clears
    // the date the object had.
    void date(const QString& key, const QString& attr) { o.setDate(dateValue(key).value_or(platform::noDateTime), attr); }
    void zone(const QString& key, const QString& attr)
    {
        // Only the zone's id is kept; offset and abbreviation serve to find it. A text that names
        // no zone gives the attribute's default.
        const auto z = T::jsonToTimeZone(v(key), std::nullopt);
        o.setValue(z ? QVariant(QString::fromUtf8(z->id())) : def(attr), attr);
    }
    void colour(const QString& key, const QString& attr, const KRColor& fallback)
    {
        // Does nothing for an object that is not a store object, as only those have colours to
        // set.
        if (auto* so = dynamic_cast<KRCalStoreObject*>(&o))
            colourOf(*so, key, attr, fallback);
    }
    // `so` is this object, known as a store object without a cast.
    void colourOf(KRCalStoreObject& so, const QString& key, const QString& attr, const KRColor& fallback)
    {
        so.setColor(T::jsonToColor(v(key), fallback).toQColor(), attr);
    }
    // An empty class name accepts an object of any class. An unknown uid gives null, without a
    // placeholder; only a task's parent and a folder's default template get one.
    ObjectPtr object(const QString& key, const QString& className) const { return t.jsonToObjectWithUid(v(key), className, store, nullptr); }
    // The link is always written, so a missing or unknown uid clears the relationship.
    void reference(const QString& key, const QString& relationship, const QString& className) { o.setObject(object(key, className), relationship); }
    void referenceList(const QString& key, const QString& relationship, const QString& className)
    {
        // Replaces the whole list. Uids not known here are left out, and a missing key empties the
        // list.
        o.setObjects(t.jsonToOrderedSetWithUids(v(key), className, store, {}), relationship);
    }
    // A creation date only when there is none yet (a new object's own counts as none).
    void createdWhenMissing()
    {
        if (!o.isInserted() && hasDate(o, QStringLiteral("createdDate")))
            return;
        // The current time appears twice for two cases: as the default it covers a missing value,
        // and value_or covers a text that holds no date, for which jsonToDate gives none despite
        // its default.
        o.setDate(T::jsonToDate(v(QStringLiteral("createdDate")), std::nullopt, platform::currentTime()).value_or(platform::currentTime()),
                  QStringLiteral("createdDate"));
    }
};

namespace {

// Null when the transformer has no operation, or one that is not the cloud engine; listBad() then
// does nothing.
SyncOperationKROnline* engineOf(const T& t) { return dynamic_cast<SyncOperationKROnline*>(t.syncOperation()); }
std::shared_ptr<KRSyncAccount> accountOf(const T& t, KRCalCalendarStore* store)
{
    return t.syncOperation() ? t.syncOperation()->syncAccountWithStore(store) : nullptr;
}
// Only records that can never apply are deleted on the service; one refused for a local reason
// (its owner, root or calendar not on this device) is skipped and logged and may apply later.
void listBad(const T& t, const std::shared_ptr<KRAbstractSyncInfo>& record, const QString& kind)
{
    if (auto* op = engineOf(t); op && record && !record->uid().isEmpty())
        op->addBadObjectUid(record->uid(), kind);
}
// Without an account the notes stay as they are.
bool plainTextNotesOnly(const std::shared_ptr<KRSyncAccount>& account)
{
    return account && account->boolForKey(QStringLiteral("plainTextNotesOnly"));
}

// Notes of tasks and events: line ends made "\n"; plain text when the account asks for it.
void readNotes(KROnlineIncoming& in, KRCoreCalCalendarItemProtocol& item, const std::shared_ptr<KRSyncAccount>& account, bool asReceived)
{
    // Templates, exceptions and voice notes pass asReceived as true and keep their text unchanged.
    // For the rest line ends are unified before any HTML is stripped, so the stripper, which
    // preserves line breaks, meets one form only. A missing note clears the stored one.
    QString text = T::jsonToString(in.v(QStringLiteral("note")), QString());
    if (!asReceived) {
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        if (plainTextNotesOnly(account))
            text = HalvardNSStringAdditions::stringWithStrippedHTMLPreserveLineBreaks(text, true);
    }
    item.setNotes(text);
}
void writeNotes(Out& out, const KRCoreCalCalendarItemProtocol& item, bool asStored)
{
    // Works on a copy: the stored notes keep their HTML even when the account gets plain text.
    // Notes without HTML skip the stripper.
    QString text = item.notes();
    if (!asStored && plainTextNotesOnly(out.account) && item.hasHTMLNotes())
        text = HalvardNSStringAdditions::stringWithStrippedHTMLPreserveLineBreaks(text, true);
    out.textValue(QStringLiteral("note"), text);
}

// The calendar check of tasks, events, notes and their templates.
bool writeCalendar(Out& out, const QString& method, const std::shared_ptr<KRCalCalendar>& calendar, const ObjectPtr& object)
{
    // Checked apart from the uid below, since reference() answers false for both and the log
    // should name the right cause. Either failure makes beginItem() give none.
    if (!calendar) {
        warn(method, QStringLiteral("Failed transforming object (missing Calendar): %1").arg(describeObject(object)));
        return false;
    }
    if (!out.reference(QStringLiteral("cal"), calendar)) {
        warn(method, QStringLiteral("Failed transforming object (missing Calendar UID): %1").arg(describeObject(object)));
        return false;
    }
    return true;
}

// The head of tasks, events, notes and templates: creation date, calendar, titles.
std::optional<Out> beginItem(const QString& method, const ObjectPtr& object, const std::shared_ptr<KRSyncAccount>& account,
                             KRCalCalendarStore* store, bool isTemplate)
{
    auto out = begin(method, object, account, store);
    if (!out)
        return std::nullopt;
    out->date(QStringLiteral("createdDate"), QStringLiteral("createdDate"));
    // A task, event or note is never sent without its calendar, so what has been written so far is
    // dropped here.
    if (!writeCalendar(*out, method, object->objectForKey<KRCalCalendar>(QStringLiteral("calendar")), object))
        return std::nullopt;
    if (isTemplate)
        out->text(QStringLiteral("templateTitle"), QStringLiteral("templateTitle"));
    out->text(QStringLiteral("title"), QStringLiteral("title"));
    return out;
}

// The tail of tasks, events and their templates: sensitivity to recurrence.
void writeItemTail(Out& out, const KRCalCalendarItemProtocol& item, const std::shared_ptr<KRCalRecurrenceRule>& rule, bool isTemplate)
{
    out.digits(QStringLiteral("sensitivity"), QStringLiteral("sensitivity"));
    writeNotes(out, item, isTemplate);
    // Templates carry a menu flag where tasks and events carry a colour. readItemTail() makes the
    // same split, and the two must stay in step.
    if (!isTemplate)
        out.colour(QStringLiteral("color"), QStringLiteral("itemColor"));
    out.text(QStringLiteral("icon"), QStringLiteral("icon"));
    // The url goes out on one line: a stored "a", newline, "b" is sent as "a b". The stored value
    // is not touched.
    out.textValue(QStringLiteral("url"), T::forceStringToSingleLine(item.url()));
    if (isTemplate)
        out.digits(QStringLiteral("showInMenu"), QStringLiteral("showInMenu"));
    // No rule means no key, which transformRecurrenceForItem() on the other side reads as "remove
    // the rule".
    if (rule)
        out.rec.insert(QStringLiteral("recurrence"), KROnlineRecordKinds::recurrenceAsDict(*rule));
}

// Sensitivity, notes, colour, icon, url and the template's menu flag, read the same for tasks
// and events.
void readItemTail(KROnlineIncoming& in, KRCoreCalCalendarItemProtocol& item, const std::shared_ptr<KRSyncAccount>& account, bool isTemplate)
{
    // `item` must be the same object that `in` wraps: notes and colour are set through `item`, the
    // other values through `in`.
    in.integer(QStringLiteral("sensitivity"), QStringLiteral("sensitivity"));
    readNotes(in, item, account, isTemplate);
    if (!isTemplate)
        in.colourOf(item, QStringLiteral("color"), QStringLiteral("itemColor"), KRColor());
    in.text(QStringLiteral("icon"), QStringLiteral("icon"));
    in.text(QStringLiteral("url"), QStringLiteral("url"));
    if (isTemplate)
        in.integer(QStringLiteral("showInMenu"), QStringLiteral("showInMenu"));
}

// Owners of alarms, locations and attachments: an event or a task (a note for attachments).
ObjectPtr itemOwner(const KROnlineIncoming& in, bool notes)
{
    // Looked up without a class and filtered afterwards, because the wire key "item" names tasks
    // and events alike. Null stands for an unknown uid as well as for an object of an unsuitable
    // class.
    ObjectPtr o = in.object(QStringLiteral("item"), QString());
    if (T::isKindOf(o, QStringLiteral("KRCalEvent")) || T::isKindOf(o, QStringLiteral("KRCalTask")) ||
        (notes && T::isKindOf(o, QStringLiteral("KRCalNote"))))
        return o;
    return nullptr;
}
ObjectPtr eventOf(const ObjectPtr& o)
{
    // Alarms hold a list of events, of which the first one counts; the single "event" link is read
    // only when that list is empty.
    const auto events = o->objectsForKey<KRCalEvent>(QStringLiteral("events"));
    return events.empty() ? o->objectForKey(QStringLiteral("event")) : ObjectPtr(events.front());
}

// ---- Outgoing, kind by kind ----

std::optional<KROnlineRecord> outgoingCalendar(const ObjectPtr& object, const std::shared_ptr<KRSyncAccount>& account, KRCalCalendarStore* store)
{
    // The name given to begin() serves the log only. When it gives none the reason is already
    // logged, or an argument was null, so nothing more is said here.
    auto out = begin(QStringLiteral("transformOutgoingCalendar"), object, account, store);
    if (!out)
        return std::nullopt;
    out->date(QStringLiteral("createdDate"), QStringLiteral("createdDate"));
    out->text(QStringLiteral("title"), QStringLiteral("title"));
    out->zone(QStringLiteral("tz"), QStringLiteral("timeZone"));
    out->text(QStringLiteral("notes"), QStringLiteral("notes"));
    out->colour(QStringLiteral("color"), QStringLiteral("color"));
    out->text(QStringLiteral("icon"), QStringLiteral("icon"));
    return out->rec;
}

std::optional<KROnlineRecord> outgoingContext(const ObjectPtr& object, const std::shared_ptr<KRSyncAccount>& account, KRCalCalendarStore* store)
{
    auto out = begin(QStringLiteral("transformOutgoingContext"), object, account, store);
    if (!out)
        return std::nullopt;
    out->text(QStringLiteral("title"), QStringLiteral("title"));
    // Sequence and hidden flag go out as JSON numbers, where tasks and events send most flags as
    // text.
    out->number(QStringLiteral("seq"), QStringLiteral("sequence"));
    out->number(QStringLiteral("hidden"), QStringLiteral("hidden"));
    out->text(QStringLiteral("icon"), QStringLiteral("icon"));
    return out->rec;
}

std::optional<KROnlineRecord> outgoingBeacon(const ObjectPtr& object, const std::shared_ptr<KRSyncAccount>& account, KRCalCalendarStore* store)
{
    auto out = begin(QStringLiteral("transformOutgoingBeacon"), object, account, store);
    if (!out)
        return std::nullopt;
    out->text(QStringLiteral("title"), QStringLiteral("title"));
    out->text(QStringLiteral("proximityUid"), QStringLiteral("proximityUUID"));
    // A stored 0 is sent, as number() leaves out only values that were never set.
    out->number(QStringLiteral("beaconMajor"), QStringLiteral("beaconMajor"));
    out->number(QStringLiteral("beaconMinor"), QStringLiteral("beaconMinor"));
    return out->rec;
}

std::optional<KROnlineRecord> outgoingTag(const ObjectPtr& object, const std::shared_ptr<KRSyncAccount>& account, KRCalCalendarStore* store)
{
    auto out = begin(QStringLiteral("transformOutgoingTag"), object, account, store);
    if (!out)
        return std::nullopt;
    out->text(QStringLiteral("title"), QStringLiteral("title"));
    out->colour(QStringLiteral("color"), QStringLiteral("color"));
    out->text(QStringLiteral("icon"), QStringLiteral("icon"));
    return out->rec;
}

std::optional<KROnlineRecord> outgoingFolder(const ObjectPtr& object, const std::shared_ptr<KRSyncAccount>& account, KRCalCalendarStore* store)
{
    auto out = begin(QStringLiteral("transformOutgoingProject"), object, account, store);
    if (!out)
        return std::nullopt;
    out->date(QStringLiteral("createdDate"), QStringLiteral("createdDate"));
    out->text(QStringLiteral("title"), QStringLiteral("title"));
    out->number(QStringLiteral("type"), QStringLiteral("typeInteger"));
    out->number(QStringLiteral("seq"), QStringLiteral("sequence"));
    // The template is optional, so reference()'s answer is ignored: one the account has no uid for
    // leaves the key out and the folder still goes.
    out->reference(QStringLiteral("defaultTemplate"), object->objectForKey(QStringLiteral("defaultTemplate")));
    // Wire and store names differ here: "dueDate" is the folder's end date and "compDate" its
    // completion date. incomingFolder() maps them back.
    out->date(QStringLiteral("dueDate"), QStringLiteral("endDate"));
    out->number(QStringLiteral("autoComp"), QStringLiteral("automaticallyCompleteProjectWithLastTask"));
    out->date(QStringLiteral("compDate"), QStringLiteral("completedDate"));
    out->colour(QStringLiteral("color"), QStringLiteral("itemColor"));
    return out->rec;
}

std::optional<KROnlineRecord> outgoingSmartGroup(const ObjectPtr& object, const std::shared_ptr<KRSyncAccount>& account, KRCalCalendarStore* store)
{
    auto out = begin(QStringLiteral("transformOutgoingSmartGroup"), object, account, store);
    if (!out)
        return std::nullopt;
    out->text(QStringLiteral("title"), QStringLiteral("title"));
    const QString entity = object->stringForKey(QStringLiteral("groupEntityName"));
    // Tasks give "Task"; another entity gives the empty text, and textValue() then leaves the key
    // out.
    const QString wireEntity = entity.isEmpty() ? QString() : T::smartGroupEntityToJson(entity);
    out->textValue(QStringLiteral("entityName"), wireEntity);
    // The stored form holds URIs in place of objects: they go out as record uids.
    const auto stored = object->valueForKey(QStringLiteral("predicateInternal")).value<objectstore::PredicatePtr>();
    if (stored) {
        // The filter is written whole or not at all. When some part of it has no wire form the
        // reader gives an invalid value, a warning is logged and the other keys still go out.
        const QVariant filter = T::predicateToJson(stored, wireEntity, account, store);
        if (filter.isValid())
            out->rec.insert(QStringLiteral("predicate"), filter);
        else
            warn(QStringLiteral("transformOutgoingSmartGroup"), QStringLiteral("Unable to transform predicate: %1").arg(stored->format()));
    }
    out->text(QStringLiteral("icon"), QStringLiteral("icon"));
    return out->rec;
}

// One body serves tasks and task templates. The parameter selects the template's title and menu
// flag, drops colour and completion date, and names the method for the log.
template <bool isTemplate>
std::optional<KROnlineRecord> outgoingTask(const ObjectPtr& object, const std::shared_ptr<KRSyncAccount>& account, KRCalCalendarStore* store)
{
    const QString method = isTemplate ? QStringLiteral("transformOutgoingTaskTemplate:") : QStringLiteral("transformOutgoingTask");
    auto* task = dynamic_cast<KRCalTask*>(object.get());
    auto out = task ? beginItem(method, object, account, store, isTemplate) : std::nullopt;
    if (!out)
        return std::nullopt;
    out->date(QStringLiteral("startDate"), QStringLiteral("startDateInternal"));
    out->digits(QStringLiteral("startDateHasTime"), QStringLiteral("startDateIncludesTimeInteger"));
    out->date(QStringLiteral("dueDate"), QStringLiteral("endDateInternal"));
    // The wire states the opposite of the stored flag: an all-day task sends "0", one due at a
    // time of day sends "1". An attribute that was never set leaves the key out.
    if (isSet(*object, QStringLiteral("isAllDay")))
        out->rec.insert(QStringLiteral("dueDateHasTime"), task->isAllDay() ? QStringLiteral("0") : QStringLiteral("1"));
    out->digits(QStringLiteral("recurrenceType"), QStringLiteral("recurrenceTypeInteger"));
    // Context, parent and project are optional links. One without a uid for the account is left
    // out and does not hold the task back.
    out->reference(QStringLiteral("context"), task->context());
    out->reference(QStringLiteral("parent"), task->parentTask());
    out->reference(QStringLiteral("project"), task->project());
    out->referenceList(QStringLiteral("tags"), QStringLiteral("tags"));
    out->number(QStringLiteral("seq"), QStringLiteral("sequence"));
    out->number(QStringLiteral("type"), QStringLiteral("typeInteger"));
    out->digits(QStringLiteral("action"), QStringLiteral("actionInteger"));
    out->digits(QStringLiteral("flagged"), QStringLiteral("flaggedInteger"));
    out->digits(QStringLiteral("priority"), QStringLiteral("priorityInteger"));
    // Sent as the text that priorityString() gives, which incomingTask() hands back to the
    // KRCalFCPriority constructor.
    if (const auto fc = task->fcPriority())
        out->rec.insert(QStringLiteral("fcPriority"), fc->priorityString());
    writeItemTail(*out, *task, task->recurrenceRule(), isTemplate);
    if (isTemplate) {
        out->digits(QStringLiteral("complete"), QStringLiteral("percentComplete"));
    } else {
        // A completion date settles the percentage: a task stored at 40 with such a date goes out
        // as "100". Without one the stored percentage is sent as it is.
        const QString completed = hasDate(*object, QStringLiteral("completedDate")) ? T::dateToJson(task->completedTime()) : QString();
        if (!completed.isEmpty()) {
            out->rec.insert(QStringLiteral("compDate"), completed);
            out->rec.insert(QStringLiteral("complete"), QStringLiteral("100"));
        } else {
            out->digits(QStringLiteral("complete"), QStringLiteral("percentComplete"));
        }
    }
    return out->rec;
}

// One body for events and event templates; templates have no meeting keys and take their title and
// menu flag from the shared helpers.
template <bool isTemplate>
std::optional<KROnlineRecord> outgoingEvent(const ObjectPtr& object, const std::shared_ptr<KRSyncAccount>& account, KRCalCalendarStore* store)
{
    const QString method = isTemplate ? QStringLiteral("transformOutgoingEventTemplate:") : QStringLiteral("transformOutgoingEvent");
    auto* event = dynamic_cast<KRCalEvent*>(object.get());
    auto out = event ? beginItem(method, object, account, store, isTemplate) : std::nullopt;
    if (!out)
        return std::nullopt;
    // The moment goes out in GMT and its zone under a key of its own, so neither changes the
    // other. Start and end each have their own zone.
    out->date(QStringLiteral("startDate"), QStringLiteral("startDateInternal"));
    out->zone(QStringLiteral("startDateTz"), QStringLiteral("startDateTimeZone"));
    out->date(QStringLiteral("endDate"), QStringLiteral("endDateInternal"));
    out->zone(QStringLiteral("endDateTz"), QStringLiteral("endDateTimeZone"));
    out->digits(QStringLiteral("isAllDay"), QStringLiteral("isAllDay"));
    out->digits(QStringLiteral("eventStatus"), QStringLiteral("eventStatusInteger"));
    out->digits(QStringLiteral("busyStatus"), QStringLiteral("busyStatusInteger"));
    // The meeting's number and uid belong to one real event, so a template made from it does not
    // carry them.
    if (!isTemplate) {
        out->digits(QStringLiteral("meetingSeq"), QStringLiteral("meetingSequence"));
        out->text(QStringLiteral("meetingUid"), QStringLiteral("meetingUID"));
    }
    out->referenceList(QStringLiteral("tags"), QStringLiteral("tags"));
    writeItemTail(*out, *event, event->recurrenceRule(), isTemplate);
    return out->rec;
}

std::optional<KROnlineRecord> outgoingException(const ObjectPtr& object, const std::shared_ptr<KRSyncAccount>& account, KRCalCalendarStore* store)
{
    const QString method = QStringLiteral("transformOutgoingException:");
    auto* exception = dynamic_cast<KRCalEventException*>(object.get());
    auto out = exception ? begin(method, object, account, store) : std::nullopt;
    if (!out)
        return std::nullopt;
    out->date(QStringLiteral("createdDate"), QStringLiteral("createdDate"));
    // An exception means nothing without its recurring event, so both a missing root and a root
    // without a uid stop the record.
    auto root = exception->exceptionRoot();
    if (!root) {
        warn(method, QStringLiteral("Failed transforming object (missing Root Event): %1").arg(describeObject(object)));
        return std::nullopt;
    }
    if (!out->reference(QStringLiteral("event"), root)) {
        warn(method, QStringLiteral("Failed transforming object (missing Root Event UID): %1").arg(describeObject(object)));
        return std::nullopt;
    }
    // "occurrence" is written as a full moment and flagged as such. Without the flag
    // incomingException() would keep only its day and take the time of day from the root event.
    if (hasDate(*object, QStringLiteral("originalOccurrenceDateInternal"))) {
        out->date(QStringLiteral("occurrence"), QStringLiteral("originalOccurrenceDateInternal"));
        out->rec.insert(QStringLiteral("occurrenceHasTime"), QStringLiteral("1"));
    }
    out->digits(QStringLiteral("isDeleted"), QStringLiteral("isDeletedException"));
    out->text(QStringLiteral("title"), QStringLiteral("title"));
    // "startDate" is where the occurrence lies now, "occurrence" above is the place in the series
    // it replaces. One moved from 10:00 to 14:00 sends 10:00 as "occurrence" and 14:00 as
    // "startDate".
    out->date(QStringLiteral("startDate"), QStringLiteral("occurrenceDateInternal"));
    out->zone(QStringLiteral("startDateTz"), QStringLiteral("startDateTimeZone"));
    out->date(QStringLiteral("endDate"), QStringLiteral("endDateInternal"));
    out->zone(QStringLiteral("endDateTz"), QStringLiteral("endDateTimeZone"));
    out->digits(QStringLiteral("isAllDay"), QStringLiteral("isAllDay"));
    out->digits(QStringLiteral("eventStatus"), QStringLiteral("eventStatusInteger"));
    out->digits(QStringLiteral("busyStatus"), QStringLiteral("busyStatusInteger"));
    out->referenceList(QStringLiteral("tags"), QStringLiteral("tags"));
    out->digits(QStringLiteral("sensitivity"), QStringLiteral("sensitivity"));
    // Sent as stored even for an account that wants plain text, unlike the notes of tasks and
    // events.
    out->textValue(QStringLiteral("note"), exception->notes());
    out->text(QStringLiteral("icon"), QStringLiteral("icon"));
    out->textValue(QStringLiteral("url"), T::forceStringToSingleLine(exception->url()));
    return out->rec;
}

// One body for written and voice notes. A voice note ends after its text; folder, tags, icon, pin
// date and user change date belong to written notes.
template <bool voice>
std::optional<KROnlineRecord> outgoingNote(const ObjectPtr& object, const std::shared_ptr<KRSyncAccount>& account, KRCalCalendarStore* store)
{
    const QString method = voice ? QStringLiteral("transformOutgoingVoiceNote") : QStringLiteral("transformOutgoingNote");
    auto* note = dynamic_cast<KRCalNote*>(object.get());
    auto out = note ? beginItem(method, object, account, store, false) : std::nullopt;
    if (!out)
        return std::nullopt;
    writeNotes(*out, *note, voice);
    if (!voice) {
        // The wire says "folder" where the store says "project"; incomingNote() maps it back.
        out->reference(QStringLiteral("folder"), object->objectForKey(QStringLiteral("project")));
        out->referenceList(QStringLiteral("tags"), QStringLiteral("tags"));
        out->text(QStringLiteral("icon"), QStringLiteral("icon"));
        out->date(QStringLiteral("pinToDate"), QStringLiteral("dateToPinOnCalendar"));
        out->date(QStringLiteral("lastUserModDate"), QStringLiteral("lastModifiedDate"));
    }
    return out->rec;
}

std::optional<KROnlineRecord> outgoingAlarm(const ObjectPtr& object, const std::shared_ptr<KRSyncAccount>& account, KRCalCalendarStore* store)
{
    const QString method = QStringLiteral("transformOutgoingAlarm:");
    auto out = begin(method, object, account, store);
    if (!out)
        return std::nullopt;
    // The owner: the task, else an exception itself, else a row's recurring event.
    ObjectPtr owner = object->objectForKey(QStringLiteral("task"));
    if (!owner) {
        const auto events = object->objectsForKey<KRCalEvent>(QStringLiteral("events"));
        if (!events.empty()) {
            const auto& e = events.front();
            // Only the first event is looked at. An exception owns its alarm itself. For another
            // event the root is named, since that is the one with a record of its own in the
            // series; a root, or an event without one, stands for itself.
            owner = dynamic_cast<KRCalEventException*>(e.get()) ? ObjectPtr(e) : ObjectPtr(e->isRootEvent() || !e->rootItem() ? e : e->rootItem());
        }
    }
    if (!owner) {
        warn(method, QStringLiteral("Failed transforming object (missing Calendar Item): %1").arg(describeObject(object)));
        return std::nullopt;
    }
    // The owner is required: without its uid a receiver could not attach the alarm to anything.
    if (!out->reference(QStringLiteral("item"), owner)) {
        warn(method, QStringLiteral("Failed transforming object (missing Calendar Item UID): %1").arg(describeObject(object)));
        return std::nullopt;
    }
    // One trigger form is sent, the absolute date having priority over the offset. incomingAlarm()
    // checks them in the same order.
    if (hasDate(*object, QStringLiteral("absoluteTriggerDate")))
        out->date(QStringLiteral("triggerDate"), QStringLiteral("absoluteTriggerDate"));
    else
        out->digits(QStringLiteral("relativeTrigger"), QStringLiteral("relativeTrigger"));
    out->digits(QStringLiteral("action"), QStringLiteral("action"));
    out->text(QStringLiteral("sound"), QStringLiteral("sound"));
    out->digits(QStringLiteral("seq"), QStringLiteral("sequence"));
    out->text(QStringLiteral("email"), QStringLiteral("email"));
    return out->rec;
}

std::optional<KROnlineRecord> outgoingAttendee(const ObjectPtr& object, const std::shared_ptr<KRSyncAccount>& account, KRCalCalendarStore* store)
{
    const QString method = QStringLiteral("transformOutgoingAttendee:");
    auto out = begin(method, object, account, store);
    if (!out)
        return std::nullopt;
    // Compared by exact entity name, as organizers and attendees travel in the same kind and are
    // told apart by "isOrganizer" alone.
    const bool organizer = object->entityName() == QLatin1String("KRCalOrganizer");
    // An organizer may be tied to its event through the event's organizer link alone.
    ObjectPtr event = object->objectForKey(QStringLiteral("event"));
    if (!event && organizer)
        event = object->objectForKey(QStringLiteral("organizerEvent"));
    // An event without a uid stops the record, while a person without any event goes out without
    // the key.
    if (event && !out->reference(QStringLiteral("event"), event)) {
        warn(method, QStringLiteral("Failed transforming object (missing Event UID): %1").arg(describeObject(object)));
        return std::nullopt;
    }
    out->text(QStringLiteral("address"), QStringLiteral("address"));
    out->text(QStringLiteral("name"), QStringLiteral("commonName"));
    out->text(QStringLiteral("email"), QStringLiteral("email"));
    out->digits(QStringLiteral("isRequired"), QStringLiteral("isRequired"));
    out->digits(QStringLiteral("isResource"), QStringLiteral("isResource"));
    out->digits(QStringLiteral("status"), QStringLiteral("status"));
    // Written for organizers only; the reader takes a missing key as "0".
    if (organizer)
        out->rec.insert(QStringLiteral("isOrganizer"), QStringLiteral("1"));
    return out->rec;
}

std::optional<KROnlineRecord> outgoingDelegate(const ObjectPtr& object, const std::shared_ptr<KRSyncAccount>& account, KRCalCalendarStore* store)
{
    const QString method = QStringLiteral("transformOutgoingDelegate:");
    auto out = begin(method, object, account, store);
    if (!out)
        return std::nullopt;
    const ObjectPtr task = object->objectForKey(QStringLiteral("task"));
    // The same rule as for attendees: a task that is linked but has no uid stops the record, no
    // task at all does not.
    if (task && !out->reference(QStringLiteral("task"), task)) {
        warn(method, QStringLiteral("Failed transforming object (missing Task UID): %1").arg(describeObject(object)));
        return std::nullopt;
    }
    out->text(QStringLiteral("address"), QStringLiteral("address"));
    out->text(QStringLiteral("name"), QStringLiteral("commonName"));
    out->text(QStringLiteral("email"), QStringLiteral("email"));
    // The wire's "info" and "status" come from the delegatedInfo and delegatedStatus attributes.
    out->text(QStringLiteral("info"), QStringLiteral("delegatedInfo"));
    out->digits(QStringLiteral("status"), QStringLiteral("delegatedStatus"));
    return out->rec;
}

std::optional<KROnlineRecord> outgoingLocation(const ObjectPtr& object, const std::shared_ptr<KRSyncAccount>& account, KRCalCalendarStore* store)
{
    const QString method = QStringLiteral("transformOutgoingLocation:");
    auto out = begin(method, object, account, store);
    if (!out)
        return std::nullopt;
    // An event takes precedence over a task, and both travel under the one key "item".
    ObjectPtr item = object->objectForKey(QStringLiteral("event"));
    if (!item)
        item = object->objectForKey(QStringLiteral("task"));
    // Each row holds the wire key, the linked object and the word for the log.
    const std::pair<const char*, std::pair<ObjectPtr, const char*>> owners[] = {
        {"item", {item, "Calendar Item"}},
        {"context", {object->objectForKey(QStringLiteral("context")), "Context"}},
        {"beacon", {object->objectForKey(QStringLiteral("beacon")), "Beacon"}},
    };
    for (const auto& [key, owner] : owners) {
        // An empty link is passed over, but a link whose target has no uid refuses the whole
        // location, so it never arrives with an owner silently missing.
        if (owner.first && !out->reference(QString::fromLatin1(key), owner.first)) {
            warn(method, QStringLiteral("Failed transforming object (missing %1 UID): %2").arg(QString::fromLatin1(owner.second), describeObject(object)));
            return std::nullopt;
        }
    }
    out->text(QStringLiteral("title"), QStringLiteral("title"));
    out->text(QStringLiteral("desc"), QStringLiteral("locationDescription"));
    // Coordinates and radius go out as JSON numbers, and only when set; a location without a
    // position therefore sends none instead of 0, 0.
    out->real(QStringLiteral("lat"), QStringLiteral("latitude"));
    out->real(QStringLiteral("long"), QStringLiteral("longitude"));
    out->real(QStringLiteral("radius"), QStringLiteral("locationNotificationRadius"));
    out->digits(QStringLiteral("enable"), QStringLiteral("enable"));
    out->number(QStringLiteral("proximity"), QStringLiteral("proximity"));
    if (object->entityName() == QLatin1String("KRLocationBookmark"))
        out->rec.insert(QStringLiteral("isBookmark"), QStringLiteral("1"));
    return out->rec;
}

std::optional<KROnlineRecord> outgoingAttachment(const ObjectPtr& object, const std::shared_ptr<KRSyncAccount>& account, KRCalCalendarStore* store)
{
    const QString method = QStringLiteral("transformOutgoingAttachment:");
    auto* attachment = dynamic_cast<KRCalAttachmentInfo*>(object.get());
    // The remote key lives on the attachment's own type of sync record, not on the attachment. It
    // is checked before begin(), as an attachment whose payload has not been uploaded has nothing
    // to refer to.
    auto record = attachment && account && store ? std::dynamic_pointer_cast<KRCalAttachmentSyncInfo>(store->syncInfoForItem(object, account)) : nullptr;
    if (!record || record->remoteKey().isEmpty()) {
        warn(method, QStringLiteral("Failed transforming object (missing remoteKey - attachment payload wasn't uploaded successfully): %1")
                         .arg(describeObject(object)));
        return std::nullopt;
    }
    auto out = begin(method, object, account, store);
    if (!out)
        return std::nullopt;
    const ObjectPtr item = attachment->calendarItem();
    // An owner without a uid stops the record; an attachment without an owner is still written.
    if (item && !out->reference(QStringLiteral("item"), item)) {
        warn(method, QStringLiteral("Failed transforming object (missing Calendar Item UID): %1").arg(describeObject(object)));
        return std::nullopt;
    }
    out->digits(QStringLiteral("seq"), QStringLiteral("sequence"));
    const int type = attachment->attachmentType();
    out->rec.insert(QStringLiteral("type"), QString::number(type));
    // A contact's key is a plain uid. For pictures and audio it is JSON text, parsed here so that
    // "blobInfo" arrives as an object; incomingAttachment() turns that object back into text.
    if (type == kAttachmentContact) {
        out->rec.insert(QStringLiteral("contactUid"), record->remoteKey());
    } else if (type == kAttachmentPicture || type == kAttachmentAudio) {
        out->rec.insert(QStringLiteral("blobInfo"), QJsonDocument::fromJson(record->remoteKey().toUtf8()).toVariant());
    } else {
        warn(method, QStringLiteral("Skipping unsupported attachment type: %1").arg(type));
        // The type was already written, but returning none drops the record with it.
        return std::nullopt;
    }
    return out->rec;
}

// ---- Incoming, kind by kind ----

bool incomingCalendar(const ObjectPtr& object, const QVariantMap&, KROnlineIncoming& in)
{
    // Built-in calendars take only their colour, icon and a missing creation date.
    const bool internal = dynamic_cast<KRInternalCalendar*>(object.get()) != nullptr;
    if (!internal) {
        in.text(QStringLiteral("title"), QStringLiteral("title"));
        in.zone(QStringLiteral("tz"), QStringLiteral("timeZone"));
        in.text(QStringLiteral("notes"), QStringLiteral("notes"));
    }
    // Black is the fallback for calendars; tags and folders fall back on a default-made colour.
    in.colour(QStringLiteral("color"), QStringLiteral("color"), KRColor::blackColor());
    in.text(QStringLiteral("icon"), QStringLiteral("icon"));
    in.createdWhenMissing();
    return true;
}

// There is nothing a context could be refused for: missing values become the attributes' defaults,
// so the answer is always true.
bool incomingContext(const ObjectPtr&, const QVariantMap&, KROnlineIncoming& in)
{
    in.text(QStringLiteral("title"), QStringLiteral("title"));
    in.integer(QStringLiteral("seq"), QStringLiteral("sequence"));
    in.integer(QStringLiteral("hidden"), QStringLiteral("hidden"));
    in.text(QStringLiteral("icon"), QStringLiteral("icon"));
    return true;
}

bool incomingBeacon(const ObjectPtr& object, const QVariantMap& json, KROnlineIncoming& in)
{
    in.text(QStringLiteral("title"), QStringLiteral("title"));
    // Unlike text(), a missing or empty uid clears the attribute and does not bring in its
    // default.
    object->setValue(T::jsonToString(json.value(QStringLiteral("proximityUid")), QString()).isEmpty()
                         ? QVariant()
                         : QVariant(T::jsonToString(json.value(QStringLiteral("proximityUid")), QString())),
                     QStringLiteral("proximityUUID"));
    in.integer(QStringLiteral("beaconMajor"), QStringLiteral("beaconMajor"));
    in.integer(QStringLiteral("beaconMinor"), QStringLiteral("beaconMinor"));
    return true;
}

bool incomingTag(const ObjectPtr&, const QVariantMap&, KROnlineIncoming& in)
{
    in.text(QStringLiteral("title"), QStringLiteral("title"));
    in.colour(QStringLiteral("color"), QStringLiteral("color"), KRColor());
    in.text(QStringLiteral("icon"), QStringLiteral("icon"));
    return true;
}

bool incomingFolder(const ObjectPtr& object, const QVariantMap& json, KROnlineIncoming& in)
{
    auto project = std::dynamic_pointer_cast<KRProject>(object);
    if (!project)
        return false;
    in.createdWhenMissing();
    in.text(QStringLiteral("title"), QStringLiteral("title"));
    in.integer(QStringLiteral("type"), QStringLiteral("typeInteger"));
    in.integer(QStringLiteral("seq"), QStringLiteral("sequence"));
    // May give a placeholder template when the uid is not known yet, so a folder can be applied
    // before its template. It needs the project and the account to make one, which is why the
    // general reference() is not used.
    object->setObject(in.t.jsonToTaskTemplateWithUid(json.value(QStringLiteral("defaultTemplate")), project, in.account, in.store, nullptr),
                      QStringLiteral("defaultTemplate"));
    project->setEndTime(in.dateValue(QStringLiteral("dueDate")).value_or(platform::noDateTime));
    in.integer(QStringLiteral("autoComp"), QStringLiteral("automaticallyCompleteProjectWithLastTask"));
    in.date(QStringLiteral("compDate"), QStringLiteral("completedDate"));
    in.colour(QStringLiteral("color"), QStringLiteral("itemColor"), KRColor());
    // The record carries no percentage for folders. It follows from the completion date, 100 with
    // one and 0 without, so this line has to come after that date is stored.
    object->setValue(qint64(hasDate(*object, QStringLiteral("completedDate")) ? 100 : 0), QStringLiteral("percentComplete"));
    return true;
}

bool incomingSmartGroup(const ObjectPtr& object, const QVariantMap& json, KROnlineIncoming& in)
{
    auto group = std::dynamic_pointer_cast<KRSmartGroup>(object);
    if (!group)
        return false;
    // Decoded and checked whole before anything changes: a refused record leaves the group as it was.
    const objectstore::PredicatePtr filter = in.t.jsonToPredicate(json.value(QStringLiteral("predicate")), in.store, nullptr);
    if (!filter) {
        error(QStringLiteral("smartGroupAttributeUpdateBlock"), QStringLiteral("Nil predicate, this Smart Group is unsyncable: %1").arg(describeRecord(json)));
        return false;
    }
    // A record that names no entity is checked against the attribute's default entity.
    const QString entity = T::jsonToSmartGroupEntity(json.value(QStringLiteral("entityName")), in.def(QStringLiteral("groupEntityName")).toString());
    // Reading proved only that each part is known; this checks that the filter may be used for the
    // entity. The logged reason goes in together with the record in one arg() call, so percent
    // signs in either are not expanded.
    const auto check = KRSmartGroup::validateOutsidePredicate(filter, entity);
    if (!check.ok) {
        error(QStringLiteral("smartGroupAttributeUpdateBlock"),
              QStringLiteral("Refused predicate (%1), this Smart Group is unsyncable: %2").arg(check.error, describeRecord(json)));
        return false;
    }
    in.text(QStringLiteral("title"), QStringLiteral("title"));
    // An empty name would leave the group without an entity, so it becomes the task class.
    group->setGroupEntityName(entity.isEmpty() ? QStringLiteral("KRCalTask") : entity);
    group->setPredicateFromOutside(filter);
    in.text(QStringLiteral("icon"), QStringLiteral("icon"));
    return true;
}

// One body for tasks and task templates. Several steps depend on earlier ones: the time flags come
// before the dates they govern, calendar, project and priority before the parent, and the
// completion date before the percentage.
template <bool isTemplate>
bool incomingTask(const ObjectPtr& object, const QVariantMap& json, KROnlineIncoming& in)
{
    auto task = std::dynamic_pointer_cast<KRCalTask>(object);
    // The calendar is the account's default task calendar; the record's "cal" is not read here.
    // Without such a calendar the task is refused before anything is changed.
    auto calendar = in.account ? in.account->defaultTaskCalendar() : nullptr;
    if (!task || !calendar) {
        error(isTemplate ? QStringLiteral("taskTemplateAttributeUpdateBlock") : QStringLiteral("taskAttributeUpdateBlock"),
              QStringLiteral("Unable to find Default Task Calendar.  Unable to create %1 from object dict: %2")
                  .arg(isTemplate ? QStringLiteral("Task Template") : QStringLiteral("Task"), describeRecord(json)));
        return false;
    }
    task->setCalendar(calendar);
    if (isTemplate)
        in.text(QStringLiteral("templateTitle"), QStringLiteral("templateTitle"));
    in.text(QStringLiteral("title"), QStringLiteral("title"));
    // When the record does not say whether the start has a time, a task counts as having none,
    // while a template takes the attribute's default.
    const QVariant startFallback = isTemplate ? in.def(QStringLiteral("startDateIncludesTimeInteger")) : QVariant(qint64(0));
    // Must come before the start date, since the next statement asks the task for this flag to
    // choose the zone.
    task->setStartDateIncludesTimeInteger(in.integerValue(QStringLiteral("startDateHasTime"), startFallback) != 0);
    // With a time the text is a moment in GMT. Without one it is a day, read in the display zone
    // so that the user sees that same day: "00:00:00Z" read as GMT would be 19:00 on the previous
    // day in a zone five hours west.
    task->setStartTime(in.dateValue(QStringLiteral("startDate"), task->startDateIncludesTime() ? std::optional<QTimeZone>()
                                                                                                : Merge::displayTimeZone())
                           .value_or(platform::noDateTime));
    // Only a key that is absent altogether gives a template its default. JSON null is a valid
    // QVariant, takes the other branch and reads as 0.
    const QVariant dueHasTime = json.value(QStringLiteral("dueDateHasTime"));
    if (isTemplate && !dueHasTime.isValid())
        task->setIsAllDayFlag(in.def(QStringLiteral("isAllDay")).toBool());
    else
        task->setIsAllDayFlag(in.integerValue(QStringLiteral("dueDateHasTime"), qint64(0)) == 0);
    // The same choice of zone as for the start, so the all-day flag must already be set.
    task->setEndTime(in.dateValue(QStringLiteral("dueDate"), task->isAllDay() ? Merge::displayTimeZone() : std::optional<QTimeZone>())
                         .value_or(platform::noDateTime));
    in.integer(QStringLiteral("recurrenceType"), QStringLiteral("recurrenceTypeInteger"));
    in.reference(QStringLiteral("context"), QStringLiteral("context"), QStringLiteral("KRContext"));
    auto project = std::dynamic_pointer_cast<KRProject>(in.object(QStringLiteral("project"), QStringLiteral("KRProject")));
    // A task whose folder is missing or unknown goes to the Inbox; a template may stay without a
    // folder.
    if (!project && !isTemplate)
        project = in.inbox.inboxOf(in.store);
    task->setProject(project);
    in.referenceList(QStringLiteral("tags"), QStringLiteral("tags"), QStringLiteral("KRTag"));
    in.integer(QStringLiteral("seq"), QStringLiteral("sequence"));
    in.integer(QStringLiteral("type"), QStringLiteral("typeInteger"));
    in.integer(QStringLiteral("action"), QStringLiteral("actionInteger"));
    in.integer(QStringLiteral("flagged"), QStringLiteral("flaggedInteger"));
    in.integer(QStringLiteral("priority"), QStringLiteral("priorityInteger"));
    const QString fc = T::jsonToString(json.value(QStringLiteral("fcPriority")), QString());
    // An empty or missing text removes the priority instead of building one from nothing.
    task->setFCPriority(fc.isEmpty() ? std::nullopt : std::optional<KRCalFCPriority>(KRCalFCPriority(fc)));
    if (isTemplate)
        in.integer(QStringLiteral("complete"), QStringLiteral("percentComplete"));
    readItemTail(in, *task, in.account, isTemplate);
    // Deliberately late: for an unknown parent a placeholder is made that copies calendar,
    // project, priority and date flags from this task, so those must already hold the received
    // values.
    task->setParentTask(std::dynamic_pointer_cast<KRCalTask>(in.t.jsonToParentTaskWithUid(json.value(QStringLiteral("parent")), task, in.store, nullptr)));
    if (!isTemplate) {
        in.date(QStringLiteral("compDate"), QStringLiteral("completedDate"));
        const qint64 complete = in.integerOrDefault(QStringLiteral("complete"), QStringLiteral("percentComplete"));
        // Asked after the completion date is stored. A completed task is set to 100 whatever the
        // record says, and its coming notifications are cleared. For an open one a received 100
        // becomes 0, so that the percentage does not contradict the missing completion, while 40
        // stays 40.
        if (task->isCompleted()) {
            object->setValue(qint64(100), QStringLiteral("percentComplete"));
            task->clearFutureNotificationsUsingStore(in.store);
        } else {
            object->setValue(complete == 100 ? qint64(0) : complete, QStringLiteral("percentComplete"));
        }
    }
    // A helper made for this one call, as reading a rule needs no Inbox. It is called even without
    // the key, because a missing recurrence must remove the rule the task has.
    KROnlineRecordKinds(in.t).transformRecurrenceForItem(object, json.value(QStringLiteral("recurrence")), in.store);
    in.createdWhenMissing();
    return true;
}

// One body for events and event templates. The all-day flag is stored before the dates, whose zone
// depends on it, and the recurrence cache is dropped last, when dates and rule are in place.
template <bool isTemplate>
bool incomingEvent(const ObjectPtr& object, const QVariantMap& json, KROnlineIncoming& in)
{
    auto event = std::dynamic_pointer_cast<KRCalEvent>(object);
    if (!event)
        return false;
    // Unlike tasks, events take the calendar that the record names.
    auto calendar = std::dynamic_pointer_cast<KRCalCalendar>(in.object(QStringLiteral("cal"), QStringLiteral("KRCalCalendar")));
    if (isTemplate && !calendar) {
        error(QStringLiteral("eventTemplateAttributeUpdateBlock"),
              QStringLiteral("Invalid calendar.  Unable to create Event Template from object dict: %1").arg(describeRecord(json)));
        return false;
    }
    // An event with an unknown calendar moves to the default event calendar with a warning, where
    // a template was refused above.
    if (!calendar) {
        calendar = Merge(in.t).defaultEventCalendar(in.store);
        warn(QStringLiteral("eventAttributeUpdateBlock"), QStringLiteral("Invalid calendar.  Setting Calendar '%1' instead.  %2")
                                                              .arg(calendar ? calendar->title() : QString(), describeRecord(json)));
    }
    // Without any calendar the event keeps the one it has.
    if (calendar)
        event->setCalendar(calendar);
    if (isTemplate)
        in.text(QStringLiteral("templateTitle"), QStringLiteral("templateTitle"));
    in.text(QStringLiteral("title"), QStringLiteral("title"));
    in.integer(QStringLiteral("isAllDay"), QStringLiteral("isAllDay"));
    // All-day dates are days and are read in the display zone, others as GMT. The flag just stored
    // is asked, so a missing "isAllDay" follows the attribute's default here too.
    const std::optional<QTimeZone> zone = event->isAllDay() ? std::optional<QTimeZone>(Merge::displayTimeZone()) : std::nullopt;
    event->setStartTime(in.dateValue(QStringLiteral("startDate"), zone).value_or(platform::noDateTime));
    // Stored beside the dates and not used to read them.
    in.zone(QStringLiteral("startDateTz"), QStringLiteral("startDateTimeZone"));
    event->setEndTime(in.dateValue(QStringLiteral("endDate"), zone).value_or(platform::noDateTime));
    in.zone(QStringLiteral("endDateTz"), QStringLiteral("endDateTimeZone"));
    in.integer(QStringLiteral("eventStatus"), QStringLiteral("eventStatusInteger"));
    in.integer(QStringLiteral("busyStatus"), QStringLiteral("busyStatusInteger"));
    if (!isTemplate) {
        // The meeting's number only ever rises: with 3 stored, a received 2 is ignored and 4 is
        // taken, so an older record can't turn the meeting back.
        const qint64 seq = in.integerValue(QStringLiteral("meetingSeq"), in.def(QStringLiteral("meetingSequence")));
        if (seq > event->meetingSequence())
            event->setMeetingSequence(seq);
        const QString meetingUid = T::jsonToString(json.value(QStringLiteral("meetingUid")), QString());
        // A record without a meeting uid keeps the one the event has, unlike most texts, which are
        // reset.
        if (!meetingUid.isEmpty())
            event->setMeetingUID(meetingUid);
    }
    in.referenceList(QStringLiteral("tags"), QStringLiteral("tags"), QStringLiteral("KRTag"));
    readItemTail(in, *event, in.account, isTemplate);
    KROnlineRecordKinds(in.t).transformRecurrenceForItem(object, json.value(QStringLiteral("recurrence")), in.store);
    in.createdWhenMissing();
    // Occurrences worked out from the old dates or rule no longer hold, so this has to follow
    // both.
    if (!isTemplate)
        Merge::dumpRecurrenceCacheIfObjectIsARecurringRootEvent(object);
    return true;
}

bool incomingException(const ObjectPtr& object, const QVariantMap& json, KROnlineIncoming& in)
{
    auto exception = std::dynamic_pointer_cast<KRCalEventException>(object);
    // The root must already be on this device. If not, the exception is refused but not listed as
    // bad, because the root may still arrive.
    auto root = std::dynamic_pointer_cast<KRCalEvent>(in.object(QStringLiteral("event"), QStringLiteral("KRCalEvent")));
    if (!exception || !root) {
        error(QStringLiteral("exceptionAttributeUpdateBlock"),
              QStringLiteral("Missing Root Event.  Unable to create Exception from object dict: %1").arg(describeRecord(json)));
        return false;
    }
    // Read into a local first, as it decides the zone of the three dates below and the object must
    // stay unchanged until the checks are passed.
    const bool allDay = in.integerValue(QStringLiteral("isAllDay"), in.def(QStringLiteral("isAllDay"))) != 0;
    const QTimeZone zone = allDay ? Merge::displayTimeZone() : QTimeZone::utc();
    T::Date original;
    if (in.integerValue(QStringLiteral("occurrenceHasTime"), qint64(0)) != 0) {
        // The flag says that the text is a full moment, so it is taken as it stands.
        original = in.dateValue(QStringLiteral("occurrence"), zone);
    } else if (json.value(QStringLiteral("occurrence")).typeId() == QMetaType::QString) {
        // Here only the day counts. The part before "T" is joined with the root's time of day, so
        // with a root at 09:30 a text for the 14th gives the 14th at 09:30, the moment at which
        // the series has its occurrence.
        auto rule = root->recurrenceRule();
        const QString ruleZone = rule ? rule->creationTimeZone() : QString();
        // The rule's own zone decides on which day an occurrence falls; a rule without one is read
        // in the display zone.
        const QTimeZone merged = ruleZone.isEmpty() ? Merge::displayTimeZone() : QTimeZone(ruleZone.toUtf8());
        original = T::jsonToDateMergingTime(json.value(QStringLiteral("occurrence")).toString().section(u'T', 0, 0), root->startTime(),
                                            merged, std::nullopt);
    } else if (hasDate(*object, QStringLiteral("originalOccurrenceDate"))) {
        // The record gives no usable occurrence, but the exception already has one from before and
        // keeps it.
        original = exception->originalOccurrenceDate();
    }
    // No occurrence can lie before the series begins, so such a record can never apply. It is
    // therefore listed as bad, in contrast to the missing root above.
    if (!original || *original < root->startTime()) {
        error(QStringLiteral("exceptionAttributeUpdateBlock"),
              QStringLiteral("Missing or invalid original occurrence date.  Unable to create Exception from object dict: %1").arg(describeRecord(json)));
        listBad(in.t, in.record, in.kind);
        return false;
    }
    // The first change to the exception; the refusals above leave it as it was.
    exception->setExceptionRoot(root);
    in.integer(QStringLiteral("isDeleted"), QStringLiteral("isDeletedException"));
    in.text(QStringLiteral("title"), QStringLiteral("title"));
    // The value read above is stored, not read again, so the flag and the zone used for the dates
    // can't disagree.
    object->setValue(allDay, QStringLiteral("isAllDay"));
    exception->setOriginalOccurrenceDate(*original);
    exception->setOccurrenceDate(in.dateValue(QStringLiteral("startDate"), zone).value_or(platform::noDateTime));
    in.zone(QStringLiteral("startDateTz"), QStringLiteral("startDateTimeZone"));
    exception->setEndTime(in.dateValue(QStringLiteral("endDate"), zone).value_or(platform::noDateTime));
    in.zone(QStringLiteral("endDateTz"), QStringLiteral("endDateTimeZone"));
    in.integer(QStringLiteral("busyStatus"), QStringLiteral("busyStatusInteger"));
    in.referenceList(QStringLiteral("tags"), QStringLiteral("tags"), QStringLiteral("KRTag"));
    in.integer(QStringLiteral("sensitivity"), QStringLiteral("sensitivity"));
    // Notes are kept as received, matching outgoingException(), which sends them as stored.
    readNotes(in, *exception, in.account, true);
    in.text(QStringLiteral("icon"), QStringLiteral("icon"));
    in.text(QStringLiteral("url"), QStringLiteral("url"));
    in.createdWhenMissing();
    return true;
}

template <bool voice>
bool incomingNote(const ObjectPtr& object, const QVariantMap& json, KROnlineIncoming& in)
{
    auto note = std::dynamic_pointer_cast<KRCalNote>(object);
    // Like tasks, notes go to the account's default calendar for their kind, and the record's
    // "cal" is not read.
    auto calendar = in.account ? in.account->defaultNotesCalendar() : nullptr;
    if (!note || !calendar) {
        error(voice ? QStringLiteral("voiceNoteAttributeUpdateBlock") : QStringLiteral("noteAttributeUpdateBlock"),
              QStringLiteral("Unable to find Default Notes Calendar.  Unable to create %1 from object dict: %2")
                  .arg(voice ? QStringLiteral("Voice Note") : QStringLiteral("Note"), describeRecord(json)));
        return false;
    }
    note->setCalendar(calendar);
    in.text(QStringLiteral("title"), QStringLiteral("title"));
    readNotes(in, *note, in.account, voice);
    // A voice note has no further keys. Returning here keeps the reads below from resetting
    // folder, tags, icon and pin date to defaults because their keys are missing.
    if (voice) {
        object->setValue(true, QStringLiteral("isVoiceNote"));
        in.createdWhenMissing();
        return true;
    }
    in.reference(QStringLiteral("folder"), QStringLiteral("project"), QStringLiteral("KRProject"));
    in.referenceList(QStringLiteral("tags"), QStringLiteral("tags"), QStringLiteral("KRTag"));
    in.text(QStringLiteral("icon"), QStringLiteral("icon"));
    in.date(QStringLiteral("pinToDate"), QStringLiteral("dateToPinOnCalendar"));
    // Stored only when the record gives a date, so that a missing one does not clear the date the
    // note has.
    if (const auto modified = in.dateValue(QStringLiteral("lastUserModDate")))
        object->setDate(*modified, QStringLiteral("lastModifiedDate"));
    // A written note takes the record's creation date even when it already has one; a voice note
    // fills in only a missing one.
    in.date(QStringLiteral("createdDate"), QStringLiteral("createdDate"));
    return true;
}

bool incomingAlarm(const ObjectPtr& object, const QVariantMap& json, KROnlineIncoming& in)
{
    // An alarm that already has an owner keeps it and needs no "item" in the record; only a new or
    // loose one is tied here.
    const bool owned = object->objectForKey(QStringLiteral("task")) || object->countForKey(QStringLiteral("events")) > 0;
    if (!owned) {
        const ObjectPtr owner = itemOwner(in, false);
        if (!owner) {
            error(QStringLiteral("alarmAttributeUpdateBlock"),
                  QStringLiteral("Missing required CalendarItem.  Unable to create Alarm from object dict: %1").arg(describeRecord(json)));
            return false;
        }
        // Tasks are linked directly, events through a list, here with the owner as its only entry.
        if (T::isKindOf(owner, QStringLiteral("KRCalTask")))
            object->setObject(owner, QStringLiteral("task"));
        else
            object->setObjects({owner}, QStringLiteral("events"));
    }
    // An alarm has one trigger, so setting either form clears the other. A record with both is
    // read as absolute.
    if (const auto trigger = in.dateValue(QStringLiteral("triggerDate"))) {
        object->setDate(*trigger, QStringLiteral("absoluteTriggerDate"));
        object->setValue(QVariant(), QStringLiteral("relativeTrigger"));
    } else {
        const QVariant relative = T::jsonToInteger(json.value(QStringLiteral("relativeTrigger")), in.def(QStringLiteral("relativeTrigger")));
        // With neither a received offset nor a default, the trigger the alarm already has stays as
        // it is.
        if (relative.isValid() && !relative.isNull()) {
            object->setValue(relative.toLongLong(), QStringLiteral("relativeTrigger"));
            object->setValue(QVariant(), QStringLiteral("absoluteTriggerDate"));
        }
    }
    in.integer(QStringLiteral("action"), QStringLiteral("action"));
    in.text(QStringLiteral("sound"), QStringLiteral("sound"));
    in.integer(QStringLiteral("seq"), QStringLiteral("sequence"));
    in.text(QStringLiteral("email"), QStringLiteral("email"));
    // An event's cached occurrences may hold the old alarm. The cache belongs to the recurring
    // event, so for an alarm on one of its occurrences the root is passed.
    if (ObjectPtr event = eventOf(object)) {
        auto e = std::dynamic_pointer_cast<KRCalEvent>(event);
        Merge::dumpRecurrenceCacheIfObjectIsARecurringRootEvent(e && e->rootItem() ? ObjectPtr(e->rootItem()) : event);
    }
    return true;
}

bool incomingAttendee(const ObjectPtr& object, const QVariantMap& json, KROnlineIncoming& in)
{
    const ObjectPtr event = in.object(QStringLiteral("event"), QStringLiteral("KRCalEvent"));
    if (!event) {
        error(QStringLiteral("attendeeAttributeUpdateBlock"),
              QStringLiteral("Missing required Event.  Unable to create Organizer/Attendee from object dict: %1").arg(describeRecord(json)));
        return false;
    }
    object->setObject(event, QStringLiteral("event"));
    // A missing key reads as "0", and a text other than "0" makes the person an organizer.
    const bool organizer = T::jsonToString(json.value(QStringLiteral("isOrganizer")), QStringLiteral("0")) != QLatin1String("0");
    // The organizer link is set only where the entity has that relationship, since organizers and
    // attendees arrive through the same kind.
    if (organizer && object->entity().relationship(QStringLiteral("organizerEvent")))
        object->setObject(event, QStringLiteral("organizerEvent"));
    in.text(QStringLiteral("address"), QStringLiteral("address"));
    in.text(QStringLiteral("name"), QStringLiteral("commonName"));
    in.text(QStringLiteral("email"), QStringLiteral("email"));
    // An organizer's record keeps the required and resource flags untouched, even when it contains
    // them.
    if (!organizer) {
        in.integer(QStringLiteral("isRequired"), QStringLiteral("isRequired"));
        in.integer(QStringLiteral("isResource"), QStringLiteral("isResource"));
    }
    in.integer(QStringLiteral("status"), QStringLiteral("status"));
    // Last, so that occurrences are worked out again with the person's new values.
    Merge::dumpRecurrenceCacheIfObjectIsARecurringRootEvent(event);
    return true;
}

bool incomingDelegate(const ObjectPtr& object, const QVariantMap& json, KROnlineIncoming& in)
{
    // The owner is the task the sender names; "event" is still read from older records.
    if (const ObjectPtr task = in.object(QStringLiteral("task"), QStringLiteral("KRCalTask"))) {
        object->setObject(task, QStringLiteral("task"));
    } else if (const ObjectPtr event = in.object(QStringLiteral("event"), QStringLiteral("KRCalEvent"))) {
        object->setObject(event, QStringLiteral("event"));
    } else {
        error(QStringLiteral("delegateAttributeUpdateBlock"),
              QStringLiteral("Missing required Event.  Unable to create Delegated Person from object dict: %1").arg(describeRecord(json)));
        return false;
    }
    in.text(QStringLiteral("address"), QStringLiteral("address"));
    in.text(QStringLiteral("name"), QStringLiteral("commonName"));
    in.text(QStringLiteral("email"), QStringLiteral("email"));
    in.integerWithDefault(QStringLiteral("status"), QStringLiteral("delegatedStatus"), in.def(QStringLiteral("status")));
    in.text(QStringLiteral("info"), QStringLiteral("delegatedInfo"));
    return true;
}

bool incomingLocation(const ObjectPtr& object, const QVariantMap& json, KROnlineIncoming& in)
{
    // Either the record or the object's own entity can say so; a bookmark stands alone and needs
    // no owner.
    const bool bookmark = T::jsonToString(json.value(QStringLiteral("isBookmark")), QStringLiteral("0")) != QLatin1String("0") ||
                          object->entityName() == QLatin1String("KRLocationBookmark");
    if (!bookmark) {
        const ObjectPtr item = itemOwner(in, false);
        const ObjectPtr context = in.object(QStringLiteral("context"), QStringLiteral("KRContext"));
        // One of the two is enough: a location may belong to a task or event, to a context, or to
        // both.
        if (!item && !context) {
            error(QStringLiteral("locationAttributeUpdateBlock"),
                  QStringLiteral("Missing required CalendarItem or Context.  Unable to create Location from object dict: %1").arg(describeRecord(json)));
            return false;
        }
        // All three links are written, null included, so a location that moves from an event to a
        // task loses its old link. With a context alone there is no item, and both event and task
        // are cleared.
        const bool isEvent = T::isKindOf(item, QStringLiteral("KRCalEvent"));
        object->setObject(isEvent ? item : nullptr, QStringLiteral("event"));
        object->setObject(isEvent ? nullptr : item, QStringLiteral("task"));
        object->setObject(context, QStringLiteral("context"));
    }
    in.reference(QStringLiteral("beacon"), QStringLiteral("beacon"), QStringLiteral("KRBeacon"));
    in.text(QStringLiteral("title"), QStringLiteral("title"));
    in.text(QStringLiteral("desc"), QStringLiteral("locationDescription"));
    in.real(QStringLiteral("lat"), QStringLiteral("latitude"));
    in.real(QStringLiteral("long"), QStringLiteral("longitude"));
    in.real(QStringLiteral("radius"), QStringLiteral("locationNotificationRadius"));
    in.integer(QStringLiteral("enable"), QStringLiteral("enable"));
    in.integer(QStringLiteral("proximity"), QStringLiteral("proximity"));
    // The link is read from the object, not the record, and is empty for a location on a task or
    // context, for which no occurrences are cached.
    if (const ObjectPtr event = object->objectForKey(QStringLiteral("event")))
        Merge::dumpRecurrenceCacheIfObjectIsARecurringRootEvent(event);
    return true;
}

bool incomingAttachment(const ObjectPtr& object, const QVariantMap& json, KROnlineIncoming& in)
{
    auto attachment = std::dynamic_pointer_cast<KRCalAttachmentInfo>(object);
    // Notes may own attachments too, which they can't do for alarms and locations.
    const ObjectPtr item = itemOwner(in, true);
    if (!attachment || !item) {
        error(QStringLiteral("attachmentAttributeUpdateBlock"),
              QStringLiteral("Missing required CalendarItem.  Unable to create AttachmentInfo from object dict: %1").arg(describeRecord(json)));
        return false;
    }
    attachment->setCalendarItem(item);
    in.integer(QStringLiteral("seq"), QStringLiteral("sequence"));
    // The service's key of the payload; the file or contact itself comes later, so the
    // attachment gets a placeholder, never a path from outside.
    const QString contactUid = T::jsonToString(json.value(QStringLiteral("contactUid")), QString());
    const QVariant blob = json.value(QStringLiteral("blobInfo"));
    // A contact's uid is kept as it is, a blob's description as compact JSON text, the form that
    // outgoingAttachment() parses again. When the record holds neither, the key is cleared so that
    // no reference to an older payload remains.
    if (auto attachmentRecord = std::dynamic_pointer_cast<KRCalAttachmentSyncInfo>(in.record)) {
        if (!contactUid.isEmpty())
            attachmentRecord->setRemoteKey(contactUid);
        else if (blob.typeId() == QMetaType::QVariantMap)
            attachmentRecord->setRemoteKey(QString::fromUtf8(QJsonDocument::fromVariant(blob).toJson(QJsonDocument::Compact)));
        else
            attachmentRecord->setValue(QVariant(), QStringLiteral("remoteKey"));
    }
    // An attachment that already has a path keeps it, so a later record does not cut it off from a
    // payload that is already here.
    if (attachment->storedRelationshipPath().isEmpty()) {
        const QString fileName = blob.toMap().value(QStringLiteral("fileName")).toString();
        // "memo.M4A" gives "m4a" and so the audio placeholder. A missing file name gives an empty
        // suffix and ends as a picture, as does an extension that is not listed.
        const QString extension = QFileInfo(fileName).suffix().toLower();
        attachment->setRelationshipPath(!contactUid.isEmpty()               ? kPlaceholderContact
                                        : kAudioExtensions.contains(extension) ? kPlaceholderAudio
                                                                               : kPlaceholderPicture);
    }
    if (const ObjectPtr event = object->objectForKey(QStringLiteral("event")))
        Merge::dumpRecurrenceCacheIfObjectIsARecurringRootEvent(event);
    return true;
}

} // namespace

// ---- Kinds ----

const std::vector<KROnlineRecordKind>& KROnlineRecordKinds::kinds()
{
    // Built once, at the first call, and not changed afterwards. kindNamed() and the updaters keep
    // pointers into it, which stay valid because the list never grows.
    static const std::vector<KROnlineRecordKind> list = [] {
        auto k = [](const char* name, const char* receiving, QStringList sending, const char* dateStem, KROnlineRecordKind::Outgoing outgoing,
                    KROnlineRecordKind::Incoming incoming) {
            // The stem yields two names, for example "Task" gives "lastTaskDelete" and
            // "lastTaskEdit". It is given apart from the kind's name because it differs from it:
            // "folders" uses "Folder".
            const QString stem = QString::fromLatin1(dateStem);
            return KROnlineRecordKind{QString::fromLatin1(name),
                                      QString::fromLatin1(receiving),
                                      std::move(sending),
                                      QStringLiteral("last%1Delete").arg(stem),
                                      QStringLiteral("last%1Edit").arg(stem),
                                      outgoing,
                                      incoming};
        };
        // Each row gives the wire name, the class made for received records, the classes sent, the
        // stem and the two functions. Notes and voice notes share the class KRCalNote, so the
        // class alone does not identify a kind.
        return std::vector<KROnlineRecordKind>{
            k("calendars", "KRCalCalendar", {QStringLiteral("KRCalCalendar"), QStringLiteral("KRInternalCalendar")}, "Calendar", outgoingCalendar, incomingCalendar),
            k("contexts", "KRContext", {QStringLiteral("KRContext")}, "Context", outgoingContext, incomingContext),
            k("beacons", "KRBeacon", {QStringLiteral("KRBeacon")}, "Beacon", outgoingBeacon, incomingBeacon),
            k("tags", "KRTag", {QStringLiteral("KRTag")}, "Tag", outgoingTag, incomingTag),
            k("folders", "KRProject", {QStringLiteral("KRProject")}, "Folder", outgoingFolder, incomingFolder),
            k("smartGroups", "KRSmartGroup", {QStringLiteral("KRSmartGroup")}, "SmartGroup", outgoingSmartGroup, incomingSmartGroup),
            k("tasks", "KRCalTask", {QStringLiteral("KRCalTask")}, "Task", outgoingTask<false>, incomingTask<false>),
            k("events", "KRCalEvent", {QStringLiteral("KRCalEvent")}, "Event", outgoingEvent<false>, incomingEvent<false>),
            k("notes", "KRCalNote", {QStringLiteral("KRCalNote")}, "Note", outgoingNote<false>, incomingNote<false>),
            k("voiceNotes", "KRCalNote", {QStringLiteral("KRCalNote")}, "VoiceNote", outgoingNote<true>, incomingNote<true>),
            k("taskTemplates", "KRCalTaskTemplate", {QStringLiteral("KRCalTaskTemplate")}, "TaskTemplate", outgoingTask<true>, incomingTask<true>),
            k("eventTemplates", "KRCalEventTemplate", {QStringLiteral("KRCalEventTemplate")}, "EventTemplate", outgoingEvent<true>, incomingEvent<true>),
            k("exceptions", "KRCalEventException", {QStringLiteral("KRCalEventException")}, "Exception", outgoingException, incomingException),
            k("alarms", "KRCalAlarm", {QStringLiteral("KRCalAlarm")}, "Alarm", outgoingAlarm, incomingAlarm),
            k("attendees", "KRCalAttendee", {QStringLiteral("KRCalAttendee"), QStringLiteral("KRCalOrganizer")}, "Attendee", outgoingAttendee, incomingAttendee),
            k("delegates", "KRCalDelegatedPerson", {QStringLiteral("KRCalDelegatedPerson")}, "Delegate", outgoingDelegate, incomingDelegate),
            k("locations", "KRLocation", {QStringLiteral("KRLocation"), QStringLiteral("KRLocationBookmark")}, "Location", outgoingLocation, incomingLocation),
            k("attachments", "KRCalAttachmentInfo", {QStringLiteral("KRCalAttachmentInfo")}, "Attachment", outgoingAttachment, incomingAttachment),
        };
    }();
    return list;
}

const KROnlineRecordKind* KROnlineRecordKinds::kindNamed(const QString& name)
{
    // The name must match exactly, in upper and lower case too; an unknown one gives null.
    for (const auto& k : kinds())
        if (k.name == name)
            return &k;
    return nullptr;
}

// The Inbox cache sits behind a shared pointer so that updaters can hold it together and keep it
// alive after this object is gone.
KROnlineRecordKinds::KROnlineRecordKinds(const KROnlineObjectTransformer& transformer)
    : m_t(transformer), m_inboxCache(std::make_shared<KROnlineInboxCache>())
{
}

// ---- Recurrence ----

QVariantList KROnlineRecordKinds::nthWeekDaysAsArrayOfDict(const QList<KRNthWeekDay>& days)
{
    QVariantList out;
    // The week is repeated in each day's entry: Monday and Wednesday of week 1 become two entries
    // that both carry "weekNumber" "1".
    for (const auto& d : days)
        out << QVariantMap{{QStringLiteral("dayOfWeek"), QString::number(d.dow)}, {QStringLiteral("weekNumber"), QString::number(d.weekNum)}};
    return out;
}

QVariantMap KROnlineRecordKinds::recurrenceAsDict(const KRCalRecurrenceRule& rule)
{
    QVariantMap d;
    // A rule may have no list at all, which is treated like an empty one.
    auto list = [](const KRRuleList& l) {
        QVariantList out;
        if (l)
            for (int v : *l)
                out << v;
        return out;
    };
    if (!rule.creationTimeZone().isEmpty())
        d.insert(QStringLiteral("creationTz"), T::timeZoneToJson(QTimeZone(rule.creationTimeZone().toUtf8())));
    // Type and interval are written in every case and as text, whereas the entries of the lists
    // below are JSON numbers.
    d.insert(QStringLiteral("type"), QString::number(rule.recurrenceType()));
    d.insert(QStringLiteral("interval"), QString::number(rule.interval()));
    const std::pair<const char*, QVariantList> lists[] = {{"daysOfWeek", list(rule.daysOfTheWeek())},
                                                          {"daysOfMonth", list(rule.daysOfTheMonth())},
                                                          {"monthsOfYear", list(rule.monthsOfTheYear())}};
    // An empty list leaves its key out, which the reader takes as a pattern without that
    // restriction.
    for (const auto& [key, values] : lists)
        if (!values.isEmpty())
            d.insert(QString::fromLatin1(key), values);
    // The end is either a date or a count. A count of 0 or an end without a real date writes
    // neither key, and the reader then makes a rule without an end.
    if (const auto end = rule.recurrenceEnd()) {
        if (end->usesEndDate() && !platform::isNoDate(end->endTime()))
            d.insert(QStringLiteral("endDate"), T::dateToJson(end->endTime()));
        else if (!end->usesEndDate() && end->occurrenceCount() != 0)
            d.insert(QStringLiteral("count"), QString::number(end->occurrenceCount()));
    }
    const auto nth = rule.nthWeekDaysOfTheMonth();
    if (!nth.isEmpty())
        d.insert(QStringLiteral("nthWeekDays"), nthWeekDaysAsArrayOfDict(nth));
    return d;
}

void KROnlineRecordKinds::transformRecurrenceForItem(const ObjectPtr& item, const QVariant& json, KRCalCalendarStore* store) const
{
    auto* task = dynamic_cast<KRCalTask*>(item.get());
    auto* event = dynamic_cast<KRCalEvent*>(item.get());
    // Tasks and events have no common setter here, so this picks whichever the item is; the check
    // below has ruled out other objects.
    auto setRule = [&](const std::shared_ptr<KRCalRecurrenceRule>& rule) {
        if (task)
            task->setRecurrenceRule(rule, true);
        else if (event)
            event->setRecurrenceRule(rule, true);
    };
    if (!task && !event)
        return;
    // Anything but a map, a missing value included, counts as empty and removes the rule.
    const QVariantMap d = json.typeId() == QMetaType::QVariantMap ? json.toMap() : QVariantMap();
    if (d.isEmpty()) {
        setRule(nullptr);
        return;
    }
    // 1. The end: by date (23:59:59 of that day), else after a count, else none.
    KRRecurrenceEndOpt end;
    if (const auto endDate = T::jsonToDate(d.value(QStringLiteral("endDate"))))
        end = KRCalRecurrenceEnd::recurrenceEndWithEndDate(*endDate);
    else if (const qint32 count = T::jsonToInt(d.value(QStringLiteral("count")), 0))
        end = KRCalRecurrenceEnd::recurrenceEndWithOccurrenceCount(count);
    // 2. Type and interval with the model's defaults.
    auto rule = store->insertNewObjectOfType<KRCalRecurrenceRule>();
    // Without a new rule object the item keeps the rule it has.
    if (!rule)
        return;
    // 0 is daily, 1 weekly, 2 monthly and 3 yearly. A number outside that range, such as 7, is
    // read as daily.
    qint32 type = T::jsonToInt(d.value(QStringLiteral("type")), 0);
    if (type < 0 || type > 3)
        type = 0;
    qint32 interval = T::jsonToInt(d.value(QStringLiteral("interval")), 0);
    // A missing or unreadable interval also reads as 0 and becomes 1, repeating every day, week,
    // month or year.
    if (interval == 0)
        interval = 1;
    auto ints = [&](const char* key) {
        QList<int> out;
        for (const QVariant& v : T::jsonToIntegerArray(d.value(QString::fromLatin1(key)), QVariantList()).toList())
            out << int(v.toLongLong());
        return out;
    };
    // The wire repeats the week per day, but the setters below take one week for all days. Days
    // are collected from every entry and the week from the first that has one: days 2 and 4, both
    // in week 1, give the list 2, 4 and week 1.
    QList<int> nthDays;
    qint64 nthWeek = 0;
    bool weekFound = false;
    for (const QVariant& e : T::jsonToDictArray(d.value(QStringLiteral("nthWeekDays")), QVariantList()).toList()) {
        const QVariantMap m = e.toMap();
        const QVariant day = T::jsonToInteger(m.value(QStringLiteral("dayOfWeek")), QVariant());
        if (day.isValid())
            nthDays << int(day.toLongLong());
        const QVariant week = T::jsonToInteger(m.value(QStringLiteral("weekNumber")), QVariant());
        // The separate flag lets a received week of 0 count as found; testing nthWeek itself would
        // let a later entry replace it.
        if (!weekFound && week.isValid()) {
            nthWeek = week.toLongLong();
            weekFound = true;
        }
    }
    // 3. The pattern by type.
    switch (type) {
    case 1: {
        const QList<int> days = ints("daysOfWeek");
        // Without listed weekdays the setter that takes only the interval is used, so no empty
        // list is passed on.
        if (!days.isEmpty())
            rule->setWeeklyRecurrenceWithInterval(interval, days, end);
        else
            rule->setWeeklyRecurrenceWithInterval(interval, end);
        break;
    }
    case 2: {
        // Days of the month win over weekdays of a numbered week; the latter are used only when
        // the former are missing.
        const QList<int> days = ints("daysOfMonth");
        if (!days.isEmpty())
            rule->setMonthlyRecurrenceWithInterval(interval, days, end);
        else if (!nthDays.isEmpty())
            rule->setMonthlyRecurrenceWithInterval(interval, nthDays, nthWeek, end);
        else
            rule->setMonthlyRecurrenceWithInterval(interval, end);
        break;
    }
    case 3: {
        // Both narrower yearly patterns need months. Without them the rule is plain yearly, and
        // weekdays of a numbered week in the record are not used.
        const QList<int> months = ints("monthsOfYear");
        if (months.isEmpty())
            rule->setYearlyRecurrenceWithInterval(interval, end);
        else if (!nthDays.isEmpty())
            rule->setYearlyRecurrenceWithInterval(interval, nthDays, nthWeek, months, end);
        else
            rule->setYearlyRecurrenceWithInterval(interval, months, end);
        break;
    }
    default:
        // Reached for type 0, as other values were mapped to 0 above.
        rule->setDailyRecurrenceWithInterval(interval, end);
    }
    const auto zone = T::jsonToTimeZone(d.value(QStringLiteral("creationTz")), std::nullopt);
    // An empty zone is a valid state; incomingException() then falls back on the display zone.
    rule->setCreationTimeZone(zone ? QString::fromUtf8(zone->id()) : QString());
    // The rule is attached once it is complete, so the item never holds a half-filled one.
    setRule(rule);
}

// ---- The table's entry points ----

KROnlineRecordKinds::OutgoingBlock KROnlineRecordKinds::outgoingBlock(const QString& kind)
{
    // An unknown kind still yields something that can be called and gives none, so callers need no
    // check. attributeUpdater() differs: it returns an empty function, which must be tested before
    // it is called.
    if (const auto* entry = kindNamed(kind))
        return entry->outgoing;
    return [](const ObjectPtr&, const std::shared_ptr<KRSyncAccount>&, KRCalCalendarStore*) -> std::optional<KROnlineRecord> { return std::nullopt; };
}

KROnlineRecordKinds::AttributeUpdater KROnlineRecordKinds::attributeUpdater(const QString& kind) const
{
    const auto* entry = kindNamed(kind);
    if (!entry)
        return {};
    const T& t = m_t;
    // The function refers to the transformer without owning it, so the transformer must outlive
    // it. The cache is shared, and the table entry lives as long as the program.
    return [&t, inboxCache = m_inboxCache, entry](const ObjectPtr& object, const std::shared_ptr<KRAbstractSyncInfo>& record, const QVariantMap& json,
                                                  KRCalCalendarStore* store) -> bool {
        if (!object || !store)
            return false;
        // The record is the engine's account's: its link is read for less than the account's lookup.
        std::shared_ptr<KRSyncAccount> account = record ? record->account() : nullptr;
        // The engine's account lookup runs only when the record is missing or has no account. `in`
        // refers to this call's arguments and is gone when the call returns.
        KROnlineIncoming in{*object, json, store, t, record, account ? std::move(account) : accountOf(t, store), entry->name, *inboxCache};
        return entry->incoming(object, json, in);
    };
}
