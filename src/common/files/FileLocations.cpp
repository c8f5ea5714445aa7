/*
 * Finds per-user data, cache and temporary folders and does small file operations. The named-item
 * functions pass their names through checkNames before joining them to the parent folder, and
 * report failure as false plus a text in the optional error. Temporary files depend on
 * privateTemporaryDirectory yielding a folder first. findOrCreateDirectory takes its base from the
 * path functions or from Qt and fills in a DirectoryError instead of a text.
 */
#include "common/files/FileLocations.h"
#include "platform/StaticInit.h"

#include "common/helpers/MainBundle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// A slash or ".." would lead out of the parent folder, and an embedded NUL would end the path
// early once it is passed on as a C string, as moveItemNamed does.
bool isPlainName(const QString& name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QChar(0));
}

bool checkNames(std::initializer_list<QString> names, QString* error)
{
    for (const QString& n : names) {
        if (!isPlainName(n)) {
            if (error)
                *error = QStringLiteral("\"%1\" is not a plain file name").arg(n);
            return false;
        }
    }
    return true;
}

// Calls itself for each entry of a folder and stops at the first failure; what was copied by then
// stays at the destination. mkdir fails on a folder that is already there, so nothing is merged
// into an existing one.
bool copyRecursively(const QString& from, const QString& to, QString* error)
{
    const QFileInfo fi(from);
    if (fi.isDir() && !fi.isSymLink()) {
        if (!QDir().mkdir(to)) {
            if (error)
                *error = QStringLiteral("cannot create %1").arg(to);
            return false;
        }
        // Without Hidden and System, dot files and special entries such as dangling links would be
        // left out of the copy.
        for (const QString& entry : QDir(from).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
            if (!copyRecursively(QDir(from).filePath(entry), QDir(to).filePath(entry), error))
                return false;
        return true;
    }
    QFile f(from);
    if (!f.copy(to)) {
        if (error)
            *error = f.errorString();
        return false;
    }
    return true;
}

} // namespace

namespace expanded {

QString applicationSupport()
{
    return QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
}

QString corvaneDocumentsDirectory() { return QDir(applicationSupport()).filePath(getCorvaneMainBundleID()); }

QString cachesDirectory() { return QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)); }

bool copyItemNamed(const QString& name, const QString& newName, const QString& parent, QString* error)
{
    if (!checkNames({name, newName}, error))
        return false;
    const QString from = QDir(parent).filePath(name), to = QDir(parent).filePath(newName);
    if (!QFileInfo::exists(from)) {
        if (error)
            *error = QStringLiteral("%1 does not exist").arg(from);
        return false;
    }
    if (QFileInfo::exists(to)) {
        if (error)
            *error = QStringLiteral("%1 already exists").arg(to);
        return false;
    }
    return copyRecursively(from, to, error);
}

bool moveItemNamed(const QString& name, const QString& newName, const QString& parent, QString* error)
{
    if (!checkNames({name, newName}, error))
        return false;
    const QString from = QDir(parent).filePath(name), to = QDir(parent).filePath(newName);
    // std::rename replaces an existing file without notice, so the target is looked up first. A
    // missing source needs no test: rename fails and errno supplies the text.
    if (QFileInfo::exists(to)) {
        if (error)
            *error = QStringLiteral("%1 already exists").arg(to);
        return false;
    }
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

bool removeItemNamed(const QString& name, const QString& parent, QString* error)
{
    if (!checkNames({name}, error))
        return false;
    const QString path = QDir(parent).filePath(name);
    const QFileInfo fi(path);
    // exists() follows links, so a link whose target is gone looks absent; isSymLink lets it be
    // removed all the same.
    if (!fi.exists() && !fi.isSymLink()) {
        if (error)
            *error = QStringLiteral("%1 does not exist").arg(path);
        return false;
    }
    // A link to a folder goes to QFile::remove, which deletes just the link, so the folder it
    // points to keeps its contents.
    const bool ok = (fi.isDir() && !fi.isSymLink()) ? QDir(path).removeRecursively() : QFile::remove(path);
    if (!ok && error)
        *error = QStringLiteral("cannot remove %1").arg(path);
    return ok;
}

// Splits off the last extension only: with "/a/x.tar.gz" taken, the stem is "/a/x.tar" and the
// first candidate "/a/x.tar-1.gz". A dangling link counts as taken. Nothing is created, so the
// name is known to be free only at the time of the check.
QString uniquePath(const QString& path)
{
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        return QString(path);
    const QFileInfo fi(path);
    const QString suffix = fi.suffix().isEmpty() ? QString() : QStringLiteral(".%1").arg(fi.suffix());
    const QString stem = suffix.isEmpty() ? path : path.left(path.size() - suffix.size());
    for (int n = 1;; ++n) {
        const QString candidate = stem + QStringLiteral("-%1").arg(n) + suffix;
        if (!QFileInfo::exists(candidate) && !QFileInfo(candidate).isSymLink())
            return candidate;
    }
}

bool addSkipBackupAttributeToItemAtURL(const QUrl& fileUrl)
{
    const QString path = fileUrl.toLocalFile();
    const QByteArray p = QFile::encodeName(path);
    const char value[] = "false";
    if (!path.isEmpty() && ::setxattr(p.constData(), "user.xdg.robots.backup", value, sizeof value - 1, 0) == 0)
        return true;
    // A URL that is not a local file gives an empty path and no system call, so errno would mean
    // nothing then. Otherwise errno is saved here before later calls can change it.
    const int err = path.isEmpty() ? ENOENT : errno;
    if (err == ENOTSUP && QFileInfo::exists(path))
        return true; // the file system keeps no such marks; nothing backs it up by them either
    std::fprintf(stderr, "Error excluding %s from backup %s\n", QFileInfo(path).fileName().toLocal8Bit().constData(),
                 std::strerror(err));
    return false;
}

} // namespace expanded

