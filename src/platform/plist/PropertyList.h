#pragma once
// Property lists: XML read and write, binary ("bplist00") read. Values map onto QVariant:
// string -> QString, integer -> qlonglong, real -> double, boolean -> bool, date -> QDateTime (UTC),
// data -> QByteArray, array -> QVariantList, dictionary -> QVariantMap.
#include <QByteArray>
#include <QString>
#include <QVariant>

namespace platform::plist {

struct ReadResult {
    bool ok = false;
    QVariant value;
    QString error; // set when !ok
};

// Reads XML or binary property-list bytes (the format is recognised by its header). External
// entities and network look-ups are never resolved; nesting is limited to guard against hostile input.
ReadResult read(const QByteArray& bytes);
ReadResult readFile(const QString& path);

// Writes the XML form. Values of other kinds (a QUrl is written as its text) or an invalid
// QVariant inside a container make the write fail; `error` says which.
QByteArray writeXml(const QVariant& value, QString* error = nullptr);

// True when the value holds only property-list kinds (see above; QUrl counts as a string).
bool isPropertyListValue(const QVariant& value);

} // namespace platform::plist
