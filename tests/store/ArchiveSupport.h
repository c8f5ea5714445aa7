/*
 * Writes small ZIP files from entries held in memory, lists or extracts the entries of an archive,
 * and reads event titles out of a store file. A typical check takes a store's bytes from an
 * archive, saves them as a file and opens that file for its titles. The functions share no state.
 * The readers answer a failed open with an empty result.
 */
#pragma once
// ZIP archives built and read with libzip directly (independent of the store's own writer), and
// counts read from a store file through a coordinator of its own.
#include "model/KRModel.h"
#include "objectstore/ObjectStore.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <sys/stat.h>
#include <zip.h>

namespace archive_test {

// For a link entry the data is the link's target.
struct HandEntry {
    QString name;
    QByteArray data;
    bool symlink = false;
};

// Writes the entries in order; false when libzip refuses.
inline bool writeZip(const QString& path, const QList<HandEntry>& entries)
{
    int code = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!z)
        return false;
    // libzip reads the buffers when the archive is closed, and the 0 passed below means that it
    // doesn't own them. The bytes therefore have to stay alive until zip_close has returned.
    QList<QByteArray> keep;
    for (const auto& e : entries) {
        keep << e.data;
        zip_source_t* src = zip_source_buffer(z, keep.last().constData(), zip_uint64_t(keep.last().size()), 0);
        const zip_int64_t i = zip_file_add(z, e.name.toUtf8().constData(), src, ZIP_FL_ENC_UTF_8);
        if (i < 0) {
            // A source belongs to the archive once it has been added; after a failed add it is
            // still ours to free.
            zip_source_free(src);
            zip_discard(z);
            return false;
        }
        if (e.symlink)
            zip_file_set_external_attributes(z, zip_uint64_t(i), 0, ZIP_OPSYS_UNIX, zip_uint32_t(S_IFLNK | 0777) << 16);
    }
    // The file is written here, so a write error can show up as late as this call.
    return zip_close(z) == 0;
}

inline QStringList zipEntryNames(const QString& path)
{
    int code = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code);
    if (!z)
        return {};
    QStringList names;
    // Names come in archive order, which callers use to check what was written first.
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i)
        names << QString::fromUtf8(zip_get_name(z, zip_uint64_t(i), 0));
    zip_discard(z);
    return names;
}

// The result is empty for an archive that won't open, a missing entry and an entry without data
// alike.
inline QByteArray zipEntryData(const QString& path, const QString& name)
{
    int code = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code);
    if (!z)
        return {};
    QByteArray out;
    if (zip_file_t* f = zip_fopen(z, name.toUtf8().constData(), 0)) {
        char buf[65536];
        zip_int64_t n;
        // zip_fread gives 0 at the end and a negative number on an error; both end the loop.
        while ((n = zip_fread(f, buf, sizeof buf)) > 0)
            out.append(buf, n);
        zip_fclose(f);
    }
    zip_discard(z);
    return out;
}

// Titles of the events stored in a store file (-1 when it can't be opened).
inline QStringList eventTitlesInFile(const QString& path, bool* opened = nullptr)
{
    auto psc = objectstore::PersistentStoreCoordinator::create(KRModel::model());
    objectstore::Error err;
    const bool ok = psc->addPersistentStore(path, {}, &err);
    // Set before the early return, so a caller can tell a file that won't open from a store
    // without events.
    if (opened)
        *opened = ok;
    if (!ok)
        return {};
    objectstore::ManagedObjectContext context(psc);
    objectstore::FetchRequest request(QStringLiteral("KRCalEvent"));
    request.setIncludesSubentities(true);
    QStringList titles;
    for (const auto& o : context.executeFetchRequest(request, &err))
        titles << o->valueForKey(QStringLiteral("title")).toString();
    psc->removePersistentStore();
    // The fetch asks for no order, so sorting makes the list comparable.
    titles.sort();
    return titles;
}

} // namespace archive_test
