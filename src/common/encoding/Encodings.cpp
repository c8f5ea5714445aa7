/*
 * Converts between bytes, Base64 text and AES-256-CBC ciphertext. Text encryption runs from UTF-8
 * through aes to Base64, and decryptText runs the way back for both schemes. The schemes differ in
 * how keyBytes fills the 32-byte key and in line breaks, so a value has to be read by the scheme
 * that wrote it. Three Base64 readers exist side by side and differ in what they accept: a strict
 * one, an OpenSSL filter and a table lookup. Failure is reported as nullopt, except that text
 * encryption gives a null string and the OpenSSL reader whatever it had decoded.
 */
#include "common/encoding/Encodings.h"

#include "common/strings/StringHelpers.h"

#include <openssl/bio.h>
#include <openssl/evp.h>

#include <array>
#include <memory>

namespace {

// The longest prefix of the UTF-8 form that holds whole characters and fits 32 bytes.
QByteArray utf8Prefix(const QString& text, bool* truncated)
{
    const QByteArray all = text.toUtf8();
    *truncated = all.size() > 32;
    if (!*truncated)
        return all;
    // Byte n is the first one dropped; while it is a continuation byte, the cut lies inside a
    // character. With 31 ASCII letters and a two-byte letter, byte 32 is a continuation, so n
    // falls to 31 and the letter goes whole.
    qsizetype n = 32;
    while (n > 0 && (uchar(all.at(n)) & 0xC0) == 0x80)
        --n; // don't cut a character in two
    return all.left(n);
}

std::optional<QByteArray> aes(const QByteArray& input, const QByteArray& key, bool encrypt)
{
    if (key.size() != 32)
        return std::nullopt;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx)
        return std::nullopt;
    // Both directions start from this same constant and the ciphertext carries no IV, so another
    // value here would garble the first block of everything already stored.
    const unsigned char iv[16] = {};
    const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, k, iv, encrypt ? 1 : 0) != 1)
        return std::nullopt;
    // Padding adds 1 to 16 bytes on encryption, so one extra block is enough: 10 bytes become 16,
    // and 16 become 32. The real length is set after the final step.
    QByteArray out(input.size() + 16, Qt::Uninitialized);
    int len1 = 0, len2 = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_CipherUpdate(ctx.get(), o, &len1, reinterpret_cast<const unsigned char*>(input.constData()), int(input.size())) != 1)
        return std::nullopt;
    // Encryption writes the padded last block here. Decryption checks the padding here, so a
    // damaged or empty ciphertext can fail at this point, after the update succeeded.
    if (EVP_CipherFinal_ex(ctx.get(), o + len1, &len2) != 1)
        return std::nullopt;
    out.truncate(len1 + len2);
    return out;
}

bool isStandardBase64Char(QChar c)
{
    const ushort u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '+' || u == '/';
}

std::optional<QString> decryptText(const QString& base64, const QByteArray& key);

} // namespace

// ---- platform Base64 ------------------------------------------------------------------------------

namespace HalvardBase64Extension {

// Checks the whole text first, because QByteArray::fromBase64 skips characters it does not know
// instead of failing. Padding may fill only the last two places and nothing may follow it: "QQ=="
// passes, "Q=Q=" and "QQ=A" do not. Empty text gives empty data, not nullopt.
std::optional<QByteArray> initDataKRWithBase64String(const QString& text)
{
    const qsizetype n = text.size();
    if (n % 4 != 0)
        return std::nullopt;
    qsizetype padding = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('=')) {
            if (i < n - 2)
                return std::nullopt;
            ++padding;
        } else if (padding > 0 || !isStandardBase64Char(c)) {
            return std::nullopt;
        }
    }
    return QByteArray::fromBase64(text.toLatin1());
}

QString kr_base64EncodedString(const QByteArray& data) { return QString::fromLatin1(data.toBase64()); }

} // namespace HalvardBase64Extension

namespace {
std::optional<QString> decryptText(const QString& base64, const QByteArray& key)
{
    const auto data = HalvardBase64Extension::initDataKRWithBase64String(base64);
    if (!data)
        return std::nullopt;
    const auto plain = aes(*data, key, false);
    if (!plain)
        return std::nullopt;
    // A wrong key can still pass the padding check; its bytes are then seldom valid text.
    return HalvardNSStringAdditions::stringWithData(*plain, QStringConverter::Utf8);
}
} // namespace

// ---- current scheme -------------------------------------------------------------------------------

