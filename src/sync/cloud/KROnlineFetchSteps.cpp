/*
 * Walks a fixed list of record kinds and downloads, applies and saves their deletions and changes
 * page by page. The state between pages is the position, the page cursor and the kind's names and
 * date key, all kept in one KROnlineFetchSteps object owned by the operation. fetchObjectsFromKRO
 * sends one request, pageCompleted checks the answer, and processPage applies it in a store block
 * and picks the next position after a kind's last page. The operation's repeat flag brings control
 * back for the following page. Errors clear that flag before completing the step, which ends the
 * fetch.
 */
#include "sync/cloud/KROnlineFetchSteps.h"
#include "platform/StaticInit.h"

#include "common/date/NSDateExtensions.h"
#include "common/settings/KRDefaultKeys.h"
#include "model/KRCalCalendar.h"
#include "model/KRCalEvent.h"
#include "model/KRCalNote.h"
#include "model/KRCalTask.h"
#include "model/KRSyncAccount.h"
#include "platform/strings/LocalizedStrings.h"
#include "platform/time/Clock.h"
#include "store/KRCalCalendarStore.h"
#include "sync/cloud/KROnlineIncomingMerge.h"
#include "sync/cloud/KROnlineObjectTransformer.h"
#include "sync/cloud/KROnlineRecordKinds.h"
#include "sync/cloud/SyncOperationKROnline.h"


using objectstore::ObjectPtr;
using T = KROnlineObjectTransformer;

namespace {
const QString kStep = QStringLiteral("fetchObjectsFromKRO");
// Position 0 means not started, 1 to 36 are fetches, and 37 means finished.
constexpr int kDone = KROnlineFetchSteps::kPositions + 1;
const QStringList kBuiltInCalendarUIDs = {QStringLiteral("InternalTaskCalendarUID"), QStringLiteral("InternalNotesCalendarUID"),
                                          QStringLiteral("InternalTravelCalendarUID")};
QString localized(const QString& key) { return platform::strings::localizedString(key); }
} // namespace

void SyncOperationKROnline::fetchObjectsFromKRO()
{
    // Created once and kept, because the step runs again for each page and has to find its
    // position and cursor as it left them.
    if (!m_fetchSteps)
        m_fetchSteps = std::make_unique<KROnlineFetchSteps>(*this);
    m_fetchSteps->fetchObjectsFromKRO();
}

bool KROnlineFetchSteps::isFirstSync() const
{
    // A missing date and the distant past both count as no sync yet.
    const auto last = m_op.lastFullSyncDate();
    return !last || *last == NSDateExtensions::distantPast;
}

void KROnlineFetchSteps::determineObjectsToFetch()
{
    // More pages of the same kind follow.
    if (m_offset)
        return;
    m_pagesOfKind = 0;
    while (++m_position < kDone) {
        // Two positions share a kind, deletions on the odd one and changes on the even one.
        // Position 7 gives index (7 - 1) / 2 = 3 with deletions, position 8 gives index 3 with
        // changes, and position 36 ends at index 17.
        const auto& kind = KROnlineRecordKinds::kinds()[size_t((m_position - 1) / 2)];
        m_fetchingDeleted = m_position % 2 == 1;
        m_kind = kind.name;
        m_dateKey = m_fetchingDeleted ? kind.deleteDateKey : kind.editDateKey;
        m_className = kind.receivingClass;
        // Attachment records travel only with their files; their deletions always.
        if (m_position == kPositions && !m_op.shouldSyncAttachments())
            continue;
        // A first sync has nothing to delete.
        if (m_fetchingDeleted && isFirstSync())
            continue;
        const T::Date serverDate = T::jsonToDate(m_op.sessionStartResponse().value(m_dateKey));
        // Without a date in the session record there is no sign of anything to fetch, so the
        // position is passed over.
        if (!serverDate)
            continue;
        const QVariant stored = m_op.serverDateStates().value(m_dateKey);
        // Nothing was stored for this key yet, so the whole kind is fetched, without a lower date
        // bound.
        if (!stored.isValid() || stored.isNull()) {
            m_modAfter.clear();
            return;
        }
        const platform::TimeValue storedDate = stored.toDouble();
        // Equal dates count as up to date. With 1000 stored, a service date of 1000 is skipped,
        // while 1005 is fetched with modAfter set from 1001. On a first sync the bound stays empty
        // even if a date is stored.
        if (*serverDate <= storedDate)
            continue;
        m_modAfter.clear();
        if (!isFirstSync())
            m_modAfter = T::dateToJson(storedDate + 1.0);
        return;
    }
}

