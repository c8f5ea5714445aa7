/*
 * Gives events, tasks and notes their common behaviour on top of stored fields that are read and
 * written by key. The core part handles links, notes, icon strings and attachments; the dated part
 * adds alarms, recurrence, locations and option values. Notes and option values live in separate
 * container objects, which are created through the item's store when first needed. The has…
 * questions of dated items read cached columns first and look at the relationships only when a
 * column holds no value. The two define functions declare the fields these methods rely on, so a
 * key changed in one place must change in the other.
 */
#include "model/KRCalItem.h"
#include "model/KRDerivedColumns.h"

#include "model/KRAttributeTable.h"
#include "model/KRCalAttachmentInfo.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalCalendarItemCommonMethods.h"
#include "model/KRModelStore.h"
#include "model/KRItemText.h"
#include "model/KRModelSupport.h"
#include "model/KRTaskRowSupport.h"
#include "model/KRTag.h"
#include "model/NotesContainer.h"

#include "platform/time/TimeValue.h"

using namespace objectstore;

std::shared_ptr<KRCalCalendar> KRCoreCalCalendarItemProtocol::calendar() const
{
    return objectForKey<KRCalCalendar>(QStringLiteral("calendar"));
}

void KRCoreCalCalendarItemProtocol::setCalendar(const std::shared_ptr<KRCalCalendar>& calendar)
{
    setObject(calendar, QStringLiteral("calendar"));
}

std::vector<std::shared_ptr<KRTag>> KRCoreCalCalendarItemProtocol::tags() const
{
    return objectsForKey<KRTag>(QStringLiteral("tags"));
}

std::vector<std::shared_ptr<KRCalAttachmentInfo>> KRCoreCalCalendarItemProtocol::attachments() const
{
    return objectsForKey<KRCalAttachmentInfo>(QStringLiteral("attachments"));
}

std::shared_ptr<NotesContainer> KRCoreCalCalendarItemProtocol::notesInfo() const
{
    return objectForKey<NotesContainer>(QStringLiteral("notesInfo"));
}

QColor KRCoreCalCalendarItemProtocol::ownOrTagColor() const
{
    if (const QColor own = itemColor(); own.isValid())
        return own;
    return krmodel::firstTagColor(*this);
}

// An item without a container answers a null string, the same as having no text.
QString KRCoreCalCalendarItemProtocol::notes() const
{
    auto container = notesInfo();
    return container ? container->notes() : QString();
}

// The kind of the notes is worked out from the text itself; a caller that already knows it can use
// krmodel::setNotesOfKind directly.
void KRCoreCalCalendarItemProtocol::setNotes(const QString& text)
{
    krmodel::setNotesOfKind(*this, text, krmodel::hasHTML(text));
}

// Replaces the whole container instead of editing its text. The old container is fetched first,
// because once the link points to the new one it can no longer be reached through the item. Empty
// text, or an item without a store, just clears the link.
void krmodel::setNotesOfKind(KRCoreCalCalendarItemProtocol& item, const QString& text, bool isHTML)
{
    auto previous = item.notesInfo();
    KRModelStore* s = item.store();
    // The same text again changes nothing: no new container, no deleted one to save.
    if (previous && !text.isEmpty() && previous->notes() == text) {
        // The same text can still change its kind, for example from plain to HTML, so the flag is
        // written even when the container is kept.
        previous->setIsHTML(isHTML);
        return;
    }
    if (!text.isEmpty() && s) {
        auto container = s->insertNewObjectOfType<NotesContainer>();
        if (container) {
            container->setNotes(text);
            container->setIsHTML(isHTML);
        }
        item.setObject(container, QStringLiteral("notesInfo"));
    } else {
        item.setObject(nullptr, QStringLiteral("notesInfo"));
    }
    // The old container is deleted only after the item has let go of it, so the item does not
    // point to a deleted object in between.
    if (previous && s)
        s->deleteObject(previous);
}

bool KRCoreCalCalendarItemProtocol::hasHTMLNotes() const
{
    auto container = notesInfo();
    return container && container->isHTML();
}

