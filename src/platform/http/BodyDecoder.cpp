#include "platform/http/BodyDecoder.h"

#include <zlib.h>

#include <algorithm>

namespace platform::http {

namespace {
constexpr int kAnyWrapping = 15 + 32; // zlib's way of asking for a gzip or zlib header, whichever comes
constexpr int kRawDeflate = -15;
constexpr qint64 kOutputStep = 64 * 1024;
} // namespace

std::unique_ptr<BodyDecoder> BodyDecoder::forEncoding(const QByteArray& contentEncoding, bool* supported)
{
    const QByteArray encoding = contentEncoding.trimmed().toLower();
    *supported = true;
    if (encoding.isEmpty() || encoding == "identity")
        return nullptr;
    if (encoding == "gzip" || encoding == "x-gzip" || encoding == "deflate")
        return std::unique_ptr<BodyDecoder>(new BodyDecoder(false));
    *supported = false;
    return nullptr;
}

BodyDecoder::BodyDecoder(bool rawDeflate) : m_stream(std::make_unique<z_stream_s>()) { restart(rawDeflate); }

BodyDecoder::~BodyDecoder() { inflateEnd(m_stream.get()); }

bool BodyDecoder::restart(bool rawDeflate)
{
    inflateEnd(m_stream.get());
    *m_stream = z_stream_s{};
    m_raw = rawDeflate;
    return inflateInit2(m_stream.get(), rawDeflate ? kRawDeflate : kAnyWrapping) == Z_OK;
}

BodyDecoder::Result BodyDecoder::feed(const QByteArray& bytes, qint64 room, QByteArray& out)
{
    z_stream_s& z = *m_stream;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
    z.avail_in = uInt(bytes.size());
    qint64 made = 0;
    for (;;) {
        if (m_ended) {
            // Another gzip member may follow (concatenated streams are one body); anything else
            // after the end is ignored, as the end was whole.
            if (z.avail_in == 0 || m_raw || z.avail_in < 2 || z.next_in[0] != 0x1f || z.next_in[1] != 0x8b)
                return Result::Ok;
            inflateReset(&z);
            m_ended = false;
        }
        const qsizetype at = out.size();
        reserveWithin(out, at + kOutputStep, at + (room - made) + kOutputStep);
        out.resize(at + kOutputStep);
        z.next_out = reinterpret_cast<Bytef*>(out.data() + at);
        z.avail_out = uInt(kOutputStep);
        const int status = inflate(&z, Z_NO_FLUSH);
        const qint64 produced = kOutputStep - qint64(z.avail_out);
        out.resize(at + produced);
        made += produced;
        if (status == Z_DATA_ERROR && !m_started && !m_raw) {
            // Some servers send "deflate" without its zlib wrapping: read it raw, from the start.
            if (!restart(true))
                return Result::Corrupt;
            return feed(bytes, room, out);
        }
        const bool stalled = status == Z_BUF_ERROR; // no progress: input used up, or output full
        if (status != Z_OK && status != Z_STREAM_END && !stalled)
            return Result::Corrupt;
        m_started = m_started || produced > 0;
        if (made > room)
            return Result::TooLarge;
        m_ended = status == Z_STREAM_END;
        // Done with this input once it is used up and zlib has nothing more to give.
        if (!m_ended && z.avail_in == 0 && z.avail_out > 0)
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
