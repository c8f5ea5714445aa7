// Each test process gets its own data and cache folders, so processes that CTest runs side by side
// never share the settings suite, the keychain file or the caches.
#include <QByteArray>
#include <QDir>

#include <cstdlib>

namespace {

struct PrivateDataHome {
    QByteArray root;
    PrivateDataHome()
    {
        QByteArray templ = QDir::tempPath().toLocal8Bit() + "/corvane-test-XXXXXX";
        if (char* made = ::mkdtemp(templ.data())) {
            root = made;
            ::setenv("XDG_DATA_HOME", (root + "/data").constData(), 1);
            ::setenv("XDG_CACHE_HOME", (root + "/cache").constData(), 1);
        }
    }
    ~PrivateDataHome()
    {
        if (!root.isEmpty())
            QDir(QString::fromLocal8Bit(root)).removeRecursively();
    }
} g_privateDataHome;

} // namespace
