/*
 * Looks up, creates, caches and groups the calendars of the store, and declares their entities and
 * delete rules. A built-in calendar is found by its internal ID and made on the first lookup that
 * finds none, so a lookup can write to the store. The variants without a store argument go through
 * a main-thread cache in front of the default store, and internal calendars drop their cache entry
 * when inserted or deleted. The save and deletion hooks fill in a missing color, refresh item
 * icons and write deletion records. For system calendars, a helper keeps extra values such as
 * color and icon under the calendar's external identifier.
 */
#include "model/KRCalCalendar.h"
#include "objectstore/ManagedObjectContext.h"
#include "platform/StaticInit.h"

#include "model/GoneRows.h"
#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalItem.h"
#include "model/KRModelStore.h"
#include "model/KRModelSupport.h"
#include "model/KRSyncAccount.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/icu/IcuSupport.h"
#include "platform/notifications/NotificationCenter.h"
#include "common/settings/KRDefaultKeys.h"

#include <QHash>
#include <QTimeZone>
#include <QtDebug>

#include <mutex>

using namespace objectstore;

namespace {

// Only the task, notes and sample calendars are cached. The travel calendar has no key, so each
// lookup of it queries the store.
const QString kTaskKey = QStringLiteral("internalTaskCalendars");
const QString kNotesKey = QStringLiteral("internalNotesCalendars");
const QString kSampleKey = QStringLiteral("internalSampleCalendars");

// Calendars of the default store by cache key; main thread only. Emptied when a store closes.
QHash<QString, KRCalCalendar::List>& calendarCache()
{
    static QHash<QString, KRCalCalendar::List> cache;
    static std::once_flag once;
    // The observer is registered once, on first use of the cache. Without it the shared pointers
    // held here would outlive the closing of their store.
    std::call_once(once, [] {
        platform::NotificationCenter::defaultCenter().addObserver(
            kDatabaseWillCloseNotification, nullptr, [](const platform::Notification&) { KRCalCalendar::resetAllCachedCalendarKeys(); });
    });
    return cache;
}

// Matches on the ID alone, whatever the type. ID 0 can return both the default task calendar and
// the reminders calendar, so callers that need one of them filter with firstOfType.
KRCalCalendar::List internalCalendarsWithID(KRModelStore* store, int internalID)
{
    if (!store)
        return {};
    // Unsaved calendars count too, so one made in this context is found before its save.
    return store->objectsForFetchRequest<KRCalCalendar>(
        store->makeRequest(QStringLiteral("KRInternalCalendar"), QStringLiteral("internalID == %@"), {internalID}, false, 0));
}

KRCalCalendar::Ptr firstOfType(const KRCalCalendar::List& calendars, const QString& type)
{
    // Deleted calendars are skipped because a fetched or cached list may still hold them. The
    // result is null when no live calendar has the type.
    for (const auto& c : calendars)
        if (c && !c->isDeleted() && c->type() == type)
            return c;
    return nullptr;
}

} // namespace

QString KRCalCalendar::effectiveTimeZone() const
{
    const QString zone = timeZone();
    // No zone of its own: the display zone, which may differ from the machine's.
    return zone.isEmpty() ? platform::icu_support::defaultTimeZoneId() : zone;
}

std::vector<std::shared_ptr<KRSyncAccount>> KRCalCalendar::syncAccounts() const
{
    return objectsForKey<KRSyncAccount>(QStringLiteral("syncAccounts"));
}

ObjectList KRCalCalendar::calendarItems() const
{
    return krmodel::calendarItemsOf(this);
}

bool KRCalCalendar::shouldUpdateSyncInfoRecordsOnSave() const
{
    // A change to these keys alone does not count as a change of the calendar for its sync
    // records. Adding an event touches only "events" and is ignored, while a new title counts.
    static const QSet<QString> ignored{QStringLiteral("syncAccounts"), QStringLiteral("type"), QStringLiteral("events"),
                                       QStringLiteral("tasks"), QStringLiteral("calNotes"), QStringLiteral("syncInfo")};
    return krmodel::changedOutsideIgnoreSet(this, ignored);
}

