#pragma once
// The refresh of a subscribed calendar: a read-only local calendar whose events come from an
// iCalendar feed. A sync operation without an account, queued one at a time like every sync:
//   1. fetchCalendarICSFromURL: download (60 s request time-out; 429/503 waited out at most twice
//      within the step: still busy after that ends the run quietly, a wait asked for past the step
//      is reported) and parse; a body that is not UTF-8 iCalendar is error 780, a new feed
//      without X-WR-CALNAME error 781, one past the reader's limits (nesting, counts, line
//      lengths: icutil::InputLimits) error 782, refused before it is parsed.
//   2. findAndClearExistingSubscribedCalendar: the calendar to refresh: the one asked for, or for
//      a new subscription one already subscribed to the same address (never one that merely
//      shares the feed's name). A calendar deleted since the refresh was queued stops the run.
//      A calendar refreshed before sends the ETag and Last-Modified of the answer its events
//      follow (If-None-Match, If-Modified-Since); a 304 leaves it as it is, unread.
//   3. updateSubscribedCalendar: in one store block and one save, the calendar's events follow
//      the feed (a new calendar is made first): events are matched by UID (instances by UID and
//      recurrence date); a UID whose feed text is unchanged is left alone, a changed one is
//      refilled in place, one gone from the feed is deleted, a new one read. A failed save
//      keeps the old events; an event that can't be read is reported and skipped. UIDs are
//      matched only inside this calendar, so a feed never touches the user's own events.
//
// Addresses: only http(s) (a leading "webcal" becomes "http" before this class sees it); user
// info and queries never reach the log or the user (displayAddress).
//
// Threads: steps on the operation's sync queue (a feed is parsed and read there, never on the
// main thread); the download runs on a thread of its own and the step waits for it; store work
// in background store blocks. The completion block runs on the
// thread that completes the operation: callers that touch widgets move to the main thread.
#include "sync/core/SyncOperation.h"

#include <QUrl>

#include <memory>

class ICCalendar;
class KRCalCalendar;
class KRCalCalendarStore;
class KRCalEvent;
namespace subscriptionfeed {
struct FeedGroup;
}

extern const QString kSyncTypeRefreshSubscribedCalendar;

enum ICSCalendarSubscriptionErrorCode : qint64 {
    ICSSubscriptionNotACalendar = 780,
    ICSSubscriptionNoCalendarName = 781,
    ICSSubscriptionPastReaderLimits = 782,
};

class SyncOperationICSCalendarSubscription : public SyncOperation {
public:
    static constexpr int kStepTimeoutSeconds = 240;
    static constexpr int kRequestTimeoutSeconds = 60;

    // How operations reach the one-at-a-time sync queue. The sync scheduler installs its own;
    // until then (and in tests) a serial queue of this class runs them one after the other.
    using Enqueue = std::function<void(const std::shared_ptr<SyncOperation>&)>;
    static void setOperationQueue(Enqueue enqueue);

    // A new subscription at the address.
    static std::shared_ptr<SyncOperationICSCalendarSubscription> refreshICSCalendarFromURL(const QUrl& url, CompletionBlock completion);
    // A refresh of an existing subscribed calendar (must be isSubscribedCalendar).
    static std::shared_ptr<SyncOperationICSCalendarSubscription> refreshCalendar(const std::shared_ptr<KRCalCalendar>& calendar,
                                                                                 CompletionBlock completion = {});
    // The weekly job and the refresh-all request: queues a refresh of every subscribed calendar
    // (none of them synced by an account). Any thread; returns how many were queued. `each`, when
    // given, is called as each refresh completes.
    static int refreshAllSubscribedCalendars(const CompletionBlock& each = {});

