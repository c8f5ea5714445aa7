#include "sync/gcal/GoogleEventBase.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>

namespace GoogleEventBase {

const QStringList& trackedFields()
{
    static const QStringList fields{QStringLiteral("summary"),     QStringLiteral("description"), QStringLiteral("location"),
                                    QStringLiteral("start"),       QStringLiteral("end"),         QStringLiteral("recurrence"),
                                    QStringLiteral("status"),      QStringLiteral("transparency"), QStringLiteral("visibility"),
                                    QStringLiteral("attendees"),   QStringLiteral("reminders"),   QStringLiteral("extendedProperties")};
    return fields;
}

namespace {
QString hashOf(const QJsonValue& value)
{
    if (value.isUndefined() || value.isNull())
        return {};
    // Objects print with sorted keys, so equal values hash alike.
    const QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha1).toHex().left(16));
}
} // namespace

QVariantMap hashes(const QJsonObject& event)
{
    QVariantMap out;
    for (const QString& field : trackedFields())
        out.insert(field, hashOf(event.value(field)));
    return out;
}

QVariantMap hashes(const QJsonObject& event, const QJsonObject& known, const QVariantMap& knownHashes)
{
    QVariantMap out;
    for (const QString& field : trackedFields()) {
        const QJsonValue value = event.value(field);
        const auto reused = knownHashes.constFind(field);
        out.insert(field, reused != knownHashes.cend() && value == known.value(field) ? reused.value() : QVariant(hashOf(value)));
    }
    return out;
}

QStringList changedFields(const QVariantMap& base, const QJsonObject& event)
{
    QStringList out;
    for (const QString& field : trackedFields())
        if (!base.contains(field) || base.value(field).toString() != hashOf(event.value(field)))
            out << field;
    return out;
}

} // namespace GoogleEventBase
