/*
 * Moves extension properties and organizers between libical properties, model objects and keyed
 * archives. For an extension property valueType rules the rest: it says which of value, dateValue,
 * geoValue and attachment holds the content, the reader sets it from the kind of the libical
 * value, and the writer and the description choose their branch by it. Code that sets one of these
 * fields by hand must therefore set valueType too. An organizer keeps its address with the scheme
 * in front and its parameters in separate fields, where null or empty means that the parameter is
 * not written.
 */
#include "icalendar/ICPeople.h"

#include <QDebug>

// The other factories start here and then replace the value or add a typed one with its kind. The
// empty value is not null, so it is archived and newIcalproperty has a text to start from.
std::shared_ptr<ICXProperty> ICXProperty::initWithName(const QString& name)
{
    auto x = std::make_shared<ICXProperty>();
    x->name = name;
    x->value = QStringLiteral("");
    x->valueType = ICAL_X_VALUE;
    return x;
}

std::shared_ptr<ICXProperty> ICXProperty::xPropertyWithName(const QString& name, const QString& xValue)
{
    auto x = initWithName(name);
    x->value = xValue;
    return x;
}

std::shared_ptr<ICXProperty> ICXProperty::xPropertyWithName(const QString& name, platform::TimeValue date,
                                                            const ICZone& zone, bool isDateOnly)
{
    auto x = initWithName(name);
    // The date goes into dateValue alone; value stays the empty text.
    x->dateValue = ICDate::dateWithDate(date, zone, isDateOnly);
    x->valueType = isDateOnly ? ICAL_DATE_VALUE : ICAL_DATETIME_VALUE;
    return x;
}

std::shared_ptr<ICXProperty> ICXProperty::xPropertyWithNameUri(const QString& name, const QString& uri)
{
    auto x = initWithName(name);
    x->value = uri;
    x->valueType = ICAL_URI_VALUE;
    return x;
}

std::shared_ptr<ICXProperty> ICXProperty::xPropertyWithName(const QString& name, double lat, double lon)
{
    auto x = initWithName(name);
    x->geoValue = ICGeographicPosition::initWithLat(lat, lon);
    x->valueType = ICAL_GEO_VALUE;
    return x;
}

// The kind of the libical value selects the field to fill. Texts and numbers are copied out, and
// the property stays with its owner. A null result means there is nothing to keep, so callers must
// check for it.
std::shared_ptr<ICXProperty> ICXProperty::xPropertyWithProperty(icalproperty* p)
{
    if (!p)
        return {};
    const QString name = charToString(icalproperty_get_x_name(p), QStringLiteral(""));
    icalvalue* v = icalproperty_get_value(p);
    if (!v)
        return {};
    std::shared_ptr<ICXProperty> x;
    const icalvalue_kind kind = icalvalue_isa(v);
    switch (kind) {
    case ICAL_DATE_VALUE:
    case ICAL_DATETIME_VALUE:
        x = initWithName(name);
        // libical has one getter for each of the two kinds, so the getter must match the kind just
        // read.
        x->dateValue = ICDate::dateWithIcaltimetype(kind == ICAL_DATE_VALUE ? icalvalue_get_date(v) : icalvalue_get_datetime(v),
                                                    p, nullptr);
        x->valueType = kind;
        break;
    case ICAL_X_VALUE: {
        const char* t = icalvalue_get_x(v);
        // A null text drops the property, while an empty one is kept as an empty value.
        if (!t)
            return {};
        x = xPropertyWithName(name, QString::fromUtf8(t));
        break;
    }
    case ICAL_GEO_VALUE: {
        const icalgeotype g = icalvalue_get_geo(v);
        x = xPropertyWithName(name, g.lat, g.lon);
        break;
    }
    case ICAL_URI_VALUE: {
        const char* t = icalvalue_get_uri(v);
        if (!t)
            return {};
        x = xPropertyWithNameUri(name, QString::fromUtf8(t));
        break;
    }
    case ICAL_ATTACH_VALUE:
        x = initWithName(name);
        x->valueType = ICAL_ATTACH_VALUE;
        // The attachment can come back null, for example for a malformed URL; the property is then
        // still kept, and description shows it as undefined.
        x->attachment = ICAttachment::attachmentWithProperty(p);
        break;
    default:
        return {};
    }
    // x is set by now, since each case above either fills it or returns.
    if (icalparameter* l = icalproperty_get_first_parameter(p, ICAL_LANGUAGE_PARAMETER))
        x->language = charToString(icalparameter_get_language(l));
    // Building an ICXParameter reads just the parameter it is given, so it does not disturb the
    // property's own parameter iterator that this loop relies on.
    for (icalparameter* xp = icalproperty_get_first_parameter(p, ICAL_X_PARAMETER); xp;
         xp = icalproperty_get_next_parameter(p, ICAL_X_PARAMETER))
        x->xParameters.push_back(ICXParameter::parameterWithIcalparameter(xp));
    return x;
}

