#include "sync/cloud/KROnlineRecord.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

void KROnlineRecord::insert(const QString& key, const QVariant& value)
{
    if (!m_values.contains(key))
        m_keys << key;
    m_values.insert(key, value);
}

QByteArray KROnlineRecord::toJson() const
{
    // QJsonObject sorts its keys; each value is written alone and the object put together here.
    auto compact = [](const QJsonValue& v) {
        const QByteArray a = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
        return a.mid(1, a.size() - 2);
    };
    QByteArray out = "{";
    for (qsizetype i = 0; i < m_keys.size(); ++i) {
        if (i)
            out += ',';
        out += compact(QJsonValue(m_keys[i]));
        out += ':';
        out += compact(QJsonValue::fromVariant(m_values.value(m_keys[i])));
    }
    out += '}';
    return out;
}