QString KROnlineFetchSteps::pagePath() const
{
    // The later parameters are joined with an ampersand, so the standard ones must already have
    // opened the query. The date and the cursor are encoded because they may hold characters with
    // a meaning in a query.
    QString path = m_kind + m_op.standardFetchURLParms();
    if (!m_modAfter.isEmpty())
        path += QStringLiteral("&modAfter=%1").arg(SyncOperationKROnline::encodeQuery(m_modAfter));
    if (m_offset)
        path += QStringLiteral("&offset=%1").arg(SyncOperationKROnline::encodeQuery(*m_offset));
    if (m_fetchingDeleted)
        path += QStringLiteral("&deleted=1");
    return path;
}

void KROnlineFetchSteps::fetchObjectsFromKRO()
{
    m_op.log(kStep, QStringLiteral("Starting"));
    // Only the first run has to pick a position here; afterwards the completion of the previous
    // page has already done it.
    if (m_position == 0)
        determineObjectsToFetch();
    if (m_position >= kDone) {
        m_op.log(kStep, QStringLiteral("No more data to fetch"));
        m_op.setRepeatSyncStep(false);
        m_op.syncStepDidComplete();
        return;
    }
    // Set before the request goes out, so that completing this page runs the step again. The paths
    // that end the fetch have to set it back to false before they complete the step.
    m_op.setRepeatSyncStep(true);
    m_op.log(kStep, QStringLiteral("Fetching from KRO: %1%2").arg(m_fetchingDeleted ? QStringLiteral("deleted ") : QString(), m_kind));
    m_op.sendRequest(pagePath(), "GET", {},
                     [this](const SyncOperationKROnline::Response&, const QVariant& answer, const SyncOperationKROnline::HttpError& error) {
                         if (error) {
                             m_op.logError(kStep, QStringLiteral("Error: %1").arg(error.message));
                             m_op.setRepeatSyncStep(false);
                             m_op.logSyncAlert(localized(QStringLiteral("Failed Fetching Data")), SyncOperationKROnline::errorMessageFromFailedRequestError(error),
                                               error.domain, error.code, true, 1, nullptr);
                             m_op.syncStepDidComplete();
                             return;
                         }
                         pageCompleted(answer);
                     });
}

void KROnlineFetchSteps::failFetch(const QString& text) { failFetch(text, KROSyncErrorDomain, KROErrorServerInternal); }

// Completes the step itself, so a caller must return right after it; going on would complete the
// step twice.
void KROnlineFetchSteps::failFetch(const QString& text, const QString& domain, qint64 code)
{
    m_op.logError(kStep, text);
    m_op.setRepeatSyncStep(false);
    m_op.logSyncAlert(localized(QStringLiteral("Failed Fetching Data")), text, domain, code, true, 1, nullptr);
    m_op.syncStepDidComplete();
}

void KROnlineFetchSteps::pageCompleted(const QVariant& answer)
{
    if (m_op.handleErrorResponse(answer, localized(QStringLiteral("Failed Fetching Data")))) {
        m_op.setRepeatSyncStep(false);
        m_op.syncStepDidComplete();
        return;
    }
    if (answer.typeId() != QMetaType::QVariantMap) {
        failFetch(QStringLiteral("Unreadable page for %1").arg(m_kind));
        return;
    }
    const QVariantMap page = answer.toMap();
    // A page of deletions carries bare identifiers under "ids", a page of changes carries records
    // under the kind's own name. A missing key gives an empty list and is treated like an empty
    // page.
    const QVariantList list = page.value(m_fetchingDeleted ? QStringLiteral("ids") : m_kind).toList();
    m_op.log(kStep, QStringLiteral("Fetched %1%2: %3").arg(m_fetchingDeleted ? QStringLiteral("deleted ") : QString(), m_kind).arg(list.size()));
    if (!list.isEmpty())
        m_op.updateSyncObjectCountForKey(QStringLiteral("%1 %2").arg(m_fetchingDeleted ? QStringLiteral("Fetched_deleted") : QStringLiteral("Fetched"), m_kind),
                                         list.size());
    // The cursor: returned unchanged; a repeated one or an endless kind is an error.
    const QVariant offset = page.value(QStringLiteral("offset"));
    // The old cursor is kept aside before it is overwritten, as the comparison below needs both. A
    // cursor that is not a string, or is empty, counts as none and makes this the last page of the
    // kind.
    const std::optional<QString> previous = m_offset;
    m_offset = offset.typeId() == QMetaType::QString && !offset.toString().isEmpty() ? std::optional<QString>(offset.toString()) : std::nullopt;
    if (m_offset && previous && *m_offset == *previous) {
        failFetch(QStringLiteral("The service repeated the page cursor of %1").arg(m_kind));
        return;
    }
    const QVariant maxSetting = KRDefaultKeys::sharedGroupDefaults().objectForKey(KROnlineMaxFetchPagesKey);
    const int maxPages = maxSetting.toInt() > 0 ? maxSetting.toInt() : kDefaultMaxPages;
    // Counts pages that announce another one. With a maximum of 3, a third page that still has a
    // cursor fails before it is applied, while a third page without one is accepted. The count
    // starts again at each new position, so deletions and changes of a kind have separate
    // allowances.
    if (m_offset && ++m_pagesOfKind >= maxPages) {
        failFetch(QStringLiteral("More than %1 pages of %2").arg(maxPages).arg(m_kind));
        return;
    }
    if (list.isEmpty()) {
        // An empty page ends the position even when it came with a cursor. The cursor has to be
        // cleared first, because determineObjectsToFetch returns at once while one is set. No
        // store block runs, so the kind's stored date does not move.
        m_offset.reset();
        determineObjectsToFetch();
    } else {
        objectstore::Error saved;
        // The block may capture locals by reference because the call waits until it has finished.
        m_op.performBlockAndWait([&](KRCalCalendarStore* store) { saved = processPage(list, page, store); });
        if (saved.isError()) {
            // The store rolled the page back with the account's dates: the run ends before a
            // later page's save could move them past it, and the next run asks for it again.
            failFetch(saved.description(), saved.domain, saved.code);
            return;
        }
    }
    m_op.syncStepDidComplete();
}

