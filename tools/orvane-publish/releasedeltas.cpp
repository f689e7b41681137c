/*
 * Builds and checks the delta files of a release. writeReleaseDeltas parses the new package's
 * block map once, then calls deltasFromBase for each earlier release. That call extracts the old
 * package to a temporary folder and pairs each new file with the file at the same path under the
 * old root. Files that are absent, empty or unchanged are dropped, and each remaining file is
 * priced by the block bytes the old file lacks. Deltas are made on worker threads but taken in
 * candidate order, so the index entries and their offsets in the single data file follow that
 * order. checkReleaseDeltas extracts the base again and applies every delta in an index to confirm
 * it rebuilds its file.
 */
#include "tools/orvane-publish/releasedeltas.h"

#include "catalog/blockmap.h"
#include "catalog/deltaindex.h"
#include "engine/deltaapply.h"
#include "engine/packageextraction.h"
#include "tools/orvane-publish/deltamaker.h"
#include "tools/orvane-publish/failure.h"
#include "tools/orvane-publish/wholefiles.h"
#include "transport/blockcodec.h"
#include "transport/filedigest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <deque>
#include <future>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

// Two deltas are made at a time: each holds both files and the old file's sorted suffixes.
constexpr qsizetype kParallelDeltas = 2;

// Gives the part of entry below root, or an empty string when the entry lies outside it; callers
// skip or report empty results. Example: root "app\\bin" becomes the prefix "app/bin/", so
// "app/bin/x.dll" gives "x.dll" and "other/x.dll" gives "". An empty root returns the entry
// unchanged.
QString belowRoot(const QString& entry, const QString& root)
{
    if (root.isEmpty())
        return entry;
    const QString prefix = QDir::cleanPath(QString(root).replace(u'\\', u'/')) + u'/';
    return entry.startsWith(prefix) ? entry.mid(prefix.size()) : QString();
}

// The folder inside the extracted tree that corresponds to the package root.
QString rootFolder(const QString& extracted, const QString& packageRoot)
{
    return packageRoot.isEmpty() ? extracted : QDir(extracted).filePath(packageRoot);
}

// "<package without .zip>.from-<version>.deltas.json" and the data file beside it.
QString deltaFileStem(QString packageRelative, const QString& fromVersion)
{
    // Example: "packages/suite.zip" from version "2.1 beta" gives
    // "packages/suite.from-2.1_beta.deltas". Slashes in the version are replaced so it cannot add
    // folder levels.
    if (packageRelative.endsWith(u".zip"_s))
        packageRelative.chop(4);
    QString version = fromVersion;
    version.replace(u' ', u'_').replace(u'/', u'_').replace(u'\\', u'_');
    return packageRelative + u".from-"_s + version + u".deltas"_s;
}

// The SHA-256 of the whole file and of each of its 64 KiB blocks.
bool digestsOf(const QString& path, QByteArray* whole, QSet<QByteArray>* blocks)
{
    // Each read of one block is hashed on its own into the set and also fed to the running
    // whole-file hash. A read error returns false. An empty file leaves the set empty.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    Sha256Hasher hash;
    std::vector<char> buffer(kPackageBlockSize);
    for (;;) {
        const qint64 count = file.read(buffer.data(), qint64(buffer.size()));
        if (count < 0)
            return false;
        if (count == 0)
            break;
        hash.addData(buffer.data(), count);
        Sha256Hasher block;
        block.addData(buffer.data(), count);
        blocks->insert(block.result());
    }
    *whole = hash.result();
    return true;
}

// A changed file that may get a delta. file points into the caller's BlockMap, so the map must
// outlive the candidate. blocksCost is the size a delta has to beat.
struct Candidate
{
    const PackageFile* file = nullptr;
    QString basePath;
    QString sourcePath;
    qint64 baseSize = 0;
    QByteArray baseSha256;
    qint64 blocksCost = 0; // compressed bytes of the blocks the old file lacks
};

// What one worker returns; a non-empty error means no delta was made.
struct MadeDelta
{
    QByteArray delta;
    QString error;
};

