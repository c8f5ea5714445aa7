/*
 * Exercises the registered default settings, their repair at start-up, the identifier of the
 * installation, and the import and reset of settings. The tests share one defaults store, so a
 * value written by one is still there for the next in the same process; many clear their keys
 * before or after use. A reload copies the stored logging mask into KRLogging, which lets tests
 * use KRLogging::areas() to see whether a reload took place. The identifier tests pass their own
 * keychains in, held in memory, with switches for failing reads and lost writes.
 */
#include "common/caches/KRCache.h"
#include "common/logging/KRLog.h"
#include "common/logging/KRLoggingSetup.h"
#include "common/settings/KRDefaultKeys.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/plist/PropertyList.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Returns the shared store itself and not a copy, so what a test writes here is what KRDefaultKeys
// reads.
KRSharedUserDefaultsController& store() { return KRDefaultKeys::sharedGroupDefaults(); }

// The file is closed when f goes out of scope, so its content is complete before the caller
// imports it by path.
void writePlist(const QString& path, const QVariant& value)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(platform::plist::writeXml(value));
}

} // namespace

TEST(SettingsRegistry, DefaultsAreRegisteredAsWritten)
{
    KRDefaultKeys::initializeDefaults();
    const QVariantMap d = KRDefaultKeys::defaultDictionary();
    // Every key of the tables, none of those read without a default, and this program's own three
    // (the feed size limit, the directory page, the watched bus).
    EXPECT_EQ(d.size(), 212);

    struct Case {
        QString key;
        QVariant expected;
    };
    const Case cases[] = {
        {KRDefaultKeys::KRDShowMenuStatusItem, true},
        {KRDefaultKeys::KRAutomaticBackup, 1440.0},
        {KRDefaultKeys::KRAutomaticSyncInterval, 15},
        {KRDefaultKeys::KRSubscribedCalendarMaxBytes, 50LL * 1024 * 1024},
        {KRDefaultKeys::KRDefaultNewEventDuration, 3600},
        {KRDefaultKeys::KRDefaultAlarm, -1},
        {KRDefaultKeys::KRTaskEditorFeatureMask, 4094},
        {KRDefaultKeys::KRLocationRadiusDefault, 1600.0},
        {KRDefaultKeys::KRDayViewTimeLineHeight, 870},
        {KRDefaultKeys::DefaultViewIdentifier, 110},
        {KRDefaultKeys::KRThemeStyle, 1005},
        {KRDefaultKeys::KRMonthCellStyle, 5},
        {KRDefaultKeys::KRNoteEditorTextSize, 17},
        {KRDefaultKeys::KRAlarmNotificationNotificationSoundDefault, QStringLiteral("Temple.aif")},
        {KRDefaultKeys::KRTaskBuiltInCalendarColor, QStringLiteral("{0.000, 0.000, 0.000, 1.000}")},
        {KRDefaultKeys::KRTimeZoneSupport, QStringLiteral("")},
    };
    for (const auto& c : cases) {
        // Presence is asserted on its own, because value() on a missing key only returns an
        // invalid QVariant and wouldn't name the real cause.
        ASSERT_TRUE(d.contains(c.key)) << c.key.toStdString();
        // Both sides are compared as text, so the number type doesn't matter: 1440.0 stored as a
        // double and 1440 stored as an integer both read "1440".
        EXPECT_EQ(d.value(c.key).toString(), c.expected.toString()) << c.key.toStdString();
    }
    EXPECT_EQ(d.value(KRDefaultKeys::KRMessageCheck).toDateTime(), KRDefaultKeys::distantPast());
    EXPECT_EQ(d.value(KRDefaultKeys::KRTaskGroupings).toMap().value(QStringLiteral("Completed")).toInt(), -5);
    EXPECT_EQ(d.value(KRDefaultKeys::KRSearchViewOptions).toMap().value(QStringLiteral("DateRange")).toInt(), 3);
    EXPECT_EQ(d.value(KRDefaultKeys::KRCalPriorityColor_Free).toList().value(0).toDouble(), 2.0 / 3.0);
    // This component was a float before it became a double, so it equals double(0.783f) but not
    // the double 0.783. The 2.0 / 3.0 above has full double precision.
    EXPECT_EQ(d.value(KRDefaultKeys::KRCalPriorityColor_OutOfOffice).toList().value(1).toDouble(), double(0.783f));

    const QVariantList sections = d.value(KRDefaultKeys::KRTodayViewSections).toList();
    // A list of another size stops the test here, before the fixed indexes 9 and 10 are used.
    ASSERT_EQ(sections.size(), 12);
    EXPECT_EQ(sections[9].toMap().value(KRDefaultKeys::KRTodayViewSectionIDKey).toString(), KRDefaultKeys::KRTodayShowMeetings);
    EXPECT_TRUE(sections[9].toMap().value(KRDefaultKeys::KRTodayViewSectionEnabledKey).toBool());
    EXPECT_FALSE(sections[10].toMap().value(KRDefaultKeys::KRTodayViewSectionEnabledKey).toBool());

    const QVariantMap start = d.value(KRDefaultKeys::KRWorkHoursStartTimeDictionary).toMap();
    // A QVariantMap returns its keys in sorted order, so the list can be compared as a whole.
    EXPECT_EQ(start.keys(), (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("5")}));
    // The value is a full date and time of which only the local time of day counts, so it is
    // converted before comparing. The check then holds in whatever zone the test runs.
    EXPECT_EQ(start.value(QStringLiteral("1")).toDateTime().toLocalTime().time(), QTime(8, 0));
    EXPECT_EQ(d.value(KRDefaultKeys::KRWorkHoursEndTimeDictionary).toMap().value(QStringLiteral("5")).toDateTime().toLocalTime().time(), QTime(17, 0));

    // Named without a default: nothing until a value is stored.
    EXPECT_FALSE(store().objectForKey(KRDefaultKeys::KRWeekViewFontSize).isValid());
    EXPECT_EQ(KRAlarmActionNumbers()[6].toInt(), 6);
}

