/*
 * Estimates for each product what a release would change, without writing a package. deflateTree
 * compresses every file of a product tree as the package would, keeping each file's block digests
 * and lengths; dryRunReport sums those lengths, compares files and blocks with the previous
 * release's block map, and formats one line per product.
 */
#include "tools/orvane-publish/dryrun.h"

#include "tools/orvane-publish/failure.h"
#include "tools/orvane-publish/packagewriter.h"

#include <QHash>
#include <QSet>
#include <QThread>
#include <algorithm>
#include <deque>
#include <future>

using namespace Qt::Literals::StringLiterals;

namespace {

QString mebibytes(qint64 bytes)
{
    // Bytes over 1024 * 1024 with one decimal: 3,670,016 bytes print as "3.5 MiB".
    return u"%1 MiB"_s.arg(double(bytes) / (1024.0 * 1024.0), 0, 'f', 1);
}

QString count(qsizetype number, const QString& one, const QString& many)
{
    return u"%1 %2"_s.arg(number).arg(number == 1 ? one : many);
}

// Every file of the tree deflated as the package would hold it, a few at a time on other threads.
bool deflateTree(const ProductTree& tree, const QString& root, QHash<QString, PackageFile>* files, QString* error)
{
    // At most this many deflations run at once; when the queue is full the oldest is waited for
    // before another starts, so results are collected in tree order.
    const qsizetype window = std::max(2, QThread::idealThreadCount());
    std::deque<std::pair<QString, std::future<DeflatedFile>>> ahead;
    const auto collect = [&] {
        auto [name, future] = std::move(ahead.front());
        ahead.pop_front();
        const DeflatedFile file = future.get();
        // On a failure the queued futures are destroyed on return, and a future from std::async
        // waits for its task, so the function returns only after the running deflations end.
        if (!file.error.isEmpty())
            return fail(error, file.error);
        files->insert(name, file.mapped); // only its digests and block lengths are wanted
        return true;
    };
    for (const ProductTreeEntry& entry : tree.entries) {
        if (entry.isFolder)
            continue;
        if (qsizetype(ahead.size()) >= window && !collect())
            return false;
        ahead.emplace_back(packageEntryName(root, entry.relativePath),
                           std::async(std::launch::async, deflateFile, entry.sourcePath, entry.size,
                                      kPackageDeflateLevel, BlockFormat::Chained));
    }
    while (!ahead.empty()) {
        if (!collect())
            return false;
    }
    return true;
}

} // namespace

QStringList dryRunReport(const QList<DryRunProduct>& products, QString* error)
{
    QStringList lines;
    for (const DryRunProduct& product : products) {
        QHash<QString, PackageFile> files;
        // A failure in any product returns an empty list, dropping the lines already made for
        // earlier products.
        if (!deflateTree(*product.tree, product.packageRoot, &files, error))
            return {};
        // The packed size is the sum of every block's length over all files of the tree.
        qint64 packed = 0;
        for (const PackageFile& file : std::as_const(files)) {
            for (const PackageBlock& block : file.blocks)
                packed += block.length;
        }
        const QString sizes = u"%1 of files, packed about %2"_s.arg(mebibytes(product.tree->totalBytes),
                                                                     mebibytes(packed));
        // A product the previous release lacks has nothing to compare with, so its line gives only
        // counts and sizes.
        if (product.previousVersion.isEmpty()) {
            lines.append(u"%1 %2 (new): %3, %4."_s.arg(product.id, product.version,
                                                       count(files.size(), u"file"_s, u"files"_s), sizes));
            continue;
        }
        const QString change = product.previousVersion == product.version
                                   ? u"%1 %2 (unchanged version)"_s.arg(product.id, product.version)
                                   : u"%1 %2 -> %3"_s.arg(product.id, product.previousVersion, product.version);
        if (!product.previousMap) {
            lines.append(u"%1: %2 (the previous package's block map was not found to compare with)."_s.arg(change,
                                                                                                        sizes));
            continue;
        }
        // Paths map to whole-file digests, and every block digest of the previous package goes
        // into one set, so a block counts as known wherever it stood before.
        QHash<QString, QByteArray> previousFiles;
        QSet<QByteArray> previousBlocks;
        for (const PackageFile& file : product.previousMap->files) {
            previousFiles.insert(file.path, file.sha256);
            for (const PackageBlock& block : file.blocks)
                previousBlocks.insert(block.sha256);
        }
        qsizetype added = 0;
        qsizetype changed = 0;
        qint64 fetched = 0;
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            const auto old = previousFiles.constFind(it.key());
            // An unchanged file is skipped; for an added or changed one only blocks whose digest
            // is in none of the previous files count as fetched. A changed file of three blocks,
            // two of which the previous package held anywhere, adds just the third block's length.
            if (old == previousFiles.cend())
                ++added;
            else if (*old != it->sha256)
                ++changed;
            else
                continue;
            for (const PackageBlock& block : it->blocks) {
                if (!previousBlocks.contains(block.sha256))
                    fetched += block.length;
            }
        }
        // Removed files are the previous paths the new tree lacks; they add nothing to the fetched
        // bytes.
        const qsizetype removed = std::count_if(previousFiles.keyBegin(), previousFiles.keyEnd(),
                                                [&](const QString& path) { return !files.contains(path); });
        // The first arg fills %1 to %7 and the second the %8 before the literal percent sign; the
        // share is rounded down, 3 MiB of 12 MiB giving 25, and is 0 when nothing is packed.
        lines.append(u"%1: %2 added, %3 removed, %4 changed; %5; an installation of %6 fetches about %7 by "
                     u"blocks (%8% of the packed files)."_s.arg(change, QString::number(added),
                                                                QString::number(removed), QString::number(changed),
                                                                sizes, product.previousVersion, mebibytes(fetched))
                         .arg(packed > 0 ? fetched * 100 / packed : 0));
    }
    return lines;
}
