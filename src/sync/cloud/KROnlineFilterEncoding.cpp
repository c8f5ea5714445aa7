// Smart-group filters on the cloud service's wire, both ways (see the header). Reading is strict:
// a filter that would come out narrower or wider than the service's (a part left out, an object
// that isn't here, an operator that isn't known) is refused whole, so a group is never changed
// to select something else than the user made it select.
#include "sync/cloud/KROnlineObjectTransformer.h"

#include "common/logging/KRLog.h"
#include "model/KRSmartGroup.h"
#include "model/KRSyncAccount.h"
#include "objectstore/predicate/PredicateValues.h"
#include "platform/time/TimeValue.h"
#include "store/KRCalCalendarStore.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QUrl>

using objectstore::CompoundType;
using objectstore::Expression;
using objectstore::ExpressionPtr;
using objectstore::ExpressionType;
using objectstore::Operator;
using objectstore::Predicate;
using objectstore::PredicatePtr;

namespace {

// Each prefix names the step that logs. A refusal deep inside a nested filter therefore usually
// leaves several lines, from the comparison that failed outwards through the compounds that held
// it.
const QString kWriteFilter = QStringLiteral("[KROnlineObjectTransformer predicateToJson:]  ");
const QString kWriteExpression = QStringLiteral("[KROnlineObjectTransformer expressionToJson:]  ");
const QString kWriteConstant = QStringLiteral("[KROnlineObjectTransformer constantValueExpressionToJson:]  ");
const QString kWriteOperator = QStringLiteral("[KROnlineObjectTransformer comparisonOperatorToJson:]  ");
const QString kWriteEntity = QStringLiteral("[KROnlineObjectTransformer smartGroupEntityToJson:]  ");
const QString kReadFilter = QStringLiteral("[KROnlineObjectTransformer jsonToPredicate:]  ");
const QString kReadComparison = QStringLiteral("[KROnlineObjectTransformer jsonToComparisonPredicate:]  ");
const QString kReadEntity = QStringLiteral("[KROnlineObjectTransformer jsonToSmartGroupEntity:]  ");

// Both directions use these names, so a change here alters what is sent and what is understood.
// The filter "priority at least 2" stands on the wire as {"comparisonPredicate": {"leftExpr":
// "priority", "operator": ">=", "rightExpr": "2"}}; a compound holds a list of such objects under
// subPredicates.
const QString kCompoundKey = QStringLiteral("compoundPredicate");
const QString kComparisonKey = QStringLiteral("comparisonPredicate");
const QString kTypeKey = QStringLiteral("type");
const QString kSubPredicatesKey = QStringLiteral("subPredicates");
const QString kLeftKey = QStringLiteral("leftExpr");
const QString kRightKey = QStringLiteral("rightExpr");
const QString kOperatorKey = QStringLiteral("operator");
const QString kTaskEntity = QStringLiteral("KRCalTask");
const QString kTaskWireEntity = QStringLiteral("Task");

// One table serves both directions: writing searches it by op, reading by name. An operator may
// have several rows, as Contains does, and then each of its names is understood on reading.
struct OperatorName {
    Operator op;
    // UTF-16, because one name of Contains holds the single ellipsis character U+2026, which
    // Latin-1 text could not carry.
    const char16_t* name;
};
// The first name of an operator is the one written.
constexpr OperatorName kOperators[] = {
    {Operator::LessThan, u"<"},           {Operator::LessThanOrEqual, u"<="},   {Operator::GreaterThan, u">"},
    {Operator::GreaterThanOrEqual, u">="}, {Operator::EqualTo, u"=="},          {Operator::NotEqualTo, u"!="},
    {Operator::Matches, u"matches"},      {Operator::Like, u"like"},            {Operator::BeginsWith, u"[="},
    {Operator::EndsWith, u"=]"},          {Operator::In, u"in"},                {Operator::Contains, u"[=...=]"},
    {Operator::Contains, u"[=\u2026=]"},  {Operator::Between, u"between"},
};

// What a wire key name stands for and how its right side is read.
enum class RightForm { Date, CreatedDate, Integer, Text, Project, Context, Tags };
// Ties a key path of the local model to its name on the wire. The form matters mostly for reading,
// where the right side arrives as text or a list and its meaning depends on the key; writing uses
// it just to recognise date keys.
struct KeyName {
    const char* keyPath;
    const char* wireName;
    RightForm form;
    const char* what; // names the value in refusals
};
// Key paths and wire names must each stay unique, as both lookups stop at the first match. A wire
// name without a row here makes the reader refuse the filter that uses it, so a new key needs a
// row before such filters can arrive.
constexpr KeyName kKeys[] = {
    {"endDateInternal", "dueDate", RightForm::Date, "Due Date"},
    {"startDateInternal", "startDate", RightForm::Date, "Start Date"},
    {"completedDate", "compDate", RightForm::Date, "Completion Date"},
    {"createdDate", "createdDate", RightForm::CreatedDate, "Created Date"},
    {"flaggedInteger", "flagged", RightForm::Integer, "Flagged value"},
    {"percentComplete", "complete", RightForm::Integer, "Percent Compete"},
    {"priorityInteger", "priority", RightForm::Integer, "Priority"},
    {"typeInteger", "type", RightForm::Integer, "Task Type"},
    {"notesInfoCountInternal", "noteCount", RightForm::Integer, "Note Count"},
    {"actionInteger", "action", RightForm::Integer, "Action"},
    {"FCPriority", "fcPriority", RightForm::Text, "FCPriority"},
    {"title", "title", RightForm::Text, "Title"},
    {"project", "project", RightForm::Project, "Project"},
    {"context", "context", RightForm::Context, "Context"},
    {"tags", "tags", RightForm::Tags, "Tags"},
};

// Returns a pointer into the static table, or null for a path without a row. Writing does not
// treat null as an error: expressionToJson then sends the path unchanged.
const KeyName* keyByPath(const QString& path)
{
    for (const KeyName& k : kKeys)
        if (path == QLatin1String(k.keyPath))
            return &k;
    return nullptr;
}
// The counterpart for reading. Here null does end the work: jsonToComparisonPredicate refuses a
// comparison whose key it cannot name, since it would not know how to read the right side.
const KeyName* keyByWireName(const QString& name)
{
    for (const KeyName& k : kKeys)
        if (name == QLatin1String(k.wireName))
            return &k;
    return nullptr;
}
bool isDateForm(RightForm f) { return f == RightForm::Date || f == RightForm::CreatedDate; }

namespace values = objectstore::predicate_values;
bool isWireText(const QVariant& v) { return values::isString(v); }
bool isRealNumber(const QVariant& v) { return values::isNumeric(v) && !values::isIntegral(v); }
// A value of the wire as the service wrote it, for log lines.
QString describeWire(const QVariant& v)
{
    // QVariant::toString gives an empty text for a list or a map, so these are shown as compact
    // JSON; otherwise the log line would not say what was refused.
    if (v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QVariantMap)
        return QString::fromUtf8(QJsonDocument::fromVariant(v).toJson(QJsonDocument::Compact));
    return v.toString();
}

} // namespace