// Writes at most one index and one data file for this base. It returns true without appending a
// reference when no file gains from a delta.
bool deltasFromBase(const NewPackage& package, const BlockMap& map, const DeltaBase& base,
                    const QString& releaseFolder, const QUrl& baseUrl, QList<DeltaReference>* references,
                    QString* error)
{
    // The temporary folder is deleted when this function returns, so the extracted base exists
    // only while deltas are being made.
    QTemporaryDir extracted;
    QString extractError;
    if (!extracted.isValid() || !extractPackage(base.packagePath, extracted.path(), nullptr, &extractError))
        return fail(error, u"Could not read the earlier package %1: %2"_s.arg(native(base.packagePath),
                                                                           extractError));
    const QString baseRoot = rootFolder(extracted.path(), base.packageRoot);

    QList<Candidate> candidates;
    for (const PackageFile& file : map.files) {
        const QString relative = belowRoot(file.path, package.packageRoot);
        const QString source = package.sources.value(file.path);
        // Skipped: entries outside the package root, entries with no recorded source file, and
        // empty new files.
        if (relative.isEmpty() || source.isEmpty() || file.size == 0)
            continue;
        const QString basePath = QDir(baseRoot).filePath(relative);
        const QFileInfo baseInfo(basePath);
        // No delta is made when the old file is missing, is a symlink or is empty.
        if (!baseInfo.isFile() || baseInfo.isSymLink() || baseInfo.size() == 0)
            continue;
        Candidate candidate{&file, basePath, source, baseInfo.size(), {}, 0};
        QSet<QByteArray> baseBlocks;
        if (!digestsOf(basePath, &candidate.baseSha256, &baseBlocks))
            return fail(error, u"Could not read %1."_s.arg(native(basePath)));
        if (candidate.baseSha256 == file.sha256)
            continue;
        // Sums the lengths of the new file's blocks whose hashes the old file does not hold.
        // Example: blocks A, B and C of 40, 50 and 30 bytes, with only B in the old file, cost 70.
        for (const PackageBlock& block : file.blocks) {
            if (!baseBlocks.contains(block.sha256))
                candidate.blocksCost += block.length;
        }
        candidates.append(candidate);
    }

    DeltaIndex index;
    index.fromSha256 = base.sha256.toLower();
    QByteArray data;
    // ahead holds the running workers in candidate order; next is the first candidate not yet
    // started.
    std::deque<std::future<MadeDelta>> ahead;
    qsizetype next = 0;
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        // Keeps up to kParallelDeltas workers running before waiting. Because workers are queued
        // in order, the front future always belongs to candidate i. The candidate is copied into
        // the lambda, but its file pointer still refers to the map.
        for (; next < candidates.size() && qsizetype(ahead.size()) < kParallelDeltas; ++next) {
            const Candidate candidate = candidates.at(next);
            ahead.push_back(std::async(std::launch::async, [candidate] {
                MadeDelta made;
                made.delta = makeFileDelta(candidate.basePath, candidate.sourcePath, &made.error);
                return made;
            }));
        }
        const MadeDelta made = ahead.front().get();
        ahead.pop_front();
        // Returning here waits for any workers still queued, because futures from std::async block
        // in their destructors.
        if (!made.error.isEmpty())
            return fail(error, made.error);
        const Candidate& candidate = candidates.at(i);
        // A delta that is not smaller than the missing blocks is dropped, since fetching those
        // blocks costs no more. Example: cost 70 000 with a delta of 80 000 is dropped.
        if (made.delta.size() >= candidate.blocksCost)
            continue;
        FileDelta entry;
        entry.path = candidate.file->path;
        entry.baseSize = candidate.baseSize;
        entry.baseSha256 = candidate.baseSha256;
        entry.size = candidate.file->size;
        entry.sha256 = candidate.file->sha256;
        // The offset is the data size before this append, so the kept deltas lie back to back in
        // index order. deltaSha256 lets each slice be checked on its own.
        entry.offset = data.size();
        entry.length = made.delta.size();
        Sha256Hasher hash;
        hash.addData(made.delta.constData(), made.delta.size());
        entry.deltaSha256 = hash.result();
        data += made.delta;
        index.files.append(entry);
    }
    // With no kept deltas, no files are written and no reference is added.
    if (index.files.isEmpty())
        return true;
    index.dataSize = data.size();

    const QString stem = deltaFileStem(package.relative, base.version);
    const QString indexRelative = stem + u".json"_s;
    const QString indexPath = QDir(releaseFolder).filePath(indexRelative);
    const QString dataPath = QDir(releaseFolder).filePath(stem);
    const QByteArray indexBytes = deltaIndexJson(index);
    // saveFile sets the error on failure. The data file is only attempted after the index has been
    // saved.
    if (!saveFile(indexPath, indexBytes, error) || !saveFile(dataPath, data, error))
        return false;
    DeltaReference reference;
    reference.fromVersion = base.version;
    reference.fromSha256 = base.sha256.toLower();
    // Both URLs are the stem-based relative paths resolved against baseUrl. The index's size and
    // hash describe the bytes just written.
    reference.url = baseUrl.resolved(QUrl(indexRelative)).toString();
    reference.sha256 = fileSha256Hex(indexPath);
    reference.size = indexBytes.size();
    reference.dataUrl = baseUrl.resolved(QUrl(stem)).toString();
    reference.dataSize = data.size();
    references->append(reference);
    return true;
}

} // namespace

