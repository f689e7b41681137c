#include "app/headlessmodes.h"

#include "catalog/keytruststore.h"
#include "catalog/manifestloader.h"
#include "catalog/trustedstate.h"
#include "engine/installengine.h"
#include "engine/installlocations.h"
#include "transport/filedigest.h"
#include "transport/keystatement.h"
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

// Installs for every user of the machine: under Program Files, or the OBS plug-in folder under
// ProgramData. They trust only what an administrator stored of the signing keys.
bool isMachineWideTarget(const QString& target)
{
    const QString programData = QDir::fromNativeSeparators(qEnvironmentVariable("ProgramData"));
    const QString cleaned = QDir::cleanPath(QFileInfo(target).absoluteFilePath());
    return isInsideProgramFiles(target) ||
           (!programData.isEmpty() && cleaned.startsWith(QDir::cleanPath(programData) + u'/'));
}

// The key statement and rotations in the folder of a feed file on disk.
FeedFileFetcher folderFetcher(const QDir& folder)
{
    return [folder](const QString& name, qint64 limit, QByteArray* bytes, QString* error) {
        QFile file(folder.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            return FetchOutcome::Missing;
        *bytes = file.read(limit + 1);
        if (bytes->size() > limit) {
            if (error)
                *error = keyFileTooLargeMessage(name, limit);
            return FetchOutcome::Failed;
        }
        return FetchOutcome::Found;
    };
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

    // With a key statement beside it, the catalog is checked as a new installer checks it: the
    // statement and its rotations from the embedded root, then the release keys it lists.
    QString error;
    KeyTrust trust;
    TrustedKeyStatement keys;
    KeyStatementOutcome keyOutcome = KeyStatementOutcome::Refused;
    if (embeddedRoot(&trust.root, &error))
        keyOutcome = fetchKeyStatements(folderFetcher(QFileInfo(absolute).dir()), trust,
                                        QDateTime::currentDateTimeUtc(), &keys, &error);
    if (keyOutcome == KeyStatementOutcome::Refused) {
        reportCritical("%s", error);
        return ExitFeedSignatureRefused;
    }
    const auto verify = [&](const QByteArray& bytes, QString* message) {
        return keyOutcome == KeyStatementOutcome::Trusted
                   ? verifyCatalogWithReleaseKeys(bytes, signatureText, keys.releaseKeys, message)
                   : verifyUpdateSignature(bytes, signatureText, message);
    };
    if (!verify(payload, &error)) {
        reportCritical("%s", error);
        return ExitFeedSignatureRefused;
    }
    // Prove the verifier is not accepting everything: the same signature must fail for other bytes.
    payload.append('\n');
    if (verify(payload, nullptr)) {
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
                      const ExpectedRelease& expected, bool reportReason)
{
    if (target.isEmpty()) {
        qCritical("--target is required with --install-product");
        return ExitTargetMissing;
    }
    const QString directory =
        QDir::cleanPath(QFileInfo(QDir::fromNativeSeparators(target)).absoluteFilePath());
    // A dashboard that started this copy elevated shows the reason instead of a bare failure.
    const auto refuse = [&directory, reportReason](int code, const QString& message) {
        reportCritical("%s", message);
        if (reportReason)
            writeElevatedReason(directory, message);
        return code;
    };
    if (isMachineWideTarget(directory))
        setKeyTrustScope(TrustScope::Machine);
    QString error;
    const Manifest manifest = loadManifest(catalogSourceOrDefault(manifestSource), &error);
    // A refused catalog, possibly under attack, must not pass for a product that does not exist.
    if (manifest.products.isEmpty())
        return refuse(ExitUnknownProduct, error);
    if (!admitCatalogDate(manifest, &error))
        return refuse(ExitReleaseRefused, error);
    const auto product = std::find_if(manifest.products.cbegin(), manifest.products.cend(),
                                      [&](const Product& candidate) { return candidate.id == productId; });
    if (product == manifest.products.cend())
        return refuse(ExitUnknownProduct, u"Unknown product id: %1"_s.arg(productId));
    // The elevated copy fetches the catalog again; it installs only the release it was asked for.
    if (!isExpectedRelease(*product, expected)) {
        return refuse(ExitReleaseRefused,
                      u"The catalog offers another release of %1 than the one requested."_s.arg(product->name));
    }

    int result = ExitInstallFailed;
    InstallEngine engine;
    QObject::connect(&engine, &InstallEngine::finished, &engine,
                     [&result, &directory, reportReason](const QString&, bool success, const QString& message) {
        result = success ? ExitSuccess : ExitInstallFailed;
        if (!success && reportReason)
            writeElevatedReason(directory, message);
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    });
    engine.start(*product, QCoreApplication::applicationDirPath(), directory);
    QCoreApplication::exec();
    return result;
}
