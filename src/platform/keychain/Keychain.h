#pragma once
// Generic passwords (service + account -> secret text). The shared keychain stores them in the
// Secret Service (through QtKeychain) and, where no Secret Service answers, in a file readable only
// by the user. Calls block the caller until the answer arrives (bounded by a time-out); any thread.
#include <QString>

#include <memory>
#include <mutex>

namespace platform::keychain {

enum class Status { Ok, NotFound, Error };

struct ReadResult {
    Status status = Status::NotFound;
    QString value;
    QString error; // set for Status::Error; never contains the secret
    bool backendUnavailable = false; // the store isn't there at all (no Secret Service running)
};

class Keychain {
public:
    virtual ~Keychain() = default;
    virtual ReadResult read(const QString& service, const QString& account) = 0;
    // Replaces an existing item. False with a message in *error on failure.
    virtual bool write(const QString& service, const QString& account, const QString& value, QString* error = nullptr) = 0;
    // True when the item is gone afterwards (also when there was none).
    virtual bool remove(const QString& service, const QString& account, QString* error = nullptr) = 0;
};

// Items in one JSON file (mode 0600, folder 0700), written atomically under a file lock.
class FileKeychain final : public Keychain {
public:
    explicit FileKeychain(const QString& filePath);
    ReadResult read(const QString& service, const QString& account) override;
    bool write(const QString& service, const QString& account, const QString& value, QString* error = nullptr) override;
    bool remove(const QString& service, const QString& account, QString* error = nullptr) override;
    QString filePath() const { return m_path; }

private:
    QString m_path;
};

// The Secret Service through QtKeychain, run on a worker thread of its own.
class SecretServiceKeychain final : public Keychain {
public:
    explicit SecretServiceKeychain(int timeoutMs = 15000);
    ReadResult read(const QString& service, const QString& account) override;
    bool write(const QString& service, const QString& account, const QString& value, QString* error = nullptr) override;
    bool remove(const QString& service, const QString& account, QString* error = nullptr) override;
    // False when QtKeychain wasn't available at build time.
    static bool isBuiltIn();

private:
    int m_timeoutMs;
};

// Secret Service first; the file where it fails, with a warning naming the file once per process.
// A read looks in the file too when the Secret Service has no such item (it may have been stored
// there while no Secret Service ran); such an item moves to the Secret Service, so that while one
// answers no secret stays in the file.
class FallbackKeychain final : public Keychain {
public:
    FallbackKeychain(std::shared_ptr<Keychain> primary, std::shared_ptr<Keychain> fallback);
    ReadResult read(const QString& service, const QString& account) override;
    bool write(const QString& service, const QString& account, const QString& value, QString* error = nullptr) override;
    bool remove(const QString& service, const QString& account, QString* error = nullptr) override;

private:
    void warnOfTheFile();

    std::shared_ptr<Keychain> m_primary;
    std::shared_ptr<Keychain> m_fallback;
    std::once_flag m_warned;
};

// Folder of the fallback file of the shared keychain (the application-group container); set it
// before the first use of shared().
void setFallbackDirectory(const QString& directory);
// The private file the shared keychain falls back to.
QString fallbackFilePath();
// The process's keychain: Secret Service with the file fallback, unless replaced.
std::shared_ptr<Keychain> shared();
// Replaces the shared keychain (tests; a null pointer restores the default).
void setShared(std::shared_ptr<Keychain> keychain);

} // namespace platform::keychain
