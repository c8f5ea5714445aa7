#pragma once
// What an event's Google "description" carries besides the notes: an "icon: X" line, a
// "tags: a, b" line, and the metadata block after the marker line (written into task notes by
// the tasks mapping; events only read its "D" icon and "B" tags).
//
// Pure functions; any thread.
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace GoogleMetaData {
// Two EN DASHes, the word, two EN DASHes and a line feed.
inline const QString kMarker = QStringLiteral("\u2013\u2013CorvaneMetaData\u2013\u2013\n");
inline const QString kIconKey = QStringLiteral("D");
inline const QString kTagsKey = QStringLiteral("B");
inline const QString kTagDelimiter = QStringLiteral(",");

// The text before the first marker (the line feed before it stays), or all of it.
QString noteFromNoteString(const QString& text);
// The text after the first marker, or "".
QString metaDataFromNoteString(const QString& text);
// The block as a JSON object; nullopt (and a log line) when it is not one, so that no key at all
// is applied from it.
std::optional<QJsonObject> parseBlock(const QString& block);
} // namespace GoogleMetaData

struct GoogleEventDescription {
    QString notes;
    QString icon;        // empty: none found
    QStringList tags;    // titles, trimmed, none empty

    // Reads a description: the icon line, then the tags line, then the marker; the block's "D"
    // and "B" fill only what the lines left empty.
    static GoogleEventDescription parse(const QString& description);
};
