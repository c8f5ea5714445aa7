/*
 * Wraps libzip handles for writing an archive and for listing, extracting and checking one. A
 * Writer registers sources with open, then addFile or addData, and the bytes are compressed and
 * written when commit closes the handle; without a successful commit the destructor throws the
 * pending changes away. A Reader opens an archive read-only and refers to entries by index,
 * streaming their contents through a fixed 64 KiB buffer. Failures return false or an empty list,
 * with the text in the error argument when the caller passed one. Both classes need a successful
 * open before the other calls.
 */
#include "store/ZipArchive.h"

#include <QFile>

#include <sys/stat.h>
#include <zip.h>

namespace storezip {

namespace {
QString zipError(zip_t* z) { return QString::fromUtf8(zip_error_strerror(zip_get_error(z))); }

QString openError(int code)
{
    // A failed zip_open leaves no handle to ask, so the text comes from a temporary error object
    // built from the code. The string is copied into a QString before zip_error_fini releases what
    // the object holds.
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    const QString text = QString::fromUtf8(zip_error_strerror(&e));
    zip_error_fini(&e);
    return text;
}

struct FileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};
} // namespace

Writer::~Writer()
{
    if (m_zip)
        zip_discard(m_zip);
}

bool Writer::open(const QString& path, QString* error)
{
    int code = 0;
    m_zip = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!m_zip && error)
        *error = openError(code);
    return m_zip != nullptr;
}

bool Writer::addFile(const QString& entryName, const QString& filePath, QString* error)
{
    // Start 0 and length -1 take the whole file, up to its end.
    return addSource(entryName, zip_source_file(m_zip, QFile::encodeName(filePath).constData(), 0, -1), error);
}

bool Writer::addData(const QString& entryName, const QByteArray& data, QString* error)
{
    // libzip does not copy the buffer, and the 0 as last argument leaves its ownership here. The
    // QByteArray held in m_buffers keeps the bytes in place until zip_close reads them, even if
    // the caller changes or drops its own array.
    auto buffer = std::make_shared<QByteArray>(data);
    m_buffers.append(buffer);
    return addSource(entryName, zip_source_buffer(m_zip, buffer->constData(), zip_uint64_t(buffer->size()), 0), error);
}

bool Writer::addSource(const QString& entryName, zip_source* source, QString* error)
{
    zip_int64_t index = -1;
    if (source) {
        // On success the archive takes over the source; on failure it still belongs to this method
        // and has to be freed. With ZIP_FL_OVERWRITE a second entry of the same name replaces the
        // first instead of failing.
        index = zip_file_add(m_zip, entryName.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (index < 0)
            zip_source_free(source);
    }
    if (index < 0) {
        if (error)
            *error = zipError(m_zip);
        return false;
    }
    zip_set_file_compression(m_zip, zip_uint64_t(index), ZIP_CM_DEFLATE, 0);
    return true;
}

bool Writer::commit(QString* error)
{
    if (zip_close(m_zip) == 0) {
        // A successful zip_close has freed the handle, so it must be forgotten here or the
        // destructor would discard it a second time. The buffers can go for the same reason:
        // nothing reads them any longer.
        m_zip = nullptr;
        m_buffers.clear();
        return true;
    }
    if (error)
        *error = zipError(m_zip);
    return false; // the destructor discards what was not written
}

Reader::~Reader()
{
    if (m_zip)
        zip_discard(m_zip);
}

bool Reader::open(const QString& path, QString* error)
{
    int code = 0;
    // ZIP_CHECKCONS adds stricter consistency checks, so an archive whose headers disagree is
    // refused at opening.
    m_zip = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!m_zip && error)
        *error = openError(code);
    return m_zip != nullptr;
}

QList<Entry> Reader::entries(QString* error) const
{
    QList<Entry> out;
    const zip_int64_t count = zip_get_num_entries(m_zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(m_zip, zip_uint64_t(i), 0, &st) != 0) {
            if (error)
                *error = zipError(m_zip);
            // An empty list is also the answer for an archive without entries; what tells the two
            // apart is the error text, which is set only on failure.
            return {};
        }
        Entry e;
        e.index = i;
        e.name = QString::fromUtf8(st.name);
        // A size of -1 means the archive gives none.
        e.size = (st.valid & ZIP_STAT_SIZE) ? qint64(st.size) : -1;
        e.isDirectory = e.name.endsWith(QLatin1Char('/'));
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        // For entries made on Unix the upper 16 bits hold the file mode. Attributes of 0xA1FF0000
        // shift down to 0xA1FF, octal 120777, whose type bits 120000 mark a symbolic link.
        if (zip_file_get_external_attributes(m_zip, zip_uint64_t(i), 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX)
            e.isLink = ((attributes >> 16) & S_IFMT) == S_IFLNK;
        out.append(e);
    }
    return out;
}

bool Reader::extractTo(const Entry& entry, const QString& filePath, qint64 limit, QString* error) const
{
    // The entry is opened before the output file, so an entry that cannot be opened leaves an
    // existing file at filePath untouched.
    std::unique_ptr<zip_file_t, FileCloser> in(zip_fopen_index(m_zip, zip_uint64_t(entry.index), 0));
    if (!in) {
        if (error)
            *error = zipError(m_zip);
        return false;
    }
    QFile out(filePath);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        if (error)
            *error = out.errorString();
        return false;
    }
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        out.close();
        out.remove();
        return false;
    };
    QByteArray buffer(1 << 16, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const zip_int64_t n = zip_fread(in.get(), buffer.data(), zip_uint64_t(buffer.size()));
        if (n < 0)
            return fail(QString::fromUtf8(zip_error_strerror(zip_file_get_error(in.get()))));
        if (n == 0)
            break;
        // Counted before the write, so the excess chunk does not reach the disk. With a limit of
        // 100000 the first 65536 bytes are written, and a second full chunk brings the total to
        // 131072 and fails; an entry of exactly 100000 bytes passes.
        total += n;
        // The declared size is the archive's word only: the bytes are counted as they come.
        if (total > limit)
            return fail(QStringLiteral("entry is larger than %1 bytes").arg(limit));
        if (out.write(buffer.constData(), n) != n)
            return fail(out.errorString());
    }
    // QFile buffers its writes, so a full disk may show up only at this flush.
    if (!out.flush())
        return fail(out.errorString());
    return true;
}

bool Reader::verifyAll(QString* error) const
{
    const zip_int64_t count = zip_get_num_entries(m_zip, 0);
    QByteArray buffer(1 << 16, Qt::Uninitialized);
    for (zip_int64_t i = 0; i < count; ++i) {
        std::unique_ptr<zip_file_t, FileCloser> in(zip_fopen_index(m_zip, zip_uint64_t(i), 0));
        if (!in) {
            if (error)
                *error = zipError(m_zip);
            return false;
        }
        zip_int64_t n = 0;
        // The data is thrown away; reading to the end is what makes libzip compare the checksum,
        // and a mismatch comes back as a negative count.
        while ((n = zip_fread(in.get(), buffer.data(), zip_uint64_t(buffer.size()))) > 0) {
        }
        if (n < 0) {
            if (error)
                *error = QString::fromUtf8(zip_error_strerror(zip_file_get_error(in.get())));
            return false;
        }
    }
    return true;
}

} // namespace storezip
