#pragma once
// Folders the helper keeps files in outside the group container, and small file operations.
#include <QString>
#include <QUrl>

namespace expanded {

QString applicationSupport();        // the user's data folder (XDG data home)
QString corvaneDocumentsDirectory(); // applicationSupport()/<main application's identifier>
QString cachesDirectory();           // the user's caches folder (XDG cache home)

// Copy, move or remove an item inside one parent folder. The names must be single path components
// (no "/", not "." or ".."): names from stored or synced text can't reach outside the folder.
bool copyItemNamed(const QString& name, const QString& newName, const QString& parentDirectory, QString* error = nullptr);
bool moveItemNamed(const QString& name, const QString& newName, const QString& parentDirectory, QString* error = nullptr);
bool removeItemNamed(const QString& name, const QString& parentDirectory, QString* error = nullptr);

// The path itself when free; else "<path without extension>-N.<extension>" for the first free N.
QString uniquePath(const QString& path);

// Marks the item as not to be backed up (an extended attribute where the file system keeps them).
// False, with a line on the console, when the item can't be marked.
bool addSkipBackupAttributeToItemAtURL(const QUrl& fileUrl);

} // namespace expanded

// A new, empty file "<UUID>.<extension>" created exclusively (mode 0600) in the user's private
// temporary folder (mode 0700); empty when none can be made.
QString temporaryFilePathWithExtension(const QString& extension);
// The user's private temporary folder (created mode 0700; refused when another user owns it).
QString privateTemporaryDirectory();

namespace DirectoryLocations {

enum class SearchPathDirectory { ApplicationSupport = 14, Caches = 13, Documents = 9 };
enum SearchPathDomainMask { UserDomainMask = 1 };

extern const QString kErrorDomain;

struct DirectoryError {
    QString domain;
    int code = 0; // 0 no path found, 1 a file is in the way, other: the file system's error
    QString localizedDescription;
    int searchPathDirectory = 0;
    int searchPathDomainMask = 0;
};

// The folder of that kind (plus the component), created with its parents when missing.
QString findOrCreateDirectory(SearchPathDirectory kind, SearchPathDomainMask domain, const QString& appendComponent,
                              DirectoryError* error = nullptr);

} // namespace DirectoryLocations
