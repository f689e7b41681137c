#pragma once

// Writes a ZIP package entry by entry, and its block map. Files are deflated by zlib apart from the
// package, on as many threads as the caller runs (deflateFile keeps no state), and their raw deflate
// streams are then written in the package's order, so memory stays small whatever the size of the
// files. Each stream is flushed after every 64 KiB of input, so an installation can fetch and
// inflate single blocks (chained blocks by default: each inflated with the 32 KiB before it, which
// costs next to nothing in package size). The same entries always give the same bytes: every entry carries
// one fixed time, fixed permissions and no owner, and files are deflated with one setting.

#include "catalog/blockmap.h"

#include <QByteArray>
#include <QString>
#include <cstdio>
#include <memory>

inline constexpr int kPackageDeflateLevel = 6;

// One file's raw deflate stream: in memory while small, in an unnamed temporary file beyond that.
struct DeflatedFile
{
    QString error; // empty on success
    qint64 size = 0;
    unsigned long crc = 0;
    int level = kPackageDeflateLevel;
    BlockFormat format = BlockFormat::Chained;
    PackageFile mapped; // block offsets relative to the start of the entry's data
    QByteArray memory;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> spill{nullptr, &std::fclose};
};

// Deflates the file at `sourcePath`, which must still hold `size` bytes. Safe on any thread.
DeflatedFile deflateFile(const QString& sourcePath, qint64 size, int level, BlockFormat format);

class PackageWriter
{
public:
    // Every file added must be deflated in `format`, which the block map then names.
    explicit PackageWriter(BlockFormat format = BlockFormat::Chained);
    ~PackageWriter();

    PackageWriter(const PackageWriter&) = delete;
    PackageWriter& operator=(const PackageWriter&) = delete;

    // Creates or replaces the package file.
    bool open(const QString& path, QString* error = nullptr);
    // `name` is the entry's path inside the package, with "/" separators and without a trailing "/".
    bool addFolder(const QString& name, QString* error = nullptr);
    // Adds a file deflated by deflateFile; an empty file is stored.
    bool addFile(const QString& name, DeflatedFile& file, QString* error = nullptr);
    // Writes the central directory. Without it the package is incomplete. Then the block map's
    // offsets are made absolute from where each entry's data lies in the package.
    bool close(QString* error = nullptr);
    // Complete once close() succeeded.
    const BlockMap& blockMap() const { return m_map; }

private:
    bool openEntry(const QByteArray& name, bool folder, int level, bool large, QString* error);
    bool writeEntryData(const char* data, qsizetype size, QString* error);
    bool closeEntry(qint64 size, unsigned long crc, QString* error);
    bool writeFailed(QString* error);

    void* m_zip = nullptr;
    QString m_path;
    BlockMap m_map;
};

// Writes the map as its own file, replaced whole.
bool writeBlockMapFile(const BlockMap& map, const QString& path, QString* error = nullptr);