    // Exactly a KRCalCalendar, no sync account, the subscription type and an address in notes.
    static bool isSubscribedCalendar(const std::shared_ptr<KRCalCalendar>& calendar);
    // A leading "webcal" becomes "http" (nothing else changes); null unless the result is an
    // http(s) address with a host.
    static QUrl normalizedFeedAddress(const QString& text);
    // For logs and messages: scheme, host and path only.
    static QString displayAddress(const QUrl& url);
    // What the calendar's notes keep: the address without its password, which the keychain keeps
    // under that address.
    static QUrl storedFeedAddress(const QUrl& url);
    // The address to fetch for a calendar's notes: a stored address naming a user gets its
    // password back from the keychain (notes written before passwords moved there still carry it).
    static QUrl feedAddressFromNotes(const QString& notes);

    explicit SyncOperationICSCalendarSubscription(CompletionBlock completion);
    ~SyncOperationICSCalendarSubscription() override;

    QUrl url() const { return m_url; }
    void setUrl(const QUrl& url) { m_url = url; }
    QString subscribedCalendarObjectIDString() const { return m_subscribedCalendarObjectIDString; }
    void setSubscribedCalendarObjectIDString(const QString& uri) { m_subscribedCalendarObjectIDString = uri; }

    QString errorMessageFromFailedRequestError(const QString& description) const;

    // What a feed's last answer said of its version, kept per calendar (in the shared settings)
    // once the calendar's events followed that answer.
    struct FeedValidators {
        QByteArray etag;
        QByteArray lastModified;
        // What the calendar held after following that answer (`heldFingerprint`): a store file
        // restored from a backup no longer matches, and the feed is read whole again.
        QByteArray held;
        bool isSet() const { return !etag.isEmpty() || !lastModified.isEmpty(); }
    };
    // Empty unless kept for this calendar at this address by this reading of feeds.
    static FeedValidators feedValidators(const QString& calendarURI, const QUrl& address);
    // Empty validators forget the calendar's.
    static void setFeedValidators(const QString& calendarURI, const QUrl& address, const FeedValidators& validators);
    // Drops what is kept for calendars other than these (the subscribed ones).
    static void forgetOtherFeedValidators(const QStringList& calendarURIs);
    // Removes from the keychain the passwords kept for feeds at other stored addresses (those of
    // deleted subscriptions); a removal that fails is tried again next time.
    static void forgetOtherFeedPasswords(const QStringList& storedAddresses);
    // A digest of the feed versions the calendar's events were read from, in no particular order.
    static QByteArray heldFingerprint(KRCalCalendarStore* store, const std::shared_ptr<KRCalCalendar>& calendar);

    void syncOperationDidCompleteWithResults(const QVariantMap& results) override;

protected:
    StepTable defineSyncSteps() override;

private:
    struct Download;
    static void enqueue(const std::shared_ptr<SyncOperationICSCalendarSubscription>& op);

    void fetchCalendarICSFromURL();
    void findAndClearExistingSubscribedCalendar();
    void updateSubscribedCalendar();
    // Step 3's work inside the store block (no save).
    void applyFeed(KRCalCalendarStore* store, const std::shared_ptr<KRCalCalendar>& target);
    // The feed events of one UID into the calendar; `series`, when given, is refilled in place.
    void readGroup(KRCalCalendarStore* store, const std::shared_ptr<KRCalCalendar>& target, const subscriptionfeed::FeedGroup& group,
                   const std::shared_ptr<KRCalEvent>& series);
    // Blocks the sync queue until the feed is in, failed, or the step was stopped (its watchdog or
    // a cancel: null).
    std::shared_ptr<Download> download();
    // The validators to send: none when the calendar no longer holds what they were kept with.
    FeedValidators validatorsToSend();
    // Keeps the target's notes at the stored address and the password, if any, in the keychain.
    void keepFeedAddress(const std::shared_ptr<KRCalCalendar>& target) const;
    void reportFetchError(const QString& domain, qint64 code, const QString& description);
    void reportInvalidFeed(qint64 code, const QString& logLine);

    CompletionBlock m_completion;
    QUrl m_url;
    // Set by the sync queue's steps one after the other; read after each step by the next.
    std::shared_ptr<ICCalendar> m_icCalendar;
    QString m_subscribedCalendarObjectIDString;
    bool m_calendarGone = false;
    bool m_groupFailed = false;   // an event of the feed could not be read
    FeedValidators m_answerValidators;
};
