#pragma once

// Writes a ZIP package entry by entry, streaming every file through zlib's deflate, so memory stays
// the same whatever the size of the files. The same entries always give the same bytes: every entry
// carries one fixed time, fixed permissions and no owner, and files are deflated with one setting.

#include <QByteArray>
#include <QString>
#include <functional>

// Bytes of file content read so far; called after each read.
using PackProgress = std::function<void(qint64 bytes)>;

class PackageWriter
{
public:
    PackageWriter() = default;
    ~PackageWriter();

    PackageWriter(const PackageWriter&) = delete;
    PackageWriter& operator=(const PackageWriter&) = delete;

    // Creates or replaces the package file.
    bool open(const QString& path, QString* error = nullptr);
    // `name` is the entry's path inside the package, with "/" separators and without a trailing "/".
    bool addFolder(const QString& name, QString* error = nullptr);
    // Deflates the file at `sourcePath`, which must still hold `size` bytes.
    bool addFile(const QString& name, const QString& sourcePath, qint64 size, const PackProgress& progress,
                 QString* error = nullptr);
    // Writes the central directory. Without it the package is incomplete.
    bool close(QString* error = nullptr);

private:
    bool openEntry(const QByteArray& name, bool folder, bool deflated, bool large, QString* error);
    bool writeEntryData(const char* data, qsizetype size, QString* error);
    bool closeEntry(qint64 size, unsigned long crc, QString* error);
    bool fail(QString* error, const QString& message);

    void* m_zip = nullptr;
    QString m_path;
};
