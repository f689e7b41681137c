/*
 * Checks a built release folder the way an installer would take it, reporting each problem it
 * finds as one sentence. checkRelease opens the catalog and its ".sig", checks the signature and
 * the date window, and parses the catalog. It then hands every product, every archive, each
 * product's deltas and the installer release to a ReleaseChecker. The checker keeps one flag that
 * any finding clears, so checking goes on after a failure and the result still says whether
 * anything was reported. Each package passes through locate (policy, digest shape, presence), then
 * checkFile (size, SHA-256), then extraction and block-map checks when the catalog calls for them.
 */
#include "tools/orvane-publish/releasecheck.h"

#include "catalog/blockmap.h"
#include "catalog/feedmanifest.h"
#include "catalog/manifest.h"
#include "engine/packageextraction.h"
#include "tools/orvane-publish/producttree.h"
#include "tools/orvane-publish/release.h"
#include "tools/orvane-publish/releasedeltas.h"
#include "tools/orvane-publish/releasesignature.h"
#include "transport/blockcodec.h"
#include "transport/filedigest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

// One catalog entry reduced to what the checks need, so products, archives, deltas, block maps and
// the installer release all go through the same path.
struct PackageRef
{
    QString what; // the product's name, with the version for an archive
    QString url;
    QString sha256;
    qint64 size = 0;
    QString packageRoot;
    QString executable; // empty for the Setup program, which is not extracted
};

class ReleaseChecker
{
public:
    ReleaseChecker(const QString& folder, const ReleaseSite& site,
                   const std::function<void(const QString&)>& report)
        : m_folder(folder), m_site(site), m_report(report)
    {}

    bool clean() const { return m_clean; }

    // Clearing the flag before reporting makes clean() false after any report, so callers can keep
    // checking past a failure and still learn the outcome at the end.
    void finding(const QString& text)
    {
        m_clean = false;
        m_report(text);
    }

    // Where the package lies, or empty after a finding.
    QString locate(const PackageRef& package)
    {
        QString policy;
        // Catalog URLs may be relative; they are resolved against the catalog's own URL before the
        // update policy judges them, so "pkg.zip" is judged at the place it will really be served
        // from.
        const QUrl resolved = m_site.feedUrl().resolved(QUrl(package.url));
        if (!m_site.allows(resolved, &policy)) {
            finding(u"%1: %2"_s.arg(package.what, policy));
            return {};
        }
        // A size below 1 counts as absent, so an entry with a missing or zero size is reported
        // here instead of reaching the file comparison.
        if (!isSha256Hex(package.sha256) || package.size < 1) {
            finding(u"%1: the catalog gives no valid SHA-256 and size."_s.arg(package.what));
            return {};
        }
        // filePath gives an empty path for URLs outside the release folder; that case and a
        // missing file get the same finding.
        const QString path = m_site.filePath(m_folder, package.url);
        if (path.isEmpty() || !QFileInfo(path).isFile()) {
            finding(
                u"%1: the package %2 is not in the release folder."_s.arg(package.what, resolved.toString()));
            return {};
        }
        return path;
    }

    // Where the file lies when its size and digest are the catalog's, or empty after a finding.
    QString checkFile(const PackageRef& package)
    {
        const QString path = locate(package);
        if (path.isEmpty())
            return {};
        const QString shown = QDir::toNativeSeparators(path);
        // The size is compared before hashing, so a file of the wrong length is reported without
        // reading it through.
        if (const qint64 size = QFileInfo(path).size(); size != package.size) {
            finding(u"%1 holds %2 bytes; the catalog says %3."_s.arg(shown).arg(size).arg(package.size));
            return {};
        }
        QString error;
        if (!verifyFileSha256(path, package.sha256, &error)) {
            finding(u"%1: %2"_s.arg(shown, error));
            return {};
        }
        return path;
    }

    void checkPackage(const PackageRef& package, const BlockMapReference& blockMap = {})
    {
        const QString path = checkFile(package);
        if (path.isEmpty())
            return;
        // An empty executable marks the Setup program, which installers do not extract, so only
        // products and archives go through extraction.
        if (!package.executable.isEmpty())
            checkExtraction(path, package);
        // A reference with every field at its default means the catalog names no block map; any
        // one field set means it does, and the map is then checked.
        if (!blockMap.url.isEmpty() || !blockMap.sha256.isEmpty() || blockMap.size != 0)
            checkBlockMap(path, package, blockMap);
    }

