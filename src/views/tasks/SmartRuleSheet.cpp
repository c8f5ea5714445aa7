/*
 * Lets the user build a smart filter as rows of property, comparison and value, and stores it as a
 * predicate on a KRSmartGroup. KRDRuleEditor keeps its state in the row widgets: predicate() reads
 * them through rules(), and setPredicate() goes the other way through showRule(). Both directions,
 * and the comparison box, use positions in the list from operatorsForProperty(), so that function
 * must give the same order for the same property. The dialog loads a group's predicate when it is
 * built, and on save checks the rules before it changes the group or the store. If the editor
 * can't show the stored rules, only the title can be edited.
 */
#include "views/tasks/SmartRuleSheet.h"

#include "common/logging/KRLog.h"
#include "model/KRModelStore.h"
#include "model/KRModelSupport.h"
#include "model/KRSmartGroup.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

using objectstore::Expression;
using objectstore::ExpressionType;
using objectstore::Operator;
using objectstore::Predicate;
using objectstore::PredicatePtr;

namespace {

// Used for contains, begins with and ends with only; "is" and "is not" carry options 0. showRule()
// compares options exactly, so a stored "contains" with other options is not recognised.
constexpr int kTextOptions = objectstore::CaseInsensitive | objectstore::DiacriticInsensitive;
constexpr double kReferenceDateOffset = 978307200.0;  // 1970 to 2001, in seconds

// Pages of a row's value stack, by property kind.
enum ValuePage { DatePage = 0, TextPage = 1, NumberPage = 2, ChoicePage = 3 };

QString localizedText(const char* key) { return krmodel::localized(QString::fromLatin1(key)); }

// Orders variants: numbers numerically, everything else by its text.
bool variantLess(const QVariant& a, const QVariant& b)
{
    bool aNumber = false;
    bool bNumber = false;
    const double x = a.toDouble(&aNumber);
    const double y = b.toDouble(&bNumber);
    if (aNumber && bNumber && a.typeId() != QMetaType::QString && b.typeId() != QMetaType::QString)
        return x < y;
    return a.toString() < b.toString();
}

// Equality for finding a stored constant among the offered values. Model objects match by identity
// or isSameObject(), and an object never equals a plain value. Numbers match across types, so an
// integer 2 equals a double 2.0.
bool sameValue(const QVariant& a, const QVariant& b)
{
    const auto* objectA = objectstore::objectFromVariant(a);
    const auto* objectB = objectstore::objectFromVariant(b);
    if (objectA || objectB)
        return objectA && objectB && (objectA == objectB || objectA->isSameObject(*objectB));
    bool aNumber = false;
    bool bNumber = false;
    const double x = a.toDouble(&aNumber);
    const double y = b.toDouble(&bNumber);
    if (aNumber && bNumber && a.typeId() != QMetaType::QString && b.typeId() != QMetaType::QString)
        return x == y;
    return a == b;
}

// Seconds from the 2001 reference date to local midnight of the date. In UTC, 1 January 2001 gives
// 978307200 - 978307200 = 0 and 2 January gives 86400; one hour east of UTC, 1 January gives
// -3600.
platform::TimeValue timeFromDate(QDate date) { return QDateTime(date, QTime(0, 0)).toSecsSinceEpoch() - kReferenceDateOffset; }
// The inverse of timeFromDate(): adds the offset back and takes the local calendar day, so both
// directions must use the same time zone to agree.
QDate dateFromTime(platform::TimeValue t) { return QDateTime::fromSecsSinceEpoch(qint64(t + kReferenceDateOffset)).date(); }

} // namespace

// The map hands out its keys in ascending order and the sort is stable, so keys with equal values
// stay in key order. Without sortSelectListByValue the keys are compared as text, even when they
// look like numbers.
QStringList sortedSelectListKeys(const PredicateBuilderProperty& property)
{
    QStringList keys = property.selectListValues.keys();
    if (property.sortSelectListByValue) {
        const QVariantMap& values = property.selectListValues;
        std::stable_sort(keys.begin(), keys.end(), [&values](const QString& a, const QString& b) { return variantLess(values.value(a), values.value(b)); });
    } else {
        std::stable_sort(keys.begin(), keys.end(), [](const QString& a, const QString& b) { return variantLess(a, b); });
    }
    return keys;
}

