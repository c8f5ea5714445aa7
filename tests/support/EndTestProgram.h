#pragma once
// The end of a test program whose store, bridge or sync queues run threads of their own: every
// serial queue is waited for until none is inside a block, with the main queue served, then the
// store closes (before: a store block started while the file is closed waits for a reopen), and
// the process's service threads are joined, so nothing runs while main returns and static
// teardown frees what blocks use. main returns its result:
//     return kr::test::endTestProgram(RUN_ALL_TESTS(), storeFolder);
#include "platform/dispatch/ProgramEnd.h"

#include <QTemporaryDir>

#include <cstdio>

namespace kr::test {

// Generous: a sanitized program on a loaded machine may still be finishing a test's last fetch.
constexpr double kQueuesIdleAtEndSeconds = 60;

// Closes the store file when it is open (StorePrograms.cpp).
void closeStoreFileAtEnd();

// The same end for a program whose store folder is not its own to remove (a program started
// again by a test to act as another process).
[[nodiscard]] inline int endProgram(int rc, QTemporaryDir* storeFolder = nullptr)
{
    QStringList busy;
    if (!platform::dispatch::waitUntilQueuesAreIdle(kQueuesIdleAtEndSeconds, &busy)) {
        std::fprintf(stderr, "A work queue was still busy at the end of the program: %s\n", qPrintable(busy.join(QStringLiteral(", "))));
        rc = rc ? rc : 1;
    }
    closeStoreFileAtEnd();
    if (storeFolder)
        storeFolder->remove();
    platform::dispatch::endProgramThreads();
    return rc;
}

[[nodiscard]] inline int endTestProgram(int rc, QTemporaryDir& storeFolder)
{
    return endProgram(rc, &storeFolder);
}

} // namespace kr::test
