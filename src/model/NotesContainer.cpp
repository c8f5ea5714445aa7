/*
 * Describes two entities attached to calendar items to the model builder, and changes single
 * options by rewriting the whole stored dictionary. The property names given here must match the
 * keys the header's accessors use.
 */
#include "model/NotesContainer.h"

using namespace objectstore;

void ExtraDictionaryContainer::setOptionValue(const QVariant& value, const QString& key)
{
    // An unset attribute reads as an empty map, so the first option needs no special case.
    QVariantMap copy = extraDictionary();
    if (value.isValid() && !value.isNull())
        copy.insert(key, value);
    else
        copy.remove(key);
    // Only this call changes the object; the edits above touched a detached copy.
    setValue(copy, QStringLiteral("extraDictionary"));
}

void NotesContainer::defineEntities(ModelBuilder& b)
{
    // A container belongs to its one owner; the owner's side cascades.
    b.entity(QStringLiteral("NotesContainer"))
        .factory<NotesContainer>()
        .attribute(QStringLiteral("notes"), AttributeType::String)
        .attribute(QStringLiteral("isHTMLInternal"), AttributeType::Boolean, krmodel::withDefault(false))
        .toOne(QStringLiteral("event"), QStringLiteral("KRCalEvent"), QStringLiteral("notesInfo"), DeleteRule::Nullify)
        .toOne(QStringLiteral("task"), QStringLiteral("KRCalTask"), QStringLiteral("notesInfo"), DeleteRule::Nullify)
        .toOne(QStringLiteral("calNote"), QStringLiteral("KRCalNote"), QStringLiteral("notesInfo"), DeleteRule::Nullify);
}

// With Nullify, deleting the container just clears the link on its event or task, which itself
// stays.
void ExtraDictionaryContainer::defineEntities(ModelBuilder& b)
{
    b.entity(QStringLiteral("ExtraDictionaryContainer"))
        .factory<ExtraDictionaryContainer>()
        .attribute(QStringLiteral("extraDictionary"), AttributeType::Transformable)
        .attribute(QStringLiteral("externalIdentifier"), AttributeType::String)
        .toOne(QStringLiteral("event"), QStringLiteral("KRCalEvent"), QStringLiteral("extraDictionary"), DeleteRule::Nullify)
        .toOne(QStringLiteral("task"), QStringLiteral("KRCalTask"), QStringLiteral("extraDictionary"), DeleteRule::Nullify);
}
