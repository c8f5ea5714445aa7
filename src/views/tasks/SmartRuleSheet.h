#pragma once
// The smart-filter sheet: a title and a rule editor over the task properties a smart filter may
// test. Save writes the title and the rules to the smart group (a new one, or the one being
// edited) and saves the store; Cancel changes nothing. Rules are built only from the offered key
// paths and operators and checked with `validatePredicate` before anything is written, because
// smart filters sync to services and are read back. Main thread only.
#include "model/KRCalTask.h"
#include "objectstore/predicate/Predicate.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class KRModelStore;
class KRSmartGroup;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QVBoxLayout;

// The keys of a select list in display order: by their values when `sortSelectListByValue`,
// else by the keys themselves.
QStringList sortedSelectListKeys(const PredicateBuilderProperty& property);

// One rule: the property's key path, the comparison and its value (null for "is empty").
struct SmartRule {
    QString fieldName;
    objectstore::Operator op = objectstore::Operator::EqualTo;
    int options = 0;
    QVariant value;
};

// A comparison the editor offers for a kind of property.
struct SmartRuleOperator {
    QString label;
    objectstore::Operator op;
    int options;
    bool takesValue;  // false: compared with no value
};
std::vector<SmartRuleOperator> operatorsForProperty(const PredicateBuilderProperty& property);

class KRDRuleEditor : public QWidget {
    Q_OBJECT
public:
    explicit KRDRuleEditor(std::vector<PredicateBuilderProperty> properties, QWidget* parent = nullptr);

    const std::vector<PredicateBuilderProperty>& properties() const { return m_properties; }
    // Every key path and operator the rows can produce, for validation.
    QStringList allowedKeyPaths() const;
    QList<objectstore::Operator> allowedOperators() const;

    bool matchAll() const;
    void setMatchAll(bool all);
    int rowCount() const { return int(m_rows.size()); }
    // A new row for the first property, after the last.
    void addRow();
    void removeRow(int index);
    QList<SmartRule> rules() const;

    // AND (all) or OR (any) of the rows; null without rows.
    objectstore::PredicatePtr predicate() const;
    // Shows a predicate made of comparisons this editor offers (one, or an AND or OR of them);
    // false, with the rows untouched, for any other.
    bool setPredicate(const objectstore::PredicatePtr& predicate);

    // The widgets of a row, for the keyboard and tests.
    struct RowWidgets {
        QComboBox* property = nullptr;
        QComboBox* comparison = nullptr;
        QStackedWidget* values = nullptr;
        QLineEdit* text = nullptr;
        QSpinBox* number = nullptr;
        QDateEdit* date = nullptr;
        QComboBox* choice = nullptr;
        QPushButton* remove = nullptr;
    };
    const RowWidgets& row(int index) const { return m_rows.at(size_t(index)); }
    QComboBox* matchCombo() const { return m_match; }
    QPushButton* addButton() const { return m_add; }

signals:
    void rulesChanged();

private:
    RowWidgets makeRow();
    void propertyChosen(RowWidgets& row, int propertyIndex);
    int rowIndexOf(QObject* widget) const;
    bool showRule(RowWidgets& row, const objectstore::PredicatePtr& comparison);

    std::vector<PredicateBuilderProperty> m_properties;
    std::vector<RowWidgets> m_rows;
    QComboBox* m_match = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;
    QPushButton* m_add = nullptr;
};

class KRDEditSmartRuleFilterController : public QDialog {
    Q_OBJECT
public:
    // `group` null: Save makes a new smart filter in `store`.
    KRDEditSmartRuleFilterController(KRModelStore* store, std::shared_ptr<KRSmartGroup> group, QWidget* parent = nullptr,
                                     std::vector<PredicateBuilderProperty> properties = KRCalTask::smartGroupProperties());

    // Opens window-modal on the host's window; `finished` gets the saved group (null after
    // Cancel) once the sheet has closed.
    static KRDEditSmartRuleFilterController* beginSheet(QWidget* host, KRModelStore* store, std::shared_ptr<KRSmartGroup> group,
                                                        std::function<void(std::shared_ptr<KRSmartGroup>)> finished);

    QLineEdit* titleField() const { return m_titleField; }
    KRDRuleEditor* ruleEditor() const { return m_ruleEditor; }
    QLabel* errorLabel() const { return m_error; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* cancelButton() const { return m_cancel; }
    // The group written by the last successful Save.
    std::shared_ptr<KRSmartGroup> savedGroup() const { return m_saved; }
    // Both buttons end the sheet with this code.
    static constexpr int kReturnCode = 0;

public slots:
    void save();
    void cancel();

private:
    void showError(const QString& text);

    KRModelStore* m_store;
    std::shared_ptr<KRSmartGroup> m_group;
    std::shared_ptr<KRSmartGroup> m_saved;
    // Rules the editor cannot show are kept as they are, never replaced by an empty set.
    bool m_keepStoredRules = false;
    QLineEdit* m_titleField = nullptr;
    KRDRuleEditor* m_ruleEditor = nullptr;
    QLabel* m_error = nullptr;
    QPushButton* m_save = nullptr;
    QPushButton* m_cancel = nullptr;
};
