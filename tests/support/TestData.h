#pragma once
// Where a test program finds its fixture files. The folder is compiled in relative to the source
// root (absolute paths would make every clone's objects differ for the compiler cache); the root
// comes from KR_SOURCE_DIR, which CTest sets, or is found above the running program.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#ifndef KR_TEST_DATA_REL
#error "KR_TEST_DATA_REL is set by kr_test() in cmake/Corvane.cmake"
#endif

namespace kr::test {
// File-local: the folder differs between the test folders that share a program, and one inline
// definition would serve them all.
namespace {

inline QString sourceRoot()
{
    const QString fromEnv = qEnvironmentVariable("KR_SOURCE_DIR");
    if (!fromEnv.isEmpty())
        return fromEnv;
    QDir dir = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absoluteDir();
    do {
        // The test's own folder (data/ itself may not exist) below a folder with the build file.
        if (QFileInfo(dir.filePath(QStringLiteral(KR_TEST_DATA_REL))).dir().exists() &&
            QFileInfo::exists(dir.filePath(QStringLiteral("CMakeLists.txt"))))
            return dir.absolutePath();
    } while (dir.cdUp());
    qFatal("test data: set KR_SOURCE_DIR to the source root");
    return {};
}

// The test folder's data/ folder, or a path inside it.
inline QString dataPath(const QString& relative = {})
{
    const QString base = sourceRoot() + QStringLiteral("/" KR_TEST_DATA_REL);
    return relative.isEmpty() ? base : base + QLatin1Char('/') + relative;
}

} // namespace
} // namespace kr::test
