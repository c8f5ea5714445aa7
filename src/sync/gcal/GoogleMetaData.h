#pragma once
// The metadata block Google items carry in their notes after a marker line: a JSON object of
// short keys that Google has no field for (written by the tasks mapping; events read only the
// icon and tags).
//
// Pure functions; any thread.
#include <QJsonObject>
#include <QString>

#include <optional>

namespace GoogleMetaData {
// Two EN DASHes, the word, two EN DASHes and a line feed.
extern const QString kMarker;
extern const QString kIconKey;
extern const QString kTagsKey;
extern const QString kTagDelimiter;

// The text before the first marker (the line feed before it stays), or all of it.
QString noteFromNoteString(const QString& text);
// The text after the first marker, or "".
QString metaDataFromNoteString(const QString& text);
// The block as a JSON object; nullopt (and a log line) when it is not one, so that no key at all
// is applied from it.
std::optional<QJsonObject> parseBlock(const QString& block);
} // namespace GoogleMetaData
