/*
 * Free functions through which the model reads and writes settings, converts colours, finds the
 * documents directory, tests for HTML, localizes text and keeps extra event data by identifier.
 * Most forward straight to a shared controller, cache or helper. The only state held here is the
 * documents directory override, which its setter and getter share under one mutex.
 */
#include "model/KRModelSupport.h"

#include "common/caches/KRCache.h"
#include "common/colors/KRColor.h"
#include "common/files/FileLocations.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "common/strings/StringHelpers.h"
#include "platform/strings/LocalizedStrings.h"

#include <QHash>

#include <mutex>

namespace krmodel {

namespace {

struct Seam {
    std::mutex mutex;
    QString documentsOverride;
};

// Built on the first call, so it can be used during static initialisation; C++ makes that first
// construction thread-safe.
Seam& seam()
{
    static Seam s;
    return s;
}

KRSharedUserDefaultsController& settings() { return KRDefaultKeys::sharedGroupDefaults(); }

} // namespace

QVariant settingValue(const QString& key) { return settings().objectForKey(key); }

void setSettingValue(const QString& key, const QVariant& value)
{
    // Only an invalid QVariant removes the key; one holding an empty string is valid and gets
    // stored.
    if (value.isValid())
        settings().setObject(value, key);
    else
        settings().removeObjectForKey(key);
}

bool boolSetting(const QString& key) { return settings().boolForKey(key); }

QString stringSetting(const QString& key) { return settings().stringForKey(key); }

int loggingAreas() { return settingValue(KRDefaultKeys::KRLogging).toInt(); }

QString stringFromColor(const QColor& c)
{
    // An invalid QColor also reports black components, so the test keeps "no colour" apart from
    // black.
    return c.isValid() ? expanded::stringFromColor(KRColor::fromQColor(c)) : QString();
}

QColor colorWithString(const QString& text) { return expanded::colorWithString(text).toQColor(); }

QColor colorWithArray(const QVariantList& components)
{
    const KRColor c = expanded::colorWithArray(components);
    return c.isValid() ? c.toQColor() : QColor();
}

QVariantList arrayFromColor(const QColor& c)
{
    return c.isValid() ? expanded::arrayFromRGBAComponents(KRColor::fromQColor(c)) : QVariantList();
}

QString corvaneDocumentsDirectory()
{
    {
        auto& s = seam();
        // Held until the override is copied out; the block ends before the fallback, which runs
        // unlocked.
        std::lock_guard lock(s.mutex);
        if (!s.documentsOverride.isEmpty())
            return s.documentsOverride;
    }
    return expanded::corvaneDocumentsDirectory();
}

void setDocumentsDirectoryOverride(const QString& path)
{
    auto& s = seam();
    std::lock_guard lock(s.mutex);
    // An empty path ends the override.
    s.documentsOverride = path;
}

bool hasHTML(const QString& text) { return HalvardNSStringAdditions::hasHTML(text); }

QString localized(const QString& key) { return platform::strings::localizedString(key); }

} // namespace krmodel

namespace krmodel {

QVariant eventKitExtraData(const QString& identifier) { return KRCache::eventKitExtraDataCache().objectForKey(identifier); }

void setEventKitExtraData(const QString& identifier, const QVariant& value)
{
    // As in setSettingValue, an invalid value deletes the entry.
    if (value.isValid())
        KRCache::eventKitExtraDataCache().setObject(value, identifier);
    else
        KRCache::eventKitExtraDataCache().removeObjectForKey(identifier);
}

} // namespace krmodel