// The position of an entry here is its index in a row's comparison box, and rules() and showRule()
// translate by that index. The first entry must take a value, because propertyChosen() selects
// index 0 and enables the value field without looking.
std::vector<SmartRuleOperator> operatorsForProperty(const PredicateBuilderProperty& property)
{
    std::vector<SmartRuleOperator> ops;
    switch (property.type) {
    case PredicateBuilderProperty::Date:
        ops = {{localizedText("is before"), Operator::LessThan, 0, true}, {localizedText("is after"), Operator::GreaterThan, 0, true}};
        break;
    case PredicateBuilderProperty::Number:
        ops = {{localizedText("is"), Operator::EqualTo, 0, true},
               {localizedText("is not"), Operator::NotEqualTo, 0, true},
               {localizedText("is less than"), Operator::LessThan, 0, true},
               {localizedText("is greater than"), Operator::GreaterThan, 0, true}};
        break;
    case PredicateBuilderProperty::SelectList:
        ops = {{localizedText("is"), Operator::EqualTo, 0, true}, {localizedText("is not"), Operator::NotEqualTo, 0, true}};
        break;
    // Any type other than the three above is edited as text, matching the default cases in
    // propertyChosen(), rules() and showRule().
    default:
        ops = {{localizedText("contains"), Operator::Contains, kTextOptions, true},
               {localizedText("begins with"), Operator::BeginsWith, kTextOptions, true},
               {localizedText("ends with"), Operator::EndsWith, kTextOptions, true},
               {localizedText("is"), Operator::EqualTo, 0, true},
               {localizedText("is not"), Operator::NotEqualTo, 0, true}};
        break;
    }
    // These share their operator and options with "is" and "is not"; only takesValue tells them
    // apart. They go last, so a nullable date property has "is before" at 0, "is after" at 1, "is
    // empty" at 2 and "is not empty" at 3.
    if (property.allowsNull) {
        ops.push_back({localizedText("is empty"), Operator::EqualTo, 0, false});
        ops.push_back({localizedText("is not empty"), Operator::NotEqualTo, 0, false});
    }
    return ops;
}

// ---- The rule editor ----

KRDRuleEditor::KRDRuleEditor(std::vector<PredicateBuilderProperty> properties, QWidget* parent)
    : QWidget(parent), m_properties(std::move(properties))
{
    setAccessibleName(localizedText("Rules"));
    auto* layout = new QVBoxLayout(this);
    auto* header = new QHBoxLayout;
    header->addWidget(new QLabel(localizedText("Match"), this));
    m_match = new QComboBox(this);
    // matchAll() and setMatchAll() rely on "all" being index 0 and "any" index 1.
    m_match->addItem(localizedText("all of the following rules"));
    m_match->addItem(localizedText("any of the following rules"));
    m_match->setAccessibleName(localizedText("Match all or any rule"));
    header->addWidget(m_match, 1);
    m_add = new QPushButton(QStringLiteral("+"), this);
    m_add->setAccessibleName(localizedText("Add Rule"));
    header->addWidget(m_add);
    layout->addLayout(header);
    m_rowsLayout = new QVBoxLayout;
    layout->addLayout(m_rowsLayout);
    layout->addStretch(1);
    // Connected after the items are added, so filling the box doesn't announce a change of rules.
    connect(m_match, &QComboBox::currentIndexChanged, this, &KRDRuleEditor::rulesChanged);
    connect(m_add, &QPushButton::clicked, this, &KRDRuleEditor::addRow);
    // A row needs a property to start with; addRow() makes the same check for callers that don't
    // come through the button.
    m_add->setEnabled(!m_properties.empty());
}

