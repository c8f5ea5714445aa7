#pragma once
// A page's new Toodledo tasks written as rows, without objects: what the mapping sets and what the
// model's save hooks add (ToodledoTaskRows), in one RowWriteBatch. Only for tasks that need no
// model logic beyond those rules; the transformer decides which (ToodledoObjectTransformer::
// setWritesRows) and keeps the rest on the objects.
//
// Threads: the store's queue, inside the operation's store block.
#include "objectstore/Error.h"
#include "objectstore/ObjectID.h"
#include "platform/time/TimeValue.h"

#include <QColor>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class KRCalCalendarStore;
class KRSyncAccount;

namespace toodledo {

struct ReceivedAlarm {
    std::optional<platform::TimeValue> date; // absolute trigger, else `offset` seconds
    qint64 offset = 0;
    qint64 action = 0;
    QString sound;
    QString email;
};

// A new task's values as the mapping sets them on a fresh task.
struct ReceivedTaskRows {
    QString uid;
    QString title; // as mapped; the save's default title is the writer's
    std::optional<objectstore::ObjectID> project;
    std::optional<objectstore::ObjectID> context;
    std::optional<platform::TimeValue> startTime; // timed start
    std::optional<platform::TimeValue> startDay;  // else a date-only start (noon of its day)
    std::optional<platform::TimeValue> dueTime;   // timed due
    std::optional<platform::TimeValue> dueDay;    // else a date-only due (noon of its day)
    std::optional<platform::TimeValue> completed;
    std::optional<platform::TimeValue> added;
    qint64 percent = 0;
    qint64 action = 0;
    qint64 priority = 0;
    bool flagged = false;
    QString notesHTML; // empty: no notes
    QStringList tagNames; // in the text's order, each once
    // From the "meta" block, set only when the record has one.
    bool hasMeta = false;
    qint64 type = 0;
    QString icon;
    QColor color;
    qint64 sensitivity = 0;
    qint64 sequence = 0; // 0: the stored default stays
    std::vector<ReceivedAlarm> alarms;
};

// Writes the tasks' rows in one batch on the store's context (which must hold no unsaved
// changes): the task, its record of `account` (its uid, stamped now, not flagged), its notes
// container, tag join rows, alarms and their notification rows. Tags must exist by name. False
// with the error when nothing was written.
bool writeNewTaskRows(KRCalCalendarStore* store, KRSyncAccount& account, const std::vector<ReceivedTaskRows>& tasks,
                      objectstore::Error* error);

} // namespace toodledo
