/*
 * Turns a saved rule into the list of objects that match it now. A rule lives in three forms: the
 * stored one names objects by URI, the working one holds live objects, and the fetch form has its
 * relative days replaced by real times. Setting a rule fills all three. After a load the working
 * form is built and checked on first use, and the fetch form is built when needed and again when
 * the day changes. Rules from outside pass a list of permitted fields and operators before they
 * are used.
 */
#include "model/KRSmartGroup.h"

#include "model/KRAbstractSyncInfo.h"
#include "model/KRCalTask.h"
#include "model/KRModelStore.h"
#include "model/KRModelSupport.h"
#include "model/KRProject.h"
#include "model/KRSyncAccount.h"
#include "objectstore/ManagedObjectContext.h"
#include "objectstore/PersistentStoreCoordinator.h"

#include "common/date/DateFunctions.h"
#include "common/date/NSDateExtensions.h"

#include <QRegularExpression>
#include <QUrl>
#include <QtDebug>

#include <algorithm>

using namespace objectstore;

// ---- Tokens ----

QString KRSmartGroup::RelativeDayTokenFor(qint64 count, const QString& timeframe)
{
    // A negative count brings its own minus sign, so just the plus is added: 3 and "day" give
    // {{+3day}}, -2 and "wek" give {{-2wek}}, and 0 gives {{+0day}}. The timeframe must have
    // exactly three letters, because the readers below count from the end of the token.
    return QStringLiteral("{{%1%2%3}}").arg(count >= 0 ? QStringLiteral("+") : QString()).arg(count).arg(timeframe);
}

bool KRSmartGroup::IsValidRelativeDayToken(const QVariant& value)
{
    // Dates, numbers and objects are turned away before any conversion to text, so a constant of
    // another type cannot pass for a token.
    if (value.typeId() != QMetaType::QString)
        return false;
    // Anchored at both ends, so a title that merely contains a token does not match. The sign is
    // required, even for zero.
    static const QRegularExpression pattern(QStringLiteral("\\A\\{\\{[+-]\\d+((day)|(wek))\\}\\}\\z"));
    return pattern.match(value.toString()).hasMatch();
}

qint64 KRSmartGroup::NumericalComponentOfToken(const QString& token)
{
    // Eight characters are taken up by the braces, the sign and the timeframe. The shape is not
    // checked further here; callers that need certainty use IsValidRelativeDayToken first.
    if (token.size() < 8)
        return 0;
    bool ok = false;
    // The digits start after "{{" and the sign, and end before the last five characters.
    // "{{-12wek}}" has 10 characters, so 2 are read from position 3, giving 12 and then -12. A
    // number too large for an int gives 0, which reads as today.
    qint64 n = token.mid(3, token.size() - 3 - 5).toInt(&ok);
    if (!ok)
        return 0;
    return token.at(2) == QLatin1Char('-') ? -n : n;
}

// The last five characters are the timeframe and "}}". In "{{+3day}}", which has 9 characters, the
// three from position 4 are "day".
QString KRSmartGroup::TimeframeComponentOfToken(const QString& token) { return token.size() >= 5 ? token.mid(token.size() - 5, 3) : QString(); }

QString KRSmartGroup::DescriptionOfRelativeDayToken(const QString& token, int option)
{
    const qint64 n = NumericalComponentOfToken(token);
    // Zero means today in either timeframe, and it comes before the option is looked at.
    if (n == 0)
        return krmodel::localized(QStringLiteral("Today"));
    const bool days = TimeframeComponentOfToken(token) == QLatin1String("day");
    QString format;
    qint64 shown = n;
    // For {{-3day}}, option 0 gives "3 days", option 2 gives "3 days ago", and another option
    // gives "-3 days". Option 2 with a positive count uses the plain wording too.
    if (option == 0) {
        format = days ? QStringLiteral("%d days") : QStringLiteral("%d weeks");
        shown = std::llabs(n);
    } else if (option == 2 && n < 0) {
        format = days ? QStringLiteral("%d days ago") : QStringLiteral("%d weeks ago");
        shown = -n;
    } else {
        format = days ? QStringLiteral("%d days") : QStringLiteral("%d weeks");
    }
    // The number goes in after the translation, so the key stays the same for every count and each
    // translated text must keep its "%d".
    return krmodel::localized(format).replace(QStringLiteral("%d"), QString::number(shown));
}

