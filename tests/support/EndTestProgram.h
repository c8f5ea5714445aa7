#pragma once
// The end of a test program whose store, bridge or sync queues run threads of their own: those
// threads may still be inside a block when main returns, and static teardown would free what
// they use. As the helper itself does, the program closes the store, checks for leaks while every
// static object is still alive, removes its store folder and ends at once.
#include "store/KRCalCalendarStore.h"

#include <QTemporaryDir>

#include <cstdio>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) && __has_include(<sanitizer/lsan_interface.h>)
#include <sanitizer/lsan_interface.h>
#define KR_TEST_LEAK_CHECK() __lsan_do_leak_check()
#else
#define KR_TEST_LEAK_CHECK() ((void)0)
#endif

namespace kr::test {

[[noreturn]] inline void endTestProgram(int rc, QTemporaryDir& storeFolder)
{
    if (KRCalCalendarStore::persistentStoreIsOpen())
        KRCalCalendarStore::closePersistentStore();
    KR_TEST_LEAK_CHECK();
    storeFolder.remove();
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(rc);
}

} // namespace kr::test
