/*
 * Keeps a tag's values in the object store under string keys, finds or makes tags by title, and
 * keeps each store's built-in "No Tag" as an object of the KRInternalTag entity. Lookups compare
 * the stored title, while title() gives the displayed one, which differs for the built-in tag.
 * Tags made by title are inserted but not saved; NoTagUsingStore saves its new tag if the store
 * had no other changes. Save and deletion hooks pass icon changes on to the tagged items and write
 * the records that sync needs.
 */
#include "model/KRTag.h"

#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalItem.h"
#include "model/KRModelStore.h"
#include "model/KRModelSupport.h"
#include "model/KRSyncAccount.h"
#include "objectstore/ManagedObjectContext.h"

#include "platform/notifications/NotificationCenter.h"

#include <QtDebug>

#include <mutex>

using namespace objectstore;

namespace {

// This unlocalized text is what the store holds and what NoTagUsingStore searches for. With
// another text, stores that already have the tag would no longer match and would get a second one.
const QString kNoTagTitle = QStringLiteral("No Tag");

// The default store's "No Tag"; main thread only. Dropped when a store closes so that a closed
// or restored store leaves no dangling object behind.
KRTag::Ptr& cachedNoTag()
{
    static KRTag::Ptr tag;
    static std::once_flag once;
    // The observer is registered on first access, before a tag can be cached. Its handler doesn't
    // look at the notification, so the cache is dropped whichever store closes, and NoTag()
    // fetches the tag again on demand.
    std::call_once(once, [] {
        platform::NotificationCenter::defaultCenter().addObserver(kDatabaseWillCloseNotification, nullptr,
                                                                  [](const platform::Notification&) { cachedNoTag().reset(); });
    });
    return tag;
}

} // namespace

QString KRTag::title() const
{
    // Localized on reading only, so the stored text stays the same in every language. Code that
    // searches or compares must use storedTitle().
    const QString stored = storedTitle();
    return stored == kNoTagTitle ? krmodel::localized(kNoTagTitle) : stored;
}

// The comma separates titles in tagsAsString, so a comma inside a title would read as two tags:
// "a,b" becomes "a-b".
QString KRTag::sanitizedTitle(const QString& title)
{
    QString t = title;
    return t.replace(QLatin1Char(','), QLatin1Char('-'));
}

void KRTag::setTitle(const QString& title)
{
    // A null title clears the stored value; an empty one that isn't null is stored as an empty
    // string.
    setValue(title.isNull() ? QVariant() : QVariant(sanitizedTitle(title)), QStringLiteral("title"));
}

QColor KRTag::color() const
{
    const QVariant stored = valueForKey(QStringLiteral("color"));
    if (!stored.isValid() || stored.isNull())
        return QColor(Qt::black);
    const QColor c = colorForKey(QStringLiteral("color"));
    if (!c.isValid())
        return QColor(Qt::black);
    // A fully transparent colour loses its red, green and blue parts here, so such colours all
    // compare equal.
    if (c.alphaF() <= 0.0)
        return QColor(Qt::transparent);
    return c;
}

QString KRTag::titleWithIcon() const
{
    // arg() with two arguments fills both places in one pass, so a "%2" inside the icon stays
    // plain text.
    return icon().isEmpty() ? title() : QStringLiteral("%1 %2").arg(icon(), title());
}

ObjectList KRTag::calendarItems() const
{
    return krmodel::calendarItemsOf(this);
}

ObjectList KRTag::itemsWithClass(const QString& className) const
{
    // The class is looked up in the entity model, so the name of a derived entity finds its base's
    // relationship. An unknown name or a missing model leaves e null, which fails the three tests
    // and ends in the warning.
    const ManagedObjectModel* model = entity().model();
    const EntityDescription* e = model ? model->entity(className) : nullptr;
    auto isKind = [&](const char* base) {
        const EntityDescription* b = model ? model->entity(QString::fromLatin1(base)) : nullptr;
        return e && b && e->isKindOfEntity(b);
    };
    if (isKind("KRCalEvent"))
        return objectsForKey(QStringLiteral("events"));
    if (isKind("KRCalTask"))
        return objectsForKey(QStringLiteral("tasks"));
    if (isKind("KRCalNote"))
        return objectsForKey(QStringLiteral("calNotes"));
    qWarning() << "KRTag: Unexpected Class sent to itemsWithClass";
    return {};
}

