#pragma once
// What the bridge's tests share: the fixture over the data server on the program's own bus,
// a counter of posts, and this program started again as another program.
#include "support/Wait.h"
#include "support/SystemCalendarRows.h"
#include "support/eds/EdsSession.h"

#include "common/caches/KRCache.h"
#include "common/settings/KRDefaultKeys.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRSyncAccount.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/time/Clock.h"
#include "store/CorvaneID.h"
#include "store/KRCalTemporaryCalendarStore.h"
#include "store/ManagedObjectExtensions.h"
#include "systemcalendar/EventKitController.h"
#include "systemcalendar/SystemCalendarItems.h"
#include "systemcalendar/SystemEvents.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QProcess>

#include <atomic>
#include <memory>

#include <gtest/gtest.h>

using namespace systemcalendar;
using kr::test::EdsDeadline;
using kr::test::EdsSession;
using kr::test::waitFor;

namespace bridgetest {

inline constexpr int kSlowWaitMs = 30000;

inline KRSharedUserDefaultsController& settings() { return KRDefaultKeys::sharedGroupDefaults(); }

// A moment written as ISO 8601 text.
inline platform::TimeValue at(const char* iso)
{
    return platform::fromQDateTime(QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate));
}

// Counts the posts of one notification while it lives.
class PostCounter {
public:
    explicit PostCounter(const QString& name)
        : m_token(platform::NotificationCenter::defaultCenter().addObserver(name, nullptr, [this](const platform::Notification&) { ++count; }))
    {
    }
    ~PostCounter() { platform::NotificationCenter::defaultCenter().removeObserver(m_token); }
    int count = 0;

private:
    platform::NotificationCenter::Token m_token;
};

// Runs this test program again as another program changing the data server.
inline int runOtherProgram(const QStringList& arguments)
{
    QProcess other;
    other.start(QCoreApplication::applicationFilePath(), arguments);
    if (!other.waitForFinished(kSlowWaitMs))
        return -1;
    return other.exitCode();
}

// The first event of the objects with the title (and the start, when given).
inline std::shared_ptr<KRCalEventEK> withTitle(const objectstore::ObjectList& objects, const QString& title,
                                               platform::TimeValue start = platform::noDateTime)
{
    for (const auto& o : objects) {
        auto ev = std::static_pointer_cast<KRCalEventEK>(o);
        if (ev->title() == title && (platform::isNoDate(start) || ev->startTime() == start))
            return ev;
    }
    return nullptr;
}

inline QStringList identifiers(const QList<Calendar>& calendars)
{
    QStringList out;
    for (const auto& c : calendars)
        out << c.calendarIdentifier;
    return out;
}

} // namespace bridgetest

using namespace bridgetest;

