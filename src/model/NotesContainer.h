#pragma once
// The notes text of one event, task or note. An item's notes are replaced, never edited: a new
// container is attached and the old one deleted.
#include "model/KRCalStoreObject.h"

class NotesContainer final : public KRCalStoreObject {
public:
    QString notes() const { return stringForKey(QStringLiteral("notes")); }
    void setNotes(const QString& text) { setValue(text, QStringLiteral("notes")); }
    bool isHTML() const { return boolForKey(QStringLiteral("isHTMLInternal")); }
    void setIsHTML(bool html) { setValue(html, QStringLiteral("isHTMLInternal")); }

    static void defineEntities(objectstore::ModelBuilder& b);
};

// The extra option values of one event or task.
class ExtraDictionaryContainer final : public KRCalStoreObject {
public:
    QVariantMap extraDictionary() const { return valueForKey(QStringLiteral("extraDictionary")).toMap(); }
    QString externalIdentifier() const { return stringForKey(QStringLiteral("externalIdentifier")); }
    QVariant optionValueForKey(const QString& key) const { return extraDictionary().value(key); }
    // Stores a copy of the dictionary (a new one when there is none) with the value set, or the
    // key removed for a null value.
    void setOptionValue(const QVariant& value, const QString& key);

    static void defineEntities(objectstore::ModelBuilder& b);
};