    // Every delta applied to its base's file, each result checked against the new file's digest.
    void checkDeltas(const Product& product)
    {
        for (const DeltaReference& reference : product.deltas) {
            const QString what = u"%1 (deltas from %2)"_s.arg(product.name, reference.fromVersion);
            // The base is found by digest, not by version: the delta applies to the archive whose
            // package SHA-256 equals fromSha256, and when none matches the next delta is checked.
            const auto base = std::find_if(product.archives.cbegin(), product.archives.cend(),
                                           [&](const ProductArchive& archive) {
                                               return archive.sha256 == reference.fromSha256;
                                           });
            if (base == product.archives.cend()) {
                finding(u"%1: the catalog keeps no release it applies to."_s.arg(what));
                continue;
            }
            // The index is checked in full: location, size and its own digest.
            const QString index = checkFile({what, reference.url, reference.sha256, reference.size, {}, {}});
            // The data file has no digest of its own (the index holds one per delta): the index's
            // stands in for locate(), which only checks that one is given.
            const QString data = locate({what, reference.dataUrl, reference.sha256, reference.dataSize, {}, {}});
            // checkRelease checks a product's archives before its deltas, so the base's size and
            // digest have already been checked; here only its location is needed.
            const QString basePackage = locate({what, base->url, base->sha256, base->size, {}, {}});
            // Each of the three that failed has already made a finding, so the delta is skipped
            // instead of applied to files that are not there.
            if (index.isEmpty() || data.isEmpty() || basePackage.isEmpty())
                continue;
            // Findings from applying the delta go through finding(), so they clear the flag like
            // any other.
            checkReleaseDeltas(what, reference, index, data,
                               {base->version, base->sha256, basePackage, base->packageRoot},
                               product.packageRoot, [this](const QString& text) { finding(text); });
        }
    }

private:
    // The map as the installer reads it, and every block of it against the package's bytes.
    void checkBlockMap(const QString& packagePath, const PackageRef& package,
                       const BlockMapReference& reference)
    {
        // The map file is first checked as a package of its own, against its own size and digest.
        const QString path = checkFile(
            {package.what + u" (block map)"_s, reference.url, reference.sha256, reference.size, {}, {}});
        if (path.isEmpty())
            return;
        const QString shown = QDir::toNativeSeparators(path);
        QFile mapFile(path);
        QFile packageFile(packagePath);
        BlockMap map;
        QString error;
        // checkFile has already matched the file's real size to reference.size, so this bound also
        // limits what readAll loads into memory.
        if (reference.size > kMaxBlockMapSize || !mapFile.open(QIODevice::ReadOnly) ||
            !packageFile.open(QIODevice::ReadOnly)) {
            finding(u"%1 could not be read."_s.arg(shown));
            return;
        }
        if (!parseBlockMap(mapFile.readAll(), package.size, &map, &error)) {
            finding(u"%1: %2"_s.arg(shown, error));
            return;
        }
        std::vector<unsigned char> compressed;
        // Two full-size buffers are swapped each step: after the swap, previous holds the block
        // just inflated, which the chained format uses as the next block's dictionary.
        std::vector<unsigned char> block(kPackageBlockSize);
        std::vector<unsigned char> previous(kPackageBlockSize);
        const bool chained = map.format == BlockFormat::Chained;
        for (const PackageFile& file : map.files) {
            Sha256Hasher fileHash;
            qint64 left = file.size;
            bool ok = true;
            for (qsizetype index = 0; ok && index < file.blocks.size(); ++index) {
                const PackageBlock& range = file.blocks.at(index);
                // Each block inflates to kPackageBlockSize bytes except the last, which gets what
                // is left: a file two and a half blocks long gives two whole blocks and then a
                // half block.
                const qint64 size = std::min<qint64>(left, qint64(kPackageBlockSize));
                // Every block before the last is whole, so the one before holds the dictionary.
                const std::size_t dictionary = chained && index > 0 ? kPackageBlockSize : 0;
                compressed.resize(std::size_t(range.length));
                block.swap(previous);
                // Once ok is false the loop stops, because its condition checks ok before taking
                // the next block.
                ok = packageFile.seek(range.offset) &&
                     packageFile.read(reinterpret_cast<char*>(compressed.data()), range.length) ==
                         range.length &&
                     inflateBlock(compressed.data(), compressed.size(), std::size_t(size),
                                  index + 1 == file.blocks.size(), block.data(), previous.data(), dictionary);
                Sha256Hasher blockHash;
                blockHash.addData(reinterpret_cast<const char*>(block.data()), size);
                fileHash.addData(reinterpret_cast<const char*>(block.data()), size);
                // Each block must match its own digest, and all blocks of a file together must
                // match the file's digest below.
                ok = ok && blockHash.result() == range.sha256;
                left -= size;
            }
            // The first mismatch ends the check of this map: the finding names the file inside the
            // package, and no later files are checked.
            if (!ok || fileHash.result() != file.sha256) {
                finding(u"%1 does not match the package for %2."_s.arg(shown, file.path));
                return;
            }
        }
    }

