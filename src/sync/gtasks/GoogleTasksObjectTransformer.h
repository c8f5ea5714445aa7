#pragma once
// Google task lists are the account's projects and Google tasks the tasks in them. Outgoing
// mappings make the JSON to send (no "parent" or "position": placing a task is the moves' work);
// incoming ones create, update or delete local objects in the caller's store and never save.
//
// Change detection: an equal "etag" is not applied again, and a local change made at or after
// Google's "updated" (Google's clock difference applied) wins. Each task's record keeps its
// Google parent and position ("lastGoogleTaskParent", "lastGoogleTaskPosition") and the local
// parent set from it ("lastLocalTaskParent").
//
// Runs on the operation's sync queue inside its store blocks.

#include <QJsonObject>
#include <QString>
#include <QVariantMap>

#include <memory>

class KRAbstractSyncInfo;
class KRCalCalendarStore;
class KRCalTask;
class KRProject;
class SyncOperationGoogleTasks;

namespace GoogleTasksKeys {
extern const QString kLastGoogleTaskParent;
extern const QString kLastLocalTaskParent;
extern const QString kLastGoogleTaskPosition;
extern const QString kLastLocalTaskSequence;
} // namespace GoogleTasksKeys

class GoogleTasksObjectTransformer {
public:
    explicit GoogleTasksObjectTransformer(SyncOperationGoogleTasks* operation) : m_operation(operation) {}

    QJsonObject transformOutgoingTasklist(const KRProject& project, const KRAbstractSyncInfo& record) const;
    QJsonObject transformOutgoingTask(const KRCalTask& task, const KRAbstractSyncInfo& record, KRCalCalendarStore* store) const;
    // The project made or updated; null when skipped.
    std::shared_ptr<KRProject> transformIncomingTasklist(const QJsonObject& list, KRCalCalendarStore* store) const;
    // The local project when the task was made or updated; null when skipped, deleted or not made.
    std::shared_ptr<KRProject> transformIncomingTask(const QJsonObject& task, const std::shared_ptr<KRProject>& localList,
                                                     KRCalCalendarStore* store) const;

    // Google's RFC 3339 time stamps; nullopt when the text does not read.
    static std::optional<double> timeFromGoogle(const QString& text);
    static QString timeToGoogle(double time);
    // "due" for a local due day: 00:00 UTC of that local day, and back to the local midnight.
    static QString dueToGoogle(double dueTime);
    static std::optional<double> dueFromGoogle(const QString& text);
    // The user's part of Google's notes: the metadata block and the line feed written before it cut.
    static QString userNotes(const QString& notes);
    // Puts the task under the topmost task of the chain of the Google parent and records it in
    // `x` (the record's position keys); false when that parent is not here (yet).
    bool attachParent(KRCalTask& task, const QString& parentID, QVariantMap& x, KRCalCalendarStore* store) const;

private:
    // True when the record's local change is at or after Google's "updated".
    bool localChangeIsNewer(const KRAbstractSyncInfo* record, const QJsonObject& object) const;
    // A version skipped as current whose child a run that stopped part-way stored without its
    // parent: it takes the parent Google names now (or waits for it as an orphan).
    void linkStrandedChild(KRCalTask* task, KRAbstractSyncInfo* record, const QJsonObject& json, KRCalCalendarStore* store) const;

    SyncOperationGoogleTasks* m_operation; // owns this transformer
};
