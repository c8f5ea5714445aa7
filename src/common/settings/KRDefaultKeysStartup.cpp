/*
 * Prepares the settings at launch and supplies the identifier used by this application.
 * initializeDefaults() registers the defaults first, because the range checks and the logging
 * levels read them; it also records the running version and subscribes to reload requests. The
 * identifier is resolved apart from that, at its first use: from the keychain, else from the copy
 * in the settings, else as a new UUID. The group container holds both the version trail and the
 * keychain's fallback file.
 */
#include "platform/time/Clock.h"
#include "common/settings/KRDefaultKeys.h"

#include "common/logging/KRLog.h"
#include "common/logging/KRLoggingSetup.h"
#include "platform/bundle/Bundle.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/plist/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QUuid>

#include <mutex>

namespace {

// Holds invalid variants until load() has run, then the numbers 0 to 6. It is read without a lock,
// so nothing may change it after that.
std::array<QVariant, 7> g_alarmActionNumbers;
std::once_flag g_alarmActionOnce;

QString versionTrailPath()
{
    const QString container = KRDefaultKeys::appContainerPath();
    return container.isEmpty() ? QString() : QDir(container).filePath(QStringLiteral("VersionTrail.plist"));
}

// The keychain of the process, with its private file in the group container.
std::shared_ptr<platform::keychain::Keychain> keychain()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const QString container = KRDefaultKeys::appContainerPath();
        if (!container.isEmpty())
            platform::keychain::setFallbackDirectory(container);
    });
    return platform::keychain::shared();
}

} // namespace

const std::array<QVariant, 7>& KRAlarmActionNumbers() { return g_alarmActionNumbers; }

void KRDefaultKeys::load()
{
    std::call_once(g_alarmActionOnce, [] {
        for (int i = 0; i < 7; ++i)
            g_alarmActionNumbers[size_t(i)] = QVariant(qlonglong(i));
    });
}

void KRDefaultKeys::initializeDefaults()
{
    load();
    auto& store = sharedGroupDefaults();
    // Registered before any value is read, so that an unset key reads as its default in the checks
    // below.
    store.registerDefaults(defaultDictionary());
    checkVersionTrackAndMigrateSettingsIfNecessary();
    // 2 is the highest value kept: a stored 3 is replaced by 0.
    if (store.integerForKey(KRWeekViewSetup) > 2)
        store.setInteger(0, KRWeekViewSetup);
    const qint64 length = store.integerForKey(KRCalendarItemDisplayLength);
    // 0 to 3 stay as they are; -1 or 4 becomes 0.
    if (length < 0 || length > 3)
        store.setInteger(0, KRCalendarItemDisplayLength);
    // appSpecificIdentifier() is not read here: it waits on the keychain, and the program reads
    // it once start-up is done (its first user waits for it).
    // Observed for the life of the process (never removed, so nothing runs at exit).
    static std::once_flag observeOnce;
    // A second call of initializeDefaults() adds no second observer, which would make each post
    // reload the settings twice.
    std::call_once(observeOnce, [] {
        platform::NotificationCenter::defaultCenter().addObserver(KRReloadSettings, nullptr,
                                                                  [](const platform::Notification&) { settingsChanged(); });
    });
    _loadLoggingLevels();
}

void KRDefaultKeys::settingsChanged()
{
    // The reload comes first because the logging levels are read from the cache it refreshes.
    sharedGroupDefaults().reloadSettings();
    _loadLoggingLevels();
}

void KRDefaultKeys::_loadLoggingLevels()
{
    const int bits = int(sharedGroupDefaults().integerForKey(KRLogging));
    KRLogging::setAreas(bits);
    // An area that is off gives an empty string, which keeps the arguments matched to the five
    // places in the message.
    auto part = [bits](int bit, const char* name) { return (bits & bit) ? QString::fromLatin1(name) : QString(); };
    KR_LOG_INFO(QStringLiteral("Logging Settings: %1 %2 %3 %4 %5")
                    .arg(part(KRLoggingSync, "Sync"), part(KRLoggingAlarms, "Alarms"), part(KRLoggingDebugOnly, "DebugOnly"),
                         part(KRLoggingRecurrenceOnly, "RecurrenceOnly"), part(KRLoggingEK, "EK")));
}

void KRDefaultKeys::observeValueForKeyPath(const QString& keyPath)
{
    if (keyPath.endsWith(KRLogging))
        settingsChanged();
    // KRDShowMenuStatusItem is consumed without action; other key paths have nothing to do here.
}

QStringList KRDefaultKeys::versionTrail()
{
    const QString path = versionTrailPath();
    if (path.isEmpty() || !QFile::exists(path))
        return {};
    const auto r = platform::plist::readFile(path);
    QStringList out;
    // The order is oldest first, as new entries go at the end. An entry without a version gives an
    // empty string and keeps its place.
    for (const QVariant& v : r.value.toList())
        out.append(v.toMap().value(QStringLiteral("version")).toString());
    return out;
}