void KRCalCalendar::willSave()
{
    // Deleted calendars and stores under migration are left untouched, so this hook adds no edits
    // of its own there.
    if (isDeleted() || KRModelStore::MigrationIsInProgress())
        return;
    // The color attribute has no default in the model, so a calendar without a valid one is given
    // white here. Once it is set the test fails, and a repeated call changes nothing.
    if (!valueForKey(QStringLiteral("color")).isValid() || !color().isValid())
        setColor(QColor(Qt::white));
}

void KRCalCalendar::calendarStoreWillSave(KRModelStore* store)
{
    (void)store;
    // Only a changed icon is passed on to the items; other changes avoid walking through every
    // event, task and note. Items that do not implement the protocol are passed over.
    if (isDeleted() || !keyChanged(QStringLiteral("icon")))
        return;
    for (auto& item : calendarItems())
        if (auto* i = dynamic_cast<KRCoreCalCalendarItemProtocol*>(item.get()))
            i->updateIconString();
}

void KRCalCalendar::prepareForDeletion()
{
    // Suspending the bookkeeping skips only the deletion records. The base class step below runs
    // either way.
    if (!deletionBookkeepingSuspended())
        krmodel::writeDeletedItemRecords(this, true, false);
    KRCalStoreObject::prepareForDeletion();
}

// ---- Built-in calendars ----

KRCalCalendar::Ptr KRCalCalendar::createKRBuiltInCalendarUsingStore(KRModelStore* store, const QString& titleKey, int internalID,
                                                                     const QString& defaultColorKey)
{
    if (!store)
        return nullptr;
    // Must be read before the insert, which is itself a pending change. If the caller already had
    // edits, saving here would write those too, so the save is left to the caller.
    const bool hadChanges = store->hasChanges();
    if (krmodel::loggingAreas() != 0)
        qDebug().noquote() << QStringLiteral("Creating Built-In Calendar: %1").arg(titleKey);

    QColor color(Qt::black);
    if (!defaultColorKey.isEmpty()) {
        QString text = krmodel::stringSetting(defaultColorKey);
        // Converts a color setting with "~" separators to the braced form: "0~0~1~1" becomes "{0,
        // 0, 1, 1}". The result is written back, so the conversion is needed once per setting.
        if (text.contains(QLatin1Char('~'))) {
            qInfo().noquote() << QStringLiteral("KRCalCalendar - updating color format for %1").arg(defaultColorKey);
            text = QStringLiteral("{%1}").arg(text.replace(QLatin1Char('~'), QStringLiteral(", ")));
            krmodel::setSettingValue(defaultColorKey, text);
        }
        color = text.isEmpty() ? QColor(Qt::black) : krmodel::colorWithString(text);
        // All four channels at zero means fully transparent black, which would make the calendar
        // invisible. Opaque black has alpha 255 and passes. The replacement is also stored, so the
        // next read of the setting gets black directly.
        if (color.alpha() == 0 && color.red() == 0 && color.green() == 0 && color.blue() == 0) {
            qInfo() << "KRCalCalendar - default color came back as clear.  Changing to black";
            color = QColor(Qt::black);
            krmodel::setSettingValue(defaultColorKey, krmodel::stringFromColor(color));
        }
    }

    auto calendar = store->insertNewObjectOfType<KRInternalCalendar>();
    if (!calendar)
        return nullptr;
    // Replaces the "Untitled Calendar" title that a new internal calendar gets on insertion.
    calendar->setTitle(krmodel::localized(titleKey));
    calendar->setColor(color);
    // Type and ID must both be set: the entity defaults are the local type and ID 0, and the
    // built-in lookups check both.
    calendar->setType(KRCalCalendarTypeInternal);
    calendar->setInternalID(internalID);
    calendar->setReadOnly(false);
    if (!hadChanges) {
        // Stored at once when nothing else was pending; a failure is reported, the calendar stays
        // for the caller's next save.
        const Error error = store->saveChanges();
        if (error.isError())
            qCritical().noquote() << QStringLiteral("Saving the built-in calendar %1 failed: %2").arg(titleKey, error.description());
    }
    return calendar;
}

