#pragma once
// What an event's Google "description" carries besides the notes: an "icon: X" line, a
// "tags: a, b" line, and the metadata block after the marker line (written into task notes by
// the tasks mapping; events only read its "D" icon and "B" tags).
//
// Pure functions; any thread.
#include "sync/gcal/GoogleMetaData.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

struct GoogleEventDescription {
    QString notes;
    QString icon;        // empty: none found
    QStringList tags;    // titles, trimmed, none empty

    // Reads a description: the icon line, then the tags line, then the marker; the block's "D"
    // and "B" fill only what the lines left empty.
    static GoogleEventDescription parse(const QString& description);
};
