/*
 * Builds and takes down the stack the model tests share: a coordinator over the file, a context
 * over the coordinator and a store over the context. SetUp() points the documents folder into the
 * temporary directory before it opens the store, and TearDown() closes the store before it clears
 * that folder and the settings. Tests work on m_store unless they pass another store, and read the
 * same file again through freshStore() or reopenStore(). Objects taken from m_store have to be
 * fetched again after a reopen.
 */
#pragma once
// A real store file in a temporary folder, opened with the model, with a store object registered
// for its main context and installed as the default store.
#include "model/KRModel.h"
#include "model/KRModelStore.h"
#include "model/KRModelSupport.h"

#include "platform/notifications/NotificationCenter.h"
#include "objectstore/ObjectStore.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// GoogleTest creates a new fixture object for each test, so every test starts with its own folder
// and an empty file.
class ModelFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        QDir(m_dir.path()).mkpath(QStringLiteral("Documents"));
        // Set before openStore(), so that code asking for the documents folder during opening
        // already gets the temporary one.
        krmodel::setDocumentsDirectoryOverride(documentsPath());
        openStore();
    }

    void TearDown() override
    {
        closeStore();
        krmodel::setDocumentsDirectoryOverride({});
        // Settings outlive the fixture object, so they are reset by hand. A test that sets another
        // key must add it here, or the value leaks into later tests.
        for (const char* key : {"KREventKitUseKRAlarms", "KRLogging", "KRTaskBuiltInCalendarColor", "KRDefaultNotesCalendarID_URL",
                                "KRDefaultTaskCalendarID_URL"})
            krmodel::setSettingValue(QString::fromLatin1(key), QVariant());
    }

    QString storePath() const { return m_dir.filePath(QStringLiteral("pim.corvanedata")); }
    QString documentsPath() const { return m_dir.filePath(QStringLiteral("Documents")); }

    void openStore()
    {
        m_coordinator = objectstore::PersistentStoreCoordinator::create(KRModel::model());
        objectstore::Error error;
        // A failed ASSERT leaves only openStore(); m_context and m_store are then not created.
        ASSERT_TRUE(m_coordinator->addPersistentStore(storePath(), {}, &error)) << error.description().toStdString();
        m_context = std::make_shared<objectstore::ManagedObjectContext>(m_coordinator);
        m_store = std::make_unique<KRModelStore>(m_context, true);
        // The lambda reads m_store when it is called, so it follows a reopen. It captures this,
        // which is why closeStore() has to remove it.
        KRModelStore::setDefaultCalendarStoreProvider([this] { return m_store.get(); });
    }

    // Posts the store-closing notice the way the calendar store does, then closes the file.
    void closeStore()
    {
        if (!m_store)
            return;
        // Posted while the store and the default provider are still in place, so listeners can use
        // them one last time. The rest is released in the reverse order of openStore().
        platform::NotificationCenter::defaultCenter().post(kDatabaseWillCloseNotification);
        KRModelStore::setDefaultCalendarStoreProvider({});
        m_store.reset();
        m_context.reset();
        m_coordinator->removePersistentStore();
        m_coordinator.reset();
    }

    void reopenStore()
    {
        closeStore();
        openStore();
    }

    // A second store over its own context on the same file: what was saved, read back.
    std::unique_ptr<KRModelStore> freshStore()
    {
        auto context = std::make_shared<objectstore::ManagedObjectContext>(m_coordinator);
        // Passes false where openStore() passes true, and the default store stays m_store. The new
        // store shares m_coordinator, so use it before closeStore().
        return std::make_unique<KRModelStore>(context, false);
    }

    void save(KRModelStore* store = nullptr)
    {
        const objectstore::Error error = (store ? store : m_store.get())->saveChanges();
        // A failure is recorded as fatal but ends only this helper; the calling test runs on.
        ASSERT_FALSE(error.isError()) << error.description().toStdString();
    }

    template <class T> std::shared_ptr<T> insert(KRModelStore* store = nullptr)
    {
        auto object = (store ? store : m_store.get())->insertNewObjectOfType<T>();
        // EXPECT, because ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(object);
        return object;
    }

    template <class T> std::shared_ptr<T> refetch(const objectstore::ManagedObject& object, KRModelStore* store)
    {
        // Goes by object ID, so the object must have been saved for another context to find it.
        // The result is null when the object found is not a T.
        return std::dynamic_pointer_cast<T>(store->objectWithID(object.objectID()));
    }

    // Declared first and therefore destroyed last, after the members that work on the file inside
    // it.
    QTemporaryDir m_dir;
    std::shared_ptr<objectstore::PersistentStoreCoordinator> m_coordinator;
    std::shared_ptr<objectstore::ManagedObjectContext> m_context;
    std::unique_ptr<KRModelStore> m_store;
};