// ---- Writing ----

QVariant KROnlineObjectTransformer::predicateToJson(const PredicatePtr& predicate, const QString& entityName,
                                                    const std::shared_ptr<KRSyncAccount>& account, KRCalCalendarStore* store)
{
    // Writes a predicate tree by recursion. An invalid QVariant means it could not be written and
    // is passed up through the levels, so the caller gets the whole filter or nothing.
    if (!predicate) {
        KR_LOG_ERROR(kWriteFilter + QStringLiteral("Cannot transform nil predicate"));
        return {};
    }
    switch (predicate->kind()) {
    case Predicate::Kind::Compound: {
        QVariantList parts;
        for (const PredicatePtr& sub : predicate->subpredicates()) {
            const QVariant part = predicateToJson(sub, entityName, account, store);
            // Leaving the part out would change the selection: an AND with one condition fewer
            // selects more, an OR with one fewer selects less.
            if (!part.isValid())
                return {};
            parts << part;
        }
        // Indexed by the numeric value of CompoundType, so the order of these names must follow
        // that enum: 0 is NOT, 1 is AND, 2 is OR.
        static const char* const kTypes[] = {"NOT", "AND", "OR"};
        return QVariantMap{{kCompoundKey, QVariantMap{{kTypeKey, QString::fromLatin1(kTypes[int(predicate->compoundType())])},
                                                      {kSubPredicatesKey, parts}}}};
    }
    case Predicate::Kind::Comparison: {
        const ExpressionPtr& left = predicate->leftExpression();
        const ExpressionPtr& right = predicate->rightExpression();
        // True when a side is a key path the table lists as a date. A null expression, a constant
        // or an unlisted path gives false.
        auto datePath = [](const ExpressionPtr& e) {
            const KeyName* k = e && e->type() == ExpressionType::KeyPath ? keyByPath(e->keyPath()) : nullptr;
            return k && isDateForm(k->form);
        };
        // Worked out before either side is written, because a date constant is a plain number and
        // cannot be recognised alone. The key path may stand on either side, so both are looked at
        // and the answer goes to both calls.
        const bool dates = datePath(left) || datePath(right);
        const QVariant l = expressionToJson(left, account, store, dates);
        const QVariant r = expressionToJson(right, account, store, dates);
        const QString op = comparisonOperatorToJson(predicate);
        // A constant of nil passes this check: it is written as a null QString, and a QVariant
        // holding one is still valid. An invalid QVariant is what marks a side that failed, and a
        // null QString marks a missing operator.
        if (!l.isValid() || !r.isValid() || op.isNull()) {
            KR_LOG_ERROR(kWriteFilter + QStringLiteral("Missing component, skipping comparison predicate: %1").arg(predicate->format()));
            return {};
        }
        return QVariantMap{{kComparisonKey, QVariantMap{{kLeftKey, l}, {kRightKey, r}, {kOperatorKey, op}}}};
    }
    default:
        KR_LOG_ERROR(kWriteFilter + QStringLiteral("Unexpected predicate type: %1").arg(predicate->format()));
        return {};
    }
}

