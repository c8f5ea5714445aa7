/*
 * Defines the engine name that starts each of the sync engine's log lines.
 */
#include "sync/gtasks/GoogleTasksText.h"
#include "platform/StaticInit.h"

namespace GoogleTasksText {
const QString kEngineClass KR_CONSTANT_LEVEL(0) = QStringLiteral("SyncOperationGoogleTasks");
} // namespace GoogleTasksText
