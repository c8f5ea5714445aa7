// The calendar agent: the helper's link to the desktop's calendar data server, in a process of
// its own so that the data server's client stack (GIO, camel, NSS, Kerberos and their kin) stays
// out of the helper. The helper starts it with its end of a socket as descriptor 3
// (EventStore.cpp) and it lives until that end closes, which the kernel does for a helper that
// dies. (Not a parent-death signal: that follows the thread that started the agent, which may
// be a queue's worker that ends long before the helper.)
#include "calendaragent/AgentServer.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <sys/socket.h>

namespace {
constexpr int kSocketFd = 3;
// Calls run on up to 32 threads, mostly waiting on the data server: one heap arena per thread
// would keep each one's pages for nothing.
constexpr int kHeapArenas = 2;
constexpr const char* kMailProviderDirVariable = "EDS_CAMEL_PROVIDER_DIR";

// The source registry loads every mail provider module (IMAP, POP, SMTP...) to know their
// account settings; calendars need none of them. Pointed at a folder without provider
// descriptions (the agent's own), it loads none: about 1 MB of libraries.
void skipMailProviders(const char* argv0)
{
    if (std::getenv(kMailProviderDirVariable))
        return;
    const QString self = QFile::decodeName(argv0);
    const qsizetype slash = self.lastIndexOf(QLatin1Char('/'));
    if (slash > 0)
        ::setenv(kMailProviderDirVariable, QFile::encodeName(self.left(slash)).constData(), 1);
}
} // namespace

int main(int argc, char** argv)
{
    int type = 0;
    socklen_t size = sizeof type;
    if (::getsockopt(kSocketFd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM) {
        std::fprintf(stderr, "corvane-calendar-agent: started by the helper only (no socket on descriptor %d)\n", kSocketFd);
        return 2;
    }
    mallopt(M_ARENA_MAX, kHeapArenas);
    skipMailProviders(argv[0]);
    QCoreApplication app(argc, argv);
    platform::eventstore::AgentServer server(kSocketFd);
    server.start();
    // The server's destructor joins its reader and workers (a call still waiting on the data
    // server ends by its deadline) and drops the stores here, on the main thread.
    return QCoreApplication::exec();
}
