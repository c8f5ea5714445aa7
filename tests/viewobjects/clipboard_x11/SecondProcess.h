#pragma once
// The other process of the clipboard tests: this program started again on the same X display.
//   --read-clipboard     prints what it finds on the clipboard as one JSON object and ends;
//   --offer-archive FILE puts the file's bytes on the clipboard under the archive type and the
//                        plain text "offered", prints "ready" and serves it until killed.
#include <QString>
#include <QStringList>

namespace secondprocess {

extern const QString kRead;
extern const QString kOffer;

inline bool isRole(const char* argument) { return QString::fromLocal8Bit(argument) == kRead || QString::fromLocal8Bit(argument) == kOffer; }

int run(const QStringList& arguments);

} // namespace secondprocess
