/*
 * Packs files into a reproducible ZIP through minizip, in two stages. First, deflateFile
 * compresses one source file block by block with BlockDeflater. It hashes each block and the whole
 * file, and keeps the output in memory up to 1 MiB and in a temporary file after that. Second,
 * PackageWriter copies these finished raw streams into entries that are opened in raw mode,
 * passing the size and crc only when each entry closes. The block map first holds offsets relative
 * to each entry's data. close() writes the central directory, reads the package back to find where
 * each entry's data starts, and shifts the offsets by that amount. Calls go open, then
 * addFolder/addFile in package order, then close.
 */
#include "tools/orvane-publish/packagewriter.h"

#include "tools/orvane-publish/failure.h"
#include "tools/orvane-publish/wholefiles.h"
#include "transport/blockcodec.h"
#include "transport/filedigest.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <cerrno>
#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <vector>
#include <zlib.h>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kDeflateMemoryLevel = 8;
// Size of each chunk copied back from a spilled temporary file into the package.
constexpr qsizetype kReadUnit = 256 * 1024;
// Compressed output kept in memory per file before it goes to a temporary file.
constexpr qsizetype kInMemoryLimit = 1024 * 1024;

// 1980-01-01 00:00:00, the first moment a ZIP entry can name.
constexpr uLong kFixedDosTime = (1u << 21) | (1u << 16);

// Made on Unix, version 2.0, so the permissions below are what extraction sees.
constexpr uLong kVersionMadeBy = (3u << 8) | 20u;
// Names are stored as UTF-8 and say so.
constexpr uLong kUtf8NamesFlag = 1u << 11;
// The MS-DOS directory bit, kept in the low byte of the external attributes beside the Unix mode
// that openEntry shifts into the high 16 bits.
constexpr uLong kDosFolderAttribute = 0x10;
constexpr uLong kFileMode = S_IFREG | 0644;
constexpr uLong kFolderMode = S_IFDIR | 0755;

// Above this the sizes need the ZIP64 fields; deflate may grow incompressible data a little.
constexpr qint64 kLargeEntry = 0xF0000000LL;

// m_zip is held as void*; this converts it back for each minizip call.
zipFile zip(void* handle)
{
    return static_cast<zipFile>(handle);
}

// Where each entry's data begins in the written package, read back with the ZIP reader.
bool readDataOffsets(const QString& zipPath, QHash<QString, qint64>* offsets)
{
    // Opens the finished package, after zipClose has written the central directory, with minizip's
    // unzip reader.
    unzFile zip = unzOpen64(QFile::encodeName(zipPath).constData());
    if (!zip)
        return false;
    // unzGetCurrentFileInfo64 writes each entry's name into this buffer, which is sized for the
    // longest name a ZIP header can hold.
    std::vector<char> name(64 * 1024);
    bool ok = true;
    for (int status = unzGoToFirstFile(zip); ok && status == UNZ_OK; status = unzGoToNextFile(zip)) {
        unz_file_info64 info{};
        int method = 0;
        int level = 0;
        // Opening the entry raw (last argument 1) reads no data. unzGetCurrentFileZStreamPos64
        // then gives the package offset where its compressed bytes begin, just past the local
        // header.
        ok = unzGetCurrentFileInfo64(zip, &info, name.data(), uLong(name.size()), nullptr, 0, nullptr, 0) ==
                 UNZ_OK &&
             unzOpenCurrentFile2(zip, &method, &level, 1) == UNZ_OK;
        if (ok) {
            // Keyed by the stored name, which equals PackageFile::path because addFile sets that
            // path to the entry name. Folders are keyed with their trailing "/".
            offsets->insert(QString::fromUtf8(name.data()), qint64(unzGetCurrentFileZStreamPos64(zip)));
            ok = unzCloseCurrentFile(zip) == UNZ_OK;
        }
    }
    // The loop also ends when unzGoToNextFile reports the end of the list, and ok stays true then.
    // Only a failed read of an entry makes the result false.
    unzClose(zip);
    return ok;
}

} // namespace

