#pragma once
// The link's thread side: the exported object, the peer check, the watches on the main name and
// on accepted peers, and the launch of the main application. Everything here runs on the link's
// thread (KRDistributedController::setupXPCListener moves it there); nameOwner() and
// launchFromDesktopFile() may run anywhere.
#include "platform/time/WallClockTimer.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>

class KRDistributedController;
class QDBusServiceWatcher;
class KRLinkObject;

// One handler of the helper's protocols.
struct KRLinkHandler {
    enum class Runs { OnLink, OnMain, OnMainDelayed };
    QString member;
    QString signature; // the D-Bus signature of the arguments; anything else is refused
    bool basic;        // part of the basic protocol (else the helper protocol)
    Runs runs;
    QString replySignature; // empty: one-way
    // OnLink: returns the reply values. OnMain*: runs on the main thread, returns nothing.
    std::function<QVariantList(const QVariantList& arguments)> work;
};

class KRLinkEndpoint : public QObject {
    Q_OBJECT
public:
    KRLinkEndpoint(KRDistributedController& controller, QDBusConnection bus);
    ~KRLinkEndpoint() override;

    // Registers the object and takes the helper's name; the error line, or empty.
    QString start();
    void stop();

    // A message for the helper's path, handed over from the bus.
    void serve(const QDBusMessage& message);

    // The sender runs as this user and owns the main application's name.
    bool passesCheck(const QString& uniqueName);
    void watchPeer(const QString& uniqueName);
    QString describePeer(const QString& uniqueName);

    void beginLaunch(quint64 generation);
    void launch(quint64 generation);

    static QString nameOwner(const QDBusConnection& bus, const QString& name);
    static bool launchFromDesktopFile();
    // The handlers of the basic and helper protocols, by member.
    static const QHash<QString, KRLinkHandler>& handlers();

public slots:
    void callAnswered();
    void callFailed(const QDBusError& error);

private slots:
    void peerUnregistered(const QString& uniqueName);
    void mainOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner);

private:
    void refuse(const QDBusMessage& message, const QString& errorName, const QString& why);
    bool uidOf(const QString& uniqueName, uint* uid);

    KRDistributedController& m_controller;
    QDBusConnection m_bus;
    KRLinkObject* m_object = nullptr;
    QDBusServiceWatcher* m_mainWatcher = nullptr;
    QDBusServiceWatcher* m_peerWatcher = nullptr;
    QString m_mainOwner;           // the main name's owner as last seen
    QHash<QString, uint> m_uids;   // unique name -> uid; unique names are never reused
    bool m_ownsName = false;
    // The wait for a launched main application, on the program's clock; made on first launch.
    platform::WallClockTimer* m_launchTimer = nullptr;
};
