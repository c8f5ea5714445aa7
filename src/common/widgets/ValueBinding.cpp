/*
 * Carries values between a model object's property and a control. Towards the control, the notify
 * signal runs modelChanged, which reads the property, transforms it and hands it to the callback.
 * Towards the model, writeControlValue asks the model's optional validator and, if that has no
 * objection, sets the property to the reverse-transformed value. Named transformers sit in one
 * shared map and are looked up at each use, so one registered late still serves existing bindings.
 */
#include "common/widgets/ValueBinding.h"

#include <QMetaMethod>
#include <QMetaProperty>
#include <QMutex>
#include <QtDebug>

#include <map>

static QMutex g_transformersMutex;
// Does not lock: callers must hold g_transformersMutex.
static std::map<QString, std::shared_ptr<KRValueTransformer>>& transformers()
{
    static std::map<QString, std::shared_ptr<KRValueTransformer>> map;
    return map;
}

void registerValueTransformer(const QString& name, std::shared_ptr<KRValueTransformer> transformer)
{
    QMutexLocker lock(&g_transformersMutex);
    transformers()[name] = std::move(transformer);
}

std::shared_ptr<KRValueTransformer> valueTransformerForName(const QString& name)
{
    QMutexLocker lock(&g_transformersMutex);
    auto it = transformers().find(name);
    // The shared pointer is copied under the lock, so the caller's transformer stays alive even if
    // the name is registered anew.
    return it == transformers().end() ? nullptr : it->second;
}

std::shared_ptr<KRValueTransformer> KRBindingOptions::effectiveTransformer() const
{
    if (valueTransformer)
        return valueTransformer;
    if (!valueTransformerName.isNull())
        return valueTransformerForName(valueTransformerName.toString());
    // No transformer, like an unregistered name, means values pass unchanged.
    return nullptr;
}

KRValueBinding::KRValueBinding(QObject* observedObject, const QByteArray& keyPath, KRBindingOptions options,
                               std::function<void(const QVariant&)> onModelValue, QObject* parent)
    : QObject(parent), m_object(observedObject), m_keyPath(keyPath), m_options(std::move(options)),
      m_onModelValue(std::move(onModelValue))
{
    if (!observedObject)
        return;
    const QMetaObject* mo = observedObject->metaObject();
    const int index = mo->indexOfProperty(keyPath.constData());
    if (index < 0) {
        qWarning() << "Binding to a missing property" << keyPath << "of" << mo->className();
    } else if (QMetaProperty p = mo->property(index); p.hasNotifySignal()) {
        // The notify signal is known only at run time, so the slot is looked up as a QMetaMethod
        // as well.
        const QMetaMethod slot = metaObject()->method(metaObject()->indexOfSlot("modelChanged()"));
        connect(observedObject, p.notifySignal(), this, slot);
    }
    // Runs the callback inside the constructor, before the creator has the binding's pointer.
    // Without a notify signal this is the only delivery.
    modelChanged();
}

QVariant KRValueBinding::modelValue() const
{
    return m_object ? m_object->property(m_keyPath.constData()) : QVariant();
}

void KRValueBinding::modelChanged()
{
    if (!m_onModelValue)
        return;
    QVariant v = modelValue();
    if (auto t = m_options.effectiveTransformer(); t && t->transformedValue)
        v = t->transformedValue(v);
    m_onModelValue(v);
}

bool KRValueBinding::writeControlValue(const QVariant& value, QString* error)
{
    if (!m_object)
        return false;
    QVariant modelValue = value;
    if (auto t = m_options.effectiveTransformer(); t && t->reverseTransformedValue)
        modelValue = t->reverseTransformedValue(value);
    const QMetaObject* mo = m_object->metaObject();
    if (mo->indexOfMethod("validationErrorForValue(QString,QVariant)") >= 0) {
        QString problem;
        // Must be a direct call, since a queued one could not return the text.
        QMetaObject::invokeMethod(m_object, "validationErrorForValue", Qt::DirectConnection,
                                  Q_RETURN_ARG(QString, problem), Q_ARG(QString, QString::fromLatin1(m_keyPath)),
                                  Q_ARG(QVariant, value));
        if (!problem.isEmpty()) {
            if (error)
                *error = problem;
            return false;
        }
    }
    // If the property notifies, modelChanged calls the control back before this returns.
    m_object->setProperty(m_keyPath.constData(), modelValue);
    return true;
}
