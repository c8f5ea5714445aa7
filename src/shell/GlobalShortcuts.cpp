/*
 * Turns key combinations stored in the settings into system-wide shortcuts and calls the handler
 * with the settings key when one is pressed. registerShortcuts reads the combinations, then takes
 * the desktop portal if it answers, else key grabs on the X11 root window, else nothing; a changed
 * setting is read again and bound through the same backend. The portal works in steps: a session
 * is requested, its Response brings the handle, and only then are the shortcuts bound. If that
 * fails, X11 takes over. Both backends read m_keys and m_sequences and report presses through
 * pressed().
 */
#include "shell/GlobalShortcuts.h"
#include "platform/StaticInit.h"

#include "common/logging/KRLog.h"
#include "common/settings/KRDefaultKeys.h"
#include "common/settings/KRSharedUserDefaultsController.h"

#include <QAbstractNativeEventFilter>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QGuiApplication>
#include <QPointer>

#ifdef KR_HAVE_XCB_KEYSYMS
#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#endif

#include <cstdlib>

#ifdef KR_HAVE_XCB_KEYSYMS
// Key grabs on the X root window; presses come back through Qt's native event filter.
struct KRGlobalShortcuts::X11 : QAbstractNativeEventFilter {
    // What is needed to recognise a press and to release the grab again. The modifiers are stored
    // without lock bits, since nativeEventFilter compares them with a state that has those
    // removed.
    struct Grab {
        QString key;
        xcb_keycode_t code;
        uint16_t modifiers;
    };
    KRGlobalShortcuts* owner = nullptr;
    // Qt's own connection, borrowed and not closed here; of these pointers only symbols is freed
    // by the destructor.
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    xcb_key_symbols_t* symbols = nullptr;
    std::vector<Grab> grabs;

