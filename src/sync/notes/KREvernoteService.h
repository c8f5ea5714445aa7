#pragma once
// The one session of the process with the note service: the consumer key and secret (settings
// whose defaults are the values this build was given), an optional service host, the signed-in
// user's token and note-store address (kept in the keychain stand-in, never in settings or logs),
// and the note store every call goes through.
//
// Sign-in runs through a handler the application installs (the browser flow); without one a
// session that holds no token stays signed out. A note-store address is accepted only over
// https on the service's host or a subdomain of it, or on a loopback host (tests).
//
// Threads: any. m_mutex guards the token, the address and the handler; the keychain is read
// once, on first use.
#include "sync/notes/EvernoteNoteStore.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <mutex>

extern const QString KREvernoteConsumerKeyKey;
extern const QString KREvernoteConsumerSecretKey;
extern const QString KREvernoteServiceHostKey;

struct KREvernoteCredentials {
    QString token;
    QUrl noteStoreUrl;
    bool isValid() const { return !token.isEmpty() && noteStoreUrl.isValid(); }
};

class KREvernoteService {
public:
    // Runs the sign-in and answers once with the new credentials, or an error text.
    using SignInHandler = std::function<void(const QString& consumerKey, const QString& consumerSecret, const QString& host,
                                             std::function<void(const KREvernoteCredentials&, const QString& error)> done)>;
    static constexpr const char* kKeychainService = "com.trelmont.corvane.evernote";
    static constexpr const char* kKeychainAccount = "session";
    // The domain of the session's own failures; code 2 is an expired or missing sign-in.
    static const QString kErrorDomain;
    static constexpr int kErrorAuthExpired = 2;

    static KREvernoteService& sharedInstance();

    QString consumerKey() const;
    QString consumerSecret() const;
    QString serviceHost() const;

    bool isAuthenticated() const;
    // Signs in when no token is held; answers with an empty text on success.
    void authenticate(std::function<void(const QString& error)> done);
    void setSignInHandler(SignInHandler handler);
    // Stores new credentials (after sign-in); refused (false) for an address the session won't use.
    bool setCredentials(const KREvernoteCredentials& credentials);
    void signOut();
    // A fresh client of the signed-in user's note store; null when signed out.
    std::shared_ptr<EvernoteNoteStore> primaryNoteStore() const;

    bool isAcceptableNoteStoreUrl(const QUrl& url) const;
    // Forgets what was read from the keychain (tests).
    void resetForTesting();

private:
    KREvernoteService();
    void loadIfNeeded() const;

    mutable std::mutex m_mutex;
    mutable bool m_loaded = false;
    mutable KREvernoteCredentials m_credentials;
    SignInHandler m_signIn;
};
