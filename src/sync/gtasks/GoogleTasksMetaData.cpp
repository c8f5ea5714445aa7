/*
 * Converts the task properties that Google Tasks has no field for into a JSON block and applies
 * such a block to a task again. On the way out, noteMetaDataFromTask builds the block and
 * notesWithMetaData appends it to the user's notes. On the way in, populateTask parses the text
 * and hands each value to a helper. The two directions share the key names and a convention: an
 * absent key leaves the property alone, except for the priority, while an empty value or "N"
 * clears it. The due date and completion state must be set on the task before populateTask runs,
 * because the due time and percentage depend on them.
 */
#include "sync/gtasks/GoogleTasksMetaData.h"

#include "common/colors/KRColor.h"
#include "common/logging/KRLog.h"
#include "model/KRCalAlarm.h"
#include "model/KRCalRecurrenceRule.h"
#include "model/KRCalTask.h"
#include "model/KRLocation.h"
#include "model/KRModelStore.h"
#include "model/KRTag.h"
#include "platform/time/TimeValue.h"
#include "sync/gcal/GoogleMetaData.h"
#include "sync/gcal/GoogleRecurrence.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

using objectstore::ObjectList;

namespace GoogleTasksMetaData {

namespace {
// Keys of the block.
const QString kStart = QStringLiteral("ST");
const QString kDueTime = QStringLiteral("DT");
const QString kFCPriority = QStringLiteral("A");
const QString kPriority = QStringLiteral("P");
const QString kPercent = QStringLiteral("C");
const QString kColor = QStringLiteral("COLOR");
const QString kChecklist = QStringLiteral("CK");
const QString kFlag = QStringLiteral("S");
const QString kAction = QStringLiteral("AC");
const QString kURL = QStringLiteral("U");
const QString kLocations = QStringLiteral("L");
const QString kAlarms = QStringLiteral("G");
const QString kRule = QStringLiteral("R");
const QString kRuleType = QStringLiteral("RT");
// Not a key but the value written under "ST" for no start and under "DT" for no due time.
const QString kNone = QStringLiteral("N");
// Keys of one place.
const QString kPlaceTitle = QStringLiteral("title");
const QString kPlaceDescription = QStringLiteral("description");
const QString kPlaceLatitude = QStringLiteral("lat");
const QString kPlaceLongitude = QStringLiteral("lon");

// Writes a moment in UTC as five numbers without padding, so 09:07 UTC on 5 March 2024 becomes
// "2024:3:5:9:7". Seconds are dropped. The count of five tells the reader that a time is included.
QString utcParts(platform::TimeValue t)
{
    const QDateTime d = platform::toQDateTime(t).toUTC();
    return QStringLiteral("%1:%2:%3:%4:%5").arg(d.date().year()).arg(d.date().month()).arg(d.date().day()).arg(d.time().hour()).arg(d.time().minute());
}

// Writes a day without a time as three numbers, taken from the local calendar. In UTC+2 the local
// midnight of 5 March is still 4 March in UTC, so a UTC date would name the wrong day.
QString localDayParts(platform::TimeValue t)
{
    const QDate d = platform::toQDateTime(t).toLocalTime().date();
    return QStringLiteral("%1:%2:%3").arg(d.year()).arg(d.month()).arg(d.day());
}

// Whole numbers separated by ":"; nullopt when a part is not one.
std::optional<QList<int>> numberParts(const QString& text)
{
    // Empty text splits into one empty part and so yields nullopt. The number of parts is not
    // checked here; callers must do that before indexing.
    QList<int> out;
    for (const QString& part : text.split(QLatin1Char(':'))) {
        bool ok = false;
        const int n = part.trimmed().toInt(&ok);
        if (!ok)
            return std::nullopt;
        out << n;
    }
    return out;
}

// Needs exactly five numbers, which callers check first. A date that does not exist, such as 30
// February, gives nullopt.
std::optional<platform::TimeValue> utcTime(const QList<int>& p)
{
    const QDateTime d(QDate(p[0], p[1], p[2]), QTime(p[3], p[4]), Qt::UTC);
    return d.isValid() ? std::optional(platform::fromQDateTime(d)) : std::nullopt;
}

// The counterpart for values that carry no zone: the day and time are read in the zone of this
// device.
std::optional<platform::TimeValue> localTime(const QDate& day, int hour, int minute)
{
    const QDateTime d(day, QTime(hour, minute), Qt::LocalTime);
    return d.isValid() ? std::optional(platform::fromQDateTime(d)) : std::nullopt;
}

// Accepts a number where a string is expected, dropping the fraction, so 3 reads as "3". Any other
// type gives empty text, which most callers take as a request to clear.
QString text(const QJsonValue& v)
{
    if (v.isString())
        return v.toString();
    if (v.isDouble())
        return QString::number(qint64(v.toDouble()));
    return {};
}

// Reads numbers, booleans and numeric strings alike, because the block itself mixes them: "P" is
// written as a string, "S" as a number. Text that is not a number gives 0.
qint64 integer(const QJsonValue& v)
{
    if (v.isDouble())
        return qint64(v.toDouble());
    if (v.isBool())
        return v.toBool() ? 1 : 0;
    return v.toString().trimmed().toLongLong();
}

// Lists the places with only the fields that have a value. A place with none still yields an empty
// object.
QJsonArray placesOf(const KRCalTask& task)
{
    QJsonArray out;
    for (auto& o : task.objectsForKey(QStringLiteral("locations"))) {
        auto place = std::dynamic_pointer_cast<KRLocation>(o);
        if (!place)
            continue;
        QJsonObject entry;
        if (!place->title().isEmpty())
            entry.insert(kPlaceTitle, place->title());
        if (!place->locationDescription().isEmpty())
            entry.insert(kPlaceDescription, place->locationDescription());
        const double lat = place->doubleForKey(QStringLiteral("latitude")), lon = place->doubleForKey(QStringLiteral("longitude"));
        // Latitude and longitude both being 0 stands for no coordinates. A single 0 is valid, so a
        // place on the equator at longitude 12.5 keeps both numbers.
        if (lat != 0 || lon != 0) {
            entry.insert(kPlaceLatitude, lat);
            entry.insert(kPlaceLongitude, lon);
        }
        out.append(entry);
    }
    return out;
}

// Writes each alarm as a letter and a number: "R-900.000000" for a relative trigger of -900, "A"
// and the time for an absolute one. The fixed format avoids exponents in large values.
QJsonArray alarmsOf(const KRCalTask& task)
{
    QJsonArray out;
    for (auto& alarm : task.alarms()) {
        if (alarm->usesRelativeTrigger())
            out.append(QStringLiteral("R%1").arg(double(alarm->relativeTrigger()), 0, 'f', 6));
        else
            out.append(QStringLiteral("A%1").arg(alarm->absoluteTriggerTime(), 0, 'f', 6));
    }
    return out;
}

// A value missing on either side never counts as equal.
bool samePlace(const KRLocation& place, const QJsonObject& entry)
{
    const auto sameText = [](const QString& mine, const QJsonValue& theirs) {
        return !mine.isEmpty() && theirs.isString() && theirs.toString() == mine;
    };
    const double lat = place.doubleForKey(QStringLiteral("latitude")), lon = place.doubleForKey(QStringLiteral("longitude"));
    // The same convention as in placesOf. A place lacking a title, description or coordinates
    // therefore matches no entry, and mergePlaces replaces it with a new object.
    const bool hasCoordinates = lat != 0 || lon != 0;
    return sameText(place.title(), entry.value(kPlaceTitle)) && sameText(place.locationDescription(), entry.value(kPlaceDescription))
           && hasCoordinates && entry.value(kPlaceLatitude).isDouble() && entry.value(kPlaceLongitude).isDouble()
           && entry.value(kPlaceLatitude).toDouble() == lat && entry.value(kPlaceLongitude).toDouble() == lon;
}

// Brings the task's places in line with the entries while keeping the objects that already match,
// so unchanged places are not deleted and made again. Places without a matching entry are deleted,
// entries without a matching place are inserted.
void mergePlaces(KRCalTask& task, const QJsonArray& entries, KRModelStore* store)
{
    ObjectList kept, removed;
    std::vector<bool> matched(entries.size(), false);
    for (auto& o : task.objectsForKey(QStringLiteral("locations"))) {
        auto place = std::dynamic_pointer_cast<KRLocation>(o);
        bool keep = false;
        // Each entry can be claimed once. With two identical local places and one such entry, the
        // first is kept and the second is removed.
        for (qsizetype i = 0; place && i < entries.size(); ++i)
            if (!matched[i] && samePlace(*place, entries[i].toObject())) {
                matched[i] = keep = true;
                break;
            }
        (keep ? kept : removed).push_back(o);
    }
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (matched[i] || !entries[i].isObject())
            continue;
        const QJsonObject entry = entries[i].toObject();
        auto place = store->insertNewObjectOfType<KRLocation>();
        if (!place)
            continue;
        place->setTitle(entry.value(kPlaceTitle).toString());
        place->setLocationDescription(entry.value(kPlaceDescription).toString());
        // A missing coordinate reads as 0, so an entry without both ends up as a place without
        // coordinates.
        place->setValue(entry.value(kPlaceLatitude).toDouble(), QStringLiteral("latitude"));
        place->setValue(entry.value(kPlaceLongitude).toDouble(), QStringLiteral("longitude"));
        kept.push_back(place);
    }
    // The task gets its new set before the dropped places are deleted, so it no longer lists them
    // when they go.
    task.setObjects(kept, QStringLiteral("locations"));
    for (auto& o : removed)
        store->deleteObject(o);
}

// Alarms are not compared but replaced as a whole, so an empty array removes them all.
void rebuildAlarms(KRCalTask& task, const QJsonArray& entries, KRModelStore* store)
{
    for (auto& alarm : task.alarms())
        store->deleteObject(alarm);
    ObjectList alarms;
    for (const QJsonValue& v : entries) {
        const QString entry = v.toString();
        // An entry needs one of the two known letters and at least one character after it.
        // Anything else is skipped without affecting the other alarms.
        if (entry.size() < 2 || (entry[0] != QLatin1Char('R') && entry[0] != QLatin1Char('A')))
            continue;
        bool ok = false;
        const double n = entry.mid(1).toDouble(&ok);
        if (!ok || !std::isfinite(n))
            continue;
        auto alarm = store->insertNewObjectOfType<KRCalAlarm>();
        if (!alarm)
            continue;
        // Relative triggers are whole numbers, so the decimals written by alarmsOf are rounded
        // away; absolute times keep their fraction.
        if (entry[0] == QLatin1Char('R'))
            alarm->setRelativeTrigger(qint64(std::llround(n)));
        else
            alarm->setAbsoluteTriggerTime(n);
        alarms.push_back(alarm);
    }
    task.setObjects(alarms, QStringLiteral("alarms"));
}

// The number of parts decides the meaning: three are a local day without a time, five a UTC
// moment. Any other count, or a date that does not exist, leaves the present start untouched.
void applyStart(KRCalTask& task, const QString& value)
{
    if (value == kNone) {
        task.setStartTime(platform::noDateTime);
        return;
    }
    const auto p = numberParts(value);
    if (p && p->size() == 3) {
        if (const auto t = localTime(QDate((*p)[0], (*p)[1], (*p)[2]), 0, 0)) {
            task.setStartDateIncludesTime(false);
            task.setStartTime(*t);
        }
    } else if (p && p->size() == 5) {
        if (const auto t = utcTime(*p)) {
            task.setStartDateIncludesTime(true);
            task.setStartTime(*t);
        }
    }
}

// "N" removes only the time and leaves the due date itself in place. Text that cannot be read
// changes nothing.
void applyDueTime(KRCalTask& task, const QString& value)
{
    if (value == kNone) {
        task.setDueDateIncludesTime(false);
        return;
    }
    const auto p = numberParts(value);
    std::optional<platform::TimeValue> t;
    // Two parts hold only an hour and minute, which are put on the local day of the due date the
    // task already has: "14:30" on a task due 5 March gives 14:30 local time that day. Without a
    // due date there is no day to use and the value is ignored.
    if (p && p->size() == 2 && !platform::isNoDate(task.dueTime()))
        t = localTime(platform::toQDateTime(task.dueTime()).toLocalTime().date(), (*p)[0], (*p)[1]);
    else if (p && p->size() == 5)
        t = utcTime(*p);
    if (t) {
        task.setDueDateIncludesTime(true);
        task.setDueTime(*t);
    }
}

// Empty text clears the recurrence. Otherwise the first line starting with RRULE is the only one
// used, and text without such a line leaves the task's present rule unchanged.
void applyRule(KRCalTask& task, const QJsonObject& block, KRModelStore* store)
{
    const QString rule = text(block.value(kRule));
    if (rule.isEmpty()) {
        task.setRecurrenceRule(nullptr, true);
        task.setRecurrenceType(0);
        return;
    }
    for (const QString& line : rule.split(QLatin1Char('\n'))) {
        if (!line.startsWith(QLatin1String("RRULE")))
            continue;
        const GoogleRecurrence::Incoming incoming = GoogleRecurrence::fromGoogle({line}, store);
        // A rule that cannot be converted also leaves the present one in place.
        if (!incoming.rule)
            return;
        task.setRecurrenceRule(incoming.rule, true);
        // A negative number is raised to 0 before the cast, since -1 as an unsigned value would
        // become a huge one.
        if (block.contains(kRuleType))
            task.setRecurrenceType(quint64(std::max<qint64>(0, integer(block.value(kRuleType)))));
        return;
    }
}
} // namespace

