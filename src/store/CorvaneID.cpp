/*
 * Gives model objects an ID that can be written as text, read back and compared. initWithObject()
 * fills the fields by the object's class: its object ID, an external identifier with its source,
 * or both. stringValue() derives the form letter (R, M, C or E) from the fields that are set, and
 * CorvaneIDFromString() takes the text apart by that letter, so the two must change together. The
 * text is cached in each ID, and a field changed after it was built needs discardCache(). Equality
 * and hash look at the object ID first and fall back on the other fields.
 */
#include "store/CorvaneID.h"
#include "objectstore/PersistentStoreCoordinator.h"
#include "platform/StaticInit.h"
#include "store/KRCalCalendarStoreImpl.h"

#include "common/logging/KRLog.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRCalTask.h"
#include "model/KRProject.h"

#include <QStringList>

#include <typeinfo>

using namespace objectstore;

namespace {
const QString kSep = QStringLiteral(":::");
// What an absent text field is written as; it reads back as the same text.
const QString kAbsent = QStringLiteral("(null)");

// Only a null string becomes the marker; an empty one stays an empty field, so the text keeps the
// two apart.
QString orAbsent(const QString& s) { return s.isNull() ? kAbsent : s; }

QString classNameOf(const ObjectPtr& o) { return o ? o->entity().className() : QString(); }

// The store's own events, their occurrences and exceptions, and its tasks that mirror no system
// reminder are named by their object ID alone. Views ask for thousands at a time: an exact type
// test spares the failing casts the other kinds need.
bool isNamedByObjectIDAlone(const ManagedObject& o)
{
    // typeid gives the exact class, so an object of a derived class is answered with false and
    // goes on to the casts in initWithObject(). The exact match is also what makes the static_cast
    // below valid.
    const std::type_info& type = typeid(o);
    if (type == typeid(KRCalTask))
        return !static_cast<const KRCalTask&>(o).isEKReminder();
    return type == typeid(KRCalEvent) || type == typeid(KRCalEventOccurrence) || type == typeid(KRCalEventException);
}

// The system source type a mirror row carries, when the model stores one.
OrderedMutex g_sourceProviderMutex{IDSourceRank, "systemSourceMutex"};
// Empty until setSystemSourceProvider() installs one; until then the row's own attributes are
// used.
CorvaneID::SystemSourceProvider g_sourceProvider GUARDED_BY(g_sourceProviderMutex);

std::optional<CorvaneID::SystemSource> systemSourceOf(const ObjectPtr& o)
{
    if (!o || !o->entity().attribute(QStringLiteral("externalIdentifier")))
        return std::nullopt;
    CorvaneID::SystemSourceProvider provider;
    {
        OrderedLock lock(g_sourceProviderMutex);
        provider = g_sourceProvider;
    }
    // Called outside the lock: the provider reads stores of its own.
    if (!provider)
        return std::nullopt;
    return provider(o->stringForKey(QStringLiteral("externalIdentifier")));
}

// The provider's answer wins over the row's calendarSourceType; 0 when neither exists. The entity
// is asked for the attribute first, as not every class that comes here need have it.
qint64 sourceTypeOf(const ObjectPtr& o)
{
    if (auto source = systemSourceOf(o))
        return source->type;
    if (!o || !o->entity().attribute(QStringLiteral("calendarSourceType")))
        return 0;
    return o->integerForKey(QStringLiteral("calendarSourceType"));
}

// For sourceIdentifier the provider is asked first. An attribute the entity lacks gives a null
// string, which stringValue() treats as absent, unlike an empty one.
QString stringAttribute(const ObjectPtr& o, const QString& key)
{
    if (key == QLatin1String("sourceIdentifier"))
        if (auto source = systemSourceOf(o))
            return source->identifier;
    if (!o || !o->entity().attribute(key))
        return {};
    return o->stringForKey(key);
}

// Without a coordinator given, the calendar store's existing one resolves the URI; if there is
// none yet, the ID is parsed from the URI alone. Empty text gives a null ID.
ObjectID resolveURI(const QString& uri, const PersistentStoreCoordinator* coordinator)
{
    if (uri.isEmpty())
        return {};
    if (!coordinator) {
        auto psc = KRCalCalendarStore::existingPersistentStoreCoordinator();
        return psc ? psc->managedObjectIDForURIRepresentation(QUrl(uri)) : ObjectID::fromURIString(uri);
    }
    return coordinator->managedObjectIDForURIRepresentation(QUrl(uri));
}
} // namespace

