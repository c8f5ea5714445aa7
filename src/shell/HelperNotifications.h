#pragma once
// Notification names the helper shell posts for the sync engine's events relayed by the main
// application (the sync engine posts the same names for its own).
#include <QString>

inline const QString KRSyncStatusStartedNotification = QStringLiteral("KRSyncStatusStartedNotification");