TEST(SettingsRegistry, StartUpRepairsOutOfRangeValues)
{
    struct Case {
        QString key;
        int stored;
        int expected;
    };
    // For KRWeekViewSetup 2 is kept and 3 becomes 0. For KRCalendarItemDisplayLength 0 and 3 are
    // kept, while -1 and 4, just outside on either side, become 0.
    const Case cases[] = {
        {KRDefaultKeys::KRWeekViewSetup, 3, 0},
        {KRDefaultKeys::KRWeekViewSetup, 2, 2},
        {KRDefaultKeys::KRCalendarItemDisplayLength, -1, 0},
        {KRDefaultKeys::KRCalendarItemDisplayLength, 4, 0},
        {KRDefaultKeys::KRCalendarItemDisplayLength, 3, 3},
        {KRDefaultKeys::KRCalendarItemDisplayLength, 0, 0},
    };
    for (const auto& c : cases) {
        store().setInteger(c.stored, c.key);
        // Besides registering defaults this call corrects stored values, so it runs again after
        // each write.
        KRDefaultKeys::initializeDefaults();
        EXPECT_EQ(store().integerForKey(c.key), c.expected) << c.key.toStdString() << " " << c.stored;
    }
    // The week layout also decides the default first day of the week, so a leftover value would
    // reach into other tests.
    store().removeObjectForKey(KRDefaultKeys::KRWeekViewSetup);
}

