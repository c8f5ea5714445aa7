/*
 * Keeps secrets under a service and account name in a JSON file, and layers a keychain on top that
 * tries a primary store first and turns to that file when the primary can't serve. File updates
 * load the whole item list, change a copy and save it, holding a lock file from load to save. The
 * layered keychain also moves secrets: one found only in the file is written to the primary and
 * then dropped from the file. One process-wide instance is built on first request; a mutex guards
 * it together with the folder setting that decides the file's path.
 */
#include "platform/keychain/Keychain.h"

#include "platform/settings/FileLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtDebug>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>

namespace platform::keychain {

namespace {

// The pair of names is the item's identity. A field that is missing or not a string reads as an
// empty string here.
bool sameItem(const QJsonObject& o, const QString& service, const QString& account)
{
    return o.value(QLatin1String("service")).toString() == service && o.value(QLatin1String("account")).toString() == account;
}

// Drops every match, so duplicates of an item go together. Callers can compare sizes to learn
// whether anything matched.
QJsonArray withoutItem(const QJsonArray& items, const QString& service, const QString& account)
{
    QJsonArray out;
    for (const auto& v : items)
        if (!sameItem(v.toObject(), service, account))
            out.append(v);
    return out;
}

} // namespace

// ---- file ----------------------------------------------------------------------------------------

FileKeychain::FileKeychain(const QString& filePath) : m_path(filePath) {}

namespace {

// A missing file is an empty keychain, but an unreadable or unparsable one is an error: treating
// it as empty would let the next write replace it with a single item. Takes no lock itself;
// callers create theirs first.
bool loadItems(const QString& path, QJsonArray& items, QString* error)
{
    QFile f(path);
    if (!f.exists()) {
        items = {};
        return true;
    }
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = f.errorString();
        return false;
    }
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &pe);
    if (pe.error != QJsonParseError::NoError || !doc.isObject()) {
        if (error)
            *error = QStringLiteral("keychain file is damaged");
        return false;
    }
    items = doc.object().value(QLatin1String("items")).toArray();
    return true;
}

// Rewrites the complete list, so the caller must hold the lock since loading it, or items added in
// between would be lost.
bool saveItems(const QString& path, const QJsonArray& items, QString* error)
{
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir)) {
        if (error)
            *error = QStringLiteral("cannot create %1").arg(dir);
        return false;
    }
    // The execute bit is what lets the owner enter the folder. This also tightens a folder that
    // already existed.
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // QSaveFile writes to a temporary file and renames it over the target in commit(), so any
    // earlier return leaves the old items intact.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) {
        if (error)
            *error = out.errorString();
        return false;
    }
    // Restrict the temporary file before any secret goes into it.
    out.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    const QByteArray bytes = QJsonDocument(QJsonObject{{QStringLiteral("items"), items}}).toJson(QJsonDocument::Compact);
    // A short write skips commit(), and the temporary file is then discarded.
    if (out.write(bytes) != bytes.size() || !out.commit()) {
        if (error)
            *error = out.errorString();
        return false;
    }
    return true;
}

} // namespace

ReadResult FileKeychain::read(const QString& service, const QString& account)
{
    ReadResult r;
    // The lock has a path of its own because a save replaces the items file: a lock on the old
    // file would say nothing about the new one.
    platform::settings::FileLock lock(m_path + QStringLiteral(".lock"));
    QJsonArray items;
    QString error;
    if (!loadItems(m_path, items, &error)) {
        r.status = Status::Error;
        r.error = error;
        return r;
    }
    for (const auto& v : items) {
        const QJsonObject o = v.toObject();
        if (sameItem(o, service, account)) {
            r.status = Status::Ok;
            r.value = o.value(QLatin1String("value")).toString();
            return r;
        }
    }
    r.status = Status::NotFound;
    return r;
}

bool FileKeychain::write(const QString& service, const QString& account, const QString& value, QString* error)
{
    // The lock file sits in the same folder, which may not exist before the first write, so the
    // folder has to come first.
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    platform::settings::FileLock lock(m_path + QStringLiteral(".lock"));
    if (!lock.locked()) {
        if (error)
            *error = QStringLiteral("cannot lock the keychain file");
        return false;
    }
    QJsonArray items;
    if (!loadItems(m_path, items, error))
        return false;
    // Removing before appending makes a write replace: two items stay two when one of them is
    // written again.
    QJsonArray out = withoutItem(items, service, account);
    out.append(QJsonObject{{QStringLiteral("service"), service}, {QStringLiteral("account"), account}, {QStringLiteral("value"), value}});
    return saveItems(m_path, out, error);
}

bool FileKeychain::remove(const QString& service, const QString& account, QString* error)
{
    // Returns before locking, since without an items file the folder for the lock file may be
    // missing too.
    if (!QFile::exists(m_path))
        return true;
    platform::settings::FileLock lock(m_path + QStringLiteral(".lock"));
    QJsonArray items;
    if (!loadItems(m_path, items, error))
        return false;
    const QJsonArray out = withoutItem(items, service, account);
    // Equal sizes mean nothing matched, so the file needn't be rewritten.
    if (out.size() == items.size())
        return true;
    return saveItems(m_path, out, error);
}

