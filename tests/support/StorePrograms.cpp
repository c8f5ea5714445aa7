// What the test programs over the default store share, compiled once into each of them
// (tests/CMakeLists.txt), so the set-up headers need not include the store.
#include "store/KRCalCalendarStoreImpl.h"
#include "support/DefaultStoreFixture.h"
#include "support/EndTestProgram.h"
#include "support/StoreTestProgram.h"


#include <QDir>

namespace kr::test {

void useStoreFileIn(const QTemporaryDir& folder)
{
    calstore::TEST_setStorePathOverride(QDir(folder.path()).filePath(kStoreFileName));
}

void closeStoreFileAtEnd()
{
    if (KRCalCalendarStore::persistentStoreIsOpen())
        KRCalCalendarStore::closePersistentStore();
}

void DefaultStoreFixture::SetUp()
{
    store = KRCalCalendarStore::defaultCalendarStore();
    ASSERT_NE(store, nullptr);
    for (const QString& type : std::as_const(m_kindsToEmpty))
        store->deleteObjects(store->objectsForFetchRequest(store->fetchRequestForAllObjectsOfType(type, true)));
    storeEmptied();
    calendar = store->insertNewObjectOfType<KRCalCalendar>();
    calendar->setTitle(QStringLiteral("Home"));
    save();
}

void DefaultStoreFixture::save() { ASSERT_FALSE(store->saveChanges().isError()); }

} // namespace kr::test