TEST(SettingsRegistry, FirstDayOfWeekDefaultFollowsTheWeekLayout)
{
    store().removeObjectForKey(KRDefaultKeys::KRFirstDayOfWeekView);
    store().setInteger(1, KRDefaultKeys::KRWeekViewSetup);
    // Layout 1 gives day 2 and layout 0 gives day 0. The dictionary is worked out from the stored
    // layout at the time of the call, as the second result shows without another
    // initializeDefaults().
    EXPECT_EQ(KRDefaultKeys::defaultDictionary().value(KRDefaultKeys::KRFirstDayOfWeekView).toInt(), 2);
    store().setInteger(0, KRDefaultKeys::KRWeekViewSetup);
    EXPECT_EQ(KRDefaultKeys::defaultDictionary().value(KRDefaultKeys::KRFirstDayOfWeekView).toInt(), 0);
    // 5 is neither of the two defaults seen above, so finding it after start-up shows that the
    // stored value won over the layout.
    store().setInteger(5, KRDefaultKeys::KRFirstDayOfWeekView);
    store().setInteger(1, KRDefaultKeys::KRWeekViewSetup);
    KRDefaultKeys::initializeDefaults();
    EXPECT_EQ(store().integerForKey(KRDefaultKeys::KRFirstDayOfWeekView), 5); // a stored value is never changed
    store().removeObjectForKey(KRDefaultKeys::KRFirstDayOfWeekView);
    store().removeObjectForKey(KRDefaultKeys::KRWeekViewSetup);
}

TEST(SettingsRegistry, ColorForKeyNeedsFourNumbers)
{
    // With the fourth number missing the colour is invalid; no value is filled in for it.
    store().setObject(QVariantList{0.1, 0.2, 0.3}, QStringLiteral("colourTest"));
    EXPECT_FALSE(KRDefaultKeys::colorForKey(QStringLiteral("colourTest")).isValid());
    store().setObject(QVariantList{0.1, 0.2, 0.3, 1.0}, QStringLiteral("colourTest"));
    const KRColor c = KRDefaultKeys::colorForKey(QStringLiteral("colourTest"));
    ASSERT_TRUE(c.isValid());
    // The stored double 0.1 passes through a float on its way into the colour, so a comparison
    // with plain 0.1 would fail.
    EXPECT_EQ(c.component(0), double(0.1f));
    EXPECT_EQ(c.space(), KRColorSpace::DeviceRGB);
    EXPECT_FALSE(KRDefaultKeys::colorForKey(QStringLiteral("noSuchColour")).isValid());
    store().removeObjectForKey(QStringLiteral("colourTest"));
}

TEST(SettingsRegistry, LoggingLevelsFollowReloads)
{
    // The stored number is a bit mask. Once 32 is applied, EK is on and Sync is off.
    store().setInteger(32, KRDefaultKeys::KRLogging);
    platform::NotificationCenter::defaultCenter().post(KRDefaultKeys::KRReloadSettings);
    EXPECT_EQ(KRLogging::areas(), 32);
    EXPECT_TRUE(KRLogging::isEnabled(KRLoggingEK));
    EXPECT_FALSE(KRLogging::isEnabled(KRLoggingSync));
    store().setInteger(0, KRDefaultKeys::KRLogging);
    // The second way to apply the stored value: a direct call, where the step above posted the
    // notification.
    KRDefaultKeys::settingsChanged();
    EXPECT_EQ(KRLogging::areas(), 0);
}

// ---- per-installation identifier ----------------------------------------------------------------

namespace {

// Keeps items in a map under "service/account", so a test can plant or inspect an entry without
// going through read and write.
struct MemoryKeychain : platform::keychain::Keychain {
    QMap<QString, QString> items;
    bool failWrites = false;
    bool failReads = false;
    // Counts calls to write even when the value is dropped, so zero shows that nobody tried to
    // store anything.
    int writes = 0;
    platform::keychain::ReadResult read(const QString& s, const QString& a) override
    {
        platform::keychain::ReadResult r;
        // This must be Error and not NotFound: the identifier code answers NotFound with a write,
        // and after an error a write could replace an entry that is merely out of reach.
        if (failReads) {
            r.status = platform::keychain::Status::Error;
            r.error = QStringLiteral("locked");
            return r;
        }
        const auto it = items.constFind(s + QLatin1Char('/') + a);
        r.status = it == items.cend() ? platform::keychain::Status::NotFound : platform::keychain::Status::Ok;
        if (it != items.cend())
            r.value = *it;
        return r;
    }
    bool write(const QString& s, const QString& a, const QString& v, QString*) override
    {
        ++writes;
        if (failWrites)
            return true; // claims success but keeps nothing: the read-back must notice
        items.insert(s + QLatin1Char('/') + a, v);
        return true;
    }
    // Reports success even if there was no such item.
    bool remove(const QString& s, const QString& a, QString*) override
    {
        items.remove(s + QLatin1Char('/') + a);
        return true;
    }
};

// Matches capital hex digits only, in groups of 8, 4, 4, 4 and 12; an identifier in lower case
// would fail.
const QRegularExpression kUuid(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));

} // namespace

