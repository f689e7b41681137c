#include "engine/blockupdate.h"

#include "catalog/blockmap.h"
#include "catalog/deltaindex.h"
#include "engine/deltaapply.h"
#include "engine/installedfiles.h"
#include "engine/installjobcontext.h"
#include "engine/installlocations.h"
#include "engine/packageacquisition.h"
#include "engine/treeremoval.h"
#include "engine/uninstalltransaction.h"
#include "platform/widestrings.h"
#include "transport/blockcodec.h"
#include "transport/downloads.h"
#include "transport/filedigest.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QUrl>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr qint64 kBlockSize = qint64(kPackageBlockSize);
// Ranges closer than this are fetched as one: a few bytes of ZIP headers cost less than a request.
constexpr qint64 kCoalesceGap = 4096;
// Installed files are read in pieces of this many blocks.
constexpr qint64 kReadBlocks = 64;

using Result = BlockUpdate::Result;

struct LocalBlock
{
    qsizetype file = 0; // index into the local paths
    qint64 offset = 0;
};

// A block to fetch: where its compressed bytes lie, what they must inflate to, and the place in the
// new tree they are inflated for (a chained block inflates only after the bytes before it there).
struct WantedBlock
{
    qint64 offset = 0;
    qint64 length = 0;
    qint64 size = 0;
    bool last = false;
    QByteArray sha256;
    qsizetype file = 0;
    qsizetype index = 0;
    qint64 storedAt = -1; // of its compressed bytes in the scratch file, once fetched
};

struct FetchRange
{
    qint64 start = 0;
    qint64 end = 0; // exclusive
    qsizetype first = 0;
    qsizetype count = 0;
};

qint64 blockSizeAt(const PackageFile& file, qsizetype index)
{
    return std::min(kBlockSize, file.size - qint64(index) * kBlockSize);
}

// The path of a package entry below the staged root, or empty when the entry lies outside it (the
// install drops such entries).
QString pathBelowRoot(const QString& entry, const QString& packageRoot)
{
    if (packageRoot.isEmpty())
        return entry;
    QString root = QDir::cleanPath(QString(packageRoot).replace(u'\\', u'/'));
    root += u'/';
    return entry.startsWith(root) ? entry.mid(root.size()) : QString();
}

QByteArray sha256Of(const char* data, qint64 size)
{
    Sha256Hasher hash;
    hash.addData(data, size);
    return hash.result();
}

// Adds the piece numbered `index` (pieces come in order of offset) to the last range, or starts a
// new range when the gap to it is too long.
void addToRanges(std::vector<FetchRange>& ranges, qint64 offset, qint64 length, qsizetype index)
{
    if (!ranges.empty() && offset - ranges.back().end <= kCoalesceGap) {
        ranges.back().end = offset + length;
        ++ranges.back().count;
    } else {
        ranges.push_back({offset, offset + length, index, 1});
    }
}

QString sizeText(qint64 bytes)
{
    if (bytes < 1024 * 1024)
        return u"%1 KB"_s.arg((bytes + 1023) / 1024);
    return u"%1 MB"_s.arg(QString::number(double(bytes) / 1024.0 / 1024.0, 'f', 1));
}

class BlockUpdater
{
public:
    BlockUpdater(InstallJobContext& job, const Product& product, const QString& installDirectory,
                 const QString& workDirectory, const QString& staging, bool useDeltas)
        : m_job(job), m_product(product), m_installDirectory(installDirectory),
          m_workDirectory(workDirectory), m_staging(staging), m_useDeltas(useDeltas)
    {
        m_update.packageSize = product.size;
    }

    // A second try after the first one's deltas failed: its reason stands and its bytes count too.
    void carryOver(const BlockUpdate& earlier)
    {
        m_update.reason = earlier.reason;
        m_earlierFetched = earlier.fetched;
    }

    BlockUpdate run()
    {
        const Result result = build();
        m_update.result = result;
        m_update.fetched += m_earlierFetched;
        if (result != Result::Built) {
            removeDirectoryTree(m_staging);
            m_update.stagedFiles.clear(); // the full package's files are hashed on their own
        }
        return m_update;
    }

private:
    Result fallBack(const QString& reason)
    {
        m_update.reason = reason;
        return Result::FallBack;
    }

