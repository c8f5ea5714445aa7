#pragma once
// Notification names the helper shell posts for the sync engine's events relayed by the main
// application: the sync engine's own names, which sync core defines.
#include "sync/core/SyncErrors.h"
