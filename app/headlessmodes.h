#pragma once

#include <QString>

// Exit codes of the process; the self-update hand-over adds 20 to 23.
enum ExitCode : int
{
    ExitSuccess = 0,
    ExitCommandLineRejected = 1,
    ExitEmbeddedCatalogInvalid = 2,
    ExitCatalogUnavailable = 3,
    ExitPackageMissing = 4,
    ExitPackageHashMismatch = 5,
    ExitTargetMissing = 6,
    ExitUnknownProduct = 7,
    ExitInstallFailed = 8,
    ExitFeedFilesMissing = 24,
    ExitFeedSignatureRefused = 25,
    ExitVerifierAcceptedModifiedPayload = 26,
};

// "manifest.json" in the executable's folder: the catalog of a release laid out beside the installer.
QString defaultManifestPath();

int runValidateManifest();
int runVerifyFeed(const QString& feedPath);
int runVerifyPackages(const QString& manifestSource);
int runInstallProduct(const QString& productId, const QString& target, const QString& manifestSource);