// ---- Predicate forms ----

namespace {

using ExprRewrite = std::function<ExpressionPtr(const ExpressionPtr&)>;
using CmpRewrite = std::function<PredicatePtr(const PredicatePtr&)>;

// Walks compounds; comparisons go to `rewrite`; constant predicates stay; anything else is
// logged and dropped.
PredicatePtr walk(const PredicatePtr& p, const CmpRewrite& rewrite, const char* operation)
{
    if (!p)
        return nullptr;
    switch (p->kind()) {
    case Predicate::Kind::Compound: {
        QList<PredicatePtr> parts;
        // A part for which the rewrite returns null is left out and its neighbours stay, so AND(A,
        // dropped) becomes AND(A).
        for (auto& sub : p->subpredicates())
            if (auto r = walk(sub, rewrite, operation))
                parts << r;
        // A negation has one operand; when that is dropped, the negation goes with it instead of
        // being built around nothing.
        if (p->compoundType() == CompoundType::Not)
            return parts.isEmpty() ? nullptr : Predicate::notPredicate(parts.front());
        return Predicate::compound(p->compoundType(), parts);
    }
    case Predicate::Kind::Comparison: return rewrite(p);
    case Predicate::Kind::True:
    case Predicate::Kind::False: return p;
    default:
        qDebug().noquote() << QStringLiteral("%1: Unexpected type of predicate!  %2").arg(QString::fromLatin1(operation), QStringLiteral("Block"));
        return nullptr;
    }
}

PredicatePtr rebuild(const PredicatePtr& p, const ExpressionPtr& left, const ExpressionPtr& right)
{
    // A custom selector is carried by name and needs its own constructor; the general one would
    // lose the name.
    if (p->operatorType() == Operator::CustomSelector)
        return Predicate::customSelector(left, right, p->customSelectorName());
    // Modifier and options are copied along with the operator, since they are part of what the
    // comparison means.
    return Predicate::comparison(left, right, p->operatorType(), p->modifier(), p->options());
}

// Both sides are rewritten, because a constant may stand to the left of the field as well as to
// the right.
PredicatePtr sides(const PredicatePtr& p, const ExprRewrite& f) { return rebuild(p, f(p->leftExpression()), f(p->rightExpression())); }

bool isConstant(const ExpressionPtr& e) { return e && e->type() == ExpressionType::Constant; }
bool isKeyPath(const ExpressionPtr& e, const QString& path) { return e && e->type() == ExpressionType::KeyPath && e->keyPath() == path; }
bool isConstantNil(const ExpressionPtr& e) { return isConstant(e) && (e->constantValue().isNull() || !e->constantValue().isValid()); }
// Relies on the order of the forms: in the working form every URL that could be resolved is an
// object again, so a URL still present stands for an object that was not found.
bool isVanishedObject(const ExpressionPtr& e) { return isConstant(e) && e->constantValue().typeId() == QMetaType::QUrl; }

} // namespace

PredicatePtr KRSmartGroup::_predicateByReplacingManagedObjectWithURIForPredicate(const PredicatePtr& p) const
{
    // Live objects belong to one context and cannot be written to the file, so each is replaced by
    // its URI. Constants that hold no object pass through unchanged.
    return walk(p, [](const PredicatePtr& c) {
        return sides(c, [](const ExpressionPtr& e) -> ExpressionPtr {
            if (isConstant(e))
                if (auto o = managedObjectFromVariant(e->constantValue()))
                    return Expression::constant(o->uriRepresentation());
            return e;
        });
    }, "_predicateByReplacingManagedObjectWithURIForPredicate");
}

