#pragma once
// Small helpers of the event files: time zones by identifier (cached per thread) and the settings
// the event rules read.
#include "platform/time/TimeValue.h"

#include <QString>
#include <QVariant>

#include <unicode/timezone.h>

class KRModelStore;

namespace krevent {

// The given store, else the default store.
KRModelStore* storeOrDefault(KRModelStore* store);

// The zone named by the identifier; the display zone for an empty or unknown one. The reference
// stays valid on the calling thread.
const icu::TimeZone& zoneNamed(const QString& zoneId);
// The display zone's identifier.
QString displayZoneId();
// Same zone (by identifier; both empty counts as equal).
bool sameZone(const QString& a, const QString& b);

// Settings through the shared suite; `fallback` when the key has no value at all.
QVariant setting(const QString& key, const QVariant& fallback = {});

} // namespace krevent