    Result build()
    {
        if (m_update.reason.isEmpty())
            m_job.reportStage(m_product.id, u"download"_s,
                              u"Fetching the changed blocks of %1"_s.arg(m_product.name));
        if (const Result fetched = fetchMap(); fetched != Result::Built)
            return fetched;
        if (m_job.isCancelled())
            return Result::Cancelled;
        if (!indexInstalledBlocks())
            return m_job.isCancelled() ? Result::Cancelled
                                       : fallBack(u"The installed files could not be read."_s);
        if (m_useDeltas)
            chooseDeltas();
        planFetch();
        m_fetchTotal = m_update.fetched + m_wantedBytes + m_deltaBytes;
        if (2 * m_fetchTotal > m_product.size)
            return fallBack(u"More than half of the package has changed."_s);
        m_job.reportStage(m_product.id, u"download"_s,
                          u"Fetching %1 of changes for %2 (the full package is %3)"_s.arg(
                              sizeText(m_fetchTotal), m_product.name, sizeText(m_product.size)));
        if (const Result fetched = fetchDeltas(); fetched != Result::Built)
            return fetched;
        if (const Result fetched = fetchBlocks(); fetched != Result::Built)
            return fetched;
        m_job.reportStage(m_product.id, u"extract"_s, u"Installing application files"_s);
        return buildStaging();
    }

    Result fetchMap()
    {
        const BlockMapReference& reference = m_product.blockMap;
        QByteArray bytes;
        QString error;
        m_job.reportProgress(m_product.id, 0, reference.size);
        if (!downloadToMemory(QUrl(reference.url, QUrl::TolerantMode), reference.size, &bytes, &error))
            return fallBack(u"The block map could not be downloaded."_s);
        m_update.fetched = bytes.size();
        m_job.reportProgress(m_product.id, bytes.size(), reference.size);
        const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
        if (bytes.size() != reference.size || QString::fromLatin1(digest) != reference.sha256.toLower())
            return fallBack(u"The block map did not match the signed catalog."_s);
        if (!parseBlockMap(bytes, m_product.size, &m_map, &error))
            return fallBack(error);
        return Result::Built;
    }