    // The lock keys must not stop a shortcut from matching.
    static constexpr uint16_t kLockVariants[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
    // Masks the lock and pointer button bits out of a press. Ctrl+Alt with Num Lock on arrives as
    // 4 + 8 + 16 = 28 and becomes 12, the value stored in the grab.
    static constexpr uint16_t kRelevant = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

    ~X11() override
    {
        if (symbols)
            xcb_key_symbols_free(symbols);
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        // The top bit marks an event sent by a client through the server; it is cleared so that
        // the type compares equal either way.
        if ((event->response_type & ~0x80) != XCB_KEY_PRESS)
            return false;
        auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
        const uint16_t state = press->state & kRelevant;
        for (const Grab& g : grabs) {
            if (g.code == press->detail && g.modifiers == state) {
                // The press is queued, so the handler runs after Qt has finished with this native
                // event. The key is copied because a rebind may clear the grabs before the queued
                // call runs, and the guarded pointer covers an owner deleted by then.
                QPointer<KRGlobalShortcuts> target = owner;
                const QString key = g.key;
                QMetaObject::invokeMethod(owner, [target, key] { if (target) target->pressed(key); }, Qt::QueuedConnection);
                // True keeps Qt from handling the event further; presses that match no grab go on
                // as usual.
                return true;
            }
        }
        return false;
    }
};

namespace {
// The X key symbol of a combination's key; 0 for keys without one here.
xcb_keysym_t keysymFor(int key)
{
    // Letters, digits and function keys run in the same order in Qt and X, so the offset carries
    // over: Key_C is Key_A + 2 and gives XK_a + 2, which is XK_c.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return XK_a + (key - Qt::Key_A);
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return XK_0 + (key - Qt::Key_0);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return XK_F1 + (key - Qt::Key_F1);
    if (key == Qt::Key_Space)
        return XK_space;
    // bindX11 takes 0 as "no such key", logs the shortcut and skips it.
    return 0;
}

// Takes Alt as Mod1 and Meta as Mod4, the usual X layout. Modifiers outside these four are
// dropped, in step with kRelevant.
uint16_t modifiersFor(Qt::KeyboardModifiers m)
{
    uint16_t out = 0;
    if (m & Qt::ShiftModifier)
        out |= XCB_MOD_MASK_SHIFT;
    if (m & Qt::ControlModifier)
        out |= XCB_MOD_MASK_CONTROL;
    if (m & Qt::AltModifier)
        out |= XCB_MOD_MASK_1;
    if (m & Qt::MetaModifier)
        out |= XCB_MOD_MASK_4;
    return out;
}
} // namespace

bool KRGlobalShortcuts::startX11()
{
    // The interface is null when Qt doesn't run on X11, for example on Wayland; the caller then
    // goes on without grabs.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return false;
    m_x11 = std::make_unique<X11>();
    m_x11->owner = this;
    m_x11->connection = x11->connection();
    // The iterator stands at the first screen, so the grabs are made on that screen's root window.
    m_x11->root = xcb_setup_roots_iterator(xcb_get_setup(m_x11->connection)).data->root;
    m_x11->symbols = xcb_key_symbols_alloc(m_x11->connection);
    // No matching removal is needed: the base class takes the filter off the application when
    // m_x11 is destroyed.
    qGuiApp->installNativeEventFilter(m_x11.get());
    return true;
}

void KRGlobalShortcuts::ungrabX11()
{
    // Null while the portal serves or no backend was found, so the destructor can call this
    // without checking.
    if (!m_x11)
        return;
    // Repeats the lock variants of bindX11; a variant left out here would stay grabbed and keep
    // the key from other programs.
    for (const auto& g : m_x11->grabs)
        for (uint16_t lock : X11::kLockVariants)
            xcb_ungrab_key(m_x11->connection, g.code, m_x11->root, g.modifiers | lock);
    m_x11->grabs.clear();
    // xcb buffers requests, so without the flush the keys could stay grabbed until something else
    // is sent.
    xcb_flush(m_x11->connection);
}

void KRGlobalShortcuts::bindX11()
{
    // Releasing the old grabs first lets this run again after each settings change without keeping
    // a combination the user has replaced.
    ungrabX11();
    for (const QString& key : m_keys) {
        const QKeySequence sequence = m_sequences.value(key);
        if (sequence.isEmpty())
            continue;
        // A grab covers one combination, so of a sequence such as "Ctrl+K, Ctrl+N" just Ctrl+K is
        // used.
        const QKeyCombination combination = sequence[0];
        const xcb_keysym_t symbol = keysymFor(combination.key());
        // The returned list ends with 0 and belongs to the caller, hence the free() on both ways
        // out. A first entry of 0 means that the keyboard layout has no key for the symbol.
        xcb_keycode_t* codes = symbol ? xcb_key_symbols_get_keycode(m_x11->symbols, symbol) : nullptr;
        if (!codes || !codes[0]) {
            KR_LOG_WARN(QStringLiteral("Global shortcut %1 (%2) has no key on this keyboard").arg(key, sequence.toString()));
            free(codes);
            continue;
        }
        const uint16_t modifiers = modifiersFor(combination.keyboardModifiers());
        // X compares modifiers exactly, so a single grab would miss the press while Caps Lock or
        // Num Lock is on. Each shortcut therefore takes four grabs. The asynchronous modes keep
        // keyboard and pointer events flowing during a grab.
        for (uint16_t lock : X11::kLockVariants)
            xcb_grab_key(m_x11->connection, 1, m_x11->root, modifiers | lock, codes[0], XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        m_x11->grabs.push_back({key, codes[0], modifiers});
        free(codes);
    }
    xcb_flush(m_x11->connection);
}
#else
// Without the X key libraries the type is still defined, because m_x11 needs a complete type to be
// destroyed. startX11() answers false, so the portal is the one backend left.
struct KRGlobalShortcuts::X11 {};
bool KRGlobalShortcuts::startX11() { return false; }
void KRGlobalShortcuts::bindX11() {}
void KRGlobalShortcuts::ungrabX11() {}
#endif

KRGlobalShortcuts::KRGlobalShortcuts(Handler handler, QObject* parent) : QObject(parent), m_handler(std::move(handler)) {}

// Runs while m_x11 still exists, as members are destroyed after this body; the grabs can still be
// looked up and released.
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
            // Queued, so reading and rebinding happen in this object's thread, from its event
            // loop, wherever the settings report the change.
            QMetaObject::invokeMethod(this, [this, k] {
                readKey(k);
                bindAll();
            }, Qt::QueuedConnection);
        })));
    }
    // True means just that the portal answered the probe; its session is still on the way and may
    // yet fail, in which case portalFailed changes the backend.
    if (startPortal())
        m_backend = Backend::Portal;
    else if (startX11())
        m_backend = Backend::X11;
    else
        KR_LOG_INFO(QStringLiteral("Global shortcuts are unavailable: no desktop portal and no X11 display"));
    // Binds at once on X11. For the portal it returns early, since no session exists yet, and
    // portalSessionCreated does the binding.
    bindAll();
}