namespace AESCrypt {

QByteArray keyBytes(const QString& key)
{
    bool truncated = false;
    // The flag is not needed here, since the first byte is cleared whether or not the text was
    // cut.
    const QByteArray bytes = utf8Prefix(key.left(32), &truncated);
    QByteArray out(32, '\0');
    std::copy(bytes.begin(), bytes.end(), out.begin());
    out[0] = '\0'; // the stored values were written with the first key byte always zero
    return out;
}

std::optional<QByteArray> AES256EncryptWithKey(const QByteArray& data, const QString& key) { return aes(data, keyBytes(key), true); }
std::optional<QByteArray> AES256DecryptWithKey(const QByteArray& data, const QString& key) { return aes(data, keyBytes(key), false); }

bool hasPrefixBytes(const QByteArray& data, const char* bytes, qsizetype length)
{
    // An empty pattern counts as no match, not as a match of everything.
    if (!bytes || length <= 0 || data.size() < length)
        return false;
    return std::equal(bytes, bytes + length, data.constData());
}

bool hasSuffixBytes(const QByteArray& data, const char* bytes, qsizetype length)
{
    if (!bytes || length <= 0 || data.size() < length)
        return false;
    return std::equal(bytes, bytes + length, data.constData() + data.size() - length);
}

QString AES256EncryptWithKey(const QString& text, const QString& key)
{
    const auto cipher = AES256EncryptWithKey(text.toUtf8(), key);
    // Even empty text encrypts to one padded block, 24 Base64 characters, so an empty result means
    // failure.
    return cipher ? HalvardBase64Extension::kr_base64EncodedString(*cipher) : QString();
}

std::optional<QString> AES256DecryptWithKey(const QString& base64, const QString& key)
{
    return decryptText(base64, keyBytes(key));
}

} // namespace AESCrypt

// ---- earlier scheme -------------------------------------------------------------------------------

namespace AESCrypt_Broken_Compatibility {

// Short keys separate the schemes: "abc" gives 61 62 63 in hex here and 00 62 63 in
// AESCrypt::keyBytes, both filled with zeros to 32. ASCII text of more than 32 characters gives
// the same bytes in both.
QByteArray keyBytes(const QString& key)
{
    // The earlier bounded conversion wrote what fitted and then cleared the first byte when the
    // whole text did not fit; a text that fitted kept its first byte.
    bool truncated = false;
    const QByteArray bytes = utf8Prefix(key, &truncated);
    QByteArray out(32, '\0');
    std::copy(bytes.begin(), bytes.end(), out.begin());
    if (truncated)
        out[0] = '\0';
    return out;
}

std::optional<QByteArray> Ex_Broken_AES256EncryptWithKey(const QByteArray& data, const QString& key)
{
    return aes(data, keyBytes(key), true);
}

std::optional<QByteArray> Ex_Broken_AES256DecryptWithKey(const QByteArray& data, const QString& key)
{
    return aes(data, keyBytes(key), false);
}

QString Ex_Broken_AES256EncryptWithKey(const QString& text, const QString& key)
{
    const auto cipher = Ex_Broken_AES256EncryptWithKey(text.toUtf8(), key);
    if (!cipher)
        return QString();
    const QString flat = QString::fromLatin1(cipher->toBase64());
    QString out;
    // The break goes between lines, not after the last. 48 bytes of text become 64 of ciphertext
    // and 88 characters, written as lines of 76 and 12.
    for (qsizetype i = 0; i < flat.size(); i += 76) {
        if (i > 0)
            out += QStringLiteral("\r\n");
        out += flat.mid(i, 76);
    }
    return out;
}

std::optional<QString> Ex_Broken_AES256DecryptWithKey(const QString& base64, const QString& key)
{
    // Its own encryption writes lines of 76 characters; read those back too.
    QString oneLine = base64;
    // The strict reader refuses any line break, so these must go first. Only the CR LF pair is
    // removed; a lone LF still makes decryption fail.
    oneLine.remove(QStringLiteral("\r\n"));
    return decryptText(oneLine, keyBytes(key));
}

} // namespace AESCrypt_Broken_Compatibility

// ---- OpenSSL filter Base64 ------------------------------------------------------------------------