// Together with allowedOperators(), the limits that the sheet's save() passes to
// validatePredicate().
QStringList KRDRuleEditor::allowedKeyPaths() const
{
    QStringList keys;
    for (const auto& p : m_properties)
        keys.append(p.fieldName);
    return keys;
}

// The union over all properties, each operator once: "is" and "is empty" both contribute EqualTo,
// but it is listed a single time.
QList<Operator> KRDRuleEditor::allowedOperators() const
{
    QList<Operator> ops;
    for (const auto& p : m_properties)
        for (const auto& o : operatorsForProperty(p))
            if (!ops.contains(o.op))
                ops.append(o.op);
    return ops;
}

bool KRDRuleEditor::matchAll() const { return m_match->currentIndex() == 0; }
void KRDRuleEditor::setMatchAll(bool all) { m_match->setCurrentIndex(all ? 0 : 1); }

// Finds a row's current position from one of its widgets. Positions shift when an earlier row is
// removed, so signal handlers keep the widget and ask here each time. Gives -1 for a row that
// isn't in m_rows, such as one still being built or one set aside by setPredicate().
int KRDRuleEditor::rowIndexOf(QObject* widget) const
{
    for (size_t i = 0; i < m_rows.size(); ++i) {
        const RowWidgets& r = m_rows[i];
        if (widget == r.property || widget == r.comparison || widget == r.remove)
            return int(i);
    }
    return -1;
}

// Builds the widgets and puts the line into the layout, but does not add the row to m_rows; the
// caller does that and must then fill the row through propertyChosen(). The widgets belong to the
// line, so deleting the line deletes them all.
KRDRuleEditor::RowWidgets KRDRuleEditor::makeRow()
{
    RowWidgets r;
    auto* line = new QWidget(this);
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    r.property = new QComboBox(line);
    r.property->setAccessibleName(localizedText("Property"));
    // Adding the first item already selects index 0, before the handler below is connected. That
    // is why a new row still has an empty comparison box when it is returned.
    for (const auto& p : m_properties)
        r.property->addItem(p.displayName);
    r.comparison = new QComboBox(line);
    r.comparison->setAccessibleName(localizedText("Comparison"));
    r.values = new QStackedWidget(line);
    r.date = new QDateEdit(QDate::currentDate(), r.values);
    r.date->setCalendarPopup(true);
    r.date->setAccessibleName(localizedText("Date"));
    r.text = new QLineEdit(r.values);
    r.text->setAccessibleName(localizedText("Text"));
    r.number = new QSpinBox(r.values);
    r.number->setRange(0, 100);
    r.number->setAccessibleName(localizedText("Number"));
    r.choice = new QComboBox(r.values);
    r.choice->setAccessibleName(localizedText("Value"));
    // Inserted in ascending order so that each page's index equals its ValuePage constant.
    r.values->insertWidget(DatePage, r.date);
    r.values->insertWidget(TextPage, r.text);
    r.values->insertWidget(NumberPage, r.number);
    r.values->insertWidget(ChoicePage, r.choice);
    r.remove = new QPushButton(QStringLiteral("\u2212"), line);
    r.remove->setAccessibleName(localizedText("Remove Rule"));
    layout->addWidget(r.property);
    layout->addWidget(r.comparison);
    layout->addWidget(r.values, 1);
    layout->addWidget(r.remove);
    m_rowsLayout->addWidget(line);

    // propertyChosen() silences the comparison box while refilling it, so one change of property
    // emits rulesChanged once.
    connect(r.property, &QComboBox::currentIndexChanged, this, [this, combo = r.property](int index) {
        const int i = rowIndexOf(combo);
        if (i >= 0)
            propertyChosen(m_rows[size_t(i)], index);
        emit rulesChanged();
    });
    connect(r.comparison, &QComboBox::currentIndexChanged, this, [this, combo = r.comparison](int index) {
        const int i = rowIndexOf(combo);
        if (i < 0 || index < 0)
            return;
        const RowWidgets& row = m_rows[size_t(i)];
        const auto ops = operatorsForProperty(m_properties[size_t(row.property->currentIndex())]);
        // "is empty" and "is not empty" take no value, so the whole value stack is greyed out for
        // them.
        row.values->setEnabled(size_t(index) < ops.size() && ops[size_t(index)].takesValue);
        emit rulesChanged();
    });
    // The position is looked up at the click; removeRow() ignores a -1.
    connect(r.remove, &QPushButton::clicked, this, [this, button = r.remove] { removeRow(rowIndexOf(button)); });
    return r;
}

