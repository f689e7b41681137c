#include "tools/orvane-publish/releasecheck.h"

#include "catalog/feedmanifest.h"
#include "catalog/manifest.h"
#include "engine/packageextraction.h"
#include "tools/orvane-publish/producttree.h"
#include "tools/orvane-publish/release.h"
#include "transport/filedigest.h"
#include "transport/updateendpoint.h"
#include "transport/updatesignature_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace Qt::Literals::StringLiterals;

namespace {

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
    ReleaseChecker(const QString& folder, const QUrl& baseUrl,
                   const std::function<void(const QString&)>& report)
        : m_folder(folder), m_base(baseUrl), m_report(report)
    {}

    bool clean() const { return m_clean; }

    void finding(const QString& text)
    {
        m_clean = false;
        m_report(text);
    }

    // Where the package lies, or empty after a finding.
    QString locate(const PackageRef& package)
    {
        QString policy;
        const QUrl resolved = releaseFeedUrl(m_base).resolved(QUrl(package.url));
        if (!isAllowedUpdateUrl(resolved, &policy)) {
            finding(u"%1: %2"_s.arg(package.what, policy));
            return {};
        }
        if (!isSha256Hex(package.sha256) || package.size < 1) {
            finding(u"%1: the catalog gives no valid SHA-256 and size."_s.arg(package.what));
            return {};
        }
        const QString path = releaseFilePath(m_base, m_folder, package.url);
        if (path.isEmpty() || !QFileInfo(path).isFile()) {
            finding(
                u"%1: the package %2 is not in the release folder."_s.arg(package.what, resolved.toString()));
            return {};
        }
        return path;
    }

    void checkPackage(const PackageRef& package)
    {
        const QString path = locate(package);
        if (path.isEmpty())
            return;
        const QString shown = QDir::toNativeSeparators(path);
        if (const qint64 size = QFileInfo(path).size(); size != package.size) {
            finding(u"%1 holds %2 bytes; the catalog says %3."_s.arg(shown).arg(size).arg(package.size));
            return;
        }
        QString error;
        if (!verifyFileSha256(path, package.sha256, &error)) {
            finding(u"%1: %2"_s.arg(shown, error));
            return;
        }
        if (!package.executable.isEmpty())
            checkExtraction(path, package);
    }

private:
    // Extracts as an install does, then checks what arrived: the installer's tree rules, the names
    // Windows must hold, and the executable under the package root.
    void checkExtraction(const QString& path, const PackageRef& package)
    {
        const QString shown = QDir::toNativeSeparators(path);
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
            finding(u"%1: %2"_s.arg(shown, error.replace(staging.path(), QString())));
            return;
        }
        const QString root = package.packageRoot.isEmpty()
                                 ? staging.path()
                                 : QDir(staging.path()).filePath(package.packageRoot);
        if (!QFileInfo(QDir(root).filePath(package.executable)).isFile())
            finding(u"%1: Package is incomplete; missing %2"_s.arg(shown, package.executable));
    }

    QString m_folder;
    QUrl m_base;
    std::function<void(const QString&)> m_report;
    bool m_clean = true;
};

} // namespace

bool checkRelease(const QString& folder, const QString& anchorPath, const QUrl& baseUrl,
                  const std::function<void(const QString&)>& report)
{
    ReleaseChecker checker(folder, baseUrl, report);
    const QString catalogPath = QDir(folder).filePath(QString::fromLatin1(kReleaseCatalogPath));
    QFile catalogFile(catalogPath);
    QFile signatureFile(catalogPath + u".sig"_s);
    if (!catalogFile.open(QIODevice::ReadOnly) || !signatureFile.open(QIODevice::ReadOnly)) {
        checker.finding(
            u"The catalog %1 or its signature is missing."_s.arg(QDir::toNativeSeparators(catalogPath)));
        return false;
    }
    const QByteArray catalog = catalogFile.readAll();
    QString error;
    if (!verifyUpdateSignatureWithAnchor(anchorPath, catalog, signatureFile.readAll(), &error))
        checker.finding(error);
    const Manifest manifest = parseManifest(catalog, &error);
    if (manifest.products.isEmpty()) {
        checker.finding(error);
        return false;
    }
    if (!isWithinFreshnessWindow(manifest.publishedAt, manifest.expiresAt, QDateTime::currentDateTimeUtc()))
        checker.finding(u"The signed update catalog is expired or has invalid dates."_s);

    for (const Product& product : manifest.products) {
        checker.checkPackage({product.name, product.url, product.sha256, product.size, product.packageRoot,
                              product.executable});
        for (const ProductArchive& archive : product.archives)
            checker.checkPackage({product.name + u' ' + archive.version, archive.url, archive.sha256,
                                  archive.size, archive.packageRoot, product.executable});
    }
    if (!manifest.installer.version.isEmpty() || !manifest.installer.url.isEmpty()) {
        const InstallerRelease& installer = manifest.installer;
        checker.checkPackage(
            {u"The installer release"_s, installer.url, installer.sha256, installer.size, {}, {}});
    }
    return checker.clean();
}
