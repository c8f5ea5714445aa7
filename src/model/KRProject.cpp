/*
 * Gives projects their defaults, keeps the tasks of sequential projects in order, and finds or
 * creates the Inbox. Projects inherit the task machinery, so much of the code here narrows or
 * replaces what a task would do. The store drives the upkeep through its insert and save hooks:
 * ordinary projects renumber their tasks there, while reminder-list projects pass their changes to
 * the reminder bridge. The static look-ups work on a given store or on the default one, and the
 * default store's Inbox is held in a process-wide cache that is dropped when the database closes.
 */
#include "model/KRProject.h"
#include "model/KRReminderBridge.h"
#include "objectstore/ManagedObjectContext.h"

#include "model/KRCalCalendar.h"
#include "model/KRCalCalendarItemCommonMethods.h"
#include "model/KRModelStore.h"
#include "model/KRModelSupport.h"
#include "model/KRSyncAccount.h"

#include "platform/notifications/NotificationCenter.h"
#include "common/settings/KRDefaultKeys.h"

#include <QtDebug>

#include <algorithm>
#include <optional>

using namespace objectstore;

const QSet<QString>& KRProject::setOfFieldsToIgnoreSync() const
{
    // Built once, on the first call, from the task's own set and then shared by every project. The
    // project's task list is added because a task joining or leaving is no change to the project's
    // own synced fields.
    static const QSet<QString> fields = [this] {
        QSet<QString> s = KRCalTask::setOfFieldsToIgnoreSync();
        s.insert(QStringLiteral("tasks"));
        return s;
    }();
    return fields;
}

std::vector<std::shared_ptr<KRSyncAccount>> KRProject::syncAccountsToCreateRecordsForOnInsert() const
{
    // A new project gets records for just the accounts it is linked to; without a link it gets
    // none.
    return objectsForKey<KRSyncAccount>(QStringLiteral("syncAccounts"));
}

void KRProject::awakeFromInsert()
{
    KRCalTask::awakeFromInsert();
    // The base method runs first, so these values replace whatever a task would start with.
    setPrimitiveValue(DefaultProjectType(), QStringLiteral("typeInteger"));
    setPrimitiveValue(0, QStringLiteral("sequence"));
}

void KRProject::awakeFromFetch()
{
    KRCalTask::awakeFromFetch();
    const QVariant t = primitiveValueForKey(QStringLiteral("typeInteger"));
    // The test is for a missing value, not for zero, because 0 is a real type (parallel). During a
    // migration the gap is left as it is.
    if ((!t.isValid() || t.isNull()) && !KRModelStore::MigrationIsInProgress())
        setPrimitiveValue(DefaultProjectType(), QStringLiteral("typeInteger"));
}

void KRProject::_myWillSave()
{
    // A project is not saved without a name: an empty title is replaced just before the save.
    if (title().isEmpty())
        setValue(DefaultTitle(), QStringLiteral("title"));
}

// A setting that does not convert to a number gives 0, which is the parallel type.
qint64 KRProject::DefaultProjectType() { return krmodel::settingValue(KRDefaultKeys::KRTaskDefaultProjectType).toLongLong(); }

QString KRProject::userTitleForClassType()
{
    return krmodel::localized(KRCalTask::taskMode() == 2 ? QStringLiteral("Folder") : QStringLiteral("Project"));
}

bool KRProject::isInbox() const
{
    // Both tests are needed: an ordinary project that a user names "Inbox" does not count, and
    // neither does an internal project with another title. The comparison is exact and uses the
    // unlocalized title.
    return entityName() == QLatin1String("KRInternalProject") && stringForKey(QStringLiteral("title")) == QLatin1String("Inbox");
}

QString KRProject::imageRepresentation() const
{
    // Notebooks are tested first, so type 100 decides the image whatever the title is.
    if (type() == 100)
        return QStringLiteral("Folders_Evernote");
    return isInbox() ? QStringLiteral("inbox") : QStringLiteral("Folders");
}

std::shared_ptr<KRCalCalendar> KRProject::defaultTaskCalendarForAccount(const KRSyncAccount* account)
{
    if (!account)
        return nullptr;
    // The account's own choice wins. Otherwise the first synced calendar is used, and null comes
    // back when the account syncs none, so callers need a fallback.
    if (auto own = account->defaultTaskCalendar())
        return own;
    auto calendars = account->calendarsToSync();
    return calendars.empty() ? nullptr : calendars.front();
}

