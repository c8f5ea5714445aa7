#include "model/KRCalEvent.h"
#include "model/KRCalEventBusinessLogic.h"
#include "model/KRReminderBridge.h"
#include "store/CorvaneID.h"
#include "store/StoreServices.h"
#include "store/KRCalTemporaryCalendarStore.h"
#include "systemcalendar/EventKitController.h"
#include "systemcalendar/SystemEvents.h"

namespace systemcalendar {

void installSystemCalendarBridge()
{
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
    StoreServices::install(std::move(services));
    KRCalEventEK::setRelatedDataHandler([](KRCalEventEK& event) { return cacheRelatedData(event); });
    KRCalEventBusinessLogic::setDictionaryDidGetUpdatedHandler([] {
        if (EventKitController::exists())
            EventKitController::defaultController().handleEKDictionaryDidGetUpdated();
    });
    CorvaneID::setSystemSourceProvider([](const QString& identifier) -> std::optional<CorvaneID::SystemSource> {
        auto calendar = EventKitController::defaultController().eventKitStore().calendarWithIdentifier(identifier);
        if (!calendar)
            return std::nullopt;
        return CorvaneID::SystemSource{calendar->sourceType, calendar->sourceIdentifier};
    });
    ::EventKitController::setAuthorizationStatusProvider(&EventKitController::currentAuthorizationStatusForEntityType);
    EventKitController::defaultController();
}

} // namespace systemcalendar
