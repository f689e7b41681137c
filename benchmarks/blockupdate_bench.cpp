// Block-level updates against full updates over one HTTPS server, for blockupdate.sh.
//
// Usage: orvane-bench-blockupdate CA_PEM WORK WWW URL_BASE ACCESS_LOG PHASE [TOTAL_MB]
//   publish  makes a product of TOTAL_MB (default 500) in 2,562 files and four changed releases:
//            (a) 1 % of the files replaced, (b) 1 MB changed in the middle of the largest file
//            (40 % of the product), (c) one file added, (d) only the version changed. Each is
//            packed with the block writer into WWW with its block map; in chained blocks, or in
//            the independent blocks of earlier publishers when BLOCKS=independent is set.
//   update   installs the first release from its local package, then for each case times a full
//            update (the release without its map) and a block update of a copy of that
//            installation, and reads what the server sent for each from the access log.
//   resume   downloads the first package, cancelled at 50 % and at 90 % and resumed.
// The access log has one line per request: "URI STATUS BYTES_SENT". CA_PEM is trusted in
// addition to the system's; every check stays on.
#include "benchmarks/testca.h"
#include "engine/installjobcontext.h"
#include "engine/installtransaction.h"
#include "tools/orvane-publish/blockpackage.h"
#include "transport/filedigest.h"
#include "transport/resumabledownload.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>
#include <cstdio>
#include <filesystem>
#include <functional>

using namespace Qt::Literals::StringLiterals;

namespace {

// The largest file, the executable and VERSION.txt, plus 2,559 small parts (kFileCount - 3).
constexpr int kFileCount = 2562;
constexpr int kLevel = 6;
const QStringList kCases{u"a"_s, u"b"_s, u"c"_s, u"d"_s};
// Takes 40 % of the total size; case (b) rewrites 1 MB in its middle.
const QString kLargest = u"bin/media-core.dll"_s;

// Paths taken from the command line; total is in bytes, the TOTAL_MB argument shifted left by 20.
struct Setup
{
    QString work;
    QString www;
    QString urlBase;
    QString log;
    qint64 total = 0;
};

// Program-like content: runs of words with noise, about 2:1 under deflate.
void fillContent(QByteArray& bytes, quint64 seed)
{
    // Eight words, so three bits of state, (state >> 8) & 7, pick one.
    static const char* const words[] = {"frame",  "encode", "motion", "layer",
                                        "vector", "0x1f",   "key",    "track"};
    // Seed 0 gives state 1 rather than 0, where the xorshift below would stay forever.
    quint64 state = seed * 0x9e3779b97f4a7c15ull + 1;
    char* out = bytes.data();
    const qsizetype size = bytes.size();
    for (qsizetype at = 0; at < size;) {
        // One xorshift step with shifts 13, 7 and 17.
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // Two of the 32 values of the low five bits start a noise run, about one step in sixteen.
        if ((state & 31) < 2) { // a run of noise
            // Noise runs are 64 bytes, or whatever remains at the end of the buffer.
            const qsizetype run = std::min<qsizetype>(size - at, 64);
            quint64 noise = state;
            for (qsizetype i = 0; i < run; ++i) {
                // Each byte is the top byte of a linear congruential step, so the noise does not
                // compress.
                noise = noise * 6364136223846793005ull + 1442695040888963407ull;
                out[at + i] = char(noise >> 56);
            }
            at += run;
        } else {
            const char* word = words[(state >> 8) & 7];
            // A word is cut short when the buffer ends inside it.
            for (const char* c = word; *c && at < size; ++c)
                out[at++] = *c;
            if (at < size)
                out[at++] = ' ';
        }
    }
}

bool writeFile(const QString& path, qint64 size, quint64 seed)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Chunks are at most 4 MiB; a smaller file is written as a single chunk of its own size.
    QByteArray chunk(std::min<qint64>(size, 4 << 20), Qt::Uninitialized);
    for (qint64 written = 0; written < size; written += chunk.size()) {
        // Only the last chunk is shortened: a 10 MiB file is written as 4, 4 and 2 MiB.
        if (size - written < chunk.size())
            chunk.truncate(size - written);
        // Each chunk's seed depends on the file's seed and its offset, so chunks differ from one
        // another and the same arguments always reproduce the same file.
        fillContent(chunk, seed * 1000003 + quint64(written));
        if (file.write(chunk) != chunk.size())
            return false;
    }
    return true;
}