void KRDefaultKeys::checkVersionTrackAndMigrateSettingsIfNecessary()
{
    const QString path = versionTrailPath();
    if (path.isEmpty())
        return;
    const QString version = QStringLiteral("%1 (%2)").arg(platform::bundle::infoValue(QStringLiteral("CFBundleShortVersionString")).toString(),
                                                          platform::bundle::infoValue(QStringLiteral("CFBundleVersion")).toString());
    QVariantList trail;
    if (QFile::exists(path)) {
        const auto r = platform::plist::readFile(path);
        if (r.ok)
            trail = r.value.toList();
    }
    // The comparison is with the last entry alone. Launching 2.0 (10), 2.1 (11) and 2.0 (10) again
    // leaves three entries, while relaunching the same build adds none.
    if (!trail.isEmpty() && trail.last().toMap().value(QStringLiteral("version")).toString() == version)
        return;
    trail.append(QVariantMap{{QStringLiteral("version"), version}, {QStringLiteral("date"), platform::currentDateTimeUtc()}});
    // QSaveFile writes to a temporary file and puts it in place at commit(), so a write that fails
    // partway leaves the old trail whole.
    QSaveFile out(path);
    if (out.open(QIODevice::WriteOnly)) {
        out.write(platform::plist::writeXml(trail));
        out.commit();
    }
}

// Yields an identifier even when nothing can be stored. A value in kc wins over settingsCopy, and
// settingsCopy over a new UUID; fileFallback may be null. Callers should resolve once and keep the
// result, because a UUID that wasn't stored differs from one call to the next.
QString KRDefaultKeys::resolveAppSpecificIdentifier(platform::keychain::Keychain& kc, const QString& settingsCopy,
                                                    platform::keychain::Keychain* fileFallback)
{
    using platform::keychain::Status;
    auto r = kc.read(kIdentifierService, kIdentifierAccount);
    if (r.status == Status::Error)
        r = kc.read(kIdentifierService, kIdentifierAccount); // a busy Secret Service often answers the second time
    // An empty stored value counts as not found and is replaced below.
    if (r.status == Status::Ok && !r.value.isEmpty()) {
        KRLogging::registerSecret(r.value);
        return r.value;
    }
    const bool readFailed = r.status == Status::Error;
    if (readFailed)
        KR_LOG_ERROR(QStringLiteral("appSpecificIdentifier tried to get key and got : %1").arg(r.error));

    QString identifier;
    if (!settingsCopy.isEmpty()) {
        identifier = settingsCopy;
        KR_LOG_VERBOSE(QStringLiteral("Getting the appSpecificIdentifier from Settings and storing it:"));
    } else {
        identifier = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        KR_LOG_VERBOSE(QStringLiteral("Generated appSpecificIdentifier:"));
    }
    KRLogging::registerSecret(identifier);

    if (readFailed) {
        // The keychain may hold the real identifier we couldn't read: replacing it would make every
        // encrypted field unreadable for good. This process makes do with the fallback value.
        KR_LOG_ERROR(QStringLiteral("appSpecificIdentifier was not stored because the keychain could not be read"));
        return identifier;
    }

    // A write counts only if reading it back gives the same text, so a keychain that reports
    // success without keeping the value leads on to the file fallback.
    auto storedIn = [&](platform::keychain::Keychain& target) {
        QString error;
        if (!target.write(kIdentifierService, kIdentifierAccount, identifier, &error))
            return false;
        const auto back = target.read(kIdentifierService, kIdentifierAccount);
        return back.status == Status::Ok && back.value == identifier;
    };
    if (storedIn(kc))
        return identifier;
    if (fileFallback && storedIn(*fileFallback)) {
        KR_LOG_WARN(QStringLiteral("appSpecificIdentifier kept in the private keychain file"));
        return identifier;
    }
    KR_LOG_ERROR(QStringLiteral("appSpecificIdentifier could not be stored; the next launch will not find it"));
    return identifier;
}

QVariantMap KRDefaultKeys::settingsForExport()
{
    QVariantMap all = sharedGroupDefaults().dictionaryRepresentation();
    all.remove(uniqueIdentifier);
    return all;
}

QString KRDefaultKeys::appSpecificIdentifier()
{
    // Concurrent first callers wait here for a single resolution, so they can't each generate a
    // UUID of their own.
    static const QString identifier = [] {
        // keychain() goes first because it sets the fallback directory, before the path of the
        // fallback file is asked for.
        auto kc = keychain();
        platform::keychain::FileKeychain file(platform::keychain::fallbackFilePath());
        return resolveAppSpecificIdentifier(*kc, sharedGroupDefaults().stringForKey(uniqueIdentifier), &file);
    }();
    return identifier;
}