// Refills the comparison and choice boxes for a property and brings its value page to the front.
// The date, text and number fields keep what they held, so switching between two text properties
// keeps the typed text.
void KRDRuleEditor::propertyChosen(RowWidgets& row, int propertyIndex)
{
    if (propertyIndex < 0 || size_t(propertyIndex) >= m_properties.size())
        return;
    const PredicateBuilderProperty& p = m_properties[size_t(propertyIndex)];
    // clear() and the first addItem() each change the current index. Unblocked, they would run the
    // comparison handler and emit rulesChanged on a half-filled row.
    const QSignalBlocker block(row.comparison);
    row.comparison->clear();
    for (const auto& o : operatorsForProperty(p))
        row.comparison->addItem(o.label);
    row.comparison->setCurrentIndex(0);
    // The comparison handler is blocked here, so the field must be enabled by hand in case the
    // previous comparison was "is empty".
    row.values->setEnabled(true);
    row.choice->clear();
    for (const QString& key : sortedSelectListKeys(p))
        row.choice->addItem(key);
    switch (p.type) {
    case PredicateBuilderProperty::Date: row.values->setCurrentIndex(DatePage); break;
    case PredicateBuilderProperty::Number: row.values->setCurrentIndex(NumberPage); break;
    case PredicateBuilderProperty::SelectList: row.values->setCurrentIndex(ChoicePage); break;
    default: row.values->setCurrentIndex(TextPage); break;
    }
}

void KRDRuleEditor::addRow()
{
    if (m_properties.empty())
        return;
    m_rows.push_back(makeRow());
    // The property box is already at index 0 and won't signal, so its first property is applied
    // directly.
    propertyChosen(m_rows.back(), 0);
    emit rulesChanged();
}

void KRDRuleEditor::removeRow(int index)
{
    if (index < 0 || index >= rowCount())
        return;
    // The property box's parent is the line widget that holds the whole row.
    QWidget* line = m_rows[size_t(index)].property->parentWidget();
    m_rows.erase(m_rows.begin() + index);
    // Hidden at once because deletion waits for the event loop. It has to wait: this may be
    // running inside the clicked signal of the line's own remove button.
    line->hide();
    line->deleteLater();
    emit rulesChanged();
}

// Reads the rows from top to bottom, passing over any without a valid property or comparison. A
// comparison without a value leaves rule.value null, which is the mark showRule() uses to
// recognise "is empty" and "is not empty".
QList<SmartRule> KRDRuleEditor::rules() const
{
    QList<SmartRule> out;
    for (const RowWidgets& r : m_rows) {
        const int pi = r.property->currentIndex();
        if (pi < 0 || size_t(pi) >= m_properties.size())
            continue;
        const PredicateBuilderProperty& p = m_properties[size_t(pi)];
        const auto ops = operatorsForProperty(p);
        const int oi = r.comparison->currentIndex();
        if (oi < 0 || size_t(oi) >= ops.size())
            continue;
        const SmartRuleOperator& o = ops[size_t(oi)];
        SmartRule rule{p.fieldName, o.op, o.options, {}};
        if (o.takesValue) {
            switch (p.type) {
            case PredicateBuilderProperty::Date: rule.value = timeFromDate(r.date->date()); break;
            case PredicateBuilderProperty::Number: rule.value = qint64(r.number->value()); break;
            // The box shows the key, while the rule stores the value behind it; showRule()
            // searches the other way, from value to key.
            case PredicateBuilderProperty::SelectList: rule.value = p.selectListValues.value(r.choice->currentText()); break;
            default: rule.value = r.text->text(); break;
            }
        }
        out.append(rule);
    }
    return out;
}

