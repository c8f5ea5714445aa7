// Default calendars: the calendars new events, tasks and notes go into, kept in the shared
// settings as object URIs; their validation and repair, and the sample calendar a store without
// a usable calendar gets.
//
// Threads: instance operations on the store's own thread; validation retries and the repair run
// on the main queue (the repair when the background fetch of calendars delivers).

#include "common/colors/KRColor.h"
#include "common/logging/KRLog.h"
#include "common/settings/KRDefaultKeys.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalTask.h"
#include "model/KRSyncAccount.h"
#include "objectstore/ManagedObjectContext.h"
#include "objectstore/PersistentStoreCoordinator.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/strings/LocalizedStrings.h"
#include "store/KRCalCalendarStoreImpl.h"
#include "store/StoreNeighbours.h"

#include <QUrl>

#include <atomic>
#include <optional>

using namespace objectstore;

namespace {

const QString kDefaultCalendarKey = QStringLiteral("KRDefaultCalendarID_URL");
const QString kDefaultTaskCalendarKey = QStringLiteral("KRDefaultTaskCalendarID_URL");
const QString kDefaultNotesCalendarKey = QStringLiteral("KRDefaultNotesCalendarID_URL");
const QString kRemindersURL = QStringLiteral("reminders://");
const QString kEKScheme = QStringLiteral("krek");
const QString kSampleCalendarColor = QStringLiteral("#4169E1");
constexpr int kMaxValidationRetries = 10;
constexpr double kValidationRetryDelay = 5.0;

// Main queue only.
std::atomic<int> g_validateRetryCount{0};

KRSharedUserDefaultsController& settings() { return KRDefaultKeys::sharedGroupDefaults(); }

QString sampleCalendarTitle() { return platform::strings::localizedString(QStringLiteral("My Calendar")); }

bool isInList(const KRCalCalendar::List& list, const KRCalCalendar* calendar)
{
    for (const auto& c : list)
        if (c.get() == calendar || (c && calendar && c->objectID() == calendar->objectID()))
            return true;
    return false;
}

bool isUsable(KRCalCalendarStore* store, const std::shared_ptr<KRCalCalendar>& calendar)
{
    if (!calendar || calendar->isDeleted() || calendar->readOnly())
        return false;
    return !isInList(KRCalCalendar::internalTaskCalendarsUsingStore(store), calendar.get())
        && !isInList(KRCalCalendar::internalNotesCalendarsUsingStore(store), calendar.get());
}

QString uriText(const std::shared_ptr<KRCalCalendar>& calendar)
{
    if (dynamic_cast<KRCalCalendarEK*>(calendar.get()))
        return calendar->uriRepresentation().toString();
    return calendar->objectID().uriRepresentation().toString();
}

std::shared_ptr<KRCalCalendar> calendarForSetting(KRCalCalendarStore* store, const QString& key)
{
    const QString uri = settings().stringForKey(key);
    if (uri.isEmpty())
        return nullptr;
    return std::dynamic_pointer_cast<KRCalCalendar>(store->objectWithURI(uri));
}

void storeCalendarSetting(const std::shared_ptr<KRCalCalendar>& calendar, const QString& key)
{
    if (!calendar || calendar->objectID().isTemporaryID())
        return;
    settings().setObject(uriText(calendar), key);
}

// The task / notes default: the setting, else the built-in calendar of the kind, else the sync
// account's calendar among at most two internal ones; the choice is stored.
std::shared_ptr<KRCalCalendar> internalDefault(KRCalCalendarStore* store, const QString& key, bool tasks)
{
    if (auto found = calendarForSetting(store, key))
        return found;
    auto chosen = tasks ? KRCalCalendar::KRBuiltInTaskCalendarUsingStore(store) : KRCalCalendar::KRBuiltInNotesCalendarUsingStore(store);
    const auto internal = tasks ? KRCalCalendar::internalTaskCalendarsUsingStore(store) : KRCalCalendar::internalNotesCalendarsUsingStore(store);
    if (internal.size() <= 2)
        for (const auto& c : internal)
            if (c && (c->type() == KRCalCalendarTypeInternalForSyncAccount || !chosen))
                chosen = c;
    if (chosen)
        storeCalendarSetting(chosen, key);
    return chosen;
}

void resetDefaultCalendar(const ObjectList& calendars, KRCalCalendarStore* store, int repetitionsLeft);

// A failed read is no proof of an empty store: the caller then changes nothing (no sample
// calendar, no new default). Null, logged, when the count failed.
std::optional<qint64> countForDecision(KRCalCalendarStore& store, const KRFetchRequestPtr& request)
{
    Error err;
    const qint64 n = KRCalCalendarStore::Internals::checkedCount(store, request, &err);
    if (n >= 0)
        return n;
    KR_LOG_ERROR(QStringLiteral("The default calendars are left as they are: %1 could not be counted: %2")
                     .arg(request ? request->entityName() : QString(), err.description()));
    return std::nullopt;
}

// A backup, restore or support archive has the store's file closed. A check then would find no
// calendar and replace the user's default (making sample calendars besides), so it waits for the
// store's reopen notice and runs then, once however often it was asked meanwhile.
bool storeFileIsClosed(KRCalCalendarStore* store)
{
    auto* context = store->managedObjectContext();
    return !context || !context->persistentStoreCoordinator() || !context->persistentStoreCoordinator()->hasStore();
}

const int g_afterReopenOwner = 0; // tag of the one waiting check's observer

void validateAfterReopen(KRCalCalendarStore* store, std::weak_ptr<bool> alive)
{
    KR_LOG_WARN(QStringLiteral("The default calendar is checked once the store file is open again"));
    auto& center = platform::NotificationCenter::defaultCenter();
    center.removeObserversOwnedBy(&g_afterReopenOwner);
    center.addObserver(&g_afterReopenOwner, DatabaseRefreshedNotification, nullptr, [store, alive](const platform::Notification&) {
        platform::NotificationCenter::defaultCenter().removeObserversOwnedBy(&g_afterReopenOwner);
        if (!alive.expired())
            calstore::validateDefaultCalendarUsingStore(store);
    });
}

void fetchCalendarsAndReset(KRCalCalendarStore* store, int repetitionsLeft)
{
    store->fetchObjectsInBackgroundForFetchRequest(store->fetchRequestForAllObjectsOfType(QStringLiteral("KRCalCalendar"), true),
                                                   [store, repetitionsLeft](const ObjectList& calendars) {
                                                       resetDefaultCalendar(calendars, store, repetitionsLeft);
                                                   });
}

void resetDefaultCalendar(const ObjectList& calendars, KRCalCalendarStore* store, int repetitionsLeft)
{
    if (storeFileIsClosed(store)) {
        calstore::validateDefaultCalendarUsingStore(store); // waits for the reopen
        return;
    }
    auto& bridge = StoreNeighbours::get();
    if (bridge.enabledEvents()) {
        const auto google = countForDecision(*store, store->fetchRequestForAllObjectsOfType(QStringLiteral("KRSyncAccountGoogleCalendar")));
        if (!google)
            return;
        if (*google == 0) {
            if (auto ek = bridge.defaultEKCalendarUsingStore(store)) {
                settings().setObject(uriText(ek), kDefaultCalendarKey);
                return;
            }
            KR_LOG_INFO(QStringLiteral("!!!!!! COULD NOT GET EventKit Default Calendar: resetting Cache %1, cacheIsBeingUpdated: %2")
                            .arg(int(bridge.isResettingCache()))
                            .arg(int(bridge.cacheIsBeingUpdated())));
        }
    }
    for (const auto& o : calendars) {
        auto calendar = std::dynamic_pointer_cast<KRCalCalendar>(o);
        if (isUsable(store, calendar)) {
            storeCalendarSetting(calendar, kDefaultCalendarKey);
            return;
        }
    }
    // The list comes back empty from a failed fetch too: go on only while the calendars can be read.
    if (calendars.empty() && !countForDecision(*store, store->fetchRequestForAllObjectsOfType(QStringLiteral("KRCalCalendar"), true)))
        return;
    // A new store has no calendar at all: making the sample one is its first start, not a fault.
    if (calendars.empty())
        KR_LOG_INFO(QStringLiteral("No calendar yet - creating the sample calendar as the default."));
    else
        KR_LOG_WARN(QStringLiteral("Warning!  CorvaneAppDelegate failed to find a suitable calendar to use for a default.  Creating new local calendars."));
    if (auto fallback = store->defaultEventCalendar())
        storeCalendarSetting(fallback, kDefaultCalendarKey);
    else
        settings().removeObjectForKey(kDefaultCalendarKey);
    KRCalCalendarStore::Internals::createSampleCalendars(*store);
    // A calendar of the sample's title that is not usable blocks the sample: one more look, then
    // the setting stays as it is rather than repeating for ever.
    if (repetitionsLeft <= 0) {
        KR_LOG_WARN(QStringLiteral("No usable calendar could be made the default; the default calendar stays unset."));
        return;
    }
    fetchCalendarsAndReset(store, repetitionsLeft - 1);
}

} // namespace