KRCalCalendar::List KRCalCalendar::internalTaskCalendarsUsingStore(KRModelStore* store)
{
    List found = internalCalendarsWithID(store, 0);
    // The new calendar is added to the result by hand, so the caller gets it without a second
    // fetch. If creation fails the list stays empty.
    if (found.empty() && store)
        if (auto c = createKRBuiltInCalendarUsingStore(store, QStringLiteral("Default Task Calendar"), 0, KRDefaultKeys::KRTaskBuiltInCalendarColor))
            found.push_back(c);
    return found;
}

KRCalCalendar::List KRCalCalendar::internalNotesCalendarsUsingStore(KRModelStore* store)
{
    List found = internalCalendarsWithID(store, 1);
    // No color setting is named for notes, so creation keeps the black it starts from. The travel
    // and sample calendars do the same.
    if (found.empty() && store)
        if (auto c = createKRBuiltInCalendarUsingStore(store, QStringLiteral("Default Notes Calendar"), 1, {}))
            found.push_back(c);
    return found;
}

KRCalCalendar::List KRCalCalendar::internalTravelCalendarsUsingStore(KRModelStore* store)
{
    List found = internalCalendarsWithID(store, 2);
    if (found.empty() && store) {
        // Taken before creation for the same reason as inside the creating method: it records
        // whether the caller had pending edits, not whether this calendar is one.
        const bool hadChanges = store->hasChanges();
        auto c = createKRBuiltInCalendarUsingStore(store, QStringLiteral("Default Travel Calendar"), 2, {});
        if (c) {
            // The machine's zone at creation is stored in the calendar. effectiveTimeZone()
            // therefore returns this zone and does not fall back to the display zone.
            c->setTimeZone(QString::fromUtf8(QTimeZone::systemTimeZoneId()));
            // The model's default for this attribute is true, so it has to be switched off
            // explicitly.
            c->setValue(false, QStringLiteral("allowConflictChecking"));
            // The creating method has already tried to save the calendar, but without the two
            // values set above. They need a save of their own, again only if the caller had
            // nothing pending.
            if (!hadChanges) {
                const Error error = store->saveChanges();
                if (error.isError())
                    qCritical().noquote() << QStringLiteral("Saving the travel calendar failed: %1").arg(error.description());
            }
            found.push_back(c);
        }
    }
    return found;
}

KRCalCalendar::List KRCalCalendar::internalSampleCalendarsUsingStore(KRModelStore* store)
{
    List found = internalCalendarsWithID(store, 3);
    if (found.empty() && store)
        if (auto c = createKRBuiltInCalendarUsingStore(store, QStringLiteral("Default Sample Calendar"), 3, {}))
            found.push_back(c);
    return found;
}

KRCalCalendar::Ptr KRCalCalendar::KRBuiltInTaskCalendarUsingStore(KRModelStore* store)
{
    return firstOfType(internalTaskCalendarsUsingStore(store), KRCalCalendarTypeInternal);
}

KRCalCalendar::Ptr KRCalCalendar::KRBuiltInNotesCalendarUsingStore(KRModelStore* store)
{
    return firstOfType(internalNotesCalendarsUsingStore(store), KRCalCalendarTypeInternal);
}

KRCalCalendar::Ptr KRCalCalendar::KRBuiltInTravelCalendarUsingStore(KRModelStore* store)
{
    return firstOfType(internalTravelCalendarsUsingStore(store), KRCalCalendarTypeInternal);
}

