#pragma once
// Calls to the desktop portal that never wait for its answer. The portal may show a dialog or
// hang; a blocking call from the main thread would freeze the interface until the bus's time-out.
// The call goes out at once and the answer (or the bus's time-out) comes back later as an event
// on the thread that sent it.
//
// Thread rules: call from a thread with an event loop (the main thread); `done` runs there.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>

#include <functional>

namespace platform::portal {

extern const QString kService;
extern const QString kPath;

// Whether the portal has its name on `bus` (asks the bus daemon, never the portal).
bool isRunning(const QDBusConnection& bus);

// Sends `call` without waiting. `done` gets an empty text when the portal took the request, else
// why not (a portal that never answers: the bus's time-out).
void send(const QDBusConnection& bus, const QDBusMessage& call, std::function<void(const QString& error)> done);

} // namespace platform::portal
