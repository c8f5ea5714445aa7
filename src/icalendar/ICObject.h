#pragma once
// Root of the iCalendar object model. Wrappers copy values out of libical objects when they read
// and make new libical objects, owned by the caller, when they write; they keep no libical object.
#include "icalendar/IcalPtr.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <memory>
#include <vector>

class ICCoder;

#define IC_CLASS(Name)                                                                             \
public:                                                                                            \
    static constexpr const char* kClassName = #Name;                                               \
    QString className() const override { return QStringLiteral(#Name); }

class ICObject {
public:
    virtual ~ICObject() = default;
    virtual QString className() const = 0;

    // The object's own iCalendar text, copied out of libical's buffers (empty when it has none).
    virtual QByteArray iCalStringAsChar() const { return {}; }
    QString iCalString() const { return QString::fromUtf8(iCalStringAsChar()); }

    static QString charToString(const char* text, const QString& defaultValue = QString());

    // Keyed archiving under fixed keys. Restoring starts from the bare object (default
    // constructor), so it makes no new identifiers.
    virtual void encodeWithCoder(ICCoder&) const {}
    virtual void initWithCoder(const ICCoder&) {}
};

template <class T> using ICList = std::vector<std::shared_ptr<T>>;

// A keyed archive of one object: a map of keys to plain values, nested objects and lists.
class ICCoder {
public:
    ICCoder() = default;
    explicit ICCoder(QVariantMap map) : m_map(std::move(map)) {}
    const QVariantMap& map() const { return m_map; }

    bool containsValueForKey(const QString& key) const { return m_map.contains(key); }

    void encodeVariant(const QString& key, const QVariant& v) { m_map.insert(key, v); }
    QVariant decodeVariant(const QString& key) const { return m_map.value(key); }
    void encodeInt(const QString& key, qint64 v) { m_map.insert(key, v); }
    void encodeBool(const QString& key, bool v) { m_map.insert(key, v); }
    void encodeFloat(const QString& key, float v) { m_map.insert(key, v); }
    void encodeDouble(const QString& key, double v) { m_map.insert(key, v); }
    void encodeString(const QString& key, const QString& v)
    {
        if (!v.isNull())
            m_map.insert(key, v);
    }
    void encodeUrl(const QString& key, const QUrl& v)
    {
        if (!v.isEmpty())
            m_map.insert(key, v);
    }
    void encodeData(const QString& key, const QByteArray& v)
    {
        if (!v.isNull())
            m_map.insert(key, v);
    }
    void encodeObject(const QString& key, const std::shared_ptr<const ICObject>& obj)
    {
        if (obj)
            m_map.insert(key, encodeValue(*obj));
    }
    template <class T> void encodeObjects(const QString& key, const ICList<T>& list)
    {
        QVariantList out;
        for (const auto& o : list)
            if (o)
                out.append(encodeValue(*o));
        m_map.insert(key, out);
    }

    qint64 decodeInt(const QString& key) const { return m_map.value(key).toLongLong(); }
    bool decodeBool(const QString& key) const { return m_map.value(key).toBool(); }
    float decodeFloat(const QString& key) const { return m_map.value(key).toFloat(); }
    double decodeDouble(const QString& key) const { return m_map.value(key).toDouble(); }
    QString decodeString(const QString& key) const
    {
        auto it = m_map.constFind(key);
        return it == m_map.constEnd() ? QString() : it->toString();
    }
    QUrl decodeUrl(const QString& key) const { return m_map.value(key).toUrl(); }
    QByteArray decodeData(const QString& key) const { return m_map.value(key).toByteArray(); }
    template <class T> std::shared_ptr<T> decodeObject(const QString& key) const
    {
        return std::dynamic_pointer_cast<T>(decodeValue(m_map.value(key)));
    }
    template <class T> ICList<T> decodeObjects(const QString& key) const
    {
        ICList<T> out;
        for (const QVariant& v : m_map.value(key).toList())
            if (auto o = std::dynamic_pointer_cast<T>(decodeValue(v)))
                out.push_back(o);
        return out;
    }

    static QVariant encodeValue(const ICObject& obj);
    static std::shared_ptr<ICObject> decodeValue(const QVariant& v);

private:
    QVariantMap m_map;
};

// Archive bytes of an object and back; an unknown class or damaged bytes give null.
QByteArray archivedDataWithRootObject(const ICObject& obj);
std::shared_ptr<ICObject> unarchiveObjectWithData(const QByteArray& data);

// Base of every property wrapper: a new libical property that the caller owns.
class ICProperty : public ICObject {
public:
    virtual icalproperty* newIcalproperty() const = 0;
    // libical's text of a newly built property (one content line with its line end).
    QByteArray icalStringAsChar() const;
};

// An extension (X-) parameter.
class ICXParameter : public ICObject {
    IC_CLASS(ICXParameter)
public:
    ICXParameter() = default;
    explicit ICXParameter(const QString& name, const QString& value = QString()) : name(name), value(value) {}

    static std::shared_ptr<ICXParameter> parameterWithName(const QString& name, const QString& value);
    static std::shared_ptr<ICXParameter> parameterWithUTF8Name(const char* name, const char* value = nullptr);
    // Reads a libical X- parameter; neither takes it over nor frees it.
    static std::shared_ptr<ICXParameter> parameterWithIcalparameter(const icalparameter* p);
    icalparameter* newIcalparameter() const;

    void encodeWithCoder(ICCoder& c) const override;
    void initWithCoder(const ICCoder& c) override;

    QString name;
    QString value;
};

using ICXParameterList = ICList<ICXParameter>;

namespace icutil {
// Helpers shared by the readers: parameter walking and enum names for logs.
QString parameterKindName(icalparameter* p);
QString propertyKindName(const icalproperty* p);
// The first X- parameter of a property, or null.
std::shared_ptr<ICXParameter> firstXParameter(icalproperty* p);
void addXParameters(icalproperty* p, const ICXParameterList& list);
void addXParameter(icalproperty* p, const std::shared_ptr<ICXParameter>& x);
// A single-value wrapper of the value with the property's first X- parameter.
template <class T, class V> std::shared_ptr<T> withFirstXParameter(icalproperty* p, V value)
{
    auto o = std::make_shared<T>(value);
    o->xParameter = firstXParameter(p);
    return o;
}
// The component's properties of a kind, in order. Readers walk this copy: libical keeps one
// property iterator per component, so a look-up inside its own walk would restart it.
std::vector<icalproperty*> propertiesOf(icalcomponent* c, icalproperty_kind kind = ICAL_ANY_PROPERTY);
// A fresh 36-character upper-case UUID text.
QString newUuidString();
// An owned copy of a libical text that may live in its ring buffers.
inline QByteArray copyText(const char* s) { return s ? QByteArray(s) : QByteArray(); }
} // namespace icutil