KRCalCalendar::Ptr KRCalCalendar::KRBuiltInReminderCalendarUsingStore(KRModelStore* store)
{
    // Going through the task calendar lookup also creates the default task calendar if nothing
    // with ID 0 exists yet. That has to happen before the reminders calendar is added, because it
    // takes ID 0 too and would then satisfy that lookup.
    if (auto found = firstOfType(internalTaskCalendarsUsingStore(store), KRCalCalendarTypeInternalForReminders))
        return found;
    if (!store)
        return nullptr;
    // Unlike the other built-in calendars, this one is not saved here, even when nothing else was
    // pending. The caller has to save the store.
    auto calendar = store->insertNewObjectOfType<KRInternalCalendar>();
    if (!calendar)
        return nullptr;
    calendar->setTitle(QStringLiteral("%1 (%2)").arg(krmodel::localized(QStringLiteral("Default Task Calendar")),
                                                     krmodel::localized(QStringLiteral("iOS Reminders"))));
    calendar->setColor(QColor(Qt::black));
    calendar->setType(KRCalCalendarTypeInternalForReminders);
    // Shares ID 0 with the default task calendar, so both come back from the same lookup and only
    // the type tells them apart.
    calendar->setInternalID(0);
    calendar->setReadOnly(false);
    return calendar;
}

// A key that is not in the cache gives an empty list, the same as an entry holding no calendars.
KRCalCalendar::List KRCalCalendar::cachedCalendarsForKey(const QString& key) { return calendarCache().value(key); }

void KRCalCalendar::setCachedCalendars(const List& calendars, const QString& key) { calendarCache().insert(key, calendars); }

void KRCalCalendar::resetCachedCalendarKey(const QString& key) { calendarCache().remove(key); }

void KRCalCalendar::resetAllCachedCalendarKeys() { calendarCache().clear(); }

namespace {

KRCalCalendar::List cachedOrFetched(const QString& key, KRCalCalendar::List (*fetch)(KRModelStore*))
{
    // One bad entry discards the whole list: with two cached calendars of which one was deleted,
    // both are fetched again.
    KRCalCalendar::List cached = KRCalCalendar::cachedCalendarsForKey(key);
    // An entry whose objects have been deleted or left their context is stale.
    const bool stale = std::any_of(cached.begin(), cached.end(),
                                   [](const KRCalCalendar::Ptr& c) { return !c || c->isDeleted() || !c->managedObjectContext(); });
    if (!cached.empty() && !stale)
        return cached;
    // The cache is not keyed by store, so it may only be filled from the default store. Callers
    // with another store use the variants that take one.
    KRModelStore* store = KRModelStore::defaultCalendarStore();
    if (!store)
        return {};
    // The fetch may create the calendar, and inserting an internal calendar drops this same key.
    // Storing the list afterwards keeps the fresh result from being thrown away.
    cached = fetch(store);
    // An empty result is not cached, so the next call tries again.
    if (!cached.empty())
        KRCalCalendar::setCachedCalendars(cached, key);
    return cached;
}

} // namespace

KRCalCalendar::List KRCalCalendar::internalTaskCalendars() { return cachedOrFetched(kTaskKey, &internalTaskCalendarsUsingStore); }

KRCalCalendar::List KRCalCalendar::internalNotesCalendars() { return cachedOrFetched(kNotesKey, &internalNotesCalendarsUsingStore); }

KRCalCalendar::List KRCalCalendar::internalSampleCalendars() { return cachedOrFetched(kSampleKey, &internalSampleCalendarsUsingStore); }

KRCalCalendar::Ptr KRCalCalendar::KRBuiltInTaskCalendar()
{
    auto c = firstOfType(internalTaskCalendars(), KRCalCalendarTypeInternal);
    // The failure is only logged. Callers still receive null, for instance when there is no
    // default store, and have to check for it.
    if (!c)
        qCritical() << "Couldn't find KRBuiltInTaskCalendar!";
    return c;
}

