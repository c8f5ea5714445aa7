#pragma once
// What an event looked like on both sides when it was last in step, kept in its record's
// xProperties as a hash per Google field: "localFields" (the event as this side would send it)
// and "googleFields" (the event as Google gave it). A change since then is told per field, so a
// patch sends only the fields changed here and a refused conditional write (412) is merged field
// by field.
//
// Pure functions; any thread.
#include <QJsonObject>
#include <QStringList>
#include <QVariantMap>

namespace GoogleEventBase {

inline const QString kLocalFields = QStringLiteral("localFields");
inline const QString kGoogleFields = QStringLiteral("googleFields");

// The fields of an event that are compared; the others ("id", "sequence", the organizer, an
// instance's ids) are Google's or fixed.
const QStringList& trackedFields();
// A hash of each tracked field's value ("" for an absent or null one).
QVariantMap hashes(const QJsonObject& event);
// The same, taking a field's hash from `knownHashes` (the hashes of `known`) where its value equals
// the one in `known`: both sides of an event in step mostly agree, and hashing is the costly part.
QVariantMap hashes(const QJsonObject& event, const QJsonObject& known, const QVariantMap& knownHashes);
// The tracked fields whose value differs from the base; every one when there is no base.
QStringList changedFields(const QVariantMap& base, const QJsonObject& event);

} // namespace GoogleEventBase