    // Extracts as an install does, then checks what arrived: the installer's tree rules, the names
    // Windows must hold, and the executable under the package root.
    void checkExtraction(const QString& path, const PackageRef& package)
    {
        const QString shown = QDir::toNativeSeparators(path);
        // QTemporaryDir removes its folder when it goes out of scope, so each extraction is thrown
        // away after its check.
        QTemporaryDir staging;
        QString error;
        if (!staging.isValid()) {
            finding(u"%1: no temporary folder to extract it into."_s.arg(shown));
            return;
        }
        if (!extractPackage(path, staging.path(), nullptr, &error) ||
            !checkExtractedFiles(staging.path(), &error)) {
            finding(u"%1: %2"_s.arg(shown, error));
            return;
        }
        ProductTree tree;
        if (!scanProductTree(staging.path(), &tree, &error)) {
            // The staging path is cut out of the error, so the finding names the path inside the
            // package rather than a temporary folder.
            finding(u"%1: %2"_s.arg(shown, error.replace(staging.path(), QString())));
            return;
        }
        // packageRoot is relative to the extracted tree; when it is empty, the executable is
        // looked for at the top level.
        const QString root = package.packageRoot.isEmpty()
                                 ? staging.path()
                                 : QDir(staging.path()).filePath(package.packageRoot);
        if (!QFileInfo(QDir(root).filePath(package.executable)).isFile())
            finding(u"%1: Package is incomplete; missing %2"_s.arg(shown, package.executable));
    }

    QString m_folder;
    ReleaseSite m_site;
    std::function<void(const QString&)> m_report;
    bool m_clean = true;
};

} // namespace

// Builds a site whose only setting is the base URL; every other setting stays at ReleaseSite's
// defaults.
bool checkRelease(const QString& folder, const QString& anchorPath, const QUrl& baseUrl,
                  const std::function<void(const QString&)>& report)
{
    ReleaseSite site;
    site.baseUrl = baseUrl;
    return checkRelease(folder, anchorPath, site, report);
}

bool checkRelease(const QString& folder, const QString& anchorPath, const ReleaseSite& site,
                  const std::function<void(const QString&)>& report, QString* signer)
{
    ReleaseChecker checker(folder, site, report);
    // The site says where the catalog sits in the folder; the signature is that same path with
    // ".sig" added.
    const QString catalogPath = QDir(folder).filePath(site.catalogPath());
    QFile catalogFile(catalogPath);
    QFile signatureFile(catalogPath + u".sig"_s);
    // Without both files nothing else can be judged, so this finding ends the check at once.
    if (!catalogFile.open(QIODevice::ReadOnly) || !signatureFile.open(QIODevice::ReadOnly)) {
        checker.finding(
            u"The catalog %1 or its signature is missing."_s.arg(QDir::toNativeSeparators(catalogPath)));
        return false;
    }
    const QByteArray catalog = catalogFile.readAll();
    QString error;
    QString signedBy;
    // A bad signature is reported, but checking goes on so the other findings still come out;
    // signer is only set when the signature holds.
    if (!checkReleaseSignature(QFileInfo(catalogPath).path(), anchorPath, catalog, signatureFile.readAll(),
                               &signedBy, &error))
        checker.finding(error);
    else if (signer)
        *signer = signedBy;
    const Manifest manifest = parseManifest(catalog, &error);
    // An empty product list is treated as a failed parse: the parser's error is reported and
    // checking stops.
    if (manifest.products.isEmpty()) {
        checker.finding(error);
        return false;
    }
    // The window is judged against the current UTC time, so the same folder can pass today and
    // fail after it expires.
    if (!isWithinFreshnessWindow(manifest.publishedAt, manifest.expiresAt, QDateTime::currentDateTimeUtc()))
        checker.finding(u"The signed update catalog is expired or has invalid dates."_s);

    for (const Product& product : manifest.products) {
        checker.checkPackage({product.name, product.url, product.sha256, product.size, product.packageRoot,
                              product.executable},
                             product.blockMap);
        for (const ProductArchive& archive : product.archives)
            checker.checkPackage({product.name + u' ' + archive.version, archive.url, archive.sha256,
                                  archive.size, archive.packageRoot, product.executable},
                                 archive.blockMap);
        checker.checkDeltas(product);
    }
    // The installer release is checked only when the catalog gives it a version or a URL; with no
    // executable and no block map, only location, size and digest are checked.
    if (!manifest.installer.version.isEmpty() || !manifest.installer.url.isEmpty()) {
        const InstallerRelease& installer = manifest.installer;
        checker.checkPackage(
            {u"The installer release"_s, installer.url, installer.sha256, installer.size, {}, {}});
    }
    return checker.clean();
}
