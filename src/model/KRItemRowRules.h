#pragma once
// Values the items' save hooks derive, as plain functions: the hooks call them, and writers of
// rows that make no objects work out the same values with them.
#include "platform/time/TimeValue.h"

#include <QString>
#include <QVariant>
#include <QStringList>

class KRModelStore;
namespace objectstore {
class ManagedObjectContext;
}

namespace krmodel {

// The icons shown with an item's title: its calendar's, each tag's in list order, then its own;
// null when all are empty.
QString itemIconString(const QString& calendarIcon, const QStringList& tagIcons, const QString& icon);

// When an alarm fires for an item whose reference time is `itemTime`: its absolute time when it
// has one, else `relativeTrigger` seconds before the item's time (no date when the item has none).
platform::TimeValue alarmFireTime(platform::TimeValue absolute, qint64 relativeTrigger, platform::TimeValue itemTime);

// Whether the store's save processing could mark a saved record: one of an account the store
// doesn't ignore, or one without account. Reads the accounts (a few rows), then looks for one
// record without account. True when a read fails.
bool mayHoldMarkableRecords(objectstore::ManagedObjectContext& context, const KRModelStore& store);

// Takes a firing row's user notification (the row's stored localNotification value) out of the
// notification centre through the alarm subsystem's remover, as the row's deletion or move does;
// nothing without a remover or for an invalid value. Any thread.
void removeScheduledNotification(const QVariant& localNotification);

} // namespace krmodel
