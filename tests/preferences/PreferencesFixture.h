#pragma once
// Counts what one settings change sends out: relays to the main application and announcements in
// this process. Restores the touched settings afterwards.
#include "common/settings/KRDefaultKeys.h"
#include "platform/notifications/NotificationCenter.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace prefstest {

class SettingsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        KRSharedUserDefaultsController::setRelay([this](const QString& key) { relayed << key; });
        auto& center = platform::NotificationCenter::defaultCenter();
        token = center.addObserver(NSUserDefaultsDidChangeNotification, &settings(),
                                   [this](const platform::Notification&) { ++announcements; });
    }
    void TearDown() override
    {
        platform::NotificationCenter::defaultCenter().removeObserver(token);
        KRSharedUserDefaultsController::setRelay({});
        for (const QString& key : touched)
            settings().setObject(QVariant(), key);
    }
    static KRSharedUserDefaultsController& settings() { return KRDefaultKeys::sharedGroupDefaults(); }
    void resetCounts()
    {
        relayed.clear();
        announcements = 0;
    }
    // Reads the settings file as another process would.
    QVariant onDisk(const QString& key) const
    {
        platform::settings::SettingsSuite reader(settings().suite()->filePath());
        return reader.value(key);
    }

    QStringList relayed;
    int announcements = 0;
    QStringList touched;
    platform::NotificationCenter::Token token = 0;
};

} // namespace prefstest