    // Reads the installed files the new tree names. One that the record says is the new file is
    // hashed whole first: when it matches, its blocks are those of the map and need no hashing of
    // their own. Any other is hashed block by block.
    bool indexInstalledBlocks()
    {
        const std::optional<InstalledFiles> recorded = readInstalledFiles(m_installDirectory);
        const auto buffer = std::make_unique_for_overwrite<char[]>(std::size_t(kReadBlocks * kBlockSize));
        for (qsizetype fileIndex = 0; fileIndex < m_map.files.size(); ++fileIndex) {
            const PackageFile& file = m_map.files.at(fileIndex);
            const QString relative = pathBelowRoot(file.path, m_product.packageRoot);
            if (relative.isEmpty())
                continue;
            const QString path = QDir(m_installDirectory).filePath(relative);
            const QFileInfo info(path);
            // Only the installation's own files: a linked folder would have the new tree take
            // files from wherever it points, by hard link.
            if (isLink(path) || !info.isFile() || !isFreeOfLinkedFolders(m_installDirectory, relative))
                continue;
            QFile local(path);
            if (!local.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
                continue;
            const qsizetype index = m_localPaths.size();
            m_localPaths.append(path);
            const QString newDigest = QString::fromLatin1(file.sha256.toHex());
            const auto listed = recorded ? recorded->constFind(relative) : InstalledFiles::const_iterator();
            const bool likelySame =
                info.size() == file.size && (!recorded || listed == recorded->cend() ||
                                             listed->sha256.compare(newDigest, Qt::CaseInsensitive) == 0);

            QByteArray whole;
            if (likelySame) {
                const qint64 size = readInstalledFile(local, index, false, buffer.get(), &whole);
                if (size == file.size && whole == file.sha256) {
                    // A file that has not changed is taken over whole instead of being rebuilt.
                    m_unchanged.insert(fileIndex, path);
                    for (qsizetype i = 0; i < file.blocks.size(); ++i)
                        m_local.insert(file.blocks.at(i).sha256, {index, qint64(i) * kBlockSize});
                    continue;
                }
                if (size < 0 || !local.seek(0))
                    return false;
            }
            // A changed file is hashed whole too: only one still as installed can take a delta.
            const qint64 size = readInstalledFile(local, index, true, buffer.get(), &whole);
            if (size < 0)
                return false;
            m_installed.insert(fileIndex, {size, whole});
        }
        return true;
    }

    // The deltas from the installed release for files still as they were installed, each taken
    // where it costs less than the file's missing blocks. Without usable deltas nothing changes.
    void chooseDeltas()
    {
        const QString installedSha256 = installedPackageSha256(m_installDirectory);
        if (installedSha256.isEmpty())
            return;
        const auto reference =
            std::find_if(m_product.deltas.cbegin(), m_product.deltas.cend(),
                         [&](const DeltaReference& delta) { return delta.fromSha256 == installedSha256; });
        if (reference == m_product.deltas.cend())
            return;
        QByteArray bytes;
        DeltaIndex index;
        const bool fetched =
            downloadToMemory(QUrl(reference->url, QUrl::TolerantMode), reference->size, &bytes, nullptr);
        m_update.fetched += bytes.size();
        if (!fetched || bytes.size() != reference->size ||
            QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex() != reference->sha256.toLatin1() ||
            !parseDeltaIndex(bytes, reference->fromSha256, reference->dataSize, &index))
            return; // the blocks serve instead
        m_deltaReference = *reference;
        QHash<QString, qsizetype> byPath;
        for (qsizetype i = 0; i < m_map.files.size(); ++i)
            byPath.insert(m_map.files.at(i).path, i);
        for (const FileDelta& delta : std::as_const(index.files)) {
            const qsizetype fileIndex = byPath.value(delta.path, -1);
            if (fileIndex < 0)
                continue;
            const PackageFile& file = m_map.files.at(fileIndex);
            const auto installed = m_installed.constFind(fileIndex);
            if (file.size != delta.size || file.sha256 != delta.sha256 || installed == m_installed.cend() ||
                installed->first != delta.baseSize || installed->second != delta.baseSha256)
                continue;
            qint64 blocksCost = 0;
            for (const PackageBlock& block : file.blocks) {
                if (!m_local.contains(block.sha256))
                    blocksCost += block.length;
            }
            if (delta.length < blocksCost)
                m_deltas.insert(fileIndex, delta);
        }
        for (const FileDelta& delta : std::as_const(m_deltas))
            m_deltaBytes += delta.length;
    }

    // The chosen deltas, each range written at its own offset of a scratch file, on the connection
    // the blocks use next.
    Result fetchDeltas()
    {
        if (m_deltas.isEmpty())
            return Result::Built;
        const QString problem = u"The downloaded deltas could not be stored."_s;
        m_deltaStore.setFileName(QDir(m_workDirectory).filePath(u"deltas"_s));
        if (!m_deltaStore.open(QIODevice::ReadWrite | QIODevice::Truncate))
            return fallBack(problem);
        QList<FileDelta> ordered = m_deltas.values();
        std::sort(ordered.begin(), ordered.end(),
                  [](const FileDelta& a, const FileDelta& b) { return a.offset < b.offset; });
        std::vector<FetchRange> ranges;
        for (qsizetype i = 0; i < ordered.size(); ++i)
            addToRanges(ranges, ordered.at(i).offset, ordered.at(i).length, i);
        const QUrl url(m_deltaReference.dataUrl, QUrl::TolerantMode);
        for (const FetchRange& range : ranges) {
            qint64 at = range.start;
            const Result got = getRange(
                url, range, m_deltaReference.dataSize,
                [&](const char* data, qint64 size) {
                    const qint64 take = std::min(size, range.end - at);
                    if (take <= 0)
                        return true;
                    if (!m_deltaStore.seek(at) || m_deltaStore.write(data, take) != take)
                        return false;
                    at += take;
                    return true;
                },
                &problem);
            if (got != Result::Built)
                return got;
            if (at != range.end)
                return fallBack(u"The update host sent less of the package than asked for."_s);
        }
        return m_deltaStore.flush() ? Result::Built : fallBack(problem);
    }

    // Reads an installed file to its end, indexing its blocks by digest when asked and hashing it
    // whole when `whole` is given. Returns the bytes read, or -1 when it could not be read or the
    // job was cancelled.
    qint64 readInstalledFile(QFile& local, qsizetype index, bool indexBlocks, char* buffer, QByteArray* whole)
    {
        Sha256Hasher wholeHash;
        qint64 offset = 0;
        for (;;) {
            if (m_job.isCancelled())
                return -1;
            const qint64 count = local.read(buffer, kReadBlocks * kBlockSize);
            if (count < 0)
                return -1;
            for (qint64 at = 0; indexBlocks && at < count; at += kBlockSize) {
                const QByteArray digest = sha256Of(buffer + at, std::min(kBlockSize, count - at));
                if (!m_local.contains(digest))
                    m_local.insert(digest, {index, offset + at});
            }
            if (whole)
                wholeHash.addData(buffer, count);
            offset += count;
            if (count < kReadBlocks * kBlockSize)
                break;
        }
        if (whole)
            *whole = wholeHash.result();
        return offset;
    }

    // The blocks found nowhere locally, each content once, in package order, and the ranges that
    // carry them.
    void planFetch()
    {
        // The first place of a content in the new tree is the one fetched: the tree is built in the
        // same order, so the bytes before it are there when it is inflated.
        for (qsizetype fileIndex = 0; fileIndex < m_map.files.size(); ++fileIndex) {
            const PackageFile& file = m_map.files.at(fileIndex);
            if (pathBelowRoot(file.path, m_product.packageRoot).isEmpty() || m_deltas.contains(fileIndex))
                continue;
            for (qsizetype i = 0; i < file.blocks.size(); ++i) {
                const PackageBlock& block = file.blocks.at(i);
                if (m_local.contains(block.sha256))
                    continue;
                if (int& uses = m_wantedUses[block.sha256]; uses++ > 0)
                    continue;
                m_wanted.push_back({block.offset, block.length, blockSizeAt(file, i),
                                    i + 1 == file.blocks.size(), block.sha256, fileIndex, i});
            }
        }
        std::sort(m_wanted.begin(), m_wanted.end(),
                  [](const WantedBlock& a, const WantedBlock& b) { return a.offset < b.offset; });
        for (qsizetype i = 0; i < qsizetype(m_wanted.size()); ++i)
            m_wantedAt.insert({m_wanted[std::size_t(i)].file, m_wanted[std::size_t(i)].index}, i);
        for (qsizetype i = 0; i < qsizetype(m_wanted.size()); ++i)
            addToRanges(m_ranges, m_wanted[std::size_t(i)].offset, m_wanted[std::size_t(i)].length, i);
        for (const FetchRange& range : m_ranges)
            m_wantedBytes += range.end - range.start;
    }

    // One range of a file of fileSize bytes, on the update's one connection; `body` takes the bytes
    // as they arrive. When `body` refuses, the update falls back with *bodyProblem.
    Result getRange(const QUrl& url, const FetchRange& range, qint64 fileSize,
                    const std::function<bool(const char*, qint64)>& body, const QString* bodyProblem)
    {
        const QByteArray expectedRange = "bytes " + QByteArray::number(range.start) + '-' +
                                         QByteArray::number(range.end - 1) + '/' + QByteArray::number(fileSize);
        QString headProblem;
        StreamedRequest request;
        request.headers = {{"Range", "bytes=" + expectedRange.mid(6, expectedRange.indexOf('/') - 6)}};
        request.acceptHead = [&](const ResponseHead& head) {
            if (head.status == 206 && head.contentRange == expectedRange)
                return true;
            headProblem = head.status == 200 ? u"The update host does not send parts of the package."_s
                                             : u"The update host sent the wrong part of the package."_s;
            return false;
        };
        qint64 received = 0;
        request.body = [&](const char* data, qint64 size) {
            received += size;
            return body(data, size);
        };
        const qint64 before = m_update.fetched;
        request.progress = [&](qint64 got, qint64) {
            m_job.reportProgress(m_product.id, before + got, m_fetchTotal);
        };
        request.cancel = &m_job.cancelled;
        request.limit = range.end - range.start;
        QString error;
        const TransferOutcome outcome = m_connection.get(url, request, &error);
        m_update.fetched = before + received;
        switch (outcome) {
        case TransferOutcome::Completed:
            return Result::Built;
        case TransferOutcome::HeadRefused:
            return fallBack(headProblem);
        case TransferOutcome::BodyRefused:
            return fallBack(*bodyProblem);
        case TransferOutcome::Cancelled:
            return Result::Cancelled;
        case TransferOutcome::OverLimit:
        case TransferOutcome::Dropped:
        case TransferOutcome::Failed:
            break;
        }
        return fallBack(error);
    }

    Result fetchBlocks()
    {
        if (m_ranges.empty())
            return Result::Built;
        m_store.setFileName(QDir(m_workDirectory).filePath(u"blocks"_s));
        if (!m_store.open(QIODevice::ReadWrite | QIODevice::Truncate))
            return fallBack(u"The downloaded blocks could not be stored."_s);
        const QUrl url(m_product.url, QUrl::TolerantMode);
        for (const FetchRange& range : m_ranges) {
            RangeReader reader(*this, range);
            QString problem;
            const Result got = getRange(
                url, range, m_product.size,
                [&](const char* data, qint64 size) {
                    if (reader.add(data, size))
                        return true;
                    problem = reader.problem();
                    return false;
                },
                &problem);
            if (got != Result::Built)
                return got;
            if (!reader.isComplete())
                return fallBack(u"The update host sent less of the package than asked for."_s);
        }
        return Result::Built;
    }

    // Cuts the body of one range into its blocks and stores each; they are inflated and checked
    // while the new tree is built.
    class RangeReader
    {
    public:
        RangeReader(BlockUpdater& updater, const FetchRange& range)
            : m_updater(updater), m_range(range), m_position(range.start), m_next(range.first)
        {}

        bool add(const char* data, qint64 size)
        {
            while (size > 0) {
                if (isComplete())
                    return true; // bytes after the last block are not used
                WantedBlock& block = m_updater.m_wanted[std::size_t(m_next)];
                if (m_position < block.offset) {
                    const qint64 skip = std::min(size, block.offset - m_position);
                    data += skip;
                    size -= skip;
                    m_position += skip;
                    continue;
                }
                const qint64 take = std::min(size, block.length - qint64(m_compressed.size()));
                m_compressed.append(data, take);
                data += take;
                size -= take;
                m_position += take;
                if (m_compressed.size() == block.length) {
                    if (!m_updater.storeBlock(block, m_compressed, &m_problem))
                        return false;
                    m_compressed.clear();
                    ++m_next;
                }
            }
            return true;
        }

        bool isComplete() const { return m_next == m_range.first + m_range.count; }
        QString problem() const { return m_problem; }

    private:
        BlockUpdater& m_updater;
        const FetchRange m_range;
        qint64 m_position;
        qsizetype m_next;
        QByteArray m_compressed;
        QString m_problem;
    };

    bool storeBlock(WantedBlock& block, const QByteArray& compressed, QString* problem)
    {
        const qint64 at = m_store.size();
        if (!m_store.seek(at) || m_store.write(compressed) != compressed.size()) {
            *problem = u"The downloaded blocks could not be stored."_s;
            return false;
        }
        block.storedAt = at;
        return true;
    }

    // Block `index` of a file of the new tree into `out`: from the installation, as inflated for an
    // earlier place, or inflated now from its fetched bytes. `previous` holds the block before it,
    // which a chained block needs as dictionary. False with *problem set when none serves.
    bool readBlock(qsizetype fileIndex, qsizetype index, const char* previous, char* out, QString* problem)
    {
        const PackageFile& file = m_map.files.at(fileIndex);
        const QByteArray& sha256 = file.blocks.at(index).sha256;
        const qint64 size = blockSizeAt(file, index);
        *problem = u"The installed files could not be read."_s;
        if (const auto inflated = m_inflated.constFind(sha256); inflated != m_inflated.cend())
            return m_store.seek(inflated.value()) && m_store.read(out, size) == size;
        if (const auto wanted = m_wantedAt.constFind({fileIndex, index}); wanted != m_wantedAt.cend())
            return inflateFetched(m_wanted[std::size_t(wanted.value())], index > 0 ? previous : nullptr, out,
                                  problem);
        const auto local = m_local.constFind(sha256);
        if (local == m_local.cend())
            return false;
        const QString& path = m_localPaths.at(local->file);
        if (m_source.fileName() != path || !m_source.isOpen()) {
            m_source.close();
            m_source.setFileName(path);
            if (!m_source.open(QIODevice::ReadOnly))
                return false;
        }
        return m_source.seek(local->offset) && m_source.read(out, size) == size;
    }

    bool inflateFetched(const WantedBlock& block, const char* previous, char* out, QString* problem)
    {
        QByteArray compressed(block.length, Qt::Uninitialized);
        if (block.storedAt < 0 || !m_store.seek(block.storedAt) ||
            m_store.read(compressed.data(), block.length) != block.length) {
            *problem = u"The downloaded blocks could not be stored."_s;
            return false;
        }
        // Every block but a file's last is whole, so the one before a block holds its dictionary.
        const bool chained = m_map.format == BlockFormat::Chained && previous;
        if (!inflateBlock(
                reinterpret_cast<const unsigned char*>(compressed.constData()), std::size_t(block.length),
                std::size_t(block.size), block.last, reinterpret_cast<unsigned char*>(out),
                reinterpret_cast<const unsigned char*>(previous), chained ? kPackageBlockSize : 0) ||
            sha256Of(out, block.size) != block.sha256) {
            *problem = u"A downloaded block did not match the block map."_s;
            return false;
        }
        if (m_wantedUses.value(block.sha256) > 1) {
            // Needed again further on: kept inflated, as a later place may not inflate the same.
            const qint64 at = m_store.size();
            if (!m_store.seek(at) || m_store.write(out, block.size) != block.size) {
                *problem = u"The downloaded blocks could not be stored."_s;
                return false;
            }
            m_inflated.insert(block.sha256, at);
        }
        return true;
    }

    // A second name for an installed file whose digest matched the map, or else a copy: its blocks
    // need no rebuilding. The old tree keeps its own name until the swap, so nothing is lost.
    bool takeOverUnchanged(qsizetype fileIndex, const QString& path)
    {
        const auto found = m_unchanged.constFind(fileIndex);
        if (found == m_unchanged.cend())
            return false;
        std::error_code error;
        std::filesystem::create_hard_link(toFileSystemPath(found.value()), toFileSystemPath(path), error);
        return !error || QFile::copy(found.value(), path);
    }

    Result buildStaging()
    {
        const QString writeProblem = u"The new files could not be written to the staging folder."_s;
        const QDir staging(m_staging);
        if (!QDir().mkpath(m_staging))
            return fallBack(writeProblem);
        for (const QString& folder : std::as_const(m_map.folders)) {
            if (!pathBelowRoot(folder, m_product.packageRoot).isEmpty() && !staging.mkpath(folder))
                return fallBack(writeProblem);
        }
        std::vector<char> block(kPackageBlockSize);
        std::vector<char> previous(kPackageBlockSize);
        for (qsizetype fileIndex = 0; fileIndex < m_map.files.size(); ++fileIndex) {
            const PackageFile& file = m_map.files.at(fileIndex);
            const QString relative = pathBelowRoot(file.path, m_product.packageRoot);
            if (relative.isEmpty())
                continue;
            if (m_job.isCancelled())
                return Result::Cancelled;
            const QString path = staging.filePath(file.path);
            if (!QDir().mkpath(QFileInfo(path).path()))
                return fallBack(writeProblem);
            m_update.stagedFiles.insert(relative, {file.size, QString::fromLatin1(file.sha256.toHex())});
            if (takeOverUnchanged(fileIndex, path))
                continue;
            if (const auto delta = m_deltas.constFind(fileIndex); delta != m_deltas.cend()) {
                QString reason;
                const QString base = QDir(m_installDirectory).filePath(relative);
                if (!applyFileDelta(base, m_deltaStore.fileName(), 0, delta.value(), path, &reason)) {
                    m_update.deltaFailed = true;
                    return fallBack(reason);
                }
                continue;
            }
            QFile out(path);
            if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
                return fallBack(writeProblem);
            Sha256Hasher hash;
            for (qsizetype i = 0; i < file.blocks.size(); ++i) {
                const qint64 size = blockSizeAt(file, i);
                block.swap(previous);
                QString problem;
                if (!readBlock(fileIndex, i, previous.data(), block.data(), &problem))
                    return fallBack(problem);
                hash.addData(block.data(), size);
                if (out.write(block.data(), size) != size)
                    return fallBack(writeProblem);
            }
            if (!out.flush() || out.size() != file.size || hash.result() != file.sha256)
                return fallBack(u"A rebuilt file did not match the block map."_s);
        }
        return Result::Built;
    }

    InstallJobContext& m_job;
    const Product& m_product;
    const QString m_installDirectory;
    const QString m_workDirectory;
    const QString m_staging;
    const bool m_useDeltas;
    BlockUpdate m_update;
    qint64 m_earlierFetched = 0;
    qint64 m_fetchTotal = 0; // what this try fetches in all, for its progress
    BlockMap m_map;
    UpdateConnection m_connection;

    // The installation's files.
    QStringList m_localPaths;
    QHash<qsizetype, QString> m_unchanged; // map file index -> installed file of the same content
    QHash<QByteArray, LocalBlock> m_local;
    QHash<qsizetype, std::pair<qint64, QByteArray>> m_installed; // changed file -> installed size, digest
    QFile m_source;

    // The blocks fetched from the package.
    std::vector<WantedBlock> m_wanted;
    std::vector<FetchRange> m_ranges;
    qint64 m_wantedBytes = 0;
    QHash<QByteArray, int> m_wantedUses; // content -> places in the new tree that need it fetched
    QHash<std::pair<qsizetype, qsizetype>, qsizetype> m_wantedAt; // (file, block) -> index into m_wanted
    QFile m_store;
    QHash<QByteArray, qint64> m_inflated; // content -> its inflated bytes in the scratch file

    // The deltas fetched instead of some files' blocks.
    DeltaReference m_deltaReference;
    QHash<qsizetype, FileDelta> m_deltas; // map file index -> the delta that rebuilds it
    qint64 m_deltaBytes = 0;
    QFile m_deltaStore;
};

bool hasLocalPackage(const Product& product, const QString& packageDirectory)
{
    const QString path = localPackagePath(product, packageDirectory);
    return !path.isEmpty() && QFileInfo(path).isFile();
}

} // namespace