// Reads exactly `size` bytes in pieces of kPackageBlockSize and passes each piece to the deflater.
// The final flag is set when the running total reaches `size`. Each block records the SHA-256 of
// its uncompressed bytes, its offset in the compressed stream and its compressed length. For
// example, with 65536-byte blocks a 150000-byte file gives blocks of 65536, 65536 and 18928 bytes,
// and only the last is final.
DeflatedFile deflateFile(const QString& sourcePath, qint64 size, int level, BlockFormat format)
{
    DeflatedFile result;
    result.level = level;
    result.format = format;
    const QString shown = native(sourcePath);
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly)) {
        result.error = u"Could not read %1."_s.arg(shown);
        return result;
    }
    const QString changed = u"%1 changed while it was packed."_s.arg(shown);
    BlockDeflater deflater(level, format);
    if (!deflater.isValid()) {
        result.error = u"Could not start compressing %1."_s.arg(shown);
        return result;
    }

    // Writes into memory until a chunk would push it past kInMemoryLimit. From then on every chunk
    // goes to the temporary file, so memory holds the start of the stream and spill the rest, in
    // order. addFile depends on this order. A failed tmpfile or fwrite returns false and leaves
    // errno for the message.
    const auto keep = [&result](const unsigned char* data, std::size_t length) {
        if (!result.spill && result.memory.size() + qsizetype(length) <= kInMemoryLimit) {
            result.memory.append(reinterpret_cast<const char*>(data), qsizetype(length));
            return true;
        }
        if (!result.spill)
            result.spill.reset(std::tmpfile());
        return result.spill && std::fwrite(data, 1, length, result.spill.get()) == length;
    };

    Sha256Hasher fileHash;
    std::vector<unsigned char> block(kPackageBlockSize);
    std::vector<unsigned char> compressed;
    qint64 written = 0;
    // An empty file is stored (deflate would still add two bytes), so it has no blocks.
    while (result.size < size) {
        // The last piece is shorter: only what is left of `size`.
        const qint64 wanted = std::min<qint64>(qint64(kPackageBlockSize), size - result.size);
        const qint64 read = source.read(reinterpret_cast<char*>(block.data()), wanted);
        if (read < 0) {
            result.error = u"Could not read %1."_s.arg(shown);
            return result;
        }
        // A short read means the file shrank since its size was taken, so the stream would not
        // match the scan.
        if (read != wanted) {
            result.error = changed;
            return result;
        }
        result.size += read;
        compressed.clear();
        // The final flag is set when result.size == size, so the stream ends on the last block.
        if (!deflater.addBlock(block.data(), std::size_t(read), result.size == size, compressed)) {
            result.error = u"Could not compress %1."_s.arg(shown);
            return result;
        }
        if (!keep(compressed.data(), compressed.size())) {
            result.error = u"Could not keep the compressed %1 in a temporary file: %2."_s.arg(
                shown, qt_error_string(errno));
            return result;
        }
        Sha256Hasher blockHash;
        blockHash.addData(reinterpret_cast<const char*>(block.data()), read);
        fileHash.addData(reinterpret_cast<const char*>(block.data()), read);
        // `written` is the offset within this file's compressed stream. PackageWriter::close adds
        // the entry's start in the package.
        result.mapped.blocks.append({blockHash.result(), written, qint64(compressed.size())});
        written += qint64(compressed.size());
    }
    // The crc covers all uncompressed input. closeEntry needs it because the stream is written
    // raw.
    result.crc = deflater.crc32();
    result.mapped.size = size;
    result.mapped.sha256 = fileHash.result();
    // Growing after the scan is a change as well.
    if (!source.atEnd())
        result.error = changed;
    // On error the result still carries partial data; addFile refuses it because error is not
    // empty.
    return result;
}

PackageWriter::PackageWriter(BlockFormat format)
{
    m_map.format = format;
}

PackageWriter::~PackageWriter()
{
    // A writer dropped without close() still has minizip close the package. Its block map then
    // keeps relative offsets.
    if (m_zip)
        zipClose(zip(m_zip), nullptr);
}

// The system's reason when a write failed for one (a full disk), so the publisher knows what to fix.
bool PackageWriter::writeFailed(QString* error)
{
    // errno is captured before anything else can run. Zero means the failure came from minizip
    // alone, so the message gives no system reason.
    const int reason = errno;
    const QString shown = native(m_path);
    return fail(error, reason == 0 ? u"Could not write %1."_s.arg(shown)
                                   : u"Could not write %1: %2."_s.arg(shown, qt_error_string(reason)));
}

bool PackageWriter::open(const QString& path, QString* error)
{
    m_path = path;
    // APPEND_STATUS_CREATE makes a new file and replaces one already at the path.
    m_zip = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    if (!m_zip)
        return fail(error, u"Could not create %1."_s.arg(native(path)));
    return true;
}