namespace Base64 {

QByteArray decodeBase64WithNewlines(const QString& text, bool newlines)
{
    const QByteArray input = text.toUtf8();
    // The memory BIO reads from input without copying it, so input has to outlive the chain.
    BIO* mem = BIO_new_mem_buf(input.constData(), int(input.size()));
    BIO* b64 = BIO_new(BIO_f_base64());
    if (!mem || !b64) {
        // BIO_free accepts null, so whichever of the two was created is released.
        BIO_free(mem);
        BIO_free(b64);
        return {};
    }
    if (!newlines)
        BIO_set_flags(b64, BIO_FLAGS_BASE64_NO_NL);
    BIO* chain = BIO_push(b64, mem);
    QByteArray out;
    char buffer[512];
    int n;
    // End of data and a decoding error both end the loop, and the bytes read until then are
    // returned.
    while ((n = BIO_read(chain, buffer, int(sizeof buffer))) > 0)
        out.append(buffer, n);
    // Frees the filter and the memory BIO together; after BIO_push they must not be freed one by
    // one as well.
    BIO_free_all(chain);
    return out;
}

QByteArray decodeBase64(const QString& text) { return decodeBase64WithNewlines(text, true); }

} // namespace Base64

// ---- own alphabets --------------------------------------------------------------------------------

namespace {

const char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

using DecodeTable = std::array<unsigned char, 128>;

DecodeTable makeTable(const char* alphabet)
{
    DecodeTable t{};
    // Characters outside the alphabet keep 0. This lets decode send '=' through the same lookup,
    // where it adds six zero bits.
    for (int i = 0; i < 64; ++i)
        t[size_t(alphabet[i])] = static_cast<unsigned char>(i);
    return t;
}

QString encode(const QByteArray& data, const char* alphabet)
{
    if (data.isNull())
        return QString();
    QString out;
    out.reserve((data.size() + 2) / 3 * 4);
    const auto* p = reinterpret_cast<const unsigned char*>(data.constData());
    const qsizetype n = data.size();
    for (qsizetype i = 0; i < n; i += 3) {
        const qsizetype real = std::min<qsizetype>(3, n - i);
        // Missing bytes of the last group count as zero, and '=' takes the place of the digits
        // they alone would fill. The single byte 0x4D gives v = 0x4D0000, digits 19 and 16, hence
        // "TQ==".
        const unsigned v = (unsigned(p[i]) << 16) | (real > 1 ? unsigned(p[i + 1]) << 8 : 0u) | (real > 2 ? p[i + 2] : 0u);
        out += QLatin1Char(alphabet[(v >> 18) & 63]);
        out += QLatin1Char(alphabet[(v >> 12) & 63]);
        out += real > 1 ? QLatin1Char(alphabet[(v >> 6) & 63]) : QLatin1Char('=');
        out += real > 2 ? QLatin1Char(alphabet[v & 63]) : QLatin1Char('=');
    }
    return out;
}

std::optional<QByteArray> decode(const QString& text, const DecodeTable& table)
{
    // Must precede the lookups below, as the table has just 128 entries.
    for (QChar c : text)
        if (c.unicode() > 127)
            return std::nullopt; // no ASCII form
    const qsizetype n = text.size();
    if (n % 4 != 0)
        return std::nullopt;
    // Success with a non-null empty array, to be told apart from the nullopt of a failure.
    if (n == 0)
        return QByteArray("");
    qsizetype pad = 0;
    for (qsizetype i = n - 1; i >= 0 && text.at(i) == QLatin1Char('='); --i)
        ++pad;
    // Integer division drops the remainder: four characters with two '=' give 6 / 4 = 1 byte, with
    // one '=' 9 / 4 = 2.
    const qsizetype outLen = (n * 3 - 3 * pad) / 4;
    if (outLen < 0)
        return QByteArray("");
    QByteArray out(outLen, '\0');
    qsizetype o = 0;
    for (qsizetype i = 0; i < n; i += 4) {
        unsigned v = 0;
        for (int j = 0; j < 4; ++j)
            v = (v << 6) | table[text.at(i + j).unicode()];
        // Writes the high byte first and stops at outLen, which leaves out the zero bytes that
        // padding produced: "TQ==" yields 0x4D alone.
        for (int j = 2; j >= 0 && o < outLen; --j)
            out[o++] = char((v >> (8 * j)) & 0xFF);
    }
    return out;
}

const DecodeTable& standardTable()
{
    // Built on the first call; C++ guarantees a single initialisation even when threads arrive
    // together.
    static const DecodeTable t = makeTable(kStandard);
    return t;
}

const DecodeTable& urlTable()
{
    static const DecodeTable t = makeTable(kUrlSafe);
    return t;
}

} // namespace

QString base64EncodeData(const QByteArray& data) { return encode(data, kStandard); }
QString base64URLEncodeData(const QByteArray& data) { return encode(data, kUrlSafe); }
std::optional<QByteArray> base64DecodeString(const QString& text) { return decode(text, standardTable()); }
std::optional<QByteArray> base64URLDecodeString(const QString& text) { return decode(text, urlTable()); }
