#pragma once
// A calendar item on the clipboard and in drags. The forms, in the order they are written:
//  - "com.corvane.calendar.week.event": a versioned archive of the items' dictionaries, the only form
//    read back (by this program's own views and menus);
//  - plain text: the title, a line break, the schedule line, a line break;
//  - RTF: the same two lines, the title bold, both in the 12-point system font.
// Any process can put data of the archive type on the clipboard: the reader checks the version,
// the size and the shape of every value, reads identifiers only by their text form, and gives
// nothing (logged) for anything else. Identifiers read back resolve only through the store.
//
// Thread rules: main thread (clipboard and drags); the schedule formatters are the calling
// thread's own.
#include "common/widgets/AttributedString.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

class QMimeData;
class VQCalendarItem;

namespace vqpasteboard {

extern const QString kCalendarItemType;
extern const QString kPlainTextType;
extern const QString kRTFType;
// Written into every archive; a reader takes only this one.
constexpr int kArchiveVersion = 1;
// Larger archive data is refused before it is parsed.
constexpr qsizetype kMaxArchiveBytes = 256 * 1024;
constexpr double kDragColorDarkening = 0.75;
constexpr int kTextPointSize = 12;

// The types an item writes, in order.
QStringList writableTypes();
// The schedule line: for the drag image (short start, with its time for a timed item) or for
// the clipboard ("Scheduled: %@ to %@"); empty for a task.
QString scheduleString(const VQCalendarItem& item, bool forDragImage);
QString plainText(const VQCalendarItem& item);
QByteArray rtfData(const VQCalendarItem& item);
// The archive holds a list of items; a single item is a list of one.
QByteArray archiveData(const QList<std::shared_ptr<VQCalendarItem>>& items);
QByteArray archiveData(const VQCalendarItem& item);
// The items of an archive; none (logged) for data that isn't one, also when only one of its
// items is bad.
QList<std::shared_ptr<VQCalendarItem>> itemsFromArchive(const QByteArray& data);
std::shared_ptr<VQCalendarItem> itemFromArchive(const QByteArray& data);
// The schedule line in bold over the title, both in the item's colour darkened.
std::unique_ptr<KRStyledTextDocument> attributedStringForDragImage(const VQCalendarItem& item);

// Every form of the items (the text forms one after another); the caller owns the result.
QMimeData* mimeDataForItems(const QList<std::shared_ptr<VQCalendarItem>>& items);
QMimeData* mimeDataForItem(const VQCalendarItem& item);
// Fills data with every form of the items.
void writeItems(QMimeData& data, const QList<std::shared_ptr<VQCalendarItem>>& items);
// The items of clipboard or drop data, none when it holds no readable archive.
QList<std::shared_ptr<VQCalendarItem>> itemsFromMimeData(const QMimeData& data);
std::shared_ptr<VQCalendarItem> itemFromMimeData(const QMimeData& data);
bool canPaste(const QMimeData& data);

} // namespace vqpasteboard
