#pragma once
// Objects another writer may delete while this context still holds them (another process's save,
// a background save not merged yet): the first read of such a fault throws
// ObjectInaccessibleException. Code that walks many objects reads each one through
// leftOutIfGone, so a gone one is logged and left out and the rest are still handled.
#include "common/logging/KRLog.h"
#include "objectstore/Error.h"
#include "objectstore/ManagedObject.h"

namespace krmodel {

// The work's result, or an empty one (logged under `area`) when the subject's row, or a row the
// work reads, is gone. Keep the work to reads, so that nothing is half done when it throws.
template <typename Work>
auto leftOutIfGone(const QString& area, const objectstore::ManagedObject& subject, Work&& work) -> decltype(work())
{
    try {
        return work();
    } catch (const objectstore::ObjectInaccessibleException& e) {
        KR_LOG_WARN(QStringLiteral("%1: left out %2: %3").arg(area, subject.objectID().uriString(), QString::fromUtf8(e.what())));
        return decltype(work())();
    }
}

} // namespace krmodel
