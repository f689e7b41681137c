#include "app/headlessmodes.h"

#include "catalog/manifestloader.h"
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

namespace {

// Headless modes report through the message log at critical level; the text goes in as one argument.
void reportCritical(const char* format, const QString& text)
{
    qCritical(format, text.toLocal8Bit().constData());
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
    for (const Product& product : manifest.products) {
        // Feed catalogs name no local packages; their downloads are verified by the install.
        if (product.package.isEmpty()) {
            reportCritical("The package of %s is remote; it is verified when it is downloaded.",
                           product.name);
            return ExitPackageMissing;
        }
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

int runInstallProduct(const QString& productId, const QString& target, const QString& manifestSource)
{
    if (target.isEmpty()) {
        qCritical("--target is required with --install-product");
        return ExitTargetMissing;
    }
    QString error;
    const Manifest manifest = loadManifest(catalogSourceOrDefault(manifestSource), &error);
    // A refused catalog, possibly under attack, must not pass for a product that does not exist.
    if (manifest.products.isEmpty()) {
        reportCritical("Could not load the catalog: %s", error);
    }
    const auto product = std::find_if(manifest.products.cbegin(), manifest.products.cend(),
                                      [&](const Product& candidate) { return candidate.id == productId; });
    if (product == manifest.products.cend()) {
        reportCritical("Unknown product id: %s", productId);
        return ExitUnknownProduct;
    }

    int result = ExitInstallFailed;
    InstallEngine engine;
    const QString directory = QFileInfo(target).absoluteFilePath();
    QObject::connect(&engine, &InstallEngine::finished, &engine,
                     [&result, &directory](const QString&, bool success, const QString& message) {
                         result = success ? ExitSuccess : ExitInstallFailed;
                         // A dashboard that started this copy elevated shows the reason instead of a bare
                         // failure.
                         if (!success)
                             writeElevatedReason(directory, message);
                         QTimer::singleShot(0, qApp, &QCoreApplication::quit);
                     });
    engine.start(*product, QCoreApplication::applicationDirPath(), directory);
    QCoreApplication::exec();
    return result;
}
