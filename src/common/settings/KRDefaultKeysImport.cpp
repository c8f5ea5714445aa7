/*
 * Loads settings from a property list into the shared defaults store, and puts appearance settings
 * back to their defaults. A conditional import admits only the keys named in the settings
 * description, a plist of nested groups and rows, plus a fixed list; with or without that
 * condition, keys with certain prefixes are dropped. The description path is shared state behind a
 * mutex. Import and reset both write inside a KRSettingsBatch and send out their news after it has
 * closed.
 */
#include "common/settings/KRDefaultKeys.h"

#include "common/caches/KRCache.h"
#include "common/logging/KRLog.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/plist/PropertyList.h"

#include <QFileInfo>

#include <mutex>

namespace {

std::mutex g_descriptionMutex;
QString g_descriptionPath; // empty: the built-in resource

// The reverse-domain prefix under which the crash reporter keeps its own settings in the suite.
const QString kCrashReporterKeyPrefix = QStringLiteral("com.trelmont.crashreporter.");

} // namespace

const QStringList& KRDefaultKeys::importSkippedKeyPrefixes()
{
    // Matched from the start of the key and with case, so the short entries reach far: NS drops a
    // key such as NSWindowFrame, but not nsWindowFrame.
    static const QStringList prefixes{QStringLiteral("com.apple."), kCrashReporterKeyPrefix, QStringLiteral("WebKit"),
                                      QStringLiteral("NS"), QStringLiteral("Apple")};
    return prefixes;
}

const QStringList& KRDefaultKeys::fixedExportKeys()
{
    // PrefKeysForSettings() adds these to the keys of the description, so a conditional import
    // accepts them too. The list is built at the first call rather than during static
    // initialization, when the constants it copies might still be empty.
    static const QStringList keys{uniqueIdentifier,         KRWorkHoursStartTimeDictionary, KRWorkHoursEndTimeDictionary,
                                  KROwnerContactID,         KROwnerName,                    KROwnerEmail,
                                  KRTabOrder,               KRTabsAvailable,                KRAudioVolumeDefault,
                                  KRDaysTimeLineCount,      KRDayViewTimeLineHeight,        KRDefaultTagsEvent,
                                  KRDefaultTagsTasks,       KRTableCellCustomization,       KRForceSettingsSyncKey,
                                  DefaultEncTest};
    return keys;
}

const QStringList& KRDefaultKeys::appearanceKeys()
{
    // resetAppearance() removes exactly these keys, so an appearance setting left out of the list
    // keeps its stored value through a reset.
    static const QStringList keys{KRCalendarColorDisplay,
                                  KRCalendarColorTaskDisplay,
                                  KRPastDueStyle,
                                  KRFontSize,
                                  KRDayViewFontSize,
                                  KRMonthCellFontSize,
                                  KRColorTaskOverdue,
                                  KRColorToday,
                                  KRColorWorkHours,
                                  KRColorWeekdays,
                                  KRColorWeekends,
                                  KRMonthColorWeekdays,
                                  KRMonthColorWeekends,
                                  KRMonthColorOther,
                                  KRMonthColorMonthHeader,
                                  KRWeekViewFontSize,
                                  KRDayViewAllDayCellFontSize,
                                  KRDayViewNumberOfAllDayEventsShown,
                                  KRTaskBuiltInCalendarColor,
                                  KRCalPriorityColor_0_background,
                                  KRCalPriorityColor_1_background,
                                  KRCalPriorityColor_5_background,
                                  KRCalPriorityColor_10_background,
                                  KRCalPriorityColor_15_background,
                                  KRCalPriorityColor_0_text,
                                  KRCalPriorityColor_1_text,
                                  KRCalPriorityColor_5_text,
                                  KRCalPriorityColor_10_text,
                                  KRCalPriorityColor_15_text};
    return keys;
}

