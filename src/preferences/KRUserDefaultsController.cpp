/*
 * Ties settings to Qt controls in both directions. A bind method has makeBinding create a Binding,
 * which shows the stored value at once and again on each settingChanged for its key; the control's
 * own change signal then calls write. Writes go through setValueForKeyPath into the shared store,
 * whose observer emits settingChanged, so other controls bound to the same key follow.
 * Transformers, where given, convert on the way in and out.
 */
#include "preferences/KRUserDefaultsController.h"

#include "common/settings/KRDefaultKeys.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QKeySequenceEdit>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QThread>

static const QString kValuesPrefix = QStringLiteral("values.");

namespace {
// Owns a binding for as long as its control lives.
class BindingHolder : public QObject {
public:
    // As a child of the control, the holder is deleted with it and releases the binding. It is
    // also the context object of the settingChanged connection, which therefore ends too, so its
    // raw Binding pointer is not used afterwards.
    BindingHolder(QObject* control, std::shared_ptr<void> binding) : QObject(control), m_binding(std::move(binding)) {}

private:
    std::shared_ptr<void> m_binding;
};
} // namespace

KRUserDefaultsController& KRUserDefaultsController::sharedUserDefaultsController()
{
    // A function-local static: made once even when first calls race.
    static KRUserDefaultsController* controller = new KRUserDefaultsController;
    return *controller;
}

KRUserDefaultsController::KRUserDefaultsController()
{
    // The first caller may be on a worker thread, so the controller moves to the application's
    // thread. With no application object yet, it stays on the thread that made it.
    if (QCoreApplication::instance())
        moveToThread(QCoreApplication::instance()->thread());
    m_observation = defaults().observeKey(QString(), [this](const QString& key) {
        // A change made on the controller's own thread reaches the controls at once. One from
        // another thread is queued with a copy of the key, because widgets may only be touched on
        // the GUI thread.
        if (QThread::currentThread() == thread())
            emit settingChanged(key);
        else
            QMetaObject::invokeMethod(this, [this, key] { emit settingChanged(key); }, Qt::QueuedConnection);
    });
}

QString KRUserDefaultsController::settingsKeyForKeyPath(const QString& keyPath)
{
    // "values.Foo" gives "Foo"; both "Foo" and a bare "values." give an empty key, which callers
    // treat as no setting.
    if (!keyPath.startsWith(kValuesPrefix) || keyPath.size() == kValuesPrefix.size())
        return {};
    return keyPath.mid(kValuesPrefix.size());
}

KRSharedUserDefaultsController& KRUserDefaultsController::defaults() const
{
    return KRDefaultKeys::sharedGroupDefaults();
}

QVariantMap KRUserDefaultsController::initialValues() const
{
    return KRDefaultKeys::defaultDictionary();
}

QVariant KRUserDefaultsController::valueForKeyPath(const QString& keyPath) const
{
    const QString key = settingsKeyForKeyPath(keyPath);
    return key.isEmpty() ? QVariant() : defaults().objectForKey(key);
}

void KRUserDefaultsController::setValueForKeyPath(const QVariant& value, const QString& keyPath)
{
    const QString key = settingsKeyForKeyPath(keyPath);
    if (key.isEmpty()) {
        qWarning("KRUserDefaultsController: not a settings key path: %s", qPrintable(keyPath));
        return;
    }
    // The shared store's one write path: suite, copy, observers, relay and announcement, once each.
    defaults().setObject(value, key);
}

void KRUserDefaultsController::revertToInitialValues()
{
    auto& store = defaults();
    const auto suite = store.suite();
    const QVariantMap initial = initialValues();
    store.beginBatch();
    // Only keys that have a default and are present in the suite are removed, by setting an
    // invalid QVariant. A setting without a default keeps its value.
    for (auto it = initial.cbegin(); it != initial.cend(); ++it)
        if (suite->contains(it.key()))
            store.setObject(QVariant(), it.key());
    store.endBatch();
}

void KRUserDefaultsController::Binding::refresh()
{
    if (!control || !show)
        return;
    QVariant v = KRDefaultKeys::sharedGroupDefaults().objectForKey(key);
    if (auto t = options.effectiveTransformer(); t && t->transformedValue)
        v = t->transformedValue(v);
    // Check boxes and spin boxes also emit their change signals when set from code, which would
    // write the shown value straight back.
    const QSignalBlocker quiet(control.data());
    show(v);
}

void KRUserDefaultsController::Binding::write(const QVariant& controlValue)
{
    QVariant v = controlValue;
    if (auto t = options.effectiveTransformer(); t && t->reverseTransformedValue) {
        v = t->reverseTransformedValue(controlValue);
        // A value the transformer has no stored form for is not written: writing nothing would
        // remove the setting.
        if (!v.isValid() && controlValue.isValid()) {
            // Puts the stored value back in the control, so it does not go on showing the refused
            // one.
            refresh();
            return;
        }
    }
    KRUserDefaultsController::sharedUserDefaultsController().setValueForKeyPath(v, kValuesPrefix + key);
}

