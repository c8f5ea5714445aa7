#pragma once
// Attachments of events, tasks and notes. One stored text says what an attachment points to: a
// file in the documents folder, a contact, another stored item, a web address, or a placeholder
// that only names its kind.
#include "model/KRCalStoreObject.h"

class KRCalAttachmentInfo final : public KRCalStoreObject, public KRSyncableObjectProtocol {
public:
    enum Kind { Contact = 0, Picture = 1, Audio = 2, WebAddress = 3, CalendarItem = 4, Document = 5, DocumentURL = 6 };

    // The resolved path: for a file, the documents folder joined with the stored name; every
    // other form as stored. Empty when nothing is stored, and when a file name would lead
    // outside the documents folder (refused and logged).
    QString relationshipPath() const;
    // Stores an absolute path as its last component; any other text unchanged.
    void setRelationshipPath(const QString& path);
    // The stored text reduced like the resolved path, without the folder.
    QString relativePath() const;
    QString storedRelationshipPath() const { return stringForKey(QStringLiteral("relationshipPath")); }
    QUrl filePathURL() const;
    bool isUnresolved() const { return relationshipPath().startsWith(QLatin1Char(':')); }
    bool hasTitle() const { return !stringForKey(QStringLiteral("title")).isEmpty(); }
    QString title() const;
    void setTitle(const QString& t) { setValue(t, QStringLiteral("title")); }
    int attachmentType() const { return attachmentTypeForPath(relationshipPath()); }
    qint64 sequence() const { return integerForKey(QStringLiteral("sequence")); }
    void setSequence(qint64 s) { setValue(s, QStringLiteral("sequence")); }

    // The owning task, else event, else note.
    KRObjectPtr calendarItem() const;
    // Events, tasks and notes only; anything else is refused with a warning.
    void setCalendarItem(const KRObjectPtr& item);

    // A new attachment in `target`'s store with this one's values. A file gets a copy of its
    // own, so that deleting either row leaves the other's file in place.
    std::shared_ptr<KRCalAttachmentInfo> copyIntoStore(KRModelStore* target) const;

    // Removes the file when it is in the documents folder and no other live attachment row
    // names the same stored file.
    void removeFileIfUnshared() const;

    std::vector<std::shared_ptr<KRSyncAccount>> syncAccountsToCreateRecordsForOnInsert() const override;
    bool shouldUpdateSyncInfoRecordsOnSave() const override;

    // ---- Path rules (pure) ----
    // An absolute http or https URL with a host.
    static bool isWebAddress(const QString& text);
    static bool isFileForm(const QString& stored);
    static QString storedFormOfPath(const QString& path);
    static QString resolvePath(const QString& stored, const QString& documentsFolder);
    static QString relativeFormOfPath(const QString& stored);
    static int attachmentTypeForPath(const QString& resolved);
    static QString titleForPath(const QString& resolved, int kind);

    static void defineEntities(objectstore::ModelBuilder& b);

protected:
    void prepareForDeletion() override;
};
