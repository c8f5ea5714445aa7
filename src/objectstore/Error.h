#pragma once
// Errors of the object store: a domain, a code, a message and, for a save that failed on
// several objects, the detailed errors. Codes follow the numbering callers already test for
// (134110 is a failed migration).
#include <QList>
#include <QString>
#include <QVariantMap>

#include <stdexcept>

namespace objectstore {

extern const QString kObjectStoreErrorDomain;

// userInfo keys.
extern const QString kDetailedErrorsKey;
extern const QString kAffectedObjectKey; // URI string
extern const QString kValidationKeyKey;
extern const QString kSQLiteErrorCodeKey;
extern const QString kFilePathKey;

enum ErrorCode : int {
    NoError = 0,
    ValidationError = 1550,                     // generic validation failure
    ValidationMultipleErrorsError = 1560,       // several, see detailedErrors
    ValidationMissingMandatoryPropertyError = 1570,
    ValidationRelationshipDeniedDeleteError = 1600,
    FileNotFoundError = 260,
    FileReadCorruptFileError = 259,
    FileWriteError = 512,
    ObjectInaccessibleError = 133000,           // the object's row is gone
    MergeConflictError = 133020,                // optimistic-locking failure under the error policy
    PersistentStoreInvalidTypeError = 134000,   // not a store file of ours
    PersistentStoreIncompatibleSchemaError = 134020,
    PersistentStoreSaveError = 134030,
    PersistentStoreOperationError = 134070,
    PersistentStoreOpenError = 134080,
    PersistentStoreTimeoutError = 134090,       // database locked beyond the busy time-out
    PersistentStoreIncompatibleVersionError = 134100, // store written by a newer model
    MigrationError = 134110,                    // no migration path from the store's version
    MigrationMissingSourceModelError = 134130,
    SQLiteError = 134180,
    FetchError = 134190,                        // bad fetch request (unknown key path, bad predicate)
    PredicateError = 134200,                    // predicate that doesn't parse or compile
    CoordinatorNotOpenError = 134210,           // no store added to the coordinator
};

struct Error {
    QString domain;
    int code = NoError;
    QString message;
    QVariantMap userInfo;
    QList<Error> detailedErrors;

    Error() = default;
    Error(int c, QString msg, QString dom = kObjectStoreErrorDomain)
        : domain(std::move(dom)), code(c), message(std::move(msg)) {}

    bool isError() const { return code != NoError; }
    explicit operator bool() const { return isError(); }
    // "ObjectStoreErrorDomain 134110: message" plus the detailed errors' messages.
    QString description() const;
};

// Writes the error when the caller asked for one, logs it as a warning, returns false.
bool fail(Error* out, const Error& error);

// Thrown when an object whose row has gone is read (a fault that can't be filled), as an
// inaccessible-object condition. Relationship access to a deleted row raises it too.
class ObjectInaccessibleException : public std::runtime_error {
public:
    explicit ObjectInaccessibleException(const QString& uri)
        : std::runtime_error(("object inaccessible: " + uri).toStdString()), m_uri(uri) {}
    const QString& uri() const { return m_uri; }

private:
    QString m_uri;
};

} // namespace objectstore