// Null when there are no rules, which save() reports as a missing rule. A single rule is still
// wrapped in an and/or predicate, so the match choice is kept; setPredicate() accepts that form as
// well as a bare comparison.
PredicatePtr KRDRuleEditor::predicate() const
{
    QList<PredicatePtr> parts;
    for (const SmartRule& rule : rules())
        parts.append(Predicate::comparison(Expression::keyPath(rule.fieldName), Expression::constant(rule.value), rule.op,
                                           objectstore::Modifier::Direct, rule.options));
    if (parts.isEmpty())
        return nullptr;
    return matchAll() ? Predicate::andPredicate(parts) : Predicate::orPredicate(parts);
}

// Shows one comparison in a row, or returns false. Every check comes before the first widget is
// changed. Only a key path on the left and a constant on the right are understood, so "5 < x" is
// refused even where "x > 5" could be shown.
bool KRDRuleEditor::showRule(RowWidgets& row, const PredicatePtr& comparison)
{
    const auto& left = comparison->leftExpression();
    const auto& right = comparison->rightExpression();
    if (!left || !right || left->type() != ExpressionType::KeyPath || right->type() != ExpressionType::Constant ||
        comparison->modifier() != objectstore::Modifier::Direct)
        return false;
    const auto found = std::find_if(m_properties.begin(), m_properties.end(),
                                    [&](const PredicateBuilderProperty& p) { return p.fieldName == left->keyPath(); });
    if (found == m_properties.end())
        return false;
    const PredicateBuilderProperty& p = *found;
    const QVariant value = right->constantValue();
    const bool hasValue = !value.isNull();
    const auto ops = operatorsForProperty(p);
    // A null constant must pick an entry without a value. For a nullable number property, "equal
    // to null" skips "is" at index 0 and lands on "is empty" at index 4; if the property doesn't
    // allow null, nothing matches and the rule is refused.
    const auto op = std::find_if(ops.begin(), ops.end(), [&](const SmartRuleOperator& o) {
        return o.op == comparison->operatorType() && o.options == comparison->options() && o.takesValue == hasValue;
    });
    if (op == ops.end())
        return false;
    QString choiceKey;
    if (p.type == PredicateBuilderProperty::SelectList && hasValue) {
        // Stops at the first match, so if two keys carry the same value the one that sorts first
        // is shown.
        for (auto it = p.selectListValues.cbegin(); it != p.selectListValues.cend() && choiceKey.isNull(); ++it)
            if (sameValue(it.value(), value))
                choiceKey = it.key();
        if (choiceKey.isNull())
            return false;  // a project or context that is no longer offered
    }
    row.property->setCurrentIndex(int(found - m_properties.begin()));
    // The box signals only when its index changes, so a fresh row that stays on property 0 would
    // never be filled. For other properties this repeats the handler's work without harm.
    propertyChosen(row, row.property->currentIndex());
    row.comparison->setCurrentIndex(int(op - ops.begin()));
    // Set directly for the same reason: choosing comparison 0 again emits nothing.
    row.values->setEnabled(op->takesValue);
    if (hasValue) {
        switch (p.type) {
        case PredicateBuilderProperty::Date: row.date->setDate(dateFromTime(value.toDouble())); break;
        case PredicateBuilderProperty::Number: row.number->setValue(value.toInt()); break;
        case PredicateBuilderProperty::SelectList: row.choice->setCurrentText(choiceKey); break;
        default: row.text->setText(value.toString()); break;
        }
    }
    return true;
}

