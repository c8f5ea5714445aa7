/*
 * Turns the one stored text of an attachment into a path, a kind and a title, and looks after the
 * file behind it when a row is copied or deleted. The static path rules work on plain strings: the
 * setter reduces a path with storedFormOfPath, and reading goes through resolvePath, whose result
 * feeds attachmentTypeForPath and titleForPath. The kind is derived on each call and not stored.
 * File work starts from the same rules, so only a text in file form that resolves inside the
 * documents folder is copied or removed.
 */
#include "model/KRCalAttachmentInfo.h"

#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRCalItem.h"
#include "model/KRModelStore.h"
#include "model/KRModelSupport.h"
#include "model/KRSyncAccount.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QUuid>
#include <QtDebug>

using namespace objectstore;

bool KRCalAttachmentInfo::isWebAddress(const QString& text)
{
    // Only a whole absolute URL: text that merely mentions "http" (a folder named so, a file
    // name) is a file name and stays inside the documents folder.
    const QUrl url(text);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

// Whatever is not recognised as another form counts as a file name, so a new kind of reference has
// to be excluded here, or it would be joined to the documents folder. The contact and stored-item
// marks count anywhere in the text, the placeholder colon only at the start. An empty text passes
// too, which is why resolvePath tests for it first.
bool KRCalAttachmentInfo::isFileForm(const QString& stored)
{
    return !stored.contains(QLatin1String("abPerson:")) && !stored.contains(QLatin1String("x-coredata:")) && !isWebAddress(stored)
        && !stored.startsWith(QLatin1Char(':'));
}

// "/tmp/a.png" becomes "a.png", while "sub/a.png" keeps its folder. Nothing moves on disk: the
// name is later looked up directly in the documents folder.
QString KRCalAttachmentInfo::storedFormOfPath(const QString& path)
{
    if (path.startsWith(QLatin1Char('/')))
        return QFileInfo(path).fileName();
    return path;
}

QString KRCalAttachmentInfo::relativeFormOfPath(const QString& stored)
{
    if (stored.isEmpty())
        return {};
    // An absolute path that is already stored is cut to its name here, as the setter would have
    // done.
    if (isFileForm(stored) && stored.startsWith(QLatin1Char('/')))
        return QFileInfo(stored).fileName();
    return stored;
}

QString KRCalAttachmentInfo::resolvePath(const QString& stored, const QString& documentsFolder)
{
    if (stored.isEmpty())
        return {};
    if (!isFileForm(stored))
        return stored;
    const QString name = relativeFormOfPath(stored);
    // Stored and synced text names a file inside the documents folder; a name that climbs out
    // (".." components) is refused rather than resolved.
    const QString folder = QDir::cleanPath(documentsFolder);
    // Cleaning resolves the ".." parts before the prefix test: with the folder "/docs",
    // "a/../b.png" gives "/docs/b.png" and passes, while "../b.png" gives "/b.png" and is refused.
    // The slash at the end of the prefix keeps a sibling such as "/docs2" out.
    const QString joined = QDir::cleanPath(folder + QLatin1Char('/') + name);
    if (name.isEmpty() || name == QLatin1String(".") || !joined.startsWith(folder + QLatin1Char('/'))) {
        qWarning().noquote() << QStringLiteral("Attachment path \"%1\" leads outside the documents folder; ignored").arg(stored);
        return {};
    }
    return joined;
}

int KRCalAttachmentInfo::attachmentTypeForPath(const QString& resolved)
{
    if (resolved.contains(QLatin1String("abPerson:")))
        return Contact;
    if (resolved.contains(QLatin1String("x-coredata:")))
        return CalendarItem;
    if (isWebAddress(resolved))
        return WebAddress;
    // These endings match anywhere in the text and in either case, so "song.AIFF" is Audio through
    // ".aif". They come after the web test, so a web address ending in ".mp3" stays WebAddress.
    static const char* const audio[] = {".wav", ".aac", ".mp3", ".m4a", ".mp4", ".caf", ".aif"};
    for (const char* ext : audio)
        if (resolved.contains(QLatin1String(ext), Qt::CaseInsensitive))
            return Audio;
    if (resolved.startsWith(QLatin1Char(':'))) {
        static const std::pair<const char*, int> placeholders[] = {{":contact", Contact},      {":picture", Picture},
                                                                   {":audio", Audio},          {":URL", WebAddress},
                                                                   {":calendarItem", CalendarItem}, {":document", Document},
                                                                   {":documentURL", DocumentURL}};
        for (const auto& [text, kind] : placeholders)
            if (resolved == QLatin1String(text))
                return kind;
        // An unknown placeholder falls back to Picture, as does a file name without an audio
        // ending.
        return Picture;
    }
    return Picture;
}

QString KRCalAttachmentInfo::titleForPath(const QString& resolved, int kind)
{
    QString name = resolved.section(QLatin1Char('/'), -1);
    // "photo_asset_0001.jpg" has 20 characters and is cut to its last 12, "set_0001.jpg"; names of
    // 12 or fewer stay whole.
    if (kind == Picture && name.contains(QLatin1String("_asset")) && name.size() > 12)
        name = name.right(12);
    return name;
}

QString KRCalAttachmentInfo::relationshipPath() const
{
    return resolvePath(storedRelationshipPath(), krmodel::corvaneDocumentsDirectory());
}

void KRCalAttachmentInfo::setRelationshipPath(const QString& path)
{
    // A null string clears the value, while an empty one that is not null is stored as text.
    setValue(path.isNull() ? QVariant() : QVariant(storedFormOfPath(path)), QStringLiteral("relationshipPath"));
}

QString KRCalAttachmentInfo::relativePath() const { return relativeFormOfPath(storedRelationshipPath()); }

QUrl KRCalAttachmentInfo::filePathURL() const
{
    const QString path = relationshipPath();
    return path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path);
}

