#pragma once
// Base64 and AES-256 helpers. The AES schemes and their text forms are a stored format shared with
// the main application: AES-256-CBC, sixteen zero bytes as initialisation vector, PKCS#7 padding,
// and the key bytes each scheme derives from a key text (see Encodings.cpp). These parameters are
// weak and stay as they are so existing encrypted values remain readable.
#include <QByteArray>
#include <QString>

#include <optional>

namespace HalvardBase64Extension {
// Strict: one line of the standard alphabet with "=" padding; anything else gives nullopt.
std::optional<QByteArray> initDataKRWithBase64String(const QString& text);
QString kr_base64EncodedString(const QByteArray& data);
} // namespace HalvardBase64Extension

namespace AESCrypt {
std::optional<QByteArray> AES256EncryptWithKey(const QByteArray& data, const QString& key);
std::optional<QByteArray> AES256DecryptWithKey(const QByteArray& data, const QString& key);
bool hasPrefixBytes(const QByteArray& data, const char* bytes, qsizetype length);
bool hasSuffixBytes(const QByteArray& data, const char* bytes, qsizetype length);
// Text forms: UTF-8, encrypted, Base64 in one line. Null QString / nullopt on failure.
QString AES256EncryptWithKey(const QString& text, const QString& key);
std::optional<QString> AES256DecryptWithKey(const QString& base64, const QString& key);
// The 32 key bytes of the current scheme.
QByteArray keyBytes(const QString& key);
} // namespace AESCrypt

namespace AESCrypt_Broken_Compatibility {
std::optional<QByteArray> Ex_Broken_AES256EncryptWithKey(const QByteArray& data, const QString& key);
std::optional<QByteArray> Ex_Broken_AES256DecryptWithKey(const QByteArray& data, const QString& key);
// Base64 in lines of 76 characters ended by CR LF.
QString Ex_Broken_AES256EncryptWithKey(const QString& text, const QString& key);
std::optional<QString> Ex_Broken_AES256DecryptWithKey(const QString& base64, const QString& key);
QByteArray keyBytes(const QString& key);
} // namespace AESCrypt_Broken_Compatibility

namespace Base64 {
// OpenSSL's Base64 filter; with newlines false the input is one line. Empty when nothing decodes.
QByteArray decodeBase64WithNewlines(const QString& text, bool newlines);
QByteArray decodeBase64(const QString& text);
} // namespace Base64

// Base64 with the standard and the URL-safe alphabets. Encoding null data gives a null string;
// decoding needs a length that is a multiple of 4 (nullopt otherwise); characters outside the
// alphabet count as 0.
QString base64EncodeData(const QByteArray& data);
QString base64URLEncodeData(const QByteArray& data);
std::optional<QByteArray> base64DecodeString(const QString& text);
std::optional<QByteArray> base64URLDecodeString(const QString& text);
