#pragma once
// A scheduler of its own per test over the program's store file, with a recording engine for every
// account kind that has engines: each run is recorded, and with `hold` on it stays running until
// released. Alerts are recorded instead of shown; short delays run at a tenth.
#include "../sync/core/SyncFixture.h"

#include "sync/core/CronTabController.h"
#include "sync/core/SyncClock.h"
#include "sync/core/SyncOperation.h"
#include "sync/scheduler/ApplicationSyncController.h"

#include "common/date/NSDateExtensions.h"
#include "common/host/HostServices.h"
#include "platform/notifications/UserNotificationCenter.h"
#include "platform/time/Clock.h"
#include "support/Check.h"
#include "support/NotificationServer.h"

#include <QDBusConnection>

#include <mutex>

struct EngineRun {
    QString account;
    QString type;
};

class RecordingEngine : public SyncOperation {
public:
    static inline std::mutex mutex; // guards the three below
    static inline std::vector<EngineRun> runs;
    static inline bool hold = false;
    static inline std::vector<std::weak_ptr<SyncOperation>> held;
    static inline std::optional<qint64> retryAfter; // set: every run meets a busy service asking that long

    static std::vector<EngineRun> recorded()
    {
        std::lock_guard lock(mutex);
        return runs;
    }
    // Lets every held run finish, and the ones that come later run through.
    static void release()
    {
        std::vector<std::weak_ptr<SyncOperation>> waiting;
        {
            std::lock_guard lock(mutex);
            hold = false;
            waiting.swap(held);
        }
        for (auto& w : waiting)
            if (auto op = w.lock())
                op->syncStepDidComplete();
    }
    static void clear()
    {
        std::lock_guard lock(mutex);
        runs.clear();
        held.clear();
        hold = false;
        retryAfter.reset();
    }

protected:
    StepTable defineSyncSteps() override
    {
        auto step = makeStep(QStringLiteral("record"), [this] {
            const QVariantMap snapshot = syncAccountDictionary();
            bool wait = false;
            {
                std::lock_guard lock(mutex);
                runs.push_back({snapshot.value(QStringLiteral("title")).toString(), syncOperationType()});
                wait = hold;
                if (wait)
                    held.push_back(weak_from_this());
                if (retryAfter)
                    noteServiceBusy(retryAfter);
            }
            if (!wait)
                syncStepDidComplete();
        });
        return {{kSyncTypeFullTwoWay, {step}}, {kSyncTypeUploadOnly, {step}}};
    }
};

class SchedulerFixture : public SyncFixture {
protected:
    void SetUp() override
    {
        SyncFixture::SetUp();
        KRSyncAccount::setCredentialKeyForTesting(QStringLiteral("A1B2C3D4-0000-1111-2222-333344445555"));
        synccore::setDelayScale(0.1);
        RecordingEngine::clear();
        for (const QString& kind : kEngineKinds)
            SyncOperation::registerEngine(kind, [](const std::shared_ptr<KRSyncAccount>& account, const QString& type) {
                return SyncOperation::make<RecordingEngine>(account, type);
            });
        CronTabController::defaultController().resetForTesting(true);
        // Google accounts are signed in by a token in the keychain; here a password stands for it.
        KRSetGoogleTokenTest([](const KRSyncAccount& a) { return !a.password().isEmpty(); });
        HostServices host;
        host.showAlert = [this](const QString& title, const QString& text) { alerts << title + QLatin1Char('|') + text; };
        HostServices::install(std::move(host));
        SyncReachability::shared().setOverride(SyncReachability::Status{true, false});
        controller = std::make_shared<ApplicationSyncController>();
        controller->setupNotifications();
    }
    void TearDown() override
    {
        RecordingEngine::release();
        controller->cancelAllSyncOperations();
        spinUntil([this] { return !controller->isSynching(); });
        controller.reset();
        ApplicationSyncController::resetShared();
        spinUntil([] { return false; }, 30); // late end notices
        for (const QString& kind : kEngineKinds)
            SyncOperation::unregisterEngine(kind);
        HostServices::reset();
        KRSetGoogleTokenTest({});
        if (server) {
            auto& center = platform::UserNotificationCenter::defaultCenter();
            center.setDelegate(nullptr);
            center.stop();
            server.reset();
            QDBusConnection::disconnectFromBus(kNotificationConnection);
        }
        ApplicationSyncController::setBackupHandler({});
        SyncReachability::shared().setOverride(std::nullopt);
        CronTabController::defaultController().resetForTesting(true);
        SyncFixture::TearDown();
    }

    // An enabled, signed-in account that finished a full sync `minutesAgo` (none: never).
    template <class T>
    std::shared_ptr<T> account(const QString& title, std::optional<double> minutesAgo = 0.0)
    {
        auto a = insert<T>();
        a->setTitle(title);
        a->setUsername(title + QStringLiteral("@example.org"));
        a->setPassword(QStringLiteral("secret"));
        a->setLastSyncUserName(title + QStringLiteral("@example.org"));
        if (minutesAgo)
            a->setLastFullSyncDate(platform::Clock::now() - *minutesAgo * 60);
        save();
        // The first save's new user name marks a first sync; tests mark it where they mean it.
        a->setFirstTimeSync(false);
        save();
        return a;
    }
    // A notification server on the test's bus, and the centre listening to it.
    void startNotifications()
    {
        server = std::make_unique<kr::test::NotificationServer>();
        KR_ASSERT_OK(server->start());
        const QDBusConnection bus = QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), kNotificationConnection);
        platform::UserNotificationCenter::defaultCenter().start(bus);
    }
    // An hour from now, in the calendar.
    std::shared_ptr<KRCalEvent> event(const std::shared_ptr<KRCalCalendar>& c, const QString& title)
    {
        auto e = insert<KRCalEvent>();
        e->setTitle(title);
        e->setStartTime(platform::Clock::now());
        e->setEndTime(platform::Clock::now() + 3600);
        e->setCalendar(c);
        return e;
    }
    QStringList runTitles() const
    {
        QStringList out;
        for (const auto& r : RecordingEngine::recorded())
            out << r.account;
        return out;
    }
    bool waitIdle() { return spinUntil([this] { return !controller->isSynching(); }); }
    static void turn(int ms = 50) { spinUntil([] { return false; }, ms); }

    static const QString kEngineKinds[4];
    static const QString kNotificationConnection;
    std::shared_ptr<ApplicationSyncController> controller;
    std::unique_ptr<kr::test::NotificationServer> server;
    QStringList alerts;
};
