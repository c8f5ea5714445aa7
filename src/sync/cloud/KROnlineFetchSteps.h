#pragma once
// The paged fetch of a full two-way run: for each record kind in its fixed order, first the
// records deleted on the service, then the changed ones, each only when the session record says
// the service has something newer than the account last saw. Pages of 50 records; the step runs
// once per page and applies each page in its own store block, which it saves; the kind's stored
// date advances after its last page only, so a failed page fetches the kind again next time.
//
// Bounds: a cursor that comes back unchanged, or more pages of one kind than the setting
// "KROnlineMaxFetchPages" (10,000) allows, ends the fetch with an error; a record larger than
// 1 MB is skipped.
//
// Threads: the step and its page completion on the operation's sync queue; page work in the
// store's background block while the sync queue waits.
#include "objectstore/Error.h"

#include <QString>
#include <QVariantMap>

#include <optional>

class KRCalCalendarStore;
class SyncOperationKROnline;

extern const QString KROnlineMaxFetchPagesKey;

class KROnlineFetchSteps {
public:
    static constexpr int kPositions = 36;
    static constexpr int kDefaultMaxPages = 10000;
    static constexpr qsizetype kMaxRecordBytes = 1024 * 1024;

    explicit KROnlineFetchSteps(SyncOperationKROnline& op) : m_op(op) {}

    // The step: asks for the next page or completes at position 37.
    void fetchObjectsFromKRO();
    // Moves the cursor to the next position that needs a fetch (37 when none does).
    void determineObjectsToFetch();

    int position() const { return m_position; }
    QString modAfter() const { return m_modAfter; }

private:
    void pageCompleted(const QVariant& answer);
    // Applies and saves one page; the save's error, if any (the page is then rolled back).
    objectstore::Error processPage(const QVariantList& list, const QVariantMap& answer, KRCalCalendarStore* store);
    bool isFirstSync() const;
    QString pagePath() const;
    // End the run with the fetch's alert (the engine's own error, or the given one).
    void failFetch(const QString& text);
    void failFetch(const QString& text, const QString& domain, qint64 code);

    SyncOperationKROnline& m_op;
    int m_position = 0;
    QString m_kind;
    QString m_dateKey;
    QString m_className;
    bool m_fetchingDeleted = false;
    QString m_modAfter;
    std::optional<QString> m_offset;
    int m_pagesOfKind = 0;
};