// Tests for the container, not its text: setting empty notes removes the container, so its
// presence is the answer.
bool KRCoreCalCalendarItemProtocol::hasNotes() const
{
    return !isDeleted() && notesInfo() != nullptr;
}

QString KRCoreCalCalendarItemProtocol::_fullIconString() const
{
    return KRCalCalendarItemCommonMethods::fullStringForItem(this);
}

// Writes only on a real difference, so an unchanged icon string does not mark the item as changed.
// Qt compares a null and an empty string as equal, so going from one to the other writes nothing;
// a null result that differs from the stored string is saved as an empty variant.
void KRCoreCalCalendarItemProtocol::updateIconString()
{
    const QString full = _fullIconString();
    if (full != iconString())
        setValue(full.isNull() ? QVariant() : QVariant(full), QStringLiteral("iconString"));
}

QString KRCoreCalCalendarItemProtocol::titleStringWithIconInFront(bool iconInFront) const
{
    return krmodel::titleWithIcons(title(), iconString(), iconInFront);
}

// With title "Lunch" and icons "X" this gives "X Lunch" or "Lunch X"; without icons the title
// comes back with no extra space. Both texts go into one arg call, so a "%1" inside a title is not
// taken for a placeholder.
QString krmodel::titleWithIcons(const QString& title, const QString& icons, bool iconsInFront)
{
    if (icons.isEmpty())
        return title;
    return iconsInFront ? QStringLiteral("%1 %2").arg(icons, title) : QStringLiteral("%1 %2").arg(title, icons);
}

// Sorts a copy, so the stored relationship keeps its order. Attachments with equal sequence
// numbers stay in the order in which they were fetched.
std::vector<std::shared_ptr<KRCalAttachmentInfo>> KRCoreCalCalendarItemProtocol::orderedAttachments() const
{
    auto list = attachments();
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a->sequence() < b->sequence(); });
    return list;
}

// Each kind supplies its own ignore set, so a new field that should not touch the sync records
// must be added to the set of each kind that has it.
bool KRCoreCalCalendarItemProtocol::shouldUpdateSyncInfoRecordsOnSave() const
{
    return krmodel::changedOutsideIgnoreSet(this, setOfFieldsToIgnoreSync());
}

void KRCoreCalCalendarItemProtocol::createDeletedItemRecordsIgnoringSyncAccounts(const QSet<ObjectID>& accountIDs)
{
    KRCalCalendarItemCommonMethods::createDeletedItemRecordsIgnoringSyncAccounts(accountIDs, this);
}

void KRCoreCalCalendarItemProtocol::deleteAllAttachmentFiles()
{
    KRCalCalendarItemCommonMethods::deleteAllAttachmentsForItem(this);
}

// The creation time is stamped on insertion, after the base class has done its part;
// setCreatedTime can still replace it later.
void KRCoreCalCalendarItemProtocol::awakeFromInsert()
{
    KRCalStoreObject::awakeFromInsert();
    setPrimitiveValue(platform::currentTime(), QStringLiteral("createdDate"));
}

// The two keys name the other side of the links. Objects owned by one item point back through
// ownerKey, while shared ones hold a collection under collectionKey: a note passes "calNote" and
// "calNotes". The delete rules follow the same split, with Cascade for owned objects and Nullify
// for shared ones.
void KRCoreCalCalendarItemProtocol::defineCoreItemFields(EntityBuilder& e, const QString& ownerKey, const QString& collectionKey)
{
    e.attribute(QStringLiteral("title"), AttributeType::String)
        .attribute(QStringLiteral("createdDate"), AttributeType::Date)
        .attribute(QStringLiteral("lastModifiedDate"), AttributeType::Date)
        .attribute(QStringLiteral("itemColor"), AttributeType::Transformable)
        .attribute(QStringLiteral("icon"), AttributeType::String)
        .attribute(QStringLiteral("iconString"), AttributeType::String)
        .attribute(QStringLiteral("readOnly"), AttributeType::Boolean, krmodel::withDefault(false))
        .attribute(QStringLiteral("sequence"), AttributeType::Integer64, krmodel::withDefault(0))
        .toOne(QStringLiteral("calendar"), QStringLiteral("KRCalCalendar"), collectionKey, DeleteRule::Nullify)
        // Tags are shared between items: only the link goes.
        .toMany(QStringLiteral("tags"), QStringLiteral("KRTag"), collectionKey, DeleteRule::Nullify, krmodel::orderedRelationship())
        // Attachments and the notes container belong to this item alone.
        .toMany(QStringLiteral("attachments"), QStringLiteral("KRCalAttachmentInfo"), ownerKey, DeleteRule::Cascade)
        .toOne(QStringLiteral("notesInfo"), QStringLiteral("NotesContainer"), ownerKey, DeleteRule::Cascade);
}

