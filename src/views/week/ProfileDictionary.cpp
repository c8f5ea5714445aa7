/*
 * Defines the map keys for an item's span, continuation flags and calendar; each text equals its
 * constant's name, and VQProfileEntry::fromProfile looks its values up by them.
 */
#include "views/week/ProfileDictionary.h"
#include "platform/StaticInit.h"

namespace profilekeys {
const QString kStartTimeKey KR_CONSTANT_LEVEL(0) = QStringLiteral("kStartTimeKey");
const QString kEndTimeKey KR_CONSTANT_LEVEL(0) = QStringLiteral("kEndTimeKey");
const QString kContinuesBeforeKey KR_CONSTANT_LEVEL(0) = QStringLiteral("kContinuesBeforeKey");
const QString kContinuesAfterKey KR_CONSTANT_LEVEL(0) = QStringLiteral("kContinuesAfterKey");
const QString kCalendarIdentifierKey KR_CONSTANT_LEVEL(0) = QStringLiteral("kCalendarIdentifierKey");
} // namespace profilekeys
