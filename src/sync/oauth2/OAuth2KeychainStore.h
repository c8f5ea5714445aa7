#pragma once
// The OAuth2 tokens of the token-based accounts, one keychain item per account: service = the
// item name (for an account, its object URI), account "OAuth", data = the authentication's
// persistence text. The shared-settings flag "OAuth2: <name>" is true while the item exists, so
// that accounts never signed in cost no keychain query.
//
// The item lives in the user's own keychain (the Secret Service collection, or the 0600 file where
// none runs), so every program of the user reads it without a prompt and nobody else can. Tokens
// never go into settings or log lines.
//
// Synchronous, stateless, no lock: called from the main thread and from the sync queues.
#include "sync/oauth2/OAuth2Authentication.h"

#include <QString>

namespace OAuth2KeychainStore {
extern const QString kTokenAccount;
extern const QString kFlagPrefix;
extern const QString kGoogleServiceProvider;

// "OAuth2: " + name.
QString prefsKeyForName(const QString& name);
// Writes the item, then sets the flag; a failed write leaves the old item and flag in place.
// An authentication that cannot authorize removes the item and returns false.
bool saveAuthToKeychainForName(const QString& name, const OAuth2Authentication& auth);
// True when there was no item or it is gone.
bool removeAuthFromKeychainForName(const QString& name);
// Clears the access token, then fills the tokens from the item; false without a flag (no keychain
// query then), without a readable item, or when the item holds no token.
bool authorizeFromKeychainForName(const QString& name, OAuth2Authentication& auth);
// A Google authentication with the given client, filled from the item when there is one; the
// caller asks canAuthorize().
OAuth2Authentication authForGoogleFromKeychainForName(const QString& name, const QString& clientID,
                                                      const QString& clientSecret);
} // namespace OAuth2KeychainStore
