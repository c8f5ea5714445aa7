#pragma once
// What the task model needs of the system reminder bridge. There is no system reminder store on
// this platform: reminders count as authorized only when the bridge (or a test) says so, and the
// write-backs are handed to an installable handler.
#include <functional>
#include <memory>

class KRModelStore;
class KRCalTask;
class KRProject;

class EventKitController {
public:
    // 3 = authorized; entity type 1 = reminders. Nothing is authorized by default.
    static int currentAuthorizationStatusForEntityType(int entityType);
    static void setAuthorizationStatusProvider(std::function<int(int)> provider);
    // Setting KREKReminderSupportOn and reminder access authorized.
    static bool enabledReminders();
    // The reminder-list project of the system's default list (without a bridge: the first
    // KRProjectEK of the store); null when reminders are off.
    static std::shared_ptr<KRProject> defaultEKProjectUsingStore(KRModelStore* store);
    // Replaces the first-row answer above with the bridge's (the row of the system's default list).
    static void setDefaultProjectProvider(std::function<std::shared_ptr<KRProject>(KRModelStore*)> provider);
    // Writes a reminder-backed task to the system (handler installed by the bridge).
    static void updateReminder(KRCalTask* task);
    // Deletes the system reminder of a task at the store's next save.
    static void deleteReminderForTaskOnSave(KRCalTask* task);
    static void setReminderHandlers(std::function<void(KRCalTask*)> update, std::function<void(KRCalTask*)> remove);
};