std::vector<std::shared_ptr<KRSyncAccount>> KRTag::syncAccountsToCreateRecordsForOnInsert() const
{
    return krmodel::allSyncAccounts(this);
}

bool KRTag::shouldUpdateSyncInfoRecordsOnSave() const
{
    // Tagging an item changes the tag's side of the relationship too. Without these keys, each
    // newly tagged item would count as an edit of the tag itself.
    static const QSet<QString> ignored{QStringLiteral("hidden"), QStringLiteral("events"), QStringLiteral("tasks"),
                                       QStringLiteral("calNotes"), QStringLiteral("syncInfo"), QStringLiteral("syncAccounts")};
    return krmodel::changedOutsideIgnoreSet(this, ignored);
}

void KRTag::calendarStoreWillSave(KRModelStore* store)
{
    (void)store;
    // Going through the tagged items is worth it only when the icon changed, since their icon
    // string is the one thing refreshed here.
    if (isDeleted() || !keyChanged(QStringLiteral("icon")))
        return;
    for (auto& item : calendarItems())
        if (auto* i = dynamic_cast<KRCoreCalCalendarItemProtocol*>(item.get()))
            i->updateIconString();
}

void KRTag::awakeFromInsert()
{
    KRCalStoreObject::awakeFromInsert();
    // Filled only when empty, so a uid set by the base class's awakeFromInsert is kept.
    if (uid().isEmpty())
        setPrimitiveValue(KRAbstractSyncInfo::generateUuidString(), QStringLiteral("uid"));
}

void KRTag::prepareForDeletion()
{
    // The records are written before the base class prepares the deletion, while the tag still has
    // its values and links.
    if (!deletionBookkeepingSuspended())
        krmodel::writeDeletedItemRecords(this, false, false);
    KRCalStoreObject::prepareForDeletion();
}

KRTag::Ptr KRTag::tagWithTitle(const QString& title, KRModelStore* store)
{
    if (!store)
        return nullptr;
    // The title is compared as stored, so the built-in tag is found by "No Tag" and not by its
    // localized name.
    auto found = store->fetchObjects<KRTag>(QStringLiteral("title = %@"), {title}, false, 1);
    return found.empty() ? nullptr : found.front();
}

KRTag::Ptr KRTag::tagNamed(const QString& title, bool createIfNotFound, KRModelStore* store)
{
    if (!store || title.isEmpty())
        return nullptr;
    if (auto found = tagWithTitle(title, store))
        return found;
    if (!createIfNotFound)
        return nullptr;
    auto tag = store->insertNewObjectOfType<KRTag>();
    if (tag) {
        tag->setTitle(title);
        tag->setColor(defaultColor());
    }
    return tag;
}

QStringList KRTag::namesFromString(const QString& text, const QString& delimiter)
{
    if (text.isEmpty() || delimiter.isEmpty())
        return text.isEmpty() ? QStringList() : QStringList{text};
    QString normalised = text;
    // One blank on either side of a delimiter goes before the split: "work, home ,work" becomes
    // "work,home,work" and gives work and home. Empty pieces stay in the list, so "a,,b" gives
    // three names and callers must skip the empty one.
    normalised.replace(delimiter + QLatin1Char(' '), delimiter);
    normalised.replace(QLatin1Char(' ') + delimiter, delimiter);
    QStringList names;
    for (const QString& piece : normalised.split(delimiter))
        if (!names.contains(piece))
            names.push_back(piece);
    return names;
}

