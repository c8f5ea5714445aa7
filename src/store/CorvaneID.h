#pragma once
// The one identifier of an item across threads, views, the pasteboard, archives and the link to
// the main application. Its text form is fields joined by ":::": a kind letter, the item's class
// name, then per kind:
//   M  object URI [::: per-calendar Inbox's calendar URI]     (stored object)
//   M  UUID text                                               (not saved yet; never parsed back)
//   R  object URI ::: system identifier ::: source type       (stored object mirroring a system item)
//   C  source type ::: system identifier ::: source identifier ::: title   (reminder list)
//   E  occurrence seconds since 2001 (6 decimals) ::: source type ::: system identifier ::: calendar identifier
// Identifiers are shared (CorvaneIDPtr), never copied.
#include "objectstore/Forward.h"
#include "objectstore/ObjectID.h"
#include "platform/threads/LockOrder.h"
#include "platform/threads/OrderedMutex.h"
#include "platform/time/TimeValue.h"

#include <QString>
#include <QUrl>
#include <QUuid>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class CorvaneID;
using CorvaneIDPtr = std::shared_ptr<CorvaneID>;

extern const QString kCorvaneIDArchiveKey;
extern const QString kCorvaneIDPasteboardType;
extern const QString kManagedObjectURIPasteboardType;

// How a pasteboard item is written (no promised data) and how a reader wants it back.
enum PasteboardWritingOptions : quint64 { PasteboardWritingNone = 0, PasteboardWritingPromised = 1 << 9 };
enum PasteboardReadingOptions : quint64 {
    PasteboardReadingAsData = 0,
    PasteboardReadingAsString = 1 << 0,
    PasteboardReadingAsPropertyList = 1 << 1,
    PasteboardReadingAsKeyedArchive = 1 << 2,
};

class CorvaneID {
public:
    CorvaneID() = default;

    // From an item: a system-calendar mirror, a reminder task, a stored object. Null (logged) for
    // anything else.
    static CorvaneIDPtr initWithObject(const objectstore::ObjectPtr& object);

    // The source type and source identifier of a system calendar or reminder list, by its
    // identifier; the system calendar bridge installs it. Without it they are 0 and empty.
    struct SystemSource {
        qint64 type = 0;
        QString identifier;
    };
    using SystemSourceProvider = std::function<std::optional<SystemSource>(const QString& calendarIdentifier)>;
    static void setSystemSourceProvider(SystemSourceProvider provider);
    // From a not-yet-saved object's UUID.
    static CorvaneIDPtr initWithUUID(const QUuid& uuid);
    // Routes projects through CorvaneIDFromProject with their sync calendar (the Inbox excepted).
    static CorvaneIDPtr CorvaneIDFromObject(const objectstore::ObjectPtr& object);
    static CorvaneIDPtr CorvaneIDFromProject(const objectstore::ObjectPtr& project, const objectstore::ObjectPtr& calendar);
    static CorvaneIDPtr CorvaneIDWrapperForManagedObjectID(const objectstore::ObjectID& id);
    // Parses the text form; object URIs are resolved through the coordinator given, else the
    // default store's. Never null: a text that doesn't parse gives an identifier with no fields.
    static CorvaneIDPtr CorvaneIDFromString(const QString& text,
                                            const objectstore::PersistentStoreCoordinator* coordinator = nullptr);

    QString stringValue() const;
    QString description() const { return stringValue(); }

    bool isEqual(const CorvaneID& other) const;
    bool isEqualUsingModifiedKRCalEventEKTest(const CorvaneID& other) const;
    quint64 hash() const;
    bool isIDForObject(const objectstore::ObjectPtr& object) const;
    bool isIDForEKObject() const { return !m_safeIdentifier.isNull(); }
    bool isTemporaryID() const;
    void _ekIdentifierChangedToNewIdentifier(const QString& identifier);