// ---- Dated items ----

namespace {

// The cached counts the has… questions read, looked up once per entity (views ask them of every
// item they show).
struct ItemCountAttributes {
    explicit ItemCountAttributes(const EntityDescription& e)
        : alarmCount(e.attribute(krmodel::derivedColumnName(krmodel::Derived::AlarmCount))),
          hasRecurrence(e.attribute(krmodel::derivedColumnName(krmodel::Derived::HasRecurrence))),
          locationCount(e.attribute(krmodel::derivedColumnName(krmodel::Derived::LocationCount))),
          notesInfoCount(e.attribute(krmodel::derivedColumnName(krmodel::Derived::HasNotes))),
          complete(alarmCount && hasRecurrence && locationCount && notesInfoCount)
    {
    }
    const AttributeDescription *alarmCount, *hasRecurrence, *locationCount, *notesInfoCount;
    // Declared after the pointers because members are initialised in the order of declaration, and
    // this one reads all four. It is true only if the entity has every one of the columns.
    bool complete;
};

// valueForKey(key), by description where the item's entity has all the counts.
QVariant cachedCount(const ManagedObject& item, const AttributeDescription* ItemCountAttributes::*attribute, const QString& key)
{
    // The member pointer picks one of the four descriptions from the table, which spares a lookup
    // by name; without a table the key is used.
    if (const auto* a = krmodel::attributeTableFor<ItemCountAttributes>(item))
        return item.valueForAttribute(a->*attribute);
    return item.valueForKey(key);
}

} // namespace

// A deleted item answers false before any stored value is read. After that the cached count
// decides, and the alarms are counted only if there is none.
bool KRCalCalendarItemProtocol::hasAlarm() const
{
    if (isDeleted())
        return false;
    const QVariant cached = cachedCount(*this, &ItemCountAttributes::alarmCount, krmodel::derivedColumnName(krmodel::Derived::AlarmCount));
    // A stored 0 is a valid answer, meaning no alarms; only a null or invalid value leads on to
    // the relationship.
    if (cached.isValid() && !cached.isNull())
        return cached.toLongLong() > 0;
    return countForKey(QStringLiteral("alarms")) > 0;
}

bool KRCalCalendarItemProtocol::hasRecurrence() const
{
    if (isDeleted())
        return false;
    const QVariant cached = cachedCount(*this, &ItemCountAttributes::hasRecurrence, QStringLiteral("hasRecurrenceInternal"));
    if (cached.isValid() && !cached.isNull())
        return cached.toBool();
    // Asking for the ID of the rule is enough to know whether one is linked, so the rule object
    // itself is not requested.
    return objectIDForKey(QStringLiteral("recurrenceRule")).isNull() == false;
}

// Works like hasAlarm: a cached 2 gives true, a cached 0 gives false, and a null counts the
// locations themselves.
bool KRCalCalendarItemProtocol::hasLocation() const
{
    if (isDeleted())
        return false;
    const QVariant cached = cachedCount(*this, &ItemCountAttributes::locationCount, QStringLiteral("locationCountInternal"));
    if (cached.isValid() && !cached.isNull())
        return cached.toLongLong() > 0;
    return countForKey(QStringLiteral("locations")) > 0;
}

