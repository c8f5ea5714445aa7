// The new-subscription window tests, beside the program's own store file.
#include "helper/CorvaneState.h"
#include "store/KRCalCalendarStore.h"
#include "support/WebEngineTestMain.h"

#include <QDir>
#include <QTemporaryDir>

int main(int argc, char** argv)
{
    QTemporaryDir dir;
    return kr::test::runWebEngineTests(argc, argv, [&dir] {
        CorvaneState::defaultState();
        KRCalCalendarStore::setStorePathOverride(QDir(dir.path()).filePath(QStringLiteral("pim.corvanedata")));
    });
}
