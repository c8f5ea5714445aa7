/*
 * An in-memory cloud service that tests run against over HTTP. Requests enter through answer,
 * which takes m_mutex, lets a queued fault step in, and passes the rest to answerUnlocked, where
 * they are routed to sign-in, session, fetch, send and delete. Tests change the same data
 * directly, as if a user had edited it on the web. Per kind, the state is a map of live records
 * and a map of deletion times, both by uid and both stamped by serverNow, which is what
 * incremental fetches compare against. A client signs in, starts a session, then sends that
 * session's ID with the other requests.
 */
#include "FakeCloudService.h"

#include "platform/time/Clock.h"
#include "platform/time/TimeValue.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QTimeZone>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>

using kr::test::HttpReply;
using kr::test::HttpRequest;

namespace cloudtest {

namespace {

// The record kinds by path name, with the session record's keys of their last change and deletion.
struct KindKeys {
    const char* path;
    const char* edit;
    const char* remove;
};
// A kind stored in m_kinds needs a row here, because sessionRecord uses the result of the lookup
// without a null check.
constexpr KindKeys kKindKeys[] = {
    {"calendars", "lastCalendarEdit", "lastCalendarDelete"},       {"contexts", "lastContextEdit", "lastContextDelete"},
    {"beacons", "lastBeaconEdit", "lastBeaconDelete"},             {"tags", "lastTagEdit", "lastTagDelete"},
    {"folders", "lastFolderEdit", "lastFolderDelete"},             {"smartGroups", "lastSmartGroupEdit", "lastSmartGroupDelete"},
    {"tasks", "lastTaskEdit", "lastTaskDelete"},                   {"events", "lastEventEdit", "lastEventDelete"},
    {"notes", "lastNoteEdit", "lastNoteDelete"},                   {"voiceNotes", "lastVoiceNoteEdit", "lastVoiceNoteDelete"},
    {"taskTemplates", "lastTaskTemplateEdit", "lastTaskTemplateDelete"},
    {"eventTemplates", "lastEventTemplateEdit", "lastEventTemplateDelete"},
    {"exceptions", "lastExceptionEdit", "lastExceptionDelete"},   {"alarms", "lastAlarmEdit", "lastAlarmDelete"},
    {"attendees", "lastAttendeeEdit", "lastAttendeeDelete"},       {"delegates", "lastDelegateEdit", "lastDelegateDelete"},
    {"locations", "lastLocationEdit", "lastLocationDelete"},       {"attachments", "lastAttachmentEdit", "lastAttachmentDelete"},
};

// Also serves as the test for whether a request path names a record kind; null means it does not.
const KindKeys* kindKeys(const QString& path)
{
    for (const auto& k : kKindKeys)
        if (path == QLatin1String(k.path))
            return &k;
    return nullptr;
}

// A larger page size is cut down to kMaxBucket, whereas a batch above kMaxBatch is refused with an
// error.
constexpr int kMaxBucket = 50;
constexpr int kMaxBatch = 25;
const QString kUserID = QStringLiteral("user-1");

// The first 19 characters are the date and time down to the second, so a trailing "Z" or fraction
// is ignored. Unparsable text gives NAN, which the caller has to test for.
double readDate(const QString& text)
{
    QDateTime dt = QDateTime::fromString(text.left(19), QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
    if (!dt.isValid())
        return NAN;
    // The text was parsed as local time; this keeps the clock fields and relabels them as UTC,
    // where a conversion would shift them by the machine's offset.
    dt.setTimeZone(QTimeZone::utc());
    return platform::fromQDateTime(dt);
}

} // namespace

const QString FakeCloudService::kEmail = QStringLiteral("ann@example.com");
const QString FakeCloudService::kPassword = QStringLiteral("pw");

QString FakeCloudService::start()
{
    // Set before the server starts, so that no request can arrive without a handler.
    m_server.setHandler([this](const HttpRequest& r) -> std::optional<HttpReply> { return answer(r); });
    return m_server.start();
}

// Rounded down to whole seconds because dateText carries no fraction: a stamp of 100.7 is kept as
// 100 and so survives the trip through text and readDate unchanged.
double FakeCloudService::serverNow() const { return std::floor(platform::Clock::now() + skewSeconds.load()); }

// The "Z" is a quoted literal in the format, so toUTC must come first for the text to be true.
QString FakeCloudService::dateText(double t) { return platform::toQDateTime(t).toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'")); }

void FakeCloudService::put(const QString& kind, const QVariantMap& fields)
{
    QMutexLocker g(&m_mutex);
    QVariantMap f = fields;
    // The stamp lives in Stored, not among the fields; fetchPage adds it back from there.
    f.remove(QStringLiteral("lastUpdated"));
    const QString uid = f.value(QStringLiteral("uid")).toString();
    m_kinds[kind].records[uid] = Stored{f, serverNow()};
    // A uid is either live or deleted, so storing it again withdraws its deletion.
    m_kinds[kind].deletions.erase(uid);
}

// The record must already exist. The callback runs with m_mutex held, so it must not call back
// into the methods that lock it.
void FakeCloudService::editOnWeb(const QString& kind, const QString& uid, const std::function<void(QVariantMap&)>& change)
{
    QMutexLocker g(&m_mutex);
    auto& stored = m_kinds[kind].records.at(uid);
    change(stored.fields);
    stored.lastUpdated = serverNow();
}

void FakeCloudService::deleteOnWeb(const QString& kind, const QString& uid)
{
    QMutexLocker g(&m_mutex);
    m_kinds[kind].records.erase(uid);
    // Recorded even for a uid that had no record, so clients are told of the deletion either way.
    m_kinds[kind].deletions[uid] = serverNow();
}

// The fields come back without "lastUpdated". Looking up with find keeps a query for an unused
// kind from adding an entry.
std::optional<QVariantMap> FakeCloudService::record(const QString& kind, const QString& uid) const
{
    QMutexLocker g(&m_mutex);
    const auto k = m_kinds.find(kind);
    if (k == m_kinds.end())
        return std::nullopt;
    const auto r = k->second.records.find(uid);
    if (r == k->second.records.end())
        return std::nullopt;
    return r->second.fields;
}

QList<QVariantMap> FakeCloudService::records(const QString& kind) const
{
    QMutexLocker g(&m_mutex);
    QList<QVariantMap> out;
    if (const auto k = m_kinds.find(kind); k != m_kinds.end())
        for (const auto& [uid, stored] : k->second.records)
            out << stored.fields;
    return out;
}

void FakeCloudService::addFault(const googleservice::Fault& fault)
{
    QMutexLocker g(&m_mutex);
    m_faults.push_back(fault);
}

QStringList FakeCloudService::unknownRequests() const
{
    QMutexLocker g(&m_mutex);
    return m_unknown;
}

HttpReply FakeCloudService::json(const QVariantMap& body, int status)
{
    HttpReply r;
    r.status = status;
    r.headers = {{"Content-Type", "application/json"}};
    r.body = QJsonDocument::fromVariant(body).toJson(QJsonDocument::Compact);
    return r;
}

// The service's error object; its requests answer 200 with it.
HttpReply FakeCloudService::error(int id, const QString& message)
{
    return json({{QStringLiteral("error"), QVariantMap{{QStringLiteral("id"), id}, {QStringLiteral("msg"), message}}}});
}

HttpReply FakeCloudService::answer(const HttpRequest& request)
{
    QMutexLocker g(&m_mutex);
    const QString path = QString::fromUtf8(request.path);
    // Faults are matched on the full path, with "/api/" still in front.
    if (const auto fault = googleservice::takeFault(m_faults, request.method, path))
        return googleservice::underFault(*fault, [&] { return answerUnlocked(request); });
    return answerUnlocked(request);
}

// Called with m_mutex held.
HttpReply FakeCloudService::answerUnlocked(const HttpRequest& request)
{
    const QUrlQuery query(QString::fromUtf8(request.query));
    // "/api/tasks" becomes "tasks", the form used in kKindKeys and m_kinds.
    const QString path = QString::fromUtf8(request.path).mid(int(qstrlen("/api/")));
    const QString method = QString::fromLatin1(request.method);

    if (method == QLatin1String("GET") && path == QLatin1String("users/auth")) {
        // The client sends the hex MD5 digest of the password, not the password itself.
        const QString digest = QString::fromLatin1(QCryptographicHash::hash(kPassword.toUtf8(), QCryptographicHash::Md5).toHex());
        if (query.queryItemValue(QStringLiteral("email"), QUrl::FullyDecoded) != kEmail || query.queryItemValue(QStringLiteral("phash")) != digest)
            return error(22, QStringLiteral("Invalid email or password"));
        return json({{QStringLiteral("user"), QVariantMap{{QStringLiteral("id"), kUserID}, {QStringLiteral("email"), kEmail}}}});
    }
    if (method == QLatin1String("GET") && path == QLatin1String("session/start")) {
        if (query.queryItemValue(QStringLiteral("userID")) != kUserID)
            return error(22, QStringLiteral("Unknown user"));
        // The counter only goes up, so the ID of an ended session is not handed out again.
        const QString id = QStringLiteral("S-%1").arg(++m_sessionCounter);
        m_sessions << id;
        return json({{QStringLiteral("session"), sessionRecord(id)}});
    }

    // Everything else belongs to a session.
    const QString session = query.queryItemValue(QStringLiteral("sessionID"));
    // Checked before the path, so an unknown path without a valid session gets this error and is
    // not listed in m_unknown.
    if (!m_sessions.contains(session))
        return error(33, QStringLiteral("Session expired"));
    if (path == QLatin1String("session/end")) {
        m_sessions.removeAll(session);
        return json({});
    }
    if (kindKeys(path)) {
        if (method == QLatin1String("GET"))
            return fetchPage(path, query);
        if (method == QLatin1String("POST"))
            return sendRecords(path, request.body);
        if (method == QLatin1String("DELETE"))
            return deleteRecords(path, query);
    }
    if (path == QLatin1String("preferences"))
        return json({{QStringLiteral("preferences"), QVariantMap()}, {QStringLiteral("lastSeen"), dateText(serverNow())}});
    // Also reached by a known kind with a method other than GET, POST or DELETE.
    m_unknown << method + u' ' + path;
    HttpReply notFound;
    notFound.status = 404;
    return notFound;
}

QVariantMap FakeCloudService::sessionRecord(const QString& id) const
{
    QVariantMap s{{QStringLiteral("sessionID"), id}, {QStringLiteral("serverTime"), dateText(serverNow())}};
    for (const auto& [path, kind] : m_kinds) {
        const KindKeys* keys = kindKeys(path);
        // -1 stands for "none yet"; a kind without changes or deletions leaves the matching key
        // out of the session record.
        double edit = -1, removed = -1;
        for (const auto& [uid, stored] : kind.records)
            edit = std::max(edit, stored.lastUpdated);
        for (const auto& [uid, when] : kind.deletions)
            removed = std::max(removed, when);
        if (edit >= 0)
            s.insert(QString::fromLatin1(keys->edit), dateText(edit));
        if (removed >= 0)
            s.insert(QString::fromLatin1(keys->remove), dateText(removed));
    }
    return s;
}

// A page: what changed (or was deleted) at or after "modAfter", oldest first, from the cursor on.
HttpReply FakeCloudService::fetchPage(const QString& kind, const QUrlQuery& query)
{
    const QString modAfterText = query.queryItemValue(QStringLiteral("modAfter"), QUrl::FullyDecoded);
    // Without "modAfter" the bound is minus infinity, so everything is returned.
    const double modAfter = modAfterText.isEmpty() ? -INFINITY : readDate(modAfterText);
    if (std::isnan(modAfter))
        return error(2, QStringLiteral("Invalid modAfter"));
    // A missing or unreadable size parses as 0 and becomes 1; 200 becomes 50.
    const int bucket = std::clamp(query.queryItemValue(QStringLiteral("bucketSize")).toInt(), 1, kMaxBucket);
    const bool deleted = query.queryItemValue(QStringLiteral("deleted")) == QLatin1String("1");
    const QString cursor = query.queryItemValue(QStringLiteral("offset"), QUrl::FullyDecoded);
    // The cursor "after-50" means position 50 in the sorted list. That list is rebuilt for each
    // request, so the client must repeat the same "modAfter" and "deleted" with it.
    const int from = cursor.isEmpty() ? 0 : cursor.mid(int(qstrlen("after-"))).toInt();

    const Kind& k = m_kinds[kind];
    std::vector<std::pair<double, QString>> order;
    if (deleted) {
        for (const auto& [uid, when] : k.deletions)
            if (when >= modAfter)
                order.emplace_back(when, uid);
    } else {
        for (const auto& [uid, stored] : k.records)
            if (stored.lastUpdated >= modAfter)
                order.emplace_back(stored.lastUpdated, uid);
    }
    // Equal times fall back to uid order, which keeps positions stable between pages when a whole
    // batch shares one stamp.
    std::sort(order.begin(), order.end());
    QVariantList list;
    for (int i = from; i < int(order.size()) && i < from + bucket; ++i) {
        if (deleted) {
            // Deletions are listed as bare uids under "ids"; live records go as objects under the
            // kind's name.
            list << order[size_t(i)].second;
            continue;
        }
        const Stored& stored = k.records.at(order[size_t(i)].second);
        QVariantMap r = stored.fields;
        r.insert(QStringLiteral("lastUpdated"), dateText(stored.lastUpdated));
        list << r;
    }
    QVariantMap page{{deleted ? QStringLiteral("ids") : kind, list}, {QStringLiteral("lastSeen"), dateText(serverNow())}};
    // No "offset" marks the last page. With 120 items and a bucket of 50, the pages start at 0, 50
    // and 100; the first two carry "after-50" and "after-100", and the third carries none since
    // 150 is past the end.
    if (from + bucket < int(order.size()))
        page.insert(QStringLiteral("offset"), QStringLiteral("after-%1").arg(from + bucket));
    return json(page);
}

// A batch of records: each stored whole under its uid, stamped with the service's now.
HttpReply FakeCloudService::sendRecords(const QString& kind, const QByteArray& body)
{
    const QVariant parsed = QJsonDocument::fromJson(body).toVariant();
    const QVariantList list = parsed.toMap().value(kind).toList();
    // Broken JSON parses to a null value, which is not a map. A map without the kind's key passes
    // as an empty batch.
    if (parsed.typeId() != QMetaType::QVariantMap || list.size() > kMaxBatch)
        return error(0, QStringLiteral("No JSON object could be decoded"));
    Kind& k = m_kinds[kind];
    // Read once, so the whole batch and the returned "lastSeen" share one stamp.
    const double now = serverNow();
    for (const QVariant& item : list) {
        QVariantMap fields = item.toMap();
        const QString uid = fields.value(QStringLiteral("uid")).toString();
        // Records ahead of this one in the batch stay stored.
        if (uid.isEmpty())
            return error(3, QStringLiteral("Missing uid"));
        fields.remove(QStringLiteral("lastUpdated"));
        k.records[uid] = Stored{fields, now};
        k.deletions.erase(uid);
    }
    return json({{QStringLiteral("lastSeen"), dateText(now)}});
}

HttpReply FakeCloudService::deleteRecords(const QString& kind, const QUrlQuery& query)
{
    const QStringList ids = query.allQueryItemValues(QStringLiteral("id"), QUrl::FullyDecoded);
    // Checked before anything is erased, so a refused batch deletes nothing.
    if (ids.size() > kMaxBatch)
        return error(4, QStringLiteral("Too many ids"));
    Kind& k = m_kinds[kind];
    const double now = serverNow();
    for (const QString& uid : ids) {
        k.records.erase(uid);
        // As in deleteOnWeb, an unknown uid is recorded too, and deleting again moves the time
        // forward.
        k.deletions[uid] = now;
    }
    return json({{QStringLiteral("lastSeen"), dateText(now)}});
}

} // namespace cloudtest