TEST(SettingsRegistry, IdentifierComesFromTheKeychainFirst)
{
    MemoryKeychain kc;
    kc.items.insert(QStringLiteral("DesktopCorvane/uniqueIdentifier"), QStringLiteral("STORED-ID-1"));
    // The entry in the keychain wins over the copy from the settings, and since it was found
    // nothing has to be written.
    EXPECT_EQ(KRDefaultKeys::resolveAppSpecificIdentifier(kc, QStringLiteral("SETTINGS-COPY"), nullptr), QStringLiteral("STORED-ID-1"));
    EXPECT_EQ(kc.writes, 0);

    MemoryKeychain empty;
    // With an empty keychain the settings copy is used and also stored, so the next lookup finds
    // it in the keychain.
    EXPECT_EQ(KRDefaultKeys::resolveAppSpecificIdentifier(empty, QStringLiteral("SETTINGS-COPY"), nullptr), QStringLiteral("SETTINGS-COPY"));
    EXPECT_EQ(empty.items.value(QStringLiteral("DesktopCorvane/uniqueIdentifier")), QStringLiteral("SETTINGS-COPY"));

    MemoryKeychain fresh;
    // Neither source has an identifier, so a new one is made. The null third argument means there
    // is no second keychain to fall back on.
    const QString made = KRDefaultKeys::resolveAppSpecificIdentifier(fresh, QString(), nullptr);
    EXPECT_TRUE(kUuid.match(made).hasMatch()) << made.toStdString();
    EXPECT_EQ(KRDefaultKeys::resolveAppSpecificIdentifier(fresh, QString(), nullptr), made); // the next process finds it
}

TEST(SettingsRegistry, IdentifierSurvivesAKeychainThatKeepsNothing)
{
    QTemporaryDir dir;
    MemoryKeychain broken;
    broken.failWrites = true;
    platform::keychain::FileKeychain file(dir.filePath(QStringLiteral("items.json")));
    // The primary keychain reports success for a write it drops, so the return value proves
    // nothing. Once the loss is noticed, the identifier must go into the file keychain passed as
    // the last argument.
    const QString made = KRDefaultKeys::resolveAppSpecificIdentifier(broken, QString(), &file);
    EXPECT_EQ(file.read(QStringLiteral("DesktopCorvane"), QStringLiteral("uniqueIdentifier")).value, made);

    // Without anywhere to keep it, every process makes a new one.
    MemoryKeychain alsoBroken;
    alsoBroken.failWrites = true;
    const QString a = KRDefaultKeys::resolveAppSpecificIdentifier(alsoBroken, QString(), nullptr);
    const QString b = KRDefaultKeys::resolveAppSpecificIdentifier(alsoBroken, QString(), nullptr);
    EXPECT_NE(a, b);
}

TEST(SettingsRegistry, IdentifierIsNotOverwrittenWhenTheKeychainCantBeRead)
{
    MemoryKeychain locked;
    locked.items.insert(QStringLiteral("DesktopCorvane/uniqueIdentifier"), QStringLiteral("REAL-ID"));
    locked.failReads = true;
    // An error doesn't tell whether an identifier exists. The settings copy serves for now, and
    // writing it would have replaced REAL-ID, which the checks below find unchanged.
    const QString id = KRDefaultKeys::resolveAppSpecificIdentifier(locked, QStringLiteral("COPY"), nullptr);
    EXPECT_EQ(id, QStringLiteral("COPY"));
    EXPECT_EQ(locked.writes, 0);
    EXPECT_EQ(locked.items.value(QStringLiteral("DesktopCorvane/uniqueIdentifier")), QStringLiteral("REAL-ID"));
}

