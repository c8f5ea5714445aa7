#include "model/KRReminderBridge.h"
#include "store/CorvaneID.h"
#include "store/StoreServices.h"
#include "systemcalendar/EventKitController.h"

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
    StoreServices::install(std::move(services));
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