std::shared_ptr<KRCalCalendar> KRProject::syncCalendar() const
{
    // The warning does not stop the call; the Inbox still gets an answer by the same steps as
    // other projects.
    if (entityName() == QLatin1String("KRInternalProject") && isInbox())
        qWarning("Attempting to get the syncCalendar from the inbox - you probably don't mean to do this");
    auto accounts = objectsForKey<KRSyncAccount>(QStringLiteral("syncAccounts"));
    // Just the first linked account is asked. If it has no calendar, the search goes on to the
    // store's default and not to the second account.
    if (!accounts.empty())
        if (auto c = defaultTaskCalendarForAccount(accounts.front().get()))
            return c;
    KRModelStore* s = store();
    return s ? s->defaultTaskCalendar() : nullptr;
}

std::shared_ptr<KRCalTask> KRProject::_setIsComplete(bool flag)
{
    // Acts on a real change of state alone, so completing a completed project again keeps its
    // first completion time. Time and percentage are set together in both directions.
    if (flag && !isCompleted()) {
        setCompletedTime(platform::currentTime());
        setValue(qint64(100), QStringLiteral("percentComplete"));
    } else if (!flag && isCompleted()) {
        setCompletedTime(platform::noDateTime);
        setValue(qint64(0), QStringLiteral("percentComplete"));
    }
    // No follow-up task is ever produced, since a project does not repeat.
    return nullptr;
}

void KRProject::setNextActionAndSortOrderForTasks(bool pending) { m_renumberPending = pending; }

void KRProject::_updateNextActionAndSortOrderForTasksInThisProject()
{
    KRModelStore* s = store();
    // Renumbering is limited to sequential projects (type 1) of the plain entity. It stays out of
    // the way while a sync runs, so that values being written by the sync are not changed
    // underneath it.
    if ((s && s->syncControllerIsSynching()) || entityName() != QLatin1String("KRProject") || isInbox() || type() != 1)
        return;
    auto list = tasks();
    // Equal sequence numbers, such as several new tasks still at 0, fall back to creation time,
    // and a full tie keeps the order of the list.
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
        if (a->sequence() != b->sequence())
            return a->sequence() < b->sequence();
        return a->createdTime() < b->createdTime();
    });
    qint64 counter = 1;
    qint64 nextAction = KRTaskAction::NextAction;
    for (auto& task : list) {
        // Skipped tasks use up no number. Open tasks at 3 and 9 with a completed one at 5 between
        // them become 1 and 2, and the completed one keeps its 5.
        if (task->isDeleted() || task->isCompleted() || task->isChecklistItem())
            continue;
        task->setValue(counter++, QStringLiteral("sequence"));
        // A task whose action lies above NextAction keeps it and does not take the marker. With
        // the actions (above, None, None) the result is (above, NextAction, None), because
        // nextAction drops to None once it has been given out.
        if (task->action() <= KRTaskAction::NextAction) {
            task->setAction(nextAction);
            nextAction = KRTaskAction::None;
        }
    }
}

void KRProject::calendarStoreWillInsert(KRModelStore* store)
{
    (void)store;
    if (isDeleted() || KRModelStore::MigrationIsInProgress())
        return;
    // An insert renumbers without looking at the pending flag. Clearing the flag afterwards spares
    // the save hook from doing the same work again.
    _updateNextActionAndSortOrderForTasksInThisProject();
    m_renumberPending = false;
}

void KRProject::calendarStoreWillSave(KRModelStore* store)
{
    (void)store;
    if (isDeleted() || KRModelStore::MigrationIsInProgress())
        return;
    // Tasks added or removed show up as a change of "tasks". Other reasons to renumber leave no
    // trace on the project, so they have to be announced with setNextActionAndSortOrderForTasks.
    if (m_renumberPending || keyChanged(QStringLiteral("tasks")))
        _updateNextActionAndSortOrderForTasksInThisProject();
    m_renumberPending = false;
}

void KRProjectEK::calendarStoreWillInsert(KRModelStore* store)
{
    // A row written by the bridge came from the system; sending it back would echo the change. The
    // store must not be null here.
    if (isDeleted() || KRModelStore::MigrationIsInProgress() || store->isEventKitControllerOperation())
        return;
    EventKitController::updateReminder(this);
}

void KRProjectEK::calendarStoreWillSave(KRModelStore* store)
{
    if (isDeleted() || KRModelStore::MigrationIsInProgress() || store->isEventKitControllerOperation())
        return;
    const QVariantMap changed = changedValues();
    // Title and colour are the two values passed on; a save that changes other fields sends
    // nothing to the system.
    if (changed.contains(QStringLiteral("title")) || changed.contains(QStringLiteral("itemColor")))
        EventKitController::updateReminder(this);
}