void CorvaneID::discardCache()
{
    OrderedLock lock(m_cacheMutex);
    m_cachedStringValue.clear();
}

// IDs built earlier keep the source they were given, as initWithObject() copies it into their
// fields.
void CorvaneID::setSystemSourceProvider(SystemSourceProvider provider)
{
    OrderedLock lock(g_sourceProviderMutex);
    g_sourceProvider = std::move(provider);
}

// The order of the branches matters: the cheap exact-type test comes first, and a task gets past
// it only when it mirrors a system reminder. Mirrored events and projects get no object ID here,
// so their external identifiers name them; reminders and mirrored calendars get both. Null, with
// an error logged, for a null object.
CorvaneIDPtr CorvaneID::initWithObject(const ObjectPtr& object)
{
    if (!object) {
        KR_LOG_ERROR(QStringLiteral("Oops - someone sent me an invalid object to create an CorvaneID from: (null)"));
        return nullptr;
    }
    auto id = std::make_shared<CorvaneID>();
    const QString cls = classNameOf(object);
    if (isNamedByObjectIDAlone(*object)) {
        id->m_managedObjectID = object->objectID();
    } else if (auto ev = std::dynamic_pointer_cast<KRCalEventEK>(object)) {
        id->m_safeIdentifier = ev->externalIdentifier();
        auto cal = std::dynamic_pointer_cast<KRCalCalendarEK>(ev->calendar());
        if (cal)
            id->m_calendarSource = sourceTypeOf(cal);
        // An event with no external identifier yet is told apart by its own object URI, put where
        // the calendar's identifier would go.
        if (!ev->externalIdentifier().isEmpty())
            id->m_secondaryEKIdentifier = cal ? cal->externalIdentifier() : QString();
        else
            id->m_secondaryEKIdentifier = ev->objectID().uriString();
        // Occurrences of a recurring event share the external identifier; the date tells them
        // apart.
        if (ev->hasRecurrence())
            id->m_occurrenceDate = ev->occurrenceDate();
    } else if (cls == QLatin1String("KRCalTask") && std::static_pointer_cast<KRCalTask>(object)->isEKReminder()) {
        auto task = std::static_pointer_cast<KRCalTask>(object);
        id->m_managedObjectID = task->objectID();
        id->m_safeIdentifier = task->externalIdentifier();
        auto project = task->project();
        if (classNameOf(project) == QLatin1String("KRProjectEK"))
            id->m_calendarSource = sourceTypeOf(project);
        else
            KR_LOG_ERROR(QStringLiteral("CORVANEID ERROR - EKReminder has a nonEK Project: \n%1\n%2")
                             .arg(task->objectID().uriString(), project ? project->objectID().uriString() : kAbsent));
    } else if (auto cal = std::dynamic_pointer_cast<KRCalCalendarEK>(object)) {
        id->m_managedObjectID = cal->objectID();
        id->m_safeIdentifier = cal->externalIdentifier();
        id->m_calendarSource = sourceTypeOf(cal);
        id->m_secondaryEKIdentifier = stringAttribute(cal, QStringLiteral("sourceIdentifier"));
        id->m_title = cal->title();
    } else if (cls == QLatin1String("KRProjectEK")) {
        id->m_safeIdentifier = stringAttribute(object, QStringLiteral("externalIdentifier"));
        id->m_calendarSource = sourceTypeOf(object);
        id->m_secondaryEKIdentifier = stringAttribute(object, QStringLiteral("sourceIdentifier"));
        id->m_title = stringAttribute(object, QStringLiteral("title"));
    } else {
        id->m_managedObjectID = object->objectID();
    }
    id->m_objectType = cls;
    id->discardCache();
    return id;
}

CorvaneIDPtr CorvaneID::initWithUUID(const QUuid& uuid)
{
    auto id = std::make_shared<CorvaneID>();
    id->m_uuid = uuid;
    id->m_objectType = QStringLiteral("QUuid_UUID");
    return id;
}