// ---- reading and writing ----

std::shared_ptr<KRCalCalendar> KRCalCalendarStore::defaultEventCalendar()
{
    if (auto found = calendarForSetting(this, kDefaultCalendarKey))
        return found;
    const QString editable = Internals::_getEditableCalendarURL(*this);
    return editable.isEmpty() ? nullptr : std::dynamic_pointer_cast<KRCalCalendar>(objectWithURI(editable));
}

void KRCalCalendarStore::setDefaultEventCalendar(const std::shared_ptr<KRCalCalendar>& calendar)
{
    storeCalendarSetting(calendar, kDefaultCalendarKey);
}

std::shared_ptr<KRCalCalendar> KRCalCalendarStore::defaultTaskCalendar()
{
    if (settings().stringForKey(kDefaultTaskCalendarKey) == kRemindersURL)
        return KRCalCalendar::KRBuiltInTaskCalendarUsingStore(this);
    return internalDefault(this, kDefaultTaskCalendarKey, true);
}

void KRCalCalendarStore::setDefaultTaskCalendar(const std::shared_ptr<KRCalCalendar>& calendar)
{
    storeCalendarSetting(calendar, kDefaultTaskCalendarKey);
}

std::shared_ptr<KRCalCalendar> KRCalCalendarStore::defaultNotesCalendar() { return internalDefault(this, kDefaultNotesCalendarKey, false); }