KRCalCalendar::Ptr KRCalCalendar::KRBuiltInNotesCalendar()
{
    auto c = firstOfType(internalNotesCalendars(), KRCalCalendarTypeInternal);
    if (!c)
        qCritical() << "Couldn't find KRBuiltInNotesCalendar!";
    return c;
}

KRCalCalendar::Ptr KRCalCalendar::KRSampleDataCalendar() { return firstOfType(internalSampleCalendars(), KRCalCalendarTypeInternal); }

int KRCalCalendar::countOfInternalSyncAccountCalendarsWithInternalID(int internalID, KRModelStore* store)
{
    if (!store)
        return 0;
    // The type test keeps built-in calendars with the same number out of the count: the default
    // task calendar also has ID 0 but a different type.
    return store->countOfObjectsForFetchRequest(store->makeRequest(QStringLiteral("KRInternalCalendar"),
                                                                   QStringLiteral("type == %@ AND internalID == %@"),
                                                                   {KRCalCalendarTypeInternalForSyncAccount, internalID}, false, 0));
}

namespace {
// The groups one calendar is listed under. Reads only: it throws when the calendar's row, or one
// of its accounts', is gone.
QStringList groupTitlesOf(const KRCalCalendar& calendar, const QString& calendarsTitle)
{
    // The suffix keeps system sources apart from accounts of the same name: source "Work" gives
    // the group "Work - ", account "Work" gives "Work". A source without a title gives the general
    // title plus the suffix.
    if (auto* ek = dynamic_cast<const KRCalCalendarEK*>(&calendar))
        return {(ek->sourceTitle().isEmpty() ? calendarsTitle : ek->sourceTitle()) + QStringLiteral(" - ")};
    QStringList titles;
    // One title for each account, so a calendar synced with two accounts named "Home" and "Work"
    // is listed in both groups.
    for (auto& account : calendar.syncAccounts()) {
        const QString name = account->titleWithAccountName();
        titles << (name.isEmpty() ? calendarsTitle : name);
    }
    if (!titles.isEmpty())
        return titles;
    // Reached only without any account: a subscribed calendar that is synced is listed under its
    // accounts instead.
    if (calendar.type() == KRCalCalendarTypeSubscription)
        return {krmodel::localized(QStringLiteral("Subscribed Calendars"))};
    return {calendarsTitle};
}
} // namespace

std::map<QString, KRCalCalendar::List> KRCalCalendar::AllCalendarsGroupedBySyncAccountUsingStore(KRModelStore* store)
{
    std::map<QString, List> groups;
    if (!store)
        return groups;
    FetchRequest request = store->fetchRequestForAllObjectsOfType(QStringLiteral("KRCalCalendar"), true);
    // Calendars are appended in fetch order, so this sort also orders each group by title. The
    // groups themselves follow the map's own key order.
    request.setSortDescriptors({SortDescriptor(QStringLiteral("title"), true, SortComparison::LocalizedCaseInsensitive)});
    const QString calendarsTitle = krmodel::localized(QStringLiteral("Calendars"));
    for (auto& calendar : store->objectsForFetchRequest<KRCalCalendar>(request)) {
        // Built-in and other internal calendars are left out of the grouping.
        if (std::dynamic_pointer_cast<KRInternalCalendar>(calendar))
            continue;
        // Another writer may have deleted the calendar or its account since the fetch.
        const QStringList titles = krmodel::leftOutIfGone(QStringLiteral("Calendars"), *calendar, [&] { return groupTitlesOf(*calendar, calendarsTitle); });
        // All titles of the calendar are worked out before any group is touched, so a row that
        // vanishes halfway cannot leave it in only some of its groups.
        for (const QString& title : titles)
            groups[title].push_back(calendar);
    }
    return groups;
}