QString escapedIcon(const QString& icon)
{
    QString out;
    for (const QChar c : icon) {
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c.unicode() < 0x80)
            out += c;
        else
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    return out;
}

// Reverses escapedIcon and gives up on the whole text at the first broken escape rather than
// returning part of an icon.
std::optional<QString> unescapedIcon(const QString& text)
{
    if (text.size() > kMaxIconLength)
        return std::nullopt;
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != QLatin1Char('\\')) {
            out += text[i];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == QLatin1Char('\\')) {
            out += QLatin1Char('\\');
            ++i;
            continue;
        }
        // A backslash is "\\" or "\u" and four hexadecimal digits.
        if (i + 5 >= text.size() || text[i + 1] != QLatin1Char('u'))
            return std::nullopt;
        bool ok = false;
        const QString hex = text.mid(i + 2, 4);
        const uint unit = hex.toUInt(&ok, 16);
        if (!ok || hex.size() != 4)
            return std::nullopt;
        out += QChar(char16_t(unit));
        // Skips the "u" and the four digits; the loop's own increment covers the backslash.
        i += 5;
    }
    return out;
}

// Writes every key even when the property is empty, apart from "RT", which accompanies a rule.
// This lets the reader tell a cleared property from one the block says nothing about.
QString noteMetaDataFromTask(const KRCalTask& task)
{
    QJsonObject block;
    const platform::TimeValue start = task.startTime();
    block.insert(kStart, platform::isNoDate(start) ? kNone : task.startDateIncludesTime() ? utcParts(start) : localDayParts(start));
    const platform::TimeValue due = task.dueTime();
    block.insert(kDueTime, task.dueDateIncludesTime() && !platform::isNoDate(due) ? utcParts(due) : kNone);
    const auto fc = task.fcPriority();
    block.insert(kFCPriority, fc ? fc->priorityString() : QString());
    block.insert(kPriority, task.priority() != KRTaskPriority::None ? QString::number(task.priority()) : QString());
    const qint64 percent = task.percentComplete();
    // Only 1 to 99 are kept; 0 and 100 are both written as 0, so the block never expresses
    // completion.
    block.insert(kPercent, percent >= 1 && percent <= 99 ? percent : 0);
    block.insert(GoogleMetaData::kIconKey, escapedIcon(task.icon()));
    const QColor color = task.itemColor();
    block.insert(kColor, color.isValid() ? expanded::hexStringFromColor(KRColor::fromQColor(color)) : QString());
    block.insert(kChecklist, task.type());
    block.insert(kFlag, task.flagged() ? 1 : 0);
    block.insert(kAction, task.action());
    block.insert(kURL, task.url());
    block.insert(GoogleMetaData::kTagsKey, KRTag::tagsAsString(task.tags()));
    block.insert(kLocations, placesOf(task));
    block.insert(kAlarms, alarmsOf(task));
    QString rule;
    auto recurrence = task.recurrenceRule();
    if (task.hasRecurrence() && recurrence) {
        // The rule is converted relative to the start for recurrence type 2 and to the due time
        // for the others.
        const platform::TimeValue anchor = task.recurrenceType() == 2 ? task.startTime() : task.dueTime();
        rule = GoogleRecurrence::toGoogle(recurrence.get(), anchor, task.isAllDay());
        block.insert(kRuleType, qint64(task.recurrenceType()));
    }
    // An empty rule is written as well, because applyRule reads it as the order to remove the
    // recurrence.
    block.insert(kRule, rule);
    // The compact form keeps the block on one line, as line feeds inside values are escaped by
    // JSON.
    return QString::fromUtf8(QJsonDocument(block).toJson(QJsonDocument::Compact));
}