PredicatePtr KRSmartGroup::_predicateByReplacingURIWithManagedObjectForPredicate(const PredicatePtr& p) const
{
    KRModelStore* s = store();
    // The reverse step, which leads from the stored form to the working form. Without a store no
    // look-up is possible and the URLs stay in place.
    return walk(p, [s](const PredicatePtr& c) {
        return sides(c, [s](const ExpressionPtr& e) -> ExpressionPtr {
            if (isConstant(e) && e->constantValue().typeId() == QMetaType::QUrl) {
                // A vanished object keeps its URI: the fetch form then selects nothing by it.
                if (auto o = s ? s->objectWithURI(e->constantValue().toUrl().toString()) : nullptr)
                    return Expression::constant(objectVariant(o));
            }
            return e;
        });
    }, "_predicateByReplacingURIWithManagedObjectForPredicate");
}

namespace {

platform::TimeValue tokenTime(const QString& token, platform::TimeValue now)
{
    const qint64 n = KRSmartGroup::NumericalComponentOfToken(token);
    // Today needs no arithmetic. The result keeps the time of day of `now`; callers widen it to
    // the start or end of the day.
    if (n == 0)
        return now;
    // Weeks are counted as seven days, so {{-2wek}} moves back 14 days.
    const qint64 days = KRSmartGroup::TimeframeComponentOfToken(token) == QLatin1String("day") ? n : n * 7;
    return timeByAddingDays(now, int(days));
}

// The right side names relative days: a token, or a list holding one (a day range).
bool holdsDayTokens(const ExpressionPtr& right)
{
    if (!right)
        return false;
    if (isConstant(right))
        return KRSmartGroup::IsValidRelativeDayToken(right->constantValue());
    if (right->type() != ExpressionType::Aggregate)
        return false;
    const auto& elements = right->elements();
    // One token is enough to send the list to resolveTokens, which accepts exactly two tokens and
    // otherwise answers with a false predicate. Token text is thus not left to be compared with a
    // date.
    return std::any_of(elements.begin(), elements.end(),
                       [](const ExpressionPtr& e) { return isConstant(e) && KRSmartGroup::IsValidRelativeDayToken(e->constantValue()); });
}

// What the filtered entity tells all-day dates apart by.
struct AllDayFields {
    bool hasAllDayFlag = false;    // isAllDay: the due of tasks, both dates of events
    bool startHasTimeFlag = false; // startDateIncludesTimeInteger: the start of tasks
};

// Replaces a comparison with day tokens by one with real times. Where the entity marks all-day
// dates, the result has two branches: timed items are compared with the bounds of the local day,
// all-day items with the same bounds passed through adjustedToGMT. The due date "= {{+0day}}"
// becomes (isAllDay false AND within today) OR (isAllDay true AND within today adjusted to GMT).
PredicatePtr resolveTokens(const PredicatePtr& c, platform::TimeValue now, const AllDayFields& fields)
{
    const auto& zone = defaultTimeZone();
    const ExpressionPtr left = c->leftExpression();
    const ExpressionPtr right = c->rightExpression();
    // Both stay null when the field on the left has no flag, for example a completion date; that
    // is the sign for a single branch at the end.
    PredicatePtr timedTest, allDayTest;
    auto flagTests = [&](const QString& key, const QVariant& timed, const QVariant& allDay) {
        timedTest = Predicate::comparison(Expression::keyPath(key), Expression::constant(timed), Operator::EqualTo);
        allDayTest = Predicate::comparison(Expression::keyPath(key), Expression::constant(allDay), Operator::EqualTo);
    };
    const bool endDate = isKeyPath(left, QStringLiteral("endDateInternal"));
    const bool startDate = isKeyPath(left, QStringLiteral("startDateInternal"));
    // Tested before isAllDay because a task has both flags, and its isAllDay speaks for the due
    // date alone. The two flags have opposite senses: 1 means timed here, while true means all-day
    // there.
    if (startDate && fields.startHasTimeFlag)
        flagTests(QStringLiteral("startDateIncludesTimeInteger"), 1, 0);
    else if ((endDate || startDate) && fields.hasAllDayFlag)
        flagTests(QStringLiteral("isAllDay"), false, true);
    auto between = [&](platform::TimeValue lower, platform::TimeValue upper) {
        // Both ends are included.
        return Predicate::andPredicate({Predicate::comparison(left, Expression::constant(lower), Operator::GreaterThanOrEqual),
                                        Predicate::comparison(left, Expression::constant(upper), Operator::LessThanOrEqual)});
    };
    std::function<PredicatePtr(bool)> build;
    // A list is read as a day range whatever the operator is.
    if (right->type() == ExpressionType::Aggregate) {
        const auto& el = right->elements();
        if (el.size() != 2 || !isConstant(el[0]) || !isConstant(el[1]) || !KRSmartGroup::IsValidRelativeDayToken(el[0]->constantValue())
            || !KRSmartGroup::IsValidRelativeDayToken(el[1]->constantValue()))
            return Predicate::falsePredicate();
        // Runs from the start of the first day to the end of the second, so {{-1day}} and
        // {{+1day}} cover three whole days. The tokens are not swapped: with the later day first,
        // nothing matches.
        const platform::TimeValue lo = startOfDayForTime(zone, tokenTime(el[0]->constantValue().toString(), now));
        const platform::TimeValue hi = endOfDayForTime(zone, tokenTime(el[1]->constantValue().toString(), now));
        build = [=](bool gmt) { return gmt ? between(NSDateExtensions::adjustedToGMT(lo), NSDateExtensions::adjustedToGMT(hi)) : between(lo, hi); };
    } else {
        const platform::TimeValue t = tokenTime(right->constantValue().toString(), now);
        const platform::TimeValue lo = startOfDayForTime(zone, t);
        const platform::TimeValue hi = endOfDayForTime(zone, t);
        const Operator op = c->operatorType();
        // A date equals a day when it falls anywhere within it, so equality becomes a range and
        // not a test against one instant.
        if (op == Operator::EqualTo) {
            build = [=](bool gmt) { return gmt ? between(NSDateExtensions::adjustedToGMT(lo), NSDateExtensions::adjustedToGMT(hi)) : between(lo, hi); };
        } else {
            // The bound is chosen so that the named day is treated as a whole. "Before today" and
            // "today or later" turn on the start of the day, while "today or earlier" and "after
            // today" turn on its end.
            const platform::TimeValue bound = (op == Operator::LessThan || op == Operator::GreaterThanOrEqual) ? lo : hi;
            build = [=](bool gmt) {
                return Predicate::comparison(left, Expression::constant(gmt ? NSDateExtensions::adjustedToGMT(bound) : bound), op);
            };
        }
    }
    // Without a flag the field is taken as an ordinary time and compared with the local bounds.
    if (!timedTest)
        return build(false);
    // Each branch carries its own flag test, so an item is measured by the one kind of bound that
    // suits how its date is held.
    return Predicate::orPredicate({Predicate::andPredicate({timedTest, build(false)}), Predicate::andPredicate({allDayTest, build(true)})});
}

} // namespace

