// The synced preferences: the service's copy is fetched only when it was edited after this
// device last had it; groups changed here strictly after that edit win over it; the merge is
// sent and applied here. The local change marks go only with a confirmed send, and only those
// not renewed while the run was under way.
#include "sync/cloud/SyncOperationKROnline.h"

#include "common/caches/KRCache.h"
#include "common/logging/KRLog.h"
#include "model/KRSyncAccount.h"
#include "platform/strings/LocalizedStrings.h"
#include "store/KRCalCalendarStore.h"
#include "sync/cloud/KROnlinePreferences.h"

#include <QJsonDocument>

namespace kroPreferences {

// Serves both as the request path and as the key the outgoing preferences are wrapped in.
const QString kPreferencesPath = QStringLiteral("preferences");
// The same key is read from two places: in the session start response it holds the service's edit
// date, in m_serverDateStates the date this device last had.
const QString kLastPreferencesEdit = QStringLiteral("lastPreferencesEdit");
const QString kFailedSyncingSettings = QStringLiteral("Failed Syncing Settings");

QString tr(const QString& key) { return platform::strings::localizedString(key); }

// Gives no value when the answer is not a record or its lastSeen is missing, not a string or
// empty. Callers then leave the date they already hold untouched.
std::optional<platform::TimeValue> lastSeenOf(const QVariant& answer)
{
    const QVariant lastSeen = answer.toMap().value(QStringLiteral("lastSeen"));
    if (lastSeen.typeId() != QMetaType::QString || lastSeen.toString().isEmpty())
        return std::nullopt;
    return KROnlineObjectTransformer::jsonToDate(lastSeen);
}

} // namespace kroPreferences

QVariantMap SyncOperationKROnline::getCurrentUserPreferences() { return KROnlinePreferences::currentPreferences(); }

// Works out whether the service's copy is newer and, if so, leaves it in m_sendState for the send
// and update steps. Each way out, here and in the reply handler, ends in syncStepDidComplete(),
// since the reply arrives after this method may have returned.
void SyncOperationKROnline::fetchPreferencesFromKRO()
{
    const QString where = QStringLiteral("fetchPreferencesFromKRO");
    const auto serverEdit = KROnlineObjectTransformer::jsonToDate(m_sessionStartResponse.value(kroPreferences::kLastPreferencesEdit));
    const QVariant localValue = m_serverDateStates.value(kroPreferences::kLastPreferencesEdit);
    const std::optional<platform::TimeValue> localEdit =
        localValue.isValid() && !localValue.isNull() ? std::optional(localValue.toDouble()) : std::nullopt;
    // With a stored date of 100, a service date of 100 skips the fetch and 101 starts it. With no
    // stored date, any readable service date starts it; with no service date there is nothing to
    // fetch.
    if (!serverEdit || (localEdit && *localEdit >= *serverEdit)) {
        log(where, QStringLiteral("Local Preferences are up to date"));
        syncStepDidComplete();
        return;
    }
    const QString sessionID = m_sessionStartResponse.value(QStringLiteral("sessionID")).toString();
    sendRequest(QStringLiteral("%1?sessionID=%2").arg(kroPreferences::kPreferencesPath, encodeQuery(sessionID)), "GET", {},
                [this, where](const Response&, const QVariant& answer, const HttpError& error) {
                    KROnlineSendState& s = m_sendState;
                    if (error) {
                        logError(where, QStringLiteral("Error: %1").arg(sanitizedErrorText(error.message)));
                        logSyncAlert(kroPreferences::tr(kroPreferences::kFailedSyncingSettings), errorMessageFromFailedRequestError(error), error.domain, error.code, false,
                                     nullptr);
                        // This flag holds back sendPreferencesToKRO(). preferencesFromKRO is still
                        // empty here, so that step would otherwise skip the merge and send the
                        // local preferences whole.
                        s.didFailSyncingPreferences = true;
                        syncStepDidComplete();
                        return;
                    }
                    // Without the service's newer copy a send would overwrite it: a refused fetch
                    // counts as a failed one.
                    if (handleErrorResponse(answer, kroPreferences::tr(kroPreferences::kFailedSyncingSettings), false)) {
                        s.didFailSyncingPreferences = true;
                        syncStepDidComplete();
                        return;
                    }
                    const QVariant preferences = answer.toMap().value(QStringLiteral("preferences"));
                    if (preferences.typeId() != QMetaType::QVariantMap) {
                        // A value of another type counts as a failed fetch and blocks the send. A
                        // missing or null one only warns: the service has no copy to lose, so the
                        // local preferences may go out unmerged.
                        if (preferences.isValid() && !preferences.isNull()) {
                            KR_LOG_WARN(QStringLiteral("[SyncOperationKROnline %1]  Preferences are not a dictionary").arg(where));
                            s.didFailSyncingPreferences = true;
                        } else {
                            KR_LOG_WARN(QStringLiteral("[SyncOperationKROnline %1]  Empty Preferences dictionary").arg(where));
                        }
                        syncStepDidComplete();
                        return;
                    }
                    s.preferencesFromKRO = preferences.toMap();
                    if (s.preferencesFromKRO.isEmpty()) {
                        KR_LOG_WARN(QStringLiteral("[SyncOperationKROnline %1]  Empty Preferences dictionary").arg(where));
                    } else {
                        // The service's copy is applied as it is unless the send step replaces it
                        // with a merge, which happens only when there are local changes.
                        s.preferencesToApplyLocally = s.preferencesFromKRO;
                        // Held in the run's state for now. m_serverDateStates moves only once a
                        // send is confirmed or the copy has been applied, so a run that stops
                        // before that fetches again.
                        if (const auto lastSeen = kroPreferences::lastSeenOf(answer))
                            s.lastPreferencesEditDate = lastSeen;
                    }
                    syncStepDidComplete();
                });
}

