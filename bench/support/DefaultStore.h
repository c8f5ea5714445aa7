#pragma once
// The default store's file for a benchmark program. The default store opens once per process, on
// the file named when it first opens: every benchmark of a program that uses it takes this one
// file, so none reads a file the store never opened.
#include "store/KRCalCalendarStoreImpl.h"
#include "support/BenchMain.h"

#include <QDir>
#include <QTemporaryDir>

namespace kr::bench {

inline QString defaultStoreFile()
{
    static const QString path = [] {
        QTemporaryDir dir;
        dir.setAutoRemove(false);
        removeFolderAtExit(dir.path());
        const QString file = QDir(dir.path()).filePath(QStringLiteral("bench.corvanedata"));
        calstore::TEST_setStorePathOverride(file);
        return file;
    }();
    return path;
}

} // namespace kr::bench
