#pragma once
// Value conversions between Toodledo's JSON and the store, shared by the request layer and the
// mapping: the form text of a request, the loose readers of received values (a wrong type, a null
// or an empty text gives the caller's default), ids, floating dates, priorities, icons, colours
// and the repeat text.
//
// Toodledo times are floating: the seconds read as GMT give the wall-clock reading the user sees
// in every zone. Only "modified" is a true instant.
//
// Stateless; any thread.
#include "platform/time/TimeValue.h"

#include <QColor>
#include <QJsonObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace ToodledoValues {

// ---- Requests ----
// Every byte of the UTF-8 text percent-escaped but letters, digits and "-_.~".
QString urlEncodeStringForToodledo(const QString& value);
// "key=value" pairs joined by "&", keys as they are, values escaped. Lists and maps go as compact
// JSON, dates (QDateTime) as seconds since 1970, numbers in their printed form; any other kind is
// left out with a log line.
QString queryStringFromDict(const QVariantMap& values);
// A number's printed form: whole numbers without decimals.
QString printedNumber(double value);

// ---- Received values ----
bool isJsonNull(const QVariant& value);
bool isJsonNumber(const QVariant& value);
// The leading integer of a text ("12ab" 12, "ab" 0).
qint64 integerValueOfText(const QString& text);
// null: def; a number: itself; a text (an empty one too): its integer value; else def.
std::optional<double> jsonToNumber(const QVariant& value, std::optional<double> def);
// null: def; a non-empty text or a number: its integer value; else def.
qint64 jsonToInteger(const QVariant& value, qint64 def);
// null: def; a non-empty text: itself; a number: its printed form; else def.
QString jsonToString(const QVariant& value, const QString& def = QString());
// A non-empty text holding a JSON object, its values as QJsonValue::toVariant gives them; else
// nullopt.
std::optional<QVariantMap> jsonToDictionary(const QVariant& value);
// jsonToString; the id "0" gives def.
QString jsonToUID(const QVariant& value, const QString& def = QString());
// Seconds since 1970 (a text other than "0", or a number above 0); floating values are moved
// from their GMT reading to the same local reading.
std::optional<platform::TimeValue> jsonToDate(const QVariant& value, bool floating, std::optional<platform::TimeValue> def);
// The calendar day a stamp names (Toodledo sends a day as its noon GMT) as that day's start on
// the local wall clock.
std::optional<platform::TimeValue> jsonWithNoonDate(const QVariant& value, std::optional<platform::TimeValue> def);

// ---- Priorities: local 0 none, 1 top, 5 high, 10 normal, 15 low; Toodledo -1..3 ----
qint64 jsonToPriority(const QVariant& value, qint64 def);
// nullopt for a local value the table does not list (the caller sends 0).
std::optional<qint64> priorityToJson(qint64 priority);

// ---- Icons and colours ----
// Percent escapes of the UTF-8 bytes with every "%" written as "x"; a literal "x" is escaped
// first ("x78"), so readers that only swap "x" back to "%" still decode it.
QString iconToJson(const QString& icon);
QString jsonToIcon(const QVariant& value, const QString& def = QString());
// "#RRGGBB"; an invalid colour gives "".
QString colorToJson(const QColor& color);
// "#" and six hex digits; anything else gives an invalid colour.
QColor jsonToColor(const QVariant& value);

// ---- Ids and dates sent ----
// The numeric value of an id text; null or non-numeric text gives 0.
double uidToJson(const QString& uid);
// Seconds since 1970 of the local wall-clock reading taken as GMT; nullopt for no date.
std::optional<double> dateToJson(platform::TimeValue date);
// 12:00 of the date's local day.
platform::TimeValue dateAtNoon(platform::TimeValue date);

// ---- Repeat text ----
extern const QString kRepeatParent;
extern const QString kRepeatFromCompletion;
extern const QString kRepeatFastForward;
struct RepeatText {
    bool withParent = false;  // the text named "PARENT"
    bool fromCompletion = false;
    bool fastForward = false;
    QString rrule; // "RRULE:" and the rule body; empty with withParent
};
// nullopt for null, a non-text or an empty text.
std::optional<RepeatText> jsonToRecurrence(const QVariant& value);
// The rule body (an RRULE line without "RRULE:" and line ends) with the flags appended.
QString recurrenceToJson(const QString& icalRule, bool fromCompletion, bool fastForward);

} // namespace ToodledoValues
