#pragma once
// A FolderSetup::beforeApplication (TestMain.h): settings, caches and data in folders of the
// process's own.
#include "support/TestMain.h"

namespace kr::test {

inline void useOwnXdgFolders(TestProcess& p)
{
    const QString home = p.folder().path();
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_CACHE_HOME", (home + QStringLiteral("/cache")).toUtf8());
    qputenv("XDG_DATA_HOME", (home + QStringLiteral("/data")).toUtf8());
}

} // namespace kr::test
