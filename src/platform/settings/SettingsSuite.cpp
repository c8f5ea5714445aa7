/*
 * Keeps the values of a property-list file in memory and in step with other processes that write
 * it. Value reads take m_mutex, compare the file's signature with that of the last load and reload
 * on a difference. Writes go through applyLocked, which takes the lock file, reloads, merges the
 * changes and has writeLocked replace the file. Inside a batch, changes collect in m_values and
 * m_pending until the outermost endBatch writes them. Methods ending in Locked expect m_mutex to
 * be held; it is not recursive, so they must not call public methods that lock it.
 */
#include "platform/settings/SettingsSuite.h"

#include "platform/container/Containers.h"
#include "platform/plist/PropertyList.h"
#include "platform/settings/FileLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QtDebug>

#include <cerrno>
#include <utility>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::settings {

namespace {

// Held through both lookup and creation in forName, so two threads asking for the same name can't
// build two suites.
std::mutex g_registryMutex;

} // namespace

QString SettingsSuite::pathForName(const QString& suiteName)
{
    const QString container = platform::containers::groupContainerPath(suiteName);
    if (container.isEmpty())
        return {};
    return QDir(container).filePath(QStringLiteral("Preferences/%1.plist").arg(suiteName));
}

std::shared_ptr<SettingsSuite> SettingsSuite::forName(const QString& suiteName)
{
    // Weak entries let a suite die with its last user; the next call then builds a new one,
    // without the old one's volatile domains.
    static QHash<QString, std::weak_ptr<SettingsSuite>> registry;
    std::lock_guard lock(g_registryMutex);
    if (auto existing = registry.value(suiteName).lock())
        return existing;
    QString path = pathForName(suiteName);
    if (path.isEmpty()) {
        qCritical() << "settings suite: no group container for" << suiteName << "; settings are not kept";
        path = QDir::temp().filePath(QStringLiteral("corvane-unsaved-%1.plist").arg(::getuid()));
    }
    auto suite = std::make_shared<SettingsSuite>(path, suiteName);
    registry.insert(suiteName, suite);
    return suite;
}

