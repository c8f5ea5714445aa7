// The helper protocol's handlers: what each call from the main application does.
#include "shell/KRDistributedController.h"
#include "shell/HelperNotifications.h"
#include "shell/KRLinkEndpoint.h"
#include "shell/NeighbourServices.h"

#include "common/logging/KRLog.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"
#include "model/KRCalAlarm.h"
#include "model/KRSyncAccount.h"
#include "platform/notifications/NotificationCenter.h"
#include "store/KRCalCalendarStore.h"

#include <QDebug>

namespace {
using Runs = KRLinkHandler::Runs;

// Resolves an object URI in the default store; null for text that names nothing here.
template <class T>
std::shared_ptr<T> objectForURI(const QString& uri)
{
    // Arguments are read with value(), which gives an invalid QVariant past the end of the list,
    // and that turns into an empty string. A missing argument therefore stops here just like an
    // empty one, before the store is asked.
    if (uri.isEmpty())
        return nullptr;
    // The dynamic cast also gives null for a row of another type, so the URI of a sync account
    // sent to xpc_deleteAlarmNotification does nothing instead of being treated as an alarm row.
    return std::dynamic_pointer_cast<T>(KRCalCalendarStore::defaultCalendarStore()->objectWithURI(uri));
}

QString dictionaryDescription(const QVariantMap& map)
{
    QString out;
    // Given a string, QDebug appends to it instead of writing to the message log; noquote() leaves
    // keys and text values without quotes and escapes.
    QDebug(&out).nospace().noquote() << map;
    return out;
}

// Wraps work that returns nothing into the shape the table needs. The empty reply signature is
// what marks the member as one-way, so the empty list the wrapper returns only satisfies the
// function type. Work goes to the main thread unless the caller passes another value for runs.
KRLinkHandler oneWay(const char* member, const char* signature, bool basic, std::function<void(const QVariantList&)> work,
                     Runs runs = Runs::OnMain)
{
    // The values are matched to KRLinkHandler's fields by position, so a change to the order of
    // those fields has to be made here too, and in the entries below that are written out in full.
    return {QString::fromLatin1(member), QString::fromLatin1(signature), basic, runs, QString(),
            [work = std::move(work)](const QVariantList& a) {
                work(a);
                return QVariantList();
            }};
}

// The sender is null, so an observer can tell these posts apart only by name and user info.
void post(const QString& name, const QVariantMap& userInfo = {})
{
    platform::NotificationCenter::defaultCenter().post(name, nullptr, userInfo);
}
} // namespace

