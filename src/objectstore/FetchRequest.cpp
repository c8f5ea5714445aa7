/*
 * Turns predicate text and its arguments into the request's stored predicate, replacing the old
 * one only after a successful parse.
 */
#include "objectstore/FetchRequest.h"

namespace objectstore {

bool FetchRequest::setPredicateFormat(const QString& format, const QVariantList& arguments, QString* error)
{
    PredicateParseResult r = Predicate::parse(format, arguments);
    if (!r.ok()) {
        if (error)
            *error = r.error;
        return false;
    }
    m_predicate = r.predicate;
    return true;
}

} // namespace objectstore
