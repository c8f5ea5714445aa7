#pragma once
// The value forms of the cloud service's JSON records, both ways: dates, days merged with a time
// of day, time zones, colours, texts, numbers, lists and references by uid.
//
// Readers take what the parsed record holds under a key (an invalid QVariant for a missing key,
// a Nullptr-typed QVariant for JSON null, texts, numbers, lists, maps) and a default; they never
// fail and log nothing: malformed values give the default (a date text that holds no date gives
// none, see jsonToDate).
//
// Thread rules: the readers keep no shared state (dates are read without a shared formatter), so
// any thread may call them at once. An instance belongs to one engine run; its reference readers
// run inside that engine's store blocks.
#include "common/colors/KRColor.h"
#include "objectstore/Error.h"
#include "objectstore/Forward.h"
#include "objectstore/predicate/Predicate.h"
#include "platform/time/TimeValue.h"

#include <QString>
#include <QTimeZone>
#include <QVariant>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

class KRAbstractSyncInfo;
class KRCalCalendarStore;
class KRCalTask;
class KRProject;
class KRSyncAccount;
class SyncOperation;

class KROnlineObjectTransformer {
public:
    using Date = std::optional<platform::TimeValue>;

    explicit KROnlineObjectTransformer(SyncOperation* syncOperation = nullptr) : m_syncOperation(syncOperation) {}
    // The engine that owns this transformer; not owned.
    SyncOperation* syncOperation() const { return m_syncOperation; }
    void setSyncOperation(SyncOperation* op) { m_syncOperation = op; }

    static bool isJsonNull(const QVariant& value);

    // ---- Dates ----
    // "yyyy-MM-dd'T'HH:mm:ss'Z'" in GMT; the empty text for none.
    static QString dateToJson(Date date);
    // The first 19 characters read as a date and time of day in `zone` (GMT when none); what
    // follows is not read. Null or no text: the default. A text that holds no date (shorter
    // ones included): none. Later than the store's no-date moment: that moment.
    static Date jsonToDate(const QVariant& value, const std::optional<QTimeZone>& zone = std::nullopt, Date defaultValue = std::nullopt);
    // A day text "y-m-d" with the time of day of `time` in `zone`.
    static Date jsonToDateMergingTime(const QVariant& value, platform::TimeValue time, const QTimeZone& zone, Date defaultValue);

    // ---- Time zones: "offset|name|abbreviation" ----
    static QString timeZoneToJson(const QTimeZone& zone);
    // By name first, then by the offset (or a name in the first field).
    static std::optional<QTimeZone> jsonToTimeZone(const QVariant& value, const std::optional<QTimeZone>& defaultValue);

    // ---- Colours: "{r, g, b, a}" or "#RRGGBB" ----
    static KRColor jsonToColor(const QVariant& value, const KRColor& defaultValue);

    // ---- Texts and numbers ----
    static QString jsonToString(const QVariant& value, const QString& defaultValue);
    static qint32 jsonToInt(const QVariant& value, qint32 defaultValue);
    static QVariant jsonToInteger(const QVariant& value, const QVariant& defaultValue);
    static QVariant jsonToDouble(const QVariant& value, const QVariant& defaultValue);
    static QVariant jsonToIntegerArray(const QVariant& value, const QVariant& defaultValue);
    static QVariant jsonToDictArray(const QVariant& value, const QVariant& defaultValue);
    // Every newline character becomes one blank.
    static QString forceStringToSingleLine(const QString& text);

    // ---- Dictionaries of dates; none (and an error line) at the first bad value ----
    static std::optional<QVariantMap> dictionaryWithDatesToJson(const QVariantMap& dates);
    static std::optional<QVariantMap> dictionaryWithJsonToDates(const QVariantMap& texts);