TEST(SettingsRegistry, ProcessIdentifierIsStableAndNeverLogged)
{
    const QString id = KRDefaultKeys::appSpecificIdentifier();
    EXPECT_FALSE(id.isEmpty());
    EXPECT_EQ(KRDefaultKeys::appSpecificIdentifier(), id);
    // The test registers no secret itself, so obtaining the identifier must have done it.
    EXPECT_EQ(KRLogging::withoutSecrets(QStringLiteral("key %1 end").arg(id)), QStringLiteral("key <redacted> end"));
}

// ---- import, export keys, reset ------------------------------------------------------------------

TEST(SettingsImport, CollectsKeysFromNestedDescriptions)
{
    auto row = [](const QString& key, bool syncable) {
        return QVariantMap{{QStringLiteral("defaultKey"), key}, {QStringLiteral("isSyncable"), syncable}};
    };
    // The inner description repeats the key a, this time not syncable. It hangs under "Root" in an
    // entry that has no key of its own, so the walk must go down into it.
    const QVariantList nested{QVariantMap{{QStringLiteral("content"), QVariantList{row(QStringLiteral("a"), false)}}}};
    const QVariantList description{QVariantMap{
        {QStringLiteral("content"),
         QVariantList{row(QStringLiteral("a"), true), row(QStringLiteral("b"), false),
                      QVariantMap{{QStringLiteral("Root"), nested}}}}}};
    // Keys come in the order of the walk and repeated ones are kept, which gives a, b, a.
    EXPECT_EQ(KRDefaultKeys::PrefKeysForArray(description, false),
              (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("a")}));
    // Each row is judged by its own flag. The nested a is not syncable and drops out, so a appears
    // once.
    EXPECT_EQ(KRDefaultKeys::PrefKeysForArray(description, true), (QStringList{QStringLiteral("a")}));

    const QStringList all = KRDefaultKeys::PrefKeysForSettings();
    EXPECT_TRUE(all.contains(KRDefaultKeys::KRFontSize));
    // The fixed keys stand at the end, after those collected from the descriptions. The 16 is
    // their number and has to change together with that list.
    EXPECT_EQ(all.mid(all.size() - 16), KRDefaultKeys::fixedExportKeys());
}

TEST(SettingsImport, WritesOnlyWhatItMay)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("CorvaneSettings.corvanesettings"));
    // The file mixes a key from the settings screens, keys with reserved beginnings, and two that
    // belong to no screen. In myNSKey the letters NS stand in the middle, which must not count as
    // a reserved beginning.
    writePlist(path, QVariantMap{
                         {KRDefaultKeys::KRFontSize, 9},
                         {QStringLiteral("NSWindowFrame"), QStringLiteral("x")},
                         {QStringLiteral("AppleLanguages"), QStringLiteral("x")},
                         {QStringLiteral("WebKitCache"), 1},
                         {QStringLiteral("com.apple.x"), 1},
                         {QStringLiteral("com.trelmont.crashreporter.last"), 1},
                         {QStringLiteral("myNSKey"), 3},
                         {QStringLiteral("KRUnknownToTheScreens"), 4},
                     });
    // These keys are cleared first, so that a value left in the shared store can't pass for an
    // imported one.
    for (const char* k : {"NSWindowFrame", "AppleLanguages", "WebKitCache", "com.apple.x", "myNSKey", "KRUnknownToTheScreens"})
        store().removeObjectForKey(QString::fromLatin1(k));

    // Without a second argument the import takes only keys known to the settings screens.
    ASSERT_TRUE(KRDefaultKeys::importSettingsFile(path));
    EXPECT_EQ(store().integerForKey(KRDefaultKeys::KRFontSize), 9);
    EXPECT_FALSE(store().objectForKey(QStringLiteral("KRUnknownToTheScreens")).isValid());
    EXPECT_FALSE(store().objectForKey(QStringLiteral("myNSKey")).isValid()); // not a screen key either

    // Passing false lifts the limit to screen keys, but reserved beginnings are still refused.
    ASSERT_TRUE(KRDefaultKeys::importSettingsFile(path, false));
    EXPECT_EQ(store().integerForKey(QStringLiteral("KRUnknownToTheScreens")), 4);
    EXPECT_EQ(store().integerForKey(QStringLiteral("myNSKey")), 3); // the prefix is only skipped at the start
    for (const char* k : {"NSWindowFrame", "AppleLanguages", "WebKitCache", "com.apple.x", "com.trelmont.crashreporter.last"})
        EXPECT_FALSE(store().objectForKey(QString::fromLatin1(k)).isValid()) << k;
    store().removeObjectForKey(QStringLiteral("KRUnknownToTheScreens"));
    store().removeObjectForKey(QStringLiteral("myNSKey"));
}