// The bridge on the program's data server: mirroring on, calendars made per test and removed after.
class BridgeFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        EdsSession::shared();
        installSystemCalendarBridge();
    }

    void SetUp() override
    {
        ASSERT_EQ(EdsSession::shared().error(), QString());
        store = KRCalCalendarStore::defaultCalendarStore();
        ASSERT_NE(store, nullptr);
        controller = &EventKitController::defaultController();
        // A fresh program's first passes, and a switch-on's rebuild (started once access is
        // answered), would otherwise run into the test's own row updates.
        ASSERT_TRUE(waitFor([&] { return controller->firstPassesHaveRun(); }, kSlowWaitMs));
        if (!settings().boolForKey(KRDefaultKeys::KREventKitSupportOn)) {
            PostCounter rebuilding(KREventKitRefreshNotification);
            settings().setBool(true, KRDefaultKeys::KREventKitSupportOn);
            ASSERT_TRUE(waitFor([&] { return rebuilding.count > 0; }, kSlowWaitMs));
        }
        waitIdle();
    }

    void TearDown() override
    {
        EdsSession::shared().removeSources(created);
        settings().removeObjectForKey(KRDefaultKeys::KREventKitCalendarsToIgnore);
        settings().removeObjectForKey(KRDefaultKeys::KREventKitCalendarsToRead);
        waitFor([&] {
            for (const QString& uid : created)
                if (controller->eventKitStore().calendarWithIdentifier(uid))
                    return false;
            return true;
        });
        waitIdle();
        EXPECT_TRUE(kr::test::updateSystemCalendarRows(*controller, store));
        QFile::remove(EventKitController::savedCalendarInfoPath());
    }

    // Waits until the queue has run what it held, serving the main thread meanwhile: a block
    // there may wait for the main thread (a store save's merge), so a blocking sync could hang.
    static void drain(platform::dispatch::Queue& queue)
    {
        auto done = std::make_shared<std::atomic<bool>>(false);
        queue.async([done] { *done = true; });
        ASSERT_TRUE(waitFor([&] { return done->load(); }, kSlowWaitMs));
    }

    void waitIdle()
    {
        ASSERT_TRUE(waitFor([&] { return !controller->cacheIsBeingUpdated() && !controller->reminderCacheIsBeingUpdated(); }, kSlowWaitMs));
        waitFor([] { return false; }, 50); // main-thread follow-ups of the update
    }

    // A local calendar the controller's store already sees.
    QString addCalendar(const QString& name, const char* backend = nullptr, const char* color = nullptr)
    {
        QString uid;
        if (!backend && !color) {
            EXPECT_EQ(EdsSession::shared().createSource(EdsSession::Kind::Calendar, name, &uid), QString());
        } else {
            ESource* source = e_source_new(nullptr, nullptr, nullptr);
            e_source_set_display_name(source, name.toUtf8().constData());
            const bool webcal = backend && QByteArray(backend) == "webcal";
            e_source_set_parent(source, webcal ? "webcal-stub" : "local-stub");
            auto* ext = e_source_get_extension(source, E_SOURCE_EXTENSION_CALENDAR);
            e_source_backend_set_backend_name(static_cast<ESourceBackend*>(ext), backend ? backend : "local");
            if (color)
                e_source_selectable_set_color(static_cast<ESourceSelectable*>(ext), color);
            EdsDeadline deadline;
            GError* error = nullptr;
            EXPECT_TRUE(e_source_registry_commit_source_sync(EdsSession::shared().registry(), source, deadline.cancellable(), &error))
                << qPrintable(kr::test::takeErrorMessage(error));
            uid = QString::fromUtf8(e_source_get_uid(source));
            g_object_unref(source);
        }
        created << uid;
        EXPECT_TRUE(waitFor([&] { return controller->eventKitStore().calendarWithIdentifier(uid).has_value(); }, kSlowWaitMs));
        return uid;
    }

    std::shared_ptr<KRCalCalendarEK> row(const QString& uid)
    {
        auto rows = store->fetchObjects<KRCalCalendarEK>(QStringLiteral("externalIdentifier == %@"), {uid});
        return rows.empty() ? nullptr : rows.front();
    }

    void updateRows() { EXPECT_TRUE(kr::test::updateSystemCalendarRows(*controller, store)); }

    KRCalCalendarStore* store = nullptr;
    EventKitController* controller = nullptr;
    QStringList created;
};

// The bridge with a temporary store for the system events it reads; writes still waiting for a
// commit are dropped after each test.
class SystemEventFixture : public BridgeFixture {
protected:
    void SetUp() override
    {
        BridgeFixture::SetUp();
        temp = KRCalTemporaryCalendarStore::TemporaryStore();
        ASSERT_NE(temp, nullptr);
        temp->setAutomaticallyInvalidateStore(false);
    }
    void TearDown() override
    {
        controller->eventKitStore().reset();
        temp->invalidateStoreReference();
        BridgeFixture::TearDown();
    }

    std::shared_ptr<KRCalTemporaryCalendarStore> temp;
};