QString KRCalAttachmentInfo::title() const
{
    const QString stored = stringForKey(QStringLiteral("title"));
    if (!stored.isEmpty())
        return stored;
    const QString resolved = relationshipPath();
    return titleForPath(resolved, attachmentTypeForPath(resolved));
}

KRObjectPtr KRCalAttachmentInfo::calendarItem() const
{
    if (auto t = objectForKey(QStringLiteral("task")))
        return t;
    if (auto e = objectForKey(QStringLiteral("event")))
        return e;
    return objectForKey(QStringLiteral("calNote"));
}

void KRCalAttachmentInfo::setCalendarItem(const KRObjectPtr& item)
{
    const ManagedObjectModel* model = entity().model();
    // The kinds are looked up in this object's own model, and sub-entities are accepted. A null
    // item matches none of them and ends in the warning, so this method cannot detach an
    // attachment.
    auto isKind = [&](const char* name) {
        const EntityDescription* e = model ? model->entity(QString::fromLatin1(name)) : nullptr;
        return item && e && item->entity().isKindOfEntity(e);
    };
    if (isKind("KRCalEvent"))
        setObject(item, QStringLiteral("event"));
    else if (isKind("KRCalTask"))
        setObject(item, QStringLiteral("task"));
    else if (isKind("KRCalNote"))
        setObject(item, QStringLiteral("calNote"));
    else
        qWarning() << "Unexpected class type sent to KRCalAttachmentInfo:setCalendarItem:";
}

std::shared_ptr<KRCalAttachmentInfo> KRCalAttachmentInfo::copyIntoStore(KRModelStore* target) const
{
    if (!target)
        return nullptr;
    auto copy = target->insertNewObjectOfType<KRCalAttachmentInfo>();
    if (!copy)
        return nullptr;
    // Only attributes are copied, so the new row has no owner until the caller sets one.
    for (const AttributeDescription* a : entity().attributes())
        if (!a->isTransient())
            copy->setValue(valueForKey(a->name()), a->name());
    const QString stored = storedRelationshipPath();
    const QString source = relationshipPath();
    if (isFileForm(stored) && !source.isEmpty() && QFileInfo::exists(source)) {
        // The copy names a file of its own, with the same name (so the same derived title) in a
        // folder of its own inside the documents folder.
        const QString folderName = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        const QString name = QFileInfo(source).fileName();
        QDir documents(krmodel::corvaneDocumentsDirectory());
        // The folder has to exist first, since QFile::copy creates none. If either step fails, the
        // path copied with the attributes stands and both rows name one file.
        if (documents.mkpath(folderName) && QFile::copy(source, documents.filePath(folderName + QLatin1Char('/') + name)))
            copy->setValue(folderName + QLatin1Char('/') + name, QStringLiteral("relationshipPath"));
        else
            qWarning().noquote() << QStringLiteral("Could not copy attachment file %1; the copy shares it").arg(source);
    }
    return copy;
}

