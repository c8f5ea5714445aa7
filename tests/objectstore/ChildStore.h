#pragma once
// What the crash tests share: this test program run again as a child that writes a store until
// killed, and SQLite's own check of the file afterwards.
#include <QByteArray>
#include <QCoreApplication>
#include <QProcess>
#include <QString>

#include <sqlite3.h>

#include <memory>

namespace objectstore::test {

// Starts the test `testName` of this program with `envName` naming the store file (the child
// skips itself without it) and reads its output until a line equal to `marker` or its end.
inline std::unique_ptr<QProcess> startStoreChild(const char* envName, const QString& path, const char* testName,
                                                 const QByteArray& marker, QByteArray* out)
{
    auto child = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(envName), path);
    child->setProcessEnvironment(env);
    child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child->start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + QLatin1String(testName)});
    if (!child->waitForStarted())
        return child;
    while (!out->contains(marker + '\n') && child->state() == QProcess::Running) {
        child->waitForReadyRead(1000);
        *out += child->readAllStandardOutput();
    }
    return child;
}

// "ok" for a sound file, else what PRAGMA integrity_check reports.
inline QString integrityCheck(const QString& path)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        return QStringLiteral("cannot open");
    }
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr);
    const QString result = sqlite3_step(st) == SQLITE_ROW ? QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)))
                                                          : QStringLiteral("no answer");
    sqlite3_finalize(st);
    sqlite3_close(db);
    return result;
}

} // namespace objectstore::test
