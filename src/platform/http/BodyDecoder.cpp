#include "platform/http/BodyDecoder.h"

#include <zlib.h>

#include <algorithm>

namespace platform::http {

namespace {
constexpr int kAnyWrapping = 15 + 32; // zlib's way of asking for a gzip or zlib header, whichever comes
constexpr int kRawDeflate = -15;
constexpr qint64 kOutputStep = 64 * 1024;
constexpr qsizetype kSniffBytes = 2; // a gzip or zlib header shows itself in its first two bytes
constexpr uchar kGzipMagic0 = 0x1f;
constexpr uchar kGzipMagic1 = 0x8b;
constexpr uchar kZlibDeflateMethod = 8;
constexpr uchar kZlibMaxWindowInfo = 7;
constexpr int kZlibHeaderCheck = 31;

bool isGzipStart(uchar b0, uchar b1) { return b0 == kGzipMagic0 && b1 == kGzipMagic1; }

// A zlib header: the deflate method, a window of at most 32 KiB, and the check over both bytes.
// A raw deflate stream never starts so (its padding bits after a stored block's header are zero).
bool isZlibStart(uchar b0, uchar b1)
{
    return (b0 & 0x0f) == kZlibDeflateMethod && (b0 >> 4) <= kZlibMaxWindowInfo && ((b0 << 8) | b1) % kZlibHeaderCheck == 0;
}
} // namespace

std::unique_ptr<BodyDecoder> BodyDecoder::forEncoding(const QByteArray& contentEncoding, bool* supported)
{
    const QByteArray encoding = contentEncoding.trimmed().toLower();
    *supported = true;
    if (encoding.isEmpty() || encoding == "identity")
        return nullptr;
    if (encoding == "gzip" || encoding == "x-gzip" || encoding == "deflate")
        return std::unique_ptr<BodyDecoder>(new BodyDecoder());
    *supported = false;
    return nullptr;
}

BodyDecoder::BodyDecoder() : m_stream(std::make_unique<z_stream_s>()) {}

BodyDecoder::~BodyDecoder()
{
    if (m_phase != Phase::Sniffing)
        inflateEnd(m_stream.get());
}

BodyDecoder::Result BodyDecoder::feed(const QByteArray& bytes, qint64 room, QByteArray& out)
{
    // Bytes held back from the last piece go first: how the body was cut must not matter.
    if (!m_held.isEmpty()) {
        const QByteArray joined = std::exchange(m_held, {}) + bytes;
        return feedWhole(joined, room, out);
    }
    return feedWhole(bytes, room, out);
}

BodyDecoder::Result BodyDecoder::feedWhole(const QByteArray& bytes, qint64 room, QByteArray& out)
{
    qsizetype pos = 0;
    qint64 made = 0;
    while (pos < bytes.size()) {
        const auto* at = reinterpret_cast<const uchar*>(bytes.constData()) + pos;
        const qsizetype left = bytes.size() - pos;
        switch (m_phase) {
        case Phase::Sniffing:
            // The wrapping is read from the first two bytes: "deflate" is sent with its zlib
            // wrapping or, by some servers, without it.
            if (left < kSniffBytes) {
                m_held = QByteArray(bytes.constData() + pos, left); // a copy: the bytes may be a reused read buffer
                return Result::Ok;
            }
            m_gzip = isGzipStart(at[0], at[1]);
            if (inflateInit2(m_stream.get(), m_gzip || isZlibStart(at[0], at[1]) ? kAnyWrapping : kRawDeflate) != Z_OK)
                return Result::Corrupt;
            m_phase = Phase::Inflating;
            break;
        case Phase::Inflating: {
            const Result result = inflateSome(bytes, pos, room - made, made, out);
            if (result != Result::Ok)
                return result;
            break;
        }
        case Phase::Ended:
            // Another gzip member may follow (concatenated members are one body); anything else
            // after the end is ignored, as the end was whole, and so is all that comes after it.
            if (!m_gzip || at[0] != kGzipMagic0) {
                m_phase = Phase::Trailing;
                break;
            }
            if (left < kSniffBytes) {
                m_held = QByteArray(bytes.constData() + pos, left); // a copy: the bytes may be a reused read buffer
                return Result::Ok;
            }
            if (at[1] != kGzipMagic1) {
                m_phase = Phase::Trailing;
                break;
            }
            inflateReset(m_stream.get());
            m_phase = Phase::Inflating;
            break;
        case Phase::Trailing:
            return Result::Ok;
        }
    }
    return Result::Ok;
}

// Inflates bytes[pos...] until they are used up or the stream ends; pos moves past what was used.
// TooLarge is judged before Corrupt, on what the bytes before any damage inflate to, so that the
// verdict doesn't depend on where the body was cut.
BodyDecoder::Result BodyDecoder::inflateSome(const QByteArray& bytes, qsizetype& pos, qint64 room, qint64& made, QByteArray& out)
{
    z_stream_s& z = *m_stream;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()) + pos);
    z.avail_in = uInt(bytes.size() - pos);
    for (;;) {
        const qsizetype at = out.size();
        reserveWithin(out, at + kOutputStep, at + std::max<qint64>(room, 0) + kOutputStep);
        out.resize(at + kOutputStep);
        z.next_out = reinterpret_cast<Bytef*>(out.data() + at);
        z.avail_out = uInt(kOutputStep);
        const int status = inflate(&z, Z_NO_FLUSH);
        const qint64 produced = kOutputStep - qint64(z.avail_out);
        out.resize(at + produced);
        made += produced;
        room -= produced;
        pos = bytes.size() - qsizetype(z.avail_in);
        if (room < 0)
            return Result::TooLarge;
        const bool stalled = status == Z_BUF_ERROR; // no progress: input used up, or output full
        if (status != Z_OK && status != Z_STREAM_END && !stalled)
            return Result::Corrupt;
        if (status == Z_STREAM_END) {
            m_phase = Phase::Ended;
            return Result::Ok;
        }
        // Done with this input once it is used up and zlib has nothing more to give.
        if (z.avail_in == 0 && z.avail_out > 0)
            return Result::Ok;
        if (stalled && z.avail_in > 0 && produced == 0)
            return Result::Corrupt;
    }
}

void BodyDecoder::reserveWithin(QByteArray& buffer, qsizetype needed, qsizetype ceiling)
{
    if (buffer.capacity() >= needed)
        return;
    // Near the ceiling, straight to it: one more copy at the limit would hold the limit twice.
    qsizetype target = std::max(needed, 2 * buffer.capacity());
    if (target + target / 4 >= ceiling)
        target = std::max(needed, ceiling);
    buffer.reserve(target);
}

} // namespace platform::http
