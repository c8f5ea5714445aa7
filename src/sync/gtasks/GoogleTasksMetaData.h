#pragma once
// What a task keeps that Google Tasks cannot hold (start, due time, priorities, icon, colour,
// checklist type, flag, action, web address, tags, places, alarms, recurrence) travels as one
// JSON object after the marker line at the end of the task's Google notes (the marker and the
// splitting are GoogleMetaData's, shared with event descriptions).
//
// Notes come from the network: the block is read only up to kMaxBlockLength, the icon escape only
// up to kMaxIconLength, unknown keys are ignored and a block that is not a JSON object changes
// nothing but the priority (absent "P" means none).
//
// Runs inside the caller's store block; never saves.
#include <QString>

#include <optional>

class KRCalTask;
class KRModelStore;

namespace GoogleTasksMetaData {

constexpr qsizetype kMaxBlockLength = 64 * 1024;
constexpr qsizetype kMaxIconLength = 256;

// The block's JSON text for the task.
QString noteMetaDataFromTask(const KRCalTask& task);
// Notes as sent: the user's notes, a line feed, the marker and the block (the marker and block
// alone for empty notes).
QString notesWithMetaData(const QString& notes, const QString& block);
// Applies a block to the task; places, alarms and the rule are made in `store`.
void populateTask(KRCalTask& task, const QString& block, KRModelStore* store);

// The icon in escaped ASCII ("\uXXXX" per UTF-16 unit outside ASCII, "\\" for a backslash) and back;
// nullopt for text that does not decode.
QString escapedIcon(const QString& icon);
std::optional<QString> unescapedIcon(const QString& text);

} // namespace GoogleTasksMetaData
