/*
 * Defines the one shared list of zone names that the date tests loop over.
 */
#include "DateTestSupport.h"
#include "platform/StaticInit.h"

namespace datetest {
const QStringList kZones KR_CONSTANT_LEVEL(0){QStringLiteral("America/New_York"), QStringLiteral("Australia/Sydney"),
                                              QStringLiteral("Asia/Kolkata"), QStringLiteral("Pacific/Apia")};
} // namespace datetest