// Reads nothing yet; the first access loads the file. An empty name falls back to the file name
// without its last suffix: "/a/mail.prefs.plist" gives "mail.prefs". The lock needs a file of its
// own, because each commit puts a new inode at m_path, and a flock on the old inode would not
// exclude a process that opens the new one.
SettingsSuite::SettingsSuite(const QString& filePath, const QString& name)
    : m_name(name.isEmpty() ? QFileInfo(filePath).completeBaseName() : name)
    , m_path(QFileInfo(filePath).absoluteFilePath())
    , m_lockPath(m_path + QStringLiteral(".lock"))
{
    const QString dir = QFileInfo(m_path).absolutePath();
    if (!QDir().mkpath(dir))
        qWarning() << "settings suite: cannot create folder" << dir;
    else
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

SettingsSuite::~SettingsSuite() = default;

SettingsSuite::Signature SettingsSuite::currentSignature() const
{
    Signature s;
    struct stat st;
    const QByteArray p = QFile::encodeName(m_path);
    if (::stat(p.constData(), &st) == 0) {
        s.exists = true;
        s.inode = st.st_ino;
        s.size = st.st_size;
        s.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    }
    return s;
}

// False only when a writer must stop because the file exists but can't be opened. A damaged file
// still gives true, with m_values empty and m_readFailed set, so a write then starts from an empty
// map.
bool SettingsSuite::loadLocked(bool forWrite) const
{
    // Taken before the read: if the file is replaced in between, the stored signature is the older
    // one and the next check reloads.
    const Signature sig = currentSignature();
    m_signature = sig;
    m_loadedOnce = true;
    if (!sig.exists) {
        m_values.clear();
        m_readFailed = false;
        return true;
    }
    QFile f(m_path);
    if (!f.open(QIODevice::ReadOnly)) {
        // Unreadable (permissions, I/O): keep what we had; a writer must not replace the file.
        m_lastError = QStringLiteral("cannot open %1: %2").arg(m_path, f.errorString());
        qWarning().noquote() << "settings suite:" << m_lastError;
        return !forWrite;
    }
    const QByteArray bytes = f.readAll();
    auto result = platform::plist::read(bytes);
    if (!result.ok || result.value.typeId() != QMetaType::QVariantMap) {
        // Only the first of several damaged reads in a row is logged.
        const bool alreadyReported = m_readFailed;
        m_readFailed = true;
        m_values.clear();
        m_lastError = QStringLiteral("%1 is not a settings property list (%2)")
                          .arg(m_path, result.ok ? QStringLiteral("root is not a dictionary") : result.error);
        if (!alreadyReported)
            qWarning().noquote() << "settings suite:" << m_lastError << "- using the defaults";
        if (forWrite) {
            // Keep the damaged file beside the new one rather than losing it.
            const QString aside = m_path + QStringLiteral(".invalid");
            // QFile::copy refuses to overwrite, so an earlier copy has to go first; only the
            // latest damaged file is kept.
            QFile::remove(aside);
            if (!QFile::copy(m_path, aside))
                qWarning().noquote() << "settings suite: could not keep a copy of the damaged file at" << aside;
        }
        return true;
    }
    m_readFailed = false;
    m_values = result.value.toMap();
    return true;
}

void SettingsSuite::refreshIfChangedLocked() const
{
    // During a batch m_values holds changes the file doesn't have yet, and a reload would drop
    // them from the view. The very first load still goes ahead.
    if (m_batchDepth > 0 && m_loadedOnce)
        return;
    if (!m_loadedOnce || !(currentSignature() == m_signature))
        loadLocked(false);
}

bool SettingsSuite::writeLocked(const QVariantMap& values)
{
    QString error;
    const QByteArray bytes = platform::plist::writeXml(values, &error);
    if (bytes.isEmpty()) {
        m_lastError = QStringLiteral("cannot encode settings: %1").arg(error);
        qWarning().noquote() << "settings suite:" << m_lastError;
        return false;
    }
    // Never replace a file with one that can't be read back.
    const auto check = platform::plist::read(bytes);
    if (!check.ok || check.value.typeId() != QMetaType::QVariantMap) {
        m_lastError = QStringLiteral("encoded settings don't read back: %1").arg(check.error);
        qWarning().noquote() << "settings suite:" << m_lastError;
        return false;
    }
    QSaveFile out(m_path);
    if (!out.open(QIODevice::WriteOnly)) {
        m_lastError = QStringLiteral("cannot write %1: %2").arg(m_path, out.errorString());
        qWarning().noquote() << "settings suite:" << m_lastError;
        return false;
    }
    out.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    if (out.write(bytes) != bytes.size() || !out.commit()) {
        m_lastError = QStringLiteral("cannot write %1: %2").arg(m_path, out.errorString());
        qWarning().noquote() << "settings suite:" << m_lastError;
        return false;
    }
    m_values = values;
    // Records the suite's own write, so the next read doesn't take it for another process's change
    // and reload.
    m_signature = currentSignature();
    m_readFailed = false;
    return true;
}

// A file with a=1, b=2 and the changes b=invalid, c=3 ends as a=1, c=3; with removeEverything it
// ends as c=3 alone. The file lock is held until return, because a writer getting in between the
// reload and the replacement would lose its keys.
bool SettingsSuite::applyLocked(const QVariantMap& changes, bool removeEverything)
{
    FileLock lock(m_lockPath);
    if (!lock.locked()) {
        m_lastError = QStringLiteral("cannot lock %1: %2").arg(m_lockPath, QString::fromLocal8Bit(std::strerror(errno)));
        qWarning().noquote() << "settings suite:" << m_lastError;
        return false;
    }
    const QVariantMap before = m_values;
    if (!loadLocked(true)) {
        m_values = before;
        return false;
    }
    QVariantMap merged = removeEverything ? QVariantMap() : m_values;
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        if (it.value().isValid())
            merged.insert(it.key(), it.value());
        else
            merged.remove(it.key());
    }
    if (!writeLocked(merged)) {
        // Nothing was written: the view keeps what the file held.
        return false;
    }
    return true;
}

QVariant SettingsSuite::value(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    refreshIfChangedLocked();
    auto it = m_values.constFind(key);
    if (it != m_values.cend())
        return *it;
    for (const auto& domain : m_volatile) {
        auto v = domain.constFind(key);
        if (v != domain.cend())
            return *v;
    }
    return {};
}

bool SettingsSuite::contains(const QString& key) const { return value(key).isValid(); }

bool SettingsSuite::setValue(const QString& key, const QVariant& value)
{
    return setValues(QVariantMap{{key, value}});
}

