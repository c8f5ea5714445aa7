#include "support/StoreTestProgram.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) && __has_include(<sanitizer/lsan_interface.h>)
#include <sanitizer/lsan_interface.h>
#define KR_LEAK_CHECK() __lsan_do_leak_check()
#else
#define KR_LEAK_CHECK() ((void)0)
#endif

int main(int argc, char** argv)
{
    qputenv("TZ", "Europe/Berlin");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    QTemporaryDir storeFolder;
    kr::test::startStoreTestProgram(storeFolder);
    const int rc = RUN_ALL_TESTS();
    // As the helper does: the bridge's and the store's queue threads may still be inside a block,
    // so the program ends once the store is closed, before teardown frees what they use. Leaks
    // are checked first, while every static object is still alive.
    if (KRCalCalendarStore::persistentStoreIsOpen())
        KRCalCalendarStore::closePersistentStore();
    KR_LEAK_CHECK();
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(rc);
}
