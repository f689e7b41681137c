/*
 * Copies the files of a built release folder into a served folder so that anyone reading it
 * meanwhile never sees a half release. pushRelease lists every file, ordered by rank, and checks
 * them all against what is already there before it writes anything. It then hands each file that
 * is missing or changed to copyIntoPlace, which writes a hidden temporary file beside the target
 * and renames it over the target. rank puts the key statement and the catalog last, each after its
 * signature.
 */
#include "tools/orvane-publish/pushrelease.h"

#include "tools/orvane-publish/failure.h"
#include "transport/filedigest.h"
#include "transport/keystatement.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Copies go through memory one mebibyte at a time, whatever the file's size.
constexpr qint64 kCopyUnit = 1024 * 1024;

// The place of a file in the publishing order; files that change from release to release go last,
// each signature just before what it signs.
int rank(const QString& relativePath)
{
    // Files are matched by file name only, so a file with one of these names in any subfolder gets
    // the same rank.
    static const QString statement = QString::fromLatin1(kKeyStatementFileName);
    // Ranks follow from the list index plus one: the statement's signature 1, the statement 2,
    // "manifest.json.sig" 3, "manifest.json" 4; a name not in the list has index -1 and so rank 0.
    static const QStringList last{statement + QLatin1StringView(kSignatureSuffix), statement,
                                  u"manifest.json.sig"_s, u"manifest.json"_s};
    return int(last.indexOf(QFileInfo(relativePath).fileName())) + 1; // 0 for every file that never changes
}

bool sameBytes(const QString& one, const QString& other)
{
    // The sizes are compared first, so files of different lengths are never hashed.
    return QFileInfo(one).size() == QFileInfo(other).size() && fileSha256Hex(one) == fileSha256Hex(other);
}

// Written under a hidden name beside its place, then renamed over it.
bool copyIntoPlace(const QString& source, const QString& target, QString* error)
{
    // The temporary file sits in the target's own folder so that the rename stays within one file
    // system.
    const QString folder = QFileInfo(target).path();
    if (!QDir().mkpath(folder))
        return fail(error, u"Could not create %1."_s.arg(native(folder)));
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return fail(error, u"Could not read %1: %2."_s.arg(native(source), in.errorString()));
    const QString temporary =
        QDir(folder).filePath(u".%1.push-%2"_s.arg(QFileInfo(target).fileName()).arg(QCoreApplication::applicationPid()));
    QFile out(temporary);
    const auto failed = [&] {
        const QString reason = out.errorString();
        out.remove();
        return fail(error, u"Could not write %1: %2."_s.arg(native(target), reason));
    };
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        !out.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther))
        return failed();
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(kCopyUnit);
        // An empty chunk before the end means a read error; a short write means a write error.
        // Both remove the temporary file.
        if (chunk.isEmpty() || out.write(chunk) != chunk.size())
            return failed();
    }
    // On the disk before the name points at it, so a crash leaves the old file or the whole new one.
    if (!out.flush() || ::fsync(out.handle()) != 0)
        return failed();
    out.close();
    // POSIX rename replaces an existing target in one step, which is what lets a reader see only
    // the old or the new file.
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) != 0) {
        const QString reason = qt_error_string(errno);
        out.remove();
        return fail(error, u"Could not write %1: %2."_s.arg(native(target), reason));
    }
    return true;
}

} // namespace

// Returns false at the first failure. Files already renamed into place before that failure stay
// there; later ones are not touched.
bool pushRelease(const QString& releaseFolderGiven, const QString& destinationGiven,
                 const std::function<void(const QString&)>& placed, QString* error)
{
    const QString releaseFolder = QFileInfo(releaseFolderGiven).absoluteFilePath();
    const QString destination = QFileInfo(destinationGiven).absoluteFilePath();
    if (!QFileInfo(releaseFolder).isDir())
        return fail(error, u"The release folder %1 does not exist."_s.arg(native(releaseFolder)));
    QStringList files;
    // Hidden files are included, and subfolders are walked, so the relative paths may contain
    // folders.
    QDirIterator it(releaseFolder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString relative = QDir(releaseFolder).relativeFilePath(it.next());
        // The test is on the file name's start and the path's end, so "sub/anchor-root-2.json" is
        // left out too.
        if (!(QFileInfo(relative).fileName().startsWith(u"anchor-root-"_s) && relative.endsWith(u".json"_s)))
            files.append(relative);
    }
    // Sorting by rank and then path is a total order, so the publishing order is the same on every
    // run.
    std::stable_sort(files.begin(), files.end(), [](const QString& a, const QString& b) {
        return std::pair(rank(a), a) < std::pair(rank(b), b);
    });

    // Everything is checked before anything is written.
    QStringList toWrite;
    for (const QString& relative : files) {
        const QString target = QDir(destination).filePath(relative);
        // An unchanged file is skipped whatever its rank, so pushing the same release again writes
        // nothing.
        if (QFileInfo::exists(target) && sameBytes(QDir(releaseFolder).filePath(relative), target))
            continue;
        // Only rank-0 files are protected; signatures, statement and catalog with new bytes are
        // replaced.
        if (QFileInfo::exists(target) && rank(relative) == 0)
            return fail(error, u"%1 is already published with other bytes; a published file other than the "
                               u"catalog and key statement is never replaced."_s.arg(native(target)));
        toWrite.append(relative);
    }
    for (const QString& relative : toWrite) {
        if (!copyIntoPlace(QDir(releaseFolder).filePath(relative), QDir(destination).filePath(relative), error))
            return false;
        // The callback runs once per file, after that file is in place, in publishing order.
        if (placed)
            placed(relative);
    }
    return true;
}