PredicatePtr KRSmartGroup::_predicateThatCanBeUsedForFetchingBasedOnPredicate(const PredicatePtr& p) const
{
    KRModelStore* s = store();
    // Read once for the whole rule, so that two tokens cannot resolve against different days if
    // midnight passes during the walk.
    const platform::TimeValue now = platform::currentTime();
    // Events have neither the start's time flag nor checklist items; tasks have both.
    const ManagedObjectModel* model = entity().model();
    const EntityDescription* filtered = model ? model->entity(groupEntityName()) : nullptr;
    const EntityDescription* taskEntity = model ? model->entity(QStringLiteral("KRCalTask")) : nullptr;
    // An entity name the model does not know is treated as a task entity.
    const bool filtersTasks = !filtered || (taskEntity && filtered->isKindOfEntity(taskEntity));
    AllDayFields fields;
    fields.hasAllDayFlag = !filtered || filtered->attribute(QStringLiteral("isAllDay"));
    fields.startHasTimeFlag = filtersTasks;
    auto rewritten = walk(p, [s, now, fields](const PredicatePtr& c) -> PredicatePtr {
        // Never evaluated: a selector names code, not data.
        if (c->operatorType() == Operator::CustomSelector)
            return nullptr;
        // The tests that follow run in order and the first that applies decides; a comparison that
        // meets none of them is kept as it is.
        const ExpressionPtr left = c->leftExpression();
        const ExpressionPtr right = c->rightExpression();
        if (holdsDayTokens(right))
            return resolveTokens(c, now, fields);
        // A rule naming a deleted object matches nothing by it (inequality: everything).
        if (isVanishedObject(left) || isVanishedObject(right))
            return c->operatorType() == Operator::NotEqualTo ? Predicate::truePredicate() : Predicate::falsePredicate();
        // "No project" is read as "in the Inbox", and the operator is kept, so "project != nil"
        // becomes "project != Inbox". The look-up creates the Inbox if the store has none, so
        // building a fetch form can insert an object and even save the store.
        if (isKeyPath(left, QStringLiteral("project")) && isConstantNil(right))
            return rebuild(c, left, Expression::constant(objectVariant(KRProject::InboxUsingCalendarStore(s))));
        // The same rule with the sides exchanged; the order of the operands is kept for operators
        // where it matters.
        if (isKeyPath(right, QStringLiteral("project")) && isConstantNil(left))
            return rebuild(c, Expression::constant(objectVariant(KRProject::InboxUsingCalendarStore(s))), right);
        return c;
    }, "_predicateThatCanBeUsedForFetchingBasedOnPredicate");
    // A null form must stay null. Joined with the checklist test below, it would turn into a rule
    // that selects every task that is no checklist item.
    if (!rewritten || !filtersTasks)
        return rewritten;
    return Predicate::andPredicate({rewritten, Predicate::notPredicate(Predicate::fromFormat(KRCalTask::isChecklistItemPredicateFormat()))});
}