void KRProjectEK::_myPrepareForDeletion(KRModelStore* store)
{
    // Deletions that the bridge itself carries out are not sent back, since the system list is
    // already the source of them.
    if (store && !store->isEventKitControllerOperation())
        EventKitController::deleteReminderForTaskOnSave(this);
}

std::shared_ptr<KRProject> KRProject::InboxUsingCalendarStore(KRModelStore* store)
{
    if (!store)
        return nullptr;
    // The remembered object is reused if it belongs to the store's current context and is not
    // deleted. Its title is read again as well, because it may have been renamed since.
    if (auto known = std::dynamic_pointer_cast<KRInternalProject>(store->rememberedInbox());
        known && known->managedObjectContext() == store->managedObjectContext() && !known->isDeleted()) {
        try {
            // Reading the title may have to load the row, which throws if the row no longer
            // exists; the catch then lets the full search run.
            if (known->title() == QLatin1String("Inbox"))
                return known;
        } catch (const objectstore::ObjectInaccessibleException&) {
            // Its row went away in another context: look again.
        }
    }
    // Every internal project, its title tested here: projects share the tasks' table, which has no
    // index on the title, so a title test in SQL read every task of the store; the kind alone is
    // served by the table's kind index, and a store holds few internal projects.
    std::vector<std::shared_ptr<KRProject>> inboxes;
    for (auto& p : store->objectsForFetchRequest<KRProject>(store->makeRequest(QStringLiteral("KRInternalProject"), QString(), {}, false, 0)))
        if (p->title() == QLatin1String("Inbox"))
            inboxes.push_back(std::move(p));
    // Duplicates are reported but not merged; the first one found is used and remembered.
    if (inboxes.size() > 1)
        qCritical("WARNING: Found more than 1 inbox in the projects table");
    if (!inboxes.empty()) {
        store->rememberInbox(inboxes.front());
        return inboxes.front();
    }
    // Must be read before the insert, which is itself a pending change.
    const bool hadChanges = store->hasChanges();
    auto inbox = store->insertNewObjectOfType<KRInternalProject>();
    if (!inbox)
        return nullptr;
    inbox->setTitle(QStringLiteral("Inbox"));
    store->rememberInbox(inbox);
    // Saving at once would also commit unrelated edits that are still pending, so in that case the
    // new Inbox waits for the next save. A save already in progress must not start another one.
    if (!hadChanges && store->currentAction() != KRModelStore::Saving)
        (void)store->saveChanges();
    return inbox;
}

namespace {
std::shared_ptr<KRProject>& cachedInbox()
{
    static std::shared_ptr<KRProject> inbox;
    return inbox;
}
std::optional<platform::NotificationCenter::Token>& inboxObserverToken()
{
    static std::optional<platform::NotificationCenter::Token> token;
    return token;
}
} // namespace

std::shared_ptr<KRProject> KRProject::Inbox()
{
    // A null result is not kept: if there is no default store yet, the next call tries again.
    if (!cachedInbox()) {
        cachedInbox() = InboxUsingCalendarStore(KRModelStore::defaultCalendarStore());
        // The cached object must not outlive its database, so the close notification clears it.
        // One observer is enough, hence the test of the token.
        if (cachedInbox() && !inboxObserverToken())
            inboxObserverToken() = platform::NotificationCenter::defaultCenter().addObserver(kDatabaseWillCloseNotification, nullptr,
                                                                                            [](const platform::Notification&) { _resetInbox(); });
    }
    return cachedInbox();
}

void KRProject::_resetInbox()
{
    cachedInbox().reset();
    // The observer is removed with the cache, and the next call of Inbox() that finds one
    // registers it anew.
    if (inboxObserverToken()) {
        platform::NotificationCenter::defaultCenter().removeObserver(*inboxObserverToken());
        inboxObserverToken().reset();
    }
}

std::shared_ptr<KRProject> KRProject::projectWithTitle(const QString& title, KRModelStore* store)
{
    if (!store)
        return nullptr;
    // Titles need not be unique; with duplicates the first row returned is taken, and no order is
    // requested.
    auto list = store->fetchObjects<KRProject>(QStringLiteral("title = %@"), {title}, false, 1);
    return list.empty() ? nullptr : list.front();
}

