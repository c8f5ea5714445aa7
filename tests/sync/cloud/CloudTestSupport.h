#pragma once
// What the record and fetch tests share: the program's store file with the test credential key
// and the engine registered, emptied of the kinds a test made, and the fake service's answers.
#include "model/KRCalCalendar.h"
#include "model/KRSyncAccount.h"
#include "store/KRCalCalendarStore.h"
#include "support/HttpServer.h"
#include "support/TestData.h"
#include "sync/cloud/SyncOperationKROnline.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <tuple>
#include <utility>

namespace cloudtest {

inline KRCalCalendarStore* openStore()
{
    KRSyncAccount::setCredentialKeyForTesting(QStringLiteral("A1B2C3D4-0000-1111-2222-333344445555"));
    SyncOperationKROnline::registerEngine({}); // nothing here queues an operation of its own
    return KRCalCalendarStore::defaultCalendarStore();
}

// Deletes every object of the entities (sub-entities too) that `keep` does not keep, and saves.
inline void deleteAll(KRCalCalendarStore* store, std::initializer_list<const char*> entities,
                      const std::function<bool(const objectstore::ObjectPtr&)>& keep = {})
{
    for (const char* entity : entities)
        for (auto& o : store->objectsForFetchRequest(store->KRModelStore::fetchRequestForAllObjectsOfType(QString::fromLatin1(entity), true)))
            if (!keep || !keep(o))
                store->deleteObject(o);
    ASSERT_FALSE(store->saveChanges().isError());
}

// Calendars the tests made are titled "T: …".
inline bool isTestCalendar(const objectstore::ObjectPtr& o)
{
    auto c = std::dynamic_pointer_cast<KRCalCalendar>(o);
    return c && c->title().startsWith(QStringLiteral("T:"));
}

// What a sync test leaves: accounts, their records and messages, tasks (the Inbox kept) and the
// calendars other than the tests' own and "Home".
inline void wipeSyncData(KRCalCalendarStore* store)
{
    deleteAll(store, {"KRSyncAccount", "KRAbstractSyncInfo", "KRDeletedItem", "KRUserMessage", "KRCalTask"},
              [](const objectstore::ObjectPtr& o) { return o->entityName() == QLatin1String("KRInternalProject"); });
    deleteAll(store, {"KRCalCalendar"}, [](const objectstore::ObjectPtr& o) {
        return !isTestCalendar(o) && std::dynamic_pointer_cast<KRCalCalendar>(o)->title() != QLatin1String("Home");
    });
}

// An enabled account of the user and a built-in task calendar, its default, saved.
inline std::pair<std::shared_ptr<KRSyncAccountCloud>, std::shared_ptr<KRInternalCalendar>>
newAccountWithTasks(KRCalCalendarStore* store, const QString& email, const QString& password)
{
    auto account = store->insertNewObjectOfType<KRSyncAccountCloud>();
    account->setTitle(QStringLiteral("Cloud"));
    account->setUsername(email);
    account->setPassword(password);
    account->setEnabled(true);
    auto taskCalendar = store->insertNewObjectOfType<KRInternalCalendar>();
    taskCalendar->setTitle(QStringLiteral("T: tasks"));
    taskCalendar->setType(KRCalCalendarTypeInternalForSyncAccount);
    taskCalendar->setInternalID(0);
    account->setDefaultTaskCalendar(taskCalendar);
    EXPECT_FALSE(store->saveChanges().isError());
    return {account, taskCalendar};
}

inline kr::test::HttpReply jsonReply(const QByteArray& body, int status = 200)
{
    kr::test::HttpReply r;
    r.status = status;
    r.headers = {{"Content-Type", "application/json"}};
    r.body = body;
    return r;
}

inline kr::test::HttpReply fileReply(const QString& name)
{
    kr::test::HttpReply r = jsonReply({});
    const QString problem = r.setBodyFromFile(kr::test::dataPath(name));
    EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
    return r;
}

} // namespace cloudtest