bool SettingsSuite::remove(const QString& key) { return setValue(key, QVariant()); }

bool SettingsSuite::setValues(const QVariantMap& changes)
{
    // Every value is checked before the first is applied, so one bad value rejects the whole set.
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        if (it.value().isValid() && !platform::plist::isPropertyListValue(it.value())) {
            std::lock_guard lock(m_mutex);
            m_lastError = QStringLiteral("value for %1 is not a property-list value").arg(it.key());
            qWarning().noquote() << "settings suite:" << m_lastError;
            return false;
        }
    }
    std::lock_guard lock(m_mutex);
    if (m_batchDepth > 0) {
        for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
            // Invalid values stay in m_pending as removal marks for applyLocked, while m_values
            // shows the removal at once. The true returned here means queued; endBatch tells
            // whether the write worked.
            m_pending.insert(it.key(), it.value());
            if (it.value().isValid())
                m_values.insert(it.key(), it.value());
            else
                m_values.remove(it.key());
        }
        return true;
    }
    return applyLocked(changes, false);
}

bool SettingsSuite::removeAll()
{
    std::lock_guard lock(m_mutex);
    if (m_batchDepth > 0) {
        // Earlier pending changes no longer matter, and later ones land on an empty map: setting
        // a, calling removeAll and setting b leaves only b.
        m_pending.clear();
        m_pendingRemoveAll = true;
        m_values.clear();
        return true;
    }
    return applyLocked({}, true);
}

void SettingsSuite::beginBatch()
{
    std::lock_guard lock(m_mutex);
    if (m_batchDepth++ == 0) {
        refreshIfChangedLocked();
        m_pending.clear();
        m_pendingRemoveAll = false;
    }
}

bool SettingsSuite::endBatch()
{
    std::lock_guard lock(m_mutex);
    // A call without a batch does nothing. With two nested batches the inner call takes the depth
    // from 2 to 1 and returns true without writing; the outer one takes it to 0 and writes.
    if (m_batchDepth == 0 || --m_batchDepth > 0)
        return true;
    // Emptied before the write, so a failed batch is discarded and not carried into the next one.
    const QVariantMap pending = std::exchange(m_pending, {});
    const bool removeEverything = std::exchange(m_pendingRemoveAll, false);
    if (pending.isEmpty() && !removeEverything)
        return true;
    const bool ok = applyLocked(pending, removeEverything);
    if (!ok)
        loadLocked(false); // the view drops what couldn't be written
    return ok;
}

QVariantMap SettingsSuite::persistentValues() const
{
    std::lock_guard lock(m_mutex);
    refreshIfChangedLocked();
    return m_values;
}

QVariantMap SettingsSuite::dictionaryRepresentation() const
{
    std::lock_guard lock(m_mutex);
    refreshIfChangedLocked();
    QVariantMap all;
    for (const auto& domain : m_volatile)
        for (auto it = domain.cbegin(); it != domain.cend(); ++it)
            all.insert(it.key(), it.value());
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it)
        all.insert(it.key(), it.value());
    return all;
}

// Reloads without comparing signatures first. A missing file counts as success and leaves no
// persistent values.
bool SettingsSuite::synchronize()
{
    std::lock_guard lock(m_mutex);
    loadLocked(false);
    return !m_readFailed;
}

QStringList SettingsSuite::volatileDomainNames() const
{
    std::lock_guard lock(m_mutex);
    return m_volatile.keys();
}

QVariantMap SettingsSuite::volatileDomain(const QString& domain) const
{
    std::lock_guard lock(m_mutex);
    return m_volatile.value(domain);
}

// Replaces the whole domain rather than merging into it, and in memory only.
void SettingsSuite::setVolatileDomain(const QVariantMap& values, const QString& domain)
{
    std::lock_guard lock(m_mutex);
    m_volatile.insert(domain, values);
}

void SettingsSuite::removeVolatileDomain(const QString& domain)
{
    std::lock_guard lock(m_mutex);
    m_volatile.remove(domain);
}

// Success doesn't clear the text, so it says something about a call only when that call has
// failed.
QString SettingsSuite::lastError() const
{
    std::lock_guard lock(m_mutex);
    return m_lastError;
}

bool SettingsSuite::lastReadFailed() const
{
    std::lock_guard lock(m_mutex);
    return m_readFailed;
}

} // namespace platform::settings
