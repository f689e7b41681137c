#include "tools/orvane-publish/blockpackage.h"

#include "catalog/blockmap.h"
#include "transport/blockcodec.h"
#include "transport/filedigest.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <algorithm>
#include <unzip.h>
#include <vector>
#include <zip.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Names are UTF-8 (general purpose flag bit 11).
constexpr uLong kUtf8NameFlag = 0x800;
// Made by MS-DOS: no Unix modes, which every extractor reads the same way.
constexpr uLong kMadeByDos = 0;
constexpr uLong kDosDirectoryAttribute = 0x10;
constexpr qint64 kZip32Limit = 0xffffffffLL;

bool fail(QString* error, const QString& message)
{
    if (error)
        *error = message;
    return false;
}

zip_fileinfo fixedEntryInfo(bool folder)
{
    zip_fileinfo info{};
    info.tmz_date.tm_year = 1980;
    info.tmz_date.tm_mday = 1;
    info.external_fa = folder ? kDosDirectoryAttribute : 0;
    return info;
}

QString fileDigestHex(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? sha256Hex(file) : QString();
}

// Writes one file entry from its blocks; its map entry gets offsets relative to the entry's data.
bool writeFileEntry(zipFile zip, const PackageEntry& entry, int level, PackageFile* mapped, QString* error)
{
    QFile source(entry.sourcePath);
    if (!source.open(QIODevice::ReadOnly))
        return fail(error, u"Could not read %1."_s.arg(entry.sourcePath));
    const qint64 size = source.size();
    const zip_fileinfo info = fixedEntryInfo(false);
    const QByteArray name = entry.name.toUtf8();
    if (zipOpenNewFileInZip4_64(zip, name.constData(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                level, 1, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                kMadeByDos, kUtf8NameFlag, size >= kZip32Limit ? 1 : 0) != ZIP_OK)
        return fail(error, u"Could not add %1 to the package."_s.arg(entry.name));

    BlockDeflater deflater(level);
    Sha256Hasher fileHash;
    std::vector<unsigned char> block(kPackageBlockSize);
    std::vector<unsigned char> compressed;
    qint64 done = 0;
    qint64 written = 0;
    mapped->path = entry.name;
    mapped->size = size;
    bool ok = deflater.isValid();
    if (ok && size == 0) {
        ok = deflater.finishEmpty(compressed) &&
             zipWriteInFileInZip(zip, compressed.data(), unsigned(compressed.size())) == ZIP_OK;
        written += qint64(compressed.size());
    }
    while (ok && done < size) {
        const qint64 count = source.read(reinterpret_cast<char*>(block.data()), qint64(kPackageBlockSize));
        if (count <= 0 || (done + count < size && count != qint64(kPackageBlockSize))) {
            ok = false;
            break;
        }
        done += count;
        const bool last = done == size;
        compressed.clear();
        ok = deflater.addBlock(block.data(), std::size_t(count), last, compressed) &&
             zipWriteInFileInZip(zip, compressed.data(), unsigned(compressed.size())) == ZIP_OK;
        Sha256Hasher blockHash;
        blockHash.addData(reinterpret_cast<const char*>(block.data()), count);
        fileHash.addData(reinterpret_cast<const char*>(block.data()), count);
        mapped->blocks.append({blockHash.result(), written, qint64(compressed.size())});
        written += qint64(compressed.size());
    }
    mapped->sha256 = fileHash.result();
    if (zipCloseFileInZipRaw64(zip, ZPOS64_T(size), deflater.crc32()) != ZIP_OK || !ok)
        return fail(error, u"Could not add %1 to the package."_s.arg(entry.name));
    return true;
}

bool writeFolderEntry(zipFile zip, const QString& name)
{
    const zip_fileinfo info = fixedEntryInfo(true);
    const QByteArray bytes = (name + u'/').toUtf8();
    return zipOpenNewFileInZip4_64(zip, bytes.constData(), &info, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0,
                                   -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, kMadeByDos,
                                   kUtf8NameFlag, 0) == ZIP_OK &&
           zipCloseFileInZip(zip) == ZIP_OK;
}

// Where each entry's data begins in the written package, read back with the ZIP reader.
bool readDataOffsets(const QString& zipPath, QHash<QString, qint64>* offsets)
{
    unzFile zip = unzOpen64(QFile::encodeName(zipPath).constData());
    if (!zip)
        return false;
    std::vector<char> name(64 * 1024);
    bool ok = true;
    for (int status = unzGoToFirstFile(zip); ok && status == UNZ_OK; status = unzGoToNextFile(zip)) {
        unz_file_info64 info{};
        int method = 0;
        int level = 0;
        ok = unzGetCurrentFileInfo64(zip, &info, name.data(), uLong(name.size()), nullptr, 0, nullptr, 0) ==
                 UNZ_OK &&
             unzOpenCurrentFile2(zip, &method, &level, 1) == UNZ_OK;
        if (ok) {
            offsets->insert(QString::fromUtf8(name.data()), qint64(unzGetCurrentFileZStreamPos64(zip)));
            ok = unzCloseCurrentFile(zip) == UNZ_OK;
        }
    }
    unzClose(zip);
    return ok;
}

} // namespace

