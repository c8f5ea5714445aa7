#pragma once
// Tasks Toodledo reports deleted, deleted as rows without objects. objectstore::deleteRows follows
// the model's delete rules (subtasks, alarms, notification rows, notes and records go with their
// task; links to projects, contexts, tags and calendars go); what the tasks' deletion hooks and
// the save processing add is done here by hand:
// - deleted-item records for other accounts' records of each task and of its alarms (this
//   account's records go silently: the engine's store ignores it);
// - scheduled local notifications of the deleted notification rows taken back (after the commit);
// - a recurrence rule that no remaining item uses deleted;
// - a parent that stays: its child count, and its records of other accounts flagged;
// - a sequential project's open tasks that stay: renumbered, the first taking the next action,
//   and their records of other accounts flagged.
// A task whose tree (it and its subtasks) needs more of the model stays with the objects: a
// system reminder, attachments (files), places, a delegate, linked items (rootItem, rootedItems),
// a kind other than a plain task, a sequential project holding a task whose save the model must
// run, or a parent that stays but would be filed, renamed or renumbered by its save. Nothing is
// taken while the sync controller runs (flags set then are repeated after the sync, and projects
// are not renumbered: rules of the objects' save).
//
// Threads: the store's queue, inside the operation's store block.
#include "objectstore/Error.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

class KRCalCalendarStore;
class KRSyncAccount;

namespace toodledo {

// Deletes in one RowWriteBatch the tasks whose records of `account` carry `uids` (the reply's
// order) and need no model logic beyond the rules above, and their subtasks. *taken gets the uids
// whose tasks went (a subtask's uid included when its parent's tree went); the caller deletes the
// rest through the objects. The store's context must hold no unsaved changes. False with the error
// when nothing was written (*taken is then empty).
bool deleteReceivedTaskRows(KRCalCalendarStore* store, const std::shared_ptr<KRSyncAccount>& account, const QStringList& uids,
                            QSet<QString>* taken, objectstore::Error* error = nullptr);

} // namespace toodledo