std::shared_ptr<ICGeographicPosition> ICXProperty::valueAsGeo() const
{
    // The product's own "lat;lon" text inside an extension value.
    const QStringList pieces = value.split(QLatin1Char(';'));
    if (value.isNull() || pieces.size() < 2)
        return {};
    return ICGeographicPosition::initWithLat(pieces[0].toDouble(), pieces[1].toDouble());
}

QString ICXProperty::description() const
{
    // A date or position that is not set prints as zeros instead of being dereferenced. Value
    // kinds outside these cases give a null string.
    switch (valueType) {
    case ICAL_DATE_VALUE:
    case ICAL_DATETIME_VALUE:
        return QStringLiteral("{%1: name=%2, dateValue=%3, isDateOnly=%4}")
            .arg(className(), name)
            .arg(dateValue ? dateValue->date() : 0, 0, 'f', 0)
            .arg(dateValue && dateValue->isDateOnly() ? QLatin1Char('Y') : QLatin1Char('N'));
    case ICAL_ATTACH_VALUE:
        if (std::dynamic_pointer_cast<ICBinaryAttachment>(attachment))
            return QStringLiteral("{%1: name=%2, attach=binary}").arg(className(), name);
        if (auto u = std::dynamic_pointer_cast<ICURLAttachment>(attachment))
            return QStringLiteral("{%1: name=%2, attach=url, url=%3}").arg(className(), name, u->url.toString());
        return QStringLiteral("{%1: name=%2, attach=undefined}").arg(className(), name);
    case ICAL_GEO_VALUE:
        return QStringLiteral("{%1: name=%2, lat=%3, long=%4}")
            .arg(className(), name)
            .arg(geoValue ? geoValue->latDegrees : 0, 0, 'f', 6)
            .arg(geoValue ? geoValue->lonDegrees : 0, 0, 'f', 6);
    case ICAL_URI_VALUE:
        return QStringLiteral("{%1: name=%2, uri=%3}").arg(className(), name, value);
    case ICAL_X_VALUE:
        return QStringLiteral("{%1: name=%2, xValue=%3}").arg(className(), name, value);
    default:
        return {};
    }
}

// The property starts out with the plain text as its value, and a typed value then replaces it. If
// the field that valueType asks for is null, say a date kind without dateValue, the text value
// stays in place.
icalproperty* ICXProperty::newIcalproperty() const
{
    icalproperty* p = icalproperty_new_x(value.toUtf8().constData());
    if (!p)
        return nullptr;
    icalproperty_set_x_name(p, name.toUtf8().constData());
    if ((valueType == ICAL_DATE_VALUE || valueType == ICAL_DATETIME_VALUE) && dateValue) {
        // This is a copy, so dropping the zone below leaves dateValue as it was. UTC is kept
        // because libical writes it as a trailing Z: nine o'clock in UTC ends in T090000Z, and in
        // another zone in T090000, with the clock fields unchanged.
        icaltimetype t = dateValue->dateTime;
        if (t.zone && t.zone != icaltimezone_get_utc_timezone())
            t.zone = nullptr;
        // The time's own is_date flag decides here between a date and a date-time, not valueType.
        icalproperty_set_value(p, t.is_date ? icalvalue_new_date(t) : icalvalue_new_datetime(t));
    } else if (valueType == ICAL_ATTACH_VALUE && attachment) {
        // The owning pointer gives up our reference at the end of the branch; the value made from
        // the attachment holds a reference of its own.
        ical::AttachPtr a(attachment->newIcalattach());
        if (a)
            icalproperty_set_value(p, icalvalue_new_attach(a.get()));
    } else if (valueType == ICAL_GEO_VALUE && geoValue) {
        icalproperty_set_value(p, icalvalue_new_geo(geoValue->geotype()));
    } else if (valueType == ICAL_URI_VALUE) {
        icalproperty_set_value(p, icalvalue_new_uri(value.toUtf8().constData()));
    }
    // Null means no LANGUAGE parameter.
    if (!language.isNull())
        icalproperty_add_parameter(p, icalparameter_new_language(language.toUtf8().constData()));
    icutil::addXParameters(p, xParameters);
    return p;
}

void ICXProperty::encodeWithCoder(ICCoder& c) const
{
    c.encodeString(QStringLiteral("name"), name);
    c.encodeString(QStringLiteral("value"), value);
    c.encodeObject(QStringLiteral("dateValue"), dateValue);
    c.encodeObject(QStringLiteral("geoValue"), geoValue);
    c.encodeObject(QStringLiteral("attachment"), attachment);
    // The number is libical's constant for the value kind. It has to be in the archive, since a
    // missing key decodes to 0 and not to the field's default of ICAL_X_VALUE.
    c.encodeInt(QStringLiteral("valueType"), valueType);
    c.encodeString(QStringLiteral("language"), language);
    c.encodeObjects(QStringLiteral("xParameters"), xParameters);
}