QString notesWithMetaData(const QString& notes, const QString& block)
{
    if (notes.isEmpty())
        return GoogleMetaData::kMarker + block;
    return notes + QLatin1Char('\n') + GoogleMetaData::kMarker + block;
}

// Applies the keys that are present, one by one. Calling it with an unreadable block is allowed
// and comes down to applying an empty object.
void populateTask(KRCalTask& task, const QString& blockText, KRModelStore* store)
{
    std::optional<QJsonObject> parsed;
    // An overlong block is not parsed but does not end the method either, so the priority is still
    // reset below.
    if (blockText.size() > kMaxBlockLength)
        KR_LOG_WARN(QStringLiteral("[GoogleTasksObjectTransformer populateTask:fromNoteMetaData:]  Metadata block of %1 characters ignored")
                        .arg(blockText.size()));
    else
        parsed = GoogleMetaData::parseBlock(blockText);
    const QJsonObject block = parsed.value_or(QJsonObject());

    if (block.contains(kFCPriority)) {
        const QString fc = text(block.value(kFCPriority));
        task.setFCPriority(fc.isEmpty() ? std::nullopt : std::optional(KRCalFCPriority(fc)));
    }
    task.setPriority(block.contains(kPriority) ? integer(block.value(kPriority)) : KRTaskPriority::None);
    if (block.contains(kChecklist))
        task.setType(integer(block.value(kChecklist)));
    if (block.contains(kStart))
        applyStart(task, text(block.value(kStart)));
    if (block.contains(kDueTime))
        applyDueTime(task, text(block.value(kDueTime)));
    if (block.contains(GoogleMetaData::kTagsKey)) {
        const auto tags = KRTag::tagsFromString(text(block.value(GoogleMetaData::kTagsKey)), GoogleMetaData::kTagDelimiter, store);
        task.setObjects(ObjectList(tags.begin(), tags.end()), QStringLiteral("tags"));
    }
    // A completed task keeps its percentage. For an open one the value is held to 0 to 99, so 150
    // becomes 99 and the block cannot complete the task.
    if (block.contains(kPercent) && !task.isCompleted())
        task.setValue(std::clamp<qint64>(integer(block.value(kPercent)), 0, 99), QStringLiteral("percentComplete"));
    if (block.contains(GoogleMetaData::kIconKey)) {
        const QString icon = text(block.value(GoogleMetaData::kIconKey));
        // A single character is taken as it is, since no escape is that short. Longer text must
        // decode, or the icon is cleared.
        task.setIcon(icon.size() > 1 ? unescapedIcon(icon).value_or(QString()) : icon);
    }
    if (block.contains(kColor)) {
        const QJsonValue c = block.value(kColor);
        // An empty or non-string value gives an invalid QColor, which noteMetaDataFromTask in turn
        // writes as empty text.
        task.setItemColor(c.isString() && !c.toString().isEmpty() ? expanded::colorWithKRHexString(c.toString()).toQColor() : QColor());
    }
    if (block.contains(kFlag))
        task.setFlagged(integer(block.value(kFlag)) != 0);
    if (block.contains(kAction))
        task.setAction(integer(block.value(kAction)));
    if (block.contains(kURL))
        task.setValue(text(block.value(kURL)), QStringLiteral("url"));
    if (block.contains(kLocations))
        mergePlaces(task, block.value(kLocations).toArray(), store);
    if (block.contains(kAlarms))
        rebuildAlarms(task, block.value(kAlarms).toArray(), store);
    if (block.contains(kRule))
        applyRule(task, block, store);
}

} // namespace GoogleTasksMetaData