bool PackageWriter::openEntry(const QByteArray& name, bool folder, int level, bool large, QString* error)
{
    zip_fileinfo info{};
    // Every entry gets the same time and a Unix mode in the high 16 bits. That, together with
    // kVersionMadeBy, makes the bytes independent of the machine and the moment.
    info.dosDate = kFixedDosTime;
    info.external_fa = folder ? (kFolderMode << 16) | kDosFolderAttribute : kFileMode << 16;
    // Cleared so that writeFailed reports only an errno set by this call.
    errno = 0;
    // raw=1 hands minizip data that is already deflated. Level 0 selects method 0 (stored), which
    // folders and empty files use. The last argument asks for ZIP64 size fields.
    const int result = zipOpenNewFileInZip4_64(zip(m_zip), name.constData(), &info, nullptr, 0, nullptr, 0,
                                               nullptr, level > 0 ? Z_DEFLATED : 0, level, /*raw=*/1,
                                               -MAX_WBITS, kDeflateMemoryLevel, Z_DEFAULT_STRATEGY, nullptr,
                                               0, kVersionMadeBy, kUtf8NamesFlag, large ? 1 : 0);
    if (result != ZIP_OK)
        return writeFailed(error);
    return true;
}

bool PackageWriter::writeEntryData(const char* data, qsizetype size, QString* error)
{
    errno = 0;
    // Zero-length writes are skipped; memory is empty when the first chunk already went to the
    // temporary file.
    if (size > 0 && zipWriteInFileInZip(zip(m_zip), data, unsigned(size)) != ZIP_OK)
        return writeFailed(error);
    return true;
}

bool PackageWriter::closeEntry(qint64 size, unsigned long crc, QString* error)
{
    errno = 0;
    // A raw entry cannot compute these itself, so it gets the uncompressed size and crc here.
    if (zipCloseFileInZipRaw64(zip(m_zip), ZPOS64_T(size), crc) != ZIP_OK)
        return writeFailed(error);
    return true;
}

bool PackageWriter::addFolder(const QString& name, QString* error)
{
    // The folder is listed in the block map before its entry is written, even if writing then
    // fails.
    m_map.folders.append(name);
    // The trailing "/" and the directory attribute from openEntry mark it as a folder entry.
    return openEntry(name.toUtf8() + '/', true, 0, false, error) && closeEntry(0, 0, error);
}

bool PackageWriter::addFile(const QString& name, DeflatedFile& file, QString* error)
{
    // An error from deflateFile, such as a file that changed while it was packed, is reported
    // here.
    if (!file.error.isEmpty())
        return fail(error, file.error);
    if (file.format != m_map.format)
        return fail(error, u"Could not add %1: it was compressed for another block format."_s.arg(name));
    // The path is set to the entry name so that close() can match the file to the offset read back
    // for that name.
    file.mapped.path = name;
    m_map.files.append(file.mapped);
    // An empty file is written as a stored entry with no data, and its block list is empty.
    if (file.size == 0)
        return openEntry(name.toUtf8(), false, 0, false, error) && closeEntry(0, file.crc, error);
    // ZIP64 is chosen from the uncompressed size, at kLargeEntry, which leaves room for deflate
    // growing incompressible data.
    if (!openEntry(name.toUtf8(), false, file.level, file.size >= kLargeEntry, error))
        return false;
    // Memory first, then the temporary file: the order in which deflateFile's keep wrote them.
    if (!writeEntryData(file.memory.constData(), file.memory.size(), error))
        return false;
    if (file.spill) {
        std::vector<char> buffer(kReadUnit);
        // The temporary file's position is at its end after writing, so it is rewound before
        // reading back.
        std::rewind(file.spill.get());
        std::size_t read = 0;
        while ((read = std::fread(buffer.data(), 1, buffer.size(), file.spill.get())) > 0) {
            if (!writeEntryData(buffer.data(), qsizetype(read), error))
                return false;
        }
        // fread returns 0 both at the end and on failure; ferror tells them apart.
        if (std::ferror(file.spill.get()))
            return fail(error, u"Could not read back the compressed %1."_s.arg(name));
    }
    return closeEntry(file.size, file.crc, error);
}

bool PackageWriter::close(QString* error)
{
    errno = 0;
    const int result = zipClose(zip(m_zip), nullptr);
    // Cleared right away so the destructor never closes the handle a second time, even when
    // zipClose failed.
    m_zip = nullptr;
    if (result != ZIP_OK)
        return writeFailed(error);
    QHash<QString, qint64> offsets;
    if (!readDataOffsets(m_path, &offsets))
        return fail(error, u"Could not read back %1."_s.arg(native(m_path)));
    // For example, a block at stream offset 100 in an entry whose data starts at 4096 becomes
    // 4196. A file whose name was not found fails the whole close.
    for (PackageFile& file : m_map.files) {
        const qint64 start = offsets.value(file.path, -1);
        if (start < 0)
            return fail(error, u"Could not read back %1."_s.arg(native(m_path)));
        for (PackageBlock& block : file.blocks)
            block.offset += start;
    }
    // The size is taken from disk, after the central directory is written.
    m_map.packageSize = QFileInfo(m_path).size();
    return true;
}

bool writeBlockMapFile(const BlockMap& map, const QString& path, QString* error)
{
    return saveReleaseFile(path, blockMapJson(map), error);
}
