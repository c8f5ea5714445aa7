#pragma once
// The preferences document the cloud service keeps: group key -> the group's entries. The one
// group is the shared cache ("KRCacheSharedCache"); colours travel as text and come back as
// colours under keys beginning with "UIColor".
//
// Thread rules: any thread; the shared cache serialises its own work.
#include "platform/time/TimeValue.h"

#include <QVariantMap>

namespace KROnlinePreferences {
// {"KRCacheSharedCache": every entry of the shared cache that has a value}.
QVariantMap currentPreferences();
// The service's document with each group whose local change mark (seconds, `marks`) is
// strictly later than the service's edit taken from `local` (or dropped when `local` has none).
QVariantMap merge(const QVariantMap& fromService, const QVariantMap& local, const QVariantMap& marks, platform::TimeValue serviceEdit);
// Writes the shared cache's group without announcing the writes as local changes, then asks the
// settings to reload (main thread).
void applyIncomingPreferences(const QVariantMap& preferences);
} // namespace KROnlinePreferences