std::shared_ptr<KRUserDefaultsController::Binding> KRUserDefaultsController::makeBinding(
    QObject* control, const QString& keyPath, KRBindingOptions options, std::function<void(const QVariant&)> show)
{
    const QString key = settingsKeyForKeyPath(keyPath);
    if (!control || key.isEmpty()) {
        qWarning("KRUserDefaultsController: cannot bind %s", qPrintable(keyPath));
        return nullptr;
    }
    auto binding = std::make_shared<Binding>();
    binding->control = control;
    binding->key = key;
    binding->options = std::move(options);
    binding->show = std::move(show);
    auto* holder = new BindingHolder(control, binding);
    connect(this, &KRUserDefaultsController::settingChanged, holder, [b = binding.get()](const QString& changed) {
        if (changed == b->key)
            b->refresh();
    });
    binding->refresh();
    return binding;
}

void KRUserDefaultsController::bindCheckBox(QAbstractButton* box, const QString& keyPath, KRBindingOptions options)
{
    box->setCheckable(true);
    auto b = makeBinding(box, keyPath, std::move(options), [box](const QVariant& v) { box->setChecked(v.toBool()); });
    if (b)
        connect(box, &QAbstractButton::toggled, box, [b = b.get()](bool on) { b->write(on); });
}

void KRUserDefaultsController::bindPopUpIndex(QComboBox* popUp, const QString& keyPath, KRBindingOptions options)
{
    auto b = makeBinding(popUp, keyPath, std::move(options), [popUp](const QVariant& v) {
        bool ok = false;
        const int index = v.toInt(&ok);
        // With three items, a stored 1 selects the second; 5, -2 or text that is no number clears
        // the selection.
        popUp->setCurrentIndex(ok && index >= 0 && index < popUp->count() ? index : -1);
    });
    // activated fires for the user's choice only, not for setCurrentIndex.
    if (b)
        connect(popUp, &QComboBox::activated, popUp, [b = b.get()](int index) { b->write(index); });
}

void KRUserDefaultsController::bindPopUpData(QComboBox* popUp, const QString& keyPath, KRBindingOptions options)
{
    auto b = makeBinding(popUp, keyPath, std::move(options), [popUp](const QVariant& v) { popUp->setCurrentIndex(popUp->findData(v)); });
    if (b)
        connect(popUp, &QComboBox::activated, popUp, [b = b.get(), popUp](int index) { b->write(popUp->itemData(index)); });
}

void KRUserDefaultsController::bindText(QLineEdit* field, const QString& keyPath, KRBindingOptions options)
{
    auto b = makeBinding(field, keyPath, std::move(options), [field](const QVariant& v) {
        // Only text and numbers show; a value of another type shows as empty.
        field->setText(v.canConvert<QString>() && v.typeId() != QMetaType::QVariantList && v.typeId() != QMetaType::QVariantMap ? v.toString() : QString());
    });
    if (!b)
        return;
    // textEdited writes on every keystroke; editingFinished waits for Return or loss of focus.
    if (b->options.continuouslyUpdatesValue)
        connect(field, &QLineEdit::textEdited, field, [b = b.get()](const QString& t) { b->write(t); });
    else
        connect(field, &QLineEdit::editingFinished, field, [b = b.get(), field] { b->write(field->text()); });
}

void KRUserDefaultsController::bindInteger(QSpinBox* field, const QString& keyPath, KRBindingOptions options)
{
    // A value that is no number shows as 0, and the spin box limits it to its range: with 1 to 10,
    // a stored 50 shows as 10 while the setting stays 50.
    auto b = makeBinding(field, keyPath, std::move(options), [field](const QVariant& v) { field->setValue(v.toInt()); });
    if (b)
        connect(field, &QSpinBox::valueChanged, field, [b = b.get()](int v) { b->write(v); });
}

void KRUserDefaultsController::bindKeySequence(QKeySequenceEdit* recorder, const QString& keyPath)
{
    auto b = makeBinding(recorder, keyPath, {}, [recorder](const QVariant& v) {
        recorder->setKeySequence(v.typeId() == QMetaType::QString ? QKeySequence::fromString(v.toString(), QKeySequence::PortableText)
                                                                  : QKeySequence());
    });
    if (!b)
        return;
    connect(recorder, &QKeySequenceEdit::editingFinished, recorder, [b = b.get(), recorder] {
        const QKeySequence sequence = recorder->keySequence();
        // An empty sequence goes on as an invalid QVariant, which removes the setting instead of
        // storing empty text. PortableText is also the format the show function reads back.
        b->write(sequence.isEmpty() ? QVariant() : QVariant(sequence.toString(QKeySequence::PortableText)));
    });
}