// Sends the preferences whole, not just the changed groups, merged first if the fetch brought a
// copy. It relies on the fetch step having finished, because it reads that step's copy and failure
// flag.
void SyncOperationKROnline::sendPreferencesToKRO()
{
    const QString where = QStringLiteral("sendPreferencesToKRO");
    KROnlineSendState& s = m_sendState;
    const QVariantMap snapshot = syncAccountDictionary();
    if (!snapshot.value(QStringLiteral("preferencesNeedSync")).toBool()) {
        log(where, QStringLiteral("No local changes were made to user Preferences"));
        syncStepDidComplete();
        return;
    }
    if (s.didFailSyncingPreferences) {
        log(where, QStringLiteral("Fetching user Preferences failed: aborting"));
        syncStepDidComplete();
        return;
    }
    // These marks are used twice: to decide the merge, and after the reply to tell which marks the
    // send covered. The reply handler therefore captures its own copy.
    const QVariantMap marks = snapshot.value(QStringLiteral("serverState")).toMap().value(KRSyncAccountCloud::kUpdatedPreferenceKeys).toMap();
    QVariantMap body;
    if (!s.preferencesFromKRO.isEmpty()) {
        const auto serverEdit = KROnlineObjectTransformer::jsonToDate(m_sessionStartResponse.value(kroPreferences::kLastPreferencesEdit));
        // The fetch stores a copy only after this same session field has parsed as a date, so 0 is
        // just a fallback.
        body = KROnlinePreferences::merge(s.preferencesFromKRO, getCurrentUserPreferences(), marks, serverEdit.value_or(0));
        // Set before the request leaves, so the update step applies the merge even if the send
        // fails. The marks then remain and the next run sends again.
        s.preferencesToApplyLocally = body;
    } else {
        body = getCurrentUserPreferences();
    }
    if (body.isEmpty()) {
        KR_LOG_WARN(QStringLiteral("[SyncOperationKROnline %1]  No Preferences to send").arg(where));
        syncStepDidComplete();
        return;
    }
    const QString sessionID = m_sessionStartResponse.value(QStringLiteral("sessionID")).toString();
    const QByteArray json = QJsonDocument::fromVariant(QVariantMap{{kroPreferences::kPreferencesPath, body}}).toJson(QJsonDocument::Compact);
    sendRequest(QStringLiteral("%1?sessionID=%2").arg(kroPreferences::kPreferencesPath, encodeQuery(sessionID)), "POST", json,
                [this, where, marks](const Response&, const QVariant& answer, const HttpError& error) {
                    KROnlineSendState& st = m_sendState;
                    if (error) {
                        logError(where, QStringLiteral("Error: %1").arg(sanitizedErrorText(error.message)));
                        logSyncAlert(kroPreferences::tr(kroPreferences::kFailedSyncingSettings), errorMessageFromFailedRequestError(error), error.domain, error.code, false,
                                     KRSyncAlertRow, nullptr);
                        st.didFailSyncingPreferences = true;
                        syncStepDidComplete();
                        return;
                    }
                    // Leaving here skips the block below, so the marks and preferencesNeedSync
                    // stay set for a later run.
                    if (handleErrorResponse(answer, kroPreferences::tr(kroPreferences::kFailedSyncingSettings), false)) {
                        syncStepDidComplete();
                        return;
                    }
                    // Replaces the fetched date, so this device's own send is not fetched back. If
                    // the answer says 205 and the next session start also reports 205, the fetch
                    // is skipped.
                    if (const auto lastSeen = kroPreferences::lastSeenOf(answer))
                        st.lastPreferencesEditDate = lastSeen;
                    performBlockAndWait([&](KRCalCalendarStore* store) {
                        store->setName(QStringLiteral("Corvane Sync: sending prefs objects"));
                        auto account = syncAccountWithStore(store);
                        if (!account)
                            return;
                        if (st.lastPreferencesEditDate) {
                            m_serverDateStates.insert(kroPreferences::kLastPreferencesEdit, *st.lastPreferencesEditDate);
                            account->setValue(m_serverDateStates, QStringLiteral("serverDateStates"));
                        }
                        // A group marked again while this send was under way keeps its mark.
                        QVariantMap state = account->serverState();
                        QVariantMap current = state.value(KRSyncAccountCloud::kUpdatedPreferenceKeys).toMap();
                        // Compares values, not just keys. If A:10 and B:20 were sent and the
                        // account now holds A:10, B:25 and C:30, only A is removed; B and C stay
                        // marked.
                        for (auto it = marks.cbegin(); it != marks.cend(); ++it)
                            if (current.value(it.key()) == it.value())
                                current.remove(it.key());
                        if (current.isEmpty())
                            state.remove(KRSyncAccountCloud::kUpdatedPreferenceKeys);
                        else
                            state.insert(KRSyncAccountCloud::kUpdatedPreferenceKeys, current);
                        account->setServerState(state);
                        // Follows from the marks that are left, so a change made during the send
                        // brings about another send. The date, marks and flag go into one save.
                        account->setValue(!current.isEmpty(), QStringLiteral("preferencesNeedSync"));
                        if (store->saveChanges().isError())
                            logError(where, QStringLiteral("Could not save the sent preferences' state"));
                    });
                    syncStepDidComplete();
                });
}