std::vector<std::shared_ptr<KRProject>> KRProject::allOpenProjects()
{
    KRModelStore* store = KRModelStore::defaultCalendarStore();
    if (!store)
        return {};
    std::vector<std::shared_ptr<KRProject>> out;
    // Completion and entity are tested on the loaded objects, which keeps the Inbox and other
    // internal projects out of the list.
    for (auto& p : store->fetchObjects<KRProject>({}, {}, true))
        if (!p->isCompleted() && p->entityName() != QLatin1String("KRInternalProject"))
            out.push_back(p);
    return out;
}

std::shared_ptr<KRProject> KRProject::defaultFolderForAccount(const KRSyncAccount* account)
{
    return account ? account->defaultFolder() : nullptr;
}

std::vector<QVariantMap> KRProject::eligibleProjectsToSyncWithAccount(const std::shared_ptr<KRSyncAccount>& account, KRModelStore* store)
{
    std::vector<QVariantMap> rows;
    if (!account || !store)
        return rows;
    auto selectedList = account->projects();
    auto defaultFolder = defaultFolderForAccount(account.get());
    for (auto& p : store->fetchObjects<KRProject>()) {
        // Compared by object ID and not by pointer, so that two objects standing for the same row
        // match.
        const bool selected = std::any_of(selectedList.begin(), selectedList.end(), [&](const auto& s) { return s->isObjectIDEqualTo(p.get()); });
        // A project is offered if this account already syncs it or if it has no account at all.
        // One linked just to another account is left out; one linked to both is listed and marked
        // as selected.
        if (!selected && p->countForKey(QStringLiteral("syncAccounts")) > 0)
            continue;
        QVariantMap row;
        row.insert(QStringLiteral("title"), p->title());
        row.insert(QStringLiteral("objectID"), QVariant::fromValue(p->objectID()));
        row.insert(QStringLiteral("selected"), selected);
        const QString uid = store->UIDForItem(p, account);
        // The key is left out when there is no identifier, so readers should test for its
        // presence.
        if (!uid.isEmpty())
            row.insert(QStringLiteral("uid"), uid);
        row.insert(QStringLiteral("defaultProject"), defaultFolder && defaultFolder->isObjectIDEqualTo(p.get()));
        rows.push_back(row);
    }
    return rows;
}

void KRProject::defineEntities(ModelBuilder& b)
{
    // The factories tie each entity to its class, which is how a fetched reminder list gets the
    // hooks of KRProjectEK. The renumber flag is declared transient and is not stored; its
    // accessors use the member variable.
    b.entity(QStringLiteral("KRProject"), QStringLiteral("KRCalTask"))
        .factory<KRProject>()
        .attribute(QStringLiteral("automaticallyCompleteProjectWithLastTask"), AttributeType::Boolean, krmodel::withDefault(false))
        .attribute(QStringLiteral("stackTitle"), AttributeType::String)
        .attribute(QStringLiteral("nextActionAndSortOrderForTasks"), AttributeType::Boolean, krmodel::transientAttribute())
        // Tasks and notes outlive their project (they are filed again on save): only the link goes.
        .toMany(QStringLiteral("tasks"), QStringLiteral("KRCalTask"), QStringLiteral("project"), DeleteRule::Nullify)
        .toMany(QStringLiteral("calNotes"), QStringLiteral("KRCalNote"), QStringLiteral("project"), DeleteRule::Nullify)
        .toMany(QStringLiteral("syncAccounts"), QStringLiteral("KRSyncAccount"), QStringLiteral("projects"), DeleteRule::Nullify)
        .toOne(QStringLiteral("googleTaskAccount"), QStringLiteral("KRSyncAccountGoogleTask"), QStringLiteral("defaultFolder"), DeleteRule::Nullify)
        .toOne(QStringLiteral("evernoteAccount"), QStringLiteral("KRSyncAccountEvernote"), QStringLiteral("defaultFolder"), DeleteRule::Nullify)
        .toOne(QStringLiteral("calDAViCloudAccount"), QStringLiteral("KRSyncAccountCalDAViCloud"), QStringLiteral("linkedProjects"), DeleteRule::Nullify)
        .toOne(QStringLiteral("defaultTemplate"), QStringLiteral("KRCalTaskTemplate"), QStringLiteral("defaultForProjects"), DeleteRule::Nullify);
    // Adds no fields: the entity name alone sets internal projects apart, and isInbox and the
    // Inbox search rely on it.
    b.entity(QStringLiteral("KRInternalProject"), QStringLiteral("KRProject")).factory<KRInternalProject>();
    b.entity(QStringLiteral("KRProjectEK"), QStringLiteral("KRProject")).factory<KRProjectEK>();
}