// A project other than the inbox is named together with its sync calendar, and the result is null
// when it has none. An inbox is logged as an error but still gets an ID, without a calendar.
CorvaneIDPtr CorvaneID::CorvaneIDFromObject(const ObjectPtr& object)
{
    if (!object)
        return nullptr;
    if (isNamedByObjectIDAlone(*object))
        return initWithObject(object);
    if (auto project = std::dynamic_pointer_cast<KRProject>(object)) {
        if (!project->isInbox()) {
            KR_LOG_WARN(QStringLiteral("Call made to get CorvaneID for KRProject. This isn't the inbox, so I'll just use the "
                                       "project calendar, but it is better to explicitly call CorvaneIDFromProject:onCalendar: instead.\n%1")
                            .arg(project->objectID().uriString()));
            ObjectPtr calendar;
            if (project->entity().relationship(QStringLiteral("syncCalendar")))
                calendar = project->objectForKey<ManagedObject>(QStringLiteral("syncCalendar"));
            return CorvaneIDFromProject(project, calendar);
        }
        KR_LOG_ERROR(QStringLiteral("Calling CorvaneIDFromObject to get the CorvaneID for an Inbox!  Use "
                                    "CorvaneIDFromProject:onCalendar: instead.\n%1")
                         .arg(project->objectID().uriString()));
    }
    return initWithObject(object);
}

// The calendar's ID becomes the optional fourth field of the M form and takes part in isEqual().
// It is set before anyone can have asked for the text, so no cache has to be dropped.
CorvaneIDPtr CorvaneID::CorvaneIDFromProject(const ObjectPtr& project, const ObjectPtr& calendar)
{
    if (!project || !calendar)
        return nullptr;
    auto id = initWithObject(project);
    if (id)
        id->m_projectCalendarID = calendar->objectID();
    return id;
}

CorvaneIDPtr CorvaneID::CorvaneIDWrapperForManagedObjectID(const ObjectID& objectID)
{
    auto id = std::make_shared<CorvaneID>();
    id->m_managedObjectID = objectID;
    // The type is taken over only for an entity name the class registry can build.
    if (!objectID.isNull() && ClassRegistry::factory(objectID.entityName()))
        id->m_objectType = objectID.entityName();
    return id;
}

QString CorvaneID::stringValue() const
{
    OrderedLock lock(m_cacheMutex);
    // Empty can stand for "not built yet" because every form holds at least its letter and a type.
    if (!m_cachedStringValue.isEmpty())
        return m_cachedStringValue;
    const QString cls = orAbsent(m_objectType);
    QStringList f;
    // Both IDs present must be tested before the object ID alone, or the external identifier would
    // be lost from the text.
    if (!m_managedObjectID.isNull() && !m_safeIdentifier.isNull()) {
        f = {QStringLiteral("R"), cls, m_managedObjectID.uriString(), m_safeIdentifier, QString::number(m_calendarSource)};
    } else if (!m_managedObjectID.isNull()) {
        f = {QStringLiteral("M"), cls, m_managedObjectID.uriString()};
        if (!m_projectCalendarID.isNull())
            f << m_projectCalendarID.uriString();
    } else if (m_objectType == QLatin1String("KRCalCalendarEK") || m_objectType == QLatin1String("KRProjectEK")) {
        f = {QStringLiteral("C"), cls, QString::number(m_calendarSource), orAbsent(m_safeIdentifier),
             orAbsent(m_secondaryEKIdentifier), orAbsent(m_title)};
    } else if (!m_uuid.isNull()) {
        f = {QStringLiteral("M"), cls, m_uuid.toString(QUuid::WithoutBraces).toUpper()};
    } else {
        // For example an event with date 1.5, source 2, identifier a and calendar b gives
        // E:::KRCalEventEK:::1.500000:::2:::a:::b.
        f = {QStringLiteral("E"), cls, QString::number(m_occurrenceDate, 'f', 6), QString::number(m_calendarSource),
             orAbsent(m_safeIdentifier), orAbsent(m_secondaryEKIdentifier)};
    }
    m_cachedStringValue = f.join(kSep);
    return m_cachedStringValue;
}