PredicatePtr KRSmartGroup::predicate() const
{
    // After a load the transient attribute holds nothing yet, so the working form is built before
    // it is read.
    if (m_needsWorkingForm)
        buildWorkingForm();
    return valueForKey(QStringLiteral("predicate")).value<PredicatePtr>();
}

void KRSmartGroup::setPredicate(const PredicatePtr& p)
{
    // Must be cleared before the fetch form is updated below. Otherwise predicate() would rebuild
    // the working form from the stored one and overwrite the rule just set.
    m_needsWorkingForm = false;
    const PredicatePtr stored = _predicateByReplacingManagedObjectWithURIForPredicate(p);
    // A null rule clears the working and the stored form alike.
    setValue(p ? QVariant::fromValue(p) : QVariant(), QStringLiteral("predicate"));
    setValue(stored ? QVariant::fromValue(stored) : QVariant(), QStringLiteral("predicateInternal"));
    // The cached form would otherwise go on serving the old rule until the day changed.
    updatePredicateForFetching();
}

namespace {
QStringList allowedKeyPathsFor(const QString& entity)
{
    // Events have their own list; every other entity name gets the list for tasks.
    if (entity == QLatin1String("KRCalEvent"))
        return {QStringLiteral("title"), QStringLiteral("startDateInternal"), QStringLiteral("endDateInternal"), QStringLiteral("isAllDay"),
                QStringLiteral("createdDate"), QStringLiteral("calendar"), QStringLiteral("tags"), QStringLiteral("location")};
    // Names only: the rule editor's properties also read their choices from the default store,
    // which a check on a sync thread must not touch. Every field the editor offers is listed.
    QStringList keys;
    for (const char* k : {"actionInteger", "context", "completedDate", "createdDate", "endDateInternal", "percentComplete", "priorityInteger",
                          "project", "flaggedInteger", "startDateInternal", "typeInteger", "title", "isAllDay", "startDateIncludesTimeInteger",
                          "tags", "calendar", "parentTask"})
        keys << QString::fromLatin1(k);
    return keys;
}
} // namespace

