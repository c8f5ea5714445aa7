/*
 * Offers a dragged item in the usual clipboard forms and, for an event, also as an .ics file that
 * is written only when a receiver asks for it. The constructor stores the ordinary forms, while
 * formats and hasFormat announce the file's URL without creating anything. The first retrieveData
 * for that URL runs writeFile, which looks the event up in the store, turns it into iCalendar text
 * and saves it under a name made from the title. The path is then remembered, so later requests
 * get the same file.
 */
#include "viewobjects/pasteboard/VQPromisedFile.h"
#include "platform/StaticInit.h"

#include "viewobjects/pasteboard/VQItemPasteboard.h"

#include "common/logging/KRLog.h"
#include "icalitems/KRMeetingRequest.h"
#include "model/KRCalEvent.h"
#include "store/KRCalCalendarStore.h"
#include "viewobjects/VQCalendarItem.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

#include <sys/stat.h>

namespace vqpasteboard {

namespace {
const QString kFallbackName = QStringLiteral("Event");
const QString kExtension = QStringLiteral(".ics");
const QString kFolderName = QStringLiteral("drag-files");
} // namespace

// Makes a file name from a title: "../Q1/Q2" loses its slashes to become "..Q1Q2", then its
// leading dots to become "Q1Q2". A title with nothing left gets the fallback name. The extension
// isn't part of the length limit.
QString safeFileName(const QString& title)
{
    QString name;
    name.reserve(title.size());
    for (const QChar c : title) {
        // Format characters are invisible and can change the order in which a name is displayed,
        // so they go along with separators and control characters.
        if (c == u'/' || c == u'\\' || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            continue;
        name += c;
    }
    name = name.trimmed();
    while (name.startsWith(u'.'))
        name.remove(0, 1);
    if (name.size() > kMaxFileNameLength) {
        qsizetype cut = kMaxFileNameLength;
        // The limit counts UTF-16 units. If the last one kept is the first half of a surrogate
        // pair, it is dropped too, so that no half character remains.
        if (name[cut - 1].isHighSurrogate())
            --cut;
        name.truncate(cut);
    }
    // Removing dots or cutting the end may have exposed blanks again.
    name = name.trimmed();
    return name.isEmpty() ? kFallbackName : name;
}

QByteArray icsDataForEvent(const std::shared_ptr<KRCalEvent>& event)
{
    if (!event)
        return {};
    KRMeetingRequest writer;
    writer.setEvents({event});
    // Called for the calendar it leaves in the writer; the returned string isn't used, since the
    // method is changed before the text is made.
    writer.icsStringForType(KRMeetingRequest::SendEvent);
    if (!writer.vCalendar)
        return {};
    // A file of events, no request: no METHOD.
    writer.vCalendar->setMethod(ICAL_METHOD_NONE);
    // No empty DESCRIPTION for events without notes: readers take a property without a value for
    // an error.
    return writer.vCalendar->iCalStringAsChar();
}

// The file is made from the stored event, not from the item's dictionary. The result is empty for
// an item that isn't an event, or when there is no store, no identifier or no stored event behind
// it.
QByteArray icsDataForItem(const VQCalendarItem& item)
{
    if (!item.calendarItemIsEvent())
        return {};
    KRCalCalendarStore* store = KRCalCalendarStore::defaultCalendarStore();
    const auto id = item.corvaneID();
    if (!store || !id)
        return {};
    // Answers at once on this thread; system events come from the temporary store.
    QByteArray data;
    store->fetchObjectWithIDAndPerformBlock(id, [&](const objectstore::ObjectPtr& object, KRCalCalendarStore*) {
        data = icsDataForEvent(std::dynamic_pointer_cast<KRCalEvent>(object));
    });
    return data;
}

QString dragFilesFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)).filePath(kFolderName);
}

// An empty folder means the default one. m_offersFile is computed from m_item, so m_item has to be
// declared before it in the class. A null item offers no forms at all.
PromisedFileMimeData::PromisedFileMimeData(std::shared_ptr<VQCalendarItem> item, QString folder)
    : m_item(std::move(item)), m_folder(folder.isEmpty() ? dragFilesFolder() : std::move(folder)),
      m_offersFile(m_item && m_item->calendarItemIsEvent())
{
    if (!m_item)
        return;
    writeItems(*this, {m_item});
}

QStringList PromisedFileMimeData::formats() const
{
    // The base class knows only the data stored in it, so the URL type has to be added here, and
    // hasFormat has to agree.
    QStringList out = QMimeData::formats();
    if (m_offersFile)
        out.prepend(kUriListType);
    return out;
}

bool PromisedFileMimeData::hasFormat(const QString& mimeType) const
{
    return (m_offersFile && mimeType == kUriListType) || QMimeData::hasFormat(mimeType);
}

QVariant PromisedFileMimeData::retrieveData(const QString& mimeType, QMetaType type) const
{
    if (mimeType != kUriListType || !m_offersFile)
        return QMimeData::retrieveData(mimeType, type);
    // A failed write leaves the path empty, so the next request tries again.
    if (m_written.isEmpty())
        m_written = writeFile();
    if (m_written.isEmpty())
        return {};
    const QUrl url = QUrl::fromLocalFile(m_written);
    // A URI list ends each line with a carriage return and a line feed.
    if (type == QMetaType::fromType<QByteArray>())
        return url.toEncoded() + "\r\n";
    return QVariantList{QVariant(url)}; // what QMimeData::urls() asks for
}

// Returns the path of the finished file, or an empty string after logging the reason. The folder's
// permissions are set even if it already exists, since mkpath leaves those of an existing folder
// alone.
QString PromisedFileMimeData::writeFile() const
{
    // Phase 1: the private folder, ours alone.
    if (!QDir().mkpath(m_folder) || ::chmod(QFile::encodeName(m_folder).constData(), S_IRWXU) != 0) {
        KR_LOG_ERROR(QStringLiteral("The folder for dragged calendar files can't be made private: %1").arg(m_folder));
        return {};
    }
    // Phase 2: the document.
    const QByteArray data = icsDataForItem(*m_item);
    if (data.isEmpty()) {
        KR_LOG_WARN(QStringLiteral("No calendar file for the dragged event: the store doesn't resolve it"));
        return {};
    }
    // Phase 3: a name of its own, never an existing file.
    const QDir folder(m_folder);
    const QString base = safeFileName(m_item->calendarItemTitle());
    QString path = folder.filePath(base + kExtension);
    // With "Lunch.ics" taken, the next names tried are "Lunch 2.ics" and "Lunch 3.ics".
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = folder.filePath(QStringLiteral("%1 %2%3").arg(base).arg(n).arg(kExtension));
    // QSaveFile writes to a temporary file and renames it on commit, so a failed or short write
    // leaves no partial file under the final name.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        KR_LOG_ERROR(QStringLiteral("Writing the dragged calendar file failed: %1").arg(file.errorString()));
        return {};
    }
    return path;
}

} // namespace vqpasteboard

namespace vqpasteboard {
const QString kUriListType KR_CONSTANT_LEVEL(0) = QStringLiteral("text/uri-list");
} // namespace vqpasteboard