// Replaces the rows with those of a predicate: one comparison, or a flat and/or of comparisons. A
// "not", or a compound inside a compound, is refused with false. An empty and/or is accepted and
// leaves no rows.
bool KRDRuleEditor::setPredicate(const PredicatePtr& predicate)
{
    if (!predicate)
        return false;
    QList<PredicatePtr> comparisons;
    // A lone comparison has no and/or of its own and is shown as "all".
    bool all = true;
    if (predicate->kind() == Predicate::Kind::Comparison) {
        comparisons = {predicate};
    } else if (predicate->kind() == Predicate::Kind::Compound && predicate->compoundType() != objectstore::CompoundType::Not) {
        all = predicate->compoundType() == objectstore::CompoundType::And;
        comparisons = predicate->subpredicates();
    } else {
        return false;
    }
    // Shown on scratch rows first, so that a predicate that can't be shown leaves the rows alone.
    std::vector<RowWidgets> old;
    old.swap(m_rows);
    for (const PredicatePtr& c : comparisons) {
        m_rows.push_back(makeRow());
        if (c->kind() != Predicate::Kind::Comparison || !showRule(m_rows.back(), c)) {
            // removeRow() also disposes of the scratch widgets, which clearing m_rows alone would
            // leave in the layout. The old rows' widgets were never touched, so swapping the
            // vector back restores them.
            while (rowCount() > 0)
                removeRow(rowCount() - 1);
            m_rows.swap(old);
            return false;
        }
    }
    for (const RowWidgets& r : old) {
        r.property->parentWidget()->hide();
        r.property->parentWidget()->deleteLater();
    }
    setMatchAll(all);
    // setMatchAll() is silent if the choice stays the same, so this announces the finished state
    // in every case.
    emit rulesChanged();
    return true;
}

// ---- The sheet ----

KRDEditSmartRuleFilterController::KRDEditSmartRuleFilterController(KRModelStore* store, std::shared_ptr<KRSmartGroup> group, QWidget* parent,
                                                                   std::vector<PredicateBuilderProperty> properties)
    : QDialog(parent), m_store(store), m_group(std::move(group))
{
    setObjectName(QStringLiteral("KRDEditSmartRuleFilterController"));
    setWindowTitle(localizedText("Smart Filter"));
    setAccessibleName(localizedText("Smart Filter"));
    auto* layout = new QVBoxLayout(this);
    auto* titleRow = new QHBoxLayout;
    auto* titleLabel = new QLabel(localizedText("Title:"), this);
    m_titleField = new QLineEdit(this);
    m_titleField->setAccessibleName(localizedText("Title"));
    titleLabel->setBuddy(m_titleField);
    titleRow->addWidget(titleLabel);
    titleRow->addWidget(m_titleField, 1);
    layout->addLayout(titleRow);
    m_ruleEditor = new KRDRuleEditor(std::move(properties), this);
    layout->addWidget(m_ruleEditor, 1);
    m_error = new QLabel(this);
    m_error->setWordWrap(true);
    m_error->setAccessibleName(localizedText("Problem"));
    m_error->hide();
    layout->addWidget(m_error);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(localizedText("Cancel"), this);
    m_cancel->setAccessibleName(localizedText("Cancel"));
    m_save = new QPushButton(localizedText("Save"), this);
    m_save->setAccessibleName(localizedText("Save"));
    m_save->setDefault(true);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_save);
    layout->addLayout(buttons);
    connect(m_save, &QPushButton::clicked, this, &KRDEditSmartRuleFilterController::save);
    connect(m_cancel, &QPushButton::clicked, this, &KRDEditSmartRuleFilterController::cancel);

    if (m_group) {
        m_titleField->setText(m_group->title());
        const PredicatePtr rules = m_group->predicate();
        if (rules && !m_ruleEditor->setPredicate(rules)) {
            // Disables the rule editor but leaves the title editable; save() then skips both the
            // rule checks and setPredicate().
            m_keepStoredRules = true;
            m_ruleEditor->setEnabled(false);
            m_error->setText(localizedText("These rules can't be shown here; they are kept as they are."));
            m_error->show();
        }
    }
    // Offers a first row for a new group, for one without a predicate and for one whose and/or is
    // empty. With stored rules being kept, a blank row would wrongly suggest that there are none.
    if (m_ruleEditor->rowCount() == 0 && !m_keepStoredRules)
        m_ruleEditor->addRow();
}

