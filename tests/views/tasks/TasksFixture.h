#pragma once
// The default store over this program's own file, emptied of tasks, groups and smart filters
// before each test, with a "Home" calendar and task makers.
#include "model/KRCalTask.h"
#include "model/KRProject.h"
#include "store/KRCalCalendarStore.h"

#include "support/DefaultStoreFixture.h"

namespace taskstest {

using kr::test::local;

class TasksFixture : public kr::test::DefaultStoreFixture {
protected:
    TasksFixture()
        : DefaultStoreFixture({QStringLiteral("KRCalTask"), QStringLiteral("KRContext"), QStringLiteral("KRTag"), QStringLiteral("KRSmartGroup"),
                               QStringLiteral("KRSyncAccount")})
    {
    }
    void storeEmptied() override { KRProject::_resetInbox(); }

    std::shared_ptr<KRCalTask> task(const QString& title)
    {
        auto t = store->insertNewObjectOfType<KRCalTask>();
        t->setTitle(title);
        t->setCalendar(calendar);
        return t;
    }
};

} // namespace taskstest
