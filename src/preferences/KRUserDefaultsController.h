#pragma once
// The one settings controller of the process that preference controls bind to. A binding names a
// setting as "values.<key>"; a control's change is written once through the shared settings store
// (KRDefaultKeys::sharedGroupDefaults()), which keeps its copy, tells observers, relays the key to
// the main application and posts NSUserDefaultsDidChangeNotification, each exactly once. Every
// control bound to the same key, in any pane, follows the change.
//
// Thread rules: main thread (bindings and writes); settings changes made on other threads reach
// the bound controls on the main thread.
#include "common/settings/KRSharedUserDefaultsController.h"
#include "common/widgets/ValueBinding.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

class QAbstractButton;
class QComboBox;
class QKeySequenceEdit;
class QLineEdit;
class QSpinBox;

class KRUserDefaultsController : public QObject {
    Q_OBJECT
public:
    // The one controller, made on first use (safe under concurrent first calls) and never released.
    static KRUserDefaultsController& sharedUserDefaultsController();

    // "values.<key>" -> "<key>"; an empty text for any other key path.
    static QString settingsKeyForKeyPath(const QString& keyPath);

    KRSharedUserDefaultsController& defaults() const;
    // The registry's whole default dictionary: what revert puts back.
    QVariantMap initialValues() const;

    QVariant valueForKeyPath(const QString& keyPath) const;
    // Writes through the shared store; an invalid value removes the setting (the default shows).
    void setValueForKeyPath(const QVariant& value, const QString& keyPath);
    // Every key of the initial values goes back to its registered default.
    void revertToInitialValues();

    // Ties a control to "values.<key>" both ways, through the options' transformer. The binding
    // lives as long as the control.
    void bindCheckBox(QAbstractButton* box, const QString& keyPath, KRBindingOptions options = {});
    // The pop-up's index is the (transformed) value; without a transformer the setting is the index.
    void bindPopUpIndex(QComboBox* popUp, const QString& keyPath, KRBindingOptions options = {});
    // The pop-up item whose data equals the setting; picking an item writes its data.
    void bindPopUpData(QComboBox* popUp, const QString& keyPath, KRBindingOptions options = {});
    void bindText(QLineEdit* field, const QString& keyPath, KRBindingOptions options = {});
    void bindInteger(QSpinBox* field, const QString& keyPath, KRBindingOptions options = {});
    // A shortcut recorder: the combination as QKeySequence portable text ("Ctrl+Alt+N"), the form
    // the global shortcuts read; clearing the recorder removes the setting.
    void bindKeySequence(QKeySequenceEdit* recorder, const QString& keyPath);

signals:
    // After a setting changed (on the main thread), with its key.
    void settingChanged(const QString& key);

private:
    KRUserDefaultsController();
    struct Binding;
    // Common part of every bind: observation, first value, and the write-back the caller wires.
    std::shared_ptr<Binding> makeBinding(QObject* control, const QString& keyPath, KRBindingOptions options,
                                         std::function<void(const QVariant&)> show);

    KRSettingsObservation m_observation; // every key; re-posted to the main thread
};

// One control's tie to a setting.
struct KRUserDefaultsController::Binding {
    QPointer<QObject> control;
    QString key;
    KRBindingOptions options;
    std::function<void(const QVariant&)> show; // the transformed value into the control
    void refresh();
    void write(const QVariant& controlValue);
};