bool packageEntriesOf(const QString& directory, const QString& prefix, QList<PackageEntry>* entries,
                      QString* error)
{
    const QDir root(directory);
    if (!root.exists())
        return fail(error, u"The folder %1 does not exist."_s.arg(directory));
    QList<PackageEntry> found;
    QDirIterator it(directory, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        const QString name = prefix + root.relativeFilePath(info.filePath());
        if (info.isSymLink() || (!info.isFile() && !info.isDir()))
            return fail(error, u"%1 is not a plain file or folder."_s.arg(info.filePath()));
        found.append({name, info.isDir() ? QString() : info.filePath()});
    }
    std::sort(found.begin(), found.end(),
              [](const PackageEntry& a, const PackageEntry& b) { return a.name < b.name; });
    *entries = found;
    return true;
}

bool writeBlockPackage(const QList<PackageEntry>& entries, const QString& zipPath, const QString& mapPath,
                       int level, PublishedPackage* published, QString* error)
{
    if (level < 1 || level > 9)
        return fail(error, u"The deflate level must lie between 1 and 9."_s);
    const QString partial = zipPath + u".part"_s;
    QFile::remove(partial);
    zipFile zip = zipOpen64(QFile::encodeName(partial).constData(), APPEND_STATUS_CREATE);
    if (!zip)
        return fail(error, u"Could not create %1."_s.arg(partial));

    BlockMap map;
    bool ok = true;
    for (const PackageEntry& entry : entries) {
        if (entry.sourcePath.isEmpty()) {
            ok = writeFolderEntry(zip, entry.name);
            if (!ok)
                fail(error, u"Could not add %1 to the package."_s.arg(entry.name));
            map.folders.append(entry.name);
        } else {
            PackageFile file;
            ok = writeFileEntry(zip, entry, level, &file, error);
            map.files.append(file);
        }
        if (!ok)
            break;
    }
    if (zipClose(zip, nullptr) != ZIP_OK && ok)
        ok = fail(error, u"Could not finish %1."_s.arg(partial));

    QHash<QString, qint64> offsets;
    if (ok && !readDataOffsets(partial, &offsets))
        ok = fail(error, u"Could not read back %1."_s.arg(partial));
    for (PackageFile& file : map.files) {
        const qint64 start = offsets.value(file.path, -1);
        if (!ok || start < 0) {
            ok = ok && fail(error, u"Could not read back %1."_s.arg(partial));
            break;
        }
        for (PackageBlock& block : file.blocks)
            block.offset += start;
    }
    map.packageSize = QFileInfo(partial).size();
    if (ok) {
        QSaveFile mapFile(mapPath);
        ok = (mapFile.open(QIODevice::WriteOnly) && mapFile.write(blockMapJson(map)) >= 0 &&
              mapFile.commit()) ||
             fail(error, u"Could not write %1."_s.arg(mapPath));
    }
    if (ok) {
        QFile::remove(zipPath);
        ok = QFile::rename(partial, zipPath) || fail(error, u"Could not write %1."_s.arg(zipPath));
    }
    if (!ok) {
        QFile::remove(partial);
        return false;
    }
    if (published) {
        published->packageSize = map.packageSize;
        published->packageSha256 = fileDigestHex(zipPath);
        published->mapSize = QFileInfo(mapPath).size();
        published->mapSha256 = fileDigestHex(mapPath);
    }
    return true;
}