std::map<QString, KRCalCalendar::List> KRCalCalendar::AllCalendarsGroupedBySyncAccount()
{
    return AllCalendarsGroupedBySyncAccountUsingStore(KRModelStore::defaultCalendarStore());
}

QList<QVariantMap> KRCalCalendar::eligibleCalendarsToSyncWithAccount(const std::shared_ptr<KRSyncAccount>& account, KRModelStore* store)
{
    QList<QVariantMap> rows;
    if (!store || !account)
        return rows;
    FetchRequest request(QStringLiteral("KRCalCalendar"));
    // Restricts the fetch to rows of KRCalCalendar itself. System calendars have an entity of
    // their own and do not appear here.
    request.setIncludesSubentities(false);
    for (auto& calendar : store->objectsForFetchRequest<KRCalCalendar>(request)) {
        if (std::dynamic_pointer_cast<KRInternalCalendar>(calendar) || !account->canAddCalendar(calendar.get()))
            continue;
        QVariantMap row;
        row.insert(QStringLiteral("title"), calendar->title());
        row.insert(QStringLiteral("objectID"), QVariant::fromValue(calendar->objectID()));
        // An existing sync record means the account already syncs this calendar. "selected" and
        // "uid" are left out otherwise, never set to false or empty, so readers must treat a
        // missing key as not selected.
        if (auto record = store->syncInfoForItem(calendar, account)) {
            if (!record->uid().isEmpty())
                row.insert(QStringLiteral("uid"), record->uid());
            row.insert(QStringLiteral("selected"), true);
        }
        rows.push_back(row);
    }
    return rows;
}

// ---- KRInternalCalendar ----

void KRInternalCalendar::awakeFromInsert()
{
    // The base class goes first, so the title and creation date set below are the ones that stand.
    KRCalCalendar::awakeFromInsert();
    setPrimitiveValue(krmodel::localized(QStringLiteral("Untitled Calendar")), QStringLiteral("title"));
    setPrimitiveValue(platform::currentTime(), QStringLiteral("createdDate"));
}

void KRInternalCalendar::dropCacheKey() const
{
    // The numbers are the internal IDs used by the lookups above. ID 2, travel, falls to the
    // default because it is never cached. A reminders calendar has ID 0 and so drops the task
    // entry, whose list can contain it.
    switch (internalID()) {
    case 0: resetCachedCalendarKey(kTaskKey); break;
    case 1: resetCachedCalendarKey(kNotesKey); break;
    // The sample calendar's entry would otherwise keep a deleted calendar.
    case 3: resetCachedCalendarKey(kSampleKey); break;
    default: break;
    }
}

void KRInternalCalendar::calendarStoreWillInsert(KRModelStore* store)
{
    (void)store;
    // The cache has no lock and belongs to the main thread, so inserts on other threads leave it
    // alone. Dropping the key makes the next lookup fetch a list that includes the new calendar.
    if (platform::dispatch::isMainThread())
        dropCacheKey();
}

void KRInternalCalendar::prepareForDeletion()
{
    if (!deletionBookkeepingSuspended() && platform::dispatch::isMainThread())
        dropCacheKey();
    KRCalCalendar::prepareForDeletion();
}

// ---- KRCalCalendarEK ----

KRCalCalendarBusinessLogic& KRCalCalendarEK::businessLogic()
{
    // Built on first use and held by the calendar it points back to. The returned reference must
    // not be used after the calendar is gone.
    if (!m_logic) {
        m_logic = std::make_unique<KRCalCalendarBusinessLogic>();
        m_logic->setRepresentedCalendar(this);
    }
    return *m_logic;
}

QString KRCalCalendarBusinessLogic::externalIdentifier() const
{
    // A supplied callback takes precedence over the calendar, so the helper can work without one.
    // With neither, the identifier is empty, and the extra values below read as invalid and are
    // not written.
    if (m_copyIdentifier)
        return m_copyIdentifier();
    return m_calendar ? m_calendar->externalIdentifier() : QString();
}

