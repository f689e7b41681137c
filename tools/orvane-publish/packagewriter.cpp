#include "tools/orvane-publish/packagewriter.h"

#include <QDir>
#include <QFile>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <vector>
#include <zlib.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// The one compression setting of every package.
constexpr int kDeflateLevel = 6;
constexpr int kDeflateMemoryLevel = 8;
constexpr qsizetype kReadUnit = 256 * 1024;
// Compressed output kept in memory per file before it goes to a temporary file.
constexpr qsizetype kInMemoryLimit = 1024 * 1024;

// 1980-01-01 00:00:00, the first moment a ZIP entry can name.
constexpr uLong kFixedDosTime = (1u << 21) | (1u << 16);

// Made on Unix, version 2.0, so the permissions below are what extraction sees.
constexpr uLong kVersionMadeBy = (3u << 8) | 20u;
// Names are stored as UTF-8 and say so.
constexpr uLong kUtf8NamesFlag = 1u << 11;
constexpr uLong kDosFolderAttribute = 0x10;
constexpr uLong kFileMode = S_IFREG | 0644;
constexpr uLong kFolderMode = S_IFDIR | 0755;

// Above this the sizes need the ZIP64 fields; deflate may grow incompressible data a little.
constexpr qint64 kLargeEntry = 0xF0000000LL;

zipFile zip(void* handle)
{
    return static_cast<zipFile>(handle);
}

} // namespace

DeflatedFile deflateFile(const QString& sourcePath, qint64 size)
{
    DeflatedFile result;
    result.crc = crc32(0, nullptr, 0);
    const QString shown = QDir::toNativeSeparators(sourcePath);
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly)) {
        result.error = u"Could not read %1."_s.arg(shown);
        return result;
    }
    const QString changed = u"%1 changed while it was packed."_s.arg(shown);
    // An empty file is stored: deflate would still add two bytes.
    if (size == 0) {
        if (!source.atEnd())
            result.error = changed;
        return result;
    }

    z_stream stream{};
    if (deflateInit2(&stream, kDeflateLevel, Z_DEFLATED, -MAX_WBITS, kDeflateMemoryLevel,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
        result.error = u"Could not start compressing %1."_s.arg(shown);
        return result;
    }
    struct StreamEnd
    {
        z_stream* stream;
        ~StreamEnd() { deflateEnd(stream); }
    } streamEnd{&stream};

    const auto keep = [&result](const char* data, std::size_t length) {
        if (!result.spill && result.memory.size() + qsizetype(length) <= kInMemoryLimit) {
            result.memory.append(data, qsizetype(length));
            return true;
        }
        if (!result.spill)
            result.spill.reset(std::tmpfile());
        return result.spill && std::fwrite(data, 1, length, result.spill.get()) == length;
    };

    std::vector<char> input(kReadUnit);
    std::vector<char> output(kReadUnit);
    int flush = Z_NO_FLUSH;
    while (flush != Z_FINISH) {
        const qint64 read = source.read(input.data(), kReadUnit);
        if (read < 0) {
            result.error = u"Could not read %1."_s.arg(shown);
            return result;
        }
        result.size += read;
        if (result.size > size) {
            result.error = changed;
            return result;
        }
        result.crc = crc32(result.crc, reinterpret_cast<const Bytef*>(input.data()), uInt(read));
        if (read == 0 || result.size == size)
            flush = Z_FINISH;
        stream.next_in = reinterpret_cast<Bytef*>(input.data());
        stream.avail_in = uInt(read);
        do {
            stream.next_out = reinterpret_cast<Bytef*>(output.data());
            stream.avail_out = uInt(output.size());
            if (deflate(&stream, flush) == Z_STREAM_ERROR) {
                result.error = u"Could not compress %1."_s.arg(shown);
                return result;
            }
            if (!keep(output.data(), output.size() - stream.avail_out)) {
                result.error = u"Could not keep the compressed %1 in a temporary file."_s.arg(shown);
                return result;
            }
        } while (stream.avail_out == 0);
    }
    // Growing after the scan is a change as well.
    if (result.size != size || !source.atEnd())
        result.error = changed;
    return result;
}

PackageWriter::~PackageWriter()
{
    if (m_zip)
        zipClose(zip(m_zip), nullptr);
}

bool PackageWriter::fail(QString* error, const QString& message)
{
    if (error)
        *error = message;
    return false;
}

bool PackageWriter::open(const QString& path, QString* error)
{
    m_path = path;
    m_zip = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    if (!m_zip)
        return fail(error, u"Could not create %1."_s.arg(QDir::toNativeSeparators(path)));
    return true;
}

bool PackageWriter::openEntry(const QByteArray& name, bool folder, bool deflated, bool large, QString* error)
{
    zip_fileinfo info{};
    info.dosDate = kFixedDosTime;
    info.external_fa = folder ? (kFolderMode << 16) | kDosFolderAttribute : kFileMode << 16;
    const int result = zipOpenNewFileInZip4_64(zip(m_zip), name.constData(), &info, nullptr, 0, nullptr, 0,
                                               nullptr, deflated ? Z_DEFLATED : 0, kDeflateLevel, /*raw=*/1,
                                               -MAX_WBITS, kDeflateMemoryLevel, Z_DEFAULT_STRATEGY, nullptr,
                                               0, kVersionMadeBy, kUtf8NamesFlag, large ? 1 : 0);
    if (result != ZIP_OK)
        return fail(error, u"Could not write %1."_s.arg(QDir::toNativeSeparators(m_path)));
    return true;
}

bool PackageWriter::writeEntryData(const char* data, qsizetype size, QString* error)
{
    if (size > 0 && zipWriteInFileInZip(zip(m_zip), data, unsigned(size)) != ZIP_OK)
        return fail(error, u"Could not write %1."_s.arg(QDir::toNativeSeparators(m_path)));
    return true;
}

bool PackageWriter::closeEntry(qint64 size, unsigned long crc, QString* error)
{
    if (zipCloseFileInZipRaw64(zip(m_zip), ZPOS64_T(size), crc) != ZIP_OK)
        return fail(error, u"Could not write %1."_s.arg(QDir::toNativeSeparators(m_path)));
    return true;
}

bool PackageWriter::addFolder(const QString& name, QString* error)
{
    return openEntry(name.toUtf8() + '/', true, false, false, error) && closeEntry(0, 0, error);
}

bool PackageWriter::addFile(const QString& name, DeflatedFile& file, QString* error)
{
    if (!file.error.isEmpty())
        return fail(error, file.error);
    if (file.size == 0)
        return openEntry(name.toUtf8(), false, false, false, error) && closeEntry(0, file.crc, error);
    if (!openEntry(name.toUtf8(), false, true, file.size >= kLargeEntry, error))
        return false;
    if (!writeEntryData(file.memory.constData(), file.memory.size(), error))
        return false;
    if (file.spill) {
        std::vector<char> buffer(kReadUnit);
        std::rewind(file.spill.get());
        std::size_t read = 0;
        while ((read = std::fread(buffer.data(), 1, buffer.size(), file.spill.get())) > 0) {
            if (!writeEntryData(buffer.data(), qsizetype(read), error))
                return false;
        }
        if (std::ferror(file.spill.get()))
            return fail(error, u"Could not read back the compressed %1."_s.arg(name));
    }
    return closeEntry(file.size, file.crc, error);
}

bool PackageWriter::close(QString* error)
{
    const int result = zipClose(zip(m_zip), nullptr);
    m_zip = nullptr;
    if (result != ZIP_OK)
        return fail(error, u"Could not write %1."_s.arg(QDir::toNativeSeparators(m_path)));
    return true;
}