// User ID 1000 gets "corvane-1000" under the system's temporary folder. An entry that already
// exists passes mkdir's EEXIST and is then judged by the checks below, so they must stay after the
// mkdir.
QString privateTemporaryDirectory()
{
    const QString dir = QDir(QDir::tempPath()).filePath(QStringLiteral("corvane-%1").arg(::getuid()));
    const QByteArray p = QFile::encodeName(dir);
    if (::mkdir(p.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat st;
    // lstat looks at the entry itself; stat would follow a link and report the target's type and
    // owner.
    if (::lstat(p.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return {}; // a symlink or someone else's folder: not ours to use
    // 077 covers the group and other bits: mode 0755 leaves 055, so the folder is set back to
    // 0700.
    if ((st.st_mode & 077) != 0 && ::chmod(p.constData(), 0700) != 0)
        return {};
    return dir;
}

QString temporaryFilePathWithExtension(const QString& extension)
{
    const QString dir = privateTemporaryDirectory();
    if (dir.isEmpty())
        return {};
    // O_EXCL makes open fail with EEXIST when the name is taken, the one error another UUID can
    // cure; other errors end the loop at once. The empty file stays to hold the name, and nothing
    // here deletes it later.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QString name = QStringLiteral("%1.%2").arg(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), extension);
        const QString path = QDir(dir).filePath(name);
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST)
            return {};
    }
    return {};
}

namespace DirectoryLocations {

QString findOrCreateDirectory(SearchPathDirectory kind, SearchPathDomainMask domain, const QString& appendComponent,
                              DirectoryError* error)
{
    auto fail = [&](int code, const QString& description) {
        if (error) {
            error->domain = kErrorDomain;
            error->code = code;
            error->localizedDescription = description;
            error->searchPathDirectory = int(kind);
            error->searchPathDomainMask = int(domain);
        }
        return QString();
    };
    QString base;
    if (domain == UserDomainMask) {
        switch (kind) {
        case SearchPathDirectory::ApplicationSupport:
            base = expanded::applicationSupport();
            break;
        case SearchPathDirectory::Caches:
            base = expanded::cachesDirectory();
            break;
        // The user's own documents folder, not expanded::corvaneDocumentsDirectory, which lies in
        // the data folder.
        case SearchPathDirectory::Documents:
            base = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
            break;
        }
    }
    if (base.isEmpty())
        return fail(0, QStringLiteral("No path found for directory in domain."));
    const QString path = appendComponent.isEmpty() ? base : QDir(base).filePath(appendComponent);
    const QFileInfo fi(path);
    if (fi.exists()) {
        if (fi.isDir()) {
            // Clears what an earlier failure may have left in a reused error object.
            if (error)
                *error = DirectoryError{};
            return path;
        }
        return fail(1, QStringLiteral("File exists at requested directory location."));
    }
    if (!QDir().mkpath(path))
        return fail(errno ? errno : 2, QStringLiteral("Could not create %1").arg(path));
    if (error)
        *error = DirectoryError{};
    return path;
}

} // namespace DirectoryLocations

namespace DirectoryLocations {
const QString kErrorDomain KR_CONSTANT_LEVEL(0) = QStringLiteral("DirectoryLocationDomain");
} // namespace DirectoryLocations