// Replaces the core test with the cached flag, so lists of dated items need not fetch each notes
// container. The fallback is the same container test that the core version makes.
bool KRCalCalendarItemProtocol::hasNotes() const
{
    if (isDeleted())
        return false;
    const QVariant cached = cachedCount(*this, &ItemCountAttributes::notesInfoCount, QStringLiteral("notesInfoCountInternal"));
    if (cached.isValid() && !cached.isNull())
        return cached.toBool();
    return notesInfo() != nullptr;
}

void KRCalCalendarItemProtocol::_createLocalNotificationsInStore(KRModelStore* store)
{
    KRCalCalendarItemCommonMethods::createLocalNotificationsInStore(store, this);
}

QString KRCalCalendarItemProtocol::stringForSensitivity(int code)
{
    return KRCalCalendarItemCommonMethods::stringForSensitivity(code);
}

// Reading does not create a container: an item without one answers an invalid variant for any key.
QVariant KRCalCalendarItemProtocol::optionValueForKey(const QString& key) const
{
    auto container = objectForKey<ExtraDictionaryContainer>(QStringLiteral("extraDictionary"));
    return container ? container->optionValueForKey(key) : QVariant();
}

// Creates the container on the first write and links it to the item before storing the value. If
// there is no store, or the insertion fails, the value is dropped without a report.
void KRCalCalendarItemProtocol::setOptionValue(const QVariant& value, const QString& key)
{
    auto container = objectForKey<ExtraDictionaryContainer>(QStringLiteral("extraDictionary"));
    if (!container) {
        KRModelStore* s = store();
        if (!s)
            return;
        container = s->insertNewObjectOfType<ExtraDictionaryContainer>();
        if (!container)
            return;
        setObject(container, QStringLiteral("extraDictionary"));
    }
    container->setOptionValue(value, key);
}

// Adds to the same entity builder after the core fields, so a dated kind calls only this function.
// The four derived columns are given no default, unlike isAllDay or sensitivity: a null there
// tells the has… methods to look at the relationships, whereas a default of 0 would read as
// "none".
void KRCalCalendarItemProtocol::defineDatedItemFields(EntityBuilder& e, const QString& ownerKey, const QString& collectionKey)
{
    defineCoreItemFields(e, ownerKey, collectionKey);
    e.attribute(QStringLiteral("startDateInternal"), AttributeType::Date, krmodel::indexedAttribute())
        .attribute(QStringLiteral("endDateInternal"), AttributeType::Date, krmodel::indexedAttribute())
        .attribute(QStringLiteral("isAllDay"), AttributeType::Boolean, krmodel::withDefault(false))
        .attribute(QStringLiteral("sensitivity"), AttributeType::Integer64, krmodel::withDefault(0))
        .attribute(QStringLiteral("url"), AttributeType::String)
        .attribute(QStringLiteral("externalIdentifier"), AttributeType::String)
        .attribute(krmodel::derivedColumnName(krmodel::Derived::AlarmCount), AttributeType::Integer64)
        .attribute(krmodel::derivedColumnName(krmodel::Derived::HasRecurrence), AttributeType::Boolean)
        .attribute(krmodel::derivedColumnName(krmodel::Derived::LocationCount), AttributeType::Integer64)
        .attribute(krmodel::derivedColumnName(krmodel::Derived::HasNotes), AttributeType::Boolean)
        // Firings, places and option values belong to this item alone.
        .toMany(QStringLiteral("notifications"), QStringLiteral("KRAlarmNotification"), ownerKey, DeleteRule::Cascade)
        .toMany(QStringLiteral("locations"), QStringLiteral("KRLocation"), ownerKey, DeleteRule::Cascade)
        .toOne(QStringLiteral("extraDictionary"), QStringLiteral("ExtraDictionaryContainer"), ownerKey, DeleteRule::Cascade)
        // A rule may be shared by the items of a series: the link goes, and the item's deletion
        // hook deletes the rule once no live item uses it.
        .toOne(QStringLiteral("recurrenceRule"), QStringLiteral("KRCalRecurrenceRule"), collectionKey, DeleteRule::Nullify);
}
