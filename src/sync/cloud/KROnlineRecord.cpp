#include "sync/cloud/KROnlineRecord.h"

#include "platform/strings/JsonText.h"

using platform::strings::appendJsonString;
using platform::strings::appendJsonValue;

void KROnlineRecord::insert(const QString& key, const QVariant& value)
{
    if (!m_values.contains(key))
        m_keys << key;
    m_values.insert(key, value);
}

QByteArray KROnlineRecord::toJson() const
{
    // Written here rather than through QJsonObject, which sorts its keys; values in the forms
    // records hold are written directly, others (maps, ...) by Qt's writer one at a time.
    QByteArray out;
    out.reserve(512);
    out += '{';
    for (qsizetype i = 0; i < m_keys.size(); ++i) {
        if (i)
            out += ',';
        appendJsonString(out, m_keys[i]);
        out += ':';
        appendJsonValue(out, m_values.value(m_keys[i]));
    }
    out += '}';
    return out;
}
