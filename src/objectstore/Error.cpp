/*
 * Turns errors into text and reports them. A failing function can finish with `return fail(...)`,
 * which logs the error, nested ones included, and hands it to the caller.
 */
#include "objectstore/Error.h"
#include "platform/StaticInit.h"

#include <QDebug>

namespace objectstore {

QString Error::description() const
{
    QString text = QStringLiteral("%1 %2: %3").arg(domain).arg(code).arg(message);
    // Recursion reaches errors at any depth, each on its own line with the same two-space indent.
    for (const Error& e : detailedErrors)
        text += QStringLiteral("\n  ") + e.description();
    return text;
}

bool fail(Error* out, const Error& error)
{
    // Logged before the null check, so a caller that passes no Error still leaves a trace.
    qWarning().noquote() << "objectstore:" << error.description();
    if (out)
        *out = error;
    return false;
}

} // namespace objectstore

namespace objectstore {
const QString kObjectStoreErrorDomain KR_CONSTANT_LEVEL(0) = QStringLiteral("ObjectStoreErrorDomain");
const QString kDetailedErrorsKey KR_CONSTANT_LEVEL(0) = QStringLiteral("DetailedErrors");
const QString kAffectedObjectKey KR_CONSTANT_LEVEL(0) = QStringLiteral("AffectedObject");
const QString kValidationKeyKey KR_CONSTANT_LEVEL(0) = QStringLiteral("ValidationKey");
const QString kSQLiteErrorCodeKey KR_CONSTANT_LEVEL(0) = QStringLiteral("SQLiteErrorCode");
const QString kFilePathKey KR_CONSTANT_LEVEL(0) = QStringLiteral("FilePath");
} // namespace objectstore
