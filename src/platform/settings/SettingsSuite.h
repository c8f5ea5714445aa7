#pragma once
// A settings suite: one property-list file that several processes of the product read and write.
// Every write takes an exclusive file lock, re-reads the file, applies only the keys it changes and
// replaces the file atomically, so no process drops another's keys. Reads notice a file replaced by
// another process and re-read it. Thread-safe.
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <mutex>
#include <sys/types.h>

namespace platform::settings {

class SettingsSuite {
public:
    // The suite of that name in the application-group container of the same name:
    // <container>/Preferences/<name>.plist. One instance per name per process.
    static std::shared_ptr<SettingsSuite> forName(const QString& suiteName);
    // The file used by forName (empty when the container can't be made).
    static QString pathForName(const QString& suiteName);

    // A suite over an explicit file (tests, tools). The folder is created when missing.
    explicit SettingsSuite(const QString& filePath, const QString& name = {});
    ~SettingsSuite();
    SettingsSuite(const SettingsSuite&) = delete;
    SettingsSuite& operator=(const SettingsSuite&) = delete;

    QString name() const { return m_name; }
    QString filePath() const { return m_path; }

    // The stored value (volatile domains included), or an invalid QVariant.
    QVariant value(const QString& key) const;
    bool contains(const QString& key) const;
    // Writes one key; an invalid QVariant removes it. False when the file could not be written
    // (the error is logged and kept in lastError()); the in-memory view then keeps the old value.
    bool setValue(const QString& key, const QVariant& value);
    bool remove(const QString& key);
    // Several keys under one lock and one file replacement. Invalid values remove their keys.
    bool setValues(const QVariantMap& changes);
    // Removes every key this suite's file holds.
    bool removeAll();

    // Defers file writes until the matching endBatch (nestable); reads see the pending values at
    // once. For many writes in a row (imports, resets): one lock and one file replacement.
    void beginBatch();
    bool endBatch();

    // Everything stored, volatile domains included (persistent values win).
    QVariantMap dictionaryRepresentation() const;
    // The persistent values only.
    QVariantMap persistentValues() const;
    // Re-reads the file; false when it exists but is not a readable property list.
    bool synchronize();

    QStringList volatileDomainNames() const;
    QVariantMap volatileDomain(const QString& domain) const;
    void setVolatileDomain(const QVariantMap& values, const QString& domain);
    void removeVolatileDomain(const QString& domain);

    QString lastError() const;
    // True when the last read found a file that is not a property list (its values are ignored).
    bool lastReadFailed() const;

private:
    struct Signature {
        bool exists = false;
        ino_t inode = 0;
        off_t size = 0;
        qint64 mtimeNs = 0;
        bool operator==(const Signature&) const = default;
    };
    Signature currentSignature() const;
    void refreshIfChangedLocked() const;
    bool loadLocked(bool forWrite) const;
    bool writeLocked(const QVariantMap& values);
    bool applyLocked(const QVariantMap& changes, bool removeEverything);

    QString m_name;
    QString m_path;
    QString m_lockPath;
    mutable std::mutex m_mutex;
    mutable QVariantMap m_values;
    mutable Signature m_signature;
    mutable bool m_loadedOnce = false;
    mutable bool m_readFailed = false;
    mutable QString m_lastError;
    QMap<QString, QVariantMap> m_volatile;
    int m_batchDepth = 0;
    QVariantMap m_pending; // key -> value, invalid = removal
    bool m_pendingRemoveAll = false;
};

} // namespace platform::settings