// ---- fallback --------------------------------------------------------------------------------------

FallbackKeychain::FallbackKeychain(std::shared_ptr<Keychain> primary, std::shared_ptr<Keychain> fallback)
    : m_primary(std::move(primary)), m_fallback(std::move(fallback))
{
}

// Once per keychain (the shared one lives as long as the process): where secrets go when no
// Secret Service takes them.
void FallbackKeychain::warnOfTheFile()
{
    std::call_once(m_warned, [this] {
        // The fallback can be any Keychain, and only a FileKeychain has a path to name.
        const auto* file = dynamic_cast<const FileKeychain*>(m_fallback.get());
        qWarning().noquote() << QStringLiteral("keychain: no Secret Service takes secrets; they are kept in %1, a file only this user "
                                               "may read (0600, in a 0700 folder), not encrypted")
                                    .arg(file ? file->filePath() : QStringLiteral("the private keychain file"));
    });
}

// The file's copy is removed only after the primary has accepted the value, so a failed move still
// leaves the secret readable. If the primary reports an error instead of NotFound, a value found
// in the file is returned but not moved.
ReadResult FallbackKeychain::read(const QString& service, const QString& account)
{
    // The status starts as NotFound, so with no primary the file's answer is what the caller gets.
    ReadResult r;
    if (m_primary)
        r = m_primary->read(service, account);
    else
        r.backendUnavailable = true;
    if (r.status == Status::Ok)
        return r;
    ReadResult f = m_fallback->read(service, account);
    if (f.status == Status::Ok) {
        // Kept in the file while no Secret Service ran: now that one answers, it holds the item
        // and the file no longer does.
        if (r.status == Status::NotFound && m_primary && m_primary->write(service, account, f.value))
            m_fallback->remove(service, account);
        return f;
    }
    // A Secret Service that exists but failed may still hold the item: report its error rather
    // than "not found", so callers don't replace what they couldn't read.
    if (r.status == Status::Error && !r.backendUnavailable)
        return r;
    return f;
}

bool FallbackKeychain::write(const QString& service, const QString& account, const QString& value, QString* error)
{
    // Kept apart from *error, so a write that succeeds in the file doesn't hand the caller the
    // primary's message.
    QString primaryError;
    if (m_primary && m_primary->write(service, account, value, &primaryError)) {
        // Don't leave an older copy of the secret on disk once the Secret Service holds it.
        m_fallback->remove(service, account);
        return true;
    }
    qInfo().noquote() << "keychain: Secret Service write failed (" + primaryError + "); using the private file";
    warnOfTheFile();
    return m_fallback->write(service, account, value, error);
}

bool FallbackKeychain::remove(const QString& service, const QString& account, QString* error)
{
    const bool a = m_primary ? m_primary->remove(service, account, error) : true;
    // A statement of its own, not the right side of &&, so the file's copy is removed even when
    // the primary fails.
    const bool b = m_fallback->remove(service, account, error);
    return a && b;
}

// ---- shared ----------------------------------------------------------------------------------------

namespace {
// Guards both variables below.
std::mutex g_sharedMutex;
QString g_fallbackDir;
std::shared_ptr<Keychain> g_shared;
} // namespace

void setFallbackDirectory(const QString& directory)
{
    std::lock_guard lock(g_sharedMutex);
    // Setting the same folder again keeps the current keychain. A new folder drops it, so the next
    // shared() builds one with the new path; callers still holding the old one keep using the old
    // path.
    if (g_fallbackDir != directory) {
        g_fallbackDir = directory;
        g_shared.reset();
    }
}

namespace {
// The caller must hold g_sharedMutex. It isn't recursive, so shared() uses this function: calling
// fallbackFilePath() there would lock it twice. A folder "/a" gives "/a/Keychain/items.json".
QString fallbackPathLocked()
{
    QString dir = g_fallbackDir;
    if (dir.isEmpty())
        dir = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath(QStringLiteral("corvane-keychain"));
    return QDir(dir).filePath(QStringLiteral("Keychain/items.json"));
}
} // namespace

QString fallbackFilePath()
{
    std::lock_guard lock(g_sharedMutex);
    return fallbackPathLocked();
}

std::shared_ptr<Keychain> shared()
{
    std::lock_guard lock(g_sharedMutex);
    if (!g_shared) {
        auto file = std::make_shared<FileKeychain>(fallbackPathLocked());
        // Stays null when the Secret Service isn't built in; FallbackKeychain checks for that
        // before each use.
        std::shared_ptr<Keychain> primary;
        if (SecretServiceKeychain::isBuiltIn())
            primary = std::make_shared<SecretServiceKeychain>();
        g_shared = std::make_shared<FallbackKeychain>(primary, file);
    }
    return g_shared;
}

// Affects later shared() calls only. A null pointer leaves g_shared empty, the state in which
// shared() builds the default.
void setShared(std::shared_ptr<Keychain> keychain)
{
    std::lock_guard lock(g_sharedMutex);
    g_shared = std::move(keychain);
}

} // namespace platform::keychain