QVariant KRCalCalendarBusinessLogic::extraDictionaryValueForKey(const QString& key) const
{
    const QString id = externalIdentifier();
    if (id.isEmpty())
        return {};
    return krmodel::eventKitExtraData(id).toMap().value(key);
}

void KRCalCalendarBusinessLogic::setExtraDictionaryValue(const QVariant& value, const QString& key)
{
    const QString id = externalIdentifier();
    if (id.isEmpty())
        return;
    // The whole entry is read, changed and written back, so setting "iconString" keeps a stored
    // "colorArray". An invalid or null value removes its key instead of storing an empty one.
    QVariantMap entry = krmodel::eventKitExtraData(id).toMap();
    if (value.isValid() && !value.isNull())
        entry.insert(key, value);
    else
        entry.remove(key);
    krmodel::setEventKitExtraData(id, entry);
}

QColor KRCalCalendarBusinessLogic::colorFromEKCalendar(const QColor& systemColor) const
{
    // The stored color wins over the system's. If it is missing or does not give a valid color,
    // the system color is used, then black, so the result is valid in each case.
    const QVariant cached = extraDictionaryValueForKey(QStringLiteral("colorArray"));
    if (cached.isValid()) {
        const QColor c = krmodel::colorWithArray(cached.toList());
        if (c.isValid())
            return c;
    }
    return systemColor.isValid() ? systemColor : QColor(Qt::black);
}

QString KRCalCalendarBusinessLogic::iconFromEKCalendar(int systemCalendarType) const
{
    const QString icon = extraDictionaryValueForKey(QStringLiteral("iconString")).toString();
    if (!icon.isEmpty())
        return icon;
    // A stored icon has already been returned above. Type 4 is the only system type with an icon
    // of its own here; the others give an empty string.
    if (systemCalendarType == 4)
        return QString::fromUtf8("\xF0\x9F\x8E\x82");
    return {};
}

// ---- Model ----