void KRCalCalendarStore::setDefaultNotesCalendar(const std::shared_ptr<KRCalCalendar>& calendar)
{
    storeCalendarSetting(calendar, kDefaultNotesCalendarKey);
}

QString KRCalCalendarStore::Internals::_getEditableCalendarURL(KRCalCalendarStore& self)
{
    const auto calendars = countForDecision(self, self.fetchRequestForAllObjectsOfType(QStringLiteral("KRCalCalendar"), true));
    if (!calendars)
        return {};
    if (*calendars == 0)
        Internals::createSampleCalendars(self);
    QString found;
    self.enumerateObjectsForFetchRequest(self.fetchRequestForAllObjectsOfType(QStringLiteral("KRCalCalendar"), true),
                                    [&](const ObjectPtr& o, int, bool* stop) {
                                        auto calendar = std::dynamic_pointer_cast<KRCalCalendar>(o);
                                        if (isUsable(&self, calendar) && !calendar->objectID().isTemporaryID()) {
                                            found = calendar->objectID().uriRepresentation().toString();
                                            *stop = true;
                                        }
                                    });
    return found;
}

void KRCalCalendarStore::Internals::createSampleCalendars(KRCalCalendarStore& self)
{
    const QString title = sampleCalendarTitle();
    auto request = Internals::requestWithFormat(self, QStringLiteral("KRCalCalendar"), QStringLiteral("title like %@"), {title});
    request->setIncludesSubentities(true);
    if (countForDecision(self, request).value_or(-1) != 0)
        return;
    auto calendar = self.insertNewObjectOfType<KRCalCalendar>();
    if (!calendar)
        return;
    calendar->setTitle(title);
    calendar->setColor(expanded::colorWithKRHexString(kSampleCalendarColor).toQColor());
    if (auto err = self.saveChanges())
        KR_LOG_ERROR(QStringLiteral("The sample calendar could not be saved: %1").arg(err.description()));
}

