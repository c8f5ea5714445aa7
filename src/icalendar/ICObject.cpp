/*
 * Carries text between libical's C structures and the model: parameters are read into ICXParameter
 * objects and built again as new libical parameters, and properties are rendered as text. The
 * object form goes to libical through addXParameter and comes back through
 * parameterWithIcalparameter, with charToString turning C text into QString on the way in. The
 * readers' helpers for walking a component and making identifiers are here as well.
 */
#include "icalendar/ICObject.h"

#include <QRandomGenerator>
#include <QUuid>

// Null gives defaultValue, while an empty C string gives an empty QString that is not null.
// ICCoder::encodeString skips null strings, so this difference survives archiving.
QString ICObject::charToString(const char* text, const QString& defaultValue)
{
    return text ? QString::fromUtf8(text) : defaultValue;
}

QByteArray ICProperty::icalStringAsChar() const
{
    // The owning pointer keeps the built property until its text has been copied out, and then
    // frees it.
    ical::PropertyPtr p(newIcalproperty());
    return p ? icutil::copyText(icalproperty_as_ical_string(p.get())) : QByteArray();
}

std::shared_ptr<ICXParameter> ICXParameter::parameterWithName(const QString& name, const QString& value)
{
    return std::make_shared<ICXParameter>(name, value);
}

std::shared_ptr<ICXParameter> ICXParameter::parameterWithUTF8Name(const char* name, const char* value)
{
    return std::make_shared<ICXParameter>(charToString(name), charToString(value));
}

std::shared_ptr<ICXParameter> ICXParameter::parameterWithIcalparameter(const icalparameter* p)
{
    if (!p)
        return {};
    // The getters are called through a non-const pointer; the parameter itself is not changed.
    auto* param = const_cast<icalparameter*>(p);
    return std::make_shared<ICXParameter>(charToString(icalparameter_get_xname(param)),
                                          charToString(icalparameter_get_xvalue(param)));
}

icalparameter* ICXParameter::newIcalparameter() const
{
    // The toUtf8 bytes live only for this statement, which is enough because libical stores its
    // own copy of the text.
    icalparameter* p = icalparameter_new_x(value.toUtf8().constData());
    if (p)
        icalparameter_set_xname(p, name.toUtf8().constData());
    return p;
}

void ICXParameter::encodeWithCoder(ICCoder& c) const
{
    c.encodeString(QStringLiteral("name"), name);
    c.encodeString(QStringLiteral("value"), value);
}

void ICXParameter::initWithCoder(const ICCoder& c)
{
    name = c.decodeString(QStringLiteral("name"));
    value = c.decodeString(QStringLiteral("value"));
}

namespace icutil {

QString parameterKindName(icalparameter* p)
{
    return QString::fromUtf8(icalparameter_kind_to_string(icalparameter_isa(p)));
}

QString propertyKindName(const icalproperty* p)
{
    return QString::fromUtf8(icalproperty_kind_to_string(icalproperty_isa(const_cast<icalproperty*>(p))));
}

std::shared_ptr<ICXParameter> firstXParameter(icalproperty* p)
{
    icalparameter* x = icalproperty_get_first_parameter(p, ICAL_X_PARAMETER);
    return x ? ICXParameter::parameterWithIcalparameter(x) : nullptr;
}

void addXParameter(icalproperty* p, const std::shared_ptr<ICXParameter>& x)
{
    if (p && x)
        ical::addParameter(p, x->newIcalparameter());
}

void addXParameters(icalproperty* p, const ICXParameterList& list)
{
    for (const auto& x : list)
        addXParameter(p, x);
}

std::vector<icalproperty*> propertiesOf(icalcomponent* c, icalproperty_kind kind)
{
    std::vector<icalproperty*> out;
    if (!c)
        return out;
    // The component's one iterator drives this loop, so its body must not look up properties in c.
    for (icalproperty* p = icalcomponent_get_first_property(c, kind); p; p = icalcomponent_get_next_property(c, kind))
        out.push_back(p);
    return out;
}

QString newUuidString()
{
    // A random (version 4) identifier from the process generator: readers make one per alarm,
    // and asking the system generator each time would cost a system call.
    quint32 words[4];
    // Four 32-bit words give the 16 bytes of a UUID.
    QRandomGenerator::global()->fillRange(words);
    QByteArray bytes(reinterpret_cast<const char*>(words), sizeof(words));
    // The upper half of byte 6 becomes the version, 4: 0xAB turns into 0x4B. The top two bits of
    // byte 8 become binary 10, the standard variant: 0xFF turns into 0xBF.
    bytes[6] = char((bytes[6] & 0x0f) | 0x40);
    bytes[8] = char((bytes[8] & 0x3f) | 0x80);
    return QUuid::fromRfc4122(bytes).toString(QUuid::WithoutBraces).toUpper();
}

} // namespace icutil
