#include "app/headlessmodes.h"

#include "catalog/manifestloader.h"
#include "catalog/trustedstate.h"
#include "engine/installengine.h"
#include "transport/filedigest.h"
#include "transport/updatesignature.h"
#include "ui/elevatedinstall.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QtGlobal>

using namespace Qt::Literals::StringLiterals;

// The dashboard tells a refused release from other failures of its elevated copy by this code.
static_assert(ExitReleaseRefused == kElevatedReleaseRefusedExitCode);

namespace {

// Headless modes report through the message log at critical level; the text goes in as one argument.
void reportCritical(const char* format, const QString& text)
{
    qCritical(format, text.toLocal8Bit().constData());
}

bool isExpectedRelease(const Product& product, const ExpectedRelease& expected)
{
    return (!expected.sha256 || expected.sha256->compare(product.sha256, Qt::CaseInsensitive) == 0) &&
           (!expected.size || *expected.size == product.size);
}

QString catalogSourceOrDefault(const QString& manifestSource)
{
    return manifestSource.isEmpty() ? defaultManifestPath() : manifestSource;
}

} // namespace

QString defaultManifestPath()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(u"manifest.json"_s);
}

int runValidateManifest()
{
    QString error;
    const Manifest manifest = loadManifest(u":/orvane/manifest.json"_s, &error);
    if (manifest.products.isEmpty()) {
        reportCritical("%s", error);
        return ExitEmbeddedCatalogInvalid;
    }
    return ExitSuccess;
}

int runVerifyFeed(const QString& feedPath)
{
    const QString absolute = QFileInfo(feedPath).absoluteFilePath();
    QFile feed(absolute);
    QFile signature(absolute + u".sig"_s);
    if (!feed.open(QIODevice::ReadOnly) || !signature.open(QIODevice::ReadOnly)) {
        qCritical("Signed feed files are missing.");
        return ExitFeedFilesMissing;
    }
    QByteArray payload = feed.readAll();
    const QByteArray signatureText = signature.readAll();

    QString error;
    if (!verifyUpdateSignature(payload, signatureText, &error)) {
        reportCritical("%s", error);
        return ExitFeedSignatureRefused;
    }
    // Prove the verifier is not accepting everything: the same signature must fail for other bytes.
    payload.append('\n');
    if (verifyUpdateSignature(payload, signatureText)) {
        qCritical("Update signature verification accepted a modified payload.");
        return ExitVerifierAcceptedModifiedPayload;
    }
    return ExitSuccess;
}

int runVerifyPackages(const QString& manifestSource)
{
    QString error;
    const Manifest manifest = loadManifest(catalogSourceOrDefault(manifestSource), &error);
    if (manifest.products.isEmpty()) {
        reportCritical("%s", error);
        return ExitCatalogUnavailable;
    }
    // A feed names no local packages: each is verified by size and SHA-256 when it is downloaded.
    if (manifest.signedFeed) {
        qCritical("The catalog is a signed feed; its packages are verified when they are downloaded.");
        return ExitPackagesVerifiedOnDownload;
    }
    for (const Product& product : manifest.products) {
        QFile package(product.package);
        if (!package.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            reportCritical("Package missing: %s", product.package);
            return ExitPackageMissing;
        }
        // An unreadable file hashes to nothing, which must not pass for a catalog without a digest.
        const QString digest = sha256Hex(package);
        if (digest.isEmpty() || digest != product.sha256) {
            reportCritical("Package hash mismatch: %s", product.name);
            return ExitPackageHashMismatch;
        }
    }
    return ExitSuccess;
}

int runInstallProduct(const QString& productId, const QString& target, const QString& manifestSource,
                      const ExpectedRelease& expected)
{
    if (target.isEmpty()) {
        qCritical("--target is required with --install-product");
        return ExitTargetMissing;
    }
    QString error;
    const Manifest manifest = loadManifest(catalogSourceOrDefault(manifestSource), &error);
    // A refused catalog, possibly under attack, must not pass for a product that does not exist.
    if (manifest.products.isEmpty()) {
        reportCritical("%s", error);
        return ExitUnknownProduct;
    }
    if (!admitCatalogDate(manifest, &error)) {
        reportCritical("%s", error);
        return ExitReleaseRefused;
    }
    const auto product = std::find_if(manifest.products.cbegin(), manifest.products.cend(),
                                      [&](const Product& candidate) { return candidate.id == productId; });
    if (product == manifest.products.cend()) {
        reportCritical("Unknown product id: %s", productId);
        return ExitUnknownProduct;
    }
    // The elevated copy fetches the catalog again; it installs only the release it was asked for.
    if (!isExpectedRelease(*product, expected)) {
        reportCritical("The catalog offers another release of %s than the one requested.", product->name);
        return ExitReleaseRefused;
    }

    int result = ExitInstallFailed;
    InstallEngine engine;
    QObject::connect(&engine, &InstallEngine::finished, &engine, [&result](const QString&, bool success) {
        result = success ? ExitSuccess : ExitInstallFailed;
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    });
    engine.start(*product, QCoreApplication::applicationDirPath(), QFileInfo(target).absoluteFilePath());
    QCoreApplication::exec();
    return result;
}
