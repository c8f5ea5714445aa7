/*
 * Keeps the key sequences read from the shared settings and passes a press on to the handler.
 * registerShortcuts reads each key, watches it for changes, picks a backend and binds; a later
 * change reads that key again and rebinds. The portal and X11 functions here do nothing and both
 * starts report false, so registering fills the table and logs that shortcuts are unavailable.
 */
#include "helper/shell/GlobalShortcuts.h"

#include "common/logging/KRLog.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"

#include <QDBusMessage>

struct KRGlobalShortcuts::X11 {};

KRGlobalShortcuts::KRGlobalShortcuts(Handler handler, QObject* parent) : QObject(parent), m_handler(std::move(handler)) {}

KRGlobalShortcuts::~KRGlobalShortcuts() { ungrabX11(); }

void KRGlobalShortcuts::registerShortcuts(const QStringList& settingsKeys, QDBusConnection bus)
{
    m_keys = settingsKeys;
    m_bus = bus;
    auto& defaults = KRDefaultKeys::sharedGroupDefaults();
    m_observations.clear();
    for (const QString& key : m_keys) {
        readKey(key);
        m_observations.push_back(std::make_unique<KRSettingsObservation>(defaults.observeKey(key, [this](const QString& k) {
            // Queued, so the read and the rebind run on this object's thread after the
            // notification has returned, and are dropped if the object is gone by then.
            QMetaObject::invokeMethod(this, [this, k] {
                readKey(k);
                bindAll();
            }, Qt::QueuedConnection);
        })));
    }
    if (startPortal())
        m_backend = Backend::Portal;
    else if (startX11())
        m_backend = Backend::X11;
    else
        KR_LOG_INFO(QStringLiteral("Global shortcuts are unavailable: no desktop portal and no X11 display"));
    bindAll();
}

void KRGlobalShortcuts::readKey(const QString& key)
{
    const QString text = KRDefaultKeys::sharedGroupDefaults().stringForKey(key);
    m_sequences.insert(key, QKeySequence::fromString(text, QKeySequence::PortableText));
}

void KRGlobalShortcuts::bindAll()
{
    switch (m_backend) {
    case Backend::Portal:
        bindPortal();
        break;
    case Backend::X11:
        bindX11();
        break;
    case Backend::None:
        break;
    }
}

void KRGlobalShortcuts::pressed(const QString& settingsKey)
{
    // m_sequences keeps entries from an earlier registration, so the key must also be in the
    // current list; an empty sequence means no shortcut is set.
    if (!m_keys.contains(settingsKey) || m_sequences.value(settingsKey).isEmpty())
        return;
    if (m_handler)
        m_handler(settingsKey);
}

bool KRGlobalShortcuts::startPortal() { return false; }
void KRGlobalShortcuts::bindPortal() {}
void KRGlobalShortcuts::portalActivated(const QDBusMessage&) {}
void KRGlobalShortcuts::portalResponse(uint, const QVariantMap&) {}
bool KRGlobalShortcuts::startX11() { return false; }
void KRGlobalShortcuts::bindX11() {}
void KRGlobalShortcuts::ungrabX11() {}
bool KRGlobalShortcuts::x11Event(void*) { return false; }