// Opens the sheet and returns at once; the outcome arrives through the callback. The sheet deletes
// itself after closing, so the returned pointer must not be used beyond that.
KRDEditSmartRuleFilterController* KRDEditSmartRuleFilterController::beginSheet(QWidget* host, KRModelStore* store,
                                                                                std::shared_ptr<KRSmartGroup> group,
                                                                                std::function<void(std::shared_ptr<KRSmartGroup>)> finished)
{
    auto* sheet = new KRDEditSmartRuleFilterController(store, std::move(group), host ? host->window() : nullptr);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    // save() and cancel() both close with kReturnCode, so the result number says nothing; the
    // callback gets savedGroup() instead.
    connect(sheet, &QDialog::finished, sheet, [sheet, finished = std::move(finished)](int) {
        if (finished)
            finished(sheet->savedGroup());
    });
    sheet->open();
    return sheet;
}

// Shows a message and leaves the sheet open. There is one label, so it also replaces the notice
// about stored rules that can't be shown.
void KRDEditSmartRuleFilterController::showError(const QString& text)
{
    m_error->setText(text);
    m_error->show();
}

// Title, rules and store are checked in that order before anything is inserted or changed, so a
// refused input leaves the model as it was and the sheet open for another try.
void KRDEditSmartRuleFilterController::save()
{
    // A title of spaces only counts as empty, and surrounding spaces are not stored.
    const QString title = m_titleField->text().trimmed();
    if (title.isEmpty()) {
        showError(localizedText("A smart filter needs a title."));
        m_titleField->setFocus();
        return;
    }
    const PredicatePtr rules = m_keepStoredRules ? nullptr : m_ruleEditor->predicate();
    if (!m_keepStoredRules) {
        if (!rules) {
            showError(localizedText("Add at least one rule."));
            return;
        }
        const objectstore::PredicateValidation check =
            objectstore::validatePredicate(rules, m_ruleEditor->allowedKeyPaths(), m_ruleEditor->allowedOperators());
        if (!check.ok) {
            KR_LOG_WARN(QStringLiteral("Smart filter rules refused: %1").arg(check.error));
            showError(localizedText("These rules can't be saved.") + QLatin1Char(' ') + check.error);
            return;
        }
    }
    if (!m_store) {
        showError(localizedText("The smart filter could not be saved."));
        return;
    }
    std::shared_ptr<KRSmartGroup> group = m_group;
    const bool isNew = !group;
    if (isNew) {
        group = m_store->insertNewObjectOfType<KRSmartGroup>();
        if (!group) {
            showError(localizedText("The smart filter could not be saved."));
            return;
        }
        // Only a new group gets the default icon; an existing one keeps its own.
        group->setValue(KRSmartGroup::defaultIcon(), QStringLiteral("icon"));
    }
    group->setTitle(title);
    if (!m_keepStoredRules)
        group->setPredicate(rules);
    const objectstore::Error error = m_store->saveChanges();
    if (error.isError()) {
        KR_LOG_ERROR(QStringLiteral("Smart filter \"%1\" not saved: %2").arg(title, error.message));
        // Takes the just-inserted group out again. m_group is still null then, so pressing Save
        // once more inserts a fresh group rather than adding a second one beside it.
        if (isNew)
            m_store->deleteObject(group);
        showError(localizedText("The smart filter could not be saved."));
        return;
    }
    m_group = group;
    // Must be set before done(), which emits finished and so runs the callback given to
    // beginSheet().
    m_saved = group;
    done(kReturnCode);
}

void KRDEditSmartRuleFilterController::cancel()
{
    // Cleared before done() for the same reason, so that no group is reported as saved.
    m_saved.reset();
    done(kReturnCode);
}