// Never returns null: badly formed text is logged and gives an empty ID, and an unknown form
// letter gives an empty ID without a log line. Callers have to look at the fields to tell.
CorvaneIDPtr CorvaneID::CorvaneIDFromString(const QString& text, const PersistentStoreCoordinator* coordinator)
{
    auto id = std::make_shared<CorvaneID>();
    const QStringList f = text.split(kSep);
    auto bad = [&] {
        KR_LOG_ERROR(QStringLiteral("Attempting to initialize CorvaneID with badly formatted string:  %1").arg(text));
        return std::make_shared<CorvaneID>();
    };
    if (f.size() < 2)
        return bad();
    // An ID made by initWithUUID() has such a type; its text comes back as an empty ID.
    if (f[1].contains(QLatin1String("UUID")))
        return id;
    // The last text field of a form takes the rest of the text, so an identifier or a title that
    // itself contains the separator comes back whole.
    auto rest = [&](int from) { return f.mid(from).join(kSep); };
    const QString& kind = f[0];
    if (kind == QLatin1String("M")) {
        if (f.size() < 3)
            return bad();
        if (!f[1].isEmpty())
            id->m_objectType = f[1];
        id->m_managedObjectID = resolveURI(f[2], coordinator);
        if (f.size() == 4 && !f[3].isEmpty())
            id->m_projectCalendarID = resolveURI(f[3], coordinator);
    } else if (kind == QLatin1String("R")) {
        if (f.size() < 5)
            return bad();
        if (!f[1].isEmpty())
            id->m_objectType = f[1];
        id->m_managedObjectID = resolveURI(f[2], coordinator);
        // The source number is the last field, so all between the URI and it is the identifier.
        // With seven fields, mid(3, 3) joins fields 3 to 5, and field 6 is the source.
        id->m_safeIdentifier = f.mid(3, f.size() - 4).join(kSep);
        id->m_calendarSource = f.last().toLongLong();
    } else if (kind == QLatin1String("E")) {
        if (f.size() < 6)
            return bad();
        id->m_objectType = f[1];
        const double t = f[2].toDouble();
        // The "no date" value is not copied; the new ID keeps its initial date.
        if (t != platform::noDateTime)
            id->m_occurrenceDate = t;
        id->m_calendarSource = f[3].toLongLong();
        id->m_safeIdentifier = f[4];
        id->m_secondaryEKIdentifier = rest(5);
    } else if (kind == QLatin1String("C")) {
        if (f.size() < 6)
            return bad();
        id->m_objectType = f[1];
        id->m_calendarSource = f[2].toLongLong();
        id->m_safeIdentifier = f[3];
        id->m_secondaryEKIdentifier = f[4];
        id->m_title = rest(5);
    }
    return id;
}

bool CorvaneID::ekEventFieldsEqual(const CorvaneID& o, bool withSecondary) const
{
    if (m_calendarSource != o.m_calendarSource)
        return false;
    // Two missing dates agree; a date on one side only is a difference.
    const bool hasA = !platform::isNoDate(m_occurrenceDate), hasB = !platform::isNoDate(o.m_occurrenceDate);
    if ((hasA || hasB) && !(hasA && hasB && m_occurrenceDate == o.m_occurrenceDate))
        return false;
    // QString's == takes null and empty as equal; here a null string equals only another null one.
    auto sameOptional = [](const QString& a, const QString& b) {
        if (a.isNull() && b.isNull())
            return true;
        return !a.isNull() && !b.isNull() && a == b;
    };
    if (!sameOptional(m_safeIdentifier, o.m_safeIdentifier))
        return false;
    return !withSecondary || sameOptional(m_secondaryEKIdentifier, o.m_secondaryEKIdentifier);
}

// With an object ID on this side, that ID decides and the type isn't compared. A project's
// calendar must then match too: the same project on calendars A and B gives two different IDs, and
// so does A against no calendar.
bool CorvaneID::isEqual(const CorvaneID& o) const
{
    if (this == &o)
        return true;
    if (!m_managedObjectID.isNull()) {
        if (!m_projectCalendarID.isNull() || !o.m_projectCalendarID.isNull()) {
            if (m_projectCalendarID.isNull() || m_projectCalendarID != o.m_projectCalendarID)
                return false;
        }
        return m_managedObjectID == o.m_managedObjectID;
    }
    if (m_objectType != o.m_objectType)
        return false;
    if (m_objectType == QLatin1String("KRCalEventEK"))
        return ekEventFieldsEqual(o, true);
    // Two separate IDs without an external identifier are not equal, even when both lack it.
    return !m_safeIdentifier.isNull() && m_safeIdentifier == o.m_safeIdentifier;
}

