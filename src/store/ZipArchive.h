#pragma once
// The few ZIP operations backups and restores use, over libzip with its handles owned.
// Not thread-safe per object; separate objects on separate threads are fine.
#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

struct zip;
struct zip_source;

namespace storezip {

// Writes a new archive at a path (replaced): entries are collected, then written in one go.
class Writer {
public:
    Writer() = default;
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    bool open(const QString& path, QString* error);
    // The file's bytes are read when the archive is written.
    bool addFile(const QString& entryName, const QString& filePath, QString* error);
    bool addData(const QString& entryName, const QByteArray& data, QString* error);
    // Writes every entry; false (with the reason) when anything could not be read or written.
    bool commit(QString* error);

private:
    bool addSource(const QString& entryName, zip_source* source, QString* error);
    zip* m_zip = nullptr;
    QList<std::shared_ptr<QByteArray>> m_buffers; // kept alive until commit
};

struct Entry {
    QString name;
    qint64 index = 0;
    qint64 size = 0;       // as the archive declares it
    bool isDirectory = false;
    bool isLink = false;   // a Unix symbolic link
};

class Reader {
public:
    Reader() = default;
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    bool open(const QString& path, QString* error);
    QList<Entry> entries(QString* error) const;
    // Streams the entry into a file; fails (file removed) past `limit` bytes or on a bad checksum.
    bool extractTo(const Entry& entry, const QString& filePath, qint64 limit, QString* error) const;
    // Reads every entry to its end, so that each checksum is tested.
    bool verifyAll(QString* error) const;

private:
    zip* m_zip = nullptr;
};

} // namespace storezip