bool writeReleaseDeltas(const NewPackage& package, const QList<DeltaBase>& bases, const QString& releaseFolder,
                        const QUrl& baseUrl, QList<DeltaReference>* references, QString* error)
{
    // With no bases, the block map is never read.
    if (bases.isEmpty())
        return true;
    QFile mapFile(package.mapPath);
    BlockMap map;
    QString mapError;
    // The map is parsed against the package's size on disk.
    if (!mapFile.open(QIODevice::ReadOnly) ||
        !parseBlockMap(mapFile.readAll(), QFileInfo(package.path).size(), &map, &mapError))
        return fail(error, u"Could not read the block map %1. %2"_s.arg(native(package.mapPath), mapError));
    // Stops at the first base that fails; references appended for earlier bases stay in the list.
    for (const DeltaBase& base : bases) {
        if (!deltasFromBase(package, map, base, releaseFolder, baseUrl, references, error))
            return false;
    }
    return true;
}

void checkReleaseDeltas(const QString& what, const DeltaReference& reference, const QString& indexPath,
                        const QString& dataPath, const DeltaBase& base, const QString& packageRoot,
                        const std::function<void(const QString&)>& finding)
{
    QFile indexFile(indexPath);
    DeltaIndex index;
    QString problem;
    // Reads at most one byte more than kMaxDeltaIndexSize. The index must match the reference's
    // fromSha256 and dataSize.
    if (!indexFile.open(QIODevice::ReadOnly) ||
        !parseDeltaIndex(indexFile.read(kMaxDeltaIndexSize + 1), reference.fromSha256, reference.dataSize, &index,
                         &problem)) {
        finding(u"%1: %2"_s.arg(what, problem.isEmpty() ? u"the delta index could not be read."_s : problem));
        return;
    }
    if (QFileInfo(dataPath).size() != reference.dataSize) {
        finding(u"%1: the delta data file does not have the catalog's size."_s.arg(what));
        return;
    }
    QTemporaryDir work;
    QString extractError;
    // The base is extracted to "base" and each rebuilt file goes to "result" in the same temporary
    // folder.
    if (!work.isValid() || !QDir().mkpath(work.filePath(u"base"_s)) ||
        !extractPackage(base.packagePath, work.filePath(u"base"_s), nullptr, &extractError)) {
        finding(u"%1: the earlier package could not be read: %2"_s.arg(what, extractError));
        return;
    }
    const QString baseRoot = rootFolder(work.filePath(u"base"_s), base.packageRoot);
    // Every delta is tried; each failure is reported through finding without stopping the loop.
    for (const FileDelta& file : std::as_const(index.files)) {
        const QString relative = belowRoot(file.path, packageRoot);
        QString reason;
        if (relative.isEmpty() ||
            !applyFileDelta(QDir(baseRoot).filePath(relative), dataPath, 0, file, work.filePath(u"result"_s),
                            &reason))
            finding(u"%1: %2"_s.arg(what, reason.isEmpty() ? u"%1 lies outside the package root."_s.arg(file.path)
                                                              : reason));
        // Removes the result so each delta is applied to a fresh output path.
        QFile::remove(work.filePath(u"result"_s));
    }
}