objectstore::Error KROnlineFetchSteps::processPage(const QVariantList& list, const QVariantMap& page, KRCalCalendarStore* store)
{
    store->setName(QStringLiteral("Corvane Sync: fetch objects"));
    auto account = m_op.syncAccountWithStore(store);
    if (!account)
        return {};
    // A copy of the operation's dates from before this page. A store rollback does not reach the
    // operation's own map, so it is put back from this copy if the save fails.
    const QVariantMap storedStates = m_op.serverDateStates();
    // 1. Anything fetched makes the next run a later one.
    account->setLastFullSyncDate(platform::currentTime());
    account->setFirstTimeSync(false);
    account->setLastSyncUserName(account->username());

    KROnlineIncomingMerge merge(m_op.transformer());
    if (m_fetchingDeleted) {
        // 2. Deletions of objects this account knows, of the position's class; never a built-in calendar.
        for (const QVariant& id : list) {
            const QString uid = id.toString();
            if (uid.isEmpty() || kBuiltInCalendarUIDs.contains(uid))
                continue;
            // An identifier may be unknown here or belong to an object of another class; both are
            // passed over without an error. The class test keeps a deletion listed under one kind
            // from removing an object of a different one.
            const ObjectPtr object = m_op.transformer().objectForUid(uid, QString(), store);
            if (!object || !T::isKindOf(object, m_className))
                continue;
            // A second guard for calendars, by type this time: internal calendars stay even when
            // their identifier is not one of the fixed three.
            if (auto* calendar = dynamic_cast<KRCalCalendar*>(object.get()); calendar && dynamic_cast<KRInternalCalendar*>(calendar))
                continue;
            if (auto* item = dynamic_cast<KRCoreCalCalendarItemProtocol*>(object.get()))
                m_op.log(kStep, QStringLiteral("Deleting %1 title: %2").arg(object->entityName(), item->title()));
            store->deleteObject(object);
        }
    } else {
        // 3. Changes through the merge frame and the kind's updater.
        const KROnlineRecordKinds kinds(m_op.transformer());
        const auto updater = kinds.attributeUpdater(m_kind);
        merge.applyPage(list, m_kind, m_className, updater, store, kMaxRecordBytes);
    }

    // 4. The kind's last page: the service's date becomes the stored one.
    if (!m_offset) {
        // The page's own lastSeen is preferred, with the session's serverTime in its place when
        // that is empty. If neither can be read as a date, the stored one stays.
        QVariant seen = page.value(QStringLiteral("lastSeen"));
        if (seen.toString().isEmpty())
            seen = m_op.sessionStartResponse().value(QStringLiteral("serverTime"));
        if (const T::Date date = T::jsonToDate(seen)) {
            QVariantMap states = m_op.serverDateStates();
            states.insert(m_dateKey, *date);
            // Written twice on purpose: the operation's map is what determineObjectsToFetch
            // compares against during this run, and the account's value is saved together with the
            // page for later runs.
            m_op.setServerDateStates(states);
            account->setValue(states, QStringLiteral("serverDateStates"));
            m_op.log(kStep, QStringLiteral("Setting last mod date for %1 to %2").arg(m_dateKey, T::dateToJson(*date)));
        }
        // Has to come after the date is stored, because it overwrites m_kind and m_dateKey with
        // those of the next position.
        determineObjectsToFetch();
    }
    // 5. Each page is saved on its own, with its rows; a failed save leaves the kind's date as it was.
    const objectstore::Error saved = merge.savePage(store, true);
    // Without this the operation would go on holding a date that the store did not keep.
    if (saved.isError())
        m_op.setServerDateStates(storedStates);
    return saved;
}

const QString KROnlineMaxFetchPagesKey KR_CONSTANT_LEVEL(0) = QStringLiteral("KROnlineMaxFetchPages");