void KRCalCalendarStore::initializeData() { calstore::validateDefaultCalendarUsingStore(this); }

// ---- validation and repair ----

int calstore::validateDefaultCalendarRetryCount() { return g_validateRetryCount.load(); }

void calstore::validateDefaultCalendar() { calstore::validateDefaultCalendarUsingStore(KRCalCalendarStore::defaultCalendarStore()); }

void calstore::validateDefaultCalendarUsingStore(KRCalCalendarStore* store)
{
    if (!store)
        return;
    auto& bridge = StoreNeighbours::get();
    if (storeFileIsClosed(store)) {
        validateAfterReopen(store, KRCalCalendarStore::Internals::alive(*store));
        return;
    }
    if (bridge.enabledEvents() && bridge.isResettingCalendarCache()) {
        KR_LOG_WARN(QStringLiteral("validateDefaultCalendarUsingStore is bailing out because the EK calendar cache is being updated and "
                                   "we can't guarantee that the calendar we are checking for exists"));
        if (g_validateRetryCount.load() < kMaxValidationRetries) {
            std::weak_ptr<bool> alive = KRCalCalendarStore::Internals::alive(*store);
            platform::dispatch::mainQueue().after(kValidationRetryDelay, [store, alive] {
                if (alive.expired())
                    return;
                ++g_validateRetryCount;
                calstore::validateDefaultCalendarUsingStore(store);
            });
        }
        return;
    }
    g_validateRetryCount.store(0);
    if (settings().stringForKey(kDefaultCalendarKey).isEmpty()) {
        // A first start: there is no default yet, nothing is wrong.
        KR_LOG_INFO(QStringLiteral("No default calendar yet - choosing one now."));
        fetchCalendarsAndReset(store, 1);
        return;
    }
    auto found = calendarForSetting(store, kDefaultCalendarKey);
    // A calendar deleted by a save can still be held in memory: its row must exist.
    if (found) {
        const auto rows = countForDecision(*store, KRCalCalendarStore::Internals::requestWithFormat(
                                                       *store, found->entity().name(), QStringLiteral("SELF == %@"), {QVariant::fromValue(ObjectPtr(found))}));
        if (!rows)
            return;
        if (*rows == 0)
            found = nullptr;
    }
    if (found && !bridge.enabledEvents() && dynamic_cast<KRCalCalendarEK*>(found.get()))
        KR_LOG_WARN(QStringLiteral("EK events are turned off and the default calendar is an EK calendar named %1").arg(found->title()));
    else if (isUsable(store, found))
        return;
    KR_LOG_WARN(QStringLiteral("Default calendar not valid - resetting the default now."));
    fetchCalendarsAndReset(store, 1);
}

void calstore::resetDefaultCalendarToEditableCalendarInArray(const ObjectList& calendars, KRCalCalendarStore* store)
{
    if (store)
        resetDefaultCalendar(calendars, store, 1);
}

bool calstore::isObjectIDForAnEKCalendar(const QUrl& url) { return url.scheme() == kEKScheme; }

bool KRCalCalendarStore::isEKObject(const ObjectPtr& object)
{
    if (!object)
        return false;
    // The entity first: every new row passes here, and a cast that fails through the item
    // classes' several bases costs more than the rest of the check.
    const EntityDescription& entity = object->entity();
    if (const EntityDescription* tasks = entity.model()->entity(QStringLiteral("KRCalTask")); tasks && entity.isKindOfEntity(tasks))
        if (auto task = std::dynamic_pointer_cast<KRCalTask>(object))
            return task->isEKReminder();
    const QString& cls = entity.name();
    return cls == QLatin1String("KRCalCalendarEK") || cls == QLatin1String("KRCalEventEK") || cls == QLatin1String("KRProjectEK");
}