std::vector<KRTag::Ptr> KRTag::tagsFromString(const QString& text, const QString& delimiter, KRModelStore* store)
{
    std::vector<Ptr> result;
    if (text.isEmpty() || !store)
        return result;
    // The list also serves as the work still to do: names of stored tags are taken out, and what
    // remains is created. With "home" stored, "work, home" returns the stored home first, then a
    // new work.
    QStringList names = namesFromString(text, delimiter);
    for (auto& tag : store->fetchObjects<KRTag>()) {
        const QString t = tag->storedTitle();
        if (!names.contains(t))
            continue;
        if (!t.isEmpty())
            result.push_back(tag);
        // Removing the name at once means that a second stored tag with the same title is passed
        // over, so each name yields one tag.
        names.removeAll(t);
    }
    for (const QString& name : names) {
        if (name.isEmpty())
            continue;
        auto tag = store->insertNewObjectOfType<KRTag>();
        if (!tag)
            continue;
        tag->setTitle(name);
        tag->setColor(defaultColor());
        result.push_back(tag);
    }
    return result;
}

QString KRTag::tagsAsString(const std::vector<Ptr>& tags)
{
    QStringList titles;
    for (const auto& t : tags)
        if (t)
            titles << t->title();
    return titles.join(QLatin1Char(','));
}

KRTag::Ptr KRTag::NoTagUsingStore(KRModelStore* store)
{
    if (!store)
        return nullptr;
    // Searches the KRInternalTag entity, so an ordinary tag that a user named "No Tag" isn't taken
    // for the built-in one.
    auto found = store->objectsForFetchRequest<KRTag>(
        store->makeRequest(QStringLiteral("KRInternalTag"), QStringLiteral("title == %@"), {kNoTagTitle}, false, 0));
    if (found.size() > 1)
        qDebug() << "WARNING: Found more than 1 tag labeled 'No Tag'";
    if (!found.empty())
        return found.front();
    // Read before the insert, which is itself a change. The tag is saved at once only if nothing
    // else was pending; otherwise the caller's unfinished edits would be saved with it, so the tag
    // waits for the caller's next save.
    const bool hadChanges = store->hasChanges();
    auto tag = store->insertNewObjectOfType<KRInternalTag>();
    if (!tag)
        return nullptr;
    tag->setValue(kNoTagTitle, QStringLiteral("title"));
    tag->setColor(QColor(Qt::black));
    if (!hadChanges) {
        const Error error = store->saveChanges();
        if (error.isError())
            qCritical().noquote() << QStringLiteral("Saving the built-in tag failed: %1").arg(error.description());
    }
    return tag;
}

KRTag::Ptr KRTag::NoTag()
{
    Ptr& cached = cachedNoTag();
    // The tag can be deleted, or lose its context, without a store closing, so the cached object
    // is checked on each call.
    if (cached && (cached->isDeleted() || !cached->managedObjectContext()))
        cached.reset();
    if (!cached)
        cached = NoTagUsingStore(KRModelStore::defaultCalendarStore());
    return cached;
}

QString KRTag::userTitleForClassType() { return krmodel::localized(QStringLiteral("Tag")); }

void KRTag::defineEntities(ModelBuilder& b)
{
    // Sync records describe this tag alone and are deleted with it. KRInternalTag is a child
    // entity that adds no attributes, only its own class and a name to fetch by.
    b.entity(QStringLiteral("KRTag"))
        .factory<KRTag>()
        .attribute(QStringLiteral("title"), AttributeType::String)
        .attribute(QStringLiteral("color"), AttributeType::Transformable)
        .attribute(QStringLiteral("icon"), AttributeType::String)
        .attribute(QStringLiteral("hidden"), AttributeType::Boolean, krmodel::withDefault(false))
        .attribute(QStringLiteral("uid"), AttributeType::String)
        // Tagged items are shared with other tags: only the link goes.
        .toMany(QStringLiteral("events"), QStringLiteral("KRCalEvent"), QStringLiteral("tags"), DeleteRule::Nullify)
        .toMany(QStringLiteral("tasks"), QStringLiteral("KRCalTask"), QStringLiteral("tags"), DeleteRule::Nullify)
        .toMany(QStringLiteral("calNotes"), QStringLiteral("KRCalNote"), QStringLiteral("tags"), DeleteRule::Nullify)
        .toMany(QStringLiteral("syncInfo"), QStringLiteral("KRTagSyncInfo"), QStringLiteral("sourceObject"), DeleteRule::Cascade);
    b.entity(QStringLiteral("KRInternalTag"), QStringLiteral("KRTag")).factory<KRInternalTag>();
}
