// A stand-in main application that the bus starts: it owns the main application's name and
// appends each call it gets ("member argument") to the file named by its first argument.
#include "shell/LinkNames.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFile>
#include <QTimer>

namespace {
class Recorder : public QDBusVirtualObject {
public:
    explicit Recorder(QString path) : m_path(std::move(path)) {}
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.type() != QDBusMessage::MethodCallMessage)
            return false;
        QFile file(m_path);
        if (file.open(QIODevice::Append | QIODevice::Text)) {
            QString line = message.member();
            for (const QVariant& a : message.arguments())
                line += QLatin1Char(' ') + a.toString();
            file.write(line.toUtf8() + '\n');
        }
        QDBusConnection(connection).send(message.createReply());
        return true;
    }

private:
    QString m_path;
};
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    Recorder recorder(QString::fromLocal8Bit(argv[1]));
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.registerVirtualObject(KRLinkNames::mainPath(), &recorder, QDBusConnection::SingleNode);
    // The name is taken from the running event loop: calls that arrive before it runs could be
    // handed to the recorder out of the order they came in.
    QTimer::singleShot(0, &app, [&bus] {
        if (!bus.registerService(KRLinkNames::mainService()))
            QCoreApplication::exit(1);
    });
    QTimer::singleShot(60000, &app, &QCoreApplication::quit); // never outlive a stuck test
    return app.exec();
}