void SyncOperationKROnline::updateLocalPreferences()
{
    const QString where = QStringLiteral("updateLocalPreferences");
    KROnlineSendState& s = m_sendState;
    // Also empty after a send that had no fetched copy to merge: what went out was this device's
    // own preferences, and the reply handler has already dealt with the date.
    if (s.preferencesToApplyLocally.isEmpty()) {
        log(where, QStringLiteral("No updated Preferences to apply locally"));
        syncStepDidComplete();
        return;
    }
    // Applied before the date is stored below. If no send has stored it yet, a run cut off between
    // the two fetches the copy again instead of taking it for already applied.
    KROnlinePreferences::applyIncomingPreferences(s.preferencesToApplyLocally);
    // Without a date the preferences are still applied, but the stored date stays old, so the next
    // run may fetch the same copy again.
    if (s.lastPreferencesEditDate) {
        performBlockAndWait([&](KRCalCalendarStore* store) {
            store->setName(QStringLiteral("Corvane Sync: update local prefs"));
            if (auto account = syncAccountWithStore(store)) {
                m_serverDateStates.insert(kroPreferences::kLastPreferencesEdit, *s.lastPreferencesEditDate);
                account->setValue(m_serverDateStates, QStringLiteral("serverDateStates"));
                if (store->saveChanges().isError())
                    logError(where, QStringLiteral("Could not save the preferences' edit date"));
            }
        });
    }
    syncStepDidComplete();
}