// Gives a text for a key path or single constant, a list of texts for a list, and an invalid
// QVariant for what cannot be written. dateKey says that the comparison involves a date key, so
// numbers among the constants are times.
QVariant KROnlineObjectTransformer::expressionToJson(const ExpressionPtr& expression, const std::shared_ptr<KRSyncAccount>& account,
                                                     KRCalCalendarStore* store, bool dateKey)
{
    if (!expression)
        return {};
    switch (expression->type()) {
    case ExpressionType::KeyPath: {
        const KeyName* k = keyByPath(expression->keyPath());
        return k ? QString::fromLatin1(k->wireName) : expression->keyPath();
    }
    case ExpressionType::Constant:
    case ExpressionType::Aggregate: {
        // A list stands as an aggregate of constants or as one constant holding the list. An
        // element that can't be written spoils the list: an empty text would select otherwise.
        QVariantList elements;
        if (expression->type() == ExpressionType::Aggregate) {
            for (const ExpressionPtr& e : expression->elements()) {
                // The wire list is flat, so an aggregate inside an aggregate, or a key path as an
                // element, has no form there and the list is refused.
                if (!e || e->type() != ExpressionType::Constant) {
                    KR_LOG_ERROR(kWriteExpression + QStringLiteral("Unexpected aggregate expression type: %1 (%2)")
                                                        .arg(e ? int(e->type()) : -1)
                                                        .arg(expression->format()));
                    return {};
                }
                elements << e->constantValue();
            }
        } else if (expression->constantValue().typeId() == QMetaType::QVariantList) {
            elements = expression->constantValue().toList();
        } else {
            return constantValueExpressionToJson(expression->constantValue(), account, store, dateKey);
        }
        QVariantList texts;
        // Elements go through the same conversion as single constants, so a list of tag URIs
        // becomes a list of sync UIDs, and one tag without a UID fails the list. An empty list
        // stays a valid empty list.
        for (const QVariant& e : elements) {
            const QVariant text = constantValueExpressionToJson(e, account, store, dateKey);
            if (!text.isValid())
                return {};
            texts << text;
        }
        return texts;
    }
    default:
        KR_LOG_ERROR(kWriteExpression + QStringLiteral("Unexpected expression type: %1 (%2)").arg(int(expression->type())).arg(expression->format()));
        return {};
    }
}