    // ---- References by uid (inside the engine's store blocks) ----
    // The local object the engine's account knows under the uid, of `className` (subclasses
    // count; empty: any class), else the default.
    objectstore::ObjectPtr jsonToObjectWithUid(const QVariant& value, const QString& className, KRCalCalendarStore* store,
                                               const objectstore::ObjectPtr& defaultValue) const;
    // The record uids of the objects for the account, in order; objects without one are left out.
    static QVariantList uidArrayForOrderedSet(const objectstore::ObjectList& objects, const std::shared_ptr<KRSyncAccount>& account,
                                              KRCalCalendarStore* store);
    // Every uid of a list of texts looked up as jsonToObjectWithUid does, in order, each object
    // once; the default when the value is no list of texts or nothing was found.
    objectstore::ObjectList jsonToOrderedSetWithUids(const QVariant& value, const QString& className, KRCalCalendarStore* store,
                                                     const objectstore::ObjectList& defaultValue) const;
    // A task's parent (a template's parent template). An unknown uid gets a placeholder parent
    // copying the child's calendar, project, priority and date flags, whose record's last-modified
    // time is far in the past so that the parent's own record replaces it when it arrives.
    objectstore::ObjectPtr jsonToParentTaskWithUid(const QVariant& value, const std::shared_ptr<KRCalTask>& child, KRCalCalendarStore* store,
                                                   const objectstore::ObjectPtr& defaultValue) const;
    // A project's default template; an unknown uid gets a placeholder template in the account's
    // default task calendar and the project, marked like a placeholder parent.
    objectstore::ObjectPtr jsonToTaskTemplateWithUid(const QVariant& value, const std::shared_ptr<KRProject>& folder,
                                                     const std::shared_ptr<KRSyncAccount>& account, KRCalCalendarStore* store,
                                                     const objectstore::ObjectPtr& defaultValue) const;
    // The records the two above gave a uid since the last call (the incoming frame finds a uid
    // made after its page's prefetch there), and none kept after it.
    std::vector<std::shared_ptr<KRAbstractSyncInfo>> takePlaceholderRecords() const { return std::exchange(m_placeholderRecords, {}); }
    // The local object the account knows under the uid, of any class (empty name) or of the class
    // and its subclasses; none when unknown or of another class.
    objectstore::ObjectPtr objectForUid(const QString& uid, const QString& className, KRCalCalendarStore* store) const;
    // The object's entity is the class or one below it.
    static bool isKindOf(const objectstore::ObjectPtr& object, const QString& className);

    // ---- Smart-group filters ----
    // A filter travels as {"compoundPredicate": {"type", "subPredicates"}} or
    // {"comparisonPredicate": {"leftExpr", "rightExpr", "operator"}}; key paths under their wire
    // names, dates as date texts, stored objects (held as URIs) as their record uids. Writers give
    // an invalid QVariant (and log why) when any part can't be written: a filter is sent whole or
    // not at all.
    static QVariant predicateToJson(const objectstore::PredicatePtr& predicate, const QString& entityName,
                                    const std::shared_ptr<KRSyncAccount>& account, KRCalCalendarStore* store);
    // `dateKey`: the other side is a date key path, so numbers are dates.
    static QVariant expressionToJson(const objectstore::ExpressionPtr& expression, const std::shared_ptr<KRSyncAccount>& account,
                                     KRCalCalendarStore* store, bool dateKey = false);
    static QVariant constantValueExpressionToJson(const QVariant& constant, const std::shared_ptr<KRSyncAccount>& account,
                                                  KRCalCalendarStore* store, bool dateKey = false);
    // The wire name, or a null text.
    static QString comparisonOperatorToJson(const objectstore::PredicatePtr& comparison);
    // "Task" for tasks, else the empty text.
    static QString smartGroupEntityToJson(const QString& entityName);

    // Readers (inside the engine's store blocks; they may save `store` so that an object made
    // earlier in this sync has a lasting URI). A filter from the service is taken whole or
    // refused: any part that doesn't read (an unknown key, operator or object, a bad value) gives
    // none with a logged reason, never a filter with that part left out.
    objectstore::PredicatePtr jsonToPredicate(const QVariant& value, KRCalCalendarStore* store, const objectstore::PredicatePtr& defaultValue) const;
    objectstore::PredicatePtr jsonToComparisonPredicate(const QVariant& value, KRCalCalendarStore* store,
                                                        const objectstore::PredicatePtr& defaultValue) const;
    // Such a save that failed since the last call: the store rolled back what the page had
    // applied before it, so the page must fail as a whole (its save takes this).
    objectstore::Error takeFailedSave() const { return std::exchange(m_failedSave, {}); }
    // Null, no text or the empty text: the default; an unknown name: none.
    static std::optional<objectstore::Operator> jsonToComparisonOperator(const QVariant& value, std::optional<objectstore::Operator> defaultValue);
    static QVariant jsonToRelativeDayToken(const QVariant& value, const QVariant& defaultValue);
    static QVariant jsonToRelativeDayAggregate(const QVariant& value, const QVariant& defaultValue);
    static QString jsonToSmartGroupEntity(const QVariant& value, const QString& defaultValue);

private:
    void registerPlaceholder(const QString& uid, const objectstore::ObjectPtr& object, KRCalCalendarStore* store) const;

    SyncOperation* m_syncOperation = nullptr;
    mutable std::vector<std::shared_ptr<KRAbstractSyncInfo>> m_placeholderRecords;
    mutable objectstore::Error m_failedSave;
};
