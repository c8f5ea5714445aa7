#pragma once
// Owning handles for libical objects: whoever holds one frees the object exactly once, unless it
// hands the object over with release() (to a parent that takes it over).
#include <libical/ical.h>

#include <memory>

namespace ical {

struct ComponentDeleter {
    void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};
struct PropertyDeleter {
    void operator()(icalproperty* p) const { icalproperty_free(p); }
};
struct ParameterDeleter {
    void operator()(icalparameter* p) const { icalparameter_free(p); }
};
struct AttachDeleter {
    void operator()(icalattach* a) const { icalattach_unref(a); }
};

using ComponentPtr = std::unique_ptr<icalcomponent, ComponentDeleter>;
using PropertyPtr = std::unique_ptr<icalproperty, PropertyDeleter>;
using ParameterPtr = std::unique_ptr<icalparameter, ParameterDeleter>;
using AttachPtr = std::unique_ptr<icalattach, AttachDeleter>;

// Hands a new property to a component, which takes it over; a null property adds nothing.
inline void addProperty(icalcomponent* c, icalproperty* p)
{
    if (c && p)
        icalcomponent_add_property(c, p);
}
inline void addComponent(icalcomponent* parent, icalcomponent* child)
{
    if (parent && child)
        icalcomponent_add_component(parent, child);
}
inline void addParameter(icalproperty* p, icalparameter* param)
{
    if (!param)
        return;
    if (p)
        icalproperty_add_parameter(p, param);
    else
        icalparameter_free(param);
}

} // namespace ical
