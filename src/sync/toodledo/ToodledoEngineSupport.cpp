/*
 * Defines the reply dictionaries' error keys once, so sources including the header share the same
 * strings.
 */
#include "sync/toodledo/ToodledoEngineSupport.h"
#include "platform/StaticInit.h"

namespace ToodledoEngine {
const QString kErrorCodeKey KR_CONSTANT_LEVEL(0) = QStringLiteral("errorCode");
const QString kErrorDescKey KR_CONSTANT_LEVEL(0) = QStringLiteral("errorDesc");
} // namespace ToodledoEngine