QString treeOf(const Setup& setup, const QString& name)
{
    return QDir(setup.work).filePath(u"tree-"_s + name);
}

// A new tree sharing every file of `from` by hard link; changed files are written anew.
bool linkTree(const QString& from, const QString& to)
{
    std::error_code error;
    // Errors from this removal are not kept, because copy overwrites `error` with its own outcome.
    std::filesystem::remove_all(to.toStdString(), error);
    // Linked files share their data with the base tree, so a change made in place would alter base
    // too.
    std::filesystem::copy(
        from.toStdString(), to.toStdString(),
        std::filesystem::copy_options::recursive | std::filesystem::copy_options::create_hard_links, error);
    return !error;
}

bool replaceFile(const QString& path, qint64 size, quint64 seed)
{
    // Removing the link first means the new content goes into a new file and the base tree keeps
    // its own.
    QFile::remove(path);
    return writeFile(path, size, seed);
}

bool makeTrees(const Setup& setup)
{
    const QString base = treeOf(setup, u"base"_s);
    QDir(base).removeRecursively();
    // For the default 500 MiB this is 200 MiB.
    const qint64 largest = setup.total * 2 / 5;
    if (!writeFile(QDir(base).filePath(kLargest), largest, 1) ||
        !writeFile(QDir(base).filePath(u"Orvane Encoder.exe"_s), 6 << 20, 2))
        return false;
    QFile version(QDir(base).filePath(u"VERSION.txt"_s));
    if (!version.open(QIODevice::WriteOnly) || version.write("2026.1.0\n") < 0)
        return false;
    version.close();
    // The rest in files of spread-out sizes that add up to the total.
    const int small = kFileCount - 3;
    // For 500 MiB: 524,288,000 - 209,715,200 - 6,291,456 = 308,281,344 bytes.
    const qint64 rest = setup.total - largest - (6 << 20);
    for (int i = 0; i < small; ++i) {
        // Multiplying by 7919 scatters weights from 1 to 37 across the indices.
        const qint64 weight = 1 + (i * 7919) % 37;
        // 19 is the mean of the weights 1 to 37, so the sizes add up close to `rest`; a file of
        // weight 19 gets about 120,469 bytes at 500 MiB.
        const qint64 size = rest * weight / (small * 19);
        // The parts are spread over 40 folders, data/00 to data/39.
        const QString name =
            u"data/%1/part-%2.bin"_s.arg(i % 40, 2, 10, QChar(u'0')).arg(i, 4, 10, QChar(u'0'));
        // A size that rounds down to zero still makes a 1-byte file.
        if (!writeFile(QDir(base).filePath(name), std::max<qint64>(size, 1), quint64(100 + i)))
            return false;
    }
    for (const QString& name : kCases) {
        const QString tree = treeOf(setup, name);
        if (!linkTree(base, tree))
            return false;
        bool ok = true;
        if (name == "a"_L1) {
            // 2562 / 100 = 25 files, at indices 0, 97, …, 2328; all are distinct because 2328 is
            // below 2559.
            for (int i = 0; i < kFileCount / 100; ++i) {
                const int index = (i * 97) % small;
                const QString file =
                    QDir(tree).filePath(u"data/%1/part-%2.bin"_s.arg(index % 40, 2, 10, QChar(u'0'))
                                            .arg(index, 4, 10, QChar(u'0')));
                // Same size, different seed: the content changes but the size does not.
                ok = ok && replaceFile(file, QFileInfo(file).size(), quint64(5000 + i));
            }
        } else if (name == "b"_L1) {
            // 1 MB in the middle rewritten, the rest kept.
            const QString file = QDir(tree).filePath(kLargest);
            // Removing the link and copying gives an independent file, so the patch below leaves
            // the base tree unchanged.
            QFile::remove(file);
            ok = QFile::copy(QDir(base).filePath(kLargest), file);
            QFile out(file);
            QByteArray patch(1 << 20, Qt::Uninitialized);
            fillContent(patch, 777);
            // At 500 MiB the largest file is 200 MiB, so the patch covers 100 MiB to 101 MiB.
            ok = ok && out.open(QIODevice::ReadWrite) && out.seek(largest / 2) &&
                 out.write(patch) == patch.size();
        } else if (name == "c"_L1) {
            // 300 << 10 = 307,200 bytes in a new folder.
            ok = writeFile(QDir(tree).filePath(u"data/added/new-module.bin"_s), 300 << 10, 999);
        } else {
            // Case (d): only the 9-byte version text differs from base.
            const QString file = QDir(tree).filePath(u"VERSION.txt"_s);
            QFile::remove(file);
            QFile out(file);
            ok = out.open(QIODevice::WriteOnly) && out.write("2026.1.1\n") > 0;
        }
        if (!ok)
            return false;
    }
    return true;
}