void ICXProperty::initWithCoder(const ICCoder& c)
{
    name = c.decodeString(QStringLiteral("name"));
    value = c.decodeString(QStringLiteral("value"));
    dateValue = c.decodeObject<ICDate>(QStringLiteral("dateValue"));
    geoValue = c.decodeObject<ICGeographicPosition>(QStringLiteral("geoValue"));
    attachment = c.decodeObject<ICAttachment>(QStringLiteral("attachment"));
    valueType = int(c.decodeInt(QStringLiteral("valueType")));
    language = c.decodeString(QStringLiteral("language"));
    xParameters = c.decodeObjects<ICXParameter>(QStringLiteral("xParameters"));
}

std::shared_ptr<ICOrganizer> ICOrganizer::organizerWithEmail(const QString& email)
{
    auto o = std::make_shared<ICOrganizer>();
    // The scheme is compared without regard to case, so an address starting with "MAILTO:" is kept
    // as it is. An empty address becomes "mailto:" alone.
    o->email = email.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive) ? email : QStringLiteral("mailto:") + email;
    return o;
}

std::shared_ptr<ICOrganizer> ICOrganizer::organizerWithProperty(icalproperty* p)
{
    // A property without an address goes through the same step as an empty one, so email is not
    // null afterwards.
    auto o = organizerWithEmail(charToString(icalproperty_get_organizer(p), QStringLiteral("")));
    for (icalparameter* param = icalproperty_get_first_parameter(p, ICAL_ANY_PARAMETER); param;
         param = icalproperty_get_next_parameter(p, ICAL_ANY_PARAMETER)) {
        switch (icalparameter_isa(param)) {
        case ICAL_CN_PARAMETER: o->commonName = charToString(icalparameter_get_cn(param)); break;
        // A DIR text that is no valid URL leaves directory empty, and newIcalproperty then writes
        // no DIR.
        case ICAL_DIR_PARAMETER: o->directory = icutil::urlFromText(charToString(icalparameter_get_dir(param))); break;
        case ICAL_LANGUAGE_PARAMETER: o->language = charToString(icalparameter_get_language(param)); break;
        case ICAL_SENTBY_PARAMETER: o->sentByEmailAddress = charToString(icalparameter_get_sentby(param)); break;
        case ICAL_X_PARAMETER: o->xParameters.push_back(ICXParameter::parameterWithIcalparameter(param)); break;
        // Such a parameter is logged and not stored, so it is absent when the organizer is written
        // again.
        default:
            qInfo("ICOrganizer: unknown parameter type found: %s", qPrintable(icutil::parameterKindName(param)));
        }
    }
    return o;
}

// Builds a new property that the caller must free or hand to a component. Null texts and an empty
// directory add no parameter.
icalproperty* ICOrganizer::newIcalproperty() const
{
    icalproperty* p = icalproperty_new_organizer(email.toUtf8().constData());
    if (!p)
        return nullptr;
    if (!commonName.isNull())
        icalproperty_add_parameter(p, icalparameter_new_cn(commonName.toUtf8().constData()));
    if (!directory.isEmpty())
        icalproperty_add_parameter(p, icalparameter_new_dir(directory.toString().toUtf8().constData()));
    if (!sentByEmailAddress.isNull())
        icalproperty_add_parameter(p, icalparameter_new_sentby(sentByEmailAddress.toUtf8().constData()));
    if (!language.isNull())
        icalproperty_add_parameter(p, icalparameter_new_language(language.toUtf8().constData()));
    return p;
}

// Null texts and an empty directory leave no key, and initWithCoder reads a missing key back as
// null or empty, so an unset field stays unset through an archive.
void ICOrganizer::encodeWithCoder(ICCoder& c) const
{
    c.encodeString(QStringLiteral("email"), email);
    c.encodeString(QStringLiteral("commonName"), commonName);
    c.encodeUrl(QStringLiteral("directory"), directory);
    c.encodeString(QStringLiteral("sentByEmailAddress"), sentByEmailAddress);
    c.encodeString(QStringLiteral("language"), language);
    c.encodeObjects(QStringLiteral("xParameters"), xParameters);
}

void ICOrganizer::initWithCoder(const ICCoder& c)
{
    email = c.decodeString(QStringLiteral("email"));
    commonName = c.decodeString(QStringLiteral("commonName"));
    directory = c.decodeUrl(QStringLiteral("directory"));
    sentByEmailAddress = c.decodeString(QStringLiteral("sentByEmailAddress"));
    language = c.decodeString(QStringLiteral("language"));
    xParameters = c.decodeObjects<ICXParameter>(QStringLiteral("xParameters"));
}
