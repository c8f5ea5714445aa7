/*
 * Looks the key up in the shared group's defaults, uncached here.
 */
#include "common/date/DateSettings.h"

#include "common/settings/KRDefaultKeys.h"

QVariant dateSetting(const QString& key) { return KRDefaultKeys::sharedGroupDefaults().objectForKey(key); }