void KRCalAttachmentInfo::removeFileIfUnshared() const
{
    const QString stored = storedRelationshipPath();
    if (!isFileForm(stored))
        return;
    const QString path = relationshipPath();
    // A stored name that was refused resolves to nothing, so no file is touched for it.
    if (path.isEmpty())
        return;
    // Rows are matched by their stored text exactly. This row itself and rows already marked
    // deleted do not keep the file.
    if (KRModelStore* s = store()) {
        // Another live row naming the same file keeps it (a copy made before copies got files of
        // their own, or an import of the same file).
        for (auto& other : s->fetchObjects<KRCalAttachmentInfo>(QStringLiteral("relationshipPath == %@"), {stored}))
            if (other.get() != this && !other->isDeleted())
                return;
    }
    QFile::remove(path);
}

std::vector<std::shared_ptr<KRSyncAccount>> KRCalAttachmentInfo::syncAccountsToCreateRecordsForOnInsert() const
{
    KRObjectPtr item = calendarItem();
    // Attachments of an event occurrence get no sync records, and neither do those without an
    // owner.
    if (!item || std::dynamic_pointer_cast<KRCalEventOccurrence>(item))
        return {};
    auto calendar = item->objectForKey<KRCalCalendar>(QStringLiteral("calendar"));
    return calendar ? calendar->syncAccounts() : std::vector<std::shared_ptr<KRSyncAccount>>{};
}

bool KRCalAttachmentInfo::shouldUpdateSyncInfoRecordsOnSave() const
{
    static const QSet<QString> ignored{QStringLiteral("cascadeDelete"), QStringLiteral("fileAttributes"), QStringLiteral("fileSize"),
                                       QStringLiteral("calendarItem"), QStringLiteral("syncInfo")};
    return krmodel::changedOutsideIgnoreSet(this, ignored);
}

void KRCalAttachmentInfo::prepareForDeletion()
{
    // Suspended bookkeeping leaves the file on disk as well as the deletion records unwritten.
    if (!deletionBookkeepingSuspended()) {
        krmodel::writeDeletedItemRecords(this, false, true);
        removeFileIfUnshared();
    }
    KRCalStoreObject::prepareForDeletion();
}

void KRCalAttachmentInfo::defineEntities(ModelBuilder& b)
{
    // The index on relationshipPath serves the lookup by stored text that removeFileIfUnshared
    // makes before it removes a file.
    b.entity(QStringLiteral("KRCalAttachmentInfo"))
        .factory<KRCalAttachmentInfo>()
        .attribute(QStringLiteral("relationshipPath"), AttributeType::String, krmodel::indexedAttribute())
        .attribute(QStringLiteral("title"), AttributeType::String)
        .attribute(QStringLiteral("sequence"), AttributeType::Integer64, krmodel::withDefault(0))
        .attribute(QStringLiteral("fileSize"), AttributeType::Integer64, krmodel::withDefault(0))
        .attribute(QStringLiteral("fileAttributes"), AttributeType::Transformable)
        .attribute(QStringLiteral("cascadeDelete"), AttributeType::Boolean, krmodel::withDefault(false))
        .toOne(QStringLiteral("event"), QStringLiteral("KRCalEvent"), QStringLiteral("attachments"), DeleteRule::Nullify)
        .toOne(QStringLiteral("task"), QStringLiteral("KRCalTask"), QStringLiteral("attachments"), DeleteRule::Nullify)
        .toOne(QStringLiteral("calNote"), QStringLiteral("KRCalNote"), QStringLiteral("attachments"), DeleteRule::Nullify)
        .toMany(QStringLiteral("syncInfo"), QStringLiteral("KRCalAttachmentSyncInfo"), QStringLiteral("sourceObject"), DeleteRule::Cascade);
}
