#pragma once
// Tags: coloured labels of events, tasks and notes, with their own sync identifier, and the
// built-in "No Tag" tag of every store.
#include "model/KRCalStoreObject.h"

class KRTag : public KRCalStoreObject, public KRSyncableObjectProtocol, public KRUniversallySyncableObjectProtocol {
public:
    using Ptr = std::shared_ptr<KRTag>;

    // The stored title; "No Tag" is answered localized.
    QString title() const;
    QString storedTitle() const { return stringForKey(QStringLiteral("title")); }
    // Stores the title with every "," replaced by "-".
    void setTitle(const QString& title);
    // Black when none is stored; transparent when the stored alpha is 0 or less.
    QColor color() const;
    void setColor(const QColor& c) { KRCalStoreObject::setColor(c, QStringLiteral("color")); }
    QString icon() const { return stringForKey(QStringLiteral("icon")); }
    void setIcon(const QString& i) { setValue(i, QStringLiteral("icon")); }
    bool hidden() const { return boolForKey(QStringLiteral("hidden")); }
    QString uid() const override { return stringForKey(QStringLiteral("uid")); }
    void setUid(const QString& uid) { setValue(uid, QStringLiteral("uid")); }
    QString titleWithIcon() const;
    // Tasks, events and notes carrying the tag; empty when none.
    objectstore::ObjectList calendarItems() const;
    // The tagged items of one class (and its subclasses); other classes log a warning.
    objectstore::ObjectList itemsWithClass(const QString& className) const;

    std::vector<std::shared_ptr<KRSyncAccount>> syncAccountsToCreateRecordsForOnInsert() const override;
    bool shouldUpdateSyncInfoRecordsOnSave() const override;
    void calendarStoreWillSave(KRModelStore* store) override;

    static QColor defaultColor() { return QColor::fromRgbF(0.151f, 0.274f, 0.465f, 1.0f); }
    static QString sanitizedTitle(const QString& title);
    static Ptr tagWithTitle(const QString& title, KRModelStore* store);
    static Ptr tagNamed(const QString& title, bool createIfNotFound, KRModelStore* store);
    static Ptr tagNamed(const QString& title, KRModelStore* store) { return tagNamed(title, true, store); }
    // Tags for a delimited list of names: stored ones first (fetch order), then new ones (text
    // order). Nothing is saved. Empty for an empty text or no store.
    static std::vector<Ptr> tagsFromString(const QString& text, const QString& delimiter, KRModelStore* store);
    // The names of a delimited list, blanks beside the delimiter removed, repeats dropped.
    static QStringList namesFromString(const QString& text, const QString& delimiter);
    static QString tagsAsString(const std::vector<Ptr>& tags);
    // The store's "No Tag", made on first demand.
    static Ptr NoTagUsingStore(KRModelStore* store);
    // The default store's "No Tag", cached until a store closes.
    static Ptr NoTag();
    static QString userTitleForClassType();

    static void defineEntities(objectstore::ModelBuilder& b);

protected:
    void awakeFromInsert() override;
    void prepareForDeletion() override;
};

// The built-in "No Tag" tag.
class KRInternalTag final : public KRTag {};