void KRGlobalShortcuts::readKey(const QString& key)
{
    // An empty text gives an empty sequence, which bindX11, bindPortal and pressed() treat as a
    // shortcut that is switched off.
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
    // Checked again here because a press may have been queued before the setting was cleared or
    // the list of keys replaced.
    if (!m_keys.contains(settingsKey) || m_sequences.value(settingsKey).isEmpty())
        return;
    if (m_handler)
        m_handler(settingsKey);
}

// The desktop portal's GlobalShortcuts interface: a session is made, the shortcuts are bound in it
// with the combination as the preferred trigger (the desktop may let the user pick another), and
// the portal reports presses as Activated with the shortcut's id, which is its settings key.
namespace {
const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kPortalInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString kSessionInterface = QStringLiteral("org.freedesktop.portal.Session");
// The probe blocks the calling thread, so this bounds the wait at start-up to two seconds.
constexpr int kPortalProbeTimeoutMs = 2000;
constexpr uint kPortalResponseSuccess = 0;

struct PortalShortcut {
    QString id;
    QVariantMap options;
};

// The order of the fields is the wire format, a string followed by a string-to-variant map; the
// reading operator below has to keep the same order.
QDBusArgument& operator<<(QDBusArgument& out, const PortalShortcut& shortcut)
{
    out.beginStructure();
    out << shortcut.id << shortcut.options;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, PortalShortcut& shortcut)
{
    in.beginStructure();
    in >> shortcut.id >> shortcut.options;
    in.endStructure();
    return in;
}
} // namespace

// This macro has to stand at global scope, so the unnamed namespace is closed before it and opened
// again after it.
Q_DECLARE_METATYPE(PortalShortcut)

namespace {
// The trigger text the desktop portal takes: "CTRL+ALT+e" (modifier names, then the key's
// symbol name).
QString portalTrigger(const QKeySequence& sequence)
{
    // Expects a sequence that isn't empty, which bindPortal checks first. Further combinations in
    // the sequence are ignored, as on X11.
    const QKeyCombination combination = sequence[0];
    QStringList parts;
    const Qt::KeyboardModifiers m = combination.keyboardModifiers();
    if (m & Qt::ControlModifier)
        parts << QStringLiteral("CTRL");
    if (m & Qt::AltModifier)
        parts << QStringLiteral("ALT");
    if (m & Qt::ShiftModifier)
        parts << QStringLiteral("SHIFT");
    if (m & Qt::MetaModifier)
        parts << QStringLiteral("LOGO");
    const int key = combination.key();
    // Letters are written in lower case: Key_E is Key_A + 4, and 'a' + 4 is 'e'. Keys other than
    // letters and Space keep Qt's portable name, so F5 stays "F5".
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        parts << QString(QChar('a' + (key - Qt::Key_A)));
    else if (key == Qt::Key_Space)
        parts << QStringLiteral("space");
    else
        parts << QKeySequence(combination.key()).toString(QKeySequence::PortableText);
    return parts.join(QLatin1Char('+'));
}

// Where the portal will publish a request's Response: it is known before the call is made, so the
// signal is subscribed before it can arrive.
QString requestPath(const QDBusConnection& bus, const QString& token)
{
    // The unique bus name loses its colon and its dots become underscores: ":1.42" with the token
    // "corvane1" gives a path ending in "/request/1_42/corvane1".
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("%1/request/%2/%3").arg(kPortalPath, sender, token);
}
} // namespace

