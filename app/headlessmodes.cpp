#include "app/headlessmodes.h"

#include "catalog/channels.h"
#include "catalog/keytruststore.h"
#include "catalog/manifestloader.h"
#include "catalog/rollout.h"
#include "catalog/trustedstate.h"
#include "engine/installengine.h"
#include "engine/installlocations.h"
#include "engine/installtransaction.h"
#include "transport/filedigest.h"
#include "transport/keystatement.h"
#include "transport/resumabledownload.h"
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

void reportCritical(const char* format, const QString& text)
{
    qCritical(format, text.toLocal8Bit().constData());
}

namespace {

// Installs for every user of the machine: under Program Files, or the OBS plug-in folder under
// ProgramData. They trust only what an administrator stored of the signing keys.
bool isMachineWideTarget(const QString& target)
{
    const QString programData = QDir::fromNativeSeparators(qEnvironmentVariable("ProgramData"));
    const QString cleaned = QDir::cleanPath(QFileInfo(target).absoluteFilePath());
    return isInsideProgramFiles(target) ||
           (!programData.isEmpty() && cleaned.startsWith(QDir::cleanPath(programData) + u'/'));
}

bool isExpectedRelease(const Product& product, const ExpectedRelease& expected)
{
    return (!expected.sha256 || expected.sha256->compare(product.sha256, Qt::CaseInsensitive) == 0) &&
           (!expected.size || *expected.size == product.size);
}

// The channel's feed when a channel is asked for, else the catalog beside the installer.
QString catalogSourceOrDefault(const QString& manifestSource, const QString& channel = {})
{
    if (!manifestSource.isEmpty())
        return manifestSource;
    return channel.isEmpty() ? defaultManifestPath() : channelFeedUrl(channel);
}

// A feed catalog must belong to the channel asked for.
bool isOfChannel(const Manifest& manifest, const QString& channel, QString* error)
{
    if (channel.isEmpty() || !manifest.signedFeed || catalogChannel(manifest.feedChannel) == channel)
        return true;
    *error = u"The update catalog belongs to the %1 channel, not to %2."_s.arg(catalogChannel(manifest.feedChannel),
                                                                              channel);
    return false;
}

// The release of a product this installation is offered, with its rollout applied. The elevated
// copy that was asked for one release accepts either that the rollout offers: the dashboard that
// asked may have decided with another installation's number.
const Product* offeredRelease(const Manifest& manifest, const QString& productId, const QString& directory,
                              const ExpectedRelease& expected, Product* storage)
{
    const auto product = std::find_if(manifest.products.cbegin(), manifest.products.cend(),
                                      [&](const Product& candidate) { return candidate.id == productId; });
    if (product == manifest.products.cend())
        return nullptr;
    if (!product->rollout.present)
        return &*product;
    if (expected.sha256 || expected.size) {
        for (const Product& candidate : {*product, rolloutPreviousRelease(*product)}) {
            if (isExpectedRelease(candidate, expected)) {
                *storage = candidate;
                return storage;
            }
        }
    }
    *storage = chooseRelease(*product, rolloutNumber(keyTrustScope()), false, installedVersion(*product, directory))
                   .product;
    return storage;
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
        keyOutcome = fetchKeyStatements(folderFeedFetcher(QFileInfo(absolute).path()), trust,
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

bool isUsableChannelOption(const QString& channel, QString* error)
{
    if (channel.isEmpty() || isChannelName(channel))
        return true;
    *error = u"Not a release channel name: %1"_s.arg(channel);
    return false;
}

int runVerifyPackages(const QString& manifestSource, const QString& channel)
{
    QString error;
    const Manifest manifest = loadManifest(catalogSourceOrDefault(manifestSource, channel), &error);
    if (manifest.products.isEmpty() || !isOfChannel(manifest, channel, &error)) {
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
                      const ExpectedRelease& expected, bool reportReason, const QString& channel)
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
    if (isMachineWideTarget(directory)) {
        setKeyTrustScope(TrustScope::Machine);
        // An administrator's downloads and workspaces stay beside the installation, where only an
        // administrator writes: a folder of the user's could be made to lead anywhere.
        const QString work = QDir(QFileInfo(directory).path()).filePath(u".orvane-work"_s);
        setWorkspaceParent(work);
        setPartialDownloadFolder(QDir(work).filePath(u"partial-downloads"_s));
    }
    QString error;
    const Manifest manifest = loadManifest(catalogSourceOrDefault(manifestSource, channel), &error);
    // A refused catalog, possibly under attack, must not pass for a product that does not exist.
    if (manifest.products.isEmpty())
        return refuse(ExitUnknownProduct, error);
    if (!isOfChannel(manifest, channel, &error) || !admitCatalogDate(manifest, &error))
        return refuse(ExitReleaseRefused, error);
    Product rolledOut;
    const Product* product = offeredRelease(manifest, productId, directory, expected, &rolledOut);
    if (!product)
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