// Turns one constant into wire text. The order of the tests matters: dates must be caught before
// the integer and real number branches, which would write a time as a bare number.
QVariant KROnlineObjectTransformer::constantValueExpressionToJson(const QVariant& constant, const std::shared_ptr<KRSyncAccount>& account,
                                                                  KRCalCalendarStore* store, bool dateKey)
{
    // Dates are held as time values (numbers): the key path on the other side tells them apart.
    if (constant.typeId() == QMetaType::QDateTime)
        return dateToJson(platform::fromQDateTime(constant.toDateTime()));
    // The number 0 compared with priorityInteger goes out as "0", but compared with
    // endDateInternal it is a time and goes through dateToJson. A Bool is left out here because it
    // is never a time value.
    if (dateKey && values::isNumeric(constant) && constant.typeId() != QMetaType::Bool)
        return dateToJson(constant.toDouble());
    // A URL is a reference to a local object, and its URI means nothing to the service. It is
    // exchanged for the UID the object has with this account; without a store, an object, an
    // account or a UID the constant cannot be written.
    if (constant.typeId() == QMetaType::QUrl) {
        const objectstore::ObjectPtr object = store ? store->objectWithURI(constant.toUrl()) : nullptr;
        const QString uid = object && account ? store->UIDForItem(object, account) : QString();
        if (uid.isEmpty()) {
            KR_LOG_ERROR(kWriteConstant + QStringLiteral("No sync UID found for object URI: %1").arg(constant.toUrl().toString()));
            return {};
        }
        return uid;
    }
    // The empty text is the wire's "none". A comparison of project with nil goes out with an empty
    // rightExpr, and jsonToComparisonPredicate reads that back as a null constant.
    if (values::isNil(constant) || constant.isNull())
        return QString();
    if (values::isIntegral(constant))
        return QString::number(constant.toLongLong());
    if (isRealNumber(constant)) {
        const double d = constant.toDouble();
        // Whole values lose their fraction, so 3.0 is written "3", a form the integer keys can
        // read back. Others get 17 significant digits, enough for a double to survive the trip
        // through text.
        return d == double(qint64(d)) ? QString::number(qint64(d)) : QString::number(d, 'g', 17);
    }
    return constant.toString();
}

// Gives the wire name of the comparison's operator, or a null QString when there is none;
// predicateToJson tests for that null and drops the comparison.
QString KROnlineObjectTransformer::comparisonOperatorToJson(const PredicatePtr& comparison)
{
    if (!comparison)
        return {};
    if (comparison->operatorType() == Operator::CustomSelector)
        return comparison->customSelectorName();
    // The search stops at the first row of an operator, so Contains goes out with three full
    // stops, though the form with the ellipsis character is read as well.
    for (const OperatorName& o : kOperators)
        if (o.op == comparison->operatorType())
            return QString::fromUtf16(o.name);
    KR_LOG_ERROR(kWriteOperator + QStringLiteral("Unexpected predicate operator type: %1 (%2)").arg(int(comparison->operatorType())).arg(comparison->format()));
    return {};
}

QString KROnlineObjectTransformer::smartGroupEntityToJson(const QString& entityName)
{
    if (entityName == kTaskEntity)
        return kTaskWireEntity;
    KR_LOG_ERROR(kWriteEntity + QStringLiteral("Unexpected entity name: %1").arg(entityName));
    // Failure is an empty text here, not a null one, so callers have to test with isEmpty.
    return QStringLiteral("");
}