BlockUpdate updateFromBlocks(InstallJobContext& job, const Product& product, const QString& packageDirectory,
                             const QString& installDirectory, const QString& workDirectory,
                             const QString& staging)
{
    // Only an installation of this product is built on, and a local package needs no network.
    if (hasLocalPackage(product, packageDirectory) || !QFileInfo(installDirectory).isDir() ||
        !isOwnInstallation(product, installDirectory) || product.size <= 0)
        return {};
    if (!product.blockMap.isValid()) {
        BlockUpdate update;
        update.result = Result::FallBack;
        update.reason = u"This release has no block map."_s;
        return update;
    }
    BlockUpdate update = BlockUpdater(job, product, installDirectory, workDirectory, staging, true).run();
    if (update.result != Result::FallBack || !update.deltaFailed)
        return update;
    // A delta that could not be used: the changed blocks instead, and the reason said.
    job.reportStage(product.id, u"download"_s,
                    u"Fetching the changed blocks of %1. %2"_s.arg(product.name, update.reason));
    BlockUpdater blocks(job, product, installDirectory, workDirectory, staging, false);
    blocks.carryOver(update);
    return blocks.run();
}

QString fullPackageStageText(const BlockUpdate& update)
{
    return u"Downloading the full package. %1"_s.arg(update.reason);
}

QString fetchedSummary(const BlockUpdate& update)
{
    const double percent =
        update.packageSize > 0 ? 100.0 * double(update.fetched) / double(update.packageSize) : 0;
    return u"The update fetched %1 of the %2 package (%3 %)."_s.arg(
        sizeText(update.fetched), sizeText(update.packageSize), QString::number(percent, 'f', 1));
}