QStringList KRDefaultKeys::PrefKeysForArray(const QVariantList& array, bool syncableOnly)
{
    QStringList result;
    for (const QVariant& element : array) {
        for (const QVariant& rowValue : element.toMap().value(QStringLiteral("content")).toList()) {
            const QVariantMap row = rowValue.toMap();
            const QVariant key = row.value(QStringLiteral("defaultKey"));
            if (key.typeId() == QMetaType::QString && !key.toString().isEmpty() && !result.contains(key.toString())) {
                // This test covers the row's own key alone. The Root list is walked either way, so
                // a syncable key nested under a row that isn't syncable is still found.
                if (!syncableOnly || row.value(QStringLiteral("isSyncable")).toBool())
                    result.append(key.toString());
            }
            const QVariant root = row.value(QStringLiteral("Root"));
            if (root.typeId() == QMetaType::QVariantList)
                result.append(PrefKeysForArray(root.toList(), syncableOnly));
        }
    }
    return result;
}

void KRDefaultKeys::setSettingsDescriptionPath(const QString& path)
{
    std::lock_guard lock(g_descriptionMutex);
    g_descriptionPath = path;
}

QVariantList KRDefaultKeys::settingsDescription()
{
    QString path;
    {
        // The path is copied under the lock and the file read after its release, so a slow read
        // doesn't hold up setSettingsDescriptionPath().
        std::lock_guard lock(g_descriptionMutex);
        path = g_descriptionPath;
    }
    if (path.isEmpty()) {
        // A resource linked in through a static library has to be registered before a :/ path to
        // it resolves; registering it again on a later call is harmless.
        Q_INIT_RESOURCE(common_settings);
        path = QStringLiteral(":/common/Settings.plist");
    }
    const auto r = platform::plist::readFile(path);
    if (!r.ok || r.value.typeId() != QMetaType::QVariantList) {
        // A failure here isn't fatal: PrefKeysForSettings() is left with the fixed keys, and a
        // conditional import shrinks to those.
        KR_LOG_WARN(QStringLiteral("Settings description %1 could not be read").arg(path));
        return {};
    }
    return r.value.toList();
}

QStringList KRDefaultKeys::PrefKeysForSettings()
{
    return PrefKeysForArray(settingsDescription(), false) + fixedExportKeys();
}

bool KRDefaultKeys::importSettingsFile(const QString& path) { return importSettingsFile(path, true); }

// Returns true once the file has been read as a dictionary, even if the filters let no key
// through. False means the store was left untouched.
bool KRDefaultKeys::importSettingsFile(const QString& path, bool conditionally)
{
    if (!QFileInfo::exists(path)) {
        KR_LOG_WARN(QStringLiteral("Settings File %1 could not be found").arg(path));
        return false;
    }
    const QStringList allowed = PrefKeysForSettings();
    const auto read = platform::plist::readFile(path);
    if (!read.ok || read.value.typeId() != QMetaType::QVariantMap) {
        // Nothing usable in it: say so instead of reporting an import that didn't happen.
        KR_LOG_ERROR(QStringLiteral("Settings File %1 is not a settings file: %2")
                         .arg(path, read.ok ? QStringLiteral("its root is not a dictionary") : read.error));
        return false;
    }
    const QVariantMap values = read.value.toMap();
    auto& store = sharedGroupDefaults();
    {
        KRSettingsBatch batch(store);
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            const QString& key = it.key();
            const bool skipped = std::any_of(importSkippedKeyPrefixes().cbegin(), importSkippedKeyPrefixes().cend(),
                                             [&](const QString& prefix) { return key.startsWith(prefix); });
            // A prefix match drops the key even if the list allows it or the import is
            // unconditional.
            if (skipped || (conditionally && !allowed.contains(key)))
                continue;
            store.setObject(it.value(), key);
        }
    }
    notifyAppChangesForSettingsImport();
    return true;
}

void KRDefaultKeys::notifyAppChangesForSettingsImport() { settingsChanged(); }

void KRDefaultKeys::resetAppearance()
{
    auto& store = sharedGroupDefaults();
    {
        KRSettingsBatch batch(store);
        // Removal puts the registered default back in the store's cache, so no default has to be
        // written here.
        for (const QString& key : appearanceKeys())
            store.removeObjectForKey(key);
    }
    // Emptied before the post, so that an observer reacting to KRReloadSettings doesn't find
    // objects cached under the old appearance.
    KRCache::sharedCache().removeAllObjects();
    platform::NotificationCenter::defaultCenter().post(KRReloadSettings);
}