// ---- Reading ----

PredicatePtr KROnlineObjectTransformer::jsonToPredicate(const QVariant& value, KRCalCalendarStore* store, const PredicatePtr& defaultValue) const
{
    // Something absent, empty or not a map gives the caller's default. The recursive call passes
    // null as its default, so the same thing inside a compound counts as unreadable and refuses
    // the filter.
    if (value.typeId() != QMetaType::QVariantMap || value.toMap().isEmpty())
        return defaultValue;
    const QVariantMap filter = value.toMap();
    if (filter.contains(kCompoundKey)) {
        const QVariantMap compound = filter.value(kCompoundKey).toMap();
        QList<PredicatePtr> parts;
        for (const QVariant& sub : compound.value(kSubPredicatesKey).toList()) {
            // The null default is what makes reading strict: wherever a nested call would fall
            // back to a default, the loop sees null and stops.
            PredicatePtr part = jsonToPredicate(sub, store, nullptr);
            if (!part) {
                KR_LOG_ERROR(kReadFilter + QStringLiteral("Unreadable part, refusing the filter: %1").arg(describeWire(sub)));
                return nullptr;
            }
            parts << part;
        }
        // Reached when subPredicates is missing, empty or not a list. At the top this gives the
        // caller's default; inside another compound that default is null, and the outer filter is
        // refused.
        if (parts.isEmpty())
            return defaultValue;
        const QString type = compound.value(kTypeKey).toString().toUpper();
        if (type.isEmpty() || type == QLatin1String("NOT"))
            return Predicate::notPredicate(parts.front());
        if (type == QLatin1String("AND"))
            return Predicate::andPredicate(parts);
        if (type == QLatin1String("OR"))
            return Predicate::orPredicate(parts);
        KR_LOG_ERROR(kReadFilter + QStringLiteral("Unknown compound type: %1").arg(type));
        return defaultValue;
    }
    if (filter.contains(kComparisonKey)) {
        PredicatePtr comparison = jsonToComparisonPredicate(filter.value(kComparisonKey), store, nullptr);
        if (!comparison)
            KR_LOG_ERROR(kReadFilter + QStringLiteral("Unable to create comparison predicate from object dict: %1").arg(describeWire(filter.value(kComparisonKey))));
        // Null is returned as it is, not replaced by defaultValue, so a comparison that is present
        // but unreadable can be told from a filter that is absent.
        return comparison;
    }
    return defaultValue;
}

namespace {

// The right side of a comparison as read: a value, or none with the reason.
struct RightValue {
    // An invalid value goes with a reason in refusal.
    QVariant value;
    QString refusal;
};

} // namespace