void KRCalCalendar::defineEntities(ModelBuilder& b)
{
    // Defaults matter to the code above: color has none, which is why willSave() supplies white,
    // and an unset timeZone makes effectiveTimeZone() fall back. Each relationship names its
    // inverse on the other entity, so renaming one side means changing both declarations.
    b.entity(QStringLiteral("KRCalCalendar"))
        .factory<KRCalCalendar>()
        .attribute(QStringLiteral("title"), AttributeType::String)
        .attribute(QStringLiteral("type"), AttributeType::String, krmodel::withDefault(KRCalCalendarTypeLocal))
        .attribute(QStringLiteral("color"), AttributeType::Transformable)
        .attribute(QStringLiteral("icon"), AttributeType::String)
        .attribute(QStringLiteral("readOnly"), AttributeType::Boolean, krmodel::withDefault(false))
        .attribute(QStringLiteral("hidden"), AttributeType::Boolean, krmodel::withDefault(false))
        .attribute(QStringLiteral("notes"), AttributeType::String)
        .attribute(QStringLiteral("timeZone"), AttributeType::Transformable)
        .attribute(QStringLiteral("createdDate"), AttributeType::Date)
        .attribute(QStringLiteral("generateAlarmsForThisDevice"), AttributeType::Boolean, krmodel::withDefault(true))
        .attribute(QStringLiteral("hideETA"), AttributeType::Boolean, krmodel::withDefault(false))
        .attribute(QStringLiteral("allowConflictChecking"), AttributeType::Boolean, krmodel::withDefault(true))
        // The items live in one calendar only: deleting the calendar deletes them.
        .toMany(QStringLiteral("events"), QStringLiteral("KRCalEvent"), QStringLiteral("calendar"), DeleteRule::Cascade)
        .toMany(QStringLiteral("tasks"), QStringLiteral("KRCalTask"), QStringLiteral("calendar"), DeleteRule::Cascade)
        .toMany(QStringLiteral("calNotes"), QStringLiteral("KRCalNote"), QStringLiteral("calendar"), DeleteRule::Cascade)
        // Accounts and filters are shared: only the link goes.
        .toMany(QStringLiteral("syncAccounts"), QStringLiteral("KRSyncAccount"), QStringLiteral("calendarsToSync"), DeleteRule::Nullify)
        .toOne(QStringLiteral("taskSyncAccount"), QStringLiteral("KRSyncAccount"), QStringLiteral("defaultTaskCalendar"), DeleteRule::Nullify)
        .toOne(QStringLiteral("notesSyncAccount"), QStringLiteral("KRSyncAccount"), QStringLiteral("defaultNotesCalendar"), DeleteRule::Nullify)
        .toMany(QStringLiteral("syncInfo"), QStringLiteral("KRCalendarSyncInfo"), QStringLiteral("sourceObject"), DeleteRule::Cascade)
        .toMany(QStringLiteral("filterSet"), QStringLiteral("SavedFilter"), QStringLiteral("calendars"), DeleteRule::Nullify);
    // With a default of 0, an internal calendar whose ID was never set is found by the task
    // calendar lookup.
    b.entity(QStringLiteral("KRInternalCalendar"), QStringLiteral("KRCalCalendar"))
        .factory<KRInternalCalendar>()
        .attribute(QStringLiteral("internalID"), AttributeType::Integer64, krmodel::withDefault(0));
    // The identifier is the key under which KRCalCalendarBusinessLogic keeps the extra values, so
    // changing it loses sight of the stored color and icon.
    b.entity(QStringLiteral("KRCalCalendarEK"), QStringLiteral("KRCalCalendar"))
        .factory<KRCalCalendarEK>()
        .attribute(QStringLiteral("externalIdentifier"), AttributeType::String);
    // The link to calendars is nullified from both sides: deleting a filter keeps its calendars,
    // and deleting a calendar keeps the filter.
    b.entity(QStringLiteral("SavedFilter"))
        .factory<SavedFilter>()
        .attribute(QStringLiteral("title"), AttributeType::String)
        .attribute(QStringLiteral("predicate"), AttributeType::Transformable)
        .toMany(QStringLiteral("calendars"), QStringLiteral("KRCalCalendar"), QStringLiteral("filterSet"), DeleteRule::Nullify)
        // A filter's places are its own.
        .toMany(QStringLiteral("locations"), QStringLiteral("KRLocation"), QStringLiteral("savedFilter"), DeleteRule::Cascade);
}

// These texts are stored in the type attribute and compared in fetches, so changing one would
// leave saved calendars unmatched. The local type is also read as a default in defineEntities(),
// so it must be initialized before that runs.
const QString KRCalCalendarTypeLocal KR_CONSTANT_LEVEL(0) = QStringLiteral("CalCalendarTypeLocal");
const QString KRCalCalendarTypeSubscription KR_CONSTANT_LEVEL(0) = QStringLiteral("CalCalendarTypeSubscription");
const QString KRCalCalendarTypeInternal KR_CONSTANT_LEVEL(0) = QStringLiteral("CalCalendarTypeInternal");
const QString KRCalCalendarTypeInternalForReminders KR_CONSTANT_LEVEL(0) = QStringLiteral("CalCalendarTypeInternalForReminders");
const QString KRCalCalendarTypeInternalForSyncAccount KR_CONSTANT_LEVEL(0) = QStringLiteral("CalCalendarTypeInternalForSyncAccount");
const QString KRCalCalendarTypeBirthday KR_CONSTANT_LEVEL(0) = QStringLiteral("CalCalendarTypeBirthday");
const QString KRCalCalendarTypeCalDAV KR_CONSTANT_LEVEL(0) = QStringLiteral("CalCalendarTypeCalDAV");
const QString KRCalCalendarTypeIMAP KR_CONSTANT_LEVEL(0) = QStringLiteral("CalCalendarTypeIMAP");
