#include "objectstore/Error.h"

#include <QDebug>

namespace objectstore {

QString Error::description() const
{
    QString text = QStringLiteral("%1 %2: %3").arg(domain).arg(code).arg(message);
    for (const Error& e : detailedErrors)
        text += QStringLiteral("\n  ") + e.description();
    return text;
}

bool fail(Error* out, const Error& error)
{
    qWarning().noquote() << "objectstore:" << error.description();
    if (out)
        *out = error;
    return false;
}

} // namespace objectstore
