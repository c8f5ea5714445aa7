#pragma once
// The calendar file a dragged event offers: "text/uri-list" naming an .ics file that is written
// only when the drop target asks for it. The file goes into a private folder of ours (mode 0700),
// named by the event's title made one safe file-name component and made unique, so a title such
// as "../x" or "a/b" never writes outside it and no file is replaced. Tasks and notes offer no
// file. The other forms are those of mimeDataForItem.
//
// Thread rules: main thread (drags), with the default store.
#include <QMimeData>
#include <QString>

#include <memory>

class KRCalEvent;
class VQCalendarItem;

namespace vqpasteboard {

extern const QString kUriListType;
// Longest file-name component made from a title, in UTF-16 code units.
constexpr qsizetype kMaxFileNameLength = 100;

// The title as one file-name component: no "/", no control characters, no leading dot, at most
// kMaxFileNameLength code units (never half a surrogate pair); "Event" when nothing is left.
QString safeFileName(const QString& title);
// The iCalendar document of the event (one VEVENT, by the product's one event writer), as UTF-8.
QByteArray icsDataForEvent(const std::shared_ptr<KRCalEvent>& event);
// The same for an event item, resolved through the default store; empty for any other item or
// an item the store doesn't resolve.
QByteArray icsDataForItem(const VQCalendarItem& item);
// The folder drag files go to (made 0700 when needed).
QString dragFilesFolder();

class PromisedFileMimeData : public QMimeData {
    Q_OBJECT
public:
    // `folder` empty: dragFilesFolder().
    explicit PromisedFileMimeData(std::shared_ptr<VQCalendarItem> item, QString folder = {});
    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override;
    // The file written, once it was asked for; empty before and when writing failed.
    QString writtenPath() const { return m_written; }

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    QString writeFile() const;

    std::shared_ptr<VQCalendarItem> m_item;
    QString m_folder;
    bool m_offersFile;
    mutable QString m_written;
};

} // namespace vqpasteboard
