#pragma once
// One cloud record on its way out: named JSON values that keep the order they were written in
// ("uid" and "lastUpdated" first, then the kind's keys), so the body reads like the kind's table.
#include <QByteArray>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

class KROnlineRecord {
public:
    // A later insert of a key replaces its value in place.
    void insert(const QString& key, const QVariant& value);
    bool contains(const QString& key) const { return m_values.contains(key); }
    QVariant value(const QString& key) const { return m_values.value(key); }
    const QStringList& keys() const { return m_keys; }
    bool isEmpty() const { return m_keys.isEmpty(); }
    QVariantMap toMap() const { return m_values; }
    // A compact JSON object with the keys in their order.
    QByteArray toJson() const;

private:
    QStringList m_keys;
    QVariantMap m_values;
};