PredicateValidation KRSmartGroup::validateOutsidePredicate(const PredicatePtr& p, const QString& entityName)
{
    // Regular expressions from outside are left out with the selectors.
    static const QList<Operator> ops{Operator::LessThan, Operator::LessThanOrEqual, Operator::GreaterThan, Operator::GreaterThanOrEqual,
                                     Operator::EqualTo, Operator::NotEqualTo, Operator::Like, Operator::BeginsWith,
                                     Operator::EndsWith, Operator::In, Operator::Contains, Operator::Between};
    // A missing rule counts as refused, so setPredicateFromOutside cannot be used to clear a
    // group.
    if (!p)
        return {false, QStringLiteral("no predicate")};
    // An empty name and "Task" both stand for the task entity, in line with what awakeFromFetch
    // does. The entity decides which field names are permitted.
    return validatePredicate(p, allowedKeyPathsFor(entityName.isEmpty() || entityName == QLatin1String("Task") ? QStringLiteral("KRCalTask") : entityName), ops);
}

bool KRSmartGroup::setPredicateFromOutside(const PredicatePtr& p, QString* error)
{
    const PredicateValidation v = validateOutsidePredicate(p, groupEntityName());
    // On refusal the present rule stays untouched. The reason is logged, and it is also handed
    // back when the caller passes a place for it.
    if (!v.ok) {
        qWarning().noquote() << QStringLiteral("Smart group \"%1\": refused predicate: %2").arg(title(), v.error);
        if (error)
            *error = v.error;
        return false;
    }
    // URLs are resolved first, so the working form gets live objects; setPredicate then derives
    // the stored form with URLs again.
    setPredicate(_predicateByReplacingURIWithManagedObjectForPredicate(p));
    return true;
}

void KRSmartGroup::updatePredicateForFetching()
{
    m_fetchForm = _predicateThatCanBeUsedForFetchingBasedOnPredicate(predicate());
    // Marks the day for which the tokens were resolved, and also that the form was built at all.
    m_fetchFormTime = platform::currentTime();
}

PredicatePtr KRSmartGroup::predicateForFetching()
{
    // The time stamp and not the form is tested, because null is a valid result. A form built at
    // 23:50 is rebuilt at 00:05, since {{+0day}} now means another day; within one day it is
    // reused.
    if (platform::isNoDate(m_fetchFormTime) || !isSameDayInDefaultTimeZone(m_fetchFormTime, platform::currentTime()))
        updatePredicateForFetching();
    return m_fetchForm;
}

std::optional<FetchRequest> KRSmartGroup::fetchRequest()
{
    const QString entity = groupEntityName();
    // A group without a rule yields no request, which is different from a request that selects
    // everything.
    if (!predicate() || entity.isEmpty())
        return std::nullopt;
    KRModelStore* s = KRModelStore::defaultCalendarStore();
    // The entity is looked up in the model of the default store, where matchingObjects runs the
    // request.
    if (!s || !s->managedObjectContext()->persistentStoreCoordinator()->model()->entity(entity)) {
        qCritical().noquote() << QStringLiteral("No entity found for groupEntityName: %1").arg(entity);
        return std::nullopt;
    }
    auto fetchForm = predicateForFetching();
    if (!fetchForm)
        return std::nullopt;
    FetchRequest request(entity);
    request.setPredicate(fetchForm);
    // Projects are a sub-entity of tasks, so including sub-entities would list them among the
    // tasks of a group.
    request.setIncludesSubentities(false);
    return request;
}

ObjectList KRSmartGroup::matchingObjects()
{
    auto request = fetchRequest();
    KRModelStore* s = KRModelStore::defaultCalendarStore();
    // No rule, an unknown entity and a missing store all end in an empty list, so callers cannot
    // tell these cases from a rule without matches.
    if (!request || !s)
        return {};
    return s->objectsForFetchRequest(*request);
}

// ---- Life ----

std::vector<std::shared_ptr<KRSyncAccount>> KRSmartGroup::syncAccountsToCreateRecordsForOnInsert() const
{
    // A group is not linked to particular accounts, so a new one gets records for all of them.
    return krmodel::allSyncAccounts(this);
}

bool KRSmartGroup::shouldUpdateSyncInfoRecordsOnSave() const
{
    // The working form changes in step with predicateInternal, which is not ignored, so a new rule
    // still counts as a change to sync. The other two are bookkeeping.
    static const QSet<QString> ignored{QStringLiteral("predicate"), QStringLiteral("syncInfo"), QStringLiteral("uid")};
    return krmodel::changedOutsideIgnoreSet(this, ignored);
}

