#pragma once
// Ties a control's value to a property of a model object: the control hears every change of the
// property (through its notify signal) and writes its own changes back, through an optional value
// transformer, after the model's validation.
//
// A model object validates a value when it has the invokable
//     Q_INVOKABLE QString validationErrorForValue(const QString& key, const QVariant& value);
// answering an empty text for a valid value and the error to show otherwise.
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QVariant>

#include <functional>
#include <memory>

struct KRValueTransformer {
    std::function<QVariant(const QVariant&)> transformedValue;        // model -> control
    std::function<QVariant(const QVariant&)> reverseTransformedValue; // control -> model
};

void registerValueTransformer(const QString& name, std::shared_ptr<KRValueTransformer> transformer);
std::shared_ptr<KRValueTransformer> valueTransformerForName(const QString& name);

struct KRBindingOptions {
    // A transformer by its registered name; a null variant means none.
    QVariant valueTransformerName;
    // A transformer given directly; it takes precedence over the name.
    std::shared_ptr<KRValueTransformer> valueTransformer;
    bool continuouslyUpdatesValue = false;

    std::shared_ptr<KRValueTransformer> effectiveTransformer() const;
};

class KRValueBinding : public QObject {
    Q_OBJECT
public:
    // `onModelValue` gets the transformed model value at once and after every change.
    KRValueBinding(QObject* observedObject, const QByteArray& keyPath, KRBindingOptions options,
                   std::function<void(const QVariant&)> onModelValue, QObject* parent = nullptr);

    QObject* observedObject() const { return m_object; }
    QByteArray keyPath() const { return m_keyPath; }
    const KRBindingOptions& options() const { return m_options; }
    // The model's value, before any transformer.
    QVariant modelValue() const;

    // Writes a control value to the model. Answers false, with the model's error text, when the
    // model rejects it; nothing is written then.
    bool writeControlValue(const QVariant& value, QString* error = nullptr);

private slots:
    void modelChanged();

private:
    QPointer<QObject> m_object;
    QByteArray m_keyPath;
    KRBindingOptions m_options;
    std::function<void(const QVariant&)> m_onModelValue;
};