// The table is built on the first call; C++ guards the initialisation of a local static, so the
// link's thread and the main thread may both be first, and it is only read afterwards. The two
// members that reply run on the link's thread, the one-way ones on the main thread. Lookup is
// case-sensitive: xpc_ResetAlarms takes no arguments and xpc_resetAlarms takes three booleans, and
// they are separate entries.
const QHash<QString, KRLinkHandler>& KRLinkEndpoint::handlers()
{
    static const QHash<QString, KRLinkHandler> table = [] {
        // Each signature must agree with the conversions in its lambda: "st" is a string and an
        // unsigned 64-bit number, read by toString() and toULongLong(), while "x" is signed and
        // read by toLongLong(). A mismatch compiles and yields default values at run time.
        QList<KRLinkHandler> list = {
            // ---- basic protocol ----
            oneWay("xpc_processChangedDictionary", "a{sv}", true,
                   [](const QVariantList& a) {
                       const QVariantMap d = a.value(0).toMap();
                       KR_LOG_VERBOSE(QStringLiteral("CAL_STORE.handleCalendarStoreNotification: %1").arg(dictionaryDescription(d)));
                       KRCalCalendarStore::defaultCalendarStore()->handleCalendarStoreNotification(d);
                   }),
            oneWay("xpc_DatabaseWillClose", "", true, [](const QVariantList&) { post(kDatabaseWillCloseNotification); }),
            oneWay("xpc_DatabaseRefreshed", "", true, [](const QVariantList&) { post(DatabaseRefreshedNotification); }),
            oneWay("xpc_refreshSetting", "s", true,
                   [](const QVariantList& a) {
                       const QString key = a.value(0).toString();
                       KR_LOG_AREA(KRLoggingDebugOnly, KRLogLevel::Verbose, QStringLiteral("Refreshing Default Key: %1").arg(key));
                       KRDefaultKeys::sharedGroupDefaults().reloadKey(key);
                   }),
            {QStringLiteral("xpc_getVersionInfo"), QString(), true, Runs::OnLink, QStringLiteral("s"),
             [](const QVariantList&) { return QVariantList{QString()}; }},
            oneWay("xpc_syncStartedNotification", "s", true,
                   [](const QVariantList& a) {
                       // The URI is passed on as text without being looked up, so an observer must
                       // cope with one that names nothing. The matching end notification carries
                       // no URI at all.
                       post(KRSyncStatusStartedNotification, {{QStringLiteral("objectURI"), a.value(0).toString()}});
                   }),
            oneWay("xpc_syncEndedNotification", "", true, [](const QVariantList&) { post(KRSyncStatusEndedNotification); }),

            // ---- helper protocol ----
            oneWay("xpc_deleteAlarmNotification", "s", false,
                   [](const QVariantList& a) {
                       // A row that can't be found is skipped silently; the call is one-way, so
                       // the sender isn't told.
                       if (auto row = objectForURI<KRAlarmNotification>(a.value(0).toString()))
                           row->removeScheduledNotification();
                   }),
            oneWay(
                "xpc_refreshHelperPreferences", "", false,
                [](const QVariantList&) {
                    // The settings change is announced before the status item is refreshed.
                    KRDefaultKeys::notifyAppChangesForSettingsImport();
                    KRDistributedController::sharedInstance().refreshStatusItem();
                },
                Runs::OnMainDelayed),
            oneWay("xpc_ResetAlarms", "", false, [](const QVariantList&) { KRNeighbourServices::alarms()->resetAlarms(); }),
            oneWay("xpc_resetAlarms", "bbb", false,
                   [](const QVariantList& a) {
                       // The booleans go by position as future, purgeOld and recreateUpcoming;
                       // swapping two of them would still compile.
                       KRNeighbourServices::alarms()->killAllFuture(a.value(0).toBool(), a.value(1).toBool(), a.value(2).toBool());
                   }),
            oneWay("xpc_syncAccount", "st", false,
                   [](const QVariantList& a) {
                       // The temporary pointer from sync() lasts until the statement ends, so the
                       // controller outlives this call even if another is installed meanwhile.
                       if (auto account = objectForURI<KRSyncAccount>(a.value(0).toString()))
                           KRNeighbourServices::sync()->syncAccount(account, a.value(1).toULongLong());
                   }),
            oneWay("xpc_syncAllAccounts", "t", false,
                   [](const QVariantList& a) { KRNeighbourServices::sync()->syncAllWithSyncType(a.value(0).toULongLong()); }),
            oneWay("xpc_syncSubscribedCalendars", "", false,
                   [](const QVariantList&) { KRNeighbourServices::sync()->syncSubscribedCalendars(); }),
            oneWay("xpc_updateAutoSyncMinutes", "x", false,
                   [](const QVariantList& a) { KRNeighbourServices::sync()->setAutoSyncMinutes(a.value(0).toLongLong()); }),
            {QStringLiteral("xpc_isSynching"), QString(), false, Runs::OnLink, QStringLiteral("b"),
             [](const QVariantList&) { return QVariantList{KRNeighbourServices::sync()->isHelperSynching()}; }},
        };
        QHash<QString, KRLinkHandler> byMember;
        // insert() replaces an entry with the same key, so if a member were listed twice the later
        // one would win without notice.
        for (auto& h : list)
            byMember.insert(h.member, h);
        return byMember;
    }();
    return table;
}