// Reads one comparison in three steps: its parts, then the right side in the form its key asks
// for, then the predicate. A refusal logs its reason and returns null; defaultValue is used just
// for input that is not a map or is empty.
PredicatePtr KROnlineObjectTransformer::jsonToComparisonPredicate(const QVariant& value, KRCalCalendarStore* store,
                                                                  const PredicatePtr& defaultValue) const
{
    if (value.typeId() != QMetaType::QVariantMap || value.toMap().isEmpty())
        return defaultValue;
    const QVariantMap json = value.toMap();
    auto refuse = [](const QString& reason) {
        KR_LOG_ERROR(kReadComparison + reason);
        return PredicatePtr();
    };

    // 1. The three parts.
    const QString leftName = jsonToString(json.value(kLeftKey), QString());
    if (leftName.isEmpty())
        return refuse(QStringLiteral("Missing left expression"));
    const QVariant right = json.value(kRightKey);
    // The right side is taken as text or as a list. With neither, rightText and rightList both
    // stay empty, so a bare JSON number for an integer key ends as "Missing or invalid", while the
    // text "2" is read.
    const bool hasText = isWireText(right);
    const QString rightText = hasText ? right.toString() : QString();
    const bool hasList = right.typeId() == QMetaType::QVariantList;
    const QVariantList rightList = hasList ? right.toList() : QVariantList();
    const QString operatorName = jsonToString(json.value(kOperatorKey), QString());
    if (operatorName.isEmpty())
        return refuse(QStringLiteral("Missing operator"));
    const std::optional<Operator> op = jsonToComparisonOperator(operatorName, std::nullopt);
    if (!op)
        return refuse(QStringLiteral("Unknown operator: %1").arg(operatorName));
    // The name must be known before the right side is touched, because the same text can be a day
    // token, a title or a UID depending on the key.
    const KeyName* key = keyByWireName(leftName);
    if (!key)
        return refuse(QStringLiteral("Unknown key: %1").arg(leftName));
    const QString what = QString::fromLatin1(key->what);

    // 2. The right side by the key's form.
    int options = 0;
    // Left invalid, this becomes a null constant in step 3, which is how a comparison with "none"
    // is made. Branches that require a value must therefore refuse by themselves.
    QVariant rightValue;
    // Turns a UID of the service into the URI of the local object, which is what the filter
    // stores. An invalid result means that the object was not found or could not be saved.
    auto lookUp = [&](const QString& uid, const QString& className) -> QVariant {
        const objectstore::ObjectPtr object = objectForUid(uid, className, store);
        if (!object)
            return {};
        // An object made earlier in this sync needs a lasting URI before a filter holds it.
        if (object->objectID().isTemporaryID() && store) {
            // This saves the store's pending changes, so reading a filter can commit other work of
            // the same sync. A failure is kept in m_failedSave, as the refusal that follows would
            // look the same as an unknown UID.
            if (const objectstore::Error saved = store->saveChanges(); saved.isError()) {
                m_failedSave = saved;
                return {};
            }
        }
        return object->uriRepresentation();
    };
    switch (key->form) {
    case RightForm::Date:
    case RightForm::CreatedDate: {
        const bool created = key->form == RightForm::CreatedDate;
        if (!rightText.isEmpty()) {
            // Relative day tokens are tried first and stay text, so the filter keeps moving with
            // the current day. Other text must be a date, which is stored as a time value; that is
            // the number the writer recognises by its date key.
            rightValue = jsonToRelativeDayToken(rightText, QVariant());
            if (!rightValue.isValid())
                if (const Date d = jsonToDate(rightText))
                    rightValue = *d;
            if (!rightValue.isValid())
                return refuse(created ? QStringLiteral("Missing or invalid Created Date: %1").arg(rightText)
                                      : QStringLiteral("Invalid %1: %2").arg(what, rightText));
        } else if (!rightList.isEmpty()) {
            // A list under a date key must consist of relative day tokens; one absolute date among
            // them refuses the comparison.
            rightValue = jsonToRelativeDayAggregate(rightList, QVariant());
            if (!rightValue.isValid())
                return refuse(created ? QStringLiteral("Missing or invalid Created Date: %1").arg(describeWire(right))
                                      : QStringLiteral("Invalid aggregate %1 expression: %2").arg(what, describeWire(right)));
        } else if (created) {
            // Created Date has no "none" form. For the other date keys an empty text falls through
            // and leaves a null constant, so dueDate == "" asks for no due date.
            return refuse(QStringLiteral("Missing or invalid Created Date: %1").arg(describeWire(right)));
        }
        break;
    }
    case RightForm::Integer: {
        bool ok = false;
        // Spaces around the number are allowed, so " 5 " is read as 5. An empty text, "5.0" or a
        // number beyond 64 bits clears ok and is refused.
        const qint64 n = rightText.trimmed().toLongLong(&ok);
        if (!ok)
            return refuse(QStringLiteral("Missing or invalid %1: %2").arg(what, rightText));
        rightValue = n;
        break;
    }
    case RightForm::Text:
        if (rightText.isEmpty())
            return refuse(QStringLiteral("Missing or invalid %1: %2").arg(what, rightText));
        rightValue = rightText;
        // The wire has no place for comparison options, so they are set by the key's form: text
        // keys ignore case whatever the operator.
        options = objectstore::CaseInsensitive;
        break;
    case RightForm::Project:
    case RightForm::Context:
        // The empty text compares with no project (context).
        if (!rightText.isEmpty()) {
            rightValue = lookUp(rightText, key->form == RightForm::Project ? QStringLiteral("KRProject") : QStringLiteral("KRContext"));
            if (!rightValue.isValid())
                return refuse(QStringLiteral("Unknown %1: %2").arg(what, rightText));
        }
        break;
    case RightForm::Tags: {
        if (!rightText.isEmpty())
            return refuse(QStringLiteral("Invalid Tags: %1").arg(rightText));
        QVariantList uris;
        for (const QVariant& uid : rightList) {
            // The first tag that cannot be found refuses the comparison, because a shorter list
            // would select other tasks. An empty list is accepted and gives an empty aggregate.
            const QVariant uri = isWireText(uid) ? lookUp(uid.toString(), QStringLiteral("KRTag")) : QVariant();
            if (!uri.isValid())
                return refuse(QStringLiteral("Unknown tag: %1").arg(uid.toString()));
            uris << uri;
        }
        rightValue = uris;
        break;
    }
    }

    // 3. The comparison.
    const ExpressionPtr leftExpression = Expression::keyPath(QString::fromLatin1(key->keyPath));
    ExpressionPtr rightExpression;
    // A list becomes an aggregate with one constant for each element, one of the two list forms
    // expressionToJson can write, so day ranges and tags can be sent back.
    if (rightValue.typeId() == QMetaType::QVariantList) {
        QList<ExpressionPtr> elements;
        for (const QVariant& e : rightValue.toList())
            elements << Expression::constant(e);
        rightExpression = Expression::aggregate(elements);
    } else {
        rightExpression = Expression::constant(rightValue);
    }
    return Predicate::comparison(leftExpression, rightExpression, *op, objectstore::Modifier::Direct, options);
}

