#pragma once
// Global keyboard shortcuts kept in settings: each settings key holds a key combination as
// QKeySequence portable text ("Ctrl+Alt+N"); a later change of the setting is followed. A press
// anywhere on the desktop calls the handler with the settings key, on the main thread.
//
// Where they come from, first that serves: the desktop portal's GlobalShortcuts interface, an X11
// key grab on the xcb platform, else the shortcuts are logged as unavailable and nothing fires.
//
// Thread rules: main thread only.
#include <QDBusConnection>
#include <QDBusError>
#include <QHash>
#include <QKeySequence>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class KRSettingsObservation;

class KRGlobalShortcuts : public QObject {
    Q_OBJECT
public:
    enum class Backend { None, Portal, X11 };
    using Handler = std::function<void(const QString& settingsKey)>;

    explicit KRGlobalShortcuts(Handler handler, QObject* parent = nullptr);
    ~KRGlobalShortcuts() override;

    // Picks the backend (the portal on `bus` first) and registers every key's combination.
    void registerShortcuts(const QStringList& settingsKeys, QDBusConnection bus = QDBusConnection::sessionBus());
    Backend backend() const { return m_backend; }
    // The combination a key now holds (empty: none, never fires).
    QKeySequence sequenceForKey(const QString& settingsKey) const { return m_sequences.value(settingsKey); }
    void pressed(const QString& settingsKey);

private slots:
    void portalActivated(const QDBusMessage& message);
    void portalResponse(const QDBusMessage& message);
    void portalCallFailed(const QDBusError& error);

private:
    void readKey(const QString& key);
    void bindAll();
    bool startPortal();
    void createPortalSession();
    void bindPortal();
    void portalSessionCreated(uint response, const QVariantMap& results);
    void portalFailed(const QString& why);
    bool startX11();
    void bindX11();
    void ungrabX11();

    Handler m_handler;
    Backend m_backend = Backend::None;
    QStringList m_keys;
    QHash<QString, QKeySequence> m_sequences;
    std::vector<std::unique_ptr<KRSettingsObservation>> m_observations;
    QDBusConnection m_bus{QString()};
    // Portal state: the session shortcuts are bound in (empty while one is being made), the request
    // whose Response is awaited, and whether the session already holds a binding (most portals bind
    // once per session, so a change of the settings starts a new session).
    QString m_portalSession;
    QString m_pendingRequest;
    bool m_portalBound = false;
    uint m_portalRequests = 0;
    struct X11;
    std::unique_ptr<X11> m_x11;
    friend class KRX11ShortcutFilter;
};

// The settings keys of the two shortcuts that open the quick-entry window.
extern const QString IDGlobalShortcutForNewTask;
extern const QString IDGlobalShortcutForNewEvent;