bool KRGlobalShortcuts::startPortal()
{
    if (!m_bus.isConnected())
        return false;
    // Reading the interface's version shows whether this portal has GlobalShortcuts at all; an
    // error or a timeout isn't a reply message, so the caller moves on to X11.
    QDBusMessage probe = QDBusMessage::createMethodCall(kPortalService, kPortalPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    probe << kPortalInterface << QStringLiteral("version");
    const QDBusMessage answer = m_bus.call(probe, QDBus::Block, kPortalProbeTimeoutMs);
    if (answer.type() != QDBusMessage::ReplyMessage)
        return false;
    // Both the entry and its list must be known to Qt's D-Bus marshalling before bindPortal sends
    // them.
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
    m_bus.connect(kPortalService, kPortalPath, kPortalInterface, QStringLiteral("Activated"), this, SLOT(portalActivated(QDBusMessage)));
    createPortalSession();
    return true;
}

void KRGlobalShortcuts::createPortalSession()
{
    // One counter numbers session and bind requests alike, so a token isn't used twice by this
    // object and a late Response can't be taken for the current one.
    const QString token = QStringLiteral("corvane%1").arg(++m_portalRequests);
    m_pendingRequest = requestPath(m_bus, token);
    m_bus.connect(kPortalService, m_pendingRequest, kRequestInterface, QStringLiteral("Response"), this, SLOT(portalResponse(QDBusMessage)));
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kPortalInterface, QStringLiteral("CreateSession"));
    call << QVariantMap{{QStringLiteral("handle_token"), token},
                        {QStringLiteral("session_handle_token"), QStringLiteral("corvane_session%1").arg(m_portalRequests)}};
    m_bus.callWithCallback(call, this, SLOT(portalResponse(QDBusMessage)), SLOT(portalCallFailed(QDBusError)));
}

void KRGlobalShortcuts::bindPortal()
{
    if (m_portalSession.isEmpty())
        return; // bound once the session exists
    // A portal session can be bound once, so changed shortcuts need a new one. The old session is
    // closed and portalSessionCreated comes back here with the flag cleared. Until then
    // m_portalSession is empty: presses are dropped, and a further settings change returns above,
    // yet still counts, because m_sequences is read when the new session is bound.
    if (m_portalBound) {
        QDBusMessage close = QDBusMessage::createMethodCall(kPortalService, m_portalSession, kSessionInterface, QStringLiteral("Close"));
        m_bus.call(close, QDBus::NoBlock);
        m_portalSession.clear();
        m_portalBound = false;
        createPortalSession();
        return;
    }
    QList<PortalShortcut> shortcuts;
    for (const QString& key : m_keys) {
        const QKeySequence sequence = m_sequences.value(key);
        if (sequence.isEmpty())
            continue;
        // The settings key is the shortcut's id; it returns in Activated and goes straight to
        // pressed().
        shortcuts.append({key, {{QStringLiteral("description"), key}, {QStringLiteral("preferred_trigger"), portalTrigger(sequence)}}});
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kPortalInterface, QStringLiteral("BindShortcuts"));
    call << QVariant::fromValue(QDBusObjectPath(m_portalSession)) << QVariant::fromValue(shortcuts) << QString()
         << QVariantMap{{QStringLiteral("handle_token"), QStringLiteral("corvane%1").arg(++m_portalRequests)}};
    m_bus.call(call, QDBus::NoBlock);
    // Set without waiting for an answer: it marks the session as used, so that the next change
    // asks for a new one.
    m_portalBound = true;
}

