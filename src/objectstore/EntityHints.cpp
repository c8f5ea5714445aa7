/*
 * Defines the userInfo keys once, so that code using the constants shares one spelling of each.
 */
#include "objectstore/EntityHints.h"
#include "platform/StaticInit.h"

namespace objectstore::entityhints {
const QString kNoEntityIndex KR_CONSTANT_LEVEL(0) = QStringLiteral("noEntityIndex");
const QString kFewRowsInSharedTable KR_CONSTANT_LEVEL(0) = QStringLiteral("fewRowsInSharedTable");
} // namespace objectstore::entityhints