    // Archive and pasteboard forms.
    QVariantMap encode() const { return {{kCorvaneIDArchiveKey, stringValue()}}; }
    static CorvaneIDPtr decode(const QVariantMap& archive) { return CorvaneIDFromString(archive.value(kCorvaneIDArchiveKey).toString()); }
    // On the pasteboard: the text form under its one type, read back as a property list.
    static QStringList writableTypesForPasteboard() { return {kCorvaneIDPasteboardType}; }
    static QStringList readableTypesForPasteboard() { return {kCorvaneIDPasteboardType}; }
    static PasteboardWritingOptions writingOptionsForType(const QString&) { return PasteboardWritingNone; }
    static PasteboardReadingOptions readingOptionsForType(const QString&) { return PasteboardReadingAsPropertyList; }
    QString pasteboardPropertyListForType(const QString& type) const { return type == kCorvaneIDPasteboardType ? stringValue() : QString(); }
    // Null for another type or a property list that is not text.
    static CorvaneIDPtr initWithPasteboardPropertyList(const QVariant& propertyList, const QString& type);

    // Fields; setters leave the cached text alone (they are used while building).
    const QString& safeIdentifier() const { return m_safeIdentifier; }
    void setSafeIdentifier(const QString& s) { m_safeIdentifier = s; }
    qint64 calendarSource() const { return m_calendarSource; }
    void setCalendarSource(qint64 s) { m_calendarSource = s; }
    const QString& secondaryEKIdentifier() const { return m_secondaryEKIdentifier; }
    void setSecondaryEKIdentifier(const QString& s) { m_secondaryEKIdentifier = s; }
    const QString& title() const { return m_title; }
    void setTitle(const QString& t) { m_title = t; }
    platform::TimeValue occurrenceDate() const { return m_occurrenceDate; }
    void setOccurrenceDate(platform::TimeValue t) { m_occurrenceDate = t; }
    const QString& objectType() const { return m_objectType; }
    void setObjectType(const QString& className) { m_objectType = className; }
    const objectstore::ObjectID& managedObjectID() const { return m_managedObjectID; }
    void setManagedObjectID(const objectstore::ObjectID& id) { m_managedObjectID = id; }
    const objectstore::ObjectID& projectCalendarID() const { return m_projectCalendarID; }
    void setProjectCalendarID(const objectstore::ObjectID& id) { m_projectCalendarID = id; }
    const QUuid& UUID() const { return m_uuid; }
    void setUUID(const QUuid& u) { m_uuid = u; }

private:
    void discardCache();
    bool ekEventFieldsEqual(const CorvaneID& other, bool withSecondary) const;

    QString m_safeIdentifier;
    qint64 m_calendarSource = 0;
    QString m_secondaryEKIdentifier;
    QString m_title;
    platform::TimeValue m_occurrenceDate = platform::noDateTime;
    QString m_objectType;
    objectstore::ObjectID m_managedObjectID;
    objectstore::ObjectID m_projectCalendarID;
    QUuid m_uuid;
    mutable OrderedMutex m_cacheMutex{IDCacheRank, "cacheMutex"};
    mutable QString m_cachedStringValue;
};

// A stored object's URI on the pasteboard.
class ManagedObjectURIPasteboardItem {
public:
    explicit ManagedObjectURIPasteboardItem(const objectstore::ObjectID& id) : m_url(id.uriRepresentation()) {}
    static ManagedObjectURIPasteboardItem fromPasteboardPropertyList(const QString& text);
    // Empty for another type or a property list that is not text.
    static std::optional<ManagedObjectURIPasteboardItem> initWithPasteboardPropertyList(const QVariant& propertyList, const QString& type);
    static QStringList writableTypesForPasteboard() { return {kManagedObjectURIPasteboardType}; }
    static QStringList readableTypesForPasteboard() { return {kManagedObjectURIPasteboardType}; }
    static PasteboardWritingOptions writingOptionsForType(const QString&) { return PasteboardWritingNone; }
    static PasteboardReadingOptions readingOptionsForType(const QString&) { return PasteboardReadingAsPropertyList; }
    QString pasteboardPropertyList() const { return m_url.toString(QUrl::FullyEncoded); }
    QString pasteboardPropertyListForType(const QString& type) const
    {
        return type == kManagedObjectURIPasteboardType ? pasteboardPropertyList() : QString();
    }
    const QUrl& url() const { return m_url; }
    void setUrl(const QUrl& url) { m_url = url; }

private:
    ManagedObjectURIPasteboardItem() = default;
    QUrl m_url;
};
