/*
 * Connects the calendar store and the model to the desktop's calendars, reminders and contacts by
 * filling their callback slots. installSystemCalendarBridge() works on a copy of the current store
 * services, installs it, then sets the neighbour callbacks and the static handlers of the model
 * classes. Most callbacks forward to the one default EventKitController, looked up at call time.
 * Window fetches go through fetchSystemEvents(), which picks live events or cached rows, delivered
 * at once or later. Contact lookups go through an adapter that is opened on demand and then
 * shared.
 */
#include "model/KRCalAttendee.h"
#include "model/KRCalEvent.h"
#include "model/KRCalEventBusinessLogic.h"
#include "model/KRProject.h"
#include "model/KRReminderBridge.h"
#include "platform/eventstore/dataserver/AddressBook.h"
#include "store/CorvaneID.h"
#include "store/StoreNeighbours.h"
#include "store/StoreServices.h"
#include "store/KRCalTemporaryCalendarStore.h"
#include "systemcalendar/EventKitController.h"
#include "systemcalendar/SystemEvents.h"
#include "systemcalendar/SystemViewFetching.h"

#include <QSet>

#include <mutex>
#include <optional>

namespace systemcalendar {

namespace {

KRContactRecord recordFrom(const platform::eventstore::Contact& c)
{
    return KRContactRecord{c.uid, c.firstName, c.lastName, c.fullName, c.emails};
}

std::vector<KRContactRecord> recordsFrom(const std::vector<platform::eventstore::Contact>& contacts)
{
    std::vector<KRContactRecord> out;
    for (const auto& c : contacts)
        out.push_back(recordFrom(c));
    return out;
}

// The desktop's address books as the model's address book.
class DesktopAddressBook final : public KRAddressBook {
public:
    explicit DesktopAddressBook(std::shared_ptr<platform::eventstore::AddressBook> book) : m_book(std::move(book)) {}
    std::optional<KRContactRecord> personForParticipantAddress(const QString& address) const override
    {
        // Drops a scheme in front of the address: in "mailto:ann" the colon is at 6, so mid(7)
        // leaves "ann". Text without a colon is looked up whole.
        const int colon = address.indexOf(QLatin1Char(':'));
        const auto people = m_book->contactsWithEmail(colon < 0 ? address : address.mid(colon + 1));
        // Several contacts can share an address; the first one the book returns wins.
        return people.empty() ? std::nullopt : std::optional(recordFrom(people.front()));
    }
    std::vector<KRContactRecord> peopleNamed(const QString& firstName, const QString& lastName) const override
    {
        return recordsFrom(m_book->contactsNamed(firstName, lastName));
    }
    std::vector<KRContactRecord> peopleWithEmail(const QString& email) const override { return recordsFrom(m_book->contactsWithEmail(email)); }

private:
    // Not null: desktopAddressBook() builds this object only after open() has returned a book, so
    // the methods use it unchecked.
    std::shared_ptr<platform::eventstore::AddressBook> m_book;
};

// Opened on first use; tried again while the desktop has no address book.
std::shared_ptr<KRAddressBook> desktopAddressBook()
{
    static std::mutex mutex;
    static std::shared_ptr<KRAddressBook> book; // guarded by mutex
    // Held across open() as well, so two threads asking at the same time cannot each open a book.
    // A failed open leaves the pointer null, which is what makes the next call try again.
    std::lock_guard lock(mutex);
    if (!book)
        if (auto opened = platform::eventstore::AddressBook::open())
            book = std::make_shared<DesktopAddressBook>(std::move(opened));
    return book;
}

// Cached rows of a window keep only those of the asked calendars (the cached-row request has no
// calendar term).
objectstore::ObjectList inCalendars(objectstore::ObjectList rows, const objectstore::ObjectList* calendars)
{
    // Null means no filter at all. An empty list is different: it leaves the wanted set empty, so
    // every row is removed below.
    if (!calendars)
        return rows;
    // Calendars are matched by object ID, not by pointer, so two objects standing for the same
    // calendar still match.
    QSet<objectstore::ObjectID> wanted;
    for (const auto& c : *calendars)
        if (c)
            wanted.insert(c->objectID());
    // Once a filter is given, a row that is no calendar item, or that has no calendar, is dropped
    // too.
    std::erase_if(rows, [&](const objectstore::ObjectPtr& o) {
        const auto* item = dynamic_cast<const KRCoreCalCalendarItemProtocol*>(o.get());
        const auto calendar = item ? item->calendar() : nullptr;
        return !calendar || !wanted.contains(calendar->objectID());
    });
    return rows;
}

// The store's event processing asks here for the system's share of a window: live events made in
// the request's temporary store, else the cached rows of the asking store.
void fetchSystemEvents(double start, double end, const objectstore::ObjectList* calendars, KRCalCalendarStore* store,
                       std::shared_ptr<KRCalTemporaryCalendarStore> tempStore, bool synchronous,
                       std::function<void(const objectstore::ObjectList&)> block)
{
    auto& controller = EventKitController::defaultController();
    // The caller's list is copied because an asynchronous fetch can outlive it. The optional keeps
    // "no filter" apart from "no calendars".
    const std::optional<objectstore::ObjectList> asked = calendars ? std::optional(*calendars) : std::nullopt;
    // A block running on the store's serial work queue must not wait for the bridge's queue: a
    // window fetch queued there waits for that same work queue. It reads live events instead.
    if (!tempStore && synchronous && store && store->isOnBackgroundWorkQueue())
        tempStore = KRCalTemporaryCalendarStore::TemporaryStore();
    // A temporary store, whether passed in or made just above, selects live events. The
    // synchronous call only borrows it, since the local pointer keeps it alive until the block
    // returns; the asynchronous one is handed the shared pointer itself.
    if (tempStore) {
        if (synchronous)
            block(controller.eventsWithStartDate(start, end, asked, tempStore.get()));
        else
            controller.fetchEventsWithStartDate(start, end, asked, tempStore, std::move(block));
        return;
    }
    if (synchronous) {
        // The block runs before this function returns, so the caller's own list can be used here
        // without the copy.
        block(inCalendars(controller.cachedEventsWithStartDate(start, end, store), calendars));
        return;
    }
    // The closure carries its own copy of the filter, and the pointer passed to inCalendars()
    // points into that copy, so it stays valid whenever the rows arrive.
    controller.fetchCachedEventsWithStartDate(start, end, [asked, block = std::move(block)](const objectstore::ObjectList& rows) {
        block(inCalendars(rows, asked ? &*asked : nullptr));
    });
}

} // namespace

void installSystemCalendarBridge()
{
    // Starts from the services already current, so slots not assigned below keep their present
    // functions. A current set must therefore exist before this runs.
    StoreServices services = *StoreServices::current();
    services.enabledEvents = [] { return EventKitController::defaultController().enabledEvents(); };
    services.krCalCalendarWithObjectURI = [](const QUrl& uri, KRCalCalendarStore* store) -> objectstore::ObjectPtr {
        return EventKitController::defaultController().krCalCalendarWithObjectURI(uri, store);
    };
    services.removeCalendarCacheForStore = [](KRCalCalendarStore* store) {
        EventKitController::defaultController().removeCalendarCacheForStore(store);
    };
    services.insertObjectsIntoEKStore = [](const objectstore::ObjectList& objects) {
        return EventKitController::defaultController().insertObjectsIntoEKStore(objects);
    };
    services.commitBatch = [] { return EventKitController::defaultController().commitBatch(); };
    services.updateEvent = [](const objectstore::ObjectPtr& event, int span) -> objectstore::Error {
        // Only rows of the system-event class reach the controller; for other objects the error is
        // returned as constructed.
        auto ek = std::dynamic_pointer_cast<KRCalEventEK>(event);
        objectstore::Error error;
        if (ek)
            EventKitController::defaultController().updateEvent(*ek, span, &error);
        return error;
    };
    services.deleteEvent = [](const objectstore::ObjectPtr& event, int span) {
        if (auto ek = std::dynamic_pointer_cast<KRCalEventEK>(event))
            EventKitController::defaultController().deleteEvent(*ek, span);
    };
    services.ekObjectWithIdentifier = [](const std::shared_ptr<CorvaneID>& id, KRCalTemporaryCalendarStore* store) {
        return EventKitController::defaultController().ekObjectWithIdentifier(id, store);
    };
    services.systemEventFetch = [](double start, double end, const objectstore::ObjectList* calendars, const QString& token) {
        auto op = KREKEventFetchOperation::create();
        op->setFetchID(token);
        op->startDate = start;
        op->endDate = end;
        // Without a calendar list the operation's own default stays in place, so null is not
        // turned into an empty list.
        if (calendars)
            op->calendars = *calendars;
        // The second member is a closure that shares ownership of the operation, so its results
        // can still be read after this function returns. It gives an empty list while the
        // operation holds no result.
        return SystemEventFetch{op->operation(), [op] { return op->fetchedVQObjects().value_or(VQObjectList()); }};
    };
    services.deleteReminder = [](const objectstore::ObjectPtr& task) {
        if (auto t = std::dynamic_pointer_cast<KRCalTask>(task))
            EventKitController::defaultController().deleteReminder(t.get());
    };
    services.deleteProject = [](const objectstore::ObjectPtr& project) {
        if (auto p = std::dynamic_pointer_cast<KRProjectEK>(project))
            EventKitController::defaultController().deleteProject(p.get());
    };
    // The set is moved away here, so every slot has to be assigned before this line. The
    // neighbours below are different: they are changed in place through a reference.
    StoreServices::install(std::move(services));
    // The store's own checks (the default calendar, the support archive, the advanced pane) ask the
    // bridge whether it mirrors and is mid-update; unset, they took mirroring for off.
    auto& neighbours = StoreNeighbours::get();
    neighbours.fetchSystemEvents = &fetchSystemEvents;
    // Asking exists() first lets these status queries answer false when there is no controller,
    // without calling defaultController() for a mere question.
    neighbours.enabledEvents = [] { return EventKitController::exists() && EventKitController::defaultController().enabledEvents(); };
    neighbours.isResettingCalendarCache = [] {
        return EventKitController::exists() && EventKitController::defaultController().isResettingCalendarCache();
    };
    neighbours.isResettingCache = [] { return EventKitController::exists() && EventKitController::defaultController().isResettingCache(); };
    neighbours.cacheIsBeingUpdated = [] { return EventKitController::exists() && EventKitController::defaultController().cacheIsBeingUpdated(); };
    ::EventKitController::setReminderHandlers(
        [](KRCalTask* task) {
            // Projects arrive through the same task pointer, so they must be tested for first;
            // otherwise they would be sent on as plain reminders.
            if (auto* project = dynamic_cast<KRProjectEK*>(task))
                EventKitController::defaultController().updateProject(project);
            else
                EventKitController::defaultController().updateReminder(task);
        },
        [](KRCalTask* task) {
            // Removed from the system at the store's next save.
            if (auto* store = dynamic_cast<KRCalCalendarStore*>(task->store()))
                store->deleteReminderForTaskOnSave(task->self());
        });
    // Only the function is registered, so the address book is not opened during installation but
    // when the provider is first called.
    KRAddressBook::setCurrentAddressBookProvider(&desktopAddressBook);
    KRCalEventEK::setRelatedDataHandler([](KRCalEventEK& event) { return cacheRelatedData(event); });
    KRCalEventBusinessLogic::setDictionaryDidGetUpdatedHandler([] {
        // With no controller there is nothing to notify, so the change is ignored.
        if (EventKitController::exists())
            EventKitController::defaultController().handleEKDictionaryDidGetUpdated();
    });
    CorvaneID::setSystemSourceProvider([](const QString& identifier) -> std::optional<CorvaneID::SystemSource> {
        auto calendar = EventKitController::defaultController().eventKitStore().calendarWithIdentifier(identifier);
        // An identifier the system does not know yields no source, rather than a source with blank
        // fields.
        if (!calendar)
            return std::nullopt;
        return CorvaneID::SystemSource{calendar->sourceType, calendar->sourceIdentifier};
    });
    ::EventKitController::setAuthorizationStatusProvider(&EventKitController::currentAuthorizationStatusForEntityType);
    ::EventKitController::setDefaultProjectProvider([](KRModelStore* store) -> std::shared_ptr<KRProject> {
        // Only a calendar store can supply the default project; another kind of model store gets
        // null.
        auto* calendarStore = dynamic_cast<KRCalCalendarStore*>(store);
        return calendarStore ? EventKitController::defaultController().defaultEKProjectUsingStore(calendarStore) : nullptr;
    });
    // The result is dropped; the call is made for its effect. It comes last so that whatever it
    // sets off finds the services and handlers already in place.
    EventKitController::defaultController();
}

} // namespace systemcalendar
