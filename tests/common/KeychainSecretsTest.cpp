// Where the shared keychain's fallback puts secrets: in the private file only while no Secret
// Service takes them, said once in the log, and out of the file once a Secret Service answers.
#include "platform/keychain/Keychain.h"

#include <QFile>
#include <QMutex>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace keychain = platform::keychain;

namespace {

// The Secret Service's part: items in memory, or the answers of a session without one.
struct SessionKeychain : keychain::Keychain {
    bool running = false;
    QHash<QString, QString> items;

    keychain::ReadResult read(const QString& service, const QString& account) override
    {
        keychain::ReadResult r;
        if (!running) {
            r.status = keychain::Status::Error;
            r.error = QStringLiteral("The name org.freedesktop.secrets was not provided by any .service files");
            r.backendUnavailable = true;
            return r;
        }
        const auto it = items.constFind(service + QLatin1Char('/') + account);
        if (it != items.constEnd()) {
            r.status = keychain::Status::Ok;
            r.value = *it;
        }
        return r;
    }
    bool write(const QString& service, const QString& account, const QString& value, QString* error) override
    {
        if (!running) {
            if (error)
                *error = QStringLiteral("no Secret Service");
            return false;
        }
        items.insert(service + QLatin1Char('/') + account, value);
        return true;
    }
    bool remove(const QString& service, const QString& account, QString*) override
    {
        items.remove(service + QLatin1Char('/') + account);
        return running;
    }
};

QMutex g_warningsMutex;
QStringList g_warnings; // guarded by g_warningsMutex

void recordWarnings(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type != QtWarningMsg)
        return;
    QMutexLocker lock(&g_warningsMutex);
    g_warnings << message;
}

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(KeychainSecrets, TheFileHoldsSecretsOnlyWhileNoSecretServiceAnswers)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Keychain/items.json"));
    auto session = std::make_shared<SessionKeychain>();
    keychain::FallbackKeychain kc(session, std::make_shared<keychain::FileKeychain>(path));
    const QtMessageHandler previous = qInstallMessageHandler(recordWarnings);
    ASSERT_TRUE(kc.write(QStringLiteral("Feeds"), QStringLiteral("https://ann@example.com/cal.ics"), QStringLiteral("FEEDPASS")));
    ASSERT_TRUE(kc.write(QStringLiteral("Key"), QStringLiteral("identifier"), QStringLiteral("KEY-1234")));
    qInstallMessageHandler(previous);
    {
        QMutexLocker lock(&g_warningsMutex);
        ASSERT_EQ(g_warnings.size(), 1) << g_warnings.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(g_warnings[0].contains(path)) << g_warnings[0].toStdString();
        g_warnings.clear();
    }
    EXPECT_TRUE(fileBytes(path).contains("FEEDPASS"));

    // A Secret Service starts: each item read moves into it and leaves the file.
    session->running = true;
    EXPECT_EQ(kc.read(QStringLiteral("Feeds"), QStringLiteral("https://ann@example.com/cal.ics")).value, QStringLiteral("FEEDPASS"));
    EXPECT_EQ(kc.read(QStringLiteral("Key"), QStringLiteral("identifier")).value, QStringLiteral("KEY-1234"));
    EXPECT_EQ(session->items.size(), 2);
    const QByteArray left = fileBytes(path);
    EXPECT_FALSE(left.contains("FEEDPASS")) << left.toStdString();
    EXPECT_FALSE(left.contains("KEY-1234")) << left.toStdString();
    // New secrets go to it alone.
    ASSERT_TRUE(kc.write(QStringLiteral("Feeds"), QStringLiteral("other"), QStringLiteral("SECOND")));
    EXPECT_FALSE(fileBytes(path).contains("SECOND"));
    EXPECT_EQ(kc.read(QStringLiteral("Feeds"), QStringLiteral("other")).value, QStringLiteral("SECOND"));
}

} // namespace