// Either the reply to CreateSession (an error, or the request path) or the request's Response.
void KRGlobalShortcuts::portalResponse(const QDBusMessage& message)
{
    if (message.type() == QDBusMessage::ReplyMessage)
        return; // the Response follows on the request path
    // Lets through just the Response of the request now pending, and only with both its code and
    // its results.
    if (message.path() != m_pendingRequest || message.arguments().size() < 2)
        return;
    // Each session request has its own path, so its subscription is dropped once answered;
    // otherwise they would pile up with every rebind.
    m_bus.disconnect(kPortalService, m_pendingRequest, kRequestInterface, QStringLiteral("Response"), this, SLOT(portalResponse(QDBusMessage)));
    m_pendingRequest.clear();
    const uint response = message.arguments().at(0).toUInt();
    const QVariantMap results = qdbus_cast<QVariantMap>(message.arguments().at(1));
    portalSessionCreated(response, results);
}

void KRGlobalShortcuts::portalSessionCreated(uint response, const QVariantMap& results)
{
    const QVariant handle = results.value(QStringLiteral("session_handle"));
    // The handle is accepted as an object path or as a plain string; toString() alone would give
    // nothing for an object path.
    const QString session = handle.metaType() == QMetaType::fromType<QDBusObjectPath>() ? handle.value<QDBusObjectPath>().path() : handle.toString();
    if (response != kPortalResponseSuccess || session.isEmpty()) {
        portalFailed(QStringLiteral("the portal answered %1").arg(response));
        return;
    }
    m_portalSession = session;
    bindPortal();
}

void KRGlobalShortcuts::portalCallFailed(const QDBusError& error) { portalFailed(error.message()); }

// The portal won't serve: the X11 grab takes over where there is one.
void KRGlobalShortcuts::portalFailed(const QString& why)
{
    KR_LOG_WARN(QStringLiteral("Global shortcuts through the desktop portal failed (%1)").arg(why));
    // Unsubscribed before X11 takes over, so that the portal no longer delivers presses beside the
    // grabs.
    m_bus.disconnect(kPortalService, kPortalPath, kPortalInterface, QStringLiteral("Activated"), this, SLOT(portalActivated(QDBusMessage)));
    m_portalSession.clear();
    m_pendingRequest.clear();
    m_portalBound = false;
    if (startX11()) {
        m_backend = Backend::X11;
        // The combinations were already read by registerShortcuts, so they can be grabbed right
        // away.
        bindX11();
    } else {
        m_backend = Backend::None;
        KR_LOG_INFO(QStringLiteral("Global shortcuts are unavailable"));
    }
}

void KRGlobalShortcuts::portalActivated(const QDBusMessage& message)
{
    const QVariantList args = message.arguments();
    // The test for an empty session also matters for the comparison below: an argument that isn't
    // an object path converts to an empty path, which would equal an empty session.
    if (args.size() < 2 || m_portalSession.isEmpty())
        return;
    if (qvariant_cast<QDBusObjectPath>(args.at(0)).path() != m_portalSession)
        return; // another session's press, or one of ours already closed
    pressed(args.at(1).toString());
}

// Once given to registerShortcuts, such a text is the settings key, the portal's shortcut id and
// the handler's argument in one, so a changed value would no longer find the stored combination.
const QString IDGlobalShortcutForNewTask KR_CONSTANT_LEVEL(0) = QStringLiteral("IDGlobalShortcutForNewTask");
const QString IDGlobalShortcutForNewEvent KR_CONSTANT_LEVEL(0) = QStringLiteral("IDGlobalShortcutForNewEvent");