// Leaves out the secondary identifier for two mirrored events: the same event, source and date
// recorded under calendars A and B are equal here but not in isEqual().
bool CorvaneID::isEqualUsingModifiedKRCalEventEKTest(const CorvaneID& o) const
{
    if (m_objectType == QLatin1String("KRCalEventEK") && o.m_objectType == QLatin1String("KRCalEventEK"))
        return ekEventFieldsEqual(o, false);
    return isEqual(o);
}

quint64 CorvaneID::hash() const
{
    if (!m_managedObjectID.isNull())
        return m_managedObjectID.hash();
    if (!m_uuid.isNull())
        return qHash(m_uuid);
    const quint64 a = m_safeIdentifier.isNull() ? 0 : quint64(qHash(m_safeIdentifier));
    const quint64 b = m_secondaryEKIdentifier.isNull() ? 0 : quint64(qHash(m_secondaryEKIdentifier));
    // Swaps the 32-bit halves, so that 0x0000000100000002 becomes 0x0000000200000001. Without it,
    // equal primary and secondary identifiers would cancel out in the XOR below.
    const quint64 rotated = (a << 32) | (a >> 32);
    const double occ = platform::isNoDate(m_occurrenceDate) ? 0.0 : m_occurrenceDate;
    return quint64(double(rotated ^ b) + occ);
}

// The external identifier decides when there is one, even if the object IDs differ; the object ID
// counts only without it. The entity's class name must match in both cases.
bool CorvaneID::isIDForObject(const ObjectPtr& object) const
{
    if (!object || m_objectType != classNameOf(object))
        return false;
    if (!m_safeIdentifier.isEmpty())
        return stringAttribute(object, QStringLiteral("externalIdentifier")) == m_safeIdentifier;
    return m_managedObjectID == object->objectID();
}

// A permanent object ID settles it. With a temporary one or none, an external identifier is enough
// to make the ID lasting.
bool CorvaneID::isTemporaryID() const
{
    if (!m_managedObjectID.isNull() && !m_managedObjectID.isTemporaryID())
        return false;
    return m_safeIdentifier.isNull();
}

// For an ID without an object ID this changes hash() and isEqual(), so take it out of hashed
// containers before the call and put it back afterwards.
void CorvaneID::_ekIdentifierChangedToNewIdentifier(const QString& identifier)
{
    m_safeIdentifier = identifier;
    discardCache();
}

ManagedObjectURIPasteboardItem ManagedObjectURIPasteboardItem::fromPasteboardPropertyList(const QString& text)
{
    ManagedObjectURIPasteboardItem item;
    item.m_url = QUrl(text);
    return item;
}

namespace {
// Tests the held type, not whether it converts: a number is refused, though QVariant could turn it
// into text.
bool isText(const QVariant& v) { return v.typeId() == QMetaType::QString; }
} // namespace

// Null means the wrong pasteboard type or a value that isn't text; text that is badly formed still
// yields an empty ID from CorvaneIDFromString().
CorvaneIDPtr CorvaneID::initWithPasteboardPropertyList(const QVariant& propertyList, const QString& type)
{
    if (type != kCorvaneIDPasteboardType || !isText(propertyList))
        return nullptr;
    return CorvaneIDFromString(propertyList.toString());
}

std::optional<ManagedObjectURIPasteboardItem> ManagedObjectURIPasteboardItem::initWithPasteboardPropertyList(const QVariant& propertyList,
                                                                                                             const QString& type)
{
    if (type != kManagedObjectURIPasteboardType || !isText(propertyList))
        return std::nullopt;
    return fromPasteboardPropertyList(propertyList.toString());
}

const QString kCorvaneIDArchiveKey KR_CONSTANT_LEVEL(0) = QStringLiteral("CorvaneIDStringValue");
// Compared exactly when an item is read, so an item offered under any other type string is turned
// away.
const QString kCorvaneIDPasteboardType KR_CONSTANT_LEVEL(0) = QStringLiteral("com.halvard.CorvaneIDPasteboardItem");
const QString kManagedObjectURIPasteboardType KR_CONSTANT_LEVEL(0) = QStringLiteral("com.halvard.ManagedObjectURIPasteboardItem");