TEST(SettingsImport, MissingOrDamagedFilesImportNothing)
{
    QTemporaryDir dir;
    // The store says 16 while the live mask is set to 4. A reload would turn the 4 into 16, so
    // finding 4 later proves that a refused file triggered none.
    store().setInteger(16, KRDefaultKeys::KRLogging);
    KRLogging::setAreas(4);
    EXPECT_FALSE(KRDefaultKeys::importSettingsFile(dir.filePath(QStringLiteral("missing.corvanesettings"))));
    EXPECT_EQ(KRLogging::areas(), 4); // no reload happened

    const QString damaged = dir.filePath(QStringLiteral("damaged.corvanesettings"));
    QFile f(damaged);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("PK\x03\x04 this is a zip, not settings");
    // Closing writes out the buffer, so the import sees the damaged content and not an empty file.
    f.close();
    EXPECT_FALSE(KRDefaultKeys::importSettingsFile(damaged, false));
    EXPECT_EQ(KRLogging::areas(), 4);
    // This one is a well-formed property list, but its top object is an array and not a
    // dictionary, so it has no keys to import.
    writePlist(damaged, QVariantList{1, 2});
    EXPECT_FALSE(KRDefaultKeys::importSettingsFile(damaged, false));
    // Sets the stored mask to zero and applies it, so the store and the live mask agree again for
    // later tests.
    store().setInteger(0, KRDefaultKeys::KRLogging);
    KRDefaultKeys::settingsChanged();
}

TEST(SettingsImport, AppearanceResetRestoresDefaultsAndEmptiesTheSharedCache)
{
    KRDefaultKeys::initializeDefaults();
    // 8 differs from the default of 5, so the check after the reset can tell a restored default
    // from a value left alone.
    store().setInteger(8, KRDefaultKeys::KRFontSize);
    store().setObject(QVariantList{1, 0, 0, 1}, KRDefaultKeys::KRMonthColorMonthHeader);
    // Declared before the token, so it is destroyed after it; the observer writes to this variable
    // through a reference.
    int reloads = 0;
    auto& center = platform::NotificationCenter::defaultCenter();
    platform::ObserverToken token(center, center.addObserver(KRDefaultKeys::KRReloadSettings, nullptr,
                                                             [&](const platform::Notification&) { ++reloads; }));
    KRDefaultKeys::resetAppearance();
    EXPECT_EQ(store().integerForKey(KRDefaultKeys::KRFontSize), 5);
    // The colour has no registered default, so with its stored value removed nothing is left to
    // read.
    EXPECT_FALSE(store().objectForKey(KRDefaultKeys::KRMonthColorMonthHeader).isValid());
    // The whole reset posts one notification and not one for each key, so observers reload only
    // once.
    EXPECT_EQ(reloads, 1);
    EXPECT_TRUE(KRCache::sharedCache().allKeys().isEmpty());
    // A key added to or taken from the appearance list changes this number.
    EXPECT_EQ(KRDefaultKeys::appearanceKeys().size(), 29);
}