qint64 sizeOf(const QString& path)
{
    return QFileInfo(path).size();
}

int publish(const Setup& setup)
{
    std::printf("Writing a %lld MB product in %d files and four changed releases ...\n", setup.total >> 20,
                kFileCount);
    std::fflush(stdout);
    if (!makeTrees(setup))
        return 1;
    // Block layout is chosen by the BLOCKS environment variable; any value other than
    // "independent" gives chained blocks.
    const BlockFormat format =
        qgetenv("BLOCKS") == "independent" ? BlockFormat::Independent : BlockFormat::Chained;
    // Base is packed too: it is both the first installation and the reference for unchanged
    // blocks.
    for (const QString& name : QStringList{u"base"_s} + kCases) {
        QList<PackageEntry> entries;
        QString error;
        const QString zip = QDir(setup.www).filePath(name + u".zip"_s);
        if (!packageEntriesOf(treeOf(setup, name), {}, &entries, &error) ||
            !writeBlockPackage(entries, zip, QDir(setup.www).filePath(name + u".blockmap.json"_s), kLevel,
                               nullptr, &error, format)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        QFile::setPermissions(zip,
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::ReadGroup);
        QFile::setPermissions(QDir(setup.www).filePath(name + u".blockmap.json"_s),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::ReadGroup);
    }
    return 0;
}

// withMap decides the update route: without a block map the engine can only do a full update.
Product productFor(const Setup& setup, const QString& name, bool withMap)
{
    Product product;
    product.id = u"encoder"_s;
    product.name = u"Orvane Encoder"_s;
    product.version = name;
    product.installFolder = u"Orvane Encoder"_s;
    product.executable = u"Orvane Encoder.exe"_s;
    product.kind = u"benchmark"_s; // neither shortcut nor document types
    const QString zip = QDir(setup.www).filePath(name + u".zip"_s);
    product.url = setup.urlBase + name + u".zip"_s;
    // Size and digest come from the served zip, so the engine's checks pass against the real file.
    product.size = sizeOf(zip);
    product.sha256 = fileSha256Hex(zip);
    if (withMap) {
        const QString map = QDir(setup.www).filePath(name + u".blockmap.json"_s);
        product.blockMap = {setup.urlBase + name + u".blockmap.json"_s, fileSha256Hex(map), sizeOf(map)};
    }
    return product;
}

// Bytes the server sent since the log held `offset` bytes; moves offset to the end.
qint64 bytesSent(const Setup& setup, qint64* offset)
{
    QFile log(setup.log);
    // A missing or unreadable log gives -1, which the callers take as bytes sent.
    if (!log.open(QIODevice::ReadOnly) || !log.seek(*offset))
        return -1;
    qint64 total = 0;
    while (!log.atEnd()) {
        const QList<QByteArray> fields = log.readLine().trimmed().split(' ');
        // Field 2 is BYTES_SENT; a short line gives an empty field, which converts to 0.
        total += fields.value(2).toLongLong();
    }
    *offset = log.pos();
    return total;
}

void settleLog(const Setup& setup, qint64* offset)
{
    QThread::msleep(300); // nginx writes its line when the request ends
    // The count is thrown away; only the advanced offset is kept, so the next measurement starts
    // after the full update.
    bytesSent(setup, offset);
}

bool copyInstallation(const QString& from, const QString& to)
{
    QDir(to).removeRecursively();
    // cp -a copies the pristine installation with its attributes, and each update starts from that
    // same state.
    return QProcess::execute(u"cp"_s, {u"-a"_s, from, to}) == 0;
}

// Installs on a thread of its own, as the engine does; returns seconds, or -1 on failure.
double timedInstall(const Product& product, const QString& target, QString* message)
{
    OperationResult result;
    QElapsedTimer timer;
    timer.start();
    // The thread is joined at once, so the timing includes starting it.
    std::unique_ptr<QThread> worker(QThread::create([&] {
        InstallJobContext job;
        result = runInstall(job, product, {}, target);
    }));
    worker->start();
    worker->wait();
    *message = result.message;
    return result.success ? double(timer.nsecsElapsed()) / 1e9 : -1;
}

// Compressed bytes of the blocks in `next` that the installed release lacks, plus the map.
qint64 changedBlockBytes(const Setup& setup, const QString& name)
{
    // A map that cannot be opened reads as empty and yields an empty array.
    const auto blocksOf = [&](const QString& release) {
        QFile file(QDir(setup.www).filePath(release + u".blockmap.json"_s));
        file.open(QIODevice::ReadOnly);
        return QJsonDocument::fromJson(file.readAll()).object().value("files"_L1).toArray();
    };
    QSet<QString> known;
    // A block is identified by the first element of its array; every block of base counts as
    // already installed.
    for (const QJsonValue& file : blocksOf(u"base"_s))
        for (const QJsonValue& block : file.toObject().value("blocks"_L1).toArray())
            known.insert(block.toArray().at(0).toString());
    // The count starts with the map's own size, because a block update downloads the map as well.
    qint64 bytes = sizeOf(QDir(setup.www).filePath(name + u".blockmap.json"_s));
    QSet<QString> counted;
    for (const QJsonValue& file : blocksOf(name)) {
        for (const QJsonValue& value : file.toObject().value("blocks"_L1).toArray()) {
            const QJsonArray block = value.toArray();
            // `counted` keeps a block that appears more than once in the new release from being
            // counted twice.
            if (!known.contains(block.at(0).toString()) && !counted.contains(block.at(0).toString())) {
                counted.insert(block.at(0).toString());
                // Element 2 is the block's compressed size.
                bytes += qint64(block.at(2).toDouble());
            }
        }
    }
    return bytes;
}

int update(const Setup& setup)
{
    const QString pristine = QDir(setup.work).filePath(u"installed-base"_s);
    Product base = productFor(setup, u"base"_s, false);
    // With no URL and a local package path, the base installation adds nothing to the access log.
    base.url.clear();
    base.package = QDir(setup.www).filePath(u"base.zip"_s);
    QString message;
    QDir(pristine).removeRecursively();
    if (timedInstall(base, pristine, &message) < 0) {
        std::fprintf(stderr, "base install: %s\n", qPrintable(message));
        return 1;
    }
    const QString target = QDir(setup.work).filePath(u"Orvane Encoder"_s);
    qint64 offset = 0;
    // Skips whatever the log already holds from earlier runs.
    bytesSent(setup, &offset);
    int failed = 0;
    for (const QString& name : kCases) {
        if (!copyInstallation(pristine, target))
            return 1;
        const double full = timedInstall(productFor(setup, name, false), target, &message);
        settleLog(setup, &offset);
        if (!copyInstallation(pristine, target))
            return 1;
        // A separate offset, so only the block update's requests are counted.
        qint64 logOffset = offset;
        const double blocks = timedInstall(productFor(setup, name, true), target, &message);
        QThread::msleep(300);
        const qint64 wire = bytesSent(setup, &logOffset);
        offset = logOffset;
        const qint64 needed = changedBlockBytes(setup, name);
        // The block update must take at most a tenth of the full update's time, for example 2 s
        // against 20 s; case (c) is exempt.
        const bool timeGoal = name == "c"_L1 || (full > 0 && blocks > 0 && blocks <= 0.1 * full);
        // Integer arithmetic allows 10 % over the need: 10,000,000 bytes allows up to 11,000,000
        // on the wire.
        const bool wireGoal = wire <= needed * 11 / 10;
        failed += (full < 0 || blocks < 0 || !timeGoal || !wireGoal) ? 1 : 0;
        std::printf("case (%s): wire %.2f MB, changed blocks + map %.2f MB, ratio %.3f (goal <= 1.1); "
                    "block update %.2f s, full update %.2f s, ratio %.3f%s\n    %s\n",
                    qPrintable(name), double(wire) / 1e6, double(needed) / 1e6, double(wire) / double(needed),
                    blocks, full, blocks / full, name == "c"_L1 ? " (no time goal)" : " (goal <= 0.1)",
                    qPrintable(message));
        std::fflush(stdout);
    }
    // Any missed goal or failed install makes the exit code 3.
    return failed == 0 ? 0 : 3;
}

int resume(const Setup& setup)
{
    const Product base = productFor(setup, u"base"_s, false);
    const QString target = QDir(setup.work).filePath(u"resumed.zip"_s);
    qint64 offset = 0;
    bytesSent(setup, &offset);
    int failed = 0;
    for (const int percent : {50, 90}) {
        QFile::remove(target);
        // Cleared so the first download of each round starts from nothing.
        QDir(partialDownloadFolder()).removeRecursively();
        std::atomic_bool cancel{false};
        const ProgressCallback progress = [&](qint64 received, qint64 total) {
            // At 50 % of a 500 MB package, cancellation is requested once 250 MB have arrived.
            if (received * 100 >= total * percent)
                cancel = true;
        };
        bool ok = false;
        QString error;
        std::unique_ptr<QThread> worker(QThread::create([&] {
            const ResumableDownload download{QUrl(base.url), base.sha256, base.size, base.id};
            // The result of this cancelled first attempt is ignored.
            downloadResumable(download, target, progress, {}, &cancel, &error); // the cut
            // Cleared so that the resumed download can run to the end.
            cancel = false;
            ok = downloadResumable(download, target, {}, {}, &cancel, &error);
        }));
        worker->start();
        worker->wait();
        QThread::msleep(300);
        // Counts both attempts together, so re-sending bytes already received pushes the ratio
        // above 1.
        const qint64 moved = bytesSent(setup, &offset);
        const double ratio = double(moved) / double(base.size);
        // At most 2 % more than the package may cross the wire; a failed resume counts as a
        // failure whatever the ratio.
        failed += ok && ratio <= 1.02 ? 0 : 1;
        std::printf(
            "resume after a cut at %d %%: %.1f MB moved for a %.1f MB package, ratio %.4f (goal <= 1.02)%s\n",
            percent, double(moved) / 1e6, double(base.size) / 1e6, ratio,
            ok ? "" : qPrintable(u" FAILED: "_s + error));
        std::fflush(stdout);
    }
    return failed == 0 ? 0 : 3;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Seven entries, counting the program name; TOTAL_MB is an optional eighth.
    if (args.size() < 7) {
        std::fprintf(
            stderr, "usage: orvane-bench-blockupdate CA_PEM WORK WWW URL_BASE ACCESS_LOG PHASE [TOTAL_MB]\n");
        return 2;
    }
    if (!trustCaFile(args.at(1)))
        return 2;

    // A TOTAL_MB that is not a number converts to 0, which gives a total of 0 bytes.
    Setup setup{args.at(2), args.at(3), args.at(4), args.at(5),
                qint64(args.value(7, u"500"_s).toInt()) << 20};
    const QString phase = args.at(6);
    if (phase == "publish"_L1)
        return publish(setup);
    if (phase == "update"_L1)
        return update(setup);
    if (phase == "resume"_L1)
        return resume(setup);
    // An unknown phase gets the same exit code as a short command line.
    return 2;
}