// A missing, empty or non-text name gives defaultValue, but a name that is not in the table gives
// no operator even when a default was passed. Names must match exactly, including case.
std::optional<Operator> KROnlineObjectTransformer::jsonToComparisonOperator(const QVariant& value, std::optional<Operator> defaultValue)
{
    if (!isWireText(value) || value.toString().isEmpty())
        return defaultValue;
    const QString name = value.toString();
    for (const OperatorName& o : kOperators)
        if (name == QString::fromUtf16(o.name))
            return o.op;
    return std::nullopt;
}

// Checks without converting: a valid token comes back as it was, and defaultValue, invalid in the
// date branch above, tells the caller to try something else.
QVariant KROnlineObjectTransformer::jsonToRelativeDayToken(const QVariant& value, const QVariant& defaultValue)
{
    return KRSmartGroup::IsValidRelativeDayToken(value) ? value : defaultValue;
}

QVariant KROnlineObjectTransformer::jsonToRelativeDayAggregate(const QVariant& value, const QVariant& defaultValue)
{
    if (value.typeId() != QMetaType::QVariantList)
        return defaultValue;
    const QVariantList list = value.toList();
    // all_of is true for an empty list, so one would be accepted here; the date branch avoids that
    // by calling this for lists with elements.
    return std::all_of(list.begin(), list.end(), [](const QVariant& e) { return KRSmartGroup::IsValidRelativeDayToken(e); }) ? value : defaultValue;
}

// The inverse of smartGroupEntityToJson. A value that is not text gives the default silently,
// while an entity name other than "Task" is logged first, so the default alone does not tell the
// caller which it was.
QString KROnlineObjectTransformer::jsonToSmartGroupEntity(const QVariant& value, const QString& defaultValue)
{
    if (!isWireText(value))
        return defaultValue;
    if (value.toString() == kTaskWireEntity)
        return kTaskEntity;
    KR_LOG_ERROR(kReadEntity + QStringLiteral("Unexpected entity name: %1").arg(value.toString()));
    return defaultValue;
}
