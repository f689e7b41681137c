/*
 * Turns a folder tree into sorted package entries and writes them through PackageWriter into a ZIP
 * plus its block map. packageEntriesOf gathers the entries that writeBlockPackage then consumes in
 * order. The ZIP is built under a ".part" name and takes its real name only after every entry, the
 * close and the block map have succeeded. Sizes and SHA-256 digests are read back from the
 * finished files on disk.
 */
#include "tools/orvane-publish/blockpackage.h"

#include "tools/orvane-publish/failure.h"
#include "tools/orvane-publish/packagewriter.h"
#include "transport/filedigest.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

using namespace Qt::Literals::StringLiterals;

bool packageEntriesOf(const QString& directory, const QString& prefix, QList<PackageEntry>* entries,
                      QString* error)
{
    const QDir root(directory);
    if (!root.exists())
        return fail(error, u"The folder %1 does not exist."_s.arg(directory));
    QList<PackageEntry> found;
    // Hidden and System entries are included so that nothing in the tree is skipped silently, and
    // folders come back as entries of their own.
    QDirIterator it(directory, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        // For example, directory "/a" with prefix "bin/" and file "/a/x/y.dll" gives the name
        // "bin/x/y.dll".
        const QString name = prefix + root.relativeFilePath(info.filePath());
        // The first link or special file ends the walk, and *entries is left untouched because it
        // is only assigned after the sort.
        if (info.isSymLink() || (!info.isFile() && !info.isDir()))
            return fail(error, u"%1 is not a plain file or folder."_s.arg(info.filePath()));
        found.append({name, info.isDir() ? QString() : info.filePath()});
    }
    // A folder name is a prefix of its contents' names, so "x" sorts before "x/y" and each folder
    // entry comes before what it holds.
    std::sort(found.begin(), found.end(),
              [](const PackageEntry& a, const PackageEntry& b) { return a.name < b.name; });
    *entries = found;
    return true;
}

bool writeBlockPackage(const QList<PackageEntry>& entries, const QString& zipPath, const QString& mapPath,
                       int level, PublishedPackage* published, QString* error, BlockFormat format)
{
    if (level < 1 || level > 9)
        return fail(error, u"The deflate level must lie between 1 and 9."_s);
    const QString partial = zipPath + u".part"_s;
    // Removes any leftover partial file from an earlier run before writing starts.
    QFile::remove(partial);
    bool ok = true;
    {
        // The writer lives in this block, so it is destroyed before the partial file is renamed or
        // removed.
        PackageWriter writer(format);
        ok = writer.open(partial, error);
        for (qsizetype index = 0; ok && index < entries.size(); ++index) {
            const PackageEntry& entry = entries.at(index);
            if (entry.sourcePath.isEmpty()) {
                ok = writer.addFolder(entry.name, error);
            } else {
                DeflatedFile file =
                    deflateFile(entry.sourcePath, QFileInfo(entry.sourcePath).size(), level, format);
                ok = writer.addFile(entry.name, file, error);
            }
        }
        // The block map is taken from the writer only after close has succeeded; if close fails,
        // no map is written.
        ok = ok && writer.close(error) && writeBlockMapFile(writer.blockMap(), mapPath, error);
    }
    if (ok) {
        // QFile::rename does not replace an existing file, so the old package has to go first.
        QFile::remove(zipPath);
        ok = QFile::rename(partial, zipPath) || fail(error, u"Could not write %1."_s.arg(zipPath));
    }
    if (!ok) {
        QFile::remove(partial);
        return false;
    }
    // Digests are computed from the final files as they lie on disk, not from the writer's state.
    if (published) {
        published->packageSize = QFileInfo(zipPath).size();
        published->packageSha256 = fileSha256Hex(zipPath);
        published->mapSize = QFileInfo(mapPath).size();
        published->mapSha256 = fileSha256Hex(mapPath);
    }
    return true;
}