void KRSmartGroup::awakeFromInsert()
{
    KRCalStoreObject::awakeFromInsert();
    // An identifier that is already present is kept.
    if (uid().isEmpty())
        setPrimitiveValue(KRAbstractSyncInfo::generateUuidString(), QStringLiteral("uid"));
    setPrimitiveValue(QStringLiteral("KRCalTask"), QStringLiteral("groupEntityName"));
}

void KRSmartGroup::awakeFromFetch()
{
    KRCalStoreObject::awakeFromFetch();
    if (KRModelStore::MigrationIsInProgress())
        return;
    const QString entity = primitiveValueForKey(QStringLiteral("groupEntityName")).toString();
    // Brings an empty name and the short name "Task" to the entity name that the model look-ups
    // and fetches use.
    if (entity.isEmpty() || entity == QLatin1String("Task"))
        setPrimitiveValue(QStringLiteral("KRCalTask"), QStringLiteral("groupEntityName"));
    // The working form needs look-ups in the store: built on first use, not inside the fetch.
    m_needsWorkingForm = true;
    // Any form left from before belongs to old values; with the time stamp cleared, the next
    // request builds a new one.
    m_fetchForm.reset();
    m_fetchFormTime = platform::noDateTime;
}

void KRSmartGroup::buildWorkingForm() const
{
    // Cleared before the check, so a refused rule is examined and logged once per load and not on
    // each read.
    m_needsWorkingForm = false;
    const PredicatePtr stored = primitiveValueForKey(QStringLiteral("predicateInternal")).value<PredicatePtr>();
    // What the file holds may have come from a sync service: it is checked before any use.
    PredicatePtr working;
    if (stored) {
        const PredicateValidation v = validateOutsidePredicate(stored, groupEntityName());
        if (v.ok)
            working = _predicateByReplacingURIWithManagedObjectForPredicate(stored);
        else
            qWarning().noquote() << QStringLiteral("Smart group \"%1\": stored predicate refused: %2").arg(title(), v.error);
    }
    // A refused rule leaves the working form null, so the group matches nothing, while the stored
    // form is not changed. The cast is needed because this runs from the const reader, and the
    // primitive setter is used as in the awake methods.
    const_cast<KRSmartGroup*>(this)->setPrimitiveValue(working ? QVariant::fromValue(working) : QVariant(), QStringLiteral("predicate"));
}

void KRSmartGroup::willTurnIntoFault()
{
    // The fetch form can hold live objects, so it is let go together with the group's own values.
    m_fetchForm.reset();
    m_fetchFormTime = platform::noDateTime;
    KRCalStoreObject::willTurnIntoFault();
}

void KRSmartGroup::prepareForDeletion()
{
    // Records of the deletion are written for syncing unless that bookkeeping is suspended, and
    // before the base method does its part.
    if (!deletionBookkeepingSuspended())
        krmodel::writeDeletedItemRecords(this, false, false);
    KRCalStoreObject::prepareForDeletion();
}

void KRSmartGroup::defineEntities(ModelBuilder& b)
{
    // Of the two rule attributes just predicateInternal is stored, by way of the named
    // transformer; predicate is transient and rebuilt from it. The sync records are deleted with
    // their group.
    b.entity(QStringLiteral("KRSmartGroup"))
        .factory<KRSmartGroup>()
        .attribute(QStringLiteral("title"), AttributeType::String)
        .attribute(QStringLiteral("icon"), AttributeType::String)
        .attribute(QStringLiteral("groupEntityName"), AttributeType::String)
        .attribute(QStringLiteral("predicateInternal"), AttributeType::Transformable, krmodel::transformedBy(kPredicateTransformerName))
        .attribute(QStringLiteral("predicate"), AttributeType::Transformable, krmodel::transientAttribute())
        .attribute(QStringLiteral("uid"), AttributeType::String)
        .toMany(QStringLiteral("syncInfo"), QStringLiteral("KRSmartGroupSyncInfo"), QStringLiteral("sourceObject"), DeleteRule::Cascade);
}
